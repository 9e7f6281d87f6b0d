// The navigation graphs against the libraries that do the same work:
// - NavMeshGraph::FindNode on a 13,000-triangle mesh (100 x 65 unit
//   squares, each cut in two) against Detour's findNearestPoly over the
//   same triangles, 4096 points: goal within 2x (built only with Detour);
// - TerrainGraph::TestCellsAgainstPhysics for one patch (1024 cells, an
//   upward and a downward ray each, over 64 boxes high enough to block
//   nothing) against a plain loop of the physics library's rayTest with its
//   all-hits callback over the same 2 x 1024 rays: goal within 1.3x.
#include <btBulletDynamicsCommon.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "nav/nav_mesh_graph.h"
#include "nav/terrain_cell_graph.h"
#include "physics/collision_filter.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_world.h"

#if KW_BENCH_DETOUR
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#endif

namespace {

constexpr u32 kMeshColumns = 100;
constexpr u32 kMeshRows = 65;
constexpr u32 kMeshProbes = 4096;

u32 MeshVertex(u32 column, u32 row) { return row * (kMeshColumns + 1) + column; }

// The corners of triangle t: square t / 2, its lower or upper half.
void MeshTriangle(u32 t, u16 out[3]) {
  const u32 square = t / 2, column = square % kMeshColumns, row = square / kMeshColumns;
  const u32 a = MeshVertex(column, row), b = MeshVertex(column + 1, row);
  const u32 c = MeshVertex(column + 1, row + 1), d = MeshVertex(column, row + 1);
  const u32 corners[2][3] = {{a, b, c}, {a, c, d}};
  for (u32 k = 0; k < 3; ++k) out[k] = u16(corners[t % 2][k]);
}

std::vector<vec3> MeshProbes() {
  std::vector<vec3> probes;
  u32 seed = 80;
  for (u32 i = 0; i < kMeshProbes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const f32 x = f32(seed >> 8) / f32(1u << 24) * f32(kMeshColumns);
    seed = seed * 1664525u + 1013904223u;
    const f32 z = f32(seed >> 8) / f32(1u << 24) * f32(kMeshRows);
    probes.emplace_back(x, 0.0f, z);
  }
  return probes;
}

#if KW_BENCH_DETOUR
std::unique_ptr<NavMeshGraph> OurMesh() {
  NavMeshGraphContents c;
  for (u32 row = 0; row <= kMeshRows; ++row)
    for (u32 column = 0; column <= kMeshColumns; ++column) c.vertices.PushBack(vec3(f32(column), 0, f32(row)));
  for (u32 t = 0; t < 2 * kMeshColumns * kMeshRows; ++t) {
    NavMeshTriangle triangle;
    MeshTriangle(t, triangle.vertices);
    c.triangles.PushBack(triangle);
  }
  c.boundsMin = vec3(0, -1, 0);
  c.boundsMax = vec3(f32(kMeshColumns), 1, f32(kMeshRows));
  c.gridWidth = s32(kMeshColumns);
  c.gridHeight = s32(kMeshRows);
  c.cellSize = 1;
  for (u32 square = 0; square < kMeshColumns * kMeshRows; ++square) {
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

  DetourMesh() {
    constexpr f32 kCell = 0.5f;
    std::vector<unsigned short> verts;
    for (u32 row = 0; row <= kMeshRows; ++row)
      for (u32 column = 0; column <= kMeshColumns; ++column) {
        verts.push_back(static_cast<unsigned short>(f32(column) / kCell));
        verts.push_back(0);
        verts.push_back(static_cast<unsigned short>(f32(row) / kCell));
      }
    const u32 triangles = 2 * kMeshColumns * kMeshRows;
    std::vector<unsigned short> polys;
    for (u32 t = 0; t < triangles; ++t) {
      u16 corners[3];
      MeshTriangle(t, corners);
      // Detour winds its polygons the other way round.
      polys.insert(polys.end(), {corners[0], corners[2], corners[1], 0xffff, 0xffff, 0xffff});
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
    params.bmax[0] = f32(kMeshColumns), params.bmax[1] = 1, params.bmax[2] = f32(kMeshRows);
    params.walkableHeight = 2;
    params.walkableClimb = 0.5f;
    params.cs = kCell;
    params.ch = kCell;
    params.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&params, &data, &size)) return;
    mesh = dtAllocNavMesh();
    if (dtStatusFailed(mesh->init(data, size, DT_TILE_FREE_DATA))) return;
    query = dtAllocNavMeshQuery();
    query->init(mesh, 512);
  }
  ~DetourMesh() {
    dtFreeNavMeshQuery(query);
    dtFreeNavMesh(mesh);
  }
};

void BM_FindNodeVersusDetourFindNearestPoly(benchmark::State& state) {
  const std::unique_ptr<NavMeshGraph> ours = OurMesh();
  DetourMesh detour;
  if (detour.query == nullptr) {
    state.SkipWithError("Detour could not build the mesh");
    return;
  }
  const std::vector<vec3> probes = MeshProbes();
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
#endif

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
