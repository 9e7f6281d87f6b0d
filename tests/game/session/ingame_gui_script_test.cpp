// The in-game screens' "game" script functions on the current rules' GUI,
// called from a real Lua state over a running single-machine game: the
// requests, the cutscene rule, the notebook page, the sell screen's label
// and where the pause came from; wrong counts and types change nothing.
#include "game/session/ingame_gui_bindings.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "camera/cutscene_camera_commands.h"
#include "cutscene/cutscene.h"
#include "object/script/script_binding_table.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "tests/support/lua_call_results.h"
#include "tests/support/scratch_read_root.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/screens/ingame_gui.h"

namespace {

// Turns one Lua result into text for the "#count,value" strings the tests compare. Nil is picked
// out first because lua_tostring gives null for it as well, which would otherwise read as "?" like
// a table or a light userdata.
std::string Value(lua_State* state, int index) {
  if (lua_type(state, index) == LUA_TNIL) return "nil";
  return lua_tostring(state, index) != nullptr ? lua_tostring(state, index) : "?";
}

class IngameGUIScriptTest : public WispRulesFixture {
protected:
  // A fatal failure in the base SetUp returns from that function alone, so it is checked here
  // before anything is built on a half-made fixture.
  void SetUp() override {
    WispRulesFixture::SetUp();
    if (HasFatalFailure()) return;
    RegisterIngameGUIScriptBindings();
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptTable(state, g_gameScriptBindings, "game");
    // The enum value itself is stored in the pointer bits, so kPause points at nothing. It gives
    // the scripts the light userdata form of a state beside the plain number.
    lua_pushlightuserdata(state, reinterpret_cast<void*>(uintptr_t(kIngameGUIState_Pause)));
    lua_setglobal(state, "kPause");
  }
  void TearDown() override {
    // The state is still null when the base SetUp failed and this SetUp returned early, and
    // lua_close must not be given null.
    if (state != nullptr) lua_close(state);
    WispRulesFixture::TearDown();
  }
  std::string Call(const std::string& call) { return LuaCallResults(state, call, &Value); }
  // ASSERT_EQ needs a function returning void and leaves Run alone, so the calling test goes on
  // after a failed chunk. The message on top of the Lua stack is the error text.
  void Run(const std::string& chunk) {
    ASSERT_EQ(luaL_dostring(state, chunk.c_str()), 0) << lua_tostring(state, -1);
  }
  IngameGUI& GUI() { return rules->ingameGUI; }

  lua_State* state = nullptr;
};

}  // namespace

TEST_F(IngameGUIScriptTest, SetIngameGUIStateTakesANumberOrALightUserDataValue) {
  // The answer follows the state that was left, not the one now shown: it is 0 at first, and 3
  // once the screen has gone from Pause (3) back to Hidden (0).
  EXPECT_EQ(Call("game.GetPauseWhereCameFrom()"), "#1,0") << "before the first change";
  Run("game.SetIngameGUIState(kPause)");
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Pause);
  Run("game.SetIngameGUIState(0)");
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Hidden);
  EXPECT_EQ(Call("game.GetPauseWhereCameFrom()"), "#1,3");
}

TEST_F(IngameGUIScriptTest, WrongCallsChangeNothing) {
  // All three values are set to something recognisable first (state 4, page 5, label "Sell"), so a
  // wrong call that reset or overwrote one would show.
  Run("game.SetIngameGUIState(4)");
  Run("game.SetLastOpenNotebookPage(5)");
  Run("game.SetSellScreen('Sell')");
  struct Case {
    const char* call;
    const char* results;
  } const cases[] = {
      {"game.SetIngameGUIState()", "#0"},
      {"game.SetIngameGUIState(3, 4)", "#0"},
      {"game.SetLastOpenNotebookPage()", "#0"},
      {"game.SetLastOpenNotebookPage(1, 2)", "#0"},
      {"game.SetLastOpenNotebookPage('7')", "#0"},
      {"game.SetLastOpenNotebookPage({})", "#0"},
      {"game.SetSellScreen()", "#0"},
      {"game.SetSellScreen('a', 'b')", "#0"},
      {"game.UnloadIngameGUI(1)", "#0"},
      {"game.GetLastOpenNotebookPage(1)", "#0"},
      {"game.GetPauseWhereCameFrom(1)", "#0"},
  };
  // A wrong argument count gives "#0", no results at all, even for the getters. The three settings
  // are checked after each call, so a failure names the call that caused it.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.call), c.results) << c.call;
    EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Notebook) << c.call;
    EXPECT_EQ(GUI().requestedState, kIngameGUIState_Notebook) << c.call;
    EXPECT_STREQ(GUI().sellScreenLabel.CStr(), "Sell") << c.call;
    EXPECT_EQ(GetLastOpenNotebookPage(), 5) << c.call;
  }
}

// Fractions are cut toward zero, 4.9 to 4 and -2.7 to -2. States outside the known ones (8, -1)
// are refused while a negative page is kept. The string '3' is not taken as a number, and a number
// given as the sell label empties it instead of leaving "Was".
TEST_F(IngameGUIScriptTest, NumbersAreTruncatedAndBadValuesChangeNothing) {
  struct Case {
    const char* chunk;
    s32 state;
    s32 page;
    const char* label;
  } const cases[] = {
      {"game.SetIngameGUIState(4.9)", 4, 1, "Was"},
      {"game.SetIngameGUIState('3')", 0, 1, "Was"},
      {"game.SetIngameGUIState({})", 0, 1, "Was"},
      {"game.SetIngameGUIState(0/0)", 0, 1, "Was"},
      {"game.SetIngameGUIState(1e300)", 0, 1, "Was"},
      {"game.SetIngameGUIState(8)", 0, 1, "Was"},
      {"game.SetIngameGUIState(-1)", 0, 1, "Was"},
      {"game.SetLastOpenNotebookPage(2.7)", 0, 2, "Was"},
      {"game.SetLastOpenNotebookPage(-2.7)", 0, -2, "Was"},
      {"game.SetLastOpenNotebookPage(1e300)", 0, 1, "Was"},
      {"game.SetLastOpenNotebookPage(-1/0)", 0, 1, "Was"},
      {"game.SetLastOpenNotebookPage(0/0)", 0, 1, "Was"},
      {"game.SetSellScreen('Shop')", 0, 1, "Shop"},
      {"game.SetSellScreen(5)", 0, 1, ""},
  };
  for (const Case& c : cases) {
    // The cases share one GUI, so each starts again from state 0, page 1 and label "Was". A row of
    // the table then names just what its own chunk changes.
    Run("game.SetIngameGUIState(0) game.SetLastOpenNotebookPage(1) game.SetSellScreen('Was')");
    Run(c.chunk);
    EXPECT_EQ(GUI().GetShownState(), c.state) << c.chunk;
    EXPECT_EQ(Call("game.GetLastOpenNotebookPage()"), "#1," + std::to_string(c.page)) << c.chunk;
    EXPECT_STREQ(GUI().sellScreenLabel.CStr(), c.label) << c.chunk;
  }
}

TEST_F(IngameGUIScriptTest, DuringACutsceneThePauseIsIgnoredButTheCutscenePauseIsNot) {
  // The play's record lives in a resource table of its own. A play is in
  // cutscene mode only when it takes the camera: the record read from text
  // is marked by its camera placement, whatever its CutsceneMode says.
  ScratchReadRoot table("/tmp/kw_guicut_XXXXXX", &RegisterCutsceneType);
  RegisterCutsceneCameraCommands();
  rules->CreateCutsceneManager();
  CutsceneManager* cutscenes = CutsceneManager::Get();
  ASSERT_NE(cutscenes, nullptr);
  // No CutsceneMode is written in this text; CcCameraSetTransform is the camera placement that
  // puts the play in cutscene mode.
  CutsceneRef* ref = cutscenes->CreateCutsceneFromText(
      "Cutscene{Name=GuiTest;Timeline=CutsceneTimeline{Commands=["
      "CcStartShot{StartTime=0;GroupID=0;},CcCameraSetTransform{StartTime=0;Length=5;},"
      "CcStartShot{StartTime=5;GroupID=0;}];};}");
  ASSERT_NE(ref, nullptr);
  cutscenes->StartCutscene(ref);
  ASSERT_TRUE(CutsceneManager::IsCutscenePlaying());
  // The request is dropped rather than kept for later: requestedState stays Hidden too, so no
  // pause appears once the cutscene is over.
  Run("game.SetIngameGUIState(3)");
  EXPECT_EQ(GUI().requestedState, kIngameGUIState_Hidden);
  Run("game.SetIngameGUIState(kPause)");
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Hidden);
  // State 7 is the cutscene's own pause, which the rule lets through during the play.
  Run("game.SetIngameGUIState(7)");
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_CutscenePause);
  Run("game.SetIngameGUIState(0)");
  // The play is stopped inside the test body because the scratch table holding its record is
  // destroyed when the body ends, before TearDown runs.
  cutscenes->StopCutscene(ref, true);
}

TEST_F(IngameGUIScriptTest, RequestsWaitWhileTheMovieManagerIsBusyAndUnloadHidesTheScreen) {
  // The manager is not handed to the GUI by the test; its being alive with busy set is enough to
  // hold requests back.
  FlashMovieManager movies;
  movies.busy = true;
  Run("game.SetIngameGUIState(3)");
  EXPECT_EQ(GUI().requestedState, kIngameGUIState_Pause);
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Hidden);
  movies.busy = false;
  // Clearing the flag does not show the screen by itself. The stored request is carried out when
  // ApplyState runs, which the test calls by hand.
  GUI().ApplyState();
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Pause);
  Run("game.UnloadIngameGUI()");
  EXPECT_EQ(GUI().GetShownState(), kIngameGUIState_Hidden);
  EXPECT_EQ(GUI().requestedState, kIngameGUIState_Hidden);
}

TEST_F(IngameGUIScriptTest, WithoutALocalPlayerThePauseCameFromNowhere) {
  Run("game.SetIngameGUIState(3) game.SetIngameGUIState(0)");
  EXPECT_EQ(Call("game.GetPauseWhereCameFrom()"), "#1,3");
  // The pointer is cleared so that the fixture's teardown does not meet a deleted manager. The
  // answer turns from 3 to -1 although a pause was shown earlier.
  delete manager;
  manager = nullptr;
  EXPECT_EQ(Call("game.GetPauseWhereCameFrom()"), "#1,-1");
}
