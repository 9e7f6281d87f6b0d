/*
 * Builds and takes down the headless simulation that the placed-object, scope and level tests run
 * in, and supplies the helpers they use. Set-up installs hooks, creates the worlds and publishes
 * the manager; tear-down undoes this with data and hooks going before the prototypes they refer
 * to. Tests parse prototypes, fill object data with placements, store it as a file and get back a
 * resource handle. Parsed prototypes and new object data are recorded in the fixture, which frees
 * them at the end. The level variant starts from the same set-up but discards the worlds.
 */
#include "tests/world/scope/scope_world_support.h"

#include <cstring>

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_shape.h"
#include "physics/physics_hooks_adapter.h"
#include "resource/files/file_roots.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/resource_types.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "resource/types/prototype_resource.h"
#include "world/level/level_data.h"
#include "world/level/level_hooks_adapter.h"
#include "world/level/placed_objects.h"
#include "world/level/terrain_tiling_type.h"
#include "world/tiles/heightfield.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace scopetest {

RTTIType* ScopeLink::GetStaticType() {
  return StaticTypeRecord<ScopeLink>(&Component::GetStaticType, &ClassFactory<ScopeLink>, &ScopeLink::GetAttributes,
                                     kMEMTAG_Object);
}
Array<Attribute*>* ScopeLink::GetAttributes() {
  // Extends the attribute list of Component with one entry, which ties the name "Target" to the
  // field's offset so that it can be set from data.
  return ClassAttributeList<ScopeLink, Component>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<EntityRef>(KW_ATTRIBUTE_OFFSET(ScopeLink, Target), "Target"));
  });
}

RTTIType* ScopeProbe::GetStaticType() {
  return StaticTypeRecord<ScopeProbe>(&Component::GetStaticType, &ClassFactory<ScopeProbe>,
                                      &ScopeProbe::GetAttributes, kMEMTAG_Object);
}
Array<Attribute*>* ScopeProbe::GetAttributes() { return Component::GetAttributes(); }
void ScopeProbe::OnPostConstruction() {
  if (ProbeAction()) ProbeAction()(GetOwner());
}
// The function-local static gives tests and probes one shared slot. It outlives a single test, so
// the fixture clears it in both SetUp and TearDown; otherwise an action could run with captures of
// a finished test.
std::function<void(Entity*)>& ProbeAction() {
  static std::function<void(Entity*)> action;
  return action;
}

bool ScopeLevelHooks::FindLevelObjectEntity(const Name& name, Entity*& entity) {
  return ResolveSpawningEntity(name, entity);
}

void ScopeWorldTest::RegisterTypes() {
  RegisterCollisionShapeType();
  RegisterObjectDataType();
}

void ScopeWorldTest::SetUp() {
  ResourceFolderTest::SetUp();
  MakeFolder("Scopes");

  // A process-wide setting, made before the worlds are created and put back to 2 in TearDown.
  SimWorld::SetGameWorldWorkerCount(0);
  InstallPhysicsHooks();
  manager.Init();
  const f32 boundsMin[3] = {-2000, -2000, -2000};
  const f32 boundsMax[3] = {2000, 2000, 2000};
  // The bounds have to be known before CreateWorlds, which builds the physics world.
  manager.SetPhysicsBounds(boundsMin, boundsMax);
  manager.CreateWorlds();
  SimulationManager::SetGlobal(&manager);
  RegisterBuiltinPrototypes();
  SetLevelHooks(&levelHooks);
  // Called for their effect only: the type records of the two components must exist before a test
  // parses text that names them.
  ScopeLink::GetStaticType();
  ScopeProbe::GetStaticType();
  ProbeAction() = nullptr;
}

void ScopeWorldTest::TearDown() {
  ProbeAction() = nullptr;
  SetLevelHooks(nullptr);
  // Placements hold references to prototypes, so the object data goes before the prototypes are
  // released further down.
  for (ObjectData* data : owned) DestroyObjectData(data);
  owned.SetCount(0);
  // The global pointer is withdrawn before the manager it points to shuts down.
  SimulationManager::SetGlobal(nullptr);
  manager.Shutdown();
  FlushDestroyedComponents();
  DestroyCompiledPrototypes();
  ReleaseDefinedPrototypes(defined);
  defined.SetCount(0);
  RemovePhysicsHooks();
  SimWorld::SetGameWorldWorkerCount(2);
  ResourceFolderTest::TearDown();
}

bool ScopeWorldTest::Parse(const char* text) {
  // The parsed prototypes are collected in defined, which TearDown releases. The last argument is
  // a made-up source name.
  return ParsePrototypeText(text, u32(std::strlen(text)), defined, false, "scope.proto");
}

RTTIPrototype* ScopeWorldTest::Proto(const char* name) { return FindPrototypeByName(name); }

ObjectData* ScopeWorldTest::NewData() {
  ObjectData* data = CreateObjectData();
  // Ownership stays with the fixture, so a test must not destroy the data itself.
  owned.PushBack(data);
  return data;
}

PrototypePlacement* ScopeWorldTest::Place(ObjectData& data, const char* name, const char* prototype, u32 id,
                                          vec3 position, u32 flags) {
  auto* placement = new (MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level)) PrototypePlacement();
  data.prototypes.PushBack(placement);
  placement->name = name != nullptr ? Name::Intern(name) : Name();
  placement->header.placementId = id;
  placement->header.flags = flags;
  placement->header.position[0] = position.x;
  placement->header.position[1] = position.y;
  placement->header.position[2] = position.z;
  placement->prototype = prototype != nullptr ? FindPrototypeByName(prototype) : nullptr;
  // The reference belongs to the placement. Without a prototype name, or when the lookup finds
  // none, the placement is still added with a null prototype and no reference is taken.
  if (placement->prototype != nullptr) placement->prototype->AddRef();
  return placement;
}

RsRef<ObjectData> ScopeWorldTest::Store(const char* name, const ObjectData& data) {
  RsCacheHelper references(-16);
  Array<u8> bytes(kMEMTAG_Level);
  // A failed write marks the test as failed but does not stop it, so a handle is returned even
  // then.
  EXPECT_TRUE(WriteObjectDataToBytes(data, references, bytes));
  const std::string path = std::string("Scopes/") + name + ".ObjDt";
  PutFile(path, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  return RsRef<ObjectData>(ResolveResourceIdLocked(path.c_str(), RsTypeOf<ObjectData>::Descriptor()));
}

Entity* ScopeWorldTest::Named(const char* name, s32 world) {
  SimWorld* simWorld = manager.GetWorld(world);
  if (simWorld == nullptr) return nullptr;
  Entity* entity = simWorld->GetNameTable().Find(Name::Intern(name));
  // An entity queued for deletion may still be in the name table, and is treated as gone here even
  // before the next Flush.
  return entity != nullptr && !entity->IsDeleteQueued() ? entity : nullptr;
}

void ScopeWorldTest::Flush() {
  for (u32 i = 0; i < manager.GetWorldCount(); ++i)
    if (SimWorld* world = manager.GetWorld(s32(i))) world->FlushDeletions();
}

std::string StoredTextResource(const std::string& body) {
  const std::string text = "1 " + body;
  const u32 count = u32(text.size());
  // The count covers the "1 " prefix but not its own four bytes. The body "ab" gives the text "1
  // ab" and a count of 4, in the machine's byte order.
  return std::string(reinterpret_cast<const char*>(&count), 4) + text;
}

void LevelWorldTest::SetUp() {
  ScopeWorldTest::SetUp();
  // The level makes the worlds itself.
  manager.DestroyWorlds();
  RegisterLevelDataType();
  InstallPrototypeResourceHooks();
  // Installed after the base set-up, which had put the fixture's own levelHooks in place.
  InstallLevelHooks();
  EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_None", kTTT_None);
  EnumRegistry::Register(EnumKeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", kTTT_RecenterOrigin);
  MakeFolder("Levels");
  MakeFolder("Tiles");
  HeightfieldRsMgr::Get().SetDefaultSize(512);
}

void LevelWorldTest::TearDown() {
  // The level goes first, while its hooks are still installed. The base tear-down comes last
  // because it shuts down the manager used here.
  manager.UnloadLevel();
  OnLevelUnloaded();
  RemoveLevelHooks();
  RemovePrototypeResourceHooks();
  HeightfieldRsMgr::Get().FreeDefaultBuffer();
  ScopeWorldTest::TearDown();
}

}  // namespace scopetest
