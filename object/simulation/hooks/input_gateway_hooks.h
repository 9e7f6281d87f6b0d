// InputGatewayHooks: what a step of the game world asks of the lockstep
// input gateway of the current game session.
//
// The object model holds one registration slot for this interface
// (SetInputGatewayHooks, object/simulation/simulation_hooks.h) that starts with an
// instance of this class, whose operations do nothing: without a network
// session the game world steps on no input at all. The session code
// installs its gateway adapter at start-up and keeps it alive until it
// removes it again (null restores the do-nothing instance).
//
// Threads: called on the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/types.h"

class InputGatewayHooks {
public:
  virtual ~InputGatewayHooks() = default;

  // First thing of a game-world step: the gateway takes the complete input
  // row of the next tick, unpacks it onto the players' simulation-side
  // gamepads and sets its in-step flag.
  virtual void BeginGameStep() {}
  // Last thing of a game-world step: the in-step flag is cleared.
  virtual void EndGameStep() {}
  // The current gateway's in-step flag (0 without a gateway). Work done on
  // the game world's behalf outside its step (the tile manager moving its
  // window) raises it and puts the old value back.
  virtual u8 GetInStepFlag() { return 0; }
  virtual void SetInStepFlag(u8 value) { (void)value; }
};
