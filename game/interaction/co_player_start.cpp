/*
 * Describes a start marker to the reflection system and corrects its height once, when a transform
 * joins the entity, so that a start sunk into the ground is raised to the surface.
 */
#include "game/interaction/co_player_start.h"

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

RTTIType* CoPlayerStart::GetStaticType() {
  return StaticTypeRecord<CoPlayerStart>(&Component::GetStaticType, &ClassFactory<CoPlayerStart>,
                                         &CoPlayerStart::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoPlayerStart::GetAttributes() {
  return ClassAttributeList<CoPlayerStart, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<TeamType>(list, KW_ATTRIBUTE_OFFSET(CoPlayerStart, Team), "Team");
  });
}

CoPlayerStart::CoPlayerStart() { Type = GetStaticType(); }

void CoPlayerStart::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  // IsA also admits classes derived from CoTransform; other peers are ignored.
  if (peer == nullptr || !IsA(peer->GetType(), CoTransform::GetStaticType())) return;
  auto* transform = static_cast<CoTransform*>(peer);
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  if (physics == nullptr) return;
  const vec3 position = transform->GetWorldPosition();
  // Only the height changes, and only upwards: at y = 1.0 with ground at 1.5 the start moves to
  // 1.5, with ground at 0.2 it stays at 1.0. A failed lookup leaves the transform untouched.
  f32 ground = position.y;
  if (!physics->GetGroundHeight(position, &ground, false, kQUERY_Static)) return;
  if (ground > position.y) transform->SetWorldPosition(vec3(position.x, ground, position.z));
}
