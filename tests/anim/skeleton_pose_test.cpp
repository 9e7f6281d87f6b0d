/*
 * Checks how joint transforms are composed and blended, and how a pose keeps its local and model
 * transforms in step. Each pose test binds a SkeletonPose to a rig with Init, and most then load
 * the bind pose, which marks the models stale. Models are then rebuilt either for one joint and
 * its stale ancestors or as a prefix of the joint array, and a local can be rebuilt from its
 * model. Flag bytes and a prefix counter record what is current, and the tests set them by hand to
 * show which values get recomputed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "anim/rig.h"
#include "anim/skeleton_pose.h"
#include "core/memory/memory.h"
#include "tests/anim/anim_test_rigs.h"

namespace {

using animtest::Joint;
using animtest::MakeRig;
using animtest::RigPtr;

bool Near(f32 a, f32 b) { return std::fabs(a - b) < 1e-5f; }

// Rotations are compared component by component, so q and -q count as different although they turn
// alike. The w of translation and scale is left out.
bool NearTransform(const JointTransform& a, const JointTransform& b) {
  const f32* pa = a.translation.Data();
  const f32* pb = b.translation.Data();
  for (int i = 0; i < 3; ++i)
    if (!Near(pa[i], pb[i]) || !Near((&a.rotation.x)[i], (&b.rotation.x)[i]) || !Near(a.scale.Data()[i], b.scale.Data()[i]))
      return false;
  return Near(a.rotation.w, b.rotation.w);
}

TEST(JointCompose, AParentScaleStretchesTheChildOffsetButNotItsScale) {
  const JointTransform parent = Joint(1, 2, 3, Euler(), 2.0f);
  const JointTransform child = Joint(1, 0, 0, Euler(), 0.5f);
  const JointTransform model = ComposeJoint(parent, child);
  // The child's offset is doubled before it is added: (1 + 2 * 1, 2, 3). The child keeps its own
  // scale of 0.5.
  EXPECT_EQ(model.translation.Xyz(), vec3(3, 2, 3));
  EXPECT_EQ(model.scale.x, 0.5f);
  // Concatenate does the opposite: offsets unscaled, scales multiplied.
  const JointTransform concatenated = JointTransform::Concatenate(parent, child);
  EXPECT_EQ(concatenated.translation.Xyz(), vec3(2, 2, 3));
  EXPECT_EQ(concatenated.scale.x, 1.0f);
  // The parent's rotation turns the scaled offset: a 90° yaw takes +X to −Z.
  const JointTransform turned = ComposeJoint(Joint(0, 0, 0, Euler(0, 90, 0), 2.0f), Joint(1, 0, 0));
  EXPECT_TRUE(Near(turned.translation.x, 0) && Near(turned.translation.z, -2)) << turned.translation.z;
}

TEST(JointLerp, WeightZeroGivesTheSecondAndNoHemisphereIsChosen) {
  const JointTransform a = Joint(2, 0, 0, Euler(0, 90, 0), 3.0f);
  JointTransform b = Joint(0, 4, 0, Euler(0, 0, 0), 1.0f);
  const JointTransform none = LerpJoint(a, b, 0.0f);
  // Compared bit by bit: at weight 0 the result is exactly b, not merely close to it.
  EXPECT_EQ(std::memcmp(&none, &b, sizeof(b)), 0);
  // The weight is the share of the first transform. At 0.5, (2, 0, 0) and (0, 4, 0) give (1, 2,
  // 0), and scales 3 and 1 give 2.
  const JointTransform half = LerpJoint(a, b, 0.5f);
  EXPECT_EQ(half.translation.Xyz(), vec3(1, 2, 0));
  EXPECT_EQ(half.scale.x, 2.0f);
  // Against the negated rotation the blend passes through zero: exactly
  // opposite quaternions give the zero quaternion at the midpoint.
  b.rotation = -a.rotation;
  const JointTransform opposite = LerpJoint(a, b, 0.5f);
  EXPECT_EQ(opposite.rotation, quat(0, 0, 0, 0));
  // A quarter of a plus three quarters of -a is -0.5a, half as long as b. A dot product of 1 with
  // b therefore shows that the result is normalized again.
  const JointTransform quarter = LerpJoint(a, b, 0.25f);
  EXPECT_TRUE(Near(quat::Dot(quarter.rotation, b.rotation), 1.0f));
}

TEST(SkeletonPose, TheBlockHoldsTheFourArraysForJointsRoundedUpToFour) {
  RigPtr rig = MakeRig();  // 7 joints: a = 8
  SkeletonPose pose;
  // A pose without a rig reports -1 joints, which keeps it apart from a count of 0.
  EXPECT_EQ(pose.GetJointCount(), -1);
  const s32 blocks = g_memTagStats[kMEMTAG_AnimRuntime].count.load();
  pose.Init(rig.get());
  EXPECT_EQ(g_memTagStats[kMEMTAG_AnimRuntime].count.load(), blocks + 1);
  EXPECT_EQ(pose.GetJointCount(), 7);
  EXPECT_EQ(pose.GetBlockSize(), 784u);  // 98 × 8
  const u8* block = static_cast<const u8*>(pose.GetBlock());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<const u8*>(pose.Locals()), block);
  // With 8 joint slots of 48 bytes the models start at 384, the flags at 768 and the hidden bytes
  // at 776, ending at 784.
  EXPECT_EQ(reinterpret_cast<const u8*>(pose.Models()), block + 8 * 48);
  EXPECT_EQ(pose.Flags(), block + 16 * 48);
  EXPECT_EQ(pose.Hidden(), block + 16 * 48 + 8);
  // A slot takes 48 + 48 + 1 + 1 = 98 bytes. One joint rounds up to 4 slots, 392 bytes, and the
  // size then rounds up to a multiple of 16, giving 400. For 255 joints it is 256 * 98 = 25088,
  // already a multiple.
  const u32 sizes[][2] = {{1, 400}, {4, 400}, {5, 784}, {255, 25088}};
  for (const auto& size : sizes) EXPECT_EQ(SkeletonPose::BlockSizeFor(size[0]), size[1]) << size[0];
  pose.Release();
  EXPECT_EQ(g_memTagStats[kMEMTAG_AnimRuntime].count.load(), blocks);
  EXPECT_EQ(pose.GetJointCount(), -1);
}

TEST(SkeletonPose, ResetToBindPoseMarksEveryModelStaleAndNothingElse) {
  RigPtr rig = MakeRig();
  SkeletonPose pose;
  pose.Init(rig.get());
  // All bits are set beforehand to show that the reset overwrites the flags and does not just add
  // a bit.
  pose.Flags()[2] = 0xFF;
  pose.ResetToBindPose();
  for (s32 j = 0; j < 7; ++j) {
    EXPECT_EQ(pose.Flags()[j], 0x02) << j;
    EXPECT_EQ(std::memcmp(&pose.Locals()[j], &rig->bindPose[j], sizeof(JointTransform)), 0);
  }
  EXPECT_EQ(pose.GetModelValidCount(), 0);
  EXPECT_EQ(pose.GetSecondCount(), 7);
}

TEST(SkeletonPose, GetModelTransformRebuildsOnlyTheStaleAncestorChain) {
  RigPtr rig = MakeRig();
  SkeletonPose pose;
  pose.Init(rig.get());
  pose.ResetToBindPose();
  // hand(4) ← arm(3) ← spine(1) ← root(0); head(2), leg(5) and foot(6)
  // are other branches.
  const JointTransform hand = pose.GetModelTransform(4);
  EXPECT_TRUE(NearTransform(hand, pose.ComputeModelFromLocals(4)));
  // Clear flags on the hand and its three ancestors; the other branches keep the stale mark.
  const u8 expected[7] = {0, 0, 0x02, 0, 0, 0x02, 0x02};
  EXPECT_EQ(std::memcmp(pose.Flags(), expected, 7), 0);
  // Four models are current now, yet the counter stays at 0: it moves with UpdateModelTransforms,
  // not with single lookups.
  EXPECT_EQ(pose.GetModelValidCount(), 0);

  // With its ancestors current only the joint itself is rebuilt: a
  // changed model of a current parent is used as it stands.
  pose.Models()[1].translation = vec4(0, 10, 0, 1);
  pose.Flags()[3] = 0x02;
  const JointTransform arm = pose.GetModelTransform(3);
  EXPECT_EQ(pose.Flags()[3], 0);
  EXPECT_TRUE(NearTransform(arm, ComposeJoint(pose.Models()[1], pose.Locals()[3])));
  // A current joint comes back untouched.
  pose.Models()[4].translation = vec4(9, 9, 9, 1);
  EXPECT_EQ(pose.GetModelTransform(4).translation, vec4(9, 9, 9, 1));
}

TEST(SkeletonPose, UpdateModelTransformsFollowsThePrefixCounter) {
  RigPtr rig = MakeRig();
  SkeletonPose pose;
  pose.Init(rig.get());
  pose.ResetToBindPose();
  pose.UpdateModelTransforms(3);
  EXPECT_EQ(pose.GetModelValidCount(), 3);
  const u8 after3[7] = {0, 0, 0, 0x02, 0x02, 0x02, 0x02};
  EXPECT_EQ(std::memcmp(pose.Flags(), after3, 7), 0);
  // Covered already: nothing is recomputed even if a joint is marked.
  pose.Flags()[1] = 0x02;
  // Asks for 2 joints while 3 are already covered, so the call returns without looking at the
  // flags.
  pose.UpdateModelTransforms(2);
  EXPECT_EQ(pose.Flags()[1], 0x02);
  // The mark was set by hand and the model is still right, so it is cleared before the full
  // update.
  pose.Flags()[1] = 0;
  pose.UpdateModelTransforms();
  EXPECT_EQ(pose.GetModelValidCount(), 7);
  for (u32 j = 0; j < 7; ++j) EXPECT_TRUE(NearTransform(pose.Models()[j], pose.ComputeModelFromLocals(j))) << j;
}

TEST(SkeletonPose, CopyFirstJointsSkipsStaleValuesAndOtherwiseCopiesEverything) {
  RigPtr rig = MakeRig();
  // Equal in content but a different object: the copy tells rigs apart by address.
  RigPtr other = MakeRig();
  SkeletonPose source;
  source.Init(rig.get());
  source.ResetToBindPose();
  source.UpdateModelTransforms();
  // The x of each local is its joint index, so a copied value shows where it came from.
  for (u32 j = 0; j < 7; ++j) source.Locals()[j].translation = vec4(f32(j), 0, 0, 1);
  source.Flags()[1] = 0x01;  // its local is stale
  source.Flags()[2] = 0x02;  // its model is stale
  source.Hidden()[0] = 1;

  struct Case {
    const Rig* targetRig;
    s32 n;
    bool whole;
  };
  // Only a count from 0 up to, but not including, the joint count with the same rig gives a
  // partial copy. A count of 7 or more, a negative one or another rig copies everything.
  const Case cases[] = {{rig.get(), 3, false}, {rig.get(), 7, true}, {rig.get(), 9, true},
                        {rig.get(), -1, true}, {other.get(), 3, true}};
  for (const Case& c : cases) {
    SkeletonPose target;
    target.Init(c.targetRig);
    target.ResetToBindPose();
    SkeletonPose::CopyFirstJoints(source, target, c.n);
    EXPECT_EQ(target.GetRig(), rig.get()) << c.n;
    // Flags and the valid count come over for all seven joints even in the partial copy, although
    // the transforms from joint n on do not.
    EXPECT_EQ(std::memcmp(target.Flags(), source.Flags(), 7), 0) << c.n;
    EXPECT_EQ(target.GetModelValidCount(), 7);
    EXPECT_EQ(target.Locals()[0].translation.x, 0.0f);
    // Joint 1's local and joint 2's model come only with a whole copy.
    EXPECT_EQ(target.Locals()[1].translation.x, c.whole ? 1.0f : rig->bindPose[1].translation.x) << c.n;
    // Joint 2 has only a stale model, so its local is copied either way.
    EXPECT_EQ(target.Locals()[2].translation.x, 2.0f);
    EXPECT_EQ(std::memcmp(&target.Models()[2], &source.Models()[2], sizeof(JointTransform)) == 0, c.whole) << c.n;
    // Joints from n on stay as they were.
    EXPECT_EQ(target.Locals()[4].translation.x, c.whole ? 4.0f : rig->bindPose[4].translation.x) << c.n;
    EXPECT_EQ(target.Hidden()[0], c.whole ? 1 : 0) << c.n;
  }
}

TEST(SkeletonPose, MakeLocalFromModelRebuildsAStaleLocalUnderItsParent) {
  RigPtr rig = MakeRig();
  SkeletonPose pose;
  pose.Init(rig.get());
  pose.ResetToBindPose();
  // A scale on the arm's parent makes the rebuild undo the stretching of the offset as well as the
  // parent's placement.
  pose.Locals()[1].scale = vec4(2, 2, 2, 1);
  pose.UpdateModelTransforms();
  const JointTransform expected = pose.Locals()[3];
  // Replaces the local while its model keeps the old placement, so the rebuild has to return the
  // value saved above.
  pose.Locals()[3] = Joint(7, 7, 7);
  // Not stale: the local comes back as it is.
  EXPECT_EQ(pose.MakeLocalFromModel(3).translation, vec4(7, 7, 7, 1));
  pose.Flags()[3] = SkeletonPose::kJF_LocalStale;
  EXPECT_TRUE(NearTransform(pose.MakeLocalFromModel(3), expected));
  EXPECT_EQ(pose.Flags()[3], 0);
  // The root copies its model.
  pose.Models()[0].translation = vec4(5, 0, 0, 1);
  pose.Flags()[0] = SkeletonPose::kJF_LocalStale;
  EXPECT_EQ(pose.MakeLocalFromModel(0).translation, vec4(5, 0, 0, 1));
}

}  // namespace
