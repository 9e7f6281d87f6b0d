/*
 * Moves a walking character through a Bullet world as a ghost object driven by a controller.
 * Attaching builds the body and fills the state machine; entering a world registers the ghost and
 * its controller. Tick then asks the current state for a velocity, adds impulses and root motion,
 * steps the body, reads the ground contact, pushes neighbours and carries the phantom capsules
 * along, while SyncFromBody later writes the result back to the entity. The body knows its
 * sphere's centre and the entity its feet, so positions crossing between them are shifted by the
 * centre offset. Phantoms reach the world through the body, so they must be destroyed before it.
 */
#include "physics/character/co_physics_character.h"

#include <cmath>
#include <cstring>
#include <new>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "core/log/log.h"
#include "core/math/scalar.h"
#include "object/entity/message.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "physics/character/character_physics_states.h"
#include "physics/character/kinematic_character.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"

namespace {

// The id is shifted left by 21 in a 32-bit collision word, which leaves 11 bits, so 2047 is the
// largest id that fits.
constexpr u32 kFirstCollisionGroup = 13;
constexpr u32 kLastCollisionGroup = 2047;
// Both part numbers go into five-bit fields of the collision word, so neither may exceed 31.
constexpr u32 kPartCharacter = 26;
constexpr u32 kPartPhantom = 27;
u32 g_nextCollisionGroup = kFirstCollisionGroup;

// Bullet's scalar may be built as double, hence the explicit narrowing on the way back.
btVector3 CharacterBt(const vec3& v) { return btVector3(v.x, v.y, v.z); }
vec3 CharacterVec(const btVector3& v) { return vec3(f32(v.x()), f32(v.y()), f32(v.z())); }

bool Finite(f32 v) { return std::isfinite(v); }

// Attribute values that would spread NaN into the controller stop here.
bool AcceptAttribute(f32 value, const char* name) {
  if (Finite(value)) return true;
  Log::Print(kLOGCHAN_Phys, kLOG_Warning, "CoPhysicsCharacter: a non-finite %s (%g) is refused", name, double(value));
  return false;
}

// Interns lazily: each call fills the empty entries it passes and stops at the match, so later
// entries may still be empty. Text outside the table yields the empty name. The result is a
// reference to static storage and may be kept.
const Name& StateName(const char* text) {
  // The seven names are interned once; the table outlives every caller.
  static Name names[7];
  for (u32 i = 0; i < 7; ++i) {
    if (names[i].IsEmpty()) names[i] = Name::Intern(kCharacterPhysicsStateNames[i], kNAME_Static);
    if (std::strcmp(kCharacterPhysicsStateNames[i], text) == 0) return names[i];
  }
  static Name none;
  return none;
}

}  // namespace

// --- Reflection -------------------------------------------------------------

void CoPhysicsCharacterPhantomTable(Array<Attribute*>& list) {
  using P = CoPhysicsCharacter::ExtraPhantom;
  AddReferenceAttribute<CollisionLayer>(list, KW_ATTRIBUTE_OFFSET(P, CollisionLayer), "CollisionLayer");
  AddReferenceAttribute<Capsule>(list, KW_ATTRIBUTE_OFFSET(P, Capsule), "Capsule");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(P, AttachJoint), "AttachJoint");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(P, AttachOffset), "AttachOffset");
  AddReferenceAttribute<quat>(list, KW_ATTRIBUTE_OFFSET(P, AttachRotation), "AttachRotation");
}

Array<Attribute*>* CoPhysicsCharacter::ExtraPhantom::GetAttributes() {
  return ClassAttributeList<ExtraPhantom>(&CoPhysicsCharacterPhantomTable);
}

// Attributes added by offset are written straight into their fields and skip every setter. That is
// why RefuseNonFiniteAttributes looks at the float and vector ones again on attach; a new float
// added by offset needs an entry there too.
void CoPhysicsCharacterAttributeTable(Array<Attribute*>& list) {
  using C = CoPhysicsCharacter;
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("MaxGroundSpeed", &C::GetGroundSpeedAttribute,
                                                                       &C::SetGroundSpeedAttribute))
      ->SetDescription("Maximum ground speed for character.");
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("MaxAirSpeed", &C::GetAirSpeedAttribute, &C::SetAirSpeedAttribute))
      ->SetDescription("Maximum air speed for character.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CapsuleHeight), "CapsuleHeight");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CapsuleRadius), "CapsuleRadius");
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("Mass", &C::GetMassAttribute, &C::SetMassAttribute));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("Strength", &C::GetStrengthAttribute, &C::SetStrengthAttribute));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, C>("ResistStrength", &C::GetResistAttribute, &C::SetResistAttribute));
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, ExtraGravity), "ExtraGravity");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Immovable), "Immovable");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ImmovableThreshold), "ImmovableThreshold");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, KeepDistance), "KeepDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxSlope), "MaxSlope")
      ->SetDescription("Max slope a character can stand on in radians from horizontal");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxDescent), "MaxDescent");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, TickStep), "TickStep");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>(
                         "TeammateCollisionDisabled", &C::GetTeammateAttribute, &C::SetTeammateAttribute))
      ->SetDescription("If true, character will not collide with other teammates that also have this flag set.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RefreshManifold), "RefreshManifold");
  AddReferenceAttribute<Array<C::ExtraPhantom>>(list, KW_ATTRIBUTE_OFFSET(C, ExtraPhantoms), "ExtraPhantoms");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, PushStrength), "PushStrength");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MinPushStrength), "MinPushStrength");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowGroundSnap), "AllowGroundSnap");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, InitialState), "InitialState");
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>(
                         "IgnoreInsignificantObjects", &C::GetInsignificantAttribute, &C::SetInsignificantAttribute))
      ->SetDescription("If true, character will not collide with other teammates that also have this flag set.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxSafeFallingDistance), "MaxSafeFallingDistance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FallDamageRate), "FallDamageRate");
}

RTTIType* CoPhysicsCharacter::GetStaticType() {
  return StaticTypeRecord<CoPhysicsCharacter>(&CoPhysics::GetStaticType, &ClassFactory<CoPhysicsCharacter>,
                                              &CoPhysicsCharacter::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoPhysicsCharacter::GetAttributes() {
  return ClassAttributeList<CoPhysicsCharacter, CoPhysics>(&CoPhysicsCharacterAttributeTable);
}

// --- Life -------------------------------------------------------------------

CoPhysicsCharacter::CoPhysicsCharacter() : CoPhysics(u32(kLAYER_Character)) {
  Type = GetStaticType();
  // Runs for each character built, so it has to bear repeated calls. OnAttached later adds the
  // states by these registered names.
  RegisterCharacterPhysicsStates();
  SetPhysicalMaterial(kPMT_Flesh);
}

CoPhysicsCharacter::~CoPhysicsCharacter() {
  // Never detached: the body leaves its world before it goes.
  if (m_body != nullptr) {
    // The world holds plain pointers to the controller and the ghost, so both are taken out before
    // the body that owns them is freed.
    if (btDiscreteDynamicsWorld* dynamics = m_body->GetDynamicsWorld()) {
      dynamics->removeAction(m_body->GetController());
      if (m_body->GetGhost()->getBroadphaseHandle() != nullptr) dynamics->removeCollisionObject(m_body->GetGhost());
    }
  }
  // Must come before m_body is reset, because the phantoms' world is found through the body.
  DestroyPhantoms();
  const u32 word = GetCollisionWord();
  SetBody(nullptr, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
  m_body.reset();
}

// Replaces only infinities and NaN; zero and negative values pass, and OnAttached tests the radius
// for those itself. A NaN MaxSlope becomes 0.7853982, which is 45 degrees. The parts of
// ExtraGravity are judged one by one, so (NaN, 3, 0) becomes (0, 3, 0).
void CoPhysicsCharacter::RefuseNonFiniteAttributes() {
  struct Entry {
    f32* value;
    f32 fallback;
    const char* name;
  } entries[] = {
      {&CapsuleRadius, 0.35f, "CapsuleRadius"},
      {&CapsuleHeight, 1.5f, "CapsuleHeight"},
      {&KeepDistance, 0.05f, "KeepDistance"},
      {&MaxSlope, 0.7853982f, "MaxSlope"},
      {&MaxDescent, 0.25f, "MaxDescent"},
      {&PushStrength, 0.0f, "PushStrength"},
      {&MinPushStrength, 0.0f, "MinPushStrength"},
      {&MaxSafeFallingDistance, 10.0f, "MaxSafeFallingDistance"},
      {&FallDamageRate, 50.0f, "FallDamageRate"},
      {&ImmovableThreshold, 12000.0f, "ImmovableThreshold"},
      {&ExtraGravity.x, 0.0f, "ExtraGravity"},
      {&ExtraGravity.y, 0.0f, "ExtraGravity"},
      {&ExtraGravity.z, 0.0f, "ExtraGravity"},
  };
  for (const Entry& e : entries)
    if (!AcceptAttribute(*e.value, e.name)) *e.value = e.fallback;
}

// Cleans the attributes first, since the body is built from them. When no body can be built,
// attaching still goes on: the states are added and one is entered, but Tick returns early and
// nothing moves.
void CoPhysicsCharacter::OnAttached() {
  RefuseNonFiniteAttributes();
  const vec3 position = GetWorldPosition();
  const quat rotation = GetWorldRotation();
  // An existing body is kept, so the build runs only when there is none.
  if (m_body == nullptr) {
    if (!(CapsuleRadius > 0.0f)) {
      Log::Print(kLOGCHAN_Phys, kLOG_Error, "CoPhysicsCharacter: CapsuleRadius %g builds no body", double(CapsuleRadius));
    } else {
      auto* body = new CharacterCollisionBody();
      if (body == nullptr) {
        CallOutOfMemoryHandler();
      } else if (!body->Create(CapsuleRadius, ToLocal(position))) {
        delete body;
      } else {
        m_body.reset(body);
        const u32 word = GetCollisionWord();
        SetBody(body->GetGhost(), CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
        // The physical material's low byte lands in bits 16 to 23 of the shape's user word.
        MarkShapeTree(body->GetSphere(), (u32(GetPhysicalMaterial()) & 0xffu) << 16);
        btPairCachingGhostObject* ghost = body->GetGhost();
        PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | 0x100u);
        PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | 0x200u);
        // SetStrength forwards to the body only when there is one, so a value set earlier has to
        // be handed over here.
        body->SetStrength(Strength);
        // Puts the new body at the entity's position through the controller. The rotation is
        // passed along but Teleport does not use it.
        Teleport(kPHYSDIRTY_Position | kPHYSDIRTY_Rotation, position, rotation);
      }
    }
  }
  CoPhysics::OnAttached();
  // All the states go in before SetState, which picks one of them by name. An empty InitialState
  // starts the character in PhysInAir, which leads on to the ground or to a fall.
  for (const char* name : kCharacterPhysicsStateNames) AddStateOnce(StateName(name));
  GetStateMachine()->SetState(InitialState.IsEmpty() ? StateName("PhysInAir") : InitialState);
}

void CoPhysicsCharacter::OnDetached() {
  CoPhysics::OnDetached();
  // The phantoms go first because they look up their world through m_body, and the base lets go of
  // the ghost before reset frees it.
  DestroyPhantoms();
  const u32 word = GetCollisionWord();
  SetBody(nullptr, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
  m_body.reset();
}

// Without a body the base is not called at all and nothing is added. The base call has to succeed
// first, since the AABB refresh below needs the ghost to be in the broadphase.
bool CoPhysicsCharacter::AddToWorld(PhysicsWorld* world, bool checkBounds) {
  if (m_body == nullptr || !CoPhysics::AddToWorld(world, checkBounds)) return false;
  btDiscreteDynamicsWorld* dynamics = world->GetDynamicsWorld();
  // The sphere's centre, not the feet, is the ghost's origin; the
  // library's rotation of a sphere means nothing.
  btTransform transform;
  transform.setIdentity();
  transform.setOrigin(CharacterBt(ToLocal(GetWorldPosition()) + m_body->GetCentreOffset()));
  m_body->GetGhost()->setWorldTransform(transform);
  // The transform was changed after the ghost was added, so its broadphase box is brought up to
  // date here.
  dynamics->updateSingleAabb(m_body->GetGhost());
  dynamics->addAction(m_body->GetController());
  // Remembered so that removal, the filter refresh and the phantoms can find the world again;
  // RemoveBodiesFromWorld clears it.
  m_body->SetDynamicsWorld(dynamics);
  PlacePhantomsFromBody();
  return true;
}

void CoPhysicsCharacter::RemoveBodiesFromWorld(Array<btCollisionObject*>& out) {
  if (m_body != nullptr) {
    if (btDiscreteDynamicsWorld* dynamics = m_body->GetDynamicsWorld()) {
      // Cleared at once, while the local pointer does the rest of the work. A later
      // DestroyPhantoms or destructor then finds no world and does not remove the same objects
      // twice.
      m_body->SetDynamicsWorld(nullptr);
      dynamics->removeAction(m_body->GetController());
      for (btPairCachingGhostObject* ghost : m_phantomGhosts)
        if (ghost->getBroadphaseHandle() != nullptr) dynamics->removeCollisionObject(ghost);
    }
  }
  CoPhysics::RemoveBodiesFromWorld(out);
  // The caller only gets to see the phantoms; they are still owned here and are deleted by
  // DestroyPhantoms.
  for (btPairCachingGhostObject* ghost : m_phantomGhosts) out.PushBack(ghost);
}

// --- The move ---------------------------------------------------------------

bool CoPhysicsCharacter::Tick(f32 dt) {
  // Counts even when the character is not moved, so time spent in PhysStatic is measured as well.
  m_stateTimer += dt;
  // A ghost without a broadphase handle is in no world, so there is nothing to step. The result
  // tells whether the body was moved.
  if (m_body == nullptr || m_body->GetGhost()->getBroadphaseHandle() == nullptr) return false;
  StateMachine* machine = GetStateMachine();
  auto* state = machine != nullptr ? static_cast<PhysBaseState*>(machine->GetCurrentState()) : nullptr;
  if (state != nullptr && !state->AllowsSimulation()) {
    // Root motion that arrives while the character is held is dropped, so it cannot move the
    // character when the state is left.
    ClearRootMotion();
    return false;
  }
  MoveBody(dt);
  FinishMove(dt);
  return true;
}

// Adds up the tick's velocity and turns it into a displacement. With dt 0.02, a state velocity of
// (2, 0, 0), an impulse velocity of (1, 0, 0) and root motion of (0, 0, 1) in world space, the
// plan is (3, 0, 1) and the walk move (0.06, 0, 0.02). The parts are kept in members because
// FinishMove needs them after the step.
void CoPhysicsCharacter::MoveBody(f32 dt) {
  StateMachine* machine = GetStateMachine();
  auto* state = machine != nullptr ? static_cast<PhysBaseState*>(machine->GetCurrentState()) : nullptr;
  const vec3 s = (state != nullptr ? state->GetStateVelocity(dt) : vec3(0, 0, 0)) + m_externalVelocity;
  m_stateVelocity = s;
  // Root motion is given in the character's own space and is turned into world space with the
  // rotation held before this tick's pending one is applied.
  m_rootVelocity = quat::Rotate(GetWorldRotation(), m_rootMotionVelocity);
  m_plannedVelocity = s + m_rootVelocity;
  m_body->SetWalkMove(m_plannedVelocity * dt);
  // Impulses act for a single moved tick; left in place, they would push again on the next one.
  m_externalVelocity = vec3(0, 0, 0);
  m_body->Step(dt);
}

void CoPhysicsCharacter::FinishMove(f32 dt) {
  // Read after the step, so the contact belongs to the place the body has just reached.
  UpdateGroundContact();
  // A rotation requested through SetRotation waits until the move is done, and root motion's own
  // turn is then applied on top of it.
  if (m_rotationPending) {
    SetLocalRotationAndMark(m_pendingRotation);
    m_rotationPending = false;
  }
  CharacterPushFacts facts;
  facts.plannedVelocity = m_plannedVelocity;
  facts.immovable = Immovable;
  facts.immovableThreshold = ImmovableThreshold;
  facts.resistStrength = GetResistStrength();
  PhysicsWorld* physics = OwnerPhysicsWorld();
  facts.tiles = physics != nullptr ? physics->GetTileClient() : nullptr;
  // The push uses gravity without the additional pull of PhysInAir, and the velocity planned
  // before the step rather than the one achieved.
  m_body->PushBodies(GetGravity(true), dt, Mass, facts);
  PlacePhantomsFromBody();
  const quat& r = m_rootMotionRotation;
  // Distance of the turn from the identity quaternion. For a small angle it is about half the
  // angle, so 0.001 stands for roughly 0.002 radians. Smaller turns are dropped, not saved up.
  const f32 distance = std::sqrt((r.w - 1.0f) * (r.w - 1.0f) + r.x * r.x + r.y * r.y + r.z * r.z);
  if (distance > 0.001f) SetLocalRotationAndMark(quat::Normalize(quat::Multiply(GetLocalRotation(), r)));
  // Root motion moved the character this tick; the velocity must not
  // carry it a second time.
  const vec3 total = m_stateVelocity + m_rootVelocity;
  // Corrects the velocity only when root motion helps the total move along; root motion that is
  // absent or works against it leaves m_velocity alone.
  if (vec3::Dot(m_rootVelocity, total) > 1e-5f) {
    const f32 speed = m_velocity.Length();
    // Equal lengths are taken to mean that m_velocity already contains the root motion, so all of
    // it comes off. With a root velocity of (0, 0, 4) and both total and velocity at (3, 0, 4),
    // (3, 0, 0) remains.
    if (std::fabs(total.Length() - speed) <= 1e-4f) {
      m_velocity = m_velocity - m_rootVelocity;
    } else {
      vec3 n = m_velocity;
      // Guards the division. The direction chosen here hardly matters, since the clamp below
      // limits the correction to a speed of almost zero.
      if (speed < 1e-5f)
        n = vec3(0, 0, -1);
      else
        n = n / speed;
      // Takes off only the share of root motion along the current velocity, and never more than
      // its length, so the velocity cannot turn around. A velocity of (0, 0, 5) with root motion
      // (0, 0, 2) drops to (0, 0, 3); with (0, 0, 7) it stops at zero.
      const f32 p = Math::Clamp(vec3::Dot(m_rootVelocity, n), 0.0f, speed);
      m_velocity = m_velocity - n * p;
    }
  }
}

void CoPhysicsCharacter::SetLocalRotationAndMark(const quat& rotation) { SetLocalRotation(rotation); }

void CoPhysicsCharacter::UpdateGroundContact() {
  CharacterCollisionBody::ContactState contact;
  m_body->ReadContactState(contact);
  // Steep ground wins when the body reports both kinds.
  m_groundContact = contact.onSteepGround ? kGROUND_Steep : (contact.onGround ? kGROUND_Walkable : kGROUND_None);
  // In the air the last normal and material stay as they were, so m_groundContact must be checked
  // before they are used.
  if (m_groundContact != kGROUND_None) {
    m_groundNormal = contact.normal;
    m_groundMaterial = ShapeWordMaterial(contact.userWord);
  }
}

// Writes the body's place back to the entity. Without a parent the position is stored only if it
// differs, and the rotation is kept. With a parent, only a state that follows its body, such as
// PhysRootOnly, may write; in the others the entity's transform is left alone.
void CoPhysicsCharacter::SyncFromBody() {
  const vec3 local = m_body != nullptr ? m_body->GetGhostOrigin() - m_body->GetCentreOffset() : ToLocal(GetWorldPosition());
  if (GetParent() == nullptr) {
    const vec3 world = ToWorld(local);
    if (!(world == GetLocalPosition())) SetWorldTransformQuiet(GetLocalRotation(), world);
  } else {
    StateMachine* machine = GetStateMachine();
    auto* state = machine != nullptr ? static_cast<PhysBaseState*>(machine->GetCurrentState()) : nullptr;
    if (state != nullptr && state->FollowsBodyWhenParented())
      SetWorldTransformQuiet(quat::Normalize(GetWorldRotation()), ToWorld(local));
  }
  StoreVelocity(m_velocity);
  StoreAngularVelocity(vec3(0, 0, 0));
}

// --- Requests ---------------------------------------------------------------

void CoPhysicsCharacter::SetVelocity(const vec3& velocity) {
  // One bad component refuses the whole vector and the earlier request stands. An accepted one is
  // only recorded: m_velocity, which GetVelocity reads, is set by ApplyVelocity.
  if (!AcceptAttribute(velocity.x, "velocity") || !AcceptAttribute(velocity.y, "velocity") ||
      !AcceptAttribute(velocity.z, "velocity"))
    return;
  m_requestedVelocity = velocity;
}

// Adds root motion because FinishMove takes it out of m_velocity. The cast is needed since
// GetWorldRotation is not const.
vec3 CoPhysicsCharacter::GetVelocity() const {
  const quat rotation = const_cast<CoPhysicsCharacter*>(this)->GetWorldRotation();
  return m_velocity + quat::Rotate(rotation, m_rootMotionVelocity);
}

void CoPhysicsCharacter::SetMass(f32 mass) {
  // Mass never goes below 0.5 through this setter, so zero or a negative value becomes 0.5.
  if (AcceptAttribute(mass, "Mass")) Mass = std::fmax(mass, 0.5f);
}

void CoPhysicsCharacter::SetStrength(f32 value) {
  if (!AcceptAttribute(value, "Strength")) return;
  Strength = std::fmax(value, 0.0f);
  if (m_body != nullptr) m_body->SetStrength(Strength);
}

void CoPhysicsCharacter::SetResistStrength(f32 value) {
  // The floor is -1 and not 0 as for Strength, so values between -1 and 0 are kept.
  if (AcceptAttribute(value, "ResistStrength")) ResistStrength = std::fmax(value, -1.0f);
}

void CoPhysicsCharacter::SetMaxGroundSpeed(f32 value) {
  if (AcceptAttribute(value, "MaxGroundSpeed")) MaxGroundSpeed = value;
}

void CoPhysicsCharacter::SetMaxAirSpeed(f32 value) {
  if (AcceptAttribute(value, "MaxAirSpeed")) MaxAirSpeed = value;
}

f32 CoPhysicsCharacter::GetLimitHigh(int which) const {
  (void)which;
  return 100.0f;
}
f32 CoPhysicsCharacter::GetLimitLow(f32 throttle) const {
  (void)throttle;
  return -100.0f;
}
f32 CoPhysicsCharacter::GetLimitLow2(int which) const {
  (void)which;
  return -100.0f;
}

// Falls back to a downward 16 when the character has no world. In PhysInAir another 5 is added
// unless withoutAir is set: with no ExtraGravity the fallback gives -21 there and -16 elsewhere.
vec3 CoPhysicsCharacter::GetGravity(bool withoutAir) const {
  PhysicsWorld* physics = OwnerPhysicsWorld();
  btDiscreteDynamicsWorld* dynamics = physics != nullptr ? physics->GetDynamicsWorld() : nullptr;
  vec3 gravity = dynamics != nullptr ? CharacterVec(dynamics->getGravity()) : vec3(0, -16, 0);
  gravity = gravity + ExtraGravity;
  if (!withoutAir && GetStateName() == StateName("PhysInAir")) gravity = gravity + vec3(0, -5, 0);
  return gravity;
}

// Feet position taken from the body, which can be ahead of the entity's transform until
// SyncFromBody has run.
vec3 CoPhysicsCharacter::GetBodyPosition() const {
  if (m_body == nullptr) return const_cast<CoPhysicsCharacter*>(this)->GetWorldPosition();
  return ToWorld(m_body->GetGhostOrigin() - m_body->GetCentreOffset());
}

// Gives the empty name when there is no machine or no current state, which equals none of the
// seven state names.
Name CoPhysicsCharacter::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name : Name();
}

// Turns a per-step offset into a velocity, which MoveBody multiplies by dt again. At 30 steps per
// second an offset of 0.05 becomes 1.5, and a step of 1/30 moves 0.05. The rotation stays a
// per-tick delta. A second call replaces the first rather than adding to it.
void CoPhysicsCharacter::ApplyRootMotion(const vec3& translationDelta, const quat& rotationDelta) {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  const f32 perSecond = world != nullptr ? world->GetStepsPerSecond() : 1.0f / SimWorld::kDefaultStepLength;
  m_rootMotionVelocity = translationDelta * perSecond;
  m_rootMotionRotation = rotationDelta;
}

void CoPhysicsCharacter::Move(const vec3& offset, const quat& rotation, u32 flags) {
  // With neither flag the call does nothing, and root motion set earlier remains. With the offset
  // flag alone the turn is reset to identity.
  if ((flags & (kMOVE_OffsetAndRotation | kMOVE_Offset)) == 0) return;
  ApplyRootMotion(offset, (flags & kMOVE_OffsetAndRotation) != 0 ? rotation : quat::Identity());
}

void CoPhysicsCharacter::ClearRootMotion() {
  m_rootMotionVelocity = vec3(0, 0, 0);
  m_rootMotionRotation = quat::Identity();
}

void CoPhysicsCharacter::SetRotation(const quat& rotation) {
  // Only stored; FinishMove applies it after the next move, and the last request before that wins.
  m_pendingRotation = rotation;
  m_rotationPending = true;
}

void CoPhysicsCharacter::RequestTeleport() { OnTransformChanged(true, true); }

void CoPhysicsCharacter::OnParentChanged(CoTransform* newParent, const Transform* local) {
  OnTransformChanged(true, true);
  (void)local;
  // Gaining a parent puts the character into PhysStatic unless it is already there or in
  // PhysRootOnly, the two states meant for being carried. Losing the parent changes no state here.
  if (newParent == nullptr || GetStateMachine() == nullptr) return;
  const Name state = GetStateName();
  if (state == StateName("PhysStatic") || state == StateName("PhysRootOnly")) return;
  GetStateMachine()->SetState(StateName("PhysStatic"));
}

// --- The flush's operations -------------------------------------------------

void CoPhysicsCharacter::Teleport(u32 which, const vec3& position, const quat& rotation) {
  (void)rotation;
  // A turn alone has nothing to do, because the body is a sphere.
  if ((which & kPHYSDIRTY_Position) == 0 || m_body == nullptr) return;
  m_body->GetController()->Warp(CharacterBt(ToLocal(position) + m_body->GetCentreOffset()));
}

void CoPhysicsCharacter::ApplyVelocity(const vec3& velocity) { m_velocity = velocity; }
// The character has no spin of its own: angular requests are ignored and SyncFromBody reports
// zero.
void CoPhysicsCharacter::ApplyAngularVelocity(const vec3& angularVelocity) { (void)angularVelocity; }
void CoPhysicsCharacter::ApplyImpulse(const vec3& impulse) {
  // Adds up until MoveBody uses it. An impulse of 300 on a mass of 100 adds 3 to the velocity of
  // one tick. The divisor is at least 1, so a light character does not get more than the impulse's
  // own size.
  m_externalVelocity = m_externalVelocity + impulse / std::fmax(GetMass(), 1.0f);
}
void CoPhysicsCharacter::ApplyTorqueImpulse(const vec3& torqueImpulse) { (void)torqueImpulse; }

void CoPhysicsCharacter::ApplyCollisionFilter() {
  if (m_body == nullptr || m_body->GetGhost()->getBroadphaseHandle() == nullptr) return;
  CoPhysics::ApplyCollisionFilter();
  if (btDiscreteDynamicsWorld* dynamics = m_body->GetDynamicsWorld()) dynamics->updateSingleAabb(m_body->GetGhost());
}

// Bounds measured from the feet. With radius 0.35 and height 1.5, y runs from 0 to 1.5. A height
// below the diameter still leaves room for the whole sphere: at 0.5, y runs from -0.2 to 0.7.
void CoPhysicsCharacter::GetLocalBounds(Box3& bounds) {
  const f32 r = CapsuleRadius;
  const f32 h = CapsuleHeight;
  bounds.min = vec3(-r, std::fmin(0.0f, h - 2.0f * r), -r);
  bounds.max = vec3(r, std::fmax(2.0f * r, h), r);
}

f32 CoPhysicsCharacter::GetHorizontalRadius(const Box3& bounds) const {
  (void)bounds;
  return CapsuleRadius;
}

f32 CoPhysicsCharacter::GetBoundingRadius(const Box3& bounds) const {
  (void)bounds;
  return CapsuleHeight * 0.5f;
}

// --- Teams ------------------------------------------------------------------

void CoPhysicsCharacter::SetTeammateCollisionDisabled(bool on) {
  if (on == TeammateCollisionDisabled) return;
  TeammateCollisionDisabled = on;
  const u32 word = GetCollisionWord();
  if (on) {
    const u32 team = CollisionWordTeam(word);
    // Without a team the flag is set but the word stays as it is; HandleMessage joins the group
    // once a team arrives.
    if (team != 0) SetCollisionGroup(team, 1, 1);
  } else {
    // Keeps bits 0 to 4 and 15 to 20 and clears the group in the top 11 bits together with both
    // part fields.
    SetCollisionWord(word & 0x1f801fu);
  }
}

void CoPhysicsCharacter::HandleMessage(Message* message) {
  CoPhysics::HandleMessage(message);
  if (message == nullptr || !IsA(message->GetType(), TeamChangedMessage::GetStaticType())) return;
  if (!TeammateCollisionDisabled) return;
  // The setter returns early when the flag does not change, so it is switched off and on again:
  // the first call clears the old group and the second reads the team anew.
  SetTeammateCollisionDisabled(false);
  SetTeammateCollisionDisabled(true);
}

// --- Phantoms ---------------------------------------------------------------

u32 CoPhysicsCharacter::NextCollisionGroupId() {
  // Hands out 13 to 2047 and then starts over, so an id comes round again after 2035 calls. The
  // counter is shared by all characters.
  const u32 id = g_nextCollisionGroup;
  g_nextCollisionGroup = id >= kLastCollisionGroup ? kFirstCollisionGroup : id + 1;
  return id;
}

void CoPhysicsCharacter::ResetCollisionGroupCounter() { g_nextCollisionGroup = kFirstCollisionGroup; }

void CoPhysicsCharacter::OnPeerAdded(Component* peer) {
  CoPhysics::OnPeerAdded(peer);
  // Phantoms wait for the skeleton, since their joints are looked up in its rig. Another skeleton
  // does no harm, as CreateExtraPhantoms returns when ghosts already exist.
  if (peer != nullptr && IsA(peer->GetType(), CoSkeleton::GetStaticType())) CreateExtraPhantoms();
}

void CoPhysicsCharacter::CreateExtraPhantoms() {
  Entity* owner = GetOwner();
  if (ExtraPhantoms.IsEmpty() || owner == nullptr || !m_phantomGhosts.IsEmpty()) return;
  // Looked up by class: the skeleton slot holds only classes registered
  // before the entity was built.
  auto* skeleton = static_cast<CoSkeleton*>(owner->GetComponentOfType(CoSkeleton::GetStaticType()));
  if (skeleton == nullptr) return;
  // The character and its phantoms share one group id and differ in their part numbers.
  m_phantomGroup = NextCollisionGroupId();
  SetCollisionGroup(m_phantomGroup, kPartCharacter, 0);
  const Skeleton* animated = skeleton->GetSkeleton();
  const Rig* rig = animated != nullptr ? animated->GetRig() : nullptr;
  for (const ExtraPhantom& phantom : ExtraPhantoms) {
    // Without a rig the joint is stored as 255.
    const u16 joint = rig != nullptr ? rig->FindJoint(phantom.AttachJoint, 0, true) : u16(255);
    const vec3 span = phantom.Capsule.b - phantom.Capsule.a;
    // Bullet's capsule height is the distance between the two end centres, so the radius is not
    // added: a span of 1 with radius 0.3 is 1.6 tall. Only the length of the span is used; the
    // direction comes from AttachRotation.
    btCollisionShape* shape = AdoptNewShape(new btCapsuleShape(phantom.Capsule.radius, span.Length()));
    auto* ghost = new KWPairCachingGhostObject();
    if (shape == nullptr || ghost == nullptr) {
      CallOutOfMemoryHandler();
      ReleaseShape(shape);
      delete ghost;
      return;
    }
    SetShapeUserWord(shape, GetShapeUserWord(shape) | kShapeOwnedFlag);
    ghost->setCollisionShape(shape);
    PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | 0x100u | 0x200u);
    ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Cast to Component first, so that whoever reads the void pointer can cast it back to that
    // same type.
    ghost->setUserPointer(static_cast<Component*>(this));
    // Ghost i belongs to ExtraPhantoms[i] from here on, so that array must not be shortened or
    // reordered while ghosts exist.
    m_phantomGhosts.PushBack(ghost);
    m_phantomJoints.PushBack(joint);
  }
  btDiscreteDynamicsWorld* dynamics = m_body != nullptr ? m_body->GetDynamicsWorld() : nullptr;
  if (dynamics == nullptr) return;
  // A position still marked dirty has not reached the body yet, so the ghosts are placed from the
  // entity instead of the body's old origin.
  if ((GetDirtyFlags() & kPHYSDIRTY_Position) != 0)
    PlacePhantoms(ToLocal(GetWorldPosition()), GetWorldRotation());
  else
    PlacePhantomsFromBody();
  const u32 word = GetCollisionWord();
  for (u32 i = 0; i < m_phantomGhosts.Count(); ++i) {
    // Bits 15 to 20 come from the character and the low five are the phantom's own layer. With
    // those six bits zero, group 13 and layer 4, the word is 0x1A06B64.
    const u32 phantomWord = (word & 0x1f8000u) | (u32(ExtraPhantoms[i].CollisionLayer) & 31u) |
                            (m_phantomGroup << 21) | (kPartPhantom << 5) | (kPartCharacter << 10);
    dynamics->addCollisionObject(m_phantomGhosts[i], CollisionWordGroupHalf(phantomWord),
                                 CollisionWordMaskHalf(phantomWord));
  }
}

void CoPhysicsCharacter::PlacePhantomsFromBody() {
  if (m_phantomGhosts.IsEmpty() || m_body == nullptr) return;
  PlacePhantoms(m_body->GetGhostOrigin() - m_body->GetCentreOffset(), GetWorldRotation());
}

void CoPhysicsCharacter::PlacePhantoms(const vec3& position, const quat& rotation) {
  if (m_phantomGhosts.IsEmpty()) return;
  btDiscreteDynamicsWorld* dynamics = m_body != nullptr ? m_body->GetDynamicsWorld() : nullptr;
  for (u32 i = 0; i < m_phantomGhosts.Count(); ++i) {
    const ExtraPhantom& phantom = ExtraPhantoms[i];
    // The skeleton has no evaluated pose yet: every joint sits at the
    // model's origin, so the attachment alone places the capsule.
    const vec3 local = phantom.AttachOffset;
    const quat localRotation = phantom.AttachRotation;
    const vec3 at = position + quat::Rotate(rotation, local);
    // The character's rotation is on the left, so the attachment's turn is applied in the
    // character's own space.
    const quat turned = quat::Multiply(rotation, localRotation);
    btTransform transform;
    transform.setOrigin(CharacterBt(at));
    transform.setRotation(btQuaternion(turned.x, turned.y, turned.z, turned.w));
    btPairCachingGhostObject* ghost = m_phantomGhosts[i];
    ghost->setWorldTransform(transform);
    // A ghost not yet in the broadphase has no box to update; it gets one when it is added.
    if (dynamics != nullptr && ghost->getBroadphaseHandle() != nullptr) dynamics->updateSingleAabb(ghost);
  }
}

// Each ghost leaves the world before its shape is released and it is deleted, since the world
// would otherwise keep a dangling pointer. The emptied array lets CreateExtraPhantoms build again.
void CoPhysicsCharacter::DestroyPhantoms() {
  btDiscreteDynamicsWorld* dynamics = m_body != nullptr ? m_body->GetDynamicsWorld() : nullptr;
  for (btPairCachingGhostObject* ghost : m_phantomGhosts) {
    if (dynamics != nullptr && ghost->getBroadphaseHandle() != nullptr) dynamics->removeCollisionObject(ghost);
    ReleaseShape(ghost->getCollisionShape());
    delete ghost;
  }
  m_phantomGhosts.SetCount(0);
  m_phantomJoints.SetCount(0);
}

// Appends the phantoms and then the main ghost, and returns the size of the whole array: with 2
// entries already in it, 3 phantoms and a body, the result is 6.
u32 CoPhysicsCharacter::CollectCastObjects(Array<btCollisionObject*>& out) const {
  for (btPairCachingGhostObject* ghost : m_phantomGhosts) out.PushBack(ghost);
  if (m_body != nullptr) out.PushBack(m_body->GetGhost());
  return out.Count();
}
