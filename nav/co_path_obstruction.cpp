/*
 * Turns corner entities, or the bottom of a physics box, into a world-space polygon and registers
 * it with the path obstruction set while the component is active. Attaching, detaching and the
 * arrival of a physics component all go through SetActive, which gathers the corners with
 * CollectCorners and keeps the handle the set returns. The corners are read at activation only, so
 * an entity that moves afterwards keeps its old polygon until the component is switched off and
 * on.
 */
#include "nav/co_path_obstruction.h"

#include "core/math/bounds.h"
#include "core/math/quat.h"
#include "nav/path_obstruction.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/values/reference_value_kinds.h"
#include "physics/co_physics.h"

namespace {

void CoPathObstructionAttributeTable(Array<Attribute*>& list) {
  using C = CoPathObstruction;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StartActive), "StartActive");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, HardObstruction), "HardObstruction")
      ->SetDescription(
          "A 'hard' obstruction will actually prevent movement through it.                        A soft obstruction "
          "will only make the path cost more expensive,                        making it more likely to be avoided.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, UsePhysics), "UsePhysics");
  AddReferenceAttribute<Array<EntityRef>>(list, KW_ATTRIBUTE_OFFSET(C, ObstructionPoints), "ObstructionPoints");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, ObstructionPointNames), "ObstructionPointNames");
}

}  // namespace

RTTIType* CoPathObstruction::GetStaticType() {
  return StaticTypeRecord<CoPathObstruction>(&Component::GetStaticType, &ClassFactory<CoPathObstruction>,
                                             &CoPathObstruction::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoPathObstruction::GetAttributes() {
  return ClassAttributeList<CoPathObstruction, Component>(&CoPathObstructionAttributeTable);
}

CoPathObstruction::CoPathObstruction() { Type = GetStaticType(); }

CoPathObstruction::~CoPathObstruction() {
  ObstructionPoints.Free();
  ObstructionPointNames.Free();
}

void CoPathObstruction::OnAttached() {
  // With UsePhysics the box may not exist yet at this point, so activation is left to OnPeerAdded.
  if (StartActive && !UsePhysics) SetActive(true);
}

void CoPathObstruction::OnDetached() { SetActive(false); }

void CoPathObstruction::OnPeerAdded(Component* peer) {
  if (peer == nullptr || !IsA(peer->GetType(), CoPhysics::GetStaticType())) return;
  // A second physics component changes nothing, because SetActive returns when the state is
  // already the wanted one.
  if (StartActive && UsePhysics) SetActive(true);
}

void CoPathObstruction::CollectCorners(Array<vec3>& corners) {
  Entity* owner = GetOwner();
  if (!UsePhysics) {
    // Names are looked up only while the list of points is empty; what they find is stored there,
    // so a later activation reuses it.
    if (ObstructionPoints.IsEmpty()) {
      SimulationManager* manager = SimulationManager::Get();
      for (const Name& name : ObstructionPointNames) {
        Entity* found = manager != nullptr ? manager->FindEntityByName(name) : nullptr;
        if (found != nullptr) ObstructionPoints.PushBack(EntityRef::FromEntity(found));
      }
    }
    for (EntityRef& point : ObstructionPoints) {
      Entity* entity = point.Get();
      CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
      if (transform != nullptr) corners.PushBack(transform->GetWorldPosition());
    }
    return;
  }
  CoPhysics* physics = owner != nullptr ? owner->GetComponent<CoPhysics>() : nullptr;
  if (physics == nullptr) return;
  const Box3& box = physics->GetLocalBoundsCached();
  const f32 y = box.min.y;
  // Goes around the bottom face so that neighbours in the list share an edge: a box from (-1, 0,
  // -2) to (1, 3, 2) gives (1, 0, 2), (1, 0, -2), (-1, 0, -2), (-1, 0, 2).
  const vec3 local[4] = {vec3(box.max.x, y, box.max.z), vec3(box.max.x, y, box.min.z),
                         vec3(box.min.x, y, box.min.z), vec3(box.min.x, y, box.max.z)};
  const quat rotation = physics->GetWorldRotation();
  const vec3 position = physics->GetWorldPosition();
  // Rotation comes first, about the body's own origin; adding the position before it would swing
  // the corner around the world origin.
  for (const vec3& corner : local) corners.PushBack(quat::Rotate(rotation, corner) + position);
}

void CoPathObstruction::SetActive(bool active) {
  if (m_active == active) return;
  // Set before the corners are known: when none are found the component still counts as active,
  // and only switching it off and on looks for them again.
  m_active = active;
  PathObstructionSet& set = GetPathObstructionSet();
  if (!active) {
    set.Unregister(m_registration);
    return;
  }
  // One that is on its way out (switched off and on again before the set's
  // update) does not stand for this activation.
  if (set.IsRegistered(m_registration)) return;
  Array<vec3> corners{kMEMTAG_HLG};
  CollectCorners(corners);
  if (corners.IsEmpty()) return;
  m_registration = set.Register(corners.Data(), corners.Count(), HardObstruction);
}
