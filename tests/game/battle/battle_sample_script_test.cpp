// The sample battle's start-up script as shipped (its lines silenced):
// its dispatcher runs callbacks as coroutines that the battle waits for, a
// monster that pounced strikes first, an enemy's turn waits until its blow
// landed (at most three seconds), and the victory holds long enough for the
// HUD to show it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_prompt.h"
#include "tests/game/battle/battle_library_fixture.h"
#include "render/scene/movie_variable_queue.h"
#include "ui/flash/flash_movie.h"

namespace battlelibtest {
namespace {

constexpr f32 kSampleScriptTick = 1.0f / 30.0f;

class SampleBattleScript : public BattleLibraryFixture {
protected:
  void Start(bool freeInitialHit) {
    std::ifstream in(std::string(KW_DATA_FOLDER) + "/PackSources/base/battle/_Init.lua", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    UseInitScript(text.str() + "\nprint = function() end\n");
    if (HasFatalFailure()) return;
    BeginBattle(battletest::kEmpty, battletest::kEmpty, battletest::kEmpty, freeInitialHit);
    ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  }

  static s32 Health(s32 slot) { return GetBattleActorSlots()[slot]->currentHitPoints; }

  // Ticks while the flow's current actor stays `actor`; the seconds it took.
  static f32 TicksWhileActing(s32 actor, f32 limit) {
    f32 seconds = 0.0f;
    while (GetBattleFlowState().currentActor == actor && seconds < limit) {
      UpdateBattle(kSampleScriptTick);
      seconds += kSampleScriptTick;
    }
    return seconds;
  }
};

TEST_F(SampleBattleScript, APouncingMonsterStrikesFirstAndItsTurnEndsWhenItsBlowLands) {
  Start(false);
  ASSERT_FALSE(HasFatalFailure());
  const BattleFlowState& flow = GetBattleFlowState();
  EXPECT_EQ(flow.currentActor, 3) << "the first enemy begins";
  const s32 before = Health(0);
  // Its swing is over at once (no clip) but nothing landed yet: it waits.
  for (int i = 0; i < 10; ++i) UpdateBattle(kSampleScriptTick);
  EXPECT_EQ(flow.currentActor, 3);
  EXPECT_TRUE(BattleScriptHasPendingWakes());
  EXPECT_EQ(Health(0), before);

  TriggerBattleAction();
  TriggerBattleAction();
  EXPECT_EQ(Health(0), before - 1) << "one blow, however often the trigger comes";
  ASSERT_EQ(GetBattleHUDData().popupNumbers.Count(), 1u);
  EXPECT_EQ(GetBattleHUDData().popupNumbers[0].slot, 0u);
  EXPECT_EQ(GetBattleHUDData().popupNumbers[0].value, 1);
  EXPECT_LT(TicksWhileActing(3, 1.0f), 0.2f) << "the turn goes on once the blow landed";
  EXPECT_NE(flow.currentActor, 3);
}

TEST_F(SampleBattleScript, ABlowThatNeverLandsEndsTheTurnAfterThreeSecondsAndABashLetsThePartyBegin) {
  Start(false);
  ASSERT_FALSE(HasFatalFailure());
  const s32 before = Health(0);
  const f32 waited = TicksWhileActing(3, 10.0f);
  EXPECT_GT(waited, 2.9f);
  EXPECT_LT(waited, 3.3f);
  EXPECT_EQ(Health(0), before);
  EndBattle();

  Start(true);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(GetBattleFlowState().currentActor, 0) << "after a bash the party strikes first";
}

TEST_F(SampleBattleScript, TheVictoryHoldsLongEnoughForTheHUDToShowIt) {
  Start(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Run("WinBattle()"), "");
  const BattleFlowState& flow = GetBattleFlowState();
  bool shown = false;
  f32 held = 0.0f;
  for (int i = 0; i < 60 && flow.state != kBATTLE_FadeOut; ++i) {
    UpdateBattle(kSampleScriptTick);
    if (flow.state != kBATTLE_Victory) continue;
    held += kSampleScriptTick;
    auto movie = std::make_unique<FlashMovie>(Name::Intern("BattleHUD"));
    MovieVariableQueue queue;
    UpdateBattleHUD(queue);
    queue.Flush(*movie);
    const FlashValue* victory = movie->GetVariable(Name::Intern("BattleShowVictory"));
    if (victory != nullptr && victory->number == 1.0) shown = true;
  }
  EXPECT_EQ(flow.state, kBATTLE_FadeOut);
  EXPECT_GT(held, 0.3f);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace battlelibtest
