/*
 * Turns placement records into live entities. SpawnPlacedObjects lays out one SpawnRecord per
 * placement, publishes the named ones through g_currentSpawnTable and passes the records to
 * CreateLevelEntity. While a prototype is being applied, a reference by name can come back through
 * ResolveSpawningEntity and build a later record early; the record's created and entity fields
 * keep the two routes from building one placement twice. SpawnOccluders stands apart: it assembles
 * its entities from components directly and uses no table.
 */
#include "world/level/placed_objects.h"

#include <cstring>

#include "core/log/log.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "render/environment/co_occluder.h"
#include "world/objects/object_data.h"

namespace {

// Points at a table on the stack of the running SpawnPlacedObjects, so the pointer must not be
// kept past that call.
SpawnTable* g_currentSpawnTable = nullptr;
ObjectsSpawnedHook g_objectsSpawnedHook = nullptr;

SimWorld* WorldOfIndex(s32 index) {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(index) : nullptr;
}

bool IsNavigationPlacementName(const Name& name) {
  const char* text = name.Text();
  // The match is case-sensitive and on the prefix alone: "NAV_" itself counts, "nav_door" does
  // not.
  return text != nullptr && std::strncmp(text, "NAV_", 4) == 0;
}

vec3 PlacementPosition(const PlacementHeader& header, const vec3& offset) {
  return vec3(offset.x + header.position[0], offset.y + header.position[1], offset.z + header.position[2]);
}

quat PlacementRotation(const PlacementHeader& header) {
  return quat(header.rotation[0], header.rotation[1], header.rotation[2], header.rotation[3]);
}

}  // namespace

SpawnTable* CurrentSpawnTable() { return g_currentSpawnTable; }

void SetObjectsSpawnedHook(ObjectsSpawnedHook hook) { g_objectsSpawnedHook = hook; }

void CreateLevelEntity(SpawnRecord& record) {
  const PrototypePlacement* object = record.object;
  if (object->prototype == nullptr) {
    // Marked as done without an entity, so a later look-up of this name fails at once instead of
    // trying again.
    record.created = 1;
    return;
  }
  char context[Log::kContextBufferSize];
  Log::PushContext(context, "Create level entity %s", object->name.Text());
  Entity* entity = Entity::Create(object->name, WorldOfIndex(record.world), record.domain);
  // Stored before the prototype is applied: if applying it leads back to this name,
  // ResolveSpawningEntity finds the entity here and returns it, although created is still 0,
  // instead of building a second one.
  record.entity = entity;
  if (entity != nullptr) {
    entity->SetPlacementId(s32(object->header.placementId));
    object->prototype->Apply(entity, true, PlacementPosition(object->header, record.offset),
                             PlacementRotation(object->header), object->header.scale);
    // The placement decides, not the domain the entity joined.
    entity->SetPersistent((object->header.flags & 0x2u) != 0);
    if (!object->name.IsEmpty()) entity->SetName(object->name);
  }
  record.created = 1;
  Log::PopContext();
}

void SpawnPlacedObjects(const Array<PrototypePlacement*>& objects, const vec3& offset, Domain* domain, WorldType world,
                        Array<EntityRef>* handles) {
  const u32 count = objects.Count();
  // Sized so that every name fits below the table's seven-eighths load.
  SpawnTable table(kMEMTAG_Level);
  // With 14 placements this asks for 17, and 14 of 17 is under seven eighths.
  table.Reserve(count * 8 / 7 + 1);
  Array<SpawnRecord> records(kMEMTAG_Level);
  // Sized once, before an address is taken: the table holds pointers into this array, so it must
  // not grow afterwards.
  records.SetCount(count, true);
  for (u32 i = 0; i < count; ++i) {
    SpawnRecord& record = records[i];
    record.created = 0;
    record.offset = offset;
    record.entity = nullptr;
    record.domain = domain;
    record.object = objects[i];
    record.world = world;
    if (!objects[i]->name.IsEmpty()) table.Set(objects[i]->name, &record);
  }

  // A spawn started from inside another one (a mission or scope built by an
  // entity of this list) must hand the outer table back when it ends, or
  // the outer call's later "NAV_" references would find nothing.
  SpawnTable* outer = g_currentSpawnTable;
  g_currentSpawnTable = &table;
  for (SpawnRecord& record : records)
    if (!IsNavigationPlacementName(record.object->name) && record.created == 0) CreateLevelEntity(record);

  // Collected after the loop, so that "NAV_" entities built on behalf of others are included and
  // the handles follow list order.
  if (handles != nullptr)
    for (SpawnRecord& record : records)
      if (record.entity != nullptr) handles->PushBack(EntityRef::FromEntity(record.entity));

  // Runs while this call's table is still the current one, and for an empty list too.
  if (g_objectsSpawnedHook != nullptr) g_objectsSpawnedHook();
  g_currentSpawnTable = outer;
}

bool ResolveSpawningEntity(const Name& name, Entity*& entity) {
  entity = nullptr;
  if (name.IsEmpty() || g_currentSpawnTable == nullptr) return false;
  SpawnRecord** found = g_currentSpawnTable->Find(name);
  if (found == nullptr) return false;
  SpawnRecord& record = **found;
  // Reached for a record still waiting its turn; the loop in SpawnPlacedObjects later sees created
  // set and passes over it.
  if (record.created == 0 && record.entity == nullptr) CreateLevelEntity(record);
  if (record.entity == nullptr) return false;
  entity = record.entity;
  return true;
}

u32 SpawnOccluders(WorldType world, const Array<OccluderPlacement>& occluders, const vec3& offset, Domain* domain,
                   Array<EntityRef>* handles) {
  SimWorld* simWorld = WorldOfIndex(world);
  static const Name occluderName = Name::Intern("Occluder", kNAME_Static);
  u32 processed = 0;
  for (const OccluderPlacement& occluder : occluders) {
    // Counted before creation is tried, so the result is the list's length even when an entity
    // could not be made.
    ++processed;
    auto* entity = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
    if (entity == nullptr) continue;
    entity->SetPrototypeName(occluderName);
    entity->SetWorld(simWorld);
    if (domain != nullptr) domain->AddEntity(entity);
    entity->SetPlacementId(s32(occluder.header.placementId));

    auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    if (transform != nullptr) {
      transform->SetLocalTransform(PlacementPosition(occluder.header, offset), PlacementRotation(occluder.header));
      entity->AddComponent(transform);
    }
    auto* component = static_cast<CoOccluder*>(CoOccluder::GetStaticType()->CreateObject());
    if (component != nullptr) {
      component->SetBox(occluder.matrix, occluder.halfExtents);
      // Each flag is shifted down to 0 or 1: flags of 0x10 give ObjectOccluder 0 and
      // ShadowOccluder 1.
      component->ObjectOccluder = (occluder.header.flags >> 3) & 1u;
      component->ShadowOccluder = (occluder.header.flags >> 4) & 1u;
      entity->AddComponent(component);
    }
    if (handles != nullptr) handles->PushBack(EntityRef::FromEntity(entity));
  }
  return processed;
}
