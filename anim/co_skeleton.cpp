/*
 * Gives an entity an animated skeleton: it builds a Skeleton and a BlendStack from the rig on
 * attach and destroys them on detach or destruction. SyncTransform notes where the owner stands,
 * UpdateAnimation advances the blend stack, and UpdateRoot carries the resulting root motion back
 * to the owner's transform. When skeletons are attached to one another, several methods act on the
 * one at the top of the chain. Both pointers stay null while there is no usable rig, so code that
 * uses them tests them first.
 */
#include "anim/co_skeleton.h"

#include "anim/resource/anim_map.h"
#include "anim/rig.h"
#include "core/memory/memory.h"
#include "object/entity/co_transform.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

void CoSkeletonAttributeTable(Array<Attribute*>& list) {
  using C = CoSkeleton;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DebugDrawJointAxes), "DebugDrawJointAxes");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DebugDrawSkeleton), "DebugDrawSkeleton");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DebugDrawJointNames), "DebugDrawJointNames");
  // Older data names the rig "Bindpose": read, never written.
  AddReferenceAttribute<RsRef<Rig>>(list, KW_ATTRIBUTE_OFFSET(C, Rig), "Bindpose")->Flags &=
      ~u32(kATTR_Flag2 | kATTR_Saved);
  AddReferenceAttribute<RsRef<Rig>>(list, KW_ATTRIBUTE_OFFSET(C, Rig), "Rig");
  AddReferenceAttribute<RsRef<AttachmentPointTable>>(list, KW_ATTRIBUTE_OFFSET(C, AttachmentPointTable),
                                                     "AttachmentPointTable")
      ->SetDescription("Resource containing a table of attachment points.");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, FaceJoints), "FaceJoints")
      ->SetDescription("Array with all joints that are part of the face and thus part of sayline animations.");
}

bool IsTransform(Component* component) {
  return component != nullptr && IsA(component->GetType(), CoTransform::GetStaticType());
}

}  // namespace

RTTIType* CoSkeleton::GetStaticType() {
  return StaticTypeRecord<CoSkeleton>(&Component::GetStaticType, &ClassFactory<CoSkeleton>,
                                      &CoSkeleton::GetAttributes, kMEMTAG_AnimRuntime);
}

Array<Attribute*>* CoSkeleton::GetAttributes() {
  return ClassAttributeList<CoSkeleton, Component>(&CoSkeletonAttributeTable);
}

CoSkeleton::CoSkeleton() : FaceJoints(kMEMTAG_AnimRuntime) { Type = GetStaticType(); }

CoSkeleton::~CoSkeleton() { DestroySkeleton(); }

void CoSkeleton::OnAttached() {
  if (Rig.IsValid() && m_skeleton == nullptr) CreateSkeleton();
  m_self.Assign(GetOwner());
}

void CoSkeleton::OnDetached() { DestroySkeleton(); }

void CoSkeleton::Update(f32 dt) {
  // The world drives skeletons through its skeleton passes.
  (void)dt;
}

void CoSkeleton::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (m_skeleton != nullptr && IsTransform(peer)) m_skeleton->SetOwnerTransform(static_cast<CoTransform*>(peer));
}

void CoSkeleton::OnPeerRemoved(Component* peer) {
  Component::OnPeerRemoved(peer);
  // Only the transform in use is let go; without the clearing the skeleton would keep a pointer to
  // a removed component.
  if (m_skeleton != nullptr && IsTransform(peer) && m_skeleton->GetOwnerTransform() == peer)
    m_skeleton->SetOwnerTransform(nullptr);
}

void CoSkeleton::CreateSkeleton() {
  auto* skeleton = new Skeleton(Rig);
  if (skeleton == nullptr) return;
  // A skeleton that got no rig is thrown away, and m_skeleton stays null as the sign that there is
  // nothing to animate.
  if (skeleton->GetRig() == nullptr) {
    delete skeleton;
    return;
  }
  m_skeleton = skeleton;
  m_skeleton->SetMorphLevelLimit(m_morphLevelLimit);
  Entity* owner = GetOwner();
  m_skeleton->SetOwnerTransform(owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr);
  m_blendStack = new BlendStack(m_skeleton);
  // The pose starts as the bind pose.
  ForcePoseUpdate(false);
}

void CoSkeleton::DestroySkeleton() {
  // The stack was built on the skeleton, so it goes first. Clearing both pointers makes a second
  // call harmless, as when the destructor follows OnDetached.
  delete m_blendStack;
  m_blendStack = nullptr;
  delete m_skeleton;
  m_skeleton = nullptr;
}

bool CoSkeleton::HasLiveAttachParent() { return m_attachParent.Get() != nullptr; }

// Climbs attach parents until one is missing or has no CoSkeleton, and never returns null:
// unattached, the component is its own root. If A hangs on B and B on C, all three answer C.
CoSkeleton* CoSkeleton::GetRootComponent() {
  CoSkeleton* current = this;
  // A chain that loops back on itself ends after a bounded walk.
  for (s32 step = 0; step < kMaxAttachDepth; ++step) {
    Entity* parent = current->m_attachParent.Get();
    if (parent == nullptr) break;
    CoSkeleton* next = parent->GetComponent<CoSkeleton>();
    if (next == nullptr) break;
    current = next;
  }
  return current;
}

// Despite its name this answers the root's blend stack; GetRootSkeletonObject answers the
// Skeleton. Either can be null.
BlendStack* CoSkeleton::GetRootSkeleton() { return GetRootComponent()->m_blendStack; }

Skeleton* CoSkeleton::GetRootSkeletonObject() { return GetRootComponent()->m_skeleton; }

void CoSkeleton::SetAttachParent(Entity* entity) {
  CoSkeleton* parent = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  if (entity != nullptr) {
    m_attachParent.Assign(entity);
    // The member Rig hides the type of that name here, hence ::Rig. Only the reference changes; an
    // existing skeleton stays as built.
    Rig = parent != nullptr ? parent->Rig : RsRef<::Rig>();
  } else {
    m_attachParent.Release();
    Rig = RsRef<::Rig>();
  }
}

void CoSkeleton::SetMaster(Entity* master, s32 animMap) {
  if (master != nullptr)
    m_master.Assign(master);
  else
    m_master.Release();
  m_masterMap = animMap;
  m_hasMaster = master != nullptr ? 1 : 0;
}

// Brings the pose up to date without advancing time, as both steps get 0 seconds. It does nothing
// under a live attach parent, and through UpdateRoot it can also move the owner and call pose
// listeners.
void CoSkeleton::ForcePoseUpdate(bool stepStack) {
  if (HasLiveAttachParent() || m_skeleton == nullptr) return;
  m_skeleton->ClearBaseLayerWeight();
  if (stepStack && m_blendStack != nullptr) m_blendStack->StepLayers(0.0f);
  m_skeleton->Evaluate(0.0f, nullptr);
  UpdateRoot();
  m_skeleton->RunProceduralNodes();
}

void CoSkeleton::SyncTransform(bool doIt) {
  if (!doIt || m_skeleton == nullptr) return;
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  m_skeleton->SetOwnerTransform(transform);
  if (transform == nullptr) return;
  // UpdateRoot builds a world transform from this pair, and only without a parent do local values
  // already describe the world placement.
  if (transform->GetParent() != nullptr) {
    m_rootPosition = transform->GetWorldPosition();
    m_rootRotation = transform->GetWorldRotation();
  } else {
    m_rootPosition = transform->GetLocalPosition();
    m_rootRotation = transform->GetLocalRotation();
  }
}

// Returns false only when the component belongs to the other pass: 0 without a master, 1 with one.
// Running pass 0 first therefore lets masters that follow nobody update before their layers are
// mirrored.
bool CoSkeleton::UpdateAnimation(TaskDispatcher* dispatcher, s32 pass, f32 dt) {
  if (m_skeleton == nullptr || m_blendStack == nullptr) return true;
  if (pass != (m_hasMaster ? 1 : 0)) return false;
  Skeleton* top = GetRootSkeletonObject();
  if (top != nullptr) top->ClearBaseLayerWeight();
  if (m_hasMaster) {
    Entity* master = m_master.Get();
    CoSkeleton* source = master != nullptr ? master->GetComponent<CoSkeleton>() : nullptr;
    BlendStack* sourceStack = source != nullptr ? source->GetRootSkeleton() : nullptr;
    // A master that has lost its CoSkeleton ends the link, and this component counts for pass 0
    // from the next call. A missing stack only skips the mirroring.
    if (source != nullptr) {
      if (sourceStack != nullptr) {
        MirrorContext context;
        context.remap = ::GetAnimMap(RsRef<AnimMap>(m_masterMap));
        context.skeleton = top;
        for (const s32 layer : {1, 3, 4, 7}) m_blendStack->MirrorLayer(layer, *sourceStack, context);
      }
    } else {
      m_master.Release();
      m_masterMap = -16;
      m_hasMaster = 0;
    }
  }
  m_blendStack->Update(dispatcher, dt);
  return true;
}

void CoSkeleton::UpdateRoot() {
  if (m_skeleton == nullptr) return;
  CoTransform* transform = m_skeleton->GetOwnerTransform();
  if (transform != nullptr) {
    if (m_rootMotionDrive) {
      const JointTransform& root = m_skeleton->GetRootTransform();
      const vec3 offset(root.translation.x, root.translation.y, root.translation.z);
      // The offset is added to the position SyncTransform noted, not to the current one, so
      // repeated calls do not add up. With identity rotation, a noted position of (10, 0, 0) and
      // an offset of (0, 0, 2) give (10, 0, 2) each time.
      transform->SetWorldTransform(m_rootPosition + quat::Rotate(m_rootRotation, offset),
                                   quat::Multiply(m_rootRotation, root.rotation));
    } else if (m_skeleton->GetRootMotionValid() != 0) {
      const JointTransform& delta = m_skeleton->GetRootDisplacement();
      transform->Move(vec3(delta.translation.x, delta.translation.y, delta.translation.z), delta.rotation,
                      m_skeleton->GetRootMotionValid());
    } else {
      transform->ClearRootMotion();
    }
  }
  if (m_skeleton->HasPoseListeners()) {
    Entity* owner = GetOwner();
    SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
    m_skeleton->RunPoseListeners(owner, world != nullptr ? world->GetStepLength() : 0.0f);
  }
  m_skeleton->ClearUpdateLists();
  BlendStack* top = GetRootSkeleton();
  if (top != nullptr && top->GetCompletedCount() != 0) top->NotifyCompleted();
  if (m_skeleton->HasJointFollowers()) m_skeleton->UpdateJointAttachments();
}

bool CoSkeleton::CopyPoseByJointNames(CoSkeleton* source) {
  if (source == nullptr) return false;
  Skeleton* target = GetRootSkeletonObject();
  Skeleton* from = source->GetRootSkeletonObject();
  if (target == nullptr || from == nullptr || target->GetRig() == nullptr || from->GetRig() == nullptr)
    return false;
  const ::Rig& targetRig = *target->GetRig();
  const ::Rig& sourceRig = *from->GetRig();
  SkeletonPose& targetPose = target->GetPose();
  SkeletonPose& sourcePose = from->GetPose();
  const u32 sourceLevelJoints = from->GetCurrentLevelJointCount();
  JointTransform identity;
  identity.translation = vec4(0, 0, 0, 1);
  identity.rotation = quat::Identity();
  identity.scale = vec4(1, 1, 1, 1);
  JointTransform* locals = targetPose.Locals();
  // A negative count becomes 0 first, since -1 as u32 would run the loop over 4294967295 joints.
  const u32 joints = u32(targetPose.GetJointCount() < 0 ? 0 : targetPose.GetJointCount());
  for (u32 i = 0; i < joints; ++i) {
    locals[i] = identity;
    // Joint 0 is reset but never copied, so the source's root placement does not carry over.
    if (i == 0) continue;
    const u32 hash = targetRig.GetJointEntry(i).hash;
    for (u32 j = 0; j < sourceLevelJoints && j < sourceRig.jointCount; ++j) {
      // Joints pair up by hash, so the rigs may order them differently: target joint 5 can take
      // source joint 2. The first match wins, and a joint without one stays at identity.
      if (sourceRig.GetJointEntry(j).hash != hash) continue;
      locals[i] = sourcePose.MakeLocalFromModel(j);
      break;
    }
  }
  targetPose.InvalidateModels();
  return true;
}

// Works on the skeleton at the top of the attach chain, so the name is looked up there; false when
// that component has no skeleton.
bool CoSkeleton::AttachToJointByName(CoTransform* transform, const Name& name, const Transform* offset) {
  Skeleton* skeleton = GetRootSkeletonObject();
  return skeleton != nullptr && skeleton->AttachToJointByName(transform, name, offset);
}
