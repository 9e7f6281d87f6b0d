// LegIK: the leg solver of the foot IK node. For one leg it decides how far
// the foot follows the ground (a smoothed plant weight), moves the ankle
// target onto the ground found under it, bends the knee and swings the hip
// with a two-bone solve, tilts the ankle toward the ground normal, and
// reports the foot's height measure. It edits the model-space rotations of
// the hip, knee and ankle of the pose it is given.
//
// The leg record belongs to the foot IK node (tag 23, one per leg, made at
// Bind); its plant weight, ground height, foot offset and tilt carry from
// one evaluation to the next. Degenerate legs are safe: a thigh or shin
// shorter than 1e-5 skips the two-bone solve, and equal planted and raised
// heights give a height measure of 1 at or below them and 0 above.
//
// Threads: the skeleton's procedural pass; it writes only the pose and the
// record. Failures: none reported.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class SkeletonPose;
struct Rig;

struct LegRecord {
  const Rig* rig = nullptr;
  vec3 groundUp{0, 1, 0};
  vec3 modelUp{0, 1, 0};
  f32 plantedHeight = 0;
  f32 raisedHeight = 0;
  f32 minHipHeight = 0;
  f32 kneeHeightLimit = 1.0f;
  f32 downProbe = 0.6f;
  f32 upProbe = 0.6f;
  f32 plantSmoothing = 0.4f;
  f32 tiltSmoothing = 0.5f;
  // The part SolveTwoBone reads: joints, knee axis and cosine limits.
  struct Joints {
    u8 hip = 255;
    u8 knee = 255;
    u8 ankle = 255;
    vec3 kneeAxis{0, 0, 1};
    f32 kneeMinCos = -1.0f;
    f32 kneeMaxCos = 1.0f;
  } joints;
  f32 plantWeight = 0;
  f32 groundHeight = 0;
  vec3 restNormal{0, 1, 0};
  f32 footOffset = 0;
  quat footTilt = quat::Identity();
};

// What the foot IK node found under the leg, in world space.
struct LegGround {
  vec3 worldPosition;
  quat worldRotation = quat::Identity();
  vec3 point;
  vec3 normal{0, 1, 0};
  bool mayMove = false;
  bool hit = false;
};

struct LegSolveResult {
  f32 h = 0;      // 1 at the planted height, 0 at the raised height
  f32 below = 0;  // how far the wanted ankle height lay below minHipHeight
  f32 above = 0;  // ... or above kneeHeightLimit (both only with ground)
};

namespace LegIK {

void InitRecord(LegRecord& record);
// The height measure of an ankle at height l along the up axis.
f32 HeightMeasure(const LegRecord& record, f32 l);
void Solve(LegRecord& record, SkeletonPose& pose, const LegGround& ground, LegSolveResult& out);
void SolveTwoBone(SkeletonPose& pose, const LegRecord::Joints& joints, f32 hipWeight, f32 kneeWeight,
                  const vec3& target);

}  // namespace LegIK
