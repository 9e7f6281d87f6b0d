/*
 * Keeps a component's transform and velocities in step with one collision object in the physics
 * world. Setters store values on the component and raise bits in m_dirty; ApplyPendingChanges
 * later hands them to the body, and Update reads the body back without overwriting what was set in
 * between. The component's positions are world coordinates, the body's are local to the tile
 * client's frame. When the body's box leaves the area the tile client covers, a persistent entity
 * can be put to sleep and another is queued for deletion. Subclasses provide the body through
 * SetBody and override the Apply methods.
 */
#include "physics/co_physics.h"

#include <cmath>

#include <btBulletDynamicsCommon.h>

#include "core/log/log.h"
#include "core/math/mat4.h"
#include "net/lobby/setup_enums.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "object/simulation/simulation_world.h"
#include "physics/entity_partition.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"

namespace {

PhysicsTileClient* CoPhysicsTileClient(PhysicsWorld* world) {
  return world != nullptr ? world->GetTileClient() : nullptr;
}

bool CoPhysicsFinite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A NaN handed to the library spreads through every contact it touches:
// such values stop here.
bool CoPhysicsAccept(const vec3& v, const char* what) {
  if (CoPhysicsFinite(v)) return true;
  Log::Print(kLOGCHAN_Phys, kLOG_Warning, "CoPhysics: a non-finite %s (%g, %g, %g) is refused", what, double(v.x),
             double(v.y), double(v.z));
  return false;
}

// The body as a rigid body, or null (also without a body: the library's
// upcast reads through its argument).
btRigidBody* CoPhysicsRigid(btCollisionObject* body) { return body != nullptr ? btRigidBody::upcast(body) : nullptr; }

btVector3 CoPhysicsBt(const vec3& v) { return btVector3(v.x, v.y, v.z); }
vec3 CoPhysicsVec(const btVector3& v) { return vec3(v.x(), v.y(), v.z()); }

// Layout of the collision word, which the setters below must keep to: layer in bits 0 to 4, part
// in 5 to 9, link in 10 to 14, team mode in 15 and 16, team in 17 to 20, group from 21 up.
constexpr u32 kTeamBits = 0xfu << 17;
constexpr u32 kTeamModeBits = 0x3u << 15;

}  // namespace

void CoPhysicsAttributeTable(Array<Attribute*>& list) {
  using C = CoPhysics;
  // Bound to SetVelocityBase and not to the virtual SetVelocity, so loading this attribute does
  // not run a subclass's override such as the one in CoPhysicsCharacter.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<vec3, C>("Velocity", &C::GetStoredVelocity, &C::SetVelocityBase));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, C>(
                         "AngularVelocity", &C::GetStoredAngularVelocity, &C::SetAngularVelocity));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<CollisionLayer, C>(
                         "CollisionLayer", &C::GetLayerAttribute, &C::SetLayerAttribute))
      ->SetDescription("Collision Layer");
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<TeamType, C>("CollisionTeam", &C::GetTeamAttribute, &C::SetTeamAttribute))
      ->SetDescription("Team used for collision. Adding CoTeam will trump this value");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<TeamCollisionMode, C>(
                         "CollisionTeamMode", &C::GetTeamModeAttribute, &C::SetTeamModeAttribute))
      ->SetDescription("Controls collision behavior based on team");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, IsDOAObstacle), "IsDOAObstacle")
      ->SetDescription("Whether or not characters will consider this as an obstacle when using DOA.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, LookAtHeightExtentMultiplier),
                             "LookAtHeightExtentMultiplier")
      ->SetDescription("Percentage up the body that characters should look at");
  // Two names for one member: older data says "Material".
  AddReferenceAttribute<PhysicalMaterialType>(list, KW_ATTRIBUTE_OFFSET(C, PhysicalMaterial), "Material");
  AddReferenceAttribute<PhysicalMaterialType>(list, KW_ATTRIBUTE_OFFSET(C, PhysicalMaterial), "PhysicalMaterial")
      ->SetDescription("The type of material for this object.");
  AddReferenceAttribute<RsRef<WaterEffectTable>>(list, KW_ATTRIBUTE_OFFSET(C, WaterEffects), "WaterEffects")
      ->SetDescription("Resource describing what effects to use in different water types.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowOutsideBroadphase), "AllowOutsideBroadphase");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, IncludePhantomsInCasts), "IncludePhantomsInCasts")
      ->SetDescription("If true, include all extra phantoms in casts/overlap checks.");
}

RTTIType* CoPhysics::GetStaticType() {
  // The null factory means that this type cannot be created by itself; it serves as a parent for
  // concrete types.
  return StaticTypeRecord<CoPhysics>(&CoTransform::GetStaticType, nullptr, &CoPhysics::GetAttributes,
                                     kMEMTAG_Object);
}

Array<Attribute*>* CoPhysics::GetAttributes() {
  return ClassAttributeList<CoPhysics, CoTransform>(&CoPhysicsAttributeTable);
}

CoPhysics::CoPhysics(u32 collisionWord) : m_collisionWord(collisionWord) {
  // Each constructor in the chain writes Type. The most derived one runs last, so its value stays.
  Type = GetStaticType();
  m_localBounds.min = vec3(-0.0f, -0.0f, -0.0f);
  m_localBounds.max = vec3(0.0f, 0.0f, 0.0f);
}

CoPhysics::~CoPhysics() {
  // Members of a derived class are already destroyed here. A subclass that frees its own body must
  // therefore have cleared m_body first, or this reads freed memory.
  if (m_body != nullptr && m_body->getUserPointer() == static_cast<Component*>(this)) m_body->setUserPointer(nullptr);
  if (m_body != nullptr && IsBodyInWorld() && m_physicsWorld != nullptr) {
    // The dynamics world holds plain pointers, so a body still in it has to be taken out before
    // the component goes.
    if (btDiscreteDynamicsWorld* dynamics = m_physicsWorld->GetDynamicsWorld()) {
      if (btRigidBody* rigid = CoPhysicsRigid(m_body))
        dynamics->removeRigidBody(rigid);
      else
        dynamics->removeCollisionObject(m_body);
    }
  }
  if (PhysicsTileClient* tiles = CoPhysicsTileClient(m_physicsWorld)) {
    if (GetOwner() != nullptr) tiles->UntrackObject(GetOwner());
    if (m_body != nullptr) tiles->UntrackObject(m_body);
  }
}

// --- Enum accessors ---------------------------------------------------------

TeamType CoPhysics::GetTeamAttribute() const { return TeamType(GetCollisionTeam()); }
// A team outside 0 to 15 is refused by SetCollisionTeam, so a bad attribute value leaves the old
// team in place.
void CoPhysics::SetTeamAttribute(const TeamType& team) { SetCollisionTeam(team); }
TeamCollisionMode CoPhysics::GetTeamModeAttribute() const { return TeamCollisionMode(GetCollisionTeamMode()); }
void CoPhysics::SetTeamModeAttribute(const TeamCollisionMode& mode) { SetCollisionTeamMode(mode); }

// --- Body and world ---------------------------------------------------------

void CoPhysics::SetBody(btCollisionObject* body, s32 group, s32 mask) {
  // The old body loses its link only if it still points here. It is not taken out of the world, so
  // swap bodies only while the old one is outside it.
  if (m_body != nullptr && m_body->getUserPointer() == static_cast<Component*>(this)) m_body->setUserPointer(nullptr);
  m_body = body;
  m_collisionWord = JoinCollisionWord(group, mask);
  // The user pointer is untyped: it is stored as a Component* and has to be cast back to exactly
  // that type.
  if (body != nullptr) body->setUserPointer(static_cast<Component*>(this));
}

// The library gives an object its broadphase handle when it joins a world and clears it on
// removal, so the handle doubles as the membership test.
bool CoPhysics::IsBodyInWorld() const { return m_body != nullptr && m_body->getBroadphaseHandle() != nullptr; }

PhysicsWorld* CoPhysics::OwnerPhysicsWorld() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  // The world the owner is in now comes first; the stored one serves only when the owner has none.
  if (world != nullptr && world->GetPhysicsWorld() != nullptr) return world->GetPhysicsWorld();
  return m_physicsWorld;
}

bool CoPhysics::IsInWorldZero() const {
  Entity* owner = GetOwner();
  return owner != nullptr && owner->GetWorld() != nullptr && owner->GetWorld()->GetWorldType() == WORLD_Game;
}

bool CoPhysics::IsInWorldThree() const {
  Entity* owner = GetOwner();
  return owner != nullptr && owner->GetWorld() != nullptr && owner->GetWorld()->GetWorldType() == WORLD_Anvilworks;
}

vec3 CoPhysics::ToLocal(const vec3& position) const {
  PhysicsTileClient* tiles = CoPhysicsTileClient(OwnerPhysicsWorld());
  // Without a tile client the two frames are the same and the position passes through unchanged.
  return tiles != nullptr ? tiles->WorldToLocal(position) : position;
}

vec3 CoPhysics::ToWorld(const vec3& position) const {
  PhysicsTileClient* tiles = CoPhysicsTileClient(OwnerPhysicsWorld());
  return tiles != nullptr ? tiles->LocalToWorld(position) : position;
}

void CoPhysics::PlaceBody() {
  if (m_body == nullptr) return;
  vec3 position = GetWorldPosition();
  const quat rotation = GetWorldRotation();
  // The stored world decides the frame here, the reverse of OwnerPhysicsWorld. AddToWorld relies
  // on this: it stores the new world before placing the body.
  PhysicsWorld* frame = m_physicsWorld != nullptr ? m_physicsWorld : OwnerPhysicsWorld();
  if (PhysicsTileClient* tiles = CoPhysicsTileClient(frame)) position = tiles->WorldToLocal(position);
  btTransform transform;
  transform.setOrigin(CoPhysicsBt(position));
  transform.setRotation(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w));
  m_body->setWorldTransform(transform);
  // The library derives the interpolated pose from this second transform. Left at the old place, a
  // teleported body would be blended from there.
  if (btRigidBody* rigid = CoPhysicsRigid(m_body)) rigid->setInterpolationWorldTransform(transform);
}

bool CoPhysics::AddToWorld(PhysicsWorld* world, bool checkBounds) {
  if (m_body == nullptr || world == nullptr || world->GetDynamicsWorld() == nullptr || IsBodyInWorld()) return false;
  // Must come before PlaceBody, which converts the position with this world's tile client.
  m_physicsWorld = world;
  PlaceBody();
  // The body has just been placed from the current transform, so a pending teleport would only
  // repeat that.
  m_dirty &= ~u32(kPHYSDIRTY_Position | kPHYSDIRTY_Rotation);
  PhysicsTileClient* tiles = world->GetTileClient();
  if (checkBounds && tiles != nullptr && m_body->getCollisionShape() != nullptr) {
    btVector3 lo, hi;
    // The box is measured in the body's frame, then its corners are converted, since the tile
    // client compares world coordinates.
    m_body->getCollisionShape()->getAabb(m_body->getWorldTransform(), lo, hi);
    const vec3 worldMin = tiles->LocalToWorld(CoPhysicsVec(lo));
    const vec3 worldMax = tiles->LocalToWorld(CoPhysicsVec(hi));
    Entity* owner = GetOwner();
    // Only a persistent entity is put to sleep instead of being added. Here false means that the
    // body is held by the tile client, not that it was refused.
    if (!tiles->IsBoxInsideWorld(worldMin, worldMax) && owner != nullptr && owner->IsPersistent()) {
      tiles->SleepEntity(owner, m_body, worldMin, worldMax, world);
      m_trackedOutside = true;
      return false;
    }
  }
  m_trackedOutside = false;
  btDiscreteDynamicsWorld* dynamics = world->GetDynamicsWorld();
  const int group = CollisionWordGroupHalf(m_collisionWord);
  const int mask = CollisionWordMaskHalf(m_collisionWord);
  // A rigid body needs its own call: added as a plain collision object it would collide but never
  // be simulated.
  if (btRigidBody* rigid = CoPhysicsRigid(m_body))
    dynamics->addRigidBody(rigid, group, mask);
  else
    dynamics->addCollisionObject(m_body, group, mask);
  return true;
}

void CoPhysics::RemoveBodiesFromWorld(Array<btCollisionObject*>& out) {
  if (m_body == nullptr) return;
  if (IsBodyInWorld() && m_physicsWorld != nullptr) {
    // Removal destroys the proxy, so its filter values are first saved into the word. A later
    // AddToWorld then restores the same filter.
    btBroadphaseProxy* proxy = m_body->getBroadphaseHandle();
    m_collisionWord = JoinCollisionWord(proxy->m_collisionFilterGroup, proxy->m_collisionFilterMask);
    btDiscreteDynamicsWorld* dynamics = m_physicsWorld->GetDynamicsWorld();
    if (btRigidBody* rigid = CoPhysicsRigid(m_body))
      dynamics->removeRigidBody(rigid);
    else
      dynamics->removeCollisionObject(m_body);
  }
  // The body is reported even if it was not in the world, so the caller gets it in both cases.
  out.PushBack(m_body);
}

// --- Attach, detach, update -------------------------------------------------

void CoPhysics::OnAttached() {
  Entity* owner = GetOwner();
  if (m_body != nullptr) {
    m_body->setUserPointer(static_cast<Component*>(this));
    if (AllowOutsideBroadphase)
      PhysicsWorld::SetObjectFlags(m_body, PhysicsWorld::GetObjectFlags(m_body) | 0x8000u);
  }
  m_centreOffset = vec3(0, 0, 0);
  // ComputeWorldBox below reads the local bounds, so they have to be refreshed first.
  UpdateBounds();
  // In a WORLD_Anvilworks world the body stays out of physics and the entity out of the partition.
  if (m_body == nullptr || owner == nullptr || IsInWorldThree()) return;
  PhysicsWorld* physics = OwnerPhysicsWorld();
  if (physics != nullptr) {
    vec3 boxMin, boxMax;
    ComputeWorldBox(boxMin, boxMax);
    PhysicsTileClient* tiles = physics->GetTileClient();
    // The bounds are settled here, so AddToWorld is told to skip its own check. Outside the area,
    // a non-persistent entity is queued for deletion and a persistent one sleeps until its box is
    // inside again.
    if (AllowOutsideBroadphase || tiles == nullptr || tiles->IsBoxInsideWorld(boxMin, boxMax)) {
      AddToWorld(physics, false);
    } else if (!owner->IsPersistent()) {
      owner->QueueDelete();
    } else {
      // The body is not in the world yet, but OnDetached needs this pointer to find the tile
      // client and untrack the entity.
      m_physicsWorld = physics;
      tiles->SleepEntity(owner, m_body, boxMin, boxMax, physics);
      m_trackedOutside = true;
    }
  }
  if (IsInWorldZero())
    if (EntityPartition* partition = owner->GetWorld()->GetEntityPartition()) partition->Add(owner);
}

void CoPhysics::OnDetached() {
  Entity* owner = GetOwner();
  // Has to run while the owner still knows its world, since the partition is reached through it.
  if (owner != nullptr && IsInWorldZero())
    if (EntityPartition* partition = owner->GetWorld()->GetEntityPartition()) partition->Remove(owner);
  PhysicsTileClient* tiles = CoPhysicsTileClient(m_physicsWorld);
  if (tiles != nullptr) {
    // A sleeping entity is held under its own address, a body handed over
    // as a bare one under the body's.
    if (owner != nullptr) tiles->UntrackObject(owner);
    if (m_body != nullptr) tiles->UntrackObject(m_body);
  }
  m_trackedOutside = false;
  if (m_body != nullptr && IsBodyInWorld() && m_physicsWorld != nullptr) {
    // The list is only there to satisfy the call; detaching does not delete the bodies in it.
    Array<btCollisionObject*> removed(kMEMTAG_PhysicsRuntime);
    RemoveBodiesFromWorld(removed);
  }
  if (m_body != nullptr && m_body->getUserPointer() == static_cast<Component*>(this)) m_body->setUserPointer(nullptr);
  // Cleared last, because untracking and removal above both go through it.
  m_physicsWorld = nullptr;
}

void CoPhysics::Update(f32 dt) {
  (void)dt;
  // With nothing pending, the body's state is simply taken over.
  if (m_dirty == 0) {
    SyncFromBody();
    return;
  }
  // Saved before the read-back, which may overwrite all four values. Position and rotation are
  // kept separately: if only the position was set, the rotation still comes from the body.
  const vec3 position = GetLocalPosition();
  const quat rotation = GetLocalRotation();
  const vec3 velocity = m_velocity;
  const vec3 angularVelocity = m_angularVelocity;
  const u32 dirty = m_dirty;
  SyncFromBody();
  // What game code set since the last flush wins over the read-back; the
  // restores go through the quiet path so they set no new dirty bits.
  if (dirty & (kPHYSDIRTY_Position | kPHYSDIRTY_Rotation)) {
    const vec3 readPosition = GetLocalPosition();
    const quat readRotation = GetLocalRotation();
    const vec3 keepPosition = (dirty & kPHYSDIRTY_Position) ? position : readPosition;
    const quat keepRotation = (dirty & kPHYSDIRTY_Rotation) ? rotation : readRotation;
    // Without a parent, local and world transforms are the same, so the saved local values can be
    // written as world ones.
    if (GetParent() == nullptr)
      SetWorldTransformQuiet(keepRotation, keepPosition);
    else
      SetLocalTransform(keepPosition, keepRotation);
    // The bits are raised again so that the next flush still moves the body to the restored place.
    m_dirty |= dirty & (kPHYSDIRTY_Position | kPHYSDIRTY_Rotation);
  }
  // These bits were never cleared, so restoring the value is enough for the next flush to apply
  // it.
  if (dirty & kPHYSDIRTY_Velocity) m_velocity = velocity;
  if (dirty & kPHYSDIRTY_AngularVelocity) m_angularVelocity = angularVelocity;
}

void CoPhysics::SyncFromBody() {
  if (!IsBodyInWorld()) return;
  btRigidBody* rigid = CoPhysicsRigid(m_body);
  // Static and kinematic bodies are placed by the component, so reading them back would reverse
  // the direction of control.
  if (rigid == nullptr || rigid->isStaticOrKinematicObject()) return;
  const btTransform& transform = rigid->getWorldTransform();
  const btQuaternion r = transform.getRotation();
  SetWorldTransformQuiet(quat(r.x(), r.y(), r.z(), r.w()), ToWorld(CoPhysicsVec(transform.getOrigin())));
  m_velocity = CoPhysicsVec(rigid->getLinearVelocity());
  m_angularVelocity = CoPhysicsVec(rigid->getAngularVelocity());
}

void CoPhysics::OnTransformChanged(bool positionChanged, bool rotationChanged) {
  // Only marks the change; the body moves at the next flush. The bounds check can trigger that
  // flush at once when a body outside the world has come back in.
  if (positionChanged) m_dirty |= kPHYSDIRTY_Position;
  if (rotationChanged) m_dirty |= kPHYSDIRTY_Rotation;
  CheckWorldBounds();
}

// --- The flush --------------------------------------------------------------

void CoPhysics::ApplyPendingChanges() {
  PreApplyPendingChanges();
  if (GetParent() != nullptr) {
    // CheckWorldBounds raises the BackInWorld bit and calls this method again. Testing the bit
    // here stops that nested call from checking once more and recursing without end.
    if (!IsBodyInWorld() && (m_dirty & kPHYSDIRTY_BackInWorld) == 0) CheckWorldBounds();
    SyncToParent();
  }
  if (m_dirty == 0) return;
  // The box is computed afresh, because the entity may have moved since the bit was raised.
  if (m_dirty & kPHYSDIRTY_LeftWorld) {
    m_dirty &= ~u32(kPHYSDIRTY_LeftWorld);
    PhysicsWorld* physics = OwnerPhysicsWorld();
    PhysicsTileClient* tiles = CoPhysicsTileClient(physics);
    if (tiles != nullptr && m_body != nullptr && GetOwner() != nullptr) {
      vec3 boxMin, boxMax;
      ComputeWorldBox(boxMin, boxMax);
      tiles->SleepEntity(GetOwner(), m_body, boxMin, boxMax, physics);
      m_trackedOutside = true;
    }
  }
  if (m_dirty & (kPHYSDIRTY_Position | kPHYSDIRTY_Rotation)) {
    const u32 which = m_dirty & (kPHYSDIRTY_Position | kPHYSDIRTY_Rotation);
    // Each bit is cleared before its handler runs, so a change that the handler itself requests
    // survives for the next flush.
    m_dirty &= ~which;
    Teleport(which, GetWorldPosition(), GetWorldRotation());
  }
  if (m_dirty & kPHYSDIRTY_Velocity) {
    m_dirty &= ~u32(kPHYSDIRTY_Velocity);
    ApplyVelocity(m_velocity);
    // The request is spent. For a dynamic body the next SyncFromBody fills this with the velocity
    // the body really has.
    m_velocity = vec3(0, 0, 0);
  }
  if (m_dirty & kPHYSDIRTY_AngularVelocity) {
    m_dirty &= ~u32(kPHYSDIRTY_AngularVelocity);
    ApplyAngularVelocity(m_angularVelocity);
    m_angularVelocity = vec3(0, 0, 0);
  }
  if (m_dirty & kPHYSDIRTY_Impulse) {
    m_dirty &= ~u32(kPHYSDIRTY_Impulse);
    // Applied after the velocity, so an impulse requested in the same tick adds to the new
    // velocity instead of being overwritten by it.
    ApplyImpulse(m_pendingImpulse);
    m_pendingImpulse = vec3(0, 0, 0);
  }
  if (m_dirty & kPHYSDIRTY_TorqueImpulse) {
    m_dirty &= ~u32(kPHYSDIRTY_TorqueImpulse);
    ApplyTorqueImpulse(m_pendingTorqueImpulse);
    m_pendingTorqueImpulse = vec3(0, 0, 0);
  }
  if (m_dirty & kPHYSDIRTY_CollisionWord) {
    m_dirty &= ~u32(kPHYSDIRTY_CollisionWord);
    if (m_body != nullptr) {
      // The filter is changed in place while the body is in the world. Outside it there is no
      // proxy, and AddToWorld will take the filter from the word.
      if (btBroadphaseProxy* proxy = m_body->getBroadphaseHandle()) {
        proxy->m_collisionFilterGroup = CollisionWordGroupHalf(m_collisionWord);
        proxy->m_collisionFilterMask = CollisionWordMaskHalf(m_collisionWord);
      }
      ApplyCollisionFilter();
    }
  }
  if (m_dirty & kPHYSDIRTY_BackInWorld) {
    m_dirty &= ~u32(kPHYSDIRTY_BackInWorld);
    PhysicsWorld* physics = OwnerPhysicsWorld();
    PhysicsTileClient* tiles = CoPhysicsTileClient(physics);
    // The tile manager returns what it holds itself; a body it never held
    // goes in here.
    if (tiles != nullptr && m_body != nullptr && !tiles->CheckTrackedObjects(m_body)) {
      if (!IsBodyInWorld()) AddToWorld(physics, false);
    }
  }
}

void CoPhysics::CheckWorldBounds() {
  PhysicsWorld* physics = OwnerPhysicsWorld();
  PhysicsTileClient* tiles = CoPhysicsTileClient(physics);
  if (!IsBodyInWorld()) {
    if (m_body == nullptr) return;
    vec3 boxMin, boxMax;
    ComputeWorldBox(boxMin, boxMax);
    // A body that is back inside returns immediately, through a flush, instead of waiting for the
    // next one.
    if (tiles == nullptr || tiles->IsBoxInsideWorld(boxMin, boxMax)) {
      m_dirty |= kPHYSDIRTY_BackInWorld;
      ApplyPendingChanges();
    }
    return;
  }
  vec3 boxMin, boxMax;
  ComputeWorldBox(boxMin, boxMax);
  if (tiles == nullptr || tiles->IsBoxInsideWorld(boxMin, boxMax)) return;
  const bool rigid = PhysicsWorld::IsRigidBody(m_body);
  // Ghosts without this flag are left alone when they drift outside, as are other objects that are
  // not rigid bodies.
  const bool ownedGhost = PhysicsWorld::IsGhostObject(m_body) && (PhysicsWorld::GetObjectFlags(m_body) & 0x200u) != 0;
  if (!rigid && !ownedGhost) return;
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  if (!owner->IsPersistent()) {
    owner->QueueDelete();
    return;
  }
  if (AllowOutsideBroadphase || (PhysicsWorld::GetObjectFlags(m_body) & 0x8000u) != 0) return;
  // Only marked here: the flush puts the entity to sleep, so the body stays in the world until
  // then.
  m_dirty |= kPHYSDIRTY_LeftWorld;
}

// --- The generic body's operations ------------------------------------------

void CoPhysics::Teleport(u32 which, const vec3& position, const quat& rotation) {
  (void)which;
  (void)position;
  (void)rotation;
  // The arguments are what the flush just read from the transform, and PlaceBody reads the same
  // transform again. They matter to overrides that place their body differently.
  PlaceBody();
}

void CoPhysics::ApplyVelocity(const vec3& velocity) {
  if (btRigidBody* rigid = CoPhysicsRigid(m_body)) {
    rigid->setLinearVelocity(CoPhysicsBt(velocity));
    // A sleeping body is not integrated, so without waking it the new velocity would have no
    // effect.
    rigid->activate();
  }
}

void CoPhysics::ApplyAngularVelocity(const vec3& angularVelocity) {
  if (btRigidBody* rigid = CoPhysicsRigid(m_body)) {
    rigid->setAngularVelocity(CoPhysicsBt(angularVelocity));
    rigid->activate();
  }
}

void CoPhysics::ApplyImpulse(const vec3& impulse) {
  if (btRigidBody* rigid = CoPhysicsRigid(m_body)) {
    rigid->applyCentralImpulse(CoPhysicsBt(impulse));
    rigid->activate();
  }
}

void CoPhysics::ApplyTorqueImpulse(const vec3& torqueImpulse) {
  if (btRigidBody* rigid = CoPhysicsRigid(m_body)) {
    rigid->applyTorqueImpulse(CoPhysicsBt(torqueImpulse));
    rigid->activate();
  }
}

void CoPhysics::ApplyCollisionFilter() {
  if (!IsBodyInWorld() || m_physicsWorld == nullptr) return;
  btDiscreteDynamicsWorld* dynamics = m_physicsWorld->GetDynamicsWorld();
  if (dynamics == nullptr) return;
  // Frees the collision algorithms cached for this proxy's pairs along with their contacts, so
  // results made under the old filter are not reused.
  dynamics->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(m_body->getBroadphaseHandle(),
                                                                            dynamics->getDispatcher());
}

void CoPhysics::GetLocalBounds(Box3& bounds) {
  // Without a shape the bounds collapse to a point at the origin, which makes both radii 0.
  if (m_body == nullptr || m_body->getCollisionShape() == nullptr) {
    bounds.min = vec3(-0.0f, -0.0f, -0.0f);
    bounds.max = vec3(0.0f, 0.0f, 0.0f);
    return;
  }
  btTransform identity;
  identity.setIdentity();
  btVector3 lo, hi;
  m_body->getCollisionShape()->getAabb(identity, lo, hi);
  bounds.min = CoPhysicsVec(lo);
  bounds.max = CoPhysicsVec(hi);
}

f32 CoPhysics::GetHorizontalRadius(const Box3& bounds) const {
  // Half the diagonal of the footprint, so the circle encloses the box at any turn about Y. A 6 by
  // 8 footprint gives sqrt(9 + 16) = 5.
  const f32 x = (bounds.max.x - bounds.min.x) * 0.5f;
  const f32 z = (bounds.max.z - bounds.min.z) * 0.5f;
  return std::sqrt(x * x + z * z);
}

f32 CoPhysics::GetBoundingRadius(const Box3& bounds) const {
  // The same in three dimensions: half extents of 2, 3 and 6 give sqrt(4 + 9 + 36) = 7.
  const f32 x = (bounds.max.x - bounds.min.x) * 0.5f;
  const f32 y = (bounds.max.y - bounds.min.y) * 0.5f;
  const f32 z = (bounds.max.z - bounds.min.z) * 0.5f;
  return std::sqrt(x * x + y * y + z * z);
}

f32 CoPhysics::GetMass() const {
  const btRigidBody* rigid = CoPhysicsRigid(m_body);
  // The library stores an immovable body as inverse mass 0. It is reported as mass 0, which also
  // avoids the division.
  if (rigid == nullptr || rigid->getInvMass() == 0) return 0.0f;
  return 1.0f / rigid->getInvMass();
}

const vec3& CoPhysics::GetGroundNormal() const {
  static const vec3 up(0, 1, 0);
  return up;
}

const vec3& CoPhysics::GetScale() const {
  static const vec3 one(1, 1, 1);
  return one;
}

void CoPhysics::UpdateBounds() {
  // The radii are computed from these bounds, so this comes first. Call UpdateBounds again
  // whenever the shape changes, or the world box and the partition entry keep the old size.
  GetLocalBounds(m_localBounds);
  m_horizontalRadius = GetHorizontalRadius(m_localBounds);
  m_boundingRadius = GetBoundingRadius(m_localBounds);
  m_halfHeight = GetHalfHeight();
  Entity* owner = GetOwner();
  if (owner != nullptr && IsInWorldZero())
    if (EntityPartition* partition = owner->GetWorld()->GetEntityPartition()) partition->UpdateEntry(owner);
}

void CoPhysics::ComputeWorldBox(vec3& boxMin, vec3& boxMax) {
  // The box need not be centred on the component, so its centre is turned with the rotation as
  // well.
  const vec3 centre = (m_localBounds.min + m_localBounds.max) * 0.5f;
  const vec3 half = (m_localBounds.max - m_localBounds.min) * 0.5f;
  const quat rotation = GetWorldRotation();
  const vec3 worldCentre = GetWorldPosition() + quat::Rotate(rotation, centre);
  // The half extent of a turned box: each axis of the box contributes its
  // absolute projection.
  const vec3 ax = quat::Rotate(rotation, vec3(half.x, 0, 0));
  const vec3 ay = quat::Rotate(rotation, vec3(0, half.y, 0));
  const vec3 az = quat::Rotate(rotation, vec3(0, 0, half.z));
  // Half extents of (1, 2, 1) turned 45 degrees about Y give 0.707 + 0.707 = 1.414 in x and z,
  // while y stays 2.
  const vec3 extent(std::fabs(ax.x) + std::fabs(ay.x) + std::fabs(az.x), std::fabs(ax.y) + std::fabs(ay.y) + std::fabs(az.y),
                    std::fabs(ax.z) + std::fabs(ay.z) + std::fabs(az.z));
  boxMin = worldCentre - extent;
  boxMax = worldCentre + extent;
}

vec3 CoPhysics::GetCentreOfMass() { return GetWorldPosition() + quat::Rotate(GetWorldRotation(), m_centreOffset); }

// --- What game code asks ----------------------------------------------------

void CoPhysics::SetVelocityBase(const vec3& velocity) {
  if (!CoPhysicsAccept(velocity, "velocity")) return;
  // A later call before the flush replaces the value, while impulses add up.
  m_velocity = velocity;
  m_dirty |= kPHYSDIRTY_Velocity;
}

void CoPhysics::SetVelocity(const vec3& velocity) { SetVelocityBase(velocity); }

void CoPhysics::SetAngularVelocity(const vec3& angularVelocity) {
  if (!CoPhysicsAccept(angularVelocity, "angular velocity")) return;
  m_angularVelocity = angularVelocity;
  m_dirty |= kPHYSDIRTY_AngularVelocity;
}

void CoPhysics::AddImpulse(const vec3& impulse) {
  if (!CoPhysicsAccept(impulse, "impulse")) return;
  // Impulses from several callers in one tick are summed and reach the body as one.
  m_pendingImpulse = m_pendingImpulse + impulse;
  m_dirty |= kPHYSDIRTY_Impulse;
}

void CoPhysics::AddImpulseAtPoint(const vec3& impulse, const vec3& point) {
  if (!CoPhysicsAccept(impulse, "impulse") || !CoPhysicsAccept(point, "impulse point")) return;
  m_pendingImpulse = m_pendingImpulse + impulse;
  m_dirty |= kPHYSDIRTY_Impulse;
  // The push is split into a central impulse and a turn about the centre of mass. A push of (10,
  // 0, 0) one unit above the centre gives the torque (0, 1, 0) x (10, 0, 0) = (0, 0, -10).
  const vec3 lever = point - GetCentreOfMass();
  const f32 longest = std::fmax(std::fabs(lever.x), std::fmax(std::fabs(lever.y), std::fabs(lever.z)));
  // A push through the centre turns nothing, so no torque is queued.
  if (!(longest > 1e-5f)) return;
  m_pendingTorqueImpulse = m_pendingTorqueImpulse + vec3::Cross(lever, impulse);
  m_dirty |= kPHYSDIRTY_TorqueImpulse;
}

void CoPhysics::AddTorqueImpulse(const vec3& torqueImpulse) {
  if (!CoPhysicsAccept(torqueImpulse, "torque impulse")) return;
  m_pendingTorqueImpulse = m_pendingTorqueImpulse + torqueImpulse;
  m_dirty |= kPHYSDIRTY_TorqueImpulse;
}

bool CoPhysics::IsMoving() const {
  const vec3 velocity = GetVelocity();
  // Only horizontal speed counts, with two thresholds against flicker: moving starts above 1 unit
  // per second and ends at 0.1. At 0.5 the square is 0.25, so a moving body keeps moving and a
  // resting one stays at rest.
  const f32 speed2 = velocity.x * velocity.x + velocity.z * velocity.z;
  return m_moving ? speed2 > 0.01f : speed2 > 1.0f;
}

bool CoPhysics::UpdateMoving() {
  // IsMoving only compares against the stored state; this call is what changes it, so it has to
  // run regularly for the two thresholds to work.
  m_moving = IsMoving();
  return m_moving;
}

// --- The collision word -----------------------------------------------------

void CoPhysics::SetCollisionWord(u32 word) {
  // An unchanged word raises no bit, which spares the flush from dropping the cached pairs for
  // nothing.
  if (word == m_collisionWord) return;
  m_collisionWord = word;
  m_dirty |= kPHYSDIRTY_CollisionWord;
}

void CoPhysics::SetCollisionLayer(CollisionLayer layer) {
  SetCollisionWord((m_collisionWord & ~31u) | (u32(layer) & 31u));
}

void CoPhysics::SetCollisionTeam(s32 team) {
  // Refused instead of cut to four bits: team 16 shifted by 17 would land in bit 21 and change the
  // group.
  if (team < 0 || team > 15) {
    Log::Print(kLOGCHAN_Phys, kLOG_Warning, "CoPhysics: collision team %d does not fit the word; team %u kept",
               team, CollisionWordTeam(m_collisionWord));
    return;
  }
  SetCollisionWord((m_collisionWord & ~kTeamBits) | (u32(team) << 17));
}

void CoPhysics::SetCollisionTeamMode(s32 mode) {
  // Cut to two bits instead of refused, so a mode of 5 is stored as 1.
  SetCollisionWord((m_collisionWord & ~kTeamModeBits) | ((u32(mode) & 3u) << 15));
}

bool CoPhysics::SetCollisionGroup(u32 group, u32 part, u32 link) {
  // The mask 0x1f801f keeps layer, team mode and team. Group 13, link 1 and part 2 give 0x1a00000
  // + 0x400 + 0x40 = 0x1a00440 plus the kept bits. Part and link are not masked here, so both must
  // stay below 32.
  const u32 word = (group << 21) | (link << 10) | (part << 5) | (m_collisionWord & 0x1f801fu);
  if (word == m_collisionWord) return false;
  m_collisionWord = word;
  m_dirty |= kPHYSDIRTY_CollisionWord;
  return true;
}

// --- Queries against the own body -------------------------------------------

u32 CoPhysics::CollectCastObjects(Array<btCollisionObject*>& objects) const {
  if (m_body != nullptr) objects.PushBack(m_body);
  // The count of the whole list, including what the caller had in it before.
  return objects.Count();
}

bool CoPhysics::RayCastAgainst(const vec3& from, const vec3& to, CastResult* out) {
  if (out == nullptr) return false;
  InlineArray<btCollisionObject*, 4> objects(kMEMTAG_PhysicsRuntime);
  // Virtual, so a subclass can add its phantoms. The objects are tested in list order and the
  // first one hit ends the search, even if a later one is nearer.
  CollectCastObjects(objects);
  btTransform start, end;
  start.setIdentity();
  end.setIdentity();
  // The bodies live in the local frame, so the world-space ray is moved into it.
  start.setOrigin(CoPhysicsBt(ToLocal(from)));
  end.setOrigin(CoPhysicsBt(ToLocal(to)));
  // The filter is not asked: a callback that accepts every proxy.
  struct AllHits : btCollisionWorld::RayResultCallback {
    int shapePart = -1;
    int triangleIndex = -1;
    btVector3 normal;
    bool needsCollision(btBroadphaseProxy*) const override { return true; }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
      m_closestHitFraction = result.m_hitFraction;
      m_collisionObject = result.m_collisionObject;
      shapePart = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_shapePart : -1;
      triangleIndex = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
      normal = normalInWorldSpace ? result.m_hitNormalLocal
                                  : m_collisionObject->getWorldTransform().getBasis() * result.m_hitNormalLocal;
      // Returning the fraction makes the library ignore anything farther along this object, so the
      // nearest hit is left at the end.
      return m_closestHitFraction;
    }
  };
  for (btCollisionObject* object : objects) {
    if (object->getCollisionShape() == nullptr) continue;
    AllHits callback;
    btCollisionWorld::rayTestSingle(start, end, object, object->getCollisionShape(), object->getWorldTransform(),
                                    callback);
    if (!callback.hasHit()) continue;
    const f32 f = callback.m_closestHitFraction;
    out->fraction = f;
    // The fraction is the same in both frames, so the point is taken on the caller's world-space
    // ray. From x = 0 to x = 10 with f = 0.25 it lies at x = 2.5.
    out->point = from * (1.0f - f) + to * f;
    out->normal = CoPhysicsVec(callback.normal);
    out->vector = to - from;
    const u32 word =
        ResolveRayHitWord(object, start.getOrigin(), end.getOrigin(), callback.shapePart, callback.triangleIndex);
    // The component's own material wins, then the one stored in the hit shape's word, then the
    // class default.
    if (PhysicalMaterial != kPMT_None)
      out->material = PhysicalMaterial;
    else if (ShapeWordMaterial(word) != 0)
      out->material = PhysicalMaterialType(ShapeWordMaterial(word));
    else
      out->material = GetDefaultMaterial();
    out->entity = EntityRef::FromEntity(GetOwner());
    return true;
  }
  return false;
}

namespace {

// Notes whether the narrow phase made a contact the library would keep;
// no manifold collects the points.
struct CoPhysicsTouchResult : btManifoldResult {
  CoPhysicsTouchResult(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b) : btManifoldResult(a, b) {}
  void addContactPoint(const btVector3&, const btVector3&, btScalar depth) override {
    // depth is a signed distance, negative when the shapes overlap, so a gap up to the threshold
    // still counts as touching.
    if (depth <= gContactBreakingThreshold) touched = true;
  }
  bool touched = false;
};

bool CoPhysicsPairTouches(btCollisionWorld* world, const btCollisionObject* a, const btCollisionObject* b) {
  if (a == b || a->getCollisionShape() == nullptr || b->getCollisionShape() == nullptr) return false;
  btCollisionObjectWrapper first(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
  btCollisionObjectWrapper second(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
  btDispatcher* dispatcher = world->getDispatcher();
  // The pair's algorithm lives for this test only.
  btCollisionAlgorithm* algorithm = dispatcher->findAlgorithm(&first, &second, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
  if (algorithm == nullptr) return false;
  CoPhysicsTouchResult result(&first, &second);
  algorithm->processCollision(&first, &second, world->getDispatchInfo(), &result);
  // The dispatcher supplied the memory, so the destructor is called by hand and the block goes
  // back to the dispatcher; a plain delete would free it the wrong way.
  algorithm->~btCollisionAlgorithm();
  dispatcher->freeCollisionAlgorithm(algorithm);
  return result.touched;
}

}  // namespace

bool CoPhysics::TouchesObject(const btCollisionObject* other) const {
  // This component's body has to be in a world, whose dispatcher runs the test. The other object
  // need not be.
  if (other == nullptr || m_body == nullptr || m_body->getBroadphaseHandle() == nullptr || m_physicsWorld == nullptr)
    return false;
  btDiscreteDynamicsWorld* world = m_physicsWorld->GetDynamicsWorld();
  if (world == nullptr) return false;
  InlineArray<btCollisionObject*, 4> objects(kMEMTAG_PhysicsRuntime);
  if (IncludePhantomsInCasts)
    CollectCastObjects(objects);
  else
    objects.PushBack(m_body);
  for (const btCollisionObject* object : objects)
    if (CoPhysicsPairTouches(world, object, other)) return true;
  return false;
}

bool CoPhysics::WouldTouchAt(const CoPhysics* mover, const Transform* at, const CoPhysics* other) {
  if (mover == nullptr || other == nullptr || mover->m_body == nullptr) return false;
  // Without a transform the mover is tested where its body stands now.
  if (at == nullptr) return other->TouchesObject(mover->m_body);
  if (mover->m_body->getCollisionShape() == nullptr) return false;
  // Converted with the mover's tile frame but compared with the other's body, so both have to be
  // in the same physics world.
  const vec3 local = mover->ToLocal(at->position);
  const quat rotation = quat::Normalize(at->rotation);
  // A temporary object borrows the mover's shape at the wanted place, so the real body never
  // moves. Only the main shape is tried, not the mover's phantoms.
  btCollisionObject probe;
  probe.setCollisionShape(mover->m_body->getCollisionShape());
  probe.setWorldTransform(
      btTransform(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w), CoPhysicsBt(local)));
  return other->TouchesObject(&probe);
}

void CoPhysics::SnapToGround() {
  PhysicsWorld* physics = OwnerPhysicsWorld();
  if (physics == nullptr) return;
  vec3 position = GetWorldPosition();
  // The height is written straight into position.y, so x and z stay as they were.
  physics->GetGroundHeight(position, &position.y, false, kQUERY_Static);
  SetWorldPosition(position);
}
