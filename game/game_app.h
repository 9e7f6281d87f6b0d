// WispApp: the game's application object, and the program's entry.
//
// WispApp puts the engine together on top of the shell (KWApp): at
// Initialize it finds the data folders and sets the file roots, starts
// the resource system and its resource thread, loads the main clump
// database ("Data/Main.Clumps") and pins and preloads its "Always.Load"
// group (logging "Always.Load: N resources loaded" once it is in), makes the
// graphics manager for the window, the user interface's movie manager and
// the session manager, opens the input devices and starts the simulation
// manager with its worlds; each frame it polls the devices, advances the
// simulation and steps the user interface, and services resource loads
// (app/resource_frame.h); it presents through the graphics manager. Until
// there is a game to play, the program ends after a number of frames
// ("-simframes N", default 150; 0 runs until the window closes) and prints
// the steps each simulation world took. It also installs the hooks through
// which the shell reaches graphics, audio and the session.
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
// Threads: main thread. Failures: Initialize returns false when the data
// folder does not exist (RunLanternvale then returns 1) or when the
// graphics manager cannot be made; the shell then frees the window.
#pragma once

#include "app/application.h"

class Clump;
class SessionManager;
class FlashMovieManager;

class WispApp : public KWApp {
public:
  WispApp();
  ~WispApp() override;

  bool Initialize() override;
  void Shutdown() override;
  void Update(f32 dt) override;
  bool Render(f32 dt) override;
  void Present() override;
  void EndFrame() override;
  bool OnWindowMessage(const plat::WindowEvent& event) override;
  void ParseCommandLine(int argc, char** argv) override;

private:
  SessionManager* m_sessions = nullptr;
  FlashMovieManager* m_ui = nullptr;
  bool m_inputOpen = false;
  bool m_simulating = false;
  u32 m_frameLimit;
  u32 m_frames = 0;
  // "Always.Load", pinned and preloaded at start; reported once loaded.
  Clump* m_alwaysLoad = nullptr;
  bool m_alwaysLoadReported = false;
};

int RunLanternvale(int argc, char** argv);
