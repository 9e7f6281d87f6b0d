// A detached movie keeps its variables; its queue waits for an advance.
#include "ui/flash/flash_movie.h"

#include <gtest/gtest.h>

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
