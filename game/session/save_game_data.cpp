/*
 * Describes the save record to the reflection system: one attribute table, tying names to member
 * offsets, is handed out through the type record, so that generic code can reach the fields.
 */
#include "game/session/save_game_data.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

namespace {

void SaveGameDataAttributeTable(Array<Attribute*>& list) {
// #field makes the member's own name the attribute name, so renaming a member also changes the
// name used in save text.
#define KW_SAVE_FIELD(type, field) AddReferenceAttribute<type>(list, KW_ATTRIBUTE_OFFSET(SaveGameData, field), #field)
  KW_SAVE_FIELD(Name, GameState);
  KW_SAVE_FIELD(vec3, PlayerPosition);
  KW_SAVE_FIELD(quat, PlayerOrientation);
  KW_SAVE_FIELD(vec3, CameraPosition);
  KW_SAVE_FIELD(quat, CameraOrientation);
  KW_SAVE_FIELD(Array<Name>, CompletedPrimaryMissions);
  KW_SAVE_FIELD(Array<Name>, CompletedSecondaryMissions);
#undef KW_SAVE_FIELD
}

}  // namespace

RTTIType* SaveGameData::GetStaticType() {
  return StaticTypeRecord<SaveGameData>(&RTTIObject::GetStaticType, &ClassFactory<SaveGameData>,
                                        &SaveGameData::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* SaveGameData::GetAttributes() {
  return ClassAttributeList<SaveGameData, RTTIObject>(&SaveGameDataAttributeTable);
}
