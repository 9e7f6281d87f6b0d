// The sample battle arena ("Worlds/LV_FallValleyArena", the arena every
// battle loads unless a script names another): a level without tiles whose
// global objects are the six locators the battle places its actors at, the
// party on the south side and the enemies facing them from the north.
#include <new>
#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/math/quat.h"
#include "object/prototype/prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"

namespace levelgen {
namespace {

struct ArenaLocator {
  const char* name;
  f32 x;
  f32 z;
  // Degrees about the up axis: the two sides face each other.
  f32 heading;
};

const ArenaLocator kArenaLocators[] = {
    {"Party1", -3, -5, 0},  {"Party2", 0, -6, 0},  {"Party3", 3, -5, 0},
    {"Enemy1", -3, 5, 180}, {"Enemy2", 0, 6, 180}, {"Enemy3", 3, 5, 180},
};

bool AddLocator(ObjectData& data, const ArenaLocator& locator, u32 id) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  record->header.position[0] = locator.x;
  record->header.position[1] = 0;
  record->header.position[2] = locator.z;
  const quat rotation = quat::FromEulerDegrees(Euler{0.0f, locator.heading, 0.0f});
  record->header.rotation[0] = rotation.x;
  record->header.rotation[1] = rotation.y;
  record->header.rotation[2] = rotation.z;
  record->header.rotation[3] = rotation.w;
  record->header.placementId = id;
  record->name = Name::Intern(locator.name);
  record->prototype = FindPrototypeByName("BattleLocator");
  if (record->prototype != nullptr) record->prototype->AddRef();
  data.prototypes.PushBack(record);
  return record->prototype != nullptr;
}

}  // namespace

bool WriteSampleArena(std::vector<LevelFile>& out, std::string* error) {
  SamplePrototypeScope prototypes;
  bool ok = prototypes.IsDefined();
  ObjectData* data = CreateObjectData();
  ok = ok && data != nullptr;
  u32 id = 200;
  for (const ArenaLocator& locator : kArenaLocators) ok = ok && AddLocator(*data, locator, id++);
  LevelFile objects;
  ok = ok && StoreObjectData(*data, "Arena.ObjDt", objects);
  if (data != nullptr) DestroyObjectData(data);
  if (!ok) {
    if (error) *error = "the arena's locators could not be written";
    return false;
  }
  objects.path = std::string(kSampleArenaFolder) + "/Arena.ObjDt";
  out.push_back(std::move(objects));
  LevelFile level{std::string(kSampleArenaFolder) + "/LV_FallValleyArena.LevelData", {}};
  const std::string text = std::string("LevelData\n{\n\tGlobalObjects=@") + kSampleArenaFolder + "/Arena.ObjDt;\n}\n";
  level.bytes.assign(text.begin(), text.end());
  out.push_back(std::move(level));
  return true;
}

}  // namespace levelgen
