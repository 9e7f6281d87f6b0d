// The render meshes' per-frame pass: RefreshTransform then UpdateShadow
// (through SyncTransform, as the frame build calls it) over 5,000 shadow-
// casting meshes on entities of the game world, a tenth of them moved each
// frame within their ground cell, the ground heights answered by the
// shared cache after the first frame; against a plain loop that recomputes
// as many world matrices (transform to matrix, rotation rows scaled) in the
// same iterations. The ratio counter is pass / plain loop; the aim is
// within 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "effects/co_render_mesh.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/scene/mesh_set.h"
#include "render/scene/residency_manager.h"
#include "render/scene/scene_graph.h"
#include "render/scene/texture_set.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr int kMeshes = 5000;
constexpr int kMovingEvery = 10;

// Flat ground everywhere.
class BenchGround : public PhysicsWorld {
public:
  bool GetGroundHeight(const vec3&, f32* height, bool, u32) override {
    *height = 0.0f;
    return true;
  }
};

struct MeshPassFixture {
  MeshPassFixture() {
    RegisterMeshSetType();
    RegisterVisualTypeDefinitionsType();
    table = new Rs_InstanceMgr();
    table->Reset();
    CreateResidencyManager();
    TextureSet::InitTable();
    CreateSceneGraph(0);
    CreateKnownDomains();
    RenderMeshes::ResetGroundCache();
    const RsTypeDescriptor* setType = RsTypeOf<MeshSet>::Descriptor();
    auto* made = static_cast<MeshSet*>(setType->Manager->CreateObject(setType));
    made->lods[0].Mesh = RsRef<Mesh>::FromRow(table->AddRows(1, RsTypeOf<Mesh>::Descriptor(), 0));
    made->lodCount = 1;
    made->boundingBox = Box3(vec3(-0.5f, 0, -0.5f), vec3(0.5f, 2, 0.5f));
    made->boundingSphere.centre = vec3(0, 1, 0);
    made->boundingSphere.radius = 1.2f;
    set = RsRef<MeshSet>::FromRow(table->AddExternalInstance(setType, made));
    world = new SimWorld(WORLD_Game, &ground);
    for (int i = 0; i < kMeshes; ++i) {
      Entity* entity = Entity::Create(Name(), world, GetKnownDomain(kKD_Terrain));
      auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
      auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
      entity->AddComponent(transform);
      entity->AddComponent(mesh);
      mesh->SetMeshSet(set);
      mesh->SetShadowCaster(true);
      // Spread over a 100 x 50 grid, 3 units apart: one cell each.
      transform->SetLocalTransform(vec3(f32(i % 100) * 3.0f + 1.0f, 0.5f, f32(i / 100) * 3.0f + 1.0f),
                                   quat::Identity());
      transforms.push_back(transform);
      meshes.push_back(mesh);
    }
  }
  ~MeshPassFixture() {
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    DestroySceneGraph();
    RenderMeshes::FreeGroundCache();
    ResidencyManager::ProcessDeferredReleases();
    DestroyResidencyManager();
    TextureSet::Purge();
    table->Shutdown();
    delete table;
  }
  void Pass() {
    for (CoRenderMesh* mesh : meshes) mesh->BeginFrame();
    for (CoRenderMesh* mesh : meshes) mesh->SyncTransform();
  }

  BenchGround ground;
  Rs_InstanceMgr* table = nullptr;
  SimWorld* world = nullptr;
  RsRef<MeshSet> set;
  std::vector<CoTransform*> transforms;
  std::vector<CoRenderMesh*> meshes;
};

// What the plain loop recomputes per mesh: a matrix from a position and a
// rotation, the rotation rows scaled.
struct PlainMesh {
  vec3 position;
  quat rotation = quat::Identity();
  f32 scale = 1.0f;
  mat4 world = mat4::Identity();
};

double g_ratio = 0.0;

void BM_RenderMeshPass(benchmark::State& state) {
  MeshPassFixture fixture;
  fixture.Pass();  // warm-up: every cell asks the ground once
  std::vector<PlainMesh> plain(kMeshes);
  for (int i = 0; i < kMeshes; ++i) plain[size_t(i)].position = vec3(f32(i % 100), 0.5f, f32(i / 100));
  double ours = 0.0, theirs = 0.0;
  s64 iterations = 0;
  f32 wobble = 0.0f;
  for (auto _ : state) {
    wobble = wobble > 0.5f ? 0.0f : wobble + 0.1f;
    for (size_t i = 0; i < fixture.transforms.size(); i += kMovingEvery) {
      CoTransform* t = fixture.transforms[i];
      t->SetLocalPosition(vec3(f32(i % 100) * 3.0f + 1.0f + wobble, 0.5f, f32(i / 100) * 3.0f + 1.0f));
    }
    const auto t0 = std::chrono::steady_clock::now();
    fixture.Pass();
    const auto t1 = std::chrono::steady_clock::now();
    for (PlainMesh& m : plain) {
      mat4 matrix = mat4::FromQuatPosition(m.rotation, m.position);
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) matrix.m[row][column] *= m.scale;
      m.world = matrix;
    }
    benchmark::DoNotOptimize(plain.data());
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++iterations;
  }
  g_ratio = theirs > 0.0 ? ours / theirs : 0.0;
  state.counters["pass_ns"] = iterations > 0 ? ours / double(iterations) : 0.0;
  state.counters["plain_ns"] = iterations > 0 ? theirs / double(iterations) : 0.0;
  state.counters["ratio"] = g_ratio;
  state.counters["ground_cache"] = double(RenderMeshes::GetGroundCacheCount());
}
BENCHMARK(BM_RenderMeshPass);

}  // namespace

double RenderMeshPassRatio() { return g_ratio; }
