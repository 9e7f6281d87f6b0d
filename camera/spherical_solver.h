// SphericalCameraSolver: how the game camera's eye moves on a sphere around
// its followed target point. Each simulation step moves the three spherical
// coordinates (radius, azimuth, altitude) towards their wanted values on
// critically damped springs: immediate ideals (hints), natural ideals of
// the profile (which pull only while the target moves), the camera stick,
// the chase and strafing rule, the collision ideal that tips a camera
// pushed in by walls down towards -60 degrees, and the ground-slope pitch
// (the "heavy metal disc", HMD) sampled from the physics world's ground
// around the primary target.
//
// The solver holds the fields of the game camera controller that these
// steps read and write; the controller owns one and calls the steps in
// order: UpdateManualFlags, UpdateCollisionIdeal, SolveRadius,
// SolveAzimuth, SolveAltitude, UpdateHmdPitch. What the steps need from the
// rest of the controller (its current profile, trackers, hint state and
// world) comes in a SphericalSolverContext.
//
// Angles are in degrees, azimuth and altitude kept in (-180, 180]: the
// offset from target to eye is (sin az · sin θ, cos θ, cos az · sin θ) · r
// with θ = altitude + 90.
//
// Ownership: plain value inside its controller. Threads: the thread that
// steps the worlds. Failures: none; without a physics world the ground is
// flat (no hit), and a step never exceeds the profile's velocity limits.
#pragma once

#include "camera/camera_settings.h"
#include "core/math/spring.h"
#include "core/math/vector.h"
#include "core/types.h"

class CameraTarget;
class PhysicsWorld;

struct SphericalSolverContext {
  CameraSettings* profile = nullptr;
  // The tracker whose target point the camera looks at, and the primary
  // one (the ground slope is sampled around it).
  CameraTarget* followed = nullptr;
  CameraTarget* primary = nullptr;
  // The world's ground queries; null: no ground.
  PhysicsWorld* physics = nullptr;
  // The world's clock, seconds.
  f64 worldTime = 0.0;
  // The camera's own +Z axis (it looks along -Z), for the strafing lerp.
  vec3 cameraZAxis{0.0f, 0.0f, 1.0f};
  bool hintActive = false;
  bool hintUsesPlace = false;
  f32 hintAzimuthSpeed = 0.5f;
  f32 hintAltitudeSpeed = 0.5f;
};

class SphericalCameraSolver {
public:
  struct SlopeCell {
    s32 cellX;
    s32 cellZ;
    f32 slopeX;
    f32 slopeZ;
    f32 height;
  };
  enum : u32 { kSlopeCacheSize = 256 };

  SphericalCameraSolver();

  // Offset from the target to the eye for the coordinates; the HMD pitch
  // applies unless a hint places the camera.
  vec3 SphericalToOffset(const SphericalSolverContext& context, const vec3& spherical) const;
  // (radius, azimuth, altitude) of an offset, the HMD pitch taken back out
  // likewise.
  vec3 OffsetToSpherical(const SphericalSolverContext& context, const vec3& offset) const;
  // The plain conversions, without the pitch.
  static vec3 PlainOffset(const vec3& spherical);
  static vec3 PlainSpherical(const vec3& offset);

  void UpdateManualFlags(const SphericalSolverContext& context);
  void UpdateCollisionIdeal(const SphericalSolverContext& context);
  void SolveRadius(const SphericalSolverContext& context, f32 h);
  // previousEye: where the camera stood before this step; target: the
  // followed target point.
  void SolveAzimuth(const SphericalSolverContext& context, f32 h, const vec3& previousEye, const vec3& target);
  void SolveAltitude(const SphericalSolverContext& context, f32 h);
  // After the solvers; with h = 0 in a snap, which also settles the spring.
  void UpdateHmdPitch(const SphericalSolverContext& context, f32 h, bool snap = false);

  // The ground slope (x, z) around a point, cached one query per 3 m cell.
  vec2 GroundSlope(PhysicsWorld* physics, const vec3& point);
  // The slope (x, z) a ground normal gives: -n.x / n.y and -n.z / n.y,
  // each within [-2, 2] (a horizontal normal gives ±2, not infinities).
  static vec2 SlopeOfNormal(const vec3& normal);
  // Ground queries the slope sampler has made so far.
  u32 GetGroundQueryCount() const { return m_groundQueries; }
  void ClearSlopeCache();

  // Whether the followed tracker's live entity moved more than 0.1 since
  // its previous update.
  static bool IsTargetMoving(const SphericalSolverContext& context);

  // The axis spring step on axis i: Δv from the fourth-order step, clamped
  // to ±limit and kept as the axis acceleration; answers the new velocity.
  f32 SpringStep(s32 axis, f32 displacement, f32 velocity, f32 k, f32 limit, f32 h);

  f32 radius = 5.0f;
  f32 azimuth = 0.0f;
  f32 altitude = 0.0f;
  vec3 lastPlaced;
  vec3 velocity;
  vec3 acceleration;
  vec3 multipliers{1.0f, 1.0f, 1.0f};
  IdealSpherical collisionIdeals[3];
  bool azimuthManual = false;
  bool altitudeManual = false;
  f32 azimuthRate = 0.0f;
  f32 altitudeRate = 0.0f;
  f64 lastInputTime = -3.4028234663852886e38;
  f32 InputHoldTime = 2.0f;
  f32 stoppingFactor = 0.5f;
  f32 timeInProfile = 0.0f;
  Spring hmdPitch;
  SlopeCell slopeCache[kSlopeCacheSize];

private:
  // Displacement towards the profile's immediate / natural ideal of axis i.
  f32 ImmediateDisplacement(const SphericalSolverContext& context, s32 axis, f32 current, f32 h);
  f32 NaturalDisplacement(const SphericalSolverContext& context, s32 axis, f32 current);
  // Applies the multiplier rule: answers the stiffness factor m and scales
  // the displacement.
  f32 SpeedFactor(s32 axis, f32 speed, f32& displacement) const;
  void ResetMultiplier(const SphericalSolverContext& context, s32 axis, f32 displacement);
  bool RecentInput(const SphericalSolverContext& context, f32 rate) const;

  u32 m_groundQueries = 0;
};
