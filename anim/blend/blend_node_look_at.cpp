/*
 * Turns one joint toward its target by way of a stored rest frame. Bind captures that frame from
 * the pose, so the pose must show the joint at rest at that moment; Apply measures the target's
 * angles in it, limits the result and blends it into the joint. engage and lastDirection carry
 * over from one Apply to the next, so the look depends on how often Apply runs, not on elapsed
 * time.
 */
#include "anim/blend/blend_node_look_at.h"

#include <algorithm>
#include <cmath>

#include "anim/skeleton.h"
#include "core/math/scalar.h"

namespace {

constexpr f32 kEngageStep = 1.0f / 9.0f;

// The look direction of this evaluation: `desired`, or the direction
// kMaxTurnDegrees from `last` toward it.
vec3 LimitTurn(const vec3& last, const vec3& desired, const vec3& restUp) {
  const f32 cosLimit = Math::Cos(BlendNode_LookAt::kMaxTurnDegrees * Math::kDegToRad);
  // Both vectors must have unit length, since the dot product is read as a cosine. A fixed
  // direction 20 degrees away is reached in the fifth evaluation, after 15.5, 11, 6.5 and 2
  // degrees remained.
  if (vec3::Dot(desired, last) >= cosLimit) return desired;
  vec3 axis = vec3::Cross(last, desired);
  if (axis.Length() < Math::kLengthTolerance) {
    // Opposite directions: any axis perpendicular to the desired one.
    if (!vec3::OrthonormalizeAgainst(restUp, desired, axis) &&
        !vec3::OrthonormalizeAgainst(vec3(0, 1, 0), desired, axis))
      vec3::OrthonormalizeAgainst(vec3(-1, 0, 0), desired, axis);
  } else {
    axis.Normalize();
  }
  AxisAngle turn;
  turn.axis = axis;
  turn.angle = BlendNode_LookAt::kMaxTurnDegrees;
  return quat::Rotate(quat::FromAxisAngle(turn), last).Normalized();
}

}  // namespace

BlendNode_LookAt::BlendNode_LookAt(const Name& name, const vec3& axis, const vec3& up)
    : BlendNode_OneJointProc(name), axisRotation(quat::LookRotation(axis, up)), lookAxis(axis) {}

void BlendNode_LookAt::Bind(Skeleton* target) {
  BlendNode_OneJointProc::Bind(target);
  const u8 joint = Joint();
  if (target == nullptr || joint >= u32(std::max(target->GetPose().GetJointCount(), 0))) return;
  const quat model = target->GetPose().GetModelTransform(joint).rotation;
  restRotation = quat::Multiply(model, axisRotation);
  restUp = quat::Rotate(restRotation, vec3(0, 1, 0));
}

void BlendNode_LookAt::Apply(f32* claimed, Skeleton* target) {
  const u8 joint = Joint();
  if (target == nullptr || joint >= LevelJointCount(target)) return;
  SkeletonPose& pose = target->GetPose();
  const JointTransform current = pose.GetModelTransform(joint);
  if (current.scale.x < 0.99999f) return;

  vec3 direction = this->target;
  const vec3 jointPosition = current.translation.Xyz();
  if (targetInWorld) {
    vec3 worldPosition;
    quat worldRotation;
    OwnerWorldTransform(target, worldPosition, worldRotation);
    const quat inverse = quat::Conjugate(worldRotation);
    // For a point, an unrotated owner at (10, 0, 0), a joint at (0, 2, 0) and a target at (10, 2,
    // 5) give (0, 0, 5).
    direction = targetIsDirection ? quat::Rotate(inverse, direction)
                                  : quat::Rotate(inverse, direction - worldPosition) - jointPosition;
  } else if (!targetIsDirection) {
    direction = direction - jointPosition;
  }
  const f32 length = direction.Normalize();
  // The negated test also catches a NaN length, which a plain less-than would let through.
  if (!(length >= 2e-5f)) {
    if (!hasLastDirection) return;
    direction = lastDirection;
  }

  const vec3 inRest = quat::Rotate(quat::Conjugate(restRotation), direction);
  const Euler angles = DirectionToEulerDegrees(inRest);
  vec3 desired;
  // The two limits are separate: with pitchAcquire 60 and pitchClamp 40, a target at 50 is still
  // followed, but only to 40.
  if (std::fabs(angles.x) < pitchAcquire && std::fabs(angles.y) < yawAcquire) {
    engage = std::min(engage + kEngageStep, 1.0f);
    const Euler clamped(Math::Clamp(angles.x, -pitchClamp, pitchClamp), Math::Clamp(angles.y, -yawClamp, yawClamp),
                        0.0f);
    desired = quat::Rotate(restRotation, Euler::Forward(clamped));
  } else {
    engage = std::max(engage - kEngageStep, 0.0f);
    desired = quat::Rotate(current.rotation, lookAxis);
  }
  desired.Normalize();
  if (hasLastDirection) desired = LimitTurn(lastDirection, desired, restUp);

  quat wanted = quat::Multiply(quat::LookRotation(desired, restUp), quat::Conjugate(axisRotation));
  const f32 f = std::min(ConsumeBlendFactor(0, claimed), engage);
  JointTransform& edited = pose.BeginModelEdit(joint);
  const quat from = edited.rotation;
  // A quaternion and its negative are the same rotation; flipping the sign makes the blend take
  // the shorter way.
  if (quat::Dot(from, wanted) < 0) wanted = -wanted;
  const quat mixed = from + (wanted - from) * f;
  const f32 size = std::sqrt(quat::Dot(mixed, mixed));
  edited.rotation = size > 0 ? mixed * (1.0f / size) : quat(0, 0, 0, 0);

  // The limited direction is kept, not the blended result, so the next turn limit does not depend
  // on the blend factor.
  lastDirection = desired;
  hasLastDirection = 1;
}
