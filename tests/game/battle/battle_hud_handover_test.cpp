// The battle HUD in a real battle: entering the arena puts the local
// player's HUD into battle mode, whose update hands the battle HUD movie's
// queue of the frame being built to the battle's writer; the end of the
// battle puts it back into exploration and takes the battle bubble down.
#include <gtest/gtest.h>

#include <memory>

#include "game/player/co_controller_wisp_player.h"
#include "game/session/wisp_rules.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "tests/game/battle/battle_fixture.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"

namespace battletest {
namespace {

class BattleHUDHandOverTest : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    if (SceneGraph::Get() == nullptr) {
      ASSERT_NE(CreateSceneGraph(0), nullptr);
      m_ownScene = true;
    }
  }
  void TearDown() override {
    EndBattle();
    movies.reset();
    if (m_ownScene) DestroySceneGraph();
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

  // What the battle HUD movie got of this frame's queue.
  static const FlashValue* Queued(FlashMovie* movie, const char* variable) {
    SceneFrame* frame = SceneGraph::Get()->GetBuildFrame();
    MovieVariableQueue* queue = frame != nullptr && movie != nullptr ? frame->movieQueues.Find(movie) : nullptr;
    if (queue == nullptr) return nullptr;
    queue->Flush(*movie);
    return movie->GetVariable(Name::Intern(variable));
  }

  std::unique_ptr<FlashMovieManager> movies;

private:
  bool m_ownScene = false;
};

TEST_F(BattleHUDHandOverTest, TheArenaPutsTheHUDInBattleAndItsUpdateWritesTheBattleIntoTheFramesQueue) {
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
    hud->UnloadMovies();
    BeginBattle(kEmpty, kEmpty, kEmpty, false);
    EXPECT_EQ(hud->mode, 0) << "exploration before the arena";
    ASSERT_TRUE(TickUntil(kBATTLE_Start));
    EXPECT_EQ(hud->mode, 1);
    hud->Update();
    FlashMovie* movie = hud->GetBattleHUDMovie();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetName(), Name::Intern(c.movie));
    EXPECT_EQ(movie->layer, 2) << "the render layer, which takes the frame's queues";
    const FlashValue* visible = Queued(movie, "HUDVisible");
    ASSERT_NE(visible, nullptr);
    EXPECT_EQ(visible->number, 1.0);

    hud->SetTalkBubble("Grr", "Trowbog", GetBattleActorSlots()[3] != nullptr ? GetBattleActorSlots()[3]->GetOwner()
                                                                             : nullptr,
                       false, 0, Name(), vec2(0, 0));
    EndBattle();
    EXPECT_EQ(hud->mode, 0);
    EXPECT_FALSE(hud->GetBattleBubble().active);
    hud->Update();
    EXPECT_EQ(hud->GetAppliedMode(), 0);
    EXPECT_FALSE(movie->activeRequested) << "the battle HUD goes with the battle";
  }
}

TEST_F(BattleHUDHandOverTest, WithoutAManagerTheBattleRunsWithoutAMovie) {
  LVHUD* hud = GiveHUD();
  ASSERT_NE(hud, nullptr);
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_Start));
  hud->Update();
  EXPECT_EQ(hud->GetBattleHUDMovie(), nullptr);
  EndBattle();
  EXPECT_EQ(hud->mode, 0);
}

}  // namespace
}  // namespace battletest
