#include "game/interaction/co_camera_interest.h"

#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

RTTIType* CoCameraInterest::GetStaticType() {
  return StaticTypeRecord<CoCameraInterest>(&Component::GetStaticType, &ClassFactory<CoCameraInterest>,
                                            &CoCameraInterest::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCameraInterest::GetAttributes() {
  return ClassAttributeList<CoCameraInterest, Component>([](Array<Attribute*>& list) {
    using C = CoCameraInterest;
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, PositionOffset), "PositionOffset");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InnerRadius), "InnerRadius");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, OuterRadius), "OuterRadius");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FieldOfView), "FieldOfView");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CurvePower), "CurvePower");
  });
}
