// CoPathObstruction: puts a path obstruction (nav/path_obstruction.h) on
// the ground around its entity while active: the polygon of its corner
// entities (ObstructionPoints, or the entities the names of
// ObstructionPointNames find in any world, in array order), or, with
// UsePhysics, the bottom of its physics component's box turned and placed
// as the body is. A hard obstruction closes the routes through it, a soft
// one makes them dearer.
//
// It activates when attached (StartActive without UsePhysics) or when a
// physics component joins (StartActive with UsePhysics); detaching
// deactivates. Scripts switch it with "SetDynamicPathObstructionActive".
// Changes reach the routes at the obstruction set's next update.
//
// Record "CoPathObstruction" (parent Component, factory, tag "Object").
// Ownership: the entity owns the component; the component keeps a weak
// handle of its obstruction, which the set owns. Threads: the simulation
// thread. Failures: without any corner nothing is registered.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class CoPathObstruction : public Component {
public:
  static constexpr const char* kTypeName = "CoPathObstruction";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPathObstruction();
  ~CoPathObstruction() override;

  void OnAttached() override;
  void OnDetached() override;
  void OnPeerAdded(Component* peer) override;

  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  const PoolHandle& GetRegistration() const { return m_registration; }

  bool StartActive = true;
  bool HardObstruction = true;
  bool UsePhysics = false;
  Array<Name> ObstructionPointNames{kMEMTAG_Container};
  Array<EntityRef> ObstructionPoints{kMEMTAG_Container};

private:
  // The corners, in world space, in the order they are given.
  void CollectCorners(Array<vec3>& corners);

  PoolHandle m_registration;
  bool m_active = false;
};
