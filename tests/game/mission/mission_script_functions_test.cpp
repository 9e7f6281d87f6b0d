// The mission tree's "game" and "debug" script functions, called from a
// main script state on a plain mission tree with a game world.
#include "game/mission/mission_script_functions.h"

#include <cmath>
#include <limits>

#include "game/mission/mission_notification.h"
#include "tests/game/mission/mission_script_fixture.h"

using missiontest::MissionScriptTest;
namespace mt = missiontest;

namespace {

// Checks what the script functions hand back to Lua and what they change in the mission tree. Each
// test runs short Lua calls through the fixture and often compares a text of the results: "#0"
// stands for no return value and "#1,nil" for a single nil, so the two are told apart.
// StartMission takes the mission's name and the Lua global through which later calls reach it.
// Effects that show up as script events are read with TakeLog, for the timers after a Tick has let
// the due ones fire.
class MissionFunctions : public MissionScriptTest {};

}  // namespace

TEST_F(MissionFunctions, BadArgumentsGiveNothingAndMakeNoNotification) {
  Mission* m = StartMission("Quest", "m");
  MakeEntity("hero");
  // A pointer that names nothing the game knows.
  static int foreignThing = 0;
  lua_pushlightuserdata(state, &foreignThing);
  lua_setglobal(state, "foreign");
  // An empty table has the Lua type of a mission's table but leads to no mission, so a check of
  // the type alone would let it through.
  Run("stranger = {}");
  const char* calls[] = {
      // wrong counts
      "game.FailMission()", "game.CancelMission(m, 1)", "game.CompleteMission(m, 1)", "game.EndMission()",
      "game.EndMission(m, true, 1)", "game.GetMissionName()", "game.IsMissionStarted(m, 1)",
      "game.GetGameMission(1)", "game.GetGoMission(1)", "game.GetExclusiveMission(1)", "game.GetMission()",
      "game.SetMissionTitleAndDescription(m, 'a')", "game.GetMissionParent()", "game.GetDomainForMission()",
      "game.ClearDomain()", "game.LoadMissionDataState(m)", "game.LoadMissionDataState(m, 'a', 1, 2, 3, 4)",
      "game.PreloadMissionCutscene(m)", "game.EnableCancelTriggers()", "game.GetMissionContact()",
      "game.NotifyOnTimer(1)", "game.NotifyOnTimer(1, m, 'a', 1)", "game.NotifyOnKilled(hero)",
      "game.NotifyOnCelebrationDone(hero, m)", "game.NotifyOnAccomplishment('a')",
      "game.NotifyOnItemReceived('a', 1, hero)", "game.NotifyOnMessageReceived(hero, m)",
      "game.NotifyOnBattleFinished(hero)", "game.NotifyOnTriggerEntered('box')",
      "game.NotifyOnTriggerExited('box', m, hero, 1)", "game.NotifyOnEntOfTypeEnteredTrigger('box', m)",
      "game.NotifyOnEntOfTypeExitedTrigger('box', m, 'a', 1)", "game.NotifyOnSayLineDone('a', hero)",
      "game.NotifyOnDialogSetDone('a', hero)", "game.NotifyOnEntityOnScreen(hero, m)",
      "game.NotifyOnEntityOnScreen(hero, m, hero, 1, 2)", "game.NotifyOnCutsceneDone(hero, 'a')",
      "game.NotifyOnEntityPathableToPoint(hero, 1, 2, m)", "game.NotifyOnAppleBobbed(hero)",
      "game.RemoveNotification(foreign)",
      // non-missions
      "game.GetMissionName(stranger)", "game.IsMissionStarted('Quest')", "game.GetMissionParent(5)",
      "game.GetMissionContact(stranger)", "game.NotifyOnTimer(1, stranger)", "game.NotifyOnKilled(hero, 'Quest')",
      "game.NotifyOnCelebrationDone(hero, 'a', hero)", "game.NotifyOnAccomplishment('a', stranger)",
      "game.NotifyOnItemReceived('a', 1, hero, nil)", "game.NotifyOnMessageReceived(hero, 'a', {})",
      "game.NotifyOnBattleFinished(hero, hero)", "game.NotifyOnTriggerEntered('box', stranger)",
      "game.NotifyOnSayLineDone('a', hero, stranger)", "game.NotifyOnDialogSetDone('a', hero, 1)",
      "game.NotifyOnEntityOnScreen(hero, stranger, hero)", "game.NotifyOnCutsceneDone(hero, 'a', stranger)",
      "game.NotifyOnEntityPathableToPoint(hero, 1, 2, 3, stranger)", "game.NotifyOnAppleBobbed(hero, stranger)",
      // non-entities and foreign light userdata
      "game.NotifyOnKilled('nobody', m)", "game.NotifyOnKilled(foreign, m)", "game.NotifyOnKilled({}, m)",
      "game.NotifyOnCelebrationDone(m, 'a', m)", "game.NotifyOnItemReceived('a', 1, 'nobody', m)",
      "game.NotifyOnMessageReceived(foreign, 'a', m)", "game.NotifyOnBattleFinished(5, m)",
      "game.NotifyOnTriggerEntered('box', m, 'nobody')", "game.NotifyOnSayLineDone('a', foreign, m)",
      "game.NotifyOnDialogSetDone('a', 'nobody', m)", "game.NotifyOnEntityOnScreen(hero, m, 'nobody')",
      "game.NotifyOnEntityOnScreen(foreign, m, hero)", "game.NotifyOnCutsceneDone(foreign, 'a', m)",
      "game.NotifyOnCutsceneDone('nobody', 'a', m)", "game.NotifyOnEntityPathableToPoint(foreign, 1, 2, 3, m)",
      "game.NotifyOnAppleBobbed('nobody', m)", "game.RemoveNotification(foreign, m)",
      "game.RemoveNotification(hero, m)", "game.RemoveNotification('text', m)",
      "game.ClearDomain(stranger)", "game.ClearDomain(hero)",
  };
  // The expected text is "#0" and not "#1,nil": a refused call pushes no value at all. The call is
  // printed on failure because the loop hides which row it was.
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  // Looked at after all the rows, some of which call End, Cancel and Complete on the live mission
  // m with a wrong count. No refused row may have left a notification on it or changed its state
  // first. No Tick has run, so the status is still the one it was made with.
  EXPECT_EQ(m->GetActiveNotificationCount(), 0u);
  EXPECT_EQ(m->GetStatus(), kMS_Unstarted);
  EXPECT_FALSE(m->HasEnded());
}

// The function takes the notification and its owner, and a pair that does not match changes
// nothing. Both outcomes return "#0", so the counts, not the results, show what was removed.
TEST_F(MissionFunctions, RemoveNotificationRetiresOnlyThatMissionsOwnNotification) {
  Mission* m = StartMission("Quest", "m");
  Mission* other = StartMission("Side", "other");
  // A time of 0 makes both timers due at the first Tick, so whichever is still registered then
  // appears in the log.
  Run("mine = game.NotifyOnTimer(0, m, 'Mine') theirs = game.NotifyOnTimer(0, other, 'Theirs')");
  EXPECT_EQ(Results("game.RemoveNotification(theirs, m)"), "#0");
  EXPECT_EQ(m->GetActiveNotificationCount(), 1u);
  EXPECT_EQ(other->GetActiveNotificationCount(), 1u) << "another mission's notification is not touched";
  EXPECT_EQ(Results("game.RemoveNotification(mine, m)"), "#0");
  EXPECT_EQ(m->GetActiveNotificationCount(), 0u);
  Tick();
  // A removed timer that still fired would add "OnTimerExpired Mine" here.
  EXPECT_EQ(TakeLog(), "OnTimerExpired Theirs");
  // Freed since: the old pointer is compared, never read.
  EXPECT_EQ(Results("game.RemoveNotification(mine, m)"), "#0");
}

// Covers the inputs for which a plain C++ cast from double to s32 has no defined result: NaN, the
// infinities and finite values outside the range.
TEST_F(MissionFunctions, CountsAreTruncatedWithNaNAsZeroAndTheEndsSaturated) {
  struct Case {
    double value;
    s32 count;
  };
  // Truncation goes toward zero: -2.9 gives -2, where rounding down would give -3. The lowest s32
  // is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus is
  // applied.
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e12, 2147483647},
      {-1e12, -2147483647 - 1},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {-std::numeric_limits<double>::infinity(), -2147483647 - 1},
  };
  for (const Case& c : cases) {
    // Pushing from C++ hands over the exact double, NaN and infinities included. The pop after the
    // check keeps the stack at the same height for the next case.
    lua_pushnumber(state, c.value);
    EXPECT_EQ(ScriptCountArg(state, -1), c.count) << c.value;
    lua_pop(state, 1);
  }
}

// Without an argument the call names no mission. When no exclusive mission is active either, the
// game mission must not be completed in its place.
TEST_F(MissionFunctions, CompleteMissionWithNothingActiveDoesNothing) {
  EXPECT_EQ(Results("game.GetExclusiveMission()"), "#1,nil");
  EXPECT_EQ(Results("game.CompleteMission()"), "#0");
  EXPECT_FALSE(rules.root->IsCompleted());
  EXPECT_EQ(TakeLog(), "");
}

TEST_F(MissionFunctions, EndMissionWithTrueTellsTheParentDuringTheCall) {
  Mission* parent = StartMission("Outer", "outer");
  StartMission("Inner", "inner", parent);
  // Replacing the field on the live table is enough, because the event is looked up by name when
  // it is raised.
  Run("outer.SubMissionInterrupted = function(self, name) Log[#Log + 1] = 'parent told ' .. name end");
  // With true the end takes effect inside the call: the parent's event runs and the child leaves
  // the active children without a Tick. The event is the interrupted one because nothing
  // completed, failed or cancelled Inner first.
  EXPECT_EQ(Results("game.EndMission(inner, true)"), "#0");
  EXPECT_EQ(TakeLog(), "parent told Inner");
  EXPECT_EQ(parent->GetActiveChildren().Count(), 0u);
}

TEST_F(MissionFunctions, GetDomainForMissionFallsBackToTheParentUnlessAskedForItsOwn) {
  // The mission releases its domain when it goes.
  Domain* domain = new Domain(mt::N("OuterDomain"));
  Mission* parent = StartMission("Outer", "outer");
  parent->SetDomain(domain);
  StartMission("Inner", "inner", parent);
  // Light userdata compare equal in Lua when their addresses match, so the scripts below can test
  // with == that they got this very domain.
  lua_pushlightuserdata(state, domain);
  lua_setglobal(state, "outerDomain");
  EXPECT_EQ(Eval("game.GetDomainForMission(inner) == outerDomain"), "true");
  // With true the parent is not asked. Inner has no domain of its own, so a single nil comes back.
  EXPECT_EQ(Results("game.GetDomainForMission(inner, true)"), "#1,nil");
  EXPECT_EQ(Eval("game.GetDomainForMission(outer, true) == outerDomain"), "true");
}

TEST_F(MissionFunctions, MissionQueriesAnswerForTheTree) {
  Mission* m = StartMission("Quest", "m");
  EXPECT_EQ(Results("game.GetMissionName(m)"), "#1,'Quest'");
  // A mission starts at the tree's tick and not when it is made, so the answer changes after Tick.
  EXPECT_EQ(Results("game.IsMissionStarted(m)"), "#1,false");
  Tick();
  EXPECT_EQ(Results("game.IsMissionStarted(m)"), "#1,true");
  EXPECT_EQ(Results("game.GetGameMission()"), "#1,mission Game");
  EXPECT_EQ(Results("game.GetMission('Quest')"), "#1,mission Quest");
  EXPECT_EQ(Results("game.GetMission('Nobody')"), "#1,nil");
  EXPECT_EQ(Results("game.GetMissionParent(m)"), "#1,mission Game");
  // Extra arguments are ignored here, unlike in GetGameMission(1), which the table of bad calls
  // expects to give nothing.
  EXPECT_EQ(Results("game.GetActiveMission(1, 2)"), "#1,mission Quest");
  EXPECT_EQ(Results("game.GetExclusiveMission()"), "#1,mission Quest");
  // These two give no value at all here, while GetMission with an unknown name gives one nil.
  EXPECT_EQ(Results("game.GetGoMission()"), "#0");
  EXPECT_EQ(Results("game.GetPrimaryMission()"), "#0");
  EXPECT_EQ(Results("game.SetMissionTitleAndDescription(m, 'QUEST001', 'QUEST002')"), "#0");
  EXPECT_STREQ(m->GetTitleLineCode().Text(), "QUEST001");
  EXPECT_STREQ(m->GetDescriptionLineCode().Text(), "QUEST002");
  EXPECT_EQ(Results("game.PrintMissionTree()"), "#0");
  EXPECT_EQ(Results("game.GetMissionContact(m)"), "#0");
}

// A missing or nil name becomes "Test". A number is not taken as a name and leaves it empty, which
// is why the last log entry ends in a space.
TEST_F(MissionFunctions, NotifyOnTimerWithoutANameIsCalledTest) {
  StartMission("Quest", "m");
  ASSERT_NE(Pointer("game.NotifyOnTimer(0, m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnTimer(0, m, nil)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnTimer(0, m, 7)"), nullptr);
  Tick();
  EXPECT_EQ(TakeLog(), "OnTimerExpired Test | OnTimerExpired Test | OnTimerExpired ");
}

// "#0" is also the answer to bad arguments, so a script cannot tell an unknown entity from a
// malformed call. A name that is found gives one userdata, the notification itself.
TEST_F(MissionFunctions, NotifyOnKilledWithAnUnknownNameReturnsNoValueAtAll) {
  StartMission("Quest", "m");
  EXPECT_EQ(Results("game.NotifyOnKilled('Nobody', m)"), "#0");
  MakeEntity("Somebody");
  EXPECT_EQ(Results("game.NotifyOnKilled('Somebody', m)"), "#1,userdata");
}

TEST_F(MissionFunctions, CancelTriggersStayEnabledUntilAScriptOrTheSettingsSayOtherwise) {
  EXPECT_EQ(Results("game.AreCancelTriggersEnabled(1, 2)"), "#1,true");
  EXPECT_EQ(Results("game.EnableCancelTriggers(false)"), "#0");
  EXPECT_EQ(Results("game.AreCancelTriggersEnabled()"), "#1,false");
  // The C++ setter writes the same state that the script functions read and write, so it undoes
  // the script's false: the last write wins.
  SetCancelTriggersEnabled(true);
  EXPECT_EQ(Results("game.AreCancelTriggersEnabled()"), "#1,true");
}

TEST_F(MissionFunctions, TheDebugAidsReadTheirArgumentAndGiveNothing) {
  StartMission("Quest", "m");
  // No tick runs in this test, so the timer is still registered when its pointer is printed.
  Run("timer = game.NotifyOnTimer(5, m)");
  for (const char* call : {"debug.PrintNotification(timer)", "debug.PrintNotification({})", "debug.RsLogLabel('x')",
                           "debug.RsLogLabel()"})
    EXPECT_EQ(Results(call), "#0") << call;
}
