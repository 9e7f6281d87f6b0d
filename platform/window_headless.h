// The headless window backend: no screen, a fixed 1920 by 1080 desktop, a
// queue that tests (or a signal) fill, and windows that remember what they
// were asked to do. Its X and Y are the client area's upper-left corner;
// the outer rectangle adds the frame tests give it.
//
// Frames are paced as a 60 Hz display with vertical sync paces them: the
// frame loop waits for each refresh and counts every frame as exactly one
// refresh period, so that a run of N frames is N/60 seconds of game time on
// any machine. Tests that only need frames to run turn pacing off
// (SetPaced(false)); frames then take the time they take.
//
// Deterministic: nothing happens unless injected. Failure switches make
// Open or CreateWindow fail on demand. RequestClose may be called from a
// signal handler: it only sets a flag, and the next Peek/Take delivers a
// Close event for the live window ahead of everything else.
// Threads: main thread, except RequestClose.
#pragma once

#include <atomic>
#include <deque>
#include <string>

#include "platform/window.h"

namespace plat {

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(const WindowDesc& desc);

  void Show() override;
  void Minimize() override;
  void Restore() override;
  void SetCursorVisible(bool visible) override;
  void ClipCursor(bool clip) override;
  void CaptureMouse(bool capture) override;
  void SetFullScreen(bool fullScreen) override;
  void GetClientSize(int* width, int* height) override;
  WindowRect GetRect() override;
  void SetRect(const WindowRect& rect) override;
  WindowRect GetFrame() override { return frame_; }

  // What the window was asked, for tests.
  const std::string& ClassName() const { return className_; }
  const std::string& Title() const { return title_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Popup() const { return popup_; }
  bool Shown() const { return shown_; }
  bool Minimized() const { return minimized_; }
  int MinimizeCount() const { return minimizeCount_; }
  int RestoreCount() const { return restoreCount_; }
  bool CursorVisible() const { return cursorVisible_; }
  bool CursorClipped() const { return cursorClipped_; }
  bool MouseCaptured() const { return mouseCaptured_; }
  bool FullScreen() const { return fullScreen_; }
  // Changes the client size (as a user dragging the frame would); no event.
  void SetClientSize(int width, int height);
  // Moves the client area's upper-left corner (as a user would); no event.
  void Move(int x, int y);
  // Gives the window a frame of these thicknesses (none by default).
  void SetFrame(const WindowRect& frame) { frame_ = frame; }
  int SetRectCount() const { return setRectCount_; }

 private:
  std::string className_;
  std::string title_;
  int x_, y_, width_, height_;
  bool popup_;
  bool shown_ = false;
  bool minimized_ = false;
  int minimizeCount_ = 0;
  int restoreCount_ = 0;
  bool cursorVisible_ = true;
  bool cursorClipped_ = false;
  bool mouseCaptured_ = false;
  bool fullScreen_ = false;
  WindowRect frame_;
  int setRectCount_ = 0;
};

class HeadlessWindowSystem : public WindowSystem {
 public:
  static constexpr int kDesktopWidth = 1920;
  static constexpr int kDesktopHeight = 1080;

  ~HeadlessWindowSystem() override;

  bool Open() override;
  void Close() override;
  void GetDesktopSize(int* width, int* height) override;
  Window* CreateWindow(const WindowDesc& desc) override;
  void DestroyWindow(Window* window) override;
  bool PeekEvent(WindowEvent* out) override;
  bool TakeEvent(WindowEvent* out) override;
  void PostQuit(int code) override;

  // Appends an event to the queue.
  void Inject(const WindowEvent& event);
  // Async-signal-safe: asks the live window to close.
  void RequestClose();

  double GetRefreshPeriod() override { return paced_ ? kRefreshPeriod : 0.0; }
  // Sleeps until the next 60 Hz boundary of the performance counter; a
  // caller later than a whole period starts the count of boundaries again
  // from now, as a display drops the refreshes nobody waited for.
  void WaitForRefresh() override;
  unsigned long long GetRefreshCount() override { return refreshes_; }

  static constexpr double kRefreshPeriod = 1.0 / 60.0;
  // On by default.
  void SetPaced(bool paced) { paced_ = paced; }
  bool IsPaced() const { return paced_; }

  void FailOpen(bool fail) { failOpen_ = fail; }
  void FailCreate(bool fail) { failCreate_ = fail; }

  // Open minus Close calls.
  int OpenCount() const { return openCount_; }
  // The live window (the last one created and not destroyed), or null.
  HeadlessWindow* LiveWindow() const { return window_; }
  int CreatedCount() const { return created_; }
  int DestroyedCount() const { return destroyed_; }
  std::size_t PendingCount() const { return queue_.size(); }

 private:
  void TakeCloseRequest();

  std::deque<WindowEvent> queue_;
  HeadlessWindow* window_ = nullptr;
  std::atomic<bool> closeRequested_{false};
  bool paced_ = true;
  long long nextRefresh_ = 0;
  unsigned long long refreshes_ = 0;
  bool failOpen_ = false;
  bool failCreate_ = false;
  int openCount_ = 0;
  int created_ = 0;
  int destroyed_ = 0;
};

// The process-wide headless service (the default current one).
HeadlessWindowSystem& DefaultHeadlessWindowSystem();

}  // namespace plat
