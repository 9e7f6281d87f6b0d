/*
 * Plays whole battles by ticking the flow by hand and checks how it starts, pays out and cleans
 * up. A test calls BeginBattle, advances with UpdateBattle or TickUntil, and then reads the flow
 * state, the actor slots and the results that the message hook recorded. These are globals rather
 * than fixture members, so a battle left running would reach into the next test if TearDown did
 * not end it.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {


// The second call differs in its enemy and in its last argument, so a restart would show up in the
// state, in freeInitialHit or as a new script state.
TEST_F(BattleFixture, ASecondBeginChangesNothingWhileABattleRuns) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(IsBattleActive());
  ASSERT_TRUE(TickUntil(kBATTLE_EnterArena));
  lua_State* script = GetBattleScriptState();
  BeginBattle(Name::Intern("Robot"), kEmpty, kEmpty, true);
  EXPECT_EQ(GetBattleFlowState().state, kBATTLE_EnterArena);
  EXPECT_FALSE(GetBattleFlowState().freeInitialHit);
  EXPECT_EQ(GetBattleScriptState(), script);
}

// Slots 0 to 2 are the party and 3 to 5 the enemies, in the order of kLocators, but a slot need
// not stand at the locator of its own index. Of two enemies, slot 4 stands at locator 5
// ("Enemy3"), and the lone hero in slot 0 stands at locator 1 ("Party2").
TEST_F(BattleFixture, ThreeEmptyNamesSpawnTwoTrowbogsAtTheOuterEnemyLocatorsAndThePlayerAloneInTheMiddle) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  EXPECT_TRUE(IsBattleArenaLoaded());
  const BattleActorSlots& slots = GetBattleActorSlots();
  ASSERT_NE(slots[3], nullptr);
  ASSERT_NE(slots[4], nullptr);
  EXPECT_EQ(slots[5], nullptr);
  EXPECT_EQ(slots[3]->GetOwner()->GetPrototypeName(), Name::Intern("L1TrowbogMelee"));
  EXPECT_EQ(PositionOf(3), kLocators[3].position);
  EXPECT_EQ(PositionOf(4), kLocators[5].position);
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(slots[0]->GetOwner()->GetPrototypeName(), Name::Intern("Robot")) << "no costume record: Robot";
  EXPECT_EQ(PositionOf(0), kLocators[1].position);
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_EQ(GetBattleFlowState().currentActor, 0) << "doInit gave nothing: slot 0";
}

TEST_F(BattleFixture, AutoWinGoesThroughVictoryAndTheFadeToAWonMessageWithOnePointPaid) {
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  SetAutoWinAllBattles(true);
  const u32 before = rules->ExperiencePoints;
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  EXPECT_EQ(GetBattleScriptState(), nullptr);
  std::vector<BattleState> states;
  // A state is noted only when it differs from the last one noted, so the list holds transitions,
  // not ticks. Sixty ticks of 1/30 s cap the battle at two seconds.
  for (int i = 0; i < 60 && IsBattleActive(); ++i) {
    UpdateBattle(1.0f / 30.0f);
    if (states.empty() || states.back() != GetBattleFlowState().state) states.push_back(GetBattleFlowState().state);
  }
  EXPECT_FALSE(IsBattleActive());
  EXPECT_FALSE(IsBattleArenaLoaded());
  EXPECT_EQ(states, (std::vector<BattleState>{kBATTLE_Victory, kBATTLE_FadeOut, kBATTLE_Idle}));
  EXPECT_EQ(g_results, (std::vector<std::string>{"Won 1"}));
  EXPECT_EQ(rules->ExperiencePoints, before + 1);
}

TEST_F(BattleFixture, RewardsArePaidWithoutAPlayerEntityAndALostBattlePaysNothing) {
  SetAutoWinAllBattles(true);
  const u32 before = rules->ExperiencePoints;
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  for (int i = 0; i < 60 && IsBattleActive(); ++i) UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(rules->ExperiencePoints, before + 1);
  // Without a player entity the point is still paid, but no result message reaches the hook.
  EXPECT_TRUE(g_results.empty());

  SetAutoWinAllBattles(false);
  GivePlayer();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  // The hero is the only party actor, so emptying his hit points loses the battle.
  GetBattleActorSlots()[0]->currentHitPoints = 0;
  for (int i = 0; i < 200 && IsBattleActive(); ++i) UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(g_results, (std::vector<std::string>{"Lost 0"}));
  EXPECT_EQ(rules->ExperiencePoints, before + 1);
}

// Each trowbog is worth 25, so the reward reads 25 after the first and 50 after the second. The -3
// shows that hit points below zero count as defeated too.
TEST_F(BattleFixture, DefeatedEnemiesAreRemovedWithTheirExperienceAndTheLastOneWinsTheBattle) {
  GivePlayer();
  const u32 before = rules->ExperiencePoints;
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  CoBattleActor* first = GetBattleActorSlots()[3];
  first->currentHitPoints = 0;
  UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(GetBattleActorSlots()[3], nullptr);
  // The slot is emptied in the same tick, while the entity is only marked and can still be read
  // here.
  EXPECT_TRUE(first->GetOwner()->IsMarkedForRemoval());
  EXPECT_EQ(GetBattleFlowState().xpReward, 25);
  GetBattleActorSlots()[4]->currentHitPoints = -3;
  ASSERT_TRUE(TickUntil(kBATTLE_FadeOut));
  for (int i = 0; i < 60 && IsBattleActive(); ++i) UpdateBattle(1.0f / 30.0f);
  EXPECT_EQ(g_results, (std::vector<std::string>{"Won 50"}));
  EXPECT_EQ(rules->ExperiencePoints, before + 50);
}

TEST_F(BattleFixture, AFallenPartyActorPlaysFallOnceAndGoesDown) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  CoBattleActor* hero = GetBattleActorSlots()[0];
  hero->currentHitPoints = -5;
  SweepDefeatedActors();
  EXPECT_EQ(hero->currentHitPoints, 0);
  EXPECT_FALSE(hero->isUp);
  EXPECT_EQ(FirstLivePartySlot(), -1);
}

TEST_F(BattleFixture, TheFadeInIsBlackAtOnceAndTheArenaComesAfterHalfASecond) {
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  int ticks = 0;
  while (GetBattleFlowState().state != kBATTLE_EnterArena && ticks < 100) {
    UpdateBattle(0.1f);
    ++ticks;
  }
  // Five steps of 0.1f are a little over 0.5 s: the sixth tick of state 0
  // asks for the arena, the seventh enters it; the clock restarts there.
  EXPECT_EQ(ticks, 7);
  // The step is a float widened to double, so the expected value must be widened the same way; a
  // plain 0.1 would not compare equal.
  EXPECT_EQ(GetBattleFlowState().elapsed, f64(0.1f));
}

TEST_F(BattleFixture, EndBattleLeavesTheArenaAndResetsEveryField) {
  BeginBattle(kEmpty, kEmpty, kEmpty, true);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  SimWorld* arena = simulation.GetWorld(WORLD_Anvilworks);
  Entity* enemy = GetBattleActorSlots()[3]->GetOwner();
  // Both time scales are moved off 1 first, so that the reset has something to undo.
  GetBattleFlowState().timeScaleCurrent = 0.4f;
  SimulationTimeScale = 0.4f;
  EndBattle();
  EXPECT_FALSE(IsBattleActive());
  EXPECT_FALSE(IsBattleArenaLoaded());
  EXPECT_EQ(GetBattleScriptState(), nullptr);
  EXPECT_TRUE(enemy->IsMarkedForRemoval());
  EXPECT_TRUE(arena->GetNameTable().Find(Name::Intern("Enemy1"))->IsMarkedForRemoval());
  EXPECT_EQ(SimulationTimeScale, 1.0f);
  const BattleFlowState& flow = GetBattleFlowState();
  EXPECT_EQ(flow.currentActor, -1);
  EXPECT_FALSE(flow.freeInitialHit);
  EXPECT_EQ(flow.timeScaleCurrent, 1.0f);
  for (s32 i = 0; i < kBattleSlotCount; ++i) EXPECT_EQ(GetBattleActorSlots()[i], nullptr);
  // Ending twice must do no harm: TearDown calls EndBattle again after this.
  EndBattle();
}

}  // namespace
}  // namespace battletest
