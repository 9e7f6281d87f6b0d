// Placed objects: the instantiation of an object data's prototype
// placements and occluders into a simulation world, used by the level's
// global objects, object scopes, terrain tiles, missions and the battle
// arena.
//
// SpawnPlacedObjects creates one entity per placement that has a
// prototype, in list order, except the placements named "NAV_...": those
// are made only when another object of the same call refers to them by
// Name while it is being built (ResolveSpawningEntity), and at most once.
// While a call runs, its Name -> SpawnRecord table is CurrentSpawnTable(),
// so that references read from text find the entity of the right record; a
// repeated Name resolves to the later placement. A call made while another
// runs replaces the table for its own duration and gives the outer call's
// table back when it returns. After the entities exist, the game rules'
// objects-spawned hook runs (when one is installed).
//
// Ownership: the entities belong to the domain given (and their world);
// handle arrays receive counted references. Threads: the main thread.
// Failures: a placement without prototype yields no entity; a null domain
// yields no entities (Entity::Create refuses it).
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_world.h"

class Domain;
class Entity;
struct OccluderPlacement;
struct PrototypePlacement;

// One placement while its list is being spawned.
struct SpawnRecord {
  u8 created = 0;
  vec3 offset{0, 0, 0};
  Entity* entity = nullptr;
  Domain* domain = nullptr;
  const PrototypePlacement* object = nullptr;
  WorldType world = WORLD_Game;
};

using SpawnTable = HashTable<Name, SpawnRecord*>;

// The table of the SpawnPlacedObjects call in progress, or null.
SpawnTable* CurrentSpawnTable();

// Creates the entities of `objects` at `offset` in `domain` and the world
// `world`; appends a counted reference of every entity made to `handles`
// when given.
void SpawnPlacedObjects(const Array<PrototypePlacement*>& objects, const vec3& offset, Domain* domain, WorldType world,
                        Array<EntityRef>* handles = nullptr);
// One entity per occluder, unnamed, with a transform and a CoOccluder
// (bit 3 of the flags: occludes objects; bit 4: occludes shadows). The
// number of occluders processed.
u32 SpawnOccluders(WorldType world, const Array<OccluderPlacement>& occluders, const vec3& offset, Domain* domain,
                   Array<EntityRef>* handles = nullptr);
// Builds the record's entity from its placement (no entity when the
// placement has no prototype) and marks the record created.
void CreateLevelEntity(SpawnRecord& record);

// The by-name step of the spawn in progress: when `name` is in
// CurrentSpawnTable(), its entity (created now when it was not yet) and
// true; false when no spawn runs or the name is not in it.
bool ResolveSpawningEntity(const Name& name, Entity*& entity);

// Run once per SpawnPlacedObjects after its entities exist: the rules of
// the current game session are told (GameRules::OnObjectsSpawned). Null
// (the start state) runs nothing.
using ObjectsSpawnedHook = void (*)();
void SetObjectsSpawnedHook(ObjectsSpawnedHook hook);
