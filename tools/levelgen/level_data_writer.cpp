// The sample level itself: its level data text, 5 x 5 flat tiles of
// 64 units around the origin (ActiveWindowSize 1), each with a
// heightfield of its own name, and its global objects: the player's start,
// a pumpkin, a lantern, the companion who walks with the player, a
// creature of the other side, the camera barrier around the big house,
// three crates, a villager by the fountain and three treasure chests. The
// tile at the origin holds the street's placed objects.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/prototype/rtti_prototype.h"
#include "resource/names/rs_cache_helper.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"
#include "world/tiles/heightfield.h"
#include "world/tiles/tile_data.h"

namespace levelgen {
namespace {

constexpr s32 kSampleTileHalf = 2;  // tiles -2 .. 2 along x and z
constexpr f32 kSampleTileSize = 64.0f;
constexpr f32 kSampleHeight = 200.0f;
// Heightfield samples per row and column: one per unit of the tile.
constexpr u16 kSampleHeightfieldSide = u16(kSampleTileSize);
// Half the height scale: a terrain body sits 100 below its tile, so the
// sample tiles' ground lies at 0.
constexpr u16 kSampleGroundSample = 0x8000;
static_assert(kSampleHeight == 200.0f, "the ground sample lifts the ground by 100, half the height scale");

// The resource names the tile text refers to: its Heightfield and path
// data (both under the tile's name) and, for the
// tile at the origin, its PlacedObjects (object data keep their extension:
// they are read as loose files).
class TileReferenceHooks : public PrototypeResourceHooks {
public:
  static constexpr s32 kHeightfieldHandle = s32((0u << 4) | 1u);
  static constexpr s32 kPlacedObjectsHandle = s32((1u << 4) | 1u);
  // The tile's path data (tools/kwnav) goes under the heightfield's name.
  static constexpr s32 kPathTileHandle = s32((2u << 4) | 1u);

  explicit TileReferenceHooks(const std::string& heightfieldName)
      : m_previous(&GetPrototypeResourceHooks()), m_name(heightfieldName),
        m_placedObjects(std::string(kSampleLevelFolder) + "/Suburbs.ObjDt") {
    SetPrototypeResourceHooks(this);
  }
  ~TileReferenceHooks() override { SetPrototypeResourceHooks(m_previous); }
  TileReferenceHooks(const TileReferenceHooks&) = delete;
  TileReferenceHooks& operator=(const TileReferenceHooks&) = delete;

  const char* GetResourceName(s32 handle) override {
    if (handle == kHeightfieldHandle || handle == kPathTileHandle) return m_name.c_str();
    return handle == kPlacedObjectsHandle ? m_placedObjects.c_str() : nullptr;
  }

private:
  PrototypeResourceHooks* m_previous;
  std::string m_name;
  std::string m_placedObjects;
};

// A tile's "Htfld": the side, then its samples row after row along z.
// Sample (i, j) of tile (column, row) stands at the world point of its
// terrain body's grid point i, j: the body sits half a unit past the tile
// centre and the grid is centred on it. The ground is flat at 0 but for
// the relief, so the tiles' shared columns and rows meet.
LevelFile HeightfieldFile(const std::string& path, s32 column, s32 row) {
  LevelFile file{path, {}};
  const u32 count = u32(kSampleHeightfieldSide) * kSampleHeightfieldSide;
  file.bytes.reserve(kHeightfieldSideBytes + count * 2);
  file.bytes.push_back(u8(kSampleHeightfieldSide & 0xff));
  file.bytes.push_back(u8(kSampleHeightfieldSide >> 8));
  const f64 half = f64(kSampleTileSize) / 2;
  for (u32 j = 0; j < kSampleHeightfieldSide; ++j) {
    for (u32 i = 0; i < kSampleHeightfieldSide; ++i) {
      const f64 x = f64(column) * kSampleTileSize + 0.5 - half + f64(i);
      const f64 z = f64(row) * kSampleTileSize + 0.5 - half + f64(j);
      const f64 lift = SampleReliefHeight(x, z) / f64(kSampleHeight) * 65535.0;
      const u16 sample = u16(kSampleGroundSample + u32(lift + 0.5));
      file.bytes.push_back(u8(sample & 0xff));
      file.bytes.push_back(u8(sample >> 8));
    }
  }
  return file;
}

std::string SampleTileName(s32 column, s32 row) {
  char name[96];
  std::snprintf(name, sizeof name, "%s/Tiles/Tile_%d_%d", kSampleLevelFolder, column, row);
  return name;
}

}  // namespace

bool AddGlobalPlacement(ObjectData& data, const char* name, const char* prototype, f32 x, f32 z, u32 id, f32 y) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  record->header.position[0] = x;
  record->header.position[1] = y;
  record->header.position[2] = z;
  record->header.placementId = id;
  record->name = Name::Intern(name);
  record->prototype = FindPrototypeByName(prototype);
  if (record->prototype != nullptr) record->prototype->AddRef();
  data.prototypes.PushBack(record);
  return record->prototype != nullptr;
}

namespace {

// Crates dropped from a little above the ground by the corner tile
// (-2, -2), where the sample round's walk ends, so that they come to rest
// while the run lasts (away from the player the physics world keeps bodies
// out of the simulation).
bool AddSampleCrates(ObjectData& data) {
  return AddGlobalPlacement(data, "Crate_01", "Crate", -100, -120, 106, 1.5f) &&
         AddGlobalPlacement(data, "Crate_02", "Crate", -112, -112, 107, 1.5f) &&
         AddGlobalPlacement(data, "Crate_03", "Crate", -120, -100, 108, 2.5f);
}

// Three treasure chests on a path from the player start up the hill
// south-east of the fountain: the pumpkin costume's piece, then its
// pattern, then the large candy bag on the hill's slope. Each stands on the
// relief (its box is a unit high), where the recorded walk ("Walk.input")
// opens it.
bool AddTreasureChests(ObjectData& data) {
  struct Chest {
    const char* name;
    const char* prototype;
    f32 x, z;
    u32 id;
  };
  static const Chest kChests[] = {
      {"Chest_01", "TreasureChest_PumpkinHead", 7.3f, -1.5f, 120},
      {"Chest_02", "TreasureChest_PumpkinPattern", 14, -10, 121},
      {"Chest_03", "TreasureChest_LargeBag", 24, -14, 122},
  };
  for (const Chest& chest : kChests)
    if (!AddGlobalPlacement(data, chest.name, chest.prototype, chest.x, chest.z, chest.id,
                            f32(SampleReliefHeight(chest.x, chest.z) + 0.5)))
      return false;
  return true;
}

// The walker: a second villager near the player start, whose navigation
// the program reports on.
bool AddWalkerVillager(ObjectData& data) { return AddGlobalPlacement(data, "Villager_Walker", "Villager", 0, 5, 110); }
// The follower: a third villager beside the walker, who keeps its place
// at the walker's side as the walker goes.
bool AddFollowingVillager(ObjectData& data) {
  return AddGlobalPlacement(data, "Villager_Follower", "FollowingVillager", 1.5f, 6, 111);
}
// A villager who stands about by the houses, west of the fountain, and
// animates on her own.
bool AddAmbientVillager(ObjectData& data) {
  return AddGlobalPlacement(data, "AmbientVillager_01", "AmbientVillager", 19, -2, 130);
}

// Two villagers who stand beside the walker's way to the ramp, which
// runs west along the street from near the start, around the save point
// and then north to the ramp's foot: one in the street about 1.3 units
// north of the way, west of the bucket, and one some 1.2 units east of it
// on the way north, so that the walker and its follower steer around them.
bool AddStandingVillagers(ObjectData& data) {
  return AddGlobalPlacement(data, "Villager_Standing_01", "Villager", -6.5f, 3.9f, 136) &&
         AddGlobalPlacement(data, "Villager_Standing_02", "Villager", -15.8f, 9.5f, 137);
}

// Penhallow walks between his two waypoints west of the start, out of the
// reach of the recorded walk, which circles the start tapping the interact
// button before it heads for the chests; he starts at the first.
bool AddPenhallow(ObjectData& data) {
  return AddGlobalPlacement(data, "Penhallow", "NPC_Penhallow", -12, -4, 131) &&
         AddGlobalPlacement(data, "Penhallow_Waypoint_01", "Waypoint", -12, -4, 132) &&
         AddGlobalPlacement(data, "Penhallow_Waypoint_02", "Waypoint", -16, -4, 133);
}
// The sample save point, a lantern post beside Penhallow's walk, out of
// the recorded walk's reach too.
bool AddSavePoint(ObjectData& data) {
  return AddGlobalPlacement(data, "SavePoint_Sample", "SavePoint_Sample", -12, 1, 134,
                            f32(SampleReliefHeight(-12, 1) + 0.5));
}

// The apple-bobbing bucket a few steps west of the player start.
bool AddBobbingBucket(ObjectData& data) {
  return AddGlobalPlacement(data, "Bucket_Sample", "Bucket_Sample", -3, 2, 135);
}

// A trowbog that roams between two spots north-east of the start, beyond
// the quest's battle box and out of the recorded walk's reach; it starts
// at the first, facing north.
bool AddRoamingTrowbog(ObjectData& data) {
  return AddGlobalPlacement(data, "Monster_Trowbog", "Monster_Trowbog", 4, 10, 160) &&
         AddGlobalPlacement(data, "Trowbog_Waypoint_01", "Waypoint", 4, 10, 161) &&
         AddGlobalPlacement(data, "Trowbog_Waypoint_02", "Waypoint", 7, 10, 162);
}

bool WriteSampleGlobals(std::vector<LevelFile>& out) {
  SamplePrototypeScope prototypes;
  bool ok = prototypes.IsDefined();
  ObjectData* data = CreateObjectData();
  ok = ok && data != nullptr;
  if (ok) {
    ok = AddGlobalPlacement(*data, "PlayerStart", "PlayerStart", 2, 2, 100) &&
         AddGlobalPlacement(*data, "Pumpkin_01", "Pumpkin", 6, 3, 101) &&
         AddGlobalPlacement(*data, "Lantern_01", "Lantern", -4, 5, 102) &&
         AddGlobalPlacement(*data, "CorrumCompanion", "CorrumCompanion", 4, 2, 103) &&
         AddGlobalPlacement(*data, "Thornback_01", "Thornback", -6, 12, 104) &&
         AddGlobalPlacement(*data, "HouseCameraBarrier_01", "HouseCameraBarrier", 48, 10, 105) &&
         AddSampleCrates(*data) &&
         // By the fountain (24, -4), on the street side of the houses.
         AddGlobalPlacement(*data, "Villager_01", "Villager", 22, -1, 109) && AddWalkerVillager(*data) &&
         AddFollowingVillager(*data) && AddAmbientVillager(*data) && AddPenhallow(*data) && AddSavePoint(*data) &&
         AddBobbingBucket(*data) &&
         AddTreasureChests(*data);
    ok = ok && AddSampleTriggerPlacements(*data);
    ok = ok && AddStandingVillagers(*data);
    ok = ok && AddRoamingTrowbog(*data);
    ok = ok && AddBreakableSamplePlacements(*data);
    ok = ok && AddSampleTravelPlacements(*data);
    ok = ok && AddSampleVisitPlacements(*data);
  }
  LevelFile file;
  ok = ok && StoreObjectData(*data, "Global.ObjDt", file);
  DestroyObjectData(data);
  if (ok) out.push_back(std::move(file));
  return ok;
}

void AppendText(LevelFile& file, const std::string& text) { file.bytes.insert(file.bytes.end(), text.begin(), text.end()); }

}  // namespace

namespace {

f64 Clamp01(f64 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

}  // namespace

// Polynomials only, so that every machine writes the same samples.
f64 SampleReliefHeight(f64 x, f64 z) {
  f64 height = 0;
  // A hill of 8 on the border between tiles 0 and 1 along x.
  const f64 dx = x - kSampleHillX;
  const f64 dz = z - kSampleHillZ;
  const f64 t = 1 - (dx * dx + dz * dz) / (kSampleHillRadius * kSampleHillRadius);
  if (t > 0) height += 8 * t * t;
  // A ramp up to 7 across the border between rows 0 and 1, then down
  // again, with sides a unit wide.
  const f64 side = Clamp01((x + 25) / 2) * Clamp01((-11 - x) / 2);
  height += side * 7 * (z < 54 ? Clamp01((z - 18) / 28) : Clamp01((62 - z) / 8));
  // A bank rising westwards at 1.5 a unit (56 degrees) across the border
  // between tiles -1 and 0, a plateau of 12, and a gentle fall behind it.
  const f64 across = Clamp01((z + 26) / 2) * Clamp01((-6 - z) / 2);
  f64 bank = (-26 - x) * 1.5;
  if (bank > 12) bank = 12 - (x < -44 ? (-44 - x) * 0.5 : 0);
  height += across * (bank > 0 ? bank : 0);
  return height;
}

namespace {

// The level's navigation-system graph (written by tools/kwnav), which
// gives the game rules their path tracker.
void AppendNavigationGraph(LevelFile& level) {
  char line[128];
  std::snprintf(line, sizeof line, "\tNavigationSystemGraph=@%s/LV_Suburbs;\n", kSampleLevelFolder);
  AppendText(level, line);
}

}  // namespace

bool WriteSampleLevelData(std::vector<LevelFile>& out, std::string* error) {
  if (!WriteSampleGlobals(out)) {
    if (error) *error = "the global objects could not be written";
    return false;
  }
  std::string tiles;
  for (s32 column = -kSampleTileHalf; column <= kSampleTileHalf; ++column) {
    for (s32 row = -kSampleTileHalf; row <= kSampleTileHalf; ++row) {
      TileData tile;
      tile.Scale = vec3(kSampleTileSize, kSampleHeight, kSampleTileSize);
      tile.Index = vec2(f32(column), f32(row));
      tile.Center = vec3(f32(column) * kSampleTileSize, 0, f32(row) * kSampleTileSize);
      tile.Heightfield = RsRef<Heightfield>(TileReferenceHooks::kHeightfieldHandle);
      tile.PathTileData = RsRef<PathTileData>(TileReferenceHooks::kPathTileHandle);
      // The street of placed objects lies on the tile at the origin.
      if (column == 0 && row == 0) tile.PlacedObjects = RsRef<ObjectData>(TileReferenceHooks::kPlacedObjectsHandle);
      TextOutputDataStream stream;
      {
        TileReferenceHooks names(SampleTileName(column, row));
        WriteTileDataText(&tile, stream);
      }
      const String& text = stream.CopyText();
      std::string tileText(text.CStr(), text.Length());
      // The tile text's writer leaves the render data out (it is only
      // read): the render tiles name theirs, under the tile's name, here.
      if (IsSampleRenderTile(column, row) && !tileText.empty() && tileText.back() == '}') {
        const std::string name = SampleTileName(column, row);
        tileText.insert(tileText.size() - 1, "AmbTileData=@" + name + ";RndTileData=@" + name + ";");
      }
      LevelFile file{SampleTileName(column, row) + ".Tile", {}};
      AppendText(file, tileText + "\n");
      out.push_back(std::move(file));
      out.push_back(HeightfieldFile(SampleTileName(column, row) + ".Htfld", column, row));
      char entry[160];
      std::snprintf(entry, sizeof entry, "\t\t<%d,%d>=@%s;\n", column, row, SampleTileName(column, row).c_str());
      tiles += entry;
    }
  }
  // The source form, composed here: only the values the sample sets, and
  // none of the tables the post-load step derives, which the level data's
  // writer would add.
  LevelFile level{std::string(kSampleLevelFolder) + "/LV_Suburbs.LevelData", {}};
  char head[512];
  std::snprintf(head, sizeof head,
                "LevelData\n{\n\tTiling=kTTT_RecenterOrigin;\n\tActiveWindowSize=1;\n\tTileSize=<%g,%g>;\n"
                "\tScale=<%g,%g,%g>;\n\tWaterPlaneHeight=-20;\n\tGlobalObjects=@%s/Global.ObjDt;\n\tClimate=@%s/%s;\n"
                "\tDefaultAudioEnvironment=@%s/%s;\n",
                double(kSampleTileSize), double(kSampleTileSize), double(kSampleTileSize * 5), double(kSampleHeight),
                double(kSampleTileSize * 5), kSampleLevelFolder, kSampleLevelFolder, kSampleClimateName, kSampleLevelFolder,
                kSampleAudioEnvironmentName);
  AppendText(level, head);
  AppendNavigationGraph(level);
  AppendText(level, SampleTriggerPodScopesText());
  AppendText(level, "\tTiles=\n\t{\n");
  AppendText(level, tiles);
  AppendText(level, "\t};\n}\n");
  out.push_back(std::move(level));
  return true;
}

}  // namespace levelgen
