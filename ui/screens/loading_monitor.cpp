/*
 * Keeps a loading screen moving from a second thread while the main thread is busy. Callers record
 * a wanted screen in m_requestedScreen and poke a semaphore; RunOnce, looping on the thread,
 * brings m_appliedScreen in line, then draws a frame or, with no screen wanted, waits. Pokes are
 * signs of life: their absence can bring up the loading screen, and enough of them end it. Start
 * loads the movies, AddMovies readies them for drawing, and Shutdown joins the thread before
 * removing them. The monitor lock guards screen switches and is taken before the Flash lock.
 */
#include "ui/screens/loading_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/threads/thread.h"
#include "object/script/script_binding_table.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "render/device/after_frame_hook.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture_ref.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"

namespace {

// The monitor lock: made before main runs and gone after it returns, so
// that every thread finds it whatever the monitor's own lifetime.
class MonitorLock {
public:
  MonitorLock() { plat::InitializeCriticalSection(&m_section, 0); }
  ~MonitorLock() { plat::DeleteCriticalSection(&m_section); }
  plat::CriticalSection* Get() { return &m_section; }

private:
  plat::CriticalSection m_section;
};

MonitorLock s_monitorLock;

// Holds the monitor lock for a scope. The Flash lock may be taken inside that scope, as
// SetBackground does, but not the other way round.
class MonitorHold {
public:
  MonitorHold() { plat::EnterCriticalSection(s_monitorLock.Get()); }
  ~MonitorHold() { plat::LeaveCriticalSection(s_monitorLock.Get()); }
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;
};

// The monitor made by Create. One constructed directly, with its own timing or display, is not
// recorded here and Get does not find it.
LoadingMonitor* s_monitor = nullptr;

constexpr f32 kCustomStep = 1.0f / 30.0f;
// The largest s32: without a thread nobody takes the pokes, and the count just keeps rising.
constexpr s32 kSemaphoreMaximum = 2147483647;

class PlatformTiming : public LoadingMonitor::Timing {
public:
  f64 Now() override { return f64(plat::PerformanceCounter()) / f64(plat::PerformanceFrequency()); }
  void Sleep(u32 ms) override { plat::SleepMs(ms); }
  // With 0 ms this is a test that returns at once; DrawFrame drains the pokes that way.
  bool WaitForPoke(plat::SemaphoreObject* semaphore, u32 ms) override {
    return plat::WaitSemaphore(semaphore, ms) == plat::WaitResult::Signaled;
  }
};

class EngineDisplay : public LoadingMonitor::Display {
public:
  void AcquireDevice() override { AcquireSceneDevice(); }
  void ReleaseDevice() override { ReleaseSceneDevice(); }
  // False means that no frame was begun, and FinishFrame must not follow. Without a scene graph
  // the context is null: the frame may still begin, but no render target is set.
  bool BeginFrame() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    if (graphics == nullptr) return false;
    RenderContext* context = Context();
    if (!graphics->BeginFrame(context)) return false;
    if (context != nullptr && graphics->GetBackBuffer() != nullptr)
      context->SetRenderTarget(graphics->GetBackBuffer(), graphics->GetDepthStencil(), false);
    return true;
  }
  void DrawMovies() override {
    if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->Render(Context());
  }
  void FinishFrame() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    if (graphics == nullptr) return;
    // EndFrame closes what BeginFrame opened even when the device is lost; such a frame is neither
    // presented nor counted.
    graphics->EndFrame();
    if (AfterFrameHook hook = GetAfterFrameHook()) hook();
    if (graphics->IsDeviceLost()) return;
    graphics->Present();
    graphics->CountFrame();
  }
  // Without a scene graph this reads as not faded, so the idle thread does not cover the screen of
  // its own accord.
  f32 GetFadeStrength() override {
    SceneGraph* scene = SceneGraph::Get();
    return scene != nullptr ? scene->GetTargets().GetAlpha() : 0.0f;
  }
  RsRef<Texture> GetDefaultBackground() override {
    GraphicsManager* graphics = GraphicsManager::Get();
    return RsRef<Texture>(graphics != nullptr ? graphics->GetDefaultTextureHandle(1) : RsRef<Texture>::kNull);
  }

private:
  static RenderContext* Context() {
    SceneGraph* scene = SceneGraph::Get();
    return scene != nullptr ? scene->GetRenderContext() : nullptr;
  }
};

// The enum below indexes this table, so the two must keep the same order.
const Name& MemberName(int which) {
  static const Name kNames[] = {Name::Intern("bShowBG"), Name::Intern("bShowTip"),
                                Name::Intern("iFramesSinceStarted"), Name::Intern("bFinishedSaving")};
  return kNames[which];
}
enum { kShowBG, kShowTip, kFramesSinceStarted, kFinishedSaving };

// Null is let through because a movie that failed to load leaves its pointer empty.
void SetActive(FlashMovie* movie, bool active) {
  if (movie == nullptr) return;
  FlashLockHold hold;
  movie->activeRequested = active;
}

bool IsActive(FlashMovie* movie) {
  if (movie == nullptr) return false;
  FlashLockHold hold;
  return movie->activeRequested;
}

}  // namespace

LoadingMonitor::Timing& LoadingMonitor::SystemTiming() {
  static PlatformTiming timing;
  return timing;
}

LoadingMonitor::Display& LoadingMonitor::SystemDisplay() {
  static EngineDisplay display;
  return display;
}

LoadingMonitor* LoadingMonitor::Create() {
  if (s_monitor != nullptr) return nullptr;
  LoadingMonitor* monitor = new LoadingMonitor();
  // The class's operator new is noexcept, so a failed allocation arrives here as null and not as
  // an exception.
  if (monitor == nullptr) return nullptr;
  // Set before Start, so that Get already answers while the movies load and the thread starts.
  s_monitor = monitor;
  monitor->Start(GetDUIMovieRef(kLoadingMovie), GetDUIMovieRef(kSavingMovie));
  return monitor;
}

LoadingMonitor* LoadingMonitor::Get() { return s_monitor; }

void LoadingMonitor::Destroy() {
  LoadingMonitor* monitor = s_monitor;
  if (monitor == nullptr) return;
  // Get still finds the monitor during the shutdown. The destructor runs Shutdown a second time
  // and then finds no thread and no movies left.
  monitor->Shutdown();
  s_monitor = nullptr;
  delete monitor;
}

LoadingMonitor::LoadingMonitor(Timing* timing, Display* display)
    : m_timing(timing != nullptr ? timing : &SystemTiming()),
      m_display(display != nullptr ? display : &SystemDisplay()) {
  // The member names are interned here, on the main thread.
  MemberName(kShowBG);
  m_wakeSemaphore = plat::CreateSemaphore(0, kSemaphoreMaximum);
}

LoadingMonitor::~LoadingMonitor() {
  // Must come before the semaphore is destroyed: the thread waits on it and Shutdown releases it
  // to wake the thread.
  Shutdown();
  if (s_monitor == this) s_monitor = nullptr;
  plat::DestroySemaphore(m_wakeSemaphore);
}

void* LoadingMonitor::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void LoadingMonitor::operator delete(void* block) noexcept { MemDelete(block); }

// A repeated call keeps movies that are loaded and a thread that runs. The movies are loaded here
// but not yet added, so the thread may already run before AddMovies has raised m_ready.
void LoadingMonitor::Start(RsRef<DUIMovie> loadingResource, RsRef<DUIMovie> savingResource, bool runThread) {
  m_loadingResource = loadingResource;
  m_savingResource = savingResource;
  if (FlashMovieManager* ui = FlashMovieManager::Get()) {
    if (m_loadingMovie == nullptr) m_loadingMovie = ui->LoadMovie(loadingResource, 1, true);
    if (m_savingMovie == nullptr) m_savingMovie = ui->LoadMovie(savingResource, 1, true);
  }
  if (m_loadingMovie == nullptr)
    Log::Print(kLOGCHAN_2, kLOG_Warning, "loading monitor: %s does not load, no loading screen", kLoadingMovie);
  if (m_savingMovie == nullptr)
    Log::Print(kLOGCHAN_2, kLOG_Warning, "loading monitor: %s does not load, no saving indicator", kSavingMovie);
  if (!runThread || m_thread != nullptr || m_wakeSemaphore == nullptr) return;
  m_thread = Thread::CreateBound(this, &LoadingMonitor::ThreadMain, kThreadName);
  if (m_thread == nullptr) return;
  m_thread->SetPriority(Thread::kPriorityNormal);
  // Has to be 0 before Resume: ThreadMain returns as soon as it reads another value, such as the
  // one an earlier Shutdown left behind.
  m_stopRequested.store(0, std::memory_order_release);
  if (m_thread->Impl() == nullptr) {
    // Not created: the screens are never drawn, nothing waits for them.
    delete m_thread;
    m_thread = nullptr;
    Log::Print(kLOGCHAN_2, kLOG_Warning, "loading monitor: the \"%s\" could not be started", kThreadName);
    return;
  }
  m_thread->Resume();
}

// Adds a loaded movie to the manager and leaves it prepared but switched off. The slot is passed
// by address because a failed add has to empty it.
void LoadingMonitor::AddPrepared(FlashMovie** slot, RsRef<DUIMovie> resource, s32 depth, bool transparent) {
  FlashMovieManager* ui = FlashMovieManager::Get();
  FlashMovie* movie = *slot;
  if (ui == nullptr || movie == nullptr) return;
  {
    FlashLockHold hold;
    if (movie->layer != 3) return;  // added already
  }
  movie = ui->AddMovie(movie, resource, 0, depth, false);
  *slot = movie;  // null when the kit could not make it (the movie is gone)
  if (movie == nullptr) {
    Log::Print(kLOGCHAN_2, kLOG_Warning, "loading monitor: a screen's movie could not be added");
    return;
  }
  {
    // The layer set here is also the mark that makes a second call return at the test above.
    FlashLockHold hold;
    movie->SetTransparentBackground(transparent);
    movie->layer = 1;
  }
  // One step is taken as the movie was added and one after it was switched off, so it stands ready
  // and inactive until StartLoadingMovie or ShowSaving turns it on.
  ui->AdvanceMovie(movie, kFrameSeconds);
  SetActive(movie, false);
  ui->AdvanceMovie(movie, kFrameSeconds);
}

void LoadingMonitor::AddMovies() {
  RunQueuedScriptRequests();
  {
    MonitorHold hold;
    if (!m_ready.load(std::memory_order_acquire)) {
      AddPrepared(&m_loadingMovie, m_loadingResource, kLoadingDepth, false);
      AddPrepared(&m_savingMovie, m_savingResource, kSavingDepth, true);
      // Stored last and with release order, so a thread that reads it true with acquire also sees
      // both slots filled in. It is raised even when a movie could not be added, so users still
      // test the pointers.
      m_ready.store(true, std::memory_order_release);
    }
  }
  // Outside the lock's scope, as Poke takes the lock itself when a background refresh is due.
  Poke();
}

void LoadingMonitor::Poke() {
  RunQueuedScriptRequests();
  if (m_wakeSemaphore != nullptr) plat::ReleaseSemaphore(m_wakeSemaphore, 1);
  // Tested without the lock first, so that a poke with nothing to refresh does not wait for the
  // drawing thread. The same conditions are tested again under the lock because that thread may
  // request the loading screen in between.
  if (!m_refreshBackground.load(std::memory_order_acquire) || GetRequestedScreen() != kScreenNone || !IsReady())
    return;
  MonitorHold hold;
  if (m_refreshBackground.load(std::memory_order_acquire) && GetRequestedScreen() == kScreenNone && IsReady()) {
    SetBackground(m_display->GetDefaultBackground());
    m_refreshBackground.store(false, std::memory_order_release);
  }
}

// Callers hold the monitor lock. The new texture is locked before the old one is unlocked, so
// setting the same texture twice keeps it held throughout.
void LoadingMonitor::SetBackground(RsRef<Texture> texture) {
  const RsRef<Texture> old = m_backgroundTexture;
  m_backgroundTexture = texture;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  Texture* object = nullptr;
  // Neither Lock nor Unlock can be called without the descriptor, so dropping the table here skips
  // both.
  if (textureType == nullptr) table = nullptr;
  if (texture.IsValid() && table != nullptr) object = static_cast<Texture*>(table->Lock(texture.Row(), textureType));
  {
    FlashLockHold hold;
    FlashMovieManager* ui = FlashMovieManager::Get();
    // The movie's own image goes back first, because the next replacement is recorded in the same
    // replacedImages.
    if (old.IsValid() && m_loadingMovie != nullptr) RestoreLoadingTexture(m_loadingMovie->kit.replacedImages);
    if (texture.IsValid() && object != nullptr && ui != nullptr && m_loadingMovie != nullptr &&
        m_loadingMovie->kit.definition != nullptr)
      ReplaceLoadingTexture(ui->GetKit(), *m_loadingMovie->kit.definition, *object, m_loadingMovie->kit.replacedImages);
  }
  // Done after the swap, when the loading movie no longer shows the old texture.
  if (old.IsValid() && table != nullptr) table->Unlock(old.Row(), textureType);
}

// Refused with false while a loading or custom screen is requested, before AddMovies, or without a
// loading movie. It clears m_held, so a caller that wants to end the screen itself calls
// SetHeld(true) after this and not before.
bool LoadingMonitor::StartLoading(RsRef<Texture> texture) {
  RunQueuedScriptRequests();
  {
    MonitorHold hold;
    const s32 requested = GetRequestedScreen();
    if (requested == kScreenLoading || requested == kScreenCustom || !IsReady()) return false;
    // Without its movie the loading screen stays off (Start warned).
    if (m_loadingMovie == nullptr) return false;
    // The background is in place before the request is published, so the first frame drawn already
    // has it.
    SetBackground(texture.IsValid() ? texture : m_display->GetDefaultBackground());
    m_requestedScreen.store(kScreenLoading, std::memory_order_release);
    m_held = false;
  }
  Poke();
  return true;
}

// Takes over from a loading screen as well; just a second custom request is refused. The result
// says that the request was taken, not that the movie loaded.
bool LoadingMonitor::StartCustom(RsRef<DUIMovie> resource) {
  RunQueuedScriptRequests();
  {
    MonitorHold hold;
    if (GetRequestedScreen() == kScreenCustom) return false;
    // Published early but still under the lock: RunOnce needs the same lock to apply it and so
    // finds the incoming movie already in its slot.
    m_requestedScreen.store(kScreenCustom, std::memory_order_release);
    m_customResource = resource;
    FlashMovieManager* ui = FlashMovieManager::Get();
    // A screen asked for and stopped before the thread showed it is
    // replaced, not left listed.
    if (ui != nullptr && m_incomingCustomMovie != nullptr) ui->RemoveMovie(&m_incomingCustomMovie, true);
    m_incomingCustomMovie = nullptr;
    // Loading, adding and the first steps happen on the calling thread; the drawing thread merely
    // swaps the finished movie in.
    FlashMovie* movie = ui != nullptr ? ui->LoadMovie(resource, 3, true) : nullptr;
    if (movie != nullptr) movie = ui->AddMovie(movie, resource, 0, kCustomDepth, false);
    if (movie != nullptr) {
      {
        FlashLockHold flash;
        movie->activeRequested = true;
        movie->SetTransparentBackground(false);
        movie->layer = 1;
      }
      ui->AdvanceMovie(movie, kCustomStep);
      ui->AdvanceMovie(movie, kCustomStep);
    } else {
      Log::Print(kLOGCHAN_2, kLOG_Warning, "loading monitor: the custom loading screen does not load");
    }
    m_incomingCustomMovie = movie;
  }
  Poke();
  return true;
}

// A loading screen that is not held ends by pokes, so stopping it is refused. StartLoading,
// SetHeld(true), StopScreen gives true; without the middle call it gives false.
bool LoadingMonitor::StopScreen() {
  RunQueuedScriptRequests();
  {
    MonitorHold hold;
    const s32 requested = GetRequestedScreen();
    if (!(requested == kScreenCustom || (requested == kScreenLoading && m_held))) return false;
    m_requestedScreen.store(kScreenNone, std::memory_order_release);
  }
  Poke();
  return true;
}

// While held, a loading screen is not ended by pokes, however many arrive, and waits for
// StopScreen.
void LoadingMonitor::SetHeld(bool held) {
  RunQueuedScriptRequests();
  MonitorHold hold;
  m_held = held;
}

void LoadingMonitor::RequestFromScript(ScriptRequest request, RsRef<DUIMovie> movie) {
  if (IsFlashLockHeldByCaller()) {
    // Taking the monitor lock inside the Flash lock would reverse the
    // thread's order (monitor lock, device, Flash lock): the two could
    // deadlock. The request waits for a caller without the Flash lock.
    m_queuedScriptRequests.push_back(QueuedScriptRequest{request, movie});
    return;
  }
  RunQueuedScriptRequests();
  MakeScriptRequest(request, movie);
}

// The results are dropped: a script is not told that its request was refused.
void LoadingMonitor::MakeScriptRequest(ScriptRequest request, RsRef<DUIMovie> movie) {
  switch (request) {
    case kRequestMinimalScreen: StartLoading(RsRef<Texture>()); break;
    case kRequestStopScreen: StopScreen(); break;
    case kRequestCustomScreen: StartCustom(movie); break;
  }
}

void LoadingMonitor::RunQueuedScriptRequests() {
  // Every request and poke runs the queue first, so that the queued ones
  // keep their place before it; a request made while the queue runs (a
  // new movie's command) joins its end.
  if (m_runningQueuedScriptRequests || m_queuedScriptRequests.empty() || IsFlashLockHeldByCaller()) return;
  m_runningQueuedScriptRequests = true;
  while (!m_queuedScriptRequests.empty()) {
    std::vector<QueuedScriptRequest> requests;
    // Swapping the batch out lets requests made meanwhile go into the emptied member vector
    // without disturbing the loop over this one; the outer loop then picks them up.
    requests.swap(m_queuedScriptRequests);
    for (const QueuedScriptRequest& entry : requests) MakeScriptRequest(entry.request, entry.movie);
  }
  m_runningQueuedScriptRequests = false;
}

bool LoadingMonitor::IsHeld() const {
  MonitorHold hold;
  return m_held;
}

s32 LoadingMonitor::GetAppliedScreen() const {
  MonitorHold hold;
  return m_appliedScreen;
}

RsRef<Texture> LoadingMonitor::GetBackground() const {
  MonitorHold hold;
  return m_backgroundTexture;
}

f64 LoadingMonitor::GetFrameSeconds() const {
  return f64(m_frameNanoseconds.load(std::memory_order_acquire)) * 1e-9;
}

// Repeated calls during one save change nothing, so m_savingRuns counts starts and not calls. A
// start counts even when there is no movie to show.
void LoadingMonitor::ShowSaving() {
  if (m_saving) return;
  m_saving = true;
  ++m_savingRuns;
  if (m_savingMovie == nullptr) return;
  {
    FlashLockHold hold;
    m_savingMovie->activeRequested = true;
    if (uikit::MovieView* view = m_savingMovie->GetView()) {
      view->GotoFrame(1);
      view->Play();
    }
  }
  m_savingMovie->SetMemberBool(MemberName(kFinishedSaving), false);
}

// The movie is not switched off here. It learns of the end through its member, and DrawFrame goes
// on advancing it for as long as it stays active.
void LoadingMonitor::FinishSaving() {
  if (!m_saving) return;
  m_saving = false;
  if (m_savingMovie != nullptr) m_savingMovie->SetMemberBool(MemberName(kFinishedSaving), true);
}

void LoadingMonitor::Shutdown() {
  // Nothing shows them any more.
  m_queuedScriptRequests.clear();
  if (m_thread != nullptr) {
    // The stop is raised before the semaphore is released, so a thread woken from its idle wait
    // reads it at the next loop test. The join has to precede the removals below, since the thread
    // advances and draws those movies.
    m_stopRequested.fetch_add(1, std::memory_order_acq_rel);
    if (m_wakeSemaphore != nullptr) plat::ReleaseSemaphore(m_wakeSemaphore, 1);
    m_thread->Join(-1);
    delete m_thread;
    m_thread = nullptr;
  }
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (ui != nullptr) {
    ui->RemoveMovie(&m_loadingMovie, true);
    ui->RemoveMovie(&m_savingMovie, true);
    ui->RemoveMovie(&m_customMovie, true);
    ui->RemoveMovie(&m_incomingCustomMovie, true);
  }
  // Clears the pointers also when there is no movie manager to do the removal.
  m_loadingMovie = m_savingMovie = m_customMovie = m_incomingCustomMovie = nullptr;
  MonitorHold hold;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  // Gives back the hold that SetBackground took. The image needs no restoring, as the movie that
  // showed it is already gone.
  if (m_backgroundTexture.IsValid() && table != nullptr && textureType != nullptr)
    table->Unlock(m_backgroundTexture.Row(), textureType);
  m_backgroundTexture.Reset();
  m_ready.store(false, std::memory_order_release);
}

int LoadingMonitor::ThreadMain(Thread*) {
  // Exchanging 0 for 0 alters nothing and serves as an atomic read: it fails once Shutdown has
  // raised the count. A turn that has begun is finished before the test comes round again.
  s32 expected = 0;
  while (m_stopRequested.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) RunOnce();
  return 0;
}

// Runs on the drawing thread under the monitor lock. The members are set before the step, so the
// movie's script sees them in the first frame it plays.
void LoadingMonitor::StartLoadingMovie() {
  if (m_loadingMovie != nullptr) {
    SetActive(m_loadingMovie, true);
    m_loadingMovie->SetMemberBool(MemberName(kShowTip), false);
    m_loadingMovie->SetMemberValue(MemberName(kFramesSinceStarted), uikit::Value::Number(0.0), -1);
    m_loadingMovie->SetMemberBool(MemberName(kShowBG), m_backgroundTexture.IsValid());
    if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->AdvanceMovie(m_loadingMovie, kFrameSeconds);
  }
  // Starts over, so that pokes counted for an earlier screen do not shorten this one.
  m_pokeCount = 0;
  m_lastPokeTime = m_timing->Now();
}

// One turn of the thread: apply a changed request, then either wait for a poke or draw one frame.
void LoadingMonitor::RunOnce() {
  {
    MonitorHold hold;
    const s32 requested = GetRequestedScreen();
    if (m_appliedScreen != requested) {
      FlashMovieManager* ui = FlashMovieManager::Get();
      // The old screen is taken down before the new one is set up. The loading movie is merely
      // switched off for reuse, while a custom movie is removed for good.
      if (m_appliedScreen == kScreenLoading) {
        SetActive(m_loadingMovie, false);
      } else if (m_appliedScreen == kScreenCustom) {
        if (ui != nullptr) ui->RemoveMovie(&m_customMovie, true);
        m_customMovie = nullptr;
        m_customResource.Reset();
      }
      if (requested == kScreenLoading) {
        StartLoadingMovie();
      } else if (requested == kScreenCustom) {
        // m_customMovie is null at this point, so the swap also leaves the incoming slot empty for
        // the next StartCustom.
        std::swap(m_customMovie, m_incomingCustomMovie);
        m_lastPokeTime = m_timing->Now();
      }
      if (requested != kScreenNone) m_screensStarted.fetch_add(1, std::memory_order_acq_rel);
      m_appliedScreen = requested;
    }
  }
  if (GetRequestedScreen() == kScreenNone) {
    // A poke within the wait shows that the main thread is alive, and the turn ends with nothing
    // drawn.
    if (m_timing->WaitForPoke(m_wakeSemaphore, kIdleWaitMs)) return;
    // Nobody poked for a while: the main thread is stuck in a load. Only a
    // faded-out screen may be covered by a loading screen.
    if (!IsReady() || m_loadingMovie == nullptr || m_display->GetFadeStrength() != 1.0f) return;
    MonitorHold hold;
    // Asked again under the lock: the main thread may have requested a screen since the wait
    // ended, and a custom one must not be overwritten. The next turn applies the change.
    if (GetRequestedScreen() == kScreenNone) {
      m_requestedScreen.store(kScreenLoading, std::memory_order_release);
      m_held = false;
    }
    return;
  }
  DrawFrame();
}

void LoadingMonitor::DrawFrame() {
  const f64 t0 = m_timing->Now();
  // Adds the time of the whole turn, sleep included, so the summary's rate is the one seen on
  // screen and not the drawing speed. Each way out below has to call it.
  auto account = [&]() {
    const f64 seconds = std::max(0.0, m_timing->Now() - t0);
    m_frameNanoseconds.fetch_add(u64(seconds * 1e9), std::memory_order_acq_rel);
  };
  FlashMovieManager* ui = FlashMovieManager::Get();
  m_display->AcquireDevice();
  // Read again after the device was acquired, because the main thread may have ended the screen
  // meanwhile; the device is released either way.
  if (GetRequestedScreen() != kScreenNone && m_display->BeginFrame()) {
    if (ui != nullptr) {
      // A custom movie takes the loading movie's place. The saving indicator advances beside
      // either of them, but just while it is active.
      ui->AdvanceMovie(m_customMovie != nullptr ? m_customMovie : m_loadingMovie, kFrameSeconds);
      if (IsActive(m_savingMovie)) ui->AdvanceMovie(m_savingMovie, kFrameSeconds);
    }
    m_display->DrawMovies();
    m_display->FinishFrame();
    m_framesDrawn.fetch_add(1, std::memory_order_acq_rel);
  }
  m_display->ReleaseDevice();

  if (GetRequestedScreen() == kScreenCustom && m_customMovie != nullptr && !IsActive(m_customMovie)) {
    // The custom movie's own script ended its screen.
    MonitorHold hold;
    // Tested once more under the lock, so that a request made since then is not wiped out.
    if (GetRequestedScreen() == kScreenCustom) m_requestedScreen.store(kScreenNone, std::memory_order_release);
    m_lastPokeTime = m_timing->Now();
    account();
    return;
  }

  // Sleeps off the rest of the frame, a little short. With 20.5 ms left, floor gives 20 and the
  // sleep is 19 ms; a frame that overran has 0 left, which gives -1, and the maximum makes it 1
  // ms.
  const f64 rest = std::max(0.0, f64(kFrameSeconds) - (m_timing->Now() - t0));
  const s64 ms = s64(std::floor(rest * 1000.0)) - 1;
  m_timing->Sleep(u32(std::max<s64>(1, ms)));

  if (!m_timing->WaitForPoke(m_wakeSemaphore, 0)) {
    // A long enough silence starts the count over, so just pokes that follow each other closely
    // add up to an ending.
    if (m_timing->Now() - m_lastPokeTime > kPokeGapSeconds) m_pokeCount = 0;
    account();
    return;
  }
  // The wait above has already taken this poke from the semaphore; the loop takes the rest without
  // waiting, so several pokes during one frame all count.
  ++m_pokeCount;
  while (m_timing->WaitForPoke(m_wakeSemaphore, 0)) ++m_pokeCount;
  {
    // The count must exceed kPokesToEnd: with exactly that many the screen stays up. The lock
    // keeps the test and the change of the request together.
    MonitorHold hold;
    // Only pokes counted while the loading screen is up may end it: a
    // level's screen asked for while a custom one still shows must not be
    // ended by the pokes the custom screen counted before it came up.
    if (GetRequestedScreen() == kScreenLoading && m_appliedScreen == kScreenLoading &&
        m_pokeCount > s32(kPokesToEnd) && !m_held)
      m_requestedScreen.store(kScreenNone, std::memory_order_release);
  }
  m_lastPokeTime = m_timing->Now();
  account();
}

// --- script functions ----------------------------------------------------------

namespace {

// A call with arguments is ignored without an error. The request goes through RequestFromScript
// because a movie's script may run inside the Flash lock.
int App_StartMinimalLoadingScreen(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (LoadingMonitor* monitor = LoadingMonitor::Get())
    monitor->RequestFromScript(LoadingMonitor::kRequestMinimalScreen);
  return 0;
}

// Despite its name it also ends a loading screen, provided that one is held, as it goes through
// StopScreen.
int App_StopCustomLoadScreen(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (LoadingMonitor* monitor = LoadingMonitor::Get()) monitor->RequestFromScript(LoadingMonitor::kRequestStopScreen);
  return 0;
}

int App_StartCustomLoadingScreen(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const char* name = LuaToResourceName(state, 1);
  const RsRef<DUIMovie> movie = GetDUIMovieRef(name);
  // An unknown name ends here, before any screen is requested, so what is currently shown stays.
  if (!movie.IsValid()) return 0;
  if (LoadingMonitor* monitor = LoadingMonitor::Get())
    monitor->RequestFromScript(LoadingMonitor::kRequestCustomScreen, movie);
  return 0;
}

// Looks the monitor up at each call, so the hook can be installed before Create and may still be
// called after Destroy, when it does nothing.
void SavingIndicator(bool saving) {
  LoadingMonitor* monitor = LoadingMonitor::Get();
  if (monitor == nullptr) return;
  if (saving) monitor->ShowSaving();
  else monitor->FinishSaving();
}

}  // namespace

void RegisterLoadingMonitorScriptFunctions() {
  static bool registered = false;
  // Without this test a second call would append the three names to the table again.
  if (registered) return;
  registered = true;
  g_appScriptBindings.Append("StartMinimalLoadingScreen", &App_StartMinimalLoadingScreen);
  g_appScriptBindings.Append("StopCustomLoadScreen", &App_StopCustomLoadScreen);
  g_appScriptBindings.Append("StartCustomLoadingScreen", &App_StartCustomLoadingScreen);
}

void InstallSavingIndicatorHook(void (**hook)(bool saving)) {
  if (hook != nullptr) *hook = &SavingIndicator;
}

void FormatLoadingMonitorSummary(const LoadingMonitor& monitor, char* out, size_t size) {
  const u32 frames = monitor.GetFramesDrawn();
  const f64 seconds = monitor.GetFrameSeconds();
  const u32 runs = monitor.GetSavingRuns();
  // The rate is printed just when both values are positive, which also avoids dividing by zero. 60
  // frames in 2.0 seconds print as 30.0 a second; one saving run prints "time", while 0 or 2 print
  // "times".
  if (frames > 0 && seconds > 0.0)
    std::snprintf(out, size, "Loading screens: %u frames drawn at %.1f a second; saving indicator shown %u time%s",
                  frames, f64(frames) / seconds, runs, runs == 1 ? "" : "s");
  else
    std::snprintf(out, size, "Loading screens: %u frames drawn; saving indicator shown %u time%s", frames, runs,
                  runs == 1 ? "" : "s");
}
