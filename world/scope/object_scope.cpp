/*
 * Turns the object data of one area into live content at a scope's position and takes it away
 * again. Placed prototypes and occluders go into a domain the scope makes for itself; effects,
 * lights and sounds are tracked in tables by placement id; collision elements become static rigid
 * bodies. Effects and static bodies each have a flag that blocks a second spawn until their
 * release, and the destructor releases both before the domain. The difference functions work
 * without a scope: they compare two sets of object data by placement id, then delete and spawn
 * what changed.
 */
#include "world/scope/object_scope.h"

#include <lua.h>

#include <algorithm>
#include <cstdio>

#include "core/memory/memory.h"
#include "core/math/quat.h"
#include "effects/co_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/sound_cue.h"
#include "physics/co_dummy_physics.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/physics_world.h"
#include "physics/rigid_body.h"
#include "resource/instances/rs_instance_mgr.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_commands.h"
#include "world/level/placed_objects.h"
#include "world/objects/object_data.h"

namespace {

// Every scope alive, so that a pointer handed in by a script is checked
// before it is deleted.
Array<ObjectScope*>& LiveObjectScopes() {
  // A function-local static is built on first use, so the list exists when the first scope
  // constructor adds itself, whatever the order of static initialisation.
  static Array<ObjectScope*> scopes(kMEMTAG_Level);
  return scopes;
}

// Null when there is no simulation manager, so callers must be ready for a missing world.
SimWorld* ScopeWorld(s32 index) {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(index) : nullptr;
}

// The scope's offset is a plain translation: it never turns or scales a placement, which is why
// the stored rotation can be used unchanged.
vec3 ScopePlacementPosition(const PlacementHeader& header, const vec3& origin) {
  return vec3(origin.x + header.position[0], origin.y + header.position[1], origin.z + header.position[2]);
}

quat ScopePlacementRotation(const PlacementHeader& header) {
  return quat(header.rotation[0], header.rotation[1], header.rotation[2], header.rotation[3]);
}

// Room for the new entries before the loop inserts them: (count / 10 +
// old entries) at seven-eighths load. A table never shrinks here.
template <class V>
void ReserveScopeTable(HashTable<s32, V>& table, u32 placementCount, u32 oldCount) {
  // Integer arithmetic: 200 placements and 15 old entries give (20 + 15) * 8 / 7 + 1 = 41. The
  // added 1 makes up for the division rounding down and keeps the result above zero.
  const u32 wanted = (placementCount / 10 + oldCount) * 8 / 7 + 1;
  if (wanted > table.Capacity()) table.Reserve(wanted);
}

// Moves the live entity of `id` from old to new; false when old has none.
bool KeepScopeEntity(ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 id) {
  // A reference whose entity has died counts as not held, so the caller makes a new entity for
  // that placement.
  EntityRef* held = oldTable.Find(id);
  if (held == nullptr || !held->IsValid()) return false;
  // Copied before the removal because held points into the old table. Removing before setting also
  // lets both parameters be the same table, as SpawnEffects passes them.
  EntityRef kept = *held;
  oldTable.Remove(id);
  newTable.Set(id, kept);
  return true;
}

// A named entity with a transform at position + placement position.
Entity* CreateScopeEntity(const char* format, const PlacementHeader& header, const Name& name, const vec3& position,
                          SimWorld* world, Domain* domain) {
  // The format must take an integer and then a string: "FX%i_%s" with id 7 and scope name Harbor
  // gives FX7_Harbor. Longer results are cut to 255 characters, and a name without text adds
  // nothing after the underscore. The id is printed signed, like the table keys, so 0xFFFFFFFF
  // appears as -1.
  char text[256];
  std::snprintf(text, sizeof(text), format, s32(header.placementId), name.Text() != nullptr ? name.Text() : "");
  const Name entityName = Name::Intern(text);
  Entity* entity = Entity::Create(entityName, world, domain);
  if (entity == nullptr) return nullptr;
  entity->SetName(entityName);
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  // Without a transform the entity is still returned and tracked; it just has no placement in the
  // world.
  if (transform != nullptr) {
    entity->AddComponent(transform);
    transform->SetWorldTransform(ScopePlacementPosition(header, position), ScopePlacementRotation(header));
  }
  return entity;
}

// The light records of a placement. The placement holds them in the
// light's own layout; the fields the file does not carry (the tint and the
// shader) start at the records' defaults.
void CopyLightRecords(const LightPlacement& light, LightParams& common, PointLightParams& point,
                      ProjectedLightParams& projected) {
  // All three records are filled whatever the kind of light; SpawnScopeLights then picks the point
  // or the projected one. The reserved words of the placement are not carried over, and
  // OuterRadius becomes the point light's Radius.
  common.Position = vec3(light.Position[0], light.Position[1], light.Position[2]);
  common.Color = vec3(light.Color[0], light.Color[1], light.Color[2]);
  common.Brightness = light.Brightness;
  common.FlickerRate = light.FlickerRate;
  common.FlickerScale = light.FlickerScale;
  common.ShadowAttenuation = light.ShadowAttenuation;
  common.SpecularIntensity = light.SpecularIntensity;
  common.AllowSubtractiveBlend = light.AllowSubtractiveBlend != 0;
  common.AffectStaticOnly = light.AffectStaticOnly != 0;
  point.InnerColor = vec3(light.InnerColor[0], light.InnerColor[1], light.InnerColor[2]);
  point.InnerBrightness = light.InnerBrightness;
  point.InnerRadius = light.InnerRadius;
  point.Radius = light.OuterRadius;
  projected.Texture = RsRef<Texture>(light.Texture.Handle());
  projected.ProjectionVector = vec3(light.ProjectionVector[0], light.ProjectionVector[1], light.ProjectionVector[2]);
  projected.UpVector = vec3(light.UpVector[0], light.UpVector[1], light.UpVector[2]);
  projected.Diameter = light.Diameter;
  projected.FarDistance = light.FarDistance;
  projected.NearDistance = light.NearDistance;
  projected.FadeInDistance = light.FadeInDistance;
  projected.FieldOfView = light.FieldOfView;
}

// Expects exactly one light userdata. Wrong arguments and pointers that are not in the live list
// are ignored without a Lua error, and no value is returned in either case.
int DestroyObjectScopeScript(lua_State* state) {
  if (lua_gettop(state) != 1 || !lua_islightuserdata(state, 1)) return 0;
  auto* pointer = static_cast<ObjectScope*>(lua_touserdata(state, 1));
  Array<ObjectScope*>& scopes = LiveObjectScopes();
  // The pointer is only compared here, not dereferenced, so a scope that is already gone can be
  // passed in. The destructor takes the scope off the list, which makes a repeated call with the
  // same pointer do nothing.
  if (std::find(scopes.begin(), scopes.end(), pointer) == scopes.end()) return 0;
  delete pointer;
  return 0;
}

}  // namespace

RTTIType* ObjectScope::GetStaticType() {
  return StaticTypeRecord<ObjectScope>(&RTTIObject::GetStaticType, &ClassFactory<ObjectScope>,
                                       &ObjectScope::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ObjectScope::GetAttributes() { return RTTIObject::GetAttributes(); }

// A scope made this way has no object data until some is assigned, so the spawn methods that read
// m_data return early.
ObjectScope::ObjectScope() : m_position(0, 0, 0) {
  Type = GetStaticType();
  m_sceneKey[0] = kSceneKey_UnnamedScope;
  m_sceneKey[1] = kSceneKey_UnnamedScope;
  LiveObjectScopes().PushBack(this);
}

ObjectScope::ObjectScope(RsRef<ObjectData> data, const Name& name) : m_name(name), m_position(0, 0, 0), m_data(data) {
  Type = GetStaticType();
  // The scene key pairs a named or unnamed marker with the data's row. The same key is used to
  // add, attach and detach in the scene graph, so it must not change while the scope's visuals are
  // queued or shown.
  m_sceneKey[0] = name.IsEmpty() ? kSceneKey_UnnamedScope : kSceneKey_NamedScope;
  m_sceneKey[1] = s32(data.Row());
  LiveObjectScopes().PushBack(this);
}

// Effects and static bodies go first, while the tables and handles they are released through still
// exist; both calls do nothing if their flag is not set.
ObjectScope::~ObjectScope() {
  ReleaseEffects();
  ReleaseStaticObjects();
  // The domain may have been destroyed or released elsewhere. IsLiveDomain has to come before
  // IsReleased, because the pointer may only be followed once it is known to be live.
  if (m_domain != nullptr && IsLiveDomain(m_domain) && !m_domain->IsReleased()) m_domain->Release();
  m_domain = nullptr;
  LiveObjectScopes().RemoveValue(this);
}

// Meant to run once per scope: each call makes a new domain, and the destructor releases just the
// one m_domain holds. The domain is created as soon as the data loads, even if both lists are
// empty.
void ObjectScope::CreatePlacedObjects() {
  if (!m_data.IsValid()) return;
  const ObjectData* data = GetObjectData(m_data);
  if (data == nullptr) return;
  m_domain = new Domain(m_name);
  if (m_domain == nullptr) return;
  if (data->prototypes.Count() != 0) SpawnPlacedObjects(data->prototypes, m_position, m_domain, WORLD_Game);
  if (data->occluders.Count() != 0) SpawnOccluders(WORLD_Game, data->occluders, m_position, m_domain);
}

void ObjectScope::SpawnVisualsAndEffects() {
  // The object is queued under the scene key before SpawnEffects queues the attachment of the data
  // to that same key.
  if (SceneGraph* scene = SceneGraph::Get()) scene->QueueAddObject(m_position, m_sceneKey, nullptr, 0);
  SpawnEffects(m_name, GetKnownDomain(kKD_Terrain));
}

void ObjectScope::SpawnEffects(const Name& name, Domain* domain) {
  if (!m_data.IsValid()) return;
  const ObjectData* data = GetObjectData(m_data);
  // The flag is set after the data has loaded, so a failed load leaves the scope free to try again
  // later.
  if (data == nullptr || m_effectsSpawned) return;
  m_effectsSpawned = 1;
  // The same table serves as old and new here: placements that still have a live entity keep it,
  // and the rest are created. Effects live in the effects world, lights in the game world.
  if (data->effects.Count() != 0)
    SpawnScopeFX(data->effects, domain, name, m_position, m_effects, m_effects, WORLD_FX);
  if (data->lights.Count() != 0)
    SpawnScopeLights(data->lights, domain, name, m_position, m_lights, m_lights, WORLD_Game);
  if (data->sounds.Count() != 0) SpawnScopeSounds(data->sounds, m_position, m_sounds, m_sounds, 0);
  if (SceneGraph* scene = SceneGraph::Get()) scene->QueueAttachInstance(m_data.Handle(), m_sceneKey, m_position, 0);
}

// Clearing the flag at once makes a second call harmless and lets SpawnEffects run again
// afterwards.
void ObjectScope::ReleaseEffects() {
  if (!m_effectsSpawned) return;
  m_effectsSpawned = 0;
  for (ScopeEntityTable* table : {&m_effects, &m_lights}) {
    // The tables hold references, not pointers, so entities that died in the meantime come back
    // null and are skipped.
    for (auto it = table->Begin(); it.IsValid(); table->Next(it))
      if (Entity* entity = it.Value().Get()) entity->QueueDelete();
    table->Clear();
  }
  for (auto it = m_sounds.Begin(); it.IsValid(); m_sounds.Next(it))
    SoundInstance::Stop(SoundInstance::Resolve(it.Value()), true);
  m_sounds.Clear();
  if (SceneGraph* scene = SceneGraph::Get()) scene->QueueDetachInstance(m_sceneKey, 0);
}

namespace {

// Keeps the entity of every placement the old table holds (moved to the
// new table) and makes the others, each named by `format` and given its
// components by `addComponents`; the count made.
template <class Placement, class AddComponents>
u32 SpawnScopeEntities(const Array<Placement>& placements, const char* format, Domain* domain, const Name& name,
                       const vec3& position, ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 worldIndex,
                       AddComponents addComponents) {
  // With separate tables, what remains in the old one afterwards is either not in the placement
  // list or no longer alive, and the caller can dispose of it. With one shared table, a second
  // placement with the same id finds the entity just made and adds none.
  SimWorld* world = ScopeWorld(worldIndex);
  ReserveScopeTable(newTable, placements.Count(), oldTable.Count());
  u32 created = 0;
  for (const Placement& placement : placements) {
    const s32 id = s32(placement.header.placementId);
    if (KeepScopeEntity(oldTable, newTable, id)) continue;
    Entity* entity = CreateScopeEntity(format, placement.header, name, position, world, domain);
    // A placement whose entity cannot be created gets no table entry, so a later spawn tries it
    // again.
    if (entity == nullptr) continue;
    // A component that cannot be allocated does not undo the entity: it is still counted and
    // stored, and later calls keep it as it is.
    addComponents(placement, *entity);
    ++created;
    newTable.Set(id, EntityRef::FromEntity(entity));
  }
  return created;
}

}  // namespace

u32 SpawnScopeFX(const Array<EffectPlacement>& placements, Domain* domain, const Name& name, const vec3& position,
                 ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 worldIndex) {
  return SpawnScopeEntities(placements, "FX%i_%s", domain, name, position, oldTable, newTable, worldIndex,
                            [](const EffectPlacement& placement, Entity& entity) {
                              // The placement's scale goes to the effect component, since
                              // CreateScopeEntity applies just position and rotation.
                              auto* effect = new CoEffect(RsRef<Effect>(placement.effect.Handle()),
                                                          kEB_LoopOnComplete, placement.header.scale);
                              if (effect == nullptr) return;
                              if (placement.visualType != -1) effect->SetVisualType(placement.visualType);
                              entity.AddComponent(effect);
                            });
}

u32 SpawnScopeLights(const Array<LightPlacement>& placements, Domain* domain, const Name& name, const vec3& position,
                     ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 worldIndex) {
  return SpawnScopeEntities(
      placements, "Light%i_%s", domain, name, position, oldTable, newTable, worldIndex,
      [](const LightPlacement& placement, Entity& entity) {
        LightParams common;
        PointLightParams point;
        ProjectedLightParams projected;
        CopyLightRecords(placement, common, point, projected);
        if (placement.IsProjected()) {
          // Memory is taken under the component type's own tag and the light is constructed in
          // place. Mind the argument order: the projected light takes the common record first, the
          // point light takes it last.
          void* memory = MemNew(sizeof(CoProjectedLight), CoProjectedLight::GetStaticType()->MemTag);
          if (memory == nullptr) return;
          auto* light = ::new (memory) CoProjectedLight(common, projected);
          entity.AddComponent(light);
        } else {
          void* memory = MemNew(sizeof(CoPointLight), CoPointLight::GetStaticType()->MemTag);
          if (memory == nullptr) return;
          auto* light = ::new (memory) CoPointLight(point, common);
          entity.AddComponent(light);
        }
      });
}

u32 SpawnScopeSounds(const Array<SoundPlacement>& placements, const vec3& position, ScopeSoundTable& oldTable,
                     ScopeSoundTable& newTable, s32 soundFlag) {
  u32 started = 0;
  for (const SoundPlacement& placement : placements) {
    const s32 id = s32(placement.header.placementId);
    // Unlike entities, a sound is kept on its id alone, without asking whether it still plays; one
    // that has ended is therefore not started again until its entry is cleared.
    if (PoolHandle* held = oldTable.Find(id)) {
      const PoolHandle kept = *held;
      oldTable.Remove(id);
      newTable.Set(id, kept);
      continue;
    }
    SoundCue cue;
    cue.Name = placement.cue;
    PoolHandle handle;
    PlaySoundEventAt(ScopePlacementPosition(placement.header, position), cue, handle, soundFlag);
    ++started;
    newTable.Set(id, handle);
  }
  return started;
}

namespace {

// The ids must be sorted ascending for the binary search. Matching entities are appended to
// toDelete but also stay in the existing list.
void AppendLiveEntitiesOfIds(Array<EntityRef>& existing, const Array<s32>& removedIds, Array<EntityRef>& toDelete) {
  for (EntityRef& ref : existing) {
    Entity* entity = ref.Get();
    if (entity == nullptr) continue;
    if (std::binary_search(removedIds.begin(), removedIds.end(), entity->GetPlacementId()))
      toDelete.PushBack(EntityRef::FromEntity(entity));
  }
}

}  // namespace

// Matching goes by placement id alone: a placement that keeps its id but changes its position or
// prototype is neither deleted nor created. For source ids 3, 5, 5, 9 and target ids 5, 12,
// placement 12 is created, 5 survives, and live entities with ids 3 and 9 are deleted. The
// placements in toCreate point into the target data, which must stay loaded until they are
// spawned.
void ComputeObjectDifference(const Array<const ObjectData*>& source, const Array<const ObjectData*>& target,
                             Array<EntityRef>& toDelete, Array<PrototypePlacement*>& toCreate,
                             Array<EntityRef>& existing) {
  bool sourceHasData = false;
  for (const ObjectData* data : source) sourceHasData |= data != nullptr;
  // With nothing to compare against, the whole target is new and no entity is marked for deletion.
  if (!sourceHasData) {
    for (const ObjectData* data : target)
      if (data != nullptr)
        for (PrototypePlacement* placement : data->prototypes) toCreate.PushBack(placement);
    return;
  }
  Array<s32> sourceIds(kMEMTAG_Level);
  for (const ObjectData* data : source)
    if (data != nullptr)
      for (const PrototypePlacement* placement : data->prototypes) sourceIds.PushBack(s32(placement->header.placementId));
  std::sort(sourceIds.begin(), sourceIds.end());

  Array<s32> surviving(kMEMTAG_Level);
  for (const ObjectData* data : target) {
    if (data == nullptr) continue;
    for (PrototypePlacement* placement : data->prototypes) {
      const s32 id = s32(placement->header.placementId);
      if (!std::binary_search(sourceIds.begin(), sourceIds.end(), id)) {
        toCreate.PushBack(placement);
        continue;
      }
      // Keeps the surviving ids sorted and unique. The position is saved as an index because
      // PushBack may move the storage. Inserting 5 into 2, 9 gives index 1, then 2, 9, 5, and the
      // rotation turns that into 2, 5, 9.
      s32* at = std::lower_bound(surviving.begin(), surviving.end(), id);
      if (at == surviving.end() || *at != id) {
        const u32 index = u32(at - surviving.begin());
        surviving.PushBack(id);
        std::rotate(surviving.begin() + index, surviving.end() - 1, surviving.end());
      }
    }
  }
  Array<s32> removed(kMEMTAG_Level);
  // The source ids are sorted, so duplicates are adjacent and comparing with the last removed id
  // is enough to drop them. The result stays sorted, as the search in AppendLiveEntitiesOfIds
  // needs.
  for (s32 id : sourceIds)
    if (!std::binary_search(surviving.begin(), surviving.end(), id) && (removed.Count() == 0 || removed.Back() != id))
      removed.PushBack(id);
  AppendLiveEntitiesOfIds(existing, removed, toDelete);
}

void ComputeDataDifference(const ObjectData* source, const ObjectData* target, Array<EntityRef>& toDelete,
                           Array<PrototypePlacement*>& toCreate, Array<EntityRef>& existing) {
  // Null becomes an empty list: without a source everything in the target is created, and without
  // a target every source id counts as removed.
  Array<const ObjectData*> sourceList(kMEMTAG_Level);
  Array<const ObjectData*> targetList(kMEMTAG_Level);
  if (source != nullptr) sourceList.PushBack(source);
  if (target != nullptr) targetList.PushBack(target);
  ComputeObjectDifference(sourceList, targetList, toDelete, toCreate, existing);
}

void ApplyObjectDifference(Array<EntityRef>& toDelete, const Array<PrototypePlacement*>& toCreate, Domain* domain,
                           const vec3& offset) {
  for (EntityRef& ref : toDelete) {
    Entity* entity = ref.Get();
    if (entity == nullptr) continue;
    // The entity leaves its domain before its deletion is queued, so the domain does not go on
    // listing it.
    if (Domain* owner = entity->GetDomain()) owner->RemoveEntity(entity);
    entity->QueueDelete();
  }
  // Queued deletions in the game world are carried out now, so the replaced entities are gone
  // before the new placements spawn.
  if (SimWorld* game = ScopeWorld(WORLD_Game)) game->FlushDeletions();
  if (toCreate.Count() != 0) SpawnPlacedObjects(toCreate, offset, domain, WORLD_Game);
}

void RegisterObjectScopeScriptBindings() {
  // Guards against appending the same binding twice.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_debugScriptBindings.Append("DestroyObjectScope", &DestroyObjectScopeScript);
}

void ObjectScope::SpawnStaticObjectsFromData() {
  // Checked before GetObjectData, which may block on a load.
  if (!m_data.IsValid() || m_staticSpawned) return;
  const ObjectData* data = GetObjectData(m_data);
  if (data == nullptr) return;
  SpawnStaticObjects(data->collision, WORLD_Game, GetKnownDomain(kKD_Terrain), m_name);
}

void ObjectScope::SpawnStaticObjects(RsRef<CollisionShape> collision, s32 worldIndex, Domain* domain,
                                     const Name& name) {
  // A second spawn would lose the first set of bodies.
  if (!collision.IsValid() || m_staticSpawned) return;
  Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
  if (resources == nullptr) return;
  const RsTypeDescriptor* descriptor = RsTypeOf<CollisionShape>::Descriptor();
  // On success this lock is held until ReleaseStaticObjects, because the bodies are built on the
  // shapes inside the resource. The exit for a shape without elements gives it back at once.
  auto* shape = static_cast<CollisionShape*>(resources->Lock(collision.Row(), descriptor));
  const Array<CollisionShapeElement>* elements = GetCollisionShapeElements(shape);
  if (elements == nullptr) {
    resources->Unlock(collision.Row(), descriptor);
    return;
  }

  SimWorld* world = ScopeWorld(worldIndex);
  char text[256];
  std::snprintf(text, sizeof(text), "StaticObjs_%s", name.Text() != nullptr ? name.Text() : "");
  const Name entityName = Name::Intern(text);
  Entity* entity = Entity::Create(entityName, world, domain);
  if (entity != nullptr) entity->SetName(entityName);
  // The physics layer works in tile-local space; while the origin has not
  // moved that is world space.
  const vec3 origin = m_position;

  CoDummyPhysics* holder = nullptr;
  // The bodies do not depend on the entity: if it or its holder cannot be made, they are still
  // created, added to the physics world and tracked in m_staticBodies.
  if (entity != nullptr) {
    holder = static_cast<CoDummyPhysics*>(CoDummyPhysics::GetStaticType()->CreateObject());
    if (holder != nullptr) entity->AddComponent(holder);
  }
  for (const CollisionShapeElement& element : *elements) {
    BodyTransform transform = element.transform;
    // Only the origin moves; the element keeps its rotation. An element at (2, 0, 1) in a scope at
    // (100, 0, 50) ends up at (102, 0, 51).
    transform.origin = transform.origin + origin;
    btRigidBody* body = CreateStaticRigidBody(transform, element.shape);
    if (body == nullptr) continue;
    if (holder != nullptr) holder->AddBody(body);
    m_staticBodies.PushBack(body);
  }
  if (entity != nullptr) {
    auto* place = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    if (place != nullptr) {
      entity->AddComponent(place);
      place->SetWorldPosition(m_position);
    }
  }
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  if (physics != nullptr)
    for (btRigidBody* body : m_staticBodies) physics->AddRigidBody(body, kStaticBodyGroup, kStaticBodyMask);

  // Release needs the same resource row to unlock and the same world to remove the bodies from, so
  // both are remembered. The flag is set last: the early returns above leave nothing to release.
  m_staticData = collision;
  m_staticEntity.Assign(entity);
  m_staticWorld = worldIndex;
  m_staticSpawned = 1;
}

void ObjectScope::ReleaseStaticObjects() {
  if (!m_staticSpawned) return;
  if (Entity* entity = m_staticEntity.Get()) {
    // The holder drops its bodies first, so the entity, whose deletion is only queued, does not
    // keep pointers to bodies deleted below.
    if (auto* holder = static_cast<CoDummyPhysics*>(entity->GetComponentOfType(CoDummyPhysics::GetStaticType())))
      holder->ClearBodies();
    entity->QueueDelete();
  }
  m_staticEntity.Release();
  SimWorld* world = ScopeWorld(m_staticWorld);
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  for (btRigidBody* body : m_staticBodies) {
    // A body must leave the physics world before it is deleted, or the world would keep a dangling
    // pointer. If the world is already gone, the bodies are still deleted.
    if (physics != nullptr) physics->RemoveRigidBody(body);
    DeleteRigidBody(body);
  }
  m_staticBodies.SetCount(0);
  // Unlocked only after the bodies are deleted, since they use the resource's shapes.
  if (Rs_InstanceMgr* resources = Rs_InstanceMgr::Get())
    resources->Unlock(m_staticData.Row(), RsTypeOf<CollisionShape>::Descriptor());
  m_staticData = RsRef<CollisionShape>();
  m_staticSpawned = 0;
}
