// Skeleton: the runtime animation state of one animated entity. It pins its
// Rig, owns one SkeletonPose, and turns the blend-tree nodes its BlendStack
// put up for evaluation into a new pose every simulation step: a weight
// walk over the active nodes (highest priority first, each taking what is
// left of every joint's weight), then the sampling jobs mixed into the
// local pose with the bind pose as the fill, and the root-motion jobs mixed
// into the root displacement.
//
// The evaluation runs as a chain of tasks on the world's worker pool (walk,
// then its completion, then the final mixing task); without a pool it runs
// inline with the same result. Animation events started by the clip
// players live in the pose-listener table as AnimEvent clones and are
// fired, updated and ended on the game thread (RunPoseListeners).
//
// Ownership: the skeleton component creates and destroys the skeleton. The
// skeleton owns its pose, its event instances and the nodes it fades out
// on its own (AddFadingNode); the lists of the current update only borrow
// nodes from the blend stack. Threads: one skeleton's tasks run one after
// another, so the pose has one writer at a time; everything else runs on
// the game thread between steps. Failures: allocation failures call the
// out-of-memory handler; a rig that cannot be had leaves a skeleton with no
// joints that evaluates to nothing.
#pragma once

#include "anim/blend/blend_node.h"
#include "anim/pose_mixer.h"
#include "anim/skeleton_pose.h"
#include "anim/skinning_frame_memory.h"
#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/threads/task_dispatcher.h"
#include "core/math/bounds.h"
#include "core/math/mat4.h"
#include "core/types.h"

class AnimEvent;
struct ChainRecord;
class BlendNode;
class CoTransform;
class Entity;
class Name;
struct Rig;

// A transform that rides on one joint: the skeleton keeps one per used
// joint, a child of the owner transform whose local transform follows the
// joint's model transform; what is attached to the joint hangs under it.
struct alignas(16) JointFollower {
  u8 joint = 255;
  // Followed (with the offset) when the joint is beyond the current level.
  u8 fallbackJoint = 255;
  Transform offset;
  CoTransform* transform = nullptr;
};

// What the renderer reads of one skinning request; it follows the matrices
// in the caller's frame memory.
struct SkinningResult {
  const f32* matrices = nullptr;  // three float4 columns per joint
  u16 jointCount = 0;
  u16 extraCount = 0;
  vec3 boundsMin{0, 0, 0};
  vec3 boundsMax{0, 0, 0};
  vec3 rigBoxSize{0, 0, 0};
};

class Skeleton {
public:
  explicit Skeleton(RsRef<Rig> rigHandle);
  ~Skeleton();
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Called by the blend stack once its layer pass is done.
  void Evaluate(f32 dt, TaskDispatcher* dispatcher);
  // A node that contributes this update (from the nodes' Advance).
  void ReportActive(BlendNode* node, s32 priority, f32 weight);
  // A node of the blend stack that is not fading out (from the layer pass).
  void AddToClaimList(BlendNode* node) { m_claimList.PushBack(node); }
  // A procedural node asking for the procedural pass (from the walk).
  void QueueProcedural(BlendNode* node, u8 order);
  // Offers the joints to the claim list in order until one node covers
  // them all; that starts and ends the nodes' animation events.
  void RunCoveragePass();
  // Applies the queued procedural nodes in order; whether there were any.
  bool RunProceduralNodes();
  // A node the blend stack lets go of (before it is deleted): it leaves the
  // lists of the current update, so no later pass of this update calls it.
  void ForgetNode(BlendNode* node);
  // Fires the new event instances, updates the live ones and ends those
  // that are done or were cut off.
  void RunPoseListeners(Entity* owner, f32 dt);
  // A node the skeleton fades out by itself (taking it over).
  void AddFadingNode(BlendNode* node, f32 ratePerSecond);
  // Empties the lists of the current update (after the root update).
  void ClearUpdateLists();

  // The joints a node with this joint-set name animates, ascending.
  void GetJointSet(const Name& name, Array<u8>& out) const;

  // --- Pose-listener table (event instances) -------------------------------
  PoolHandle AddPoseListener(AnimEvent* instance);
  AnimEvent* ResolvePoseListener(const PoolHandle& handle) const;
  void AddRemovedListener(const PoolHandle& handle) { m_removedListeners.PushBack(handle); }
  bool HasPoseListeners() const;
  HandlePool& GetPoseListeners() { return m_poseListeners; }

  const Rig* GetRig() const { return m_rig; }
  RsRef<Rig> GetRigHandle() const { return m_rigHandle; }
  SkeletonPose& GetPose() { return m_pose; }
  const SkeletonPose& GetPose() const { return m_pose; }
  f32* GetMorphWeights() { return m_morphWeights.Data(); }
  u32 GetMorphWeightCount() const { return m_morphWeights.Count(); }
  CoTransform* GetOwnerTransform() const { return m_ownerTransform; }
  void SetOwnerTransform(CoTransform* transform) { m_ownerTransform = transform; }
  void SetMorphLevelLimit(u8 limit) { m_morphLevelLimit = limit; }
  u8 GetMorphLevelLimit() const { return m_morphLevelLimit; }
  void SetRequestedLevel(u8 level);
  u8 GetRequestedLevel() const { return m_requestedLevel; }
  // The requested level as the byte the renderer writes between passes
  // (already limited to the level count), and the rig's level count.
  u8* GetRequestedLevelWord() { return &m_requestedLevel; }
  u32 GetLevelCount() const;
  u8 GetCurrentLevel() const { return m_currentLevel; }
  void SetCoveragePassEnabled(bool on) { m_coveragePass = on ? 1 : 0; }
  f32 GetBaseLayerWeight() const { return m_baseLayerWeight; }
  void ClearBaseLayerWeight() { m_baseLayerWeight = 0; }
  u8 GetRootMotionValid() const { return m_rootMotionValid; }
  const JointTransform& GetRootDisplacement() const { return m_rootDelta; }
  const JointTransform& GetRootTransform() const { return m_rootTransform; }
  f32 GetReferencePoseMax() const { return m_referenceMax; }
  const f32* GetClaimedWeights() const { return m_claimedWeights.Data(); }
  const f32* GetReferenceWeights() const { return m_referenceWeights.Data(); }
  const Array<BlendNode*>& GetActiveList() const { return m_active; }
  const Array<BlendNode*>& GetClaimList() const { return m_claimList; }
  const Array<BlendNode*>& GetProceduralList() const { return m_procedural; }
  const Array<AnimSampleJob>& GetSamplingJobs() const { return m_samplingJobs; }
  const Array<RootMotionJob>& GetRootMotionJobs() const { return m_rootJobs; }
  u32 GetFadingNodeCount() const { return m_fading.Count(); }
  // Nodes of the last walk needed to cover the coarsest level.
  u32 GetNeededNodeCount() const { return m_record.neededCount; }
  // --- Joint followers ------------------------------------------------------
  // Hangs `transform` under the follower of the joint with `offset` as its
  // local transform (null keeps its world placement). False without an
  // owner transform (or for a joint the rig lacks); nothing changes then.
  bool AttachToJoint(CoTransform* transform, u8 joint, const Transform* offset);
  bool AttachToJointByName(CoTransform* transform, const Name& name, const Transform* offset);
  // Refreshes every follower that has something attached.
  void UpdateJointAttachments();
  // Appends every transform attached to any follower.
  void GetAttachedTransforms(Array<CoTransform*>& out) const;
  // The first transform attached to the joint's follower, or null.
  CoTransform* GetJointFollowerChildren(u8 joint) const;
  bool HasJointFollowers() const { return !m_jointFollowers.IsEmpty(); }
  const Array<JointFollower>& GetJointFollowers() const { return m_jointFollowers; }

  // --- Skinning and joint queries ---------------------------------------------
  class SkinningMatricesJob : public TaskDispatcher::ThreadTask {
  public:
    void Run(ThreadPool* pool) override;
    void Complete(TaskDispatcher* finished) override {
      (void)finished;
      dispatcher = nullptr;
    }
    // Writes the matrices and bounds of the bound record.
    void Compute();
    Skeleton* skeleton = nullptr;
    SkinningResult* result = nullptr;
    const Array<ChainRecord>* chains = nullptr;
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
  };
  // The skinning matrices of the first `jointCount` joints for the frame
  // named by the key, from the caller's frame memory; the results of one
  // key are shared. With a dispatcher the matrices are written by a job the
  // caller finishes; without, at once. Null when the memory cannot grow.
  SkinningResult* GetSkinningMatrices(u32 key1, u32 key2, u32 jointCount, SkinningFrameMemory& frameMemory,
                                      TaskDispatcher* dispatcher, const Array<ChainRecord>* chains);
  u32 GetIssuedSkinningJobCount() const { return m_skinningJobs.Count(); }
  Transform GetJointModelTransform(u8 joint);
  Transform GetJointWorldTransform(u8 joint);
  bool GetJointWorldTransformByName(const Name& name, Transform& out);
  Transform GetOwnerWorldTransform() const;
  // The joint of the coarsest level nearest the world point (lower index on
  // ties); 255 when that level has none.
  u8 FindClosestJoint(const vec3& worldPoint);
  // Joints animated at the current level of detail.
  u32 GetCurrentLevelJointCount() const;

private:
  struct EvaluationRecord {
    u32 levelJoints = 0;
    u32 fullJoints = 0;
    u32 coarsestJoints = 0;
    u16 nodeCount = 0;
    u8 level = 0;
    f32 baseLayerWeight = 0;
    f32 referenceMax = 0;
    u16 neededCount = 0;
  };

  void Walk(TaskDispatcher::ThreadTask* task);
  void AfterWalk(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);
  void Mix(TaskDispatcher::ThreadTask* task);
  void EndPoseListener(s32 slot);
  void RefreshFollower(JointFollower& follower);
  void ReleaseJointFollowers();
  void DeleteSkinningJobs();

  RsRef<Rig> m_rigHandle;
  const Rig* m_rig = nullptr;
  CoTransform* m_ownerTransform = nullptr;
  JointTransform m_rootDelta;
  JointTransform m_rootTransform;
  SkeletonPose m_pose;
  Array<f32> m_morphWeights;
  u8 m_coveragePass = 1;
  u8 m_requestedLevel = 0;
  u8 m_currentLevel = 0;
  u8 m_rootMotionValid = 0;
  u8 m_morphLevelLimit = 255;
  Array<BlendNode*> m_fading;
  Array<f32> m_fadeRates;
  f32 m_baseLayerWeight = 0;
  Array<BlendNode*> m_active;
  Array<BlendNode*> m_claimList;
  Array<BlendNode*> m_procedural;
  Array<u8> m_proceduralOrder;
  Array<AnimSampleJob> m_samplingJobs;
  Array<RootMotionJob> m_rootJobs;
  Array<JointFollower> m_jointFollowers;
  Array<f32> m_claimedWeights;
  Array<f32> m_referenceWeights;
  Array<f32> m_remaining;
  Array<u8> m_claimScratch;
  f32 m_referenceMax = 0;
  HandlePool m_poseListeners;
  InlineArray<PoolHandle, 4> m_pendingListeners;
  InlineArray<PoolHandle, 4> m_removedListeners;
  Array<s32> m_endScratch;
  EvaluationRecord m_record;
  TaskInstance<Skeleton> m_evaluationTask;
  TaskInstance<Skeleton> m_finalTask;
  f32 m_dt = 0;
  u32 m_skinningKey[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
  SkinningMatricesJob m_skinningJob;
  InlineArray<SkinningMatricesJob*, 6> m_skinningJobs{kMEMTAG_AnimRuntime};
};

// Where a point lies in the frame of a position and rotation.
vec3 InverseTransformPoint(const Transform& transform, const vec3& point);
