// The sample tiles' render data: an ambient record and terrain render data
// for each of two tiles, and the plant definition the ambient records
// name. The compiled forms are composed here byte by byte (little-endian
// words, references as counted names): this tool does not start the
// resource table through which the managers' writers spell a reference.
#include <cstring>
#include <string>

#include "core/containers/array.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "resource/loose/compiled_file.h"
#include "tools/levelgen/level_writers.h"

namespace levelgen {
namespace {

void PutU32(Array<u8>& bytes, u32 value) {
  for (u32 shift = 0; shift < 32; shift += 8) bytes.PushBack(u8(value >> shift));
}
void PutF32(Array<u8>& bytes, f32 value) {
  u32 word = 0;
  std::memcpy(&word, &value, sizeof word);
  PutU32(bytes, word);
}
// A counted name: its length with the terminator, then the bytes; 0 for
// no reference.
void PutName(Array<u8>& bytes, const std::string& name) {
  if (name.empty()) {
    PutU32(bytes, 0);
    return;
  }
  PutU32(bytes, u32(name.size() + 1));
  for (char c : name) bytes.PushBack(u8(c));
  bytes.PushBack(0);
}

std::string TileName(int column, int row) {
  return std::string(kSampleLevelFolder) + "/Tiles/Tile_" + std::to_string(column) + "_" + std::to_string(row);
}

// One plant over the whole tile: the definition, no density texture
// (channel 0, scale 1), the tree mesh in the first slot, no wind.
Array<u8> AmbientRecord(const std::string& tile) {
  Array<u8> bytes(kMEMTAG_Level);
  PutU32(bytes, 0x414D4254);  // "AMBT"
  PutU32(bytes, 1);
  PutU32(bytes, 0x414D424D);  // "AMBM"
  PutName(bytes, kSampleGrassDefinition);
  PutName(bytes, "");
  PutU32(bytes, 0);
  PutF32(bytes, 1.0f);
  PutU32(bytes, 1);
  PutName(bytes, kSampleGrassMesh);
  PutName(bytes, "");
  PutName(bytes, "");
  for (int i = 0; i < 3; ++i) bytes.PushBack(0);
  PutF32(bytes, 64.0f);
  PutF32(bytes, 200.0f);
  PutF32(bytes, 64.0f);
  PutName(bytes, tile);
  PutU32(bytes, 0x414D4245);  // "AMBE"
  return bytes;
}

// A quadtree of one level (one node of six words, no per-node words of
// its own), no textures and no entries.
Array<u8> RenderData() {
  Array<u8> bytes(kMEMTAG_Level);
  PutU32(bytes, 0x524E4454);  // "RNDT"
  PutU32(bytes, 1);
  for (int i = 0; i < 3; ++i) PutName(bytes, "");
  PutU32(bytes, 0);
  PutU32(bytes, 0);
  for (u32 i = 0; i < 6; ++i) PutU32(bytes, i);
  PutU32(bytes, 0x524E4445);  // "RNDE"
  return bytes;
}

}  // namespace

bool IsSampleRenderTile(int column, int row) {
  for (const auto& tile : kSampleRenderTiles)
    if (tile[0] == column && tile[1] == row) return true;
  return false;
}

bool WriteSampleTileRenderData(std::vector<LevelFile>& out, std::string* error) {
  RegisterTileRenderTypes();
  const RsTypeDescriptor* ambient = AmbTileDataTypeDescriptor();
  const RsTypeDescriptor* render = RndTileDataTypeDescriptor();
  if (ambient == nullptr || render == nullptr) {
    if (error) *error = "the tile render types are not registered";
    return false;
  }
  for (const auto& at : kSampleRenderTiles) {
    const std::string tile = TileName(at[0], at[1]);
    LevelFile amb{tile + ".amb~c", {}};
    AssembleCompiledFile(ambient, tile, Array<u8>(kMEMTAG_Level), AmbientRecord(tile), &amb.bytes);
    out.push_back(std::move(amb));
    LevelFile rtd{tile + ".rtd~c", {}};
    AssembleCompiledFile(render, tile, Array<u8>(kMEMTAG_Level), RenderData(), &rtd.bytes);
    out.push_back(std::move(rtd));
  }
  out.push_back(SampleTextFile(std::string(kSampleLevelFolder) + "/Grass.AmbDf",
                               std::string("AmbMeshDefinition\n{\n\t_NonMagicalMesh=@") + kSampleGrassMesh +
                                   ";\n\tDensityMax=0.5;\n}\n"));
  return true;
}

}  // namespace levelgen
