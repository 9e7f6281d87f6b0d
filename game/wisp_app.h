// WispApp: the game's application object, and the program's entry.
//
// WispApp adds the game to the engine's application (GameApp, which starts
// and stops every engine service): the game's settings (game/
// game_settings.h), then, after the engine's start-up, the game's own in
// 19 steps: the install manager, the string table with the loading and
// saving screens and the front end, the localisation database with the
// "Voice" project, the language (from "language.txt" when none was
// chosen) and its localised pack, the input aliases and controls, the
// main clump database ("Data/Main.Clumps") with every resource that has
// nothing loaded requested in the background, the session manager made by
// class name ("<GameType>SessionManager") with the player's profile, the
// sound projects and category volumes, the splash sequence (game/
// splash_sequence.h), and the "Always.Load" clump (referenced with
// intermediate data, else pinned; preloaded at level 1; logging
// "Always.Load: N resources loaded" once it is in). Step observers see
// "WispApp.Initialize N". Then come the game's enums and component types,
// and, once a game starts, the simulation's four worlds (the level's, else
// bare ones).
//
// Games: StartGame hosts a single-machine session (kHT_None) for the
// campaign's level; OnGameStarted starts the session's rules (WispRules),
// which load the level (the one a continued game's save names), make the
// player and start the missions; level requests are carried out at the
// end of the next Update, and a popup screen takes all input until a
// button dismisses it. A game the boot script asks for ("autostart") is
// started before the first frame, so that the worlds are the level's.
// Without one the program waits at the title: no session and no worlds
// until the front end asks for a game (RequestGameStart), which the next
// Update starts in the same way, after the front end's own update.
//
// The campaign reaches the application through CampaignAppHooks (the
// pending level and the setting "playerCharacterIsVessa") and the rules'
// level-change query; Initialize installs them and Shutdown removes them.
//
// What the program shows on the sample data (the level, the tile walk, the
// lights, the climate, the checksums, the campaign round, ...) is the
// sample round of game/tour/, which the application calls at fixed points
// of its start-up, frames and shutdown. The hosted single-machine session starts its lockstep gateway as soon as it is
// ready; from then the game world steps only on the gateway's rows, whose
// heartbeats carry the local player's mapped input. After each frame it services resource loads
// (app/resource_frame.h). Until there is a game to play, the program ends
// after a number of frames ("-simframes N", default 150; 0 runs until the
// window closes). It also
// installs the hooks through which the shell reaches graphics, audio and
// the session. The developer console's lines appear in the program's log.
//
// RunLanternvale is what main() calls: it picks the window backend, makes
// the one WispApp (1280 by 720, engine flags 0xB3) and runs it through the
// shell's entry. The backend is SDL2 when a display is there (DISPLAY or
// WAYLAND_DISPLAY set) and headless otherwise; the switches "-sdl" and
// "-headless" force one (case ignored, the later one wins). A forced SDL
// backend without a display ends the program with code 1. Headless runs
// end on SIGINT or SIGTERM, which close the window as the close box would;
// during start-up they end start-up instead (app/quit_request.h), with
// code 1.
//
// Log lines go to standard error while RunLanternvale runs: warnings for
// ignored switch values, the folders in use (see app/folders.h), errors.
//
// At the end RunLanternvale prints the memory report (game/tour/
// memory_report.h).
//
// Threads: main thread. Failures: Initialize returns false when the data
// folder does not exist (RunLanternvale then returns 1) or when an engine
// manager cannot be made; the shell then frees the window.
#pragma once

#include <cstdio>

#include "core/containers/rs_ref.h"
#include "game/game_app.h"
#include "game/game_settings.h"
class IngameGUI;

class Clump;
class Entity;
class SampleTour;
class FrontEnd;
class GameSession;
class LoadingMonitor;
class PopupScreen;
class SessionManager;
class SessionManagerCallbackImpl;
class Texture;
class Rs_InstanceMgr;
struct RsTypeDescriptor;

// Requests every row of the table that has neither an object nor a
// placeholder and whose type exists and carries neither flag 0x8 (never
// compiled) nor 0x100 (unloadable), at background priority (10) without
// waiting, through `request` (null: the resource system's own request).
// The number of rows requested.
using BackgroundRequestFn = void (*)(Rs_InstanceMgr& table, u32 row, const RsTypeDescriptor* type, u32 priority);
u32 RequestUnloadedResources(Rs_InstanceMgr& table, BackgroundRequestFn request = nullptr);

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
  // The game's library "lv", "frontend" and the game's script constants.
  void RegisterScriptBindings(lua_State* state) override;
  // Runs the game's settings string over the configuration files, applies
  // the engine's settings, then reads the game's.
  void ApplyConfig() override;
  AppInitParams GetAudioInitParams() override;
  // The level registry, filled from the settings' "devMaps" and
  // "skirmishMissions".
  void CreateLevelList() override;
  // GameApp's, then the debug camera takes the profile's look inversion.
  void CreateDebugCamera() override;

  const GameSettings& GetSettings() const { return m_settings; }
  GameSettings& GetSettings() { return m_settings; }

  bool Render(f32 dt) override;
  bool HandleInputEvent(const InputEvent& event) override;
  // The session manager's answers: a game runs (the frame is then seen
  // from the game's render camera and the in-game movies advance), and it
  // is paused. False without a session manager.
  bool HasLocalPlayer() override;
  bool IsGamePaused() override;

  // Starts a new game, or with fromSave continues from the autosave
  // ("auto.sav", "autodlc.sav" with dlc): hosts a single-machine session
  // and waits (boundedly) until it is current. False, with the session
  // manager's error code set, when there is no manager (no code), no
  // profile (5), the hosting fails or the session never becomes current.
  bool StartGame(bool fromSave, bool dlc);
  // A game asked for while the program runs (the "frontend" functions run
  // inside a movie's frame): started by the next Update, after the front
  // end's, with its level, worlds and debug camera. The latest ask wins.
  void RequestGameStart(bool fromSave, bool dlc);
  bool IsGameStartRequested() const { return m_gameStartRequested; }
  // The second campaign's content, loaded at most once per run and only
  // while a player profile exists; the loaded flag is cleared without a
  // profile and set only when the campaign's clump database loaded.
  void SetUpDownloadableContent();
  bool IsDownloadableContentLoaded() const { return m_contentLoaded; }
  // A session's game starts: its level loads (see the .cpp).
  void OnGameStarted(GameSession* session);
  // The level goes: rules, popup, sounds and the level's resources.
  void OnUnloadLevel();
  void OnPause() { SetCategoryPause(true); }
  void OnResume() { SetCategoryPause(false); }

  // Drives the current session until its match has begun and its rules
  // have started (bounded by startGameWaitUpdates); true when they did.
  bool RunGameStart();
  bool AreRulesStarted() const { return m_rulesStarted; }
  // The local player's entity in the current game, or null.
  Entity* GetLocalPlayerEntity() const;
  // The frames run so far, and how many the run makes ("-simframes"; 0
  // runs until closed).
  u32 GetFramesRun() const { return m_frames; }
  u32 GetFrameLimit() const { return m_frameLimit; }

  // What the campaign asks of this application (CampaignAppHooks and the
  // rules' level-change query) answers from it until RemoveCampaignHooks.
  void InstallCampaignHooks();
  static void RemoveCampaignHooks();

  // The level scripts' request: the level changes at the end of the next
  // Update; keepProgress false reloads it from scratch.
  void RequestLevel(const char* path, bool keepProgress);
  // The next level change continues from the autosave.
  void RequestLevelFromSave();
  bool IsLevelChangeRequested() const { return m_levelChangeRequested; }

  // Shows a splash screen of `image` over the game (paused while it is
  // up, once however many replace each other); an invalid handle does
  // nothing.
  void ShowSplashScreen(RsRef<Texture> image, bool withMargin);
  // Pauses or resumes "music", "FX", "Voice" and "GUI/HUD".
  void SetCategoryPause(bool paused);
  // Opens the pause screen while a game runs and no cutscene plays: the
  // in-game interface asks for its pause state, shown at once unless the
  // request came from a gamepad. False when it could not open.
  bool ShowPauseUI(bool fromGamepad);
  // The in-game screens of the current rules, or null.
  IngameGUI* GetIngameGUI();
  void SetLoadingTexture(s32 texture) { m_customLoadingTexture = texture; }
  // The session manager games start through (the application deletes it);
  // start-up makes it by class name.
  SessionManager* GetSessionManager() const { return m_sessions; }
  void UseSessionManager(SessionManager* manager);

  // 1 the front end may show, 2 hidden once a game started, 3 a frame
  // with a camera was drawn.
  s32 GetSplashState() const { return m_splashState; }
  PopupScreen* GetPopupScreen() const { return m_popup; }
  FrontEnd* GetFrontEnd() const { return m_frontEnd; }
  LoadingMonitor* GetLoadingMonitor() const { return m_loadingMonitor; }
  // The resource requests start-up made for rows with nothing loaded.
  u32 GetBackgroundRequestCount() const { return m_backgroundRequests; }
  const char* GetLoadingTexture() const { return m_loadingTexture.CStr(); }
  // The games StartGame hosted so far.
  u32 GetGamesStarted() const { return m_gamesStarted; }

  // Updates of the session manager StartGame waits through at most.
  static constexpr u32 kStartGameWaitUpdates = 600;
  // The error code of a session that never became current.
  static constexpr u32 kResultSessionNotReady = 31;
  u32 startGameWaitUpdates = kStartGameWaitUpdates;

private:
  void CreateSessionManager();
  // Starts a game (when it can), then the worlds (bare ones without a
  // level) and the debug camera, and the simulation with them.
  void BeginPlay(bool fromSave, bool dlc);
  void SetUpSound();
  void RunSplash();
  void LoadAlwaysClump();
  // Steps the climate once for each game-world step it has not seen yet.
  void StepClimate();
  // One step of a hosted session towards its match: the campaign's level
  // and the local player's info first, the match once the slot is human.
  void AdvanceSessionStart();
  // The rules of a session whose match began start their game, once.
  void StartSessionRules(GameSession* session);

  GameSettings m_settings;
  SessionManager* m_sessions = nullptr;
  SessionManagerCallbackImpl* m_sessionCallbacks = nullptr;
  bool m_levelChangeRequested = false;
  bool m_loadFromSave = false;
  bool m_restartLevel = false;
  s32 m_splashState = 1;
  s32 m_debugTextMode = 0;
  PopupScreen* m_popup = nullptr;
  // The running game's in-game interface.
  s32 m_customLoadingTexture = -16;
  String m_loadingTexture;
  FrontEnd* m_frontEnd = nullptr;
  LoadingMonitor* m_loadingMonitor = nullptr;
  u32 m_backgroundRequests = 0;
  u32 m_gamesStarted = 0;
  bool m_playerInfoSent = false;
  bool m_gatewayStarted = false;
  // The current game's rules have been started (reset by StartGame and
  // OnUnloadLevel).
  bool m_rulesStarted = false;
  bool m_simulating = false;
  bool m_gameStartRequested = false;
  bool m_requestedFromSave = false;
  bool m_requestedDLC = false;
  bool m_contentSetUp = false;
  bool m_contentLoaded = false;
  Clump* m_contentLoad = nullptr;
  // The run command's sample round (game/tour/).
  SampleTour* m_tour;
  // The profile read its options after start-up; they are saved at exit.
  bool m_profileLoaded = false;
  u32 m_frameLimit;
  u32 m_frames = 0;
  // The game world's steps the climate has been stepped with.
  u32 m_climateSteps = 0;
  // "Always.Load", pinned and preloaded at start; reported once loaded.
  Clump* m_alwaysLoad = nullptr;
  bool m_alwaysLoadReported = false;
  bool m_alwaysLoadReferenced = false;
};

int RunLanternvale(int argc, char** argv);
