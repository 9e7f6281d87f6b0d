// The sample battle arena ("Worlds/LV_FallValleyArena", the arena every
// battle loads unless a script names another): a level whose global objects
// are the six locators the battle places its actors at, the party on the
// south side and the enemies facing them from the north, and whose one tile
// (0, 0) rings the ground with trees, two braziers (an effect and a light
// each) and a lantern light overhead.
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


// The arena tile's placed objects ("ArenaTile.ObjDt"): set dressing on a
// circle around the fighters, the braziers beside the two sides and the
// lantern above the middle.
bool WriteArenaTileObjects(LevelFile& file) {
  ObjectData* data = CreateObjectData();
  if (data == nullptr) return false;
  const f32 ring[4][2] = {{-9, 0}, {9, 0}, {-7, 9}, {7, -9}};
  for (u32 i = 0; i < 4; ++i) {
    TreePlacement tree;
    tree.header.position[0] = ring[i][0];
    tree.header.position[2] = ring[i][1];
    tree.header.placementId = 300 + i;
    tree.header.flags = 1;
    tree.header.scale = 1.0f + 0.2f * f32(i);
    data->trees[4].PushBack(tree);
  }
  data->bounds[4].minimum[0] = -10;
  data->bounds[4].minimum[2] = -10;
  data->bounds[4].maximum[0] = 10;
  data->bounds[4].maximum[1] = 12;
  data->bounds[4].maximum[2] = 10;
  const f32 braziers[2][2] = {{-6, -3}, {6, 3}};
  for (u32 i = 0; i < 2; ++i) {
    EffectPlacement effect;
    effect.header.position[0] = braziers[i][0];
    effect.header.position[2] = braziers[i][1];
    effect.header.placementId = 310 + i;
    data->effects.PushBack(effect);
  }
  for (u32 i = 0; i < 3; ++i) {
    LightPlacement light;
    light.header.placementId = 320 + i;
    if (i < 2) {
      light.header.position[0] = braziers[i][0];
      light.header.position[2] = braziers[i][1];
    }
    light.Position[1] = i < 2 ? 1.5f : 8.0f;
    light.Color[0] = 1.0f;
    light.Color[1] = i < 2 ? 0.55f : 0.9f;
    light.Color[2] = i < 2 ? 0.25f : 0.7f;
    light.Brightness = i < 2 ? 1.5f : 1.0f;
    light.InnerColor[0] = light.InnerColor[1] = light.InnerColor[2] = 1.0f;
    light.InnerBrightness = 1;
    light.InnerRadius = i < 2 ? 1.0f : 4.0f;
    light.OuterRadius = i < 2 ? 6.0f : 16.0f;
    data->lights.PushBack(light);
  }
  bool ok = StoreObjectData(*data, "ArenaTile.ObjDt", file);
  for (const TreePlacement& tree : data->trees[4]) ok = ok && NameMeshSet(file, tree.header, kSampleTreeMeshSet);
  DestroyObjectData(data);
  file.path = std::string(kSampleArenaFolder) + "/ArenaTile.ObjDt";
  return ok;
}

// The tile text that names the placed objects, and its entry of the
// level's Tiles table.
LevelFile ArenaTileFile(std::string& entry) {
  const std::string name = std::string(kSampleArenaFolder) + "/Tiles/Arena_0_0";
  entry = "\tTiles=\n\t{\n\t\t<0,0>=@" + name + ";\n\t};\n";
  return SampleTextFile(name + ".Tile", std::string("TileData{PlacedObjects=@") + kSampleArenaFolder +
                                            "/ArenaTile.ObjDt;Index=<0,0>;Scale=<32,1,32>;Center=<0,0,0>;}\n");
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
  LevelFile tileObjects;
  ok = ok && StoreObjectData(*data, "Arena.ObjDt", objects) && WriteArenaTileObjects(tileObjects);
  if (data != nullptr) DestroyObjectData(data);
  if (!ok) {
    if (error) *error = "the arena's locators or tile objects could not be written";
    return false;
  }
  objects.path = std::string(kSampleArenaFolder) + "/Arena.ObjDt";
  out.push_back(std::move(objects));
  out.push_back(std::move(tileObjects));
  std::string tiles;
  out.push_back(ArenaTileFile(tiles));
  LevelFile level{std::string(kSampleArenaFolder) + "/LV_FallValleyArena.LevelData", {}};
  const std::string text = std::string("LevelData\n{\n\tTileSize=<32,32>;\n\tGlobalObjects=@") + kSampleArenaFolder +
                           "/Arena.ObjDt;\n" + tiles + "}\n";
  level.bytes.assign(text.begin(), text.end());
  out.push_back(std::move(level));
  return true;
}

}  // namespace levelgen
