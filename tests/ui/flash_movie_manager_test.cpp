#include "ui/flash_movie_manager.h"

#include <gtest/gtest.h>

TEST(FlashMovieManager, QueuesButtonChangesAndMovesButNotRepeats) {
  FlashMovieManager ui;
  ui.QueueMouseState(false, 20, 10);  // first position: a move
  ui.QueueMouseState(false, 20, 10);  // nothing changed
  ui.QueueMouseState(true, 20, 10);   // button only
  ui.QueueMouseState(true, 25, 12);   // move only
  ui.QueueMouseState(false, 30, 14);  // button, then move
  ASSERT_EQ(ui.GetMouseEventCount(), 5u);
  const FlashMouseEvent& first = ui.GetMouseEvent(0);
  EXPECT_EQ(first.type, FlashMouseEvent::kMove);
  EXPECT_EQ(first.x, 10);
  EXPECT_EQ(first.y, 20);
  EXPECT_EQ(ui.GetMouseEvent(1).type, FlashMouseEvent::kButton);
  EXPECT_TRUE(ui.GetMouseEvent(1).leftDown);
  EXPECT_EQ(ui.GetMouseEvent(2).type, FlashMouseEvent::kMove);
  EXPECT_EQ(ui.GetMouseEvent(3).type, FlashMouseEvent::kButton);
  EXPECT_FALSE(ui.GetMouseEvent(3).leftDown);
  EXPECT_EQ(ui.GetMouseEvent(4).type, FlashMouseEvent::kMove);
  EXPECT_EQ(ui.GetMouseEvent(4).x, 14);
}

TEST(FlashMovieManager, WheelGivesThreeLinesPerWholeNotch) {
  FlashMovieManager ui;
  const struct {
    s32 delta;
    s32 lines;
  } cases[] = {{120, 3}, {-240, -6}, {60, 0}, {-119, 0}, {360, 9}};
  for (const auto& c : cases) ui.QueueMouseWheel(5, 6, c.delta);
  ASSERT_EQ(ui.GetMouseEventCount(), 5u);
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(ui.GetMouseEvent(i).type, FlashMouseEvent::kWheel);
    EXPECT_EQ(ui.GetMouseEvent(i).lines, cases[i].lines) << "delta " << cases[i].delta;
    EXPECT_EQ(ui.GetMouseEvent(i).x, 5);
  }
}

TEST(FlashMovieManager, DropsEventsPastSixtyFourUntilAdvance) {
  FlashMovieManager ui;
  for (s32 i = 0; i < 70; ++i) ui.QueueMouseState(false, 0, i);
  EXPECT_EQ(ui.GetMouseEventCount(), FlashMovieManager::kMaxMouseEvents);
  EXPECT_EQ(ui.GetMouseEvent(63).x, 63);
  ui.QueueMouseWheel(0, 0, 120);
  EXPECT_EQ(ui.GetMouseEventCount(), FlashMovieManager::kMaxMouseEvents);

  ui.Advance(0.016f, 0);
  EXPECT_EQ(ui.GetMouseEventCount(), 0u);
  // The dropped moves left the last queued position behind: the next
  // message at a new place is still reported.
  ui.QueueMouseState(false, 0, 69);
  ASSERT_EQ(ui.GetMouseEventCount(), 1u);
  EXPECT_EQ(ui.GetMouseEvent(0).x, 69);
}

TEST(FlashMovieManager, IsReachableWhileItExists) {
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
  {
    FlashMovieManager ui;
    EXPECT_EQ(FlashMovieManager::Get(), &ui);
  }
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
}
