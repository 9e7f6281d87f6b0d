// CoPhysicsRigidBody: a prop's simulated body: one rigid body of the
// physics library built from a PhysicsRigidBody resource (shape, mass,
// inertia, friction, restitution, centre of mass), uniformly scaled when
// asked, and dynamic, keyframed (moved by code) or fixed.
// CoPhysicsFixedRigidBody is the same component created fixed;
// CoPhysicsVehicleBase is a registered name only.
//
// Without a resource (or one without a shape) the body is a box of half
// extents (1, 1, 1), mass 100, friction 0.1. A body is static when Fixed
// or on the layers 7, 10, 11 and 17. A scale further than 0.01 from 1
// builds the body on a scaled copy of the resource's shape, which the
// component owns: the copy it made is remembered with the body (never
// guessed from the scale, which a refused rebuild leaves behind) and
// released exactly once, at the next rebuild or at destruction.
//
// Ownership: the component owns its body, its motion state and a scaled
// copy; it holds a reference on its resource while the handle is valid.
// Threads: the thread that steps the worlds; a rebuild may block it while
// the resource loads. Failures: a resource that cannot be had gives the
// box at creation and keeps the old body at a rebuild.
#pragma once

#include "core/containers/rs_ref.h"
#include "physics/co_physics.h"
#include "physics/impact_effects_data.h"

struct PhysicsRigidBody;
class btRigidBody;
class btMotionState;
class btCollisionShape;
class btTransform;

class CoPhysicsRigidBody : public CoPhysics {
public:
  static constexpr const char* kTypeName = "CoPhysicsRigidBody";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPhysicsRigidBody();
  // The debris form: the word and the resource given, the component's own
  // material dirt.
  CoPhysicsRigidBody(u32 collisionWord, RsRef<PhysicsRigidBody> rigidBody);
  ~CoPhysicsRigidBody() override;

  btRigidBody* GetRigidBody() const { return m_rigidBody; }
  // The shape the body stands on, and whether it is the component's own
  // scaled copy.
  btCollisionShape* GetBodyShape() const;
  bool OwnsScaledShape() const { return m_scaledShape != nullptr; }

  RsRef<PhysicsRigidBody> GetRigidBodyResource() const { return RigidBody; }
  void SetRigidBodyResource(const RsRef<PhysicsRigidBody>& handle);
  bool GetFixed() const { return Fixed; }
  void SetFixed(const bool& fixed);
  bool GetKeyframedFlag() const { return Keyframed; }
  void SetKeyframedFlag(const bool& keyframed) { SetKeyframed(keyframed); }
  void SetKeyframed(bool keyframed);
  bool GetCenterOfMassAtOrigin() const { return CenterOfMassAtOrigin; }
  void SetCenterOfMassAtOrigin(const bool& atOrigin);
  f32 GetUniformScale() const { return _UniformScale; }
  void SetUniformScale(const f32& scale);
  f32 GetFriction() const { return Friction; }
  void SetFriction(const f32& friction);
  f32 GetMaxLinearVelocity() const { return MaxLinearVelocity; }
  void SetMaxLinearVelocity(const f32& velocity);
  f32 GetMassAttribute() const { return GetMass(); }
  void SetMassAttribute(const f32& mass) { SetMass(mass); }

  void SetMass(f32 mass) override;
  f32 GetMass() const override;
  bool IsStatic() const override;
  bool IsOnGround() const override { return IsStatic(); }
  PhysicalMaterialType GetDefaultMaterial() const override { return kPMT_Dirt; }
  const vec3& GetScale() const override { return m_scaleVector; }

  // Builds the body again from the resource and the scale, keeping its
  // place and (unless static) its velocities.
  void RebuildBody();

  bool ProscribePathNodes = true;
  bool HasNavMesh = false;
  f32 RequiredPathClearance = -1.0f;

protected:
  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void Teleport(u32 which, const vec3& position, const quat& rotation) override;
  void ApplyCollisionFilter() override;

  RsRef<PhysicsRigidBody> RigidBody;
  f32 _UniformScale = 1.0f;
  bool Fixed = false;
  bool Keyframed = false;
  bool CenterOfMassAtOrigin = false;
  f32 Mass = 0;
  f32 Friction = 0;
  f32 MaxLinearVelocity = 3.4028235e38f;

public:
  // What the body plays when it hits something; its players read it.
  ImpactEffectsData ImpactEffects;

private:
  friend void CoPhysicsRigidBodyAttributeTable(Array<Attribute*>& list);
  void CreateBody();
  // A new body from the resource (null: the default box) and the motion
  // state; the scaled copy it stands on, when any, in m_scaledShape.
  btRigidBody* BuildBody(const PhysicsRigidBody* resource, btMotionState* motion, const btTransform* start);
  void ApplyBodyFlags();
  void ApplyMass();
  void ApplyCenterOfMass();
  void ReleaseBody();
  void AddReference(RsRef<PhysicsRigidBody> handle);
  void ReleaseReference(RsRef<PhysicsRigidBody> handle);

  btRigidBody* m_rigidBody = nullptr;
  btCollisionShape* m_scaledShape = nullptr;
  btCollisionShape* m_defaultShape = nullptr;
  bool m_centreSaved = false;
  vec3 m_savedCentre;
  vec3 m_scaleVector{1, 1, 1};
};

class CoPhysicsFixedRigidBody : public CoPhysicsRigidBody {
public:
  static constexpr const char* kTypeName = "CoPhysicsFixedRigidBody";
  static RTTIType* GetStaticType();
  CoPhysicsFixedRigidBody();
};

// A registered name that data may carry; it cannot be created.
struct CoPhysicsVehicleBase {
  static constexpr const char* kTypeName = "CoPhysicsVehicleBase";
  static RTTIType* GetStaticType();
};

// Makes the rigid-body types known; a second call does nothing.
void RegisterRigidBodyComponentTypes();
