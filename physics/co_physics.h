// CoPhysics: an entity's physical body as the rest of the engine sees it,
// a transform whose world placement is the body's, and the motion asked of
// it between two physics steps.
//
// Impulses and the angular velocity set here are only pending: the physics
// step consumes them (and clears their flags). Impulses accumulate until
// then; the angular velocity is replaced. The centre of mass is a world
// point, the body's origin unless the body says otherwise.
//
// The component may carry one collision object (SetBody: the component
// becomes the body's owner). A move of the transform is pending too:
// ApplyPendingChanges, run before every physics step and whenever the
// tile manager needs bodies where their entities are, writes it into the
// body in the physics frame and then lets the tile manager return the body
// if it was held outside the bounds. Adding the body to a physics world
// first asks the tile manager whether its box may be simulated; a box
// outside puts an entity that may sleep to sleep instead.
//
// Ownership: the entity owns the component; the component does not own
// its body (whoever made it deletes it, after the component let go of it).
// Threads: the thread that steps the worlds. Failures: none reported.
#pragma once

#include "core/math/vector.h"
#include "core/containers/array.h"
#include "object/entity/co_transform.h"
#include "physics/collision_filter.h"

class PhysicsWorld;
class btCollisionObject;

class CoPhysics : public CoTransform {
public:
  static constexpr const char* kTypeName = "CoPhysics";
  static constexpr EntitySlot kEntitySlot = kSLOT_Physics;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPhysics();
  // Takes the body out of its physics world and lets go of the tile
  // manager's record of the entity.
  ~CoPhysics() override;

  // The body that carries the entity (null: none); its user pointer
  // becomes this component. Added later with `group` and `mask`.
  void SetBody(btCollisionObject* body, s32 group = 1, s32 mask = 0xFFFF);
  btCollisionObject* GetBody() const { return m_body; }
  // The physics world the body is in, or null.
  PhysicsWorld* GetPhysicsWorld() const { return m_physicsWorld; }

  // Adds the body to the world at the transform's place (converted to the
  // physics frame): true when it went in. A box the tile manager finds
  // outside puts an entity that may sleep to sleep (false); any other
  // entity's body goes in and the step deals with it. The tile manager
  // returning a sleeping entity skips the question (checkBounds false).
  bool AddToWorld(PhysicsWorld* world, bool checkBounds = true);
  // Takes the body out of its physics world (when in one) and appends it
  // to `out`.
  void RemoveBodiesFromWorld(Array<btCollisionObject*>& out);

  bool HasPendingChanges() const { return m_moved || hasPendingLinearImpulse || hasPendingAngularImpulse ||
                                          hasPendingAngularVelocity; }
  // Writes the pending move, impulses and angular velocity into the body
  // and clears them; after a move asks the tile manager to return the
  // body if it holds it.
  void ApplyPendingChanges();

  // Adds the impulse to the pending linear impulse and the torque
  // (point - centre of mass) x impulse to the pending angular impulse; the
  // torque is skipped when every component of the lever is below 1e-5.
  void ApplyImpulseAtPoint(const vec3& impulse, const vec3& point);

  // The velocity the body reports (a rigid body's linear velocity); zero
  // without a rigid body.
  virtual vec3 GetVelocity() const;

  // The material hits on the body report: the "PhysicalMaterial" value
  // when it names one, else the shape's, else the class default (none for
  // the base).
  PhysicalMaterialType GetPhysicalMaterial() const { return m_physicalMaterial; }
  void SetPhysicalMaterial(PhysicalMaterialType material) { m_physicalMaterial = material; }
  virtual PhysicalMaterialType GetDefaultMaterial() const { return kPMT_None; }

  vec3 GetCentreOfMass() { return m_hasCentreOfMass ? m_centreOfMass : GetWorldPosition(); }
  void SetCentreOfMass(const vec3& centre) {
    m_centreOfMass = centre;
    m_hasCentreOfMass = true;
  }

  vec3 pendingAngularVelocity;
  bool hasPendingAngularVelocity = false;
  vec3 pendingLinearImpulse;
  bool hasPendingLinearImpulse = false;
  vec3 pendingAngularImpulse;
  bool hasPendingAngularImpulse = false;

protected:
  void OnTransformChanged(bool positionChanged, bool rotationChanged) override;
  void OnDetached() override;

private:
  void PlaceBody();

  btCollisionObject* m_body = nullptr;
  PhysicsWorld* m_physicsWorld = nullptr;
  s32 m_group = 1;
  s32 m_mask = 0xFFFF;
  bool m_moved = false;
  vec3 m_centreOfMass;
  bool m_hasCentreOfMass = false;
  PhysicalMaterialType m_physicalMaterial = kPMT_None;
};
