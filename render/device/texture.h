// Texture, TextureRegistry, ResourcePool: the least of them the device
// layer needs: textures that wrap a device surface (the back buffer) or
// own a depth-stencil surface, listed by the registry and released one
// flush late, and the resource pool's per-frame step.
//
// Ownership: the registry owns every texture it creates; Release moves a
// live texture to the deferred list, destroyed at the second flush after.
// The graphics manager owns the registry and the pool.
// Threads: the thread holding the device.
// Failures: creation gives null when the device refuses the surface.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "render/device/texture_ref.h"

// Texture flags.
enum : u32 {
  kTEXFLAG_Surface = 0x1,       // wraps a device surface
  kTEXFLAG_DefaultPool = 0x2,   // lost at a device reset
  kTEXFLAG_NotRecreated = 0x8,  // the registry does not recreate it
  kTEXFLAG_DepthTarget = 0x20,
};

enum TextureFormat : u32 { kTEXFMT_8888 = 0, kTEXFMT_D24S8 = 15, kTEXFMT_D24FS8 = 33 };

class Texture {
public:
  // Takes over the surface (released with the texture) and reads its size.
  void WrapSurface(gfx::Surface* surface);

  u32 flags = 0;
  u32 width = 0;
  u32 height = 0;
  u32 format = 0;
  gfx::Surface* surface = nullptr;
  bool wrappedSurface = false;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  ~Texture();
};

class TextureRegistry {
public:
  // Binds the texture resource kind to the constructing thread.
  TextureRegistry();
  ~TextureRegistry();
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  Texture* CreateForSurface(u32 flags);
  Texture* CreateDepthTarget(gfx::Device* device, u32 width, u32 height, u32 flags, u32 format);
  // Leaves the live list and waits for the second flush.
  void Release(Texture* texture);
  void FlushReleases();
  void ReleaseDefaultPoolTextures() {}
  void RestoreDefaultPoolTextures() {}

  u32 LiveCount() const { return m_live.Count(); }
  u32 PendingCount() const { return m_pending.Count() + m_releasing.Count(); }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  Array<Texture*> m_live{kMEMTAG_Texture};
  Array<Texture*> m_pending{kMEMTAG_Texture};
  Array<Texture*> m_releasing{kMEMTAG_Texture};
};

class ResourcePool {
public:
  void EndFrame() { ++m_frames; }
  u32 Frames() const { return m_frames; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  u32 m_frames = 0;
};
