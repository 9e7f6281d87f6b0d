/*
 * Describes the checkpoint types to the reflection system as attribute tables: each table function
 * ties a field's offset to the name used in text. The GetAttributes methods hand their table
 * function to ClassAttributeList, and the registration function calls them early so that data can
 * use the types.
 */
#include "game/session/checkpoint_records.h"

#include "game/session/save_game_data.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"

namespace {

void CheckpointAttributeTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<String>(
                         KW_ATTRIBUTE_OFFSET(Checkpoint, SerializedCheckpoint), "SerializedCheckpoint"));
}

void CheckpointDataAttributeTable(Array<Attribute*>& list) {
  // One name for three fields; the list keeps them in this order (its sort
  // is stable), which is the order the text writes and reads them in.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(CheckpointData, FirstText), "FileName"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(CheckpointData, SecondText), "FileName"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(CheckpointData, Number), "FileName"));
}

// The element type has its own attribute list, so reading this one array attribute leads into
// CheckpointData's table.
void GameCheckpointsAttributeTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Array<CheckpointData>>(
                         KW_ATTRIBUTE_OFFSET(GameCheckpoints, Checkpoints), "Checkpoints"));
}

}  // namespace

// The class factory is part of the record, so a Checkpoint can be created from its type alone.
// CheckpointData and GameCheckpoints have no such record, just attribute lists.
RTTIType* Checkpoint::GetStaticType() {
  return StaticTypeRecord<Checkpoint>(&RTTIObject::GetStaticType, &ClassFactory<Checkpoint>,
                                      &Checkpoint::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* Checkpoint::GetAttributes() {
  return ClassAttributeList<Checkpoint, RTTIObject>(&CheckpointAttributeTable);
}

Array<Attribute*>* CheckpointData::GetAttributes() {
  return ClassAttributeList<CheckpointData, RTTIObject>(&CheckpointDataAttributeTable);
}

Array<Attribute*>* GameCheckpoints::GetAttributes() {
  return ClassAttributeList<GameCheckpoints, RTTIObject>(&GameCheckpointsAttributeTable);
}

// The calls are made for their side effect and the results are dropped. Running it again is
// harmless, since the lists are built on first use.
void RegisterCheckpointRecordTypes() {
  Checkpoint::GetStaticType();
  CheckpointData::GetAttributes();
  GameCheckpoints::GetAttributes();
  SaveGameData::GetStaticType();
}
