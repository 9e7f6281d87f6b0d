// A small world of path tiles for the route tests: `side` x `side` tiles
// of 2 x 2 open blocks (64 x 64 cells each, tile coordinates centred on
// 0), loaded into an instance table, placed on the world grid, attached to
// their neighbours and linked block to block by a region update over the
// whole world, as the tile manager and the level do it. A recorder listener
// keeps the answers in the order they arrive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nav/high_level_graph.h"
#include "nav/nav_graph_search.h"
#include "nav/path_requests.h"
#include "nav/route_legs.h"
#include "nav/route_planning.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/nav/path_tile_fixtures.h"

constexpr f32 kRouteTileSize = 64.0f;

struct RouteWorld {
  s32 side;
  f32 origin;
  Rs_InstanceMgr* table = nullptr;
  std::vector<RsRef<PathTileData>> refs;
  std::vector<TileNavData*> tiles;

  // `walls(tileX, tileZ, cells of block (bx, bz))` may block cells before
  // the blocks are linked.
  explicit RouteWorld(s32 tilesPerSide = 3,
                      const std::function<void(s32, s32, u32, u32, u8*)>& walls = nullptr)
      : side(tilesPerSide), origin(-0.5f * f32(tilesPerSide) * kRouteTileSize) {
    RegisterPathTileDataType();
    table = new Rs_InstanceMgr();
    table->Reset();
    const s32 first = -(side / 2), last = first + side - 1;
    EXPECT_TRUE(SetWorldGrid(vec3(kRouteTileSize, 0, kRouteTileSize), vec3(origin, 0, origin), first, last, first,
                             last));
    HighLevelGraph::BeginRebuild();
    for (s32 z = first; z <= last; ++z) {
      for (s32 x = first; x <= last; ++x) {
        TileSource source;
        source.uniqueId = u32((z + 16) * 32 + x + 16);
        source.samplesX = source.samplesZ = 64;
        for (u32 bz = 0; bz < 2; ++bz)
          for (u32 bx = 0; bx < 2; ++bx) source.blocks.push_back({bx, bz, 29});
        const std::vector<u8> bytes = source.Build();
        MemReader reader(bytes.data(), s32(bytes.size()));
        EndianStream in(reader, false);
        RsCacheHelper loader(-16);
        PathTileData* data = PathTileManager::Load(in, loader);
        EXPECT_NE(data, nullptr);
        refs.push_back(RsRef<PathTileData>::FromRow(table->AddExternalInstance(PathTileDataDescriptor(), data)));
        data->navData->ownRef = refs.back();
        TileNavData* tile = AddTilePathData(f32(x), f32(z), refs.back(), TileOrigin(x, z));
        EXPECT_NE(tile, nullptr);
        if (walls)
          for (u32 bz = 0; bz < 2; ++bz)
            for (u32 bx = 0; bx < 2; ++bx)
              walls(x, z, bx, bz, tile->blockGrid[bz * 2 + bx]->GetTerrainGraph()->GetCells());
        tiles.push_back(tile);
      }
    }
    for (s32 z = first; z <= last; ++z)
      for (s32 x = first; x <= last; ++x)
        for (s32 dz = -1; dz <= 1; ++dz)
          for (s32 dx = -1; dx <= 1; ++dx) {
            const s32 slot = TileNavData::NeighbourSlot(dx, dz);
            TileNavData* neighbour = Tile(x + dx, z + dz);
            if (slot >= 0 && neighbour != nullptr) Tile(x, z)->neighbours[slot] = neighbour;
          }
    for (TileNavData* tile : tiles) tile->Attach();
    HighLevelGraph::EndRebuild();
    Array<vec4> all{kMEMTAG_HLG};
    all.PushBack(vec4(origin - 1, origin - 1, -origin + 1, -origin + 1));
    HighLevelGraph::UpdatePathRegions(all);
  }
  ~RouteWorld() {
    StopPathSystem();
    ClearTilePathData();
    table->Shutdown();
    delete table;
  }
  RouteWorld(const RouteWorld&) = delete;
  RouteWorld& operator=(const RouteWorld&) = delete;

  vec3 TileOrigin(s32 x, s32 z) const {
    return vec3(origin + f32(x + side / 2) * kRouteTileSize, 0, origin + f32(z + side / 2) * kRouteTileSize);
  }
  TileNavData* Tile(s32 x, s32 z) const {
    const s32 first = -(side / 2);
    if (x < first || z < first || x >= first + side || z >= first + side) return nullptr;
    return tiles[size_t((z - first) * side + (x - first))];
  }
  // A world point at a cell centre of the given global cell.
  vec3 Cell(s32 cx, s32 cz) const { return vec3(origin + f32(cx) + 0.5f, 0, origin + f32(cz) + 0.5f); }
};

// One heard answer.
struct HeardResult {
  bool highLevel = false;
  s32 id = 0;
  bool found = false;
  s32 value = 0;  // high level: cost; graph: value
  s32 userData = 0;
  s32 points = 0;  // graph: path points; high level: legs
};

class RecordingListener : public PathResultListener {
public:
  ~RecordingListener() override { CancelPathRequests(this); }
  void OnHighLevelPathResult(const HighLevelPathResult& result) override {
    heard.push_back({true, result.requestId, result.found, result.cost, 0,
                     result.legs != nullptr ? s32(result.legs->Count()) : 0});
    std::vector<PathLeg> copy;
    if (result.legs != nullptr)
      for (const PathLeg* leg : *result.legs) copy.push_back(*leg);
    legs.push_back(copy);
    FreePathLegs(result.legs);
  }
  void OnGraphPathResult(const GraphPathResult& result) override {
    heard.push_back({false, result.requestId, result.found, result.value, result.userData,
                     result.path != nullptr ? result.path->Count() : 0});
    delete result.path;
  }

  std::vector<HeardResult> heard;
  // The legs of every high-level answer, in order (empty when not found).
  std::vector<std::vector<PathLeg>> legs;
};

// Runs the game world's path phases of one tick.
inline void PathTick() {
  DeliverGraphResults();
  UpdatePathService();
}
