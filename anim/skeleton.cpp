/*
 * Turns the blend nodes reported for a step into a pose and runs the animation events tied to it.
 * Nodes enter through ReportActive and AddToClaimList. Evaluate then adds the self-fading ones and
 * fixes the level, Walk shares out joint weights and collects jobs, AfterWalk binds clip data and
 * runs the coverage pass, and Mix writes pose and root motion. These stages pass values on through
 * m_record and the job lists, so they must run in that order, inline or as chained tasks.
 * ClearUpdateLists has to empty the lists before nodes report for the next step.
 */
#include "anim/skeleton.h"

#include <algorithm>

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_node_procedural.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/resource/anim_event.h"
#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {


JointTransform Identity() {
  JointTransform t;
  t.translation = vec4(0, 0, 0, 1);
  t.rotation = quat(0, 0, 0, 1);
  t.scale = vec4(1, 1, 1, 1);
  return t;
}

}  // namespace

void* Skeleton::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_AnimRuntime); }
void Skeleton::operator delete(void* block) noexcept { MemDelete(block); }

Skeleton::Skeleton(RsRef<Rig> rigHandle)
    : m_rigHandle(rigHandle),
      m_morphWeights(kMEMTAG_AnimRuntime),
      m_fading(kMEMTAG_AnimRuntime),
      m_fadeRates(kMEMTAG_AnimRuntime),
      m_active(kMEMTAG_AnimRuntime),
      m_claimList(kMEMTAG_AnimRuntime),
      m_procedural(kMEMTAG_AnimRuntime),
      m_proceduralOrder(kMEMTAG_AnimRuntime),
      m_samplingJobs(kMEMTAG_AnimRuntime),
      m_rootJobs(kMEMTAG_AnimRuntime),
      m_jointFollowers(kMEMTAG_AnimRuntime),
      m_claimedWeights(kMEMTAG_AnimRuntime),
      m_referenceWeights(kMEMTAG_AnimRuntime),
      m_remaining(kMEMTAG_AnimRuntime),
      m_claimScratch(kMEMTAG_AnimRuntime),
      m_poseListeners(kMEMTAG_AnimRuntime),
      m_pendingListeners(kMEMTAG_AnimRuntime),
      m_removedListeners(kMEMTAG_AnimRuntime),
      m_endScratch(kMEMTAG_AnimRuntime),
      m_evaluationTask(this, &Skeleton::Walk, &Skeleton::AfterWalk),
      m_finalTask(this, &Skeleton::Mix, nullptr) {
  m_rootDelta = Identity();
  m_rootTransform = Identity();
  // The lock taken here pairs with the Unlock in the destructor, which runs only if m_rig was set.
  // Without a rig the joint count is 0 and the pose is not initialised.
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // A handle of another type must not be read as a rig.
  if (rigHandle.IsValid() && table != nullptr &&
      table->GetRowDescriptor(rigHandle.Row()) == RsTypeOf<Rig>::Descriptor())
    m_rig = static_cast<const Rig*>(table->Lock(rigHandle.Row(), RsTypeOf<Rig>::Descriptor()));
  const u32 joints = m_rig != nullptr ? m_rig->jointCount : 0;
  m_claimedWeights.SetCount(joints);
  m_referenceWeights.SetCount(joints);
  m_remaining.SetCount(joints + 1);
  m_claimScratch.SetCount(256);
  for (f32& w : m_claimedWeights) w = 0;
  for (f32& w : m_referenceWeights) w = 0;
  if (m_rig != nullptr) {
    m_pose.Init(m_rig);
    m_pose.ResetToBindPose();
    // Rounds up to a multiple of four: 5 morphs give (5 + 3) & ~3 = 8 weights, and 8 stay 8.
    m_morphWeights.SetCount((m_rig->morphCount + 3) & ~3u);
    for (f32& w : m_morphWeights) w = 0;
  }
}

Skeleton::~Skeleton() {
  for (BlendNode* node : m_fading) {
    node->Unbind();
    delete node;
  }
  m_fading.SetCount(0);
  m_pose.Release();
  s32 position = 0;
  s32 generation = 0;
  while (m_poseListeners.NextLive(position, generation) < s32(m_poseListeners.SlotCount())) {
    EndPoseListener(position);
    ++position;
  }
  DeleteSkinningJobs();
  ReleaseJointFollowers();
  // The pose was set up from the rig, so it is released before the rig is unlocked.
  if (m_rig != nullptr) {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (table != nullptr) table->Unlock(m_rigHandle.Row(), RsTypeOf<Rig>::Descriptor());
  }
}

u32 Skeleton::GetLevelCount() const { return m_rig != nullptr ? m_rig->levelCount : 0; }

// Clamps to the last level: with 3 levels a request for 7 becomes 2. Evaluate indexes
// levelJointCounts with this value, so it must stay below the level count.
void Skeleton::SetRequestedLevel(u8 level) {
  const u8 last = m_rig != nullptr && m_rig->levelCount != 0 ? u8(m_rig->levelCount - 1) : 0;
  m_requestedLevel = std::min(level, last);
}

void Skeleton::GetJointSet(const Name& name, Array<u8>& out) const {
  out.SetCount(0);
  if (m_rig == nullptr) return;
  m_rig->GetJointSubtree(name.Text(), out);
}

// Appends without sorting, so callers must report in descending priority, the order in which Walk
// serves the nodes. Only priority 1 adds to the base layer weight, which Walk uses as a divisor.
void Skeleton::ReportActive(BlendNode* node, s32 priority, f32 weight) {
  m_active.PushBack(node);
  if (priority == 1) m_baseLayerWeight += weight;
}

// Takes ownership: Evaluate deletes the node when its fade ends, or else the destructor does.
// m_fading and m_fadeRates are parallel and must change together.
void Skeleton::AddFadingNode(BlendNode* node, f32 ratePerSecond) {
  if (node == nullptr) return;
  m_fading.PushBack(node);
  m_fadeRates.PushBack(ratePerSecond);
}

// Inserts by ascending order, behind entries of equal order. With orders 1 and 3 queued, a new 1
// stops at index 1 and gives 1, 1, 3.
void Skeleton::QueueProcedural(BlendNode* node, u8 order) {
  u32 at = 0;
  while (at < m_procedural.Count() && m_proceduralOrder[at] <= order) ++at;
  m_procedural.PushBack(node);
  m_proceduralOrder.PushBack(order);
  for (u32 i = m_procedural.Count() - 1; i > at; --i) {
    m_procedural[i] = m_procedural[i - 1];
    m_proceduralOrder[i] = m_proceduralOrder[i - 1];
  }
  m_procedural[at] = node;
  m_proceduralOrder[at] = order;
}

// Uses the weights claimed by the last Walk, so the evaluation must have finished. The queue has
// to be emptied here, as neither Walk nor ClearUpdateLists does it, and nodes left in it would be
// applied again.
bool Skeleton::RunProceduralNodes() {
  if (m_procedural.IsEmpty()) return false;
  for (BlendNode* node : m_procedural) static_cast<BlendNode_Procedural*>(node)->Apply(m_claimedWeights.Data(), this);
  m_procedural.SetCount(0);
  m_proceduralOrder.SetCount(0);
  return true;
}

// Closes the gaps in the procedural queue without changing its order. m_fading is not searched,
// because those nodes belong to the skeleton.
void Skeleton::ForgetNode(BlendNode* node) {
  if (node == nullptr) return;
  u32 kept = 0;
  for (u32 i = 0; i < m_procedural.Count(); ++i) {
    if (m_procedural[i] == node) continue;
    m_procedural[kept] = m_procedural[i];
    m_proceduralOrder[kept] = m_proceduralOrder[i];
    ++kept;
  }
  m_procedural.SetCount(kept);
  m_proceduralOrder.SetCount(kept);
  while (m_active.RemoveValue(node)) {
  }
  while (m_claimList.RemoveValue(node)) {
  }
}

void Skeleton::ClearUpdateLists() {
  m_samplingJobs.SetCount(0);
  m_rootJobs.SetCount(0);
  m_active.SetCount(0);
  m_claimList.SetCount(0);
}

// --- Evaluation --------------------------------------------------------------

void Skeleton::Evaluate(f32 dt, TaskDispatcher* dispatcher) {
  m_dt = dt;
  // Nodes fading on their own, merged ahead of the nodes of equal priority.
  u32 kept = 0;
  for (u32 i = 0; i < m_fading.Count(); ++i) {
    BlendNode* node = m_fading[i];
    if (node->FadeWeight(m_fadeRates[i] * dt)) {
      node->Unbind();
      delete node;
      continue;
    }
    m_fading[kept] = node;
    m_fadeRates[kept] = m_fadeRates[i];
    ++kept;
  }
  m_fading.SetCount(kept);
  m_fadeRates.SetCount(kept);
  // m_active must hold only this step's reports here, or a fading node from the step before would
  // be entered twice. Priorities 3, 1, 1 and a fading node of 1 give 3, fading, 1, 1. Of two
  // fading nodes with equal priority, the later one ends up in front.
  for (BlendNode* node : m_fading) {
    u32 at = 0;
    while (at < m_active.Count() && m_active[at]->priority > node->priority) ++at;
    m_active.PushBack(node);
    for (u32 i = m_active.Count() - 1; i > at; --i) m_active[i] = m_active[i - 1];
    m_active[at] = node;
  }

  m_currentLevel = m_requestedLevel;
  m_record = EvaluationRecord();
  m_record.level = m_currentLevel;
  m_record.fullJoints = m_rig != nullptr ? m_rig->jointCount : 0;
  m_record.levelJoints = m_rig != nullptr && m_rig->levelCount != 0 ? m_rig->levelJointCounts[m_currentLevel]
                                                                      : m_record.fullJoints;
  m_record.coarsestJoints = m_rig != nullptr && m_rig->levelCount != 0
                                ? m_rig->levelJointCounts[m_rig->levelCount - 1]
                                : m_record.fullJoints;
  m_record.nodeCount = u16(m_active.Count());
  m_record.baseLayerWeight = m_baseLayerWeight;

  if (dispatcher != nullptr && dispatcher->Pool() != nullptr) {
    // On this path Evaluate returns before the pose is written. The update lists and the pose must
    // be left alone until the chain of tasks has ended.
    dispatcher->AddTask(&m_evaluationTask);
    return;
  }
  Walk(nullptr);
  AfterWalk(nullptr, nullptr);
}

void Skeleton::Walk(TaskDispatcher::ThreadTask* task) {
  (void)task;
  const u32 levelJoints = m_record.levelJoints;
  f32* remaining = m_remaining.Data();
  for (f32& w : m_remaining) w = 1.0f;
  for (f32& w : m_claimedWeights) w = 0;
  for (f32& w : m_referenceWeights) w = 0;
  m_samplingJobs.SetCount(0);
  m_rootJobs.SetCount(0);

  const f32 base = m_record.baseLayerWeight;
  // Scales a partly weighted base layer up to full: two nodes of 0.25 sum to 0.5, so the factor is
  // 2 and together they fill 1. A sum above 1 gives factor 1, and one below kMinBlendWeight is not
  // scaled, which avoids dividing by almost zero.
  const f32 baseFactor = base >= kMinBlendWeight ? 1.0f / std::min(base, 1.0f) : 1.0f;
  u32 covered = 0;
  u16 needed = 0;
  if (m_rig != nullptr) {
    for (BlendNode* node : m_active) {
      // covered is the length of the leading run of joints with no weight left, so it only grows.
      // Once it spans the level, later nodes have nothing to claim.
      if (covered >= levelJoints) break;
      // Counts the nodes met while the coarsest level still has a gap. With 20 coarsest joints and
      // a first node that uses up joints 0 to 24, the count stays 1 even if the walk goes on for
      // finer joints.
      if (covered < m_record.coarsestJoints) ++needed;
      const f32 factor = node->priority == 1 ? baseFactor : 1.0f;
      if (node->kind == BlendNode::kKind_Clip) {
        static_cast<BlendNode_Control*>(node)->ClaimWeights(factor, m_record.level, remaining,
                                                            m_referenceWeights.Data(), m_samplingJobs, m_rootJobs);
      } else if (node->kind == BlendNode::kKind_Procedural || node->kind == BlendNode::kKind_FootIK) {
        auto* procedural = static_cast<BlendNode_Procedural*>(node);
        if (procedural->ClaimProceduralWeights(factor, levelJoints, remaining, m_claimedWeights.Data()))
          QueueProcedural(node, procedural->order);
      }
      while (covered < levelJoints && remaining[covered] <= 0.0f) ++covered;
    }
  }
  f32 referenceMax = 0;
  for (u32 j = covered; j < levelJoints; ++j) {
    // Weight that no node claimed goes to the bind pose. Joints below covered have none left, but
    // ClaimWeights also receives the reference array, so the maximum is taken over both ranges.
    m_referenceWeights[j] += remaining[j];
    referenceMax = std::max(referenceMax, m_referenceWeights[j]);
  }
  for (u32 j = 0; j < covered; ++j) referenceMax = std::max(referenceMax, m_referenceWeights[j]);
  m_record.referenceMax = referenceMax;
  m_record.neededCount = needed;
}

void Skeleton::AfterWalk(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task) {
  (void)task;
  m_referenceMax = m_record.referenceMax;
  // The needed nodes are the front of m_active, so those from neededCount on count as hidden.
  // Without a rig the count is 0 and each node with notifyWhenHidden is marked.
  for (u32 i = m_record.neededCount; i < m_active.Count(); ++i)
    if (m_active[i]->notifyWhenHidden) m_active[i]->MarkHidden();
  for (AnimSampleJob& job : m_samplingJobs) {
    AnimDataRegion region;
    const auto* clip = static_cast<const SkeletalAnimation*>(job.clip);
    if (clip != nullptr && clip->GetDataRegion(region)) {
      job.regionAddress = region.address;
      job.regionWord = region.offset;
    } else {
      // Nothing to read: the clip is mixed as its bind pose.
      job.kind = SkeletalAnimation::kKind_Uncompressed;
    }
  }
  if (m_coveragePass) RunCoveragePass();
  if (dispatcher != nullptr && dispatcher->Pool() != nullptr) {
    dispatcher->AddTask(&m_finalTask);
    return;
  }
  Mix(nullptr);
}

void Skeleton::RunCoveragePass() {
  u8* claimed = m_claimScratch.Data();
  std::fill(claimed, claimed + m_claimScratch.Count(), u8(0));
  u32 i = 0;
  // The index moves on before the result is tested, so after the break it stands at the first node
  // behind the covering one.
  while (i < m_claimList.Count())
    if (m_claimList[i++]->ClaimJoints(claimed)) break;
  // The nodes behind the one that covers everything claim nothing: what
  // they started ends, and they start nothing.
  if (i < m_claimList.Count()) std::fill(claimed, claimed + m_claimScratch.Count(), u8(1));
  for (; i < m_claimList.Count(); ++i) m_claimList[i]->ClaimJoints(claimed);
}

void Skeleton::Mix(TaskDispatcher::ThreadTask* task) {
  (void)task;
  if (m_rig == nullptr) return;
  const u32 levelJoints = m_record.levelJoints;
  u8* flags = m_pose.Flags();
  for (u32 j = 0; j < levelJoints; ++j) flags[j] = SkeletonPose::kJF_ModelStale;
  m_pose.MarkEvaluated(s32(levelJoints));
  // Past the morph level limit the weights are set to zero, so that readers of GetMorphWeights do
  // not keep seeing the last mixed values.
  const bool morphs = m_currentLevel <= m_morphLevelLimit && !m_morphWeights.IsEmpty();
  if (!morphs)
    for (f32& w : m_morphWeights) w = 0;
  MixPoseSources(morphs ? m_rig->morphCount : 0, m_pose.Locals(), levelJoints, 0, levelJoints, m_rig->bindPose,
                 m_referenceMax > kMinBlendWeight ? m_referenceWeights.Data() : nullptr,
                 morphs ? m_morphWeights.Data() : nullptr, m_samplingJobs.Data(), m_samplingJobs.Count());
  if (!m_rootJobs.IsEmpty()) {
    m_rootMotionValid = u8(MixRootMotion(m_rootTransform, m_rootDelta, m_rootJobs.Data(), m_rootJobs.Count()));
  } else {
    // Without root jobs the displacement goes back to identity; otherwise the movement of an
    // earlier step would be read again.
    m_rootTransform = Identity();
    m_rootDelta = Identity();
    m_rootMotionValid = 0;
  }
}

// --- Pose listeners ----------------------------------------------------------

PoolHandle Skeleton::AddPoseListener(AnimEvent* instance) {
  // The table entry owns the instance from here on, and EndPoseListener deletes it. Fire waits for
  // the next RunPoseListeners.
  const s32 slot = m_poseListeners.Insert(instance);
  const PoolHandle handle = PoolHandle::Of(m_poseListeners, slot);
  m_pendingListeners.PushBack(handle);
  return handle;
}

AnimEvent* Skeleton::ResolvePoseListener(const PoolHandle& handle) const {
  if (handle.pool != &m_poseListeners) return nullptr;
  return static_cast<AnimEvent*>(PoolHandle::Resolve(handle));
}

bool Skeleton::HasPoseListeners() const {
  return m_poseListeners.LiveCount() != 0 || !m_pendingListeners.IsEmpty() || !m_removedListeners.IsEmpty();
}

void Skeleton::EndPoseListener(s32 slot) {
  // The slot is removed before End is called, so the instance has already left the table while its
  // End code runs.
  auto* instance = static_cast<AnimEvent*>(m_poseListeners.Object(slot));
  m_poseListeners.Remove(slot);
  if (instance != nullptr) {
    instance->End(this);
    delete instance;
  }
}

void Skeleton::RunPoseListeners(Entity* owner, f32 dt) {
  // Firing comes first, so an instance added and let go within one step still gets Fire before
  // End. Handles that no longer resolve are skipped.
  for (const PoolHandle& handle : m_pendingListeners) {
    AnimEvent* instance = ResolvePoseListener(handle);
    if (instance != nullptr) instance->Fire(this, owner);
  }
  m_pendingListeners.SetCount(0);
  // Instances whose node let go of them end before the others update.
  for (const PoolHandle& handle : m_removedListeners)
    if (ResolvePoseListener(handle) != nullptr) EndPoseListener(handle.index);
  m_removedListeners.SetCount(0);

  // Finished instances are noted first and ended after the loop, so that ending them does not
  // change the table during the scan. A new instance gets its first Update in the same call that
  // fired it.
  m_endScratch.SetCount(0);
  s32 position = 0;
  s32 generation = 0;
  while (m_poseListeners.NextLive(position, generation) < s32(m_poseListeners.SlotCount())) {
    auto* instance = static_cast<AnimEvent*>(m_poseListeners.Object(position));
    if (!instance->Update(this, owner, dt)) m_endScratch.PushBack(position);
    ++position;
  }
  for (const s32 slot : m_endScratch) EndPoseListener(slot);
  m_endScratch.SetCount(0);
}
