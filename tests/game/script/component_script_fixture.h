// A game world and a Lua state holding the "game" script table, for tests
// of script functions that act on one component of an entity: Make puts an
// entity (with or without that component) in a global, Run calls a script
// expression and answers how many values it returned, or its error.
#pragma once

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
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

class ComponentScriptTest : public ::testing::Test {
protected:
  // `registerBindings` adds the functions under test to the game table;
  // `component` is the type Make adds.
  ComponentScriptTest(void (*registerBindings)(), RTTIType* (*component)())
      : m_registerBindings(registerBindings), m_component(component) {}

  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    m_registerBindings();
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
  Entity* Make(const char* global, bool withComponent) {
    Entity* entity = Entity::Create(Name::Intern("ComponentScriptThing", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    entity->AddComponentOfType(CoTransform::GetStaticType());
    if (withComponent) entity->AddComponentOfType(m_component());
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

private:
  void (*m_registerBindings)();
  RTTIType* (*m_component)();
};
