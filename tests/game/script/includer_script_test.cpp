#include "game/script/includer_script.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_includer.h"

namespace {

class IncluderScript : public ::testing::Test {
protected:
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    RegisterIncluderScriptBindings();
    state = luaL_newstate();
    lua_newtable(state);
    for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
      lua_pushcfunction(state, g_gameScriptBindings.entries[i].function);
      lua_setfield(state, -2, g_gameScriptBindings.entries[i].name);
    }
    lua_setglobal(state, "game");
  }
  void TearDown() override {
    lua_close(state);
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  Entity* Make(const char* global, bool withIncluder) {
    Entity* entity = Entity::Create(Name::Intern("IncluderScriptThing", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    if (withIncluder) entity->AddComponentOfType(CoIncluder::GetStaticType());
    lua_pushlightuserdata(state, entity);
    lua_setglobal(state, global);
    return entity;
  }
  // How many values the call returned, or the script error.
  std::string Run(const std::string& call) {
    const int top = lua_gettop(state);
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) {
      std::string error = lua_tostring(state, -1);
      lua_settop(state, top);
      return "error: " + error;
    }
    const int results = lua_gettop(state) - top;
    lua_settop(state, top);
    return std::to_string(results);
  }

  SimulationManager manager;
  lua_State* state = nullptr;
};

TEST_F(IncluderScript, TheSecondArgumentsTruthBecomesActiveAndNothingIsReturned) {
  CoIncluder* includer = Make("room", true)->GetComponent<CoIncluder>();
  ASSERT_NE(includer, nullptr);
  struct Case {
    const char* call;
    bool active;
  };
  // Lua's truth: only nil and false are false (0 is true).
  const Case cases[] = {
      {"game.EnableIncluder(room, false)", false}, {"game.EnableIncluder(room, 1)", true},
      {"game.EnableIncluder(room, nil)", false},   {"game.EnableIncluder(room, 0)", true},
      {"game.EnableIncluder(room, false)", false}, {"game.EnableIncluder(room, 'yes')", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.call), "0") << c.call;
    EXPECT_EQ(includer->Active, c.active) << c.call;
  }
}

TEST_F(IncluderScript, WrongCountsOtherThingsAndEntitiesWithoutAnIncluderChangeNothing) {
  CoIncluder* includer = Make("room", true)->GetComponent<CoIncluder>();
  Make("plain", false);
  // A light userdata that is no entity: the address of a local.
  int notAnEntity = 0;
  lua_pushlightuserdata(state, &notAnEntity);
  lua_setglobal(state, "foreign");
  const char* calls[] = {
      "game.EnableIncluder()",           "game.EnableIncluder(room)",
      "game.EnableIncluder(room, false, 1)", "game.EnableIncluder(nil, false)",
      "game.EnableIncluder(7, false)",   "game.EnableIncluder(foreign, false)",
      "game.EnableIncluder('NoSuchEntity', false)", "game.EnableIncluder(plain, false)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(Run(call), "0") << call;
    EXPECT_TRUE(includer->Active) << call;
  }
}

}  // namespace
