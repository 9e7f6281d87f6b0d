// The game mission's places in the sample level: the lantern its mission
// data places while it runs ("Missions/LVGameMission.ObjDt") and the row
// of paper lanterns of its "Lanterns" object set ("Missions/Lanterns.ObjDt").
#include <cstdio>
#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {
namespace {

// Returns false when memory runs out or the prototype is unknown. In the second case the record is
// already in `data`, without a prototype.
bool AddLantern(ObjectData& data, const char* prototype, u32 index, u32 id) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  // Lanterns stand in a row 3 apart: indices 0, 1 and 2 give x = 2, 5 and 8, all at z = -2.
  record->header.position[0] = 2.0f + 3.0f * f32(index);
  record->header.position[2] = -2.0f;
  record->header.placementId = id;
  char name[64];
  std::snprintf(name, sizeof name, "Mission%s_%02u", prototype, index + 1);
  record->name = Name::Intern(name);
  record->prototype = FindPrototypeByName(prototype);
  // The placement takes its own reference, apart from the one SamplePrototypeScope releases.
  if (record->prototype != nullptr) record->prototype->AddRef();
  data.prototypes.PushBack(record);
  return record->prototype != nullptr;
}

// Builds one object data file of `count` lanterns with consecutive ids from `firstId`: 3 from 8100
// gives 8100 to 8102. `out` gains the file only on success.
bool WriteLanterns(std::vector<LevelFile>& out, const char* file, const char* prototype, u32 count, u32 firstId) {
  ObjectData* data = CreateObjectData();
  if (data == nullptr) return false;
  bool ok = true;
  for (u32 i = 0; i < count && ok; ++i) ok = AddLantern(*data, prototype, i, firstId + i);
  LevelFile stored;
  ok = ok && StoreObjectData(*data, file, stored);
  // Reached on success and failure alike; `stored` holds its own bytes by now.
  DestroyObjectData(data);
  if (ok) out.push_back(std::move(stored));
  return ok;
}

}  // namespace

bool WriteSampleMissionObjects(std::vector<LevelFile>& out, std::string* error) {
  // Must outlive both WriteLanterns calls, since AddLantern looks its prototypes up by name.
  SamplePrototypeScope prototypes;
  const bool ok = prototypes.IsDefined() && WriteLanterns(out, "Missions/LVGameMission.ObjDt", "Lantern", 1, 8000) &&
       WriteLanterns(out, "Missions/Lanterns.ObjDt", "PaperLantern", 3, 8100);
  if (!ok && error) *error = "the mission object data could not be written";
  return ok;
}

}  // namespace levelgen
