// Scope triggers load their scope on entry and drop it on exit, reload it
// when a game-state switch changes its data, and are what the tile
// manager reaches through the installed scope trigger hooks.
#include "game/interaction/co_scope_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "resource/clumps/clump.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_shape.h"
#include "physics/physics_hooks_adapter.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/game/interaction/trigger_test_world.h"
#include "tests/resource/files/resource_folder_test.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"

namespace {

// Fixture for scope trigger tests: a real simulation manager with physics, a player list the tests
// fill themselves, and a resource folder whose object data files are written on demand. The worlds
// are not stepped; tests call Tick, or the trigger itself, to drive each update.
class ScopeTriggerTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCollisionShapeType();
    RegisterObjectDataType();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Scopes");
    // The worker count is a static setting of SimWorld, so it is set before the worlds are created
    // and TearDown puts it back to 2; otherwise zero would leak into later tests.
    SimWorld::SetGameWorldWorkerCount(0);
    InstallPhysicsHooks();
    manager.Init();
    const f32 boundsMin[3] = {-500, -500, -500};
    const f32 boundsMax[3] = {500, 500, 500};
    manager.SetPhysicsBounds(boundsMin, boundsMax);
    manager.CreateWorlds();
    SimulationManager::SetGlobal(&manager);
    InstallScopeTriggerHooks();
    SetSessionHooks(&players);
  }
  // Undoes SetUp roughly backwards. The session hooks go first because they point at the `players`
  // member, and the global pointer is cleared before the manager shuts down. Destroyed components
  // are flushed while the physics hooks are still installed.
  void TearDown() override {
    SetSessionHooks(nullptr);
    players.players.clear();
    RemoveScopeTriggerHooks();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    RemovePhysicsHooks();
    SimWorld::SetGameWorldWorkerCount(2);
    ResourceFolderTest::TearDown();
  }

  // An empty object data stored as "Scopes/<name>.ObjDt".
  RsRef<ObjectData> Store(const char* name) {
    // The object only exists to be serialised and is destroyed before the reference is resolved,
    // so the returned reference depends on the stored file, not on this instance.
    ObjectData* data = CreateObjectData();
    RsCacheHelper references(-16);
    Array<u8> bytes(kMEMTAG_Level);
    EXPECT_TRUE(WriteObjectDataToBytes(*data, references, bytes));
    DestroyObjectData(data);
    const std::string path = std::string("Scopes/") + name + ".ObjDt";
    // The length is passed explicitly because the bytes are binary: a zero byte among them would
    // otherwise end the string early.
    PutFile(path, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    return RsRef<ObjectData>(ResolveResourceIdLocked(path.c_str(), RsTypeOf<ObjectData>::Descriptor()));
  }
  // A trigger at the origin: a sphere of radius 10, `EdgeWidth` 5.
  CoScopeTrigger* MakeTrigger(RsRef<ObjectData> data) {
    Entity* entity = Entity::Create(Name::Intern("Trigger"), manager.GetWorld(WORLD_Game), GetKnownDomain(kKD_Debug));
    EXPECT_NE(entity, nullptr);
    // Created detached so that data, sphere and edge width are already in place when AddComponent
    // attaches it. Fields a test sets later, such as `Offset` or `ScopeToLoad`, must be set before
    // the first Tick.
    auto* trigger = static_cast<CoScopeTrigger*>(CoScopeTrigger::GetStaticType()->CreateObject());
    trigger->DebugObjectDataToLoad = data;
    trigger->SetSphere(Sphere{vec3(0, 0, 0), 10});
    trigger->SetEdgeWidth(5);
    entity->AddComponent(trigger);
    return trigger;
  }
  Entity* Player(const vec3& at) {
    Entity* entity = Entity::Create(Name::Intern("Player"), manager.GetWorld(WORLD_Game), GetKnownDomain(kKD_Debug));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    entity->GetComponent<CoTransform>()->SetWorldPosition(at);
    // Order matters: players are listed in the order they are created, and the tests rely on the
    // first one being the player that loads scopes.
    players.players.push_back(EntityRef::FromEntity(entity));
    return entity;
  }
  static void Place(Entity* entity, const vec3& at) { entity->GetComponent<CoTransform>()->SetWorldPosition(at); }
  // One update of the trigger as its world would run it past its start.
  static void Tick(CoScopeTrigger* trigger) {
    // Occupants are refreshed first so that Update decides on the current positions; swapped, a
    // move would only show one tick later. The zero time step means no result here depends on
    // elapsed time.
    trigger->UpdateOccupants();
    trigger->Update(0);
  }

  LvSimulationManager manager;
  triggertest::TestPlayers players;
};

}  // namespace

TEST_F(ScopeTriggerTest, ThePlayerPreloadsAtTheEdgeLoadsAtDepthAndUnloadsOnLeaving) {
  const RsRef<ObjectData> data = Store("Attic");
  ASSERT_TRUE(data.IsValid());
  CoScopeTrigger* trigger = MakeTrigger(data);
  trigger->Offset = vec3(10, 0, -4);
  ASSERT_NE(trigger->GetPreloadClump(), nullptr);
  // The clump is known as soon as the trigger has data, but nobody holds a reference to it until a
  // player comes in.
  EXPECT_EQ(trigger->GetPreloadClump()->GetRefCount(), 0);
  Entity* player = Player(vec3(30, 0, 0));
  Tick(trigger);
  EXPECT_EQ(trigger->GetTrackedEntity(), nullptr);

  // Depth is radius minus distance: 10 - 8 = 2, less than the edge width of 5, so the player is
  // tracked and the clump referenced without a scope being made.
  Place(player, vec3(8, 0, 0));  // 2 units in
  Tick(trigger);
  EXPECT_EQ(trigger->GetTrackedEntity(), player);
  EXPECT_EQ(trigger->GetPreloadClump()->GetRefCount(), 1);
  EXPECT_FALSE(trigger->IsLoaded()) << "the preload only";

  // Depth 10 - 5 = 5 equals the edge width exactly, which pins the limit as inclusive.
  Place(player, vec3(5, 0, 0));  // 5 units in
  Tick(trigger);
  ASSERT_TRUE(trigger->IsLoaded());
  ObjectScope* scope = trigger->GetScope();
  // The scope's name is the resource name, a colon and the row, and its domain is registered under
  // that same name.
  const std::string expected = std::string(table->GetResourceName(data.Row())) + ":" + std::to_string(data.Row());
  EXPECT_EQ(std::string(scope->GetName().Text()), expected);
  EXPECT_EQ(scope->GetData(), data);
  // The trigger stands at the origin, so the scope's x is just the offset's: 0 + 10.
  EXPECT_EQ(scope->GetPosition().x, 10.0f);
  Domain* domain = scope->GetDomain();
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(FindDomain(scope->GetName()), domain);
  Tick(trigger);
  EXPECT_EQ(trigger->GetScope(), scope) << "staying keeps the scope";

  Place(player, vec3(30, 0, 0));
  Tick(trigger);
  EXPECT_FALSE(trigger->IsLoaded());
  EXPECT_EQ(trigger->GetTrackedEntity(), nullptr);
  EXPECT_EQ(trigger->GetPreloadClump()->GetRefCount(), 0);
  // Looked up by the saved name because `scope` and `domain` must not be used once the scope is
  // unloaded.
  EXPECT_EQ(FindDomain(Name::Intern(expected.c_str())), nullptr);
}

TEST_F(ScopeTriggerTest, ASecondPlayerAloneNeverLoadsTheScope) {
  CoScopeTrigger* trigger = MakeTrigger(Store("Porch"));
  // The first player is 40 units away, well outside the sphere, while the second stands at the
  // centre, at full depth. Being contained is therefore not enough: not even the preload reference
  // is taken.
  Player(vec3(40, 0, 0));
  Entity* second = Player(vec3(0, 0, 0));
  for (int i = 0; i < 3; ++i) Tick(trigger);
  EXPECT_TRUE(trigger->ContainsEntity(second));
  EXPECT_FALSE(trigger->IsLoaded());
  EXPECT_EQ(trigger->GetPreloadClump()->GetRefCount(), 0);
}

TEST_F(ScopeTriggerTest, DeactivatingUnloadsAtOnceAndReactivatingLoadsAtTheNextDeepEntry) {
  CoScopeTrigger* trigger = MakeTrigger(Store("Loft"));
  Player(vec3(0, 0, 0));
  Tick(trigger);
  ASSERT_TRUE(trigger->IsLoaded());
  // Takes effect inside the call, without a Tick. Activating again does not load by itself; the
  // next Tick does, although the player never left the centre.
  trigger->SetActive(false);
  EXPECT_FALSE(trigger->IsLoaded());
  trigger->SetActive(true);
  EXPECT_FALSE(trigger->IsLoaded());
  Tick(trigger);
  EXPECT_TRUE(trigger->IsLoaded());
}

TEST_F(ScopeTriggerTest, ForcedEntryAndExitServeTheRulesWithoutAnUpdate) {
  CoScopeTrigger* trigger = MakeTrigger(Store("Shed"));
  Entity* player = Player(vec3(0, 0, 0));
  EntityInfo info;
  info.entity.Assign(player);
  // Loads within the call, with no Tick before it. Entering a second time must not add a
  // duplicate, or the single ForceExit below would leave an entry behind.
  trigger->ForceEnter(info);
  EXPECT_TRUE(trigger->IsLoaded());
  EXPECT_EQ(trigger->GetEntitiesInside().Count(), 1u);
  trigger->ForceEnter(info);
  EXPECT_EQ(trigger->GetEntitiesInside().Count(), 1u) << "already inside";
  trigger->ForceExit(info);
  EXPECT_FALSE(trigger->IsLoaded());
  EXPECT_EQ(trigger->GetEntitiesInside().Count(), 0u);
}

TEST_F(ScopeTriggerTest, TheEdgeWidthReadsBackAsWrittenAndZeroAsAThousandth) {
  // Needs no entity or world, so it also shows the default width of 10.
  CoScopeTrigger trigger;
  EXPECT_FLOAT_EQ(trigger.GetEdgeWidth(), 10.0f);
  trigger.SetEdgeWidth(4);
  EXPECT_FLOAT_EQ(trigger.GetEdgeWidth(), 4.0f);
  trigger.SetEdgeWidth(0);
  EXPECT_FLOAT_EQ(trigger.GetEdgeWidth(), 0.001f);
}

TEST_F(ScopeTriggerTest, WithoutDataOrWithAnUnknownScopeNothingLoads) {
  CoScopeTrigger* unnamed = MakeTrigger(RsRef<ObjectData>());
  CoScopeTrigger* unknown = MakeTrigger(RsRef<ObjectData>());
  // A name that matches no scope has to end like no name at all: nothing loaded and no failure.
  unknown->ScopeToLoad = Name::Intern("NoSuchScope");
  Player(vec3(0, 0, 0));
  Tick(unnamed);
  Tick(unknown);
  EXPECT_FALSE(unnamed->IsLoaded());
  EXPECT_FALSE(unknown->IsLoaded());
  EXPECT_EQ(unnamed->GetPreloadClump(), nullptr);
}

TEST_F(ScopeTriggerTest, TheHooksReloadOnlyScopesWhoseDataChanged) {
  const RsRef<ObjectData> first = Store("Cellar");
  const RsRef<ObjectData> second = Store("CellarFlooded");
  CoScopeTrigger* same = MakeTrigger(first);
  CoScopeTrigger* changing = MakeTrigger(first);
  CoScopeTrigger* idle = MakeTrigger(second);
  // The player at the origin is 100 units from this trigger's centre, so it has data but never
  // loads.
  idle->SetWorldPosition(vec3(100, 0, 0));
  Player(vec3(0, 0, 0));
  Tick(same);
  Tick(changing);
  Tick(idle);
  ObjectScope* kept = same->GetScope();
  ASSERT_NE(kept, nullptr);

  ScopeTriggerHooks* hooks = GetScopeTriggerHooks();
  ASSERT_NE(hooks, nullptr);
  Array<ObjectScope*> scopes;
  hooks->CollectScopes(manager.GetWorld(WORLD_Game), scopes);
  // `same` and `changing` use the same data yet own a scope each, so both are counted; `idle` has
  // none to give.
  EXPECT_EQ(scopes.Count(), 2u);

  changing->DebugObjectDataToLoad = second;
  hooks->ReevaluateScopes(manager.GetWorld(WORLD_Game));
  // Comparing the pointer proves the scope was left alone, not dropped and rebuilt from equal
  // data.
  EXPECT_EQ(same->GetScope(), kept);
  ASSERT_TRUE(changing->IsLoaded());
  EXPECT_EQ(changing->GetScope()->GetData(), second);
  EXPECT_EQ(changing->GetPreloadClump()->GetRefCount(), 1) << "the new data's clump holds the reference";
  EXPECT_FALSE(idle->IsLoaded());

  // Nothing installed: nothing to reach.
  RemoveScopeTriggerHooks();
  // TearDown removes the hooks once more after this, so removal must tolerate there being none.
  EXPECT_EQ(GetScopeTriggerHooks(), nullptr);
}
