// The battle HUD movie in a real battle: made when the battle enters its
// arena and handed to the local player's HUD, whose update writes the
// battle into it; taken off the HUD and destroyed when the battle ends.
#include <gtest/gtest.h>

#include <memory>

#include "game/battle/battle_hud_movie.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/session/wisp_rules.h"
#include "tests/game/battle/battle_fixture.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"

namespace battletest {
namespace {

constexpr f32 kMovieTestFrame = 1.0f / 30.0f;

class BattleHUDMovieTest : public BattleFixture {
protected:
  void TearDown() override {
    EndBattle();
    movies.reset();
    BattleFixture::TearDown();
  }

  // A local player whose campaign controller made its HUD.
  LVHUD* GiveHUD() {
    Entity* player = GivePlayer();
    if (player == nullptr) return nullptr;
    auto* controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
    if (controller == nullptr) return nullptr;
    controller->CreateHUD();
    return GetLocalPlayerHUD();
  }

  std::unique_ptr<FlashMovieManager> movies;
};

TEST_F(BattleHUDMovieTest, TheArenaMakesTheMovieTheHUDWritesItEveryFrameAndTheEndDestroysIt) {
  struct Case {
    bool dlc;
    const char* movie;
  };
  const Case cases[] = {
      {false, "UI/Flash/BattleHUD/BattleHUD"},
      {true, "UI/Flash/BattleHUD_DLC/BattleHUD_DLC"},
  };
  movies = std::make_unique<FlashMovieManager>();
  LVHUD* hud = GiveHUD();
  ASSERT_NE(hud, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    GetCurrentWispRules()->IsDLCGame = c.dlc;
    BeginBattle(kEmpty, kEmpty, kEmpty, false);
    EXPECT_EQ(hud->battleMovie, nullptr) << "nothing before the arena";
    ASSERT_TRUE(TickUntil(kBATTLE_Start));
    FlashMovie* movie = hud->battleMovie;
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetBattleHUDMovie(), movie);
    EXPECT_EQ(movies->FindMovie(Name::Intern(c.movie)), movie);
    EXPECT_EQ(movie->layer, 0) << "the layer the application advances every frame";
    EXPECT_TRUE(movie->activeRequested);

    const u32 before = hud->GetBattleHUDUpdates();
    hud->Update(kMovieTestFrame);
    movies->Advance(kMovieTestFrame, 0);
    EXPECT_EQ(hud->GetBattleHUDUpdates(), before + 1);
    const FlashValue* visible = movie->GetVariable(Name::Intern("HUDVisible"));
    ASSERT_NE(visible, nullptr);
    EXPECT_EQ(visible->number, 1.0);

    EndBattle();
    EXPECT_EQ(hud->battleMovie, nullptr);
    EXPECT_EQ(GetBattleHUDMovie(), nullptr);
    EXPECT_EQ(movies->GetMovieCount(), 0u) << "the movie is destroyed with the battle";
  }
}

TEST_F(BattleHUDMovieTest, WithoutAManagerOrAHUDTheBattleRunsWithoutAMovie) {
  // No movie manager: the HUD gets nothing and its update writes nothing.
  LVHUD* hud = GiveHUD();
  ASSERT_NE(hud, nullptr);
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  EXPECT_EQ(hud->battleMovie, nullptr);
  EXPECT_EQ(LoadBattleHUDMovie(), nullptr);
  hud->Update(kMovieTestFrame);
  EXPECT_EQ(hud->GetBattleHUDUpdates(), 0u);
  EndBattle();

  // A manager but no local player: no movie either.
  rules->SetPlayer(manager->GetLocalSlot(), -1);
  movies = std::make_unique<FlashMovieManager>();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  EXPECT_EQ(GetBattleHUDMovie(), nullptr);
  EXPECT_EQ(movies->GetMovieCount(), 0u);
}

TEST_F(BattleHUDMovieTest, AManagerThatWentAwayTookTheMovieAndTheEndLeavesItAlone) {
  movies = std::make_unique<FlashMovieManager>();
  LVHUD* hud = GiveHUD();
  ASSERT_NE(hud, nullptr);
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  ASSERT_NE(hud->battleMovie, nullptr);
  movies.reset();
  EXPECT_EQ(GetBattleHUDMovie(), nullptr);
  EndBattle();
  EXPECT_EQ(hud->battleMovie, nullptr);

  // A new manager makes a new movie for the next battle.
  movies = std::make_unique<FlashMovieManager>();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  ASSERT_NE(hud->battleMovie, nullptr);
  EXPECT_EQ(movies->GetMovieCount(), 1u);
}

}  // namespace
}  // namespace battletest
