// GraphicsManager: the owner of the display device and its presentation.
//
// There is nothing to draw yet: the manager keeps the display flags and the
// back-buffer size it was created with, counts its presents and keeps the
// device-lost flag that the application's focus handling sets; with
// vertical sync a present is paced to a 60 Hz display. Full-screen
// display (flag 0x4) is asked of the window at creation.
//
// Lifetime: one global manager, made by CreateGraphicsManager during the
// application's start-up (memory tag Graphics) and deleted by
// DestroyGraphicsManager at shutdown; GraphicsManager::Get() is null
// outside that span.
// Threads: main thread.
// Failures: CreateGraphicsManager returns false and leaves no manager.
#pragma once

#include <cstddef>

#include "core/types.h"

namespace plat {
class Window;
}

// Display flags handed over by the application.
enum : u32 {
  kDISPLAY_VSync = 0x1,
  kDISPLAY_FullScreen = 0x4,
  kDISPLAY_OptimisedShaders = 0x10,
  kDISPLAY_Supersample2x = 0x80,
  kDISPLAY_Supersample4x = 0x100,
};

class GraphicsManager {
public:
  GraphicsManager(s32 width, s32 height, u32 displayFlags, plat::Window* window);
  virtual ~GraphicsManager();
  GraphicsManager(const GraphicsManager&) = delete;
  GraphicsManager& operator=(const GraphicsManager&) = delete;

  static GraphicsManager* Get();

  u32 GetFlags() const { return m_flags; }
  bool IsFullScreen() const { return (m_flags & kDISPLAY_FullScreen) != 0; }
  bool IsDeviceLost() const { return m_deviceLost; }
  s32 GetBackBufferWidth() const { return m_width; }
  s32 GetBackBufferHeight() const { return m_height; }

  // Shows the finished frame; with vertical sync it waits for the next
  // refresh (60 a second).
  void Present();
  // The device was lost (the application lost the focus in full screen).
  void MarkDeviceLost();
  // Per-frame device check: a lost device is restored.
  void FrameCheck();

  u32 GetPresentCount() const { return m_presents; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  plat::Window* m_window;
  s32 m_width;
  s32 m_height;
  u32 m_flags;
  u32 m_presents = 0;
  s64 m_lastPresent = 0;
  bool m_deviceLost = false;
};

// Creates the global manager for the window; *width and *height are the
// requested back-buffer size in and the chosen one out. False when a
// manager exists already or the size is not positive.
bool CreateGraphicsManager(s32* width, s32* height, u32 displayFlags, plat::Window* window);
void DestroyGraphicsManager();
