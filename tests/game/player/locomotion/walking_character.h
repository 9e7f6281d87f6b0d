// Walking characters on a Bullet ground for the locomotion and follower
// tests: an entity with a character body, a skeleton of a small rig and
// CoLocomotionCharacter, whose motion clips carry root motion along +Z, so
// that a move input really moves the body.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/resource/stance.h"
#include "audio/sound_service.h"
#include "effects/effect_table.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "physics/collision_filter.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace locomotiontest {

// One second of a clip on the root joint that travels `travel` along +Z.
inline kwanim::ClipSource RootTravel(f32 travel) {
  kwanim::ClipSource source;
  source.frameRate = 30;
  source.frameCount = 31;
  source.joints.resize(1);
  source.joints[0].name = "Root";
  source.joints[0].rotation = {quat::Identity()};
  source.joints[0].translation = {vec3(0, 0, 0)};
  source.joints[0].scale = {vec3(1, 1, 1)};
  for (u32 k = 0; k < source.frameCount; ++k) {
    source.rootTranslation.push_back(vec3(0, 0, travel * f32(k) / 30.0f));
    source.rootRotation.push_back(quat::Identity());
  }
  return source;
}

// The horizontal length (the body settles onto the ground as it starts).
inline f32 Flat(const vec3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

inline f32 YawOf(const quat& rotation) {
  const vec3 forward = quat::Rotate(rotation, vec3(0, 0, 1));
  return std::atan2(forward.x, forward.z) * 57.29578f;
}

class WalkingCharacter : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterStanceType();
    RegisterPhysicsEnums();
    RegisterEffectTableType();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    InstallPoseHooks();
    rig = AddRig();
    breathe = AddAnim(Plain(2.0f));
    stop = AddAnim(Plain(0.5f));
    walk = AddTravel(1.5f);
    run = AddTravel(4.0f);
    back = AddTravel(-1.0f);
    scene = std::make_unique<locomotiontest::LocomotionWorld>();
  }
  void TearDown() override {
    scene.reset();
    StopAllSounds();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }

  static animtest::AnimRecipe Plain(f32 length) {
    animtest::AnimRecipe recipe;
    recipe.length = length;
    recipe.tracks = {0};
    return recipe;
  }
  RsRef<AnimResource> AddTravel(f32 travel) {
    sources.push_back(std::make_unique<kwanim::ClipSource>(RootTravel(travel)));
    animtest::AnimRecipe recipe = Plain(1.0f);
    recipe.source = sources.back().get();
    const RsRef<AnimResource> clip = AddAnim(recipe);
    // The clip's root travel, which the motion node reads its speed from.
    GetAnimResource(clip)->fourthValue = std::fabs(travel);
    return clip;
  }
  Stance* WalkStance() {
    stances.push_back(std::make_unique<Stance>());
    Stance* stance = stances.back().get();
    stance->BreatheAnim = breathe;
    stance->ForwardAnims.PushBack(walk);
    stance->ForwardAnims.PushBack(run);
    return stance;
  }
  // A character standing on the ground at `at`; `prepare` sets attributes
  // before construction ends and the first stance plays.
  template <class F>
  CoLocomotionCharacter* Make(Stance* stance, const vec3& at, F prepare) {
    entity = scene->Character(at, &body);
    entity->EndConstruction(true);
    auto* skeleton = new CoSkeleton();
    skeleton->Rig = rig;
    entity->AddComponent(skeleton);
    // Attributes are set before the component joins, as a prototype's are.
    auto* character = new CoLocomotionCharacter();
    prepare(*character);
    entity->AddComponent(character);
    character->SetOverrideStance(stance, 0.0f);
    entity->EndConstruction(false);
    return character;
  }
  CoLocomotionCharacter* Make(Stance* stance, const vec3& at = vec3(0, 0.01f, 0)) {
    return Make(stance, at, [](CoLocomotionCharacter&) {});
  }
  // World steps, as the game takes them (the step count and the world's
  // clock advance).
  void Run(int steps) {
    for (int i = 0; i < steps; ++i) scene->world->Step();
  }
  BlendStack* Stack() { return entity->GetComponent<CoSkeleton>()->GetRootSkeleton(); }
  f32 Weight(BlendNode* node) { return Stack()->GetNodeWeight(node); }
  vec3 Position() { return body->GetWorldPosition(); }

  RsRef<Rig> rig;
  RsRef<AnimResource> breathe, stop, walk, run, back;
  std::vector<std::unique_ptr<kwanim::ClipSource>> sources;
  std::vector<std::unique_ptr<Stance>> stances;
  std::unique_ptr<locomotiontest::LocomotionWorld> scene;
  Entity* entity = nullptr;
  CoPhysicsCharacter* body = nullptr;
};

}  // namespace locomotiontest
