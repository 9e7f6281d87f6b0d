// The navigation graphs against the libraries that do the same work:
// - NavMeshGraph::FindNode on a 13,000-triangle mesh (100 x 65 unit
//   squares, each cut in two) against Detour's findNearestPoly over the
//   same triangles, 4096 points: goal within 2x (built only with Detour);
// - TerrainGraph::TestCellsAgainstPhysics for one patch (1024 cells, an
//   upward and a downward ray each, over 64 boxes high enough to block
//   nothing) against a plain loop of the physics library's rayTest with its
//   all-hits callback over the same 2 x 1024 rays: goal within 1.3x;
// - NavMeshSearch on meshes of 800, 3,200 and 13,000 triangles against
//   Detour's findPath over the same triangles (each a three-vertex polygon),
//   the same 64 queries: nodes reached per second within 2x (built only
//   with Detour; the counters give both rates and their ratio);
// - TerrainGraphSearch on a 32 x 32 patch with 25% of its cells blocked
//   against a textbook A* (std::priority_queue, Manhattan estimate, the same
//   step costs) over the same cells and 256 queries: goal no slower.
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <queue>
#include <vector>

#include "bench/core/paired_bench.h"
#include "nav/nav_mesh_graph.h"
#include "nav/nav_mesh_search.h"
#include "nav/terrain_cell_graph.h"
#include "nav/terrain_graph_search.h"
#include "physics/collision_filter.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_world.h"

#if KW_BENCH_DETOUR
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <DetourNode.h>
#endif

namespace {

constexpr u32 kMeshColumns = 100;
constexpr u32 kMeshRows = 65;
constexpr u32 kMeshProbes = 4096;

// A mesh of columns x rows unit squares, each cut in two: square s holds
// triangle 2s (corners (c, r), (c+1, r), (c+1, r+1)) and 2s + 1 (corners
// (c, r), (c+1, r+1), (c, r+1)).
struct MeshSize {
  u32 columns;
  u32 rows;
  u32 Vertex(u32 column, u32 row) const { return row * (columns + 1) + column; }
  u32 Triangles() const { return 2 * columns * rows; }
  void Triangle(u32 t, u16 out[3]) const {
    const u32 square = t / 2, column = square % columns, row = square / columns;
    const u32 a = Vertex(column, row), b = Vertex(column + 1, row);
    const u32 c = Vertex(column + 1, row + 1), d = Vertex(column, row + 1);
    const u32 corners[2][3] = {{a, b, c}, {a, c, d}};
    for (u32 k = 0; k < 3; ++k) out[k] = u16(corners[t % 2][k]);
  }
  // The triangle across edge k (corner k to corner k + 1), or 0xffff.
  u16 Neighbour(u32 t, u32 k) const {
    const u16 none = 0xffff;
    const u32 s = t / 2, column = s % columns, row = s / columns;
    const u16 lower[3] = {row > 0 ? u16(2 * (s - columns) + 1) : none,
                          column + 1 < columns ? u16(2 * (s + 1) + 1) : none, u16(2 * s + 1)};
    const u16 upper[3] = {u16(2 * s), row + 1 < rows ? u16(2 * (s + columns)) : none,
                          column > 0 ? u16(2 * (s - 1)) : none};
    return t % 2 == 0 ? lower[k] : upper[k];
  }
};

constexpr MeshSize kProbeMesh{kMeshColumns, kMeshRows};

u32 NextRandom(u32& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

std::vector<vec3> MeshProbes(const MeshSize& size, u32 count, u32 seed) {
  std::vector<vec3> probes;
  for (u32 i = 0; i < count; ++i) {
    const f32 x = f32(NextRandom(seed)) / f32(1u << 24) * f32(size.columns);
    const f32 z = f32(NextRandom(seed)) / f32(1u << 24) * f32(size.rows);
    probes.emplace_back(x, 0.0f, z);
  }
  return probes;
}

#if KW_BENCH_DETOUR
// Neighbours across every inner edge, edge widths and costs by length.
std::unique_ptr<NavMeshGraph> OurMesh(const MeshSize& size) {
  NavMeshGraphContents c;
  for (u32 row = 0; row <= size.rows; ++row)
    for (u32 column = 0; column <= size.columns; ++column) c.vertices.PushBack(vec3(f32(column), 0, f32(row)));
  for (u32 t = 0; t < size.Triangles(); ++t) {
    NavMeshTriangle triangle;
    size.Triangle(t, triangle.vertices);
    for (u32 k = 0; k < 3; ++k) {
      const bool diagonal = t % 2 == 0 ? k == 2 : k == 0;
      triangle.edges[k].neighbour = size.Neighbour(t, k);
      triangle.edges[k].width = diagonal ? 1.41421356f : 1.0f;
      triangle.edges[k].cost = diagonal ? 23170 : 16384;
    }
    triangle.clearance = triangle.guaranteedClearance = 8;
    c.triangles.PushBack(triangle);
  }
  c.boundsMin = vec3(0, -1, 0);
  c.boundsMax = vec3(f32(size.columns), 1, f32(size.rows));
  c.gridWidth = s32(size.columns);
  c.gridHeight = s32(size.rows);
  c.cellSize = 1;
  for (u32 square = 0; square < size.columns * size.rows; ++square) {
    c.grid.PushBack(u16(c.candidates.Count()));
    c.candidates.PushBack(2);
    c.candidates.PushBack(u16(2 * square));
    c.candidates.PushBack(u16(2 * square + 1));
  }
  auto graph = std::make_unique<NavMeshGraph>();
  graph->Build(c);
  return graph;
}

struct DetourMesh {
  dtNavMesh* mesh = nullptr;
  dtNavMeshQuery* query = nullptr;

  explicit DetourMesh(const MeshSize& size) {
    constexpr f32 kCell = 0.5f;
    std::vector<unsigned short> verts;
    for (u32 row = 0; row <= size.rows; ++row)
      for (u32 column = 0; column <= size.columns; ++column) {
        verts.push_back(static_cast<unsigned short>(f32(column) / kCell));
        verts.push_back(0);
        verts.push_back(static_cast<unsigned short>(f32(row) / kCell));
      }
    const u32 triangles = size.Triangles();
    std::vector<unsigned short> polys;
    for (u32 t = 0; t < triangles; ++t) {
      u16 corners[3];
      size.Triangle(t, corners);
      // Detour winds its polygons the other way round: its edges 0, 1, 2
      // are our edges 2, 1, 0, followed by the neighbour across each.
      polys.insert(polys.end(), {corners[0], corners[2], corners[1], size.Neighbour(t, 2), size.Neighbour(t, 1),
                                 size.Neighbour(t, 0)});
    }
    std::vector<unsigned short> flags(triangles, 1);
    std::vector<unsigned char> areas(triangles, 0);
    dtNavMeshCreateParams params;
    std::memset(&params, 0, sizeof(params));
    params.verts = verts.data();
    params.vertCount = int(verts.size() / 3);
    params.polys = polys.data();
    params.polyFlags = flags.data();
    params.polyAreas = areas.data();
    params.polyCount = int(triangles);
    params.nvp = 3;
    params.bmin[0] = 0, params.bmin[1] = -1, params.bmin[2] = 0;
    params.bmax[0] = f32(size.columns), params.bmax[1] = 1, params.bmax[2] = f32(size.rows);
    params.walkableHeight = 2;
    params.walkableClimb = 0.5f;
    params.cs = kCell;
    params.ch = kCell;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int bytes = 0;
    if (!dtCreateNavMeshData(&params, &data, &bytes)) return;
    mesh = dtAllocNavMesh();
    if (dtStatusFailed(mesh->init(data, bytes, DT_TILE_FREE_DATA))) return;
    query = dtAllocNavMeshQuery();
    query->init(mesh, 65535);
  }
  ~DetourMesh() {
    dtFreeNavMeshQuery(query);
    dtFreeNavMesh(mesh);
  }
};

void BM_FindNodeVersusDetourFindNearestPoly(benchmark::State& state) {
  const std::unique_ptr<NavMeshGraph> ours = OurMesh(kProbeMesh);
  DetourMesh detour(kProbeMesh);
  if (detour.query == nullptr) {
    state.SkipWithError("Detour could not build the mesh");
    return;
  }
  const std::vector<vec3> probes = MeshProbes(kProbeMesh, kMeshProbes, 80);
  const dtQueryFilter filter;
  const f32 extents[3] = {0.25f, 2.0f, 0.25f};
  u32 found = 0;
  RunPairedBenchmark(
      state, f64(probes.size()),
      [&] {
        for (const vec3& p : probes) {
          u32 node = 0;
          found += ours->FindNode(p, &node) ? 1 : 0;
        }
      },
      [&] {
        for (const vec3& p : probes) {
          dtPolyRef ref = 0;
          f32 nearest[3];
          detour.query->findNearestPoly(&p.x, extents, &filter, &ref, nearest);
          found += ref != 0 ? 1 : 0;
        }
      });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindNodeVersusDetourFindNearestPoly)->UseManualTime();

// Both searches over the same queries (start and goal points on the mesh);
// each side counts the nodes it reached.
void BM_NavMeshSearchVersusDetourFindPath(benchmark::State& state) {
  const MeshSize size{u32(state.range(0)), u32(state.range(1))};
  const std::unique_ptr<NavMeshGraph> ours = OurMesh(size);
  DetourMesh detour(size);
  if (detour.query == nullptr) {
    state.SkipWithError("Detour could not build the mesh");
    return;
  }
  const std::vector<vec3> points = MeshProbes(size, 128, 81);
  const dtQueryFilter filter;
  const f32 extents[3] = {0.25f, 2.0f, 0.25f};
  struct Query {
    u32 start, goal;
    vec3 from, to;
    dtPolyRef startRef, goalRef;
  };
  std::vector<Query> queries;
  for (u32 i = 0; i + 1 < points.size(); i += 2) {
    Query q{0, 0, points[i], points[i + 1], 0, 0};
    f32 nearest[3];
    if (!ours->FindNode(q.from, &q.start) || !ours->FindNode(q.to, &q.goal)) continue;
    detour.query->findNearestPoly(&q.from.x, extents, &filter, &q.startRef, nearest);
    detour.query->findNearestPoly(&q.to.x, extents, &filter, &q.goalRef, nearest);
    if (q.startRef != 0 && q.goalRef != 0) queries.push_back(q);
  }
  NavMeshSearch* search = static_cast<NavMeshSearch*>(ours->AcquireSearch());
  std::vector<dtPolyRef> path(65536);
  f64 oursNodes = 0, detourNodes = 0, oursNs = 0, detourNs = 0;
  u32 found = 0;
  using Clock = std::chrono::steady_clock;
  RunPairedBenchmark(
      state, f64(queries.size()),
      [&] {
        const auto t0 = Clock::now();
        for (const Query& q : queries) {
          s32 cost = 0;
          found += search->FindPathCost(q.start, q.goal, q.from, q.to, nullptr, &cost) ? 1 : 0;
          oursNodes += search->GetAStar().GetRecordCount();
        }
        oursNs += std::chrono::duration<f64, std::nano>(Clock::now() - t0).count();
      },
      [&] {
        const auto t0 = Clock::now();
        for (const Query& q : queries) {
          int count = 0;
          detour.query->findPath(q.startRef, q.goalRef, &q.from.x, &q.to.x, &filter, path.data(), &count,
                                 int(path.size()));
          found += count > 0 ? 1 : 0;
          detourNodes += detour.query->getNodePool()->getNodeCount();
        }
        detourNs += std::chrono::duration<f64, std::nano>(Clock::now() - t0).count();
      });
  ours->ReleaseSearch(search);
  const f64 oursRate = oursNodes / (oursNs * 1e-9), detourRate = detourNodes / (detourNs * 1e-9);
  state.counters["ours_nodes_per_s"] = oursRate;
  state.counters["detour_nodes_per_s"] = detourRate;
  // Goal: below 2.
  state.counters["node_rate_ratio"] = detourRate / oursRate;
  state.counters["triangles"] = f64(size.Triangles());
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_NavMeshSearchVersusDetourFindPath)->Args({20, 20})->Args({40, 40})->Args({100, 65})->UseManualTime();
#endif

// A patch with a quarter of its cells blocked (fixed seed) and open pairs
// of cells to search between.
struct BlockedTerrain {
  u8 cells[kTerrainGraphCells];
  TerrainGraph graph{vec3(), cells, 0, 0};
  std::vector<std::pair<u32, u32>> queries;

  BlockedTerrain() {
    u32 seed = 81;
    for (u8& cell : cells) cell = NextRandom(seed) % 4 == 0 ? 31 : 29;
    std::vector<u32> open;
    for (u32 i = 0; i < kTerrainGraphCells; ++i)
      if (cells[i] == 29) open.push_back(i);
    for (u32 i = 0; i < 256; ++i)
      queries.emplace_back(open[NextRandom(seed) % open.size()], open[NextRandom(seed) % open.size()]);
  }
};

// The textbook search: a binary heap of (f, cell) pairs, stale entries
// skipped on popping, Manhattan distance as the estimate.
s32 TextbookTerrainSearch(const u8* cells, u32 start, u32 goal) {
  using Item = std::pair<s32, u32>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  std::vector<s32> g(kTerrainGraphCells, -1);
  std::vector<bool> closed(kTerrainGraphCells, false);
  auto estimate = [&](u32 cell) {
    return (std::abs(s32(cell % 32) - s32(goal % 32)) + std::abs(s32(cell / 32) - s32(goal / 32))) * 16384;
  };
  g[start] = 0;
  open.push({estimate(start), start});
  while (!open.empty()) {
    const u32 cell = open.top().second;
    open.pop();
    if (closed[cell]) continue;
    if (cell == goal) return g[cell];
    closed[cell] = true;
    const u32 column = cell % 32, row = cell / 32;
    const bool allowed[4] = {row > 0, column < 31, row < 31, column > 0};
    const s32 offsets[4] = {-32, 1, 32, -1};
    for (u32 i = 0; i < 4; ++i) {
      if (!allowed[i]) continue;
      const u32 next = u32(s32(cell) + offsets[i]);
      if ((cells[next] & kTerrainClassMask) >= kTerrainBlocked || closed[next]) continue;
      const s32 cost = g[cell] + 16384 + TerrainSlopeCost(cells[next]);
      if (g[next] >= 0 && g[next] <= cost) continue;
      g[next] = cost;
      open.push({cost + estimate(next), next});
    }
  }
  return -1;
}

void BM_TerrainSearchVersusTextbookAStar(benchmark::State& state) {
  BlockedTerrain terrain;
  TerrainGraph::SetWorldGridOrigin(vec3());
  terrain.graph.SetCellPosition(0, 0);
  NavGraphSearch* search = terrain.graph.AcquireSearch();
  s64 total = 0;
  RunPairedBenchmark(
      state, f64(terrain.queries.size()),
      [&] {
        for (const auto& [start, goal] : terrain.queries) {
          s32 cost = 0;
          if (search->FindPathCost(start, goal, nullptr, &cost)) total += cost;
        }
      },
      [&] {
        for (const auto& [start, goal] : terrain.queries) total += TextbookTerrainSearch(terrain.cells, start, goal);
      });
  terrain.graph.ReleaseSearch(search);
  benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_TerrainSearchVersusTextbookAStar)->UseManualTime();

// A game world's physics with 64 boxes hanging 10 to 12 above a flat patch.
struct PhysicsScene {
  u32* matrix = GetCollisionMatrix() == nullptr ? BuildCollisionMatrix() : nullptr;
  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  btBoxShape shape{btVector3(1, 1, 1)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  PhysicsScene() {
    for (u32 i = 0; i < 64; ++i) {
      bodies.push_back(std::make_unique<btRigidBody>(
          btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape, btVector3(0, 0, 0))));
      btRigidBody* body = bodies.back().get();
      body->setWorldTransform(btTransform(btQuaternion::getIdentity(),
                                          btVector3(f32(i % 8) * 4 + 1.5f, 11, f32(i / 8) * 4 + 1.5f)));
      physics.GetDynamicsWorld()->addRigidBody(body, CollisionWordGroupHalf(kLAYER_Fixed),
                                               CollisionWordMaskHalf(kLAYER_Fixed));
    }
  }
  ~PhysicsScene() {
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
    FreeCollisionMatrix(&matrix);
  }
};

// The library's all-hits callback offered every object, as the pathing
// collector is (the filter words play no part in it).
struct EveryHitCallback : btCollisionWorld::AllHitsRayResultCallback {
  using AllHitsRayResultCallback::AllHitsRayResultCallback;
  bool needsCollision(btBroadphaseProxy*) const override { return true; }
};

void BM_TestCellsAgainstPhysicsVersusRawRayLoop(benchmark::State& state) {
  PhysicsScene scene;
  u8 cells[kTerrainGraphCells];
  TerrainGraph graph(vec3(), cells, 0, 0);
  TerrainGraph::SetWorldGridOrigin(vec3());
  graph.SetCellPosition(0, 0);
  btDiscreteDynamicsWorld* world = scene.physics.GetDynamicsWorld();
  u32 hits = 0;
  RunPairedBenchmark(
      state, 2.0 * kTerrainGraphCells,
      [&] {
        std::memset(cells, 29, sizeof(cells));
        graph.TestCellsAgainstPhysics(&scene.physics, nullptr);
        hits += u32(graph.CountWalkableCells());
      },
      [&] {
        for (u32 cell = 0; cell < kTerrainGraphCells; ++cell) {
          const btVector3 low(f32(cell % 32) + 0.5f, -512, f32(cell / 32) + 0.5f);
          const btVector3 high(low.x(), 512, low.z());
          EveryHitCallback up(low, high);
          world->rayTest(low, high, up);
          EveryHitCallback down(high, low);
          world->rayTest(high, low, down);
          hits += u32(up.m_hitFractions.size() + down.m_hitFractions.size());
        }
      });
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_TestCellsAgainstPhysicsVersusRawRayLoop)->UseManualTime();

}  // namespace
