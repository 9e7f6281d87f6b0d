/*
 * Drives the path service through a seeded random mix of route requests, cancellations,
 * obstruction changes, tile removals and region updates, with one PathTick per round. Soak builds
 * a world, records memory counts as baselines, starts the service and runs the rounds. It then
 * undoes whatever is still outstanding and stops the service before comparing the counts.
 * Meanwhile the listeners check the ids of the answers as they arrive.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/memory/memory.h"
#include "nav/nav_resource_refs.h"
#include "nav/path_obstruction.h"
#include "resource/handles/rs_handle.h"
#include "nav/terrain_cell_graph.h"
#include "nav/terrain_graph_search.h"
#include "tests/nav/route_fixtures.h"

namespace {

// Hears answers and checks that each comes once and, per kind of request
// (each has its queue), in filing order.
class SoakListener : public RecordingListener {
public:
  void OnHighLevelPathResult(const HighLevelPathResult& result) override {
    Check(lastHighLevel, result.requestId);
    FreePathLegs(result.legs);
  }
  void OnGraphPathResult(const GraphPathResult& result) override {
    Check(lastGraph, result.requestId);
    delete result.path;
  }
  // `last` is the counter of one request kind, so ids of the two kinds are not compared with each
  // other. Ids must rise strictly from above 0, but gaps pass: after 3 the next answer may be 7 if
  // the requests between were cancelled.
  void Check(s32& last, s32 id) {
    EXPECT_GT(id, last) << "answers in filing order, each once";
    last = id;
    ++answers;
  }
  s32 lastHighLevel = 0;
  s32 lastGraph = 0;
  u32 answers = 0;
};

// Expects the tile to be detached. The tile is linked to its ready neighbours in both directions
// before Attach, all within one BeginRebuild/EndRebuild pair.
void Reattach(RouteWorld& world, s32 x, s32 z, RsRef<PathTileData> ref) {
  HighLevelGraph::BeginRebuild();
  TileNavData* tile = AddTilePathData(f32(x), f32(z), ref, world.TileOrigin(x, z));
  ASSERT_NE(tile, nullptr);
  for (s32 dz = -1; dz <= 1; ++dz)
    for (s32 dx = -1; dx <= 1; ++dx) {
      const s32 slot = TileNavData::NeighbourSlot(dx, dz);
      TileNavData* neighbour = world.Tile(x + dx, z + dz);
      if (slot < 0 || neighbour == nullptr || !neighbour->IsReady()) continue;
      tile->neighbours[slot] = neighbour;
      neighbour->neighbours[TileNavData::OppositeSlot(slot)] = tile;
    }
  tile->Attach();
  HighLevelGraph::EndRebuild();
}

void Soak(u32 seed, s32 workers, int ticks) {
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  RouteWorld world(3);
  for (const auto& ref : world.refs) ref.AddRef();  // the tiles stay loaded while detached
  PathObstructionSet& set = GetPathObstructionSet();
  {
    // The set's lists keep their storage once they have had some.
    const vec3 square[] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 0, 1)};
    // One registration is withdrawn before an Update and one after it, so both paths have run
    // before the baselines are read.
    set.Unregister(set.Register(square, 3, true));
    const PoolHandle applied = set.Register(square, 3, true);
    set.Update();
    set.Unregister(applied);
    set.Update();
  }
  // Read after the world and the warm-up have allocated and before the service starts, so a
  // difference at the end comes from the run itself.
  const s32 hlg = g_memTagStats[kMEMTAG_HLG].count.load();
  const s32 searches = g_memTagStats[kMEMTAG_GraphSearch].count.load();
  const u32 pooled = GetPooledTerrainSearchCount();
  StartPathSystem(workers);
  // Requests are filed with the address of a listener, so this vector must not grow and must
  // outlive the service.
  std::vector<SoakListener> listeners(6);
  std::vector<PoolHandle> obstructions;
  bool tileOut = false;
  auto cell = [&](u32 limit) { return s32(random() % limit); };

  for (int tick = 0; tick < ticks; ++tick) {
    // Zero to three actions, 1.5 on average, make about 2250 over 1500 ticks, and half of the
    // cases file a request. The floor of 375 answers checked at the end leaves room for cancelled
    // and skipped ones.
    const u32 actions = random() % 4;
    for (u32 k = 0; k < actions; ++k) {
      SoakListener& l = listeners[random() % listeners.size()];
      switch (random() % 10) {
        case 0:
        case 1:
        case 2:
          RequestHighLevelPath(&l, world.Cell(cell(192), cell(192)), world.Cell(cell(192), cell(192)),
                               new HLGCostModifier(random() % 4 == 0, 0.5f, 8.0f));
          break;
        case 3:
        case 4: {
          TileNavData* tile = world.tiles[random() % world.tiles.size()];
          if (!tile->IsReady()) break;
          const TerrainPatch& patch = tile->terrainPatches[random() % 4];
          vec3 a, b;
          patch.GetGraph()->GetNodePosition(&a, random() % 1024);
          patch.GetGraph()->GetNodePosition(&b, random() % 1024);
          NavGraphCostModifier* modifier = new TerrainGraphCostModifier(0, 8);
          // A negative result means the request was not taken and the modifier still belongs to
          // the caller; otherwise it is the service's to free.
          if (RequestGraphPath(&l, patch.GetId(), a, b, modifier) < 0) delete modifier;
          break;
        }
        case 5:
          CancelPathRequests(&l);
          // Filing order is per request: later answers still rise.
          break;
        case 6: {
          const vec3 c = world.Cell(cell(192), cell(192));
          const vec3 square[] = {c, c + vec3(6, 0, 0), c + vec3(6, 0, 2), c + vec3(0, 0, 2)};
          obstructions.push_back(set.Register(square, 4, random() % 2 == 0));
          break;
        }
        case 7:
          if (!obstructions.empty()) {
            const size_t i = random() % obstructions.size();
            set.Unregister(obstructions[i]);
            obstructions.erase(obstructions.begin() + s64(i));
          }
          break;
        case 8: {
          TileNavData* corner = world.Tile(1, 1);
          if (!tileOut) {
            HighLevelGraph::BeginRebuild();
            corner->Detach();
            RemoveTilePathData(corner);
            HighLevelGraph::EndRebuild();
          } else {
            Reattach(world, 1, 1, world.refs.back());
          }
          tileOut = !tileOut;
          break;
        }
        default: {
          Array<vec4> box{kMEMTAG_HLG};
          const vec3 c = world.Cell(cell(192), cell(192));
          // Packed as min x, min z, max x, max z: a centre at x 10, z 20 gives (7, 17, 13, 23).
          box.PushBack(vec4(c.x - 3, c.z - 3, c.x + 3, c.z + 3));
          HighLevelGraph::UpdatePathRegions(box);
          break;
        }
      }
    }
    PathTick();
  }
  if (tileOut) Reattach(world, 1, 1, world.refs.back());
  for (const PoolHandle& h : obstructions) set.Unregister(h);
  StopPathSystem();
  u32 answers = 0;
  for (const SoakListener& l : listeners) answers += l.answers;
  EXPECT_GT(answers, u32(ticks) / 4) << "the service keeps answering";
  EXPECT_EQ(set.LiveCount(), 0);
  EXPECT_EQ(g_memTagStats[kMEMTAG_HLG].count.load(), hlg) << "route memory back at its start";
  // Each terrain search the pool made on the way holds four blocks.
  EXPECT_EQ(g_memTagStats[kMEMTAG_GraphSearch].count.load(),
            searches + 4 * s32(GetPooledTerrainSearchCount() - pooled))
      << "paths back at their start";
  for (const auto& ref : world.refs) ref.Release();
}

TEST(PathServiceSoak, FilingCancellingTileChangesAndObstructionsKeepEveryAnswerOnceAndInOrder) {
  for (u32 seed : {1u, 2u, 3u}) Soak(seed, 2, 1500);
  Soak(4, 0, 1500);
}

}  // namespace
