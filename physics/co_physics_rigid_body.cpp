/*
 * Wraps one Bullet rigid body in a component and keeps it in step with a resource handle, a scale
 * and a set of overrides. CreateBody makes the body on attachment, and RebuildBody replaces it
 * when the resource or scale changes; both go through BuildBody and then lay the mass, friction,
 * centre of mass and static or keyframed state over the result. Setters store their value first,
 * so one made before the body exists is picked up when CreateBody runs. Flags are derived again
 * after mass, layer or mode changes, since each of these can alter whether the body is static.
 * Teardown runs from the world inwards: body, then shapes, then the resource reference.
 */
#include "physics/co_physics_rigid_body.h"

#include <cmath>

#include <btBulletDynamicsCommon.h>

#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/filtered_dynamics_world.h"
#include "physics/physics_rigid_body.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "resource/handles/rs_handle.h"

namespace {

// Mass and Friction at or below this value mean "use the resource's own". The same number serves
// as the smallest change a setter reacts to and as the cutoff under which an inverse mass or
// inertia counts as zero.
constexpr f32 kNoOverride = 1e-5f;
constexpr f32 kDefaultMass = 100.0f;
constexpr f32 kDefaultFriction = 0.1f;

// Only the lowest handle bit and the row are compared, so handles that agree in both count as one
// resource and assigning one over the other causes no rebuild.
bool SameHandle(RsRef<PhysicsRigidBody> a, RsRef<PhysicsRigidBody> b) {
  return (a.Handle() & 1) == (b.Handle() & 1) && a.Row() == b.Row();
}

// Bullet does not delete a body's motion state with the body, so it is fetched and deleted first,
// while the body can still be asked for it. Deleting a null motion state is harmless.
void DeleteMotionAndBody(btRigidBody* body) {
  if (body == nullptr) return;
  delete body->getMotionState();
  delete body;
}

}  // namespace

void CoPhysicsRigidBodyAttributeTable(Array<Attribute*>& list) {
  using C = CoPhysicsRigidBody;
  // Accessor attributes go through the setters, so an edited value reaches a live body at once.
  // The attributes registered by offset further down are plain fields that need no such step.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RsRef<PhysicsRigidBody>, C>(
                         "RigidBody", &C::GetRigidBodyResource, &C::SetRigidBodyResource));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("Fixed", &C::GetFixed, &C::SetFixed))
      ->SetDescription("Fixed objects cannot be moved by other objects");
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<bool, C>("Keyframed", &C::GetKeyframedFlag, &C::SetKeyframedFlag))
      ->SetDescription("Objects moved through programmer keyframes instead of phsyics");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>(
                         "CenterOfMassAtOrigin", &C::GetCenterOfMassAtOrigin, &C::SetCenterOfMassAtOrigin));
  // The scale comes from the entity that carries the body, never from
  // saved data: read and written like the others, but not saved.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("_UniformScale", &C::GetUniformScale, &C::SetUniformScale))
      ->Flags &= ~u32(kATTR_Saved);
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ProscribePathNodes), "ProscribePathNodes");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, HasNavMesh), "HasNavMesh");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RequiredPathClearance), "RequiredPathClearance")
      ->SetDescription(
          "Determines how much path clearance this object needs before it will cease to affect pathfinding.  -1 "
          "means 'use default'");
  // Reading this gives the live body's mass through GetMass, not the stored override, while
  // writing sets the override.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("Mass", &C::GetMassAttribute, &C::SetMassAttribute))
      ->SetDescription("Overrides the default density-derived mass from the PhysicsRigidBody Resource");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("Friction", &C::GetFriction, &C::SetFriction))
      ->SetDescription("Overrides the PhysicsRigidBody resource friction");
  AddReferenceAttribute<ImpactEffectsData>(list, KW_ATTRIBUTE_OFFSET(C, ImpactEffects), "ImpactEffects")
      ->SetDescription("Set of data for playing impact SFX and VFX.");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>(
                         "MaxLinearVelocity", &C::GetMaxLinearVelocity, &C::SetMaxLinearVelocity));
}

RTTIType* CoPhysicsRigidBody::GetStaticType() {
  return StaticTypeRecord<CoPhysicsRigidBody>(&CoPhysics::GetStaticType, &ClassFactory<CoPhysicsRigidBody>,
                                              &CoPhysicsRigidBody::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoPhysicsRigidBody::GetAttributes() {
  return ClassAttributeList<CoPhysicsRigidBody, CoPhysics>(&CoPhysicsRigidBodyAttributeTable);
}

// Adds no attributes: it shares the parent's list and differs only in its factory and its
// constructor.
RTTIType* CoPhysicsFixedRigidBody::GetStaticType() {
  return StaticTypeRecord<CoPhysicsFixedRigidBody>(&CoPhysicsRigidBody::GetStaticType,
                                                   &ClassFactory<CoPhysicsFixedRigidBody>,
                                                   &CoPhysicsRigidBody::GetAttributes, kMEMTAG_Object);
}

// The null factory is what keeps this type from being created by name.
RTTIType* CoPhysicsVehicleBase::GetStaticType() {
  return StaticTypeRecord<CoPhysicsVehicleBase>(&CoPhysics::GetStaticType, nullptr, &CoPhysics::GetAttributes,
                                                kMEMTAG_Object);
}

// The returned types are ignored; the calls are made for their effect of setting up each type
// record.
void RegisterRigidBodyComponentTypes() {
  CoPhysicsRigidBody::GetStaticType();
  CoPhysicsFixedRigidBody::GetStaticType();
  CoPhysicsVehicleBase::GetStaticType();
  RegisterPhysicsRigidBodyType();
}

CoPhysicsRigidBody::CoPhysicsRigidBody() : CoPhysics(kLAYER_Dressing) { Type = GetStaticType(); }

// Takes its own reference on the resource, which the destructor gives back. No body is built yet;
// that waits for OnAttached.
CoPhysicsRigidBody::CoPhysicsRigidBody(u32 collisionWord, RsRef<PhysicsRigidBody> rigidBody)
    : CoPhysics(collisionWord) {
  Type = GetStaticType();
  RigidBody = rigidBody;
  AddReference(RigidBody);
  PhysicalMaterial = kPMT_Dirt;
}

CoPhysicsFixedRigidBody::CoPhysicsFixedRigidBody() {
  // The base constructor has already stored its own type here, so it must be overwritten. Fixed
  // can be set directly because no body exists whose flags would need updating.
  Type = GetStaticType();
  Fixed = true;
}

// The order matters: the body may stand on the default box or on the resource's shape, so it goes
// before either is let go.
CoPhysicsRigidBody::~CoPhysicsRigidBody() {
  ReleaseBody();
  delete m_defaultShape;
  ReleaseReference(RigidBody);
}

void CoPhysicsRigidBody::AddReference(RsRef<PhysicsRigidBody> handle) {
  if (handle.IsValid()) RsHandle::AddRef(handle.Handle());
}

void CoPhysicsRigidBody::ReleaseReference(RsRef<PhysicsRigidBody> handle) {
  if (handle.IsValid()) RsHandle::Release(handle.Handle());
}

btCollisionShape* CoPhysicsRigidBody::GetBodyShape() const {
  return m_rigidBody != nullptr ? m_rigidBody->getCollisionShape() : nullptr;
}

// Every holder of the pointer lets go before the body is deleted: the world, the tile client, then
// the base class through SetBody. The scaled copy goes last because the body uses it until its own
// deletion. Does nothing when there is no body.
void CoPhysicsRigidBody::ReleaseBody() {
  if (m_rigidBody == nullptr) return;
  Array<btCollisionObject*> removed(kMEMTAG_PhysicsRuntime);
  RemoveBodiesFromWorld(removed);
  if (PhysicsWorld* world = GetPhysicsWorld())
    if (PhysicsTileClient* tiles = world->GetTileClient()) tiles->UntrackObject(m_rigidBody);
  SetBody(nullptr, CollisionWordGroupHalf(GetCollisionWord()), CollisionWordMaskHalf(GetCollisionWord()));
  DeleteMotionAndBody(m_rigidBody);
  m_rigidBody = nullptr;
  // Exactly the copy this body stood on, never the resource's own shape.
  ReleaseShape(m_scaledShape);
  m_scaledShape = nullptr;
}

// Overwrites m_scaledShape without releasing it, so a caller that is replacing a body must save
// the old pointer first. The result is not yet in any world and carries none of the component's
// overrides.
btRigidBody* CoPhysicsRigidBody::BuildBody(const PhysicsRigidBody* resource, btMotionState* motion,
                                           const btTransform* start) {
  btCollisionShape* shape = nullptr;
  f32 mass = kDefaultMass, friction = kDefaultFriction, restitution = 0;
  btVector3 inertia(0, 0, 0);
  m_scaledShape = nullptr;
  if (resource != nullptr && resource->m_pBtShape != nullptr) {
    shape = resource->m_pBtShape;
    // A scale of 1.005 stays on the resource's shared shape, while 1.5 asks for a copy. If no copy
    // can be made, the body falls back to the unscaled shape and m_scaledShape stays null, so
    // nothing is released later.
    if (std::fabs(_UniformScale - 1.0f) > 0.01f) {
      if (btCollisionShape* copy = CopyShapeScaled(shape, _UniformScale)) {
        MarkShapeTree(copy, kShapeOwnedFlag);
        m_scaledShape = copy;
        shape = copy;
      }
    }
    const PhysicsRigidBodyParams& p = resource->m_params;
    mass = p.fMass;
    friction = p.fFriction;
    restitution = p.fRestitution;
    inertia = btVector3(p.vInertiaTensor.x, p.vInertiaTensor.y, p.vInertiaTensor.z);
    const btVector3 centre(p.vCenterOfMass.x, p.vCenterOfMass.y, p.vCenterOfMass.z);
    // A motion state is made only to carry a centre of mass that is noticeably off the origin.
    // Bodies without one have none, and ApplyCenterOfMass then leaves them alone.
    if (motion == nullptr && mass > kNoOverride && centre.length2() > 1.99999e-5f)
      motion = new btDefaultMotionState(btTransform::getIdentity(), btTransform(btQuaternion::getIdentity(), centre));
  } else {
    // The box is made once and kept for the component's lifetime, so m_scaledShape stays null for
    // it.
    if (m_defaultShape == nullptr) m_defaultShape = AdoptNewShape(new btBoxShape(btVector3(1, 1, 1)));
    shape = m_defaultShape;
    shape->calculateLocalInertia(mass, inertia);
  }
  btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
  info.m_friction = friction;
  info.m_restitution = restitution;
  // Bullet reads the starting place from the motion state when there is one, so the given
  // transform matters only without it.
  if (motion == nullptr && start != nullptr) info.m_startWorldTransform = *start;
  auto* body = new btRigidBody(info);
  if (resource != nullptr && resource->m_pBtShape != nullptr) {
    if (IsStatic()) {
      body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
    } else {
      // Continuous collision starts once a step moves the body further than its largest extent. A
      // shape measuring 2 by 1 by 0.5 gets a threshold of 2 and a swept sphere of radius 0.4.
      btVector3 low, high;
      shape->getAabb(btTransform::getIdentity(), low, high);
      const btVector3 size = high - low;
      const btScalar threshold = btMax(size.x(), btMax(size.y(), size.z()));
      body->setCcdMotionThreshold(threshold);
      body->setCcdSweptSphereRadius(0.2f * threshold);
    }
  }
  return body;
}

// An existing body is kept, so attaching again after a detach reuses it. The overrides come after
// BuildBody because ApplyMass works from the mass and inertia the body already has.
void CoPhysicsRigidBody::CreateBody() {
  if (m_rigidBody != nullptr) return;
  const PhysicsRigidBody* resource = GetPhysicsRigidBody(RigidBody);
  m_rigidBody = BuildBody(resource, nullptr, nullptr);
  SetBody(m_rigidBody, CollisionWordGroupHalf(GetCollisionWord()), CollisionWordMaskHalf(GetCollisionWord()));
  // The body was built without a start transform, so it is moved to the component's place here,
  // once m_rigidBody is set; Teleport ignores a missing body.
  Teleport(kPHYSDIRTY_Position | kPHYSDIRTY_Rotation, GetWorldPosition(), GetWorldRotation());
  if (Mass > kNoOverride) ApplyMass();
  if (Friction > kNoOverride) {
    m_rigidBody->setFriction(Friction);
    m_rigidBody->activate();
  }
  if (CenterOfMassAtOrigin) ApplyCenterOfMass();
  ApplyBodyFlags();
}

// The resource is fetched before anything is torn down, so a failed load leaves the old body as it
// was. Place, velocities and world membership are read from the old body while it still exists.
// Without a valid handle nothing happens, which means the default box never takes on a scale.
void CoPhysicsRigidBody::RebuildBody() {
  if (m_rigidBody == nullptr || !RigidBody.IsValid()) return;
  const PhysicsRigidBody* resource = GetPhysicsRigidBody(RigidBody);
  if (resource == nullptr) return;
  const btTransform saved = m_rigidBody->getWorldTransform();
  const bool wasInWorld = IsBodyInWorld();
  const btVector3 linear = m_rigidBody->getLinearVelocity();
  const btVector3 angular = m_rigidBody->getAngularVelocity();
  PhysicsWorld* world = GetPhysicsWorld();

  Array<btCollisionObject*> removed(kMEMTAG_PhysicsRuntime);
  RemoveBodiesFromWorld(removed);
  if (!wasInWorld && world != nullptr)
    if (PhysicsTileClient* tiles = world->GetTileClient()) tiles->UntrackObject(m_rigidBody);
  // The motion state outlives the body: it is detached here and handed to the replacement instead
  // of being deleted.
  btMotionState* motion = m_rigidBody->getMotionState();
  m_rigidBody->setMotionState(nullptr);
  SetBody(nullptr, CollisionWordGroupHalf(GetCollisionWord()), CollisionWordMaskHalf(GetCollisionWord()));
  delete m_rigidBody;
  // BuildBody is about to overwrite m_scaledShape, so the old copy is remembered here and released
  // afterwards.
  btCollisionShape* oldCopy = m_scaledShape;

  m_rigidBody = BuildBody(resource, motion, &saved);
  ReleaseShape(oldCopy);
  SetBody(m_rigidBody, CollisionWordGroupHalf(GetCollisionWord()), CollisionWordMaskHalf(GetCollisionWord()));
  ApplyBodyFlags();
  if (Mass > kNoOverride) ApplyMass();
  if (Friction > kNoOverride) {
    m_rigidBody->setFriction(Friction);
    m_rigidBody->activate();
  }
  if (CenterOfMassAtOrigin) ApplyCenterOfMass();
  if (wasInWorld && world != nullptr) AddToWorld(world, !AllowOutsideBroadphase);
  if (!IsStatic()) {
    m_rigidBody->setLinearVelocity(linear);
    m_rigidBody->setAngularVelocity(angular);
  }
  UpdateBounds();
}

// Fixed or a static layer wins over Keyframed, and neither means dynamic. Both kind bits are
// cleared before the new one is set and other flags survive: flags 9 (static 1 plus another bit 8)
// become 10 when the body turns keyframed (2).
void CoPhysicsRigidBody::ApplyBodyFlags() {
  if (m_rigidBody == nullptr) return;
  const int kind = IsStatic()   ? btCollisionObject::CF_STATIC_OBJECT
                   : Keyframed ? btCollisionObject::CF_KINEMATIC_OBJECT
                               : 0;
  const int flags = kind | (m_rigidBody->getCollisionFlags() &
                            ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT));
  PhysicsWorld* world = GetPhysicsWorld();
  // Bullet sorts bodies into static and moving when they are added, so for a body already in the
  // world the change goes through the world. Otherwise the flags are simply written.
  auto* dynamics = world != nullptr && IsBodyInWorld() ? dynamic_cast<KWDiscreteDynamicsWorld*>(world->GetDynamicsWorld())
                                                       : nullptr;
  if (dynamics != nullptr)
    dynamics->ChangeBodyFlags(m_rigidBody, flags);
  else
    m_rigidBody->setCollisionFlags(flags);
  m_rigidBody->activate();
}

// The mass is the override if set, else the resource's, else 100. Keyframed bodies are skipped,
// although SetMass has still stored the value.
void CoPhysicsRigidBody::ApplyMass() {
  if (m_rigidBody == nullptr || Keyframed) return;
  f32 mass = kDefaultMass;
  if (Mass > kNoOverride) {
    mass = Mass;
  } else if (RigidBody.IsValid()) {
    if (const PhysicsRigidBody* resource = GetPhysicsRigidBody(RigidBody)) mass = resource->m_params.fMass;
  }
  const btScalar inverseMass = m_rigidBody->getInvMass();
  const btVector3 inverseInertia = m_rigidBody->getInvInertiaDiagLocal();
  btVector3 inertia(0, 0, 0);
  // Inertia grows in proportion to mass, keeping the shape's distribution. From mass 100 and
  // inertia 50 (inverses 0.01 and 0.02), a new mass of 200 gives 200 * 0.01 / 0.02 = 100. An axis
  // with almost no inverse inertia stays at zero, which avoids dividing by zero and which Bullet
  // treats as not turning.
  for (int k = 0; k < 3; ++k)
    if (inverseInertia[k] >= kNoOverride) inertia[k] = mass * inverseMass / inverseInertia[k];
  m_rigidBody->setMassProps(mass, inertia);
  m_rigidBody->updateInertiaTensor();
  // The library's mass change also rewrites the static flag.
  ApplyBodyFlags();
}

void CoPhysicsRigidBody::ApplyCenterOfMass() {
  if (m_rigidBody == nullptr) return;
  auto* motion = dynamic_cast<btDefaultMotionState*>(m_rigidBody->getMotionState());
  if (motion == nullptr) return;
  if (CenterOfMassAtOrigin) {
    // The original offset is saved only the first time; a second call would otherwise save the
    // cleared offset and lose the centre to restore.
    if (!m_centreSaved) {
      const btVector3& origin = motion->m_centerOfMassOffset.getOrigin();
      m_savedCentre = vec3(origin.x(), origin.y(), origin.z());
      m_centreSaved = true;
    }
    motion->m_centerOfMassOffset.setIdentity();
  } else {
    motion->m_centerOfMassOffset.setIdentity();
    const vec3 centre = m_centreSaved ? m_savedCentre : vec3(0, 0, 0);
    motion->m_centerOfMassOffset.setOrigin(btVector3(centre.x, centre.y, centre.z));
  }
}

// The body must exist before the base class handles the attachment.
void CoPhysicsRigidBody::OnAttached() {
  CreateBody();
  CoPhysics::OnAttached();
}

// The body is not destroyed here; it stays until the destructor or a rebuild.
void CoPhysicsRigidBody::OnDetached() {
  if (m_rigidBody != nullptr) CoPhysics::OnDetached();
}

void CoPhysicsRigidBody::Update(f32 dt) {
  if (Fixed || IsStatic()) return;
  CoPhysics::Update(dt);
}

void CoPhysicsRigidBody::Teleport(u32 which, const vec3& position, const quat& rotation) {
  if (m_rigidBody == nullptr) return;
  CoPhysics::Teleport(which, position, rotation);
  m_rigidBody->activate();
  PhysicsWorld* world = GetPhysicsWorld();
  // A static or keyframed body is not moved by the simulation, so its broadphase box is refreshed
  // at once for queries to find it in the new place.
  if (m_rigidBody->isStaticOrKinematicObject() && IsBodyInWorld() && world != nullptr && world->GetDynamicsWorld())
    world->GetDynamicsWorld()->updateSingleAabb(m_rigidBody);
}

void CoPhysicsRigidBody::ApplyCollisionFilter() {
  if (IsBodyInWorld()) {
    CoPhysics::ApplyCollisionFilter();
    PhysicsWorld* world = GetPhysicsWorld();
    if (world != nullptr && world->GetDynamicsWorld() != nullptr) world->GetDynamicsWorld()->updateSingleAabb(m_rigidBody);
  }
  // The layer is part of the collision word and decides IsStatic, so a new filter can turn the
  // body static or dynamic even outside the world.
  ApplyBodyFlags();
}

// Setting 0 removes the override, and ApplyMass then returns to the resource's mass.
void CoPhysicsRigidBody::SetMass(f32 mass) {
  if (std::fabs(mass - Mass) <= kNoOverride) return;
  Mass = mass;
  ApplyMass();
}

// Reports 1 without a body and 0 for an inverse mass below 1e-5, which includes any mass above
// 100000.
f32 CoPhysicsRigidBody::GetMass() const {
  if (m_rigidBody == nullptr) return 1.0f;
  const btScalar inverse = m_rigidBody->getInvMass();
  return inverse < kNoOverride ? 0.0f : 1.0f / inverse;
}

bool CoPhysicsRigidBody::IsStatic() const {
  if (Fixed) return true;
  // The low five bits of the collision word hold the layer.
  const u32 layer = GetCollisionWord() & 31u;
  return layer == kLAYER_LVPlayerOnly || layer == kLAYER_Fixed || layer == kLAYER_FixedPhysicalOnly ||
         layer == kLAYER_Building;
}

void CoPhysicsRigidBody::SetRigidBodyResource(const RsRef<PhysicsRigidBody>& handle) {
  if (SameHandle(handle, RigidBody)) return;
  const RsRef<PhysicsRigidBody> old = RigidBody;
  RigidBody = handle;
  AddReference(RigidBody);
  if (m_rigidBody != nullptr) RebuildBody();
  ReleaseReference(old);
}

void CoPhysicsRigidBody::SetFixed(const bool& fixed) {
  Fixed = fixed;
  ApplyBodyFlags();
}

void CoPhysicsRigidBody::SetKeyframed(bool keyframed) {
  Keyframed = keyframed;
  ApplyBodyFlags();
}

void CoPhysicsRigidBody::SetCenterOfMassAtOrigin(const bool& atOrigin) {
  CenterOfMassAtOrigin = atOrigin;
  ApplyCenterOfMass();
}

// Compared exactly, so even a change within BuildBody's 0.01 tolerance rebuilds the body. The
// vector is kept because GetScale returns it by reference.
void CoPhysicsRigidBody::SetUniformScale(const f32& scale) {
  if (scale == _UniformScale) return;
  _UniformScale = scale;
  m_scaleVector = vec3(scale, scale, scale);
  if (m_rigidBody != nullptr) RebuildBody();
}

void CoPhysicsRigidBody::SetFriction(const f32& friction) {
  if (std::fabs(friction - Friction) <= kNoOverride) return;
  Friction = friction;
  if (m_rigidBody == nullptr) return;
  m_rigidBody->setFriction(friction);
  m_rigidBody->activate();
}

void CoPhysicsRigidBody::SetMaxLinearVelocity(const f32& velocity) {
  if (std::fabs(velocity - MaxLinearVelocity) <= kNoOverride) return;
  MaxLinearVelocity = velocity;
}
