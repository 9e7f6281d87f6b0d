// SceneGraph: the frame the main thread builds and the render thread draws,
// and what lives with it (the full-screen targets with the screen fade, the
// immediate text list, the debug font record, the residency manager).
//
// A frame: BeginFrame opens a new one (its text list and item counter
// empty), DrawText queues texts into it, BuildFrame hands it the camera,
// FinishFrame closes it under the frame lock and MakePending hands it to
// the render thread. Render waits for the render thread to have taken the
// previous frame (WaitForPendingFrame) before it begins a new one. The
// render thread stands in on the main thread: it takes a pending frame at
// once while it runs, clears it, draws its text list and presents it
// through the graphics manager; a test may stall it
// (SetRenderThreadStalled) to see the wait fail.
//
// The gamma value is the brightness the renderer applies to the finished
// picture; the player's profile sets it from the options (2 x Brightness).
//
// The device hand-off lock (AcquireDevice / ReleaseDevice) is recursive for
// its owner; the main thread takes it around device work (message boxes,
// display resets, device recovery). It lives as long as the process, so a
// thread holding it is not disturbed by the scene graph going away.
//
// Lifetime: one global scene graph (memory tag SceneGraph), made by
// CreateSceneGraph during start-up and deleted by DestroySceneGraph at
// shutdown; SceneGraph::Get() is null outside. The debug font record and
// the residency manager have their own create and destroy calls.
// Threads: main thread, except the device lock, which any thread may take.
// Failures: CreateSceneGraph returns null when a scene graph exists.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_render_options.h"

class Clump;
class Font;
class GraphicsManager;
class RenderContext;

// One queued text draw.
struct TextDraw {
  std::string text;
  const Font* font;  // null: the debug font
  f32 color[4];
  f32 x, y;
  u32 flags;
};

class TextDrawList {
public:
  void Add(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags);
  void Clear() { m_draws.clear(); }
  u32 Count() const { return u32(m_draws.size()); }
  const TextDraw& Get(u32 index) const { return m_draws[index]; }

private:
  std::vector<TextDraw> m_draws;
};

// The full-screen targets' fade: 0 clear to 1 black.
struct SceneFade {
  f32 value = 0.0f;
  f32 direction = 0.0f;
  f32 rate = 0.0f;
  f32 hold = 0.0f;
  // The full-screen overlay texture (a referenced resource handle, or the
  // invalid -16) and the seconds left to show it.
  s32 overlayTexture = -16;
  f32 overlayTime = 0.0f;
};

class SceneTargets {
public:
  // What cutscene camera commands set on the targets: a flag, its value and
  // one more word of theirs; the end of a level clears all three.
  u8 cutsceneFadeOn = 0;
  f32 cutsceneFadeValue = 0.0f;
  u32 cutsceneFadeWord = 0;

  SceneFade& GetFade() { return m_fade; }
  f32 GetFadeValue() const { return m_fade.value; }
  u32 GetRebuildCount() const { return m_rebuilds; }
  void Rebuild() { ++m_rebuilds; }

private:
  SceneFade m_fade;
  u32 m_rebuilds = 0;
};

class AttributeModifier;

// One environment override a trigger or script holds: three lists of
// attribute modifiers (performance, post effects, fog; the caller's, not
// copied, which must outlive the override), its blend and its flag. The
// holder names it by the weak handle AddEnvironmentOverride gave it.
struct EnvironmentOverride {
  Array<AttributeModifier*>* perf = nullptr;
  Array<AttributeModifier*>* post = nullptr;
  Array<AttributeModifier*>* fog = nullptr;
  f32 blend = 0.0f;
  bool flag = false;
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

class SceneGraph {
public:
  explicit SceneGraph(u32 displayFlags);
  ~SceneGraph();
  SceneGraph(const SceneGraph&) = delete;
  SceneGraph& operator=(const SceneGraph&) = delete;

  static SceneGraph* Get();

  u32 GetDisplayFlags() const { return m_displayFlags; }

  void StartRenderThread();
  void StopRenderThread();
  bool IsRenderThreadRunning() const { return m_renderThreadRunning; }
  RenderContext* GetRenderContext() const { return m_context; }
  // Headless only: a stalled render thread takes no frames.
  void SetRenderThreadStalled(bool stalled) { m_stalled = stalled; }

  void AcquireDevice();
  void ReleaseDevice();

  // True once the render thread has taken the pending frame (or none is
  // pending); waits at most `milliseconds`.
  bool WaitForPendingFrame(u32 milliseconds);
  // Empties a draw channel of the frame being built (channel 0: the
  // immediate texts).
  void ClearDrawLists(s32 channel);

  void BeginFrame();
  void BuildFrame(const void* cameraComponent);
  void FinishFrame(const void* camera);
  void MakePending();
  // Takes the frame lock and lets it go at once: afterwards the render
  // thread has let go of the frame it held.
  void SyncWithRenderThread();
  // Drops the frame handed to the render thread and any queued render work.
  void DropPendingRenderWork();
  // The level's end: the full-screen fade off, transparent and without
  // delay (its rate kept), and the cutscene camera's fade request cleared.
  void ResetTargetsForLevelEnd();

  void DrawText(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags = 0);
  TextDrawList& GetTextDrawList() { return m_texts; }

  SceneTargets& GetTargets() { return m_targets; }
  f32 GetGamma() const { return m_gamma; }
  void SetGamma(f32 gamma) { m_gamma = gamma; }
  SceneRenderOptions& GetRenderOptions() { return m_renderOptions; }
  u32 GetFrameItemCount() const { return m_frameItems; }
  void ResetFrameItemCount() { m_frameItems = 0; }
  const void* GetFrameCamera() const { return m_frameCamera; }
  bool HasPendingFrame() const { return m_pending; }
  u32 GetFramesBegun() const { return m_framesBegun; }
  u32 GetFramesFinished() const { return m_framesFinished; }
  u32 GetFramesTaken() const { return m_framesTaken; }
  u32 GetRenderSyncCount() const { return m_renderSyncs; }
  u32 GetDroppedRenderWorkCount() const { return m_renderWorkDrops; }

  // Removes any override still held in `handle`, then registers a new one
  // and stores its handle there. Its blend may be rewritten through the
  // handle (ResolveEnvironmentOverride).
  void AddEnvironmentOverride(Array<AttributeModifier*>* perf, Array<AttributeModifier*>* post,
                              Array<AttributeModifier*>* fog, PoolHandle& handle, f32 blend, bool flag);
  // Removes the override and resets the handle; a stale or empty handle
  // changes nothing but the reset.
  void RemoveEnvironmentOverride(PoolHandle& handle);
  EnvironmentOverride* ResolveEnvironmentOverride(const PoolHandle& handle) const;
  // The registered overrides, oldest first.
  const Array<EnvironmentOverride*>& GetEnvironmentOverrides() const { return m_environmentOverrides; }

  // The current lighting environment, which the climate writes.
  LightingEnvironment& GetLightingEnvironment() { return m_lighting; }
  // The sun direction saved when the last frame was handed over ((0, 0, 1)
  // before the first).
  const vec3& GetSavedSunDirection() const { return m_savedSunDirection; }
  // The level's ocean, which weathers without an ocean of their own use.
  void SetDefaultOcean(RsRef<OceanData> ocean) { m_defaultOcean = ocean; }
  RsRef<OceanData> GetDefaultOceanRef() const { return m_defaultOcean; }
  // The loaded default ocean; null without a valid handle or when it does
  // not load.
  OceanData* GetDefaultOcean() const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  // The colour every frame starts from (A8R8G8B8).
  static constexpr u32 kFrameClearColor = 0xFF182028;
  void TakePendingFrame();
  void DrawFrame(GraphicsManager& graphics);
  void ClearFrame(GraphicsManager& graphics);

  u32 m_displayFlags;
  std::mutex m_frameLock;
  SceneTargets m_targets;
  TextDrawList m_texts;
  f32 m_gamma = 1.0f;
  SceneRenderOptions m_renderOptions;
  LightingEnvironment m_lighting;
  vec3 m_savedSunDirection{0, 0, 1};
  RsRef<OceanData> m_defaultOcean;
  HandlePool m_overridePool{kMEMTAG_SceneGraph};
  Array<EnvironmentOverride*> m_environmentOverrides{kMEMTAG_SceneGraph};
  const void* m_frameCamera = nullptr;
  u32 m_frameItems = 0;
  u32 m_framesBegun = 0;
  u32 m_framesFinished = 0;
  u32 m_framesTaken = 0;
  u32 m_renderSyncs = 0;
  u32 m_renderWorkDrops = 0;
  bool m_pending = false;
  bool m_renderThreadRunning = false;
  bool m_stalled = false;
  // The render thread's context (the graphics manager's, in its list).
  RenderContext* m_context = nullptr;
};

// Makes the global scene graph with its update tasks; null when one exists.
SceneGraph* CreateSceneGraph(u32 displayFlags);
void DestroySceneGraph();

// Rebuilds the full-screen targets under the device hand-off lock (after a
// size or windowed/full-screen change). Nothing without a scene graph.
void RebuildSceneTargets();

// The debug text style record; null outside its create and destroy.
DebugFontRecord* CreateDebugFontRecord();
DebugFontRecord* GetDebugFontRecord();
void DestroyDebugFontRecord();

// Deferred release of render resources; nothing is deferred without a
// device, so it is only made and destroyed.
bool CreateResidencyManager();
bool HasResidencyManager();
void DestroyResidencyManager();

// Pinning the render resources of a clump. Headless, it records the pins
// per clump so that callers can see what they hold.
class ResidencyManager {
public:
  static void AddRefs(const Clump* clump);
  static void ReleaseRefs(const Clump* clump);
  // Pins taken and not yet released for the clump.
  static s32 GetPinCount(const Clump* clump);
  // Clumps with pins outstanding.
  static u32 GetPinnedClumpCount();
};

// The device hand-off lock, for code that only has function pointers (the
// message-box hook); there is one whether or not a scene graph exists.
void AcquireSceneDevice();
void ReleaseSceneDevice();
