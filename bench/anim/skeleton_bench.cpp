// One game-world step of 200 animated characters, each with three layers
// playing (breathe, idle, a walk with root motion) on a 30-joint rig:
// the world's skeleton passes on its "Sim" pool with 0, 2 and 8 workers,
// against the same step run inline (every component's update and root
// update on the calling thread, no dispatcher). Goal: near-linear
// speed-up to 8 workers (on a machine that has them), and mallocs/step 0
// once the lists have grown.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/clip/compressed_clip.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "bench/core/paired_bench.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"
#include "tools/kwanim/clip_encoder.h"

namespace {
std::atomic<u64> g_skeletonMallocs{0};
}

extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  g_skeletonMallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

constexpr int kCharacters = 200;
constexpr u32 kJoints = 30;
constexpr f32 kStep = 1.0f / 30.0f;

quat SkeletonTurn(f32 x, f32 y, f32 z, f32 radians) {
  const f32 s = std::sin(radians / 2);
  const f32 n = std::sqrt(x * x + y * y + z * z);
  return {x / n * s, y / n * s, z / n * s, std::cos(radians / 2)};
}

// The rig, three clips and the instance table that holds them, made once.
struct BenchAssets {
  Rs_InstanceMgr* table = nullptr;
  RsRef<Rig> rig;
  RsRef<AnimResource> clips[3];

  BenchAssets() {
    // The game's main thread owns a scratch block; without it every pose
    // mix borrows its temporary joints from the heap.
    Thread::InitMainThread();
    RegisterResourceTypes();
    RegisterRigType();
    RegisterAnimResourceType();
    CoSkeleton::GetStaticType();
    table = new Rs_InstanceMgr();
    table->Reset();
    RigLayout layout;
    for (u32 j = 0; j < kJoints; ++j) {
      RigJointLayout joint;
      joint.name = j == 0 ? "Root" : "joint" + std::to_string(j);
      joint.parent = j == 0 ? -1 : s32((j - 1) / 2);
      joint.bindLocal.translation = vec4(0, 0.1f, 0, 1);
      joint.bindLocal.rotation = quat::Identity();
      layout.joints.push_back(joint);
    }
    layout.levels = {u8(kJoints), 16, 8};
    rig = RsRef<Rig>::FromRow(table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
    rig.AddRef();
    for (int c = 0; c < 3; ++c) clips[c] = MakeClip(c);
  }
  ~BenchAssets() {
    table->Shutdown();
    delete table;
  }

  RsRef<AnimResource> MakeClip(int variant) {
    kwanim::ClipSource source;
    source.frameRate = 30;
    source.frameCount = 31;
    source.joints.resize(kJoints);
    for (u32 j = 0; j < kJoints; ++j) {
      source.joints[j].name = "joint" + std::to_string(j);
      for (u32 k = 0; k < source.frameCount; ++k) {
        const f32 t = f32(k) / 30.0f;
        source.joints[j].rotation.push_back(SkeletonTurn(1, 0.3f * f32(j % 3), 0.2f, 0.6f * std::sin(3 * t + f32(j + variant))));
        source.joints[j].translation.push_back({0, 0.1f, 0.02f * std::sin(2 * t)});
        source.joints[j].scale.push_back({1, 1, 1});
      }
    }
    for (u32 k = 0; k < source.frameCount; ++k) {
      source.rootTranslation.push_back({0, 0, 1.4f * f32(k) / 30.0f});
      source.rootRotation.push_back(quat::Identity());
    }
    std::vector<u8> image;
    std::string error;
    kwanim::EncodeCompressedClip(source, kwanim::ClipEncoding{}, &image, &error);
    auto* bytes = static_cast<u8*>(MemAlloc(image.size() + 64, 16, kMEMTAG_AnimData));
    std::memset(bytes, 0, image.size() + 64);
    std::memcpy(bytes, image.data(), image.size());
    void* block = MemAlloc(sizeof(AnimResource), 16, kMEMTAG_AnimData);
    auto* resource = new (block) AnimResource();
    resource->clip = CreateCompressedClip(bytes, u32(image.size()), bytes);
    resource->playLength = 1.0f;
    resource->inverseLength = 1.0f;
    resource->jointCount = u8(kJoints);
    resource->tables = static_cast<u8*>(MemAlloc(AnimResource::MorphTableOffset(kJoints) + 16, 16, kMEMTAG_AnimData));
    std::memset(resource->tables, 0, AnimResource::MorphTableOffset(kJoints) + 16);
    for (u32 j = 0; j < kJoints; ++j) resource->tables[j] = u8(j);
    const RsRef<AnimResource> ref =
        RsRef<AnimResource>::FromRow(table->AddExternalInstance(RsTypeOf<AnimResource>::Descriptor(), resource));
    ref.AddRef();
    return ref;
  }
};

BenchAssets& Assets() {
  static BenchAssets assets;
  return assets;
}

struct BenchScene {
  SimWorld* world = nullptr;
  std::vector<CoSkeleton*> skeletons;

  explicit BenchScene(int workers) {
    BenchAssets& assets = Assets();
    InstallPoseHooks();
    SimWorld::SetGameWorldWorkerCount(workers);
    world = new SimWorld(WORLD_Game, nullptr);
    world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    for (int i = 0; i < kCharacters; ++i) {
      auto* entity = new Entity();
      entity->SetWorld(world);
      entity->AddComponent(new CoTransform());
      auto* skeleton = new CoSkeleton();
      skeleton->Rig = assets.rig;
      entity->AddComponent(skeleton);
      BlendStack* stack = skeleton->GetBlendStack();
      stack->AddNode(kAP_Breathe, new BlendNode_Control(assets.clips[0], true), 0, 0, -1);
      stack->AddNode(kAP_Idle, new BlendNode_Control(assets.clips[1], true, Name::Intern("joint1")), 0, 0, 0.5f);
      stack->AddNode(kAP_Movement, new BlendNode_Control(assets.clips[2], true, Name(), 3), 0, 0, 0.7f);
      skeletons.push_back(skeleton);
    }
    // Lists grow in the first steps.
    for (int i = 0; i < 3; ++i) world->Tick(kStep);
  }
  ~BenchScene() {
    delete world;
    RemovePoseHooks();
  }
  void StepInline() {
    for (CoSkeleton* skeleton : skeletons) skeleton->UpdateAnimation(nullptr, 0, kStep);
    for (CoSkeleton* skeleton : skeletons) skeleton->UpdateRoot();
  }
};

void BM_SkeletonStep(benchmark::State& state) {
  const int workers = int(state.range(0));
  BenchScene scene(workers < 0 ? 0 : workers);
  const u64 before = g_skeletonMallocs.load();
  for (auto _ : state) {
    if (workers < 0)
      scene.StepInline();
    else
      scene.world->Tick(kStep);
  }
  state.counters["mallocs/step"] = double(g_skeletonMallocs.load() - before) / double(state.iterations());
  state.SetLabel(workers < 0 ? "inline, no dispatcher" : "Sim pool " + std::to_string(workers) + " workers");
}

BENCHMARK(BM_SkeletonStep)->Arg(-1)->Arg(0)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same world's step on its pool against the same step inline, taken in
// turns: "ratio" is the pool's time over the inline one (goal on 8 workers:
// at most 0.3).
void BM_SkeletonStepVersusInline(benchmark::State& state) {
  BenchScene scene(int(state.range(0)));
  RunPairedBenchmark(
      state, kCharacters, [&] { scene.world->Tick(kStep); }, [&] { scene.StepInline(); });
  state.SetLabel("Sim pool " + std::to_string(state.range(0)) + " workers over inline");
}
BENCHMARK(BM_SkeletonStepVersusInline)->Arg(2)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
