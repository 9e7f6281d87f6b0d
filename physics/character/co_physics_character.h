// CoPhysicsCharacter: the physics component of walking characters, the
// player's included. Instead of a simulated rigid body it owns a character
// collision body: a padded sphere ghost moved by the game's kinematic
// controller. Characters move by the velocity their current physics state
// allows, by root motion handed over from animation, by impulses and by the
// controller's own fall; velocity requests (SetVelocity) are only stored,
// for the ground state to cap.
//
// Seven physics states (character_physics_states.h) run on the component's
// state machine: on ground, sliding, knocked down, in air, falling, static
// and root only. Every change sends one PhysicsStateChanged to the entity.
//
// Extra capsule phantoms can follow skeleton joints, so that limbs or
// carried things register in overlap queries; they are built when a
// CoSkeleton joins the entity.
//
// Per simulation step: the CoPhysics flush hands teleports, velocities and
// impulses over; the world steps; Tick moves the character (for components
// of exactly this class); then Update copies the body back (SyncFromBody)
// and the state machine runs the current state.
//
// Ownership: the component owns its collision body and the phantoms'
// ghosts and capsules (marked owned, freed with ReleaseShape). Threads: the
// thread that steps the worlds. Failures: non-finite attribute values are
// refused with a warning; a CapsuleRadius of 0 or less builds no body (one
// error) and such a character never moves.
#pragma once

#include <memory>

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "physics/character/character_collision_body.h"
#include "physics/co_physics.h"

class btPairCachingGhostObject;
class btCollisionShape;

class CoPhysicsCharacter : public CoPhysics {
public:
  static constexpr const char* kTypeName = "CoPhysicsCharacter";
  // "CoPhysicsCharacter": parent CoPhysics, a factory, tag 41.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // One capsule that follows a skeleton joint.
  struct ExtraPhantom {
    static constexpr const char* kTypeName = "CoPhysicsCharacter::ExtraPhantom";
    static Array<Attribute*>* GetAttributes();

    Name AttachJoint;
    vec3 AttachOffset;
    quat AttachRotation = quat::Identity();
    // Its radius, and the distance between its points as the height.
    ::Capsule Capsule;
    ::CollisionLayer CollisionLayer = kLAYER_Character;
  };

  // The ground contact of the last move.
  enum GroundContact : s32 { kGROUND_Walkable = 0, kGROUND_Steep = 1, kGROUND_None = 2 };

  CoPhysicsCharacter();
  ~CoPhysicsCharacter() override;

  // One move of the character: false when it has no body in the world or
  // its state holds it still.
  bool Tick(f32 dt);

  bool IsGroundState() const { return m_groundContact != kGROUND_None; }
  s32 GetGroundContact() const { return m_groundContact; }
  u32 GetGroundMaterial() const { return m_groundMaterial; }
  void SetTeammateCollisionDisabled(bool on);
  bool GetTeammateCollisionDisabled() const { return TeammateCollisionDisabled; }
  bool GetIgnoreInsignificantObjects() const { return IgnoreInsignificantObjects; }
  void SetIgnoreInsignificantObjects(bool on) { IgnoreInsignificantObjects = on; }
  f32 GetResistStrength() const { return ResistStrength >= 0.0f ? ResistStrength : Strength; }
  void SetResistStrength(f32 value);
  f32 GetStrength() const { return Strength; }
  void SetStrength(f32 value);
  f32 GetMaxGroundSpeed() const { return MaxGroundSpeed; }
  void SetMaxGroundSpeed(f32 value);
  f32 GetMaxAirSpeed() const { return MaxAirSpeed; }
  void SetMaxAirSpeed(f32 value);
  // World gravity (of the dynamics world; (0, -16, 0) without one) plus
  // ExtraGravity, plus (0, -5, 0) while in PhysInAir unless `withoutAir`.
  vec3 GetGravity(bool withoutAir = false) const;
  using CoPhysics::ToLocal;
  // The feet position of the body, in world coordinates.
  vec3 GetBodyPosition() const;
  // The current physics state's class name (empty without one).
  Name GetStateName() const;

  // Root motion from animation: the translation of this tick (turned into
  // a velocity by the world's steps per second) and its rotation.
  void ApplyRootMotion(const vec3& translationDelta, const quat& rotationDelta);
  void ClearRootMotion() override;
  // The skeleton's root motion reaches the body this way (the rotation
  // only when the flags say it turns).
  void Move(const vec3& offset, const quat& rotation, u32 flags) override;
  // Asks the next flush to put the body where the transform is.
  void RequestTeleport();
  // Applied at the next tick, not now.
  void SetRotation(const quat& rotation);

  // --- CoPhysics operations ---
  void SetVelocity(const vec3& velocity) override;
  vec3 GetVelocity() const override;
  void SetMass(f32 mass) override;
  f32 GetMass() const override { return Mass; }
  bool IsOnGround() const override { return m_groundContact == kGROUND_Walkable; }
  const vec3& GetGroundNormal() const override { return m_groundNormal; }
  f32 GetLimitHigh(int which) const override;
  f32 GetLimitLow(f32 throttle) const override;
  f32 GetLimitLow2(int which) const override;
  PhysicalMaterialType GetDefaultMaterial() const override { return kPMT_Flesh; }
  bool AddToWorld(PhysicsWorld* world, bool checkBounds = true) override;
  void RemoveBodiesFromWorld(Array<btCollisionObject*>& out) override;
  // Every phantom ghost in order, then the body's ghost; the new count.
  u32 CollectCastObjects(Array<btCollisionObject*>& out) const;

  void HandleMessage(Message* message) override;
  void OnPeerAdded(Component* peer) override;

  CharacterCollisionBody* GetCollisionBody() const { return m_body.get(); }
  u32 GetPhantomCount() const { return m_phantomGhosts.Count(); }
  btPairCachingGhostObject* GetPhantomGhost(u32 i) const { return m_phantomGhosts[i]; }
  u16 GetPhantomJointIndex(u32 i) const { return m_phantomJoints[i]; }
  // Builds the phantoms from ExtraPhantoms for the entity's skeleton.
  void CreateExtraPhantoms();

  // The process-wide phantom group counter: 13 to 2047, then 13 again.
  static u32 NextCollisionGroupId();
  static void ResetCollisionGroupCounter();

  // --- State of the move, read by the physics states ---
  vec3 m_velocity;
  vec3 m_rootMotionVelocity;
  quat m_rootMotionRotation = quat::Identity();
  vec3 m_plannedVelocity;
  vec3 m_externalVelocity;
  vec3 m_requestedVelocity;
  vec3 m_stateVelocity;
  vec3 m_rootVelocity;
  f32 m_stateTimer = 0.0f;
  // A GroundContact value, written by every move.
  s32 m_groundContact = kGROUND_None;

  // --- Attributes ---
  bool RefreshManifold = false;
  f32 MaxGroundSpeed = 5.0f;
  f32 MaxAirSpeed = 100.0f;
  f32 CapsuleRadius = 0.35f;
  f32 CapsuleHeight = 1.5f;
  f32 KeepDistance = 0.05f;
  f32 MaxSlope = 0.7853982f;
  f32 MaxDescent = 0.25f;
  bool TeammateCollisionDisabled = false;
  bool AllowGroundSnap = false;
  bool IgnoreInsignificantObjects = false;
  bool Immovable = false;
  u32 TickStep = 1;
  f32 Mass = 100.0f;
  f32 Strength = 1000.0f;
  f32 ResistStrength = -1.0f;
  f32 PushStrength = 0.0f;
  f32 MinPushStrength = 0.0f;
  f32 MaxSafeFallingDistance = 10.0f;
  f32 FallDamageRate = 50.0f;
  f32 ImmovableThreshold = 12000.0f;
  vec3 ExtraGravity;
  Array<ExtraPhantom> ExtraPhantoms{kMEMTAG_Entity};
  Name InitialState;

protected:
  void OnAttached() override;
  void OnDetached() override;
  void OnParentChanged(CoTransform* newParent, const Transform* local) override;
  void SyncFromBody() override;
  void Teleport(u32 which, const vec3& position, const quat& rotation) override;
  void ApplyVelocity(const vec3& velocity) override;
  void ApplyAngularVelocity(const vec3& angularVelocity) override;
  void ApplyImpulse(const vec3& impulse) override;
  void ApplyTorqueImpulse(const vec3& torqueImpulse) override;
  void ApplyCollisionFilter() override;
  void GetLocalBounds(Box3& bounds) override;
  f32 GetHorizontalRadius(const Box3& bounds) const override;
  f32 GetBoundingRadius(const Box3& bounds) const override;
  f32 GetHalfHeight() const override { return CapsuleHeight * 0.5f; }

private:
  friend void CoPhysicsCharacterAttributeTable(Array<Attribute*>& list);
  f32 GetMassAttribute() const { return GetMass(); }
  void SetMassAttribute(const f32& mass) { SetMass(mass); }
  f32 GetStrengthAttribute() const { return Strength; }
  void SetStrengthAttribute(const f32& value) { SetStrength(value); }
  f32 GetResistAttribute() const { return GetResistStrength(); }
  void SetResistAttribute(const f32& value) { SetResistStrength(value); }
  f32 GetGroundSpeedAttribute() const { return MaxGroundSpeed; }
  void SetGroundSpeedAttribute(const f32& value) { SetMaxGroundSpeed(value); }
  f32 GetAirSpeedAttribute() const { return MaxAirSpeed; }
  void SetAirSpeedAttribute(const f32& value) { SetMaxAirSpeed(value); }
  bool GetTeammateAttribute() const { return TeammateCollisionDisabled; }
  void SetTeammateAttribute(const bool& on) { SetTeammateCollisionDisabled(on); }
  bool GetInsignificantAttribute() const { return IgnoreInsignificantObjects; }
  void SetInsignificantAttribute(const bool& on) { IgnoreInsignificantObjects = on; }

  // Plain float attributes that are not finite go back to their defaults.
  void RefuseNonFiniteAttributes();
  void UpdateGroundContact();
  void MoveBody(f32 dt);
  void FinishMove(f32 dt);
  void PlacePhantomsFromBody();
  void PlacePhantoms(const vec3& position, const quat& rotation);
  void DestroyPhantoms();
  void SetLocalRotationAndMark(const quat& rotation);

  std::unique_ptr<CharacterCollisionBody> m_body;
  vec3 m_groundNormal;
  u32 m_groundMaterial = 0;
  quat m_pendingRotation = quat::Identity();
  bool m_rotationPending = false;
  u32 m_phantomGroup = 0;
  Array<btPairCachingGhostObject*> m_phantomGhosts{kMEMTAG_PhysicsRuntime};
  Array<u16> m_phantomJoints{kMEMTAG_PhysicsRuntime};
};

template <>
struct IsRelocatable<CoPhysicsCharacter::ExtraPhantom> : std::true_type {};
