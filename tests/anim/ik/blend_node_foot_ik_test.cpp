/*
 * Checks the foot IK node from its leg descriptions to the final pose. A fake ground probe answers
 * rays with a flat plane, and an adjust node lifts the hips so that feet leave the ground and
 * touch down when a test wants them to. Binding measures each leg from the bind pose. Each step
 * then evaluates the given nodes together, casts rays where probing is on, and leaves plant states
 * on the node and joint transforms in the skeleton. Nodes have to be bound to a skeleton first, so
 * each fixture test starts with MakeSkeleton.
 */
#include "anim/ik/blend_node_foot_ik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_node_control.h"
#include "anim/ik/foot_ground_probe.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/values/record_value_kinds.h"
#include "tests/anim/ik/foot_ik_fixture.h"
#include "tests/anim/ik/leg_rig.h"
#include "tests/support/log_capture.h"

namespace {

using namespace animtest;

// Flat ground at `height` for every ray that spans it; counts the rays.
struct PlaneProbe : FootGroundProbe {
  // Records the ray before deciding the result, so misses are counted too. The ray must start at
  // or above the plane and end at or below it. The hit point keeps the start's x and z, which is
  // exact for the vertical rays used here.
  bool CastStatic(const vec3& from, const vec3& to, vec3* point, vec3* normal) override {
    rays.push_back({from, to});
    if (!(from.y >= height && to.y <= height) || !hits) return false;
    *point = vec3(from.x, height, from.z);
    *normal = vec3(0, 1, 0);
    return true;
  }
  f32 height = 0;
  // Set to false, it makes all rays miss while they are still counted.
  bool hits = true;
  std::vector<std::pair<vec3, vec3>> rays;
};

class FootIK : public FootIKTest {
protected:
  // Hands the fixture this plane in place of real ground, so a test can raise, lower or switch off
  // the floor between steps.
  FootGroundProbe& GroundProbe() override { return probe; }
  // Binds the node at priority 14. The hips node at 16 and the knee clip at 20 lie above it, so
  // the IK works on hips that have been lifted already and gives way where the clip owns a joint.
  BlendNode_FootIK* MakeFootIK(const std::vector<LegSetup>& setups, bool probeGround) {
    Array<LegSetup> legs{kMEMTAG_Container};
    for (const LegSetup& leg : setups) legs.PushBack(leg);
    return Keep(new BlendNode_FootIK(legs, false, probeGround), 14);
  }
  // Moves the hips up by `lift` (an adjust node at a higher priority).
  BlendNode_Adjust* Hips() {
    Array<Name> names{kMEMTAG_Container};
    names.PushBack(Name::Intern("Hips"));
    return Keep(new BlendNode_Adjust(1, names), 16);
  }
  // The offset is absolute and replaces the one before: lifting by 0.2 and then by 0 puts the hips
  // back in their animated place.
  void Lift(BlendNode_Adjust* hips, f32 lift) { hips->SetJointOffset(Name::Intern("Hips"), Joint(0, lift, 0)); }

  PlaneProbe probe;
};

TEST(LegSetupRecord, AttributesAndDefaultsAreTheLegDescription) {
  // The legs are created by growing the array, not by a direct constructor call, and the second
  // one is examined, so the defaults must hold for elements made this way.
  Array<LegSetup> grown{kMEMTAG_Container};
  grown.SetCount(2);
  const LegSetup& leg = grown[1];
  EXPECT_TRUE(leg.HipJoint.IsEmpty());
  EXPECT_FLOAT_EQ(leg.KneeMinCosAngle, 0.95f);
  EXPECT_FLOAT_EQ(leg.KneeMaxCosAngle, -0.99f);
  EXPECT_FLOAT_EQ(leg.FootPlantedScale, 0.07f);
  EXPECT_FLOAT_EQ(leg.FootRaisedScale, 0.3f);
  EXPECT_FLOAT_EQ(leg.MaxExtensionScale, 1.3f);
  EXPECT_TRUE(leg.KneeFwd && leg.TriggerFX && leg.TriggerSound);
  const char* names[] = {"HipJoint",        "KneeJoint",       "AnkleJoint",       "ToeJoint",
                         "KneeMinCosAngle", "KneeMaxCosAngle", "FootPlantedScale", "FootRaisedScale",
                         "MaxExtensionScale", "KneeFwd",       "TriggerFX",        "TriggerSound"};
  const Array<Attribute*>& attributes = *LegSetup::GetAttributes();
  ASSERT_EQ(attributes.Count(), 12u);
  for (const char* name : names) EXPECT_NE(FindAttribute(Name::Intern(name), attributes), nullptr) << name;

  // The text form of a prototype's array: attributes a leg does not name
  // keep their defaults.
  Array<LegSetup> read{kMEMTAG_Container};
  // The first leg overrides three attributes and the second none, so the reads below show both
  // that given values arrive and that one leg's values do not leak into the next.
  TextInputDataStream text("[LegSetup{HipJoint=LeftThigh;KneeFwd=false;FootRaisedScale=0.5;},LegSetup{}]");
  RecordListKind<LegSetup>::Read(text, read);
  EXPECT_FALSE(text.HasErrors());
  ASSERT_EQ(read.Count(), 2u);
  EXPECT_STREQ(read[0].HipJoint.Text(), "LeftThigh");
  EXPECT_FALSE(read[0].KneeFwd);
  EXPECT_FLOAT_EQ(read[0].FootRaisedScale, 0.5f);
  EXPECT_FLOAT_EQ(read[0].FootPlantedScale, 0.07f);
  EXPECT_TRUE(read[1].KneeFwd);
}

// The left leg names a knee that does not exist, so only the right one is bound, and each measured
// number can be traced to that leg.
TEST_F(FootIK, BindMeasuresEachLegFromTheBindPoseAndSkipsIncompleteOnes) {
  MakeSkeleton(LegLayout());
  LegSetup broken = Leg("L");
  broken.KneeJoint = Name::Intern("NoKnee");
  LegSetup right = Leg("R");
  right.KneeFwd = false;
  right.FootPlantedScale = 0.5f;
  BlendNode_FootIK* ik = MakeFootIK({broken, right}, true);
  EXPECT_EQ(ik->kind, BlendNode::kKind_FootIK);
  EXPECT_EQ(ik->legState[0].record, nullptr) << "a leg without its knee is skipped";
  const LegRecord* record = ik->legState[1].record;
  ASSERT_NE(record, nullptr);
  // Only the complete leg adds its thigh, knee and ankle, and the node's order is the index of
  // that leg's thigh.
  ASSERT_EQ(ik->jointCount, 3);
  EXPECT_EQ(ik->joints[0], kRThigh);
  EXPECT_EQ(ik->joints[2], kRAnkle);
  EXPECT_EQ(ik->order, kRThigh);
  // Full leg length: the thigh of 0.45 plus the shin, taken as the straight distance from knee to
  // ankle in y and z.
  const f32 length = 0.45f + std::sqrt(kAnkleZ * kAnkleZ + (kKneeY - kAnkleY) * (kKneeY - kAnkleY));
  // The scales are fractions of the height from ankle to knee, counted up from the ankle: 0.5 was
  // set for the planted height, while the raised height uses the default of 0.3.
  EXPECT_NEAR(record->plantedHeight, kAnkleY + (kKneeY - kAnkleY) * 0.5f, 1e-5f);
  EXPECT_NEAR(record->raisedHeight, kAnkleY + (kKneeY - kAnkleY) * 0.3f, 1e-5f);
  EXPECT_NEAR(record->kneeHeightLimit, 0.75f, 1e-5f);
  EXPECT_NEAR(record->minHipHeight, 0.95f - 1.3f * length - 0.3f, 1e-5f);
  EXPECT_FLOAT_EQ(record->downProbe, 0.9f);
  EXPECT_FLOAT_EQ(record->upProbe, 0.9f);
  EXPECT_FLOAT_EQ(record->plantSmoothing, 0.4f);
  EXPECT_FLOAT_EQ(record->tiltSmoothing, 0.5f);
  // KneeFwd is false for this leg, which turns the knee axis to negative z.
  EXPECT_EQ(record->joints.kneeAxis, vec3(0, 0, -1));
  EXPECT_FLOAT_EQ(record->joints.kneeMinCos, 0.95f);
  EXPECT_FLOAT_EQ(record->joints.kneeMaxCos, -0.99f);

  Step({{ik, 1.0f}});
  ASSERT_EQ(probe.rays.size(), 1u) << "one ray for the one complete leg";
  // From the animated ankle, 0.9 above it to 0.9 below.
  const std::pair<vec3, vec3>& ray = probe.rays[0];
  EXPECT_NEAR(ray.first.x, -0.1f, 1e-5f);
  EXPECT_NEAR(ray.first.z, kAnkleZ, 1e-5f);
  EXPECT_NEAR(ray.first.y, kAnkleY + 0.9f, 1e-5f);
  EXPECT_NEAR(ray.second.y, kAnkleY - 0.9f, 1e-5f);
  // The ray is vertical and 0.9 + 0.9 = 1.8 long, so start and end must share the same x exactly.
  EXPECT_EQ(ray.first.x, ray.second.x);
}

// The trigger is on just in the step in which a foot goes from unplanted to planted. A mode change
// withholds it from the touchdown that comes next, and the one after that triggers again.
TEST_F(FootIK, EachTouchdownTriggersOnceAndAModeChangeSilencesTheNextOne) {
  MakeSkeleton(LegLayout());
  BlendNode_FootIK* ik = MakeFootIK({Leg("L"), Leg("R")}, false);
  BlendNode_Adjust* hips = Hips();
  struct Frame {
    f32 lift;
    bool modeOn;
    bool planted, trigger;
  };
  const Frame frames[] = {
      {0.0f, false, true, true},    // planted from the start: a touchdown
      {0.0f, false, true, false},   // still down
      {0.2f, false, false, false},  // lifted
      {0.2f, false, false, false},
      {0.02f, false, true, true},   // below the planted height again
      {0.2f, true, false, false},   // the mode changes while lifted
      {0.0f, true, true, false},    // the first touchdown after it is silent
      {0.2f, true, false, false},
      {0.0f, true, true, true},
      {0.0f, false, true, false},   // a change unplants: the touchdown that follows is silent
      {0.0f, false, true, false},
  };
  int index = 0;
  for (const Frame& f : frames) {
    // Mode and lift are both set before the step, so they act in the same evaluation that the row
    // describes.
    ik->SetMode(f.modeOn);
    Lift(hips, f.lift);
    Step({{hips, 1.0f}, {ik, 1.0f}});
    for (u32 leg = 0; leg < 2; ++leg) {
      EXPECT_EQ(ik->legState[leg].planted, f.planted) << index << " leg " << leg;
      EXPECT_EQ(ik->legState[leg].plantTrigger, f.trigger) << index << " leg " << leg;
    }
    ++index;
  }
  // With probing off, the plants are judged by the height of the animated ankle alone, and the
  // plant positions are those of the animated feet.
  EXPECT_TRUE(probe.rays.empty()) << "no rays without probing";
  EXPECT_NEAR(ik->legState[0].plantPosition.x, 0.1f, 1e-5f);
  EXPECT_NEAR(ik->legState[0].plantPosition.y, kAnkleY, 1e-5f);
  EXPECT_NEAR(ik->legState[1].plantPosition.x, -0.1f, 1e-5f);
  // The next advance clears the trigger before anything is evaluated.
  ik->Advance(1.0f, 0.0f);
  EXPECT_FALSE(ik->legState[0].plantTrigger);
}

// A joint can be taken over by a node of higher priority. The IK may then not bend that leg at
// all, yet it must still report when the foot is down.
TEST_F(FootIK, OnlyALegTheNodeOwnsWhollyIsMovedButBothReportTheirPlants) {
  MakeSkeleton(LegLayout());
  AnimRecipe recipe;
  recipe.tracks = {kLKnee};
  auto* knee = new BlendNode_Control(AddAnim(recipe), true);
  Array<Name> mask{kMEMTAG_Container};
  // The clip is masked to the left knee, one joint of the three the IK needs for that leg; losing
  // this one is enough to leave the whole leg alone.
  mask.PushBack(Name::Intern("LKnee"));
  knee->SetJointMask(mask);
  Keep(knee, 20);
  BlendNode_FootIK* ik = MakeFootIK({Leg("L"), Leg("R")}, true);
  probe.height = 0.1f;
  // The foot's height is smoothed over several steps, so thirty of them let it settle to within
  // 1e-4 of the raised ground.
  for (int i = 0; i < 30; ++i) Step({{knee, 1.0f}, {ik, 1.0f}});
  EXPECT_NEAR(Model(kLAnkle).translation.y, kAnkleY, 1e-6f) << "the clip owns the left knee";
  EXPECT_NEAR(Model(kRAnkle).translation.y, 0.1f + kAnkleY, 1e-4f) << "the right foot stands on the ground";
  EXPECT_TRUE(ik->legState[0].planted);
  EXPECT_TRUE(ik->legState[1].planted);

  probe.hits = false;
  Step({{knee, 1.0f}, {ik, 1.0f}});
  EXPECT_FALSE(ik->legState[0].planted) << "a ray that finds nothing leaves the foot unplanted";
  EXPECT_FALSE(ik->legState[1].planted);

  ik->enabled = false;
  probe.hits = true;
  // Clears the rays of the earlier steps, so an empty list now means that the disabled node cast
  // none.
  probe.rays.clear();
  Step({{knee, 1.0f}, {ik, 1.0f}});
  EXPECT_TRUE(probe.rays.empty());
  EXPECT_TRUE(ik->legState[1].planted) << "judged from the animation alone";
  EXPECT_NEAR(Model(kRAnkle).translation.y, kAnkleY, 1e-6f);
}

// Ten legs alternate between right and left, so the first eight contain each real leg four times.
// Duplicates are not merged: 8 legs of 3 joints give 24.
TEST_F(FootIK, LegsBeyondEightAreIgnoredAndLoggedOnce) {
  MakeSkeleton(LegLayout());
  std::vector<LegSetup> setups;
  for (int i = 0; i < 10; ++i) setups.push_back(Leg(i % 2 != 0 ? "L" : "R"));
  // Capturing starts before the node is made, because the message is written while it is being set
  // up.
  LogCapture log;
  BlendNode_FootIK* ik = MakeFootIK(setups, true);
  EXPECT_EQ(ik->legs.Count(), BlendNode_FootIK::kMaxLegs);
  EXPECT_EQ(log.CountContaining("foot IK: 10 legs"), 1);
  EXPECT_EQ(ik->jointCount, 24);
  for (int i = 0; i < 5; ++i) Step({{ik, 1.0f}});
  // Five steps with eight legs make 40 rays; the two ignored legs cast none.
  EXPECT_EQ(probe.rays.size(), 5u * 8u);
}

// Each case pairs one odd leg with a normal right leg and checks all joints, so damage spreading
// from one leg to the other is found as well.
TEST_F(FootIK, DegenerateSetupsRunWithoutNaNReachingThePose) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    f32 kneeLength;
    LegSetup leg;
  };
  std::vector<Case> cases;
  cases.push_back({"no joints at all", 0.45f, LegSetup()});
  cases.push_back({"a zero-length thigh", 0.0f, Leg("L")});
  LegSetup same = Leg("L");
  // Hip, knee and ankle are the same joint here, so both bones have length zero and no direction.
  same.KneeJoint = same.HipJoint;
  same.AnkleJoint = same.HipJoint;
  cases.push_back({"one joint three times", 0.45f, same});
  // Goes through the number fields by member pointer and spoils one at a time, so a failure cannot
  // hide behind another field's NaN.
  for (f32 LegSetup::*field : {&LegSetup::KneeMinCosAngle, &LegSetup::KneeMaxCosAngle, &LegSetup::FootPlantedScale,
                               &LegSetup::FootRaisedScale, &LegSetup::MaxExtensionScale}) {
    LegSetup leg = Leg("L");
    leg.*field = nan;
    cases.push_back({"a NaN number", 0.45f, leg});
  }
  LegSetup flat = Leg("L");
  // Equal scales leave no range between the planted and the raised height, so any blend over that
  // range has a width of zero.
  flat.FootPlantedScale = 0.3f;
  flat.FootRaisedScale = 0.3f;
  cases.push_back({"planted and raised at one height", 0.45f, flat});
  LegSetup inverted = Leg("L");
  inverted.KneeMinCosAngle = -0.99f;
  inverted.KneeMaxCosAngle = 0.95f;
  cases.push_back({"inverted knee limits", 0.45f, inverted});

  for (const Case& c : cases) {
    // The thigh length differs between cases, so each one gets its own skeleton, and the nodes
    // below are bound to that one.
    MakeSkeleton(LegLayout(c.kneeLength));
    BlendNode_FootIK* ik = MakeFootIK({c.leg, Leg("R")}, true);
    BlendNode_Adjust* hips = Hips();
    for (int i = 0; i < 60; ++i) {
      // The ground swings by 0.3 and the hips by 0.25 at different rates, so over 60 steps the
      // legs meet many mixtures of stretched, bent, planted and lifted.
      probe.height = 0.3f * std::sin(f32(i) * 0.3f);
      Lift(hips, 0.25f * std::cos(f32(i) * 0.5f));
      Step({{hips, 1.0f}, {ik, 1.0f}});
      for (u32 j = 0; j < kLegJoints; ++j) ASSERT_TRUE(FiniteTransform(Model(j))) << c.what << " joint " << j;
    }
    // Nodes are unbound and deleted while their skeleton still exists, and the list is then
    // emptied so that neither the next case nor teardown meets a deleted node.
    for (BlendNode* node : owned) {
      node->Unbind();
      delete node;
    }
    owned.clear();
    skeleton.reset();
  }
}

}  // namespace
