// The headless window backend, and the current-service switch of the
// window layer.
#include <atomic>

#include "platform/window_headless.h"

#include "platform/clock.h"
#include "platform/thread.h"

namespace plat {
namespace {

std::atomic<WindowSystem*> gCurrentWindows{nullptr};

}  // namespace

HeadlessWindow::HeadlessWindow(const WindowDesc& desc)
    : className_(desc.className ? desc.className : ""),
      title_(desc.title ? desc.title : ""),
      x_(desc.x),
      y_(desc.y),
      width_(desc.width),
      height_(desc.height),
      popup_(desc.popup) {}

// Clears the minimized state without raising restoreCount_, which counts Restore calls only.
void HeadlessWindow::Show() {
  shown_ = true;
  minimized_ = false;
}

void HeadlessWindow::Minimize() {
  minimized_ = true;
  ++minimizeCount_;
}

void HeadlessWindow::Restore() {
  minimized_ = false;
  ++restoreCount_;
}

void HeadlessWindow::SetCursorVisible(bool visible) { cursorVisible_ = visible; }
void HeadlessWindow::ClipCursor(bool clip) { cursorClipped_ = clip; }
void HeadlessWindow::CaptureMouse(bool capture) { mouseCaptured_ = capture; }
void HeadlessWindow::SetFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }

void HeadlessWindow::GetClientSize(int* width, int* height) {
  if (width) *width = width_;
  if (height) *height = height_;
}

void HeadlessWindow::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void HeadlessWindow::Move(int x, int y) {
  x_ = x;
  y_ = y;
}

// x_ and y_ locate the client area, and the frame is added around it. With x_ 100, width_ 640 and
// frame sides of 8, left is 92 and right is 748; SetRect undoes this, giving 92 + 8 = 100 and 748
// - 92 - 8 - 8 = 640.
WindowRect HeadlessWindow::GetRect() {
  WindowRect rect;
  rect.left = x_ - frame_.left;
  rect.top = y_ - frame_.top;
  rect.right = x_ + width_ + frame_.right;
  rect.bottom = y_ + height_ + frame_.bottom;
  return rect;
}

void HeadlessWindow::SetRect(const WindowRect& rect) {
  ++setRectCount_;
  x_ = rect.left + frame_.left;
  y_ = rect.top + frame_.top;
  width_ = rect.right - rect.left - frame_.left - frame_.right;
  height_ = rect.bottom - rect.top - frame_.top - frame_.bottom;
}

HeadlessWindowSystem::~HeadlessWindowSystem() { delete window_; }

// Opens nest: each success needs its own Close, and a failed one leaves the count alone.
bool HeadlessWindowSystem::Open() {
  if (failOpen_) return false;
  ++openCount_;
  return true;
}

void HeadlessWindowSystem::Close() {
  if (openCount_ > 0) --openCount_;
}

void HeadlessWindowSystem::GetDesktopSize(int* width, int* height) {
  if (width) *width = kDesktopWidth;
  if (height) *height = kDesktopHeight;
}

// Needs an open system. Success deletes the previous window, so pointers to it become invalid;
// that replacement does not raise destroyed_ and leaves the queue as it was.
Window* HeadlessWindowSystem::CreateWindow(const WindowDesc& desc) {
  if (failCreate_ || openCount_ == 0) return nullptr;
  HeadlessWindow* window = new HeadlessWindow(desc);
  delete window_;  // one top-level window at a time
  window_ = window;
  ++created_;
  return window;
}

void HeadlessWindowSystem::DestroyWindow(Window* window) {
  if (!window) return;
  // Forgetting the window first keeps the destructor from deleting it a second time.
  if (window == window_) window_ = nullptr;
  delete window;
  ++destroyed_;
  // Whatever was still queued for the window goes with it.
  std::deque<WindowEvent> kept;
  // Quit is addressed to the program, not to the window, so it survives: Close, Quit, Close
  // becomes just Quit.
  for (const WindowEvent& event : queue_)
    if (event.type == WindowEventType::Quit) kept.push_back(event);
  queue_.swap(kept);
}

void HeadlessWindowSystem::TakeCloseRequest() {
  // The exchange consumes the flag once, so several requests between two polls give one Close
  // event. It is consumed even with no window, so that request cannot close a window created
  // later.
  if (!closeRequested_.exchange(false, std::memory_order_acq_rel)) return;
  if (!window_) return;
  WindowEvent close;
  close.type = WindowEventType::Close;
  queue_.push_front(close);
}

// Leaves the event queued. A close request arriving before the following TakeEvent goes to the
// front, so that call may return Close instead of the event peeked at.
bool HeadlessWindowSystem::PeekEvent(WindowEvent* out) {
  TakeCloseRequest();
  if (queue_.empty()) return false;
  if (out) *out = queue_.front();
  return true;
}

bool HeadlessWindowSystem::TakeEvent(WindowEvent* out) {
  TakeCloseRequest();
  if (queue_.empty()) return false;
  if (out) *out = queue_.front();
  queue_.pop_front();
  return true;
}

void HeadlessWindowSystem::WaitForRefresh() {
  if (!paced_) return;
  const long long frequency = PerformanceFrequency();
  // Adding 0.5 rounds to the nearest tick: 16666.67 becomes 16667.
  const long long period = static_cast<long long>(static_cast<double>(frequency) * kRefreshPeriod + 0.5);
  long long now = PerformanceCounter();
  // The first call, or one at least a whole period late, restarts the schedule at now instead of
  // rushing through missed refreshes. With a period of 16 and a refresh due at 100, arriving at
  // 110 keeps the schedule (next 116), while arriving at 120 restarts it (next 136).
  if (nextRefresh_ == 0 || now - nextRefresh_ >= period) nextRefresh_ = now;
  while (now < nextRefresh_) {
    const long long ms = (nextRefresh_ - now) * 1000 / frequency;
    // Sleeps for all but the last millisecond, since a sleep may overrun, then yields until the
    // deadline: 5 ms left means a sleep of 4.
    if (ms > 1)
      SleepMs(static_cast<std::uint32_t>(ms - 1));
    else
      YieldThread();
    now = PerformanceCounter();
  }
  nextRefresh_ += period;
  ++refreshes_;
}

void HeadlessWindowSystem::PostQuit(int code) {
  WindowEvent quit;
  quit.type = WindowEventType::Quit;
  quit.code = code;
  queue_.push_back(quit);
}

void HeadlessWindowSystem::Inject(const WindowEvent& event) { queue_.push_back(event); }

// Touches only the atomic flag; the queue has no lock, so the event itself is made by the polling
// side.
void HeadlessWindowSystem::RequestClose() {
  closeRequested_.store(true, std::memory_order_release);
}

HeadlessWindowSystem& DefaultHeadlessWindowSystem() {
  // Never destroyed: the shell may still drain it during exit.
  static HeadlessWindowSystem* system = new HeadlessWindowSystem;
  return *system;
}

WindowSystem& CurrentWindowSystem() {
  WindowSystem* system = gCurrentWindows.load(std::memory_order_acquire);
  return system ? *system : DefaultHeadlessWindowSystem();
}

void SetWindowSystem(WindowSystem* system) {
  gCurrentWindows.store(system, std::memory_order_release);
}

}  // namespace plat
