// SceneFrame: one frame on its way from the game thread to the screen: the
// render options and lighting environment it was built with, its serial,
// when it was built, the camera it was built from, the task dispatchers it
// may hand work to, and the texts of both draw channels copied when it is
// finished.
//
// The game thread fills a frame (SceneGraph::PrepareBuildFrame,
// SceneGraph::BuildFrame, PrepareSnapshots under the frame finish lock) and
// submits it; from then on only the render thread touches it: it draws,
// resets and destroys it. A frame owns its copies; it refers to nothing
// the game thread may change while it is drawn.
//
// Drawing: the back buffer is cleared by the sky-clear rule (the render
// options' clear colour, or with the sky switch on the frame's fog colour,
// each channel held to 0..1, alpha 1), then, when the overlay is on and
// not suppressed, its texts are drawn in their fonts (the debug font where
// none is given).
//
// Frame memory: a frame takes one of the three pooled regions when it is
// made and returns it when it is destroyed; every snapshot, light record
// and decal copy is bump-allocated there (FrameMemory) and the region is
// rewound by Reset, which first runs the destructors of what lives in it.
// A frame without a region (a fourth one) makes nothing, yet still draws
// what needs no frame memory. The arrays keep their storage across resets.
//
// Views: the render view (shader constants and projection) and the culling
// view (culling, sorting, light fading), built from the camera the scene
// graph is given.
//
// Threads: as above. Failures: none; drawing without a device does nothing;
// a maker whose memory cannot grow returns null and the object is left out
// of this frame.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/occluder.h"
#include "core/types.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/quality_options.h"
#include "render/scene/lights/local_lights.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/ocean/scene_ocean.h"
#include "render/scene/render_options.h"
#include "render/scene/text_draw_list.h"

class CoLight;
class DecalSnapshot;
class MeshInstance;
class ParticleSnapshot;
class ParticleSystemInstance;
struct RenderMeshSource;
struct Sphere;
class DynamicMeshSnapshot;
class FrameMemory;
class GraphicsManager;
class Material;
class RenderContext;
class RenderSnapshot;
class StaticMeshSnapshot;
class TaskDispatcher;
class Texture;
class TextureSet;
class SceneTargets;
class ParticleSystemData;
struct SceneDecal;

// What a static job decided for one placed instance: flag bits, the level
// it chose (-1 hidden), and its measures.
enum : u8 {
  kSTATIC_Colour = 0x1,
  kSTATIC_Shadow = 0x2,
  kSTATIC_HoldExtraTextures = 0x4,
  kSTATIC_Near = 0x8,
};
struct StaticMeshRecord {
  u8 flags = 0;
  s8 lod = -1;
  f32 sizeFraction = 0.0f;
  f32 distance = 0.0f;
  f32 sortDistance = 0.0f;
  f32 alpha = 1.0f;
  f32 shaderLODFactor = 1.0f;
};

// A shadow caster of the frame: its bounding capsule (the caster's sphere
// swept along the shadow direction for the shadow length: from centre to
// centre + direction x length, with the sphere's radius), whether it is
// fully opaque, the snapshot it bounds, whether it is gathered even when
// that snapshot is not drawn itself (a shadow-only snapshot), and the keys
// GatherShadowCasterCapsule gives it: the view depth of its first end in
// the shadow view and its sort key (x 1000000), its depth range along the
// camera's view (far, near) and its size in each cascade (x 16384).
struct ShadowCasterRecord {
  vec3 centre{0.0f, 0.0f, 0.0f};
  f32 radius = 0.0f;
  vec3 direction{0.0f, 0.0f, 0.0f};
  f32 length = 0.0f;
  bool full = false;
  RenderSnapshot* owner = nullptr;
  f32 viewDepth = 0.0f;
  s64 sortKey = 0;
  s64 farDepth = 0;
  s64 nearDepth = 0;
  s64 cascadeSize[3] = {0, 0, 0};
  u8 always = 0;
};

// The frame's draw lists, in order.
enum SceneDrawList : u32 {
  kDRAW_Colour,
  kDRAW_Depth,
  kDRAW_ParticleDraw,
  kDRAW_SoftShadows,
  kDRAW_Glow,
  kDRAW_DepthColour,
  kDRAW_Sky,
  kDRAW_StaticOpaque,
  kDRAW_DynamicOpaque,
  kDRAW_Blended,
  kDRAW_Pass16,
  kDRAW_SceneCopy,
  kDRAW_Decals,
  kDRAW_MaterialCopies,
  // Particle snapshots that read the scene image (skydome emitters apart)
  // and those that feed a bloom buffer.
  kDRAW_SceneImage,
  kDRAW_SkydomeSceneImage,
  kDRAW_Bloom,
  kDRAW_Count
};

// The scene shading constants: depth of field (near, far, focus, blur
// scale, focused range), two gamma values and the edge anti-aliasing
// scale, depth bias and two-component minimum.
constexpr u32 kShadingConstantCount = 11;
constexpr f32 kDefaultShadingConstants[kShadingConstantCount] = {2.5f, 450.0f, 8.0f,   0.5f,   1.5f,  2.2f,
                                                                 2.2f, 13.0f,  1.001f, 0.004f, 0.005f};

// What the most recent colour passes drew: particle snapshots and their
// records (billboards or ribbon points), and mesh snapshots drawn with
// foliage wind constants. Written by the render thread when a frame's
// colour passes end; readable from any thread.
struct FrameDrawCounts {
  u32 particleSnapshots = 0;
  u32 particleRecords = 0;
  u32 foliageMeshes = 0;
};
FrameDrawCounts GetLastFrameDrawCounts();

class SceneFrame {
public:
  static constexpr u32 kDispatcherCount = 4;

  static constexpr u32 kDecalReserve = 256;
  static constexpr u32 kParticleReserve = 256;
  static constexpr u32 kDynamicReserve = 512;
  static constexpr u32 kStaticReserve = 1024;
  static constexpr u32 kColourReserve = 1024;
  static constexpr u32 kDepthReserve = 1024;
  static constexpr u32 kParticleDrawReserve = 512;
  static constexpr u32 kSoftShadowReserve = 32;

  // Takes a region from the pool (none when all three are taken) and
  // reserves the lists.
  SceneFrame();
  // Resets, then gives the region back.
  ~SceneFrame();
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;

  // Copies the texts of both draw channels (channel 0 first) into the
  // frame; called by the present step under the frame finish lock.
  void PrepareSnapshots(const TextDrawList& channel0, const TextDrawList& channel1);
  // The colour the frame's sky clear uses (RGBA, 0..1).
  void GetClearColor(f32 colour[4]) const;
  // Clears and draws the world part of the frame (the sky clear).
  void DrawEnvironment(GraphicsManager& graphics, RenderContext* context) const;
  // Draws the texts; true when the interface was drawn.
  bool DrawOverlay(GraphicsManager& graphics) const;
  // Forgets what the frame carried (the render thread before it destroys
  // it): destroys the snapshots and copies in its memory, empties every
  // list (keeping storage) and rewinds the memory. Twice is harmless.
  void Reset();

  // --- frame memory and its makers ------------------------------------------
  FrameMemory* GetMemory() const { return memory; }
  // 16-aligned room in the frame's memory; null without memory or when it
  // cannot grow.
  void* AllocateFrameMemory(size_t size);
  StaticMeshSnapshot* NewStaticMeshSnapshot();
  DynamicMeshSnapshot* NewDynamicMeshSnapshot();
  DecalSnapshot* NewDecalSnapshot(const SceneDecal& decal);
  // The decal's snapshot when its box is not wholly outside the culling
  // view's frustum (appended to the decal list), else null.
  DecalSnapshot* AddDecal(const SceneDecal& decal);
  // One soft-shadow record in frame memory per entry of the source,
  // appended to the soft-shadow list; an entry without memory is skipped.
  // The records added.
  u32 AddSoftShadow(const SoftShadowSource& source);
  // Grows the light arrays to exactly these capacities (never shrinks)
  // and keeps them from moving during the frame.
  void ReserveLights(u32 pointCount, u32 projectedCount);
  // The frame's copy of a particle system's data, made on the first
  // request of the frame; null when the reference does not resolve or
  // memory is exhausted.
  ParticleSystemData* GetParticleData(RsRef<ParticleSystemData> reference);
  // A particle system's snapshot in frame memory, listed among the
  // particle snapshots and in the particle draw list (not yet prepared);
  // null without memory.
  ParticleSnapshot* CreateParticleSnapshot(ParticleSystemInstance* instance);
  // The particle draw list from the farthest snapshot to the nearest, on
  // the scene colour (render thread, after the screen image copy).
  void DrawParticles(RenderContext& context);

  // --- culling and levels of detail (mesh_culling.cpp) -------------------------
  // A dynamic mesh's snapshot, or null when hidden, culled or out of
  // memory; the instance's level and texture bookkeeping runs either way.
  DynamicMeshSnapshot* AddDynamicMesh(const RenderMeshSource& source, bool hide, bool draw, bool castShadow,
                                      s32 minimumLOD, const SceneView& view, Array<TextureSet* const*>& list);
  StaticMeshSnapshot* AddStaticMesh(const StaticMeshRecord& record, MeshInstance& instance,
                                    Array<TextureSet* const*>& list);
  // A caster record in frame memory along the lighting's shadow direction
  // for the snapshot `owner` (null when memory is exhausted).
  ShadowCasterRecord* AddShadowCaster(const Sphere& sphere, f32 length, bool full, RenderSnapshot* owner = nullptr,
                                      bool always = false);

  // --- camera constants and list drawing -------------------------------------
  // The render view's camera constants (render thread, once per frame),
  // with the supersampling jitter when the context has it on.
  void SetCameraConstants(RenderContext& context, u32 samplesPerAxis = 1, f32 backWidth = 1.0f,
                          f32 backHeight = 1.0f);
  // Prepares the dynamic and decal snapshots (game thread, end of build).
  void PrepareMeshSnapshots(TaskDispatcher* dispatcher);
  // Prepares the static snapshots (render thread, before drawing).
  void PrepareStaticSnapshots();
  // Draws a list with the pass mask, each snapshot with fresh default
  // draw parameters.
  void DrawList(u32 passMask, RenderContext& context, Array<RenderSnapshot*>& list);
  // The depth pre-pass: every snapshot of the depth list draws its depth
  // into `depth` and, as colour, into `depthColour` (the screen depth the
  // shadow mask reads; 1 where nothing was drawn). Nothing without a
  // depth-colour target.
  void DrawDepthPass(RenderContext& context, Texture* depthColour, Texture* depth);

  // --- sorting and the pass lists (frame/frame_drawing.cpp) ----------------------
  // Sorts the colour, depth, sky and particle lists by sort key, each only
  // with two or more snapshots, through one scratch array; a refused
  // scratch leaves them unsorted.
  void SortDrawLists();
  // Fills the static and dynamic opaque, blended, pass-16, scene-copy and
  // decal lists from the sorted colour list.
  void SplitColourList();
  // The render thread's first step for a new frame: anisotropy cap 8, no
  // projection jitter, the static snapshots prepared, the lists sorted and,
  // with world rendering on, the local lights chosen and the colour list
  // split.
  void PrepareDraw(RenderContext& context);
  // The opaque lists, light volumes, decals, cel outline, ocean, scene
  // copies, blended and pass-16 lists, in that order, into the scene colour
  // over the scene depth.
  void DrawColourPasses(RenderContext& context, SceneTargets& targets);
  // The outline drawn over the scene colour when the quality options and
  // the post settings ask for one.
  void DrawCelOutline(RenderContext& context, SceneTargets& targets);
  // The depth-colour list's depth drawn as colour into the depth-as-colour
  // target (nothing when the list is empty).
  void DrawDepthColourPass(RenderContext& context, SceneTargets& targets);
  // The sky's sun, colour and shape constants and the sun textures from
  // the lighting record (with the sky switch, the weather flag and a
  // technique index other than 101); no sun texture loaded, no sun.
  void SetSkyConstants(RenderContext& context);
  // The sky pass into `colour` over `depth` (frame/frame_sky.cpp): both
  // bound, the colour cleared to the sky-clear colour and the depth to the
  // far plane unless it is the scene depth (`sceneDepth`); then, with the
  // sky switch, the weather flag and a technique index other than 101, the
  // sky constants and sun textures, the sky dome under its own materials
  // and the sky list.
  void DrawSky(RenderContext& context, Texture* colour, Texture* depth, const Texture* sceneDepth);
  // The sky at half size into the first bloom level's next target over the
  // half-size depth, then reloaded ("ImageReloadSky") into the scene colour,
  // which starts black; the scene colour is left bound alone.
  void DrawSceneSky(RenderContext& context, SceneTargets& targets);
  // Copies the includers' world boxes into frame memory, room rounded up
  // to a multiple of four with the tail repeating the first box, for
  // four-wide tests; nothing without boxes or memory. The count stored.
  u32 SetIncluderBoxes(const Box3* boxes, u32 count);
  // Each light's distance, key and weight from the render view (game
  // thread, when the frame is finished).
  void UpdateLightDistances();
  // Scene copies (CaptureScreenImage) made by the last DrawColourPasses.
  u32 sceneCopiesMade = 0;
  // What the colour passes drew so far (published when they end).
  FrameDrawCounts drawCounts;
  // What the list draws re-bind after each list (set before drawing).
  const Texture* shadowOverlayTexture = nullptr;
  const Texture* shadowAtlasTexture = nullptr;
  const Texture* outlineLookupTexture = nullptr;

  // --- local lights (lights/local_lights.cpp, lights/light_volumes.cpp) -------
  // Contracts in lights/local_lights.h.
  struct LocalLightsTask;
  // The light's new record, or null when it is left out of the frame.
  LightRecord* AddLight(CoLight* light);
  void BuildLightTree();
  void ComputeLocalLights();
  // Whether a binder set anything.
  bool BindSnapshotLights(const RenderSnapshot& snapshot, RenderContext& context);
  // Switches every local-light constant off and forgets the cached set;
  // returns -1.
  s32 ClearPointLights(RenderContext& context);
  void DrawLightVolumes(RenderContext& context);
  LocalLightState localLights;

  // --- the ocean (ocean/scene_ocean.cpp) ---------------------------------------
  void DrawOcean(RenderContext& context, bool depthOnly);
  FrameOceanState oceanState;

  bool DrawsWorld() const { return options.worldRendering != 0; }
  bool DrawsOverlay() const { return options.userInterface != 0 && options.interfaceSuppression == 0; }
  // Whether the frame's occluders hide the whole sphere or box.
  bool IsSphereOccluded(const vec3& centre, f32 radius) const {
    return AnyOccluderHidesCapsule(occluders.Data(), occluders.Count(), Capsule{centre, centre, radius});
  }
  bool IsBoxOccluded(const Box3& box) const { return AnyOccluderHidesBox(occluders.Data(), occluders.Count(), box); }

  RenderOptions options;
  LightingEnvironment lighting;
  u32 serial = 0;
  u32 wrapCount = 0;
  // The graphics manager's clock when the frame was built (seconds).
  f32 buildTime = 0.0f;
  // The screen fade and the adaptive-vsync switch when it was built.
  f32 fade = 0.0f;
  // The display gamma when the frame was built: the render thread draws
  // with it whatever the game thread sets meanwhile.
  f32 displayGamma = 1.0f;
  u8 adaptiveVSync = 0;
  const void* camera = nullptr;
  TaskDispatcher* dispatchers[kDispatcherCount] = {};
  TextDrawList texts;

  FrameMemory* memory = nullptr;
  // When set, the snapshot makers take their room from it instead of the
  // frame memory (the benchmark's general-allocator variant); whoever sets
  // it frees the blocks after Reset.
  void* (*snapshotAllocator)(size_t size) = nullptr;
  SceneView renderView;
  SceneView cullingView;
  // The sun's view of the shadow casters: the projection covering the
  // whole shadowed range, seen from the sun position; shadow occluders
  // are chosen against it. Meaningful only while shadows.ready.
  SceneView shadowView;
  // The local player as the application last placed it (position,
  // velocity, radius) and its distance from the frame's camera.
  vec3 playerPosition{0.0f, 0.0f, 0.0f};
  vec3 playerVelocity{0.0f, 0.0f, 0.0f};
  f32 playerDistance = 0.0f;
  f32 playerRadius = 0.0f;
  // How often the render thread has drawn this frame; a frame drawn
  // again skips its preparation, environment and depth pass.
  u32 timesDrawn = 0;
  // Seconds of the first simulation world's clock (fades, wind).
  f32 worldTime = 0.0f;
  // The frame's performance scales (detail culling, shader LOD).
  f32 detailCullingScale = 1.0f;
  f32 shaderLODScale = 1.0f;
  // The quality options' level-of-detail switch and forced level (-1 none).
  bool qualityLOD = true;
  s32 forcedLOD = -1;
  u8 smoothDecals = 0;
  // The quality options the frame was built with, gated (frame_build.cpp).
  QualityOptions quality;
  f32 shadingConstants[kShadingConstantCount];
  // Bit n: simulation world n was visible when the frame was built.
  u8 visibleWorlds = 0;
  // Seconds the main world's clock advanced since the previous build.
  f32 frameTime = 0.0f;
  // (1 + horizontal length / -y - 1 / y) x 1.75 of the shadow direction.
  f32 shadowFactor = 0.0f;
  // The includers' world boxes (frame memory, room rounded up to four with
  // the first box repeated) and their count.
  Box3* includerBoxes = nullptr;
  u32 includerCount = 0;
  Array<DecalSnapshot*> decalSnapshots;
  Array<DynamicMeshSnapshot*> dynamicMeshes;
  Array<StaticMeshSnapshot*> staticMeshes;
  Array<RenderSnapshot*> particleSnapshots;
  Array<PointLightRecord> pointLights;
  Array<ProjectedLightRecord> projectedLights;
  Array<RenderSnapshot*> drawLists[kDRAW_Count];
  HashTable<RsRef<ParticleSystemData>, ParticleSystemData*> particleData;
  Array<TextureSet* const*> textureDemand;
  Array<ShadowCasterRecord*> shadowCasters;
  // The casters the cascaded shadow maps choose from: those of
  // shadowCasters that GatherShadowCasterCapsule kept, dynamic snapshots'
  // first (filled when the shadow maps are drawn).
  Array<ShadowCasterRecord*> shadowCapsules;
  // The soft contact shadows drawn into the shadow mask (records in frame
  // memory).
  Array<SoftShadowRecord*> softShadows;
  // The sun shadow cascades set up when the frame was built.
  ShadowSetup shadows;
  // Modified material copies in frame memory (destroyed by Reset).
  Array<Material*> materialCopies;
  // The interface movies' variable sets queued into this frame, one queue
  // per movie, made on first request; Reset drops what was not applied.
  // The render thread flushes them while it draws the frame it owns.
  mutable MovieVariableQueueTable movieQueues;
  // What the static lists and render-mesh jobs cull against: the
  // visibility regions (none: everywhere is visible) and the occluder
  // volumes of the view and of the shadow casters.
  Array<Box3> visibilityRegions;
  Array<Occluder> occluders;
  Array<Occluder> shadowOccluders;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};
