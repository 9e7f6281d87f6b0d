// The game HUD in the sample round: at exit it prints what the local
// player's HUD showed in the last frame drawn: whether the exploration HUD
// movie was drawn over the scene, and the line-code row drawn at the
// bottom of the screen (its priority, its text as the frame's text list
// holds it over its translucent box, and its height), or why none was.
#include <cstdio>
#include <string>

#include "core/text/line_code.h"
#include "game/player/co_controller_player.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "render/scene/scene_graph.h"
#include "render/scene/text_draw_list.h"
#include "ui/flash/flash_movie.h"
#include "ui/hud.h"
#include "ui/lv_hud.h"

namespace {

class HUDTourStep : public TourStep {
public:
  const char* GetName() const override { return "hud"; }

  // The settled frame the closing reports read draws what the last update
  // listed: the HUD is read before it (and before the campaign round's
  // continue makes a new player with a new HUD).
  void OnLastFrames(TourContext&) override {
    m_read = true;
    LVHUD* hud = GetLocalPlayerHUD();
    m_hud = hud != nullptr;
    if (hud == nullptr) return;
    if (FlashMovie* movie = hud->GetHUDMovie()) {
      FlashLockHold hold;
      m_movie = movie->GetName().Text();
      m_movieDetached = movie->IsDetached();
      m_movieDrawn = movie->active && movie->kit.advancedOnce;
    }
    m_hints = hud->IsDisplayingElement(kHUD_Hints);
    m_hold = hud->GetHoldCount();
    m_priority = HUD::kPriorityCount - 1;
    while (m_priority >= 0 && !hud->GetRow(m_priority).active) --m_priority;
    if (m_priority < 0) return;
    const LineCodeDisplayRow& row = hud->GetRow(m_priority);
    m_stored = row.lines.Count() > 0 ? row.lines[0].text.CStr() : "";
    m_shown = m_stored[0] == '*' ? LineCode::GetText(LineCode::Intern(m_stored.c_str() + 1)) : m_stored;
    m_height = row.lines.Count() > 0 ? row.lines[0].height : 0;
    m_rowDrawn = Drawn(m_shown.c_str());
  }

  void OnFinishing(TourContext& context) override {
    if (!m_read) return;
    if (!m_hud) {
      std::fprintf(context.out, "HUD: no local player's HUD in the last frame\n");
      return;
    }
    if (m_movie.empty())
      std::fprintf(context.out, "HUD: no exploration HUD movie in the last frame\n");
    else
      std::fprintf(context.out, "HUD: exploration movie %s %s in the last frame\n", m_movie.c_str(),
                   m_movieDetached ? "(not in the data)" : m_movieDrawn ? "drawn over the scene" : "not drawn");
    if (m_priority < 0) {
      std::fprintf(context.out, "HUD: no line-code row in the last frame\n");
    } else if (!m_rowDrawn) {
      std::fprintf(context.out, "HUD: line-code row %d (%s) not drawn in the last frame (hints %s, hold %d)\n",
                   m_priority, m_stored.c_str(), m_hints ? "on" : "off", m_hold);
    } else {
      std::fprintf(context.out,
                   "HUD: line-code row %d drawn at the bottom in the debug font over its box: %s \"%s\", %d "
                   "pixels high\n",
                   m_priority, m_stored.c_str(), m_shown.c_str(), m_height);
    }
  }

private:
  // Whether the last update's text list (draw channel 0) holds the text.
  static bool Drawn(const char* text) {
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr) return false;
    const TextDrawList texts = scene->GetTextDrawList(0);
    for (u32 i = 0; i < texts.Count(); ++i)
      if (texts.Get(i).text == text) return true;
    return false;
  }

  bool m_read = false;
  bool m_hud = false;
  std::string m_movie;
  bool m_movieDetached = false;
  bool m_movieDrawn = false;
  bool m_hints = false;
  s32 m_hold = 0;
  s32 m_priority = -1;
  std::string m_stored;
  std::string m_shown;
  s32 m_height = 0;
  bool m_rowDrawn = false;
};

}  // namespace

TourStep* MakeHUDTourStep() { return new HUDTourStep; }
