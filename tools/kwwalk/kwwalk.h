// kwwalk: writes the sample data's recorded walk ("Walk.input"), the input
// recording that data/Replays/Walk plays back. It is made the way the
// lockstep gateway records a match: the recording header (magic, version,
// the match seed, two zero words), the game's setup record of one human
// player, then one row a tick, each the player's heartbeat packed from a
// controller state. The rows come from a short list of steps, each a
// number of ticks with the left stick and the buttons held.
//
// Ownership: plain values. Threads: any one thread. Failures: a stream
// that refuses bytes makes WriteWalkRecording answer false.
#pragma once

#include <string>

#include "core/containers/array.h"
#include "core/types.h"

namespace kwwalk {

// The match seed the walk's header keeps.
constexpr u32 kWalkSeed = 20261216;

struct WalkStep {
  u32 ticks;
  // The left stick, x right and y forward (relative to the camera), -1..1.
  f32 stickX;
  f32 stickY;
  // Virtual-gamepad buttons (a bit per BUTTON_ index): held through the
  // step, or with `every` above 1 tapped on the last tick of every `every`
  // ticks.
  u64 buttons;
  u32 every;
};

// The walk: from the player start the stick turns her (her camera swings
// round with her) until she faces the hill south-east of the fountain,
// then walks her straight up its slope, with the interaction button tapped
// every eight ticks: she opens the chests as she comes within reach.
const Array<WalkStep>& SampleWalkSteps();

// The whole recording of `steps`, appended to `out`.
bool WriteWalkRecording(const Array<WalkStep>& steps, Array<u8>& out);

// Writes the sample walk to `path`; false, with a reason, when it cannot.
bool WriteSampleWalkFile(const std::string& path, std::string* error);

}  // namespace kwwalk
