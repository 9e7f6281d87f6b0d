// Texture, TextureInternal, TextureRegistry, ResourcePool: the engine's
// images. A Texture is a bitmap, cube map or volume (or a wrapped device
// surface: the back buffer, a depth-stencil target); resource rows of the
// type "Texture" point at one Texture object for its whole life, and loads
// and unloads swap device contents in and out of it (texture_rs_mgr.h).
//
// Device objects: a surface of the gfx layer for surfaces and depth
// targets; otherwise the texels (TextureInternal's image) and, on a device
// that keeps textures, the device texture made from them. Textures read
// from data and dynamic ones keep their texels beside the device texture
// (a lock writes them, the last unlock sends level 0 again); render
// targets keep none once the device has made theirs; system-memory
// textures are texels only.
//
// Ownership: the registry lists every texture it made and owns them; a
// released texture leaves the live list for the pending-release list and is
// destroyed at the second flush after (a placeholder at once). The graphics
// manager owns the registry and the pool.
// Threads: device work on the thread holding the device. The registry's
// three lists are read and written by the render thread (flushes, the
// residency manager's resets) and by whichever thread loads, creates or
// releases a texture meanwhile, so they are guarded by the registry's own
// recursive lock, a leaf: nothing else is locked inside it but the
// contexts' unbinding. The pool's request bookkeeping has its own lock.
// Failures: creation gives null for an invalid size or when out of memory;
// a device object that cannot be made leaves the texture without one.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "platform/sync.h"
#include "render/device/texture_ref.h"
#include "render/device/textures/dds_image.h"
#include "render/device/textures/texture_format.h"

class File;

// Texture flags.
enum : u32 {
  kTEXFLAG_Surface = 0x1,       // the device object is a surface
  kTEXFLAG_DefaultPool = 0x2,   // render target: lost and remade at a device reset
  kTEXFLAG_NotRecreated = 0x8,  // wrapped surfaces: the owner re-wraps them
  kTEXFLAG_DepthTarget = 0x20,  // with 0x2: depth-stencil usage
  kTEXFLAG_Access0 = 0x40,
  kTEXFLAG_Access1 = 0x80,
  kTEXFLAG_SystemMemory = 0x100,
  kTEXFLAG_Dynamic = 0x8000,
  kTEXFLAG_KeepFormat = 0x1000000,
  kTEXFLAG_Placeholder = 0x2000000,
};

// The mip count that asks for the whole chain.
constexpr u32 kTextureFullMipChain = 13;
// Eight coefficients travel with a texture; this block is the default.
constexpr u32 kTextureCoefficientCount = 8;
extern const f32 kDefaultTextureCoefficients[kTextureCoefficientCount];

class TextureInternal {
public:
  virtual ~TextureInternal();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  u32 lockPitch = 0;
  u32 lockSlicePitch = 0;
  u8* lockBits = nullptr;
  gfx::Surface* surface = nullptr;  // surfaces and depth targets
  DdsImage image;                   // texels of textures
  gfx::Texture9* deviceTexture = nullptr;
  bool lockReadOnly = false;
  bool createdHere = true;
  bool renderTarget = false;
};

class Texture {
public:
  Texture();
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  void Init(u32 flags, u32 width, u32 height, u32 format, u32 mips, u32 kind, bool create);
  bool CreateDeviceObject();
  // Takes over the surface (released with the texture) and reads its size;
  // sets kTEXFLAG_Surface, one level, depth 0.
  void WrapSurface(gfx::Surface* surface);
  // Takes over the texels (and makes their device texture); false, with
  // the texture unchanged, when the device refuses them.
  bool WrapImage(DdsImage& image);
  // Option bits: 0x1 discard, 0x2 do-not-wait, 0x4 no-overwrite, 0x8 read-only.
  bool Lock(u32 options, u8** bits, u32* pitch, u32* slicePitch = nullptr);
  void Unlock();
  u32 GetMemorySize() const;
  void ReleaseDeviceObjects();
  void Swap(Texture& other);
  void UnbindFromContexts();
  bool IsPlaceholder() const { return (flags & kTEXFLAG_Placeholder) != 0; }
  bool HasDeviceObject() const { return internal != nullptr || surface != nullptr; }
  // What the device binds and draws into: the wrapped surface or the
  // device texture; null without either.
  gfx::Surface* DeviceSurface() const {
    return surface != nullptr ? surface : internal != nullptr ? internal->deviceTexture : nullptr;
  }
  // The texels of a texture (null for surfaces and empty textures).
  const DdsImage* Image() const { return internal != nullptr ? &internal->image : nullptr; }

  // Munged form: the 64-byte control part and the data part (u32 length,
  // then the DDS image). Words are little-endian unless bigEndian.
  bool ReadHeader(const u8* control, u32 size);
  void WriteHeader(Array<u8>& control, bool bigEndian) const;
  bool LoadFromStream(const u8* control, u32 controlSize, const u8* data, u32 dataSize);
  bool Save(Array<u8>& control, Array<u8>& data, bool bigEndian);

  void ResetAccessState();

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  TextureInternal* internal = nullptr;
  u32 residency[4];
  void* uiTexture = nullptr;
  s32 handle = -16;
  u32 flags = 0;
  u16 width = 0;
  u16 height = 0;
  u16 depth = 0;
  u8 mips = 0;
  u8 kind = 0;
  u8 format = 0;
  u8 access[2] = {2, 2};
  s32 lockCount = 0;
  f32* coefficients = nullptr;
  // The device surface of surfaces and depth targets (also set by tests
  // that bind a stand-in surface).
  gfx::Surface* surface = nullptr;
};

// Copies the whole of `source` over the whole of `destination`: a device
// copy between device objects (stretched when the sizes differ), the
// device's texels into a texture of texels only, or texels into texels of
// the same format and size. False when nothing could be copied.
bool CopySurface(Texture* destination, Texture* source);

// Set by the render residency manager's frame counter; textures stamp it
// into their residency words when made.
void SetTextureRenderFrame(u32 frame);
u32 GetTextureRenderFrame();

class TextureRegistry {
public:
  // Binds the texture resource kind to the constructing thread.
  TextureRegistry();
  ~TextureRegistry();
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  // The live list, for the operations that take a list: Create and
  // CreateCube128 append to the list they are given under the registry's
  // lock. Walk it with ForEachLive.
  Array<Texture*>& Live() { return m_live; }
  // Calls visit(texture) for every live texture under the registry's lock.
  template <class Visit>
  void ForEachLive(Visit visit) {
    plat::CriticalSectionLock hold(&m_lock);
    for (Texture* texture : m_live) visit(texture);
  }

  // A texture read from munged data, listed live; null on any fault.
  Texture* CreateFromMemory(const u8* control, u32 controlSize, const u8* data, u32 dataSize);
  Texture* Create(Array<Texture*>& list, u32 width, u32 height, u32 format, u32 mips, u32 flags);
  Texture* CreateForSurface(u32 flags);
  Texture* CreateDepthTarget(gfx::Device* device, u32 width, u32 height, u32 flags, u32 format);
  Texture* CreateCube128(Array<Texture*>& list, u32 mips);
  // Placeholders are destroyed at once; anything else leaves the live
  // list and waits for the second flush. Null does nothing.
  void Release(Texture* texture);
  // The row's texture gives its contents to a fresh object queued for
  // release and stays behind, emptied, as the placeholder.
  Texture* ReleaseToPlaceholder(Texture* texture);
  // The loaded texture's contents move into the resident object; returns
  // the object now holding the old contents (to be released).
  Texture* AdoptLoaded(Texture* loaded, Texture* resident);
  void FlushReleases();
  void ReleaseDefaultPoolTextures();
  void RestoreDefaultPoolTextures();

  u32 LiveCount() const;
  u32 PendingCount() const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  void Retire(Texture* texture);
  mutable plat::CriticalSection m_lock;
  Array<Texture*> m_live{kMEMTAG_Texture};
  Array<Texture*> m_pending{kMEMTAG_Texture};
  Array<Texture*> m_releasing{kMEMTAG_Texture};
};

class ResourcePool {
public:
  ResourcePool();
  ~ResourcePool();
  ResourcePool(const ResourcePool&) = delete;
  ResourcePool& operator=(const ResourcePool&) = delete;

  // Frees `block` at the end of the next frame.
  void FreeBlock(void* block);
  // Frees the previous frame's blocks and swaps the lists.
  void EndFrame();
  // Queues an external request record (its first byte is the slot id).
  void AddRequest(const u8* record);
  void CompleteRequests();
  u32 Compact(bool) { return 0; }
  void UpdateBudget() {}

  u32 Frames() const { return m_frames; }
  u32 RequestCount() const { return m_requestCount; }
  const Array<u8>& CompletedIds() const { return m_completed; }

  u32 frameCounters[2] = {0, 0};
  u32 totals[2] = {0, 0};
  s32 markers[2] = {-1, -1};
  void (*residencyCallback)(void*) = nullptr;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  struct Deferred {
    void* block;
    u32 tag;
  };
  Array<Deferred> m_lists[2] = {Array<Deferred>(kMEMTAG_Graphics), Array<Deferred>(kMEMTAG_Graphics)};
  u32 m_current = 0;
  u32 m_frames = 0;
  plat::CriticalSection m_lock;
  Array<u8> m_pendingIds{kMEMTAG_Graphics};
  Array<u8> m_completed{kMEMTAG_Graphics};
  u32 m_requestCount = 0;
};

// Completes an external request slot of the resource instance manager;
// installed by whoever owns the slots (nothing queues them yet).
using ExternalRequestCompleter = void (*)(u8 slot);
void SetExternalRequestCompleter(ExternalRequestCompleter completer);
