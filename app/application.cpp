#include "app/application.h"

#include <atomic>
#include <cmath>
#include <csignal>

#include "app/command_line.h"
#include "app/crash_handler.h"
#include "app/input_devices.h"
#include "app/quit_request.h"
#include "app/unplayable_data.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/time/timer.h"
#include "platform/thread.h"
#include "platform/window.h"

KWApp* g_app = nullptr;
KWAppWindow* g_appWindow = nullptr;

namespace {

bool g_runFlag = true;
bool g_cursorClipped = false;
bool g_cursorHidden = false;

KWAppHooks g_defaultHooks;
KWAppHooks* g_hooks = nullptr;

void DefaultSleep(u32 ms) { plat::SleepMs(ms); }
void (*g_sleep)(u32) = DefaultSleep;

plat::WindowSystem* g_windowSystem = nullptr;

plat::WindowSystem& Windows() { return g_windowSystem ? *g_windowSystem : plat::CurrentWindowSystem(); }

plat::Window* LiveWindow() { return g_appWindow ? g_appWindow->window : nullptr; }

// Window events are handled only while their window exists.
void Dispatch(const plat::WindowEvent& event) {
  if (LiveWindow()) KWApp::WindowProc(event);
}

// The four sound categories that follow the focus.
const char* const kFocusCategories[4] = {"Voice", "FX", "music", "UI"};

// --- The entry's crash guard -------------------------------------------------

const int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kGuardedCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);
struct sigaction g_previousActions[kGuardedCount];
std::atomic<bool> g_guardArmed{false};

void RestorePreviousHandlers() {
  for (int i = 0; i < kGuardedCount; ++i) sigaction(kGuardedSignals[i], &g_previousActions[i], nullptr);
}

void GuardHandler(int signal, siginfo_t* info, void*) {
  if (g_guardArmed.exchange(false)) {
    GetKWAppHooks().CloseSessionRecording();
    RestorePreviousHandlers();
  }
  // A fault returns to the faulting instruction, which now reaches the
  // previous handler; a raised signal is raised again for it.
  if (signal == SIGABRT || !info || info->si_code <= 0) raise(signal);
}

void InstallGuard() {
  struct sigaction action = {};
  action.sa_sigaction = GuardHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kGuardedCount; ++i) sigaction(kGuardedSignals[i], &action, &g_previousActions[i]);
  g_guardArmed.store(true);
}

void RemoveGuard() {
  if (g_guardArmed.exchange(false)) RestorePreviousHandlers();
}

}  // namespace

bool GetAppRunFlag() { return g_runFlag; }
void SetAppRunFlag(bool run) { g_runFlag = run; }

void SetKWAppHooks(KWAppHooks* hooks) { g_hooks = hooks; }
KWAppHooks& GetKWAppHooks() { return g_hooks ? *g_hooks : g_defaultHooks; }

void SetAppSleepFunction(void (*sleep)(u32)) { g_sleep = sleep ? sleep : DefaultSleep; }

namespace {
std::atomic<FaultHandlerFn> g_faultHandler{nullptr};
void FaultTrampoline(int signal, siginfo_t* info, void* context) {
  if (FaultHandlerFn handler = g_faultHandler.load()) handler(signal, info, context);
}
}  // namespace

void InstallBehindEntryGuard(FaultHandlerFn handler) {
  g_faultHandler.store(handler);
  struct sigaction action = {};
  action.sa_sigaction = FaultTrampoline;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  const bool armed = g_guardArmed.load();
  for (int i = 0; i < kGuardedCount; ++i) {
    if (armed)
      g_previousActions[i] = action;
    else
      sigaction(kGuardedSignals[i], &action, nullptr);
  }
}

KWApp::KWApp(u32 engineFlags, s32 height, s32 width)
    : m_width(width),
      m_height(height),
      m_clientWidth(width),
      m_clientHeight(height),
      m_engineFlags(engineFlags),
      m_displayFlags((engineFlags & kENGINE_Console) ? 15u : 5u),
      m_processorCount(plat::ProcessorCount()) {}

KWApp::~KWApp() = default;

bool KWApp::Render(f32) { return false; }
void KWApp::Present() {}
void KWApp::EndFrame() {}
void KWApp::OnResize() {}
void KWApp::OnFocusLost() {}
void KWApp::OnFocusGained() {}
bool KWApp::OnWindowMessage(const plat::WindowEvent&) { return false; }

void KWApp::Quit() {
  if (!LiveWindow()) return;
  plat::WindowEvent close;
  close.type = plat::WindowEventType::Close;
  WindowProc(close);
}

void KWApp::ParseCommandLine(int argc, char** argv) {
  String line;
  JoinCommandLine(argc, argv, line);
  ApplyCommandLine(line.Count() ? line.Data() : "", &m_width, &m_height, &m_displayFlags);
}

void* KWApp::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_App); }
void KWApp::operator delete(void* block) noexcept { MemDelete(block); }

void KWApp::RefreshClientSize() {
  if (plat::Window* window = LiveWindow()) window->GetClientSize(&m_clientWidth, &m_clientHeight);
}

bool KWApp::CreateAppWindow() {
  g_app = this;
  m_windowSystem = &plat::CurrentWindowSystem();
  g_windowSystem = m_windowSystem;
  if (!m_windowSystem->Open()) {
    g_windowSystem = nullptr;
    return false;
  }

  // The requested size is the back buffer's; the window itself takes three
  // quarters of the desktop, an eighth in from its top left corner.
  int desktopWidth = 0, desktopHeight = 0;
  m_windowSystem->GetDesktopSize(&desktopWidth, &desktopHeight);
  plat::WindowDesc desc;
  desc.className = "KWAppClass";
  desc.title = m_title;
  desc.popup = (m_engineFlags & kENGINE_PopupWindow) != 0;
  desc.width = desktopWidth * 3 / 4;
  desc.height = desktopHeight * 3 / 4;
  desc.x = desc.popup ? 0 : desktopWidth / 8;
  desc.y = desc.popup ? 0 : desktopHeight / 8;
  plat::Window* window = m_windowSystem->CreateWindow(desc);
  KWAppWindow* record = window ? static_cast<KWAppWindow*>(MemNew(sizeof(KWAppWindow), kMEMTAG_App)) : nullptr;
  if (!record) {
    m_windowSystem->DestroyWindow(window);
    m_windowSystem->Close();
    g_windowSystem = nullptr;
    return false;
  }
  record->window = window;
  record->module = nullptr;
  record->icon = nullptr;
  m_window = record;
  g_appWindow = record;
  window->Show();
  window->SetCursorVisible(false);
  InstallCrashHandler();
  return true;
}

void KWApp::DestroyAppWindow() {
  plat::Window* window = LiveWindow();
  if (!window) return;
  g_appWindow->window = nullptr;
  Windows().DestroyWindow(window);
  // Destroying a window sends it its destroy event at once.
  plat::WindowEvent destroyed;
  destroyed.type = plat::WindowEventType::Destroy;
  WindowProc(destroyed);
}

void KWApp::FreeAppWindow() {
  if (m_window) {
    if (m_window->window) Windows().DestroyWindow(m_window->window);
    if (g_appWindow == m_window) g_appWindow = nullptr;
    MemDelete(m_window);
    m_window = nullptr;
  }
  g_cursorClipped = false;
  g_cursorHidden = false;
  if (m_windowSystem) {
    m_windowSystem->Close();
    if (g_windowSystem == m_windowSystem) g_windowSystem = nullptr;
    m_windowSystem = nullptr;
  }
}

bool KWApp::Run() {
  ClearUnplayableData();  // a new run
  if (!CreateAppWindow()) {
    // Nothing else would say why the program ended at once.
    Log::Print(kLOGCHAN_2, kLOG_Error, "start-up: the application window could not be created");
    return false;
  }
  // A failed Initialize has logged the step that failed.
  const bool initialised = Initialize();
  // A signal that came while a step ran that does not look at the quit
  // request ends start-up here: the frame loop never starts.
  const bool interrupted = initialised && IsQuitRequested();
  if (interrupted) LogStartupInterrupted();
  if (initialised) {
    if (!interrupted) FrameLoop();
    m_running = false;
    Shutdown();
  }
  FreeAppWindow();
  // Data the game cannot be played without ends the run as a failed start.
  return initialised && !interrupted && !IsDataUnplayable();
}

void KWApp::FrameLoop() {
  ClockSource& clock = CpuClock::Source();
  const f64 reciprocal = 1.0 / f64(clock.PerformanceFrequency());
  s64 previous = clock.PerformanceCounter();
  m_frameTime = 0;
  plat::WindowEvent event;
  plat::WindowEventType last = Windows().PeekEvent(&event) ? event.type : plat::WindowEventType::None;

  while (g_runFlag && last != plat::WindowEventType::Quit) {
    // Every waiting event is handled before a frame starts.
    if (Windows().TakeEvent(&event)) {
      last = event.type;
      if (event.type != plat::WindowEventType::Quit) Dispatch(event);
      continue;
    }
    // A display that paces frames makes every frame last exactly one
    // refresh, whatever the machine: the game's time then follows the
    // frames, not the clock.
    const f64 refresh = Windows().GetRefreshPeriod();
    if (refresh > 0.0) Windows().WaitForRefresh();
    s64 now = clock.PerformanceCounter();
    m_frameTime = refresh > 0.0 ? f32(refresh) : f32(f64(now - previous) * reciprocal);
    if (refresh <= 0.0 && !m_active && m_processorCount == 1) {
      // In the background on one processor, leave the rest of the frame to
      // the application that has the focus.
      f64 ms = std::round((f64(m_targetFrameTime) - f64(m_frameTime)) * 1000.0);
      if (ms > 0) {
        g_sleep(u32(ms));
        now = clock.PerformanceCounter();
        m_frameTime = f32(f64(now - previous) * reciprocal);
      }
    }
    Update(m_frameTime);
    if (Render(m_frameTime))
      Present();
    else
      g_sleep(1);
    EndFrame();
    previous = now;
  }
}

u64 KWApp::GetFrameTimeStamp() {
  if (Windows().GetRefreshPeriod() > 0.0) return u64(Windows().GetRefreshCount()) * kTicksPerRefresh;
  return CpuClock::Source().TimeStampCounter();
}

void KWApp::HandleActivation(int code) {
  KWAppHooks& hooks = GetKWAppHooks();
  plat::Window* window = LiveWindow();
  const bool fullScreen = hooks.HasGraphics() && hooks.IsFullScreen();
  if (code == plat::kActivateGained) {
    if (m_active) return;
    m_active = true;
    // Said once per change, so that a run that seems to stand still can be
    // told from one waiting for the focus.
    Log::Print(kLOGCHAN_2, kLOG_Info, "resumed: the window is active");
    if (fullScreen) {
      hooks.PresentOnce();
      if (window) {
        window->CaptureMouse(true);
        window->Restore();
      }
    }
    OnFocusGained();
    static const Name* unmute = [] {
      static Name names[4];
      for (int i = 0; i < 4; ++i) names[i] = Name::Intern(kFocusCategories[i]);
      return names;
    }();
    for (int i = 0; i < 4; ++i) hooks.SetCategoryMuted(unmute[i], false);
  } else if (code == plat::kActivateLost) {
    if (!m_active) return;
    m_active = false;
    Log::Print(kLOGCHAN_2, kLOG_Info, "paused: the window is inactive");
    if (!m_closing && fullScreen) {
      hooks.MarkDeviceLost();
      hooks.PresentOnce();
      if (window) window->Minimize();
    }
    OnFocusLost();
    static const Name* mute = [] {
      static Name names[4];
      for (int i = 0; i < 4; ++i) names[i] = Name::Intern(kFocusCategories[i]);
      return names;
    }();
    for (int i = 0; i < 4; ++i) hooks.SetCategoryMuted(mute[i], true);
    if (window) window->CaptureMouse(false);
  }
  // A click activation changes nothing.
}

void KWApp::WindowProc(const plat::WindowEvent& event) {
  using plat::WindowEventType;
  KWApp* app = g_app;
  KWAppHooks& hooks = GetKWAppHooks();

  // The cursor stays inside a full-screen window while it has the focus.
  plat::Window* window = LiveWindow();
  if (hooks.HasGraphics() && hooks.IsFullScreen() && app && app->m_active && !app->m_closing) {
    if (window) window->ClipCursor(true);
    g_cursorClipped = true;
  } else if (g_cursorClipped) {
    if (window) window->ClipCursor(false);
    g_cursorClipped = false;
  }

  switch (event.type) {
    case WindowEventType::Destroy:
      Windows().PostQuit(0);
      break;
    case WindowEventType::Activate:
      if (app) app->HandleActivation(event.code);
      break;
    case WindowEventType::Close:
      if (app) {
        app->m_closing = true;
        app->DestroyAppWindow();
      }
      return;
    case WindowEventType::SetCursor:
      if (hooks.HasGraphics() && window) {
        if ((event.hitClient || hooks.IsFullScreen()) && !g_cursorHidden) {
          window->SetCursorVisible(false);
          g_cursorHidden = true;
        } else if (!event.hitClient && g_cursorHidden) {
          window->SetCursorVisible(true);
          g_cursorHidden = false;
        }
      }
      break;
    case WindowEventType::Key: {
      InputDeviceManager& devices = *g_inputDeviceManager;
      if (devices.isKeySuppressed && devices.isKeySuppressed(event.code)) break;
      for (PhysicalInputDevice* device : devices.devices)
        if (device->GetKind() == kINPUTDEVICE_Keyboard)
          PushKeyEvent(static_cast<Keyboard*>(device), event.code, event.down, event.system, event.shift,
                       event.control);
      break;
    }
    default:
      break;
  }
  if (app) app->OnWindowMessage(event);
}

int PumpMessages() {
  plat::WindowEvent event;
  while (g_runFlag) {
    if (!Windows().TakeEvent(&event)) return 0;
    if (event.type == plat::WindowEventType::Quit) {
      g_runFlag = false;
      return 1;
    }
    Dispatch(event);
  }
  return 0;
}

int RunKWApp(KWApp* app, int argc, char** argv) {
  g_app = app;
  InstallGuard();
  app->ParseCommandLine(argc, argv);
  // A script or a person must be able to tell a failed start from a run
  // that ended normally (a quit or a closed window).
  const bool started = app->Run();
  delete app;
  g_app = nullptr;
  RemoveGuard();
  return started ? 0 : 1;
}
