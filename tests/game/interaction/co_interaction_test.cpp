/*
 * Follows a CoInteraction from the question whether it may begin, through Interact and its start,
 * to its stop, along with the sound, input and camera framing that go with it. Logging subclasses
 * of the interaction, its state and the controllers write to one shared log, so comparing that log
 * proves both which hooks ran and in what order. Interact alone starts nothing: the logging
 * interaction calls StartInteracting from its own OnInteract, and only when startOnInteract is
 * set. Table-driven tests run SetUp again for each case that needs a new player and object.
 */
#include "game/interaction/co_interaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/audio/test_audio.h"

#include "app/input/virtual_gamepad.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "object/entity/co_transform.h"
#include "object/entity/message.h"
#include "physics/team_relations.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// Global because the logging components and states have no link to the fixture. SetUp clears it,
// and tests clear it again to look at one phase alone.
std::vector<std::string> g_log;

// An interaction that logs its hooks and starts when told to.
class LoggingInteraction : public CoInteraction {
public:
  static constexpr const char* kTypeName = "LoggingInteraction";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LoggingInteraction>(&CoInteraction::GetStaticType, &ClassFactory<LoggingInteraction>,
                                                &CoInteraction::GetAttributes, kMEMTAG_Gameplay);
  }
  // Runs after the base constructors, so the most derived type is the one left in Type for IsA to
  // see.
  LoggingInteraction() { Type = GetStaticType(); }
  void OnInteract() override {
    g_log.push_back("own interact");
    // Starting from inside the hook is what keeps the interactor: when the hook returns without a
    // start, Interact lets go of it.
    if (startOnInteract) StartInteracting();
  }
  void OnStartInteracting() override { g_log.push_back("own start"); }
  void OnStopInteracting(s32) override { g_log.push_back("own stop"); }
  void HandleInput(const VirtualGamepad&) override { g_log.push_back("own input"); }
  bool startOnInteract = false;
};

class LoggingInteractionState : public CoInteraction::BaseState {
public:
  // Also the name given to SetState, so the state machine finds the state by this very text.
  static constexpr const char* kTypeName = "LoggingInteractionState";
  static RTTIType* GetStaticType() {
    // Has no class factory, so a state of this kind is made with new and not through its type.
    return StaticTypeRecord<LoggingInteractionState>(&CoInteraction::BaseState::GetStaticType, nullptr,
                                                     &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  LoggingInteractionState() { Type = GetStaticType(); }
  void HandleInput(const VirtualGamepad&) override { g_log.push_back("state input"); }
  void OnInteract() override { g_log.push_back("state interact"); }
  void OnStartInteracting() override { g_log.push_back("state start"); }
  void OnStopInteracting() override { g_log.push_back("state stop"); }
};

// The player's controller, logging what the interaction tells it.
class LoggingPlayerController : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "LoggingPlayerController";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LoggingPlayerController>(&CoControllerPlayer::GetStaticType,
                                                     &ClassFactory<LoggingPlayerController>,
                                                     &CoControllerPlayer::GetAttributes, kMEMTAG_Gameplay);
  }
  LoggingPlayerController() { Type = GetStaticType(); }
  void BeginInteraction(Entity* target) override {
    // Logged before the base runs, so the entry marks the moment of the call. The base still has
    // to run, as the tests read the controller's interactor afterwards.
    g_log.push_back("controller begin");
    CoControllerPlayer::BeginInteraction(target);
  }
  void EndInteraction(Entity* target) override {
    g_log.push_back("controller end");
    CoControllerPlayer::EndInteraction(target);
  }
  // Logs the name so that two controllers can be told apart, and leaves out the base: the tests
  // only ask where the input arrived.
  void HandleInput(const VirtualGamepad&) override { g_log.push_back(name + " input"); }
  std::string name = "controller";
};

class LoggingControllerState : public CoController::BaseState {
public:
  static constexpr const char* kTypeName = "LoggingControllerState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LoggingControllerState>(&CoController::BaseState::GetStaticType, nullptr,
                                                    &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  LoggingControllerState() { Type = GetStaticType(); }
  void HandleInput(const VirtualGamepad&) override { g_log.push_back("controller state input"); }
};

// Records the interaction messages its owner receives.
class InteractionMessageProbe : public Component {
public:
  static constexpr const char* kTypeName = "InteractionMessageProbe";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<InteractionMessageProbe>(&Component::GetStaticType, &ClassFactory<InteractionMessageProbe>,
                                                     &Component::GetAttributes, kMEMTAG_Gameplay);
  }
  InteractionMessageProbe() { Type = GetStaticType(); }
  void HandleMessage(Message* message) override {
    // Everything else sent to the owner is passed over, so the log holds interaction messages
    // only.
    if (!IsA(message->GetType(), InteractionMessage::GetStaticType())) return;
    g_log.push_back("message");
    interactor = static_cast<InteractionMessage*>(message)->m_interactor.Get();
  }
  Entity* interactor = nullptr;
};

// The cast is unchecked and relies on AddComponentOfType creating exactly the type it is given.
template <class T>
T* Add(Entity* entity) {
  return static_cast<T*>(entity->AddComponentOfType(T::GetStaticType()));
}

// Two teams on the same side, a hostile pair and a neutral pair, found in
// the relation table (relation of the owner's team to the asker's).
struct TeamPairs {
  // In each pair the first entry is the asker's team and the second the owner's; -1 means not
  // found yet.
  s32 same[2] = {-1, -1}, hostile[2] = {-1, -1}, neutral[2] = {-1, -1};
  TeamPairs() {
    for (u32 a = 0; a < kTeamRelationCount; ++a)
      for (u32 b = 0; b < kTeamRelationCount; ++b) {
        s32* pair = nullptr;
        // The owner's team goes first and the asker's second, the reverse of the loop order. The
        // table need not be symmetric, so swapping them could pick a pair with another relation.
        switch (GetTeamRelationValue(b, a)) {
          case kTEAMRELATION_SameSide: pair = same; break;
          case kTEAMRELATION_Hostile: pair = hostile; break;
          // Whatever is neither same side nor hostile counts as neutral.
          default: pair = neutral; break;
        }
        // Keeps the first match only. A team may be paired with itself, for example 0 with 0 if
        // the table puts it on its own side.
        if (pair[0] < 0) {
          pair[0] = s32(a);
          pair[1] = s32(b);
        }
      }
  }
};

// The members are public because the case tables' lambdas reach them through an InteractionTest
// reference, which protected access would not allow from the derived test classes.
class InteractionTest : public ::testing::Test {
public:
  void SetUp() override {
    CoTeam::GetStaticType();
    CoControllerPlayer::GetStaticType();
    g_log.clear();
    // A relation missing from the table would leave -1 behind, and the tests would then hand that
    // out as a team.
    ASSERT_GE(teams.same[0], 0);
    ASSERT_GE(teams.hostile[0], 0);
    ASSERT_GE(teams.neutral[0], 0);
    player = ground.Character(vec3(0, 0, 0));
    controller = Add<LoggingPlayerController>(player);
    Add<CoTeam>(player)->SetTeam(teams.same[0]);
    // One unit from the player, which matches the squared distance of 1 that the tests pass in.
    object = ground.Character(vec3(1, 0, 0));
    Add<CoTeam>(object)->SetTeam(teams.same[1]);
    interaction = Add<LoggingInteraction>(object);
    probe = Add<InteractionMessageProbe>(object);
  }
  // Optional, as an interaction also works without a state. The state has to be added before
  // SetState can find it by name.
  void WithState() {
    interaction->AddState(new LoggingInteractionState());
    interaction->GetStateMachine()->SetState(Name::Intern(LoggingInteractionState::kTypeName));
  }

  LocomotionWorld ground;
  TeamPairs teams;
  Entity* player = nullptr;
  LoggingPlayerController* controller = nullptr;
  Entity* object = nullptr;
  LoggingInteraction* interaction = nullptr;
  InteractionMessageProbe* probe = nullptr;
};

}  // namespace

TEST_F(InteractionTest, CanInteractAnswersFalseAtTheFirstFailingCheck) {
  struct Case {
    const char* what;
    void (*arrange)(InteractionTest&);
    // Passed in by the caller, not measured from the entities. The default reach is 2, so 4.0 is
    // still accepted and 4.0001 is not; a reach of 3 accepts 9.
    f32 distanceSquared;
    // A pail bash asks in addition that the object be Hittable.
    bool pailBash;
    bool expected;
  };
  const Case cases[] = {
      {"nothing in the way", [](InteractionTest&) {}, 1.0f, false, true},
      {"interaction disabled", [](InteractionTest& t) { t.interaction->DisableInteraction = true; }, 1.0f, false, false},
      {"pail bash at an object not hittable", [](InteractionTest&) {}, 0.0f, true, false},
      {"pail bash at a hittable object", [](InteractionTest& t) { t.interaction->Hittable = true; }, 0.0f, true, true},
      {"the owner is player-driven",
       [](InteractionTest& t) { Add<CoControllerPlayer>(t.object); }, 1.0f, false, false},
      {"the asker is falling",
       [](InteractionTest& t) {
         // Puts the character straight into the falling state, so no physics step is needed.
         t.player->GetComponent<CoPhysicsCharacter>()->GetStateMachine()->SetState(Name::Intern("PhysFalling"));
       },
       1.0f, false, false},
      {"someone else is interacting",
       [](InteractionTest& t) {
         // Without the start the passer would be dropped as soon as Interact returned, and the
         // object would be free for the player.
         t.interaction->startOnInteract = true;
         t.interaction->Interact(t.ground.Character(vec3(2, 0, 0)));
       },
       1.0f, false, false},
      {"the asker is already the interactor",
       [](InteractionTest& t) {
         // The same occupied object as in the case before, but asked by its own interactor, who is
         // not shut out.
         t.interaction->startOnInteract = true;
         t.interaction->Interact(t.player);
       },
       1.0f, false, true},
      {"a hostile asker",
       [](InteractionTest& t) {
         t.player->GetComponent<CoTeam>()->SetTeam(t.teams.hostile[0]);
         t.object->GetComponent<CoTeam>()->SetTeam(t.teams.hostile[1]);
       },
       1.0f, false, false},
      {"a neutral asker",
       [](InteractionTest& t) {
         // Neutral is refused like hostile, so only the same side gets through by default.
         t.player->GetComponent<CoTeam>()->SetTeam(t.teams.neutral[0]);
         t.object->GetComponent<CoTeam>()->SetTeam(t.teams.neutral[1]);
       },
       1.0f, false, false},
      {"a hostile asker where enemies are allowed",
       [](InteractionTest& t) {
         // The same teams as in the hostile case, so the flag alone makes the difference.
         t.interaction->AllowEnemy = true;
         t.player->GetComponent<CoTeam>()->SetTeam(t.teams.hostile[0]);
         t.object->GetComponent<CoTeam>()->SetTeam(t.teams.hostile[1]);
       },
       1.0f, false, true},
      {"exactly at the interaction distance", [](InteractionTest&) {}, 4.0f, false, true},
      {"just beyond it", [](InteractionTest&) {}, 4.0001f, false, false},
      {"a longer distance set", [](InteractionTest& t) { t.interaction->SetInteractionDistance(3.0f); }, 9.0f, false,
       true},
  };
  for (const Case& c : cases) {
    TearDown();
    // Makes a new player, object and interaction for the case. The ground world is a member of the
    // fixture and is not rebuilt, so characters of earlier cases stay in it.
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(interaction->CanInteract(player, c.distanceSquared, c.pailBash), c.expected) << c.what;
  }
}

TEST_F(InteractionTest, ShowIconGatesOnlyAvailability) {
  interaction->ShowIcon = false;
  EXPECT_TRUE(interaction->CanInteract(player, 1.0f, false));
  // Hiding the icon changes this answer alone. The player can still interact, so code that hides a
  // prompt must not count on it to block the interaction.
  EXPECT_FALSE(interaction->ShouldShowIcon(player, 1.0f, false));
  interaction->ShowIcon = true;
  EXPECT_TRUE(interaction->ShouldShowIcon(player, 1.0f, false));
}

TEST_F(InteractionTest, InteractSendsTheMessageRunsTheHooksAndDropsTheInteractorWhenNothingStarted) {
  WithState();
  interaction->Interact(player);
  // The message goes out before any hook, and the state hears of it before the interaction itself.
  EXPECT_EQ(g_log, (std::vector<std::string>{"message", "state interact", "own interact"}));
  EXPECT_EQ(probe->interactor, player);
  EXPECT_EQ(interaction->GetInteractor(), nullptr) << "nothing started";
  EXPECT_FALSE(interaction->IsStarted());
  // The controller is told only at a start, so an interaction that never started leaves no trace
  // in it.
  EXPECT_EQ(controller->GetInteractor(), nullptr);
}

TEST_F(InteractionTest, StartingTellsTheControllerFirstAndPlaysTheSoundAtTheOwner) {
  // Created outside the loop so that it outlives the repeated SetUp calls.
  TestAudio audio({{"Mailbox_Open", 1.0f, false, true}});
  for (bool loop : {false, true}) {
    TearDown();
    SetUp();
    WithState();
    interaction->startOnInteract = true;
    interaction->LoopInteractionSound = loop;
    interaction->InteractionSoundCue.Name = Name::Intern("Mailbox_Open");
    interaction->Interact(player);
    // The controller begins before either start hook, so a start hook can already find it
    // interacting with the object.
    EXPECT_EQ(g_log, (std::vector<std::string>{"message", "state interact", "own interact", "controller begin",
                                               "state start", "own start"}));
    EXPECT_TRUE(interaction->IsStarted());
    EXPECT_EQ(interaction->GetInteractor(), player);
    EXPECT_TRUE(interaction->IsBusy());
    EXPECT_EQ(controller->GetInteractor(), object) << "the controller interacts with the owner";
    SoundInstance* sound = SoundInstance::Resolve(interaction->GetInteractionSound());
    ASSERT_NE(sound, nullptr) << loop;
    EXPECT_EQ(sound->position, vec3(1, 0, 0));
    // Only a looping sound is persistent; a single one is left to end by itself.
    EXPECT_EQ((sound->flags & SoundInstance::kPersistent) != 0, loop);

    object->GetComponent<CoTransform>()->SetWorldPosition(vec3(5, 0, 2));
    // The sound does not move with the entity by itself: Update carries the owner's new position
    // over to it.
    interaction->Update(1.0f / 30);
    EXPECT_EQ(sound->position, vec3(5, 0, 2)) << "the sound stays at the owner";
    interaction->StopInteracting();
    // Clears the audio before the next pass, so the sound found there can only be the one that
    // pass started.
    StopAllSounds();
    TestAudio::Step();
  }
}

TEST_F(InteractionTest, StoppingUnwindsTheInteractionUnlessTheInteractorIsGone) {
  TestAudio audio({{"Mailbox_Open", 1.0f, false, true}});
  struct Case {
    const char* what;
    bool released;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the controller is told", false, {"state stop", "controller end", "own stop"}},
      {"the controller was already released", true, {"state stop", "own stop"}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    WithState();
    interaction->startOnInteract = true;
    interaction->InteractionSoundCue.Name = Name::Intern("Mailbox_Open");
    interaction->Interact(player);
    // Copied before the stop, so the same sound can still be asked about afterwards, whatever the
    // interaction does with its own handle.
    const PoolHandle sound = interaction->GetInteractionSound();
    ASSERT_TRUE(IsSoundPlaying(sound));
    // Stands for a controller that has already let go. StopInteracting then skips EndInteraction,
    // which is why the controller here still names its interactor after the stop.
    interaction->controllerReleased = c.released;
    // Drops the entries of the start, so the log holds the stop alone.
    g_log.clear();
    interaction->StopInteracting();
    TestAudio::Step();
    EXPECT_EQ(g_log, c.log) << c.what;
    EXPECT_EQ(interaction->GetInteractor(), nullptr) << c.what;
    EXPECT_FALSE(IsSoundPlaying(sound)) << c.what << ": the sound stops";
    // The flag serves one stop only. Left set, it would keep the controller from being told at the
    // end of the next interaction.
    EXPECT_FALSE(interaction->controllerReleased) << c.what;
    EXPECT_EQ(controller->GetInteractor() != nullptr, c.released) << c.what;
    StopAllSounds();
  }

  // A gone interactor: nothing at all happens.
  interaction->startOnInteract = true;
  Entity* passer = ground.Character(vec3(2, 0, 0));
  // Goes on with the interaction of the last case, which the stop has left free.
  interaction->Interact(passer);
  passer->QueueDelete();
  // The deletion has to be carried out, not just queued, for the interactor to be really gone when
  // StopInteracting looks for it.
  ground.world->FlushDeletions();
  FlushDestroyedComponents();
  g_log.clear();
  // A completed stop clears this flag, so finding it still set shows that StopInteracting returned
  // before doing anything.
  interaction->controllerReleased = true;
  interaction->StopInteracting();
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(interaction->controllerReleased) << "untouched";
  // A vanished interactor does not block the object, even though no stop was ever completed for
  // it.
  EXPECT_TRUE(interaction->CanInteract(player, 1.0f, false)) << "the object is free again";
  StopAllSounds();
}

TEST_F(InteractionTest, ForwardInputReachesTheInputTargetsControllerOrTheInteractionItself) {
  VirtualGamepad pad;
  WithState();
  interaction->ForwardInput(pad);
  // With no input target the interaction takes the input itself, its state first.
  EXPECT_EQ(g_log, (std::vector<std::string>{"state input", "own input"}));

  g_log.clear();
  Entity* puppet = ground.Character(vec3(3, 0, 0));
  auto* puppetController = Add<LoggingPlayerController>(puppet);
  puppetController->name = "puppet";
  interaction->SetInputTarget(puppet);
  interaction->ForwardInput(pad);
  // Once a target is set, the interaction and its state get nothing: the input goes to the
  // target's controller instead.
  EXPECT_EQ(g_log, (std::vector<std::string>{"puppet input"})) << "a controller without a state";

  g_log.clear();
  puppetController->AddState(new LoggingControllerState());
  puppetController->GetStateMachine()->SetState(Name::Intern(LoggingControllerState::kTypeName));
  interaction->ForwardInput(pad);
  // The same order as in the interaction: the state before its owner.
  EXPECT_EQ(g_log, (std::vector<std::string>{"controller state input", "puppet input"}));

  g_log.clear();
  interaction->SetInputTarget(ground.Character(vec3(4, 0, 0)));
  interaction->ForwardInput(pad);
  // The input is dropped and does not fall back to the interaction, although its state is still in
  // place.
  EXPECT_TRUE(g_log.empty()) << "a target without a controller takes nothing";
}

TEST_F(InteractionTest, AnImpactReflexWithItsSecondFlagStopsABusyInteraction) {
  interaction->startOnInteract = true;
  interaction->Interact(player);
  // All cases share this one interaction, so the case that stops it has to come last.
  ASSERT_TRUE(interaction->IsBusy());
  struct Case {
    const char* what;
    RTTIType* type;
    u8 second;
    bool busyAfter;
  };
  const Case cases[] = {
      {"another message class", EndImpactReflexMessage::GetStaticType(), 0, true},
      {"the second flag clear", BeginImpactReflexMessage::GetStaticType(), 0, true},
      {"the second flag set", BeginImpactReflexMessage::GetStaticType(), 1, false},
  };
  for (const Case& c : cases) {
    Message* message = static_cast<Message*>(c.type->CreateObject());
    // Only this type has the two flags, so the cast must not be made for the other message.
    if (c.type == BeginImpactReflexMessage::GetStaticType()) {
      // Set in both cases of this type, so the case with the second flag clear also shows that the
      // first one alone stops nothing.
      static_cast<BeginImpactReflexMessage*>(message)->m_flag0 = 1;
      static_cast<BeginImpactReflexMessage*>(message)->m_flag1 = c.second;
    }
    SendMessage(&message, object);
    // Read right after the send, so the stop has to happen while the message is being handled.
    EXPECT_EQ(interaction->IsBusy(), c.busyAfter) << c.what;
  }
}

TEST_F(InteractionTest, FramingZoomsTheInteractorsGameCameraInAndShiftsItsTargetThenUndoesBoth) {
  struct Case {
    const char* what;
    f32 fieldOfView;
    vec2 offset;
    f32 seconds;
    bool zooms;
  };
  const Case cases[] = {
      {"a narrower lens, no offset: half a second", 12.0f, vec2(0, 0), 0.5f, true},
      {"an offset: a second", 12.0f, vec2(1.0f, 2.0f), 1.0f, true},
      {"a wider lens is not zoomed to", 60.0f, vec2(1.0f, 0), 1.0f, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    CameraManager* cameras = CameraManager::Create();
    ASSERT_NE(cameras, nullptr);
    // The player's stack is looked up further down, and it exists only once the player is
    // registered as a viewer.
    cameras->RegisterViewer(player);
    Entity* cameraEntity = new Entity();
    cameraEntity->SetWorld(ground.world.get());
    auto* view = static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject());
    cameraEntity->AddComponent(view);
    // Looking along +x: its right is -z, its up +y.
    view->SetWorldRotation(quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 90.0f}));
    auto* camera = Add<CoGameCameraController>(cameraEntity);
    // Puts the camera into the first slot of the player's stack and enables it, so that the
    // interaction can find a game camera through its interactor.
    cameras->FindViewerStack(player)->slots[0].camera.Assign(cameraEntity);
    cameras->FindViewerStack(player)->slots[0].enabled = true;

    interaction->CameraFraming = true;
    interaction->CameraFramingFOV = c.fieldOfView;
    interaction->CameraFramingOffset = c.offset;
    interaction->startOnInteract = true;
    interaction->Interact(player);
    EXPECT_EQ(camera->fieldOfViewBlendActive, c.zooms) << c.what;
    // The base lens is 45 degrees. Framing only narrows it: 12 is taken, while 60 would widen the
    // view and leaves the target at 45.
    EXPECT_NEAR(camera->GetTargetFieldOfView(), c.zooms ? c.fieldOfView : 45.0f, 1e-3f) << c.what;
    if (c.zooms) {
      EXPECT_FLOAT_EQ(camera->fieldOfViewBlend.duration, c.seconds) << c.what;
    }
    // A reference, because the same tracker is advanced and checked again after the stop.
    CameraTarget& target = camera->FollowedTracker();
    const bool shifts = c.offset.x != 0 || c.offset.y != 0;
    EXPECT_EQ(target.framingBlendActive, shifts) << c.what;
    // The offset is given in the camera's own axes. Its x runs along the camera's right, which is
    // -z here, and its y runs against up, so (1, 2) becomes (0, -2, -1).
    const vec3 shift(0, -c.offset.y, -c.offset.x);
    if (shifts) {
      EXPECT_NEAR((target.framingOffsetEnd - shift).Length(), 0.0f, 1e-5f) << c.what;
      EXPECT_FLOAT_EQ(target.framingBlend.duration, c.seconds) << c.what;
    }
    // Both blends run to their ends.
    camera->Update(1.0f);
    target.Update(1.0f, false, false);
    EXPECT_NEAR((camera->GetTargetOffset() - (shifts ? shift : vec3(0, 0, 0))).Length(), 0.0f, 1e-5f) << c.what;

    // Stopping goes back to the base lens, and to no offset: a second
    // while there is one to undo.
    interaction->StopInteracting();
    EXPECT_NEAR(camera->GetTargetFieldOfView(), 45.0f, 1e-3f) << c.what;
    if (c.zooms) {
      // The way back takes as long as the way in: a second with an offset to undo, half a second
      // for the lens alone.
      EXPECT_FLOAT_EQ(camera->fieldOfViewBlend.duration, shifts ? 1.0f : 0.5f) << c.what;
    }
    EXPECT_EQ(target.framingBlendActive, shifts) << c.what;
    camera->Update(1.0f);
    target.Update(1.0f, false, false);
    // Read from the camera itself, where the check before the updates read the controller's
    // target. It shows that the lens really arrived.
    EXPECT_NEAR(view->GetFieldOfView(), 45.0f, 1e-3f) << c.what;
    EXPECT_NEAR(camera->GetTargetOffset().Length(), 0.0f, 1e-5f) << c.what;
    EXPECT_TRUE(camera->atBaseFieldOfView) << c.what;
    // The manager is created anew for each case, so it has to be gone before the next one.
    CameraManager::Destroy();
    StopAllSounds();
  }

  // An interactor without a game camera is not framed.
  interaction->CameraFraming = true;
  interaction->startOnInteract = true;
  // The manager went with the last case, so framing finds no camera at all, and the interaction
  // must still start and stop normally.
  interaction->Interact(player);
  EXPECT_TRUE(interaction->IsInteracting());
  interaction->StopInteracting();
  EXPECT_FALSE(interaction->IsInteracting());
}
