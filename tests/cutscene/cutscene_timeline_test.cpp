// The timeline over commands that log their slot calls: order, clock,
// priming, preloading, the first frame, shots, enabled groups and teardown.
#include "cutscene/cutscene_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_manager.h"
#include "tests/cutscene/logging_commands.h"

using namespace cutscene_test;

namespace {

// Plain globals, because the sleep and service hooks are bare functions with no place for a
// pointer to the fixture.
u32 g_sleeps = 0;
void CountSleep(u32) { ++g_sleeps; }
u32 g_services = 0;
void CountService() { ++g_services; }

class Timeline : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterCutsceneCommandTypes();
    RegisterLoggedTypes();
    CutsceneManager::Create();
    // The timeline finds the disabled lighting groups through the current cutscene, so tests
    // switch groups off by adding them to running.
    CutsceneHelpers::Get()->SetCurrentCutscene(&running);
    CutsceneTimeline::SetSleepFunction(&CountSleep);
    CutsceneTimeline::SetServiceFunction(&CountService);
    g_sleeps = 0;
    g_services = 0;
    SlotLog().clear();
    // Made on the heap so that a test can delete it itself and look at what the destructor logs.
    timeline = new CutsceneTimeline;
  }
  void TearDown() override {
    // Comes before the hooks and the manager go, since the destructor may still end commands.
    // After the teardown tests the pointer is null and this does nothing.
    delete timeline;
    CutsceneTimeline::SetSleepFunction(nullptr);
    CutsceneTimeline::SetServiceFunction(nullptr);
    CutsceneManager::Destroy();
    SlotLog().clear();
  }
  // Appends without sorting, so a test that adds commands out of time order has to call Sort. The
  // returned pointer is for setting how the command behaves; the test does not delete it.
  template <class C>
  C* Add(const char* label, f32 startTime, u32 group = 0) {
    C* command = Make<C>(label, startTime, group);
    timeline->GetCommands().PushBack(command);
    return command;
  }
  // Made from its type and not through Make, so the shot has no label. Labels therefore writes
  // "shot" for it.
  CcStartShot* AddShot(f32 startTime) {
    CcStartShot* shot = static_cast<CcStartShot*>(CcStartShot::GetStaticType()->CreateObject());
    shot->StartTime = startTime;
    timeline->GetCommands().PushBack(shot);
    return shot;
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (CutsceneCommand* command : timeline->GetCommands()) {
      if (CutsceneTimeline::IsStartShot(command))
        labels.push_back("shot");
      else
        labels.push_back(LabelOf(command));
    }
    return labels;
  }

  Cutscene running;
  CutsceneTimeline* timeline = nullptr;
};

}  // namespace

TEST_F(Timeline, SortsByStartTimeThenKeyKeepingTiesInTextOrder) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  Add<Anim>("anim0", 0.0f);
  Add<Placement>("place1", 1.0f);
  Add<Origin>("origin0", 0.0f);
  Add<LightingGroup>("group0", 0.0f);
  Add<Placement>("place0a", 0.0f);
  Add<Placement>("place0b", 0.0f);
  timeline->Sort();
  const std::vector<std::string> expected = {"group0", "origin0", "place0a", "place0b", "anim0", "place1"};
  EXPECT_EQ(Labels(), expected);
  // A NaN time compares as equal to every time: the key decides.
  Anim* notANumber = Make<Anim>("nan", nan);
  Placement* later = Make<Placement>("later", 5.0f);
  // The placement has the smaller key, so it comes first in spite of its later time of 5.
  EXPECT_TRUE(CutsceneCommandBefore(later, notANumber));
  EXPECT_FALSE(CutsceneCommandBefore(notANumber, later));
  // These two were never added to the timeline, so the test has to free them.
  delete notANumber;
  delete later;
}

TEST_F(Timeline, TheClockStartsASixtiethBeforeZeroAndCommandsStartAMillisecondEarly) {
  Add<Anim>("early", 0.0005f);
  Add<Anim>("later", 0.03f);
  EXPECT_EQ(timeline->GetClock(), -0.016666668f);
  timeline->BeginPreload();
  timeline->Update(1.0f / 30.0f);
  // The first step ends at about 0.0167 s, past the command at 0.0005 but short of 0.029, where
  // the one at 0.03 becomes due. The second step reaches 0.05 and starts it. The expected value
  // repeats the same sum so that an exact comparison holds.
  EXPECT_EQ(timeline->GetCurrentTime(), -0.016666668f + 1.0f / 30.0f);
  EXPECT_NEAR(timeline->GetCurrentTime(), 1.0f / 60.0f, 1e-7f);
  EXPECT_EQ(timeline->GetStartCursor(), 1u);
  timeline->Update(1.0f / 30.0f);
  EXPECT_EQ(timeline->GetStartCursor(), 2u);
  EXPECT_TRUE(timeline->IsFinished());
}

TEST_F(Timeline, PrimingAsksEnabledCommandsOfTheFirstSixSecondsOnly) {
  running.disabledLightingGroups.PushBack(5);
  Add<Anim>("at6", 6.0f);
  Add<Anim>("off", 1.0f, 5);
  Add<Anim>("at601", 6.01f);
  timeline->Sort();
  timeline->BeginPreload();
  EXPECT_TRUE(timeline->IsPrimed());
  // Exactly 6 s still counts, 6.01 does not, and the disabled group is never asked. The argument
  // shows that priming passes a far-off time, not the 6 seconds that remain.
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{"at6:Preload(1000000000.000000)"}));
}

TEST_F(Timeline, AFirstStepOfSetUpCommandsWaitsForResourcesAtItsEnd) {
  Add<LightingGroup>("group", 0.0f);
  Add<Origin>("origin", 0.0f);
  // Priming asks once and the step's own pass asks again, so the blocking request is the first one
  // to be answered ready. That is why no sleep is needed.
  Add<Anim>("anim", 2.0f)->readyAfter = 2;
  timeline->BeginPreload();
  // Drops the request made by priming, so the log holds only what the step does.
  SlotLog().clear();
  timeline->Update(1.0f / 30.0f);
  // The times are what remains after the clock has moved to 1/60 s: 2 - 0.016667 = 1.983333 for
  // the animation, and slightly below zero for the commands at 0.
  const std::vector<std::string> expected = {
      // The step's own pass: the set-up commands are ready (and a little
      // late), the animation is not.
      "group:Preload(-0.016667)", "origin:Preload(-0.016667)", "anim:Preload(1.983333)",
      "group:EnterShot", "origin:EnterShot", "anim:EnterShot",
      "group:Start", "group:End", "origin:Start", "origin:End",
      "anim:PreloadBlocking(1.983333)",
  };
  EXPECT_EQ(SlotLog(), expected);
  EXPECT_EQ(g_sleeps, 0u);
  EXPECT_EQ(g_services, 1u);
}

TEST_F(Timeline, AFirstStepWaitsRightAfterItsFirstCommandThatIsNoSetUp) {
  Add<Origin>("origin", 0.0f);
  Add<Anim>("anim", 0.0f);
  Add<Anim>("late", 0.5f)->readyAfter = -1;
  timeline->BeginPreload();
  SlotLog().clear();
  timeline->Update(1.0f / 30.0f);
  // The late command never answers ready: 5000 passes, a sleep before all
  // but the first.
  std::vector<std::string> starts;
  // Keeps only starts and blocking requests, so the order shows where in the step the wait takes
  // place.
  for (const std::string& line : SlotLog())
    if (line.find(":Start") != std::string::npos || line.find("Blocking") != std::string::npos) starts.push_back(line);
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts[0], "origin:Start");
  EXPECT_EQ(starts[1], "anim:Start");
  EXPECT_EQ(starts[2].rfind("late:PreloadBlocking(", 0), 0u);
  // Two starts and 5000 requests: the wait gives up after a fixed number of passes, so a resource
  // that never arrives can't hold the timeline forever.
  EXPECT_EQ(starts.size(), 2u + 5000u);
  EXPECT_EQ(g_sleeps, 4999u);
  EXPECT_EQ(g_services, 5000u);
  // Later steps never wait again.
  timeline->Update(1.0f / 30.0f);
  // The late command is still not ready, yet the second step doesn't sleep, because only the first
  // step may wait.
  EXPECT_EQ(g_sleeps, 4999u);
}

TEST_F(Timeline, ACommandDoneBeforeItsUpdateEndsWithoutOne) {
  Anim* twice = Add<Anim>("twice", 0.0f);
  twice->updatesUntilDone = 2;
  Anim* never = Add<Anim>("never", 0.0f);
  never->updatesUntilDone = -1;
  timeline->BeginPreload();
  timeline->Update(1.0f / 30.0f);
  // The first step only starts the two; their updates begin with the next one.
  EXPECT_EQ(timeline->GetActive().Count(), 2u);
  SlotLog().clear();
  timeline->Update(1.0f / 30.0f);
  timeline->Update(1.0f / 30.0f);
  // The second update finishes "twice", and its End follows at once in the same step, before
  // "never" gets its update.
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{"twice:Update", "never:Update", "twice:Update", "twice:End",
                                             "never:Update"}));
  // Done by some other hand: ended at the next step, not updated.
  never->updatesUntilDone = 0;
  SlotLog().clear();
  timeline->Update(1.0f / 30.0f);
  EXPECT_EQ(SlotLog(), (std::vector<std::string>{"never:End"}));
  EXPECT_TRUE(timeline->IsFinished());
}

TEST_F(Timeline, ShotsRunFromOneStartShotToTheNext) {
  Add<Anim>("a", 0.0f);
  AddShot(0.0f);  // before "a": its key is the smaller
  Add<Anim>("b", 0.5f);
  AddShot(1.0f);
  Add<Anim>("c", 1.0f);
  AddShot(2.0f);
  Add<Anim>("d", 2.0f);
  timeline->Sort();
  ASSERT_EQ(Labels(), (std::vector<std::string>{"shot", "a", "b", "shot", "c", "shot", "d"}));
  EXPECT_EQ(timeline->CountShots(), 3u);
  timeline->BeginPreload();
  SlotLog().clear();
  // With the early start of the clock the four steps end at about 0.483, 0.983, 1.983 and 2.983 s.
  // Command b therefore starts in the second step, and the second and third shots open in the
  // steps after it.
  timeline->Update(0.5f);
  EXPECT_EQ(timeline->GetShotStart(), 0u);
  // The end is one past the shot's last command: indices 0 to 2 hold the shot command, a and b,
  // and 3 is the next shot command.
  EXPECT_EQ(timeline->GetShotEnd(), 3u);
  timeline->Update(0.5f);
  timeline->Update(1.0f);
  timeline->Update(1.0f);
  std::vector<std::string> shots;
  for (const std::string& line : SlotLog())
    if (line.find("Shot") != std::string::npos) shots.push_back(line);
  // The shot command itself logs nothing; the first shot holds it and "a"
  // and "b"; the second starts at its shot command.
  EXPECT_EQ(shots, (std::vector<std::string>{"a:EnterShot", "b:EnterShot", "a:LeaveShot", "b:LeaveShot",
                                             "c:EnterShot", "c:LeaveShot", "d:EnterShot"}));
}

TEST_F(Timeline, ATimelineWithoutStartShotIsOneShotAndAnEmptyOneIsFinishedAtOnce) {
  EXPECT_TRUE(timeline->IsFinished());
  EXPECT_EQ(timeline->GetDuration(), 0.0f);
  EXPECT_EQ(timeline->CountShots(), 1u);
  Add<Anim>("a", 0.0f);
  Add<Anim>("b", 3.0f);
  // The duration is the start time of the last command, not counting how long it then runs.
  EXPECT_EQ(timeline->GetDuration(), 3.0f);
  timeline->BeginPreload();
  timeline->Update(0.1f);
  EXPECT_EQ(timeline->GetShotEnd(), 2u);
  EXPECT_FALSE(timeline->IsFinished());
}

TEST_F(Timeline, DisabledGroupsAreSkippedButTheirShotsStillAdvance) {
  running.disabledLightingGroups.PushBack(7);
  AddShot(0.0f)->GroupID = 7;
  Add<Anim>("off", 0.0f, 7);
  AddShot(1.0f)->GroupID = 7;
  Add<Anim>("offToo", 1.0f, 7);
  // A lighting command runs even when its own group is disabled, unlike the animations beside it.
  Add<LightingGroup>("group", 1.0f, 7);
  Add<Anim>("free", 1.0f, 0);
  timeline->Sort();
  timeline->BeginPreload();
  timeline->Update(0.5f);
  timeline->Update(1.0f);
  // In sorted order the lighting command takes index 2 and the second shot command index 3. The
  // shot moves on to it although its group is disabled.
  EXPECT_EQ(timeline->GetShotStart(), 3u);
  for (const std::string& line : SlotLog()) {
    // The text also matches "offToo", and every kind of logged call is searched, so no slot of a
    // disabled command may have been called.
    EXPECT_EQ(line.find("off"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(SlotLog().begin(), SlotLog().end(), "group:Start"), SlotLog().end());
  EXPECT_NE(std::find(SlotLog().begin(), SlotLog().end(), "free:Start"), SlotLog().end());
}

TEST_F(Timeline, InstantiateClonesEveryCommandInStoredOrder) {
  // The later command is added first and the timeline is left unsorted, so the copy has to keep
  // the stored order.
  Anim* late = Add<Anim>("late", 2.0f, 3);
  Add<Origin>("early", 0.0f, 0);
  // Set on the source so that the checks below can show that a clone starts without these running
  // flags.
  late->started = true;
  late->skipping = true;
  CutsceneTimeline* copy = CutsceneTimeline::Instantiate(*timeline);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetCommands().Count(), 2u);
  Anim* cloned = static_cast<Anim*>(copy->GetCommands()[0]);
  EXPECT_EQ(cloned->GetType(), Anim::GetStaticType());
  EXPECT_STREQ(cloned->Label.CStr(), "late");
  EXPECT_EQ(cloned->StartTime, 2.0f);
  EXPECT_EQ(cloned->GroupID, 3u);
  EXPECT_FALSE(cloned->started);
  EXPECT_FALSE(cloned->skipping);
  EXPECT_EQ(copy->GetCommands()[1]->GetKey(), 0x500u);
  EXPECT_FALSE(copy->IsPrimed());
  delete copy;
  // Neither cloning nor deleting a copy that was never started calls any slot of a command.
  EXPECT_TRUE(SlotLog().empty());
}

namespace {

struct TeardownCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool prime;
  u32 steps;  // of 1 s
  std::vector<std::string> expected;
};

}  // namespace

class TimelineTeardown : public Timeline, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(TimelineTeardown, EndsWhatIsPendingAndLeavesTheShot) {
  const TeardownCase& c = GetParam();
  // The four commands cover one situation each: finished within the first step, still active,
  // disabled, and not reached, since one step of 1 s ends at about 0.983 s.
  Add<Anim>("done", 0.0f);
  Add<Anim>("running", 0.0f)->updatesUntilDone = -1;
  Add<Anim>("off", 5.0f, 9);
  Add<Anim>("ahead", 5.0f);
  running.disabledLightingGroups.PushBack(9);
  if (c.prime) timeline->BeginPreload();
  for (u32 i = 0; i < c.steps; ++i) timeline->Update(1.0f);
  SlotLog().clear();
  delete timeline;
  // TearDown deletes the pointer again, which does nothing once it is null.
  timeline = nullptr;
  EXPECT_EQ(SlotLog(), c.expected);
}

// In the primed case "done" gets no second End but still leaves the shot, while "ahead" gets its
// End although it never started. The disabled command does not appear in any of the cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimelineTeardown,
    ::testing::Values(
        TeardownCase{"NeverPrimedOnlyDeletes", false, 0, {}},
        TeardownCase{"PrimedButNotStartedEndsNothing", true, 0, {}},
        TeardownCase{"StartedEndsTheActiveThenTheUnreachedAndLeavesTheShot",
                     true,
                     1,
                     {"running:End(skipping)", "ahead:End(skipping)", "done:LeaveShot", "running:LeaveShot",
                      "ahead:LeaveShot"}},
        TeardownCase{"StartedWithoutPrimingEndsButSetsNoFlagsAndLeavesNoShot",
                     false,
                     1,
                     {"running:End", "ahead:End"}}),
    [](const ::testing::TestParamInfo<TeardownCase>& info) { return std::string(info.param.name); });
