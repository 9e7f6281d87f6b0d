// The battle HUD round: in the first frame of a battle's victory state the
// battle HUD update writes into a movie of its own and the round prints
// what the movie then holds, one variable a line, once per battle.
#include <cstdio>
#include <string>

#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_state.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "ui/flash_movie.h"

namespace {

class BattleHUDTourStep : public TourStep {
public:
  const char* GetName() const override { return "battle HUD"; }

  void OnFrame(TourContext& context) override {
    const BattleFlowState& flow = GetBattleFlowState();
    if (flow.state != kBATTLE_Victory) {
      m_printed = false;
      return;
    }
    if (m_printed) return;
    m_printed = true;
    FlashMovie movie(Name::Intern("BattleHUD"));
    UpdateBattleHUD(&movie);
    movie.Advance(0.0f);
    const std::string variables = movie.DescribeVariables();
    std::fprintf(context.out, "Battle HUD at the victory:\n");
    std::size_t start = 0;
    while (start < variables.size()) {
      const std::size_t end = variables.find('\n', start);
      std::fprintf(context.out, "  %s\n", variables.substr(start, end - start).c_str());
      start = end == std::string::npos ? variables.size() : end + 1;
    }
  }

private:
  bool m_printed = false;
};

}  // namespace

TourStep* MakeBattleHUDTourStep() { return new BattleHUDTourStep; }
