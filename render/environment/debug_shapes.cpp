#include "render/environment/debug_shapes.h"

#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_debug_render.h"

namespace {

// Never destroyed: its references must not be released after the entity
// handle table has gone at exit.
Array<EntityRef>& DebugEntityList() {
  static auto* list = new Array<EntityRef>(kMEMTAG_Container);
  return *list;
}

// The shape entity at `position` with its transform and debug component
// (null when the debug world or domain is missing).
CoDebugRender* SpawnDebugShape(const vec3& position, Entity** out) {
  *out = nullptr;
  Entity* entity = SpawnEntityInDomain(DebugRenderEntityName(), WORLD_Debug, kKD_Debug);
  if (entity == nullptr) return nullptr;
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  auto* shape = static_cast<CoDebugRender*>(CoDebugRender::GetStaticType()->CreateObject());
  if (transform != nullptr) entity->AddComponent(transform);
  if (shape != nullptr) entity->AddComponent(shape);
  if (transform != nullptr) transform->SetWorldPosition(position);
  EntityRef reference;
  reference.Assign(entity);
  DebugEntityList().PushBack(reference);
  *out = entity;
  return shape;
}

}  // namespace

const Name& DebugRenderEntityName() {
  // Names may be released at any point of exit: the table outlives them.
  static const Name name = Name::Intern("DebugRenderEntity", kNAME_Copy);
  return name;
}

Entity* SpawnEntityInDomain(const Name& prototypeName, s32 world, s32 domain) {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* target = simulation != nullptr ? simulation->GetWorld(world) : nullptr;
  Domain* known = GetKnownDomain(domain);
  if (target == nullptr || known == nullptr) return nullptr;
  const Name held = prototypeName;
  return Entity::Create(held, target, known);
}

Entity* SpawnDebugLine(const vec3& start, const vec3& end, const f32 color[3]) {
  Entity* entity = nullptr;
  if (CoDebugRender* shape = SpawnDebugShape(start, &entity)) {
    shape->renderType = RT_Line;
    shape->LineStart = vec3(0.0f, 0.0f, 0.0f);
    shape->LineEnd = end - start;
    shape->SetColor(vec3(color[0], color[1], color[2]));
  }
  return entity;
}

Entity* SpawnDebugSphere(const f32 centreAndRadius[4], const f32 color[4]) {
  Entity* entity = nullptr;
  const vec3 centre(centreAndRadius[0], centreAndRadius[1], centreAndRadius[2]);
  if (CoDebugRender* shape = SpawnDebugShape(centre, &entity)) {
    shape->renderType = RT_Sphere;
    shape->centre = vec3(0.0f, 0.0f, 0.0f);
    shape->Radius = centreAndRadius[3];
    shape->SetColor(vec3(color[0], color[1], color[2]));
    shape->SetAlpha(color[3]);
  }
  return entity;
}

void ClearDebugEntities() {
  Array<EntityRef>& list = DebugEntityList();
  // QueueDelete marks the entity, so a second clear in the same step (or
  // an entity queued by someone else) is not queued again.
  for (u32 i = 0; i < list.Count(); ++i)
    if (Entity* entity = list[i].Get()) entity->QueueDelete();
  list.Free();
}

Array<EntityRef>& GetDebugEntities() { return DebugEntityList(); }
