/*
 * Turns a node's blend weight into per-joint factors for edits made on top of the mixed pose.
 * Advance stores the weight, ClaimProceduralWeights takes a share of each joint from it, and
 * ConsumeBlendFactor turns the shares into factors while taking them off `claimed` again. The
 * nodes share that array, so a node that claimed but did not consume would leave the total too
 * high for the next one.
 */
#include "anim/blend/blend_node_procedural.h"

#include <algorithm>

#include "anim/rig.h"
#include "anim/skeleton.h"
#include "object/entity/co_transform.h"

BlendNode_Procedural::BlendNode_Procedural() {
  id = NextId();
  kind = kKind_Procedural;
}

bool BlendNode_Procedural::Advance(f32 w, f32 dt) {
  (void)dt;
  weight = w;
  if (skeleton != nullptr && w > kMinBlendWeight) skeleton->ReportActive(this, priority, w);
  return true;
}

void BlendNode_Procedural::Unbind() {
  joints.SetCount(0);
  jointWeights.SetCount(0);
  jointCount = 0;
  order = 254;
  BlendNode::Unbind();
}

void BlendNode_Procedural::SetJoints(const u8* list, u32 count) {
  joints.SetCount(0);
  jointWeights.SetCount(0);
  u8 lowest = 254;
  for (u32 i = 0; i < count; ++i) {
    joints.PushBack(list[i]);
    lowest = std::min(lowest, list[i]);
  }
  // Rounded up to a multiple of four, so five joints get eight weights; the extra ones stay 0.
  jointWeights.SetCount((count + 3) & ~3u);
  for (f32& w : jointWeights) w = 0;
  jointCount = s32(count);
  order = lowest;
}

bool BlendNode_Procedural::ClaimProceduralWeights(f32 factor, u32 levelJointCount, const f32* remaining,
                                                  f32* claimed) {
  bool inside = false;
  const f32 wanted = weight * factor;
  for (s32 i = 0; i < jointCount; ++i) {
    const u8 joint = joints[u32(i)];
    if (joint >= levelJointCount) {
      jointWeights[u32(i)] = 0;
      continue;
    }
    inside = true;
    // With 0.7 of the joint already claimed and 0.5 wanted, the node gets 0.3, so the total cannot
    // pass 1.
    const f32 w = std::min(std::min(remaining[joint], 1.0f - claimed[joint]), wanted);
    jointWeights[u32(i)] = w;
    claimed[joint] += w;
  }
  return inside;
}

f32 BlendNode_Procedural::ConsumeBlendFactor(u32 index, f32* claimed) const {
  const f32 b = jointWeights[index];
  const u8 joint = joints[index];
  const f32 d = claimed[joint];
  claimed[joint] = d - b;
  // Claims of 0.25 and 0.5 give d = 0.75: the first factor is 0.25 / 0.5 = 0.5, the second 0.5 / 1
  // = 0.5. Blended in that order, the nodes end with 0.25 and 0.5 of the joint.
  return 1.0f - d >= kMinBlendWeight ? b / (1.0f - d + b) : 1.0f;
}

u32 BlendNode_Procedural::ConsumeBlendFactors(const BlendNode_Procedural& node, f32* claimed, u32 count,
                                              u32 jointLimit, f32* out) {
  u32 done = 0;
  for (; done < count && done < u32(node.jointCount); ++done) {
    if (node.joints[done] >= jointLimit) break;
    out[done] = node.ConsumeBlendFactor(done, claimed);
  }
  return done;
}

u32 BlendNode_Procedural::LevelJointCount(const Skeleton* target) {
  return target != nullptr ? target->GetCurrentLevelJointCount() : 0;
}

void BlendNode_Procedural::OwnerWorldTransform(const Skeleton* target, vec3& position, quat& rotation) {
  CoTransform* owner = target != nullptr ? target->GetOwnerTransform() : nullptr;
  position = owner != nullptr ? owner->GetWorldPosition() : vec3();
  rotation = owner != nullptr ? owner->GetWorldRotation() : quat::Identity();
}

void BlendNode_OneJointProc::Bind(Skeleton* target) {
  BlendNode_Procedural::Bind(target);
  const Rig* rig = target != nullptr ? target->GetRig() : nullptr;
  const u8 joint = rig != nullptr && !jointName.IsEmpty() ? rig->FindJoint(jointName, 0, true) : kRigNoJoint;
  // A missing joint still fills the one slot, while `order` stays at its start value of 254.
  SetJoints(&joint, 1);
}
