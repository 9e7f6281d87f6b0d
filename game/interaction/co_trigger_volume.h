// CoTriggerVolume: the base of every trigger volume, a simple shape carried
// by the volume entity's own transform (the class is that entity's
// CoTransform), an `Active` flag and the listeners told, in one call per
// change, which entities entered and which left.
//
// The shape is one of three stored shapes, picked by the shape kind: an
// axis-aligned box, a sphere or an oriented box, all in the volume's frame.
// Boxes and spheres move with the entity but never turn; an oriented box
// turns with it. All three stay stored; writing one of them through its
// setter (or attribute) makes it the shape in force, so after loading the
// shape named last wins. Without a shape nothing is inside.
//
// Concrete volumes keep the occupant list and say how it is filled (player
// triggers test positions every update; a physics trigger would take a
// ghost object's overlaps). The base is abstract: its record
// "CoTriggerVolume" (parent CoTransform, tag 41) makes no objects.
//
// Listeners: registered in order, not owned, a listener may be registered
// more than once (and is then called once per registration). During a
// notification the list is walked over a copy, so a listener removed by an
// earlier one is skipped and one added is first called at the next
// notification. A listener removes itself before it goes away. Detaching
// the base forgets every listener without calling any.
//
// Ownership: the entity owns the component; the listeners and the entity
// lists handed to them belong to others (the lists only for the call).
// Threads: the thread that steps the worlds; nothing is locked.
// Failures: none reported: a shapeless volume contains nothing, reports
// radius 0 and empty bounds; removing an unknown listener does nothing.
#pragma once

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "object/entity/co_transform.h"
#include "physics/physics_world.h"

class CoTriggerVolume;
class Entity;

// Which of a volume's stored shapes is in force.
enum TriggerShapeKind : s32 {
  kTSK_None = 0,
  kTSK_AABB = 1,
  kTSK_Sphere = 2,
  kTSK_OBB = 6,
};

// Told of the entities that entered and left a volume, both in one call.
// The lists belong to the caller and are valid only during the call.
class ITriggerVolumeListener {
public:
  virtual ~ITriggerVolumeListener() = default;
  virtual void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                                      const Array<EntityInfo>& exited) = 0;
};

class CoTriggerVolume : public CoTransform {
public:
  static constexpr const char* kTypeName = "CoTriggerVolume";
  static RTTIType* GetStaticType();
  // "AABB", "OBB", "Sphere", "Position", "Active", after CoTransform's.
  static Array<Attribute*>* GetAttributes();

  CoTriggerVolume();
  ~CoTriggerVolume() override;

  // --- What the concrete volumes answer ----------------------------------
  virtual bool HasEntitiesInside() = 0;
  virtual const Array<EntityInfo>& GetEntitiesInside() = 0;
  // Base: the entity's handle is in the occupant list (never for null).
  virtual bool ContainsEntity(Entity* entity);
  // After every write of a shape or of the position.
  virtual void OnShapeChanged() = 0;
  // After `Active` changed value.
  virtual void OnActiveChanged() = 0;
  // Tells the listeners (see the file comment); nothing when both lists
  // are empty.
  virtual void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited);

  // A shapeless volume takes the two-unit box around its entity.
  void OnAttached() override;
  // Every listener is forgotten without a call.
  void OnDetached() override;

  // --- Listeners ------------------------------------------------------------
  void AddListener(ITriggerVolumeListener* listener);
  // The first registration goes (the last one moves into its place).
  void RemoveListener(ITriggerVolumeListener* listener);
  u32 GetListenerCount() const { return m_listeners.Count(); }

  // --- Shape ------------------------------------------------------------------
  // Whether the world point is in the shape in force (on the surface
  // counts); the volume's world transform is brought up to date first.
  bool IsPointInside(const vec3& worldPoint);
  // The volume's world placement, brought up to date once for many tests
  // in a row: its position and, for an oriented box, the inverse rotation.
  struct Placement {
    vec3 position;
    quat inverseRotation;
    bool turns = false;
  };
  Placement GetPlacement();
  bool IsPointInside(const Placement& placement, const vec3& worldPoint) const;
  // The same for an entity's world position (false without a transform).
  bool IsEntityInside(const Placement& placement, Entity* entity) const;
  // The entity is not null, has a transform, and its world position is
  // inside the volume (false without a volume).
  static bool IsEntityInsideVolume(Entity* entity, CoTriggerVolume* volume);
  // How deep the entity's world position is in a band `1 / inverseWidth`
  // wide along the surface: 0 on and outside the surface, rising to 1 at
  // that depth inside. Measured in the volume's turned frame unless the
  // shape is an AABB. 0 for a null entity or one without a transform.
  f32 EdgeBlendWeight(Entity* entity, f32 inverseWidth);
  // Of a point in the volume's frame: negative or zero inside; 10000
  // without a shape.
  f32 GetSignedDistance(const vec3& localPoint) const;
  // In the volume's frame; all zero without a shape.
  Box3 GetBounds() const;
  // Half the diagonal of the bounds (the sphere's radius); 0 without a
  // shape.
  f32 GetBoundingRadius() const;
  // Half the smallest edge of the bounds (the sphere's radius); 0 without
  // a shape.
  f32 GetInnerRadius() const;

  TriggerShapeKind GetShapeKind() const { return m_shapeKind; }
  Box3 GetAABB() const { return m_box; }
  void SetAABB(const Box3& box);
  OrientedBox3 GetOBB() const { return m_orientedBox; }
  void SetOBB(const OrientedBox3& box);
  Sphere GetSphere() const { return m_sphere; }
  void SetSphere(const Sphere& sphere);
  // The centre of the shape in force; (0, 0, 0) without one.
  vec3 GetPosition() const;
  // Moves the shape in force so that its centre is the point (a box keeps
  // its size, an oriented box its axes and extents); a shapeless volume
  // stays as it is. OnShapeChanged runs in every case.
  void SetPosition(const vec3& position);
  bool GetActive() const { return m_active; }
  // An equal value changes nothing and calls nothing.
  void SetActive(bool active);

private:
  TriggerShapeKind m_shapeKind = kTSK_None;
  Box3 m_box;
  OrientedBox3 m_orientedBox;
  Sphere m_sphere;
  bool m_active = true;
  InlineArray<ITriggerVolumeListener*, 4> m_listeners;
};
