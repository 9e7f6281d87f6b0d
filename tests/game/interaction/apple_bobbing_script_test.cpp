// The apple-bobbing station's "game" functions and the mission's
// apple-bobbed notification, called from a mission script against a
// bucket of the game world.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/interaction/co_apple_bobbing_bucket.h"
#include "game/interaction/co_bobbing_apple.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "tests/game/mission/mission_script_fixture.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace {

using missiontest::N;

// The score of 5 is the last number in the notification's log lines further down. No FloatingTime
// is given, so an apple keeps the component's own unless the script passes one.
constexpr const char* kApple =
    "Prototype Apple_Script : BaseEntity { Add CoTransform { } Add CoBobbingApple { Score = 5; IsGoodApple = true; } }\n";

class AppleBobbingScript : public missiontest::MissionScriptTest {
protected:
  // The bindings are registered ahead of the base class's SetUp, so they are already known when
  // the script side is set up.
  void SetUp() override {
    RegisterAppleBobbingScriptBindings();
    MissionScriptTest::SetUp();
    // A failed ASSERT in the base class only leaves the base class's function. Without this check
    // the set-up would go on with a half-built world.
    if (HasFatalFailure()) return;
    RegisterBuiltinPrototypes();
    // The result is dropped: the call is made for its effect, ahead of the parse whose text names
    // CoTransform.
    CoTransform::GetStaticType();
    ASSERT_TRUE(ParsePrototypeText(kApple, u32(std::strlen(kApple)), defined, false, "bobbing_script.proto"));
    mission = StartMission("Bobbing", "m");
    Entity* entity = MakeEntity("bucket");
    bucket = static_cast<CoAppleBobbingBucket*>(entity->AddComponentOfType(CoAppleBobbingBucket::GetStaticType()));
    // Two slots are enough to show both outcomes of AddBobbingApple: two apples fit and a third is
    // refused. The slots' positions do not matter here.
    bucket->SlotInfo.SetCount(2);
    // An entity without a bucket component, used as the wrong target in the script calls.
    MakeEntity("plain");
    // The domain goes to the script as a bare pointer under the global dom. lua_setglobal pops it,
    // so the stack is left as it was.
    lua_pushlightuserdata(state, GetKnownDomain(kKD_Player));
    lua_setglobal(state, "dom");
  }
  // Queued deletions are carried out first, while the world and the prototypes the apples were
  // made from still exist. The base class takes its part down last.
  void TearDown() override {
    world.GetWorld(0)->FlushDeletions();
    ReleaseDefinedPrototypes(defined);
    defined.Free();
    MissionScriptTest::TearDown();
  }
  // Counts live apples only: Get returns null for a slot whose apple has been deleted as well as
  // for one that never had any.
  u32 Apples() {
    u32 count = 0;
    for (AppleBobbingSlotInfo& slot : bucket->SlotInfo) count += slot.apple.Get() != nullptr ? 1 : 0;
    return count;
  }
  // Takes the first live apple in slot order, which says nothing about which apple was added
  // first.
  Entity* AnyApple() {
    for (AppleBobbingSlotInfo& slot : bucket->SlotInfo)
      if (Entity* apple = slot.apple.Get()) return apple;
    return nullptr;
  }

  Array<RTTIPrototype*> defined;
  Mission* mission = nullptr;
  CoAppleBobbingBucket* bucket = nullptr;
};

}  // namespace

TEST_F(AppleBobbingScript, BadCallsReturnNothingAndChangeNothing) {
  // Planted values that none of the calls below would write, so a rejected call that still stored
  // something would show.
  bucket->currentScore = 1;
  bucket->targetScore = 2;
  bucket->currentTime = bucket->maxTime = 3.0f;
  // The calls fail in different ways: too few or too many arguments, an entity without a bucket,
  // something that is no entity, an unknown prototype, and numbers that cannot be stored. In Lua
  // 0/0 is not a number and 1/0 is infinite, 1e12 does not fit a 32-bit score and 1e300 does not
  // fit a 32-bit float.
  const char* calls[] = {
      "game.AddBobbingApple(bucket, 'Apple_Script')",
      "game.AddBobbingApple(bucket, 'Apple_Script', dom, 1, 2)",
      "game.AddBobbingApple(plain, 'Apple_Script', dom)",
      "game.AddBobbingApple(42, 'Apple_Script', dom)",
      "game.AddBobbingApple(bucket, 'No_Such_Apple', dom)",
      "game.AddBobbingApple(bucket, 'Apple_Script', dom, 0/0)",
      "game.AddBobbingApple(bucket, 'Apple_Script', dom, 1/0)",
      "game.SetBobbingAppleScore(bucket, 4)",
      "game.SetBobbingAppleScore(plain, 4, 5)",
      "game.SetBobbingAppleScore(bucket, 0/0, 5)",
      "game.SetBobbingAppleScore(bucket, 4, -1/0)",
      "game.SetBobbingAppleScore(bucket, 4, 1e12)",
      "game.SetBobbingTime(bucket)",
      "game.SetBobbingTime('nobody', 5)",
      "game.SetBobbingTime(bucket, 0/0)",
      "game.SetBobbingTime(bucket, 1e300)",
      "game.SetCountdownEnded(bucket)",
      "game.SetCountdownEnded(plain, true)",
      "game.SetBobbingGameWon(bucket, true, true)",
      "game.SetBobbingGameWon(nil, true)",
      "game.SetBobbingGameCompleted(plain, true)",
      "game.GetBobbingGameWon()",
      "game.GetBobbingGameWon(plain)",
      "game.GetBobbingGameCompleted(bucket, true)",
      "game.GetBobbingGameCompleted(m)",
  };
  // "#0" means that no value came back at all, unlike "#1,false", which is the answer of a valid
  // call that was refused.
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  EXPECT_EQ(Apples(), 0u);
  EXPECT_EQ(bucket->currentScore, 1);
  EXPECT_EQ(bucket->targetScore, 2);
  EXPECT_EQ(bucket->currentTime, 3.0f);
  EXPECT_EQ(bucket->maxTime, 3.0f);
  EXPECT_FALSE(bucket->countdownEnded || bucket->gameWon || bucket->gameCompleted);
}

TEST_F(AppleBobbingScript, TheFunctionsSetTruncatedScoresTheTimeAndTheFlagsAndSpawnApplesWhileSlotsAreFree) {
  // Scores are cut towards zero, not rounded down: 3.9 becomes 3 and -2.7 becomes -2, where
  // rounding down would give -3.
  EXPECT_EQ(Results("game.SetBobbingAppleScore(bucket, 3.9, -2.7)"), "#0");
  EXPECT_EQ(bucket->currentScore, 3);
  EXPECT_EQ(bucket->targetScore, -2);
  // One call sets both the time left and the length of the whole game, so the clock starts full.
  EXPECT_EQ(Results("game.SetBobbingTime(bucket, 12.5)"), "#0");
  EXPECT_EQ(bucket->currentTime, 12.5f);
  EXPECT_EQ(bucket->maxTime, 12.5f);
  EXPECT_EQ(Results("game.SetCountdownEnded(bucket, true)"), "#0");
  EXPECT_TRUE(bucket->countdownEnded);
  EXPECT_EQ(Results("game.SetBobbingGameWon(bucket, true)"), "#0");
  EXPECT_EQ(Results("game.GetBobbingGameWon(bucket)"), "#1,true");
  EXPECT_EQ(Results("game.GetBobbingGameCompleted(bucket)"), "#1,false");
  EXPECT_EQ(Results("game.SetBobbingGameCompleted(bucket, true)"), "#0");
  EXPECT_EQ(Results("game.GetBobbingGameCompleted(bucket)"), "#1,true");

  EXPECT_EQ(Results("game.AddBobbingApple(bucket, 'Apple_Script', dom, nil)"), "#1,true");
  // Only one apple exists at this point, so AnyApple is sure to return the one just added.
  Entity* first = AnyApple();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetComponent<CoBobbingApple>()->FloatingTime, 5.0f) << "nil keeps the prototype's time";
  EXPECT_EQ(Results("game.AddBobbingApple(bucket, 'Apple_Script', dom, 2.5)"), "#1,true");
  EXPECT_EQ(Apples(), 2u);
  EXPECT_EQ(Results("game.AddBobbingApple(bucket, 'Apple_Script', dom)"), "#1,false") << "no free slot";
}

TEST_F(AppleBobbingScript, TheNotificationReportsOneAppleWithItsScoreAndTheScriptAsksAgainForTheNext) {
  ASSERT_NE(Pointer("game.NotifyOnAppleBobbed(bucket, m)"), nullptr);
  EXPECT_EQ(bucket->GetListenerCount(), 1u);
  // Asking again from the callback must not hear the same apple twice.
  Run("Hook = function(self, n, callback) game.NotifyOnAppleBobbed(bucket, m) end");
  EXPECT_EQ(Results("game.AddBobbingApple(bucket, 'Apple_Script', dom)"), "#1,true");
  EXPECT_EQ(Results("game.AddBobbingApple(bucket, 'Apple_Script', dom)"), "#1,true");
  Entity* apple = AnyApple();
  // The hook registers a new notification while the bucket is still telling its listeners about
  // this apple. The single log line below shows that the newcomer is not told in the same round.
  bucket->RemoveApple(apple, true);
  EXPECT_EQ(TakeLog(), "OnAppleBobbed ptr true 5");
  EXPECT_EQ(bucket->GetListenerCount(), 1u) << "the first left, the next one waits";
  // Without the hook nobody asks again, so the second apple uses up the last notification and the
  // listener count drops to 0.
  Run("Hook = nil");
  bucket->RemoveApple(AnyApple(), false);
  EXPECT_EQ(TakeLog(), "OnAppleBobbed ptr false 5");
  EXPECT_EQ(bucket->GetListenerCount(), 0u);
}

TEST_F(AppleBobbingScript, ARemovedNotificationLeavesTheBucketsListAndAPlainEntityTakesNone) {
  void* notification = Pointer("game.NotifyOnAppleBobbed(bucket, m)");
  ASSERT_NE(notification, nullptr);
  // The notification is handed back to the script as a plain pointer, since RemoveNotification
  // takes the value NotifyOnAppleBobbed returned.
  lua_pushlightuserdata(state, notification);
  lua_setglobal(state, "n");
  EXPECT_EQ(Results("game.RemoveNotification(n, m)"), "#0");
  // The listener count is read only after a tick, so nothing is claimed about the moment
  // RemoveNotification returns.
  Tick();
  EXPECT_EQ(bucket->GetListenerCount(), 0u) << "a deleted notification is no longer told";
  ASSERT_NE(Pointer("game.NotifyOnAppleBobbed(plain, m)"), nullptr);
  // Only the plain entity's notification is counted; the removed one no longer is.
  EXPECT_EQ(mission->GetActiveNotificationCount(), 1u) << "stays active, never fires";
}
