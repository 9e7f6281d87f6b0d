#include "render/scene/scene_graph.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/memory/memory.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/texture.h"

namespace {

SceneGraph* g_sceneGraph = nullptr;

// The device hand-off lock outlives every scene graph, so that a message
// box shown on another thread while the scene graph comes or goes still
// releases what it took.
std::recursive_mutex& DeviceHandOffLock() {
  static std::recursive_mutex lock;
  return lock;
}
DebugFontRecord* g_debugFontRecord = nullptr;
bool g_residencyManager = false;

struct ClumpPins {
  const Clump* clump;
  s32 count;
};
std::vector<ClumpPins> g_clumpPins;
std::mutex g_clumpPinsLock;

}  // namespace

void TextDrawList::Add(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags) {
  TextDraw draw;
  draw.text = text ? text : "";
  draw.font = font;
  std::memcpy(draw.color, color, sizeof(draw.color));
  draw.x = x;
  draw.y = y;
  draw.flags = flags;
  m_draws.push_back(std::move(draw));
}

void DebugFontRecord::SetFont(Font* newFont) {
  font = newFont;
  lineHeight = newFont ? newFont->lineHeight : kDefaultLineHeight;
}

SceneGraph::SceneGraph(u32 displayFlags) : m_displayFlags(displayFlags) {}

SceneGraph::~SceneGraph() {
  StopRenderThread();
  for (EnvironmentOverride* entry : m_environmentOverrides) delete entry;
}

void SceneGraph::AddEnvironmentOverride(Array<AttributeModifier*>* perf, Array<AttributeModifier*>* post,
                                        Array<AttributeModifier*>* fog, PoolHandle& handle, f32 blend, bool flag) {
  RemoveEnvironmentOverride(handle);
  auto* entry = new (std::nothrow) EnvironmentOverride();
  if (entry == nullptr) return;
  entry->perf = perf;
  entry->post = post;
  entry->fog = fog;
  entry->blend = blend;
  entry->flag = flag;
  entry->self = PoolHandle::Of(m_overridePool, m_overridePool.Insert(entry));
  m_environmentOverrides.PushBack(entry);
  handle = entry->self;
}

void SceneGraph::RemoveEnvironmentOverride(PoolHandle& handle) {
  // The handle may be the entry's own: keep a copy and reset it first.
  const PoolHandle held = handle;
  handle = PoolHandle();
  EnvironmentOverride* entry = ResolveEnvironmentOverride(held);
  if (entry == nullptr) return;
  m_overridePool.Remove(held.index);
  m_environmentOverrides.RemoveValue(entry);
  delete entry;
}

EnvironmentOverride* SceneGraph::ResolveEnvironmentOverride(const PoolHandle& handle) const {
  if (handle.pool != &m_overridePool) return nullptr;
  return static_cast<EnvironmentOverride*>(PoolHandle::Resolve(handle));
}

SceneGraph* SceneGraph::Get() { return g_sceneGraph; }

void SceneGraph::StartRenderThread() {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (m_context == nullptr && graphics != nullptr) m_context = graphics->CreateRenderContext();
  m_renderThreadRunning = true;
  TakePendingFrame();
}

void SceneGraph::StopRenderThread() {
  m_renderThreadRunning = false;
  // A graphics manager that is already gone took its contexts with it.
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->DestroyRenderContext(m_context);
  m_context = nullptr;
}

// Clears the back buffer with the "ImageClear" technique through the
// render thread's context (a library without techniques draws nothing).
void SceneGraph::ClearFrame(GraphicsManager& graphics) {
  EffectLibrary* effects = graphics.GetEffectLibrary();
  if (m_context == nullptr || effects == nullptr || effects->TechniqueCount() == 0) return;
  m_context->SetRenderTarget(graphics.GetBackBuffer(), graphics.GetDepthStencil(), false);
  m_context->SetTechnique(GetPredefinedShaderId(kSHADER_ImageClear));
  m_context->SelectTechnique();
  const f32 colour[4] = {f32((kFrameClearColor >> 16) & 0xFF) / 255.0f, f32((kFrameClearColor >> 8) & 0xFF) / 255.0f,
                         f32(kFrameClearColor & 0xFF) / 255.0f, f32(kFrameClearColor >> 24) / 255.0f};
  m_context->SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  m_context->DrawIndexed(3, 2, 0, 4);
}

void SceneGraph::AcquireDevice() { DeviceHandOffLock().lock(); }

void SceneGraph::ReleaseDevice() { DeviceHandOffLock().unlock(); }

void SceneGraph::TakePendingFrame() {
  if (!m_pending || !m_renderThreadRunning || m_stalled) return;
  m_pending = false;
  ++m_framesTaken;
  if (GraphicsManager* graphics = GraphicsManager::Get()) DrawFrame(*graphics);
}

// The render thread's frame: cleared, its texts drawn in their fonts (the
// debug font where none is given), presented and counted; then the device
// releases retired during it are flushed.
void SceneGraph::DrawFrame(GraphicsManager& graphics) {
  if (!graphics.BeginFrame(this)) return;
  graphics.SetDrawing(true);
  graphics.GetGfxDevice()->Clear(kFrameClearColor);
  ClearFrame(graphics);
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  const Font* debugFont = g_debugFontRecord != nullptr ? g_debugFontRecord->font : nullptr;
  for (u32 i = 0; i < m_texts.Count(); ++i) {
    const TextDraw& draw = m_texts.Get(i);
    TextItem item;
    item.text = draw.text.c_str();
    item.font = draw.font != nullptr ? draw.font : debugFont;
    item.rect = {s32(draw.x), s32(draw.y), s32(width), s32(height)};
    item.flags = draw.flags;
    item.color = {draw.color[0], draw.color[1], draw.color[2], draw.color[3]};
    DrawTextItem(item);
  }
  graphics.EndFrame();
  graphics.Present();
  graphics.CountFrame();
  graphics.SetDrawing(false);
  graphics.FlushDeferredBuffers();
  if (TextureRegistry* textures = graphics.GetTextureRegistry()) textures->FlushReleases();
  if (ResourcePool* pool = graphics.GetResourcePool()) pool->EndFrame();
}

bool SceneGraph::WaitForPendingFrame(u32 milliseconds) {
  (void)milliseconds;  // the headless render thread never takes longer
  TakePendingFrame();
  return !m_pending;
}

void SceneGraph::ClearDrawLists(s32 channel) {
  if (channel == 0) m_texts.Clear();
}

void SceneGraph::BeginFrame() {
  m_texts.Clear();
  m_frameCamera = nullptr;
  ++m_framesBegun;
}

void SceneGraph::BuildFrame(const void* cameraComponent) { m_frameCamera = cameraComponent; }

void SceneGraph::FinishFrame(const void* camera) {
  std::lock_guard<std::mutex> lock(m_frameLock);
  (void)camera;
  ++m_framesFinished;
  // The frame carries this sun; the climate reads it back as the previous
  // sun direction of its next blend.
  m_savedSunDirection = m_lighting.sunDirection;
}

void SceneGraph::MakePending() {
  {
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_pending = true;
  }
  TakePendingFrame();
}

void SceneGraph::DrawText(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags) {
  m_texts.Add(text, font, color, x, y, flags);
  ++m_frameItems;
}

void* SceneGraph::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_SceneGraph); }

void SceneGraph::operator delete(void* block) noexcept { MemDelete(block); }

SceneGraph* CreateSceneGraph(u32 displayFlags) {
  if (g_sceneGraph != nullptr) return nullptr;
  g_sceneGraph = new SceneGraph(displayFlags);
  return g_sceneGraph;
}

void DestroySceneGraph() {
  delete g_sceneGraph;
  g_sceneGraph = nullptr;
}

void RebuildSceneTargets() {
  SceneGraph* scene = g_sceneGraph;
  if (scene == nullptr) return;
  scene->AcquireDevice();
  scene->GetTargets().Rebuild();
  scene->ReleaseDevice();
}

DebugFontRecord* CreateDebugFontRecord() {
  if (g_debugFontRecord == nullptr) {
    void* block = MemNew(sizeof(DebugFontRecord), kMEMTAG_SceneGraph);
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

bool CreateResidencyManager() { return g_residencyManager = true; }

bool HasResidencyManager() { return g_residencyManager; }

void DestroyResidencyManager() { g_residencyManager = false; }

void ResidencyManager::AddRefs(const Clump* clump) {
  if (clump == nullptr) return;
  std::lock_guard<std::mutex> lock(g_clumpPinsLock);
  for (ClumpPins& pins : g_clumpPins)
    if (pins.clump == clump) {
      ++pins.count;
      return;
    }
  g_clumpPins.push_back(ClumpPins{clump, 1});
}

void ResidencyManager::ReleaseRefs(const Clump* clump) {
  if (clump == nullptr) return;
  std::lock_guard<std::mutex> lock(g_clumpPinsLock);
  for (size_t i = 0; i < g_clumpPins.size(); ++i)
    if (g_clumpPins[i].clump == clump) {
      if (--g_clumpPins[i].count <= 0) g_clumpPins.erase(g_clumpPins.begin() + std::ptrdiff_t(i));
      return;
    }
}

s32 ResidencyManager::GetPinCount(const Clump* clump) {
  std::lock_guard<std::mutex> lock(g_clumpPinsLock);
  for (const ClumpPins& pins : g_clumpPins)
    if (pins.clump == clump) return pins.count;
  return 0;
}

u32 ResidencyManager::GetPinnedClumpCount() {
  std::lock_guard<std::mutex> lock(g_clumpPinsLock);
  return u32(g_clumpPins.size());
}

OceanData* SceneGraph::GetDefaultOcean() const { return GetOceanData(m_defaultOcean); }

void AcquireSceneDevice() { DeviceHandOffLock().lock(); }

void ReleaseSceneDevice() { DeviceHandOffLock().unlock(); }
