// The game application's script functions as scripts call them: the
// argument counts each takes, what it answers and what it asks of the
// application, and the constants the game defines before the enum globals.
#include "game/app_script_bindings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_host.h"
#include "app/script/script_namespaces.h"
#include "game/wisp_app.h"
#include "platform/window.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/scene/scene_graph.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_read_root.h"
#include "ui/screens/message_box_queue.h"
#include "ui/screens/popup_screen.h"

namespace {

// Focus changes as the shell hands them to the application.
class FocusTestApp : public WispApp {
public:
  using KWApp::HandleActivation;
};

// Gives each test a fresh Lua state with the game's script tables in it. What the bindings
// remember between calls lives outside that state, so it is reset both before and after a test.
class AppScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterAppScriptFunctions();
    ResetAppScriptState();
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptNamespaces(state);
    RegisterAppScriptLibraries(state);
  }
  void TearDown() override {
    lua_close(state);
    ResetAppScriptState();
  }
  // Runs `chunk` and gives back its results as text (booleans, numbers,
  // texts, other type names; "<n>" results first), or the error.
  std::string Run(const std::string& chunk) {
    // The stack height on entry marks where the results begin, and it is restored on both ways
    // out, so a test can call Run repeatedly without the stack growing.
    const int top = lua_gettop(state);
    // A chunk that does not compile skips the call. Either failure leaves its message on top of
    // the stack, so both are reported the same way.
    if (luaL_loadstring(state, chunk.c_str()) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
      std::string error = lua_tostring(state, -1);
      lua_settop(state, top);
      return "error: " + error;
    }
    std::string out = "<" + std::to_string(lua_gettop(state) - top) + ">";
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      out += " ";
      if (lua_isboolean(state, i))
        out += lua_toboolean(state, i) ? "true" : "false";
      else if (lua_type(state, i) == LUA_TSTRING)
        out += lua_tostring(state, i);
      else if (lua_isnumber(state, i))
        out += std::to_string(static_cast<long long>(lua_tonumber(state, i)));
      else
        out += luaL_typename(state, i);
    }
    lua_settop(state, top);
    return out;
  }
  lua_State* state = nullptr;
};

}  // namespace

// A wrong argument count gives "<0>", no result at all, which differs from a single nil or false.
TEST_F(AppScriptTest, FunctionsAnswerOnlyForTheArgumentsTheyTake) {
  // Constructing the application is enough for the script functions to find it; nothing passes it
  // to them.
  WispApp app;
  struct Case {
    const char* chunk;
    const char* results;
  };
  const std::vector<Case> cases = {
      {"return app.GetCodeBuildVersion()", "<1> 524115"},
      {"return app.InNorthAmerica()", "<1> true"},
      {"return app.InNorthAmerica(1)", "<0>"},
      {"return app.EnableMusicFade(true, 1)", "<0>"},
      {"return debug.PrerendersEnabled()", "<1> true"},
      {"return debug.PrerendersEnabled(1)", "<0>"},
      {"return debug.DefaultToLocal()", "<1> false"},
      {"return debug.InDemoMode()", "<1> false"},
      {"return debug.InConferenceDemoMode()", "<1> false"},
      {"return frontend.IsReleaseBuild()", "<1> true"},
      {"return frontend.GetInitialSysUI()", "<1> false"},
      {"return profile.IsSysUIActive()", "<1> false"},
      {"return type(lv)", "<1> table"},
      {"return flash.isVideoDone()", "<1> true"},
      {"return type(flash.SayLine), type(game.CloseModalDialog), type(game.IsModalDialogActive)",
       "<3> function function function"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.chunk), c.results) << c.chunk;
}

// A surplus argument makes the whole call do nothing, even when the first argument is valid. Each
// setting is therefore tried with two arguments before one, and must change only the second time.
TEST_F(AppScriptTest, SettingsAndFlagsChangeOnlyWithTheRightArgumentCount) {
  WispApp app;
  ASSERT_TRUE(app.IsMusicFadeEnabled());
  Run("app.EnableMusicFade(false, 1)");
  EXPECT_TRUE(app.IsMusicFadeEnabled()) << "two arguments do nothing";
  Run("app.EnableMusicFade(false)");
  EXPECT_FALSE(app.IsMusicFadeEnabled());
  EXPECT_FALSE(app.IsMusicFadeWaiting());

  Run("debug.EnablePrerenders(false, 1)");
  EXPECT_TRUE(app.GetSettings().enablePrerenders);
  Run("debug.EnablePrerenders(false)");
  EXPECT_FALSE(app.GetSettings().enablePrerenders);
  EXPECT_EQ(Run("return debug.PrerendersEnabled()"), "<1> false");
}

// There is one pending level, and each accepted request overwrites it. The optional argument does
// not decide whether the request is made: false still asks for the mall.
TEST_F(AppScriptTest, LevelFunctionsRequestTheirLevelWithAtMostOneArgument) {
  WispApp app;
  Run("app.LoadLevelSuburbs(true, 1)");
  EXPECT_FALSE(app.IsLevelChangeRequested()) << "two arguments do nothing";
  Run("app.LoadLevelSuburbs()");
  EXPECT_TRUE(app.IsLevelChangeRequested());
  EXPECT_STREQ(app.GetPendingLevel(), "Worlds/LV_Suburbs/LV_Suburbs");
  Run("app.LoadLevelMall(false)");
  EXPECT_STREQ(app.GetPendingLevel(), "Worlds/LV_Mall_Interior/LV_Mall_Interior") << "the later request wins";
  Run("app.LoadLevelFallValley()");
  EXPECT_STREQ(app.GetPendingLevel(), "Worlds/LV_FallValley/LV_FallValley");
}

TEST_F(AppScriptTest, HasFocusAnswersTrueOnlyWhileTheWindowIsInTheBackground) {
  // Asked before the application below is constructed, so the function has to cope with having
  // none.
  EXPECT_EQ(Run("return app.HasFocus()"), "<1> false") << "no application";
  FocusTestApp app;
  EXPECT_EQ(Run("return app.HasFocus()"), "<1> false") << "in the foreground";
  app.HandleActivation(plat::kActivateLost);
  ASSERT_FALSE(app.IsActive());
  EXPECT_EQ(Run("return app.HasFocus()"), "<1> true");
  app.HandleActivation(plat::kActivateGained);
  EXPECT_EQ(Run("return app.HasFocus(1, 2)"), "<1> false") << "any arguments";
}

// Defining a constant that already exists keeps the first value. The attempt with 99 would show up
// in the check if it replaced the game's own.
TEST_F(AppScriptTest, TheGameConstantsComeBeforeTheEnumGlobalsAndKeepTheirValues) {
  struct Constant {
    const char* name;
    s32 value;
  };
  const std::vector<Constant> constants = {
      {"kDEBUGTEXT_None", 0}, {"kDEBUGTEXT_Net", 18}, {"kDEBUGTEXT_Cycle", -1}, {"TNM_None", 0},
      {"TNM_Client", 4},      {"kFT_Neutral", 0},     {"kFT_A", 1},             {"kFT_RANDOM", 7},
      {"kFT_NumPlayable", 3},
  };
  for (const Constant& constant : constants) {
    // The boot script's enum globals come later and leave them alone.
    DefineScriptConstant(constant.name, state, 99);
    lua_getglobal(state, constant.name);
    // Constants are stored as light userdata, with the number carried in the pointer itself.
    // Narrowing it to s32 brings negative values such as -1 back.
    ASSERT_TRUE(lua_islightuserdata(state, -1)) << constant.name;
    EXPECT_EQ(s32(reinterpret_cast<intptr_t>(lua_touserdata(state, -1))), constant.value) << constant.name;
    lua_pop(state, 1);
  }
}

TEST_F(AppScriptTest, GameFlowFunctionsWithoutASessionOrASaveDoNothing) {
  WispApp app;
  // The message box queue is not part of the application object, so leftovers from another test
  // would spoil the count.
  ClearMessageBoxQueue();
  Run("app.ConfirmQuitToMenu()");
  EXPECT_EQ(GetMessageBoxCount(), 0u) << "no current session, no question";
  Run("app.LoadLVSave(3, 1)");
  Run("app.LoadLVSave(3)");
  EXPECT_FALSE(app.IsLevelChangeRequested()) << "no profile and no save in slot 3";
  // With no session to leave, the first two calls must return without an error, or the chunk would
  // stop before KillCurrentFrame sets the skip-render flag.
  Run("app.DoQuitToMenu() app.QuitToMenu() app.KillCurrentFrame()");
  EXPECT_TRUE(app.IsSkipRender());
}

// A start requested too early is stored as one pending request, which TakePendingScriptGameStart
// hands out once and then forgets.
TEST_F(AppScriptTest, AGameAskedForBeforeTheSessionManagerExistsIsKeptForLater) {
  WispApp app;
  // Both flags start as true so that the false values checked later must have been written by the
  // take.
  bool fromSave = true;
  bool dlc = true;
  EXPECT_FALSE(TakePendingScriptGameStart(fromSave, dlc));
  Run("app.DoContinueDLCGame()");
  Run("app.DoStartNewGame()");
  ASSERT_TRUE(TakePendingScriptGameStart(fromSave, dlc)) << "the boot script runs before the session manager";
  EXPECT_FALSE(fromSave) << "the last request wins";
  EXPECT_FALSE(dlc);
  EXPECT_FALSE(TakePendingScriptGameStart(fromSave, dlc)) << "taken once";
}

TEST_F(AppScriptTest, TheSplashScreenDoesNotWaitForAFrameNoRenderThreadWillTake) {
  SceneGraph* scene = CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  // A frame left pending and no render thread to take it (a start-up that
  // skipped the scene).
  scene->PrepareBuildFrame();
  scene->BuildFrame(nullptr);
  scene->LockFrameFinish();
  scene->PrepareSnapshots();
  scene->UnlockFrameFinish();
  scene->SubmitFrame();
  ASSERT_TRUE(scene->HasPendingFrame());
  LogCapture log;
  // The call runs on its own thread so that a wait that never ends can be noticed. The Lua state
  // belongs to that thread until `call.get()` returns.
  auto call = std::async(std::launch::async, [this] { return Run("app.RenderSplashScreen()"); });
  const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {
    // Let the waiting call end so the test can report instead of hanging.
    scene->GetRenderOptions().frameReplacement = 1;
    scene->WaitForPendingFrame(0);
  }
  EXPECT_TRUE(returned);
  // Collecting the result also ensures the thread has ended before the scene graph is destroyed.
  EXPECT_EQ(call.get(), "<0>");
  EXPECT_EQ(log.CountContaining("RenderSplashScreen: no render thread"), 1);
  DestroySceneGraph();
}

TEST_F(AppScriptTest, ShowSplashScreenShowsTheTextureItNamesInBothTablesAndIgnoresAnythingElse) {
  ScratchReadRoot root("/tmp/kw_splash_XXXXXX", &RegisterTextureType);
  {
    // An empty file is enough, since the test needs a texture of that name to exist and never
    // looks at its pixels.
    FILE* f = std::fopen((root.Root() + "/Splash.Txtr").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_NE(CreateIndieFile("Splash.Txtr", TextureTypeDescriptor()), nullptr);
  WispApp app;
  // The refused calls come first, because nothing here takes a splash screen down and one already
  // shown would hide a wrong acceptance. They cover no arguments, one too many, an unknown name, a
  // table with another tag, a number and nil.
  for (const char* ignored :
       {"app.ShowSplashScreen()", "app.ShowSplashScreen('Splash', true, 1)", "app.ShowSplashScreen('Nowhere')",
        "game.ShowSplashScreen({'Texture', 'Splash'})", "app.ShowSplashScreen(42)", "game.ShowSplashScreen(nil, true)"}) {
    EXPECT_EQ(Run(ignored), "<0>") << ignored;
    EXPECT_EQ(app.GetPopupScreen(), nullptr) << ignored;
  }
  // The second argument follows Lua's idea of truth: nil, false or nothing at all means no margin,
  // while 0 counts as true and gives one.
  struct Case {
    const char* chunk;
    bool margin;
  } cases[] = {
      {"app.ShowSplashScreen('Splash')", false},
      {"game.ShowSplashScreen({'Resource', 'Splash'}, true)", true},
      {"app.ShowSplashScreen('Splash', nil)", false},
      {"game.ShowSplashScreen('Splash', 0)", true},
      {"app.ShowSplashScreen('Splash', false)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.chunk), "<0>") << c.chunk;
    // The cast gives null when there is no popup as well as when the popup is of another kind, so
    // one assertion covers both.
    const auto* splash = dynamic_cast<const SplashScreen*>(app.GetPopupScreen());
    ASSERT_NE(splash, nullptr) << c.chunk;
    EXPECT_TRUE(splash->GetImage().IsValid()) << c.chunk;
    EXPECT_EQ(splash->HasMargin(), c.margin) << c.chunk;
  }
}
