// A detached movie keeps its variables; its queue waits for an advance.
#include "ui/flash/flash_movie.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Checks how a movie without a view keeps its variables, and how the lock behind the movies nests.
// Direct sets show at once, while queued ones wait for Advance and then apply in order. Array
// elements are kept apart from a plain variable of the same name, and an index never set answers
// null.
TEST(FlashMovie, QueuedSetsWaitForTheAdvanceAndApplyInOrder) {
  FlashMovie movie(Name::Intern("UI/Flash/Test"));
  const Name score = Name::Intern("score");
  const Name names = Name::Intern("names");
  movie.SetMemberBool(Name::Intern("shown"), true);
  movie.QueueVariable(score, 3.0);
  movie.QueueVariable(score, 5.0);
  movie.QueueElement(names, 2, "Vessa");
  movie.QueueElement(names, 0, 1.5);
  EXPECT_EQ(movie.GetVariable(score), nullptr) << "not before the advance";
  EXPECT_TRUE(movie.GetVariable(Name::Intern("shown"))->boolean);
  movie.Advance(0.1f);
  EXPECT_EQ(movie.GetQueuedCount(), 0u);
  EXPECT_EQ(movie.GetVariable(score)->number, 5.0) << "the later set wins";
  EXPECT_EQ(movie.GetElement(names, 2)->text, "Vessa");
  EXPECT_EQ(movie.GetElement(names, 0)->kind, FlashValue::kNumber);
  EXPECT_EQ(movie.GetElement(names, 1), nullptr);
  EXPECT_EQ(movie.GetVariable(names), nullptr) << "elements are not the plain variable";
  EXPECT_EQ(movie.GetBackgroundAlpha(), 0.0f) << "transparent by default";
  movie.SetTransparentBackground(false);
  EXPECT_EQ(movie.GetBackgroundAlpha(), 1.0f);
}

TEST(FlashMovie, AVariableSetToAnotherKindKeepsNothingOfItsOldValue) {
  FlashMovie movie(Name::Intern("UI/Flash/KindChanges"));
  const Name label = Name::Intern("label");
  movie.SetMemberText(label, "long enough to leave the string's own room");
  // Index -1 addresses the plain variable, not an element.
  movie.SetMemberValue(label, uikit::Value::Number(7.0), -1);
  // Fetched once and read after each later set, so the sets must change the value in place.
  const FlashValue* value = movie.GetVariable(label);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->kind, FlashValue::kNumber);
  EXPECT_EQ(value->number, 7.0);
  EXPECT_EQ(value->text, "");
  movie.SetMemberBool(label, true);
  EXPECT_EQ(value->kind, FlashValue::kBool);
  EXPECT_TRUE(value->boolean);
  EXPECT_EQ(value->number, 0.0);
  movie.SetMemberText(label, "back");
  EXPECT_EQ(value->kind, FlashValue::kText);
  EXPECT_EQ(value->text, "back");
  EXPECT_FALSE(value->boolean);
}

TEST(FlashLock, ANestedHoldKeepsOtherThreadsOutUntilTheOutermostEnds) {
  std::atomic<bool> entered{false};
  std::thread other;
  {
    FlashLockHold outer;
    {
      FlashLockHold inner;
      // Started while both holds are in force. The thread object lives outside the block because
      // joining before the outer hold ends would wait forever.
      other = std::thread([&entered] {
        FlashLockHold hold;
        entered = true;
      });
    }
    // Gives the thread time to get in wrongly; a slow start cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()) << "the inner hold's end leaves the lock held";
  }
  other.join();
  EXPECT_TRUE(entered.load());
}
