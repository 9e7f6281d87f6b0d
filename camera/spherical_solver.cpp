/*
 * Moves an orbit camera held as radius, azimuth and altitude, with angles in degrees. For each
 * axis a displacement, the current value minus the wanted one, comes from an immediate ideal, a
 * natural ideal or, for the angles, the input rate; SpeedFactor scales it and a damped spring or a
 * direct step applies it. UpdateManualFlags must run before UpdateCollisionIdeal, and that before
 * SolveAltitude, for each to see values of the same step. The hmdPitch spring, driven by the
 * ground slope, shifts the altitude in the conversions and can change the wanted radius.
 */
#include "camera/spherical_solver.h"

#include <climits>
#include <cmath>

#include "camera/camera_target.h"
#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "physics/physics_world.h"

namespace {

constexpr f32 kDegreesToRadians = 0.017453292f;
constexpr f32 kRadiansToDegrees = 57.29578f;
// Dead zone shared by displacements and velocities; without it the springs would creep towards
// their ideals in ever smaller steps.
constexpr f32 kSmallDisplacement = 0.005f;
constexpr f32 kSlopeCell = 3.0f;
// Five cells of 3 units reach 15 units, the distance at which the weight in GroundSlope falls to
// zero. The two constants and that 15 belong together.
constexpr s32 kSlopeReach = 5;

// Zero has no sign here, so a resting axis or a zero displacement never matches.
bool SameSign(f32 a, f32 b) { return (a > 0.0f && b > 0.0f) || (a < 0.0f && b < 0.0f); }

f32 ClampVelocity(f32 v, f32 limit) {
  v = Math::Clamp(v, -limit, limit);
  return std::fabs(v) < kSmallDisplacement ? 0.0f : v;
}

// Half away from zero.
s32 RoundCell(f32 x) { return static_cast<s32>(x < 0.0f ? x - 0.5f : x + 0.5f); }

// -numerator / denominator, ±1e9 for a vanishing denominator, clamped to ±2.
f32 SlopeComponent(f32 numerator, f32 denominator) {
  // A normal with 0.6 along the axis and 0.8 upwards gives -0.75: the ground falls as the
  // coordinate grows. The large values for a near-vertical face end up as 2 or -2 after the clamp.
  f32 slope;
  if (std::fabs(denominator) < Math::kDivisionGuard)
    slope = numerator == 0.0f ? 0.0f : (numerator > 0.0f ? -Math::kLarge : Math::kLarge);
  else
    slope = -numerator / denominator;
  return Math::Clamp(slope, -2.0f, 2.0f);
}

}  // namespace

SphericalCameraSolver::SphericalCameraSolver() {
  collisionIdeals[kCAMAXIS_Altitude].Speed = 0.6f;
  hmdPitch.stiffness = 50.0f;
  hmdPitch.damping = 1.0f;
  ClearSlopeCache();
}

void SphericalCameraSolver::ClearSlopeCache() {
  // INT_MAX is no cell that GroundSlope looks up in practice, so every slot misses on first use
  // and is filled from the physics world.
  for (SlopeCell& cell : slopeCache) cell = {INT_MAX, INT_MAX, 0.0f, 0.0f, 0.0f};
}

// Altitude is turned into a polar angle measured from +y, so 0 is level and a positive altitude
// points the offset downwards. (4, 0, 30) gives an angle of 120 degrees and an offset of about (0,
// -2, 3.46).
vec3 SphericalCameraSolver::PlainOffset(const vec3& s) {
  const f32 theta = (s.z + 90.0f) * kDegreesToRadians;
  const f32 az = s.y * kDegreesToRadians;
  const f32 sinTheta = std::sin(theta);
  return vec3(std::sin(az) * sinTheta * s.x, std::cos(theta) * s.x, std::cos(az) * sinTheta * s.x);
}

// Inverse of PlainOffset, with the azimuth running from +z towards +x. A vanishing vector skips
// the division and comes out as straight up or down, and the clamp keeps rounding from pushing the
// cosine outside the domain of acos.
vec3 SphericalCameraSolver::PlainSpherical(const vec3& v) {
  const f32 r = v.Length();
  const f32 az = std::atan2(v.x, v.z) * kRadiansToDegrees;
  f32 c;
  if (r < Math::kDivisionGuard)
    c = v.y < 0.0f ? -Math::kLarge : Math::kLarge;
  else
    c = v.y / r;
  c = Math::Clamp(c, -1.0f, 1.0f);
  const f32 alt = WrapAngleDegrees(std::acos(c) * kRadiansToDegrees - 90.0f);
  return vec3(r, az, alt);
}

vec3 SphericalCameraSolver::SphericalToOffset(const SphericalSolverContext& context, const vec3& spherical) const {
  vec3 s = spherical;
  const f32 p = hmdPitch.value;
  // The pitch is subtracted here and added back in OffsetToSpherical, so the two undo each other
  // only while neither clamp takes effect. Altitude -20 with pitch 10 becomes -30; with a
  // MinAltitude of -25 it stops at -25 and converts back to -15.
  if (std::fabs(p) > 0.001f && !(context.hintActive && context.hintUsesPlace) && context.profile != nullptr)
    s.z = std::min(context.profile->MaxAltitude, std::max(context.profile->MinAltitude, s.z - p));
  return PlainOffset(s);
}

vec3 SphericalCameraSolver::OffsetToSpherical(const SphericalSolverContext& context, const vec3& offset) const {
  vec3 s = PlainSpherical(offset);
  const f32 p = hmdPitch.value;
  if (std::fabs(p) > 0.001f && !(context.hintActive && context.hintUsesPlace) && context.profile != nullptr)
    s.z = std::min(context.profile->MaxAltitude, std::max(context.profile->MinAltitude, s.z + p));
  return s;
}

bool SphericalCameraSolver::IsTargetMoving(const SphericalSolverContext& context) {
  CameraTarget* followed = context.followed;
  if (followed == nullptr || followed->GetTargetEntity() == nullptr) return false;
  // This is a distance between two recorded positions, not a speed, so the result depends on how
  // often the followed target records them.
  return (followed->position - followed->previousPosition).Length() > 0.1f;
}

bool SphericalCameraSolver::RecentInput(const SphericalSolverContext& context, f32 rate) const {
  // Input still counts after the stick or mouse has come to rest: with a hold time of 2 and the
  // last input at 10 seconds, it is recent up to and including 12.
  return std::fabs(rate) > 0.01f || static_cast<f64>(InputHoldTime) >= context.worldTime - lastInputTime;
}

// One fourth-order Runge-Kutta step of a critically damped spring, c being 2 * sqrt(k). Only the
// velocity is advanced; the caller integrates the position. limit bounds the velocity change of
// one step, not a rate per second. With x = 1, v = 0, k = 4 and h = 0.1 the result is about -0.33.
f32 SphericalCameraSolver::SpringStep(s32 axis, f32 x, f32 v, f32 k, f32 limit, f32 h) {
  const f32 c = 2.0f * std::sqrt(k);
  const f32 a1 = (-k * x - c * v) * h;
  const f32 a2 = (-k * (x + (v + a1 / 2.0f) * h / 2.0f) - c * (v + a1 / 2.0f)) * h;
  const f32 a3 = (-k * (x + (v + a2 / 2.0f) * h / 2.0f) - c * (v + a2 / 2.0f)) * h;
  const f32 a4 = (-k * (x + (v + a3) * h) - c * (v + a3)) * h;
  const f32 dv = Math::Clamp((a1 + a4) / 6.0f + (a2 + a3) / 3.0f, -limit, limit);
  (&acceleration.x)[axis] = dv;
  return v + dv;
}

// A factor of at least 1 is returned to stiffen the spring, while a smaller one shortens the
// displacement and returns 1. With a multiplier of 1 and a displacement of 10, speed 2 gives
// factor 2 and leaves 10, but speed 0.6 gives factor 1 and leaves 6.
f32 SphericalCameraSolver::SpeedFactor(s32 axis, f32 speed, f32& displacement) const {
  f32 m = (&multipliers.x)[axis] * speed;
  if (m < 1.0f) {
    displacement *= m;
    m = 1.0f;
  }
  if (std::fabs(displacement) < kSmallDisplacement) displacement = 0.0f;
  return m;
}

void SphericalCameraSolver::ResetMultiplier(const SphericalSolverContext& context, s32 axis, f32 displacement) {
  // A multiplier lasts until its axis has arrived, then falls back to 1. A hint that uses a place
  // keeps its multipliers even after arrival.
  if (std::fabs(displacement) < 1e-5f && !(context.hintActive && context.hintUsesPlace))
    (&multipliers.x)[axis] = 1.0f;
}

f32 SphericalCameraSolver::ImmediateDisplacement(const SphericalSolverContext& context, s32 axis, f32 current,
                                                 f32 h) {
  TransientIdealSpherical& ideal = context.profile->ImmediateIdealSettings[axis];
  const f32 diff = current - ideal.Ideal;
  const f32 tolerance =
      axis != kCAMAXIS_Radius && context.profile->SphericalSprings[axis].Enabled ? 3.0f : 0.1f;
  // Inside the tolerance the axis counts as arrived and time is collected; outside it HeldTime is
  // kept, not reset. With a HoldTime of 0.5 and steps of 0.25, two calls fill the time and the
  // third switches the ideal off in the profile itself.
  if (std::fabs(diff) >= tolerance) return diff;
  if (ideal.HeldTime >= ideal.HoldTime) {
    ideal.Enabled = false;
    ideal.ReleasedByInput = true;
  } else {
    ideal.HeldTime += h;
  }
  return 0.0f;
}

f32 SphericalCameraSolver::NaturalDisplacement(const SphericalSolverContext& context, s32 axis, f32 current) {
  const CameraSettings& profile = *context.profile;
  // Starting from the current value means no pull by default. Azimuth and altitude are thus left
  // where the player put them while the target stands still, apart from the collision ideal and
  // the first two seconds in a profile.
  f32 wanted = current;
  if (axis == kCAMAXIS_Radius || IsTargetMoving(context) || collisionIdeals[axis].Enabled ||
      (axis == kCAMAXIS_Altitude && timeInProfile < 2.0f))
    wanted = profile.NaturalIdealSettings[axis].Ideal;
  if (axis == kCAMAXIS_Radius && profile.HeavyMetalDiscAffectsRadius) {
    const f32 p = hmdPitch.value;
    const Range<f32>& inner = profile.HMDInnerRadiusPitchRange;
    if (p < inner.min) {
      // The offset fades in from the inner edge to the outer one. With an inner minimum of -10 and
      // an outer one of -30, a pitch of -20 adds half of HMDRadiusOffsets.min.
      const f32 f = Math::Clamp((p - inner.min) / (profile.HMDPitchRange.min - inner.min), 0.0f, 1.0f);
      wanted += profile.HMDRadiusOffsets.min * f;
    } else if (p > inner.max) {
      const f32 f = Math::Clamp((p - inner.max) / (profile.HMDPitchRange.max - inner.max), 0.0f, 1.0f);
      wanted += profile.HMDRadiusOffsets.max * f;
    }
  }
  // Taking the smaller value lets the collision ideal only lower the altitude; a natural ideal
  // that is already lower stays in force.
  if (axis == kCAMAXIS_Altitude && collisionIdeals[axis].Enabled)
    wanted = std::min(wanted, collisionIdeals[axis].Ideal);
  return current - wanted;
}

// A manual flag outlives the input that set it and is cleared only once the target moves without
// input on that axis. altitudeManual holds off the collision ideal for that whole time.
void SphericalCameraSolver::UpdateManualFlags(const SphericalSolverContext& context) {
  const bool moving = IsTargetMoving(context);
  if (std::fabs(azimuthRate) > 0.01f)
    azimuthManual = true;
  else if (moving)
    azimuthManual = false;
  if (std::fabs(altitudeRate) > 0.01f)
    altitudeManual = true;
  else if (moving)
    altitudeManual = false;
}

void SphericalCameraSolver::UpdateCollisionIdeal(const SphericalSolverContext& context) {
  const CameraSettings& profile = *context.profile;
  collisionIdeals[kCAMAXIS_Radius].Enabled = false;
  collisionIdeals[kCAMAXIS_Azimuth].Enabled = false;
  IdealSpherical& ideal = collisionIdeals[kCAMAXIS_Altitude];
  ideal.Enabled = false;
  if (!profile.UseAltitudeObstacleAvoidance || altitudeManual) return;
  const IdealSpherical& naturalRadius = profile.NaturalIdealSettings[kCAMAXIS_Radius];
  const f32 c = naturalRadius.Enabled ? std::min(naturalRadius.Ideal, 4.0f) : 4.0f;
  // Requiring c above 1 keeps the divisor below positive. At radius c or beyond there is no
  // crowding, and the ideal stays disabled.
  if (!(radius < c) || !(c > 1.0f)) return;
  const f32 r = std::max(radius, 1.0f);
  const f32 e = (std::min(r, c) - 1.0f) / (c - 1.0f);
  const f32 natural = profile.NaturalIdealSettings[kCAMAXIS_Altitude].Ideal;
  // The ideal runs from -60 at radius 1 or less to the natural altitude at radius c. With c = 4, a
  // natural altitude of -10 and radius 2.5, e is 0.5 and the result is 0.75 * -50 - 10 = -47.5.
  ideal.Ideal = (1.0f - e * e) * (-60.0f - natural) + natural;
  ideal.Enabled = true;
}

void SphericalCameraSolver::SolveRadius(const SphericalSolverContext& context, f32 h) {
  CameraSettings& profile = *context.profile;
  const bool placed = context.hintActive && context.hintUsesPlace;
  const IdealSpherical& natural = profile.NaturalIdealSettings[kCAMAXIS_Radius];
  const TransientIdealSpherical& immediate = profile.ImmediateIdealSettings[kCAMAXIS_Radius];
  f32 displacement = 0.0f;
  f32 speed = 1.0f;
  // This case goes before both ideals. With a MaxAltitude of 40, altitude 20 and a natural radius
  // of 5 the wanted radius is 0.5 * 3 + 2 = 3.5.
  if (profile.EnableAltitudeRadiusAdjustment && !placed && altitude > 10.0f) {
    // Pulled in linearly towards 2 m at the highest altitude.
    displacement =
        radius - ((profile.MaxAltitude - altitude) / profile.MaxAltitude * (natural.Ideal - 2.0f) + 2.0f);
    speed = 2.0f;
  } else if (immediate.Enabled) {
    speed = immediate.Speed;
    displacement = ImmediateDisplacement(context, kCAMAXIS_Radius, radius, h);
  } else if (natural.Enabled) {
    displacement = NaturalDisplacement(context, kCAMAXIS_Radius, radius);
    speed = natural.Speed;
  }
  const f32 m = SpeedFactor(kCAMAXIS_Radius, speed, displacement);
  // Read again because ImmediateDisplacement may just have switched its ideal off; with no natural
  // ideal either, the radius is then left alone.
  if (natural.Enabled || profile.ImmediateIdealSettings[kCAMAXIS_Radius].Enabled) {
    if (profile.SphericalSprings[kCAMAXIS_Radius].Enabled) {
      f32 v = SpringStep(kCAMAXIS_Radius, displacement, velocity.x,
                         profile.SphericalSprings[kCAMAXIS_Radius].Strength * m, profile.MaxSphericalAccel.x, h);
      v = ClampVelocity(v, profile.MaxSphericalVelocity.x);
      // A velocity with the sign of the displacement leads away from the ideal, so under a hint it
      // is stopped at once.
      if (context.hintActive && SameSign(v, displacement)) {
        v = 0.0f;
        acceleration.x = 0.0f;
      }
      velocity.x = v;
      radius += v * h;
    } else {
      // Without a spring the axis jumps by the whole displacement, so a speed above 1 has no
      // effect here and one below 1 covers only part of the way.
      radius -= displacement;
    }
  }
  ResetMultiplier(context, kCAMAXIS_Radius, displacement);
}

void SphericalCameraSolver::SolveAzimuth(const SphericalSolverContext& context, f32 h, const vec3& previousEye,
                                         const vec3& target) {
  CameraSettings& profile = *context.profile;
  const bool recent = RecentInput(context, azimuthRate);
  // Recent input suspends the ideals so that they do not fight the player; an active hint pulls
  // regardless.
  const bool mayPull = !recent || context.hintActive;
  const bool springOn = profile.SphericalSprings[kCAMAXIS_Azimuth].Enabled;
  const bool chasing = profile.EnableTargetChase && profile.StrafingFactor < 1.0f;
  f32 displacement = 0.0f;
  f32 speed = 1.0f;
  bool freeMode = false;
  if (profile.ImmediateIdealSettings[kCAMAXIS_Azimuth].Enabled && mayPull) {
    speed = context.hintActive ? context.hintAzimuthSpeed : profile.ImmediateIdealSettings[kCAMAXIS_Azimuth].Speed;
    displacement = ImmediateDisplacement(context, kCAMAXIS_Azimuth, azimuth, h);
    // Takes the shorter way round: azimuth 170 with ideal -170 differs by 340, which becomes -20,
    // so the camera turns 20 degrees across the seam.
    if (displacement > 180.0f)
      displacement -= 360.0f;
    else if (displacement < -180.0f)
      displacement += 360.0f;
  } else if (profile.NaturalIdealSettings[kCAMAXIS_Azimuth].Enabled && mayPull) {
    displacement = NaturalDisplacement(context, kCAMAXIS_Azimuth, azimuth);
    speed = profile.NaturalIdealSettings[kCAMAXIS_Azimuth].Speed;
  } else {
    freeMode = true;
    if (chasing && !recent) {
      // Where the previous eye lies around the current target.
      f32 chase = std::atan2(previousEye.x - target.x, previousEye.z - target.z) * kRadiansToDegrees;
      if (std::fabs(chase - azimuth) < kSmallDisplacement) chase = azimuth;
      // Near the seam at 180 degrees the chase angle is moved onto the azimuth's side before
      // blending. For azimuth 170 and chase -170 it becomes 190; otherwise the blend would swing
      // through 0.
      if (((chase < 0.0f) != (azimuth < 0.0f)) && std::fabs(chase) > 90.0f && std::fabs(azimuth) > 90.0f)
        chase += chase < 0.0f ? 360.0f : -360.0f;
      f32 t = profile.StrafingFactor;
      const Range<f32>& range = profile.StrafingLerpFacingRange;
      Entity* followedEntity = context.followed != nullptr ? context.followed->GetTargetEntity() : nullptr;
      CoTransform* followedTransform = followedEntity != nullptr ? followedEntity->GetComponent<CoTransform>() : nullptr;
      if (range.max - range.min > 0.0f && followedTransform != nullptr) {
        vec3 flat(context.cameraZAxis.x, 0.0f, context.cameraZAxis.z);
        flat.Normalize();
        const f32 d = vec3::Dot(flat, followedTransform->GetZAxis());
        if (d > range.min) {
          const f32 s = std::min((d - range.min) / (range.max - range.min), 1.0f);
          // The more the camera's flattened z axis agrees with the target's, the closer t gets to
          // MinStrafingFactor. With factors 0.8 and 0.2, a range of 0.5 to 1 and d = 0.75, s is
          // 0.5 and t is 0.5.
          t = (1.0f - s) * t + profile.MinStrafingFactor * s;
        }
      }
      // t is the share of the old azimuth that is kept: 0 leaves the eye in its previous direction
      // from the target, while values near 1 carry the eye along with the target.
      azimuth = (1.0f - t) * chase + t * azimuth;
    }
    f32 factor = springOn ? 3.75f : 0.5f;
    if (chasing && std::fabs(azimuthRate) < 0.01f) factor *= 20.0f;
    displacement = azimuthRate * factor;
  }
  const f32 m = SpeedFactor(kCAMAXIS_Azimuth, speed, displacement);
  if (springOn) {
    f32 v = SpringStep(kCAMAXIS_Azimuth, displacement, velocity.y,
                       profile.SphericalSprings[kCAMAXIS_Azimuth].Strength * m, profile.MaxSphericalAccel.y, h);
    // The spring pushes against the sign of the displacement, so a velocity with the sign of the
    // input rate is left over from an opposite turn. It is braked, as is any velocity once the
    // input has ended.
    if (freeMode && (std::fabs(azimuthRate) < 0.001f || SameSign(azimuthRate, v))) v = (1.0f - stoppingFactor) * v;
    v = ClampVelocity(v, profile.MaxSphericalVelocity.y);
    if (context.hintActive && h > 0.0f) {
      if (displacement > 0.0f && displacement < v * h) {
        v = displacement / h;
        acceleration.y = 0.0f;
      } else if (displacement == 0.0f) {
        v = 0.0f;
        acceleration.y = 0.0f;
      } else if (displacement < 0.0f && displacement > v * h) {
        v = displacement / h;
        acceleration.y = 0.0f;
      }
    }
    velocity.y = v;
    azimuth = WrapAngleDegrees(azimuth + v * h);
  } else {
    azimuth = WrapAngleDegrees(azimuth - displacement);
  }
  // A YawClamp of -1 means no limit.
  if (profile.YawClamp != -1.0f) azimuth = ClampAngleDegrees(azimuth, -profile.YawClamp, profile.YawClamp);
  ResetMultiplier(context, kCAMAXIS_Azimuth, displacement);
}

void SphericalCameraSolver::SolveAltitude(const SphericalSolverContext& context, f32 h) {
  CameraSettings& profile = *context.profile;
  const bool recent = RecentInput(context, altitudeRate);
  const bool mayPull = !recent || context.hintActive;
  const bool placed = context.hintActive && context.hintUsesPlace;
  const bool springOn = profile.SphericalSprings[kCAMAXIS_Altitude].Enabled;
  f32 displacement = 0.0f;
  f32 speed = 1.0f;
  bool freeMode = false;
  if (profile.ImmediateIdealSettings[kCAMAXIS_Altitude].Enabled && mayPull) {
    speed =
        context.hintActive ? context.hintAltitudeSpeed : profile.ImmediateIdealSettings[kCAMAXIS_Altitude].Speed;
    displacement = ImmediateDisplacement(context, kCAMAXIS_Altitude, altitude, h);
  } else if (profile.NaturalIdealSettings[kCAMAXIS_Altitude].Enabled && mayPull) {
    displacement = NaturalDisplacement(context, kCAMAXIS_Altitude, altitude);
    // The speed follows the source of the ideal, so obstacle avoidance can move at its own pace.
    speed = collisionIdeals[kCAMAXIS_Altitude].Enabled ? collisionIdeals[kCAMAXIS_Altitude].Speed
                                                       : profile.NaturalIdealSettings[kCAMAXIS_Altitude].Speed;
  } else {
    freeMode = true;
    displacement = altitudeRate * (springOn ? 1.125f : 0.15f);
  }
  const f32 m = SpeedFactor(kCAMAXIS_Altitude, speed, displacement);
  if (springOn) {
    f32 v = SpringStep(kCAMAXIS_Altitude, displacement, velocity.z,
                       profile.SphericalSprings[kCAMAXIS_Altitude].Strength * m, profile.MaxSphericalAccel.z, h);
    if (freeMode && (std::fabs(altitudeRate) < 0.001f || SameSign(altitudeRate, v))) v = (1.0f - stoppingFactor) * v;
    v = ClampVelocity(v, profile.MaxSphericalVelocity.z);
    if (context.hintActive && SameSign(v, displacement)) {
      v = 0.0f;
      acceleration.z = 0.0f;
    }
    velocity.z = v;
    // Stopping at 80 degrees keeps the eye off the poles, where the azimuth no longer shows in the
    // offset. A hint that uses a place may leave the profile's limits but not these.
    altitude = Math::Clamp(altitude + v * h, -80.0f, 80.0f);
    if (!placed)
      altitude = Math::Clamp(altitude, std::max(profile.MinAltitude, -80.0f), std::min(profile.MaxAltitude, 80.0f));
  } else {
    altitude -= displacement;
    if (!placed) altitude = Math::Clamp(altitude, profile.MinAltitude, profile.MaxAltitude);
  }
  ResetMultiplier(context, kCAMAXIS_Altitude, displacement);
}

void SphericalCameraSolver::UpdateHmdPitch(const SphericalSolverContext& context, f32 h, bool snap) {
  const CameraSettings& profile = *context.profile;
  f32 a = 0.0f;
  if (profile.EnableHeavyMetalDisc && !(context.hintActive && context.hintUsesPlace) && context.primary != nullptr) {
    const vec2 s = GroundSlope(context.physics, context.primary->position);
    const f32 az = azimuth * kDegreesToRadians;
    // (sin az, cos az) is the horizontal direction of the azimuth, so d is positive where the
    // ground rises that way. A slope of 1 is 45 degrees and gives 29.7 before the up or down
    // scale.
    const f32 d = std::atan2(s.y * std::cos(az) + s.x * std::sin(az), 1.0f) * kRadiansToDegrees * 0.66f;
    a = d > 0.0f ? d * profile.DownHillHMDPitchScale : d * profile.UpHillHMDPitchScale;
    a = Math::Clamp(a, profile.HMDPitchRange.min, profile.HMDPitchRange.max);
  }
  // When the effect is off or a placed hint takes over, the target is 0 and the pitch springs back
  // instead of jumping.
  hmdPitch.target = a;
  Spring::Step(hmdPitch, h);
  if (snap || std::fabs(hmdPitch.value - hmdPitch.target) <= 0.001f) {
    hmdPitch.value = hmdPitch.target;
    hmdPitch.velocity = 0.0f;
  }
}

vec2 SphericalCameraSolver::SlopeOfNormal(const vec3& normal) {
  // The second component is the slope along z, not along y.
  return vec2(SlopeComponent(normal.x, normal.y), SlopeComponent(normal.z, normal.y));
}

// Averages the slopes of the ground cells around the point, weighted by horizontal distance and
// height difference. Results stay in slopeCache, so a point that moves little costs few new
// physics queries; a cached cell is not checked again until its slot is overwritten or the cache
// is cleared.
vec2 SphericalCameraSolver::GroundSlope(PhysicsWorld* physics, const vec3& point) {
  const s32 cx = RoundCell(point.x / kSlopeCell);
  const s32 cz = RoundCell(point.z / kSlopeCell);
  f32 sumX = 0.0f, sumZ = 0.0f, weights = 0.0f;
  for (s32 i = cx - kSlopeReach; i <= cx + kSlopeReach; ++i) {
    for (s32 j = cz - kSlopeReach; j <= cz + kSlopeReach; ++j) {
      const f32 centreX = kSlopeCell * static_cast<f32>(i);
      const f32 centreZ = kSlopeCell * static_cast<f32>(j);
      const f32 dx = centreX - point.x, dz = centreZ - point.z;
      const f32 distance = std::sqrt(dx * dx + dz * dz);
      // The square root makes the weight drop quickly near the point: 1 at distance 0, 0.5 at 3.75
      // and 0 from 15 on.
      const f32 w = 1.0f - Math::Clamp(std::sqrt(distance / 15.0f), 0.0f, 1.0f);
      if (w <= 0.0f) continue;
      // The second remainder is needed because C++ keeps the sign of a negative operand: -3 maps
      // to 13. One call spans 11 cells per axis, fewer than 16, so its cells never evict each
      // other.
      const u32 slot = 16u * static_cast<u32>(((i % 16) + 16) % 16) + static_cast<u32>(((j % 16) + 16) % 16);
      SlopeCell& cell = slopeCache[slot];
      if (cell.cellX != i || cell.cellZ != j) {
        ++m_groundQueries;
        vec3 normal(0.0f, 1.0f, 0.0f);
        f32 height = 0.0f;
        const bool hit = physics != nullptr &&
                         physics->GetGroundHeightAndNormal(vec3(centreX, point.y + 12.0f, centreZ), &normal, &height,
                                                           false);
        cell.cellX = i;
        cell.cellZ = j;
        if (hit) {
          const vec2 slope = SlopeOfNormal(normal);
          cell.slopeX = slope.x;
          cell.slopeZ = slope.y;
          cell.height = height;
        } else {
          cell.slopeX = 0.0f;
          cell.slopeZ = 0.0f;
          // A miss is cached as well. The huge height makes the weight below zero, so missing
          // ground does not count as flat ground.
          cell.height = Math::kLarge;
        }
      }
      // Ground within 6 units of the point's height counts in full, at 9 units by half and from 12
      // on not at all.
      const f32 g = Math::Clamp((12.0f - std::fabs(cell.height - point.y)) / 6.0f, 0.0f, 1.0f) * w;
      sumX += cell.slopeX * g;
      sumZ += cell.slopeZ * g;
      weights += g;
    }
  }
  // The floor of 12 avoids a division by zero and weakens a slope known from few cells: with a
  // total weight of 3, a uniform slope of 1 comes out as 0.25.
  const f32 divisor = std::max(weights, 12.0f);
  return vec2(sumX / divisor, sumZ / divisor);
}
