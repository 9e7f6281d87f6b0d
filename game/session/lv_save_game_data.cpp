/*
 * Describes the campaign save record to the reflection system. The type record ties the class name
 * to a factory and an attribute list, and the list ties each saved name to a member's offset and
 * type.
 */
#include "game/session/lv_save_game_data.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

// Registered in this order; the list is then sorted by name, which is the
// order the writer follows.
void LVSaveGameDataAttributeTable(Array<Attribute*>& list) {
// The member's spelling becomes the attribute name in the save text. Renaming a member, even an
// odd one such as RobotRampJumos, would stop existing saves from filling it.
#define KW_LV_FIELD(type, field) AddReferenceAttribute<type>(list, KW_ATTRIBUTE_OFFSET(LVSaveGameData, field), #field)
  KW_LV_FIELD(u32, ExperiencePoints);
  KW_LV_FIELD(u32, CandyAmount);
  KW_LV_FIELD(u32, TotalCandyAmount);
  KW_LV_FIELD(u32, SuburbsBobbingHighScore);
  KW_LV_FIELD(u32, MallBobbingHighScore);
  KW_LV_FIELD(u32, CountryBobbingHighScore);
  KW_LV_FIELD(u32, MonsterPailBashes);
  KW_LV_FIELD(u32, RobotRampJumos);
  KW_LV_FIELD(u16, BattleSpecialsAchvBits);
  KW_LV_FIELD(bool, PlayerIsVessa);
  KW_LV_FIELD(Array<Name>, VividAccomplishments);
  KW_LV_FIELD(Array<Name>, Companions);
  KW_LV_FIELD(Array<Name>, EquippedZuzirezs);
  KW_LV_FIELD(String, InventoryString);
  // Uses the alias because the comma in the full HashTable type would split it into two macro
  // arguments.
  KW_LV_FIELD(LVSaveGameData::PlacementTable, DestroyedPlacements);
  KW_LV_FIELD(u32, ZiplinesUsed);
  KW_LV_FIELD(bool, IsDLCGame);
#undef KW_LV_FIELD
}

}  // namespace

RTTIType* LVSaveGameData::GetStaticType() {
  return StaticTypeRecord<LVSaveGameData>(&RTTIObject::GetStaticType, &ClassFactory<LVSaveGameData>,
                                          &LVSaveGameData::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* LVSaveGameData::GetAttributes() {
  return ClassAttributeList<LVSaveGameData, RTTIObject>(&LVSaveGameDataAttributeTable);
}
