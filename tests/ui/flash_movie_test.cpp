// Movies keep their variables; the queue waits for an advance; the manager
// owns added movies, finds them by name and removes them.
#include "ui/flash_movie.h"

#include <gtest/gtest.h>

#include "ui/flash_movie_manager.h"

// SetVariable takes effect at once, while queued values stay invisible until Advance applies them
// in the order they came, so 5.0 replaces 3.0.
TEST(FlashMovie, QueuedSetsWaitForTheAdvanceAndApplyInOrder) {
  FlashMovie movie(Name::Intern("UI/Flash/Test"));
  const Name score = Name::Intern("score");
  const Name names = Name::Intern("names");
  movie.SetVariable(Name::Intern("shown"), true);
  movie.QueueVariable(score, 3.0);
  movie.QueueVariable(score, 5.0);
  // Elements may be queued in any order and with gaps: index 1 is never set and reads as null, not
  // as a default value.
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
  movie.SetBackgroundAlphaZero();
  EXPECT_EQ(movie.GetBackgroundAlpha(), 0.0f);
}

TEST(FlashMovieManager, MoviesAreAddedFoundAdvancedAndRemovedAfterTheAdvance) {
  FlashMovieManager manager;
  EXPECT_EQ(manager.LoadMovie(""), nullptr);
  FlashMovie* hud = manager.LoadMovie("UI/Flash/HUD/HUD");
  FlashMovie* menu = manager.LoadMovie("UI/Flash/Menu");
  ASSERT_NE(hud, nullptr);
  manager.AddMovie(hud);
  // Adding the same movie twice has no further effect, which is why the count below is 2 and not
  // 3.
  manager.AddMovie(hud);
  // The last argument puts the menu in layer 1, so the Advance call for layer 0 passes it by.
  manager.AddMovie(menu, 0x8000, 1);
  EXPECT_EQ(manager.GetMovieCount(), 2u);
  EXPECT_EQ(manager.FindMovie(Name::Intern("UI/Flash/Menu")), menu);
  EXPECT_EQ(manager.FindMovie(Name::Intern("UI/Flash/None")), nullptr);

  hud->QueueVariable(Name::Intern("x"), 1.0);
  manager.Advance(0.5f, 0);
  EXPECT_EQ(hud->GetAdvancedSeconds(), 0.5f);
  EXPECT_EQ(menu->GetAdvancedSeconds(), 0.0f) << "another layer";
  EXPECT_NE(hud->GetVariable(Name::Intern("x")), nullptr);
  EXPECT_FALSE(manager.IsAdvancing());

  // Advancing a movie directly works whatever its layer, and the menu's time starts from 0 here.
  manager.AdvanceMovie(menu, 0.25f);
  EXPECT_EQ(menu->GetAdvancedSeconds(), 0.25f);
  manager.RemoveMovie(menu, true);
  // The manager owns its movies, so after the removal the test looks the menu up by name and no
  // longer touches the pointer.
  EXPECT_EQ(manager.FindMovie(Name::Intern("UI/Flash/Menu")), nullptr);
  EXPECT_EQ(manager.GetMovieCount(), 1u);
}
