// Builds a Rig in memory from a joint list: the writer tool and the tests
// make their rigs with it. Each section is its own block (memory tag 23;
// the bind pose block also holds the inverse bind matrices), so the rig is
// freed with DestroyRig (rig_rs_manager.h) like a loaded one.
//
// The inverse bind matrices are the inverses of the joints' bind-pose model
// matrices (composed as a pose composes them), so a pose reset to the bind
// pose skins every vertex onto itself. Without explicit bounds the box is
// that of the bind-pose joint positions. Name hashes are those of the
// interned names, as Rig::FindJoint compares them.
//
// Threads: any. Failures: null for a joint list that breaks the rig's
// rules (no joints, more than 255, a parent that does not precede its
// joint, more than 8 levels, a level larger than the joint count or than
// the level before, a name pool beyond 64 KB) or when memory runs out.
#pragma once

#include <string>
#include <vector>

#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/types.h"

struct Rig;

struct RigJointLayout {
  std::string name;
  s32 parent = -1;
  JointTransform bindLocal;
  u16 value = 0;
};

struct RigLayout {
  u64 sourceValue = 4;
  std::vector<RigJointLayout> joints;
  std::vector<std::string> morphs;
  std::vector<u16> pairs;  // two values a pair
  // Joints animated per level of detail; empty means one level of all.
  std::vector<u8> levels;
  bool hasBounds = false;
  Box3 bounds;
  // The extra record table: written only when `hasExtra`.
  bool hasExtra = false;
  f32 extraValue = 0;
  std::vector<u32> extraWords;  // 8 a record
};

Rig* BuildRig(const RigLayout& layout);
