/*
 * Drives a CoDoor through its trigger volume, messages, the power and direct requests, then checks
 * its state name, mesh, delivered messages, breathe sound and queued animation. The fixture places
 * a hero and one trigger volume, and MakeDoor ties a new door to that volume unless told not to.
 * Walk moves an entity in or out and steps the world, so the volume and then the door have reacted
 * before the next check. Checks made without a step in between prove that the door reacts inside
 * the call itself.
 */
#include "game/interaction/co_door.h"

#include <gtest/gtest.h>

#include "tests/audio/test_audio.h"
#include "anim/anim_enums.h"
#include "effects/co_render_mesh.h"
#include "nav/actions/play_anim_action.h"
#include "game/interaction/co_player_trigger.h"
#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

// Filled by the message hook of the lock test. That hook is a lambda without captures, so it
// cannot reach the test's locals.
std::vector<std::string> g_lastLocked;

class DoorTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal failure in the base only returns from the base's own SetUp, so this check keeps the
    // rest from running on a half-built world.
    if (HasFatalFailure()) return;
    // Starts well outside the volume, which reaches only 2 units each way, so the first walk to
    // the origin is a real entry.
    hero = Player(vec3(20, 0, 0));
    Entity* volumeEntity = Thing("DoorTestVolume");
    volume = static_cast<CoPlayerTrigger*>(volumeEntity->AddComponentOfType(CoPlayerTrigger::GetStaticType()));
    volume->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
  }
  // The mesh goes on first and the door is attached last, with its fields already filled, so
  // whatever the door does when added finds them in place.
  CoDoor* MakeDoor(bool locked = false, const char* costume = nullptr, bool withVolume = true) {
    Entity* entity = Thing("DoorTestGate", vec3(0, 0, 3));
    entity->AddComponentOfType(CoRenderMesh::GetStaticType());
    auto* door = static_cast<CoDoor*>(CoDoor::GetStaticType()->CreateObject());
    if (withVolume) door->TriggerVolume = EntityRef::FromEntity(volume->GetOwner());
    door->StartLocked = locked;
    door->BreatheSound.Name = Name::Intern("DoorTest_Breathe");
    if (costume != nullptr) door->OpenOnZuzirezPower = Name::Intern(costume);
    entity->AddComponent(door);
    return door;
  }
  void Walk(Entity* who, bool inside) {
    who->GetComponent<CoTransform>()->SetWorldPosition(inside ? vec3(0, 0, 0) : vec3(20, 0, 0));
    // Three steps are enough for the volume to notice the move and for the door to pass through
    // Opening or Closing to the rest state the tests expect.
    Step(3);
  }
  static std::string State(CoDoor* door) { return door->GetStateName().Text(); }
  // Reads the mesh without a null check, so the door's entity must carry a CoRenderMesh, as
  // MakeDoor ensures.
  static bool MeshShown(CoDoor* door) { return door->GetOwner()->GetComponent<CoRenderMesh>()->Active; }

  Entity* hero = nullptr;
  CoPlayerTrigger* volume = nullptr;
};

TEST_F(DoorTest, EnteringOpensTheDoorAndTheLastExitClosesIt) {
  CoDoor* door = MakeDoor();
  Step(2);
  EXPECT_EQ(State(door), "CoDoor::Closed");
  EXPECT_TRUE(MeshShown(door));
  TakeDelivered("");
  Walk(hero, true);
  EXPECT_EQ(State(door), "CoDoor::Opened");
  EXPECT_FALSE(MeshShown(door)) << "a door without animations vanishes while open";
  // Compares the whole list, so a second opened message for the same entry would fail as well.
  EXPECT_EQ(TakeDelivered("DoorOpenedMessage"), std::vector<std::string>{"DoorOpenedMessage DoorTestGate"});
  Walk(hero, false);
  EXPECT_EQ(State(door), "CoDoor::Closed");
  EXPECT_TRUE(MeshShown(door));
  EXPECT_EQ(TakeDelivered("DoorClosedMessage"), std::vector<std::string>{"DoorClosedMessage DoorTestGate"});
}

TEST_F(DoorTest, TheDoorStaysOpenWhileSomebodyIsStillInside) {
  CoDoor* door = MakeDoor();
  Entity* companion = Thing("DoorTestCompanion", vec3(20, 0, 0));
  // The companion counts as an occupant only once the volume has been told to watch it.
  volume->AddWatchedEntity(companion);
  Walk(hero, true);
  Walk(companion, true);
  Walk(hero, false);
  EXPECT_EQ(State(door), "CoDoor::Opened");
  Walk(companion, false);
  EXPECT_EQ(State(door), "CoDoor::Closed");
}

TEST_F(DoorTest, ALockedDoorIgnoresTheVolumeButObeysMessagesAndUnlockingWithSomebodyInsideOpensIt) {
  CoDoor* door = MakeDoor(true);
  Walk(hero, true);
  EXPECT_EQ(State(door), "CoDoor::Closed");
  Message* open = new OpenDoorMessage();
  SendMessage(&open, door->GetOwner());
  Step(2);
  EXPECT_EQ(State(door), "CoDoor::Opened");
  Message* close = new CloseDoorMessage();
  // The hero still stands inside, so this also shows that an occupant does not reopen a locked
  // door.
  SendMessage(&close, door->GetOwner());
  Step(2);
  EXPECT_EQ(State(door), "CoDoor::Closed");
  TakeDelivered("");
  auto* unlock = new LockDoorMessage();
  unlock->lock = false;
  // SendMessage takes the address of a Message pointer, and a LockDoorMessage** does not convert
  // to that, hence the second variable.
  Message* sent = unlock;
  g_lastLocked.clear();
  SetMessageHook([](Message* message, RTTIObject*) {
    if (IsA(message->GetType(), DoorLockedMessage::GetStaticType()))
      g_lastLocked.push_back(static_cast<DoorLockedMessage*>(message)->locked ? "locked" : "unlocked");
  });
  SendMessage(&sent, door->GetOwner());
  // No step has run since the send: the door handles the message at once and is still on its way
  // to Opened.
  EXPECT_EQ(State(door), "CoDoor::Opening") << "unlocked with the hero inside";
  EXPECT_EQ(g_lastLocked, std::vector<std::string>{"unlocked"});
  Step(2);
  door->SetLocked(true);
  EXPECT_EQ(State(door), "CoDoor::Opened") << "locking never closes";
  EXPECT_EQ(g_lastLocked, (std::vector<std::string>{"unlocked", "locked"}));
}

TEST_F(DoorTest, APowerDoorOpensWhileThePowerIsOnWhateverTheLockAndClosesWhenItEnds) {
  // Locked and without a volume, so nothing but the power is left to open it.
  CoDoor* door = MakeDoor(true, "Zuzirez_Robot", false);
  Step(3);
  EXPECT_EQ(State(door), "CoDoor::Closed");
  SetPower(true);
  Step(3);
  EXPECT_EQ(State(door), "CoDoor::Opened");
  SetPower(false);
  Step(3);
  EXPECT_EQ(State(door), "CoDoor::Closed");
}

TEST_F(DoorTest, APowerDoorNeedsThePowerToOpenFromItsVolume) {
  CoDoor* door = MakeDoor(false, "Zuzirez_Cat");
  Walk(hero, true);
  EXPECT_EQ(State(door), "CoDoor::Closed") << "the hero wears another costume";
}

TEST_F(DoorTest, TheBreatheSoundRunsWhileClosedAndStopsOnLeaving) {
  TestAudio audio({{"DoorTest_Breathe", 1.0f, true}});
  const Name breathe = Name::Intern("DoorTest_Breathe");
  // A baseline count, so the checks measure this door's sound alone.
  const u32 before = GetPlayingSoundCount(breathe);
  CoDoor* door = MakeDoor();
  Step(2);
  EXPECT_EQ(GetPlayingSoundCount(breathe), before + 1);
  Walk(hero, true);
  EXPECT_EQ(State(door), "CoDoor::Opened");
  EXPECT_EQ(GetPlayingSoundCount(breathe), before);
  Walk(hero, false);
  EXPECT_EQ(GetPlayingSoundCount(breathe), before + 1);
}

// The animation each state queued: "<priority> loop <n> blend <t> forced" or
// "none".
std::string DoorAnim(CoDoor* door) {
  // A state change leaves the old head finished in front: the state's own
  // action is the last one.
  Action* head = door->GetStateMachine()->GetRootAction().GetLastChild();
  if (head == nullptr) return "none";
  auto* play = static_cast<PlayAnimAction*>(head);
  // The blend time is printed in tenths of a second, cut to a whole number: 0.25 would read 2.
  return std::to_string(play->priority) + " loop " + std::to_string(play->loopCount) + " blend " +
         std::to_string(int(play->blendInTime * 10)) + (play->forcePoseUpdate ? " forced" : "");
}

TEST_F(DoorTest, OpeningAndClosingPlayOnceOnTheCinematicLayerAndTheRestPosesLoopOnTheOverlay) {
  Entity* entity = Thing("DoorTestAnimatedGate", vec3(0, 0, 3));
  entity->AddComponentOfType(CoRenderMesh::GetStaticType());
  auto* door = static_cast<CoDoor*>(CoDoor::GetStaticType()->CreateObject());
  door->OpeningAnim = RsRef<AnimResource>(0x51);
  door->OpenedAnim = RsRef<AnimResource>(0x53);
  door->ClosingAnim = RsRef<AnimResource>(0x55);
  door->ClosedAnim = RsRef<AnimResource>(0x57);
  entity->AddComponent(door);
  const std::string cinematic = std::to_string(s32(kAP_Cinematic));
  const std::string overlay = std::to_string(s32(kAP_Overlay));
  EXPECT_EQ(DoorAnim(door), overlay + " loop -1 blend 0 forced") << "closed";
  door->RequestOpen();
  EXPECT_EQ(DoorAnim(door), cinematic + " loop 1 blend 0 forced") << "opening, played once";
  // Forces the rest state instead of waiting for the opening animation to end.
  door->GetStateMachine()->SetState(Name::Intern("CoDoor::Opened"));
  EXPECT_EQ(DoorAnim(door), overlay + " loop -1 blend 0 forced") << "opened";
  EXPECT_TRUE(entity->GetComponent<CoRenderMesh>()->Active) << "an animated door stays drawn";
  door->RequestClose();
  EXPECT_EQ(DoorAnim(door), cinematic + " loop 1 blend 0 forced") << "closing";
}

}  // namespace
