// BlendNode_FootIK: the procedural node that keeps a character's feet on
// uneven ground and reports footfalls. Built from the character's leg
// descriptions (LegSetup), it probes the ground under each ankle
// (FootGroundProbe), lets the leg solver (leg_ik.h) bend hip, knee and
// ankle toward it, and tracks whether each foot is planted. The owner
// reads, after each evaluation, each leg's `plantTrigger` (a foot touched
// down in this evaluation), `plantPosition` (the ankle's world position at
// that moment) and `planted`.
//
// A leg whose hip, knee or ankle the rig lacks is skipped. The solver moves
// a leg only while the node owns all of it (a higher-priority node that
// takes part of the leg leaves it as animated), but plants are reported
// either way. At most kMaxLegs legs are handled; further ones are ignored
// and logged once.
//
// Ownership: the node owns its leg copies and the solver's leg records
// (made at Bind, freed at Unbind). Threads: Advance on the blend stack's
// task, Apply (and its ground rays) in the skeleton's procedural pass on
// the simulation thread. Failures: none reported.
#pragma once

#include "anim/blend/blend_node_procedural.h"
#include "anim/ik/leg_ik.h"
#include "anim/ik/leg_setup.h"

class BlendNode_FootIK : public BlendNode_Procedural {
public:
  static constexpr u32 kMaxLegs = 8;

  struct LegState {
    LegRecord* record = nullptr;
    vec3 plantPosition;
    f32 sincePlant = 0;
    bool planted = false;
    bool plantTrigger = false;
    bool suppressTrigger = false;
    bool stateChanged = false;
    // Where the leg's hip, knee and ankle sit in the node's joint list.
    u8 firstJoint = 0;
  };

  BlendNode_FootIK(const Array<LegSetup>& legs, bool ownerFlag, bool probeGround);
  ~BlendNode_FootIK() override;

  bool Advance(f32 weight, f32 dt) override;
  void Bind(Skeleton* target) override;
  void Unbind() override;
  void Apply(f32* claimed, Skeleton* skeleton) override;

  // The rotation of the model's up axis.
  void SetGroundRotation(const quat& rotation);
  // A change of mode unplants every leg and silences its next footfall.
  void SetMode(bool on);

  InlineArray<LegSetup, kMaxLegs> legs{kMEMTAG_AnimRuntime};
  LegState legState[kMaxLegs];
  bool enabled = true;
  bool ownerFlag = false;
  bool probeGround = false;
  bool mode = false;
  bool hasGroundRotation = false;
  quat groundRotation = quat::Identity();

private:
  void DeleteRecords();
};
