/*
 * Tests how the battle's Lua state is opened, fed, called and closed, and then the table of named
 * effects. InitBattleScript creates one shared state that the other calls find through
 * GetBattleScriptState, and CloseBattleScript ends it. The first tests run without resources and
 * define their own Lua functions; the later ones load a start-up script, an encounter script and a
 * CSV table from files. Several tests end by checking that the Lua stack is empty, because a call
 * that leaves a value behind would make it grow through a battle.
 */
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstdint>
#include <string>

#include "core/text/string.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "tests/support/log_capture.h"

namespace {

// A battle state without scripts (no resources are mounted here), filled
// by the test's own text.
class BattleScriptTest : public ::testing::Test {
protected:
  // Empty references and an empty name are valid input: a state is opened with nothing of a
  // battle's own in it.
  void SetUp() override {
    InitBattleScript(RsRef<Blob>(), RsRef<Blob>(), "");
    state = GetBattleScriptState();
    ASSERT_NE(state, nullptr);
  }
  // The fixture borrows the pointer and never calls lua_close itself, since CloseBattleScript ends
  // the shared state.
  void TearDown() override {
    CloseBattleScript();
    EndBattle();
  }

  lua_State* state = nullptr;
};

// Callbacks run through a dispatcher that passes the results on and, for
// the coroutine flag, records the callback as still running.
const char* const kDispatcher = R"(
  function internalCallback(fn, mayRun)
    lastFlag = mayRun
    if fn == nil then return nil end
    return fn()
  end
)";

TEST_F(BattleScriptTest, OnlyTheFourLibrariesAndTheHostFunctionsAreOpened) {
  struct Case {
    const char* global;
    int type;
  };
  // The nil rows matter as much as the others: scripts get no io, os, debug or package table, so
  // code relying on them fails in a battle.
  const Case cases[] = {{"table", LUA_TTABLE},      {"string", LUA_TTABLE}, {"math", LUA_TTABLE},
                        {"coroutine", LUA_TTABLE},  {"print", LUA_TFUNCTION}, {"loadfile", LUA_TFUNCTION},
                        {"io", LUA_TNIL},           {"os", LUA_TNIL},       {"debug", LUA_TNIL},
                        {"package", LUA_TNIL}};
  for (const Case& c : cases) {
    lua_getglobal(state, c.global);
    EXPECT_EQ(lua_type(state, -1), c.type) << c.global;
    lua_pop(state, 1);
  }
}

TEST_F(BattleScriptTest, TheCollectorStartsEveryCycleAtOnceWithStepMultiplier180) {
  // lua_gc returns the previous setting while writing the new one. Passing the expected value
  // reads it and leaves it unchanged. A pause below 100 means that the collector doesn't wait
  // before a new cycle.
  EXPECT_EQ(lua_gc(state, LUA_GCSETPAUSE, 0), 0);
  EXPECT_EQ(lua_gc(state, LUA_GCSETSTEPMUL, 180), 180);
}

TEST_F(BattleScriptTest, ConstantsAreLightUserdataCarryingTheirValues) {
  struct Case {
    const char* name;
    int value;
  };
  // TL_Default shares the value 2 with TL_Info, so scripts can't tell the two apart.
  const Case cases[] = {{"TL_Error", 0},           {"TL_Warning", 1},         {"TL_Info", 2},
                        {"TL_Spam", 3},            {"TL_Default", 2},         {"kBATTLEANIM_Activate", 0},
                        {"kBATTLEANIM_Attack", 1}, {"kBATTLEANIM_Special", 2}, {"kBATTLEANIM_Magic", 3},
                        {"kBATTLEANIM_Threatened", 4}, {"kBATTLEANIM_HitReact", 5}, {"kBATTLEANIM_Block", 6},
                        {"kBATTLEANIM_Fall", 7},   {"kBATTLEANIM_GetUp", 8},  {"kBATTLEANIM_Flee", 9},
                        {"kBATTLEANIM_Victory", 10}, {"kBATTLEANIM_NONE", -1}};
  for (const Case& c : cases) {
    lua_getglobal(state, c.name);
    ASSERT_EQ(lua_type(state, -1), LUA_TLIGHTUSERDATA) << c.name;
    // The number is the pointer itself and nothing is stored at that address. Going through
    // intptr_t keeps the sign, so kBATTLEANIM_NONE comes back as -1.
    EXPECT_EQ(int(intptr_t(lua_touserdata(state, -1))), c.value) << c.name;
    lua_pop(state, 1);
  }
  // Light userdata compare by address, so equal constants are equal in a script. The "and 1 or 0"
  // is needed because a boolean would evaluate to 0.
  EXPECT_EQ(EvalBattleScriptNumber("kBATTLEANIM_Fall == kBATTLEANIM_Fall and 1 or 0"), 1.0f);
}

TEST_F(BattleScriptTest, EvaluationGivesNumbersAndZeroForAnythingElse) {
  struct Case {
    const char* expression;
    f32 value;
  };
  // The string '7' isn't converted although Lua could do so. Run-time errors and text that doesn't
  // parse give 0 as well, so a caller can't tell a failure from a real 0.
  const Case cases[] = {{"1 + 2", 3.0f}, {"'7'", 0.0f}, {"nil", 0.0f}, {"error('x')", 0.0f}, {"((", 0.0f},
                        {"{}", 0.0f},    {"-2.5", -2.5f}};
  for (const Case& c : cases) EXPECT_EQ(EvalBattleScriptNumber(c.expression), c.value) << c.expression;
  EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(BattleScriptTest, CallbacksPassTheirResultsAndKeepTheDefaultsWhenTheyFailOrReturnNil) {
  ExecBattleScript(kDispatcher);
  ExecBattleScript("function doThink() return 'special', 5 end");
  ExecBattleScript("function doNothing() return nil, 9 end");
  ExecBattleScript("function doFail() error('boom') end");
  ExecBattleScript("function doText() return 'only', 'x' end");
  struct Case {
    const char* callback;
    const char* text;
    s32 number;
  };
  // The first result decides. When it is nil, both defaults stay and the 9 of doNothing is
  // dropped. When it is text, the second result is taken too, and one that isn't a number becomes
  // 0 and replaces the default 2. doMissing reaches the dispatcher as nil and ends like doNothing.
  const Case cases[] = {{"doThink", "special", 5},  {"doNothing", "attack", 2}, {"doFail", "attack", 2},
                        {"doMissing", "attack", 2}, {"doText", "only", 0}};
  LogCapture quiet;  // doFail's error is logged
  for (const Case& c : cases) {
    String text("attack");
    s32 number = 2;
    CallBattleScriptCallback(&text, &number, c.callback);
    EXPECT_STREQ(text.CStr(), c.text) << c.callback;
    EXPECT_EQ(number, c.number) << c.callback;
    EXPECT_EQ(EvalBattleScriptNumber("lastFlag == false and 1 or 0"), 1.0f) << "results wanted";
  }
  // The coroutine call hands over no outputs and passes true as the flag, where the callbacks
  // above passed false.
  CallBattleScriptCoroutine("doThink");
  EXPECT_EQ(EvalBattleScriptNumber("lastFlag == true and 1 or 0"), 1.0f);
  EXPECT_EQ(lua_gettop(state), 0);
}

TEST_F(BattleScriptTest, PendingWakesLastUntilTheScriptEmptiesItsTable) {
  EXPECT_FALSE(BattleScriptHasPendingWakes());
  ExecBattleScript("_callbackWakeFns = {}");
  EXPECT_FALSE(BattleScriptHasPendingWakes());
  // The stub counts its runs and leaves the wake table alone, so the wake must still be pending
  // after RunBattleScriptCoroutines.
  ExecBattleScript("_callbackWakeFns = { wake = true } function internalRunCoroutines() runs = (runs or 0) + 1 end");
  EXPECT_TRUE(BattleScriptHasPendingWakes());
  RunBattleScriptCoroutines();
  EXPECT_TRUE(BattleScriptHasPendingWakes());
  ExecBattleScript("_callbackWakeFns.wake = nil");
  EXPECT_FALSE(BattleScriptHasPendingWakes());
  // One run in all: asking for pending wakes doesn't run the coroutines.
  EXPECT_EQ(EvalBattleScriptNumber("runs"), 1.0f);
}

TEST_F(BattleScriptTest, TheSpecialCooldownIsReadForTheCurrentActorOnly) {
  // Lua numbers the actors from 1 and the flow state from 0, so current actor 1 reads actors[2].
  ExecBattleScript("actors = { [2] = { specialCooldown = 0.5 }, [3] = { specialCooldown = 'x' }, [4] = {} }");
  struct Case {
    s32 actor;
    bool found;
    f32 cooldown;
  };
  // Actor 2 has a cooldown that isn't a number, which counts as found with 0. Actor 3 has a table
  // without the field, actor 0 has no table, and -1 and 6 lie outside the slots; these report
  // false and leave the output at -1.
  const Case cases[] = {{1, true, 0.5f}, {2, true, 0.0f}, {3, false, -1.0f}, {0, false, -1.0f}, {-1, false, -1.0f},
                        {6, false, -1.0f}};
  for (const Case& c : cases) {
    GetBattleFlowState().currentActor = c.actor;
    f32 cooldown = -1.0f;
    EXPECT_EQ(GetBattleActorSpecialCooldown(cooldown), c.found) << c.actor;
    EXPECT_EQ(cooldown, c.cooldown) << c.actor;
  }
  EXPECT_EQ(lua_gettop(state), 0);
}

TEST(BattleScriptClosed, EveryCallDoesNothingWithoutAState) {
  // Run on its own, this test closes a state that was never opened, so closing has to allow for
  // that.
  CloseBattleScript();
  ASSERT_EQ(GetBattleScriptState(), nullptr);
  String text("keep");
  s32 number = 4;
  // Without a state the outputs keep their defaults, just as when a callback fails.
  CallBattleScriptCallback(&text, &number, "doThink");
  EXPECT_STREQ(text.CStr(), "keep");
  EXPECT_EQ(number, 4);
  EXPECT_FALSE(BattleScriptHasPendingWakes());
  EXPECT_EQ(EvalBattleScriptNumber("1"), 0.0f);
  ExecBattleScript("x = 1");
  RunBattleScriptCoroutines();
  UpdateBattleScriptActors();
}

}  // namespace

#include "tests/app/script/script_test_support.h"

namespace {

// The state's scripts and encounter table as loose resources.
class BattleScriptResources : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    ScriptResourceTest::SetUp();
    MakeFolder("Data/Script");
    MakeFolder("Data/Script/Battle");
    PutFile("Data/Script/Battle/_Init.lua", "order = 'init'");
    // Appending to a global that isn't set raises an error in Lua, so this script works only after
    // _Init.lua has run.
    PutFile("Data/Script/Battle/Trowbogs.lua", "order = order .. ',encounter'");
    PutFile("Data/Script/Battle/Table.csv", "Key,Damage,Chance\r\nTrowbogs,12.5,30%\r\nOthers,1,2\r\n");
  }
  void TearDown() override {
    // The state is closed before the base fixture takes the resources away.
    CloseBattleScript();
    ScriptResourceTest::TearDown();
  }
  RsRef<Blob> BlobOf(const char* name) { return RsRef<Blob>(ResolveBlobId(name)); }
};

TEST_F(BattleScriptResources, TheStartUpScriptRunsBeforeTheEncounterScriptWithTheEncounterRowAsAGlobal) {
  InitBattleScript(BlobOf("Data/Script/Battle/Trowbogs.lua"), BlobOf("Data/Script/Battle/Table.csv"), "Trowbogs");
  ASSERT_NE(GetBattleScriptState(), nullptr);
  // Each check adds its own power of two, so a wrong total names the failed part: 5 would mean
  // that Damage is wrong. Columns after the key can also be read by number, with Chance as the
  // second, and "30%" is read as 0.3.
  ExecBattleScript("result = (order == 'init,encounter' and 1 or 0) + (_encounter.Damage == 12.5 and 2 or 0) "
                   "+ (_encounter[2] == 0.3 and 4 or 0)");
  EXPECT_EQ(EvalBattleScriptNumber("result"), 7.0f);
  EXPECT_EQ(lua_gettop(GetBattleScriptState()), 0);
}

TEST_F(BattleScriptResources, AnUnknownEncounterOrAMissingTableLeavesTheEncounterUndefined) {
  struct Case {
    const char* table;
    const char* name;
  };
  const Case cases[] = {{"Data/Script/Battle/Table.csv", "Nobody"},
                        {"Data/Script/Battle/Table.csv", ""},
                        {"Data/Script/Battle/Missing.csv", "Trowbogs"}};
  for (const Case& c : cases) {
    // Called again without a close in between, so each round has to begin with a fresh state.
    InitBattleScript(RsRef<Blob>(), BlobOf(c.table), c.name);
    EXPECT_EQ(EvalBattleScriptNumber("_encounter == nil and 1 or 0"), 1.0f) << c.table << " " << c.name;
    // A missing encounter doesn't hold back the start-up script.
    EXPECT_EQ(EvalBattleScriptNumber("order == 'init' and 1 or 0"), 1.0f);
  }
}

// A script that fails as it loads, as it runs or in a callback is named in
// one ERROR with Lua's own text (the chunk's line and the message), and the
// battle goes on without what it would have defined.
TEST_F(BattleScriptResources, AScriptThatFailsIsNamedInAnErrorWithItsLineAndLuasMessage) {
  PutFile("Data/Script/Battle/Raises.lua", "x = 1\nlocal t = nil\nprint(t.field)\n");
  PutFile("Data/Script/Battle/BadSyntax.lua", "x = 1\nfunction (\n");
  PutFile("Data/Script/Battle/Callback.lua",
          "function internalCallback(fn) return fn() end\nfunction doThink()\n  error('no target')\nend\n");
  struct Case {
    const char* script;
    const char* line;
    const char* message;
  };
  // The three scripts fail at different moments: Raises while it runs, BadSyntax while it is
  // parsed, and Callback not until doThink is called. In each the expected line number is where
  // the fault sits in the text above.
  const Case cases[] = {{"Data/Script/Battle/Raises.lua", ":3:", "attempt to index"},
                        {"Data/Script/Battle/BadSyntax.lua", ":2:", "expected near"},
                        {"Data/Script/Battle/Callback.lua", ":3:", "no target"}};
  for (const Case& c : cases) {
    // A new capture for each script, so the count of one line below belongs to that script alone.
    LogCapture log;
    InitBattleScript(BlobOf(c.script), RsRef<Blob>(), "");
    ASSERT_NE(GetBattleScriptState(), nullptr) << c.script;
    if (std::string(c.message) == "no target") {
      String text("attack");
      // A caller that doesn't want the number may pass null for it.
      CallBattleScriptCallback(&text, nullptr, "doThink");
      EXPECT_STREQ(text.CStr(), "attack") << "the default stays";
    }
    ASSERT_EQ(log.lines.size(), 1u) << c.script;
    const std::string& line = log.lines[0];
    // Searching backwards from position 0 can match at the very start only, so the line has to
    // begin with ERROR.
    EXPECT_EQ(line.rfind("ERROR", 0), 0u) << line;
    EXPECT_NE(line.find(std::string("battle script ") + c.script), std::string::npos) << line;
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_NE(line.find(c.message), std::string::npos) << line;
  }
}

}  // namespace

#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "tests/effects/effect_resources.h"

namespace {

// Works with real effects from an effect manager and needs no battle or script state. The effect
// used here is a lasting one, so it goes on until something stops it.
class NamedEffects : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(manager = EffectManager::Create(), nullptr);
    lasting = loaded.Put("Fx/Aura", EffectResources::kLasting);
  }
  void TearDown() override {
    // The named effects are stopped first, while the manager that runs them still exists.
    StopAllNamedEffects();
    EffectManager::Destroy();
  }
  // Starts the lasting effect without an entity and returns its handle, leaving it to the test to
  // file it under a name.
  PoolHandle Play() {
    PoolHandle out;
    PlayEffectOnEntity(nullptr, 3, out, lasting, vec3(0, 0, 0), quat::Identity());
    return out;
  }
  EffectResources loaded;
  RsRef<Effect> lasting;
  EffectManager* manager = nullptr;
};

TEST_F(NamedEffects, ANameKeepsOneEffectEndedOnesAreDroppedAndStoppingAllEmptiesTheTable) {
  const PoolHandle first = Play();
  const PoolHandle second = Play();
  const PoolHandle other = Play();
  PlayNamedEffect("Aura", first);
  PlayNamedEffect("Aura", second);
  EXPECT_EQ(GetNamedEffectCount(), 1u);
  EXPECT_EQ(EffectInstance::Resolve(first), nullptr) << "replaced: stopped with its ending";
  PlayNamedEffect("Sparks", other);
  EXPECT_EQ(GetNamedEffectCount(), 2u);
  EffectHandle::Stop(other, false);  // ended, as its events finishing would
  // An effect that ends by itself doesn't take its name out of the table; this call drops such
  // entries. That is why stopping "Sparks" afterwards reports false.
  RefreshNamedEffects();
  EXPECT_EQ(GetNamedEffectCount(), 1u);
  EXPECT_FALSE(StopNamedEffect("Sparks"));
  EXPECT_TRUE(StopNamedEffect("Aura"));
  EXPECT_EQ(EffectInstance::Resolve(second), nullptr);
  PlayNamedEffect("Aura", Play());
  PlayNamedEffect("Glow", Play());
  StopAllNamedEffects();
  EXPECT_EQ(GetNamedEffectCount(), 0u);
  // The table is empty at once, but the manager lets go of the stopped instances in its next
  // update.
  manager->Update(0.1f);
  EXPECT_EQ(manager->GetInstanceCount(), 0u) << "released, then ended";
}

}  // namespace
