// Small rigs the animation tests share, built with the rig builder the
// writer tool uses, and an owner that frees them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"

namespace animtest {

struct RigDeleter {
  void operator()(Rig* rig) const { DestroyRig(rig); }
};
using RigPtr = std::unique_ptr<Rig, RigDeleter>;

inline JointTransform Joint(f32 x, f32 y, f32 z, const Euler& turn = Euler(), f32 scale = 1.0f) {
  JointTransform t;
  t.translation = vec4(x, y, z, 1.0f);
  t.rotation = quat::FromEulerDegrees(turn);
  t.scale = vec4(scale, scale, scale, 1.0f);
  return t;
}

// root(0) ─ spine(1) ─ head(2)
//        │          └ arm(3) ─ hand(4)
//        └ leg(5) ─ foot(6)
inline RigLayout BranchingLayout() {
  RigLayout layout;
  layout.joints = {
      {"root", -1, Joint(0, 0, 0), 0},
      {"spine", 0, Joint(0, 1, 0, Euler(0, 0, 10)), 0},
      {"head", 1, Joint(0, 0.5f, 0), 0},
      {"arm", 1, Joint(0.3f, 0.2f, 0, Euler(0, 30, 0)), 7},
      {"hand", 3, Joint(0.4f, 0, 0), 0},
      {"leg", 0, Joint(0.2f, -0.1f, 0, Euler(5, 0, 0)), 0},
      {"foot", 5, Joint(0, -0.8f, 0.1f), 0},
  };
  layout.levels = {7, 5, 3};
  layout.morphs = {"blink", "smile"};
  layout.pairs = {3, 5};
  return layout;
}

// The named joints as a chain from the first, each at its parent's origin.
inline RigLayout ChainLayout(const std::vector<std::string>& joints) {
  RigLayout layout;
  for (size_t i = 0; i < joints.size(); ++i) {
    RigJointLayout joint;
    joint.name = joints[i];
    joint.parent = s32(i) - 1;
    joint.bindLocal.translation = vec4(0, 0, 0, 1);
    joint.bindLocal.rotation = quat::Identity();
    layout.joints.push_back(joint);
  }
  return layout;
}

inline RigPtr MakeRig(const RigLayout& layout = BranchingLayout()) { return RigPtr(BuildRig(layout)); }

}  // namespace animtest
