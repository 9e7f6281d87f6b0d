// What the queued-action tests share: a headless game world whose entities
// carry a transform and a skeleton of a tool-made rig, short tool-made
// clips (with and without a loop window), and helpers that step the world
// and read a blend stack.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "nav/actions/action_types.h"
#include "nav/actions/co_action_queue.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/anim/clip/clip_test_support.h"
#include "tests/nav/actions/action_queue_support.h"

namespace navtest {

constexpr f32 kStep = 1.0f / 30.0f;

class ActionWorldTest : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    CoSkeleton::GetStaticType();
    RegisterNavigationActionTypes();
    InstallPoseHooks();
    rig = AddRig();
    // Half a second (16 frames at 30 per second).
    source = cliptest::MakeSource(16);
    clipLength = f32(source.frameCount - 1) / source.frameRate;
    clip = AddClip({});
    windowed = AddClip({AnimLoopWindow{0.1f, 0.4f}});
    SimWorld::SetGameWorldWorkerCount(0);
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  void TearDown() override {
    world.reset();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }

  RsRef<AnimResource> AddClip(std::vector<AnimLoopWindow> windows) {
    animtest::AnimRecipe recipe;
    recipe.length = clipLength;
    recipe.tracks = {0, 1, 2, 3, 4, 5};
    recipe.windows = std::move(windows);
    recipe.source = &source;
    return AddAnim(recipe);
  }

  // An entity with a transform and, unless told otherwise, a skeleton.
  Entity* Character(bool skeleton = true) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    entity->AddComponent(new CoTransform());
    if (skeleton) {
      auto* component = new CoSkeleton();
      component->Rig = rig;
      entity->AddComponent(component);
    }
    return entity;
  }

  static BlendStack* Stack(Entity* entity) { return entity->GetComponent<CoSkeleton>()->GetRootSkeleton(); }
  // The clip nodes of one layer, oldest first.
  static u32 NodeCount(Entity* entity, s32 layer) {
    const BlendLayer* l = Stack(entity)->GetLayer(layer);
    if (l == nullptr) return 0;
    u32 n = 0;
    for (const BlendEntry& entry : l->entries)
      if (entry.node != nullptr && !entry.fadingOut) ++n;
    return n;
  }
  static BlendNode_Control* FirstNode(Entity* entity, s32 layer) {
    const BlendLayer* l = Stack(entity)->GetLayer(layer);
    if (l == nullptr) return nullptr;
    for (const BlendEntry& entry : l->entries)
      if (entry.node != nullptr) return static_cast<BlendNode_Control*>(entry.node);
    return nullptr;
  }
  static KW::State* Queue(Entity* entity) { return ActionQueueState(entity); }
  int StepsUntilIdle(Entity* entity, int limit) {
    return TicksUntilQueueIdle(entity, limit, [this] { Tick(); });
  }
  void Tick(u32 steps = 1) {
    for (u32 i = 0; i < steps; ++i) world->Tick(kStep);
  }
  static bool Finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
  static bool Finite(const quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
  }

  RsRef<Rig> rig;
  kwanim::ClipSource source;
  f32 clipLength = 0;
  RsRef<AnimResource> clip;
  RsRef<AnimResource> windowed;
  std::unique_ptr<SimWorld> world;
};

}  // namespace navtest
