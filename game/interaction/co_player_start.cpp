#include "game/interaction/co_player_start.h"

#include "object/reflection/typed_attribute.h"

RTTIType* CoPlayerStart::GetStaticType() {
  return StaticTypeRecord<CoPlayerStart>(&Component::GetStaticType, &ClassFactory<CoPlayerStart>,
                                         &CoPlayerStart::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoPlayerStart::GetAttributes() {
  return ClassAttributeList<CoPlayerStart, Component>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(CoPlayerStart, Team), "Team"));
  });
}

CoPlayerStart::CoPlayerStart() { Type = GetStaticType(); }
