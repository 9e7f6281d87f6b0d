// The game HUD's talk bubbles, dialog bar, counted hide and battle flag.
#include "ui/lv_hud.h"

#include <gtest/gtest.h>

#include <memory>

#include "object/entity/entity.h"

namespace {

struct TalkBubbles : testing::Test {
  void SetUp() override {
    a = std::make_unique<Entity>();
    b = std::make_unique<Entity>();
    c = std::make_unique<Entity>();
  }
  std::unique_ptr<Entity> a, b, c;
  LVHUD hud;
  const vec2 zero{0, 0};
};

}  // namespace

TEST_F(TalkBubbles, TwoBubblesKeepTheirSpeakersAndNoTextTakesTheSpeakersBubbleDown) {
  hud.SetTalkBubble("Hello", "Penhallow", a.get(), false, kSLPH_NONE, Name(), zero);
  hud.SetTalkBubble("Hi", "Vessa", b.get(), true, kSLPH_LEFT, Name::Intern("Head"), vec2(1, 2));
  EXPECT_EQ(hud.GetTalkBubble(0).text, "Hello");
  EXPECT_EQ(hud.GetTalkBubble(1).characterName, "Vessa");
  EXPECT_TRUE(hud.GetTalkBubble(1).showButton);
  EXPECT_TRUE(hud.ShowsTalkBubbleFor(a.get()));
  EXPECT_FALSE(hud.ShowsTalkBubbleFor(c.get()));

  hud.SetTalkBubble("Again", "Penhallow", a.get(), false, kSLPH_NONE, Name(), zero);
  EXPECT_EQ(hud.GetTalkBubble(0).text, "Again") << "a speaker keeps its bubble";
  EXPECT_EQ(hud.GetTalkBubble(1).text, "Hi");

  hud.SetTalkBubble(nullptr, nullptr, b.get(), true, kSLPH_NONE, Name(), zero);
  EXPECT_FALSE(hud.ShowsTalkBubbleFor(b.get()));
  EXPECT_TRUE(hud.ShowsTalkBubbleFor(a.get())) << "only the speaker's bubble goes";
  hud.SetTalkBubble(nullptr, nullptr, c.get(), true, kSLPH_NONE, Name(), zero);
  EXPECT_TRUE(hud.ShowsTalkBubbleFor(a.get())) << "clearing for someone not shown does nothing";

  hud.SetTalkBubble("Third", "Corrum", c.get(), false, kSLPH_NONE, Name(), zero);
  EXPECT_TRUE(hud.ShowsTalkBubbleFor(c.get()));
  hud.ClearTalkBubble();
  EXPECT_FALSE(hud.ShowsTalkBubbleFor(a.get())) << "the first bubble cleared";
  EXPECT_TRUE(hud.ShowsTalkBubbleFor(c.get()));

  c.reset();
  EXPECT_FALSE(hud.ShowsTalkBubbleFor(nullptr));
}

TEST(LVHUD, HideIsCountedAndTheFirstHideEmptiesTheDialogBarAndNotebookPopup) {
  LVHUD hud;
  FlashMovie& movie = hud.GetMovie();
  const Name text = Name::Intern("dialogBarText");
  const Name time = Name::Intern("dialogBarTime");
  hud.ShowDialogBar("Greetings", 4.0f);
  EXPECT_EQ(movie.GetVariable(text)->text, "Greetings");
  EXPECT_EQ(movie.GetVariable(time)->number, 4.0);
  movie.SetVariableText("notebookPopupText", "Quest");

  hud.Hide();
  EXPECT_EQ(movie.GetVariable(text)->text, "");
  EXPECT_EQ(movie.GetVariable(time)->number, 0.0);
  EXPECT_EQ(movie.GetVariable(Name::Intern("notebookPopupText"))->text, "");
  hud.ShowDialogBar("Later", 2.0f);
  hud.Hide();
  EXPECT_EQ(movie.GetVariable(text)->text, "Later") << "only the first hide empties the bar";
  EXPECT_EQ(hud.GetHideCount(), 2);
  hud.Show();
  hud.Show();
  hud.Show();
  EXPECT_EQ(hud.GetHideCount(), 0) << "never below zero";
}

TEST(LVHUD, TheBattleHUDUpdatesOnlyInBattleWithItsMovie) {
  LVHUD hud;
  FlashMovie battle(Name::Intern("UI/Flash/BattleHUD/BattleHUD"));
  hud.Update(0.1f);
  hud.SetInBattle(true);
  hud.Update(0.1f);
  hud.battleMovie = &battle;
  hud.Update(0.1f);
  hud.SetInBattle(false);
  hud.Update(0.1f);
  EXPECT_EQ(hud.GetBattleHUDUpdates(), 1u);
}

TEST(LVHUD, ABattleMovieDestroyedByItsOwnerIsForgottenAndNotUpdated) {
  LVHUD hud;
  hud.SetInBattle(true);
  auto* battle = new FlashMovie(Name::Intern("UI/Flash/BattleHUD/BattleHUD"));
  hud.battleMovie = battle;
  hud.Update(0.1f);
  // Its manager (a level change, the interface shutting down) destroys it.
  delete battle;
  EXPECT_EQ(hud.battleMovie, nullptr);
  hud.Update(0.1f);
  EXPECT_EQ(hud.GetBattleHUDUpdates(), 1u);
}
