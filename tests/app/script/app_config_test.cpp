// The main state's configuration: the chunks run into "appconfig", the
// engine settings read back, the script bundle and the boot script.
#include "app/script/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/quit_request.h"
#include "app/script/script_bundle.h"
#include "core/text/enum_registry.h"
#include "core/text/language.h"
#include "object/prototype/prototype_compiler.h"
#include "resource/clumps/clump.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/app/script/script_test_support.h"
#include "tests/support/log_capture.h"

namespace {

// The UTF-8 byte order mark that some editors put at the start of a file. It is placed before the
// first statement to check that the loader steps over it.
const std::string kConfigByteOrderMark = "\xEF\xBB\xBF";

// Adds an AppConfig with an open script state to the resource fixture. No configuration file has
// run yet, so each test decides what "appconfig" contains.
class AppConfigTest : public scripttest::ScriptResourceTest {
protected:
  void SetUp() override {
    ScriptResourceTest::SetUp();
    // The language is process-wide, and ApplyConfig takes one from the configuration only while
    // none is set, so a leftover from another test would change the results.
    Language::SetCurrent(Language::kUnset);
    ASSERT_TRUE(config.CreateScriptState());
  }
  void TearDown() override {
    // The script state is closed while the base fixture's resources still exist, in the reverse
    // order of SetUp.
    config.Close();
    Language::SetCurrent(Language::kUnset);
    // ApplyConfig writes these switches outside the AppConfig object, so closing it does not undo
    // them. They are put back by hand for the tests that follow.
    SetCompiledPrototypesEnabled(false);
    g_disablePathFinding = false;
    ScriptResourceTest::TearDown();
  }
  // Evaluates in the global scope of the main state and returns text. Configuration keys therefore
  // need the "appconfig." prefix, and a missing one reads as "nil".
  std::string ConfigEval(const std::string& expression) { return scripttest::Eval(config.GetState(), expression); }

  AppConfig config;
};

void CountRegistration(lua_State* state) {
  lua_pushboolean(state, 1);
  lua_setglobal(state, "registeredByApplication");
  // Left behind on purpose: CreateScriptState has to clean up after the application's callback,
  // which the check for an empty stack confirms.
  lua_pushstring(state, "left on the stack");
}

TEST_F(AppConfigTest, TheMainStateHasItsGlobalsAndAConfigTableThatReadsThrough) {
  AppConfig other;
  ASSERT_TRUE(other.CreateScriptState(&CountRegistration));
  lua_State* state = other.GetState();
  EXPECT_EQ(scripttest::Eval(state, "PLATFORM"), "PC");
  EXPECT_EQ(scripttest::Eval(state, "DEBUG == false and DEV == false"), "true");
  // Configuration chunks run with this table as their environment. Reads that miss fall through to
  // the globals, so a file can use PLATFORM, while assignments stay in the table.
  EXPECT_EQ(scripttest::Eval(state, "getmetatable(appconfig).__index == _G"), "true");
  EXPECT_EQ(scripttest::Eval(state, "registeredByApplication"), "true");
  EXPECT_EQ(scripttest::Eval(state, "type(rtti.IterEntities)"), "function");
  EXPECT_EQ(lua_gettop(state), 0);
  EXPECT_TRUE(other.GetConfigTable().HasTable());
  other.Close();
  EXPECT_EQ(other.GetState(), nullptr);
}

TEST_F(AppConfigTest, TheThreeFilesRunInOrderIntoTheTableLaterOnesWinning) {
  // Each file appends to order and two of them set x, so the final values show both the sequence
  // and that the last writer wins.
  PutFile("Data/Config/TesselDefault.cfg",
          kConfigByteOrderMark + "x = 1\nUsePackfiles = true\norder = 'default'\nsrc = debug.getinfo(1, 'S').source");
  // The Windows line ends check that a carriage return does not upset the parser.
  PutFile("Data/Config/Language.cfg", "language = 'frFR'\r\norder = order .. ',language'\r\n");
  PutFile("Data/Config/Tessel.cfg", "x = 3\nplatform = PLATFORM\norder = order .. ',local'");
  // One bit for each file that ran to its end, so 7 means all three. The lowest bit belongs to
  // TesselDefault.cfg: the next test gets 6 when only that file fails.
  EXPECT_EQ(config.LoadConfigFiles(), 7u);
  EXPECT_EQ(ConfigEval("appconfig.x"), "3");
  EXPECT_EQ(ConfigEval("appconfig.order"), "default,language,local");
  EXPECT_EQ(ConfigEval("appconfig.platform"), "PC");
  EXPECT_EQ(ConfigEval("appconfig.src"), "@Data/Config/TesselDefault.cfg");
  // rawget skips metatables, so this proves that the chunk's assignment did not reach the globals.
  EXPECT_EQ(ConfigEval("rawget(_G, 'x')"), "nil");
  EXPECT_EQ(config.RunConfigString("x = 4 src = debug.getinfo(1, 'S').source"), true);
  EXPECT_EQ(ConfigEval("appconfig.x"), "4");
  // A file's chunk name is "@" and its path, which Lua prints as path and line in errors. The
  // string's name has no "@", so its errors start with [string "config string"].
  EXPECT_EQ(ConfigEval("appconfig.src"), "config string");
}

TEST_F(AppConfigTest, AFileWithAnErrorIsAbandonedThereLoggedAndTheNextOneRuns) {
  struct Case {
    bool present;  // TesselDefault.cfg exists
    std::string defaults;
    u32 ran;
    const char* a;
    const char* b;
    const char* error;  // the one ERROR line, "" for none
  };
  // A runtime error keeps what ran before it, so a is 1 and b is nil. A syntax error stops the
  // chunk from running at all, so both are nil. A missing file loses its bit without a log line,
  // while an empty one counts as run. Texts with a NUL inside are given an explicit length,
  // because a literal alone would be cut there.
  const Case cases[] = {
      {true, "a = 1\nerror('stop here')\nb = 2", 6u, "1", "nil",
       "ERROR Lua: Data/Config/TesselDefault.cfg:2: stop here"},
      {true, "a = 1\nb = = 2", 6u, "nil", "nil", "ERROR Lua: Data/Config/TesselDefault.cfg:2: unexpected symbol near '='"},
      {false, "", 6u, "nil", "nil", ""},
      {true, "", 7u, "nil", "nil", ""},
      {true, std::string("a = 'x\0y'\nb = #a", 16), 7u, "x", "3", ""},
      {true, std::string("a = 1\0", 6), 7u, "1", "nil", ""},  // the parser stops at a NUL
  };
  for (const Case& c : cases) {
    config.Close();
    // A new state for each case, since "appconfig" would otherwise keep a and b from the case
    // before.
    ASSERT_TRUE(config.CreateScriptState());
    // Removes the file left by the previous case, or the one with present set to false would still
    // find it.
    std::remove(Path("Data/Config/TesselDefault.cfg").c_str());
    if (c.present) PutFile("Data/Config/TesselDefault.cfg", c.defaults);
    PutFile("Data/Config/Language.cfg", "lang = 1");
    PutFile("Data/Config/Tessel.cfg", "c = 1");
    LogCapture log;
    EXPECT_EQ(config.LoadConfigFiles(), c.ran) << c.defaults;
    EXPECT_EQ(ConfigEval("appconfig.a"), c.a) << c.defaults;
    EXPECT_EQ(ConfigEval("appconfig.b"), c.b) << c.defaults;
    // The later files run whatever happened to the first one.
    EXPECT_EQ(ConfigEval("appconfig.c"), "1");
    // Failed chunks must not leave their error message on the Lua stack either.
    EXPECT_EQ(lua_gettop(config.GetState()), 0);
    EXPECT_EQ(log.lines, c.error[0] != '\0' ? std::vector<std::string>{c.error} : std::vector<std::string>{})
        << c.defaults;
  }
  LogCapture log;
  EXPECT_FALSE(config.RunConfigString("x = = 1"));
  EXPECT_FALSE(config.RunConfigString("error('x')"));
  EXPECT_EQ(lua_gettop(config.GetState()), 0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"ERROR Lua: [string \"config string\"]:1: unexpected symbol near '='",
                                                 "ERROR Lua: [string \"config string\"]:1: x"}));
}

TEST_F(AppConfigTest, SettingsTakeTheirDefaultsAndTheDataFlagsFallBackToConvertedData) {
  // Remembered because an absent UseElevatorIo must leave the I/O manager's switch as it is, and
  // not force it to false.
  const bool elevatorBefore = table->GetIoMgr()->GetUseElevator();
  const EngineSettings& settings = config.ApplyConfig();
  // With no data source named in the configuration, converted data is chosen, so there is a source
  // to load from even with an empty table.
  EXPECT_TRUE(settings.useMungedData);
  EXPECT_FALSE(settings.usePackfiles || settings.useIntermediateData || settings.discardAssetNames);
  EXPECT_FALSE(settings.warnOnForbiddenPackfiles || settings.useHdCache || settings.primeClumps);
  EXPECT_FALSE(settings.useElevatorIoGiven);
  EXPECT_EQ(table->GetIoMgr()->GetUseElevator(), elevatorBefore);
  EXPECT_FALSE(settings.enableCompiledPrototypes);
  EXPECT_TRUE(settings.loadAllOnFadeOut);
  EXPECT_FALSE(settings.disablePathFinding);
  EXPECT_TRUE(GetResourceNameSettings().useMungedData);
  EXPECT_FALSE(GetResourceNameSettings().usePackfiles);
  EXPECT_FALSE(Language::IsSet());

  // Without a table every key takes its default too.
  AppConfig closed;
  EXPECT_TRUE(closed.ApplyConfig().useMungedData);
  EXPECT_TRUE(closed.GetSettings().loadAllOnFadeOut);
}

TEST_F(AppConfigTest, EachKeyReachesItsSwitch) {
  // Values count by Lua's rule that anything but false and nil is true, so 1 and 'yes' switch a
  // flag on.
  ASSERT_TRUE(config.RunConfigString(
      "UsePackfiles = true DiscardAssetNames = 1 WarnOnForbiddenPackfiles = 'yes' UseHdCache = true "
      "primeClumps = true UseElevatorIo = true enableCompiledPrototypes = true loadAllOnFadeOut = false "
      "bDisablePathFinding = true UseIntermediateData = false"));
  const EngineSettings& settings = config.ApplyConfig();
  EXPECT_TRUE(settings.usePackfiles);
  // Asking for pack files is enough to turn off the fallback to converted data seen in the
  // previous test.
  EXPECT_FALSE(settings.useMungedData);
  EXPECT_TRUE(settings.discardAssetNames && settings.warnOnForbiddenPackfiles && settings.useHdCache);
  EXPECT_TRUE(settings.primeClumps && settings.useElevatorIoGiven && settings.useElevatorIo);
  EXPECT_FALSE(settings.loadAllOnFadeOut);
  EXPECT_TRUE(table->GetIoMgr()->GetUseElevator());
  EXPECT_TRUE(AreCompiledPrototypesEnabled());
  EXPECT_TRUE(g_disablePathFinding);
  const RsNameSettings names = GetResourceNameSettings();
  EXPECT_TRUE(names.usePackfiles && names.discardAssetNames);
  EXPECT_FALSE(names.useMungedData || names.useIntermediateData);

  // An explicit false is a given value and turns the elevator off, whereas nil removes the key,
  // and loadAllOnFadeOut goes back to its default of true.
  ASSERT_TRUE(config.RunConfigString("UseElevatorIo = false loadAllOnFadeOut = nil"));
  config.ApplyConfig();
  EXPECT_FALSE(table->GetIoMgr()->GetUseElevator());
  EXPECT_TRUE(config.GetSettings().loadAllOnFadeOut);
}

TEST_F(AppConfigTest, TheLanguageIsTakenOnlyWhileItIsUnset) {
  struct Case {
    const char* language;
    u32 before;
    u32 after;
  };
  // A known code gives its number, as jaJP gives 5. An unknown or empty one leaves the language
  // unset, and one that was already set, here 3, is kept whatever the configuration says.
  const Case cases[] = {
      {"enUS", Language::kUnset, 0}, {"jaJP", Language::kUnset, 5}, {"xxXX", Language::kUnset, Language::kUnset},
      {"frFR", 3, 3},                {"", Language::kUnset, Language::kUnset},
      {"enUS\0frFR", Language::kUnset, 0},
  };
  for (const Case& c : cases) {
    Language::SetCurrent(c.before);
    ASSERT_TRUE(config.RunConfigString((std::string("language = '") + c.language + "'").c_str()));
    config.ApplyConfig();
    EXPECT_EQ(Language::GetCurrent(), c.after) << c.language;
  }
  // A value far longer than a language code has to be turned down like any unknown one.
  ASSERT_TRUE(config.RunConfigString(("language = '" + std::string(300, 'x') + "'").c_str()));
  Language::SetCurrent(Language::kUnset);
  config.ApplyConfig();
  EXPECT_FALSE(Language::IsSet());
}

// Collects the scanner's results. The scanner takes a plain function and a context pointer, so Add
// is static and gets its object back from the context. The path comes with a length, which is used
// here instead of relying on a terminator.
struct ScannedPaths {
  std::vector<std::string> paths;
  static void Add(void* context, const char* path, size_t length) {
    static_cast<ScannedPaths*>(context)->paths.emplace_back(path, length);
  }
};

TEST(ScriptBundleScan, QuotedDataScriptsAreFoundAsWritten) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Both kinds of quote, either slash and any letter case are accepted, and paths come back as
  // spelled. In the row with "data/a.lua " a space follows ".lua" instead of the quote, so the
  // scan runs on to the next ".lua" with a quote. That swallows data/b.lua, and nothing is found.
  const Case cases[] = {
      {"loadfile(\"Data/Scripts/A.lua\")()", {"Data/Scripts/A.lua"}},
      {"loadfile('Data\\Scripts\\Foo.lua')", {"Data\\Scripts\\Foo.lua"}},
      {"x = \"DATA/b.LUA\" y = 'data/c.lua'", {"DATA/b.LUA", "data/c.lua"}},
      // A quoted data path without ".lua" before its quote skips up to the
      // next ".lua" and its quote.
      {"\"data/notes.txt\" \"data/after.lua\" \"data/last.lua\"", {"data/last.lua"}},
      {"\"data/notes.txt\" and nothing else", {}},
      {"\"data/a.lua \" \"data/b.lua\"", {}},
      {"\"data/x.lua", {}},
      {"\"scripts/a.lua\" \"data/.lua\"", {"data/.lua"}},
      {std::string("\"data/a.lua\"\0\"data/b.lua\"", 24), {"data/a.lua"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ScannedPaths found;
    ScanScriptBundlePaths(c.text.data(), c.text.size(), &ScannedPaths::Add, &found);
    EXPECT_EQ(found.paths, c.expected) << c.text;
  }
}

TEST_F(AppConfigTest, TheBundleHoldsBootInputAndEveryScriptBootNamesUntilReleased) {
  // One script comes from a pack and one from a loose file, so the bundle has to find members in
  // both places.
  MountBlobPack("Base.~p", {{"Data/Scripts/Packed.lua", "return 'from the pack'"}});
  PutFile("Data/Scripts/Loose.lua", "return 'loose'");
  // The scan reads the text and does not run it, so a path inside a Lua comment counts as well.
  // Its backslashes and capitals still resolve to the same id as Data/Scripts/Loose.lua.
  PutFile("Data/Config/boot.lua",
          "booted = loadfile('Data/Scripts/Packed.lua')()\n"
          "local g = loadfile(\"Data/Scripts/Missing.lua\")\n"
          "-- also 'DATA\\Scripts\\Loose.lua', spelled as written\n");
  PutFile("Data/Config/input.lua", "-- input");
  Clump* bundle = BuildScriptBundle();
  ASSERT_NE(bundle, nullptr);
  EXPECT_STREQ(bundle->GetName(), "LuaScripts");
  // The caller holds the only reference and gives it up through DestroyScriptBundle.
  EXPECT_EQ(bundle->GetRefCount(), 1);
  const s32 packed = ResolveBlobId("Data/Scripts/Packed.lua");
  std::vector<s32> expected = {ResolveBlobId("Data/Config/boot.lua"), ResolveBlobId("Data/Config/input.lua"), packed,
                               ResolveBlobId("Data/Scripts/Loose.lua")};
  std::vector<s32> members;
  for (u32 i = 0; i < bundle->GetMemberCount(); ++i) members.push_back(bundle->GetMember(i));
  // Both lists are sorted because the test checks which scripts are members and not their order.
  std::sort(expected.begin(), expected.end());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, expected) << "the missing script is left out";
  Clump::LoadBlocking(bundle);
  for (s32 member : members) EXPECT_NE(table->GetLoadedObject(RowOf(member)), nullptr);
  // The single reference is the bundle's. It keeps the script in memory, and the script goes away
  // when the bundle is destroyed, as the last two checks show.
  EXPECT_EQ(table->GetRefCount(RowOf(packed)), 1u);

  // loadfile() finds the script resident and leaves it so.
  EXPECT_TRUE(config.RunBootScript());
  EXPECT_EQ(ConfigEval("booted"), "from the pack");
  EXPECT_NE(table->GetLoadedObject(RowOf(packed)), nullptr);
  DestroyScriptBundle(bundle);
  EXPECT_EQ(table->GetRefCount(RowOf(packed)), 0u);
  EXPECT_EQ(table->GetLoadedObject(RowOf(packed)), nullptr);
}

TEST_F(AppConfigTest, WithoutBootScriptTheBundleHoldsInputAlone) {
  PutFile("Data/Config/input.lua", "-- input");
  Clump* bundle = BuildScriptBundle();
  ASSERT_NE(bundle, nullptr);
  ASSERT_EQ(bundle->GetMemberCount(), 1u);
  EXPECT_EQ(bundle->GetMember(0), ResolveBlobId("Data/Config/input.lua"));
  DestroyScriptBundle(bundle);
  LogCapture log;
  // A missing boot script gives false just as a failing one does; only the log tells the two
  // apart.
  EXPECT_FALSE(config.RunBootScript());
  EXPECT_TRUE(log.lines.empty()) << "a missing boot script is no error";
}

// Its address stands for the enum under which both names are registered.
const char g_appConfigTestEnum = 0;

TEST_F(AppConfigTest, TheBootScriptSeesEveryEnumAndLogsWhyItFailed) {
  EnumRegistry::Register(&g_appConfigTestEnum, "kAPPCFGTEST_First", 0);
  EnumRegistry::Register(&g_appConfigTestEnum, "kAPPCFGTEST_Second", -2);
  ASSERT_TRUE(config.RunConfigString("kAPPCFGTEST_First = 'taken'"));  // lands in appconfig, not the globals
  lua_State* state = config.GetState();
  lua_pushnumber(state, 9);
  lua_setglobal(state, "kAPPCFGTEST_Second");  // a number keeps its value
  struct Case {
    const char* boot;
    bool ran;
    const char* first;
    const char* error;  // the end of the one ERROR line, "" for none
  };
  // In the first row kAPPCFGTEST_First is userdata, so the boot script did get the enum in spite
  // of the 'taken' value in "appconfig", and it differs from the plain number 0.
  // kAPPCFGTEST_Second stays 9 instead of becoming the registered -2.
  const Case cases[] = {
      {"seen = (kAPPCFGTEST_First ~= 0) and type(kAPPCFGTEST_First) .. ',' .. kAPPCFGTEST_Second", true,
       "userdata,9", ""},
      {"seen = 'partial' error('stop')", false, "partial", "boot.lua:1: stop"},
      {"seen = = 1", false, "nil", "boot.lua:1: unexpected symbol near '='"},
      {"\xEF\xBB\xBFseen = 'marked'", true, "marked", ""},
  };
  for (const Case& c : cases) {
    // The boot script writes to the globals of a state shared by the rows, so seen has to be
    // cleared or a chunk that never ran would seem to have set it.
    ASSERT_EQ(scripttest::RunChunk(state, "seen = nil"), "");
    PutFile("Data/Config/boot.lua", c.boot);
    LogCapture log;
    EXPECT_EQ(config.RunBootScript(), c.ran) << c.boot;
    if (c.error[0] == '\0') {
      EXPECT_TRUE(log.lines.empty()) << c.boot;
    } else {
      ASSERT_EQ(log.lines.size(), 1u) << c.boot;
      EXPECT_EQ(log.lines[0].rfind("ERROR Lua: ", 0), 0u) << log.lines[0];
      const std::string end(c.error);
      // Only the end of the line is compared, so the test does not depend on how the path before
      // boot.lua is written.
      EXPECT_TRUE(log.lines[0].size() >= end.size() && log.lines[0].compare(log.lines[0].size() - end.size(), end.size(), end) == 0)
          << log.lines[0];
    }
    EXPECT_EQ(ConfigEval("seen"), c.first) << c.boot;
    EXPECT_EQ(lua_gettop(state), 0);
  }
}

// A configuration chunk or boot script that never ends gives way to a quit
// request that comes while it runs: it stops with the error "interrupted",
// keeping what it did before, and the hook is gone afterwards.
TEST_F(AppConfigTest, AStuckScriptStopsWithInterruptedWhenAQuitIsRequested) {
  struct Case {
    const char* what;
    bool boot;  // boot.lua, else Tessel.cfg
  };
  const Case cases[] = {{"configuration", false}, {"boot script", true}};
  lua_State* state = config.GetState();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearQuitRequest();
    ASSERT_EQ(scripttest::RunChunk(state, "seen = nil"), "");
    // The boot script sets the global seen and the configuration sets the one in the table. Both
    // are cleared, since a table lookup that misses would read the global.
    ASSERT_TRUE(config.RunConfigString("seen = nil"));
    // The empty loop calls no function that could look for the request, so only a hook run by the
    // interpreter can break it. The assignment before it proves that the chunk had started.
    PutFile(c.boot ? "Data/Config/boot.lua" : "Data/Config/Tessel.cfg", "seen = 'started' while true do end");
    LogCapture log;
    // The request comes from a second thread after a short wait, because this thread is stuck
    // inside the script by then.
    std::thread signal([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      RequestQuit();
    });
    const bool ran = c.boot ? config.RunBootScript() : config.RunConfigChunk("Data/Config/Tessel.cfg");
    // Destroying a std::thread that was not joined ends the process, so no ASSERT, which returns
    // on failure, may stand between its creation and this line.
    signal.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR Lua: interrupted"});
    EXPECT_EQ(ConfigEval(c.boot ? "seen" : "appconfig.seen"), "started");
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_EQ(lua_gethook(state), nullptr);
  }
  // The request stays set until it is cleared, and would stop the long script below as well.
  ClearQuitRequest();
  // Without a request the same hook lets a long script run to its end.
  PutFile("Data/Config/Tessel.cfg", "n = 0 for i = 1, 100000 do n = n + 1 end");
  EXPECT_TRUE(config.RunConfigChunk("Data/Config/Tessel.cfg"));
  EXPECT_EQ(ConfigEval("appconfig.n"), "100000");
}

}  // namespace
