/*
 * Checks how a monster in the world notices the player, starts a battle and reacts to its outcome.
 * The fixture spawns a monster from a small prototype, and the tests step its state machine by
 * hand in tenths of a second, separately from the battle, which is driven through UpdateBattle and
 * TickUntil. A pounce or a bash leads to a battle; a win queues the monster for deletion, and a
 * loss puts it into a truce before it is idle again.
 */
#include <gtest/gtest.h>

#include "game/battle/battle_hud_data.h"
#include "game/battle/co_monster_encounter.h"
#include "game/interaction/co_waypoint_walking.h"
#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {

constexpr f32 kMonsterStep = 0.1f;

class MonsterEncounterTest : public BattleFixture {
protected:
  // The encounter type is fetched before the prototype text is parsed, because that text names
  // CoMonsterEncounter as a component to add.
  void SetUp() override {
    BattleFixture::SetUp();
    if (HasFatalFailure()) return;
    CoMonsterEncounter::GetStaticType();
    DefinePrototypes("Prototype TestMonster : BaseEntity { Add CoTransform { } Add CoMonsterEncounter { } }\n");
  }

  // A monster at the origin facing +Z, fighting one trowbog.
  CoMonsterEncounter* Monster(const char* name = "Monster_Test") {
    // Yields null when the spawn fails, so a test that wants a clean failure must check the result
    // before using it.
    Entity* entity = Spawn("TestMonster");
    if (entity == nullptr) return nullptr;
    entity->SetName(Name::Intern(name));
    auto* encounter = entity->GetComponent<CoMonsterEncounter>();
    encounter->CombatProtos.PushBack(Name::Intern("L1TrowbogMelee"));
    return encounter;
  }

  // Advances only the monster's state machine; an active battle does not move with it. Ten steps
  // make one second.
  static void Step(CoMonsterEncounter* monster, int steps = 1) {
    for (int i = 0; i < steps; ++i) monster->GetStateMachine()->Update(kMonsterStep);
  }

  static std::string StateOf(CoMonsterEncounter* monster) {
    return monster->GetStateMachine()->GetCurrentState()->GetType()->Name.Text();
  }

  // Runs the battle to its end, won or lost.
  void FinishBattle(bool win) {
    // The battle has to reach its action state before hit points are changed. A win empties every
    // occupied enemy slot, while a loss only needs slot 0 emptied. A failed assertion here leaves
    // this helper but not the calling test.
    ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
    if (win) {
      for (s32 slot = kBattlePartySlots; slot < kBattleSlotCount; ++slot)
        if (CoBattleActor* enemy = GetBattleActorSlots()[slot]) enemy->currentHitPoints = 0;
    } else {
      GetBattleActorSlots()[0]->currentHitPoints = 0;
    }
    // The loop is capped at 400 updates, about 13 seconds of battle time, so a battle that does
    // not end fails the assertion below instead of hanging the run.
    for (int i = 0; i < 400 && IsBattleActive(); ++i) UpdateBattle(1.0f / 30.0f);
    ASSERT_FALSE(IsBattleActive());
  }
};

TEST_F(MonsterEncounterTest, TheDefaultsMakeAHittableEnemyThatFramesTheCamera) {
  CoMonsterEncounter* monster = Monster();
  ASSERT_NE(monster, nullptr);
  EXPECT_EQ(monster->PounceDistance, 2.75f);
  EXPECT_EQ(monster->GetInteractionDistance(), 2.0f);
  EXPECT_EQ(monster->GetInteractionDistanceSquared(), 4.0f);
  EXPECT_EQ(monster->HUDAnimationName, Name::Intern("PailBash"));
  EXPECT_TRUE(monster->AllowEnemy);
  EXPECT_TRUE(monster->CameraFraming);
  EXPECT_TRUE(monster->Hittable);
  EXPECT_FALSE(monster->KickOutDuringCS);
  EXPECT_EQ(StateOf(monster), "CoMonsterEncounter::Idle");
}

// Height and ground distance are judged apart. The first player is 2.9 up and 2.7 ahead, almost 4
// units away in a straight line, and is still pounced on. Both limits are exclusive: a height of
// 3.0 either way and a distance of 2.75 fail. The diagonal case is sqrt(1.9² + 1.9²) = 2.69 away
// and passes. Exactly sideways is not in front, but 0.01 forward is.
TEST_F(MonsterEncounterTest, APlayerCloseInFrontAndNotTooFarAboveIsPouncedOn) {
  struct Case {
    vec3 player;
    bool pounce;
  } cases[] = {
      {vec3(0, 2.9f, 2.7f), true},   {vec3(0, 3.0f, 0.5f), false}, {vec3(0, -3.0f, 0.5f), false},
      {vec3(0, 0, 2.75f), false},    {vec3(1.9f, 0, 1.9f), true},  {vec3(0, 0, -1.0f), false},
      {vec3(1.0f, 0, 0), false},     {vec3(1.0f, 0, 0.01f), true},
  };
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  for (const Case& c : cases) {
    CoMonsterEncounter* monster = Monster();
    player->GetComponent<CoTransform>()->SetWorldPosition(c.player);
    Step(monster);
    EXPECT_EQ(monster->IsPouncing(), c.pounce) << c.player.x << " " << c.player.y << " " << c.player.z;
    // Each case spawns a new monster at the same spot, so the old one is queued for deletion and
    // its state machine stopped first.
    monster->GetOwner()->QueueDelete();
    monster->GetStateMachine()->Stop();
  }
}

TEST_F(MonsterEncounterTest, WithoutALocalPlayerNothingHappens) {
  CoMonsterEncounter* monster = Monster();
  // Twenty steps are 2 s, longer than the 1.5 s between a pounce and its battle, so a wrongly
  // started pounce would show up here.
  Step(monster, 20);
  EXPECT_TRUE(monster->IsIdle());
  EXPECT_FALSE(IsBattleActive());
}

TEST_F(MonsterEncounterTest, APounceStartsTheBattleAfterOneAndAHalfSecondsAndAWinRemovesTheMonster) {
  Entity* player = GivePlayer();
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 2));
  CoMonsterEncounter* monster = Monster("Monster_Trowbog");
  Step(monster);
  ASSERT_TRUE(monster->IsPouncing());
  // The first step only begins the pounce. Fourteen more make 1.4 s, short of the 1.5 s, and the
  // two after that reach 1.6 s, which keeps both checks clear of rounding in the summed time.
  Step(monster, 14);
  EXPECT_FALSE(IsBattleActive()) << "not before 1.5 s";
  Step(monster, 2);
  ASSERT_TRUE(IsBattleActive());
  EXPECT_FALSE(GetBattleFlowState().freeInitialHit) << "a pounce gives the party no first hit";
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  ASSERT_NE(GetBattleActorSlots()[3], nullptr);
  EXPECT_EQ(GetBattleActorSlots()[3]->GetOwner()->GetPrototypeName(), Name::Intern("L1TrowbogMelee"));
  Step(monster, 5);
  EXPECT_TRUE(IsBattleActive()) << "one battle only";

  FinishBattle(true);
  EXPECT_EQ(g_results, (std::vector<std::string>{"Won 25"}));
  EXPECT_TRUE(monster->GetOwner()->IsDeleteQueued());
}

// A battle won for no experience is still won.
TEST_F(MonsterEncounterTest, TheResultsWonFlagDecidesNotItsExperience) {
  struct Case {
    bool won;
    s32 experience;
    bool removed;
  } cases[] = {{true, 0, true}, {true, 25, true}, {false, 0, false}, {false, 5, false}};
  Entity* player = GivePlayer();
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 2));
  for (const Case& c : cases) {
    CoMonsterEncounter* monster = Monster();
    // One step begins the pounce and fifteen more make up its 1.5 s.
    Step(monster, 16);
    ASSERT_TRUE(IsBattleActive());
    // The battle is ended early and its result built by hand, so that won and experience can
    // disagree: a win worth 0 must remove the monster, and a loss carrying 5 must not. The message
    // goes to the player, and the monster reacts to it from there.
    EndBattle();
    auto* result = static_cast<BattleResultMessage*>(BattleResultMessage::GetStaticType()->CreateObject());
    result->won = c.won;
    result->experience = c.experience;
    Message* message = result;
    SendMessage(&message, player);
    EXPECT_EQ(monster->GetOwner()->IsDeleteQueued(), c.removed) << c.won << " " << c.experience;
    EXPECT_EQ(monster->IsInTruce(), !c.removed);
    monster->GetOwner()->QueueDelete();
    monster->GetStateMachine()->Stop();
  }
}

// The player starts behind the monster, within reach of a hit but outside the pounce, so the
// battle can only come from Interact.
TEST_F(MonsterEncounterTest, ALostBattleGivesThreeSecondsOfTruceAndTheBashCountsEachMonsterOnce) {
  UseAllAchievements();
  Entity* player = GivePlayer();
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, -1));
  CoMonsterEncounter* monster = Monster("Monster_Bashed");
  Step(monster);
  ASSERT_TRUE(monster->IsIdle()) << "behind it: no pounce";
  EXPECT_FALSE(monster->CanInteract(player, 1.0f, false)) << "only hits reach it";
  ASSERT_TRUE(monster->CanInteract(player, 1.0f, true));
  // The count is compared with its value at the start, so the test does not depend on what the
  // rules begin with.
  const u32 bashes = rules->MonsterPailBashes;
  monster->Interact(player);
  EXPECT_EQ(StateOf(monster), "CoMonsterEncounter::Attacked");
  EXPECT_EQ(rules->MonsterPailBashes, bashes + 1);
  EXPECT_FALSE(monster->CanInteract(player, 1.0f, true)) << "not while attacked";
  Step(monster, 16);
  ASSERT_TRUE(IsBattleActive());
  EXPECT_TRUE(GetBattleFlowState().freeInitialHit) << "a bash gives the party the first hit";
  FinishBattle(false);
  EXPECT_TRUE(monster->IsInTruce());
  EXPECT_FALSE(monster->CanInteract(player, 1.0f, true)) << "not during the truce";
  // The player now stands where an idle monster would pounce, which shows that the truce holds it
  // back. It must last through 2.9 s and be over by 3.1 s.
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 2));
  Step(monster, 29);
  EXPECT_TRUE(monster->IsInTruce());
  Step(monster, 2);
  EXPECT_TRUE(monster->IsIdle());

  // Back behind the monster, so that the second fight also starts with a bash and not a pounce.
  player->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, -1));
  monster->Interact(player);
  EXPECT_EQ(StateOf(monster), "CoMonsterEncounter::Attacked");
  EXPECT_EQ(rules->MonsterPailBashes, bashes + 1) << "the same monster counts once";
}

// The order of the cases matters, since each state takes over the walker as the last one left it.
// Idle follows both halting states and so proves that it releases the walker; Passive comes after
// Idle and only proves that it does not halt.
TEST_F(MonsterEncounterTest, PassiveNoMoveAndTruceHaltTheWalkerAndIdleLetsItGoOn) {
  DefinePrototypes(
      "Prototype TestWalkingMonster : BaseEntity { Add CoTransform { } Add CoWaypointWalking { } "
      "Add CoMonsterEncounter { } }\n");
  Entity* entity = Spawn("TestWalkingMonster");
  ASSERT_NE(entity, nullptr);
  auto* monster = entity->GetComponent<CoMonsterEncounter>();
  auto* walker = entity->GetComponent<CoWaypointWalking>();
  ASSERT_NE(walker, nullptr);
  struct Case {
    const char* state;
    bool halted;
  } cases[] = {
      {"CoMonsterEncounter::PassiveNoMove", true}, {"CoMonsterEncounter::Idle", false},
      {"CoMonsterEncounter::Passive", false},      {"CoMonsterEncounter::Truce", true},
      {"CoMonsterEncounter::Idle", false},
  };
  for (const Case& c : cases) {
    monster->SwitchTo(c.state);
    EXPECT_EQ(walker->halted, c.halted) << c.state;
  }
}

}  // namespace
}  // namespace battletest
