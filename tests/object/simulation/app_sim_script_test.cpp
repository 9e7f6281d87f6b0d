/*
 * Runs Lua chunks against the script functions that steer the simulation and checks what they do
 * to the C++ worlds. The fixture makes a manager with its worlds, publishes it as the global one
 * and opens the three binding tables in a new Lua state. A test then calls a function by its Lua
 * name and reads the outcome from the SimWorld objects or back through Lua. No test here ticks the
 * manager, so a requested time change stays pending.
 */
#include "object/simulation/app_sim_script.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/object/object_test_support.h"

namespace {

bool HasEntry(const ScriptBindingTable& table, const char* name) {
  for (u32 i = 0; i < table.EntryCount(); ++i)
    if (std::string(table.entries[i].name) == name) return true;
  return false;
}

class AppSimScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before CreateWorlds so that the worlds are built without worker threads. TearDown puts 2
    // back for the tests that follow.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.CreateWorlds();
    // The Lua calls pass no manager, so the functions have to find these worlds through the global
    // pointer.
    SimulationManager::SetGlobal(&manager);
    state = luaL_newstate();
    luaL_openlibs(state);
    objtest::OpenScriptTable(state, g_appScriptBindings);
    objtest::OpenScriptTable(state, g_gameScriptBindings);
    objtest::OpenScriptTable(state, g_globalDebugScriptBindings);
  }
  void TearDown() override {
    lua_close(state);
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  // Runs a chunk; false (and the error in the failure) when it raised one.
  bool Run(const char* chunk) {
    if (luaL_dostring(state, chunk) == 0) return true;
    ADD_FAILURE() << lua_tostring(state, -1);
    lua_pop(state, 1);
    return false;
  }
  // Evaluates an expression that leaves exactly one value, since one value is popped. Both an
  // error and a result that is no number give -999. A call that may return nothing is wrapped in
  // select('#', ...), which turns the count of results into the one value.
  double Number(const char* expression) {
    std::string chunk = std::string("return ") + expression;
    if (luaL_dostring(state, chunk.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(state, -1);
      lua_pop(state, 1);
      return -999;
    }
    double value = lua_isnumber(state, -1) ? lua_tonumber(state, -1) : -999;
    lua_pop(state, 1);
    return value;
  }
  SimWorld* World(s32 index) { return manager.GetWorld(index); }

  LvSimulationManager manager;
  lua_State* state = nullptr;
};

TEST(AppSimScriptTables, TheFunctionsSitInTheirNamespaces) {
  RegisterAppSimScriptBindings();  // once only, however often it is called
  EXPECT_STREQ(g_appScriptBindings.namespaceName, "app");
  EXPECT_EQ(g_appScriptBindings.capacity, 260u);
  EXPECT_STREQ(g_globalDebugScriptBindings.namespaceName, "global_debug");
  EXPECT_EQ(g_globalDebugScriptBindings.capacity, 5u);
  EXPECT_TRUE(HasEntry(g_appScriptBindings, "LockSimToFramerate"));
  EXPECT_TRUE(HasEntry(g_appScriptBindings, "UnlockSimFromFramerate"));
  EXPECT_TRUE(HasEntry(g_gameScriptBindings, "SetMaxTicks"));
  EXPECT_TRUE(HasEntry(g_gameScriptBindings, "GetMaxTicks"));
  EXPECT_TRUE(HasEntry(g_gameScriptBindings, "GetComponentsOfType"));
  EXPECT_TRUE(HasEntry(g_globalDebugScriptBindings, "slomo"));
  // HasEntry stops at the first match and would accept a duplicate, so the entries are counted
  // here.
  int slomos = 0;
  for (u32 i = 0; i < g_globalDebugScriptBindings.EntryCount(); ++i)
    slomos += std::string(g_globalDebugScriptBindings.entries[i].name) == "slomo";
  EXPECT_EQ(slomos, 1);
}

TEST_F(AppSimScriptTest, LockAndUnlockSetTheGameWorldsFrameRateFlag) {
  ASSERT_TRUE(Run("app.LockSimToFramerate('any', 'arguments')"));
  EXPECT_TRUE(World(WORLD_Game)->IsLockedToFrameRate());
  EXPECT_FALSE(World(WORLD_FX)->IsLockedToFrameRate());
  ASSERT_TRUE(Run("app.UnlockSimFromFramerate()"));
  EXPECT_FALSE(World(WORLD_Game)->IsLockedToFrameRate());
}

TEST_F(AppSimScriptTest, MaxTicksZeroMeansNoLimitAndWrongArgumentCountsChangeNothing) {
  // The limit starts at 2. Setting 0 is stored and read back as -1, a call with two arguments
  // leaves that -1 in place, and the getter called with an argument returns no value at all.
  EXPECT_EQ(Number("game.GetMaxTicks()"), 2);
  ASSERT_TRUE(Run("game.SetMaxTicks(5)"));
  EXPECT_EQ(Number("game.GetMaxTicks()"), 5);
  ASSERT_TRUE(Run("game.SetMaxTicks(0)"));
  EXPECT_EQ(Number("game.GetMaxTicks()"), -1);
  ASSERT_TRUE(Run("game.SetMaxTicks(3, 4)"));
  EXPECT_EQ(World(WORLD_Game)->GetMaxStepsPerFrame(), -1);
  EXPECT_EQ(Number("select('#', game.GetMaxTicks(1))"), 0);
}

TEST_F(AppSimScriptTest, SlomoSetsTheMultiplierOfAllButTheDebugWorld) {
  struct Case {
    const char* call;
    f32 multiplier;
  };
  // A missing or negative argument falls back to 1. Those two cases follow 2 and 0.25, so a call
  // that did nothing would leave the earlier multiplier and fail.
  const Case cases[] = {{"slomo(2)", 2.0f}, {"slomo()", 1.0f}, {"slomo(0.25)", 0.25f}, {"slomo(-2)", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Run(c.call));
    for (s32 i : {WORLD_Game, WORLD_FX, WORLD_Anvilworks}) {
      EXPECT_EQ(World(i)->GetRequestedTimeMultiplier(), c.multiplier);
      EXPECT_TRUE(World(i)->IsTimeChangePending());
    }
    EXPECT_EQ(World(WORLD_Debug)->GetRequestedTimeMultiplier(), 1.0f);
    EXPECT_FALSE(World(WORLD_Debug)->IsTimeChangePending());
  }
}

TEST_F(AppSimScriptTest, GetComponentsOfTypeListsTheGameWorldsComponents) {
  // The Lua function looks at the game world alone: the component called "elsewhere" sits in the
  // effects world and is in none of the expected counts.
  Domain* domain = GetKnownDomain(kKD_Player);
  Entity* a = Entity::Create(objtest::N("A"), World(WORLD_Game), domain);
  Entity* b = Entity::Create(objtest::N("B"), World(WORLD_Game), domain);
  Entity* elsewhere = Entity::Create(objtest::N("C"), World(WORLD_FX), domain);
  auto* physics = objtest::Make<objtest::TestPhysics>("physics");
  auto* character = objtest::Make<objtest::TestPhysicsCharacter>("character");
  a->AddComponent(physics);
  b->AddComponent(character);
  elsewhere->AddComponent(objtest::Make<objtest::TestPhysics>("elsewhere"));
  // Light userdata compare equal in Lua when their addresses do, so the expressions below can test
  // a returned component against these globals.
  lua_pushlightuserdata(state, physics);
  lua_setglobal(state, "physics");
  lua_pushlightuserdata(state, character);
  lua_setglobal(state, "character");

  struct Case {
    const char* expression;
    double expected;
  };
  // Without the second argument a subclass counts too, giving 2 for CoPhysics (physics and
  // character); with true the exact class is wanted, giving 1. The "and 1 or 0" turns a comparison
  // into a number, as Number would report a boolean as -999.
  const Case cases[] = {
      {"#game.GetComponentsOfType('CoPhysics')", 2},
      {"#game.GetComponentsOfType('CoPhysics', true)", 1},
      {"game.GetComponentsOfType('CoPhysics', true)[1] == physics and 1 or 0", 1},
      {"#game.GetComponentsOfType('CoPhysicsCharacter')", 1},
      {"game.GetComponentsOfType('CoPhysicsCharacter')[1] == character and 1 or 0", 1},
      {"#game.GetComponentsOfType('NoSuchComponentClass')", 0},
      {"#game.GetComponentsOfType('Entity')", 0},  // a class, but no component
      {"select('#', game.GetComponentsOfType())", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(Number(c.expression), c.expected);
  }
}

}  // namespace
