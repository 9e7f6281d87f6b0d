// The sample level itself: its level data text, 5 x 5 flat tiles of
// 64 units around the origin (ActiveWindowSize 1) and its global objects:
// the player's start, a pumpkin and a lantern.
#include <cstdio>
#include <cstring>
#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "resource/names/rs_cache_helper.h"
#include "tools/levelgen/level_writers.h"
#include "world/objects/object_data.h"
#include "world/tiles/tile_data.h"

namespace levelgen {
namespace {

constexpr s32 kSampleTileHalf = 2;  // tiles -2 .. 2 along x and z
constexpr f32 kSampleTileSize = 64.0f;
constexpr f32 kSampleHeight = 200.0f;

// Only the names of the placements' prototypes are written; the game
// finds them in its All.proto.
const char kSamplePrototypeNames[] =
    "Prototype PlayerStart : BaseEntity { }\n"
    "Prototype Pumpkin : BaseEntity { }\n"
    "Prototype Lantern : BaseEntity { }\n";

std::string SampleTileName(s32 column, s32 row) {
  char name[96];
  std::snprintf(name, sizeof name, "%s/Tiles/Tile_%d_%d", kSampleLevelFolder, column, row);
  return name;
}

bool AddGlobalPlacement(ObjectData& data, const char* name, const char* prototype, f32 x, f32 z, u32 id) {
  void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
  if (block == nullptr) return false;
  auto* record = new (block) PrototypePlacement();
  record->header.position[0] = x;
  record->header.position[2] = z;
  record->header.placementId = id;
  record->name = Name::Intern(name);
  record->prototype = FindPrototypeByName(prototype);
  if (record->prototype != nullptr) record->prototype->AddRef();
  data.prototypes.PushBack(record);
  return record->prototype != nullptr;
}

bool WriteSampleGlobals(std::vector<LevelFile>& out) {
  RegisterBuiltinPrototypes();
  Array<RTTIPrototype*> defined;
  bool ok = ParsePrototypeText(kSamplePrototypeNames, u32(std::strlen(kSamplePrototypeNames)), defined, false,
                               "levelgen.proto");
  ObjectData* data = CreateObjectData();
  ok = ok && data != nullptr;
  if (ok) {
    ok = AddGlobalPlacement(*data, "PlayerStart", "PlayerStart", 2, 2, 100) &&
         AddGlobalPlacement(*data, "Pumpkin_01", "Pumpkin", 6, 3, 101) &&
         AddGlobalPlacement(*data, "Lantern_01", "Lantern", -4, 5, 102);
  }
  LevelFile file;
  ok = ok && StoreObjectData(*data, "Global.ObjDt", file);
  DestroyObjectData(data);
  // The stand-ins leave the process as they came, so that a program that
  // reads the real prototypes afterwards can define them.
  for (RTTIPrototype* prototype : defined) {
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
  if (ok) out.push_back(std::move(file));
  return ok;
}

void AppendText(LevelFile& file, const std::string& text) { file.bytes.insert(file.bytes.end(), text.begin(), text.end()); }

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
      TextOutputDataStream stream;
      WriteTileDataText(&tile, stream);
      const String& text = stream.CopyText();
      LevelFile file{SampleTileName(column, row) + ".Tile", {}};
      AppendText(file, std::string(text.CStr(), text.Length()) + "\n");
      out.push_back(std::move(file));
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
                "\tDefaultAudioEnvironment=@%s/%s;\n\tTiles=\n\t{\n",
                double(kSampleTileSize), double(kSampleTileSize), double(kSampleTileSize * 5), double(kSampleHeight),
                double(kSampleTileSize * 5), kSampleLevelFolder, kSampleLevelFolder, kSampleClimateName, kSampleLevelFolder,
                kSampleAudioEnvironmentName);
  AppendText(level, head);
  AppendText(level, tiles);
  AppendText(level, "\t};\n}\n");
  out.push_back(std::move(level));
  return true;
}

}  // namespace levelgen
