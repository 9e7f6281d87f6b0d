// Tutorial cards: once the worlds exist the round gives the rules the
// game's card set "UI/TutorialCards", and the boot script shows the card
// "Basics" (its template movie "UI/Flash/TC_Basics/TC_Basics" over the
// paused game, holding the HUD) and hides it again at once, so the run's
// frames are not paused. At exit one line says what the card showed and
// that the pause and the HUD hold were given back.
#include <cstdio>
#include <string>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "game/session/game_rules.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/hud.h"
#include "ui/screens/tutorial_card_set.h"
#include "ui/screens/tutorial_cards.h"

namespace {

constexpr const char* kCardSet = "UI/TutorialCards";

// Calls a global function of the boot script without arguments; false when
// it is missing or fails.
bool CallBootFunction(lua_State* state, const char* name) {
  const int top = lua_gettop(state);
  lua_getglobal(state, name);
  const bool ok = lua_type(state, -1) == LUA_TFUNCTION && lua_pcall(state, 0, 0, 0) == 0;
  lua_settop(state, top);
  return ok;
}

std::string Variable(FlashMovie* movie, const char* path) {
  uikit::Value value;
  FlashLockHold hold;
  if (movie->GetView() == nullptr || !movie->GetView()->GetVariable(path, &value)) return std::string();
  return value.text;
}

class TutorialCardsTourStep : public TourStep {
public:
  const char* GetName() const override { return "tutorial cards"; }

  void OnStarted(TourContext&) override {
    GameRules* rules = GetCurrentRules();
    lua_State* state = GetCurrentScriptState();
    TutorialCardManager* cards = rules != nullptr ? rules->GetTutorialCardManager() : nullptr;
    if (cards == nullptr || state == nullptr) return;
    rules->SetTutorialCards(GetTutorialCardSetRef(kCardSet));
    HUD* hud = GetLocalHUD();
    const s32 holdBefore = hud != nullptr ? hud->GetHoldCount() : 0;
    if (!CallBootFunction(state, "ShowSampleTutorialCard")) return;
    m_tried = true;
    if (FlashMovie* movie = cards->GetCardMovie()) {
      m_shown = true;
      m_template = Variable(movie, "_global.template");
      m_title = Variable(movie, "cardname");
      FlashLockHold hold;
      m_lines = movie->GetView() != nullptr ? movie->GetView()->GetVariableArraySize("info") : 0;
      m_paused = cards->PausedGame();
      m_held = hud != nullptr && hud->GetHoldCount() == holdBefore + 1;
    }
    CallBootFunction(state, "HideSampleTutorialCard");
    m_hidden = cards->GetCardMovie() == nullptr && !cards->PausedGame() &&
               (hud == nullptr || hud->GetHoldCount() == holdBefore);
  }

  void OnFinishing(TourContext& context) override {
    if (!m_tried) return;
    if (!m_shown) {
      std::fprintf(context.out, "Tutorial cards: the boot script's card \"Basics\" from %s was not shown\n", kCardSet);
      return;
    }
    std::fprintf(context.out,
                 "Tutorial cards: the boot script showed \"Basics\" from %s: movie UI/Flash/TC_%s/TC_%s, title \"%s\", "
                 "%d lines, game %s, HUD %s; hidden %s\n",
                 kCardSet, m_template.c_str(), m_template.c_str(), m_title.c_str(), m_lines,
                 m_paused ? "paused" : "not paused", m_held ? "held" : "not held",
                 m_hidden ? "again with the game resumed and the HUD released" : "but not given back");
  }

private:
  bool m_tried = false;
  bool m_shown = false;
  bool m_paused = false;
  bool m_held = false;
  bool m_hidden = false;
  int m_lines = 0;
  std::string m_template;
  std::string m_title;
};

}  // namespace

TourStep* MakeTutorialCardsTourStep() { return new TutorialCardsTourStep(); }
