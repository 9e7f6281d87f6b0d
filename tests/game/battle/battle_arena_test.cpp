/*
 * Drives the battle flow from outside through its shared flow state, the actor slots and the
 * battle script, then checks what a tick did to them. Most cases begin a battle, tick until an
 * action runs, change one field of the flow state and tick again. Because GetBattleFlowState
 * returns a reference, a value written there is what the next update reads. The arena case needs
 * no battle: it enters and leaves the arena and compares what is drawn with what is muted.
 */
#include <gtest/gtest.h>

#include "audio/sound_service.h"
#include "game/battle/battle_prompt.h"
#include "render/scene/scene_graph.h"
#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {


TEST_F(BattleFixture, TheFieldWorldsAreNeitherDrawnNorHeardWhileTheArenaIsUp) {
  SceneGraph* scene = SceneGraph::Get() != nullptr ? SceneGraph::Get() : CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  EnterBattleArena();
  // Held by reference across entering and leaving, so the later checks read the live options and
  // not a snapshot from before.
  const RenderOptions& options = scene->GetRenderOptions();
  EXPECT_FALSE(options.IsWorldVisible(WORLD_Game));
  EXPECT_FALSE(options.IsWorldVisible(WORLD_FX));
  EXPECT_TRUE(options.IsWorldVisible(WORLD_Anvilworks));
  EXPECT_TRUE(IsMuteGroupMuted(WORLD_Game));
  EXPECT_TRUE(IsMuteGroupMuted(WORLD_FX));
  EXPECT_FALSE(IsMuteGroupMuted(WORLD_Anvilworks));
  LeaveBattleArena();
  EXPECT_TRUE(options.IsWorldVisible(WORLD_Game));
  EXPECT_TRUE(options.IsWorldVisible(WORLD_FX));
  EXPECT_FALSE(options.IsWorldVisible(WORLD_Anvilworks));
  EXPECT_FALSE(IsMuteGroupMuted(WORLD_Game));
  EXPECT_TRUE(IsMuteGroupMuted(WORLD_Anvilworks));
  LeaveBattleArena();  // not loaded: nothing
}

TEST_F(BattleFixture, TheTimeScaleMovesAFifthATickAndIsAppliedAsZeroWhilePaused) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  BattleFlowState& flow = GetBattleFlowState();
  flow.timeScaleTarget = 0.15f;
  // The scale starts at 1 and loses 0.2 a tick. From 0.2 a full step would reach 0, so the last
  // one is cut to land on the target 0.15, where the value then stays.
  const f32 expected[] = {0.8f, 0.6f, 0.4f, 0.2f, 0.15f, 0.15f};
  for (f32 value : expected) {
    UpdateBattleArena();
    EXPECT_NEAR(flow.timeScaleCurrent, value, 1e-6f);
    EXPECT_NEAR(SimulationTimeScale, value, 1e-6f);
    EXPECT_NEAR(GetBattleActorSlots()[3]->playbackSpeed, value, 1e-6f);
  }
  // Pausing does not wait for the gradual steps: the very next update applies 0 to the simulation
  // and to the actors.
  flow.paused = true;
  UpdateBattleArena();
  EXPECT_EQ(SimulationTimeScale, 0.0f);
  EXPECT_EQ(GetBattleActorSlots()[0]->playbackSpeed, 0.0f);
  EndBattle();
  EXPECT_EQ(SimulationTimeScale, 1.0f);
}

// A battle whose script keeps a coroutine waiting until told otherwise.
class WaitingBattle : public BattleFixture {
protected:
  // BeginBattle comes first so that these script functions are in place over a battle that is
  // already running. The hold works through _callbackWakeFns: while holdTurns is set, onBeginTurn
  // leaves an entry there, and a non-empty table counts as a pending wake. The runs counter shows
  // how often the coroutines were run.
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    BeginBattle(kEmpty, kEmpty, kEmpty, false);
    ExecBattleScript(
        "_callbackWakeFns = {} runs = 0 "
        "function internalCallback(fn, mayRun) if fn then return fn() end end "
        "function internalRunCoroutines() runs = runs + 1 end "
        "function onBeginTurn() if holdTurns then _callbackWakeFns.turn = true end end");
  }
};

TEST_F(WaitingBattle, AWaitingCoroutineFreezesTheStatesButNotTheSweepOrTheClocks) {
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  ExecBattleScript("holdTurns = true");
  ASSERT_TRUE(TickUntil(kBATTLE_BeginTurn, 20));
  BattleFlowState& flow = GetBattleFlowState();
  ASSERT_TRUE(BattleScriptHasPendingWakes());
  const f64 elapsed = flow.elapsed;
  // Zero hit points make slot 3 due for removal, which must happen even though the state machine
  // stands still.
  GetBattleActorSlots()[3]->currentHitPoints = 0;
  for (int i = 0; i < 5; ++i) UpdateBattle(0.5f);
  EXPECT_EQ(flow.state, kBATTLE_BeginTurn);
  // The next state has already been requested, but the request stays parked until the wake is
  // gone.
  EXPECT_EQ(flow.requestedState, kBATTLE_ChooseAction);
  // Five updates of 0.5 seconds add 2.5, and the runs counter below shows one coroutine pass for
  // each update.
  EXPECT_EQ(flow.elapsed, elapsed + 2.5);
  EXPECT_EQ(GetBattleActorSlots()[3], nullptr) << "swept while waiting";
  EXPECT_EQ(EvalBattleScriptNumber("runs"), 5.0f);
  // Both parts matter: removing the entry ends the present wait, and clearing holdTurns keeps the
  // next onBeginTurn from starting another.
  ExecBattleScript("holdTurns = false _callbackWakeFns.turn = nil");
  UpdateBattle(1.0f / 30.0f);
  EXPECT_NE(flow.state, kBATTLE_BeginTurn);
}

TEST_F(BattleFixture, TheNextActorIsTheNextOccupiedSlotOrTheSameOneAloneOrSlotZeroForEnemiesUnderTheTest) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  BattleFlowState& flow = GetBattleFlowState();
  // Slots 0, 3 and 4 are occupied: turns go 0, 3, 4, 0 ...
  std::vector<s32> order;
  // Only changes of actor are recorded, beginning after slot 0, so the order reads 3, 4, 0, 3. The
  // limit of 300 ticks makes a stalled battle fail the comparison and not hang.
  for (int i = 0; i < 300 && order.size() < 4; ++i) {
    const s32 before = flow.currentActor;
    UpdateBattle(1.0f / 30.0f);
    if (flow.currentActor != before) order.push_back(flow.currentActor);
  }
  EXPECT_EQ(order, (std::vector<s32>{3, 4, 0, 3}));
  flow.infiniteActionTest = true;
  order.clear();
  // The turn running when the test was switched on ends first.
  for (int i = 0; i < 10; ++i) UpdateBattle(1.0f / 30.0f);
  // Here every tick is sampled, not just changes, so even a brief turn of slot 3 or 4 would show.
  for (int i = 0; i < 60; ++i) {
    UpdateBattle(1.0f / 30.0f);
    order.push_back(flow.currentActor);
  }
  for (s32 actor : order) EXPECT_EQ(actor, 0);
}

TEST_F(BattleFixture, TheOutcomeTestOverridesTheRequestedStateWhenTheLastPartyMemberIsDown) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  BattleFlowState& flow = GetBattleFlowState();
  GetBattleActorSlots()[0]->isUp = false;
  // An ordinary request is left pending on purpose, to show that defeat wins over it.
  flow.requestedState = kBATTLE_BeginTurn;
  UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(flow.state, kBATTLE_Defeat);
}

TEST_F(BattleFixture, APromptKindIsSetOnlyInTurnStatesAndRandomKindsStayInTheirFamily) {
  BattleFlowState& flow = GetBattleFlowState();
  flow.state = kBATTLE_Start;
  EXPECT_EQ(SetBattlePromptKind(kBATTLEPROMPT_PressA), -1);
  struct Case {
    s32 kind;
    s32 low;
    s32 high;
  };
  // Each case gives the kind asked for and the inclusive range the result may fall in. MoveStick
  // is not random, so its range is the single value 8.
  const Case cases[] = {{kBATTLEPROMPT_PressRandom, 0, 3}, {kBATTLEPROMPT_MashRandom, 4, 7},
                        {kBATTLEPROMPT_MeterRandom, 9, 12}, {kBATTLEPROMPT_MoveStick, 8, 8}};
  for (const Case& c : cases) {
    // One draw could land in range by luck, so each kind is drawn 40 times.
    for (int i = 0; i < 40; ++i) {
      flow.state = kBATTLE_RunAction;
      // The kind must be cleared before each draw, since a kind already set is returned unchanged
      // and the later draws would only repeat the first.
      flow.promptKind = -1;
      const s32 kind = SetBattlePromptKind(c.kind);
      EXPECT_GE(kind, c.low);
      EXPECT_LE(kind, c.high);
      EXPECT_EQ(SetBattlePromptKind(kBATTLEPROMPT_PressY), kind) << "a set kind stays";
    }
  }
  // The flow state is shared, so the prompt and the state written by hand are put back before
  // teardown.
  flow.promptKind = -1;
  flow.state = kBATTLE_Idle;
}

}  // namespace
}  // namespace battletest
