// ObjectScope: one instantiation of an ObjectData at a position in the game
// world. It owns what it makes from the data: a domain with the entities of
// the prototype placements and occluders, one entity holding every static
// collision body, the effect and light entities and the sounds (each kept
// by placement id), and the visual object handed to the scene graph.
//
// Each group is spawned and released on its own, so a tile or a trigger can
// keep its objects while their resources come and go; the spawned flags
// make every spawn and release idempotent. Terrain tiles derive from it;
// scope triggers make free-standing scopes; the far view and the battle
// arena use SpawnScopeFX / SpawnScopeLights / SpawnScopeSounds on tables of
// their own.
//
// ComputeObjectDifference / ComputeDataDifference / ApplyObjectDifference
// let a game-state switch replace one object data by another, creating
// only the placements that are new and deleting only those that went.
//
// Ownership: the scope owns its domain (released with it), its static
// entity and bodies, the effect and light entities and the sounds; it holds
// a lock on the static collision data while the statics exist.
// Threads: the main thread (inside the game world's step, tile streaming
// and level loading).
// Failures: an invalid data handle or data that cannot be fetched makes the
// spawns do nothing; collision data without elements leaves the statics
// unspawned and the data unlocked.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"
#include "audio/sound_service.h"

class Domain;
class Entity;
class btRigidBody;
struct CollisionShape;
struct ObjectData;
struct PrototypePlacement;
struct EffectPlacement;
struct LightPlacement;
struct SoundPlacement;

// The scene graph's first key word of a scope's visual object.
constexpr s32 kSceneKey_NamedScope = -12;
constexpr s32 kSceneKey_UnnamedScope = -128;

// The collision group and mask every static body of a scope is added with.
constexpr s32 kStaticBodyGroup = 0;
constexpr s32 kStaticBodyMask = 10;
// Static object, plus the engine's static-placement flag that keeps the
// body in the physics world when it lies outside the bounds.
constexpr s32 kStaticBodyFlags = 0x8001;

using ScopeEntityTable = HashTable<s32, EntityRef>;
using ScopeSoundTable = HashTable<s32, PoolHandle>;

class ObjectScope : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ObjectScope";
  // "ObjectScope": parent RTTIObject, a factory, tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The empty Name, the null data handle, scene key (-128, -128).
  ObjectScope();
  // Scene key: -12 for a named scope, -128 otherwise; then the data row.
  ObjectScope(RsRef<ObjectData> data, const Name& name);
  // Releases effects, then statics; releases the domain.
  ~ObjectScope() override;
  ObjectScope(const ObjectScope&) = delete;
  ObjectScope& operator=(const ObjectScope&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // A domain named after the scope holding the prototype placements and
  // the occluders, placed at the scope's position.
  void CreatePlacedObjects();
  // SpawnStaticObjects with the data's collision shape, the game world and
  // the Terrain domain.
  void SpawnStaticObjectsFromData();
  // One "StaticObjs_<name>" entity owning a static body per element of the
  // collision data (made by CreateStaticRigidBody, so flagged 0x8001),
  // every body added to the world's dynamics world with group 0, mask 10.
  void SpawnStaticObjects(RsRef<CollisionShape> collision, s32 worldIndex, Domain* domain, const Name& name);
  void ReleaseStaticObjects();
  // The scope's scene object, then its effects, lights and sounds.
  void SpawnVisualsAndEffects();
  void SpawnEffects(const Name& name, Domain* domain);
  void ReleaseEffects();

  const Name& GetName() const { return m_name; }
  const vec3& GetPosition() const { return m_position; }
  void SetPosition(const vec3& position) { m_position = position; }
  const s32* GetSceneKey() const { return m_sceneKey; }
  RsRef<ObjectData> GetData() const { return m_data; }
  void SetData(RsRef<ObjectData> data) { m_data = data; }
  Domain* GetDomain() const { return m_domain; }
  // Forgets the domain without touching it (its owner released it).
  void ClearDomain() { m_domain = nullptr; }
  bool AreStaticsSpawned() const { return m_staticSpawned != 0; }
  bool AreEffectsSpawned() const { return m_effectsSpawned != 0; }
  Entity* GetStaticEntity() { return m_staticEntity.Get(); }
  const Array<btRigidBody*>& GetStaticBodies() const { return m_staticBodies; }
  ScopeEntityTable& GetEffects() { return m_effects; }
  ScopeEntityTable& GetLights() { return m_lights; }
  ScopeSoundTable& GetSounds() { return m_sounds; }

protected:
  Name m_name;
  vec3 m_position;
  s32 m_sceneKey[2];
  RsRef<ObjectData> m_data;
  u8 m_staticSpawned = 0;
  RsRef<CollisionShape> m_staticData;
  EntityRef m_staticEntity;
  Array<btRigidBody*> m_staticBodies{kMEMTAG_Container};
  // The world the bodies were added to, so that they leave that one.
  s32 m_staticWorld = 0;
  Domain* m_domain = nullptr;
  u8 m_effectsSpawned = 0;
  ScopeEntityTable m_effects;
  ScopeEntityTable m_lights;
  ScopeSoundTable m_sounds;
};

// Effect entities "FX<id>_<name>" in the world of `worldIndex`: a placement
// whose id has a live entity in `oldTable` moves it to `newTable`; the
// others get a new entity. The number created.
u32 SpawnScopeFX(const Array<EffectPlacement>& placements, Domain* domain, const Name& name, const vec3& position,
                 ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 worldIndex);
// The same for lights ("Light<id>_<name>"): projected with a valid
// texture, else point lights.
u32 SpawnScopeLights(const Array<LightPlacement>& placements, Domain* domain, const Name& name, const vec3& position,
                     ScopeEntityTable& oldTable, ScopeEntityTable& newTable, s32 worldIndex);
// Sounds started at position + placement position; handles under a
// placement id in `oldTable` move over without a liveness test. The number
// started.
u32 SpawnScopeSounds(const Array<SoundPlacement>& placements, const vec3& position, ScopeSoundTable& oldTable,
                     ScopeSoundTable& newTable, s32 soundFlag);

// The placements of `target` to create and the live entities of `existing`
// to delete when `source` is replaced by `target`, matched by placement id.
// An empty source creates everything and deletes nothing.
void ComputeObjectDifference(const Array<const ObjectData*>& source, const Array<const ObjectData*>& target,
                             Array<EntityRef>& toDelete, Array<PrototypePlacement*>& toCreate,
                             Array<EntityRef>& existing);
// The same with one object data each (null: an empty list).
void ComputeDataDifference(const ObjectData* source, const ObjectData* target, Array<EntityRef>& toDelete,
                           Array<PrototypePlacement*>& toCreate, Array<EntityRef>& existing);
// Deletes the live entities of `toDelete` (flushing the game world), then
// spawns `toCreate` at `offset` into `domain`.
void ApplyObjectDifference(Array<EntityRef>& toDelete, const Array<PrototypePlacement*>& toCreate, Domain* domain,
                           const vec3& offset);

// Registers the script function "DestroyObjectScope" in "debug"; a second
// call does nothing.
void RegisterObjectScopeScriptBindings();
