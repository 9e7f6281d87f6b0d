// The choices the animated locomotion makes from numbers alone: which idle
// a draw picks, which stop clip fits the walk cycle's phase, which turn
// clip covers an angle and how fast it plays, the current speeds of the
// four directions, the ground material a footstep sounds on, and the
// clamps of the turning attributes. Kept apart from the components so that
// each rule is tested on its own.
//
// Plain functions of their arguments: any thread, no failures; an empty
// list chooses nothing (-1).
#pragma once

#include "anim/resource/stance.h"
#include "core/types.h"
#include "physics/collision_filter.h"

// "Root": the joint motion, turn, breathe and idle clips play from.
const Name& LocomotionRootJoint();

// The idle a draw r in [0, 1] picks: walking the entries in order, the
// first whose running sum of probabilities exceeds r; -1 for none.
s32 ChooseIdle(const Array<Stance::IdleAnim>& idles, f32 r);

// The last stop entry whose phase fraction f satisfies -0.05 < p - f < 0.1
// for the cycle phase p; -1 for none (the stop waits for a later phase).
s32 ChooseStopEntry(const Array<Stance::TimedAnim>& stops, f32 phase);

// One turn clip as the choice sees it: loaded, its length in seconds and
// its root turn rate in radians per second.
struct TurnClipFacts {
  bool loaded = false;
  f32 length = 0;
  f32 turnRate = 0;
};
// The first loaded clip whose whole turn (length × |turn rate|, in
// degrees) reaches the angle; -1 for none.
s32 ChooseTurnClip(const TurnClipFacts* clips, u32 count, f32 angleDegrees);
// The playback rate of a turn in place: min(maxAngularVelocity, angle /
// dt, 180 / dt) over the clip's turn speed in degrees per second (0 for a
// clip that does not turn).
f32 TurnClipRate(f32 maxAngularVelocity, f32 angleDegrees, f32 dt, f32 clipTurnRate);

// The ground a footstep sounds on: the body's own material unless it is
// kPMT_Num, else the character's ground material unless it is kPMT_None,
// else the surface found below the foot. A material with no entry in the
// effect table (other than none) counts as dirt.
PhysicalMaterialType FootstepMaterial(PhysicalMaterialType own, PhysicalMaterialType ground,
                                      PhysicalMaterialType surface, const bool* tableHasEntry);

// Forward, backward, left and right.
struct DirectionSpeeds {
  f32 forward = 0, backward = 0, left = 0, right = 0;
};
// The current speeds: all 0 without a forward motion blend, a stance, or
// while attached; else the given ground speeds, or (without them) the
// fastest forward or backward cycle for all four and the fastest strafe
// cycle for the sides; then every stance override other than -1.
struct SpeedSources {
  bool hasForwardMotion = false;
  bool hasStance = false;
  bool attached = false;
  bool hasGroundSpeeds = false;
  f32 groundSpeeds[5] = {-1, -1, -1, -1, -1};  // indexed by MoveDirection
  f32 fastestForwardCycle = 0;                 // of either list
  bool hasStrafeMotion = false;
  f32 fastestStrafeCycle = 0;                  // of either list
  const f32* stanceOverrides = nullptr;        // 5, or null
};
DirectionSpeeds ComputeDirectionSpeeds(const SpeedSources& sources);

// The scale of a motion list's root motion: the ground speed of its
// direction over the forward one, when ground speeds are given and the
// forward one is positive; else 1.
f32 GroundSpeedRatio(bool hasGroundSpeeds, const f32* groundSpeeds, s32 direction);

// Turning-attribute storage: the cosine of the clamped angle, and back.
// MaxMovingTurnAngle: [5, 180]. MaxMovementAngle: -1 kept (no limit), else
// [5, 175]. MinSlidingTurnAngle: off (-2) outside [0, 180], else [90, 180].
f32 MovingTurnAngleCosine(f32 degrees);
f32 MovementAngleCosine(f32 degrees);
f32 SlidingTurnAngleCosine(f32 degrees);
// The angle of a stored cosine in degrees; the sliding turn's off (-2)
// reads back as -1.
f32 AngleOfCosine(f32 cosine);
