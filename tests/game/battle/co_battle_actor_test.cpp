/*
 * Plays battle animations on a CoBattleActor and checks in which update each timed mark reaches
 * the Lua battle script. The ActorMarks fixture stubs the script so that a callback appends its
 * name to a global string, and Run steps the actor and reads that string back after each update.
 * Marks are given in frames at 30 per second while the clock moves in sixteenths of a second, so
 * the expected update numbers come from converting between the two. Later tests use the plain
 * battle fixture for megaphone forwarding and fleeing, and the last checks default values.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include <string>
#include <vector>

#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {

// A step that adds up exactly, so that the update a frame falls in is
// plain: update k runs the clock over [(k - 1) / 16, k / 16).
constexpr f32 kTick = 1.0f / 16.0f;
// A handle with the valid bit: the actor needs no loaded clip to time its
// marks, and without a skeleton no node is made.
const RsRef<AnimResource> kSomeAnim(0x11);

// A battle script state whose dispatcher records each callback's name.
class ActorMarks : public BattleFixture {
protected:
  // The script state must exist before the stubs are run in it. Each callback global is then set
  // to its own name as a string, so whatever the actor passes to internalCallback can be recorded
  // as text; a nil callback would show up as '?'.
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    InitBattleScript(RsRef<Blob>(), RsRef<Blob>(), "");
    ExecBattleScript("calls = '' function internalCallback(fn, mayRun) calls = calls .. (fn or '?') .. ';' end");
    for (const char* name : {"internalActionTrigger", "onAnimCameraZoomEvent", "onAnimCameraCutEvent",
                             "onMinigameTrigger"}) {
      ExecBattleScript((std::string(name) + " = '" + name + "'").c_str());
    }
    GetBattleFlowState().currentActor = 0;
    actor = new CoBattleActor;
    actor->Anims[kBATTLEANIM_Attack] = kSomeAnim;
    actor->Anims[kBATTLEANIM_Magic] = kSomeAnim;
    GetBattleActorSlots()[0] = actor;
  }
  // The slot is emptied before the actor is deleted, so the slot table does not keep a dangling
  // pointer during the rest of the teardown.
  void TearDown() override {
    GetBattleActorSlots()[0] = nullptr;
    delete actor;
    CloseBattleScript();
    BattleFixture::TearDown();
  }

  // Returns what was recorded since the last call and empties the record. The text is copied into
  // a std::string before the pop, because Lua only guarantees the pointer while the value is on
  // the stack.
  std::string Calls() {
    lua_State* state = GetBattleScriptState();
    lua_getglobal(state, "calls");
    std::string out = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "";
    lua_pop(state, 1);
    ExecBattleScript("calls = ''");
    return out;
  }

  // The update (1-based) in which each recorded call came, over `ticks`.
  std::vector<std::string> Run(int ticks) {
    std::vector<std::string> out;
    for (int i = 1; i <= ticks; ++i) {
      actor->Update(kTick);
      const std::string calls = Calls();
      if (!calls.empty()) out.push_back(std::to_string(i) + ":" + calls);
    }
    return out;
  }

  CoBattleActor* actor = nullptr;
};

// Frame 0 lies at time 0, the inclusive start of the first update, so it must not be skipped as
// already past.
TEST_F(ActorMarks, FrameZeroFiresInTheFirstUpdateAndNegativeFramesNever) {
  actor->Attack.GameplayEventFrame = 0;
  actor->Attack.CameraZoomFrame = -5;
  actor->Attack.CameraCutFrame = -2;
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Attack, false));
  EXPECT_EQ(Run(10), (std::vector<std::string>{"1:internalActionTrigger;"}));
}

// With the cut left at -1 it is taken as the hit frame minus 10. A hit at frame 25 is at 0.833 s,
// in update 14, and its cut at frame 15 is at exactly 0.5 s, which opens update 9. A cut set to
// frame 3 is at 0.1 s, in update 2.
TEST_F(ActorMarks, AnUnsetCameraCutComesTenFramesBeforeTheHit) {
  struct Case {
    s32 gameplay;
    s32 cut;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {25, -1, {"9:onAnimCameraCutEvent;", "14:internalActionTrigger;"}},
      {-1, -1, {}},
      {25, 3, {"2:onAnimCameraCutEvent;", "14:internalActionTrigger;"}},
  };
  for (const Case& c : cases) {
    actor->Attack.GameplayEventFrame = c.gameplay;
    actor->Attack.CameraCutFrame = c.cut;
    // Busy time is cleared so that no case starts with what the one before left over.
    actor->busyTime = 0.0f;
    ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Attack, false));
    EXPECT_EQ(Run(40), c.calls) << c.gameplay << " " << c.cut;
  }
  // An unset hit gives -1 - 10 = -11, still negative, so no cut fires for it.
  EXPECT_EQ(BattleActionData().GetCameraCutFrame(), -11);
}

// Frame 45 at 30 frames a second gives 1.5 s of busy time. At speed zero neither that nor the
// action clock moves, even over 100 updates. Once the speed is back, the hit comes at 1.5 s, the
// start of update 25, and the derived cut at frame 35 (1.167 s) in update 19.
TEST_F(ActorMarks, AnActionIsBusyAtLeastUntilItsHitAndAZeroSpeedFreezesIt) {
  actor->Attack.GameplayEventFrame = 45;
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Attack, false));
  EXPECT_EQ(actor->busyTime, 1.5f);
  actor->playbackSpeed = 0.0f;
  EXPECT_TRUE(Run(100).empty());
  EXPECT_EQ(actor->busyTime, 1.5f);
  EXPECT_EQ(actor->actionTime, 0.0f);
  actor->playbackSpeed = 1.0f;
  EXPECT_EQ(Run(30), (std::vector<std::string>{"19:onAnimCameraCutEvent;", "25:internalActionTrigger;"}));
}

// The second argument of PlayBattleAnim decides whether the minigame mark counts. Frame 2 is at
// 0.067 s, just past the first update's end at 0.0625 s, so the trigger comes in update 2 and also
// sets the prompt kind, input mode and tuning in the flow state.
TEST_F(ActorMarks, TheMinigameStartsAtItsFrameOnlyWhenEnabled) {
  GetBattleFlowState().state = kBATTLE_RunAction;
  actor->Attack.MiniGameType = kBATTLEPROMPT_PressB;
  actor->Attack.MiniGameStartFrame = 2;
  actor->Attack.MiniGameTuning = 0.5f;
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Attack, false));
  EXPECT_TRUE(Run(5).empty());
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Attack, true));
  EXPECT_EQ(Run(5), (std::vector<std::string>{"2:onMinigameTrigger;"}));
  EXPECT_EQ(GetBattleFlowState().promptKind, kBATTLEPROMPT_PressB);
  EXPECT_EQ(GetBattleFlowState().inputMode, kBATTLEINPUT_Prompt);
  EXPECT_EQ(GetBattleFlowState().promptTuning, 0.5f);
}

// The fixture gives Special no clip, so the request falls back to Magic. The event frames tell the
// records apart: Magic's frame 1 fires in update 1, while Special's frame 20 (0.667 s) would fall
// in update 11, beyond the five that run.
TEST_F(ActorMarks, AMissingSpecialPlaysMagicWithTheMagicRecord) {
  actor->Magic.GameplayEventFrame = 1;
  actor->Magic.CameraCutFrame = 40;
  actor->Special.GameplayEventFrame = 20;
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Special, false));
  EXPECT_EQ(actor->currentAction, kBATTLEANIM_Magic);
  EXPECT_EQ(Run(5), (std::vector<std::string>{"1:internalActionTrigger;"}));
}

// A refused request must also leave currentAction alone, which is why it is reset to -1 before
// each case. Fall is asked for while the actor is up, and the fixture sets no clip for it.
TEST_F(ActorMarks, RequestsOutsideTheTableOrWhileDownPlayNothing) {
  struct Case {
    s32 index;
    bool up;
  };
  const Case cases[] = {{11, true}, {-2, true}, {1000, true}, {kBATTLEANIM_Attack, false}, {kBATTLEANIM_Fall, true}};
  for (const Case& c : cases) {
    actor->isUp = c.up;
    actor->currentAction = -1;
    EXPECT_FALSE(actor->PlayBattleAnim(c.index, false)) << c.index;
    EXPECT_EQ(actor->currentAction, -1) << c.index;
  }
  actor->isUp = true;
  EXPECT_FALSE(actor->PlayBattleAnim(kBATTLEANIM_NONE, false)) << "no held pose to reverse";
}

// An actor with the flag passes its requests to the carrier. Here the carrier has the flag itself
// and would pass them to itself without end, so PlayBattleAnim must return false and the other two
// calls only have to return.
TEST_F(BattleFixture, AMegaphoneCarriedByAMegaphoneGivesUpInsteadOfLoopingForEver) {
  DefinePrototypes(
      "Prototype Quillan : BaseEntity { Add CoTransform { } Add CoBattleActor { QuillanMegaphoneHack = true; } }");
  Entity* carrier = CreateEntityFromPrototype(simulation.GetWorld(WORLD_Anvilworks), FindPrototypeByName("Quillan"),
                                              GetKnownDomain(kKD_Terrain), true, vec3(0, 0, 0), quat::Identity());
  ASSERT_NE(carrier, nullptr);
  CoBattleActor* quillan = carrier->GetComponent<CoBattleActor>();
  ASSERT_NE(quillan, nullptr);
  GetBattleActorSlots()[3] = quillan;
  EXPECT_EQ(FindMegaphoneCarrier(), carrier);
  quillan->Anims[kBATTLEANIM_Attack] = kSomeAnim;
  EXPECT_FALSE(quillan->PlayBattleAnim(kBATTLEANIM_Attack, false));
  quillan->PlayThreatened();
  quillan->PlayAnimResource(kSomeAnim, false);

  // A carrier without the flag takes the prop's requests.
  quillan->QuillanMegaphoneHack = false;
  // The prop needs no entity or clips of its own, since the request is played by the carrier and
  // the prop's currentAction stays -1.
  CoBattleActor prop;
  prop.QuillanMegaphoneHack = true;
  EXPECT_TRUE(prop.PlayBattleAnim(kBATTLEANIM_Attack, false));
  EXPECT_EQ(quillan->currentAction, kBATTLEANIM_Attack);
  EXPECT_EQ(prop.currentAction, -1);
  GetBattleActorSlots()[3] = nullptr;
}

// Two updates use 0.125 s of the 0.15 s busy time and leave the actor busy; the third brings the
// total to 0.1875 s, and the pending hide is carried out in that same update.
TEST_F(BattleFixture, FleeHidesTheActorInTheUpdateItIsNoLongerBusy) {
  Entity* entity = Spawn("Robot", vec3(1, 0, 0));
  ASSERT_NE(entity, nullptr);
  CoBattleActor* actor = entity->GetComponent<CoBattleActor>();
  actor->Anims[kBATTLEANIM_Flee] = kSomeAnim;
  ASSERT_TRUE(actor->PlayBattleAnim(kBATTLEANIM_Flee, false));
  EXPECT_TRUE(actor->hideWhenDone);
  EXPECT_TRUE(actor->hasHome);
  actor->busyTime = 0.15f;
  actor->Update(kTick);
  actor->Update(kTick);
  EXPECT_TRUE(actor->hideWhenDone);
  actor->Update(kTick);
  EXPECT_FALSE(actor->hideWhenDone) << "sent its HideMessage";

}

}  // namespace
}  // namespace battletest

namespace battletest {
namespace {

TEST(BattleActionData, AFreshRecordAndActorCarryTheirDefaults) {
  const BattleActionData action;
  EXPECT_EQ(action.MiniGameType, kBATTLEPROMPT_None);
  EXPECT_EQ(action.MiniGameStartFrame, 40);
  EXPECT_EQ(action.MiniGameDuration, 0.8f);
  EXPECT_TRUE(action.MiniGameTimeRamping);
  EXPECT_EQ(action.MiniGameTuning, 1.0f);
  // -1 marks a frame as unset, and negative frames do not fire.
  for (s32 frame : {action.GameplayEventFrame, action.ThreatenEventFrame, action.CameraCutFrame,
                    action.CameraZoomFrame})
    EXPECT_EQ(frame, -1);
  EXPECT_FALSE(action.RotateToTarget);
  const CoBattleActor actor;
  EXPECT_EQ(actor.HitPoints, 10);
  EXPECT_EQ(actor.currentHitPoints, 10);
  EXPECT_EQ(actor.XPValue, 0) << "unset by the data: worth nothing";
  EXPECT_EQ(actor.MonsterLevel, 1);
  EXPECT_EQ(actor.MaxTrackingHeight, 1000.0f);
  EXPECT_TRUE(actor.isUp && actor.Targettable);
  EXPECT_EQ(actor.currentAction, -1);
  EXPECT_EQ(actor.playbackSpeed, 1.0f);
  for (const RsRef<AnimResource>& anim : actor.Anims) EXPECT_FALSE(anim.IsValid());
}

}  // namespace
}  // namespace battletest
