/*
 * Checks the matrices and the bounding box that SkeletonPose computes for skinning. A joint's
 * output is its inverse bind matrix times its model transform, so an unmoved joint gives the
 * identity, and most checks are stated as a departure from that. The fixture holds one rig, one
 * pose and one output buffer, and Skin refills the buffer before each computation. The later tests
 * add simulated chains, which override the model transforms of the joints they list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/chain_record.h"
#include "anim/rig.h"
#include "anim/skeleton_pose.h"
#include "tests/anim/anim_test_rigs.h"

namespace {

using animtest::Joint;
using animtest::MakeRig;
using animtest::RigPtr;

// Fills the output beforehand, so that an entry the computation did not write can be told from one
// it did.
constexpr f32 kSentinel = 12345.0f;

// Lays a matrix out as the skinning output does: twelve floats, the first three columns one after
// another, so m[r][c] lands at 4 * c + r. The translation in row 3 ends up at 3, 7 and 11; the
// fourth column is left out.
std::vector<f32> Columns(const mat4& m) {
  std::vector<f32> out;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 4; ++r) out.push_back(m.m[r][c]);
  return out;
}

std::vector<f32> IdentityColumns() { return Columns(mat4::Identity()); }

// The expected output of one joint placed at `t`.
std::vector<f32> SkinOf(const Rig& rig, u32 joint, const JointTransform& t) {
  // The inverse bind matrix comes first: it takes a vertex into the joint's own space, and the
  // joint's matrix then carries it to the posed place.
  mat4 skin;
  mat4::Multiply(skin, rig.inverseBind[joint], JointMatrix(t));
  return Columns(skin);
}

void ExpectColumnsNear(const std::vector<f32>& out, u32 joint, const std::vector<f32>& expected, const char* what) {
  // Each joint owns twelve floats, so joint 3 starts at entry 36.
  for (u32 i = 0; i < 12; ++i) EXPECT_NEAR(out[12 * joint + i], expected[i], 1e-4f) << what << " joint " << joint << " [" << i << "]";
}

class Skinning : public ::testing::Test {
protected:
  void SetUp() override {
    rig = MakeRig();
    pose.Init(rig.get());
    pose.ResetToBindPose();
    out.assign(12 * 7, kSentinel);
  }
  // Skins n joints from the pose and a further extra joints behind them. The result refers to the
  // shared buffer, so the next call overwrites it; copy it to compare two runs.
  std::vector<f32>& Skin(u32 n, u32 extra, const Array<ChainRecord>* chains = nullptr) {
    out.assign(12 * 7, kSentinel);
    pose.ComputeSkinningMatrices(out.data(), rig->inverseBind, chains, n, extra, &bounds);
    return out;
  }
  // Works on a pose of its own, so that asking for a bind transform leaves the model transforms of
  // the pose under test alone.
  JointTransform BindModel(u32 joint) {
    SkeletonPose bind;
    bind.Init(rig.get());
    bind.ResetToBindPose();
    return bind.GetModelTransform(joint);
  }

  RigPtr rig;
  SkeletonPose pose;
  std::vector<f32> out;
  Box3 bounds;
};

TEST_F(Skinning, NoJointsGiveTheZeroBoxAndNoMatrices) {
  // Starts from a box that is not zero, so the zeros below must have been written by the call.
  bounds = Box3(vec3(1, 1, 1), vec3(2, 2, 2));
  Skin(0, 0);
  EXPECT_EQ(bounds.min, vec3(0, 0, 0));
  EXPECT_EQ(bounds.max, vec3(0, 0, 0));
  for (f32 value : out) EXPECT_EQ(value, kSentinel);
  EXPECT_EQ(pose.GetModelValidCount(), 0);
}

TEST_F(Skinning, TheBindPoseSkinsToIdentityAndBoundsTheJointPositions) {
  Skin(7, 0);
  for (u32 j = 0; j < 7; ++j) ExpectColumnsNear(out, j, IdentityColumns(), "bind pose");
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR((&bounds.min.x)[axis], (&rig->bounds.min.x)[axis], 1e-5f);
    EXPECT_NEAR((&bounds.max.x)[axis], (&rig->bounds.max.x)[axis], 1e-5f);
  }
}

TEST_F(Skinning, ExtraJointsFollowTheirParentsInBindPose) {
  pose.Locals()[1].rotation = quat::FromEulerDegrees(Euler(0, 0, 60));  // spine
  pose.Locals()[3].translation = vec4(5, 5, 5, 1);  // beyond the level: ignored
  pose.Locals()[5].translation = vec4(5, 5, 5, 1);
  // Three animated joints and four extra ones cover all seven.
  Skin(3, 4);
  const JointTransform spine = pose.Models()[1];
  // Built from the rig's bind pose, not from the pose's own local transform, which was set to (5,
  // 5, 5) to show that it is not read.
  const JointTransform arm = ComposeJoint(spine, rig->bindPose[3]);
  ExpectColumnsNear(out, 3, SkinOf(*rig, 3, arm), "arm");
  ExpectColumnsNear(out, 4, SkinOf(*rig, 4, ComposeJoint(arm, rig->bindPose[4])), "hand");
  ExpectColumnsNear(out, 5, IdentityColumns(), "leg");
  ExpectColumnsNear(out, 6, IdentityColumns(), "foot");
  // Only the animated joints' models were brought up to date.
  EXPECT_EQ(pose.GetModelValidCount(), 3);
}

TEST_F(Skinning, AHiddenJointCollapsesItsSubtreeOnlyWhileHidingIsEnabled) {
  pose.Hidden()[3] = 1;  // arm, with the hand below it
  Skin(7, 0);
  for (u32 j = 0; j < 7; ++j) ExpectColumnsNear(out, j, IdentityColumns(), "hiding disabled");

  // The same pose is skinned again; only the switch has changed.
  pose.SetHidingEnabled(true);
  Skin(7, 0);
  const vec3 arm = BindModel(3).translation.Xyz();
  for (u32 j : {3u, 4u}) {
    // Every vertex bound to the joint lands on the arm joint.
    for (const vec3& v : {vec3(1, 2, 3), vec3(-4, 0, 0.5f)}) {
      // Four floats make one output coordinate: the dot product with (v, 1). A collapsed joint has
      // lost its scale, so each vertex ends at the translation alone.
      const f32* c = &out[12 * j];
      const vec3 moved(c[0] * v.x + c[1] * v.y + c[2] * v.z + c[3], c[4] * v.x + c[5] * v.y + c[6] * v.z + c[7],
                       c[8] * v.x + c[9] * v.y + c[10] * v.z + c[11]);
      EXPECT_NEAR(moved.x, arm.x, 1e-4f) << j;
      EXPECT_NEAR(moved.y, arm.y, 1e-4f) << j;
      EXPECT_NEAR(moved.z, arm.z, 1e-4f) << j;
    }
  }
  for (u32 j : {0u, 1u, 2u, 5u, 6u}) ExpectColumnsNear(out, j, IdentityColumns(), "not hidden");
  // The hand's position no longer widens the box.
  const vec3 hand = BindModel(4).translation.Xyz();
  // The hand normally reaches furthest along x; collapsed onto the arm, it no longer sets the
  // maximum.
  EXPECT_LT(bounds.max.x, hand.x);
}

// The simulation state and the chain records that point into it. The records hold the address of
// state, so the fixture must outlive the Skin call and stay where it is.
struct ChainFixture {
  ChainSimState state;
  Array<ChainRecord> records{kMEMTAG_VerletSim};

  ChainRecord& Add(std::initializer_list<u8> joints, f32 weight, bool jointed, bool anchored) {
    // The array hands out a bare slot, and placement new constructs the record in it.
    ChainRecord* record = new (records.PushBackSlot()) ChainRecord;
    record->state = &state;
    record->firstJoint = *joints.begin();
    for (u8 j : joints) record->joints.PushBack(j);
    record->weight = weight;
    record->jointed = jointed;
    record->anchored = anchored;
    return *record;
  }
  // Entry i of the three arrays belongs to the i-th joint of a chain, so particles are added in
  // joint order. Positions carry w = 1 and directions w = 0.
  void Particle(const vec3& position, const vec3& rest, const vec3& simulated) {
    state.positions.PushBack(vec4(position, 1));
    state.restDirections.PushBack(vec4(rest, 0));
    state.simulatedDirections.PushBack(vec4(simulated, 0));
  }
};

TEST_F(Skinning, AChainBelowTheWeightThresholdLeavesThePoseUntouched) {
  ChainFixture chain;
  chain.Particle(vec3(9, 9, 9), vec3(1, 0, 0), vec3(0, 1, 0));
  chain.Particle(vec3(9, 9, 9), vec3(1, 0, 0), vec3(0, 1, 0));
  // The particles lie far off and are turned, so either kind of chain would visibly move the arm
  // or hand if it were applied.
  chain.Add({3, 4}, 0.9e-5f, false, true);
  chain.Add({3, 4}, 0.9e-5f, true, true);
  Skin(7, 0, &chain.records);
  for (u32 j = 0; j < 7; ++j) ExpectColumnsNear(out, j, IdentityColumns(), "light chain");
}

TEST_F(Skinning, ARigidChainTurnsEachJointByTheArcFromRestToSimulated) {
  struct Case {
    const char* what;
    vec3 simulated;
    f32 weight;
  };
  const vec3 rest(1, 0, 0);
  const Case cases[] = {
      {"quarter turn, full weight", vec3(0, 1, 0), 1.0f},
      {"half turn", vec3(-1, 0, 0), 0.99999f},
      {"quarter turn, half weight", vec3(0, 0, 1), 0.5f},
  };
  for (const Case& c : cases) {
    pose.ResetToBindPose();
    ChainFixture chain;
    chain.Particle(vec3(0, 0, 0), rest, rest);
    chain.Particle(vec3(3, 2, 1), rest, c.simulated);
    // With the chain unanchored the arm keeps its bind transform, and only the hand is turned and
    // moved.
    chain.Add({3, 4}, c.weight, false, false);  // not anchored: from the second entry
    Skin(7, 0, &chain.records);
    const JointTransform hand = BindModel(4);
    // The half turn is about the axis perpendicular to the rest direction
    // nearest +Y.
    const quat arc = c.simulated.x < -0.5f ? quat(0, 1, 0, 0) : quat::FromTo(c.simulated, rest, vec3(0, 1, 0));
    JointTransform simulated = hand;
    simulated.rotation = quat::Multiply(arc, hand.rotation);
    simulated.translation = vec4(3, 2, 1, 1);
    // From 0.99999 upwards the simulated frame is expected outright, with no blend. At 0.5 the
    // result lies halfway between the simulated and the bind frame.
    const JointTransform expected = c.weight >= 0.99999f ? simulated : LerpJoint(simulated, hand, c.weight);
    ExpectColumnsNear(out, 4, SkinOf(*rig, 4, expected), c.what);
    ExpectColumnsNear(out, 3, IdentityColumns(), c.what);
  }
}

TEST_F(Skinning, AJointedChainFollowsEachSegmentFromItsParentFrame) {
  const JointTransform arm = BindModel(3);
  const JointTransform hand = BindModel(4);
  // The segment's direction in the bind pose, from arm to hand, so that a simulated direction
  // equal to it means no turn.
  const vec3 rest = (hand.translation.Xyz() - arm.translation.Xyz()).Normalized();
  const vec3 simulated = quat::Rotate(quat::FromEulerDegrees(Euler(0, 90, 0)), rest);
  ChainFixture chain;
  // The arm's segment is at rest; the hand's swings a quarter turn.
  chain.Particle(arm.translation.Xyz(), rest, rest);
  chain.Particle(vec3(1, 2, 3), rest, simulated);
  // Being anchored, the chain drives its first joint too. The arm's particle sits at its bind
  // position with no turn, so the arm still comes out as the identity.
  chain.Add({3, 4}, 1.0f, true, true);
  Skin(7, 0, &chain.records);
  ExpectColumnsNear(out, 3, IdentityColumns(), "arm at rest");
  JointTransform expected;
  expected.rotation = quat::Multiply(quat::FromTo(simulated, rest, vec3(0, 1, 0)), hand.rotation);
  expected.translation = vec4(1, 2, 3, 1);
  expected.scale = vec4(1, 1, 1, 1);
  ExpectColumnsNear(out, 4, SkinOf(*rig, 4, expected), "hand");
}

TEST_F(Skinning, AChainStartingOnACollapsedOrSkippedJointIsIgnored) {
  ChainFixture chain;
  chain.Particle(vec3(9, 9, 9), vec3(1, 0, 0), vec3(0, 1, 0));
  chain.Particle(vec3(9, 9, 9), vec3(1, 0, 0), vec3(0, 1, 0));
  chain.Add({5, 6}, 1.0f, false, true);
  Skin(5, 0, &chain.records);  // the leg is beyond the joints skinned
  for (u32 j = 0; j < 5; ++j) ExpectColumnsNear(out, j, IdentityColumns(), "beyond");
  // A first joint collapsed to scale zero: the chain is skipped.
  pose.ResetToBindPose();
  pose.Locals()[5].scale = vec4(0, 0, 0, 0);
  // A copy, not a reference: the next Skin call refills the same buffer.
  const std::vector<f32> without = Skin(7, 0);
  pose.ResetToBindPose();
  pose.Locals()[5].scale = vec4(0, 0, 0, 0);
  // Compared exactly, because a skipped chain must leave the whole output as it is without one.
  EXPECT_EQ(Skin(7, 0, &chain.records), without);
}

}  // namespace
