/*
 * Finds an entity in a world, starts a clip on it and reduces a pose to one number. FindCompanion
 * is FindByPrototype with the skeleton type and a fixed prototype name; it may return null, which
 * PlayClip accepts and answers with false.
 */
#include "game/tour/skeleton_sample.h"

#include "anim/blend/blend_node_control.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/skeleton_pose.h"
#include "core/containers/array.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace tour {

Entity* FindByPrototype(SimWorld* world, RTTIType* type, const char* prototype) {
  if (world == nullptr) return nullptr;
  Array<Component*> components(kMEMTAG_Container);
  world->GetComponentsOfType(type, components);
  const Name name = Name::Intern(prototype);
  for (Component* component : components)
    if (Entity* owner = component->GetOwner())
      if (owner->IsOfPrototype(name)) return owner;
  return nullptr;
}

Entity* FindCompanion(SimWorld* world) {
  return FindByPrototype(world, CoSkeleton::GetStaticType(), "CorrumCompanion");
}

bool PlayClip(Entity* entity, const char* clip, s32 priority, u32 rootMotion) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  const RsRef<AnimResource> animation = AnimResourceFromName(clip);
  // Checked before the node is allocated, so these failures leave nothing to free.
  if (stack == nullptr || !animation.IsValid()) return false;
  auto* node = new BlendNode_Control(animation, true, Name(), rootMotion);
  return node != nullptr && stack->AddNode(priority, node, 0.2f, 0.2f, -1.0f) >= 0;
}

u32 PoseChecksum(const SkeletonPose& pose) {
  u32 hash = 2166136261u;
  const auto* bytes = reinterpret_cast<const u8*>(pose.Locals());
  // A negative count converted to size_t would become a huge length. As 0 it skips the loop, and
  // the result is the starting value 2166136261.
  const s32 joints = pose.GetJointCount() < 0 ? 0 : pose.GetJointCount();
  for (size_t i = 0; i < size_t(joints) * sizeof(JointTransform); ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

}  // namespace tour
