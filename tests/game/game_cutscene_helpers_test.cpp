// The game's cutscene service takes actors out of physics and control
// through restore actions that the command deleting them undoes (the
// layer, the physics state, the kinematic flag and the head-look slot),
// and loads a play's sound group for as long as the play needs it.
#include "game/game_cutscene_restore.h"

#include <gtest/gtest.h>

#include "audio/sound_service.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "game/game_cutscene_helpers.h"
#include "game/player/locomotion/co_locomotion_simple.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/state_machine.h"
#include "physics/co_physics_rigid_body.h"
#include "tests/game/player/locomotion/locomotion_world.h"
#include "tests/resource/files/resource_folder_test.h"

using locomotiontest::LocomotionWorld;

namespace {

// Gives each test a new cutscene manager and the game's helpers. The tests create a command by
// hand and pass it to the helpers, so they decide through its scope when the restore actions run.
class GameCutsceneService : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterCutsceneType();
    // Comes before the helpers are fetched below, so that Get returns the game's version.
    InstallGameCutsceneHelpers();
    CutsceneManager::SetLineHook(nullptr);
    CutsceneManager::Create();
    helpers = CutsceneHelpers::Get();
    // A fatal failure in SetUp keeps the test body from running, so the tests use the pointer
    // without checking it.
    ASSERT_NE(helpers, nullptr);
  }
  void TearDown() override {
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
  }

  // A body without a state machine or without a current state gives an empty name, so a comparison
  // fails and nothing is dereferenced.
  static Name StateOf(CoPhysicsCharacter* body) {
    KW::State* state = body->GetStateMachine() != nullptr ? body->GetStateMachine()->GetCurrentState() : nullptr;
    return state != nullptr ? state->GetType()->Name : Name();
  }

  CutsceneHelpers* helpers = nullptr;
};

}  // namespace

TEST_F(GameCutsceneService, DisablingACharactersPhysicsGhostsItUntilTheCommandGoesThenRestoresStateAndLayer) {
  // The second row starts as a ghost and must end as one, which shows that the earlier layer is
  // restored and not a fixed one. The third starts static and, unlike the others, must come back
  // with no new state selection pending.
  struct Case {
    CollisionLayer layer;
    const char* state;
    const char* restored;
    bool reselects;
  };
  const Case cases[] = {
      {kLAYER_Character, "PhysOnGround", "PhysOnGround", true},
      {kLAYER_Ghost, "PhysOnGround", "PhysOnGround", true},
      {kLAYER_Character, "PhysStatic", "PhysStatic", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    LocomotionWorld scene;
    CoPhysicsCharacter* body = nullptr;
    Entity* actor = scene.Character(vec3(0, 0.01f, 0), &body);
    scene.Run(1);
    body->SetCollisionLayer(c.layer);
    body->GetStateMachine()->SetStateByType(Name::Intern(c.state, kNAME_Copy));
    ASSERT_EQ(StateOf(body), Name::Intern(c.state, kNAME_Copy));
    {
      // The scope is the point of the test: leaving it destroys the command, and that is what
      // triggers the restoring.
      CcStartShot command;
      helpers->DisablePhysics(&command, actor);
      EXPECT_EQ(command.GetRestoreActionCount(), 3u) << "layer, state, kinematic";
      EXPECT_EQ(body->GetCollisionLayer(), kLAYER_Ghost);
      EXPECT_EQ(StateOf(body), Name::Intern("PhysRootOnly", kNAME_Copy));
      EXPECT_EQ(body->GetVelocity(), vec3(0, 0, 0));
      // Lets the state machine run, since it could otherwise move the body out of the forced state
      // on its next step.
      scene.Run(2);
      EXPECT_EQ(StateOf(body), Name::Intern("PhysRootOnly", kNAME_Copy)) << "held while the command lives";
    }
    // Checked without running the world again, so the values must be back as soon as the command
    // is gone.
    EXPECT_EQ(body->GetCollisionLayer(), c.layer);
    EXPECT_EQ(StateOf(body), Name::Intern(c.restored, kNAME_Copy));
    EXPECT_EQ(body->GetStateMachine()->IsReselectPending(), c.reselects);
  }
}

TEST_F(GameCutsceneService, ARigidBodyIsKinematicWhileTheCommandLives) {
  Entity crate;
  auto* body = new CoPhysicsRigidBody();
  // A layer other than the ghost layer, so that an unwanted change would show.
  body->SetCollisionLayer(kLAYER_Fixed);
  crate.AddComponent(body);
  {
    CcStartShot command;
    helpers->DisablePhysics(&command, &crate);
    EXPECT_EQ(command.GetRestoreActionCount(), 1u) << "only the kinematic flag: a body is not a character";
    EXPECT_TRUE(body->GetKeyframedFlag());
    EXPECT_EQ(body->GetCollisionLayer(), kLAYER_Fixed);
  }
  EXPECT_FALSE(body->GetKeyframedFlag());
}

TEST_F(GameCutsceneService, DisablingTheControllerTakesAHeadLookSlotAndStopsTheActor) {
  LocomotionWorld scene;
  Entity* actor = scene.Character(vec3(0, 0.01f, 0));
  auto* locomotion =
      static_cast<CoLocomotionSimple*>(actor->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  ASSERT_NE(locomotion, nullptr);
  // Receives the slot number from the request call; -1 stands for no slot yet.
  s32 own = -1;
  locomotion->SetLookAtRequest(own, nullptr, kLOCO_HeadLook, 1, vec3(0, 0, 0));
  // A movement that is not zero, so that the zero read after the call proves the actor was
  // stopped.
  locomotion->SetMoveInput(vec3(0, 0, 1));
  {
    CcStartShot command;
    helpers->DisableController(&command, actor);
    EXPECT_EQ(locomotion->GetMoveInput(), vec3(0, 0, 0));
    // One slot was in use, so the helper's is the second, at index 1.
    ASSERT_EQ(locomotion->GetRequestCount(), 2u) << "the slot in use is not taken";
    LocomotionRequest* taken = locomotion->GetRequest(1);
    EXPECT_EQ(taken->active, 1);
    // The slot is active but has no kind and no target, so it occupies a place without pointing
    // the head at anything.
    EXPECT_EQ(taken->kind, kLOCOREQ_None);
    EXPECT_EQ(taken->priority, 7);
    EXPECT_EQ(taken->channels, 7);
    EXPECT_EQ(taken->target.Get(), nullptr);
  }
  // A returned slot stays in the list and is marked inactive, so index 1 can still be read.
  EXPECT_EQ(locomotion->GetRequest(1)->active, 0) << "given back";
  EXPECT_EQ(locomotion->GetRequest(own)->active, 1) << "the actor's own request stays";

  // Without locomotion no slot is taken and nothing is given back.
  Entity plain;
  // Declared after the entity, so it is destroyed first, while the entity still exists.
  CutsceneResource::RemoveFocus none(&plain);
  EXPECT_EQ(none.GetSlot(), -1);
}

TEST_F(GameCutsceneService, AnActorDestroyedDuringTheCutsceneIsOnlyReleased) {
  LocomotionWorld scene;
  Entity* actor = scene.Character(vec3(0, 0.01f, 0));
  actor->AddComponentOfType(CoLocomotionSimple::GetStaticType());
  scene.Run(1);
  // Has no scope of its own, so it outlives the actor and is destroyed at the end of the test.
  CcStartShot command;
  helpers->DisableActor(&command, actor);
  // The physics part accounts for three actions and the head-look slot for one more.
  EXPECT_GE(command.GetRestoreActionCount(), 4u);
  delete actor;
  // Runs before the command is destroyed, so its restore actions meet an actor whose components
  // are gone as well.
  FlushDestroyedComponents();
  // The command's destructor undoes nothing on the dead entity (ASan
  // watches).
}

namespace {

// Plays made from texts live in the resource table.
class GameCutsceneSounds : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    InstallGameCutsceneHelpers();
    CutsceneManager::SetLineHook(nullptr);
    CutsceneManager::Create();
  }
  void TearDown() override {
    // The manager goes before the factory and the sound service are reset, and the base class
    // cleans up last, mirroring SetUp.
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    ResetSoundService();
    ResourceFolderTest::TearDown();
  }
};

}  // namespace

TEST_F(GameCutsceneSounds, APlaysSoundGroupIsLoadedWithItAndReleasedOnceItsSoundsHaveEnded) {
  const Name group = Name::Intern("CutsceneTestGroup", kNAME_Copy);
  const s32 path[] = {0};
  RegisterSoundGroup(group, -1, path, 1);  // no kit project behind it
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = manager->CreateCutsceneFromText(
      "Cutscene{Name=Voiced;SoundGroup=CutsceneTestGroup;Timeline=CutsceneTimeline{Commands=["
      "CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.1;GroupID=0;}];};CutsceneMode=true;}");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(GetSoundGroupState(group).refCount, 1) << "loaded as the play is made";
  manager->StartCutscene(ref);
  // The second command starts at 0.1 seconds, which ticks of 1/30 second pass within four rounds.
  // The limit of ten keeps a play that never ends from hanging the test.
  for (int i = 0; i < 10 && manager->GetPlayListCount() != 0; ++i) manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  // The play went with no sound left playing: the next tick lets go.
  manager->Tick(1.0f / 30.0f);
  const SoundGroupState state = GetSoundGroupState(group);
  EXPECT_EQ(state.refCount, 0);
  // Reaching zero references does not unload the group at once; a delay starts to run instead.
  EXPECT_GT(state.pendingDelay, 0.0f) << "unloaded after the service's delay";
}
