/*
 * Fits one leg to the ground in the pose's model space. Solve picks an ankle target, folds ground
 * contact into a smoothed plant weight, hands both to SolveTwoBone and then tilts the ankle;
 * HeightMeasure reports how low the animated foot was. Weight, tilt and offset live in the record
 * between calls, so each leg needs its own record, reset once by InitRecord and then kept.
 */
#include "anim/ik/leg_ik.h"

#include <cmath>

#include "anim/skeleton_pose.h"
#include "core/math/scalar.h"

namespace {

constexpr f32 kMinBoneLength = 1e-5f;
constexpr f32 kMinWeight = 1e-5f;

// Writes a new model rotation through the model-space edit sequence.
void SetModelRotation(SkeletonPose& pose, u8 joint, const quat& rotation) {
  pose.BeginModelEdit(joint).rotation = rotation;
}

}  // namespace

namespace LegIK {

void InitRecord(LegRecord& record) { record = LegRecord(); }

f32 HeightMeasure(const LegRecord& record, f32 l) {
  // Linear and unclamped: for planted 0.2 and raised 0.3, an ankle at 0.25 gives 0.5 and one at
  // 0.15 gives 1.5, so a plant is tested as 1 or more.
  const f32 span = record.raisedHeight - record.plantedHeight;
  if (span == 0.0f) return l <= record.plantedHeight ? 1.0f : 0.0f;
  return 1.0f - (l - record.plantedHeight) / span;
}

void Solve(LegRecord& record, SkeletonPose& pose, const LegGround& ground, LegSolveResult& out) {
  // A copy, because the ankle's animated rotation is needed after SolveTwoBone has edited the
  // pose.
  const JointTransform ankle = pose.GetModelTransform(record.joints.ankle);
  const vec3 ankleAt = ankle.translation.Xyz();
  const f32 l = vec3::Dot(record.modelUp, ankleAt);
  out.h = HeightMeasure(record, l);

  vec3 normal = record.restNormal;
  vec3 target;
  bool onGround = false;
  f32 estimate = 0;
  const quat toModel = quat::Conjugate(ground.worldRotation);
  if (ground.hit && ground.mayMove) {
    const f32 groundHeight = vec3::Dot(record.groundUp, ground.point);
    const vec3 g = quat::Rotate(toModel, ground.point - ground.worldPosition);
    // Keeps the animated lift: ground at model height 0.2 and an ankle at 0.1 aim for 0.3.
    const vec3 carried = g + record.modelUp * l;
    const f32 k = vec3::Dot(record.modelUp, carried);
    out.above = std::fmax(0.0f, k - record.kneeHeightLimit);
    out.below = std::fmax(0.0f, record.minHipHeight - k);
    target = carried - record.modelUp * out.above;
    // Ground too low to reach lifts the target to minHipHeight but does not count as contact, so
    // the weight fades.
    if (out.below > 0) {
      target = target + record.modelUp * out.below;
    } else {
      onGround = true;
    }
    normal = ground.normal;
    estimate = groundHeight;
  } else {
    // Holding the last offset lets the foot ease back as the weight falls instead of snapping.
    target = ankleAt + record.modelUp * record.footOffset;
    const vec3 ankleWorld = ground.worldPosition + quat::Rotate(ground.worldRotation, ankleAt);
    estimate = vec3::Dot(record.groundUp, ankleWorld) + record.footOffset - l;
  }

  // At a smoothing of 0.4, contact gives 0.4, 0.64, 0.784. After release from 1 the tenth step
  // falls under 0.01 and becomes 0, which leaves the pose as animated.
  record.plantWeight = (1.0f - record.plantSmoothing) * record.plantWeight + record.plantSmoothing * (onGround ? 1.0f : 0.0f);
  if (record.plantWeight < 0.01f) record.plantWeight = 0;
  if (record.plantWeight > 0) {
    SolveTwoBone(pose, record.joints, record.plantWeight, record.plantWeight, target);
    const vec3 n = quat::Rotate(toModel, normal);
    const quat tilt = quat::FromTo(n, record.modelUp, record.modelUp);
    record.footTilt = quat::ScaleRotation(quat::Slerp(record.footTilt, tilt, record.tiltSmoothing), record.plantWeight);
    SetModelRotation(pose, record.joints.ankle, quat::Multiply(record.footTilt, ankle.rotation));
  } else {
    record.footTilt = quat::Identity();
  }
  record.footOffset = vec3::Dot(record.modelUp, target - ankleAt);
  record.groundHeight = estimate;
}

void SolveTwoBone(SkeletonPose& pose, const LegRecord::Joints& joints, f32 hipWeight, f32 kneeWeight,
                  const vec3& target) {
  const JointTransform hip = pose.GetModelTransform(joints.hip);
  const JointTransform knee = pose.GetModelTransform(joints.knee);
  const JointTransform ankle = pose.GetModelTransform(joints.ankle);
  const vec3 thigh = knee.translation.Xyz() - hip.translation.Xyz();
  const vec3 shin = ankle.translation.Xyz() - knee.translation.Xyz();
  const vec3 d = target - hip.translation.Xyz();
  const f32 t1 = thigh.Length();
  const f32 t2 = shin.Length();
  // A bone of no length has no direction to bend.
  if (!(t1 >= kMinBoneLength) || !(t2 >= kMinBoneLength)) return;

  const f32 c0 = Math::Clamp(-vec3::Dot(shin / t2, thigh / t1), -1.0f, 1.0f);
  const f32 a0 = std::acos(c0);
  // Law of cosines: bones of 0.5 and a squared distance of 0.5 give 0, a right angle at the knee.
  f32 c = (t1 * t1 + t2 * t2 - d.LengthSquared()) / (2.0f * t1 * t2);
  // kneeMaxCos is the floor and kneeMinCos the ceiling: -0.9 and 0.5 keep the knee between about
  // 154 and 60 degrees.
  if (c < joints.kneeMaxCos) c = joints.kneeMaxCos;
  if (c > joints.kneeMinCos) c = joints.kneeMinCos;
  c = Math::Clamp(c, -1.0f, 1.0f);
  if (std::isnan(c)) return;
  const vec3 axis = quat::Rotate(knee.rotation, joints.kneeAxis);

  // e is half the turn, in degrees, as a quaternion needs. Adding 180 negates the quaternion,
  // which is the same rotation: -45 becomes 135.
  f32 e = (std::acos(c) - a0) * kneeWeight * 57.29578f * 0.5f;
  if (e < 0) e += 180.0f;
  const f32 half = e * 0.017453292f;
  const quat kneeDelta(axis * std::sin(half), std::cos(half));

  vec3 u = thigh + quat::Rotate(kneeDelta, shin);
  u.Normalize();
  quat hipDelta = quat::FromTo(d.Normalized(), u, axis);
  if (std::fabs(hipDelta.w) < 0.999f && hipWeight > kMinWeight) hipDelta = quat::ScaleRotation(hipDelta, hipWeight);
  hipDelta = quat::Normalize(hipDelta);

  SetModelRotation(pose, joints.knee, quat::Multiply(kneeDelta, knee.rotation));
  SetModelRotation(pose, joints.hip, quat::Multiply(hipDelta, hip.rotation));
}

}  // namespace LegIK
