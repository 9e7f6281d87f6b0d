#include "game/wisp_front_end_host.h"

#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/sound_instance.h"
#include "game/session/game_profile.h"
#include "game/session/session_manager.h"
#include "game/wisp_app.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "ui/screens/ingame_gui.h"
#include "ui/screens/front_end.h"

namespace {

class WispFrontEndHost : public FrontEndHost {
public:
  WispApp* app = nullptr;

  bool IsGameWorldRunning() override {
    SimulationManager* simulation = SimulationManager::Get();
    return simulation != nullptr && simulation->GetWorld(WORLD_Game) != nullptr;
  }
  bool HasLocalPlayer() override { return app != nullptr && app->HasLocalPlayer(); }
  bool HasProfile() override {
    SessionManager* sessions = SessionManager::Get();
    return sessions != nullptr && sessions->GetProfile() != nullptr;
  }
  // The controller is assigned once a local player plays.
  bool IsLocalPlayerIndexSet() override { return HasLocalPlayer(); }
  // The in-game screens of the current rules.
  FlashMovie* GetIngameFocusMovie() override {
    IngameGUI* gui = app != nullptr ? app->GetIngameGUI() : nullptr;
    return gui != nullptr ? gui->GetFocusMovie() : nullptr;
  }
  bool IsIngameGUIFocused() override {
    IngameGUI* gui = app != nullptr ? app->GetIngameGUI() : nullptr;
    return gui == nullptr || gui->hasFocus;
  }
  void SetIngameGUIFocused(bool focused) override {
    if (IngameGUI* gui = app != nullptr ? app->GetIngameGUI() : nullptr) gui->hasFocus = focused;
  }
  void SetWorldRendering(bool on) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->GetRenderOptions().worldRendering = on ? 1 : 0;
  }
  void StartGame(bool continueGame, bool dlc) override {
    if (app != nullptr) app->StartGame(continueGame, dlc);
  }
  bool HasSaveSlot(s32 slot, bool dlc) override {
    return dlc ? GameProfile::HasSaveSlotDLC(slot) : GameProfile::HasSaveSlot(slot);
  }
  void ExitGame() override {
    if (SessionManager* sessions = SessionManager::Get()) sessions->DestroyCurrentRules();
    StopAllSounds();
    SetCurrentMusic(false, RsRef<MusicSet>(), true);
    if (app != nullptr) app->Quit();
  }
};

WispFrontEndHost s_host;

}  // namespace

void InstallWispFrontEndHost(WispApp* app) {
  s_host.app = app;
  SetFrontEndHost(&s_host);
}

void RemoveWispFrontEndHost() {
  SetFrontEndHost(nullptr);
  s_host.app = nullptr;
}
