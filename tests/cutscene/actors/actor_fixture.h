// What the actor command tests share: the animation tests' seven-joint rig
// in a fresh instance table, a game world holding the actor "Vessa" (a
// transform and a skeleton) bound to a play that is the current cutscene,
// a service that records the world calls the commands make, and a driver
// that runs one command in the timeline's order: Start, then per 1/30 s
// step Update, IsDone and End once, with the actor's skeleton updated
// after the command.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace actortest {

constexpr f32 kStep = 1.0f / 30.0f;

inline std::vector<std::string>& WorldCalls() {
  static std::vector<std::string> calls;
  return calls;
}

class RecordingHelpers : public CutsceneHelpers {
public:
  void Hide(Entity* entity) override { Record("Hide", entity); }
  void Unhide(Entity* entity) override { Record("Unhide", entity); }
  void DisablePhysics(CutsceneCommand*, Entity* entity) override { Record("DisablePhysics", entity); }
  void StopInteraction(CutsceneCommand*, Entity* entity) override { Record("StopInteraction", entity); }
  void DisableController(CutsceneCommand*, Entity* entity) override { Record("DisableController", entity); }

private:
  static void Record(const char* call, Entity* entity) {
    const char* name = entity != nullptr ? entity->GetName().Text() : nullptr;
    WorldCalls().push_back(std::string(call) + " " + (name != nullptr ? name : "?"));
  }
};
inline CutsceneHelpers* MakeRecordingHelpers() { return new RecordingHelpers; }

class CutsceneActorTest : public animtest::AnimRuntimeTest {
protected:
  void RegisterTypes() override {
    AnimRuntimeTest::RegisterTypes();
    RegisterCutsceneType();
  }
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    CoSkeleton::GetStaticType();
    InstallPoseHooks();
    WorldCalls().clear();
    rig = AddRig();
    SimWorld::SetGameWorldWorkerCount(0);
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    CutsceneHelpers::SetFactory(&MakeRecordingHelpers);
    CutsceneManager::Create();
    play = std::make_unique<Cutscene>();
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
    actor = AddActor("Vessa", true);
  }
  void TearDown() override {
    CutsceneHelpers::Get()->SetCurrentCutscene(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    world.reset();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }

  // An entity of the world with a transform (and a skeleton of the rig),
  // named and bound to the play under that name.
  Entity* AddActor(const char* name, bool skeleton) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    entity->SetName(Name::Intern(name));
    entity->AddComponent(new CoTransform());
    if (skeleton) {
      auto* component = new CoSkeleton();
      component->Rig = rig;
      entity->AddComponent(component);
    }
    play->AddNamedEntity(entity, Name::Intern(name));
    return entity;
  }

  CoSkeleton* Skel() { return actor->GetComponent<CoSkeleton>(); }
  void AnimateActor() {
    Skel()->UpdateAnimation(nullptr, 0, kStep);
    Skel()->UpdateRoot();
  }
  // Start; true when the command ended in its first check.
  bool Begin(CutsceneCommand& command) {
    command.started = true;
    command.Start();
    if (!command.IsDone()) return false;
    command.End();
    return true;
  }
  // One step of an active command and of the actor; true once it ended.
  bool Step(CutsceneCommand& command) {
    command.Update(kStep);
    const bool done = command.IsDone();
    if (done) command.End();
    AnimateActor();
    return done;
  }
  // Steps until the command ends; the steps taken.
  int RunToEnd(CutsceneCommand& command, int limit = 300) {
    int steps = 1;
    while (steps < limit && !Step(command)) ++steps;
    return steps;
  }

  RsRef<Rig> rig;
  std::unique_ptr<SimWorld> world;
  std::unique_ptr<Cutscene> play;
  Entity* actor = nullptr;
};

}  // namespace actortest
