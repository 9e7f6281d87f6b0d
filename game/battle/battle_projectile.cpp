/*
 * Flies a projectile by playing a root-motion clip on its skeleton, stretched so that the clip's
 * travel equals the distance to the target. Launch places and turns the entity and hands the clip
 * to the animation stack, so there is no update per frame here. When the clip completes,
 * OnComplete plays the impact, queues the entity for deletion and triggers the battle action.
 * Projectiles in flight share one list, through which the battle can count them or remove them
 * early.
 */
#include "game/battle/battle_projectile.h"

#include <cmath>
#include <vector>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/skeleton.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/battle/battle_prompt.h"
#include "game/battle/co_battle_projectile.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"

namespace battle_projectile_detail {

// Below this the clip barely moves: stretching it would divide by ~0.
constexpr f32 kShortestMotion = 1.0f;
// A target without a mesh is aimed at no lower than this.
constexpr f32 kLowestAimHeight = 2.5f;

// The projectiles flying now; each leaves the list when it lands, when its
// entity is removed or when its component goes.
std::vector<CoBattleProjectile*>& InFlight() {
  static std::vector<CoBattleProjectile*> list;
  return list;
}

// Does nothing for a projectile that isn't listed, so OnComplete and the destructor may both call
// it for the same one.
void Forget(CoBattleProjectile* projectile) {
  std::vector<CoBattleProjectile*>& list = InFlight();
  for (size_t i = 0; i < list.size();) {
    if (list[i] == projectile)
      list.erase(list.begin() + long(i));
    else
      ++i;
  }
}

// Describes one member to the reflection system by its type, byte offset and name. The name is the
// one data refers to, so renaming it would break the link.
template <class T>
Attribute* ProjectileMember(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void ProjectileTable(Array<Attribute*>& list) {
  using P = CoBattleProjectile;
  ProjectileMember<Name>(list, KW_ATTRIBUTE_OFFSET(P, InitialJoint), "InitialJoint");
  ProjectileMember<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(P, TrailEffect), "TrailEffect");
  ProjectileMember<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(P, ImpactEffect), "ImpactEffect");
  ProjectileMember<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(P, MotionAnim), "MotionAnim");
}

// Where the line from `start` to the centre of the target's mesh box
// enters the box; the target's position raised to the lowest aim height
// without a mesh.
vec3 AimPoint(Entity* target, const vec3& start) {
  if (CoRenderMesh* mesh = target->GetComponent<CoRenderMesh>()) {
    const Box3& box = mesh->instance.worldBox;
    const vec3 centre = (box.min + box.max) * 0.5f;
    const vec3 along = centre - start;
    f32 enter = 0.0f;
    f32 exit = 0.0f;
    // The direction is not normalised, so enter is a fraction of the way to the centre and the
    // limit of 1 stops there. With the centre 10 away and the box 2 deep in front of it, enter is
    // 0.8 and the aim lies 8 away. A start inside the box can give a negative enter, which is
    // raised to 0.
    if (Box3::IntersectRay(box, start, along, 1.0f, enter, exit)) return start + along * std::max(enter, 0.0f);
    return centre;
  }
  CoTransform* transform = target->GetComponent<CoTransform>();
  vec3 point = transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
  // A target standing at height 0 is aimed at 2.5, while one at height 4 keeps its own height.
  if (point.y < kLowestAimHeight) point.y = kLowestAimHeight;
  return point;
}

}  // namespace battle_projectile_detail

RTTIType* CoBattleProjectile::GetStaticType() {
  return StaticTypeRecord<CoBattleProjectile>(&Component::GetStaticType, &ClassFactory<CoBattleProjectile>,
                                              &CoBattleProjectile::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoBattleProjectile::GetAttributes() {
  return ClassAttributeList<CoBattleProjectile, Component>(&battle_projectile_detail::ProjectileTable);
}

CoBattleProjectile::CoBattleProjectile() { Type = GetStaticType(); }

CoBattleProjectile::~CoBattleProjectile() {
  // Covers an entity destroyed in mid-flight, which would otherwise leave a dangling pointer in
  // the list.
  battle_projectile_detail::Forget(this);
  // The stack may outlive the component by a moment: it must not call back.
  if (m_node != nullptr) {
    m_node->completeListener = nullptr;
    m_node->deleteListener = nullptr;
  }
}

// The stack can delete the node before the component goes; dropping the pointer here keeps the
// destructor from writing to freed memory.
bool CoBattleProjectile::OnDelete(BlendNode* node) {
  if (node == m_node) m_node = nullptr;
  return true;
}

// Joins the list and returns true only when every step has worked. Each failure goes through
// stopEarly, which queues the entity's deletion, so the caller has nothing to tidy up.
bool CoBattleProjectile::Launch(Entity* target, Entity* shooter) {
  using namespace battle_projectile_detail;
  Entity* self = GetOwner();
  CoTransform* transform = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  CoSkeleton* skeleton = self != nullptr ? self->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  auto stopEarly = [self]() {
    if (self != nullptr) self->QueueDelete();
    return false;
  };
  if (transform == nullptr || stack == nullptr || target == nullptr) return stopEarly();
  if (CoRenderMesh* mesh = self->GetComponent<CoRenderMesh>()) mesh->instance.flags &= ~MeshInstance::kFlagFadeEnabled;
  if (!MotionAnim.IsValid()) return stopEarly();

  // A shooter with a skeleton gives the position of its InitialJoint; if that joint is unset or
  // not found, the projectile stays where it is. The shooter's own transform serves only when it
  // has no skeleton, and without a shooter nothing moves.
  if (shooter != nullptr) {
    CoSkeleton* shooterSkeleton = shooter->GetComponent<CoSkeleton>();
    if (shooterSkeleton != nullptr) {
      Skeleton* bones = shooterSkeleton->GetRootSkeletonObject();
      Transform joint;
      if (!InitialJoint.IsEmpty() && bones != nullptr && bones->GetJointWorldTransformByName(InitialJoint, joint))
        transform->SetWorldTransform(joint.position, joint.rotation);
    } else if (CoTransform* from = shooter->GetComponent<CoTransform>()) {
      transform->SetWorldTransform(from->GetWorldPosition(), from->GetWorldRotation());
    }
  }
  const vec3 start = transform->GetWorldPosition();
  const vec3 aim = AimPoint(target, start);
  const vec3 toAim = aim - start;
  const f32 distance = toAim.Length();
  // At distance 0 there is no direction to normalise, so the rotation is kept and the division by
  // zero avoided.
  if (distance > 0.0f) transform->SetWorldRotation(quat::LookRotation(toAim * (1.0f / distance), vec3(0.0f, 1.0f, 0.0f)));

  auto* node = new BlendNode_Control(MotionAnim, false, Name::Intern("Root"), 3, false);
  const AnimResource* clip = node->resource;
  // Apart from rounding this is fourthValue itself, used as the length of the clip's travel. A
  // missing clip or one without a length counts as 0 and is turned away below.
  const f32 motion = clip != nullptr && clip->playLength > 0.0f ? (clip->fourthValue / clip->playLength) * clip->playLength : 0.0f;
  // Written as a negated >= so that NaN is rejected too. The node has not been given to the stack
  // yet, so it is deleted here.
  if (!(motion >= kShortestMotion)) {
    delete node;
    return stopEarly();
  }
  // The entity already faces the aim point, so only the forward axis is stretched: a clip that
  // travels 5 over a distance of 20 gets a z scale of 4.
  node->rootTranslationScale = vec3(1.0f, 1.0f, distance / motion);
  node->completeListener = this;
  node->deleteListener = this;
  // Set before AddNode because both callbacks compare against m_node. It is cleared again on
  // refusal, so the destructor leaves that node alone.
  m_node = node;
  if (stack->AddNode(kAP_Cinematic, node, 0.0f, 0.0f, 1.0f) < 0) {
    m_node = nullptr;
    return stopEarly();
  }
  if (TrailEffect.IsValid()) {
    PoolHandle trail;
    PlayEffectOnEntity(self, self->GetWorld() != nullptr ? s32(self->GetWorld()->GetWorldType()) : 0, trail, TrailEffect,
                       transform->GetWorldPosition(), transform->GetWorldRotation());
    // The trail starts at the projectile's position and is then attached to its transform so that
    // it moves along with it.
    if (EffectInstance* instance = EffectInstance::Resolve(trail)) EffectInstance::AttachTo(instance, transform);
  }
  InFlight().push_back(this);
  return true;
}

void CoBattleProjectile::OnComplete(BlendNode* node) {
  using namespace battle_projectile_detail;
  // A completion from any other node must not end this flight.
  if (node != m_node) return;
  Entity* self = GetOwner();
  CoTransform* transform = self != nullptr ? self->GetComponent<CoTransform>() : nullptr;
  if (ImpactEffect.IsValid() && transform != nullptr) {
    PoolHandle impact;
    PlayEffect(EffectManager::Get(), impact, ImpactEffect, transform->GetWorldPosition(), 1.0f,
               transform->GetWorldRotation(), self->GetWorld() != nullptr ? s32(self->GetWorld()->GetWorldType()) : 0,
               nullptr, -1, 1.0f, true);
  }
  // Leaves the list before the deletion is queued, so the count drops at once and a later clean-up
  // doesn't queue the entity a second time.
  Forget(this);
  if (self != nullptr) self->QueueDelete();
  // Landing is what lets the script's action go on; TriggerBattleAction ignores the call when no
  // actor is acting.
  TriggerBattleAction();
}

void RemoveBattleProjectilesInFlight() {
  std::vector<CoBattleProjectile*> list;
  // Swapping empties the shared list first, so a Forget during the loop can't change the vector
  // being walked.
  list.swap(battle_projectile_detail::InFlight());
  for (CoBattleProjectile* projectile : list)
    if (Entity* entity = projectile->GetOwner()) entity->QueueDelete();
}

u32 GetBattleProjectilesInFlight() { return u32(battle_projectile_detail::InFlight().size()); }

bool LaunchBattleProjectile(Entity* projectile, Entity* target, Entity* shooter) {
  if (projectile == nullptr) return false;
  CoBattleProjectile* component = projectile->GetComponent<CoBattleProjectile>();
  if (component == nullptr) {
    // Nothing can fly it: it would otherwise stay in the side world.
    projectile->QueueDelete();
    return false;
  }
  return component->Launch(target, shooter);
}
