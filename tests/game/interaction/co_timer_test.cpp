/*
 * Drives timers by hand with fixed steps and checks the countdown and the expiry messages
 * delivered. The remaining time starts at the duration, falls with each Update and may run below
 * zero after the one message.
 */
#include "game/interaction/co_timer.h"

#include <gtest/gtest.h>

#include "tests/game/interaction/world_object_fixture.h"

namespace {

using worldobjecttest::WorldObjectFixture;

class TimerTest : public WorldObjectFixture {
protected:
  CoTimer* Timer(f32 duration) {
    Entity* entity = Thing("TimedThing");
    auto* timer = static_cast<CoTimer*>(CoTimer::GetStaticType()->CreateObject());
    // Set before attaching, so the countdown starts from this duration.
    timer->SetDuration(duration);
    entity->AddComponent(timer);
    return timer;
  }
};

TEST_F(TimerTest, ATwoSecondTimerTickedByHalfSecondsExpiresOnceAtTheFourthUpdate) {
  CoTimer* timer = Timer(2.0f);
  EXPECT_EQ(timer->GetRemaining(), 2.0f);
  // 2.0 - 4 * 0.5 reaches zero at update 4; updates 5 and 6 carry it on to -1 without a second
  // message.
  for (int i = 1; i <= 6; ++i) {
    timer->Update(0.5f);
    EXPECT_EQ(TakeDelivered("TimerExpiredMessage").size(), i == 4 ? 1u : 0u) << "update " << i;
  }
  EXPECT_EQ(timer->GetRemaining(), -1.0f);
  EXPECT_EQ(timer->GetElapsed(), 3.0f) << "duration minus remaining";
}

TEST_F(TimerTest, AZeroDurationNeverFires) {
  CoTimer* timer = Timer(0.0f);
  for (int i = 0; i < 5; ++i) timer->Update(0.5f);
  EXPECT_TRUE(TakeDelivered("TimerExpiredMessage").empty());
}

TEST_F(TimerTest, AddingTimeRestartsAnExpiredTimerAndExtendsARunningOne) {
  CoTimer* expired = Timer(0.0f);
  expired->AddTime(3.0f);
  EXPECT_EQ(expired->GetRemaining(), 3.0f);
  EXPECT_EQ(expired->GetDuration(), 3.0f);
  CoTimer* running = Timer(2.0f);
  running->Update(0.5f);
  running->AddTime(3.0f);
  // 2.0 - 0.5 + 3.0 = 4.5. The duration becomes this new remaining time, not 2 + 3 = 5.
  EXPECT_EQ(running->GetRemaining(), 4.5f);
  EXPECT_EQ(running->GetDuration(), 4.5f);
}

TEST_F(TimerTest, ThePrototypeDurationStartsTheCountdownWhenAttached) {
  DefinePrototypes("Prototype TimerTestBomb : BaseEntity { Add CoTransform { } Add CoTimer { Duration=1.5; } }");
  Entity* bomb = Spawn("TimerTestBomb");
  ASSERT_NE(bomb, nullptr);
  EXPECT_EQ(bomb->GetComponent<CoTimer>()->GetRemaining(), 1.5f);
}

}  // namespace
