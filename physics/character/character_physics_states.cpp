/*
 * Decides, tick by tick, how a character's body moves and which physics state comes next. Update
 * calls Decide, which reads the ground contact, the velocity and the time in the state from the
 * character and may Switch by class name; GetStateVelocity and GetMaxSpeed give the motion the
 * current state allows. The states share the character's m_velocity and m_stateTimer, while
 * trackedValue and settleCounter belong to a state and restart in Enter. No Decide here leads into
 * PhysKnockedDown, PhysStatic or PhysRootOnly, so those have to be set from outside the states.
 */
#include "physics/character/character_physics_states.h"

#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/physics_world.h"

// A new state needs its name here, a KW_PHYS_STATE_TYPE line and a call in
// RegisterCharacterPhysicsStates.
const char* const kCharacterPhysicsStateNames[7] = {"PhysOnGround", "PhysSliding", "PhysKnockedDown", "PhysInAir",
                                                    "PhysFalling",  "PhysStatic",  "PhysRootOnly"};

namespace {

// Scales v to `length` when it is longer than `limit`; the reciprocal is
// taken only for a length clear of zero.
vec3 LimitVelocity(const vec3& v, f32 limit, f32 length) {
  const f32 current = v.Length();
  // With a limit of 4 and a length of 6, a speed of 10 leaves as 6 and a speed of 4 passes
  // unchanged. The negated test also returns a NaN vector as it came.
  if (!(current > limit)) return v;
  const f32 inverse = current - 1e-5f >= 0.0f ? 1.0f / current : 1.0f;
  return v * (inverse * length);
}

// V1 and V2: whole-vector limit at MaxGroundSpeed, scaled to 1.5 times it.
vec3 GroundVelocity(const CoPhysicsCharacter& c) {
  return LimitVelocity(c.m_velocity, c.MaxGroundSpeed, 1.5f * c.MaxGroundSpeed);
}

vec3 CharacterUp(CoPhysicsCharacter& c) { return quat::Rotate(c.GetWorldRotation(), vec3(0, 1, 0)); }

// V3: the horizontal part limited at MaxAirSpeed, the vertical part kept.
vec3 AirVelocity(CoPhysicsCharacter& c) {
  const vec3 up = CharacterUp(c);
  const vec3 vertical = up * vec3::Dot(c.m_velocity, up);
  vec3 h = c.m_velocity - vertical;
  h = LimitVelocity(h, c.MaxAirSpeed, 1.5f * c.MaxAirSpeed);
  // Takes out what rounding left along up, so the sum below keeps the vertical part as it was.
  // With MaxAirSpeed 8 and an upright character, (20, -30, 0) becomes (12, -30, 0).
  h = h - up * vec3::Dot(h, up);
  return h + vertical;
}

}  // namespace

// --- Type records -----------------------------------------------------------

RTTIType* PhysBaseState::GetStaticType() {
  // The null factory marks the base as a type that is not created itself; the concrete states pass
  // a ClassFactory.
  return StaticTypeRecord<PhysBaseState>(&KW::State::GetStaticType, nullptr, &PhysBaseState::GetAttributes,
                                         kMEMTAG_Entity);
}
// The states add no attributes to those of KW::State, so trackedValue and settleCounter are not in
// the list.
Array<Attribute*>* PhysBaseState::GetAttributes() { return KW::State::GetAttributes(); }

#define KW_PHYS_STATE_TYPE(Class)                                                                          \
  RTTIType* Class::GetStaticType() {                                                                       \
    return StaticTypeRecord<Class>(&PhysBaseState::GetStaticType, &ClassFactory<Class>, &Class::GetAttributes, \
                                   kMEMTAG_Entity);                                                        \
  }                                                                                                        \
  Array<Attribute*>* Class::GetAttributes() { return KW::State::GetAttributes(); }

KW_PHYS_STATE_TYPE(PhysOnGround)
KW_PHYS_STATE_TYPE(PhysSliding)
KW_PHYS_STATE_TYPE(PhysKnockedDown)
KW_PHYS_STATE_TYPE(PhysInAir)
KW_PHYS_STATE_TYPE(PhysFalling)
KW_PHYS_STATE_TYPE(PhysStatic)
KW_PHYS_STATE_TYPE(PhysRootOnly)

#undef KW_PHYS_STATE_TYPE

void RegisterCharacterPhysicsStates() {
  // The calls are made for their effect and the results dropped. Switch knows the states only as
  // strings and never touches these records itself.
  PhysOnGround::GetStaticType();
  PhysSliding::GetStaticType();
  PhysKnockedDown::GetStaticType();
  PhysInAir::GetStaticType();
  PhysFalling::GetStaticType();
  PhysStatic::GetStaticType();
  PhysRootOnly::GetStaticType();
}

// --- The common part --------------------------------------------------------

CoPhysicsCharacter* PhysBaseState::Character() const { return static_cast<CoPhysicsCharacter*>(GetOwner()); }

void PhysBaseState::Enter() {
  CoPhysicsCharacter* c = Character();
  if (c != nullptr) {
    // The waits in the Decide methods are measured from this reset, so an override of Enter has to
    // call this one.
    c->m_stateTimer = 0.0f;
    if (Entity* entity = c->GetOwner()) {
      Message* message = new PhysicsStateChanged();
      if (message != nullptr) {
        message->SetSender(entity);
        SendMessage(&message, entity);
      }
    }
  }
  trackedValue = 0.0f;
}

void PhysBaseState::Update(f32 dt) {
  // Runs before Decide, which may replace this state.
  if (CoPhysicsCharacter* c = Character()) c->UpdateMoving();
  Decide(dt);
}

void PhysBaseState::Switch(const char* className) {
  // Every Decide below does nothing more once it has called Switch. Keep it so, since this state
  // may no longer be the current one.
  if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(className, kNAME_Static));
}

// --- PhysOnGround -----------------------------------------------------------

f32 PhysOnGround::GetMaxSpeed(f32 scale) const { return Character()->MaxGroundSpeed * scale; }

vec3 PhysOnGround::GetStateVelocity(f32 dt) {
  (void)dt;
  CoPhysicsCharacter& c = *Character();
  // The request is capped where it is stored: x and z scaled, y kept.
  vec3& requested = c.m_requestedVelocity;
  // The test uses the full length, y included. With MaxGroundSpeed 4, a request of (6, 0, 8) has
  // length 10 and is stored as about (2.4, 0, 3.2). A zero request never reaches the inverse root
  // unless the maximum is zero too, and then the comparison still fails.
  const f32 length2 = requested.LengthSquared();
  if (length2 > c.MaxGroundSpeed * c.MaxGroundSpeed) {
    const f32 scale = c.MaxGroundSpeed * Math::FastInvSqrt(length2);
    requested.x *= scale;
    requested.z *= scale;
  }
  // The result comes from m_velocity; the capped request is only a change left on the character.
  return GroundVelocity(c);
}

void PhysOnGround::Decide(f32 dt) {
  (void)dt;
  // Steep ground leaves this state too: PhysInAir then passes it on to PhysSliding after its own
  // wait.
  if (Character()->GetGroundContact() != CoPhysicsCharacter::kGROUND_Walkable) Switch("PhysInAir");
}

// --- PhysSliding ------------------------------------------------------------

f32 PhysSliding::GetMaxSpeed(f32 scale) const { return Character()->MaxGroundSpeed * scale; }
vec3 PhysSliding::GetStateVelocity(f32 dt) {
  (void)dt;
  // The air rule keeps the vertical part, so the drop along a slope is not limited.
  return AirVelocity(*Character());
}

void PhysSliding::Decide(f32 dt) {
  (void)dt;
  CoPhysicsCharacter& c = *Character();
  // Holds the greatest downward speed since Enter: vertical speeds of -3, -7 and -2 leave 7, and
  // rising leaves it at 0.
  trackedValue = std::fmax(trackedValue, -c.m_velocity.y);
  const s32 ground = c.GetGroundContact();
  if (ground == CoPhysicsCharacter::kGROUND_Steep) return;
  // The wait keeps a character on uneven ground from flicking in and out of the state.
  if (!(c.m_stateTimer > 0.25f)) return;
  Switch(ground == CoPhysicsCharacter::kGROUND_Walkable ? "PhysOnGround" : "PhysInAir");
}

// --- PhysKnockedDown --------------------------------------------------------

f32 PhysKnockedDown::GetMaxSpeed(f32 scale) const {
  (void)scale;
  // No speed of its own, yet GetStateVelocity still passes on m_velocity, so a knocked down body
  // keeps its motion.
  return 0.0f;
}
vec3 PhysKnockedDown::GetStateVelocity(f32 dt) {
  (void)dt;
  return GroundVelocity(*Character());
}

void PhysKnockedDown::Decide(f32 dt) {
  (void)dt;
  if (Character()->GetGroundContact() == CoPhysicsCharacter::kGROUND_None) Switch("PhysFalling");
}

// --- PhysInAir --------------------------------------------------------------

f32 PhysInAir::GetMaxSpeed(f32 scale) const { return Character()->MaxAirSpeed * scale; }
vec3 PhysInAir::GetStateVelocity(f32 dt) {
  (void)dt;
  return AirVelocity(*Character());
}

void PhysInAir::Decide(f32 dt) {
  CoPhysicsCharacter& c = *Character();
  const s32 ground = c.GetGroundContact();
  // Walkable ground ends the hop at once, while steep ground has to wait, so brushing a slope does
  // not start a slide.
  if (ground == CoPhysicsCharacter::kGROUND_Walkable) {
    Switch("PhysOnGround");
    return;
  }
  if (ground == CoPhysicsCharacter::kGROUND_Steep) {
    if (c.m_stateTimer > 0.25f) Switch("PhysSliding");
    return;
  }
  if (!(c.m_stateTimer > 0.35f)) return;
  // A hop that will land within a few ticks stays a hop.
  const f32 w = c.GetVelocity().y + c.GetGravity().y;
  // w is the vertical speed with one second of gravity added. With gravity -10, rising at 12 gives
  // 2 and stays a hop; rising at 3 gives -7 and goes on to the ray.
  if (!(w < 0.0f)) return;
  Entity* entity = c.GetOwner();
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  PhysicsWorld* physics = world != nullptr && world->GetPhysicsWorld() != nullptr ? world->GetPhysicsWorld()
                                                                                   : c.GetPhysicsWorld();
  const vec3 at = c.GetWorldPosition();
  CastResult hit;
  // The ray reaches five ticks of travel at w: -7 at a dt of 0.02 ends 0.7 below. It starts 0.15
  // above so that a surface level with the position lies within it. Without a physics world
  // nothing blocks and the character falls.
  const bool blocked = physics != nullptr && physics->RayCastClosest(u32(kQUERY_Obstruction), at + vec3(0, 0.15f, 0),
                                                                     at + vec3(0, w * dt * 5.0f, 0), &hit, entity);
  // Only the yes or no is needed, so the hit's hold on the entity is given up before any switch.
  hit.entity.Release();
  if (!blocked) Switch("PhysFalling");
}

// --- PhysFalling ------------------------------------------------------------

void PhysFalling::Enter() {
  PhysBaseState::Enter();
  settleCounter = 0;
}

f32 PhysFalling::GetMaxSpeed(f32 scale) const { return Character()->MaxAirSpeed * scale; }
vec3 PhysFalling::GetStateVelocity(f32 dt) {
  (void)dt;
  return AirVelocity(*Character());
}

void PhysFalling::Decide(f32 dt) {
  (void)dt;
  CoPhysicsCharacter& c = *Character();
  trackedValue = std::fmax(trackedValue, -c.m_velocity.y);
  const s32 ground = c.GetGroundContact();
  if (ground == CoPhysicsCharacter::kGROUND_None) {
    settleCounter = 0;
    return;
  }
  // Contact has to last three ticks in a row; one tick without it starts the count again. A body
  // slower than 0.1 (0.01 squared) settles on the first.
  ++settleCounter;
  if (settleCounter >= 3 || c.m_velocity.LengthSquared() < 0.01f)
    Switch(ground == CoPhysicsCharacter::kGROUND_Steep ? "PhysSliding" : "PhysOnGround");
}

// --- PhysStatic -------------------------------------------------------------

void PhysStatic::Enter() {
  PhysBaseState::Enter();
  CoPhysicsCharacter& c = *Character();
  // Other states build their velocity from m_velocity, so clearing it keeps old motion from
  // returning when this state ends.
  c.m_velocity = vec3(0, 0, 0);
  c.m_rootMotionVelocity = vec3(0, 0, 0);
}

f32 PhysStatic::GetMaxSpeed(f32 scale) const {
  (void)scale;
  return 0.0f;
}
vec3 PhysStatic::GetStateVelocity(f32 dt) {
  (void)dt;
  return vec3(0, 0, 0);
}

void PhysStatic::Decide(f32 dt) {
  (void)dt;
  CoPhysicsCharacter& c = *Character();
  // Held by a parent: the body follows the transform every tick.
  if (c.GetParent() != nullptr) c.RequestTeleport();
}

// --- PhysRootOnly -----------------------------------------------------------

f32 PhysRootOnly::GetMaxSpeed(f32 scale) const {
  (void)scale;
  return 0.0f;
}

vec3 PhysRootOnly::GetStateVelocity(f32 dt) {
  (void)dt;
  CoTransform* parent = Character()->GetParent();
  // The cast is valid only after this check, because a parent may be a plain CoTransform. Such a
  // parent gives no velocity, even when it moves.
  if (parent != nullptr && IsA(parent->GetType(), CoPhysics::GetStaticType()))
    return static_cast<CoPhysics*>(parent)->GetVelocity();
  return vec3(0, 0, 0);
}

// Nothing ends this state from within.
void PhysRootOnly::Decide(f32 dt) { (void)dt; }
