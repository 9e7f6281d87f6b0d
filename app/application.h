// KWApp: the engine's application shell. It owns the one top-level window,
// reads the command line, runs the frame loop and routes window events
// (close, focus, cursor, keys) to the rest of the engine.
//
// It knows nothing of the game: the frame work is reached through its
// virtual operations (Initialize, Shutdown, Update, Render, Present and the
// focus and window-event hooks) that the game's application classes
// override. What it needs of higher subsystems (is there a graphics manager,
// is it full screen, present, device lost, mute a sound category, close the
// session's input recording) it asks through KWAppHooks, which the program
// installs; the default answers "no graphics, no audio".
//
// Lifetime: exactly one application object exists. The entry (RunKWApp)
// stores it in g_app, reads the command line, runs it and deletes it. Run
// makes the window, initialises, loops until the quit event or until the
// run flag drops, shuts down (only after a successful Initialize) and
// always frees the window. The window comes from the current window system
// (platform/window.h) at the time Run starts.
//
// The loop: every waiting window event is handled before a frame; a frame
// measures its time on the performance counter (CpuClock::Source), sleeps
// for the rest of the target frame time only when the application is not
// active on a one-processor machine, then calls Update(dt), Render(dt) and
// Present when Render drew (otherwise it sleeps 1 ms), and ends the frame
// with EndFrame. On a window system that paces frames (a refresh period
// above 0, as the headless one has by default) a frame first waits for the
// display's refresh and lasts exactly one period, so the game's time
// follows the frame count on every machine.
//
// Threads: everything here runs on the main thread.
// Failures: a window that cannot be made ends Run at once (no Initialize,
// no Shutdown) with an error in the log; a failed Initialize logs its own
// failed step. A quit request (app/quit_request.h) that came during
// Initialize ends the run after it ("start-up: interrupted", then Shutdown,
// no frame). In each case Run answers false and the entry returns 1.
#pragma once

#include <cstddef>

#include "core/types.h"

class Name;
namespace plat {
class Window;
class WindowSystem;
struct WindowEvent;
}  // namespace plat

// Engine flags (the constructor's first argument; the game passes 0xB3).
enum : u32 {
  kENGINE_Graphics = 0x1,            // device, scene graph, render thread
  kENGINE_Audio = 0x2,
  kENGINE_MultiThreadedSim = 0x4,
  kENGINE_Console = 0x8,             // no window input, no graphics
  kENGINE_AudioStartupFlag = 0x40,   // copied into the audio start-up parameters
  kENGINE_PopupWindow = 0x100,       // borderless window at the desktop origin
};

// The window record: the window and what belongs with it.
struct KWAppWindow {
  plat::Window* window;  // null once the window was destroyed
  void* module;          // not used on this platform
  void* icon;            // no window icons on this platform
};

// What the shell asks of the subsystems above it.
class KWAppHooks {
public:
  virtual ~KWAppHooks() = default;
  // The graphics manager exists.
  virtual bool HasGraphics() { return false; }
  // ... and reports full-screen display.
  virtual bool IsFullScreen() { return false; }
  // The graphics manager presents once.
  virtual void PresentOnce() {}
  // The graphics manager is told its device is lost.
  virtual void MarkDeviceLost() {}
  // Mutes or unmutes an audio category.
  virtual void SetCategoryMuted(const Name& category, bool muted) {
    (void)category;
    (void)muted;
  }
  // The entry's crash guard: the current game session finishes and deletes
  // its gateway's input recording.
  virtual void CloseSessionRecording() {}
};

class KWApp {
public:
  KWApp(u32 engineFlags, s32 height, s32 width);
  virtual ~KWApp();
  KWApp(const KWApp&) = delete;
  KWApp& operator=(const KWApp&) = delete;

  virtual bool Initialize() = 0;
  virtual void Shutdown() = 0;
  virtual void Update(f32 dt) = 0;
  // True when a frame was drawn (Present follows).
  virtual bool Render(f32 dt);
  virtual void Present();
  // The last call of every frame, whether or not it drew.
  virtual void EndFrame();
  // Called after the client size was refreshed for a new window size.
  virtual void OnResize();
  virtual void OnFocusLost();
  virtual void OnFocusGained();
  // Asks the window to close, at once: the close handling destroys it and
  // the quit event that follows ends the loop.
  virtual void Quit();
  // Sees every window event except the close request.
  virtual bool OnWindowMessage(const plat::WindowEvent& event);
  // Applies the command-line switches (app/command_line.h).
  virtual void ParseCommandLine(int argc, char** argv);

  // True after a clean run; false when the window could not be made or
  // Initialize failed (the start-up failed).
  bool Run();
  // Reads the window's client size into the client width and height.
  void RefreshClientSize();

  bool IsClosing() const { return m_closing; }
  const char* GetTitle() const { return m_title; }
  KWAppWindow* GetAppWindow() const { return m_window; }
  f32 GetFrameTime() const { return m_frameTime; }
  // The time stamp frames are measured on: with a pacing display its
  // refreshes in nominal ticks (kTicksPerRefresh each), so that a paced
  // run reads the same stamps every time; otherwise the processor's
  // time-stamp counter (CpuClock::Source).
  static u64 GetFrameTimeStamp();
  static constexpr u64 kTicksPerRefresh = 50000000;
  s32 GetWidth() const { return m_width; }
  s32 GetHeight() const { return m_height; }
  bool IsRunning() const { return m_running; }
  bool IsActive() const { return m_active; }
  f32 GetTargetFrameTime() const { return m_targetFrameTime; }
  s32 GetClientWidth() const { return m_clientWidth; }
  s32 GetClientHeight() const { return m_clientHeight; }
  u32 GetEngineFlags() const { return m_engineFlags; }
  u32 GetDisplayFlags() const { return m_displayFlags; }
  void SetDisplayFlags(u32 flags) { m_displayFlags = flags; }
  void SetClientSize(s32 width, s32 height) {
    m_clientWidth = width;
    m_clientHeight = height;
  }

  // The processor count the loop's sleep rule looks at (the machine's by
  // default).
  u32 GetProcessorCount() const { return m_processorCount; }
  void SetProcessorCount(u32 count) { m_processorCount = count; }

  // Handles one window event as the window's procedure does.
  static void WindowProc(const plat::WindowEvent& event);

  // The application is allocated under memory tag App.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  bool CreateAppWindow();
  void FreeAppWindow();
  void FrameLoop();
  void HandleActivation(int code);
  void DestroyAppWindow();

  bool m_closing = false;
  const char* m_title = "Lanternvale";
  KWAppWindow* m_window = nullptr;
  f32 m_frameTime = 0;
  s32 m_width;
  s32 m_height;
  bool m_running = true;
  bool m_active = true;
  f32 m_targetFrameTime = 0.05f;
  s32 m_clientWidth;
  s32 m_clientHeight;
  u32 m_engineFlags;
  u32 m_displayFlags;
  u32 m_processorCount;
  plat::WindowSystem* m_windowSystem = nullptr;
};

// The one application, for the window procedure and the script functions.
extern KWApp* g_app;
// The window record while the window exists.
extern KWAppWindow* g_appWindow;

// The run flag: true until a quit event is met outside the frame loop (or
// someone clears it); the frame loop ends when it drops.
bool GetAppRunFlag();
void SetAppRunFlag(bool run);

// Handles the waiting window events (for long loads). Returns 0 when the
// queue is empty or the run flag is down, 1 when it met the quit event
// (which clears the run flag).
int PumpMessages();

// The installed hooks (null restores the defaults). Must outlive their use.
void SetKWAppHooks(KWAppHooks* hooks);
KWAppHooks& GetKWAppHooks();

// How the shell sleeps (plat::SleepMs unless replaced, e.g. by a test that
// advances a manual clock). Null restores the default.
void SetAppSleepFunction(void (*sleep)(u32 milliseconds));

// Puts a fault handler (a sigaction with SA_SIGINFO, on the alternate
// stack) on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT behind the entry's
// crash guard: while the guard is armed the handler takes the place of the
// actions the guard hands the signal on to, so the guard still runs first.
// `info` is the signal's siginfo_t, `context` its ucontext_t.
typedef void (*FaultHandlerFn)(int signal, void* info, void* context);
void InstallBehindEntryGuard(FaultHandlerFn handler);

// The program's entry: stores the application, reads the command line,
// runs it and deletes it. Returns 0 after a clean run (the loop ended by a
// quit or a closed window) and 1 when the start-up failed. While it runs, a crash first lets the
// hooks close the session's input recording, then goes on to whatever
// handler was installed before.
int RunKWApp(KWApp* app, int argc, char** argv);
