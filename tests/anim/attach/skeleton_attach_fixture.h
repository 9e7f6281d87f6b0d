// What the joint-attachment, attachment-slot, animation-map and event-kind
// tests share: the runtime rig in a fresh instance table, worlds of any
// type, and characters (a transform and a skeleton component on the rig).
#pragma once

#include <memory>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/simulation/simulation_world.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace animtest {

class SkeletonAttachTest : public AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    CoSkeleton::GetStaticType();
    InstallPoseHooks();
    rig = AddRig();
  }
  void TearDown() override {
    worlds.clear();
    FlushDestroyedComponents();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  SimWorld* NewWorld(WorldType type = WORLD_Game) {
    SimWorld::SetGameWorldWorkerCount(0);
    worlds.push_back(std::make_unique<SimWorld>(type, nullptr));
    worlds.back()->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    return worlds.back().get();
  }
  // An entity with a transform at `position`, and a skeleton on the rig
  // unless `animated` is false.
  Entity* Character(SimWorld* world, const vec3& position = vec3(0, 0, 0), bool animated = true) {
    auto* entity = new Entity();
    entity->SetWorld(world);
    auto* transform = new CoTransform();
    entity->AddComponent(transform);
    transform->SetWorldTransform(position, quat::Identity());
    if (animated) {
      auto* skeleton = new CoSkeleton();
      skeleton->Rig = rig;
      entity->AddComponent(skeleton);
    }
    return entity;
  }
  static CoSkeleton* Skel(Entity* e) { return e->GetComponent<CoSkeleton>(); }
  static CoTransform* Place(Entity* e) { return e->GetComponent<CoTransform>(); }

  RsRef<Rig> rig;
  std::vector<std::unique_ptr<SimWorld>> worlds;
};

inline bool Near(const vec3& a, const vec3& b, f32 tolerance = 1e-5f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

}  // namespace animtest
