// BlendNode_Procedural: the base of the nodes that change joints of a pose
// after the clips have been mixed (offsets, look-at, foot placement, the
// simulated chains). The skeleton's evaluation lets each active one claim
// its joint weights and queues those that asked for the procedural pass by
// `order` (the node's lowest joint), so parents are edited before children;
// Apply then runs on the game thread, one node after another.
//
// BlendNode_OneJointProc is the base of the nodes that edit one named
// joint (the look-at node).
//
// Ownership and threads as every blend node (blend_node.h): the claim runs
// inside the skeleton's evaluation task, Apply in Skeleton::RunProceduralNodes.
// The joint and weight arrays are the node's own (tag 23), built by
// SetJoints at Bind and freed at Unbind. Procedural nodes never end by
// themselves, start no events and are never cloned.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"

class BlendNode_Procedural : public BlendNode {
public:
  BlendNode_Procedural();

  // Stores the weight, reports the node above the minimum weight; true.
  bool Advance(f32 weight, f32 dt) override;
  void Unbind() override;

  // Takes the node's joint weights for the evaluated level: per joint
  // min(remaining, 1 − claimed, weight × factor), 0 outside the level;
  // `remaining` is read only, `claimed` gathers what procedural nodes
  // took. True (asking for the procedural pass) when any joint lies
  // inside the level.
  virtual bool ClaimProceduralWeights(f32 factor, u32 levelJointCount, const f32* remaining, f32* claimed);
  virtual void Apply(f32* claimed, Skeleton* skeleton) = 0;

  // Copies the joint list and sets `order` to its lowest joint (at most 254).
  void SetJoints(const u8* list, u32 count);
  // Gives each joint, in order, its share of the pose: b / (1 − d + b)
  // with b the node's claimed weight and d what all nodes claimed on the
  // joint (1 when nothing is left), taking b off the claimed total. Stops
  // at the first joint not below `jointLimit`; answers how many were done.
  static u32 ConsumeBlendFactors(const BlendNode_Procedural& node, f32* claimed, u32 count, u32 jointLimit,
                                 f32* out);
  // The blend factor of one joint of the node (ConsumeBlendFactors for one).
  f32 ConsumeBlendFactor(u32 index, f32* claimed) const;
  // The joint count of the level the skeleton evaluated last.
  static u32 LevelJointCount(const Skeleton* skeleton);
  // The skeleton owner's world placement (identity without an owner).
  static void OwnerWorldTransform(const Skeleton* skeleton, vec3& position, quat& rotation);

  Array<u8> joints{kMEMTAG_AnimRuntime};
  Array<f32> jointWeights{kMEMTAG_AnimRuntime};
  s32 jointCount = 0;
  // The lowest joint the node edits (254 while it has none).
  u8 order = 254;
  f32 weight = 0;
};

class BlendNode_OneJointProc : public BlendNode_Procedural {
public:
  explicit BlendNode_OneJointProc(const Name& name) : jointName(name) {}
  // Finds the first rig joint with the name (255 when none) and makes it
  // the node's only joint.
  void Bind(Skeleton* target) override;
  u8 Joint() const { return joints.IsEmpty() ? u8(255) : joints[0]; }

  Name jointName;
};
