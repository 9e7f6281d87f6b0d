/*
 * Offsets a fixed set of named joints on top of the pose already built. The constructor fixes the
 * names, Bind resolves them to joint indices for one rig, and Apply edits the pose through those
 * indices. SetJointOffset matches by name, so it works before or after Bind.
 */
#include "anim/blend/blend_node_adjust.h"

#include "anim/rig.h"
#include "anim/skeleton.h"

BlendNode_Adjust::BlendNode_Adjust(u32 maxEntries, const Array<Name>& names) {
  const u32 count = names.Count() < maxEntries ? names.Count() : maxEntries;
  for (u32 i = 0; i < count; ++i) {
    Entry entry;
    entry.name = names[i];
    entries.PushBack(entry);
  }
}

void BlendNode_Adjust::Bind(Skeleton* target) {
  BlendNode_Procedural::Bind(target);
  const Rig* rig = target != nullptr ? target->GetRig() : nullptr;
  Array<u8> list{kMEMTAG_AnimRuntime};
  for (Entry& entry : entries) {
    // A missing rig, an empty name or an unknown joint yields kRigNoJoint; the entry keeps its
    // place in the list.
    entry.joint = rig != nullptr && !entry.name.IsEmpty() ? rig->FindJoint(entry.name, 0, true) : kRigNoJoint;
    list.PushBack(entry.joint);
  }
  SetJoints(list.Data(), list.Count());
}

void BlendNode_Adjust::SetJointOffset(const Name& name, const JointTransform& offset) {
  for (Entry& entry : entries) {
    if (!(entry.name == name)) continue;
    // The offset replaces the previous one and does not add to it.
    entry.translation = offset.translation.Xyz();
    entry.rotation = offset.rotation;
    entry.localSpace = 1;
    return;
  }
}

void BlendNode_Adjust::Apply(f32* claimed, Skeleton* target) {
  (void)claimed;
  if (target == nullptr) return;
  SkeletonPose& pose = target->GetPose();
  const u32 limit = LevelJointCount(target);
  for (const Entry& entry : entries) {
    if (entry.joint >= limit) continue;
    JointTransform& edited = entry.localSpace ? pose.BeginLocalEdit(entry.joint) : pose.BeginModelEdit(entry.joint);
    // Uses the rotation from before the edit, so it must precede the rotation update. For a joint
    // turned 90 degrees about z, an offset of (1, 0, 0) moves it by (0, 1, 0).
    const vec3 moved = edited.translation.Xyz() + quat::Rotate(edited.rotation, entry.translation);
    edited.translation = vec4(moved, edited.translation.w);
    edited.rotation = quat::Normalize(quat::Multiply(edited.rotation, entry.rotation));
  }
}
