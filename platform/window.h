// The application's top-level window and the main thread's event queue.
//
// WindowSystem is the service: it opens the windowing layer, makes and
// destroys windows, and owns the queue of window events that the shell
// drains before every frame. Window is one top-level window; its
// operations only change what the user sees (shown, minimised, cursor,
// mouse capture, full screen) and report the client size.
//
// Events are the engine's own, not the operating system's: close requests,
// focus changes, cursor placement, keys (as DirectInput scan codes 1 to
// 237; the backend translates), mouse moves, buttons and wheel notches,
// and the quit event that PostQuit queues. Mouse positions are client
// pixels.
//
// A window may carry an OpenGL drawing surface (GetGlSurface): the SDL
// one does, so the OpenGL device draws into it; a headless one does not.
// Rectangles are desktop pixels of the outer window (client area and
// frame); GetFrame says how thick the frame is on each side.
//
// Backends: the headless one (window_headless.h) is the process default;
// tests inject events into it and read back what was asked of the window.
// The SDL2 one (platform/sdl) is installed by the program when a display is
// there. SetWindowSystem swaps the current service; the installed one must
// outlive its use.
//
// Threads: main thread only (the queue belongs to the thread that drives
// the windows). Failures: Open false, CreateWindow null; nothing throws.
#pragma once

#include <cstdint>

namespace plat {

enum class WindowEventType : std::uint8_t {
  None = 0,
  Quit,         // queued by PostQuit; `code` is the exit code; no window
  Close,        // the window is asked to close (close box, system)
  Destroy,      // the window has been destroyed
  Activate,     // focus: `code` = kActivate...
  SetCursor,    // the pointer moved over the window: `hitClient`
  Key,          // a key went down or up: `code` is the scan code
  MouseMove,    // `x`, `y`, `buttons`
  MouseButton,  // `code` = button 0-4, `down`, `doubleClick`, `x`, `y`, `buttons`
  MouseWheel,   // `code` = signed delta, 120 per notch, positive away from the user
  Resize,       // the client area changed size: `x`, `y` = width, height
};

enum : int {
  kActivateLost = 0,
  kActivateGained = 1,
  kActivateClick = 2,  // activated by a click: changes nothing by itself
};

// Mouse buttons held, as bits of WindowEvent::buttons.
enum : std::uint32_t {
  kMouseButtonLeft = 0x1,
  kMouseButtonRight = 0x2,
  kMouseButtonMiddle = 0x4,
  kMouseButtonX1 = 0x8,
  kMouseButtonX2 = 0x10,
};

struct WindowEvent {
  WindowEventType type = WindowEventType::None;
  int code = 0;
  int x = 0;
  int y = 0;
  std::uint32_t buttons = 0;  // mouse buttons held after the event
  bool down = false;          // Key, MouseButton
  bool system = false;        // Key: with Alt held or F10 (a system key)
  bool shift = false;         // Key: Shift held when it happened
  bool control = false;       // Key: Control held when it happened
  bool hitClient = false;     // SetCursor: over the client area
  bool doubleClick = false;   // MouseButton
};

struct WindowDesc {
  const char* className = "";
  const char* title = "";
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool popup = false;  // borderless
};

struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// What OpenGL needs of a window: core-profile contexts made for it (opaque
// handles), made current on the calling thread, its buffers swapped, the
// swap interval, the drawable's size in pixels and whether it is
// minimised. It lives while its window or any context made on it does: a
// window destroyed while contexts remain (the application closes its
// window before the device lets go) is hidden until the last one goes.
class GlSurface {
 public:
  // Null when no context of that version can be made.
  virtual void* CreateContext(int major, int minor) = 0;
  virtual void DeleteContext(void* context) = 0;
  // A null context releases the calling thread's.
  virtual bool MakeCurrent(void* context) = 0;
  virtual void SwapBuffers() = 0;
  // 1 waits for the retrace, 0 does not; false when the driver refuses.
  virtual bool SetSwapInterval(int interval) = 0;
  virtual void GetDrawableSize(int* width, int* height) = 0;
  virtual bool IsMinimized() = 0;

 protected:
  virtual ~GlSurface() = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  // Whether the system cursor is drawn over the window.
  virtual void SetCursorVisible(bool visible) = 0;
  // Keeps the pointer inside the window while set.
  virtual void ClipCursor(bool clip) = 0;
  // While set the window keeps receiving mouse events outside its area.
  virtual void CaptureMouse(bool capture) = 0;
  virtual void SetFullScreen(bool fullScreen) = 0;
  virtual void GetClientSize(int* width, int* height) = 0;
  // The outer rectangle, and placing the window so that it becomes that.
  virtual WindowRect GetRect() = 0;
  virtual void SetRect(const WindowRect& rect) = 0;
  // The frame's thickness on each side (all 0 without a frame).
  virtual WindowRect GetFrame() = 0;
  virtual GlSurface* GetGlSurface() { return nullptr; }
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Brings the windowing layer up (counted); false when it cannot be used.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual void GetDesktopSize(int* width, int* height) = 0;
  // Null on failure. The window stays hidden until Show.
  virtual Window* CreateWindow(const WindowDesc& desc) = 0;
  // Destroys the window and drops its queued events. Null does nothing.
  virtual void DestroyWindow(Window* window) = 0;
  // The first waiting event, left in the queue; false when none.
  virtual bool PeekEvent(WindowEvent* out) = 0;
  // Takes the first waiting event; false when none.
  virtual bool TakeEvent(WindowEvent* out) = 0;
  // Queues a Quit event behind the waiting ones.
  virtual void PostQuit(int code) = 0;

  // A display that paces frames as one with vertical sync does: the
  // seconds from one refresh to the next, or 0 when frames run as fast as
  // they can (the frame loop then measures each frame on the clock).
  virtual double GetRefreshPeriod() { return 0.0; }
  // Waits for the display's next refresh; returns at once without a period.
  virtual void WaitForRefresh() {}
  // The refreshes waited for since the system was made.
  virtual unsigned long long GetRefreshCount() { return 0; }
};

// The current service (the headless one unless another was installed) and
// its replacement (null restores the headless default).
WindowSystem& CurrentWindowSystem();
void SetWindowSystem(WindowSystem* system);

}  // namespace plat
