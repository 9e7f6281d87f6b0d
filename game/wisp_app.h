// WispApp: the game's application object, and the program's entry.
//
// WispApp adds the game to the engine's application (GameApp, which starts
// and stops every engine service): the session manager with the player's
// profile (made before the input bindings read its remaps), the game's
// enums and component types, the main clump database ("Data/Main.Clumps")
// with its "Always.Load" group pinned and preloaded (logging "Always.Load:
// N resources loaded" once it is in), the input configuration resources,
// and the simulation's four worlds with the sample entities. The hosted
// single-machine session starts its lockstep gateway as soon as it is
// ready; from then the game world steps only on the gateway's rows, whose
// heartbeats carry the local player's mapped input. After each frame it services resource loads
// (app/resource_frame.h). Until there is a game to play, the program ends
// after a number of frames ("-simframes N", default 150; 0 runs until the
// window closes) and prints the steps each simulation world took. It also
// installs the hooks through which the shell reaches graphics, audio and
// the session. The developer console's lines appear in the program's log.
//
// RunLanternvale is what main() calls: it picks the window backend, makes
// the one WispApp (1280 by 720, engine flags 0xB3) and runs it through the
// shell's entry. The backend is SDL2 when a display is there (DISPLAY or
// WAYLAND_DISPLAY set) and headless otherwise; the switches "-sdl" and
// "-headless" force one (case ignored, the later one wins). A forced SDL
// backend without a display ends the program with code 1. Headless runs
// end on SIGINT or SIGTERM, which close the window as the close box would.
//
// Log lines go to standard error while RunLanternvale runs: warnings for
// ignored switch values, the folders in use (see app/folders.h), errors.
//
// At the end RunLanternvale prints "Lanternvale: memory tags back at their
// start values" or names each tag whose count or bytes differ.
//
// Threads: main thread. Failures: Initialize returns false when the data
// folder does not exist (RunLanternvale then returns 1) or when an engine
// manager cannot be made; the shell then frees the window.
#pragma once

#include "game/game_app.h"
#include "game/game_settings.h"

class Clump;
class SessionManager;

class WispApp : public GameApp {
public:
  WispApp();
  ~WispApp() override;

  bool Initialize() override;
  void Shutdown() override;
  void Update(f32 dt) override;
  void EndFrame() override;
  void ParseCommandLine(int argc, char** argv) override;
  bool RegisterTypes() override;
  // Runs the game's settings string over the configuration files, applies
  // the engine's settings, then reads the game's.
  void ApplyConfig() override;
  AppInitParams GetAudioInitParams() override;
  // The level registry, filled from the settings' "devMaps" and
  // "skirmishMissions".
  void CreateLevelList() override;

  const GameSettings& GetSettings() const { return m_settings; }

private:
  GameSettings m_settings;
  SessionManager* m_sessions = nullptr;
  bool m_playerInfoSent = false;
  bool m_gatewayStarted = false;
  bool m_simulating = false;
  // The profile read its options after start-up; they are saved at exit.
  bool m_profileLoaded = false;
  u32 m_frameLimit;
  u32 m_frames = 0;
  // "Always.Load", pinned and preloaded at start; reported once loaded.
  Clump* m_alwaysLoad = nullptr;
  bool m_alwaysLoadReported = false;
};

int RunLanternvale(int argc, char** argv);
