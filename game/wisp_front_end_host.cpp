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
  void InitProfile(s32 controller) override {
    if (SessionManager* sessions = SessionManager::Get()) sessions->SetLocalController(controller);
  }
  void SetUpDownloadableContent() override {
    if (app != nullptr) app->SetUpDownloadableContent();
  }
  bool IsDownloadableContentLoaded() override { return app != nullptr && app->IsDownloadableContentLoaded(); }
  void EnableSessionTimeouts() override {
    SessionManager* sessions = SessionManager::Get();
    if (sessions == nullptr || sessions->GetSessionTable() == nullptr) return;
    // Tracking on first: it sets the load time-out, and the connections
    // are then to wait the configured game time-out (seconds x 1000 ms).
    sessions->SetTimeoutsEnabled(true);
    sessions->ApplySettings();
  }
  // The session manager holds the title (3) when the player's profile
  // changed while no game ran; the front end takes the code.
  s32 TakeReturnToTitleCode() override {
    SessionManager* sessions = SessionManager::Get();
    if (sessions == nullptr || sessions->holdState == 0) return 0;
    const s32 code = sessions->holdState;
    sessions->holdState = 0;
    return code;
  }
  // The "frontend" functions run inside the title movie's frame: the
  // application starts the game at its next update.
  void StartGame(bool continueGame, bool dlc) override {
    if (app != nullptr) app->RequestGameStart(continueGame, dlc);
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
