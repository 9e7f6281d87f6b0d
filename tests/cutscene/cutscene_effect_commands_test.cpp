// The effect commands: where an effect is spawned (through the play's
// origin, never relative to the actor), who owns it and whether it follows
// the actor, the preload clump, and what the end of the cutscene stops.
// Effects are real resources played by the real manager; the world owns
// the actors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_effect_commands.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "resource/clumps/clump.h"
#include "tests/effects/effect_resources.h"

namespace effect_command_test {

class EffectCommands : public ::testing::Test {
protected:
  // The effect resource is in place before the manager that plays it, and both exist before the
  // world and the play. The worker count is zero just while this world is built and initialised,
  // then goes back to 2.
  void SetUp() override {
    RegisterCutsceneType();
    resources = std::make_unique<EffectResources>();
    lasting = resources->Put("Fx/Cutscene/Glow", EffectResources::kLasting);
    ASSERT_TRUE(lasting.IsValid());
    EffectManager::Create();
    SimWorld::SetGameWorldWorkerCount(0);
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    CutsceneManager::Create();
    play = std::make_unique<Cutscene>();
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
  }
  // Takes things down in the reverse order. The play stops being current before it is freed, the
  // world and its actors go while the effect manager still exists, and the resources outlast the
  // manager that plays them.
  void TearDown() override {
    CutsceneHelpers::Get()->SetCurrentCutscene(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    world.reset();
    EffectManager::Destroy();
    resources.reset();
  }

  // Without a transform the entity is still bound to the play, which gives a command an actor it
  // can find but has nothing to attach to.
  Entity* AddActor(const char* name, const vec3& at, bool transform = true) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    entity->SetName(Name::Intern(name));
    if (transform) {
      auto* component = new CoTransform();
      entity->AddComponent(component);
      component->SetWorldPosition(at);
    }
    play->AddNamedEntity(entity, Name::Intern(name));
    return entity;
  }
  // The play's origin at `at`, turned a quarter about Y.
  void MoveOrigin(const vec3& at) {
    // The rotation and the matrix are separate fields of the play, so both are set from the same
    // quaternion. If they disagreed, an effect's position and its facing would follow different
    // origins.
    play->originRotation = quat::FromEulerDegrees(Euler(0.0f, 90.0f, 0.0f));
    play->origin = mat4::FromQuatPosition(play->originRotation, at);
  }
  // Starts the command by hand, without a timeline; started is set first, as it would be for a
  // command that is running.
  template <class C>
  void Begin(C& command) {
    command.started = true;
    command.Start();
  }

  std::unique_ptr<EffectResources> resources;
  RsRef<Effect> lasting;
  std::unique_ptr<SimWorld> world;
  std::unique_ptr<Cutscene> play;
};

void ExpectNear(const vec3& a, const vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

}  // namespace effect_command_test

using namespace effect_command_test;

TEST_F(EffectCommands, BothCommandsPlaceTheEffectThroughAMovedOriginAndNotWhereTheActorStands) {
  MoveOrigin(vec3(10.0f, 0.0f, 5.0f));
  Entity* lamp = AddActor("Lamp", vec3(-40.0f, 3.0f, 7.0f));
  // The command's own placement comes first and the origin second. The origin's quarter turn
  // swings the 2 along X onto Z, so the effect lands at x 10 and y 1, two units from z 5. The lamp
  // at (-40, 3, 7) has no part in it.
  const mat4 expected = mat4::FromQuatPosition(quat::FromEulerDegrees(Euler(0.0f, 90.0f, 0.0f)), vec3(2.0f, 1.0f, 0.0f)) *
                        play->origin;

  CcCreateEffect group;
  group.Effect = lasting;
  group.Position = vec3(2.0f, 1.0f, 0.0f);
  group.Orientation = vec3(0.0f, 90.0f, 0.0f);
  Begin(group);
  CcActorCreateEffect actor;
  actor.ActorName = Name::Intern("Lamp");
  actor.Effect = lasting;
  actor.Position = group.Position;
  actor.Orientation = group.Orientation;
  Begin(actor);

  // Both commands were given the same position and orientation, so one set of checks serves for
  // the two of them.
  for (const PoolHandle* handle : {&group.GetEffectHandle(), &actor.GetEffectHandle()}) {
    EffectInstance* instance = EffectInstance::Resolve(*handle);
    ASSERT_NE(instance, nullptr);
    ExpectNear(instance->GetTransform().position, expected.Row3(3));
    // Half a turn about Y in all: the origin's quarter and the command's.
    const quat rotation = instance->GetTransform().rotation;
    // Half a turn about Y has a quaternion y of sin 90 = 1. The sign is dropped because a
    // quaternion and its negative are the same rotation.
    EXPECT_NEAR(std::fabs(rotation.y), 1.0f, 1e-4f);
    EXPECT_NEAR(quat::Dot(rotation, rotation), 1.0f, 1e-5f) << "normalised";
    EXPECT_EQ(instance->GetScale(), 1.0f);
    EXPECT_EQ(instance->GetMask(), -1);
    EXPECT_EQ(instance->GetWorld(), s32(WORLD_Game));
    EXPECT_EQ(instance->GetState(), s32(kEFS_Playing)) << "started at once";
  }
  // The group command's effect has no owner, while the actor's effect belongs to the lamp even
  // though it is not attached; owning and following are separate.
  EXPECT_EQ(EffectInstance::Resolve(group.GetEffectHandle())->GetOwner(), nullptr);
  EXPECT_EQ(EffectInstance::Resolve(actor.GetEffectHandle())->GetOwner(), lamp);
  EXPECT_FALSE(EffectInstance::Resolve(actor.GetEffectHandle())->IsAttached()) << "Attach is off";
}

TEST_F(EffectCommands, AnAttachedEffectFollowsItsActorAndAnActorWithoutATransformGetsItUnattached) {
  AddActor("Lamp", vec3(1.0f, 0.0f, 0.0f));
  AddActor("Ghost", vec3(0.0f, 0.0f, 0.0f), false);
  struct Case {
    const char* actor;
    bool attach;
    bool played;
    bool attached;
  };
  // Attach is a wish, not a condition: Ghost has no transform to follow but still gets its effect.
  // An actor that cannot be found gets none.
  const Case cases[] = {
      {"Lamp", true, true, true},
      {"Ghost", true, true, false},
      {"Nobody", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actor);
    CcActorCreateEffect command;
    command.ActorName = Name::Intern(c.actor);
    command.Attach = c.attach;
    command.Effect = lasting;
    Begin(command);
    EffectInstance* instance = EffectInstance::Resolve(command.GetEffectHandle());
    EXPECT_EQ(instance != nullptr, c.played);
    // Nobody has no instance, so there is nothing to ask about attachment.
    if (instance != nullptr) {
      EXPECT_EQ(instance->IsAttached(), c.attached);
    }
  }
}

TEST_F(EffectCommands, PreloadNeverWaitsAsksForTheClumpOnceAndTheEndDeletesIt) {
  auto command = std::make_unique<CcCreateEffect>();
  command->Effect = lasting;
  EXPECT_TRUE(command->Preload(30.0f, false)) << "never waits";
  // These effects have no clump of their own in the clump database, so
  // the command has none either; asked again it does not try twice.
  const Clump* clump = command->GetPreloadClump();
  // Null is a valid answer here. When there is a clump, the command holds the one reference to it.
  if (clump != nullptr) {
    EXPECT_EQ(clump->GetRefCount(), 1);
  }
  EXPECT_TRUE(command->Preload(0.0f, true));
  // The second call differs in both arguments, now due at once and blocking, and must leave the
  // pointer as it was.
  EXPECT_EQ(command->GetPreloadClump(), clump);
  // Torn down before its start: nothing played (the sanitizer sees a
  // clump that was not deleted).
  command.reset();
  EXPECT_EQ(EffectManager::Get()->GetInstanceCount(), 0u);

  CcCreateEffect invalid;
  // A command without an effect still reports ready, so it cannot hold up the play, and it has no
  // clump to ask for.
  EXPECT_TRUE(invalid.Preload(0.0f, false));
  EXPECT_EQ(invalid.GetPreloadClump(), nullptr);
  Begin(invalid);
  EXPECT_EQ(EffectInstance::Resolve(invalid.GetEffectHandle()), nullptr) << "nothing to play";
}

TEST_F(EffectCommands, TheEndStopsALiveEffectUnlessKeptAndLeavesAFinishedOneAlone) {
  AddActor("Lamp", vec3(0.0f, 0.0f, 0.0f));
  struct Case {
    bool actorCommand;
    bool keep;
    bool finishFirst;
    bool alive;
  };
  // The first four cross the two commands with keep on and off; the effect outlives its command
  // just when keep is set. In the last one the effect has already been stopped before the command
  // goes.
  const Case cases[] = {
      {false, false, false, false}, {false, true, false, true}, {true, false, false, false},
      {true, true, false, true},    {false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "actor " << c.actorCommand << " keep " << c.keep << " finished "
                                    << c.finishFirst);
    // Held by the common base, so deleting it goes through the base's virtual destructor, which is
    // where both kinds have to arrive at the same behaviour.
    std::unique_ptr<CutsceneEffectCommand> command;
    if (c.actorCommand) {
      auto* actor = new CcActorCreateEffect;
      actor->ActorName = Name::Intern("Lamp");
      command.reset(actor);
    } else {
      command.reset(new CcCreateEffect);
    }
    command->Effect = lasting;
    command->KeepAliveAfterCutscene = c.keep;
    command->Preload(1.0f, false);
    command->started = true;
    command->Start();
    // Copied, not referenced, because the command that holds the handle is deleted before the
    // handle is looked up again.
    const PoolHandle handle = command->GetEffectHandle();
    EffectInstance* instance = EffectInstance::Resolve(handle);
    ASSERT_NE(instance, nullptr);
    // Leaves the command with a handle whose effect has been stopped, and its destructor has to
    // cope with that.
    if (c.finishFirst) EffectHandle::Stop(handle, false);
    command.reset();
    EXPECT_EQ(EffectInstance::Resolve(handle) != nullptr, c.alive);
    // A kept effect no longer has a command to stop it, so the test does so before the next case.
    if (c.alive) EffectHandle::Stop(handle, false);
    EffectManager::Get()->Update(1.0f / 30.0f);
  }
}

TEST_F(EffectCommands, AGroupCommandThatNeverStartedStopsNothing) {
  CcCreateEffect command;
  command.Effect = lasting;
  // A null pool marks a handle through which nothing has been played.
  EXPECT_EQ(command.GetEffectHandle().pool, nullptr);
  // An effect played by someone else is never this command's to stop.
  PoolHandle other;
  // Plays the same effect resource directly, so a command that stopped by resource instead of by
  // its own handle would be caught.
  PlayEffect(EffectManager::Get(), other, lasting, vec3(0.0f, 0.0f, 0.0f), 1.0f, quat::Identity(), 0, nullptr, -1,
             1.0f, true);
  ASSERT_NE(EffectInstance::Resolve(other), nullptr);
  { CcCreateEffect unstarted(command); }
  EXPECT_NE(EffectInstance::Resolve(other), nullptr);
  EffectHandle::Stop(other, false);
}
