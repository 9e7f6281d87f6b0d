// BlendNode_Procedural: the base of the nodes that change joints of a pose
// after the clips have been mixed (offsets, look-at, foot placement, the
// simulated chains). The skeleton's evaluation lets each active one claim
// its joint weights and queues those that asked for the procedural pass by
// `order` (the node's lowest joint), so parents are edited before children;
// Apply then runs on the game thread, one node after another.
//
// Ownership and threads as every blend node (blend_node.h): the claim runs
// inside the skeleton's evaluation task, Apply in Skeleton::RunProceduralNodes.
#pragma once

#include "anim/blend/blend_node.h"

class BlendNode_Procedural : public BlendNode {
public:
  BlendNode_Procedural() {
    id = NextId();
    kind = kKind_Procedural;
  }

  // Takes the node's joint weights for the evaluated level: `remaining`
  // is read only, `claimed` gathers what procedural nodes took. True asks
  // for the procedural pass.
  virtual bool ClaimProceduralWeights(f32 factor, u32 levelJointCount, const f32* remaining, f32* claimed) = 0;
  virtual void Apply(f32* claimed, Skeleton* skeleton) = 0;

  // The lowest joint the node edits (254 while it has none).
  u8 order = 254;
};
