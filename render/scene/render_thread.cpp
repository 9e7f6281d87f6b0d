// The render thread's loop, the device hand-off between it and the other
// threads, adaptive vsync, the resource pool watch and AutoSwap.
#include <new>

#include "core/threads/task_dispatcher.h"
#include "core/threads/thread.h"
#include "platform/thread.h"
#include "render/device/graphics_manager.h"
#include "render/device/texture.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/scene/frame/frame_pass_clock.h"
#include "render/scene/frame/frame_constants.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "render/scene/text_draw_list.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

// Looked up by name each time the device changes hands; a name the registry does not know is
// skipped.
constexpr const char* kTileKinds[] = {"RndTileData", "QuadTileData", "AmbTileData"};
constexpr u32 kRenderThreadStack = 0x20000;
// The longest the loop sleeps between passes. A signal on m_wake ends the sleep early, but
// deferred releases and construction go on without one.
constexpr u32 kWakeTimeoutMs = 10;

s64 CurrentThread() { return s64(plat::CurrentThreadId()); }

}  // namespace

// Ties the tile kinds to the thread that holds the device. Binding passes that thread's id, 0 and
// the wake semaphore; unbinding passes all ones twice and no semaphore, so these kinds follow each
// hand-off together with the device.
void BindTileResourceKinds(u32 thread, u32 suspended, plat::SemaphoreHandle* wake) {
  for (const char* name : kTileKinds)
    if (RsTypeDescriptor* type = Rs_DescriptorRegistry::FindByName(name))
      SetResourceTypeThread(type, thread, suspended, wake);
}

// --- budgets, adaptive vsync and the resource pool watch --------------------------------

u32 RenderThreadUnloadBudget(f32 fade) { return fade == 1.0f ? kLoadingUnloadsPerPass : kUnloadsPerPass; }

// Keeps two running totals, of which at most one grows per frame: a slow frame clears the fast
// total and the reverse. A frame between the target and the target plus tolerance changes neither,
// so times hovering near the target do not flip the setting.
void AdaptiveVSync::Update(f32 frameMs, bool allowed, bool* vsync) {
  if (frameMs > kTargetMs + kToleranceMs) {
    slowMs += frameMs;
    fastMs = 0.0f;
  } else if (frameMs <= kTargetMs) {
    fastMs += frameMs;
    slowMs = 0.0f;
  }
  // Turning vsync on takes over 200 ms of fast frames, turning it off over 2000 ms of slow ones.
  // With slow frames of 50 ms each, 40 of them reach exactly 2000 and change nothing; the 41st
  // crosses the limit. The total restarts even when the change is not allowed.
  if (fastMs > 200.0f) {
    if (allowed && !*vsync) *vsync = true;
    fastMs = 0.0f;
  } else if (slowMs > 2000.0f) {
    if (allowed && *vsync) *vsync = false;
    slowMs = 0.0f;
  }
}

// Chooses this pass's pool work from how long outstanding requests have sat with an unchanged
// request count. Stalled passes 1 and 2 still compact, 3 to 5 do nothing, and the 6th forces
// completion, compacts and starts the count over.
u8 ResourcePoolWatch::Pass(u32 requestCount, bool outstanding) {
  if (!outstanding) {
    stalls = 0;
    return kCompact;
  }
  // A new request count shows that the pool is still being used, so the stall count starts again
  // from this value.
  if (requestCount != lastRequests) {
    lastRequests = requestCount;
    stalls = 0;
    return kCompact;
  }
  ++stalls;
  if (stalls > 5) {
    stalls = 0;
    return kCompleteRequests | kCompact;
  }
  return stalls <= 2 ? kCompact : 0;
}

// --- the hand-off ------------------------------------------------------------------------

bool SceneGraph::IsRenderThread() const {
  // Ids are compared as s64, which leaves -1 free to mean that there is no render thread.
  return m_renderThreadId.load(std::memory_order_acquire) == CurrentThread();
}

// Runs on the thread that is to own the device. The previous owner must have called UnbindDevice
// first, which the semaphores in AcquireDevice and ServeDeviceRequests ensure.
void SceneGraph::BindDeviceToCurrentThread() {
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->TakeDeviceOwnership(&m_wake);
  BindTileResourceKinds(plat::CurrentThreadId(), 0, &m_wake);
}

void SceneGraph::UnbindDevice() {
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->ReleaseDeviceOwnership();
  BindTileResourceKinds(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

void SceneGraph::AcquireDevice() {
  // Without a render thread, or on the render thread itself, there is nobody to ask, so the call
  // does nothing. ReleaseDevice makes the same test, which keeps such pairs balanced.
  if (m_renderThreadId.load(std::memory_order_acquire) < 0 || IsRenderThread()) return;
  const s64 self = CurrentThread();
  s64 owner = 0;
  // Swapping 0 for 0 serves as an atomic read: if m_owner is not 0, the failed exchange loads its
  // present value into owner. A thread that already holds the device only deepens its count, as
  // waiting for a second grant would block it for good.
  m_owner.compare_exchange_strong(owner, 0, std::memory_order_acq_rel);
  if (owner == self) {
    ++m_recursion;
    return;
  }
  // The request is counted before the wake, so that a render thread woken by the signal finds it.
  // Then this thread sleeps until ServeDeviceRequests has unbound the device and posts a grant.
  m_requests.fetch_add(1, std::memory_order_acq_rel);
  plat::ReleaseSemaphore(m_wake, 1);
  plat::WaitSemaphore(m_grant, plat::kInfinite);
  // A previous holder has set m_owner back to -1 before posting m_done, and the next grant comes
  // only after that, so one granted thread at a time gets here.
  s64 expected = -1;
  m_owner.compare_exchange_strong(expected, self, std::memory_order_acq_rel);
  m_recursion = 1;
  BindDeviceToCurrentThread();
}

void SceneGraph::ReleaseDevice() {
  if (m_renderThreadId.load(std::memory_order_acquire) < 0 || IsRenderThread()) return;
  const s64 self = CurrentThread();
  // Only the holder may give the device back: a stray release from another
  // thread would hand the holder's device to the render thread under it.
  if (m_owner.load(std::memory_order_acquire) != self) return;
  // Only the outermost release goes on. After two nested acquires the count is 2: the first
  // release lowers it to 1 and returns, the second sees 1, leaves 0 and gives the device back.
  if (m_recursion-- != 1) return;
  s64 expected = self;
  // The order matters: the owner is cleared and the device unbound before m_done is posted,
  // because the render thread may bind it or grant it to another thread as soon as it wakes.
  m_owner.compare_exchange_strong(expected, -1, std::memory_order_acq_rel);
  UnbindDevice();
  plat::ReleaseSemaphore(m_done, 1);
}

// Lends the device to the waiting threads one after another. It is unbound once before the first
// grant and bound again after the last, not between two borrowers.
void SceneGraph::ServeDeviceRequests() {
  if (m_requests.load(std::memory_order_acquire) <= 0) return;
  UnbindDevice();
  do {
    m_grants.fetch_add(1, std::memory_order_acq_rel);
    plat::ReleaseSemaphore(m_grant, 1);
    // Blocks the render thread until the borrower's outermost ReleaseDevice; no frame is drawn in
    // the meantime. With two requests, fetch_sub first returns 2, which leaves 1 and another
    // round, then 1, which leaves 0 and ends. A request added meanwhile is served as well.
    plat::WaitSemaphore(m_done, plat::kInfinite);
  } while (m_requests.fetch_sub(1, std::memory_order_acq_rel) - 1 > 0);
  BindDeviceToCurrentThread();
}

// --- starting and stopping -----------------------------------------------------------------

void SceneGraph::StartRenderThread() {
  if (m_renderThread != nullptr) return;
  // The calling thread gives up the device before the new thread exists, because RenderLoop binds
  // it as one of its first steps.
  UnbindDevice();
  m_stop.store(0, std::memory_order_release);
  Thread* thread = new Thread(&SceneGraph::RenderThreadMain, this, "Render Thread", kRenderThreadStack);
  // On failure the caller takes the device back, and drawing stays possible without a render
  // thread.
  if (thread == nullptr || thread->Id() == 0) {
    delete thread;
    BindDeviceToCurrentThread();
    return;
  }
  thread->SetPriority(Thread::kPriorityNormal);
  m_renderThread = thread;
  // Known before the thread runs, so that a request made meanwhile already
  // waits for it.
  m_renderThreadId.store(s64(thread->Id()), std::memory_order_release);
  thread->Resume();
}

void SceneGraph::StopRenderThread() {
  if (m_renderThread == nullptr) return;
  GraphicsManager* graphics = GraphicsManager::Get();
  // If the main thread kept the device, the render thread is blocked on m_done in
  // ServeDeviceRequests and would never see m_stop, so the Join below would hang. The hold is
  // given back first.
  if (graphics != nullptr && graphics->MainThreadHoldsDevice()) {
    ReleaseDevice();
    graphics->ForgetMainThreadHold();
  }
  // The stop count is raised before the wake, so the woken loop sees it at its next test.
  m_stop.fetch_add(1, std::memory_order_acq_rel);
  plat::ReleaseSemaphore(m_wake, 1);
  m_renderThread->Join(-1);
  delete m_renderThread;
  m_renderThread = nullptr;
  // Cleared only after the join. From here AcquireDevice and ReleaseDevice return at once, and the
  // calling thread owns the device again.
  m_renderThreadId.store(-1, std::memory_order_release);
  BindDeviceToCurrentThread();
}

int SceneGraph::RenderThreadMain(Thread*, void* user) { return static_cast<SceneGraph*>(user)->RenderLoop(); }

// --- the loop ----------------------------------------------------------------------------------

PostChainOptions ChoosePostChainOptions(const RenderOptions& options) {
  PostChainOptions post;
  // The developers' bloom switch and the player's option must both allow it.
  post.bloom = options.brightnessBloom != 0 && options.bloom != 0;
  post.edgeFilter = options.fxaa != 0;
  return post;
}

// Runs after each frame that was begun, presented or not. The frame time is the distance between
// two such calls: from 2.000 s to 2.050 s gives 50 ms. A negative last time means there was no
// earlier call and gives 0.
void SceneGraph::UpdateVSync(const SceneFrame& frame, GraphicsManager& graphics) {
  // Allowed: the presentation asks for the retrace at all.
  const bool allowed = graphics.IsVSync();
  bool vsync = m_vsyncOn.load(std::memory_order_acquire);
  const f32 now = graphics.GetTime();
  const f32 frameMs = m_lastPresentTime >= 0.0f ? (now - m_lastPresentTime) * 1000.0f : 0.0f;
  m_lastPresentTime = now;
  if (frame.DrawsWorld()) {
    // Adaptive only with its switch on and the screen not faded at all.
    if (frame.adaptiveVSync != 0 && frame.fade == 0.0f) {
      m_vsync.Update(frameMs, allowed, &vsync);
    } else {
      // Outside adaptive mode vsync goes back on when allowed, and the totals are cleared so that
      // an old run of slow frames does not count once adaptive mode returns.
      if (allowed) vsync = true;
      m_vsync.Clear();
    }
  } else if (allowed && !vsync) {
    vsync = true;
  }
  m_vsyncOn.store(vsync, std::memory_order_release);
}

void SceneGraph::DrawTakenFrame(SceneFrame* frame, GraphicsManager* graphics) {
  if (graphics == nullptr) return;
  const f32 takenAt = graphics->GetTime();
  // If the frame cannot begin, nothing after this runs: timesDrawn stays as it was and no present
  // time is recorded.
  if (!graphics->BeginFrame(m_context)) return;
  graphics->SetDrawing(true);
  // Only a first drawing collects caches. Their references stay in m_frameCaches until RenderLoop
  // releases them, after the frame is destroyed.
  if (frame->DrawsWorld() && m_context != nullptr && frame->timesDrawn == 0) {
    // The frame holds a reference on each cache it draws from until it is
    // destroyed; their static snapshots join the frame's lists here.
    CollectStaticInstances(m_frameCaches);
    PrepareObjectCaches(*frame, m_frameCaches);
    m_lastFrameCaches.store(m_frameCaches.Count(), std::memory_order_release);
    m_lastStaticSnapshots.store(frame->staticMeshes.Count(), std::memory_order_release);
    m_lastDynamicSnapshots.store(frame->dynamicMeshes.Count(), std::memory_order_release);
  }
  SceneTargets* targets = m_targets;
  // The full path needs the scene colour target as well as a context; without either, the frame
  // takes the plain path below.
  const bool world = frame->DrawsWorld() && m_context != nullptr && targets != nullptr &&
                     targets->GetTarget(kTARGET_SceneColour) != nullptr;
  if (world) {
    DrawWorld(*frame, *targets);
  } else {
    frame->DrawEnvironment(*graphics, m_context);
    if (frame->DrawsWorld() && m_context != nullptr) {
      // Without the scene targets the world is drawn straight into the
      // back buffer, without shadows or post-processing.
      if (frame->timesDrawn == 0) PrepareWorldDraw(*frame, nullptr);
      else SetWorldFrameConstants(*frame, nullptr);
      frame->DrawList(0xFFFFFFFFu, *m_context, frame->drawLists[kDRAW_Colour]);
    }
    if (targets != nullptr && m_context != nullptr) {
      // The full-screen fade and overlays still cover the screen; the log
      // holds this frame's passes only.
      targets->ClearPassLog();
      targets->BindBackBuffer(*m_context);
      targets->DrawOverlays(*m_context);
    }
  }
  bool interfaceDrawn = false;
  if (frame->DrawsOverlay()) {
    if (m_context != nullptr && world) {
      targets->BindBackBuffer(*m_context);
      DrawFrameOverlay(*m_context, *frame, frame->texts, &m_overlayStats);
      interfaceDrawn = true;
    } else {
      interfaceDrawn = frame->DrawOverlay(*graphics);
    }
  }
  // Work still queued on this dispatcher is finished while the device is still marked as drawing,
  // before EndFrame closes the frame.
  if (TaskDispatcher* dispatcher = frame->dispatchers[1]) dispatcher->Finish(true);
  graphics->SetDrawing(false);
  graphics->EndFrame();
  m_framesDrawn.fetch_add(1, std::memory_order_acq_rel);
  // A frame that drew neither world nor interface is ended but not presented. A lost device also
  // skips the present, yet the frame still counts as drawn.
  if (frame->DrawsWorld() || interfaceDrawn) {
    if (!graphics->IsDeviceLost()) {
      graphics->Present();
      graphics->CountFrame();
      m_framesPresented.fetch_add(1, std::memory_order_acq_rel);
      if (world) RecordWorldDrawTime(graphics->GetTime() - takenAt);
    }
  }
  RecordLatency(graphics->GetTime() - frame->buildTime);
  UpdateVSync(*frame, *graphics);
  // Raised last, because the steps above read it to tell a first drawing from a repeated one.
  ++frame->timesDrawn;
}

void SceneGraph::RedrawFrame(SceneFrame& frame) { DrawTakenFrame(&frame, GraphicsManager::Get()); }

void SceneGraph::PrepareWorldDraw(SceneFrame& frame, const SceneTargets* targets) {
  RenderContext& context = *m_context;
  // SetWorldFrameConstants reads this field back from the frame, so it is set before that call; a
  // frame drawn again still carries it. Without targets it is null.
  frame.shadowOverlayTexture = targets != nullptr ? targets->GetTarget(kTARGET_ShadowOverlay) : nullptr;
  frame.shadowAtlasTexture = m_shadowMap;
  frame.outlineLookupTexture = m_lookupTexture;
  frame.PrepareDraw(context);
  SetWorldFrameConstants(frame, targets);
}

void SceneGraph::SetWorldFrameConstants(SceneFrame& frame, const SceneTargets* targets) {
  FrameConstantInputs inputs;
  inputs.targets = targets;
  inputs.displayGamma = frame.displayGamma;
  inputs.fogDensity = frame.quality.fogDensity != 0;
  inputs.shadowOverlay = frame.shadowOverlayTexture;
  inputs.shadowAtlas = m_shadowMap;
  FillFramePlayerInputs(frame, inputs);
  SetFrameConstants(*m_context, frame, inputs);
}

// Expects a context and an existing scene colour target, which DrawTakenFrame checks before
// calling.
void SceneGraph::DrawWorld(SceneFrame& frame, SceneTargets& targets) {
  RenderContext& context = *m_context;
  // Preparation: static snapshots, sorted lists, the pass lists and the
  // frame constants. A frame drawn again keeps what its first drawing
  // prepared, its environment and its depth: it gets only the constants.
  const bool again = frame.timesDrawn != 0;
  if (again) SetWorldFrameConstants(frame, &targets);
  else PrepareWorldDraw(frame, &targets);
  // Environment: the environment and ambient cubes, then the shadow maps,
  // the depth pre-pass and the screen shadow mask.
  if (!again) {
    MarkFramePass("environment maps");
    BlendEnvironmentMaps(context, frame, m_cubeTexture, nullptr);
    m_lastShadows = frame.shadows;
    // The per-map caster counts start at zero here because DrawFrameShadows receives the array to
    // fill.
    m_lastShadowCasters[0] = m_lastShadowCasters[1] = m_lastShadowCasters[2] = 0;
    DrawFrameShadows(context, frame, targets, m_shadowMap, m_shadowDepth, m_lastShadowCasters, &m_cleanShadowBands);
    m_lastLighting = LightingCounts();
    for (const RenderSnapshot* snapshot : frame.staticMeshes)
      if ((snapshot->flags & kLIGHTS_Found) != 0) ++m_lastLighting.litSnapshots;
    for (const RenderSnapshot* snapshot : frame.dynamicMeshes)
      if ((snapshot->flags & kLIGHTS_Found) != 0) ++m_lastLighting.litSnapshots;
    m_lastLighting.softShadowSpheres = frame.softShadows.Count();
    m_lastLighting.shadowCasters = frame.shadowCapsules.Count();
    m_lastLighting.occluders = frame.occluders.Count();
    m_lastLighting.shadowOccluders = frame.shadowOccluders.Count();
  }
  const f32 noOffset[4] = {0, 0, 0, 0};
  context.SetShaderVec4(GetShaderVar(kSV_g_vShadowTexCoordOffset), noOffset);
  // The sky at half size, reloaded into the scene colour; the colour
  // passes then draw over it, tested against the depth the depth pass laid.
  MarkFramePass("sky");
  frame.DrawSceneSky(context, targets);
  context.SetRenderTarget(targets.GetTarget(kTARGET_SceneColour), targets.GetTarget(kTARGET_Depth), false);
  frame.DrawColourPasses(context, targets);
  // Post: the depth-as-colour pass, the post-processing chain and the
  // full-screen overlays.
  MarkFramePass("depth as colour");
  frame.DrawDepthColourPass(context, targets);
  targets.RunPostProcessing(context, &frame, ChoosePostChainOptions(frame.options));
  MarkFramePass("overlays");
  targets.DrawOverlays(context);
  EndFramePasses();
  // Switched off at the end so that the setting does not carry over into later drawing with the
  // same context.
  context.SetShaderBool(GetShaderVar(kSV_g_bShadowOverlay), false);
  m_lastPostPasses = targets.GetPassLog();
}

// Each pass lends out the device, runs commands, takes at most one frame and draws it, then does
// the resource and pool upkeep and sleeps. Because requests are served before a frame is taken,
// this loop does not give the device away in the middle of a frame.
int SceneGraph::RenderLoop() {
  m_renderThreadId.store(CurrentThread(), std::memory_order_release);
  BindDeviceToCurrentThread();
  GraphicsManager* graphics = GraphicsManager::Get();
  ResourcePoolWatch watch;
  if (ResourcePool* pool = graphics != nullptr ? graphics->GetResourcePool() : nullptr)
    watch.lastRequests = pool->RequestCount();
  while (m_stop.load(std::memory_order_acquire) == 0) {
    ServeDeviceRequests();
    ProcessCommands(false);
    const u32 unloads = RenderThreadUnloadBudget(m_lastFade.load(std::memory_order_acquire));

    SceneFrame* frame = nullptr;
    {
      // The drawing lock is entered while the hand-off lock is still held, so another thread finds
      // either the frame pending or the drawing lock taken, with no gap between. Taking the two
      // locks in the opposite order elsewhere could deadlock.
      plat::CriticalSectionLock lock(&m_handOffLock);
      frame = m_pendingFrame;
      m_pendingFrame = nullptr;
      m_drawnFrame = frame;
      if (frame != nullptr) plat::EnterCriticalSection(&m_inDrawingLock);
    }
    if (frame != nullptr) DrawTakenFrame(frame, graphics);

    ResidencyManager::ProcessDeferredReleases();
    Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
    // This call has only an unload budget and the one near the end of the pass only a construction
    // budget, so unloading comes first.
    if (resources != nullptr) resources->ServiceConstructionQueue(nullptr, 0, unloads, false, -1);
    ResidencyManager::Refresh();

    if (frame != nullptr) {
      const bool drewWorld = frame->DrawsWorld();
      // Cleared before DestroyFrame so that it does not point at a destroyed frame. The cache
      // references go after the frame that draws from them, and the drawing lock is left last:
      // whoever waits on it finds both gone.
      m_drawnFrame = nullptr;
      DestroyFrame(frame);
      for (ObjectCache* cache : m_frameCaches) cache->Release();
      m_frameCaches.SetCount(0);
      plat::LeaveCriticalSection(&m_inDrawingLock);
      // The residency stamp advances only after a frame with a world, so idle time there is
      // measured in world frames and not in passes of this loop.
      if (drewWorld) {
        ResidencyManager::ProcessDeferredReleases();
        ResidencyManager::AdvanceFrame();
      }
    }

    if (graphics != nullptr) {
      graphics->FlushDeferredBuffers();
      if (TextureRegistry* textures = graphics->GetTextureRegistry()) textures->FlushReleases();
      if (ResourcePool* pool = graphics->GetResourcePool()) {
        pool->EndFrame();
        pool->UpdateBudget();
        const bool outstanding = pool->frameCounters[0] != 0 || pool->frameCounters[1] != 0;
        const u8 action = watch.Pass(pool->RequestCount(), outstanding);
        if (action & ResourcePoolWatch::kCompleteRequests) pool->CompleteRequests();
        if (action & ResourcePoolWatch::kCompact) pool->Compact(false);
      }
    }

    if (resources != nullptr) resources->ServiceConstructionQueue(nullptr, kConstructionsPerPass, 0, false, -1);
    ResidencyManager::Refresh();
    m_passes.fetch_add(1, std::memory_order_acq_rel);
    plat::WaitSemaphore(m_wake, kWakeTimeoutMs);
  }
  // A frame handed over too late to be drawn is destroyed here. The device is then unbound, so
  // that StopRenderThread can bind it to its own thread after the join.
  SceneFrame* left = nullptr;
  {
    plat::CriticalSectionLock lock(&m_handOffLock);
    left = m_pendingFrame;
    m_pendingFrame = nullptr;
  }
  DestroyFrame(left);
  UnbindDevice();
  return 0;
}

// --- AutoSwap ---------------------------------------------------------------------------------

AutoSwap::AutoSwap() {
  m_thread = new Thread(&AutoSwap::Run, this, "AutoSwap", kRenderThreadStack);
  if (m_thread == nullptr) return;
  m_thread->SetPriority(Thread::kPriorityNormal);
  m_thread->Resume();
}

// The join waits for the current cycle, including its sleep of kPeriodMs, before the thread object
// is deleted.
AutoSwap::~AutoSwap() {
  m_stop.store(1, std::memory_order_release);
  if (m_thread == nullptr) return;
  m_thread->Join(-1);
  delete m_thread;
}

// Once per period, borrows the device from the render thread and gives it straight back, through
// the same AcquireDevice and ReleaseDevice path as other borrowers.
int AutoSwap::Run(Thread*, void* user) {
  auto* self = static_cast<AutoSwap*>(user);
  while (self->m_stop.load(std::memory_order_acquire) == 0) {
    // Without a render thread nobody else cycles the device: taking it here
    // would pull it from under its owner.
    SceneGraph* scene = SceneGraph::Get();
    if (scene == nullptr || !scene->HasRenderThread()) {
      plat::SleepMs(AutoSwap::kPeriodMs);
      continue;
    }
    scene->AcquireDevice();
    GraphicsManager* graphics = GraphicsManager::Get();
    if (graphics != nullptr && !graphics->IsDeviceOwner()) graphics->TakeDeviceOwnership(nullptr);
    scene->ReleaseDevice();
    // ReleaseDevice has normally unbound the device already; this gives back an ownership taken
    // directly above.
    if (graphics != nullptr && graphics->IsDeviceOwner()) graphics->ReleaseDeviceOwnership();
    self->m_cycles.fetch_add(1, std::memory_order_acq_rel);
    plat::SleepMs(AutoSwap::kPeriodMs);
  }
  return 0;
}
