// Scope triggers load their scope on entry and drop it on exit, reload it
// when a game-state switch changes its data, and are what the tile
// manager reaches through the installed scope trigger hooks.
#include "game/interaction/co_scope_trigger.h"

#include <gtest/gtest.h>

#include <string>

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/collision_shape.h"
#include "physics/physics_hooks_adapter.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"

namespace {

class ScopeTriggerTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCollisionShapeType();
    RegisterObjectDataType();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Scopes");
    SimWorld::SetGameWorldWorkerCount(0);
    InstallPhysicsHooks();
    manager.Init();
    const f32 boundsMin[3] = {-500, -500, -500};
    const f32 boundsMax[3] = {500, 500, 500};
    manager.SetPhysicsBounds(boundsMin, boundsMax);
    manager.CreateWorlds();
    SimulationManager::SetGlobal(&manager);
    InstallScopeTriggerHooks();
  }
  void TearDown() override {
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
    ObjectData* data = CreateObjectData();
    RsCacheHelper references(-16);
    Array<u8> bytes(kMEMTAG_Level);
    EXPECT_TRUE(WriteObjectDataToBytes(*data, references, bytes));
    DestroyObjectData(data);
    const std::string path = std::string("Scopes/") + name + ".ObjDt";
    PutFile(path, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    return RsRef<ObjectData>(ResolveResourceIdLocked(path.c_str(), RsTypeOf<ObjectData>::Descriptor()));
  }
  CoScopeTrigger* MakeTrigger(RsRef<ObjectData> data) {
    Entity* entity = Entity::Create(Name::Intern("Trigger"), manager.GetWorld(WORLD_Game), GetKnownDomain(kKD_Debug));
    EXPECT_NE(entity, nullptr);
    auto* trigger = static_cast<CoScopeTrigger*>(entity->AddComponentOfType(CoScopeTrigger::GetStaticType()));
    trigger->DebugObjectDataToLoad = data;
    return trigger;
  }

  LvSimulationManager manager;
};

}  // namespace

TEST_F(ScopeTriggerTest, EnteringLoadsANamedScopeAndLeavingDropsIt) {
  const RsRef<ObjectData> data = Store("Attic");
  ASSERT_TRUE(data.IsValid());
  CoScopeTrigger* trigger = MakeTrigger(data);
  trigger->Offset = vec3(10, 0, -4);

  trigger->Active = false;
  trigger->OnEnter(nullptr);
  EXPECT_FALSE(trigger->IsLoaded());

  trigger->Active = true;
  trigger->OnEnter(nullptr);
  ASSERT_TRUE(trigger->IsLoaded());
  ObjectScope* scope = trigger->GetScope();
  const std::string expected = std::string(table->GetResourceName(data.Row())) + ":" + std::to_string(data.Row());
  EXPECT_EQ(std::string(scope->GetName().Text()), expected);
  EXPECT_EQ(scope->GetData(), data);
  EXPECT_EQ(scope->GetPosition().x, 10.0f);
  Domain* domain = scope->GetDomain();
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(FindDomain(scope->GetName()), domain);
  // A second entry keeps the loaded scope.
  trigger->OnEnter(nullptr);
  EXPECT_EQ(trigger->GetScope(), scope);

  trigger->OnExit(nullptr);
  EXPECT_FALSE(trigger->IsLoaded());
  EXPECT_EQ(FindDomain(Name::Intern(expected.c_str())), nullptr);
}

TEST_F(ScopeTriggerTest, TheHooksReloadOnlyScopesWhoseDataChanged) {
  const RsRef<ObjectData> first = Store("Cellar");
  const RsRef<ObjectData> second = Store("CellarFlooded");
  CoScopeTrigger* same = MakeTrigger(first);
  CoScopeTrigger* changing = MakeTrigger(first);
  CoScopeTrigger* idle = MakeTrigger(second);
  same->OnEnter(nullptr);
  changing->OnEnter(nullptr);
  ObjectScope* kept = same->GetScope();

  ScopeTriggerHooks* hooks = GetScopeTriggerHooks();
  ASSERT_NE(hooks, nullptr);
  Array<ObjectScope*> scopes;
  hooks->CollectScopes(manager.GetWorld(WORLD_Game), scopes);
  EXPECT_EQ(scopes.Count(), 2u);

  changing->DebugObjectDataToLoad = second;
  hooks->ReevaluateScopes(manager.GetWorld(WORLD_Game));
  EXPECT_EQ(same->GetScope(), kept);
  ASSERT_TRUE(changing->IsLoaded());
  EXPECT_EQ(changing->GetScope()->GetData(), second);
  EXPECT_FALSE(idle->IsLoaded());

  // Nothing installed: nothing to reach.
  RemoveScopeTriggerHooks();
  EXPECT_EQ(GetScopeTriggerHooks(), nullptr);
}
