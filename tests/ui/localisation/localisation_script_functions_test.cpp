// The language and story script functions, called from a real Lua state
// over a base story that offers English and French.
#include "ui/localisation/localisation_script_functions.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "object/script/script_binding_table.h"
#include "tests/support/lua_call_results.h"
#include "tests/ui/localisation/localisation_resources.h"

namespace {

// Calls the language and story functions from Lua and compares both what they return, printed by
// this function for LuaCallResults, and the line texts the database then answers. The fixture
// installs a base story with English, which has no voice project, and French, which has one, so
// the text and voice languages can drift apart. Choosing a language is left to the tests, since
// setting the base story applies none.
std::string Value(lua_State* state, int index) {
  switch (lua_type(state, index)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(state, index) ? "true" : "false";
    default:
      return lua_tostring(state, index) != nullptr ? lua_tostring(state, index) : "?";
  }
}

class LocalisationScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // French names a voice project, and a language whose first project lacks its streaming bank is
    // not offered, so without this file the language would be missing.
    res.PutStreamingBank("Voice_frFR", "frFR");
    res.PutTable("StringTable/Lsf_enUS", "StringTable{LineCodeData={LSF_HELLO=LineCodeData{Text=Hello;};};}");
    res.PutTable("StringTable/Lsf_frFR", "StringTable{LineCodeData={LSF_HELLO=LineCodeData{Text=Bonjour;};};}");
    res.PutTable("StringTable/Lsf_Dlc", "StringTable{LineCodeData={LSF_DLC=LineCodeData{Text=Valley;};};}");
    res.PutStory("StringTable/Lsf",
                 "Story{Languages={kLANG_enUS=LanguageData{StringTables=[@StringTable/Lsf_enUS];AudioProjects=[];};"
                 "kLANG_frFR=LanguageData{StringTables=[@StringTable/Lsf_frFR];AudioProjects=[Voice_frFR];};};}");
    // Both languages share one table, so the added line reads the same in either.
    res.PutStory("StringTable/LsfDlc",
                 "Story{Languages={kLANG_enUS=LanguageData{StringTables=[@StringTable/Lsf_Dlc];};"
                 "kLANG_frFR=LanguageData{StringTables=[@StringTable/Lsf_Dlc];};};}");
    LineDatabase::Get()->SetBaseStory(GetStoryRef("StringTable/Lsf"));
    RegisterLocalisationScriptFunctions();
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptTable(state, g_gameScriptBindings, "game");
    RegisterScriptTable(state, g_debugScriptBindings, "debug");
  }
  // Only the Lua state needs closing by hand; the destructor of res empties the line database
  // afterwards.
  void TearDown() override { lua_close(state); }

  std::string Call(const std::string& call) { return LuaCallResults(state, call, &Value); }
  const char* Hello() { return LineCode::GetText(LineCode::Intern("LSF_HELLO")); }

  LocalisationResources res;
  lua_State* state = nullptr;
};

}  // namespace

TEST_F(LocalisationScriptTest, SetLanguageTakesANumberTowardZeroAndRefusesOtherValues) {
  // No voice language has been applied yet, which the function reports as nil.
  EXPECT_EQ(Call("game.GetCurrentLanguage()"), "#1,nil");
  EXPECT_EQ(Call("game.GetLanguages()"), "#2,kLANG_enUS,kLANG_frFR");
  struct Case {
    const char* call;
    const char* voice;  // GetCurrentLanguage afterwards
    // The cases run in order on one database. 1.9 becomes 1 and selects French text and voice;
    // "de" becomes 0 and brings back English text, but English has no voice project, so the
    // reported language, which is the voice's, stays French. The refused calls then leave this
    // mixed state alone until the last case selects French again.
    const char* text;   // the line's text afterwards
  } const cases[] = {
      {"game.SetLanguage(1.9)", "kLANG_frFR", "Bonjour"},
      {"game.SetLanguage(\"de\")", "kLANG_frFR", "Hello"},  // not a number: 0, whose rows name no voice
      {"game.SetLanguage(1, 2)", "kLANG_frFR", "Hello"},     // two arguments: nothing
      {"game.SetLanguage()", "kLANG_frFR", "Hello"},
      {"game.SetLanguage(3)", "kLANG_frFR", "Hello"},        // not offered
      {"game.SetLanguage(-0.5)", "kLANG_frFR", "Hello"},     // toward zero: 0
      {"game.SetLanguage(1e300)", "kLANG_frFR", "Hello"},
      {"game.SetLanguage(1)", "kLANG_frFR", "Bonjour"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.call), "#0") << c.call;
    EXPECT_EQ(Call("game.GetCurrentLanguage()"), std::string("#1,") + c.voice) << c.call;
    EXPECT_STREQ(Hello(), c.text) << c.call;
  }
}

TEST_F(LocalisationScriptTest, DebugFunctionsAddAndDropStoriesAndLeaveLeetAlone) {
  EXPECT_EQ(Call("debug.EnableLeet(true)"), "#0");
  EXPECT_EQ(Call("debug.IsLeetEnabled()"), "#1,false");
  // With a text language chosen, an added story's lines are available at once, as the "Valley"
  // check below needs.
  ASSERT_EQ(Call("game.SetLanguage(0)"), "#0");
  EXPECT_EQ(Call("debug.AddStory(\"StringTable/LsfDlc\")"), "#0");
  EXPECT_EQ(Call("debug.AddStory(42)"), "#0");  // no name: an invalid story, which loads nothing
  EXPECT_EQ(Call("debug.AddStory()"), "#0");
  // The count covers the base story, LsfDlc and one more entry: the two calls without a usable
  // name raise it by just one between them.
  EXPECT_EQ(LineDatabase::Get()->GetStoryCount(), 3u);
  EXPECT_STREQ(LineCode::GetText(LineCode::Intern("LSF_DLC")), "Valley");
  EXPECT_EQ(Call("debug.ResetToBaseStory()"), "#0");
  EXPECT_EQ(LineDatabase::Get()->GetStoryCount(), 1u);
  // The code still lies within the loaded lines after the reset, so it answers with an empty
  // record's text and not the unknown-code text.
  EXPECT_STREQ(LineCode::GetText(LineCode::Intern("LSF_DLC")), "");
  EXPECT_STREQ(Hello(), "Hello");
}
