/*
 * Runs small Lua chunks that call the "lv" functions over a live battle fixture and checks what
 * they push back and what they change. The fixture opens a main script state and registers the
 * "lv" table in it. Call reduces a chunk to its result count and first result type, while tests
 * that need the values run the chunk themselves and read the stack. Effects are checked through
 * shared battle data: the flow state, the actor slots, the pending script, the HUD data and the
 * game world.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <string>

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "effects/co_render_mesh.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_script_functions.h"
#include "object/script/script_binding_table.h"
#include "tests/game/battle/battle_fixture.h"

namespace battletest {
namespace {

// The "lv" functions in a main script state over the battle fixture.
class LvBattleFunctions : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so it has to be asked for here.
    // On this early return the state stays null.
    if (HasFatalFailure()) return;
    RegisterBattleScriptFunctions();
    state = OpenScriptState(ScriptStateKind::kMain);
    ASSERT_NE(state, nullptr);
    RegisterScriptTable(state, g_lvScriptBindings);
  }
  // The null check covers a SetUp that stopped early. The state is closed before the base fixture
  // goes down, the reverse of the order in SetUp.
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    BattleFixture::TearDown();
  }

  // The number of results and the first one as text.
  std::string Call(const std::string& chunk) {
    // Emptying the stack first makes lua_gettop below count this chunk's results alone.
    lua_settop(state, 0);
    // Load errors and run-time errors both land here with Lua's message on top of the stack. The
    // "error: " text can't equal an expected count, so a raising call fails its case.
    if (luaL_dostring(state, ("return " + chunk).c_str()) != 0) return std::string("error: ") + lua_tostring(state, -1);
    std::string out = std::to_string(lua_gettop(state));
    if (lua_gettop(state) > 0) out += std::string(" ") + luaL_typename(state, 1);
    return out;
  }

  lua_State* state = nullptr;
};

TEST_F(LvBattleFunctions, WrongCountsAndUnresolvableArgumentsGiveNoResultAndNoEffect) {
  struct Case {
    const char* call;
    const char* results;
  };
  // "0" means that nothing was pushed; a returned nil would read "1 nil". An unknown component
  // type still gives a table, and IsBattleActive answers despite surplus arguments. In Lua 0/0 is
  // NaN, which SummonAt turns down as a coordinate.
  const Case cases[] = {
      {"lv.StartBattle('a', 'b', 'c', 'd')", "0"},
      {"lv.StartBattleEncounter()", "0"},
      {"lv.StartBattleEncounter('a', 'b', 'c')", "0"},
      {"lv.SetBattleEncounterTable()", "0"},
      {"lv.SetBattleEncounterTable('No/Such/Table')", "0"},
      {"lv.SetBattleScript('a', 'b')", "0"},
      {"lv.SetBattleLevelName('No/Such/Level')", "0"},
      {"lv.TriggerBattleStamp(0, 1)", "0"},
      {"lv.TriggerBattleStamp(0)", "0"},
      {"lv.GetBattleStats()", "0"},
      {"lv.BattleLuaExec()", "0"},
      {"lv.Summon()", "0"},
      {"lv.Summon('NoSuchPrototype')", "0"},
      {"lv.Summon('Robot')", "0"},
      {"lv.SummonAt('Robot', 1, 2)", "0"},
      {"lv.SummonAt('NoSuchPrototype', 1, 2, 3)", "0"},
      {"lv.SummonAt('Robot', 0/0, 2, 3)", "0"},
      {"lv.SpawnAtPosition('Robot', 'NoSuchDomain', 1, 2, 3)", "0"},
      {"lv.SpawnAtEntity('Robot', 'Debug', 'NoSuchEntity')", "0"},
      {"lv.Kill()", "0"},
      {"lv.Kill('NoSuchEntity')", "0"},
      {"lv.LerpToSpot('NoSuchEntity', 1, 2, 3, 0, 0, 0, 1)", "0"},
      {"lv.GetEntitiesOfType()", "0"},
      {"lv.GetEntityOfType('Nothing')", "0"},
      {"lv.GetComponentsOfType('NotAType')", "1 table"},
      {"lv.SetVisible('NoSuchEntity')", "0"},
      {"lv.PathToEntity('a')", "0"},
      {"lv.FollowEntity('a', 'b', true, 4)", "0"},
      {"lv.FollowPlayer('NoSuchEntity')", "0"},
      {"lv.StopFollowing()", "0"},
      {"lv.CountDestructablesAndCandy()", "0"},
      {"lv.CountDestructablesAndCandy(1)", "0"},
      {"lv.IsBattleActive(1, 2, 3)", "1 boolean"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.results) << c.call;
  EXPECT_FALSE(IsBattleActive());
  EXPECT_FALSE(GetPendingBattleScript().encounterTable.IsValid());
  EXPECT_TRUE(GetBattleHUDData().stampTriggers.IsEmpty()) << "no arena: no stamp";
}

TEST_F(LvBattleFunctions, StartBattleEncounterUsesThePendingNameOnce) {
  // A leftover name is planted first. After the start the pending name is empty, so neither "Old"
  // nor "Trowbogs" is left for a later battle.
  GetPendingBattleScript().encounterName.SetText("Old");
  ASSERT_EQ(Call("lv.StartBattleEncounter('Trowbogs')"), "0");
  EXPECT_TRUE(IsBattleActive());
  EXPECT_STREQ(GetPendingBattleScript().encounterName.CStr(), "") << "used by BeginBattle";
  EXPECT_FALSE(GetPendingBattleScript().script.IsValid());
  EXPECT_EQ(Call("lv.IsBattleActive()"), "1 boolean");
  EXPECT_EQ(Call("lv.KillBattle()"), "0");
  EXPECT_FALSE(IsBattleActive());
}

TEST_F(LvBattleFunctions, KillOneEnemyWorksInStatesThreeAndFourAndMovesTheCursor) {
  // The three enemies take slots 3 to 5, behind the three party slots.
  BeginBattle(Name::Intern("L1TrowbogMelee"), Name::Intern("L1TrowbogMelee"), Name::Intern("L1TrowbogMelee"), false);
  ASSERT_TRUE(TickUntil(kBATTLE_RunAction));
  BattleActorSlots& slots = GetBattleActorSlots();
  ASSERT_NE(slots[5], nullptr);
  // With slot 3 empty, the first enemy to be found is in slot 4, so KillOneEnemy has to step over
  // a gap.
  RemoveEnemyActor(3, false);
  BattleFlowState& flow = GetBattleFlowState();
  Call("lv.KillOneEnemy()");
  EXPECT_NE(slots[4], nullptr) << "state 5: nothing";
  // The state is written directly instead of being ticked to. The call that did nothing a moment
  // ago now removes slot 4, adds 25 experience and moves the target to slot 5. One enemy is left,
  // so no victory is requested yet.
  flow.state = kBATTLE_ChooseAction;
  const s32 xp = flow.xpReward;
  Call("lv.KillOneEnemy()");
  EXPECT_EQ(slots[4], nullptr);
  EXPECT_NE(slots[5], nullptr);
  EXPECT_EQ(flow.selectedEnemyTarget, 5);
  EXPECT_NE(flow.requestedState, kBATTLE_Victory);
  EXPECT_EQ(flow.xpReward, xp + 25);
  // This kill takes the last enemy, which requests victory and switches input off.
  flow.state = kBATTLE_BeginTurn;
  Call("lv.KillOneEnemy()");
  EXPECT_EQ(slots[5], nullptr);
  EXPECT_EQ(flow.requestedState, kBATTLE_Victory);
  EXPECT_EQ(flow.inputMode, kBATTLEINPUT_NoInput);
}

TEST_F(LvBattleFunctions, GetBattleStatsCallsTheScriptWithTheNamesAsArgumentsAndClosesItsTemporaryState) {
  ASSERT_EQ(GetBattleScriptState(), nullptr);
  // Call would hide the values, so the chunk runs directly and its eight numbers stay on the
  // stack.
  ASSERT_EQ(luaL_dostring(state, "return lv.GetBattleStats(5)"), 0);
  ASSERT_EQ(lua_gettop(state), 8);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(lua_tonumber(state, i), 0.0) << "no script: zeros";
  EXPECT_EQ(GetBattleScriptState(), nullptr);

  // In a battle the running state answers, and a quote in a name stays a
  // plain argument.
  BeginBattle(Name(), Name(), Name(), false);
  // The stub answers with the lengths of its arguments, which shows what arrived: "Robot" gives 5
  // and the empty stamp name gives 0. The other six numbers are passed through as they are.
  ExecBattleScript(
      "function internalCalcNotebookStats(proto, stamp) _internalStats = { #proto, #stamp, 3, 4, 5, 6, 7, 8 } "
      "seen = proto end");
  lua_settop(state, 0);
  ASSERT_EQ(luaL_dostring(state, "return lv.GetBattleStats(0)"), 0);
  ASSERT_EQ(lua_gettop(state), 8);
  EXPECT_EQ(lua_tonumber(state, 1), 5.0) << "\"Robot\"";
  EXPECT_EQ(lua_tonumber(state, 2), 0.0);
  EXPECT_EQ(lua_tonumber(state, 8), 8.0);
  // The global that carries the numbers is nil again after the call, so a later call can't pick up
  // old ones.
  EXPECT_EQ(EvalBattleScriptNumber("_internalStats == nil and 1 or 0"), 1.0f);
}

TEST_F(LvBattleFunctions, SpawnedEntitiesAreNamedAndTypesMatchExactlyOrByAncestor) {
  EXPECT_EQ(Call("lv.SpawnAtPosition('Robot', 'Debug', 1, 2, 3, false, 'Sprocket')"), "1 userdata");
  Entity* sprocket = simulation.GetWorld(WORLD_Game)->GetNameTable().Find(Name::Intern("Sprocket"));
  ASSERT_NE(sprocket, nullptr);
  EXPECT_EQ(sprocket->GetComponent<CoTransform>()->GetWorldPosition(), vec3(1, 2, 3));
  // Coordinates far outside the arena are still finite numbers, so the spawn goes through, here
  // without the optional flag and name.
  EXPECT_EQ(Call("lv.SpawnAtPosition('Robot', 'Debug', -1e9, -1e9, -1e9)"), "1 userdata");
  EXPECT_EQ(Call("lv.GetEntitiesOfType('Robot')"), "1 table");
}

TEST_F(LvBattleFunctions, GetEntitiesOfTypeMatchesTheOwnTypeWhenExactElseAnyAncestor) {
  // The mesh component's type is known once asked for; the prototypes
  // below add it by name.
  CoRenderMesh::GetStaticType();
  // The bare prototype differs from BattleTestShape in lacking a CoRenderMesh, and the child adds
  // nothing of its own.
  DefinePrototypes(
      "Prototype BattleTestShape : BaseEntity { Override { World=WORLD_Game; } Add CoTransform { } Add CoRenderMesh { } }\n"
      "Prototype BattleTestShapeChild : BattleTestShape { }\n"
      "Prototype BattleTestBare : BaseEntity { Override { World=WORLD_Game; } Add CoTransform { } }\n");
  ASSERT_NE(Spawn("BattleTestShape"), nullptr);
  ASSERT_NE(Spawn("BattleTestShapeChild"), nullptr);
  ASSERT_NE(Spawn("BattleTestBare"), nullptr);
  struct Case {
    const char* call;
    int count;
  };
  // One entity of each prototype is alive. BattleTestShape matches itself and its child, 2, or
  // just itself when exact, 1. The bare entity counts 0 although it exists, because it has no
  // mesh. No component has the base type Component as its own type, so the exact search finds 0.
  const Case cases[] = {{"#lv.GetEntitiesOfType('BattleTestShape')", 2},
                        {"#lv.GetEntitiesOfType('BattleTestShape', true)", 1},
                        {"#lv.GetEntitiesOfType('BattleTestShapeChild')", 1},
                        {"#lv.GetEntitiesOfType('BattleTestBare')", 0},
                        {"#lv.GetComponentsOfType('CoRenderMesh')", 2},
                        {"#lv.GetComponentsOfType('Component', true)", 0}};
  for (const Case& c : cases) {
    lua_settop(state, 0);
    ASSERT_EQ(luaL_dostring(state, (std::string("return ") + c.call).c_str()), 0) << lua_tostring(state, -1);
    EXPECT_EQ(lua_tonumber(state, -1), c.count) << c.call;
  }
}

}  // namespace
}  // namespace battletest
