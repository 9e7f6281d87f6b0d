// The game camera's hints and snapping: CameraHint, CameraHintFromSourceCamera,
// CameraHintClear, the hint ideals, AtIdeal and SnapToIdeal (the class is
// declared in game_camera_controller.h).
#include <cmath>

#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

// Seconds for the field of view blends that start and end a hint.
constexpr f32 kHintBlendTime = 1.0f;
// The radius tolerance holds with or without a hint; the 5 degree angle tolerance applies only
// while no hint is active.
constexpr f32 kRadiusTolerance = 2.0f;
constexpr f32 kAngleTolerance = 5.0f;
constexpr f32 kDefaultRadius = 5.0f;
constexpr f32 kDefaultAltitude = -10.0f;

}  // namespace

// Refuses the hint before touching anything, so a hint already running stays as it was. A field of
// view of 0 means the lens is left alone.
void CoGameCameraController::CameraHint(Entity* target, const vec3& toPosition, const vec3& fromPosition, bool useTo,
                                        bool useFrom, f32 fieldOfView, bool flag) {
  CameraSettings* profile = GetCurrentProfile();
  if (profile == nullptr || !profile->AllowCameraHint) return;
  if (fieldOfView != 0.0f) SetFieldOfView(this, fieldOfView, kHintBlendTime);
  CameraHintRecord record;
  record.entity.Assign(target);
  record.lookPosition = toPosition;
  record.placePosition = fromPosition;
  record.hasEntity = target != nullptr;
  record.replaceTarget = useTo;
  record.usePlacePosition = useFrom;
  record.interruptible = flag;
  StartHint(record);
}

// Replaces a running hint outright, including its reached flags. The hint's tracker starts as a
// copy of the primary one, so a new target point is approached from where the camera already
// looks.
void CoGameCameraController::StartHint(const CameraHintRecord& record) {
  m_hint = record;
  m_hint.active = true;
  m_hint.tracker = m_trackers[kTARGET_Primary];
  if (m_hint.replaceTarget) {
    if (!m_hint.hasEntity) m_hint.tracker.SetPosition(m_hint.lookPosition, false);
  } else if (!m_hint.hasEntity) {
    // Here the point only gives a direction to look in and is not followed, so it is set at once,
    // and the offset copied from the primary tracker is cleared to keep it exact.
    m_hint.tracker.SetPosition(m_hint.lookPosition, true);
    m_hint.tracker.targetOffset = vec3();
  } else {
    m_hint.tracker.SetTargetEntity(m_hint.entity.Get(), true);
  }
  // Value, target and velocity are cleared together; a leftover target or velocity would set the
  // pitch moving again.
  if (m_hint.usePlacePosition) {
    m_solver.hmdPitch.value = 0.0f;
    m_solver.hmdPitch.target = 0.0f;
    m_solver.hmdPitch.velocity = 0.0f;
  }
}

void CoGameCameraController::CameraHintFromSourceCamera(Entity* source, bool flag, f32 blendTime) {
  CoCamera* sourceCamera = source != nullptr ? source->GetComponent<CoCamera>() : nullptr;
  CameraSettings* profile = GetCurrentProfile();
  if (sourceCamera == nullptr || profile == nullptr) return;
  m_trackers[kTARGET_Primary].Update(0.0f, true, true);
  const vec3 position = sourceCamera->GetWorldPosition();
  // The look-at point lies one ideal radius ahead of the source camera: from (0, 0, 0) facing (0,
  // 0, 1) with a radius of 5 it is (0, 0, 5).
  const vec3 point = position + sourceCamera->GetForward() * profile->NaturalIdealSettings[kCAMAXIS_Radius].Ideal;
  CameraHint(nullptr, point, position, true, true, sourceCamera->FieldOfView, flag);
  m_solver.multipliers.x = blendTime;
  SnapToIdeal();
}

void CoGameCameraController::CameraHintClear() {
  if (!m_hint.active) return;
  if (m_hint.replaceTarget) {
    // The main target springs back from the hint's point.
    CameraTarget& primary = m_trackers[kTARGET_Primary];
    // Entity and position are read before SetPosition overwrites the tracker; the old position is
    // needed only when there is no entity to return to.
    Entity* entity = primary.GetTargetEntity();
    const vec3 previous = primary.position;
    primary.SetPosition(m_hint.tracker.GetTargetPoint(), true);
    if (entity != nullptr)
      primary.SetTargetEntity(entity, false);
    else
      primary.SetPosition(previous, false);
  }
  m_hint.active = false;
  if (CameraSettings* profile = GetCurrentProfile()) SetFieldOfView(this, profile->FieldOfView, kHintBlendTime);
  SwitchImmediateIdealsOff();
}

// Writes the hint into the current profile's immediate ideals, measured from the target point as
// it is now. The spherical vector holds radius, azimuth and altitude in x, y and z.
void CoGameCameraController::ComputeHintIdeals() {
  CameraSettings* profile = GetCurrentProfile();
  if (profile == nullptr || !m_hint.active) return;
  const SphericalSolverContext context = MakeContext();
  const vec3 target = GetFollowedTargetPoint();
  vec3 wanted;
  if (m_hint.usePlacePosition) {
    wanted = m_solver.OffsetToSpherical(context, m_hint.placePosition - target);
  } else {
    // Behind the main target as seen from the hint's target.
    const vec3 from = m_hint.replaceTarget ? m_trackers[kTARGET_Secondary].GetTargetPoint()
                                           : m_hint.tracker.GetTargetPoint();
    // With the target at (0, 0, 0) and the hint's point at (0, 0, 10), the offset is (0, 0, -10):
    // the eye goes to the far side of the target and sees both in line. Only the angles are used,
    // not the distance of 10.
    wanted = m_solver.OffsetToSpherical(context, target - from);
  }
  TransientIdealSpherical* ideals = profile->ImmediateIdealSettings;
  ideals[kCAMAXIS_Azimuth].Enabled = true;
  ideals[kCAMAXIS_Azimuth].Ideal = wanted.y;
  ideals[kCAMAXIS_Altitude].Enabled = true;
  ideals[kCAMAXIS_Altitude].Ideal = wanted.z;
  if (m_hint.usePlacePosition) {
    ideals[kCAMAXIS_Radius].Enabled = true;
    ideals[kCAMAXIS_Radius].Ideal = wanted.x;
  }
  // Tested after the ideals are written, since AtIdeal compares against them. A hint that keeps
  // the main target ends itself once reached; one that replaces it stays until it is cleared or
  // replaced.
  if (!m_hint.onTarget && AtIdeal()) {
    m_hint.onTarget = true;
    if (!m_hint.replaceTarget) CameraHintClear();
  }
}

// An enabled radius ideal alone never counts as reached; at least one angle must be enabled.
bool CoGameCameraController::AtIdeal() {
  CameraSettings* profile = GetCurrentProfile();
  if (profile == nullptr) return false;
  const TransientIdealSpherical* ideals = profile->ImmediateIdealSettings;
  if (!ideals[kCAMAXIS_Azimuth].Enabled && !ideals[kCAMAXIS_Altitude].Enabled) return false;
  const f32 tolerance[3] = {kRadiusTolerance, m_hint.active ? CameraHintAzimuthTolerance : kAngleTolerance,
                            m_hint.active ? CameraHintAltitudeTolerance : kAngleTolerance};
  const f32 current[3] = {m_solver.radius, m_solver.azimuth, m_solver.altitude};
  // Disabled axes are skipped. An azimuth of 12 against an ideal of 20 passes the default hint
  // tolerance of 10 but not the 5 used without a hint. The negated comparison makes a NaN count as
  // not reached.
  for (s32 axis = 0; axis < 3; ++axis)
    if (ideals[axis].Enabled && !(std::fabs(current[axis] - ideals[axis].Ideal) <= tolerance[axis])) return false;
  return true;
}

void CoGameCameraController::SnapToIdeal() {
  m_solver.multipliers = vec3(1.0f, 1.0f, 1.0f);
  // Must come before the blend flag is cleared, because GetTargetFieldOfView answers the blend's
  // end only while a blend runs.
  if (CoCamera* camera = GetCamera()) camera->SetFieldOfView(GetTargetFieldOfView());
  fieldOfViewBlendActive = false;
  ClearShakes();
  // The second pass repeats both steps from the camera placement the first one left.
  for (int pass = 0; pass < 2; ++pass) {
    UpdateTargets(0.0f, true);
    PlaceAtIdeal();
  }
}

void CoGameCameraController::PlaceAtIdeal() {
  CameraSettings* profile = GetCurrentProfile();
  if (profile != nullptr) m_solver.UpdateHmdPitch(MakeContext(), 0.0f, true);
  if (m_hint.active) {
    // Set before ComputeHintIdeals, which would otherwise clear a hint that finds itself at its
    // ideal and so end it in the middle of the snap.
    m_hint.onTarget = true;
    if (m_hint.usePlacePosition) m_hint.placeReached = true;
    ComputeHintIdeals();
  }
  // The immediate ideal, else the natural one, else the default.
  auto wanted = [profile](s32 axis, f32 fallback) {
    if (profile == nullptr) return fallback;
    if (profile->ImmediateIdealSettings[axis].Enabled) return profile->ImmediateIdealSettings[axis].Ideal;
    if (profile->NaturalIdealSettings[axis].Enabled) return profile->NaturalIdealSettings[axis].Ideal;
    return fallback;
  };
  // Without an azimuth ideal the camera stands behind the followed entity.
  f32 behind = 0.0f;
  if (CoTransform* transform = TransformOf(FollowedTracker().GetTargetEntity())) {
    // Azimuth here is the angle from +z towards +x, in degrees: an entity facing (1, 0, 0) gives a
    // back of (-1, 0, 0) and an azimuth of -90. Without a transform it stays 0.
    const vec3 back = transform->GetZAxis() * -1.0f;
    behind = std::atan2(back.x, back.z) * Math::kRadToDeg;
  }
  const vec3 spherical(wanted(kCAMAXIS_Radius, kDefaultRadius), wanted(kCAMAXIS_Azimuth, behind),
                       wanted(kCAMAXIS_Altitude, kDefaultAltitude));
  const vec3 target = GetFollowedTargetPoint();
  // A held camera takes the hint's place directly instead of going through the spherical
  // conversion.
  const vec3 eye = m_hint.active && m_hint.usePlacePosition
                       ? m_hint.placePosition
                       : target + m_solver.SphericalToOffset(MakeContext(), spherical);
  PlaceCamera(eye, target);
}
