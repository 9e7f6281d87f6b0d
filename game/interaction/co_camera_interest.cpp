/*
 * Registers the component with the reflection system and exposes its five tuning fields by name.
 * There is no per-tick logic here: the fields are plain data for other code to read.
 */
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
    // Each entry ties a name to a field's offset inside the class, so access goes straight to the
    // member with no setter to check or clamp the value. A new field needs its own entry here to
    // be visible to reflection.
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, PositionOffset), "PositionOffset")
        ->SetDescription("Offset of sphere center from the entity's transform.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InnerRadius), "InnerRadius")
        ->SetDescription("Inner sphere radius, below which the field of view is taken entirely from the component.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, OuterRadius), "OuterRadius")
        ->SetDescription("Outer sphere radius, above which the field of view is taken entirely from the scene.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FieldOfView), "FieldOfView")
        ->SetDescription("The field of view the camera will zoom to as the player approaches.");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CurvePower), "CurvePower")
        ->SetDescription(
            "The power of the interpolation curve as the player transitions from the outer to inner radius.");
  });
}
