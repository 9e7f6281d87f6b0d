// LoadingMonitor: the loading, custom and saving screens, drawn by a
// thread of their own ("Loading Monitor Thread") at 15 frames a second
// while the main thread is too busy loading to draw anything.
//
// The application makes the one monitor at start-up (Create: both movies
// loaded, the thread started), makes it ready once its splash sequence is
// over (AddMovies), pokes it at the end of every frame update (Poke) and
// asks it for a loading screen around level loads (StartLoading). A screen
// also starts by itself when the main thread has not poked for 1980 ms
// while the screen is faded out, and a loading screen that is not held
// ends by itself once more than 4 pokes came without a gap above 0.2 s:
// the main thread runs freely again. Scripts start custom screens (any
// movie); the save queue shows and finishes the saving indicator.
//
// Ownership: the monitor owns its three movies' slots (the movie manager
// owns the movies once added); Destroy shuts it down and deletes it.
// Threads: requests, pokes and shutdown come from the main thread; the
// monitor thread makes the screen transitions and draws. Lock order: the
// monitor lock, then the graphics device, then the Flash lock, never the
// other way; the thread draws holding the device but not the monitor lock.
// The requests take the monitor lock first, so they are never made with
// the device or the Flash lock held. Scripts can run with the Flash lock
// held (a movie's command runs its script inside the movie manager's
// advance): what they ask for then waits, in order, for the next request,
// poke or AddMovies made without it.
// Failures: requests that do not fit the current state answer false and
// change nothing; a movie that does not load leaves its screen off with one
// WARN; a frame the device cannot begin is skipped.
#pragma once

#include <atomic>
#include <vector>

#include "core/containers/rs_ref.h"
#include "core/types.h"

class FlashMovie;
class Texture;
class Thread;
struct DUIMovie;
struct lua_State;

namespace plat {
struct SemaphoreObject;
}

class LoadingMonitor {
public:
  static constexpr const char* kSavingMovie = "UI/Flash/Saving/Saving";
  static constexpr const char* kLoadingMovie = "UI/Flash/Loading/Loading";
  static constexpr const char* kThreadName = "Loading Monitor Thread";
  static constexpr const char* kBackgroundFormat = "UI/Textures/LoadingTextures/%s";
  static constexpr s32 kCustomDepth = 65518;
  static constexpr s32 kLoadingDepth = 65519;
  static constexpr s32 kSavingDepth = 65520;
  static constexpr f32 kFrameSeconds = 1.0f / 15.0f;
  static constexpr u32 kIdleWaitMs = 1980;
  static constexpr f64 kPokeGapSeconds = 0.2;
  static constexpr u32 kPokesToEnd = 4;

  enum Screen : s32 { kScreenNone = 0, kScreenLoading = 1, kScreenCustom = 2 };

  // The monitor's sense of time: a monotonic clock in seconds, a sleep and
  // the wait for a poke. Tests install one that steps time.
  class Timing {
  public:
    virtual ~Timing() = default;
    virtual f64 Now() = 0;
    virtual void Sleep(u32 ms) = 0;
    // Takes one poke, waiting up to `ms` for it (0 polls); false when none
    // came (time-out or failure).
    virtual bool WaitForPoke(plat::SemaphoreObject* semaphore, u32 ms) = 0;
  };

  // What a frame needs of the device and the scene: the hand-off, the
  // frame drawn outside the scene graph, the fade and the black texture.
  class Display {
  public:
    virtual ~Display() = default;
    virtual void AcquireDevice() = 0;
    virtual void ReleaseDevice() = 0;
    // Opens a frame on the display's back buffer; false while the device
    // cannot draw.
    virtual bool BeginFrame() = 0;
    // Draws the active movies into the open frame.
    virtual void DrawMovies() = 0;
    // Ends the frame, runs the after-frame hook, presents and counts it.
    virtual void FinishFrame() = 0;
    // The full-screen fade's strength: 0 clear, 1.0 fully faded.
    virtual f32 GetFadeStrength() = 0;
    virtual RsRef<Texture> GetDefaultBackground() = 0;
  };

  // The platform's: the monotonic performance counter, the system sleep
  // and the semaphore wait; the scene graph's device hand-off and the
  // graphics manager's frames.
  static Timing& SystemTiming();
  static Display& SystemDisplay();

  // The process-wide monitor: made and started with the two movies of the
  // data (null when one exists already), reached through Get, shut down
  // and deleted by Destroy.
  static LoadingMonitor* Create();
  static LoadingMonitor* Get();
  static void Destroy();

  // Null timing or display: the system's.
  explicit LoadingMonitor(Timing* timing = nullptr, Display* display = nullptr);
  ~LoadingMonitor();
  LoadingMonitor(const LoadingMonitor&) = delete;
  LoadingMonitor& operator=(const LoadingMonitor&) = delete;
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Stores both handles, loads both movies (not added) and, with
  // `runThread`, starts the thread. Without it the caller runs the loop
  // itself through RunOnce (tests step it that way).
  void Start(RsRef<DUIMovie> loadingResource, RsRef<DUIMovie> savingResource, bool runThread = true);
  // Adds the loaded movies (inactive) and makes the monitor ready; pokes.
  void AddMovies();
  void Poke();
  bool StartLoading(RsRef<Texture> texture);
  bool StartCustom(RsRef<DUIMovie> movie);
  bool StopScreen();
  void ShowSaving();
  void FinishSaving();
  // Ends and joins the thread, then removes both movies.
  void Shutdown();

  // A level load forces any screen off: held, then StopScreen.
  void SetHeld(bool held);

  // The scripts' requests (the "app" functions): StartLoading with the
  // default background, StopScreen, StartCustom. Made at once, or queued
  // while the calling thread holds the Flash lock.
  enum ScriptRequest : s32 { kRequestMinimalScreen, kRequestStopScreen, kRequestCustomScreen };
  void RequestFromScript(ScriptRequest request, RsRef<DUIMovie> movie = RsRef<DUIMovie>());
  // The black default background comes back at the next idle poke.
  void RequestBackgroundRefresh() { m_refreshBackground.store(true, std::memory_order_release); }

  // One pass of the thread's loop: the screen transition, then the idle
  // wait or one frame.
  void RunOnce();

  bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
  bool IsSaving() const { return m_saving; }
  bool IsHeld() const;
  s32 GetRequestedScreen() const { return m_requestedScreen.load(std::memory_order_acquire); }
  s32 GetAppliedScreen() const;
  bool HasThread() const { return m_thread != nullptr; }
  RsRef<Texture> GetBackground() const;
  FlashMovie* GetLoadingMovie() const { return m_loadingMovie; }
  FlashMovie* GetSavingMovie() const { return m_savingMovie; }
  // The thread's custom movie (read on the thread or while it waits).
  FlashMovie* GetCustomMovie() const { return m_customMovie; }

  // What the run did, for the log at exit: frames drawn, the seconds the
  // frames took from their start to the end of their sleep, the screens
  // started and the saving indicator's runs.
  u32 GetFramesDrawn() const { return m_framesDrawn.load(std::memory_order_acquire); }
  f64 GetFrameSeconds() const;
  u32 GetScreensStarted() const { return m_screensStarted.load(std::memory_order_acquire); }
  u32 GetSavingRuns() const { return m_savingRuns; }

private:
  int ThreadMain(Thread* thread);
  void SetBackground(RsRef<Texture> texture);
  void StartLoadingMovie();
  void DrawFrame();
  void AddPrepared(FlashMovie** slot, RsRef<DUIMovie> resource, s32 depth, bool transparent);
  void MakeScriptRequest(ScriptRequest request, RsRef<DUIMovie> movie);
  void RunQueuedScriptRequests();

  struct QueuedScriptRequest {
    ScriptRequest request;
    RsRef<DUIMovie> movie;
  };

  Timing* m_timing;
  Display* m_display;
  Thread* m_thread = nullptr;
  FlashMovie* m_loadingMovie = nullptr;
  FlashMovie* m_savingMovie = nullptr;
  FlashMovie* m_customMovie = nullptr;
  FlashMovie* m_incomingCustomMovie = nullptr;
  std::atomic<bool> m_ready{false};
  std::atomic<s32> m_stopRequested{0};
  plat::SemaphoreObject* m_wakeSemaphore = nullptr;
  s32 m_pokeCount = 0;
  std::atomic<s32> m_requestedScreen{kScreenNone};
  s32 m_appliedScreen = kScreenNone;
  f64 m_lastPokeTime = 0.0;
  bool m_held = false;
  RsRef<DUIMovie> m_loadingResource;
  RsRef<DUIMovie> m_savingResource;
  RsRef<DUIMovie> m_customResource;
  RsRef<Texture> m_backgroundTexture;
  std::atomic<bool> m_refreshBackground{false};
  bool m_saving = false;
  // Main thread only, like the requests.
  std::vector<QueuedScriptRequest> m_queuedScriptRequests;
  bool m_runningQueuedScriptRequests = false;

  std::atomic<u32> m_framesDrawn{0};
  std::atomic<u64> m_frameNanoseconds{0};
  std::atomic<u32> m_screensStarted{0};
  u32 m_savingRuns = 0;
};

// The "app" table's loading-screen functions (StartMinimalLoadingScreen,
// StopCustomLoadScreen, StartCustomLoadingScreen), registered into the
// script binding tables at start-up.
void RegisterLoadingMonitorScriptFunctions();
// The save queue's saving-indicator hook over the monitor (installed when
// "enablePrerenders" is on).
void InstallSavingIndicatorHook(void (**hook)(bool saving));
// "Loading screens: N frames drawn at R a second; saving indicator shown
// M times" for the log at exit (rate omitted without frames).
void FormatLoadingMonitorSummary(const LoadingMonitor& monitor, char* out, size_t size);
