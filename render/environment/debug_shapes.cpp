#include "render/environment/debug_shapes.h"

#include <vector>

#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

struct DebugShapeEntry {
  EntityRef entity;
  DebugShape shape;
};

// Never destroyed: its references must not be released after the entity
// handle table has gone at exit.
std::vector<DebugShapeEntry>& DebugShapeList() {
  static auto* list = new std::vector<DebugShapeEntry>;
  return *list;
}

Entity* CreateDebugShapeEntity(const DebugShape& shape, const char* prototypeName) {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Debug) : nullptr;
  if (world == nullptr) return nullptr;
  Domain* domain = FindDomain(Name::Intern("Debug", kNAME_Copy));
  Entity* entity = Entity::Create(Name::Intern(prototypeName, kNAME_Copy), world, domain);
  if (entity == nullptr) return nullptr;
  if (auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType())))
    transform->SetWorldPosition(shape.start);
  DebugShapeEntry entry;
  entry.entity.Assign(entity);
  entry.shape = shape;
  DebugShapeList().push_back(std::move(entry));
  return entity;
}

}  // namespace

Entity* CreateDebugLineEntity(const vec3& start, const vec3& end, const f32 color[3]) {
  DebugShape shape{DebugShape::kLine, start, end, 0.0f, {color[0], color[1], color[2], 1.0f}};
  return CreateDebugShapeEntity(shape, "DebugLine");
}

Entity* CreateDebugSphereEntity(const vec3& centre, f32 radius, const f32 color[4]) {
  DebugShape shape{DebugShape::kSphere, centre, centre, radius, {color[0], color[1], color[2], color[3]}};
  return CreateDebugShapeEntity(shape, "DebugSphere");
}

void ClearDebugShapeEntities() {
  std::vector<DebugShapeEntry>& list = DebugShapeList();
  for (DebugShapeEntry& entry : list)
    if (Entity* entity = entry.entity.Get()) entity->QueueDelete();
  list.clear();
}

u32 GetDebugShapeCount() { return u32(DebugShapeList().size()); }

const DebugShape* GetDebugShape(u32 index, Entity** entity) {
  std::vector<DebugShapeEntry>& list = DebugShapeList();
  if (index >= list.size()) return nullptr;
  if (entity != nullptr) *entity = list[index].entity.Get();
  return &list[index].shape;
}
