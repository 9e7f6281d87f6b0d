// What the player's mouse and pad say to the interface movies.
//
// FlashMouseQueue: the mouse events the window hands the interface, kept
// until a movie that takes input receives them (at most 64; further ones
// are dropped). OnMouse queues a button change (kind 2 down, 3 up) and
// then a move (kind 1) when the position changed; OnMouseWheel a wheel
// event (kind 4) at the packed position, three lines per notch of 120
// (toward zero). Each event is the kit's 24-byte record.
//
// UpdateNavigator: the pad navigator. Once per new pad step (the pad's
// sequence number) it sends the movie key-down/key-up pairs for the
// buttons of the 39-row table that went down or repeat (0.5 s, then 4 a
// second), left-stick direction keys the same way, held-direction key-downs
// every step, and sets "g_Navigator.buttons" (one element per row) and
// "g_Navigator.stick_x", "stick_y", "stick_rt_x", "stick_rt_y".
//
// Threads: the queue is filled on the main thread and read by whichever
// thread advances a layer, under the Flash lock (the owner's). Failures:
// none; a full queue drops the event.
#pragma once

#include "core/types.h"
#include "platform/uikit/uikit.h"

struct VirtualGamepad;

// The kit's mouse record: kind, zero, x, y, wheel delta, zero.
struct FlashMouseEvent {
  enum Kind : s32 { kMove = 1, kButtonDown = 2, kButtonUp = 3, kWheel = 4 };
  s32 kind = 0;
  s32 reserved0 = 0;
  s32 x = 0;
  s32 y = 0;
  f32 wheelDelta = 0.0f;
  s32 reserved1 = 0;
};
static_assert(sizeof(FlashMouseEvent) == 24, "the kit's mouse record is 24 bytes");

class FlashMouseQueue {
public:
  static constexpr u32 kCapacity = 64;

  void OnMouse(bool leftButtonDown, s32 y, s32 x);
  // position: x in the low, y in the high 16 bits (unsigned); wheelWord:
  // the signed wheel delta in its high 16 bits.
  void OnMouseWheel(u32 position, u32 wheelWord);

  // Hands every event, oldest first, to the view; true when there were any.
  bool Deliver(uikit::MovieView& view) const;
  void Clear() { m_count = 0; }

  u32 Count() const { return m_count; }
  const FlashMouseEvent& At(u32 index) const { return m_events[index]; }

private:
  void Push(s32 kind, s32 x, s32 y, f32 delta);

  FlashMouseEvent m_events[kCapacity];
  u32 m_count = 0;
  bool m_leftDown = false;
  s32 m_x = 0;
  s32 m_y = 0;
};

// A movie's navigator state: the last pad step it saw (-1: none yet) and
// whether pad directions arrive as arrow keys.
struct FlashNavigatorState {
  s32 lastSequence = -1;
  bool arrowKeyNavigation = true;
};

// The navigator table: the pad button of each row and its key code.
struct FlashNavigatorRow {
  s32 button;
  s32 keyCode;
};
constexpr u32 kFlashNavigatorRows = 39;
const FlashNavigatorRow* GetFlashNavigatorTable();

void UpdateNavigator(uikit::MovieView& view, FlashNavigatorState& state, const VirtualGamepad& pad);
