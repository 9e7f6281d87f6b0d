/*
 * Stores what an entity wears as two names, with ApplyCostume going through SetOutfit so that both
 * share one comparison and one switch counter.
 */
#include "game/player/co_outfit.h"

#include "object/reflection/typed_attribute.h"

RTTIType* CoOutfit::GetStaticType() {
  return StaticTypeRecord<CoOutfit>(&Component::GetStaticType, &ClassFactory<CoOutfit>, &CoOutfit::GetAttributes,
                                    kMEMTAG_Gameplay);
}

Array<Attribute*>* CoOutfit::GetAttributes() {
  return ClassAttributeList<CoOutfit, Component>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(CoOutfit, Outfit), "Outfit"));
  });
}

CoOutfit::CoOutfit() { Type = GetStaticType(); }

void CoOutfit::SetOutfit(const Name& outfit, bool force) {
  if (!force && outfit == Outfit) return;
  Outfit = outfit;
  ++m_switches;
}

void CoOutfit::ApplyCostume(const Name& outfit, const Name& costumeName) {
  SetOutfit(outfit, false);
  // Recorded even when the outfit was already worn and no switch was counted.
  CostumeName = costumeName;
}
