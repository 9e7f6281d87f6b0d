// Debug control of cutscene entities: one step of steering an actor of a
// preview cutscene (or, with the right shoulder held, the viewer's camera)
// with the pad, for staging cutscenes.
//
// The left stick moves the target on the ground plane along the viewer
// camera's heading, the d-pad raises and lowers it, the right shoulder's
// partner (left shoulder) drops it onto the ground instead; the right stick
// turns it (cameras also pitch) or, for a projected light, aims it, with
// X and B rolling the light's up vector. The triggers scale the speeds
// (right: faster, left: slower); released, the target moves 10 units and
// turns 90 degrees a second at full deflection.
//
// Threads: the main thread, inside the cutscene manager's tick. Failures:
// no entity, no viewer camera or a target without a transform make the
// step do nothing.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class CoCamera;
class Entity;

struct CutsceneDebugPad {
  vec2 leftStick;
  vec2 rightStick;
  f32 leftTrigger = 0.0f;
  f32 rightTrigger = 0.0f;
  bool buttonB = false;
  bool buttonX = false;
  bool shoulderLeft = false;
  bool shoulderRight = false;
  bool dpadUp = false;
  bool dpadRight = false;
  bool dpadDown = false;
  bool dpadLeft = false;
};

// The ground's height under a point; false where there is none.
using CutsceneGroundQuery = bool (*)(const vec3& position, f32* height);

void ControlCutsceneEntity(Entity* controlled, CoCamera* viewer, const CutsceneDebugPad& pad, f32 dt,
                           CutsceneGroundQuery ground);
