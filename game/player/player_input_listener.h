// PlayerInputListener: told the player's pad every tick while it is
// registered with the player controller (CoControllerWispPlayer's
// AddInputListener and RemoveInputListener); a line that waits to be
// skipped is one. The controller owns nothing: a listener removes itself
// before it goes.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

struct VirtualGamepad;

class PlayerInputListener {
public:
  virtual ~PlayerInputListener() = default;
  virtual void HandlePlayerInput(const VirtualGamepad& pad) = 0;
};
