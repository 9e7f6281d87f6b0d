/*
 * Checks nodes that edit a pose after the clips: how they share out joint weights, how a
 * model-space edit spreads down the skeleton, and how the offset and look-at nodes behave in whole
 * evaluations. Claiming comes first: each node takes what it can of a joint, and once all have
 * claimed, the totals are turned into blend factors. The pose tests run evaluations through Step
 * on a seven-joint rig and compare joints before and after. A look-at node keeps its last
 * direction and its engage level between evaluations, so the order of calls within a test matters.
 */
#include "anim/blend/blend_node_procedural.h"

#include <gtest/gtest.h>

#include <cmath>

#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_node_look_at.h"
#include "anim/skeleton_pose.h"
#include "tests/anim/blend/procedural_fixture.h"

namespace {

using animtest::AngleDegrees;
using animtest::Joint;
using animtest::NearJoint;

// Joints of the test rig: Root 0, spine 1, head 2, arm 3, hand 4, leg 5,
// foot 6; levels of detail 7, 5 and 3 joints.
constexpr u32 kSpine = 1, kHead = 2, kArm = 3, kHand = 4, kLeg = 5, kFoot = 6;

Array<Name> Names(std::initializer_list<const char*> texts) {
  Array<Name> names{kMEMTAG_Container};
  for (const char* text : texts) names.PushBack(Name::Intern(text));
  return names;
}

// Compares each axis by itself, so the distance may reach about 1.7 times the tolerance. A NaN on
// any axis fails the check.
bool NearVec(const vec3& a, const vec3& b, f32 tolerance = 1e-4f) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

TEST(ProceduralClaim, EachJointTakesTheLeastOfRemainingUnclaimedAndItsWeight) {
  BlendNode_Adjust node(0, Array<Name>{kMEMTAG_Container});
  // The list is not sorted: jointWeights comes out in this order, whereas remaining and claimed
  // are indexed by joint number.
  const u8 joints[] = {3, 1, 6};
  node.SetJoints(joints, 3);
  EXPECT_EQ(node.order, 1) << "the lowest joint";
  struct Case {
    const char* what;
    f32 weight, factor;
    u32 level;
    bool inside;
    f32 expected[3];
  };
  // Joint 3 may take the least of 0.2 remaining, 1 - 0.5 unclaimed and 0.8 weight, so 0.2; joint 1
  // gets 0.5, and joint 6 only the unclaimed 0.1. The level is a joint count: 5 shuts out joint 6,
  // and 1 shuts out all three, which makes the call return false.
  const Case cases[] = {
      {"remaining, unclaimed and weight each bound it", 0.8f, 1.0f, 7, true, {0.2f, 0.5f, 0.1f}},
      {"the factor scales the weight", 0.25f, 2.0f, 7, true, {0.2f, 0.5f, 0.1f}},
      {"a small weight", 0.05f, 1.0f, 7, true, {0.05f, 0.05f, 0.05f}},
      {"joints beyond the level take nothing", 0.8f, 1.0f, 5, true, {0.2f, 0.5f, 0.0f}},
      {"no joint inside the level", 0.8f, 1.0f, 1, false, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const f32 remaining[7] = {1, 0.5f, 1, 0.2f, 1, 1, 1};
    f32 claimed[7] = {0, 0.25f, 0, 0.5f, 0, 0, 0.9f};
    node.weight = c.weight;
    EXPECT_EQ(node.ClaimProceduralWeights(c.factor, c.level, remaining, claimed), c.inside) << c.what;
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(node.jointWeights[i], c.expected[i], 1e-6f) << c.what << " " << i;
    EXPECT_NEAR(claimed[3], 0.5f + c.expected[0], 1e-6f) << c.what;
    EXPECT_NEAR(claimed[6], 0.9f + c.expected[2], 1e-6f) << c.what;
  }
}

TEST(ProceduralClaim, BlendFactorsGiveEachNodeExactlyItsShare) {
  // Nodes applied in order blend toward their own pose by their factor:
  // what is left of the animation and each node's share must come out as
  // the weights they claimed.
  struct Case {
    f32 weights[3];
  };
  const Case cases[] = {{{0.3f, 0.3f, 0.0f}}, {{0.5f, 0.5f, 0.0f}}, {{0.2f, 0.5f, 0.3f}}, {{1.0f, 0.0f, 0.0f}},
                        {{0.1f, 0.2f, 0.3f}}};
  for (const Case& c : cases) {
    BlendNode_Adjust nodes[3] = {BlendNode_Adjust(0, Array<Name>{kMEMTAG_Container}),
                                 BlendNode_Adjust(0, Array<Name>{kMEMTAG_Container}),
                                 BlendNode_Adjust(0, Array<Name>{kMEMTAG_Container})};
    const f32 remaining[3] = {1, 1, 1};
    f32 claimed[3] = {0, 0, 0};
    const u8 joint = 2;
    // Every node has to claim before the first factor is consumed, since an earlier node's factor
    // must allow for what the later ones will cover.
    for (u32 i = 0; i < 3; ++i) {
      nodes[i].SetJoints(&joint, 1);
      nodes[i].weight = c.weights[i];
      nodes[i].ClaimProceduralWeights(1.0f, 3, remaining, claimed);
    }
    f32 share[4] = {1, 0, 0, 0};  // animation, then each node
    for (u32 i = 0; i < 3; ++i) {
      f32 factor = -1;
      // The call takes this node's weight out of claimed and divides it by what the later nodes
      // leave. For 0.3 and 0.3 the first factor is 0.3 / (1 - 0.3) = 0.4286 and the second 0.3;
      // the second then shrinks the first's share to 0.4286 * 0.7 = 0.3.
      EXPECT_EQ(BlendNode_Procedural::ConsumeBlendFactors(nodes[i], claimed, 1, 3, &factor), 1u);
      for (u32 k = 0; k <= i; ++k) share[k] *= 1.0f - factor;
      share[i + 1] = factor;
    }
    const f32 total = c.weights[0] + c.weights[1] + c.weights[2];
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(share[i + 1], c.weights[i], 1e-5f) << i;
    EXPECT_NEAR(share[0], 1.0f - total, 1e-5f);
    EXPECT_NEAR(claimed[2], 0.0f, 1e-6f);
  }
  // The count stops at the first joint beyond the limit.
  BlendNode_Adjust node(0, Array<Name>{kMEMTAG_Container});
  const u8 joints[] = {1, 6, 2};
  node.SetJoints(joints, 3);
  f32 claimed[7] = {};
  f32 out[3] = {};
  // Joint 2 is below the limit of 5 but stands behind joint 6 in the list, so it is not reached.
  EXPECT_EQ(BlendNode_Procedural::ConsumeBlendFactors(node, claimed, 3, 5, out), 1u);
}

class ProceduralNodes : public animtest::ProceduralTest {};

TEST_F(ProceduralNodes, AnEditedJointCarriesItsDescendantsAndNothingElse) {
  MakeSkeleton();
  Step({});
  SkeletonPose& pose = skeleton->GetPose();
  // Brings the model transforms up to date, so the arm's write below is the only thing out of step
  // when the spine is edited.
  pose.UpdateModelTransforms();
  // The arm's model was written directly (its local is stale).
  JointTransform arm = pose.GetModelTransform(kArm);
  arm.translation.y += 0.25f;
  pose.Models()[kArm] = arm;
  pose.Flags()[kArm] = SkeletonPose::kJF_LocalStale;
  const JointTransform spineBefore = pose.GetModelTransform(kSpine);
  const JointTransform legBefore = pose.GetModelTransform(kLeg);
  const JointTransform footBefore = pose.GetModelTransform(kFoot);
  // Expresses the child's position in the parent's frame, where it should stay the same however
  // the parent moves.
  auto relative = [](const JointTransform& parent, const JointTransform& child) {
    return quat::Rotate(quat::Conjugate(parent.rotation), child.translation.Xyz() - parent.translation.Xyz());
  };
  const vec3 armInSpine = relative(spineBefore, arm);
  const vec3 handInArm = pose.Locals()[kHand].translation.Xyz();

  // Has to be called before the spine is written. The arm's local is still stale, so it must be
  // worked out from the old spine first; marking its model stale without that would lose the 0.25
  // offset.
  JointTransform& spine = pose.BeginModelEdit(kSpine);
  EXPECT_EQ(pose.Flags()[kSpine], SkeletonPose::kJF_LocalStale);
  spine.rotation = quat::Multiply(quat::FromEulerDegrees(Euler(0, 90, 0)), spine.rotation);
  spine.translation.x += 1.0f;
  for (u32 j : {kHead, kArm, kHand}) EXPECT_EQ(pose.Flags()[j], SkeletonPose::kJF_ModelStale) << j;
  EXPECT_LE(pose.GetModelValidCount(), s32(kHead));

  EXPECT_TRUE(NearVec(relative(pose.GetModelTransform(kSpine), pose.GetModelTransform(kArm)), armInSpine))
      << "the arm keeps where it was put, relative to the spine";
  EXPECT_TRUE(NearVec(relative(pose.GetModelTransform(kArm), pose.GetModelTransform(kHand)), handInArm));
  EXPECT_TRUE(NearJoint(pose.GetModelTransform(kLeg), legBefore)) << "another branch is left alone";
  EXPECT_TRUE(NearJoint(pose.GetModelTransform(kFoot), footBefore));
  EXPECT_EQ(pose.Flags()[kLeg], 0);
  pose.UpdateModelTransforms();
  for (s32 j = 0; j < pose.GetJointCount(); ++j) EXPECT_EQ(pose.Flags()[j] & SkeletonPose::kJF_SubtreeMark, 0) << j;
}

TEST_F(ProceduralNodes, AdjustComposesOffsetsInTheJointFrameAtFullStrength) {
  MakeSkeleton();
  Step({});
  const JointTransform spineLocal = skeleton->GetPose().Locals()[kSpine];
  const JointTransform spineModel = Model(kSpine);
  const JointTransform offset = Joint(0, 0.5f, 0.25f, Euler(0, 30, 0));
  const JointTransform footModel = Model(kFoot);

  // Both weights must give the same result: this node applies its offsets in full whatever weight
  // it gets. The node is removed at the end of each pass, so the second one works alone on the
  // same animated pose.
  for (const f32 weight : {1.0f, 0.3f}) {
    auto* adjust = Keep(new BlendNode_Adjust(8, Names({"spine", "tail", "foot"})));
    // A missing name keeps its place in entries, so foot is still entries[2].
    EXPECT_EQ(adjust->entries[1].joint, 255) << "a name the rig lacks";
    adjust->SetJointOffset(Name::Intern("spine"), offset);
    adjust->SetJointOffset(Name::Intern("nothing"), offset);  // no entry: no change
    // The foot's entry edits in model space.
    adjust->entries[2].translation = vec3(0, 0, 0.5f);
    Step({{adjust, weight}});

    const JointTransform& local = skeleton->GetPose().MakeLocalFromModel(kSpine);
    const vec3 expected = spineLocal.translation.Xyz() + quat::Rotate(spineLocal.rotation, offset.translation.Xyz());
    EXPECT_TRUE(NearVec(local.translation.Xyz(), expected)) << weight;
    // A quaternion and its negative are the same rotation, hence the absolute value.
    EXPECT_NEAR(std::fabs(quat::Dot(local.rotation, quat::Multiply(spineLocal.rotation, offset.rotation))), 1.0f,
                1e-5f)
        << weight;
    const JointTransform head = Model(kHead);
    EXPECT_TRUE(NearVec(head.translation.Xyz(),
                        Model(kSpine).translation.Xyz() +
                            quat::Rotate(Model(kSpine).rotation, skeleton->GetPose().Locals()[kHead].translation.Xyz())))
        << "the head follows the spine";
    EXPECT_FALSE(NearVec(Model(kSpine).translation.Xyz(), spineModel.translation.Xyz()));
    const vec3 footMoved = footModel.translation.Xyz() + quat::Rotate(footModel.rotation, vec3(0, 0, 0.5f));
    EXPECT_TRUE(NearVec(Model(kFoot).translation.Xyz(), footMoved)) << weight;
    owned.back()->Unbind();
    delete owned.back();
    owned.pop_back();
  }
}

class LookAt : public animtest::ProceduralTest {
protected:
  void SetUp() override {
    ProceduralTest::SetUp();
    MakeSkeleton();
    Step({});
    // The empty step above has to run first, because the node takes restRotation from the head's
    // evaluated model transform when it binds.
    look = Keep(new BlendNode_LookAt(Name::Intern("head"), vec3(0, 0, 1), vec3(0, 1, 0)), 18);
  }
  // The head's look direction now.
  vec3 Looking() { return quat::Rotate(Model(kHead).rotation, vec3(0, 0, 1)); }
  // A direction in the head's rest frame at these angles, in model space.
  vec3 RestDirection(f32 pitch, f32 yaw) { return quat::Rotate(look->restRotation, Euler::Forward(Euler(pitch, yaw, 0))); }
  void Evaluate() { Step({{look, 1.0f}}); }

  BlendNode_LookAt* look = nullptr;
};

TEST_F(LookAt, BindsToTheRestPoseAndTurnsToATargetInsideTheCone) {
  EXPECT_EQ(look->Joint(), kHead);
  EXPECT_EQ(look->order, kHead);
  EXPECT_NEAR(std::fabs(quat::Dot(look->restRotation, Model(kHead).rotation)), 1.0f, 1e-5f);
  look->target = RestDirection(-20, 40);
  Evaluate();
  EXPECT_LT(AngleDegrees(Looking(), look->target), 0.05f) << "the first look has no previous direction to turn from";
  EXPECT_FLOAT_EQ(look->engage, 1.0f);
  EXPECT_TRUE(look->hasLastDirection);
}

TEST_F(LookAt, ATargetThatJumpsIsFollowedAtMostFourAndAHalfDegreesAnEvaluation) {
  look->target = RestDirection(0, 45);
  Evaluate();
  look->target = RestDirection(0, -45);
  // Read after the first look, which turns the full 45 degrees at once; the limit starts with the
  // second.
  vec3 before = Looking();
  int evaluations = 0;
  while (AngleDegrees(Looking(), look->target) > 0.05f && evaluations < 40) {
    Evaluate();
    ++evaluations;
    const vec3 now = Looking();
    EXPECT_LE(AngleDegrees(before, now), 4.5f + 0.01f) << evaluations;
    before = now;
  }
  EXPECT_EQ(evaluations, 20) << "90 degrees at 4.5 a step";
}

TEST_F(LookAt, ATargetBehindReleasesTheLookOverNineEvaluations) {
  look->target = RestDirection(0, 60);
  Evaluate();
  const vec3 animated = quat::Rotate(look->restRotation, vec3(0, 0, 1));
  look->target = RestDirection(0, 180);
  for (int i = 1; i <= 9; ++i) {
    Evaluate();
    // Engage drops by 1/9 at each evaluation, so after three it is 0.667.
    EXPECT_NEAR(look->engage, std::fmax(0.0f, 1.0f - f32(i) / 9.0f), 1e-5f) << i;
  }
  EXPECT_NEAR(look->engage, 0.0f, 1e-6f);
  EXPECT_LT(AngleDegrees(Looking(), animated), 0.01f) << "engage 0 leaves the animated look";
}

TEST_F(LookAt, AnglesOutsideTheLimitsAreClamped) {
  struct Case {
    f32 pitch, yaw;
    f32 expectedPitch, expectedYaw;
  };
  const Case cases[] = {{0, 100, 0, 30}, {0, -100, 0, -30}, {50, 10, 20, 10}, {-50, -120, -20, -30}};
  for (const Case& c : cases) {
    // Wide acquire limits let all the targets through, so only the clamps act, each on its own
    // axis: pitch -50, yaw -120 becomes -20, -30.
    look->pitchAcquire = 80;
    look->yawAcquire = 150;
    look->pitchClamp = 20;
    look->yawClamp = 30;
    // Forgetting the last direction lifts the 4.5 degree limit, so one evaluation is enough to
    // arrive.
    look->hasLastDirection = 0;
    look->target = RestDirection(c.pitch, c.yaw);
    Evaluate();
    EXPECT_LT(AngleDegrees(Looking(), RestDirection(c.expectedPitch, c.expectedYaw)), 0.05f) << c.pitch << " " << c.yaw;
  }
}

TEST_F(LookAt, AShrunkenJointIsLeftAloneAndANullDirectionReusesTheLastOne) {
  const quat rest = Model(kHead).rotation;
  look->target = RestDirection(0, 30);
  // The callback changes the pose's locals before the look node runs, so the node meets a head at
  // half scale and must neither turn it nor store a direction.
  Step({{look, 1.0f}}, [](SkeletonPose& pose) { pose.Locals()[kHead].scale = vec4(0.5f, 0.5f, 0.5f, 1); });
  EXPECT_NEAR(std::fabs(quat::Dot(Model(kHead).rotation, rest)), 1.0f, 1e-6f);
  EXPECT_FALSE(look->hasLastDirection);

  look->targetIsDirection = 0;
  look->target = Model(kHead).translation.Xyz();  // the joint itself: no direction
  Evaluate();
  EXPECT_FALSE(look->hasLastDirection) << "nothing to reuse yet";
  EXPECT_NEAR(std::fabs(quat::Dot(Model(kHead).rotation, rest)), 1.0f, 1e-6f);

  look->targetIsDirection = 1;
  look->target = RestDirection(0, 30);
  // This look stores a direction, which the next evaluation falls back on when its target sits on
  // the joint itself and gives none.
  Evaluate();
  const vec3 last = look->lastDirection;
  look->targetIsDirection = 0;
  look->target = Model(kHead).translation.Xyz();
  Evaluate();
  EXPECT_LT(AngleDegrees(Looking(), last), 0.05f);
}

}  // namespace
