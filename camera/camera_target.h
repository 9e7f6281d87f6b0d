// CameraTarget: the point of interest a camera controller follows: a target
// entity or a fixed point, smoothed by a spring, shifted by a target offset
// and a blendable framing offset, and kept out of camera barrier volumes
// (co_camera_volume.h). The game camera keeps three (primary, secondary and
// hint) and the model-view camera one.
//
// Target point = spring value + target offset + framing offset. The spring
// pulls the smoothed position towards the raw one; it is advanced in eight
// sub-steps per update so that a stiff spring (the settings' default
// TargetSpringK is 1000) stays stable at the simulation's step sizes. With
// vertical-only set, x and z follow the target exactly and only the height
// is smoothed.
//
// Ownership: plain value; the two entity references are counted, and a
// copy holds its own counts. Threads: the thread that steps the worlds.
// Failures: none; a target entity that is gone leaves the last position.
#pragma once

#include "core/math/spring.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class CoCameraVolume;
class Entity;
struct OrientedBox3;

class CameraTarget {
public:
  CameraTarget();

  // A fixed point: the entity is let go, the spring at rest on the point;
  // with snap, an update without springs follows at once.
  void SetPosition(const vec3& point, bool snap);
  // Follows the entity from its world position; null keeps the current
  // target point as a fixed point.
  void SetTargetEntity(Entity* entity, bool snap);
  void Update(f32 dt, bool springsOn, bool snap);
  // Blends the framing offset from its current value to `offset`.
  void StartFramingBlend(const vec3& offset, f32 duration);

  vec3 GetTargetPoint() const { return spring.position + targetOffset + framingOffset; }
  // The followed entity while it lives, else null.
  Entity* GetTargetEntity() { return targetEntity.Get(); }

  // Confines a move from p0 to p1 against one barrier box (in world space):
  // a target outside that would enter it stops 0.01 outside the face it
  // reached. Answers the confined position.
  static vec3 ConfineToBarrier(const vec3& p0, const vec3& p1, const OrientedBox3& box);
  // A volume's local box placed by its owner's world rotation and position;
  // false when the owner has no transform.
  static bool BarrierBox(CoCameraVolume& volume, OrientedBox3& out);

  EntityRef owner;
  EntityRef targetEntity;
  vec3 position;
  vec3 facing;
  vec3 previousPosition;
  vec3 previousFacing;
  Spring3 spring;
  bool springEnabled = false;
  bool verticalOnly = false;
  bool framingBlendActive = false;
  EaseRamp framingBlend;
  vec3 framingOffsetStart;
  vec3 framingOffsetEnd;
  vec3 targetOffset;
  vec3 framingOffset;

private:
  void ConfineToBarriers();
};
