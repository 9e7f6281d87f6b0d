// The in-game screens: once the worlds exist, before the lantern intro
// takes the view (a pause asked for during a cutscene is refused), the
// round asks for the pause screen as the keyboard's pause button does
// (`WispApp::ShowPauseUI`, shown at once, or at the latest when the round
// applies the request itself), notes what opened, and closes it
// again as the screen's own resume choice does (the hidden state asked for
// and applied). Both happen inside one frame, so the game world never
// misses a tick: the pause and the resume reach the session's input
// together and cancel out. At exit one line lists the states the rules'
// screens passed through and what the pause screen was. A run that
// records its match or plays one back keeps its input as recorded: the
// round leaves the screens alone there.
#include <cstdio>
#include <string>

#include "game/game_settings.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "ui/flash/flash_movie.h"
#include "ui/screens/ingame_gui.h"

namespace {

class ScreensTourStep : public TourStep {
public:
  const char* GetName() const override { return "screens"; }

  void OnStarted(TourContext& context) override {
    if (context.app.GetSettings().record.mode != 0) return;
    IngameGUI* gui = context.app.GetIngameGUI();
    if (gui == nullptr) return;
    m_tried = true;
    m_states = std::to_string(gui->GetShownState());
    if (!context.app.ShowPauseUI(false)) return;
    // Asked for while another thread advanced movies (the render thread's
    // layer), the request waits for the application's next update; the
    // round applies it as that update would, so that the pause and the
    // resume still fall in one frame.
    gui->ApplyState();
    m_opened = true;
    Note(*gui);
    if (const FlashMovie* pause = gui->pauseMovie) {
      m_pauseMovie = pause->GetName().Text();
      m_depth = pause->depth;
      m_layer = pause->layer;
      m_real = !pause->IsDetached();
    }
    m_paused = gui->appliedPause;
    gui->requestedState = kIngameGUIState_Hidden;
    gui->ApplyState();
    Note(*gui);
    m_resumed = !gui->appliedPause && gui->pauseMovie == nullptr;
  }

  void OnFinishing(TourContext& context) override {
    if (!m_tried) return;
    if (!m_opened) {
      std::fprintf(context.out, "In-game screens: states %s; ShowPauseUI opened nothing\n", m_states.c_str());
      return;
    }
    std::fprintf(context.out,
                 "In-game screens: states %s; ShowPauseUI opened %s (%s, layer %d, depth %d) and %s the game, "
                 "closing it %s\n",
                 m_states.c_str(), m_pauseMovie.empty() ? "no movie" : m_pauseMovie.c_str(),
                 m_real ? "from the data" : "not in the data", m_layer, m_depth, m_paused ? "paused" : "did not pause",
                 m_resumed ? "resumed it" : "left it paused");
  }

private:
  void Note(const IngameGUI& gui) { m_states += " -> " + std::to_string(gui.GetShownState()); }

  std::string m_states;
  std::string m_pauseMovie;
  s32 m_depth = 0;
  s32 m_layer = 0;
  bool m_tried = false;
  bool m_opened = false;
  bool m_real = false;
  bool m_paused = false;
  bool m_resumed = false;
};

}  // namespace

TourStep* MakeScreensTourStep() { return new ScreensTourStep; }
