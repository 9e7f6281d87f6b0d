#include "game/interaction/co_ability_target.h"

#include "game/player/inventory/co_inventory.h"
#include "app/script/script_marshalling.h"
#include "object/reflection/typed_attribute.h"

RTTIType* CoAbilityTarget::GetStaticType() {
  return StaticTypeRecord<CoAbilityTarget>(&Component::GetStaticType, &ClassFactory<CoAbilityTarget>,
                                           &CoAbilityTarget::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoAbilityTarget::GetAttributes() {
  return ClassAttributeList<CoAbilityTarget, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoAbilityTarget, ZuzirezAlias), "ZuzirezAlias");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(CoAbilityTarget, TargetableRange), "TargetableRange");
  });
}

void CoAbilityTarget::ShowTargeted() {
  m_targeted = true;
  m_targetable = false;
}

void CoAbilityTarget::ClearTargeted() {
  m_targeted = false;
  UpdateTargetable(true, Name());
}

void CoAbilityTarget::UpdateTargetable(bool on, const Name& costumeAlias) {
  Name alias = costumeAlias;
  if (alias.IsEmpty()) {
    Entity* player = GetLocalPlayerEntity();
    if (CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr)
      alias = inventory->GetEquippedZuzirezAlias();
  }
  m_targetable = on && !m_targeted && !alias.IsEmpty() && alias == ZuzirezAlias;
}
