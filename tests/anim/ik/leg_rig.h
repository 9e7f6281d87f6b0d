// A two-legged test rig for the foot IK and leg solver tests. The knees
// are turned a quarter about +Y, so their bend axis (+Z in the knee's
// frame) is the model's +X and the legs bend forward; each shin leans
// forward, so the knee is bent within its limits. In the bind pose the
// hips are at 1.0 and the ankles at kAnkleY, kAnkleZ.
#pragma once

#include <string>

#include "anim/ik/leg_setup.h"
#include "tests/anim/anim_test_rigs.h"

namespace animtest {

constexpr f32 kAnkleY = 0.07f;
constexpr f32 kAnkleZ = 0.1f;
constexpr f32 kKneeY = 0.5f;

enum LegJoint : u32 { kLegRoot, kHips, kLThigh, kLKnee, kLAnkle, kLToe, kRThigh, kRKnee, kRAnkle, kLegJoints };

// kneeLength: the thigh's length (0 puts the knee on the hip).
inline RigLayout LegLayout(f32 kneeLength = 0.45f) {
  RigLayout layout;
  layout.joints = {
      {"Root", -1, Joint(0, 0, 0), 0},
      {"Hips", 0, Joint(0, 1.0f, 0), 0},
      {"LThigh", 1, Joint(0.1f, -0.05f, 0), 0},
      {"LKnee", 2, Joint(0, -kneeLength, 0, Euler(0, 90, 0)), 0},
      {"LAnkle", 3, Joint(-kAnkleZ, -(kKneeY - kAnkleY), 0), 0},
      {"LToe", 4, Joint(0, -0.05f, 0.1f), 0},
      {"RThigh", 1, Joint(-0.1f, -0.05f, 0), 0},
      {"RKnee", 6, Joint(0, -kneeLength, 0, Euler(0, 90, 0)), 0},
      {"RAnkle", 7, Joint(-kAnkleZ, -(kKneeY - kAnkleY), 0), 0},
  };
  layout.levels = {9};
  return layout;
}

inline LegSetup Leg(const char* side) {
  LegSetup leg;
  const std::string s(side);
  leg.HipJoint = Name::Intern((s + "Thigh").c_str());
  leg.KneeJoint = Name::Intern((s + "Knee").c_str());
  leg.AnkleJoint = Name::Intern((s + "Ankle").c_str());
  leg.ToeJoint = Name::Intern((s + "Toe").c_str());
  return leg;
}

}  // namespace animtest
