// Rig: the compiled joint hierarchy of a skeleton: joint names and parents,
// the bind pose, the inverse bind matrices skinning multiplies with, the
// joint counts of the levels of detail, a bounding box and the named morph
// channels clips can drive.
//
// Joints are numbered so that every parent precedes its children; joint 0
// is the root; indices are 8-bit and 255 means no joint. Level of detail i
// animates the first `levelJointCounts[i]` joints.
//
// Storage: a loaded rig lives in one 16-byte-aligned data block (memory tag
// 23) that its sections point into (`dataBlock` set); a rig built in memory
// (the writer tool, tests) holds each section in its own block instead
// (`dataBlock` null). Either way RigRsManager (rig_rs_manager.h) frees it.
// Joint and morph entries are 8 bytes {u16 name offset, u16 carried value,
// u32 name hash} read out of the tables with GetJointEntry/GetMorphEntry.
//
// Threads: a loaded rig is never changed, so any thread may read it.
// Failures: the queries answer 255 or an empty result; they do not check
// indices beyond what their comments say.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/types.h"

class Name;

constexpr u8 kRigNoJoint = 255;
constexpr u32 kRigMaxLevels = 8;
constexpr u32 kRigEntrySize = 8;

// One entry of the joint or morph-channel table.
struct RigTableEntry {
  u16 nameOffset;
  u16 value;  // carried, not interpreted
  u32 hash;   // the hash of the interned Name of the text
};

// The extra record table: a float and records of eight words, carried with
// the rig and never interpreted here.
struct RigExtraTable {
  f32 value = 0;
  Array<u32> words{kMEMTAG_AnimData};  // 8 words a record

  u32 RecordCount() const { return words.Count() / 8; }
};

struct Rig {
  u64 sourceValue = 0;
  // The in-place block of a loaded rig, null when sections are separate.
  u8* dataBlock = nullptr;
  u32 dataBlockSize = 0;

  const char* namePool = nullptr;
  u32 namePoolSize = 0;
  u32 jointCount = 0;
  const u8* jointTable = nullptr;  // jointCount entries of 8 bytes
  const s16* parents = nullptr;    // −1 for the root
  u32 pairCount = 0;
  const u16* pairTable = nullptr;  // pairCount × two values, carried
  u32 morphCount = 0;
  const u8* morphTable = nullptr;  // morphCount entries of 8 bytes
  u32 levelCount = 0;
  u8 levelJointCounts[kRigMaxLevels] = {};
  const mat4* inverseBind = nullptr;
  RigExtraTable* extra = nullptr;
  const JointTransform* bindPose = nullptr;
  Box3 bounds;

  RigTableEntry GetJointEntry(u32 joint) const;
  RigTableEntry GetMorphEntry(u32 channel) const;
  // The joint's name text (inside the pool).
  const char* GetJointName(u32 joint) const;
  const char* GetMorphName(u32 channel) const;

  // The first joint from `start` on whose name hash is the name's; when
  // none and `exact` is clear, the first one in [0, start); else 255.
  u8 FindJoint(const Name& name, u32 start, bool exact) const;
  // Fills `out` with the joints of the subtree rooted at the named joint:
  // every joint for the root's name (compared as text), else the joint and
  // its descendants in index order; {255} for an unknown name.
  void GetJointSubtree(const char* name, Array<u8>& out) const;
  // The bind-pose model transform of the joint (Concatenate from the joint
  // up to the root: scales multiply).
  JointTransform GetBindModelTransform(u32 joint) const;
  // The joint's transform when `ancestor` is placed at `ancestorTransform`
  // (scale 1), following the bind-pose locals between them; joint 0 gives
  // its bind-pose local; an ancestor not on the joint's parent chain gives
  // the chain up to the root under the root's bind transform.
  JointTransform GetBindRelativeTransform(u32 joint, const JointTransform& ancestorTransform, u32 ancestor) const;
};
