// The "cutscenes" table and the cutscene functions of "debug", called from
// a real Lua 5.1 state over "Cutscene" resources in a scratch read root:
// plays started, stopped and queried, the play copy's settings, previews
// from texts, and the bad arguments scripts may pass (wrong counts, nil,
// tables, texts for numbers, huge and NaN numbers, stale and foreign light
// userdata), none of which may crash or give a result where it should not.
#include "game/script/cutscene_script_library.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <string>

#include "app/script/script_namespaces.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "object/script/script_binding_table.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// Each test gets its own cutscene manager, one "Long" resource and a Lua state with both tables.
// Globals set by one chunk stay for the later chunks of that test, which is how a ref kept as c is
// used again.
class CutsceneScriptTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  // The base set-up comes first because Resource writes files through it. A failed ASSERT here
  // ends set-up early, and TearDown still runs afterwards.
  void SetUp() override {
    ResourceFolderTest::SetUp();
    RegisterCutsceneScriptFunctions();
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
    // The last command starts at 12.5, which is the duration the query test expects from
    // GetCutsceneDuration.
    Resource("Long", "CcStartShot{StartTime=0;GroupID=0;},CcNullCommand{StartTime=12.5;GroupID=0;}");
    state = luaL_newstate();
    ASSERT_NE(state, nullptr);
    // The standard libraries also define a table named debug, so the cutscene functions registered
    // below share that global name with Lua's own.
    luaL_openlibs(state);
    RegisterScriptTable(state, g_cutscenesScriptBindings);
    RegisterScriptTable(state, g_debugScriptBindings);
  }
  // Undoes SetUp in reverse. The state is tested for null because SetUp can stop before creating
  // it.
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    CutsceneManager::Destroy();
    ResourceFolderTest::TearDown();
  }
  void Resource(const std::string& name, const std::string& commands) {
    const std::string text = "1 Cutscene{Name=" + name + ";CutsceneMode=true;Timeline=CutsceneTimeline{Commands=[" +
                             commands + "];};}";
    // The file is a four-byte length in host byte order followed by the text itself. The count
    // covers the text only, not its own four bytes.
    const u32 count = u32(text.size());
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    // A failed ASSERT returns from this helper only, so the caller goes on.
    ASSERT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr);
  }
  // Runs a chunk; its results as one text ("nil", "true", numbers, "ref"
  // for a light userdata) joined by ",", "(none)" without results.
  std::string Run(const std::string& chunk) {
    // Clearing the stack first makes its height after the call equal to the number of results of
    // this chunk, with nothing left over from the one before.
    lua_settop(state, 0);
    // Compile errors and runtime errors both leave their message on top of the stack. Either one
    // fails the test, so a chunk run only for its side effects is still checked for errors.
    if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
      ADD_FAILURE() << chunk << ": " << lua_tostring(state, -1);
      lua_settop(state, 0);
      return "(error)";
    }
    std::string out;
    for (int i = 1; i <= lua_gettop(state); ++i) {
      if (!out.empty()) out += ",";
      switch (lua_type(state, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TBOOLEAN: out += lua_toboolean(state, i) ? "true" : "false"; break;
        case LUA_TLIGHTUSERDATA: out += "ref"; break;
        // The quotes keep an empty string visible as '' and tell the string '12.5' from the number
        // 12.5.
        case LUA_TSTRING: out += std::string("'") + lua_tostring(state, i) + "'"; break;
        // Numbers print with up to six significant digits, so 12.5 stays "12.5". A table or
        // function would also land here and print as 0, because lua_tonumber gives 0 for them.
        default: {
          char number[64];
          std::snprintf(number, sizeof number, "%g", lua_tonumber(state, i));
          out += number;
        }
      }
    }
    // Keeps a function that returned nothing apart from one that returned nil, a difference many
    // of the expectations rest on.
    return out.empty() ? "(none)" : out;
  }
  // Gives null both when the global holds no userdata and when the manager no longer knows the
  // address, so tests use it to see whether a play still exists.
  CutsceneRef* Ref(const char* global) {
    lua_getglobal(state, global);
    void* pointer = lua_touserdata(state, -1);
    lua_pop(state, 1);
    return manager->FindRef(pointer);
  }

  CutsceneManager* manager = nullptr;
  lua_State* state = nullptr;
};

}  // namespace

TEST_F(CutsceneScriptTest, TheTablesHoldTheirFunctionsInOrder) {
  const char* const cutscenes[] = {
      "StopAllCutscenesInDomain", "StopAllCutscenes", "StartCutscene", "HasCutsceneBeenViewed",
      "LoadAndPauseCutscene", "SetOriginPosition", "SetOriginOrientation", "AddNamedEntity", "GetEntityByName",
      "LeaveNonActors", "HideNonActorsOfType", "ShutPlayerUp", "DetachPlayer", "ForceCutsceneMode", "PlayCutscene",
      "IsPlaying", "GetCutsceneDuration", "StopCutscene", "SetCutscenePlayForever", "SetCutsceneCanNeverBeSkipped",
      "SetCutsceneDestroyHotrods", "SkipAllCutscenes", "SetCutsceneDomain", "OverrideAllCutsceneDomains",
      "ClearCutsceneDomainOverride", "ChainCutscene", "SetCutsceneTeamTypeOverride", "IsCutscenePlaying",
      "ClearAllNonActorTypes"};
  // Must be an ASSERT: the loop below indexes 29 entries and would read beyond a shorter table.
  ASSERT_EQ(g_cutscenesScriptBindings.EntryCount(), 29u);
  EXPECT_STREQ(g_cutscenesScriptBindings.namespaceName, "cutscenes");
  for (u32 i = 0; i < 29; ++i) EXPECT_STREQ(g_cutscenesScriptBindings.entries[i].name, cutscenes[i]);
  const char* const debug[] = {"PreviewCutsceneAndPauseAtTime", "RunCutsceneStringAtPlayer", "RunCutsceneString",
                               "SetPreviewCutscenePlayForever", "GetCutsceneActorPosition",
                               "GetCutsceneActorOrientation", "ControlCutsceneEntity", "EndCutsceneEntityControl",
                               "GetPointLightProperties", "SetPointLightProperties",
                               "GetProjectedLightProperties", "SetProjectedLightProperties", "StartCutscenePreview"};
  // The debug table may hold other entries before these, so the first name is searched for and the
  // other twelve must follow it directly. If it is absent, at ends equal to the entry count and
  // the ASSERT stops the test before any entry is read.
  u32 at = 0;
  while (at < g_debugScriptBindings.EntryCount() &&
         std::string(g_debugScriptBindings.entries[at].name) != debug[0])
    ++at;
  ASSERT_LE(at + 13, g_debugScriptBindings.EntryCount());
  for (u32 i = 0; i < 13; ++i) EXPECT_STREQ(g_debugScriptBindings.entries[at + i].name, debug[i]);
}

TEST_F(CutsceneScriptTest, PlaysStartStopAndAnswerQueries) {
  // The cases depend on their order: c is started and keeps playing while p is loaded paused, so
  // the test without arguments answers true when the one for p answers false. Both are then
  // stopped, and their refs are used further down.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"return cutscenes.StartCutscene('')", "(none)"},
      {"return cutscenes.StartCutscene('Nowhere')", "(none)"},
      {"return cutscenes.StartCutscene({'Resource', 'Nowhere'})", "(none)"},
      {"return cutscenes.IsCutscenePlaying()", "false"},
      {"c = cutscenes.StartCutscene('Long') return c ~= nil", "true"},
      {"return cutscenes.IsPlaying(c)", "true"},
      {"return cutscenes.IsCutscenePlaying(), cutscenes.IsCutscenePlaying(nil), cutscenes.IsCutscenePlaying(c)",
       "true,true,true"},
      {"return cutscenes.GetCutsceneDuration(c)", "12.5"},
      {"return cutscenes.HasCutsceneBeenViewed({'Resource', 'Long'})", "true"},
      {"p = cutscenes.LoadAndPauseCutscene('Long', true) return cutscenes.IsPlaying(p)", "false"},
      {"return cutscenes.IsCutscenePlaying(p), cutscenes.IsCutscenePlaying()", "false,true"},
      {"cutscenes.StopCutscene(p, false) return cutscenes.IsPlaying(p)", "false"},
      {"cutscenes.StopCutscene(c, false) return cutscenes.IsPlaying(c)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
  // Stopped at the next tick, not at once: the refs are still there.
  EXPECT_NE(Ref("c"), nullptr);
  manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(Ref("c"), nullptr);
  // One stopped before it started goes a tick later.
  EXPECT_NE(Ref("p"), nullptr);
  manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(Ref("p"), nullptr);
  // A stale ref now names nothing: no result, and the global test instead.
  EXPECT_EQ(Run("return cutscenes.IsPlaying(c)"), "(none)");
  EXPECT_EQ(Run("return cutscenes.GetCutsceneDuration(c)"), "(none)");
  // False here also shows that neither play counts as running any more, since the stale ref no
  // longer narrows the question.
  EXPECT_EQ(Run("return cutscenes.IsCutscenePlaying(c)"), "false");
  // Without the second argument the ref is gone within the same chunk, so IsPlaying returns
  // nothing. After the stops with false above it still answered "false" until a tick.
  EXPECT_EQ(Run("c = cutscenes.StartCutscene('Long') cutscenes.StopCutscene(c) return cutscenes.IsPlaying(c)"),
            "(none)");
}

TEST_F(CutsceneScriptTest, SettingsReachThePlayCopy) {
  ASSERT_EQ(Run("c = cutscenes.LoadAndPauseCutscene('Long') return c ~= nil"), "true");
  CutsceneRef* ref = Ref("c");
  ASSERT_NE(ref, nullptr);
  Cutscene* copy = ref->GetPlayCopy();
  const u32 defaults = copy->hiddenTypes.Count();
  // Fractions are cut toward zero (3.9 gives 3, -2.5 gives -2) and large values keep their low 32
  // bits, so 2^32 + 5 gives 5. The text '7' is not converted: it must give 0, and since the case
  // before it leaves -1, ignoring the call would fail. A light userdata gives the low 32 bits of
  // its address.
  struct Case {
    const char* chunk;
    s32 team;
  } teams[] = {
      {"cutscenes.SetCutsceneTeamTypeOverride(c, 3.9)", 3},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, -2.5)", -2},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, 2^32 + 5)", 5},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, 0/0)", 0},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, 1e300)", -1},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, '7')", 0},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, {})", 0},
      {"cutscenes.SetCutsceneTeamTypeOverride(c, c)", s32(u32(reinterpret_cast<intptr_t>(ref)))},
  };
  for (const Case& c : teams) {
    Run(c.chunk);
    EXPECT_EQ(copy->teamTypeOverride, c.team) << c.chunk;
  }
  Run("cutscenes.LeaveNonActors(c, true)");
  EXPECT_EQ(copy->hiddenTypes.Count(), 0u);
  // Ends at ten types, not zero: ClearAllNonActorTypes does not empty the list the way
  // LeaveNonActors with true does.
  Run("cutscenes.LeaveNonActors(c, false) cutscenes.HideNonActorsOfType(c, 'Lamp') cutscenes.ClearAllNonActorTypes(c)");
  EXPECT_EQ(copy->hiddenTypes.Count(), 10u);
  EXPECT_GE(defaults, 0u);
  // Set by hand before each of the two calls, so that a false afterwards can only come from the
  // call under test.
  copy->skippable = true;
  Run("cutscenes.SetCutscenePlayForever(c)");
  EXPECT_TRUE(copy->playForever);
  EXPECT_FALSE(copy->skippable);
  copy->skippable = true;
  Run("cutscenes.SetCutsceneCanNeverBeSkipped(c)");
  EXPECT_TRUE(copy->canNeverBeSkipped);
  EXPECT_FALSE(copy->skippable);
  // The nil given to SetCutsceneDestroyHotrods counts as false, while ForceCutsceneMode without a
  // second argument leaves the mode on.
  Run("cutscenes.ShutPlayerUp(c, false) cutscenes.DetachPlayer(c, false) cutscenes.SetCutsceneDestroyHotrods(c, nil)"
      " cutscenes.ForceCutsceneMode(c)");
  EXPECT_FALSE(copy->shutPlayerUp);
  EXPECT_FALSE(copy->detachPlayer);
  EXPECT_FALSE(copy->destroyHotrods);
  EXPECT_TRUE(copy->CutsceneMode);
  Run("cutscenes.SetOriginPosition(c, 1, 2, 3) cutscenes.SetOriginOrientation(c, 0, 90, 0)");
  // Row 3 of the matrix holds the position, so index 0 is x and index 2 is z. The angle below gets
  // a tolerance because it passes through a quaternion and back.
  EXPECT_FLOAT_EQ(copy->origin.m[3][0], 1.0f);
  EXPECT_FLOAT_EQ(copy->origin.m[3][2], 3.0f);
  EXPECT_NEAR(quat::ToEulerDegrees(copy->originRotation).y, 90.0f, 1e-3f);
  Run("n = cutscenes.LoadAndPauseCutscene('Long') cutscenes.ChainCutscene(c, n)");
  EXPECT_EQ(ref->chained, Ref("n"));
}

TEST_F(CutsceneScriptTest, BadArgumentsGiveNoResultAndChangeNothing) {
  ASSERT_EQ(Run("c = cutscenes.LoadAndPauseCutscene('Long') return c ~= nil"), "true");
  Cutscene* copy = Ref("c")->GetPlayCopy();
  // Each chunk returns the call's results, so "(none)" proves that nothing at all came back, not
  // even nil. Some differ from a valid call only in their argument count, such as IsPlaying(c, c).
  const char* const chunks[] = {
      "return cutscenes.StartCutscene()",
      "return cutscenes.StartCutscene('Long', true, 3)",
      "return cutscenes.StartCutscene(nil)",
      "return cutscenes.StartCutscene(12)",
      "return cutscenes.StartCutscene({})",
      "return cutscenes.IsPlaying()",
      "return cutscenes.IsPlaying(nil)",
      "return cutscenes.IsPlaying('c')",
      "return cutscenes.IsPlaying({})",
      "return cutscenes.IsPlaying({__cpp_ref = false})",
      "return cutscenes.IsPlaying(c, c)",
      "return cutscenes.GetCutsceneDuration(3)",
      "return cutscenes.StopCutscene(c, true, 1)",
      "return cutscenes.IsCutscenePlaying(c, c)",
      "return cutscenes.HasCutsceneBeenViewed('')",
      "return cutscenes.SetOriginPosition(c, 1, 2)",
      "return cutscenes.SetOriginPosition('c', 1, 2, 3)",
      "return cutscenes.GetEntityByName(c)",
      "return cutscenes.ChainCutscene(c, 'n')",
      "return debug.GetCutsceneActorPosition()",
      "return debug.SetPointLightProperties('x', 1)",
      "return debug.SetProjectedLightProperties('x')",
      "return debug.StartCutscenePreview('')",
      "return debug.StartCutscenePreview('Nowhere', true)",
      "return debug.RunCutsceneString()",
      "return debug.PreviewCutsceneAndPauseAtTime('x')",
  };
  for (const char* chunk : chunks) EXPECT_EQ(Run(chunk), "(none)") << chunk;
  // Stale and foreign light userdata: addresses compared, never read.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(0x10)));
  lua_setglobal(state, "foreign");
  // A live address that belongs to the play but is not its ref, so only a match on the ref itself
  // may be accepted.
  lua_pushlightuserdata(state, copy);
  lua_setglobal(state, "inner");
  EXPECT_EQ(Run("cutscenes.PlayCutscene(foreign) cutscenes.PlayCutscene(inner) "
                "cutscenes.SetOriginPosition(inner, 1e300, 0/0, -1e300) return cutscenes.IsPlaying(foreign)"),
            "(none)");
  // An unknown ref falls back to asking whether anything plays, and c is only loaded and paused.
  EXPECT_EQ(Run("return cutscenes.IsCutscenePlaying(foreign)"), "false");
  // Covers the call through inner and also the earlier SetOriginPosition(c, 1, 2), which lacks one
  // number and must not write the two it has.
  EXPECT_EQ(copy->origin.m[3][0], 0.0f);
  // Huge and NaN numbers in a real play do not reach an out-of-range cast.
  Run("cutscenes.SetOriginPosition(c, 1e300, 0/0, -1e300)");
  // 1e300 is far above the largest float, about 3.4e38, so the check asks only for a very large
  // value and accepts infinity.
  EXPECT_TRUE(copy->origin.m[3][0] > 1e30f);
  // The one entry is c, so none of the bad StartCutscene calls added a play.
  EXPECT_EQ(manager->GetPlayListCount(), 1u);
}

TEST_F(CutsceneScriptTest, PreviewsComeFromTextsAndReplaceEachOther) {
  const std::string text =
      "Cutscene{Name=Typed;Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},"
      "CcNullCommand{StartTime=20;GroupID=0;}];};}";
  // Passed as a global so the chunks need no quoting of the text.
  lua_pushstring(state, text.c_str());
  lua_setglobal(state, "text");
  // The cases run in order, each new preview replacing the last. A replaced ref yields no value,
  // and as the last item of a return list it adds nothing, so the result is "true" and not
  // "true,nil". The preview d stays paused even though its time lies far beyond the last command
  // at 20.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"return debug.RunCutsceneString('')", "nil"},
      {"return debug.RunCutsceneString(17)", "nil"},
      {"a = debug.RunCutsceneString(text) return cutscenes.IsPlaying(a)", "true"},
      {"b = debug.RunCutsceneStringAtPlayer(text) return cutscenes.IsPlaying(b), cutscenes.IsPlaying(a)", "true"},
      {"return debug.GetCutsceneActorPosition('Nobody'), debug.GetCutsceneActorOrientation('Nobody')", "'',''"},
      {"return debug.GetPointLightProperties('Nobody'), debug.GetProjectedLightProperties('Nobody')", "'',''"},
      {"return debug.ControlCutsceneEntity('Nobody')", "false"},
      {"debug.SetPreviewCutscenePlayForever() return debug.EndCutsceneEntityControl()", "(none)"},
      {"d = debug.PreviewCutsceneAndPauseAtTime(text, 1e300) return d ~= nil, cutscenes.IsPlaying(d)", "true,false"},
      {"e = debug.StartCutscenePreview('Long', true) return cutscenes.IsPlaying(e), cutscenes.IsPlaying(d)", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
  // These refs are already gone before any tick, unlike a play stopped with false.
  EXPECT_EQ(Ref("a"), nullptr);
  EXPECT_EQ(Ref("d"), nullptr);
  ASSERT_NE(Ref("e"), nullptr);
  EXPECT_EQ(manager->GetPreview(), Ref("e"));
  manager->Tick(1.0f / 30.0f);
  // After a tick only e remains, so the replaced previews left no entries behind.
  EXPECT_EQ(manager->GetPlayListCount(), 1u);
}
