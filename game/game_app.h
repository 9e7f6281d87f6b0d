// GameApp: the engine's application, between the shell (KWApp) and the
// game's WispApp. It builds every engine service in a fixed order at
// start-up, runs a frame as update, render and present with smoothed
// timings and a render budget, and tears everything down in reverse.
//
// Initialize runs 22 steps in order: foundation hooks; the message-box
// hook; folders and file roots; the main script state, the configuration
// files and settings and the type registration (which starts the resource
// system and networking); the I/O threads and the "Resource Thread"; the
// "Stamp" data build (unless UseIntermediateData); the "Prototype Init"
// thread; the graphics manager (its thread owns the device's resource
// types); the debug font, made while the I/O thread is parked on an
// IOR_WaitablePause; audio; the script bundle; the prototype join; the
// level list and the boot script; the input devices and bindings; the
// bundle's release; the residency, camera, scene graph, effect, climate
// and Flash UI managers; the frame timers "cpu0" and "cpu1-3"; the worker
// count; the developer console; the 512 x 512 tile grid; the simulation
// manager; the render thread. Shutdown undoes it in 15 steps, so that
// after a run every memory tag's statistics are back where they began.
//
// A manager that cannot be made ends Initialize with false after a
// message box; what was started is shut down again on the spot, since the
// shell runs no Shutdown after a failed start-up. Render, Present and Update skip a missing graphics manager or
// scene graph.
//
// What the session subsystem will answer (is there a local player, is the
// game paused, end the current game) is asked through virtual operations
// that answer "no" until it does.
//
// Observers: SetStepObserver receives "Initialize N", "Update N" and
// "Shutdown N" before each step runs (tests see the order).
//
// Lifetime: one object, made by the program's entry (memory tag App);
// g_engineApp names it from construction to destruction.
// Threads: main thread, except the "Prototype Init" thread of start-up.
#pragma once

#include "app/application.h"
#include "core/containers/array.h"
#include "core/text/string.h"
#include "object/entity/entity_ref.h"

class AppFrameTimers;
class AppConfig;
class Clump;
class CoCameraController;
class DeveloperConsole;
class Entity;
class Thread;
struct AppInitParams;
class Font;
struct InputEvent;
struct lua_State;
class SceneGraph;

class GameApp : public KWApp {
public:
  // The simulation step every world shares.
  static constexpr f32 kSimulationStep = 1.0f / 30.0f;
  static constexpr s32 kDefaultDebugFontSize = 18;
  static constexpr u32 kDefaultHeightfieldSide = 512;

  GameApp(u32 engineFlags, s32 height, s32 width);
  ~GameApp() override;

  bool Initialize() override;
  void Shutdown() override;
  void Update(f32 dt) override;
  bool Render(f32 dt) override;
  void Present() override;
  // The frame build of Render, after the render thread took the last
  // frame: the build frame made and draw channel 0 selected, then (after
  // Render's console lines) the frame built from the render camera.
  void BeginSceneFrame(SceneGraph& scene);
  void FinishSceneFrame(SceneGraph& scene);
  void OnResize() override;
  bool OnWindowMessage(const plat::WindowEvent& event) override;

  virtual void DebugOverlayHook(void* a, void* b, void* c, void* d);
  virtual bool HandleInputEvent(const InputEvent& event);
  virtual void ShowLoadingScreen(bool show);
  virtual void UpdateDebugCameraViewport();
  virtual void CreateDebugCamera();
  virtual void DestroyDebugCamera();
  virtual void CreateLevelList();
  virtual void DestroyLevelList();
  virtual void RegisterScriptBindings(lua_State* state);
  virtual u32 LoadConfigFiles();
  virtual void ApplyConfig();
  // Starts the resource system and networking and registers the types and
  // enums data may name; false when the resource system cannot start.
  virtual bool RegisterTypes();
  virtual AppInitParams GetAudioInitParams();

  // What the session subsystem answers once it exists.
  virtual bool HasLocalPlayer() { return false; }
  virtual bool IsGamePaused() { return false; }
  virtual void EndCurrentGame() {}

  void SkipRenderUntilNextTick();
  void SetPendingLevel(const char* path);
  bool IsLevelPending() const { return m_levelPending; }
  const char* GetPendingLevel() const { return m_pendingLevel.CStr(); }

  u32 GetFrameCount() const { return m_frameCount; }
  lua_State* GetScriptState() const;
  AppConfig* GetConfig() const { return m_config; }
  // The "FPCamera" entity while it exists, else null.
  Entity* GetDebugCamera() { return m_debugCamera.Get(); }
  // The debug camera's controller, or null.
  CoCameraController* GetDebugCameraController();
  // Whether raw input goes to the debug camera: while it exists and is what
  // the frame shows (no local player) or the overlays force it as the
  // viewer.
  bool IsDebugCameraMode();
  s32 GetDebugFontSize() const { return m_debugFontSize; }
  f32 GetSmoothingFactor() const { return m_smoothing; }
  f32 GetUpdateTime() const { return m_updateTime; }
  f32 GetRenderTime() const { return m_renderTime; }
  f32 GetPresentTime() const { return m_presentTime; }
  bool IsMusicFadeEnabled() const { return m_musicFadeEnabled; }
  bool IsMusicFadeWaiting() const { return m_musicFadeWaiting; }
  void SetMusicFade(bool enabled) {
    m_musicFadeEnabled = enabled;
    m_musicFadeWaiting = false;
  }
  bool IsSkipRender() const { return m_skipRender; }
  s32 GetSkipTick() const { return m_skipTick; }
  DeveloperConsole* GetConsole() const { return m_console; }

  // The render budget in milliseconds from the smoothed update, render and
  // present seconds: one simulation step minus each of them (each truncated
  // to whole milliseconds) minus 1, clamped to 1..30.
  static s32 RenderBudgetMs(f32 updateTime, f32 renderTime, f32 presentTime);
  // The factor the screen fade puts on the volumes: clamp((1 - fade - 0.1)
  // x 1.1111112, 0, 1) to the power 0.6.
  static f32 FadeVolumeScale(f32 fade);
  // The workers a multi-threaded simulation gets on a machine.
  static s32 SimulationWorkerCount(u32 processors);

  typedef void (*StepObserver)(const char* step, void* context);
  static void SetStepObserver(StepObserver observer, void* context);

protected:
  void Step(const char* phase, int index);
  void PumpIfApp();
  // A manager could not be made: tell the user; Initialize answers false.
  bool FailStartup(const char* what);
  // The data folder holds no game data: says which file is missing from
  // which folder and how to point the program at its data; Initialize
  // answers false.
  bool FailStartupWithoutData();
  // Start-up ends here (its ERROR line is logged): undoes what was started;
  // Initialize answers false.
  bool AbandonStartup();
  // A signal asked the program to end while it started: the log says so and
  // start-up ends.
  bool InterruptStartup();
  void UpdateCategoryVolumes();
  void DrawConsole();

  u32 m_frameCount = 0;
  AppConfig* m_config = nullptr;
  s32 m_debugFontSize = kDefaultDebugFontSize;
  Font* m_debugFont = nullptr;
  AppFrameTimers* m_frameTimers = nullptr;
  u32 m_lastDrawnFrame[2] = {0, 0};
  // Counted: the entity goes with its world, whoever deletes it.
  EntityRef m_debugCamera;
  bool m_musicFadeEnabled = true;
  bool m_musicFadeWaiting = false;
  f32 m_smoothing = 1.0f;
  f32 m_renderTime = 0.0f;
  f32 m_presentTime = 0.0f;
  f32 m_updateTime = 0.0f;
  String m_pendingLevel;
  bool m_levelPending = false;
  bool m_skipRender = false;
  s32 m_skipTick = -1;

  DeveloperConsole* m_console = nullptr;
  Thread* m_prototypeInit = nullptr;
  Clump* m_scriptBundle = nullptr;
  bool m_resourcesStarted = false;
  bool m_networkingStarted = false;
  bool m_inputOpen = false;
  bool m_debugFontRecordMade = false;
  // Bit i: AppConfig::kConfigFiles[i] ran at start-up.
  u32 m_configFilesRan = 0;
};

// The engine application, from its construction to its destruction.
extern GameApp* g_engineApp;
