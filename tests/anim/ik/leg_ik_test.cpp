/*
 * Runs the leg solver directly on a pose of the two-legged rig, without a blend node or a physics
 * world. Each solve starts again from the bind pose on a ground contact made up by the fixture,
 * while the leg record is passed back in and carries the plant weight, foot offset and tilt.
 * Repeated calls with one record therefore act like successive frames. The two-bone step and the
 * height measure are also called on their own, to check their limits and their degenerate input.
 */
#include "anim/ik/leg_ik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/skeleton_pose.h"
#include "tests/anim/ik/leg_rig.h"

namespace {

using namespace animtest;

// A leg record for the left leg of the test rig, filled as the foot IK
// node does at Bind.
LegRecord LeftLeg() {
  LegRecord record;
  LegIK::InitRecord(record);
  // With the knee 0.43 above the ankle these two heights come to 0.1001 and 0.199. The bind ankle
  // at 0.07 is below both, so its height measure is 0.129 / 0.0989, about 1.3.
  record.plantedHeight = kAnkleY + (kKneeY - kAnkleY) * 0.07f;
  record.raisedHeight = kAnkleY + (kKneeY - kAnkleY) * 0.3f;
  record.kneeHeightLimit = 0.75f;
  record.minHipHeight = -0.5f;
  record.joints.hip = kLThigh;
  record.joints.knee = kLKnee;
  record.joints.ankle = kLAnkle;
  // Cosines of the knee's interior angle: 0.95 is the tightest bend, about 18 degrees, and -0.99
  // the straightest, about 172 degrees.
  record.joints.kneeMinCos = 0.95f;
  record.joints.kneeMaxCos = -0.99f;
  return record;
}

class LegSolver : public testing::Test {
protected:
  void SetUp() override { Reset(LegLayout()); }
  void Reset(const RigLayout& layout) {
    rigPtr = MakeRig(layout);
    pose = std::make_unique<SkeletonPose>();
    pose->Init(rigPtr.get());
    pose->ResetToBindPose();
  }
  vec3 At(u32 joint) { return pose->GetModelTransform(joint).translation.Xyz(); }
  // Back to the animated (bind) pose, as each evaluation starts.
  void Animate() { pose->ResetToBindPose(); }
  // One solve on ground at height `groundY` under the ankle (none when NaN).
  LegSolveResult Solve(LegRecord& record, f32 groundY) {
    // Without this a solve would start from the last one's output and add its correction twice.
    Animate();
    LegGround ground;
    ground.mayMove = true;
    // NaN stands for no hit; the point below then takes height 0, so the NaN does not enter the
    // solver's arithmetic.
    ground.hit = !std::isnan(groundY);
    ground.point = vec3(0.1f, ground.hit ? groundY : 0.0f, kAnkleZ);
    ground.normal = normal;
    LegSolveResult out;
    LegIK::Solve(record, *pose, ground, out);
    return out;
  }

  RigPtr rigPtr;
  std::unique_ptr<SkeletonPose> pose;
  vec3 normal{0, 1, 0};
};

f32 KneeAngleDegrees(const vec3& hip, const vec3& knee, const vec3& ankle) {
  const vec3 thigh = (knee - hip).Normalized();
  const vec3 shin = (ankle - knee).Normalized();
  // The sign is flipped to get the interior angle: a straight leg has a dot product of 1, which
  // gives acos(-1), 180 degrees. The clamp keeps rounding from pushing acos out of its domain.
  return std::acos(std::fmax(-1.0f, std::fmin(1.0f, -vec3::Dot(shin, thigh)))) * 57.29578f;
}

TEST_F(LegSolver, ThePlantWeightRisesOnTheGroundAndDecaysOffIt) {
  LegRecord record = LeftLeg();
  // Each solve closes 40% of the gap to 1: 0.4, then 0.4 + 0.4 * 0.6 = 0.64, and so on.
  const f32 rising[] = {0.4f, 0.64f, 0.784f, 0.8704f};
  for (const f32 expected : rising) {
    Solve(record, 0.1f);
    EXPECT_NEAR(record.plantWeight, expected, 1e-5f);
  }
  EXPECT_NEAR(record.groundHeight, 0.1f, 1e-6f);
  record.plantWeight = 1.0f;
  f32 expected = 1.0f;
  for (int i = 0; i < 12; ++i) {
    Solve(record, NAN);
    expected *= 0.6f;
    // The weight snaps to 0 once it falls below 0.01. The ninth solve leaves 0.6^9, about 0.0101,
    // and the tenth would leave 0.006, so it gives 0 exactly.
    EXPECT_NEAR(record.plantWeight, expected < 0.01f ? 0.0f : expected, 1e-5f) << i;
  }
  EXPECT_EQ(record.plantWeight, 0.0f);
  EXPECT_EQ(record.footTilt, quat::Identity()) << "no plant, no tilt";
}

TEST_F(LegSolver, TheAnkleFollowsTheGroundAndTiltsToItsNormal) {
  LegRecord record = LeftLeg();
  normal = vec3(0, 1, 1).Normalized();  // a 45-degree slope
  LegSolveResult out;
  for (int i = 0; i < 40; ++i) out = Solve(record, 0.2f);
  EXPECT_NEAR(At(kLAnkle).y, 0.2f + kAnkleY, 1e-4f) << "the animated height carried onto the ground";
  EXPECT_NEAR(At(kLAnkle).x, 0.1f, 1e-4f);
  EXPECT_NEAR(out.h, LegIK::HeightMeasure(record, kAnkleY), 1e-6f) << "h comes from the animated ankle";
  EXPECT_GT(out.h, 1.0f);
  // The target height of 0.27 lies between minHipHeight (-0.5) and kneeHeightLimit (0.75), so
  // neither overshoot is reported.
  EXPECT_EQ(out.above, 0.0f);
  EXPECT_EQ(out.below, 0.0f);
  EXPECT_NEAR(record.footOffset, 0.2f, 1e-5f);
  const vec3 up = quat::Rotate(record.footTilt, vec3(0, 1, 0));
  EXPECT_LT(std::acos(std::fmin(1.0f, vec3::Dot(up, normal))) * 57.29578f, 0.1f);
  const vec3 toe = quat::Rotate(pose->GetModelTransform(kLAnkle).rotation, vec3(0, 1, 0));
  EXPECT_GT(vec3::Dot(toe, normal), 0.999f) << "the ankle's up axis turned onto the normal";
}

TEST_F(LegSolver, TheKneeBendsNoFurtherThanItsCosineLimits) {
  struct Case {
    const char* what;
    vec3 target;
    f32 kneeAngle;  // interior, degrees; < 0: the target is reached
  };
  // The hip is at (0.1, 0.95, 0) and the bones are 0.45 and about 0.441 long, so the cosine limits
  // allow a reach of about 0.141 to 0.889. The targets are about 2.95, 0.071 and 0.68 away. All
  // share the leg's x of 0.1, so the knee must stay in that plane.
  const Case cases[] = {
      {"far below: straightens to the limit", vec3(0.1f, -2.0f, 0.1f), std::acos(-0.99f) * 57.29578f},
      {"close to the hip: bends to the limit", vec3(0.1f, 0.9f, 0.05f), std::acos(0.95f) * 57.29578f},
      {"in reach", vec3(0.1f, 0.3f, 0.2f), -1},
  };
  for (const Case& c : cases) {
    Animate();
    LegRecord record = LeftLeg();
    LegIK::SolveTwoBone(*pose, record.joints, 1.0f, 1.0f, c.target);
    const vec3 hip = At(kLThigh), knee = At(kLKnee), ankle = At(kLAnkle);
    if (c.kneeAngle >= 0) {
      EXPECT_NEAR(KneeAngleDegrees(hip, knee, ankle), c.kneeAngle, 0.05f) << c.what;
      const vec3 along = (ankle - hip).Normalized();
      EXPECT_GT(vec3::Dot(along, (c.target - hip).Normalized()), 0.99999f) << c.what << ": the hip aims the leg";
    } else {
      EXPECT_LT((ankle - c.target).Length(), 1e-4f) << c.what;
    }
    EXPECT_NEAR(std::fabs(At(kLKnee).x - 0.1f), 0.0f, 1e-4f) << c.what << ": the knee bends in its own plane";
  }
}

TEST_F(LegSolver, AGroundBelowTheLowestHipHeightLiftsTheTargetAndLetsTheFootGo) {
  LegRecord record = LeftLeg();
  record.plantWeight = 1.0f;
  const LegSolveResult out = Solve(record, -3.0f);
  // The carried ankle would be at -2.93, which is 2.43 below the limit. The weight falls from 1 to
  // 0.6 as if there were no ground, although the probe hit.
  EXPECT_NEAR(out.below, -0.5f - (-3.0f + kAnkleY), 1e-5f);
  EXPECT_NEAR(record.footOffset, -0.5f - kAnkleY, 1e-5f) << "the target stops at minHipHeight";
  EXPECT_NEAR(record.plantWeight, 0.6f, 1e-6f);
  const LegSolveResult high = Solve(record, 2.0f);
  EXPECT_NEAR(high.above, 2.0f + kAnkleY - 0.75f, 1e-5f);
}

TEST_F(LegSolver, TheHeightMeasureIsOneWhenPlantedAndZeroWhenRaised) {
  LegRecord record = LeftLeg();
  struct Case {
    f32 planted, raised, l, h;
  };
  // The measure is (raised - l) / (raised - planted) and is not capped at 1: an l of 0 gives 0.3 /
  // 0.2 = 1.5. When both heights are equal that would divide by zero, so it becomes a step: 1 at
  // or below the height, 0 above it.
  const Case cases[] = {
      {0.1f, 0.3f, 0.1f, 1.0f}, {0.1f, 0.3f, 0.3f, 0.0f}, {0.1f, 0.3f, 0.2f, 0.5f}, {0.1f, 0.3f, 0.0f, 1.5f},
      {0.2f, 0.2f, 0.2f, 1.0f}, {0.2f, 0.2f, 0.1f, 1.0f}, {0.2f, 0.2f, 0.25f, 0.0f},
  };
  for (const Case& c : cases) {
    record.plantedHeight = c.planted;
    record.raisedHeight = c.raised;
    EXPECT_NEAR(LegIK::HeightMeasure(record, c.l), c.h, 1e-5f) << c.planted << " " << c.raised << " " << c.l;
  }
}

TEST_F(LegSolver, ABoneOfNoLengthSkipsTheTwoBoneSolve) {
  // A thigh of length 0 puts the knee on the hip, so there is no thigh direction to normalise.
  Reset(LegLayout(0.0f));
  LegRecord record = LeftLeg();
  const JointTransform before = pose->GetModelTransform(kLAnkle);
  for (int i = 0; i < 10; ++i) Solve(record, 0.5f);
  // Every float of every joint is checked, since one NaN in a parent would spread down its chain.
  for (u32 j = 0; j < kLegJoints; ++j) {
    const JointTransform& t = pose->GetModelTransform(j);
    const f32* x = reinterpret_cast<const f32*>(&t);
    for (u32 k = 0; k < sizeof(JointTransform) / sizeof(f32); ++k) EXPECT_TRUE(std::isfinite(x[k])) << j;
  }
  EXPECT_EQ(pose->GetModelTransform(kLAnkle).translation, before.translation) << "nothing to bend";
}

}  // namespace
