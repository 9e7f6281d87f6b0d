// BlendNode_LookAt: a procedural node that turns one joint (a head, an
// eye) toward a target point or direction, in world or model space.
//
// The look engages while the target lies inside the acquisition cone
// (pitch and yaw from the joint's rest look direction) and releases
// outside it, by 1/9 per evaluation; the look direction turns at most 4.5
// degrees per evaluation and is clamped to the pitch and yaw limits. A
// joint scaled below 0.99999 is left alone; a target too close to give a
// direction reuses the last one. Callers set the target, the two space
// flags and the limits directly. Threads and ownership: see
// blend_node_procedural.h.
#pragma once

#include "anim/blend/blend_node_procedural.h"

class BlendNode_LookAt : public BlendNode_OneJointProc {
public:
  // lookAxis: the joint's look direction in its own frame; up rolls the
  // look about it.
  BlendNode_LookAt(const Name& jointName, const vec3& lookAxis, const vec3& up);

  void Bind(Skeleton* target) override;
  void Apply(f32* claimed, Skeleton* skeleton) override;

  quat axisRotation;
  quat restRotation;
  vec3 lookAxis;
  vec3 restUp{0, 1, 0};
  vec3 target;
  vec3 lastDirection;
  f32 pitchClamp = 60.0f;
  f32 pitchAcquire = 60.0f;
  f32 yawClamp = 90.0f;
  f32 yawAcquire = 90.0f;
  f32 engage = 1.0f;
  u8 targetInWorld = 0;
  u8 targetIsDirection = 1;
  u8 hasLastDirection = 0;

  // The largest turn of the look direction per evaluation, in degrees.
  static constexpr f32 kMaxTurnDegrees = 4.5f;
};
