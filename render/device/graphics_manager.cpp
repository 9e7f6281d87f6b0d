/*
 * Runs the one graphics manager: its creation, the thread that owns the device, frames, device
 * loss, display switches and the lifetime of buffers. A frame goes through BeginFrame, EndFrame
 * and Present; Present notes a lost device, and BeginFrame then refuses until RecoverLostDevice
 * has reset it. Recovery and display switches both go through ResetDevice, which releases
 * device-bound resources, resets and restores them in that order. Released vertex and index
 * buffers are not destroyed at once but pass through a pending and a releasing list, which
 * FlushDeferredBuffers advances.
 */
#include "render/device/graphics_manager.h"

#include <cstdio>

#include "core/memory/memory.h"
#include "core/time/timer.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_host.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/texture.h"
#include "render/device/vertex_format.h"
#include "render/device/ui_kit_notices.h"
#include "render/device/vertex_stream.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

GraphicsManager* g_graphicsManager = nullptr;
s32 g_getRenderTargetCalls = 0;
u32 g_requiredResourceMemory = 0;

// The resource kinds whose objects are built on the device's thread, in
// the order they are rebound.
constexpr const char* kDeviceOwnedTypes[] = {"Texture", "Mesh"};

// Type names that are not registered are skipped. Passing 0xFFFFFFFF for both id parts leaves the
// types without an owning thread.
void BindDeviceOwnedTypes(u32 thread, u32 high, plat::SemaphoreHandle* wake) {
  for (const char* name : kDeviceOwnedTypes)
    if (RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName(name))
      SetResourceTypeThread(descriptor, thread, high, wake);
}

class DefaultGraphicsHost : public GraphicsHost {};
GraphicsHost* g_host = nullptr;

template <class T>
void SwapLists(Array<T*>& pending, Array<T*>& releasing) {
  // Unless both lists own their storage nothing is swapped, and the pending entries wait for a
  // later flush.
  if (!pending.OwnsStorage() || !releasing.OwnsStorage()) return;
  std::swap(pending, releasing);
}

}  // namespace

// --- host ----------------------------------------------------------------------

void GraphicsHost::Sleep(u32 milliseconds) { plat::SleepMs(milliseconds); }

void GraphicsHost::FatalStop(const char* text, int exitCode) {
  if (text != nullptr) std::fputs(text, stderr);
  std::fflush(stderr);
  std::exit(exitCode);
}

void SetGraphicsHost(GraphicsHost* host) { g_host = host; }

GraphicsHost& CurrentGraphicsHost() {
  // Built on first use, so a host is available even before SetGraphicsHost has been called.
  static DefaultGraphicsHost defaultHost;
  return g_host != nullptr ? *g_host : defaultHost;
}

// --- creation and shutdown ------------------------------------------------------

void* GraphicsManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Graphics); }
void GraphicsManager::operator delete(void* block) noexcept { MemDelete(block); }

// Only one manager can exist: a second call returns null while the first lives. On success the
// caller's width and height are overwritten with the size of the wrapped back buffer.
GraphicsManager* GraphicsManager::Create(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window) {
  if (g_graphicsManager != nullptr || width == nullptr || height == nullptr) return nullptr;
  GraphicsManager* manager = new GraphicsManager(width, height, flags, window);
  // The class's operator new is noexcept, so a failed allocation yields null here and the
  // constructor does not run.
  if (manager == nullptr) return nullptr;
  // The constructor cannot report failure, so the device is tested here; deleting the manager also
  // withdraws the global pointer it published.
  if (!manager->m_device->IsValid()) {
    delete manager;
    return nullptr;
  }
  *width = manager->GetBackBufferWidth();
  *height = manager->GetBackBufferHeight();
  return manager;
}

GraphicsManager::GraphicsManager(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window)
    : m_flags(flags), m_window(window) {
  plat::InitializeCriticalSection(&m_lock);
  // Published before the device exists, so code that runs during construction can already find the
  // manager through Get. Such code may meet members that are still null.
  g_graphicsManager = this;
  m_ownerThread = plat::CurrentThreadId();
  m_ownerHigh = 0;
  if (RsTypeDescriptor* mesh = Rs_DescriptorRegistry::FindByName("Mesh"))
    SetResourceTypeThread(mesh, m_ownerThread, 0, nullptr);
  m_startCycles = CpuClock::Source().TimeStampCounter();
  // Needed before WrapBackBuffer, which asks the registry for the back buffer's texture.
  m_textures = new TextureRegistry;
  m_device = new GraphicsDevice(width, height, flags, window);
  // Leaves the pool, fonts, effects and back buffer unset, so the destructor has to cope with a
  // half-built manager.
  if (m_device == nullptr || !m_device->IsValid()) return;
  m_pool = new ResourcePool;
  if (!(flags & kDISPLAY_BareDevice)) {
    WrapBackBuffer();
    m_fonts = new FontManager(m_device->Device());
    if (m_fonts != nullptr) m_fonts->OnResetDevice();
    CreateEffectLibrary();
    LoadDefaultResources();
    m_device->LogAdapter(m_adapterDescription, sizeof(m_adapterDescription));
  }
  frameSyncWanted = true;
  m_windowed = (flags & kDISPLAY_FullScreen) == 0;
}

GraphicsManager::~GraphicsManager() {
  // The thread destroying the manager holds the device: the meshes
  // released from here on are destroyed at once, not left for an owner
  // thread that has stopped.
  SetResourceTypeThread(MeshTypeDescriptor(), plat::CurrentThreadId(), 0, nullptr);
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) table->UnloadTypes(kRSC_Render, true);
  // Rows first, so that what they held waits in the registry's lists and
  // goes with it while the device still exists; then the default
  // textures, the effects, the scratch targets and the back buffer.
  ReleaseDefaultTextures();
  ReleaseDefaultMeshes();
  DestroyEffects();
  ReleaseScratchTargets();
  // Hands the textures back to the registry, so it must come before the registry is deleted below.
  if (m_device != nullptr && m_device->IsValid()) ReleaseBackBuffer();
  delete m_fonts;
  m_fonts = nullptr;
  delete m_textures;
  m_textures = nullptr;
  // A buffer can be live, pending or releasing, so the three lists are emptied alike. The device
  // must still exist, because DestroyIndexBuffer unbinds the indices through it.
  for (Array<VertexStream*>* list : {&m_vertexStreams, &m_streamsPending, &m_streamsReleasing}) {
    for (VertexStream* stream : *list) DestroyStream(stream);
    list->Free();
  }
  for (Array<IndexBuffer*>* list : {&m_indexBuffers, &m_indicesPending, &m_indicesReleasing}) {
    for (IndexBuffer* buffer : *list) DestroyIndexBuffer(buffer);
    list->Free();
  }
  m_meshes.Free();
  for (VertexDeclaration* declaration : m_declarations) delete declaration;
  m_declarations.Free();
  delete m_pool;
  delete m_device;
  m_device = nullptr;
  // The types were bound to this thread above; they must not keep naming an owner once the manager
  // is gone.
  BindDeviceOwnedTypes(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  plat::DeleteCriticalSection(&m_lock);
  if (g_graphicsManager == this) g_graphicsManager = nullptr;
}

GraphicsManager* GraphicsManager::Get() { return g_graphicsManager; }

void DestroyGraphicsManager() { delete g_graphicsManager; }

// --- ownership ------------------------------------------------------------------

void GraphicsManager::TakeDeviceOwnership(plat::SemaphoreHandle* wake) {
  plat::CriticalSectionLock lock(&m_lock);
  const u32 self = plat::CurrentThreadId();
  // A thread that already owns the device returns early, and the `wake` it passed is not bound.
  if (m_ownerThread == self && m_ownerHigh == 0) return;
  m_ownerThread = self;
  m_ownerHigh = 0;
  if (gfx::Device* device = m_device->Device()) device->MakeCurrent();
  // Moves the building of textures and meshes to the new owner under the same lock that guards the
  // owner id.
  BindDeviceOwnedTypes(self, 0, wake);
}

void GraphicsManager::ReleaseDeviceOwnership() {
  plat::CriticalSectionLock lock(&m_lock);
  // Only the owning thread lets go of the device itself, but the owner id and the type bindings
  // are cleared whichever thread calls.
  if (m_ownerThread == plat::CurrentThreadId())
    if (gfx::Device* device = m_device->Device()) device->ReleaseCurrent();
  m_ownerThread = 0xFFFFFFFFu;
  m_ownerHigh = 0xFFFFFFFFu;
  BindDeviceOwnedTypes(0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

bool GraphicsManager::IsDeviceOwner() const {
  plat::CriticalSectionLock lock(&m_lock);
  return m_ownerThread == plat::CurrentThreadId() && m_ownerHigh == 0;
}

// --- frames ----------------------------------------------------------------------

f32 GraphicsManager::GetTime() const {
  // The ticks are subtracted as integers and scaled in f64; only the finished seconds are narrowed
  // to f32, which keeps precision when the counter is large.
  const u64 now = CpuClock::Source().TimeStampCounter();
  return f32(f64(now - m_startCycles) * CpuClock::SecondsPerTick());
}

u32 GraphicsManager::CountFrame() {
  const f32 now = GetTime();
  // A sample is taken after more than a second and at least one new frame, so the divisions below
  // never see zero. From 100 frames at 10.0 s to 172 at 11.2 s it gives 72 / 1.2 = 60 frames per
  // second and about 16.7 ms. The present call is not yet in frameCount.
  if (frameCount != sampleFrameCount && now > sampleTime + 1.0f) {
    const u64 frames = frameCount - sampleFrameCount;
    framesPerSecond = f32(frames) / (now - sampleTime);
    msPerFrame = (now - sampleTime) * 1000.0f / f32(frames);
    sampleTime = now;
    sampleFrameCount = frameCount;
  }
  if (frameCount == 0) firstFrameTime = now;
  lastFrameTime = now;
  ++frameCount;
  return u32(frameCount);
}

f32 GraphicsManager::GetPresentedFramesPerSecond() const {
  const f32 span = lastFrameTime - firstFrameTime;
  // N frames span N - 1 frame intervals.
  return frameCount >= 2 && span > 0.0f ? f32(frameCount - 1) / span : 0.0f;
}

f32 GraphicsManager::GetPresentedMsPerFrame() const {
  const f32 span = lastFrameTime - firstFrameTime;
  // Three frames whose first and last are 0.1 s apart cover two intervals, so the result is 50 ms.
  // Fewer than two frames, or no time between them, give 0.
  return frameCount >= 2 && span > 0.0f ? span * 1000.0f / f32(frameCount - 1) : 0.0f;
}

bool GraphicsManager::BeginFrame(const void* context) {
  if (m_device->deviceLost) return false;
  // A non-null value marks the frame as open, so `this` stands in when the caller has no context;
  // EndFrame checks and clears it.
  m_openFrame = context != nullptr ? context : this;
  m_device->Device()->BeginScene();
  ResetRenderContexts();
  return true;
}

bool GraphicsManager::EndFrame() {
  // Without a successful BeginFrame there is no scene to end, as when the device was lost.
  if (m_openFrame == nullptr) return false;
  m_openFrame = nullptr;
  gfx::Device* device = m_device->Device();
  // The device holds references to bound buffers, so the streams and indices are unbound to let
  // buffers released later really go away.
  for (u32 i = 0; i < 16; ++i) device->SetStreamSource(i, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->EndScene();
  return true;
}

void GraphicsManager::Present() {
  if (m_device->deviceLost) return;
  // Only this result marks the device lost; other errors are ignored. The flag then stops further
  // frames until recovery clears it.
  if (m_device->Device()->Present() == gfx::kERR_DEVICELOST) m_device->deviceLost = true;
}

// --- lost device ------------------------------------------------------------------

void GraphicsManager::MarkDeviceLost() {
  m_device->deviceLost = true;
  // The callback is optional. The flag is set first, so the device already reads as lost while the
  // callback runs.
  if (const auto release = GetUiKitNotices().releaseDeviceResources) release();
}

// Blocks until the device works again and returns false, or returns true when the application is
// quitting. While inactive or still lost it sleeps 250 ms at a time and pumps messages, so the
// window can become active again or the program can quit.
bool GraphicsManager::RecoverLostDevice() {
  GraphicsHost& host = CurrentGraphicsHost();
  gfx::Device* device = m_device->Device();
  for (;;) {
    if (host.IsQuitting()) return true;
    if (!host.IsActive()) {
      host.Sleep(250);
      host.PumpMessages();
      continue;
    }
    const s32 status = device->TestCooperativeLevel();
    if (status == gfx::kERR_DEVICENOTRESET) {
      ResetDevice(m_device->current);
      // Tries out the reset device. ResetDevice has just cleared deviceLost, so Present really
      // runs, and if it loses the device again the loop starts over.
      Present();
      if (m_device->deviceLost) continue;
    } else if (status != gfx::kOK) {
      host.Sleep(250);
      host.PumpMessages();
      continue;
    }
    m_device->deviceLost = false;
    // Ends a hold taken before recovery and does nothing if there is none. The quitting return
    // above leaves the hold in place.
    ReleaseMainThreadHold();
    return false;
  }
}

void GraphicsManager::ResetDevice(const DeviceSettings& settings) {
  GraphicsHost& host = CurrentGraphicsHost();
  // Callers may pass m_device->current itself, and Reset can write to the parameters it is given.
  // Working on a copy keeps the source intact until the result is stored in `current`.
  DeviceSettings copy = settings;
  // Reset fails while default-pool resources are still alive, so the UI kit's and the manager's
  // own must go before it.
  if (const auto release = GetUiKitNotices().releaseDeviceResources) release();
  ReleaseDeviceResources();
  gfx::Device* device = m_device->Device();
  // While the device stays lost this waits in steps of 200 ms and keeps the window's messages
  // moving.
  while (device->Reset(&copy.parameters) == gfx::kERR_DEVICELOST) {
    host.Sleep(200);
    host.PumpMessages();
  }
  (void)device->Reset(&copy.parameters);
  m_device->current = copy;
  m_device->deviceLost = false;
  // The manager's own resources come back before the UI kit is told, so its callback finds fonts,
  // back buffer and buffers in place.
  RestoreDeviceResources();
  m_device->LogAdapter(m_adapterDescription, sizeof(m_adapterDescription));
  if (const auto reset = GetUiKitNotices().deviceWasReset) reset();
}

void GraphicsManager::ReleaseDeviceResources() {
  // The flag pairs this with RestoreDeviceResources: a repeated release does nothing, and a
  // restore without a release does nothing either.
  if (m_device->resourcesReleased) return;
  m_device->resourcesReleased = true;
  if (m_fonts != nullptr) m_fonts->OnLostDevice();
  if (m_textures != nullptr) m_textures->ReleaseDefaultPoolTextures();
  // Only dynamic streams, and below index buffers of kind 1, give up their device buffers; other
  // kinds are left alone across the reset. RestoreDeviceResources must select the same kinds.
  for (VertexStream* stream : m_vertexStreams)
    if (stream->Kind() == kVB_Dynamic) stream->ReleaseDeviceBuffer();
  for (IndexBuffer* buffer : m_indexBuffers)
    if (buffer->Kind() == 1) buffer->ReleaseDeviceBuffer();
}

void GraphicsManager::RestoreDeviceResources() {
  if (!m_device->resourcesReleased) return;
  if (m_fonts != nullptr) m_fonts->OnResetDevice();
  if (m_textures != nullptr) {
    // The old wrapper belongs to the back buffer from before the reset, whose size may differ. It
    // is replaced before the other default-pool textures are restored.
    ReleaseBackBuffer();
    if (!(m_flags & kDISPLAY_BareDevice)) WrapBackBuffer();
    m_textures->RestoreDefaultPoolTextures();
  }
  for (VertexStream* stream : m_vertexStreams)
    if (stream->Kind() == kVB_Dynamic) stream->RecreateDeviceBuffer();
  for (IndexBuffer* buffer : m_indexBuffers)
    if (buffer->Kind() == 1) buffer->RecreateDeviceBuffer();
  m_device->resourcesReleased = false;
}

void GraphicsManager::HoldDeviceForMainThread() {
  // The hold is a flag, not a count: a second call does not acquire again, and a single release
  // ends it.
  if (m_mainThreadHoldsDevice) return;
  CurrentGraphicsHost().AcquireDevice();
  m_mainThreadHoldsDevice = true;
}

void GraphicsManager::ReleaseMainThreadHold() {
  if (!m_mainThreadHoldsDevice) return;
  CurrentGraphicsHost().ReleaseDevice();
  m_mainThreadHoldsDevice = false;
}

void GraphicsManager::RequestDisplayReset() {
  GraphicsHost& host = CurrentGraphicsHost();
  if (s32* windowed = host.WindowedOption()) {
    // Stores the state after the switch, not the present one: in full screen now, the option
    // becomes 1, windowed. Options are saved only when the value changes.
    const s32 after = IsFullScreen() ? 1 : 0;
    if (*windowed != after) {
      *windowed = after;
      host.SaveOptions();
    }
  }
  // Only notes the request; the switch itself happens in the next ApplyDisplayReset.
  m_displayResetRequested = true;
}

void GraphicsManager::ApplyDisplayMode() {
  DisplayModeList& modes = m_device->modes;
  if (modes.selected == -1) return;
  if (!(m_flags & kDISPLAY_FullScreen)) {
    modes.selected = -1;
    return;
  }
  const DisplayMode* mode = modes.Get(modes.selected);
  // An index outside the list is dropped, so it is not tried again on the next call.
  if (mode == nullptr) {
    modes.selected = -1;
    return;
  }
  HoldDeviceForMainThread();
  // A reference, so the chosen mode stays in the full-screen settings and a later switch from
  // window to full screen uses it again.
  DeviceSettings& full = m_device->fullScreen;
  full.parameters.backBufferWidth = u32(mode->width);
  full.parameters.backBufferHeight = u32(mode->height);
  full.parameters.fullScreenRefreshRate = u32(mode->refreshRate);
  full.parameters.backBufferFormat = mode->format;
  full.adapter = mode->adapter;
  DeviceSettings settings = full;
  settings.ApplyFlags(m_flags);
  ResetDevice(settings);
  // Prepares the rectangle the window gets when full screen is left, sized for the new mode.
  m_device->windowRect = m_device->WindowRectFor(mode->width, mode->height);
  CurrentGraphicsHost().OnDisplayChanged();
  ReleaseMainThreadHold();
  // Must come before `selected` is cleared, since it takes its value from there.
  modes.inUse = modes.selected;
  modes.selected = -1;
}

void GraphicsManager::ApplyDisplayReset() {
  // The pending mode is handled first and sees the flags as they stand before the toggle below.
  ApplyDisplayMode();
  if (m_displayResetRequested && !m_device->deviceLost) {
    HoldDeviceForMainThread();
    plat::Window* window = m_device->FocusWindow();
    if (m_flags & kDISPLAY_FullScreen) {
      // Toggled before ApplyFlags, which derives the windowed setting and the present interval
      // from the flags.
      m_flags &= ~u32(kDISPLAY_FullScreen);
      DeviceSettings settings = m_device->windowed;
      settings.ApplyFlags(m_flags);
      ResetDevice(settings);
      // Back where the window was before it went full screen.
      if (window != nullptr) {
        const WindowRect& saved = m_device->windowRect;
        window->SetFullScreen(false);
        window->SetRect({saved.left, saved.top, saved.right, saved.bottom});
      }
    } else {
      m_flags |= kDISPLAY_FullScreen;
      if (window != nullptr) {
        // Read before the reset and the switch change the window, so that leaving full screen can
        // put it back exactly here.
        const plat::WindowRect now = window->GetRect();
        m_device->windowRect = {now.left, now.top, now.right, now.bottom};
      }
      DeviceSettings settings = m_device->fullScreen;
      settings.ApplyFlags(m_flags);
      ResetDevice(settings);
      if (window != nullptr) window->SetFullScreen(true);
    }
    CurrentGraphicsHost().OnDisplayChanged();
    ReleaseMainThreadHold();
  }
  m_displayResetRequested = false;
}

void GraphicsManager::WrapBackBuffer() {
  gfx::Surface* surface = nullptr;
  const s32 result = m_device->Device()->GetRenderTarget(0, &surface);
  if (result != gfx::kOK || surface == nullptr) {
    char text[64];
    std::snprintf(text, sizeof(text), "GetRenderTarget(%d) -> 0x%x\n", g_getRenderTargetCalls++, u32(result));
    CurrentGraphicsHost().FatalStop(text, 1);
    return;
  }
  ++g_getRenderTargetCalls;
  m_backBuffer = m_textures->CreateForSurface(kTEXFLAG_Surface | kTEXFLAG_DefaultPool | kTEXFLAG_NotRecreated);
  if (m_backBuffer == nullptr) {
    // No texture could be made to hold the surface, so the reference that GetRenderTarget added is
    // given back here.
    surface->Release();
    return;
  }
  m_backBuffer->WrapSurface(surface);
  if (m_flags & kDISPLAY_DepthTexture)
    m_depthStencil = m_textures->CreateDepthTarget(m_device->Device(), m_backBuffer->width, m_backBuffer->height,
                                                   0x2A, kTEXFMT_D24S8);
  else
    m_depthStencil = nullptr;
}

void GraphicsManager::ReleaseBackBuffer() {
  // The pointers are cleared along with the textures, so the back buffer size reads as 0 until the
  // next WrapBackBuffer.
  if (m_textures == nullptr) return;
  m_textures->Release(m_backBuffer);
  m_textures->Release(m_depthStencil);
  m_backBuffer = nullptr;
  m_depthStencil = nullptr;
}

// --- buffers ----------------------------------------------------------------------

VertexStream* GraphicsManager::CreateVertexStream() {
  VertexStream* stream = new VertexStream(kMEMTAG_Mesh);
  // Listing the stream is what lets a device reset and the destructor find it.
  if (stream != nullptr) m_vertexStreams.PushBack(stream);
  return stream;
}

VertexStream* GraphicsManager::CreateVertexStream(u32 kind, const VertexStreamDesc& desc, u32 memoryTag) {
  VertexStream* stream = new VertexStream(memoryTag);
  if (stream == nullptr) return nullptr;
  stream->Fill(desc, memoryTag, kind);
  m_vertexStreams.PushBack(stream);
  return stream;
}

// Takes the stream out of the live list, so a device reset no longer touches it, and queues it for
// destruction. The caller's own pointer is not cleared, unlike with ReleaseVertexStream.
void GraphicsManager::RetireVertexStream(VertexStream* stream) {
  if (stream == nullptr) return;
  m_vertexStreams.RemoveValue(stream);
  m_streamsPending.PushBack(stream);
}

void GraphicsManager::ReleaseVertexStream(VertexStream** stream) {
  if (stream == nullptr || *stream == nullptr) return;
  m_vertexStreams.RemoveValueSwap(*stream, true);
  // Queued before the caller's pointer is cleared, since the pointer is read through the same
  // variable.
  m_streamsPending.PushBack(*stream);
  *stream = nullptr;
}

IndexBuffer* GraphicsManager::CreateIndexBuffer() {
  IndexBuffer* buffer = new IndexBuffer;
  if (buffer != nullptr) m_indexBuffers.PushBack(buffer);
  return buffer;
}

IndexBuffer* GraphicsManager::CreateIndexBuffer(const IndexBufferDesc& desc) {
  IndexBuffer* buffer = new IndexBuffer;
  if (buffer == nullptr) return nullptr;
  buffer->Fill(desc);
  m_indexBuffers.PushBack(buffer);
  return buffer;
}

void GraphicsManager::ReleaseIndexBuffer(IndexBuffer** buffer) {
  if (buffer == nullptr || *buffer == nullptr) return;
  m_indexBuffers.RemoveValue(*buffer);
  m_indicesPending.PushBack(*buffer);
  *buffer = nullptr;
  // On other threads the buffer just waits in the pending list; destroying it is left to a flush
  // on the device's thread.
  if (!IsDeviceOwner()) return;
  // Mid-frame, flushing would destroy what the frame still draws with:
  // the frame's own flush takes it instead.
  if (m_drawing) return;
  FlushDeferredReleases();
}

void GraphicsManager::DestroyStream(VertexStream* stream) { delete stream; }

void GraphicsManager::DestroyIndexBuffer(IndexBuffer* buffer) {
  // The buffer may still be bound as the current indices, so it is unbound before it is deleted.
  if (gfx::Device* device = m_device != nullptr ? m_device->Device() : nullptr) device->SetIndices(nullptr);
  delete buffer;
}

// Each call destroys what the previous call set aside and then moves the pending buffers up. A
// buffer released now is only moved by the first flush and destroyed by the second, which gives
// frames still using it time to finish. The list emptied here becomes the new pending list, so the
// count must be 0 before the swap.
void GraphicsManager::FlushDeferredBuffers() {
  for (VertexStream* stream : m_streamsReleasing) DestroyStream(stream);
  m_streamsReleasing.SetCount(0);
  SwapLists(m_streamsPending, m_streamsReleasing);
  for (IndexBuffer* buffer : m_indicesReleasing) DestroyIndexBuffer(buffer);
  m_indicesReleasing.SetCount(0);
  SwapLists(m_indicesPending, m_indicesReleasing);
}

void GraphicsManager::FlushDeferredReleases() {
  // One pass would only move the pending buffers to the releasing lists; the second destroys them,
  // so buffers released before this call are gone when it returns.
  for (int pass = 0; pass < 2; ++pass) {
    FlushDeferredBuffers();
    if (m_textures != nullptr) m_textures->FlushReleases();
    if (m_pool != nullptr) m_pool->EndFrame();
  }
}

u32 GraphicsManager::RetiredBuffers() const {
  return m_streamsPending.Count() + m_streamsReleasing.Count() + m_indicesPending.Count() +
         m_indicesReleasing.Count();
}

VertexDeclaration* GraphicsManager::GetVertexDeclaration(s32 formatIndex) {
  const VertexFormat* format = GetVertexFormat(formatIndex);
  if (format == nullptr) return nullptr;
  return GetVertexDeclaration(&format, 1, nullptr);
}

// Declarations are cached: an equal set of formats gets the same object back. The manager owns
// them until its destructor, so callers must not delete them. No streams, or more than
// kMaxStreams, gives null.
VertexDeclaration* GraphicsManager::GetVertexDeclaration(const VertexFormat* const* streams, u32 streamCount,
                                                         const VertexFormat* instance) {
  if (streamCount == 0 || streamCount > VertexDeclaration::kMaxStreams) return nullptr;
  for (VertexDeclaration* declaration : m_declarations)
    if (declaration->Matches(streams, streamCount, instance)) return declaration;
  VertexDeclaration* declaration = new VertexDeclaration(streams, streamCount, instance);
  if (declaration == nullptr) return nullptr;
  declaration->Create();
  m_declarations.PushBack(declaration);
  return declaration;
}

// --- sizes ------------------------------------------------------------------------

s32 GraphicsManager::GetBackBufferWidth() const { return m_backBuffer != nullptr ? s32(m_backBuffer->width) : 0; }

s32 GraphicsManager::GetBackBufferHeight() const {
  return m_backBuffer != nullptr ? s32(m_backBuffer->height) : 0;
}

bool GraphicsManager::IsWidescreenDisplay() const {
  if (m_backBuffer == nullptr) return true;
  // Tests for 16:10 or wider in whole numbers: 1280x800 gives 12800 >= 12800 and passes, 1280x1024
  // gives 12800 against 16384 and does not. The 64-bit products cannot overflow. Without a back
  // buffer the answer is true.
  return s64(m_backBuffer->width) * 10 >= s64(m_backBuffer->height) * 16;
}

void SetRequiredResourceMemory(u32 bytes) { g_requiredResourceMemory = bytes; }

u32 GetRequiredResourceMemory() { return g_requiredResourceMemory; }

// Both pointers are written without a test, so neither may be null. Without a manager or a wrapped
// back buffer the size is 0 by 0.
void GetDisplaySize(f32* width, f32* height) {
  GraphicsManager* graphics = g_graphicsManager;
  *width = graphics ? f32(graphics->GetBackBufferWidth()) : 0.0f;
  *height = graphics ? f32(graphics->GetBackBufferHeight()) : 0.0f;
}

gfx::Device* CurrentGfxDevice() {
  GraphicsManager* graphics = GraphicsManager::Get();
  return graphics != nullptr ? graphics->GetGfxDevice() : nullptr;
}
