/*
 * Decodes packed joint and morph tables, matches joints by name hash, and composes bind transforms
 * by climbing the parent list. Table reads go through ReadEntry, and the climbs end at a negative
 * parent index. The entry and transform methods check no index, so callers must pass one in range.
 */
#include "anim/rig.h"

#include <cstring>

#include "core/text/name.h"

namespace {

// Fields are copied from byte offsets 0, 2 and 4, so the table needs no alignment.
RigTableEntry ReadEntry(const u8* table, u32 index) {
  RigTableEntry entry;
  const u8* at = table + index * kRigEntrySize;
  std::memcpy(&entry.nameOffset, at, 2);
  std::memcpy(&entry.value, at + 2, 2);
  std::memcpy(&entry.hash, at + 4, 4);
  return entry;
}

}  // namespace

RigTableEntry Rig::GetJointEntry(u32 joint) const { return ReadEntry(jointTable, joint); }

RigTableEntry Rig::GetMorphEntry(u32 channel) const { return ReadEntry(morphTable, channel); }

const char* Rig::GetJointName(u32 joint) const { return namePool + GetJointEntry(joint).nameOffset; }

const char* Rig::GetMorphName(u32 channel) const { return namePool + GetMorphEntry(channel).nameOffset; }

// Only hashes are compared. With 10 joints and start 4, joints 4 to 9 are tried, then 0 to 3
// unless exact is set.
u8 Rig::FindJoint(const Name& name, u32 start, bool exact) const {
  const u32 hash = name.Hash();
  for (u32 j = start; j < jointCount; ++j)
    if (GetJointEntry(j).hash == hash) return u8(j);
  if (exact) return kRigNoJoint;
  for (u32 j = 0; j < start && j < jointCount; ++j)
    if (GetJointEntry(j).hash == hash) return u8(j);
  return kRigNoJoint;
}

void Rig::GetJointSubtree(const char* name, Array<u8>& out) const {
  out.SetCount(0);
  if (jointCount != 0 && name != nullptr && std::strcmp(name, GetJointName(0)) == 0) {
    for (u32 j = 0; j < jointCount; ++j) out.PushBack(u8(j));
    return;
  }
  const u8 first = name != nullptr ? FindJoint(Name::Intern(name), 0, true) : kRigNoJoint;
  // An unknown or null name yields a list holding just kRigNoJoint, not an empty one.
  out.PushBack(first);
  if (first == kRigNoJoint) return;
  // Parents precede children, so one pass in index order finds every
  // descendant once its parent is listed.
  bool inSubtree[256] = {};
  inSubtree[first] = true;
  // With parents {-1, 0, 1, 1, 0} and first 1, the result is 1, 2, 3.
  for (u32 j = u32(first) + 1; j < jointCount; ++j) {
    const s16 parent = parents[j];
    if (parent >= 0 && inSubtree[parent]) {
      inSubtree[j] = true;
      out.PushBack(u8(j));
    }
  }
}

JointTransform Rig::GetBindModelTransform(u32 joint) const {
  JointTransform result = bindPose[joint];
  for (s32 p = parents[joint]; p >= 0; p = parents[p]) result = JointTransform::Concatenate(bindPose[p], result);
  return result;
}

JointTransform Rig::GetBindRelativeTransform(u32 joint, const JointTransform& ancestorTransform,
                                             u32 ancestor) const {
  if (joint == 0) return bindPose[0];
  JointTransform result = bindPose[joint];
  s32 p = parents[joint];
  // Stops below the ancestor, because ancestorTransform takes the place of its bind pose.
  while (p >= 0 && u32(p) != ancestor) {
    result = JointTransform::Concatenate(bindPose[p], result);
    p = parents[p];
  }
  if (p < 0) return result;  // not an ancestor: the chain went up to the root
  JointTransform base = ancestorTransform;
  // The ancestor's own scale is not passed down to the joint.
  base.scale = vec4(1, 1, 1, 1);
  return JointTransform::Concatenate(base, result);
}
