// The skeleton's joint followers, skinning requests and joint queries.
#include <algorithm>

#include "anim/chain_record.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace {

// Keeps only position and rotation; the joint's scale is dropped.
Transform ToTransform(const JointTransform& joint) {
  Transform t;
  t.position = vec3(joint.translation.x, joint.translation.y, joint.translation.z);
  t.rotation = joint.rotation;
  return t;
}

}  // namespace

u32 Skeleton::GetCurrentLevelJointCount() const {
  if (m_rig == nullptr) return 0;
  if (m_rig->levelCount == 0) return m_rig->jointCount;
  return m_rig->levelJointCounts[std::min<u32>(m_currentLevel, m_rig->levelCount - 1)];
}

// --- Joint followers ---------------------------------------------------------

void Skeleton::RefreshFollower(JointFollower& follower) {
  // With 30 joints at the current level, a follower on joint 12 reads that joint, while one on
  // joint 40 takes its fallback joint combined with the offset. Either way the result is in model
  // space, which is local space for a child of the owner transform.
  Transform local;
  if (follower.joint < GetCurrentLevelJointCount()) {
    local = ToTransform(m_pose.GetModelTransform(follower.joint));
  } else {
    local = Transform::Combine(ToTransform(m_pose.GetModelTransform(follower.fallbackJoint)), follower.offset);
  }
  follower.transform->SetLocalTransform(local.position, local.rotation);
}

// The checks come before the first change, so a false return leaves the hierarchy as it was. A
// follower is created only when the search finds none, which keeps it to one per joint.
bool Skeleton::AttachToJoint(CoTransform* transform, u8 joint, const Transform* offset) {
  if (m_ownerTransform == nullptr || transform == nullptr || m_rig == nullptr || joint >= m_rig->jointCount)
    return false;
  JointFollower* follower = nullptr;
  for (JointFollower& each : m_jointFollowers)
    if (each.joint == joint) follower = &each;
  if (follower == nullptr) {
    JointFollower fresh;
    fresh.joint = joint;
    fresh.fallbackJoint = joint;
    fresh.transform = new CoTransform();
    Transform origin;
    fresh.transform->SetParent(m_ownerTransform, &origin);
    m_jointFollowers.PushBack(fresh);
    // The pointer is taken after the push, because growing the array may move its entries.
    follower = &m_jointFollowers.Back();
    RefreshFollower(*follower);
  } else {
    Entity* entity = transform->GetOwner();
    SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
    // UpdateJointAttachments passes over followers without children, so an existing one may lag
    // behind the pose. It is refreshed before the new child is hung on it, except in worlds of a
    // type other than WORLD_Game.
    if (world == nullptr || world->GetWorldType() == WORLD_Game) RefreshFollower(*follower);
  }
  transform->SetParent(follower->transform, offset);
  return true;
}

bool Skeleton::AttachToJointByName(CoTransform* transform, const Name& name, const Transform* offset) {
  if (m_rig == nullptr) return false;
  const u8 joint = m_rig->FindJoint(name, 0, true);
  if (joint == kRigNoJoint) return false;
  return AttachToJoint(transform, joint, offset);
}

void Skeleton::UpdateJointAttachments() {
  for (JointFollower& follower : m_jointFollowers)
    if (follower.transform->GetFirstChild() != nullptr) RefreshFollower(follower);
}

void Skeleton::GetAttachedTransforms(Array<CoTransform*>& out) const {
  if (m_jointFollowers.IsEmpty()) return;
  out.Reserve(std::max(out.Count(), m_jointFollowers.Count()));
  for (const JointFollower& follower : m_jointFollowers)
    for (CoTransform* child = follower.transform->GetFirstChild(); child != nullptr; child = child->GetNextSibling())
      out.PushBack(child);
}

CoTransform* Skeleton::GetJointFollowerChildren(u8 joint) const {
  for (const JointFollower& follower : m_jointFollowers)
    if (follower.joint == joint) return follower.transform->GetFirstChild();
  return nullptr;
}

void Skeleton::ReleaseJointFollowers() {
  // The follower transforms may still carry attached objects this step; the
  // deferred-destroy list deletes them once the step is over.
  for (JointFollower& follower : m_jointFollowers) {
    if (follower.transform == nullptr) continue;
    follower.transform->QueueDestroy();
    follower.transform = nullptr;
  }
  m_jointFollowers.SetCount(0);
}

// --- Joint queries -----------------------------------------------------------

Transform Skeleton::GetJointModelTransform(u8 joint) { return ToTransform(m_pose.GetModelTransform(joint)); }

Transform Skeleton::GetOwnerWorldTransform() const {
  Transform owner;
  if (m_ownerTransform == nullptr) return owner;
  // The world values refresh a dirty cache; without a parent they are the
  // local ones.
  owner.position = m_ownerTransform->GetWorldPosition();
  owner.rotation = m_ownerTransform->GetWorldRotation();
  return owner;
}

Transform Skeleton::GetJointWorldTransform(u8 joint) {
  return Transform::Combine(GetOwnerWorldTransform(), GetJointModelTransform(joint));
}

bool Skeleton::GetJointWorldTransformByName(const Name& name, Transform& out) {
  if (m_rig == nullptr) return false;
  const u8 joint = m_rig->FindJoint(name, 0, true);
  // Mix writes only the joints of the current level, so a joint beyond it is refused. On false,
  // out is left unchanged.
  if (joint == kRigNoJoint || joint >= GetCurrentLevelJointCount()) return false;
  out = GetJointWorldTransform(joint);
  return true;
}

// Takes off the translation first, then the rotation; the conjugate is the inverse only for a unit
// quaternion. With position (1, 0, 0) and a quarter turn about z, the point (1, 2, 0) becomes (0,
// 2, 0) and then (2, 0, 0).
vec3 InverseTransformPoint(const Transform& transform, const vec3& point) {
  return quat::Rotate(quat::Conjugate(transform.rotation), point - transform.position);
}

u8 Skeleton::FindClosestJoint(const vec3& worldPoint) {
  if (m_rig == nullptr) return kRigNoJoint;
  const u32 coarsest = m_rig->levelCount != 0 ? m_rig->levelJointCounts[m_rig->levelCount - 1] : m_rig->jointCount;
  if (coarsest == 0) return kRigNoJoint;
  const vec3 local = InverseTransformPoint(GetOwnerWorldTransform(), worldPoint);
  // Models() is read directly below, so the model transforms have to be brought up to date first.
  m_pose.UpdateModelTransforms(s32(coarsest));
  u8 best = kRigNoJoint;
  f32 bestDistance = 0;
  for (u32 j = 0; j < coarsest; ++j) {
    const vec4& t = m_pose.Models()[j].translation;
    const vec3 d = vec3(t.x, t.y, t.z) - local;
    const f32 distance = d.x * d.x + d.y * d.y + d.z * d.z;
    // Squared distances rank the joints just as well without a root. The strict comparison keeps
    // the first of equals: 4, 1, 1 gives joint 1.
    if (best == kRigNoJoint || distance < bestDistance) {
      best = u8(j);
      bestDistance = distance;
    }
  }
  return best;
}

// --- Skinning ----------------------------------------------------------------

void* Skeleton::SkinningMatricesJob::operator new(std::size_t size) noexcept {
  return MemNew(size, kMEMTAG_AnimRuntime);
}
void Skeleton::SkinningMatricesJob::operator delete(void* block) noexcept { MemDelete(block); }

void Skeleton::SkinningMatricesJob::Run(ThreadPool* pool) {
  Compute();
  ReleaseDependents(pool);
  // Stored last and with release order, so a thread that sees it through an acquire load also sees
  // the matrices and bounds.
  done.store(1, std::memory_order_release);
}

void Skeleton::SkinningMatricesJob::Compute() {
  SkinningResult* record = result;
  const u32 extra = record->extraCount;
  Box3 bounds;
  // The record offers the matrices to readers as const; the job that fills them has to cast that
  // away.
  skeleton->m_pose.ComputeSkinningMatrices(const_cast<f32*>(record->matrices), skeleton->m_rig->inverseBind, chains,
                                           record->jointCount - extra, extra, &bounds);
  record->boundsMin = bounds.min;
  record->boundsMax = bounds.max;
}

// The first job of a key is the embedded m_skinningJob, which is not heap memory and must not be
// deleted. Nothing here waits, so the jobs must have finished before this is called.
void Skeleton::DeleteSkinningJobs() {
  for (SkinningMatricesJob* job : m_skinningJobs)
    if (job != &m_skinningJob) delete job;
  m_skinningJobs.SetCount(0);
}

SkinningResult* Skeleton::GetSkinningMatrices(u32 key1, u32 key2, u32 jointCount, SkinningFrameMemory& frameMemory,
                                              TaskDispatcher* dispatcher, const Array<ChainRecord>* chains) {
  if (m_rig == nullptr) return nullptr;
  jointCount = std::min(jointCount, m_rig->jointCount);
  // Under the same key a result with enough joints is shared: one of 60 serves a request for 40,
  // while 80 adds another job. A shared result may still be in the making on the pool.
  if (m_skinningKey[0] == key1 && m_skinningKey[1] == key2) {
    for (SkinningMatricesJob* job : m_skinningJobs)
      if (job->result->jointCount >= jointCount) return job->result;
  } else {
    DeleteSkinningJobs();
    m_skinningKey[0] = key1;
    m_skinningKey[1] = key2;
  }

  // Matrices first (16-byte aligned), the record after them.
  const size_t matrixBytes = size_t(jointCount) * 48;
  // At 48 bytes per joint, 60 joints put the record at offset 2880, still a multiple of 16. If
  // this fails no job is listed, so a later call with the same key tries again.
  u8* base = static_cast<u8*>(frameMemory.Allocate(matrixBytes + sizeof(SkinningResult)));
  if (base == nullptr) return nullptr;
  auto* record = new (base + matrixBytes) SkinningResult();
  record->matrices = reinterpret_cast<const f32*>(base);
  record->jointCount = u16(jointCount);
  const u32 level = GetCurrentLevelJointCount();
  // Joints past the current level are passed on as extras: 60 requested at a level of 40 makes 40
  // plus 20.
  record->extraCount = u16(jointCount > level ? jointCount - level : 0);
  const vec3 box = m_rig->bounds.max - m_rig->bounds.min;
  record->rigBoxSize = box;

  SkinningMatricesJob* job = m_skinningJobs.IsEmpty() ? &m_skinningJob : new SkinningMatricesJob();
  // The job's operator new is noexcept, so a failed allocation arrives here as null instead of an
  // exception.
  if (job == nullptr) return nullptr;
  job->skeleton = this;
  job->result = record;
  job->chains = chains;
  // The job keeps only pointers, so the chains must outlive its run, and the frame memory must
  // last as long as the key is in use.
  m_skinningJobs.PushBack(job);
  if (dispatcher == nullptr) {
    job->Compute();
  } else {
    dispatcher->AddTask(job);
  }
  return record;
}
