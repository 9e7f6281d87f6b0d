// SceneGraph: the render front end. It hands frames from the game thread
// to its own render thread ("Render Thread") and lends the device to other
// threads; it keeps the current render options and lighting environment,
// the environment overrides, the registered scene components (render
// meshes, lights, soft shadows, occluders, includers), the two immediate-
// mode draw channels, the "Render" worker pool with its task dispatchers,
// the shadow-map atlas and the full-screen targets with their fade.
//
// Frames: at most three exist: one the game thread builds, one pending,
// one the render thread draws. The game thread waits for the pending slot
// (WaitForPendingFrame with its budget in 1 ms polls; with frame
// replacement on the old pending frame is destroyed instead),
// PrepareBuildFrame, BuildFrame, finishes the frame under the frame finish
// lock (LockFrameFinish, SceneFrame::PrepareSnapshots) and SubmitFrame.
// The render thread takes the pending frame, draws, presents and destroys
// it (render_thread.cpp).
//
// Device hand-off: the device belongs to the render thread while it runs.
// Any other thread takes it with AcquireDevice (recursive for its owner;
// blocks until the render thread, at the top of its loop, grants it) and
// gives it back with ReleaseDevice. Without a render thread both do
// nothing, so single-threaded start-up and shutdown may call them freely.
//
// Draw channels: channel 0 belongs to the application's update and render
// steps, channel 1 to the main simulation world's step (the scene graph's
// SceneHooks adapter clears and selects it there). Appending takes the
// channel's lock, so threads may draw at once.
//
// Lifetime: one global scene graph (memory tag SceneGraph), made by
// CreateSceneGraph during start-up and deleted by DestroySceneGraph at
// shutdown; SceneGraph::Get() is null outside. The debug font record and
// the residency manager have their own create and destroy calls.
// Threads: the game (main) thread, except AcquireDevice/ReleaseDevice (any
// thread), the draw channels (any thread) and IsIdle.
// Failures: CreateSceneGraph returns null when a scene graph exists; a
// member whose allocation fails stays null and its work is left out.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "platform/sync.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/quality_options.h"
#include "render/scene/render_options.h"
#include "render/scene/residency_manager.h"
#include "render/scene/scene_commands.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"
#include "render/scene/text_draw_list.h"

class Clump;
class Component;
class ObjectCache;
class RenderComponent;
template <class T>
class MeshInstanceList;
class CoLight;
class Font;
class GraphicsManager;
class Material;
class Mesh;
class RenderContext;
class ResourcePool;
class TaskDispatcher;
class Texture;
class Thread;
class ThreadPool;
struct SceneDecal;
struct SceneViewCamera;

class AttributeModifier;

// One environment override a trigger volume or post effect holds: its
// copies of the caller's modifiers bound to the post, fog and performance
// records (each owned by the override and destroyed with it; a modifier
// that cannot be bound is left out), its blend weight, whether its post
// modifiers still apply while a camera override is active, and its own
// handle. The holder names it by the weak handle AddEnvironmentOverride
// gave it.
struct EnvironmentOverride {
  EnvironmentOverride() = default;
  ~EnvironmentOverride();
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  Array<AttributeModifier*> post{kMEMTAG_SceneGraph};
  Array<AttributeModifier*> fog{kMEMTAG_SceneGraph};
  Array<AttributeModifier*> perf{kMEMTAG_SceneGraph};
  f32 blend = 0.0f;
  bool cameraExempt = false;
  PoolHandle self;
};

// The debug text style: the debug font, its colour and text position, and
// the line height texts are laid out with (16 until a font is set).
struct DebugFontRecord {
  static constexpr f32 kDefaultLineHeight = 16.0f;
  Font* font = nullptr;
  f32 color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 x = 0.0f;
  f32 y = 0.0f;
  f32 lineHeight = kDefaultLineHeight;

  void SetFont(Font* newFont);
};

// What the render thread services a pass: deferred unloads of the resource
// kinds it owns (1,000 in loading mode, when the screen is fully faded out
// (a fade of exactly 1), else 100) and at most 6 constructions.
constexpr u32 kLoadingUnloadsPerPass = 1000;
constexpr u32 kUnloadsPerPass = 100;
constexpr u32 kConstructionsPerPass = 6;
u32 RenderThreadUnloadBudget(f32 fade);

// Adaptive vsync: a run of fast frames (over 200 ms of frames no longer
// than the target) switches vsync on, a run of slow ones (over 2,000 ms of
// frames longer than the target plus the tolerance) off; frames between
// the two limits change neither run.
struct AdaptiveVSync {
  static constexpr f32 kTargetMs = 33.333332f;
  static constexpr f32 kToleranceMs = 0.16666667f;
  f32 fastMs = 0.0f;
  f32 slowMs = 0.0f;
  // One frame of `frameMs`; `vsync` is switched as the runs decide, only
  // when `allowed`.
  void Update(f32 frameMs, bool allowed, bool* vsync);
  void Clear() { fastMs = slowMs = 0.0f; }
};

// The render thread's watch over the resource pool: with work outstanding
// and no new request for a sixth pass in a row, the pool's requests are
// completed; passes three to five make no compaction step.
struct ResourcePoolWatch {
  enum Action : u8 { kCompact = 1, kCompleteRequests = 2 };
  u32 lastRequests = 0;
  u32 stalls = 0;
  // What this pass does (a mask of Action) given the pool's request count
  // and whether it has outstanding work.
  u8 Pass(u32 requestCount, bool outstanding);
};

// One projected decal the effects added (96 bytes): the matrix that lays
// the unit quad onto the surface, its material, the caller's value, the
// reciprocals of its two ranges (-1 for a range below 0.00001), its age
// (0 when added) and the caller's word. A decal laid through AddDecal
// carries its lifetime as the value, its fade-in and fade-out rates as the
// reciprocal ranges and the bits of its alpha as the word.
struct ProjectedDecal {
  mat4 placement = mat4::Identity();
  RsRef<Material> material;
  f32 value = 0.0f;
  f32 inverseRange1 = -1.0f;
  f32 inverseRange2 = -1.0f;
  f32 age = 0.0f;
  u32 userValue = 0;
};
static_assert(sizeof(ProjectedDecal) == 96, "projected decal record");

// Binds the tile render resource kinds ("RndTileData", "QuadTileData",
// "AmbTileData"), whose objects are built on whichever thread holds the
// device, to `thread` (0xFFFFFFFF with suspended 0xFFFFFFFF: any thread).
void BindTileResourceKinds(u32 thread, u32 suspended, plat::SemaphoreHandle* wake);

class SceneGraph {
public:
  static constexpr u32 kInitialSerial = 0xBEEF;
  static constexpr u32 kLatencyRingSize = 16;
  static constexpr u32 kDispatcherCount = 4;
  static constexpr u32 kShadowMapWidth = 1024;
  static constexpr u32 kShadowMapHeight = 3072;

  explicit SceneGraph(u32 displayFlags);
  ~SceneGraph();
  SceneGraph(const SceneGraph&) = delete;
  SceneGraph& operator=(const SceneGraph&) = delete;

  static SceneGraph* Get();

  u32 GetDisplayFlags() const { return m_displayFlags; }

  // --- render thread and device hand-off (render_thread.cpp) ---------------
  void StartRenderThread();
  void StopRenderThread();
  bool IsRenderThreadRunning() const { return m_renderThread != nullptr; }
  // The same, from any thread.
  bool HasRenderThread() const { return m_renderThreadId.load(std::memory_order_acquire) >= 0; }
  RenderContext* GetRenderContext() const { return m_context; }
  void AcquireDevice();
  void ReleaseDevice();
  // The device (and the tile resource kinds) for the calling thread, or
  // for nobody.
  void BindDeviceToCurrentThread();
  void UnbindDevice();
  // True when no frame is pending and the render thread draws none.
  bool IsIdle();

  // --- frames -----------------------------------------------------------------
  // True once the pending slot is empty; polls `tries` + 1 times, 1 ms
  // apart. With frame replacement on, destroys the pending frame instead.
  bool WaitForPendingFrame(u32 tries);
  void PrepareBuildFrame();
  // Builds the frame (frame_build.cpp): copies the settings, blends the
  // environment overrides into the copy, and, with a camera, sets up the
  // views, shadow cascades, occluders and includers and gathers what the
  // frame draws. Without a camera the frame's world rendering is cleared
  // and the build ends after the copy.
  void BuildFrame(const SceneViewCamera* camera);
  // Blends the overrides into the frame's post, fog and performance
  // records, newest first: each takes min(its weight, what the newer ones
  // left of 1) and applies its modifiers with weight x that share; post
  // modifiers advance by dt and apply only without a camera override or
  // when exempt, fog and performance modifiers advance by 0.033 s.
  void ApplyEnvironment(f32 dt, SceneFrame& frame);
  // Whether a camera override is active (asked by ApplyEnvironment; the
  // application installs the question, none means never).
  void SetCameraOverrideQuery(bool (*query)()) { m_cameraOverrideQuery = query; }
  // The quality records: the first is in use and copied into every frame.
  QualityOptions& GetQualityOptions(u32 index = 0) { return m_quality[index & 1]; }
  // The eleven shading constants (five depth-of-field values, two gamma
  // values, four edge anti-aliasing values) every frame copies.
  f32* GetShadingConstants() { return m_shadingConstants; }
  // Freezes the terrain levels of detail (the frame's terrain-LOD update
  // switch is cleared while on).
  void SetTerrainLODFreeze(bool on) { m_terrainLODFreeze = on; }
  // The frame the game thread fills (null before PrepareBuildFrame).
  SceneFrame* GetBuildFrame() const { return m_buildFrame; }
  // The present step's lock around the finishing of the build frame.
  void LockFrameFinish() { plat::EnterCriticalSection(&m_finishLock); }
  void UnlockFrameFinish() { plat::LeaveCriticalSection(&m_finishLock); }
  // The present step's finishing: the draw channels' texts copied into the
  // build frame.
  void PrepareSnapshots();
  void SubmitFrame();
  bool HasPendingFrame();
  // Takes the frame lock and lets it go at once: afterwards the render
  // thread has let go of the frame it held.
  void SyncWithRenderThread();
  // Draws a frame on the calling thread, which holds the device, as the
  // render thread draws a frame it took; a frame drawn before is
  // re-presented: no preparation, environment or depth pass, only the
  // frame constants before the scene. The caller keeps the frame.
  void RedrawFrame(SceneFrame& frame);
  // Drops the frame waiting for the render thread and the draw channels.
  void DropPendingRenderWork();
  // The level's end: the full-screen fade off, transparent and without
  // delay (its rate kept), and the cutscene camera's fade request cleared.
  void ResetTargetsForLevelEnd();

  // --- immediate-mode drawing ------------------------------------------------
  void ClearDrawLists(s32 channel);
  void SetDrawChannel(s32 channel) { m_drawChannel.store(channel == 1 ? 1 : 0, std::memory_order_relaxed); }
  s32 GetDrawChannel() const { return m_drawChannel.load(std::memory_order_relaxed); }
  void DrawText(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags = 0);
  // A text laid out in the box (left, top)-(right, bottom), in pixels.
  void DrawTextInBox(const char* text, const Font* font, const f32 color[4], f32 left, f32 top, f32 right,
                     f32 bottom, u32 flags);
  // A text centred on the projection of a world position (layer 1).
  void DrawWorldText(const char* text, const Font* font, const vec3& position, const f32 color[4]);
  // A sprite (never rotated) or a screen item (rotated by its rotation)
  // on an overlay layer (0 to 2).
  void DrawSprite(const ScreenRectItem& item, u32 layer, bool screenItem);
  // A copy of a channel's texts.
  TextDrawList GetTextDrawList(s32 channel = 0);
  u32 GetFrameItemCount() const { return m_frameItems.load(std::memory_order_relaxed); }
  void ResetFrameItemCount() { m_frameItems.store(0, std::memory_order_relaxed); }

  // --- components ---------------------------------------------------------------
  // Lists (and unlists) a component of the render mesh class or one
  // derived from it that is a render component; others are ignored.
  void AddRenderMesh(Component* component);
  void RemoveRenderMesh(Component* component);
  void AddLight(CoLight* light);
  void RemoveLight(CoLight* light);
  void AddSoftShadow(SoftShadowSource* source) { m_softShadows.PushBack(source); }
  // The first entry of the source goes; the others keep their order.
  void RemoveSoftShadow(SoftShadowSource* source) { m_softShadows.RemoveValue(source); }
  void AddOccluder(Component* component) { m_occluders.PushBack(component); }
  void RemoveOccluder(Component* component) { m_occluders.RemoveValue(component); }
  void AddIncluder(Component* component) { m_includers.PushBack(component); }
  void RemoveIncluder(Component* component) { m_includers.RemoveValue(component); }
  // The render meshes the frame build groups into update tasks, in the
  // order they were added.
  Array<RenderComponent*>& GetRenderMeshes() { return m_renderMeshes; }
  Array<CoLight*>& GetLights() { return m_lights; }
  Array<SoftShadowSource*>& GetSoftShadows() { return m_softShadows; }
  Array<Component*>& GetOccluders() { return m_occluders; }
  Array<Component*>& GetIncluders() { return m_includers; }
  u32 GetPointLightCount() const { return m_pointLights; }
  u32 GetProjectedLightCount() const { return m_projectedLights; }
  // Of the last frame built with a camera: the enabled lights of drawn
  // worlds that passed their visibility test, and those it kept out.
  u32 GetLastVisibleLightCount() const { return m_lastVisibleLights; }
  u32 GetLastLightsKeptOut() const { return m_lastLightsKeptOut; }

  // --- settings -------------------------------------------------------------------
  // The full-screen targets (made with the scene graph).
  SceneTargets& GetTargets() { return *m_targets; }
  // Written on the game thread, read by the render thread each frame.
  f32 GetGamma() const { return m_gamma.load(std::memory_order_relaxed); }
  void SetGamma(f32 gamma) { m_gamma.store(gamma, std::memory_order_relaxed); }
  RenderOptions& GetRenderOptions() { return m_renderOptions; }
  const RenderOptions& GetRenderOptions() const { return m_renderOptions; }
  // Plays holding cutscene mode (game thread; frames read it).
  s32 GetCutsceneModeCount() const { return m_cutsceneModeCount.load(std::memory_order_relaxed); }
  void SetCutsceneModeCount(s32 count) { m_cutsceneModeCount.store(count, std::memory_order_relaxed); }
  // Scales the shadow range while cutscenes set it (1.0 otherwise).
  f32 GetShadowRangeFactor() const { return m_shadowRangeFactor.load(std::memory_order_relaxed); }
  void SetShadowRangeFactor(f32 factor) { m_shadowRangeFactor.store(factor, std::memory_order_relaxed); }

  // Removes any override still held in `handle`, then registers a new one
  // and stores its handle there. Its blend may be rewritten through the
  // handle (ResolveEnvironmentOverride).
  // With all three lists empty (or null) nothing happens, the handle
  // included. The modifiers are bound copies; the caller keeps its lists.
  void AddEnvironmentOverride(const Array<AttributeModifier*>* perf, const Array<AttributeModifier*>* post,
                              const Array<AttributeModifier*>* fog, PoolHandle& handle, f32 blend,
                              bool cameraExempt);
  // Removes the override and resets the handle; a stale or empty handle
  // changes nothing but the reset.
  void RemoveEnvironmentOverride(PoolHandle& handle);
  EnvironmentOverride* ResolveEnvironmentOverride(const PoolHandle& handle) const;
  // The registered overrides, oldest first.
  const Array<EnvironmentOverride*>& GetEnvironmentOverrides() const { return m_environmentOverrides; }

  // The viewer record the application's update writes each frame: the
  // camera position, the local player's position and velocity, and the
  // player's radius. Every built frame copies the player's values and the
  // player's distance from the frame's camera.
  struct ReferencePositions {
    vec3 camera{0, 0, 0};
    vec3 player{0, 0, 0};
    vec3 playerVelocity{0, 0, 0};
    f32 playerRadius = 0.0f;
  };
  void SetReferencePositions(const ReferencePositions& positions) { m_referencePositions = positions; }
  const ReferencePositions& GetReferencePositions() const { return m_referencePositions; }

  // The current lighting environment, which the climate writes.
  LightingEnvironment& GetLightingEnvironment() { return m_lighting; }
  // The sun direction saved when the last frame was built ((0, 0, 1)
  // before the first).
  const vec3& GetSavedSunDirection() const { return m_savedSunDirection; }
  // The level's ocean, which weathers without an ocean of their own use.
  // A new valid ocean is loaded (blocking) and its three textures pinned
  // before the old one's are unpinned, so setting the same ocean again
  // leaves the pins as they were.
  void SetOcean(RsRef<OceanData> ocean);
  RsRef<OceanData> GetOceanRef() const { return m_ocean; }
  // The loaded ocean; null without a valid handle or when it does not
  // load.
  OceanData* GetOceanData() const;

  // --- the scene graph's own resources (scene_resources.cpp) -------------------
  // Each builder first destroys the mesh it already holds.
  void CreateDebugShapes();
  void CreateQuadMesh();
  void CreateOceanGrid();
  void CreateLookupTextures();
  void CreateBlankTexture();
  // Frees the decal records, then the quad mesh.
  void DestroyDecals();
  // Adds a decal when its material and its diffuse texture are loaded
  // (false otherwise); beyond 256 records the oldest go first.
  bool AddProjectedDecal(RsRef<Material> material, const vec3& position, const vec3& direction, f32 a, f32 b,
                         f32 c, f32 scaleX, f32 scaleY, f32 angle, u32 userValue);
  // An effect's decal at the point, lying across the normal, turned by the
  // rotation (degrees), faded in and out over the given seconds of its
  // lifetime and drawn with the alpha; false when it was not added.
  bool AddDecal(RsRef<Material> material, const vec3& point, const vec3& normal, f32 lifetime, f32 fadeInTime,
                f32 fadeOutTime, const vec2& size, f32 rotation, f32 alpha);
  // Ages every decal by dt and drops those past a positive lifetime.
  void AgeDecals(f32 dt);
  // The frame's entry of a decal: lifetime, fade rates, age and alpha.
  static SceneDecal DecalEntry(const ProjectedDecal& decal);
  static ProjectedDecal BuildDecalRecord(const vec3& position, const vec3& direction, f32 a, f32 b, f32 c,
                                         f32 scaleX, f32 scaleY, f32 angle, RsRef<Material> material, u32 userValue);
  const Array<ProjectedDecal*>& GetDecals() const { return m_decals; }
  Mesh* GetDebugBox() const { return m_debugBox; }
  Mesh* GetDebugSphere() const { return m_debugSphere; }
  Mesh* GetDecalQuad() const { return m_decalQuad; }
  Mesh* GetOceanGrid() const { return m_oceanGrid; }
  const f32* GetOceanRows() const { return m_oceanRows; }
  Texture* GetLookupTexture() const { return m_lookupTexture; }
  Texture* GetCubeTexture() const { return m_cubeTexture; }
  Texture* GetBlankTexture() const { return m_blankTexture; }

  // --- what the render front end owns ---------------------------------------------
  ThreadPool* GetRenderPool() const { return m_renderPool; }
  TaskDispatcher* GetDispatcher(u32 index) const { return index < kDispatcherCount ? m_dispatchers[index] : nullptr; }
  Texture* GetShadowMap() const { return m_shadowMap; }
  Texture* GetShadowDepth() const { return m_shadowDepth; }

  // --- counts ----------------------------------------------------------------------
  // The serial the next built frame takes is this + 1.
  u32 GetFrameSerial() const { return m_serial; }
  u32 GetSerialWrapCount() const { return m_serialWraps; }
  void SetFrameSerial(u32 serial) { m_serial = serial; }
  u32 GetFramesBuilt() const { return m_framesBuilt; }
  // The render view of the last built frame (the default view before
  // the first one with a camera).
  const SceneView& GetLastView() const { return m_lastView; }
  // The colour the last built frame clears to (RGBA).
  const f32* GetLastClearColor() const { return m_lastClearColor; }
  u32 GetFramesSkipped() const { return m_framesSkipped; }
  u32 GetFramesDrawn() const { return m_framesDrawn.load(std::memory_order_acquire); }
  u32 GetFramesPresented() const { return m_framesPresented.load(std::memory_order_acquire); }
  u32 GetFramesDestroyed() const { return m_framesDestroyed.load(std::memory_order_acquire); }
  u32 GetRenderSyncCount() const { return m_renderSyncs; }
  u32 GetDroppedRenderWorkCount() const { return m_renderWorkDrops; }
  // Device grants the render thread has made.
  u32 GetDeviceGrantCount() const { return m_grants.load(std::memory_order_acquire); }
  // The render thread's passes through its loop.
  u32 GetRenderPassCount() const { return m_passes.load(std::memory_order_acquire); }
  // The median of the latencies recorded (seconds; 0 without any).
  f32 GetMedianLatency();
  u32 GetLatencyCount();
  // The render thread's time for each frame that drew the world, from
  // taking it to presenting it (seconds): the mean and the slowest over
  // every such frame, and their count (0 without any).
  f32 GetMeanWorldDrawTime();
  f32 GetSlowestWorldDrawTime();
  u32 GetWorldDrawCount();
  // The post chain passes, the casters drawn per cascade and the overlay
  // of the last frames drawn (read while the render thread is idle).
  const std::vector<PostPassRecord>& GetLastPostPasses() const { return m_lastPostPasses; }
  const u32* GetLastShadowCasters() const { return m_lastShadowCasters; }
  // The last frame's lighting: snapshots that got local lights, soft-shadow
  // spheres drawn, shadow casters gathered and occluders kept (camera
  // view, sun view).
  struct LightingCounts {
    u32 litSnapshots = 0;
    u32 softShadowSpheres = 0;
    u32 shadowCasters = 0;
    u32 occluders = 0;
    u32 shadowOccluders = 0;
  };
  const LightingCounts& GetLastLightingCounts() const { return m_lastLighting; }
  const ShadowSetup& GetLastShadows() const { return m_lastShadows; }
  const OverlayDrawStats& GetOverlayStats() const { return m_overlayStats; }
  // Whether the render thread presents on the retrace (its adaptive choice).
  bool IsVSyncOn() const { return m_vsyncOn.load(std::memory_order_acquire); }
  // The quality switch for adaptive vsync (off at start).
  void SetAdaptiveVSync(bool on) { m_quality[0].adaptiveVSync = on ? 1 : 0; }

  // --- static scene objects and the scene command queue (scene_commands.cpp) ---
  using ObjectCache = ::ObjectCache;
  template <class T>
  using MeshInstanceList = ::MeshInstanceList<T>;
  // Producers, any thread. `id` names the object (a tile's grid
  // coordinates), `key` tells objects of one id apart. A tile record, when
  // given, is copied (kSceneTileRecordSize bytes), else left zero.
  void QueueAddObject(const vec3& position, const s32 id[2], const void* tileRecord, u32 key);
  // Builds a cache for the ObjectData handle (nothing for an invalid one)
  // and attaches it to the object once built.
  void QueueAttachInstance(s32 dataHandle, const s32 id[2], const vec3& position, u32 key);
  void QueueDetachInstance(const s32 id[2], u32 key);
  // Replaces the shared caches under `key` by one built for the handle;
  // an invalid handle only removes them.
  void QueueSetSharedInstance(s32 dataHandle, u32 key);
  void QueueClearObjects();
  void QueueTileEntered(const s32 id[2]);
  void QueueTileLeft(const s32 id[2]);
  // The consumer: the render thread each pass (limited to the work
  // budget), or with `unlimited` a thread that holds the device and needs
  // every change applied now.
  void ProcessCommands(bool unlimited);
  StaticSceneObject* FindStaticObject(const s32 id[2], u32 key) const;
  const Array<StaticSceneObject*>& GetStaticObjects() const { return m_staticObjects; }
  const Array<ObjectCache*>& GetSharedCaches() const { return m_sharedCaches; }
  // The commands waiting, oldest first (a copy, for inspection).
  Array<SceneCommand> GetQueuedCommands();
  // The built caches a frame draws (the static objects' then the shared
  // ones), one reference added to each; the caller releases them.
  void CollectStaticInstances(Array<ObjectCache*>& out) const;
  // What the last drawn frame had: caches prepared, static and dynamic
  // snapshots; and the caches built so far.
  u32 GetLastFrameCacheCount() const { return m_lastFrameCaches.load(std::memory_order_acquire); }
  u32 GetLastStaticSnapshotCount() const { return m_lastStaticSnapshots.load(std::memory_order_acquire); }
  u32 GetLastDynamicSnapshotCount() const { return m_lastDynamicSnapshots.load(std::memory_order_acquire); }
  u32 GetCachesBuilt() const { return m_cachesBuilt.load(std::memory_order_acquire); }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  friend class SceneGraphTestAccess;
  void AppendCommand(const SceneCommand& command);
  void ApplyAttach(const SceneCommand& command, bool& carry);
  void ApplySetShared(const SceneCommand& command, bool& carry);
  void DestroyStaticObjects();
  void DropCommand(SceneCommand& command);
  void PrepareObjectCaches(SceneFrame& frame, Array<ObjectCache*>& caches);
  friend SceneGraph* CreateSceneGraph(u32 displayFlags);
  static int RenderThreadMain(Thread* thread, void* user);
  int RenderLoop();
  void ServeDeviceRequests();
  void DrawTakenFrame(SceneFrame* frame, GraphicsManager* graphics);
  // What drawing a frame's colour list needs first: its static snapshots
  // prepared and the frame constants set (the targets' images left unbound
  // without targets). Render thread, with a render context.
  void PrepareWorldDraw(SceneFrame& frame, const SceneTargets* targets);
  // The frame constants alone (all a frame drawn again gets).
  void SetWorldFrameConstants(SceneFrame& frame, const SceneTargets* targets);
  void DrawWorld(SceneFrame& frame, SceneTargets& targets);
  // The frame build's steps (frame_build.cpp).
  // Key 0: the culling view's occluders; 1: the shadow view's.
  void SelectFrameOccluders(SceneFrame& frame, u32 key);
  void GatherFrameIncluders(SceneFrame& frame);
  // Every registered light's frame update, then the visible lights of the
  // drawn worlds offered to the frame.
  void UpdateFrameLights(f32 dt);
  void GatherFrameLights(SceneFrame& frame);
  void RecordLatency(f32 seconds);
  void RecordWorldDrawTime(f32 seconds);
  void UpdateVSync(const SceneFrame& frame, GraphicsManager& graphics);
  void DestroyFrame(SceneFrame* frame);
  bool IsRenderThread() const;

  u32 m_displayFlags;
  RenderContext* m_context = nullptr;
  Texture* m_shadowMap = nullptr;
  Texture* m_shadowDepth = nullptr;
  ThreadPool* m_renderPool = nullptr;
  TaskDispatcher* m_dispatchers[kDispatcherCount] = {};
  RenderOptions m_renderOptions;
  LightingEnvironment m_lighting;
  HandlePool m_overridePool{kMEMTAG_SceneGraph};
  Array<EnvironmentOverride*> m_environmentOverrides{kMEMTAG_SceneGraph};
  SceneFrame* m_drawnFrame = nullptr;
  SceneFrame* m_pendingFrame = nullptr;
  SceneFrame* m_buildFrame = nullptr;

  // Render thread and hand-off.
  Thread* m_renderThread = nullptr;
  std::atomic<s64> m_renderThreadId{-1};
  std::atomic<s32> m_stop{0};
  std::atomic<s32> m_requests{0};
  std::atomic<s64> m_owner{-1};
  s32 m_recursion = 0;
  plat::SemaphoreHandle m_grant = nullptr;
  plat::SemaphoreHandle m_done = nullptr;
  plat::SemaphoreHandle m_wake = nullptr;
  plat::CriticalSection m_handOffLock;
  plat::CriticalSection m_inDrawingLock;
  plat::CriticalSection m_finishLock;

  Array<RenderComponent*> m_renderMeshes{kMEMTAG_SceneGraph};
  Array<CoLight*> m_lights{kMEMTAG_SceneGraph};
  u32 m_pointLights = 0;
  u32 m_projectedLights = 0;
  u32 m_lastVisibleLights = 0;
  u32 m_lastLightsKeptOut = 0;
  Array<SoftShadowSource*> m_softShadows{kMEMTAG_SceneGraph};
  Array<Component*> m_occluders{kMEMTAG_SceneGraph};
  Array<Component*> m_includers{kMEMTAG_SceneGraph};

  AdaptiveVSync m_vsync;
  std::atomic<bool> m_vsyncOn{false};
  QualityOptions m_quality[2];
  f32 m_shadingConstants[kShadingConstantCount];
  bool (*m_cameraOverrideQuery)() = nullptr;
  bool m_terrainLODFreeze = false;
  // The main world's clock at the previous build (seconds; < 0 before it).
  f64 m_lastBuildClock = -1.0;
  // The fade of the last built frame: at exactly 1 the render thread is in
  // loading mode.
  std::atomic<f32> m_lastFade{0.0f};
  f32 m_lastPresentTime = -1.0f;
  vec3 m_savedSunDirection{0, 0, 1};
  u32 m_serial = kInitialSerial;
  u32 m_serialWraps = 0;
  RsRef<OceanData> m_ocean;
  ReferencePositions m_referencePositions;

  // Procedural meshes and their materials (resource rows, kNoRow when
  // the material is not registered).
  struct OwnMaterial {
    Material* material = nullptr;
    u32 row = 0xFFFFFFFFu;
  };
  void DestroyOwnMesh(Mesh*& mesh);
  void ReleaseOwnResources();
  void DestroyOwnMaterial(OwnMaterial& material);
  Mesh* m_debugBox = nullptr;
  Mesh* m_debugSphere = nullptr;
  Mesh* m_decalQuad = nullptr;
  Mesh* m_oceanGrid = nullptr;
  OwnMaterial m_debugMaterial;
  OwnMaterial m_decalMaterial;
  OwnMaterial m_oceanMaterial;
  f32 m_oceanRows[80] = {};
  Texture* m_lookupTexture = nullptr;
  Texture* m_cubeTexture = nullptr;
  Texture* m_blankTexture = nullptr;
  Array<ProjectedDecal*> m_decals{kMEMTAG_SceneGraph};

  TextDrawList m_channels[2];
  std::mutex m_channelLocks[2];
  std::atomic<s32> m_drawChannel{0};
  std::atomic<u32> m_frameItems{0};

  plat::CriticalSection m_latencyLock;
  f32 m_latencies[kLatencyRingSize] = {};
  u32 m_latencyIndex = 0;
  u32 m_latencyCount = 0;
  // Under m_latencyLock too.
  f64 m_worldDrawSeconds = 0.0;
  f32 m_slowestWorldDraw = 0.0f;
  u32 m_worldDraws = 0;

  SceneTargets* m_targets = nullptr;
  std::atomic<s32> m_cutsceneModeCount{0};
  std::atomic<f32> m_shadowRangeFactor{1.0f};
  // Whether this scene graph made the global targets (and so frees them);
  // a second one only borrows them.
  bool m_ownsTargets = false;
  std::atomic<f32> m_gamma{1.0f};
  u32 m_framesBuilt = 0;
  f32 m_lastClearColor[4] = {0, 0, 0, 1};
  SceneView m_lastView;
  u32 m_framesSkipped = 0;
  std::atomic<u32> m_framesDrawn{0};
  std::atomic<u32> m_framesPresented{0};
  std::atomic<u32> m_framesDestroyed{0};
  std::atomic<u32> m_grants{0};
  std::atomic<u32> m_passes{0};
  u32 m_renderSyncs = 0;
  u32 m_renderWorkDrops = 0;

  // Scene commands and static objects.
  plat::CriticalSection m_commandLock;
  plat::CriticalSection m_commandProcessingLock;
  Array<SceneCommand> m_commands{kMEMTAG_SceneGraph};
  Array<StaticSceneObject*> m_staticObjects{kMEMTAG_SceneGraph};
  Array<ObjectCache*> m_sharedCaches{kMEMTAG_SceneGraph};
  std::atomic<u32> m_lastFrameCaches{0};
  std::atomic<u32> m_lastStaticSnapshots{0};
  std::atomic<u32> m_lastDynamicSnapshots{0};
  std::atomic<u32> m_cachesBuilt{0};
  // The caches the frame being drawn holds (render thread).
  Array<ObjectCache*> m_frameCaches{kMEMTAG_SceneGraph};
  // What the render thread drew last (read once it is idle).
  std::vector<PostPassRecord> m_lastPostPasses;
  u32 m_lastShadowCasters[kShadowCascades] = {};
  // The atlas bands that hold only their clear (render thread).
  u8 m_cleanShadowBands = 0;
  LightingCounts m_lastLighting;
  ShadowSetup m_lastShadows;
  OverlayDrawStats m_overlayStats;
};

// Makes the global scene graph (and installs its SceneHooks adapter); null
// when one exists.
SceneGraph* CreateSceneGraph(u32 displayFlags);
// Stops the render thread, removes the adapter and deletes the scene graph.
void DestroySceneGraph();


// The debug text style record (memory tag 3, TitleMisc), made once;
// null outside its create and destroy, and after an allocation failure,
// which runs the out-of-memory handler.
DebugFontRecord* CreateDebugFontRecord();
DebugFontRecord* GetDebugFontRecord();
void DestroyDebugFontRecord();

// The device hand-off for code that only has function pointers (the
// message-box hook): the scene graph's AcquireDevice/ReleaseDevice, nothing
// without a scene graph.
void AcquireSceneDevice();
void ReleaseSceneDevice();

// Holds the device for the calling thread for its scope.
class SceneDeviceHold {
public:
  SceneDeviceHold() { AcquireSceneDevice(); }
  ~SceneDeviceHold() { ReleaseSceneDevice(); }
  SceneDeviceHold(const SceneDeviceHold&) = delete;
  SceneDeviceHold& operator=(const SceneDeviceHold&) = delete;
};

// AutoSwap: while the game thread loads its start-up data it cannot serve
// the render thread; an AutoSwap ("AutoSwap", 128 KB stack, normal
// priority) takes and returns the device every 16 ms meanwhile, so the
// render thread keeps cycling. Made on the stack around the loads; its
// destructor stops and joins it.
class AutoSwap {
public:
  static constexpr u32 kPeriodMs = 16;
  AutoSwap();
  ~AutoSwap();
  AutoSwap(const AutoSwap&) = delete;
  AutoSwap& operator=(const AutoSwap&) = delete;
  // Cycles made so far.
  u32 GetCycles() const { return m_cycles.load(std::memory_order_acquire); }
  Thread* GetThread() const { return m_thread; }

private:
  static int Run(Thread* thread, void* user);
  Thread* m_thread = nullptr;
  std::atomic<u8> m_stop{0};
  std::atomic<u32> m_cycles{0};
};

// What the post-processing chain of a frame with these options runs: bloom
// when both the developers' bloom switch and the player's bloom option are
// on, edge filtering (FXAA) with the player's option.
PostChainOptions ChoosePostChainOptions(const RenderOptions& options);
