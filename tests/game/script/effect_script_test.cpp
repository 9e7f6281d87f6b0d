#include "game/script/effect_script.h"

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
#include "effects/co_effect.h"

namespace {

class EffectScript : public ::testing::Test {
protected:
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    RegisterEffectScriptBindings();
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
  Entity* Make(const char* global, bool withEffect) {
    Entity* entity = Entity::Create(Name::Intern("EffectScriptThing", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    if (withEffect) entity->AddComponentOfType(CoEffect::GetStaticType());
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

TEST_F(EffectScript, StopAndStartSwitchTheEffectOnlyWhenItIsInTheOtherState) {
  CoEffect* effect = Make("lamp", true)->GetComponent<CoEffect>();
  ASSERT_NE(effect, nullptr);
  struct Case {
    const char* call;
    bool enabled;
  };
  const Case cases[] = {
      {"game.StartEffect(lamp)", true},  {"game.StopEffect(lamp)", false}, {"game.StopEffect(lamp)", false},
      {"game.StartEffect(lamp)", true},  {"game.StartEffect(lamp)", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.call), "0") << c.call;
    EXPECT_EQ(effect->IsEnabled(), c.enabled) << c.call;
  }
}

TEST_F(EffectScript, WrongCountsOtherThingsAndEntitiesWithoutAnEffectChangeNothing) {
  CoEffect* effect = Make("lamp", true)->GetComponent<CoEffect>();
  Make("plain", false);
  int notAnEntity = 0;
  lua_pushlightuserdata(state, &notAnEntity);
  lua_setglobal(state, "foreign");
  const char* calls[] = {
      "game.StopEffect()",        "game.StopEffect(lamp, lamp)", "game.StopEffect(nil)",
      "game.StopEffect(7)",       "game.StopEffect(foreign)",    "game.StopEffect('NoSuchEntity')",
      "game.StopEffect(plain)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(Run(call), "0") << call;
    EXPECT_TRUE(effect->IsEnabled()) << call;
  }
  effect->SetEnabled(false);
  EXPECT_EQ(Run("game.StartEffect(lamp, 1)"), "0");
  EXPECT_FALSE(effect->IsEnabled());
}

}  // namespace
