// SkeletonPose: one pose of one rig: per joint a local transform (relative
// to its parent), a model transform (relative to the skeleton root), a byte
// of state flags and a byte that hides the joint in the skinning output.
//
// Model transforms are computed lazily: writers mark joints stale (0x02),
// readers bring a prefix of joints (UpdateModelTransforms) or one joint and
// its stale ancestors (GetModelTransform) up to date. A model written
// directly marks its local stale (0x01) until MakeLocalFromModel rebuilds it.
// Models are built with ComposeJoint, which keeps the child's own scale: a
// parent's scale only stretches the offsets of its children.
//
// Storage: one 16-byte-aligned block (memory tag 23) holds the four arrays:
// locals, models, flags, hidden marks, each for a joints rounded up to 4
// (98 a bytes rounded up to 16). The rig is not owned and must outlive the
// pose. Threads: no lock; GetModelTransform writes, so readers of one pose
// must not overlap with its evaluation. Failures: a block that cannot be
// allocated calls the out-of-memory handler and leaves the pose without
// joints; joint indices are not checked (callers pass indices below the
// joint count).
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/types.h"

struct ChainRecord;
struct Rig;

// child placed under parent: translation = parent translation + parent
// rotation applied to (parent scale × child translation), rotation =
// parent × child, scale = the child's own.
JointTransform ComposeJoint(const JointTransform& parent, const JointTransform& child);
// b + (a − b)·w lane by lane; the rotation normalised (no hemisphere
// correction; a zero-length rotation stays zero). w = 0 gives b.
JointTransform LerpJoint(const JointTransform& a, const JointTransform& b, f32 w);
// Row-vector matrix: rows 0-2 the rotation's axes scaled by scale x, y, z,
// row 3 the translation with w 1.
mat4 JointMatrix(const JointTransform& t);

class SkeletonPose {
public:
  enum JointFlag : u8 {
    kJF_LocalStale = 0x01,
    kJF_ModelStale = 0x02,
    kJF_WalkMark = 0x40,     // inside GetModelTransform only
    kJF_SubtreeMark = 0x80,  // for the procedural nodes' subtree invalidation
  };
  // The hiding mark buffer of the skinning pass.
  static constexpr u32 kMaxHidingJoints = 256;

  SkeletonPose() = default;
  ~SkeletonPose() { Release(); }
  SkeletonPose(const SkeletonPose&) = delete;
  SkeletonPose& operator=(const SkeletonPose&) = delete;

  // Builds the pose for the rig; contents are zero until ResetToBindPose.
  void Init(const Rig* rig);
  void Release();
  // Copies the source (rebuilding for its rig when it differs).
  void Assign(const SkeletonPose& source);
  // For the same rig and 0 ≤ n < source joints: the flags and counts, and
  // for joints [0, n) the locals not marked 0x01 and the models not marked
  // 0x02; otherwise Assign.
  static void CopyFirstJoints(const SkeletonPose& source, SkeletonPose& target, s32 n);
  // Locals = bind pose, every flag exactly 0x02, model-valid count 0.
  void ResetToBindPose();
  // After an evaluation wrote the locals of the first n joints: no model
  // is valid and n joints were evaluated.
  void MarkEvaluated(s32 n) {
    m_modelValidCount = 0;
    m_secondCount = n;
  }
  // Every model stale (0x02 added to every joint's flags), none valid.
  void InvalidateModels() {
    for (s32 j = 0; j < m_jointCount; ++j) m_flags[j] |= kJF_ModelStale;
    m_modelValidCount = 0;
  }
  // Brings joints [model-valid count, n) up to date (−1: every joint).
  void UpdateModelTransforms(s32 n = -1);
  // The joint's model, rebuilding only its stale ancestor chain.
  const JointTransform& GetModelTransform(u32 joint);
  // The model computed from the locals alone (models and flags untouched).
  JointTransform ComputeModelFromLocals(u32 joint) const;
  // When the joint's local is stale (0x01): rebuilt from its model and its
  // parent's model, and the mark cleared. Returns the local.
  const JointTransform& MakeLocalFromModel(u32 joint);
  // The joint's local transform, rebuilt first when its model is newer
  // (the chain simulation reads the scales of its joints through it).
  const JointTransform& GetLocalTransform(u32 joint) { return MakeLocalFromModel(joint); }
  // Before a procedural edit overwrites the joint: every descendant gets
  // a current local transform (rebuilt from its model where that was
  // newer) and a stale model, so that it follows the edited joint.
  void MarkJointEdited(u32 joint);
  // The model-space edit: the joint marked edited, its model brought up
  // to date and flagged newer than its local (0x01); write the result.
  JointTransform& BeginModelEdit(u32 joint);
  // The local-space edit: the joint marked edited, its local made current
  // and its model flagged stale (0x02); write the result.
  JointTransform& BeginLocalEdit(u32 joint);

  // The skinning matrices of n animated joints and `extra` joints after
  // them (following their parents in bind pose): three float4 columns of
  // inverseBind[j] × JointMatrix(working[j]) per joint into `output`, with
  // the chains blended in and hidden subtrees collapsed; `bounds` (when not
  // null) receives the box of the joint translations. n = 0 gives the zero
  // box and writes nothing. n + extra must not exceed the joint count.
  void ComputeSkinningMatrices(f32* output, const mat4* inverseBind, const Array<ChainRecord>* chains, u32 n,
                               u32 extra, Box3* bounds);

  const Rig* GetRig() const { return m_rig; }
  s32 GetJointCount() const { return m_jointCount; }
  s32 GetModelValidCount() const { return m_modelValidCount; }
  s32 GetSecondCount() const { return m_secondCount; }
  u32 GetBlockSize() const { return m_blockSize; }
  const void* GetBlock() const { return m_block; }
  JointTransform* Locals() { return m_locals; }
  const JointTransform* Locals() const { return m_locals; }
  JointTransform* Models() { return m_models; }
  const JointTransform* Models() const { return m_models; }
  u8* Flags() { return m_flags; }
  const u8* Flags() const { return m_flags; }
  u8* Hidden() { return m_hidden; }
  bool IsHidingEnabled() const { return m_hidingEnabled != 0; }
  void SetHidingEnabled(bool on) { m_hidingEnabled = on ? 1 : 0; }
  // The block size for a joint count: 98 a rounded up to 16, a = joints
  // rounded up to 4.
  static u32 BlockSizeFor(u32 joints);

private:
  void BlendChains(JointTransform* working, const Array<ChainRecord>& chains, u32 limit) const;

  const Rig* m_rig = nullptr;
  const s16* m_parents = nullptr;
  const JointTransform* m_bindPose = nullptr;
  s32 m_jointCount = -1;
  void* m_block = nullptr;
  u32 m_blockSize = 0;
  s32 m_modelValidCount = 0;
  s32 m_secondCount = 0;
  JointTransform* m_locals = nullptr;
  JointTransform* m_models = nullptr;
  u8* m_flags = nullptr;
  u32 m_hidingEnabled = 0;
  u8* m_hidden = nullptr;
};
