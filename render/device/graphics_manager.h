// GraphicsManager: the one owner of the device layer: the device
// (graphics_device.h) with its display modes, the font manager, the
// texture registry and resource pool, the back buffer and its depth
// texture, the registries of vertex streams, index buffers and vertex
// declarations with their deferred releases (vertex_stream.h), the record
// of which thread holds the device, and the frame counter with its
// frames-per-second statistic.
//
// Start-up flags (the application's flag word): 0x1 waits for the
// retrace (only in full screen), 0x2 the software rasteriser, 0x4 full
// screen, 0x8 a bare device (no back-buffer texture, fonts or adapter
// description), 0x40 a depth texture of the back buffer's size; 0x80 and
// 0x100 belong to the scene targets.
//
// The application asks things of it through GraphicsHost
// (graphics_host.h): quitting, activity, sleeping, the hand-off lock, the
// profile's windowed option and fatal stops.
//
// Lifetime: one manager, made by GraphicsManager::Create on the main
// thread after the window exists and deleted by DestroyGraphicsManager at
// shutdown; Get() is null outside that span.
// Threads: the thread holding the device (TakeDeviceOwnership); the
// ownership record is guarded by the manager's lock.
// Failures: Create gives null when the device cannot be made (after the
// host's fatal stop, which normally ends the program).
#pragma once

#include <atomic>

#include <cstddef>

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "platform/sync.h"
#include "render/device/graphics_device.h"

class EffectLibrary;
class FontManager;
class RenderContext;
class IndexBuffer;
class Material;
class Mesh;
class Texture;
class TextureRegistry;
class ResourcePool;
class VertexDeclaration;
class VertexFormat;
class VertexStream;
struct IndexBufferDesc;
struct VertexStreamDesc;

// Display flags handed over by the application.
enum : u32 {
  kDISPLAY_VSync = 0x1,
  kDISPLAY_Reference = 0x2,
  kDISPLAY_FullScreen = 0x4,
  kDISPLAY_BareDevice = 0x8,
  kDISPLAY_OptimisedShaders = 0x10,
  kDISPLAY_DepthTexture = 0x40,
  kDISPLAY_Supersample2x = 0x80,
  kDISPLAY_Supersample4x = 0x100,
};

class GraphicsManager {
public:
  // Makes the manager; *width and *height are the requested size in and
  // the back buffer's out (0, 0 without one). Null when the device could
  // not be made or a manager exists.
  static GraphicsManager* Create(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window);
  virtual ~GraphicsManager();
  GraphicsManager(const GraphicsManager&) = delete;
  GraphicsManager& operator=(const GraphicsManager&) = delete;

  static GraphicsManager* Get();

  // --- device ownership ----------------------------------------------------
  void TakeDeviceOwnership(plat::SemaphoreHandle* wake);
  void ReleaseDeviceOwnership();
  bool IsDeviceOwner() const;

  // --- frames ----------------------------------------------------------------
  // Seconds since creation.
  f32 GetTime() const;
  // Counts one presented frame; framesPerSecond and msPerFrame are the
  // rate of the last sample (about a second), refreshed here.
  u32 CountFrame();
  // The rate over the whole run: presented frames per second of wall time
  // from the first presented frame to the last (start-up before the first
  // frame does not count), and its inverse in milliseconds. 0 until two
  // frames were presented a measurable time apart.
  f32 GetPresentedFramesPerSecond() const;
  f32 GetPresentedMsPerFrame() const;
  // False while the device is lost. `context` identifies who opened it.
  bool BeginFrame(const void* context = nullptr);
  // False when no frame is open.
  bool EndFrame();
  void Present();
  bool IsFrameOpen() const { return m_openFrame != nullptr; }

  // --- lost device and display switches -------------------------------------
  // The window was minimised in full screen: nothing is drawn until
  // RecoverLostDevice brings the device back.
  void MarkDeviceLost();
  bool IsDeviceLost() const { return m_device->deviceLost; }
  // True when the application asked to quit meanwhile.
  bool RecoverLostDevice();
  void ResetDevice(const DeviceSettings& settings);
  void ReleaseDeviceResources();
  void RestoreDeviceResources();
  void RequestDisplayReset();
  bool IsDisplayResetPending() const { return m_displayResetRequested; }
  void ApplyDisplayReset();
  void HoldDeviceForMainThread();
  void ReleaseMainThreadHold();
  // Clears the hold flag without releasing (the scene graph has released
  // the hand-off itself).
  void ForgetMainThreadHold() { m_mainThreadHoldsDevice = false; }
  void WrapBackBuffer();
  void ReleaseBackBuffer();

  // --- buffers ---------------------------------------------------------------
  VertexStream* CreateVertexStream();
  VertexStream* CreateVertexStream(u32 kind, const VertexStreamDesc& desc, u32 memoryTag = 6);
  void RetireVertexStream(VertexStream* stream);
  // Takes the stream off the live list (searched from the end, the last
  // entry moved into its place), appends it to the release list and clears
  // the caller's pointer; the device thread's flush destroys it.
  void ReleaseVertexStream(VertexStream** stream);
  IndexBuffer* CreateIndexBuffer();
  IndexBuffer* CreateIndexBuffer(const IndexBufferDesc& desc);
  void ReleaseIndexBuffer(IndexBuffer** buffer);
  void FlushDeferredBuffers();
  void FlushDeferredReleases();
  VertexDeclaration* GetVertexDeclaration(s32 formatIndex);
  VertexDeclaration* GetVertexDeclaration(const VertexFormat* const* streams, u32 streamCount,
                                          const VertexFormat* instance);
  u32 LiveVertexStreams() const { return m_vertexStreams.Count(); }
  const Array<VertexStream*>& GetLiveVertexStreams() const { return m_vertexStreams; }
  u32 LiveIndexBuffers() const { return m_indexBuffers.Count(); }
  u32 RetiredBuffers() const;
  u32 DeclarationCount() const { return m_declarations.Count(); }
  // Set while a frame is being drawn on the device's thread: an index
  // buffer released meanwhile waits for the frame's flush.
  void SetDrawing(bool drawing) { m_drawing = drawing; }

  // --- effects and render contexts (graphics_effects.cpp) -------------------
  // Loads the compiled effect files into the library and enters their
  // techniques; logs what was loaded.
  void LoadEffects();
  // Forgets the techniques, parameters and sampler states and every name
  // interned since start-up.
  void ReleaseEffects();
  EffectLibrary* GetEffectLibrary() { return m_effects; }
  // A new context in the list (the first enumerates the uber-shader
  // permutations, later ones copy them), bound to the back buffer.
  RenderContext* CreateRenderContext();
  void DestroyRenderContext(RenderContext* context);
  u32 RenderContextCount() const { return m_contexts.Count(); }
  RenderContext* GetRenderContext(u32 index) { return m_contexts[index]; }

  // --- textures (graphics_textures.cpp) --------------------------------------
  // Placeholders are destroyed at once, others queued one frame; clears
  // *texture. Null does nothing.
  void ReleaseTexture(Texture** texture);
  Texture* CreateDepthTarget(u32 width, u32 height, u32 flags);
  // The render target of (max(1, w >> s), max(1, h >> s)), s = shift mod
  // 32, made on first request (8888, one level) and kept until shutdown.
  Texture* GetScratchTarget(const Texture* texture, u32 shift);
  // Resolves, loads and locks the five default textures, and logs them.
  void LoadDefaultTextures();
  void ReleaseDefaultTextures();
  // Queues every scratch target for release (contexts stop drawing into
  // them) and forgets them.
  void ReleaseScratchTargets();
  // White, Black, Gray, Default_Norm, Noise (null until loaded).
  Texture* GetDefaultTexture(u32 index) const { return index < 5 ? m_defaultTextureObjects[index] : nullptr; }
  s32 GetDefaultTextureHandle(u32 index) const { return index < 5 ? m_defaultTextures[index] : -16; }

  // --- meshes (graphics_meshes.cpp) ----------------------------------------
  // A new empty mesh in the procedural-mesh list, which records every
  // mesh the renderer builds or loads and owns none of them. Null when out
  // of memory.
  Mesh* AddProceduralMesh();
  void RemoveProceduralMesh(Mesh* mesh);
  u32 ProceduralMeshCount() const { return m_meshes.Count(); }
  // The default resources: effects, the screen quad, the default textures
  // and models, the sky box (built here) and the sky dome, resolved,
  // loaded and locked; logs the meshes with their subsets.
  void LoadDefaultResources();
  void ReleaseDefaultMeshes();
  // Box, Sphere, Capsule, Cone, Cylinder (null until loaded).
  Mesh* GetDefaultModel(u32 index) const { return index < 5 ? m_defaultModelObjects[index] : nullptr; }
  // Box, Sphere, Capsule, Cylinder, Cone.
  s32 GetDefaultModelHandle(u32 index) const { return index < 5 ? m_defaultModels[index] : -16; }
  Mesh* GetSkyBoxMesh() const { return m_skyBoxMesh; }
  Mesh* GetSkyDomeMesh() const { return m_skyDomeMesh; }
  s32 GetSkyBoxHandle() const { return m_skyBox; }
  s32 GetSkyDomeHandle() const { return m_skyDome; }
  Material* GetSkyBoxMaterial() const { return m_skyBoxMaterial; }
  VertexStream* GetScreenQuad() const { return m_screenQuad; }
  IndexBuffer* GetScreenQuadIndices() const { return m_screenQuadIndices; }

  // --- state -----------------------------------------------------------------
  u32 GetFlags() const { return m_flags.load(std::memory_order_acquire); }
  bool IsFullScreen() const { return (GetFlags() & kDISPLAY_FullScreen) != 0; }
  bool IsVSync() const { return (GetFlags() & kDISPLAY_VSync) != 0; }
  void SetVSync(bool on) {
    if (on) m_flags.fetch_or(kDISPLAY_VSync, std::memory_order_acq_rel);
    else m_flags.fetch_and(~u32(kDISPLAY_VSync), std::memory_order_acq_rel);
  }
  s32 GetBackBufferWidth() const;
  s32 GetBackBufferHeight() const;
  bool IsWidescreenDisplay() const;
  FontManager* GetFontManager() { return m_fonts; }
  TextureRegistry* GetTextureRegistry() { return m_textures; }
  ResourcePool* GetResourcePool() { return m_pool; }
  Texture* GetBackBuffer() { return m_backBuffer; }
  Texture* GetDepthStencil() { return m_depthStencil; }
  GraphicsDevice& GetDevice() { return *m_device; }
  gfx::Device* GetGfxDevice() { return m_device->Device(); }
  DisplayModeList& GetDisplayModes() { return m_device->modes; }
  const char* GetAdapterDescription() const { return m_adapterDescription; }
  bool IsWindowed() const { return m_windowed; }
  bool MainThreadHoldsDevice() const { return m_mainThreadHoldsDevice; }
  u32 GetPresentCount() const { return u32(frameCount); }

  u64 frameCount = 0;
  u64 sampleFrameCount = 0;
  f32 sampleTime = 0.0f;
  f32 framesPerSecond = 0.0f;
  f32 msPerFrame = 0.0f;
  // When the first and the latest frame were counted (seconds since
  // creation, as GetTime).
  f32 firstFrameTime = 0.0f;
  f32 lastFrameTime = 0.0f;
  bool frameSyncWanted = true;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  GraphicsManager(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window);
  void ApplyDisplayMode();
  void DestroyStream(VertexStream* stream);
  void DestroyIndexBuffer(IndexBuffer* buffer);

  void CreateEffectLibrary();
  void DestroyEffects();
  void ResetRenderContexts();

  GraphicsDevice* m_device = nullptr;
  EffectLibrary* m_effects = nullptr;
  Array<RenderContext*> m_contexts{kMEMTAG_Graphics};
  char m_adapterDescription[512] = "N/A";
  Array<Mesh*> m_meshes{kMEMTAG_Graphics};
  Array<VertexDeclaration*> m_declarations{kMEMTAG_Graphics};
  Array<VertexStream*> m_vertexStreams{kMEMTAG_Graphics};
  Array<IndexBuffer*> m_indexBuffers{kMEMTAG_Graphics};
  Array<VertexStream*> m_streamsPending{kMEMTAG_Graphics};
  Array<VertexStream*> m_streamsReleasing{kMEMTAG_Graphics};
  Array<IndexBuffer*> m_indicesPending{kMEMTAG_Graphics};
  Array<IndexBuffer*> m_indicesReleasing{kMEMTAG_Graphics};
  // The flag words are read by the render thread (vsync, presentation)
  // while the game thread switches the display.
  std::atomic<u32> m_flags;
  const void* m_openFrame = nullptr;
  GraphicsWindowDesc* m_window;
  FontManager* m_fonts = nullptr;
  TextureRegistry* m_textures = nullptr;
  Texture* m_backBuffer = nullptr;
  Texture* m_depthStencil = nullptr;
  ResourcePool* m_pool = nullptr;
  u64 m_startCycles = 0;
  u32 m_ownerThread = 0xFFFFFFFFu;
  u32 m_ownerHigh = 0xFFFFFFFFu;
  mutable plat::CriticalSection m_lock;
  std::atomic<bool> m_mainThreadHoldsDevice{false};
  std::atomic<bool> m_displayResetRequested{false};
  bool m_windowed = true;
  std::atomic<bool> m_drawing{false};
  struct ScratchTarget {
    u32 width;
    u32 height;
    Texture* texture;
  };
  Array<ScratchTarget> m_scratchTargets{kMEMTAG_Graphics};
  void ResolveDefaultTextures();
  void LockDefaultTextures();
  void CreateScreenQuad();
  void BuildSkyBoxMesh();
  s32 m_defaultTextures[5] = {-16, -16, -16, -16, -16};
  s32 m_defaultModels[5] = {-16, -16, -16, -16, -16};
  Mesh* m_defaultModelObjects[5] = {};
  s32 m_skyBox = -16;
  s32 m_skyDome = -16;
  Mesh* m_skyBoxMesh = nullptr;
  Mesh* m_skyDomeMesh = nullptr;
  Material* m_skyBoxMaterial = nullptr;
  u32 m_skyBoxMaterialRow = 0xFFFFFFFFu;
  VertexStream* m_screenQuad = nullptr;
  IndexBuffer* m_screenQuadIndices = nullptr;
  Texture* m_defaultTextureObjects[5] = {};
};

void DestroyGraphicsManager();

// The graphics manager's device; null without a manager.
gfx::Device* CurrentGfxDevice();

// The video memory the game needs for its resources, in bytes (0 until
// the game's settings name it); process-wide, set at start-up.
void SetRequiredResourceMemory(u32 bytes);
u32 GetRequiredResourceMemory();

// Width and height of the back-buffer texture, (0, 0) without one.
void GetDisplaySize(f32* width, f32* height);
