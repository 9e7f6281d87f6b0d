// GraphicsManager: the owner of the display device and its presentation.
//
// There is nothing to draw yet: the manager keeps the display flags and the
// back-buffer size it was created with, counts its presents and keeps the
// device-lost flag that the application's focus handling sets; with
// vertical sync a present is paced to a 60 Hz display. Full-screen
// display (flag 0x4) is asked of the window at creation. A display reset
// (alt+return) switches the full-screen flag at the next frame check.
//
// The thread that creates the manager owns the device: the resource types
// built on the device ("Texture", "Mesh", where registered) are bound to it
// as their construction thread, so that a wait on one of them on that
// thread builds it instead of waiting for a thread that never will; the
// binding is dropped again with the manager.
//
// Fonts come from the manager's FontManager (render/device/font_manager.h).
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

class FontManager;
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
  // Per-frame device check: carries out a display reset that was asked
  // for. A lost device stays lost until RestoreDevice.
  void FrameCheck();
  // Brings a lost device back (under the device hand-off lock).
  void RestoreDevice();
  // Asks for a device reset at the next frame check that switches between
  // windowed and full-screen display.
  void RequestDisplayReset();
  bool IsDisplayResetPending() const { return m_resetPending; }

  FontManager& GetFontManager() { return *m_fonts; }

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
  bool m_resetPending = false;
  FontManager* m_fonts;
};

// Creates the global manager for the window; *width and *height are the
// requested back-buffer size in and the chosen one out. False when a
// manager exists already or the size is not positive.
bool CreateGraphicsManager(s32* width, s32* height, u32 displayFlags, plat::Window* window);
void DestroyGraphicsManager();

// The video memory the game needs for its resources, in bytes (0 until
// the game's settings name it); process-wide, set at start-up.
void SetRequiredResourceMemory(u32 bytes);
u32 GetRequiredResourceMemory();

// Width and height of the main surface, (0, 0) without a manager.
void GetDisplaySize(f32* width, f32* height);
