#include "anim/pose_hooks_adapter.h"

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "effects/co_render_mesh.h"
#include "effects/events/material_event.h"
#include "object/entity/co_transform.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/pose_hooks.h"
#include "object/simulation/simulation_hooks.h"

namespace {

CoSkeleton* AsSkeleton(Component* component) {
  return component != nullptr && IsA(component->GetType(), CoSkeleton::GetStaticType())
             ? static_cast<CoSkeleton*>(component)
             : nullptr;
}

class AnimPoseHooks : public PoseHooks {
public:
  bool UpdatePose(Component* component, TaskDispatcher* jobs, s32 pass, f32 dt) override {
    CoSkeleton* skeleton = AsSkeleton(component);
    return skeleton == nullptr || skeleton->UpdateAnimation(jobs, pass, dt);
  }
  void FinishPose(Component* component) override {
    if (CoSkeleton* skeleton = AsSkeleton(component)) skeleton->UpdateRoot();
  }
  bool HasActiveJointAttachments(Component* component) override {
    CoSkeleton* skeleton = AsSkeleton(component);
    Skeleton* animated = skeleton != nullptr ? skeleton->GetSkeleton() : nullptr;
    if (animated == nullptr) return false;
    const bool hadNodes = animated->RunProceduralNodes();
    return hadNodes && animated->HasJointFollowers();
  }
  void UpdateJointAttachments(Component* component) override {
    CoSkeleton* skeleton = AsSkeleton(component);
    if (skeleton != nullptr && skeleton->GetSkeleton() != nullptr) skeleton->GetSkeleton()->UpdateJointAttachments();
  }
};

AnimPoseHooks g_poseHooks;

// A part hung on another entity's skeleton is skinned by that skeleton.
// The frame build is given no level-of-detail word to write: which frames
// it builds (it skips some when the render thread is late) and which mesh
// levels are resident (they arrive when their loads finish) differ from run
// to run, and the level a skeleton evaluates at changes its pose, which the
// simulation reads (the lantern's pendulum, attachments, saved checksums).
// Skeletons evaluate at the level the game sets (the finest by default).
RenderMeshSkeleton LookUpRenderMeshSkeleton(Entity* owner) {
  RenderMeshSkeleton out;
  CoSkeleton* own = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  if (own == nullptr) return out;
  Entity* parent = own->GetAttachParent();
  CoSkeleton* driving = parent != nullptr ? parent->GetComponent<CoSkeleton>() : own;
  out.skeleton = driving != nullptr ? driving->GetSkeleton() : nullptr;
  return out;
}

// A render mesh meeting the entity's skeleton hands it the blend-shape
// level of its bound set.
bool BindRenderMeshSkeleton(Component* peer, const u8* blendShapeLevel) {
  CoSkeleton* skeleton = AsSkeleton(peer);
  if (skeleton == nullptr) return false;
  if (blendShapeLevel != nullptr) skeleton->SetMorphLevelLimit(*blendShapeLevel);
  return true;
}

// The items hung on the joints of the skeleton at the root of the owner's
// follow chain, for material events.
void LookUpMaterialEventJointItems(Entity* owner, Array<CoTransform*>& out) {
  CoSkeleton* own = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  CoSkeleton* driving = own != nullptr ? own->GetRootComponent() : nullptr;
  if (Skeleton* skeleton = driving != nullptr ? driving->GetSkeleton() : nullptr) skeleton->GetAttachedTransforms(out);
}

}  // namespace

void InstallPoseHooks() {
  SetPoseHooks(&g_poseHooks);
  SetRenderMeshSkeletonLookup(&LookUpRenderMeshSkeleton);
  SetRenderMeshSkeletonBinding(&BindRenderMeshSkeleton);
  SetMaterialEventJointLookup(&LookUpMaterialEventJointItems);
}

void RemovePoseHooks() {
  SetPoseHooks(nullptr);
  SetRenderMeshSkeletonLookup(nullptr);
  SetRenderMeshSkeletonBinding(nullptr);
  SetMaterialEventJointLookup(nullptr);
}

bool CopyEntityPoseByJointNames(Entity* destination, Entity* source) {
  CoSkeleton* to = destination != nullptr ? destination->GetComponent<CoSkeleton>() : nullptr;
  CoSkeleton* from = source != nullptr ? source->GetComponent<CoSkeleton>() : nullptr;
  return to != nullptr && from != nullptr && to->CopyPoseByJointNames(from);
}
