// GraphicsDevice: the graphics interface and device of the graphics
// manager (graphics_manager.h): created with the presentation settings the
// start-up flags ask for, refusing adapters below what the game needs to
// run at all, listing the adapter's display modes and keeping the
// windowed and full-screen settings for switching.
//
// Ownership: the graphics manager owns it; it owns its Api and device
// unless they were handed in (then it releases neither).
// Threads: the thread holding the device.
// Failures: a device below the minimum or one that cannot be created ends
// the program through the graphics host's fatal stop (graphics_host.h);
// when that returns (tests), IsValid() is false.
#pragma once

#include <atomic>

#include "core/types.h"
#include "platform/gfx/gfx.h"
#include "render/device/display_modes.h"

namespace plat {
class Window;
}

struct DeviceSettings {
  u32 adapter;
  u32 deviceType;
  u32 adapterFormat;
  u32 behaviourFlags;
  gfx::PresentParameters parameters;

  void Init();
  // Windowed = not 0x4; interval ONE only with 0x1 and 0x4, else
  // IMMEDIATE; 0x2 asks for the reference device, otherwise pure and
  // multithreaded behaviour is added.
  void ApplyFlags(u32 flags);
};

struct WindowRect {
  s32 left, top, right, bottom;
};
bool operator==(const WindowRect& a, const WindowRect& b);

// The application's window record: the window, an optional existing
// device to adopt, and the fields that receive the device made.
struct GraphicsWindowDesc {
  plat::Window* window = nullptr;
  gfx::Api* existingApi = nullptr;
  gfx::Device* existingDevice = nullptr;
  gfx::Device* createdDevice = nullptr;
  gfx::PresentParameters* presentParameters = nullptr;
};

class GraphicsDevice {
public:
  GraphicsDevice(s32* width, s32* height, u32 flags, GraphicsWindowDesc* window);
  ~GraphicsDevice();
  GraphicsDevice(const GraphicsDevice&) = delete;
  GraphicsDevice& operator=(const GraphicsDevice&) = delete;

  bool IsValid() const { return m_device != nullptr; }
  gfx::Device* Device() const { return m_device; }
  gfx::Api* Api() const { return m_api; }

  // Walks the adapter's X8R8G8B8 modes; the last mode no farther in both
  // width and height than the best so far wins. Unchanged without modes.
  static void PickClosestDisplayMode(gfx::Api* api, s32* width, s32* height);
  static bool CheckMinimumSpec(gfx::Api* api, const DeviceSettings& settings);
  // Writes the adapter's description into the manager's text.
  void LogAdapter(char* out, u32 size);
  // The outer rectangle of the window with a client area of this size at
  // the window's present corner, moved onto the desktop where its top or
  // left is negative; {0, 0, width, height} without a window.
  WindowRect WindowRectFor(s32 width, s32 height) const;
  plat::Window* FocusWindow() const { return m_focusWindow; }

  DeviceSettings current;
  DeviceSettings windowed;
  DeviceSettings fullScreen;
  WindowRect windowRect = {0, 0, 0, 0};
  DisplayModeList modes;
  bool resourcesReleased = false;
  // Read by the render thread before it presents while the game thread
  // marks and recovers the device.
  std::atomic<bool> deviceLost{false};
  bool ownsDevice = true;

private:
  void ListDisplayModes();

  plat::Window* m_focusWindow;
  gfx::Api* m_api = nullptr;
  gfx::Device* m_device = nullptr;
};
