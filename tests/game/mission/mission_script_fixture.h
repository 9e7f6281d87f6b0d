// A mission tree with a game world for the notification and script
// function tests: plain rules that make missions, the "game" and "debug"
// functions registered in a main script state, a game world whose entities
// scripts reach by name or light userdata, and mission scripts as loose
// files whose "notificationCallBack" appends "<callback> <arguments>" to
// the global Log (entities by their name in the global Names table, other
// light userdata as "ptr", nil as "nil") and then runs the global Hook when
// one is set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "core/text/name.h"
#include "cutscene/cutscene.h"
#include "game/mission/mission.h"
#include "game/mission/mission_rules.h"
#include "game/mission/mission_script_functions.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/game/mission/mission_making_rules.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/lua_call_results.h"

namespace missiontest {

inline Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

class PlainRules : public MissionMakingRules {
public:
  void MarkMissionCompleted(const Name&, bool) override {}
  bool IsMissionCompleted(const Name& name) const override { return name == completed; }
  bool HasVividAccomplishment(const Name& name) const override { return name == accomplished; }

  Name completed;
  Name accomplished;
};

inline PlainRules*& CurrentPlainRules() {
  static PlainRules* rules = nullptr;
  return rules;
}
inline MissionRules* LookUpPlainRules() { return CurrentPlainRules(); }

constexpr const char* kCallbackLog = R"(
Log = {}
Names = {}
Hook = nil
local function Describe(value)
  if value == nil then return 'nil' end
  if type(value) == 'userdata' then return Names[value] or 'ptr' end
  return tostring(value)
end
function MakeMission()
  local m = {}
  function m:notificationCallBack(n, callback, ...)
    local parts = { callback }
    for i = 1, select('#', ...) do parts[#parts + 1] = Describe((select(i, ...))) end
    Log[#Log + 1] = table.concat(parts, ' ')
    if Hook then Hook(self, n, callback, ...) end
  end
  return m
end
)";

class MissionScriptTest : public scripttest::ScriptResourceTest {
protected:
  void RegisterTypes() override {
    RegisterMissionTypes();
    RegisterCutsceneType();
  }
  void SetUp() override {
    ScriptResourceTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* folder : {"Data/Script", "Data/Script/Missions"}) MakeFolder(folder);
    RegisterMissionTreeScriptFunctions();
    RegisterScriptNamespaces(state);
    SetCurrentScriptState(state);
    ASSERT_EQ(Run(kCallbackLog), "");
    CurrentPlainRules() = &rules;
    SetCurrentMissionRulesLookup(&LookUpPlainRules);
    SetCancelTriggersEnabled(true);

    SimWorld::SetGameWorldWorkerCount(0);
    world.Init();
    world.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&world);

    PutFile("Data/Script/Missions/Game.lua", "return MakeMission()");
    rules.root = new Mission(nullptr, N("Game"), nullptr, RsRef<MissionData>());
  }
  void TearDown() override {
    {
      MissionDeleteGuard guard;  // also frees missions a callback ended
      delete rules.root;
    }
    rules.root = nullptr;
    FlushReleasedDomains();
    SimulationManager::SetGlobal(nullptr);
    world.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
    SetCurrentMissionRulesLookup(nullptr);
    CurrentPlainRules() = nullptr;
    SetCurrentScriptState(nullptr);
    ScriptResourceTest::TearDown();
  }

  // A child of the game mission (or of `parent`) running MakeMission(),
  // its table stored in the global `global`.
  Mission* StartMission(const char* name, const char* global, Mission* parent = nullptr) {
    PutFile(std::string("Data/Script/Missions/") + name + ".lua", "return MakeMission()");
    Mission* mission =
        Mission::CreateChildMission(parent != nullptr ? parent : rules.root, N(name), nullptr, nullptr, nullptr);
    EXPECT_NE(mission, nullptr) << name;
    if (mission == nullptr) return nullptr;
    mission->PushScriptTable(state);
    lua_setglobal(state, global);
    return mission;
  }
  // A named entity of the game world with a transform, known to scripts
  // as the global `name` (a light userdata) and logged by that name.
  Entity* MakeEntity(const char* name, const vec3& position = vec3(0, 0, 0)) {
    Entity* entity = Entity::Create(N("Thing"), world.GetWorld(0), GetKnownDomain(kKD_Player));
    EXPECT_NE(entity, nullptr);
    if (entity == nullptr) return nullptr;
    CoTransform* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    if (transform != nullptr) transform->SetWorldPosition(position);
    entity->SetName(N(name));
    lua_pushlightuserdata(state, entity);
    lua_setglobal(state, name);
    Run(std::string("Names[") + name + "] = '" + name + "'");
    return entity;
  }
  // The callbacks logged since the last call, separated by " | ".
  std::string TakeLog() {
    const std::string text = Eval("table.concat(Log, ' | ')");
    Run("Log = {}");
    return text;
  }
  std::string Results(const std::string& call) { return LuaCallResults(state, call, &ValueText); }
  static std::string ValueText(lua_State* state, int i) {
    if (Mission* mission = ScriptToMission(state, i)) return std::string("mission ") + mission->GetName().Text();
    if (lua_isboolean(state, i)) return lua_toboolean(state, i) ? "true" : "false";
    if (lua_isstring(state, i) && !lua_isnumber(state, i)) return std::string("'") + lua_tostring(state, i) + "'";
    return lua_typename(state, lua_type(state, i));
  }
  // The light userdata a script call returned, or null.
  void* Pointer(const std::string& call) {
    const int top = lua_gettop(state);
    void* pointer = nullptr;
    if (luaL_dostring(state, ("return " + call).c_str()) == 0 && lua_gettop(state) > top &&
        lua_type(state, top + 1) == LUA_TLIGHTUSERDATA)
      pointer = lua_touserdata(state, top + 1);
    lua_settop(state, top);
    return pointer;
  }
  void Tick(f32 dt = 0.5f) { rules.root->Tick(dt); }

  PlainRules rules;
  SimulationManager world;
};

}  // namespace missiontest
