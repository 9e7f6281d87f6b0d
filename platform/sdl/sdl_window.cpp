// The window system on SDL2: one SDL window per engine window, SDL's event
// queue converted into the engine's window events. Windows are OpenGL
// windows: the graphics device makes its context on them and presents
// into them.
#include <SDL.h>

#include <deque>

#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/sdl_scan_codes.h"
#include "platform/window.h"

namespace plat {
namespace {

// The OpenGL surface of an SDL window. It lives as long as the window or
// any context made on it: the application closes its window before the
// graphics device lets go of its context, so a window destroyed with
// contexts left is only hidden, and the surface destroys it with the last
// context.
class SdlGlSurface : public GlSurface {
 public:
  explicit SdlGlSurface(SDL_Window* window) : window_(window) {}

  void* CreateContext(int major, int minor) override {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = SDL_GL_CreateContext(window_);
    if (context) ++contexts_;
    return context;
  }
  void DeleteContext(void* context) override {
    if (!context) return;
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
    if (--contexts_ > 0 || !orphaned_) return;
    SDL_DestroyWindow(window_);
    delete this;
  }
  bool MakeCurrent(void* context) override {
    return SDL_GL_MakeCurrent(context ? window_ : nullptr, static_cast<SDL_GLContext>(context)) == 0;
  }
  void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
  bool SetSwapInterval(int interval) override { return SDL_GL_SetSwapInterval(interval) == 0; }
  void GetDrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(window_, width, height); }
  bool IsMinimized() override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }

  // The window goes: true when contexts are left and the surface now owns
  // the (hidden) SDL window.
  bool Orphan() {
    if (contexts_ == 0) return false;
    orphaned_ = true;
    SDL_HideWindow(window_);
    return true;
  }

 private:
  SDL_Window* window_;
  int contexts_ = 0;
  bool orphaned_ = false;
};

class SdlWindow : public Window {
 public:
  SdlWindow(SDL_Window* window, bool popup) : window_(window), surface_(new SdlGlSurface(window)), popup_(popup) {}
  ~SdlWindow() override {
    if (surface_->Orphan()) return;
    delete surface_;
    SDL_DestroyWindow(window_);
  }

  void Show() override { SDL_ShowWindow(window_); }
  void Minimize() override { SDL_MinimizeWindow(window_); }
  void Restore() override { SDL_RestoreWindow(window_); }
  void SetCursorVisible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
  void ClipCursor(bool clip) override {
    // Called on every event while full screen: only tell SDL on a change.
    if (clip == clipped_) return;
    clipped_ = clip;
    SDL_SetWindowGrab(window_, clip ? SDL_TRUE : SDL_FALSE);
  }
  void CaptureMouse(bool capture) override { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }
  void SetFullScreen(bool fullScreen) override {
    if (!fullScreen) {
      SDL_SetWindowFullscreen(window_, 0);
      if (!popup_) SDL_SetWindowBordered(window_, SDL_TRUE);
      return;
    }
    // The window first covers its display by itself: a window manager that
    // ignores the full-screen request, or none at all (a bare X server),
    // would leave it at its windowed place and size while SDL reports the
    // display's, and the frame stretched to that size would be cut to the
    // window's lower-left part. The caller puts the windowed rectangle
    // back after leaving full screen.
    SDL_Rect bounds;
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0) {
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, bounds.x, bounds.y);
      SDL_SetWindowSize(window_, bounds.w, bounds.h);
    }
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  void GetClientSize(int* width, int* height) override {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
  }
  // SDL places and sizes the client area; the frame is added around it.
  WindowRect GetRect() override {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    const WindowRect frame = GetFrame();
    return {x - frame.left, y - frame.top, x + w + frame.right, y + h + frame.bottom};
  }
  void SetRect(const WindowRect& rect) override {
    const WindowRect frame = GetFrame();
    const int w = rect.right - rect.left - frame.left - frame.right;
    const int h = rect.bottom - rect.top - frame.top - frame.bottom;
    if (w > 0 && h > 0) SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, rect.left + frame.left, rect.top + frame.top);
  }
  WindowRect GetFrame() override {
    int top = 0, left = 0, bottom = 0, right = 0;
    // Without a window manager (or one that does not tell) there is none.
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) return {};
    return {left, top, right, bottom};
  }
  GlSurface* GetGlSurface() override { return surface_; }

  SDL_Window* Handle() const { return window_; }
  Uint32 Id() const { return SDL_GetWindowID(window_); }

 private:
  SDL_Window* window_;
  SdlGlSurface* surface_;
  bool popup_;
  bool clipped_ = false;
};

std::uint32_t ButtonsFromSdl(Uint32 state) {
  std::uint32_t buttons = 0;
  if (state & SDL_BUTTON_LMASK) buttons |= kMouseButtonLeft;
  if (state & SDL_BUTTON_RMASK) buttons |= kMouseButtonRight;
  if (state & SDL_BUTTON_MMASK) buttons |= kMouseButtonMiddle;
  if (state & SDL_BUTTON_X1MASK) buttons |= kMouseButtonX1;
  if (state & SDL_BUTTON_X2MASK) buttons |= kMouseButtonX2;
  return buttons;
}

// SDL's button numbers (1 left, 2 middle, 3 right, 4 and 5 extra) to the
// engine's (0 left, 1 right, 2 middle, 3 and 4 extra); -1 for others.
int ButtonFromSdl(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

class SdlWindowSystemImpl : public WindowSystem {
 public:
  bool Open() override {
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  void Close() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  void GetDesktopSize(int* width, int* height) override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
      mode.w = 1280;
      mode.h = 720;
    }
    if (width) *width = mode.w;
    if (height) *height = mode.h;
  }

  Window* CreateWindow(const WindowDesc& desc) override {
    // The graphics device draws into the window through OpenGL; it renders
    // into a frame of its own, so the window needs neither depth nor stencil.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    flags |= desc.popup ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
    SDL_Window* handle = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y,
                                          desc.width, desc.height, flags);
    // Without an OpenGL library the window still opens; the device then
    // renders offscreen.
    if (!handle)
      handle = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y, desc.width, desc.height,
                                flags & ~Uint32(SDL_WINDOW_OPENGL));
    if (!handle) return nullptr;
    window_ = new SdlWindow(handle, desc.popup);
    return window_;
  }

  void DestroyWindow(Window* window) override {
    if (!window) return;
    if (window == window_) window_ = nullptr;
    delete window;
    // Events already converted for the window go with it.
    std::deque<WindowEvent> kept;
    for (const WindowEvent& event : queue_)
      if (event.type == WindowEventType::Quit) kept.push_back(event);
    queue_.swap(kept);
  }

  bool PeekEvent(WindowEvent* out) override {
    if (queue_.empty()) Pump();
    if (queue_.empty()) return false;
    if (out) *out = queue_.front();
    return true;
  }

  bool TakeEvent(WindowEvent* out) override {
    if (queue_.empty()) Pump();
    if (queue_.empty()) return false;
    if (out) *out = queue_.front();
    queue_.pop_front();
    return true;
  }

  void PostQuit(int code) override {
    WindowEvent quit;
    quit.type = WindowEventType::Quit;
    quit.code = code;
    queue_.push_back(quit);
  }

 private:
  void Push(const WindowEvent& event) { queue_.push_back(event); }

  void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) Convert(e);
  }

  void Convert(const SDL_Event& e) {
    if (!window_) return;
    WindowEvent out;
    switch (e.type) {
      case SDL_QUIT:  // a signal or the session ending: ask the window to close
        out.type = WindowEventType::Close;
        Push(out);
        return;
      case SDL_WINDOWEVENT:
        if (e.window.windowID != window_->Id()) return;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            out.type = WindowEventType::Close;
            Push(out);
            return;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.type = WindowEventType::Activate;
            out.code = kActivateGained;
            Push(out);
            return;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            out.type = WindowEventType::Activate;
            out.code = kActivateLost;
            Push(out);
            return;
          case SDL_WINDOWEVENT_LEAVE:
            out.type = WindowEventType::SetCursor;
            out.hitClient = false;
            Push(out);
            return;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            out.type = WindowEventType::Resize;
            out.x = e.window.data1;
            out.y = e.window.data2;
            Push(out);
            return;
          default:
            return;
        }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        int code = DirectInputCodeFromSdlScanCode(int(e.key.keysym.scancode));
        if (code == 0) return;
        Uint16 mod = e.key.keysym.mod;
        out.type = WindowEventType::Key;
        out.code = code;
        out.down = e.type == SDL_KEYDOWN;
        // What Windows calls a system key: anything with Alt held, the Alt
        // keys themselves, and F10.
        out.system = (mod & KMOD_ALT) != 0 || code == 56 || code == 184 || code == 68;
        out.shift = (mod & KMOD_SHIFT) != 0;
        out.control = (mod & KMOD_CTRL) != 0;
        Push(out);
        return;
      }
      case SDL_MOUSEMOTION:
        if (e.motion.windowID != window_->Id()) return;
        out.type = WindowEventType::SetCursor;
        out.hitClient = true;
        Push(out);
        out = WindowEvent();
        out.type = WindowEventType::MouseMove;
        out.x = e.motion.x;
        out.y = e.motion.y;
        out.buttons = ButtonsFromSdl(e.motion.state);
        Push(out);
        return;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.windowID != window_->Id()) return;
        int button = ButtonFromSdl(e.button.button);
        if (button < 0) return;
        out.type = WindowEventType::MouseButton;
        out.code = button;
        out.down = e.type == SDL_MOUSEBUTTONDOWN;
        out.doubleClick = out.down && e.button.clicks >= 2 && e.button.clicks % 2 == 0;
        out.x = e.button.x;
        out.y = e.button.y;
        out.buttons = ButtonsFromSdl(SDL_GetMouseState(nullptr, nullptr));
        Push(out);
        return;
      }
      case SDL_MOUSEWHEEL: {
        if (e.wheel.windowID != window_->Id()) return;
        int notches = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches == 0) return;
        int x = 0, y = 0;
        Uint32 state = SDL_GetMouseState(&x, &y);
        out.type = WindowEventType::MouseWheel;
        out.code = notches * 120;
        out.x = x;
        out.y = y;
        out.buttons = ButtonsFromSdl(state);
        Push(out);
        return;
      }
      default:
        return;
    }
  }

  std::deque<WindowEvent> queue_;
  SdlWindow* window_ = nullptr;
};

}  // namespace

WindowSystem& SdlWindowSystem() {
  static SdlWindowSystemImpl* system = new SdlWindowSystemImpl;
  return *system;
}

}  // namespace plat
