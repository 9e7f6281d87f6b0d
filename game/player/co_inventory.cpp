#include "game/player/co_inventory.h"

RTTIType* CoInventory::GetStaticType() {
  return StaticTypeRecord<CoInventory>(&Component::GetStaticType, &ClassFactory<CoInventory>,
                                       &CoInventory::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoInventory::GetAttributes() { return Component::GetAttributes(); }

CoInventory::CoInventory() { Type = GetStaticType(); }

CoInventory::Costume* CoInventory::FindCostume(const Name& name) {
  for (Costume& costume : costumes)
    if (costume.name == name) return &costume;
  return nullptr;
}

const CoInventory::Costume* CoInventory::FindCostume(const Name& name) const {
  return const_cast<CoInventory*>(this)->FindCostume(name);
}

void CoInventory::AddCostume(const Name&, const Name&, bool, bool) {}
bool CoInventory::DressCompanion(Entity*, CoInventory*) { return false; }
void CoInventory::EquipZuzirez(CoInventory*, const Name&) {}
void CoInventory::LoadFromString(CoInventory*, const String&) {}
void CoInventory::MergeFromString(const String&, CoInventory*) {}
void CoInventory::SaveToString(const CoInventory*, String& out) { out = String(); }
