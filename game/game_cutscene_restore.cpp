/*
 * Applies and undoes three temporary changes to an entity: its physics layer, its rigid body's
 * keyframed flag and a look-at request on its locomotion. A null entity or an absent component
 * leaves nothing to change. The destructors look the component up again through the held reference
 * instead of keeping a pointer to it, and release that reference last.
 */
#include "game/game_cutscene_restore.h"

#include "core/math/vector.h"
#include "game/player/locomotion/co_locomotion.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"

namespace CutsceneResource {

namespace {

CoPhysics* PhysicsOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoPhysics>() : nullptr; }

// The request a cutscene takes: no target, above every ordinary request
// on all three channels.
constexpr s32 kFocusChannels = 7;
constexpr s32 kFocusPriority = 7;

}  // namespace

// The caller must read the layer before building this action, since the constructor body
// overwrites it with the ghost layer.
SetCollisionLayer::SetCollisionLayer(CollisionLayer saved, Entity* entity)
    : m_saved(saved), m_entity(EntityRef::FromEntity(entity)) {
  // SetCollisionWord marks the component changed only when the word moves.
  if (CoPhysics* physics = PhysicsOf(entity)) physics->SetCollisionLayer(kLAYER_Ghost);
}

SetCollisionLayer::~SetCollisionLayer() {
  if (CoPhysics* physics = PhysicsOf(m_entity.Get())) physics->SetCollisionLayer(m_saved);
  m_entity.Release();
}

DeregisterPhysics::DeregisterPhysics(Entity* entity) : m_entity(EntityRef::FromEntity(entity)), m_applied(true) {
  if (auto* body = entity != nullptr ? entity->GetComponent<CoPhysicsRigidBody>() : nullptr) body->SetKeyframed(true);
}

DeregisterPhysics::~DeregisterPhysics() {
  Entity* entity = m_applied ? m_entity.Get() : nullptr;
  if (auto* body = entity != nullptr ? entity->GetComponent<CoPhysicsRigidBody>() : nullptr) body->SetKeyframed(false);
  m_entity.Release();
}

RemoveFocus::RemoveFocus(Entity* entity) : m_entity(EntityRef::FromEntity(entity)) {
  CoLocomotion* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotion>() : nullptr;
  if (locomotion == nullptr) return;
  // The call fills m_slot, which is still -1 here; the destructor needs that number to free the
  // same request.
  locomotion->SetLookAtRequest(m_slot, nullptr, kFocusChannels, kFocusPriority, vec3(0.0f, 0.0f, 0.0f));
}

RemoveFocus::~RemoveFocus() {
  // A slot still at -1 means no request was made, so there is none to release.
  Entity* entity = m_slot >= 0 ? m_entity.Get() : nullptr;
  if (CoLocomotion* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotion>() : nullptr)
    locomotion->ReleaseRequest(m_slot);
  m_entity.Release();
}

}  // namespace CutsceneResource
