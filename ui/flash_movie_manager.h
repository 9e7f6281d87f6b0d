// FlashMovieManager: the user interface's movie layer.
//
// For now it holds what the input devices hand it: a queue of mouse events
// (left-button changes, moves and wheel notches) that the movies read on
// their next Advance. At most 64 events wait per frame; further ones are
// dropped until Advance empties the queue.
//
// Lifetime: one global manager, made during the application's start-up and
// deleted at its shutdown; FlashMovieManager::Get() is null outside that
// span (the input devices then hand it nothing).
// Threads: main thread.
// Failures: a full queue drops the event silently.
#pragma once

#include "core/types.h"

struct FlashMouseEvent {
  enum Type : u8 { kMove = 0, kButton = 1, kWheel = 2 };
  Type type;
  bool leftDown;  // kButton: the new state of the left button
  s32 x;
  s32 y;
  s32 lines;  // kWheel: lines to scroll, positive away from the user
};

class FlashMovieManager {
public:
  static constexpr u32 kMaxMouseEvents = 64;

  FlashMovieManager();
  ~FlashMovieManager();
  FlashMovieManager(const FlashMovieManager&) = delete;
  FlashMovieManager& operator=(const FlashMovieManager&) = delete;

  static FlashMovieManager* Get();

  // Queues a button event when the left button changed, then a move event
  // when the position changed since the last call.
  void QueueMouseState(bool leftDown, s32 y, s32 x);
  // Queues a wheel event at the pointer's client position: delta / 120
  // notches (integer division), three lines per notch.
  void QueueMouseWheel(s32 x, s32 y, s32 wheelDelta);

  u32 GetMouseEventCount() const { return m_mouseCount; }
  const FlashMouseEvent& GetMouseEvent(u32 index) const { return m_mouse[index]; }

  // Steps the movies of a layer; the queued mouse events are handed to them
  // and the queue is emptied.
  void Advance(f32 dt, s32 layer);

private:
  bool Push(const FlashMouseEvent& event);

  FlashMouseEvent m_mouse[kMaxMouseEvents];
  u32 m_mouseCount = 0;
  s32 m_lastX = 0;
  s32 m_lastY = 0;
  bool m_lastLeftDown = false;
  bool m_havePosition = false;
};
