// The battle HUD round: once per battle it prints what the battle HUD movie
// holds, one variable a line, in the first frame of the victory state in
// which the movie shows the victory ("BattleShowVictory" 1). The movie is
// the local player's HUD's battle HUD movie, which the HUD writes every
// rendered frame; a battle without one (no local player's HUD) gets a
// movie of the round's own, written in the victory's frames. A victory
// that ends before it is shown prints its last frame and says so. Beside it, the round says when battle
// projectiles take off and when they are gone (landed, or removed with the
// arena), by the number of projectiles in flight.
#include <cstdio>
#include <memory>
#include <string>

#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_projectile.h"
#include "game/player/co_controller_player.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "render/scene/movie_variable_queue.h"
#include "ui/flash/flash_movie.h"
#include "ui/lv_hud.h"

namespace {

class BattleHUDTourStep : public TourStep {
public:
  const char* GetName() const override { return "battle HUD"; }

  void OnFrame(TourContext& context) override {
    ReportProjectiles(context);
    const BattleFlowState& flow = GetBattleFlowState();
    if (flow.state != kBATTLE_Victory) {
      if (m_inVictory && !m_printed) Print(context, m_last, "Battle HUD at the victory's last frame (not shown):");
      m_inVictory = false;
      m_printed = false;
      m_own.reset();
      return;
    }
    m_inVictory = true;
    if (m_printed) return;
    LVHUD* hud = GetLocalPlayerHUD();
    FlashMovie* movie = hud != nullptr ? hud->GetBattleHUDMovie() : nullptr;
    if (movie == nullptr) {
      if (m_own == nullptr) m_own = std::make_unique<FlashMovie>(Name::Intern("BattleHUD"));
      movie = m_own.get();
      MovieVariableQueue queue;
      UpdateBattleHUD(queue);
      queue.Flush(*movie);
    }
    m_last = movie->DescribeVariables();
    const FlashValue* shown = movie->GetVariable(Name::Intern("BattleShowVictory"));
    if (shown == nullptr || shown->kind != FlashValue::kNumber || shown->number != 1.0) return;
    m_printed = true;
    Print(context, m_last, movie == m_own.get() ? "Battle HUD at the victory (the round's own movie):"
                                                : "Battle HUD at the victory:");
  }

private:
  void ReportProjectiles(TourContext& context) {
    const u32 flying = GetBattleProjectilesInFlight();
    for (u32 i = m_flying; i < flying; ++i) std::fprintf(context.out, "battle projectile: launched\n");
    for (u32 i = flying; i < m_flying; ++i) std::fprintf(context.out, "battle projectile: gone\n");
    m_flying = flying;
  }

  static void Print(TourContext& context, const std::string& variables, const char* title) {
    std::fprintf(context.out, "%s\n", title);
    std::size_t start = 0;
    while (start < variables.size()) {
      const std::size_t end = variables.find('\n', start);
      std::fprintf(context.out, "  %s\n", variables.substr(start, end - start).c_str());
      start = end == std::string::npos ? variables.size() : end + 1;
    }
  }

  std::unique_ptr<FlashMovie> m_own;
  std::string m_last;
  bool m_inVictory = false;
  bool m_printed = false;
  u32 m_flying = 0;
};

}  // namespace

TourStep* MakeBattleHUDTourStep() { return new BattleHUDTourStep; }
