// The script component and the per-step script hook, in a main state over
// real entities.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/co_script.h"
#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "core/text/name.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/app/script/script_test_support.h"

namespace {

// Fixture with one game world and two entities, of which just owner carries a CoScript. The Lua
// globals OWNER, PLAIN and CO hold the raw pointers, so scripts can pass them to the bindings.
// Once a test destroys co or owner, the matching C++ member and Lua global dangle and must not be
// used again.
class ScriptComponent : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    owner = Entity::Create(Name::Intern("ScriptedProto", kNAME_Copy), manager.GetWorld(0), GetKnownDomain(kKD_Player));
    plain = Entity::Create(Name::Intern("PlainProto", kNAME_Copy), manager.GetWorld(0), GetKnownDomain(kKD_Player));
    ASSERT_TRUE(owner && plain);
    RegisterScriptNamespaces(state);
    // ScriptSystemTick takes no state argument; it works on the one set here.
    SetCurrentScriptState(state);
    co = static_cast<CoScript*>(owner->AddComponentOfType(CoScript::GetStaticType()));
    ASSERT_NE(co, nullptr);
    SetPointer("OWNER", owner);
    SetPointer("PLAIN", plain);
    SetPointer("CO", co);
  }
  // The current script state is cleared before the world shuts down, so components still alive at
  // that point are destroyed with no current state to call into.
  void TearDown() override {
    SetCurrentScriptState(nullptr);
    ScriptStateTest::TearDown();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // Light userdata is a bare address: Lua neither owns nor collects the object behind it.
  void SetPointer(const char* global, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, global);
  }
  // How many references the registry holds to the global `name`'s table.
  int RegistryRefsTo(const char* name) {
    lua_getglobal(state, name);
    int count = 0;
    // During the walk the stack holds the table at -3, the key at -2 and the value at -1. Popping
    // just the value leaves the key that lua_next needs to go on; at the end lua_next removes the
    // key itself. The raw comparison tests identity and bypasses any __eq metamethod.
    lua_pushnil(state);
    while (lua_next(state, LUA_REGISTRYINDEX) != 0) {
      if (lua_rawequal(state, -1, -3)) ++count;
      lua_pop(state, 1);
    }
    lua_pop(state, 1);
    return count;
  }

  SimulationManager manager;
  Entity* owner = nullptr;
  Entity* plain = nullptr;
  CoScript* co = nullptr;
};

TEST_F(ScriptComponent, BindingSetsTheOwnerAndTheEntityFindsTheTableAgain) {
  // An entity with an unbound component answers one nil, while an entity without the component
  // answers no value at all, which is why the next check counts results.
  EXPECT_EQ(Eval("game.CoScript_GetScriptFromEntity(OWNER)"), "nil");
  EXPECT_EQ(Eval("select('#', game.CoScript_GetScriptFromEntity(PLAIN))"), "0");
  ASSERT_EQ(Run("t = {} game.CoScript_Init(CO, t)"), "");
  EXPECT_EQ(Eval("t.__cpp_ref == OWNER"), "true");
  EXPECT_EQ(Eval("game.CoScript_GetScriptFromEntity(OWNER) == t"), "true");
  // The bound table names the entity for every binding.
  EXPECT_EQ(Eval("game.CoScript_GetScriptFromEntity(t) == t"), "true");
  EXPECT_EQ(RegistryRefsTo("t"), 1);
}

// A refused call raises no Lua error and leaves the reference at -1, the value of an unbound
// component. OWNER is a valid pointer here, but to an entity and not to a component.
TEST_F(ScriptComponent, InitRefusesWhatIsNoComponentOrNoTable) {
  const char* calls[] = {"game.CoScript_Init(CO)", "game.CoScript_Init(OWNER, {})", "game.CoScript_Init(CO, 5)",
                         "game.CoScript_Init(CO, 'text')", "game.CoScript_Init(nil, {})"};
  for (const char* call : calls) {
    ASSERT_EQ(Run(call), "") << call;
    EXPECT_EQ(co->GetScriptRef(), -1) << call;
  }
}

TEST_F(ScriptComponent, AComponentWithoutOwnerBindsWithANilReference) {
  auto* loose = static_cast<CoScript*>(CoScript::GetStaticType()->CreateObject());
  ASSERT_NE(loose, nullptr);
  // The preset 1 shows that Bind overwrites the field even when there is no owner to store.
  ASSERT_EQ(Run("t = {__cpp_ref = 1}"), "");
  lua_getglobal(state, "t");
  loose->Bind(state, -1);
  lua_pop(state, 1);
  EXPECT_EQ(Eval("t.__cpp_ref"), "nil");
  loose->Unbind();
  delete loose;
}

// The global t keeps the table alive after the component lets go, so its state can still be
// inspected. The mark is false, which differs from the nil left by a component that never had an
// owner.
TEST_F(ScriptComponent, DetachingTellsTheTableMarksItDeadAndReleasesIt) {
  ASSERT_EQ(Run("calls = 0\n"
                "t = {onDestroyed = function(self) calls = calls + 1 seen = self end}\n"
                "game.CoScript_Init(CO, t)"),
            "");
  owner->DestroyComponent(co);
  EXPECT_EQ(Eval("calls"), "1");
  EXPECT_EQ(Eval("seen == t"), "true");
  EXPECT_EQ(Eval("t.__cpp_ref"), "false");
  EXPECT_EQ(RegistryRefsTo("t"), 0);
  // A dead table names nothing any more.
  EXPECT_EQ(Eval("select('#', game.CoScript_GetScriptFromEntity(t))"), "0");
  EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(ScriptComponent, DetachingReadsTheMethodThroughMetatablesAndSwallowsErrors) {
  ASSERT_EQ(Run("calls = 0\n"
                "Class = {onDestroyed = function(self) calls = calls + 1 end}\n"
                "a = setmetatable({}, {__index = Class}) game.CoScript_Init(CO, a)"),
            "");
  owner->DestroyComponent(co);
  EXPECT_EQ(Eval("calls"), "1");

  // No method, a method that raises and a value that cannot be called: in each case the table must
  // still be marked dead, its registry reference released and the stack left balanced.
  for (const char* table : {"{}", "{onDestroyed = function() error('boom') end}", "{onDestroyed = 7}"}) {
    // The component from the previous round is destroyed, so each table needs a new one.
    auto* again = static_cast<CoScript*>(owner->AddComponentOfType(CoScript::GetStaticType()));
    ASSERT_NE(again, nullptr);
    SetPointer("AGAIN", again);
    ASSERT_EQ(Run(std::string("b = ") + table + " game.CoScript_Init(AGAIN, b)"), "");
    owner->DestroyComponent(again);
    EXPECT_EQ(Eval("b.__cpp_ref"), "false") << table;
    EXPECT_EQ(RegistryRefsTo("b"), 0) << table;
    EXPECT_EQ(lua_gettop(state), 0) << table;
  }
}

TEST_F(ScriptComponent, EntityDestructionDetachesTheComponent) {
  ASSERT_EQ(Run("t = {onDestroyed = function() gone = true end} game.CoScript_Init(CO, t)"), "");
  // QueueDelete alone is not relied on; the checks come after FlushDeletions has carried the
  // deletion out.
  owner->QueueDelete();
  manager.GetWorld(0)->FlushDeletions();
  EXPECT_EQ(Eval("gone"), "true");
  EXPECT_EQ(Eval("t.__cpp_ref"), "false");
}

// Rebinding puts the first table through the same steps as a detach: onDestroyed runs, __cpp_ref
// turns false and the reference goes. Without the release the registry would keep the old table
// alive.
TEST_F(ScriptComponent, BindingAgainReleasesAndKillsTheFirstTable) {
  ASSERT_EQ(Run("first = {onDestroyed = function() firstGone = true end} game.CoScript_Init(CO, first)\n"
                "second = {} game.CoScript_Init(CO, second)"),
            "");
  EXPECT_EQ(Eval("firstGone"), "true");
  EXPECT_EQ(Eval("first.__cpp_ref"), "false");
  EXPECT_EQ(RegistryRefsTo("first"), 0);
  EXPECT_EQ(Eval("second.__cpp_ref == OWNER"), "true");
  EXPECT_EQ(Eval("game.CoScript_GetScriptFromEntity(OWNER) == second"), "true");
}

// The hook is looked up at each tick, so it can be absent, replaced or not callable from one tick
// to the next. Both time steps are exact in binary, so their text compares exactly.
TEST_F(ScriptComponent, TheTickCallsTheGlobalHookProtected) {
  ScriptSystemTick(0.25f);  // no hook: nothing
  ASSERT_EQ(Run("ticks = {} function ScriptSystem_Tick(dt) ticks[#ticks + 1] = dt end"), "");
  ScriptSystemTick(0.25f);
  ScriptSystemTick(0.5f);
  EXPECT_EQ(Eval("table.concat(ticks, ' ')"), "0.25 0.5");
  ASSERT_EQ(Run("function ScriptSystem_Tick() error('tick failed') end"), "");
  ScriptSystemTick(0.25f);
  ASSERT_EQ(Run("ScriptSystem_Tick = 12"), "");
  ScriptSystemTick(0.25f);
  EXPECT_EQ(lua_gettop(state), 0);
  // Without a current state the tick must return without touching Lua.
  SetCurrentScriptState(nullptr);
  ScriptSystemTick(0.25f);
}

}  // namespace
