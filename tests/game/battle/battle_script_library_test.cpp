/*
 * Calls the battle's Lua library from script text inside a started battle and compares the results
 * and the battle's data with fixed expectations. Run executes a chunk and gives an empty string
 * when it succeeds; Eval gives an expression's results as text joined by commas. Scripts number
 * the six actor slots from 1, while the C++ arrays count from 0, so actor 4 in a chunk is slot 3
 * in the checks. The battle has to be started before a chunk runs. The flow state, slots, HUD data
 * and camera are shared globals, so several tests reset them or rely on what the previous case
 * left.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/random/random.h"
#include "core/text/line_code.h"
#include "effects/effect_instance.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_script_library.h"
#include "game/player/co_controller_wisp_player.h"
#include "ui/lv_hud.h"
#include "tests/game/battle/battle_library_fixture.h"

namespace battlelibtest {
namespace {

using battletest::kEmpty;

TEST(BattleScriptLibraryTable, HoldsTheSixtySixRowsInOrderThenARowWithoutAName) {
  static const char* const kNames[] = {
      "Include", "LoadCSV", "Trace", "LineCode", "Round", "Random", "RandomInt", "Rumble", "IsPS3", "IsDLC",
      "IsSystemUIVisible", "ClearStickyCutsceneSkip", "SetTutorialMinigameHack", "GetCandyBagAttackBonus",
      "GetPlayerLevel", "GetElapsedTime", "GetCurrentActor", "GetCurrentAction", "GetCurrentTarget",
      "GetGamepadInput", "GetQTEResult", "GetProtoName", "GetUIName", "GetGameEntityName", "GetMonsterAI",
      "GetLevel", "GetEquippedItem", "GetHealth", "SetHealth", "GetMaxHealth", "SetMaxHealth", "HideEnemies",
      "HideParty", "PlayCutscene", "IsCutsceneActive", "PlaySound2D", "PlaySound3D", "PlayMusic", "IsMusicPlaying",
      "PlayEffect", "PlayNamedEffect", "StopNamedEffect", "PlayAnim", "IsAnimating", "TalkBubble", "StatusText",
      "TutorialText", "PopupNumber", "ActivateItem", "IsInputActive", "SpawnEnemy", "KillEnemy", "ReplaceEnemy",
      "TeleportActor", "SetOverrideStance", "SetRewards", "WinBattle", "LoseBattle", "SetPaused", "GetPaused",
      "SetCameraData", "ChangeCamera", "SetInputMode", "SetRunAwayEnabled", "UnlockAchievement",
      "SetOverrideHitReact"};
  // The loop below indexes up to 65, so a name added to or dropped from the list stops the build
  // instead of shifting the comparison or reading past the end.
  static_assert(sizeof kNames / sizeof kNames[0] == 66);
  const luaL_Reg* rows = GetBattleScriptLibrary();
  for (u32 i = 0; i < 66; ++i) {
    ASSERT_NE(rows[i].name, nullptr) << i;
    EXPECT_STREQ(rows[i].name, kNames[i]) << i;
    EXPECT_NE(rows[i].func, nullptr) << kNames[i];
  }
  // A row with null name and function ends a luaL_Reg array; registration walks the rows until it
  // meets it.
  EXPECT_EQ(rows[66].name, nullptr);
  EXPECT_EQ(rows[66].func, nullptr);
}

TEST_F(BattleLibraryFixture, RoundGoesHalfAwayFromZeroAndRandomIntStaysInItsRange) {
  StartBattle();
  // An ASSERT that fails inside StartBattle returns from StartBattle alone. Without this check the
  // test would go on with no battle behind it.
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* expression;
    const char* expected;
  };
  // A missing or non-numeric argument rounds as 0, and surplus ones are ignored. RandomInt is
  // stricter: a limit below 1, NaN or text gives no result at all. select('#', ...) counts
  // results, which tells "nothing" apart from a returned nil.
  const Case cases[] = {
      {"Round(-2.5)", "-3"},  {"Round(2.5)", "3"},         {"Round(0.49)", "0"},
      {"Round()", "0"},       {"Round('x')", "0"},         {"Round(1.5, 'ignored')", "2"},
      {"RandomInt(1)", "1"},  {"select('#', RandomInt(0))", "0"}, {"select('#', RandomInt(-4))", "0"},
      {"select('#', RandomInt(0/0))", "0"}, {"select('#', RandomInt('x'))", "0"},
      {"IsPS3()", "false"},   {"select('#', Trace(1, 2))", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // These draws aren't predicted, so just the range is checked: 1 to 3 with a limit, and 1 to
  // 2147483646, two below 2^31, without one.
  for (int i = 0; i < 50; ++i) {
    const double n = std::stod(Eval("RandomInt(3)"));
    EXPECT_TRUE(n == 1 || n == 2 || n == 3) << n;
    const double big = std::stod(Eval("RandomInt()"));
    EXPECT_TRUE(big >= 1 && big <= 2147483646.0) << big;
  }
}

TEST_F(BattleLibraryFixture, RandomIsTheNextDrawScaledInSinglePrecisionAndRandomIntOfNIsOnePlusTheRemainder) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  // The copy is taken before the script draws, so it yields the same sequence as the global
  // generator. Both stay in step as long as each script call uses one draw and nothing else draws
  // in between.
  Random copy = GlobalRandom(0);
  // Called through the C API rather than Eval, so the number is compared exactly and not after a
  // trip through text.
  lua_getglobal(L(), "Random");
  lua_call(L(), 0, 1);
  EXPECT_EQ(lua_tonumber(L(), -1), double(Random::ToUnit(copy.Next())));
  lua_pop(L(), 1);
  // A draw of 20 would give 1 + 20 % 7 = 7, and a draw of 21 would give 1.
  const u32 next = copy.Next();
  EXPECT_EQ(Eval("RandomInt(7)"), std::to_string(1 + next % 7));
}

TEST_F(BattleLibraryFixture, LineCodesAreUpperCasedAndMayCarryAStar) {
  // Text exists for the upper-case code alone, so the lower-case and mixed-case requests succeed
  // only if the library changes the case before the lookup.
  LineCode::SetTextSource([](LineCode code) -> const char* {
    return std::strcmp(LineCode::GetName(code), "ABCDEFGHIJK") == 0 ? "Hello there" : nullptr;
  });
  StartBattle();
  const Name none;
  struct Case {
    const char* expression;
    const char* expected;
  };
  // A code has eleven letters, with an optional star in front. A well-formed code without text
  // gives one empty string, while five or twelve letters give no result.
  const Case cases[] = {
      {"LineCode('abcdefghijk')", "Hello there"}, {"LineCode('*aBcDeFgHiJk')", "Hello there"},
      {"LineCode('ZZZZZZZZZZZ')", ""},            {"select('#', LineCode('short'))", "0"},
      {"select('#', LineCode('abcdefghijkl'))", "0"}, {"select('#', LineCode())", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // The source is a setting of LineCode as a whole, so it is taken out again and later tests don't
  // see this text.
  LineCode::SetTextSource(nullptr);
}

TEST_F(BattleLibraryFixture, HealthIsClampedToItsRangeRevivesAboveZeroAndNeverFellsTheActor) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  CoBattleActor* hero = GetBattleActorSlots()[0];
  ASSERT_NE(hero, nullptr);
  ASSERT_EQ(hero->HitPoints, 30);
  struct Case {
    const char* chunk;
    s32 health;
    s32 maximum;
  };
  // Health is cut to a whole number and held between 0 and the maximum: 99 becomes 30, -5 and NaN
  // become 0. The actor number is cut as well, so 1.9 means actor 1. The maximum never goes below
  // 1, and lowering it leaves the current health alone, which is why 30 stands beside a maximum of
  // 1.
  const Case cases[] = {
      {"SetHealth(1, 12)", 12, 30},        {"SetHealth(1, 99)", 30, 30},      {"SetHealth(1, -5)", 0, 30},
      {"SetHealth(1.9, 7.9)", 7, 30},      {"SetHealth(1, 0/0)", 0, 30},      {"SetHealth(1, 1e300)", 30, 30},
      {"SetMaxHealth(1, 0)", 30, 1},       {"SetMaxHealth(1, -1e300)", 30, 1}, {"SetMaxHealth(1, 40)", 30, 40},
  };
  for (const Case& c : cases) {
    // Both values are restored before each case, since the cases share one actor.
    hero->HitPoints = 30;
    hero->currentHitPoints = 30;
    ASSERT_EQ(Run(c.chunk), "") << c.chunk;
    EXPECT_EQ(hero->currentHitPoints, c.health) << c.chunk;
    EXPECT_EQ(hero->HitPoints, c.maximum) << c.chunk;
    // Holds for the cases that end at 0 too: SetHealth by itself doesn't put an actor down.
    EXPECT_TRUE(hero->isUp) << c.chunk;
  }
  // Reads what the last case left behind, the raised maximum of 40 with health still at 30.
  EXPECT_EQ(Eval("GetHealth(1), GetMaxHealth(1)"), "30,40");
  hero->isUp = false;
  hero->currentHitPoints = 0;
  ASSERT_EQ(Run("SetHealth(1, 5)"), "");
  EXPECT_TRUE(hero->isUp) << "above 0 revives";
}

TEST_F(BattleLibraryFixture, TheCurrentActorAndTargetAreNilOutsideATurnAndNumberedFromOneInside) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  BattleFlowState& flow = GetBattleFlowState();
  // -1 stands for no actor and no target, which scripts see as nil rather than as number 0.
  flow.currentActor = -1;
  flow.currentTarget = -1;
  EXPECT_EQ(Eval("GetCurrentActor(), GetCurrentTarget(), GetCurrentAction()"), "nil,nil,nil");
  // Slot 0 must come out as 1 and slot 4 as 5. Slot 0 also shows that a zero index isn't taken for
  // "none".
  flow.currentActor = 0;
  flow.currentTarget = 4;
  flow.currentAction.SetText("attack");
  EXPECT_EQ(Eval("GetCurrentActor(), GetCurrentTarget(), GetCurrentAction()"), "1,5,attack");
  flow.currentAction.SetText("");
  EXPECT_EQ(Eval("GetCurrentAction()"), "nil");
}

TEST_F(BattleLibraryFixture, InputModesAreSetByNameAndAnUnknownNameKeepsTheMode) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* name;
    BattleInputMode mode;
    bool active;
  };
  // The order of the rows matters. Names are case-sensitive, so "Action" and the empty name are
  // unknown and leave the dialog mode set by the row before them. Input counts as active in the
  // four modes other than noinput and default.
  const Case cases[] = {{"noinput", kBATTLEINPUT_NoInput, false}, {"default", kBATTLEINPUT_Default, false},
                        {"action", kBATTLEINPUT_Action, true},    {"party", kBATTLEINPUT_Party, true},
                        {"partydead", kBATTLEINPUT_PartyDead, true}, {"dialog", kBATTLEINPUT_Dialog, true},
                        {"Action", kBATTLEINPUT_Dialog, true},    {"", kBATTLEINPUT_Dialog, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("SetInputMode('") + c.name + "')"), "");
    EXPECT_EQ(GetBattleFlowState().inputMode, c.mode) << c.name;
    EXPECT_EQ(Eval("IsInputActive()"), c.active ? "true" : "false") << c.name;
  }
}

TEST_F(BattleLibraryFixture, RewardsIgnoreANegativeExperienceClampCandyAndKeepNamedItems) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  BattleFlowState& flow = GetBattleFlowState();
  struct Case {
    const char* chunk;
    s32 xp;
    s32 candy;
  };
  // The rows build on one another, as the rewards aren't reset. A negative experience keeps the
  // earlier 25 while a negative candy count becomes 0; NaN sets both to 0. 1e12 is held at the
  // largest s32 and 3.7 is cut to 3. With a single argument the call does nothing, so the last row
  // repeats the values before it.
  const Case cases[] = {{"SetRewards(25, 10)", 25, 10},   {"SetRewards(-1, -4)", 25, 0},
                        {"SetRewards(0/0, 0/0)", 0, 0},   {"SetRewards(1e12, 3.7)", 2147483647, 3},
                        {"SetRewards(8)", 2147483647, 3}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.chunk), "") << c.chunk;
    EXPECT_EQ(flow.xpReward, c.xp) << c.chunk;
    EXPECT_EQ(flow.candyReward, c.candy) << c.chunk;
  }
  ASSERT_EQ(Run("SetRewards(1, 1, '', 'InventoryItems/NoSuchItem')"), "");
  EXPECT_EQ(flow.treatRewards.Count(), 0u) << "empty and unknown item names add nothing";
}

TEST_F(BattleLibraryFixture, WrongCountsEmptySlotsUnknownResourcesAndForeignPointersDoNothing) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  // Constants such as kBATTLEANIM_Attack are light userdata as well, so the Lua type alone can't
  // tell them from this made-up pointer. PlayAnim has to turn it down by its value, without
  // reading through it.
  lua_pushlightuserdata(L(), reinterpret_cast<void*>(uintptr_t(0x5A5A0003)));
  lua_setglobal(L(), "foreign");
  CoBattleActor* hero = GetBattleActorSlots()[0];
  const s32 health = hero->currentHitPoints;
  // A copy, not a reference: the comparisons after the loop need the values from before the calls.
  const BattleFlowState before = GetBattleFlowState();
  // Each call returns nothing and changes nothing below.
  const char* const calls[] = {
      "GetHealth(0)", "GetHealth(7)", "GetHealth(2)", "GetHealth(0/0)", "GetHealth(-1e300)", "GetHealth(1, 2)",
      "GetHealth()", "SetHealth(1)", "SetHealth(3, 5)", "SetHealth(1, 5, 6)",
      "GetMaxHealth(6)", "SetMaxHealth(9, 1)", "GetProtoName()", "GetProtoName(3)", "GetUIName(8)",
      "GetGameEntityName(4)", "GetMonsterAI(1)", "GetLevel(0)", "GetEquippedItem(1)", "GetEquippedItem(4)",
      "KillEnemy(1)", "KillEnemy(6)", "KillEnemy()", "ReplaceEnemy(4, 'NoSuchPrototype')", "ReplaceEnemy(6, 'Robot')",
      "SpawnEnemy('NoSuchPrototype', 'Enemy3')", "SpawnEnemy('Robot')", "TeleportActor(1, 'NoSuchLocator')",
      "TeleportActor(1)", "PlayAnim(1, 'No/Such/Anim')", "PlayAnim(1, foreign)", "PlayAnim(9, kBATTLEANIM_Attack)",
      "PlayAnim(1)", "SetOverrideStance(1, 'No/Such/Stance')", "SetOverrideHitReact(5)",
      "PlayCutscene('No/Such/Cutscene')", "PlayCutscene(1, 'No/Such/Cutscene')", "PlayCutscene(1)",
      "PlayCutscene('Sample/Intro', false, 3)", "PlayCutscene(1, 'Sample/Intro', '$Zuzirez', true, false, 6)",
      "PlaySound2D('')", "PlaySound2D()", "PlaySound3D(2, 'SFX/Test')", "PlaySound3D(1, '')",
      "PlayEffect('No/Such/Effect')", "PlayEffect(2, 'Effects/Spark')", "PlayEffect()",
      "PlayNamedEffect('n', 'No/Such/Effect')", "PlayNamedEffect('n', 2, 'Effects/Spark')",
      "PlayNamedEffect('n')", "StopNamedEffect('nothing')", "StopNamedEffect()", "TalkBubble(9, 'x')",
      "TalkBubble(1)", "PopupNumber(0, 1)", "PopupNumber(1)", "ActivateItem(4)", "ActivateItem(2)",
      "SetCameraData('No/Such/Data')", "SetCameraData()", "ChangeCamera()", "ChangeCamera(7)",
      "SetInputMode()", "SetInputMode(2)", "SetRewards()", "SetRewards(1, 2, 'a', 'b', 'c', 'd')",
      "WinBattle(1)", "LoseBattle(true)", "SetPaused()", "SetRunAwayEnabled()", "SetTutorialMinigameHack()",
      "GetQTEResult(1)", "GetPaused(1)", "Include('')", "Include('No/Such/Script.lua')", "Include()",
      "LoadCSV('No/Such/Table')", "LoadCSV()", "Rumble(1, 2)", "Rumble(1, 2, 0/0)", "UnlockAchievement()",
      "ClearStickyCutsceneSkip(1)", "GetCandyBagAttackBonus(1)", "HideEnemies()", "HideParty(1, 2)",
      "IsMusicPlaying(1)"};
  for (const char* call : calls) {
    EXPECT_EQ(Eval(std::string("select('#', ") + call + ")"), "0") << call;
  }
  const BattleFlowState& after = GetBattleFlowState();
  EXPECT_EQ(hero->currentHitPoints, health);
  EXPECT_EQ(after.inputMode, before.inputMode);
  EXPECT_EQ(after.requestedState, before.requestedState);
  EXPECT_EQ(after.xpReward, before.xpReward);
  EXPECT_EQ(after.paused, before.paused);
  // The failed ReplaceEnemy(4, ...) must leave the old enemy standing, so the new prototype has to
  // be resolved before the old actor is removed.
  EXPECT_EQ(GetBattleActorSlots()[3] != nullptr, before.actors[3] != nullptr);
  // The failed spawns and ReplaceEnemy(6, 'Robot') must not fill the free slot.
  EXPECT_EQ(GetBattleActorSlots()[5], nullptr);
  EXPECT_EQ(GetNamedEffectCount(), 0u);
  EXPECT_EQ(GetPendingBattleCameraChange(), nullptr);
  EXPECT_FALSE(CutsceneManager::IsCutscenePlaying());
}

TEST_F(BattleLibraryFixture, SpawnEnemyFillsTheFreeSlotsThenAnswersZero) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(GetBattleActorSlots()[5], nullptr);
  // Slot 5 is the one free enemy slot, so the script gets 6. The second call finds all slots taken
  // and returns 0, which is a result and not an empty return.
  EXPECT_EQ(Eval("SpawnEnemy('L1TrowbogMelee', 'Enemy3')"), "6");
  EXPECT_EQ(PositionOf(5), battletest::kLocators[5].position);
  EXPECT_EQ(Eval("SpawnEnemy('L1TrowbogMelee', 'Enemy3')"), "0");
}

TEST_F(BattleLibraryFixture, ReplaceEnemyKeepsHomeAndHealthAndAPartySlotStaysEmpty) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  CoBattleActor* old = GetBattleActorSlots()[3];
  ASSERT_NE(old, nullptr);
  // Set to values of the test's own, so finding 44 and 17 on the replacement shows that they were
  // carried over and didn't come from its prototype.
  old->HitPoints = 44;
  old->currentHitPoints = 17;
  const vec3 home = old->homePosition;
  ASSERT_EQ(Run("ReplaceEnemy(4, 'Robot')"), "");
  CoBattleActor* fresh = GetBattleActorSlots()[3];
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->GetOwner()->GetPrototypeName(), Name::Intern("Robot"));
  EXPECT_EQ(fresh->HitPoints, 44);
  EXPECT_EQ(fresh->currentHitPoints, 17);
  EXPECT_EQ(fresh->homePosition, home);
  EXPECT_EQ(PositionOf(3), home);
  // The old entity is queued for deletion and not destroyed at once, so its pointer can still be
  // read here.
  EXPECT_TRUE(old->GetOwner()->IsDeleteQueued());
  // Fetched before the call, because the slot is null afterwards and no longer leads to the
  // entity.
  Entity* hero = GetBattleActorSlots()[0]->GetOwner();
  // For a party slot the old actor goes, but no new one is made, even though the prototype exists.
  ASSERT_EQ(Run("ReplaceEnemy(1, 'Robot')"), "");
  EXPECT_EQ(GetBattleActorSlots()[0], nullptr);
  EXPECT_TRUE(hero->IsDeleteQueued());
}

TEST_F(BattleLibraryFixture, KillEnemyCountsItsExperienceAndTheCandyBagBonusFollowsTheBag) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("KillEnemy(4, false)"), "");
  EXPECT_EQ(GetBattleActorSlots()[3], nullptr);
  // Experience is added when the enemy is removed and doesn't wait for the victory.
  EXPECT_EQ(GetBattleFlowState().xpReward, 25);
  EXPECT_EQ(Eval("GetCandyBagAttackBonus()"), "0") << "no player entity";
}

TEST_F(BattleLibraryFixture, PlayCutsceneBindsTheActorOrThePartyAndPlaysInTheArenaWorld) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  CutsceneManager* manager = CutsceneManager::Get();
  struct Case {
    const char* chunk;
    std::vector<std::string> bound;
  };
  // The type of the first argument picks the form. With an actor number, that actor is bound as
  // "$Zuzirez" unless another name is given; nil keeps this default, and a true fifth argument
  // adds the party. With the cutscene name first, the one flag decides whether the party is bound.
  // One member is in the party, so "$Party1" alone appears.
  const Case cases[] = {
      {"PlayCutscene(1, 'Sample/Intro')", {"$Zuzirez"}},
      {"PlayCutscene(4, 'Sample/Intro', '$Monster', false)", {"$Monster"}},
      {"PlayCutscene(1, 'Sample/Intro', nil, nil, true)", {"$Party1", "$Zuzirez"}},
      {"PlayCutscene('Sample/Intro', true)", {"$Party1"}},
      {"PlayCutscene('Sample/Intro')", {}},
  };
  for (const Case& c : cases) {
    manager->StopAllCutscenes(false);
    // Counted after the stop, so the new cutscene is the entry at this index even if stopped ones
    // are still listed.
    const u32 before = manager->GetPlayListCount();
    ASSERT_EQ(Run(c.chunk), "") << c.chunk;
    ASSERT_EQ(manager->GetPlayListCount(), before + 1) << c.chunk;
    CutsceneRef* ref = manager->GetPlayListRef(before);
    ASSERT_NE(ref, nullptr);
    // World 3 is the arena's; the cutscene must not play in the world the player explores.
    EXPECT_EQ(ref->GetPlayCopy()->worldIndex, 3u) << c.chunk;
    std::vector<std::string> bound;
    // The names are collected in this fixed order, so the expected lists follow it and say nothing
    // about the order of binding.
    for (const char* name : {"$Party1", "$Party2", "$Party3", "$Zuzirez", "$Monster"})
      if (ref->GetPlayCopy()->namedActors.Find(Name::Intern(name)) != nullptr) bound.push_back(name);
    EXPECT_EQ(bound, c.bound) << c.chunk;
  }
  CutsceneRef* aligned = nullptr;
  manager->StopAllCutscenes(false);
  ASSERT_EQ(Run("PlayCutscene(4, 'Sample/Intro')"), "");
  aligned = manager->GetPlayListRef(manager->GetPlayListCount() - 1);
  ASSERT_NE(aligned, nullptr);
  // Moving the point (0, 0, 0) by the origin matrix yields its translation, which is compared with
  // the home position and not with where the actor stands now.
  EXPECT_EQ(mat4::TransformPoint3(aligned->GetPlayCopy()->origin, vec3(0, 0, 0)), GetBattleActorSlots()[3]->homePosition) << "aligned to the actor's home";
  EXPECT_EQ(aligned->GetPlayCopy()->namedActors.Find(Name::Intern("$Zuzirez")), GetBattleActorSlots()[3]->GetOwner());
}

TEST_F(BattleLibraryFixture, ANamedEffectUnderAUsedNameStopsTheOldOneAndKeepsTheNew) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("PlayNamedEffect('glow', 'Effects/Spark')"), "");
  ASSERT_EQ(GetNamedEffectCount(), 1u);
  // The same name with the actor form of the call. Had the old effect kept its entry, the count
  // would be 2.
  ASSERT_EQ(Run("PlayNamedEffect('glow', 1, 'Effects/Spark')"), "");
  EXPECT_EQ(GetNamedEffectCount(), 1u);
  ASSERT_EQ(Run("StopNamedEffect('glow', true)"), "");
  EXPECT_EQ(GetNamedEffectCount(), 0u);
}

TEST_F(BattleLibraryFixture, StatusPopupsAndStampTriggersReachTheHudDataWhileTheArenaIsLoaded) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  BattleHUDData& hud = GetBattleHUDData();
  // The HUD data is global and may hold entries from the start of the battle; emptying the lists
  // makes the indexes and counts below exact.
  hud.popupNumbers.SetCount(0);
  hud.stampTriggers.SetCount(0);
  ASSERT_EQ(Run("StatusText('Ouch', 2) TutorialText('Press A') PopupNumber(4, 12.9, true) PopupNumber(1, 0/0) "
                "ActivateItem(1)"),
            "");
  EXPECT_STREQ(hud.statusText.CStr(), "Ouch");
  // The expiry is a point on the battle clock, not a duration: at 1.5 seconds elapsed it would be
  // 3.5. No tick runs between the call and this line, so the values match exactly.
  EXPECT_EQ(hud.statusTextExpiry, GetBattleFlowState().elapsed + 2.0);
  EXPECT_STREQ(hud.tutorialText.CStr(), "Press A");
  ASSERT_EQ(hud.popupNumbers.Count(), 2u);
  // Actor 4 is stored as slot 3 and 12.9 is cut to 12. The second popup shows 0 for NaN, so such a
  // number is still displayed rather than dropped.
  EXPECT_EQ(hud.popupNumbers[0].slot, 3u);
  EXPECT_EQ(hud.popupNumbers[0].value, 12);
  EXPECT_TRUE(hud.popupNumbers[0].flag);
  EXPECT_EQ(hud.popupNumbers[1].value, 0);
  ASSERT_EQ(hud.stampTriggers.Count(), 1u);
  // Called without arguments, both functions clear their text.
  ASSERT_EQ(Run("StatusText() TutorialText()"), "");
  EXPECT_STREQ(hud.statusText.CStr(), "");
  EXPECT_STREQ(hud.tutorialText.CStr(), "");
}

TEST_F(BattleLibraryFixture, ChangeCameraBlendsNothingWithoutATimeAndAFifthOfASecondForTrue) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* chunk;
    f32 progressAfterATick;
  };
  // Progress after one tick of 1/30 second. No time or false cuts at once, giving 1. True blends
  // over 0.18 seconds, so one tick reaches about 0.185; half a second reaches about 0.067. Each
  // row names another camera than the row before it.
  const Case cases[] = {{"ChangeCamera('Wide')", 1.0f},
                        {"ChangeCamera('PlayerTurn1', false)", 1.0f},
                        {"ChangeCamera('Wide', true)", (1.0f / 30.0f) / 0.18f},
                        {"ChangeCamera('PlayerTurn1', 0.5)", (1.0f / 30.0f) / 0.5f}};
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.chunk), "") << c.chunk;
    ASSERT_NE(GetPendingBattleCameraChange(), nullptr) << "applied at the next tick, not at once";
    TickBattleCamera(1.0f / 30.0f);
    EXPECT_EQ(GetPendingBattleCameraChange(), nullptr);
    EXPECT_NEAR(GetBattleCameraBlendProgress(), c.progressAfterATick, 1e-5f) << c.chunk;
  }
  // The camera is looked up by name in the newly set data. After one tick a single operator is
  // left, with no second one to blend from.
  ASSERT_EQ(Run("SetCameraData('Battle/Cameras/Other') ChangeCamera('Wide')"), "");
  TickBattleCamera(1.0f / 30.0f);
  EXPECT_EQ(GetBattleCameraOperatorCount(), 1u);
  EXPECT_STREQ(GetBattleCameraOperatorName(), "Wide");
}

TEST_F(BattleLibraryFixture, TheLoopsOfTheScriptsSeeTheBattleClockAndPause) {
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Eval("type(heard)"), "table") << "the start-up script of the scratch root ran";
  ASSERT_EQ(Run("SetPaused(true) SetTutorialMinigameHack(1) SetRunAwayEnabled(false)"), "");
  // A reference, so the requests made further down show through it without fetching the state
  // again.
  const BattleFlowState& flow = GetBattleFlowState();
  EXPECT_TRUE(flow.paused);
  EXPECT_TRUE(flow.tutorialPause);
  EXPECT_FALSE(flow.runAwayEnabled);
  EXPECT_EQ(Eval("GetPaused(), GetQTEResult()"), "true,false");
  ASSERT_EQ(Run("WinBattle()"), "");
  EXPECT_EQ(flow.requestedState, kBATTLE_Victory);
  // No tick runs between the two calls, so the defeat replaces a victory that was requested but
  // not yet carried out.
  ASSERT_EQ(Run("LoseBattle()"), "");
  EXPECT_EQ(flow.requestedState, kBATTLE_Defeat);
}

TEST_F(BattleLibraryFixture, TalkBubblesNameTheSpeakerAndHangFromTheHead) {
  Entity* player = GivePlayer();
  ASSERT_NE(player, nullptr);
  auto* controller =
      static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
  ASSERT_NE(controller, nullptr);
  // The HUD comes from the local player's controller, so the player, the controller and the HUD
  // have to exist before a bubble can be shown.
  controller->CreateHUD();
  LVHUD* hud = GetLocalPlayerHUD();
  ASSERT_NE(hud, nullptr);
  StartBattle();
  ASSERT_FALSE(HasFatalFailure());
  // The bubble takes the speaker's name from this field of the actor, not from the script call.
  GetBattleActorSlots()[3]->MonsterName.SetText("Trowbog");
  ASSERT_EQ(Run("TalkBubble(4, 'Grr', true)"), "");
  // The actor stands in the arena world: the battle's bubble.
  const TalkBubble& bubble = hud->GetBattleBubble();
  EXPECT_STREQ(bubble.text.CStr(), "Grr");
  EXPECT_STREQ(bubble.characterName.CStr(), "Trowbog");
  EXPECT_TRUE(hud->ShowsTalkBubbleFor(GetBattleActorSlots()[3]->GetOwner()));
  EXPECT_FALSE(hud->GetExploreBubble().active);
  EXPECT_TRUE(bubble.showButton);
  EXPECT_EQ(bubble.placementHint, s32(kSLPH_NONE));
  EXPECT_EQ(bubble.joint, Name::Intern("Head"));
  EXPECT_EQ(bubble.screenOffset.x, 0.0f);
  EXPECT_EQ(bubble.screenOffset.y, 0.0f);
  // Without arguments the call takes the bubble down, whoever is speaking.
  ASSERT_EQ(Run("TalkBubble()"), "");
  EXPECT_FALSE(hud->ShowsTalkBubbleFor(GetBattleActorSlots()[3]->GetOwner()));
}

}  // namespace
}  // namespace battlelibtest
