/*
 * Checks that mouse input stays queued while no movie takes it, and that the manager can be
 * reached globally only during its lifetime.
 */
#include "ui/flash_movie_manager.h"

#include <gtest/gtest.h>

TEST(FlashMovieManager, MouseMessagesWaitInItsQueueUntilAMovieTakesThem) {
  FlashMovieManager ui;
  ui.OnMouse(true, 20, 10);
  // Position 5, 6 is packed as low and high word; the wheel's -240 becomes -6, one unit per 40.
  ui.OnMouseWheel(5u | (6u << 16), u32(u16(s16(-240))) << 16);
  ASSERT_EQ(ui.GetMouseQueue().Count(), 3u);
  EXPECT_EQ(ui.GetMouseQueue().At(0).kind, FlashMouseEvent::kButtonDown);
  EXPECT_EQ(ui.GetMouseQueue().At(1).kind, FlashMouseEvent::kMove);
  EXPECT_EQ(ui.GetMouseQueue().At(2).wheelDelta, -6.0f);
  EXPECT_EQ(ui.GetMouseQueue().At(2).y, 6);
  // No movie takes input: nothing was delivered, so nothing is dropped.
  ui.Advance(0.016f, 0);
  EXPECT_EQ(ui.GetMouseQueue().Count(), 3u);
}

TEST(FlashMovieManager, IsReachableWhileItExists) {
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
  {
    FlashMovieManager ui;
    EXPECT_EQ(FlashMovieManager::Get(), &ui);
  }
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
}
