/*
 * Moves frames from the game thread to the render thread through a single pending slot and
 * collects what those frames draw. PrepareBuildFrame, PrepareSnapshots and SubmitFrame run in that
 * order: the frame is made, takes in the draw channels, then is swapped into the slot under the
 * hand-off lock and the render thread is woken. Text and sprites may come from several threads, so
 * each of the two channels has its own mutex. Small adapter objects route calls from the
 * simulation and attached components to the global scene graph; they are installed after it is
 * constructed and removed before it is deleted.
 */
#include "render/scene/scene_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/memory/memory.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/thread.h"
#include "core/threads/worker_pool.h"
#include "object/reflection/rtti_type.h"
#include "object/entity/component.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "render/environment/co_includer.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/particles/particle_manager.h"

namespace {

// Written only by CreateSceneGraph and DestroySceneGraph, without a lock. Other threads that fetch
// the scene graph through Get must therefore have stopped using it before it is destroyed.
SceneGraph* g_sceneGraph = nullptr;
DebugFontRecord* g_debugFontRecord = nullptr;

// The "Render" pool: two workers at normal priority, five task groups
// (the dispatchers use groups 0, 1, 3 and 4).
constexpr int kRenderWorkers = 2;
// Group numbers start at 0, so the last dispatcher's group 4 needs a count of at least five. Raise
// this when a setup below uses a higher group.
constexpr int kRenderGroups = 5;
constexpr int kRenderPriority = Thread::kPriorityNormal;
struct DispatcherSetup {
  int group;
  int queue;  // -1: the queue of the third dispatcher
  int batch;
};
// The constructor resolves the -1 of the fourth entry through entry 2, so that dispatcher gets
// group 4, queue 1 and batch 0. Reordering the entries changes which queue it shares.
constexpr DispatcherSetup kDispatcherSetups[SceneGraph::kDispatcherCount] = {{0, 0, 3}, {1, 1, 3}, {3, 1, 8}, {4, -1, 0}};

// What the simulation asks of the scene graph, answered by the global one.
class SceneGraphHooks : public SceneHooks {
public:
  // Clears the channel before selecting it, so a simulation step starts with an empty list. The
  // two calls treat a bad number differently: for channel 5 nothing is cleared, but SetDrawChannel
  // selects channel 0.
  void ClearDrawLists(s32 channel) override {
    if (SceneGraph* scene = SceneGraph::Get()) {
      scene->ClearDrawLists(channel);
      scene->SetDrawChannel(channel);
    }
  }
  void UpdateTargets(f32 dt) override {
    if (SceneTargets* targets = SceneTargets::Get()) targets->Update(dt);
  }
  // Without a scene graph the answer is false, so a caller that waits for idle must not do so
  // before creation or after destruction.
  bool IsRenderIdle() override {
    SceneGraph* scene = SceneGraph::Get();
    return scene != nullptr && scene->IsIdle();
  }
  // The particle systems follow the simulation: every system on the
  // simulated particle clock, the idle ones with each game step, the
  // released ones with the game rules' step.
  void AddSimulatedTime(f32, f32 particleSeconds) override {
    if (ParticleManager* particles = ParticleManager::Get()) particles->Tick(particleSeconds);
  }
  void ScheduleParticleUpdates(f32 dt, bool releasedPass) override {
    ParticleManager* particles = ParticleManager::Get();
    if (particles == nullptr) return;
    if (releasedPass)
      particles->TickReleased(dt);
    else
      particles->TickIdle(dt);
  }
};
SceneGraphHooks g_sceneHooks;

// Attached lights join the global scene graph's list.
class SceneLightRegistry : public LightRegistry {
public:
  void AddLight(CoLight* light) override {
    // The global is looked up on each call and not stored, so a light that attaches or detaches
    // while there is no scene graph is ignored.
    if (SceneGraph* scene = SceneGraph::Get()) scene->AddLight(light);
  }
  void RemoveLight(CoLight* light) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveLight(light);
  }
};
SceneLightRegistry g_lightRegistry;

// Attached occluders join the global scene graph's list.
class SceneOccluderRegistry : public OccluderRegistry {
public:
  void AddOccluder(CoOccluder* occluder) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->AddOccluder(occluder);
  }
  void RemoveOccluder(CoOccluder* occluder) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveOccluder(occluder);
  }
};
SceneOccluderRegistry g_sceneOccluderRegistry;

// Attached includers join the global scene graph's list.
class SceneIncluderRegistry : public IncluderRegistry {
public:
  void AddIncluder(CoIncluder* includer) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->AddIncluder(includer);
  }
  void RemoveIncluder(CoIncluder* includer) override {
    if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveIncluder(includer);
  }
};
SceneIncluderRegistry g_sceneIncluderRegistry;

// True when the type is the class named `name` or derives from it.
bool TypeIsOrDerives(const RTTIType* type, const char* name) {
  // Walks from the type itself towards the root and compares names as text, so the class itself
  // counts as a match and a null type gives false.
  for (; type != nullptr; type = type->Parent)
    if (std::strcmp(type->Name.Text(), name) == 0) return true;
  return false;
}

bool TypeIsExactly(const RTTIType* type, const char* name) {
  return type != nullptr && std::strcmp(type->Name.Text(), name) == 0;
}

}  // namespace

void DebugFontRecord::SetFont(Font* newFont) {
  font = newFont;
  lineHeight = newFont ? newFont->lineHeight : kDefaultLineHeight;
}

SceneGraph::SceneGraph(u32 displayFlags) : m_displayFlags(displayFlags) {
  // Both hand-off semaphores start empty and hold at most one count, so the first wait blocks
  // until the other side has signalled.
  m_grant = plat::CreateSemaphore(0, 1);
  m_done = plat::CreateSemaphore(0, 1);
  // The wake count has a practically unlimited maximum because SubmitFrame releases it once per
  // frame, and several submits can come before the render thread waits again.
  m_wake = plat::CreateSemaphore(0, 0x7fffffff);
  plat::InitializeCriticalSection(&m_handOffLock, 0);
  plat::InitializeCriticalSection(&m_inDrawingLock, 0);
  plat::InitializeCriticalSection(&m_finishLock, 0);
  plat::InitializeCriticalSection(&m_latencyLock, 0);
  plat::InitializeCriticalSection(&m_commandLock, 0);
  plat::InitializeCriticalSection(&m_commandProcessingLock, 0);
  // The context stays null without a graphics manager.
  if (GraphicsManager* graphics = GraphicsManager::Get()) m_context = graphics->CreateRenderContext();
  m_targets = CreateSceneTargets(displayFlags);
  m_ownsTargets = m_targets != nullptr;
  // A second scene graph (tests) borrows the global targets.
  if (m_targets == nullptr) m_targets = SceneTargets::Get();
  m_renderPool = new ThreadPool(kRenderWorkers, nullptr, nullptr, nullptr, "Render", kRenderGroups, kRenderPriority);
  CreateDebugShapes();
  CreateQuadMesh();
  CreateOceanGrid();
  CreateLookupTextures();
  CreateBlankTexture();
  std::copy(kDefaultShadingConstants, kDefaultShadingConstants + kShadingConstantCount, m_shadingConstants);
  if (m_renderPool != nullptr) {
    for (u32 i = 0; i < kDispatcherCount; ++i) {
      const DispatcherSetup& setup = kDispatcherSetups[i];
      const int queue = setup.queue >= 0 ? setup.queue : kDispatcherSetups[2].queue;
      // The non-throwing form leaves the slot null on failure, which GetDispatcher then returns;
      // callers have to check for it.
      m_dispatchers[i] = new (std::nothrow) TaskDispatcher(setup.group, queue, setup.batch, m_renderPool);
    }
  }
}

SceneGraph::~SceneGraph() {
  SetOcean(RsRef<OceanData>());
  // The thread has to end before anything below is freed, since the frames, targets, caches and
  // context are all things it works with. The locks and semaphores go last for the same reason.
  StopRenderThread();
  ReleaseOwnResources();
  if (GraphicsManager* graphics = GraphicsManager::Get()) {
    graphics->ReleaseTexture(&m_shadowMap);
    graphics->ReleaseTexture(&m_shadowDepth);
  }
  ClearDrawLists(0);
  ClearDrawLists(1);
  // The targets are global, so they are destroyed only by the scene graph that made them, and only
  // while they are still the current ones. A borrower just forgets its pointer.
  if (m_ownsTargets && m_targets == SceneTargets::Get()) DestroySceneTargets();
  m_targets = nullptr;
  for (EnvironmentOverride* entry : m_environmentOverrides) delete entry;
  for (SceneCommand& command : m_commands) DropCommand(command);
  m_commands.SetCount(0);
  DestroyStaticObjects();
  // Shared caches are reference counted: the list gives up its own reference here and does not
  // delete them outright.
  for (ObjectCache* cache : m_sharedCaches) cache->Release();
  m_sharedCaches.SetCount(0);
  // Frames left in any of the three slots are deleted directly, not through DestroyFrame, so they
  // do not show in the destroyed count.
  for (SceneFrame** slot : {&m_drawnFrame, &m_pendingFrame, &m_buildFrame}) {
    delete *slot;
    *slot = nullptr;
  }
  // The dispatchers were built on the render pool and keep using it, so they are deleted before
  // the pool is shut down.
  for (TaskDispatcher*& dispatcher : m_dispatchers) {
    delete dispatcher;
    dispatcher = nullptr;
  }
  if (m_renderPool != nullptr) m_renderPool->Shutdown();
  delete m_renderPool;
  m_renderPool = nullptr;
  // A graphics manager that is already gone took its contexts with it.
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->DestroyRenderContext(m_context);
  m_context = nullptr;
  plat::DeleteCriticalSection(&m_commandProcessingLock);
  plat::DeleteCriticalSection(&m_commandLock);
  plat::DeleteCriticalSection(&m_latencyLock);
  plat::DeleteCriticalSection(&m_finishLock);
  plat::DeleteCriticalSection(&m_inDrawingLock);
  plat::DeleteCriticalSection(&m_handOffLock);
  plat::DestroySemaphore(m_wake);
  plat::DestroySemaphore(m_done);
  plat::DestroySemaphore(m_grant);
}

EnvironmentOverride* SceneGraph::ResolveEnvironmentOverride(const PoolHandle& handle) const {
  // A handle from another pool, or one with no pool, is turned away before it is resolved;
  // otherwise the cast below could be applied to an object of a different type.
  if (handle.pool != &m_overridePool) return nullptr;
  return static_cast<EnvironmentOverride*>(PoolHandle::Resolve(handle));
}

SceneGraph* SceneGraph::Get() { return g_sceneGraph; }

// --- frames ---------------------------------------------------------------------

void SceneGraph::DestroyFrame(SceneFrame* frame) {
  // Null is accepted because the callers swap a slot's content out and pass it on without looking
  // at it.
  if (frame == nullptr) return;
  frame->Reset();
  delete frame;
  m_framesDestroyed.fetch_add(1, std::memory_order_acq_rel);
}

bool SceneGraph::WaitForPendingFrame(u32 tries) {
  if (m_renderOptions.frameReplacement != 0) {
    SceneFrame* replaced = nullptr;
    {
      // The lock covers only the pointer swap. The old frame is destroyed after it is released, so
      // the render thread is not held up while the frame is taken apart.
      plat::CriticalSectionLock lock(&m_handOffLock);
      replaced = m_pendingFrame;
      m_pendingFrame = nullptr;
    }
    DestroyFrame(replaced);
    return true;
  }
  for (u32 failed = 0;; ++failed) {
    {
      plat::CriticalSectionLock lock(&m_handOffLock);
      if (m_pendingFrame == nullptr) return true;
    }
    // Tested before the sleep, so no time is lost after the last poll. With tries = 2 the slot is
    // polled three times with two sleeps between; with tries = 0 it is polled once without
    // sleeping.
    if (failed >= tries) break;
    plat::SleepMs(1);
  }
  // Counts only waits that ran out of tries; the frame replacement path never gets here.
  ++m_framesSkipped;
  return false;
}

bool SceneGraph::HasPendingFrame() {
  plat::CriticalSectionLock lock(&m_handOffLock);
  return m_pendingFrame != nullptr;
}

void SceneGraph::PrepareBuildFrame() {
  // A build frame that was not submitted, for instance because the device was lost, is still here
  // and is used again instead of being leaked.
  if (m_buildFrame == nullptr) m_buildFrame = new SceneFrame();
}

void SceneGraph::PrepareSnapshots() {
  if (m_buildFrame == nullptr) return;
  // Both channels are held together so that the frame sees them at one moment. The order is 0,
  // then 1; code that needs both locks must keep it, or two threads could deadlock.
  std::lock_guard<std::mutex> first(m_channelLocks[0]);
  std::lock_guard<std::mutex> second(m_channelLocks[1]);
  m_buildFrame->UpdateLightDistances();
  m_buildFrame->PrepareSnapshots(m_channels[0], m_channels[1]);
  m_buildFrame->PrepareMeshSnapshots(m_buildFrame->dispatchers[0]);
  // The skinning jobs write into the frame's memory: they finish before the
  // frame can be handed to the render thread.
  if (TaskDispatcher* dispatcher = m_buildFrame->dispatchers[0]) dispatcher->Finish(true);
}

void SceneGraph::SubmitFrame() {
  GraphicsManager* graphics = GraphicsManager::Get();
  // On a lost device the build frame stays with the game thread and no wake is sent.
  if (graphics != nullptr && graphics->IsDeviceLost()) return;
  if (m_buildFrame == nullptr) return;
  SceneFrame* replaced = nullptr;
  {
    plat::CriticalSectionLock lock(&m_handOffLock);
    // A frame still pending here would be lost with everything it holds:
    // it is destroyed instead.
    replaced = m_pendingFrame;
    // Ownership changes here: from this point the render thread may take and destroy the frame, so
    // the game thread gives up its pointer under the same lock.
    m_pendingFrame = m_buildFrame;
    m_buildFrame = nullptr;
  }
  DestroyFrame(replaced);
  // Signalled after the frame is in the slot, so a woken render thread finds it, and outside the
  // lock, so it does not wake only to block on it.
  plat::ReleaseSemaphore(m_wake, 1);
}

bool SceneGraph::IsIdle() {
  plat::CriticalSectionLock lock(&m_handOffLock);
  if (m_pendingFrame != nullptr) return false;
  // Only tried, never waited for: blocking here would keep the hand-off lock for as long as a
  // frame is being drawn. A failed try already means that one is.
  if (!plat::TryEnterCriticalSection(&m_inDrawingLock)) return false;
  plat::LeaveCriticalSection(&m_inDrawingLock);
  return true;
}

void SceneGraph::SyncWithRenderThread() {
  // The render thread holds the lock while a taken frame is alive: once we
  // have had it, that frame is gone.
  plat::EnterCriticalSection(&m_inDrawingLock);
  plat::LeaveCriticalSection(&m_inDrawingLock);
  ++m_renderSyncs;
}

// Affects only the pending frame and the channels. A frame already being drawn carries on, so a
// caller that needs it gone as well must also use SyncWithRenderThread. The build frame is left
// alone too.
void SceneGraph::DropPendingRenderWork() {
  SceneFrame* dropped = nullptr;
  {
    plat::CriticalSectionLock lock(&m_handOffLock);
    dropped = m_pendingFrame;
    m_pendingFrame = nullptr;
  }
  DestroyFrame(dropped);
  ClearDrawLists(0);
  ClearDrawLists(1);
  ResetFrameItemCount();
  ++m_renderWorkDrops;
}

void SceneGraph::ResetTargetsForLevelEnd() {
  // The fade off, transparent and without delay; its rate is kept.
  m_targets->SetAlpha(0.0f);
  m_targets->SetFadeOn(false);
  m_targets->SetHold(0.0f);
  m_targets->cutsceneFadeOn = 0;
  m_targets->cutsceneFadeValue = 0.0f;
  m_targets->cutsceneFadeWord = 0;
}

// --- immediate-mode drawing ------------------------------------------------------

void SceneGraph::ClearDrawLists(s32 channel) {
  // Other numbers are ignored, as they would index past the two locks and lists.
  if (channel != 0 && channel != 1) return;
  std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
  m_channels[channel].Clear();
}

void SceneGraph::DrawText(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags) {
  // The channel is read once, so the lock and the list belong together even if another thread
  // selects the other channel in between.
  const s32 channel = GetDrawChannel();
  {
    std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
    m_channels[channel].Add(text, font, color, x, y, flags);
  }
  // Relaxed order is enough because this is only a tally; the list itself is guarded by the
  // channel's lock.
  m_frameItems.fetch_add(1, std::memory_order_relaxed);
}

void SceneGraph::DrawTextInBox(const char* text, const Font* font, const f32 color[4], f32 left, f32 top, f32 right,
                               f32 bottom, u32 flags) {
  const s32 channel = GetDrawChannel();
  {
    std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
    m_channels[channel].AddInBox(text, font, color, left, top, right, bottom, flags);
  }
  m_frameItems.fetch_add(1, std::memory_order_relaxed);
}

void SceneGraph::DrawWorldText(const char* text, const Font* font, const vec3& position, const f32 color[4]) {
  const s32 channel = GetDrawChannel();
  {
    std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
    m_channels[channel].AddAnchored(text, font, position, color);
  }
  m_frameItems.fetch_add(1, std::memory_order_relaxed);
}

// Sprites and screen items do not add to the frame item count, which covers the text calls alone.
void SceneGraph::DrawSprite(const ScreenRectItem& item, u32 layer, bool screenItem) {
  const s32 channel = GetDrawChannel();
  std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
  if (screenItem)
    m_channels[channel].AddScreenItem(item, layer);
  else
    m_channels[channel].AddSprite(item, layer);
}

TextDrawList SceneGraph::GetTextDrawList(s32 channel) {
  // An unknown channel gives an empty list. For a known one the copy is made while the lock is
  // held, so the caller can read it without locking.
  if (channel != 0 && channel != 1) return TextDrawList();
  std::lock_guard<std::mutex> lock(m_channelLocks[channel]);
  return m_channels[channel];
}

// --- components ---------------------------------------------------------------------

namespace {

// The component as the frame build reads it: null unless it is of the
// render mesh class and a render component.
RenderComponent* AsRenderMesh(Component* component) {
  // The name test narrows by reflected class and the cast below checks the C++ type; a component
  // has to pass both.
  if (component == nullptr || !TypeIsOrDerives(component->GetType(), "CoRenderMesh")) return nullptr;
  return dynamic_cast<RenderComponent*>(component);
}

}  // namespace

void SceneGraph::AddRenderMesh(Component* component) {
  // Nothing guards against duplicates: a mesh added twice is listed twice and needs two removals.
  if (RenderComponent* mesh = AsRenderMesh(component)) m_renderMeshes.PushBack(mesh);
}

void SceneGraph::RemoveRenderMesh(Component* component) {
  // The type is read again here, so a component must be unlisted while it is still a complete
  // object, not from a base class destructor, where the cast would fail and leave a dangling
  // entry.
  if (RenderComponent* mesh = AsRenderMesh(component)) m_renderMeshes.RemoveValue(mesh);
}

void SceneGraph::AddLight(CoLight* light) {
  if (light == nullptr) return;
  m_lights.PushBack(light);
  const RTTIType* type = light->GetType();
  // The counts match the exact class. A light of any other type, including one derived from these
  // two, is listed but not counted; RemoveLight uses the same tests so that the counts stay
  // balanced.
  if (TypeIsExactly(type, CoPointLight::kTypeName))
    ++m_pointLights;
  else if (TypeIsExactly(type, CoProjectedLight::kTypeName))
    ++m_projectedLights;
}

void SceneGraph::RemoveLight(CoLight* light) {
  // The counts go down only when the light was really in the list; otherwise removing an unknown
  // light at zero would wrap the unsigned counters.
  if (light == nullptr || !m_lights.RemoveValue(light)) return;
  const RTTIType* type = light->GetType();
  if (TypeIsExactly(type, CoPointLight::kTypeName))
    --m_pointLights;
  else if (TypeIsExactly(type, CoProjectedLight::kTypeName))
    --m_projectedLights;
}

// --- latency ---------------------------------------------------------------------------

void SceneGraph::RecordLatency(f32 seconds) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative times.
  if (!(seconds > 0.0f)) return;
  plat::CriticalSectionLock lock(&m_latencyLock);
  m_latencies[m_latencyIndex] = seconds;
  // The index wraps from 15 to 0, so the seventeenth latency overwrites the first and the ring
  // holds the latest sixteen.
  m_latencyIndex = (m_latencyIndex + 1) % kLatencyRingSize;
  if (m_latencyCount < kLatencyRingSize) ++m_latencyCount;
}

u32 SceneGraph::GetLatencyCount() {
  plat::CriticalSectionLock lock(&m_latencyLock);
  return m_latencyCount;
}

f32 SceneGraph::GetMedianLatency() {
  f32 values[kLatencyRingSize];
  u32 count = 0;
  {
    plat::CriticalSectionLock lock(&m_latencyLock);
    count = m_latencyCount;
    // The ring fills from slot 0, so the first count slots are the valid ones both before and
    // after it wraps. Their order does not matter, as the copy is sorted outside the lock.
    std::copy(m_latencies, m_latencies + count, values);
  }
  if (count == 0) return 0.0f;
  std::sort(values, values + count);
  // An even count averages the middle pair: for 0.01, 0.02, 0.03 and 0.05, count / 2 is 2, so
  // slots 1 and 2 give 0.025. For three values slot 1 is returned as it is.
  return count % 2 == 1 ? values[count / 2] : 0.5f * (values[count / 2 - 1] + values[count / 2]);
}

void SceneGraph::RecordWorldDrawTime(f32 seconds) {
  // Zero is a valid draw time here, unlike in RecordLatency. NaN and infinity are kept out because
  // one of them would spoil the running sum for good.
  if (!(seconds >= 0.0f) || !std::isfinite(seconds)) return;
  plat::CriticalSectionLock lock(&m_latencyLock);
  m_worldDrawSeconds += seconds;
  m_slowestWorldDraw = std::max(m_slowestWorldDraw, seconds);
  ++m_worldDraws;
}

f32 SceneGraph::GetMeanWorldDrawTime() {
  plat::CriticalSectionLock lock(&m_latencyLock);
  // The sum is kept in double precision because it grows for the whole run, where a float would
  // gradually lose short frame times.
  return m_worldDraws != 0 ? f32(m_worldDrawSeconds / f64(m_worldDraws)) : 0.0f;
}

f32 SceneGraph::GetSlowestWorldDrawTime() {
  plat::CriticalSectionLock lock(&m_latencyLock);
  return m_slowestWorldDraw;
}

u32 SceneGraph::GetWorldDrawCount() {
  plat::CriticalSectionLock lock(&m_latencyLock);
  return m_worldDraws;
}

// Because this is noexcept, a null result makes the new expression skip the constructor and yield
// null, which CreateSceneGraph checks for.
void* SceneGraph::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void SceneGraph::operator delete(void* block) noexcept { MemDelete(block); }

// --- globals -----------------------------------------------------------------------------

SceneGraph* CreateSceneGraph(u32 displayFlags) {
  if (g_sceneGraph != nullptr) return nullptr;
  // The global is set only once the constructor has returned, so anything the constructor calls
  // still gets null from SceneGraph::Get.
  g_sceneGraph = new SceneGraph(displayFlags);
  if (g_sceneGraph == nullptr) return nullptr;
  // The shadow-map atlas: three 1024 x 1024 tiles stacked, with its depth.
  if (GraphicsManager* graphics = GraphicsManager::Get()) {
    // Both shadow textures depend on the registry: without it the depth target is not made either,
    // and both pointers stay null.
    if (TextureRegistry* textures = graphics->GetTextureRegistry()) {
      g_sceneGraph->m_shadowMap = textures->Create(textures->Live(), SceneGraph::kShadowMapWidth,
                                                   SceneGraph::kShadowMapHeight, kTEXFMT_R32F, 1, kTEXFLAG_DefaultPool);
      g_sceneGraph->m_shadowDepth =
          graphics->CreateDepthTarget(SceneGraph::kShadowMapWidth, SceneGraph::kShadowMapHeight, 0x2A);
    }
  }
  // The adapters are static objects that hold no scene graph pointer, so one set serves each scene
  // graph created in turn.
  SetSceneHooks(&g_sceneHooks);
  SetLightRegistry(&g_lightRegistry);
  SetOccluderRegistry(&g_sceneOccluderRegistry);
  SetIncluderRegistry(&g_sceneIncluderRegistry);
  // Levels name includers and occluders by type.
  CoIncluder::GetStaticType();
  CoOccluder::GetStaticType();
  return g_sceneGraph;
}

void DestroySceneGraph() {
  if (g_sceneGraph == nullptr) return;
  // The render thread stops while the scene graph is still whole. The adapters go next, so that
  // components detaching later do not reach an object under destruction.
  g_sceneGraph->StopRenderThread();
  SetSceneHooks(nullptr);
  SetLightRegistry(nullptr);
  SetOccluderRegistry(nullptr);
  SetIncluderRegistry(nullptr);
  delete g_sceneGraph;
  // Cleared after the delete, so code run by the destructor can still find this scene graph
  // through Get.
  g_sceneGraph = nullptr;
}

DebugFontRecord* CreateDebugFontRecord() {
  if (g_debugFontRecord == nullptr) {
    void* block = MemNew(sizeof(DebugFontRecord), kMEMTAG_TitleMisc);
    // Placement new on a tagged block, so it cannot be freed with a plain delete;
    // DestroyDebugFontRecord calls the destructor and returns the block itself.
    if (block != nullptr) g_debugFontRecord = new (block) DebugFontRecord;
  }
  return g_debugFontRecord;
}

DebugFontRecord* GetDebugFontRecord() { return g_debugFontRecord; }

void DestroyDebugFontRecord() {
  if (g_debugFontRecord == nullptr) return;
  g_debugFontRecord->~DebugFontRecord();
  MemDelete(g_debugFontRecord);
  g_debugFontRecord = nullptr;
}

void AcquireSceneDevice() {
  if (SceneGraph* scene = SceneGraph::Get()) scene->AcquireDevice();
}

void ReleaseSceneDevice() {
  if (SceneGraph* scene = SceneGraph::Get()) scene->ReleaseDevice();
}
