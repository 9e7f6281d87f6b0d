// CoPhysics: an entity's transform and its physical body in one object.
// The entity's transform slot and physics slot hold the same component.
//
// Game code changes the component freely (moves, velocities, impulses,
// the collision word); each change only sets a bit of the dirty word.
// ApplyPendingChanges, run once per tick before the physics step (and by
// the tile manager and the bounds check when they need the body where the
// entity is), hands every pending change to the body once, with the last
// value written, in a fixed order through the virtual operations below.
// Update, after the step, reads the body back, except what game code set
// since the last flush.
//
// A body placed outside the world box is tracked by the tile manager when
// its entity may live outside (the entity's persistent mark), deleted with
// its entity otherwise; "AllowOutsideBroadphase" keeps it in the world
// anywhere. Bodies of world 3 never enter a physics world.
//
// The class is abstract as a type (no factory: data names one of the
// concrete bodies). Until those exist its operations drive a plain
// collision object or rigid body handed over with SetBody.
//
// Ownership: the entity owns the component; the component does not own
// its body (whoever made it deletes it, after the component let go of it).
// Threads: the thread that steps the worlds. Failures: non-finite
// velocities and impulses are refused with a warning; operations that need
// a body do nothing without one.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "effects/water_effect_table_ref.h"
#include "object/entity/co_transform.h"
#include "physics/collision_filter.h"

enum TeamType : s32;
enum TeamCollisionMode : s32;
class PhysicsWorld;
class PhysicsTileClient;
struct CastResult;
struct Transform;
class btCollisionObject;

// The pending changes of a CoPhysics, flushed in ApplyPendingChanges.
enum CoPhysicsDirty : u32 {
  kPHYSDIRTY_CollisionWord = 0x1,
  kPHYSDIRTY_Position = 0x2,
  kPHYSDIRTY_Rotation = 0x4,
  kPHYSDIRTY_Velocity = 0x8,
  kPHYSDIRTY_AngularVelocity = 0x10,
  kPHYSDIRTY_Impulse = 0x20,
  kPHYSDIRTY_TorqueImpulse = 0x40,
  kPHYSDIRTY_BackInWorld = 0x80,
  kPHYSDIRTY_LeftWorld = 0x100,
};

class CoPhysics : public CoTransform {
public:
  static constexpr const char* kTypeName = "CoPhysics";
  static constexpr EntitySlot kEntitySlot = kSLOT_Physics;
  // "CoPhysics": parent CoTransform, no factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // `collisionWord`: the body's initial word (group 1, mask 0xffff when
  // not given).
  explicit CoPhysics(u32 collisionWord = 0x1ffffu);
  // Takes the body out of its physics world and lets go of the tile
  // manager's record of the entity.
  ~CoPhysics() override;

  // The body that carries the entity (null: none); its user pointer
  // becomes this component and the word takes `group` and `mask`.
  void SetBody(btCollisionObject* body, s32 group = 1, s32 mask = 0xFFFF);
  btCollisionObject* GetBody() const { return m_body; }
  // The physics world the body was last added to, or null.
  PhysicsWorld* GetPhysicsWorld() const { return m_physicsWorld; }
  // True while the body has a broadphase entry.
  bool IsBodyInWorld() const;

  // Adds the body to the world at the transform's place (converted to the
  // physics frame): true when it went in. A box the tile manager finds
  // outside puts an entity that may sleep to sleep (false); any other
  // entity's body goes in and the step deals with it. The tile manager
  // returning a sleeping entity skips the question (checkBounds false).
  virtual bool AddToWorld(PhysicsWorld* world, bool checkBounds = true);
  // Takes the body out of its physics world (when in one) and appends it
  // to `out`.
  virtual void RemoveBodiesFromWorld(Array<btCollisionObject*>& out);

  u32 GetDirtyFlags() const { return m_dirty; }
  bool HasPendingChanges() const { return m_dirty != 0; }
  // The flush: every pending change into the body, once, in order.
  void ApplyPendingChanges();
  // The world-bounds policy for a moved component.
  void CheckWorldBounds();

  // --- What game code asks (refused with a warning when not finite) ---
  virtual void SetVelocity(const vec3& velocity);
  virtual vec3 GetVelocity() const { return m_velocity; }
  void SetAngularVelocity(const vec3& angularVelocity);
  const vec3& GetAngularVelocity() const { return m_angularVelocity; }
  void AddImpulse(const vec3& impulse);
  // The impulse, and the torque (point - centre) x impulse when the lever
  // is longer than 1e-5 on some axis.
  void AddImpulseAtPoint(const vec3& impulse, const vec3& point);
  // A turning impulse as it stands.
  void AddTorqueImpulse(const vec3& torqueImpulse);
  const vec3& GetPendingImpulse() const { return m_pendingImpulse; }
  const vec3& GetPendingTorqueImpulse() const { return m_pendingTorqueImpulse; }

  // Horizontal speed squared above 1.0 starts the component moving, above
  // 0.01 keeps it moving; UpdateMoving stores the answer.
  bool IsMoving() const;
  bool UpdateMoving();

  // --- The collision word ---
  u32 GetCollisionWord() const { return m_collisionWord; }
  // The whole word; dirty 0x1 when it changed.
  void SetCollisionWord(u32 word);
  CollisionLayer GetCollisionLayer() const { return CollisionLayer(m_collisionWord & 31u); }
  void SetCollisionLayer(CollisionLayer layer);
  s32 GetCollisionTeam() const { return s32(CollisionWordTeam(m_collisionWord)); }
  // Teams outside 0-15 do not fit the word: refused with a warning.
  void SetCollisionTeam(s32 team);
  s32 GetCollisionTeamMode() const { return s32(CollisionWordTeamMode(m_collisionWord)); }
  void SetCollisionTeamMode(s32 mode);
  // Group, part and link replaced; layer, team mode and team kept. True
  // when the word changed.
  bool SetCollisionGroup(u32 group, u32 part, u32 link);

  // The material hits on the body report: the "PhysicalMaterial" value
  // when it names one, else the shape's, else the class default (none for
  // the base).
  PhysicalMaterialType GetPhysicalMaterial() const { return PhysicalMaterial; }
  void SetPhysicalMaterial(PhysicalMaterialType material) { PhysicalMaterial = material; }
  virtual PhysicalMaterialType GetDefaultMaterial() const { return kPMT_None; }

  // The centre of mass in the component's frame, and in the world.
  const vec3& GetCentreOffset() const { return m_centreOffset; }
  void SetCentreOffset(const vec3& offset) { m_centreOffset = offset; }
  vec3 GetCentreOfMass();

  const Box3& GetLocalBoundsCached() const { return m_localBounds; }
  f32 GetCachedHorizontalRadius() const { return m_horizontalRadius; }
  f32 GetCachedBoundingRadius() const { return m_boundingRadius; }
  f32 GetCachedHalfHeight() const { return m_halfHeight; }
  // Refreshes the local bounds and the radii from the virtual operations.
  void UpdateBounds();

  // Floating-origin conversions through the tile manager of the world.
  vec3 ToLocal(const vec3& position) const;
  vec3 ToWorld(const vec3& position) const;

  // A closest-hit ray against the component's cast objects in turn,
  // without the collision filter: true and `out` filled as
  // PhysicsWorld::RayCastClosest does by the first object hit.
  bool RayCastAgainst(const vec3& from, const vec3& to, CastResult* out);
  // Whether the narrow phase finds a contact between `other` and the body
  // (or any cast object, with "IncludePhantomsInCasts"). False while the
  // body has no broadphase entry or the component no physics world.
  bool TouchesObject(const btCollisionObject* other) const;
  // Whether `mover`'s body would touch `other`'s objects with the mover
  // placed at `at` (world frame; null: where it is now). False without a
  // body on the mover.
  static bool WouldTouchAt(const CoPhysics* mover, const Transform* at, const CoPhysics* other);
  // Sets the world position onto the ground below it (the static objects
  // and terrain of the physics world); nothing without a physics world.
  void SnapToGround();
  // The box of the local bounds under the current world transform (what
  // navigation marks as a path region under a fixed body).
  void ComputeWorldBox(vec3& boxMin, vec3& boxMax);

  // --- The operations a kind of body implements ---
  virtual void SetMass(f32 mass) { (void)mass; }
  virtual f32 GetMass() const;
  virtual bool IsStatic() const { return false; }
  virtual bool IsOnGround() const { return false; }
  virtual const vec3& GetGroundNormal() const;
  virtual const vec3& GetScale() const;
  virtual f32 GetLimitHigh(int which) const { (void)which; return 0.0f; }
  virtual f32 GetLimitLow(f32 throttle) const { (void)throttle; return 0.0f; }
  virtual f32 GetLimitLow2(int which) const { (void)which; return 0.0f; }

  bool IsDOAObstacle = true;
  f32 LookAtHeightExtentMultiplier = 0.85f;
  PhysicalMaterialType PhysicalMaterial = kPMT_None;
  // The effects the body plays in water; none until data names a table.
  RsRef<WaterEffectTable> WaterEffects;
  bool AllowOutsideBroadphase = false;
  bool IncludePhantomsInCasts = false;

protected:
  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnTransformChanged(bool positionChanged, bool rotationChanged) override;

  // Copies the body's transform and velocities into the component.
  virtual void SyncFromBody();
  virtual void PreApplyPendingChanges() {}
  // `which` holds kPHYSDIRTY_Position and/or kPHYSDIRTY_Rotation.
  virtual void Teleport(u32 which, const vec3& position, const quat& rotation);
  virtual void ApplyVelocity(const vec3& velocity);
  virtual void ApplyAngularVelocity(const vec3& angularVelocity);
  virtual void ApplyImpulse(const vec3& impulse);
  virtual void ApplyTorqueImpulse(const vec3& torqueImpulse);
  // The library re-filters the body's pairs after its word changed.
  virtual void ApplyCollisionFilter();
  virtual void SyncToParent() {}
  virtual void GetLocalBounds(Box3& bounds);
  virtual f32 GetHorizontalRadius(const Box3& bounds) const;
  virtual f32 GetBoundingRadius(const Box3& bounds) const;
  virtual f32 GetHalfHeight() const { return 0.0f; }
  // Appends the objects casts and overlap tests see for this component
  // (the body; kinds with extra phantoms add them) and answers the count.
  virtual u32 CollectCastObjects(Array<btCollisionObject*>& objects) const;

  // The physics world of the entity's simulation world, else the last one.
  PhysicsWorld* OwnerPhysicsWorld() const;

  // The stored values, written without the dirty bits (for SyncFromBody).
  void StoreVelocity(const vec3& velocity) { m_velocity = velocity; }
  void StoreAngularVelocity(const vec3& angularVelocity) { m_angularVelocity = angularVelocity; }

private:
  // The attributes' accessors: the base operations whatever a kind of body
  // overrides.
  vec3 GetStoredVelocity() const { return m_velocity; }
  void SetVelocityBase(const vec3& velocity);
  vec3 GetStoredAngularVelocity() const { return m_angularVelocity; }
  CollisionLayer GetLayerAttribute() const { return GetCollisionLayer(); }
  void SetLayerAttribute(const CollisionLayer& layer) { SetCollisionLayer(layer); }
  TeamType GetTeamAttribute() const;
  void SetTeamAttribute(const TeamType& team);
  TeamCollisionMode GetTeamModeAttribute() const;
  void SetTeamModeAttribute(const TeamCollisionMode& mode);
  friend void CoPhysicsAttributeTable(Array<Attribute*>& list);

  void PlaceBody();
  bool IsInWorldZero() const;
  bool IsInWorldThree() const;

  u32 m_dirty = 0;
  vec3 m_velocity;
  vec3 m_angularVelocity;
  vec3 m_pendingImpulse;
  vec3 m_pendingTorqueImpulse;
  PhysicsWorld* m_physicsWorld = nullptr;
  btCollisionObject* m_body = nullptr;
  u32 m_collisionWord;
  vec3 m_centreOffset;
  Box3 m_localBounds;
  f32 m_horizontalRadius = 0.0f;
  f32 m_boundingRadius = 0.0f;
  f32 m_halfHeight = 0.0f;
  bool m_moving = false;
  bool m_trackedOutside = false;
};
