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

// Only the names of the placements' prototypes are written; the game
// finds them in its All.proto.
const char kMissionPrototypeNames[] =
    "Prototype Lantern : BaseEntity { }\n"
    "Prototype PaperLantern : BaseEntity { }\n";

bool AddLantern(ObjectData& data, const char* prototype, u32 index, u32 id) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  record->header.position[0] = 2.0f + 3.0f * f32(index);
  record->header.position[2] = -2.0f;
  record->header.placementId = id;
  char name[64];
  std::snprintf(name, sizeof name, "Mission%s_%02u", prototype, index + 1);
  record->name = Name::Intern(name);
  record->prototype = FindPrototypeByName(prototype);
  if (record->prototype != nullptr) record->prototype->AddRef();
  data.prototypes.PushBack(record);
  return record->prototype != nullptr;
}

bool WriteLanterns(std::vector<LevelFile>& out, const char* file, const char* prototype, u32 count, u32 firstId) {
  ObjectData* data = CreateObjectData();
  if (data == nullptr) return false;
  bool ok = true;
  for (u32 i = 0; i < count && ok; ++i) ok = AddLantern(*data, prototype, i, firstId + i);
  LevelFile stored;
  ok = ok && StoreObjectData(*data, file, stored);
  DestroyObjectData(data);
  if (ok) out.push_back(std::move(stored));
  return ok;
}

}  // namespace

bool WriteSampleMissionObjects(std::vector<LevelFile>& out, std::string* error) {
  RegisterBuiltinPrototypes();
  Array<RTTIPrototype*> defined;
  bool ok = ParsePrototypeText(kMissionPrototypeNames, u32(std::strlen(kMissionPrototypeNames)), defined, false,
                               "levelgen.proto");
  ok = ok && WriteLanterns(out, "Missions/LVGameMission.ObjDt", "Lantern", 1, 8000) &&
       WriteLanterns(out, "Missions/Lanterns.ObjDt", "PaperLantern", 3, 8100);
  // The stand-ins leave the process as they came (see the level's globals).
  for (RTTIPrototype* prototype : defined) {
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
  if (!ok && error) *error = "the mission object data could not be written";
  return ok;
}

}  // namespace levelgen
