// Path tiles for the navigation tests, made as the content pipeline makes
// them: TileSource writes a tile's bytes, LoadedTile loads them through the
// path tile manager (and frees them), WriteTile writes a loaded tile back.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "nav/nav_mesh_graph.h"
#include "nav/patch.h"
#include "nav/path_tile_data.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/nav/nav_search_fixtures.h"

struct BlockSpec {
  u32 bx;
  u32 bz;
  u8 fill;  // every cell byte
};

// The bytes the content pipeline writes for a tile without entrances:
// header, null references, the blocks as given, `meshes` 2 x 2 grid meshes
// and an empty record and link block per patch. `spoil` may change the
// words before the end.
struct TileSource {
  u32 uniqueId = 3;
  u32 samplesX = 64;
  u32 samplesZ = 64;
  u32 interior = 0;
  std::vector<BlockSpec> blocks;
  u32 meshes = 0;
  bool older = false;

  std::vector<u8> Build() const {
    Array<u8> bytes{kMEMTAG_HLG};
    ArrayWriter writer(bytes);
    EndianStream out(writer, false);
    out.WriteU32(kPathTileHeaderTag);
    if (!older) out.WriteU32(kPathTileMarker);
    out.WriteU32(uniqueId);
    out.WriteU32(5);
    out.WriteU32(u32(-2));
    out.WriteU32(interior);
    out.WriteF32(1.5f);
    out.WriteF32(-1);
    out.WriteF32(2);
    if (!older) {
      out.WriteU32(samplesX);
      out.WriteU32(samplesZ);
    }
    out.WriteString(nullptr);
    out.WriteString(nullptr);
    out.WriteU32(kPathTileBlocksTag);
    out.WriteU32(u32(blocks.size()));
    for (const BlockSpec& b : blocks) {
      out.WriteU32(b.bx);
      out.WriteU32(b.bz);
      std::vector<u8> cells(kTerrainGraphCells, b.fill);
      out.Transfer(cells.data(), kTerrainGraphCells);
    }
    out.WriteU32(meshes);
    for (u32 i = 0; i < meshes; ++i) GridMesh(2, 2)->Write(out);
    out.WriteU32(kPathTileHighLevelTag);
    out.WriteU32(0);
    const u32 grid = (samplesX >> 5) * (samplesZ >> 5);
    for (const BlockSpec& b : blocks) {
      out.WriteU32(NavHandle(uniqueId, b.bz * (samplesX >> 5) + b.bx));
      out.WriteU32(0);  // entrances
      out.WriteU32(0);  // covering meshes
    }
    for (u32 i = 0; i < meshes; ++i) {
      out.WriteU32(NavHandle(uniqueId, grid + i));
      out.WriteU32(0);
    }
    for (size_t i = 0; i < blocks.size() + meshes; ++i) out.WriteU32(0);  // empty tables
    out.WriteU32(kPathTileEndTag);
    return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
  }
};

struct LoadedTile {
  PathTileData* data = nullptr;
  explicit LoadedTile(const std::vector<u8>& bytes, s32 row = RsRef<PathTileData>::FromRow(7).Handle()) {
    MemReader reader(bytes.data(), s32(bytes.size()));
    EndianStream in(reader, false);
    RsCacheHelper loader(row);
    data = PathTileManager::Load(in, loader);
  }
  ~LoadedTile() { PathTileManager::Destroy(data); }
  LoadedTile(const LoadedTile&) = delete;
  LoadedTile& operator=(const LoadedTile&) = delete;
  TileNavData& tile() const { return *data->navData; }
};

inline std::vector<u8> WriteTile(const PathTileData& data, bool bigEndian = false) {
  Array<u8> bytes{kMEMTAG_HLG};
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  RsCacheHelper references(-16);
  EXPECT_TRUE(data.WriteBinary(out, references));
  return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
}

// Gives the patch one entrance at a cell with a link and a fresh table.
inline void AddLinkedEntrance(TileNavData& tile, Patch& patch, u32 node, u32 side) {
  EntranceNode* entrance = patch.AddEntrance(node);
  ASSERT_NE(entrance, nullptr);
  tile.FindLink(entrance->handle)
      ->Init(*entrance, &patch, side, NavHandle(9, 0), vec3(0, 0, f32(node)), vec3(0, 0, f32(node) + 1));
  patch.ComputeCostTable();
}

