// The in-game screens over real movies: one screen at a time, loaded at its
// depth on the interface layer, the pad focus moved with it, the session
// paused and resumed only when "a pausing screen is open" changes, the
// draw channels cleared then, and the game's part (HUD, sounds, cutscene
// pad, campaign) reached through the hooks.
#include "ui/screens/ingame_gui.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "core/memory/memory.h"
#include "object/entity/domain.h"
#include "object/entity/message.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "platform/uikit/uikit.h"
#include "resource/types/blob.h"
#include "tests/support/log_capture.h"
#include "tests/ui/flash/movie_test_files.h"
#include "tests/ui/localisation/localisation_resources.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"

namespace ingame_gui_test {

// Frames labelled as the screens use them.
constexpr const char* kScreen =
    "Stage{width=64,height=32,frameRate=30,background=0x000000}\n"
    "Frame{label=\"Start\",action=function() stop() end}\n"
    "Frame{label=\"Reset\",action=function() stop() end}\n"
    "Frame{label=\"Sell\",action=function() stop() end}\n"
    "Frame{label=\"After\"}\n"
    "Shape{name=\"box\",x=0,y=0,width=8,height=8,color=0xFFFF0000}\n";

// Adds small screens to the test files: a resource record, which is what a screen looks up, and
// the movie text that the record leads to.
class ScreenFiles : public MovieTestFiles {
public:
  // A record "UI/Flash/<folder>/<name>"; without a file when `broken`.
  void PutMovie(const std::string& folder, bool broken = false) {
    // A broken movie still gets its record, so looking it up works and only the loading fails.
    if (!broken) PutBlob("Data/UI/" + folder + "/Opt/" + folder + ".gfx", kScreen);
    Put("UI/Flash/" + folder + "/" + folder + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
        "DUIMovie{FlashFile=\"/Shared/" + folder + ".gfx\";Textures=[];}");
  }
};

// What the screens asked of the game, in order.
class RecordingHooks : public IngameGUIHooks {
public:
  bool IsDLCGame() override { return dlc; }
  void PauseGame() override { calls.push_back("pause"); }
  void ResumeGame() override { calls.push_back("resume"); }
  void HoldCutsceneInput(s32 updates) override { calls.push_back("hold " + std::to_string(updates)); }
  void HideHUD() override { calls.push_back("hide HUD"); }
  void ShowHUD() override { calls.push_back("show HUD"); }
  void PlaySound(const char* cue) override { calls.push_back(std::string("sound ") + cue); }
  bool dlc = false;
  std::vector<std::string> calls;
};

// Notes the cleared channels in order, so a test can tell a change of the pause, which gives 0 and
// 1, from a change of screen that leaves the list empty.
class RecordingScene : public SceneHooks {
public:
  void ClearDrawLists(s32 channel) override { cleared.push_back(channel); }
  std::vector<s32> cleared;
};

// Builds what the screens need around one IngameGUI: a Lua state, the movie manager, a simulation
// with a game world, and the recording hooks. The interface is created last and deleted first, so
// whatever it reaches for is in place for its whole life.
class IngameGUITest : public testing::Test {
protected:
  void SetUp() override {
    state = luaL_newstate();
    luaL_openlibs(state);
    ASSERT_TRUE(FlashMovieManager::Initialize(state));
    movies = FlashMovieManager::Get();
    movies->SetTargetSize(200, 100);
    movies->InitializeKit(0);
    // A virtual call, which works because SetUp runs on the finished object. From the constructor
    // the derived fixture's answer would not be used.
    if (UsesDataScreens()) {
      files.PutDataMovie("Pause", "pause");
      files.PutDataMovie("Notebook", "notebook");
      files.PutDataMovie("CutscenePause", "cutscene_pause");
      files.PutDataMovie("StampShop", "stamp_shop");
      // The downloadable campaign's names over the same movies.
      files.Put("UI/Flash/StampShop_DLC/StampShop_DLC.dui", RsTypeOf<DUIMovie>::Descriptor(),
                MovieTestFiles::DataFile("ui/stamp_shop.dui"));
      files.Put("UI/Flash/Notebook_DLC/Notebook_DLC.dui", RsTypeOf<DUIMovie>::Descriptor(),
                MovieTestFiles::DataFile("ui/notebook.dui"));
      files.PutDataMovie("CharacterSelect", "character_select");
      files.PutDataMovie("SellScreen", "sell_screen");
      files.PutDataMovie("Credits", "credits");
    } else {
      for (const char* folder : {"Pause", "Notebook", "Notebook_DLC", "CutscenePause", "StampShop",
                                 "StampShop_DLC", "CharacterSelect", "SellScreen"})
        files.PutMovie(folder);
      // Only the record is written here, so the credits are the one screen in this set that cannot
      // load its movie.
      files.PutMovie("Credits", true);
    }
    // Set before Init and put back to 2 in TearDown, since the count is static and would otherwise
    // reach the tests that follow.
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    // Screens open only while the current simulation has a game world; one test swaps in a manager
    // without any to show it.
    simulation.AddWorld(new SimWorld(WORLD_Game, nullptr));
    SimulationManager::SetGlobal(&simulation);
    SetIngameGUIHooks(&hooks);
    SetSceneHooks(&scene);
    gui = new IngameGUI;
  }
  void TearDown() override {
    // Goes before the hooks, the simulation and the movie manager are taken away, because closing
    // a screen can call on them.
    delete gui;
    SetSceneHooks(nullptr);
    SetIngameGUIHooks(nullptr);
    // The global pointer is cleared before the manager behind it shuts down.
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushReleasedDomains();
    SimWorld::SetGameWorldWorkerCount(2);
    FlashMovieManager::Shutdown();
    // Closed last, because the movie manager was initialised with this state and has to be shut
    // down while it still exists.
    lua_close(state);
  }
  // False gives the small labelled movies defined above. The data fixture overrides it, so the
  // same SetUp loads the game's own screens.
  virtual bool UsesDataScreens() const { return false; }
  // Requests a state and applies it at once, joining the two halves that a running game does
  // apart: a screen asks, and a later update applies.
  void Go(s32 target) {
    gui->requestedState = target;
    gui->ApplyState();
  }
  FlashMovie* Top() const { return movies->GetFocusStack().empty() ? nullptr : movies->GetFocusStack().back(); }

  ScreenFiles files;
  RecordingHooks hooks;
  RecordingScene scene;
  SimulationManager simulation;
  lua_State* state = nullptr;
  FlashMovieManager* movies = nullptr;
  IngameGUI* gui = nullptr;
};

TEST_F(IngameGUITest, EachScreenOpensItsMovieOnTheInterfaceLayerAtItsDepth) {
  struct Case {
    s32 state;
    const char* name;
    s32 depth;
    bool transparent;
    // A pointer to the member that holds this screen's movie, so one loop can check a different
    // field for each row.
    FlashMovie* IngameGUI::*slot;
  };
  const Case cases[] = {
      {kIngameGUIState_StampShop, "UI/Flash/StampShop/StampShop", 65278, true, &IngameGUI::stampShopMovie},
      {kIngameGUIState_CharSelect, "UI/Flash/CharacterSelect/CharacterSelect", 65277, false,
       &IngameGUI::characterSelectMovie},
      {kIngameGUIState_Pause, "UI/Flash/Pause/Pause", 65278, true, &IngameGUI::pauseMovie},
      {kIngameGUIState_Notebook, "UI/Flash/Notebook/Notebook", 65278, true, &IngameGUI::notebookMovie},
      {kIngameGUIState_SellScreen, "UI/Flash/SellScreen/SellScreen", 65278, false, &IngameGUI::sellScreenMovie},
      {kIngameGUIState_CutscenePause, "UI/Flash/CutscenePause/CutscenePause", 65278, true,
       &IngameGUI::cutscenePauseMovie},
  };
  // Each row ends in the hidden state, so the field and the manager's entry are both seen to be
  // emptied, and the next screen opens with nothing before it.
  for (const Case& c : cases) {
    Go(c.state);
    FlashMovie* movie = gui->*c.slot;
    ASSERT_NE(movie, nullptr) << c.name;
    EXPECT_EQ(movies->FindMovie(Name::Intern(c.name)), movie) << c.name;
    EXPECT_FALSE(movie->IsDetached()) << c.name;
    EXPECT_EQ(movie->depth, c.depth) << c.name;
    EXPECT_EQ(movie->layer, 1) << c.name;
    EXPECT_TRUE(movie->takesInput) << c.name;
    EXPECT_TRUE(movie->arrowKeyNavigation) << c.name;
    EXPECT_EQ(movie->IsTransparentBackground(), c.transparent) << c.name;
    EXPECT_TRUE(gui->wantsPause) << c.name;
    EXPECT_EQ(gui->GetShownState(), c.state) << c.name;
    Go(kIngameGUIState_Hidden);
    EXPECT_EQ(gui->*c.slot, nullptr) << c.name;
    EXPECT_EQ(movies->FindMovie(Name::Intern(c.name)), nullptr) << c.name;
  }
  EXPECT_EQ(movies->GetMovieCount(), 0u) << "closed screens are destroyed at once";
}

TEST_F(IngameGUITest, PauseToNotebookMovesTheFocusAndKeepsTheSessionPausedOnce) {
  Go(kIngameGUIState_Pause);
  EXPECT_EQ(Top(), gui->pauseMovie);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"pause"}));
  // Both draw channels are cleared because the session went from running to paused.
  EXPECT_EQ(scene.cleared, (std::vector<s32>{0, 1}));

  hooks.calls.clear();
  scene.cleared.clear();
  Go(kIngameGUIState_Notebook);
  EXPECT_EQ(gui->pauseMovie, nullptr);
  EXPECT_EQ(movies->FindMovie(Name::Intern("UI/Flash/Pause/Pause")), nullptr);
  ASSERT_NE(gui->notebookMovie, nullptr);
  EXPECT_EQ(Top(), gui->notebookMovie);
  // One entry: the pause screen left the stack, and was not just covered by the notebook.
  EXPECT_EQ(movies->GetFocusStack().size(), 1u);
  // "Reset" is the second frame of the small movie, so opening the notebook must have sent it
  // there; left alone it would stop at "Start".
  EXPECT_EQ(gui->notebookMovie->GetView()->CurrentLabel(), "Reset");
  EXPECT_EQ(gui->previousState, kIngameGUIState_Pause);
  // Closing the pause screen holds the cutscene input for 30 updates. Both screens pause the
  // session, so the change from one to the other neither resumes nor pauses it.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"hold 30"})) << "no second pause";
  EXPECT_TRUE(scene.cleared.empty());

  hooks.calls.clear();
  Go(kIngameGUIState_Hidden);
  // The notebook plays its closing sound and holds the input twice, where the pause screen does so
  // once. The resume comes last, after the screen is closed.
  EXPECT_EQ(hooks.calls,
            (std::vector<std::string>{"sound SFX/UI/Notebook/Close", "hold 30", "hold 30", "resume"}));
  EXPECT_EQ(scene.cleared, (std::vector<s32>{0, 1}));
  EXPECT_TRUE(movies->GetFocusStack().empty());
  EXPECT_EQ(gui->previousState, kIngameGUIState_Notebook);
  EXPECT_FALSE(gui->appliedPause);
}

TEST_F(IngameGUITest, TheStampShopHidesTheHUDAndTheDownloadableCampaignUsesItsOwnMovies) {
  // Set before a screen opens, because the movie's name is chosen at that point.
  hooks.dlc = true;
  Go(kIngameGUIState_StampShop);
  ASSERT_NE(gui->stampShopMovie, nullptr);
  EXPECT_EQ(gui->stampShopMovie->GetName(), Name::Intern("UI/Flash/StampShop_DLC/StampShop_DLC"));
  Go(kIngameGUIState_Notebook);
  ASSERT_NE(gui->notebookMovie, nullptr);
  EXPECT_EQ(gui->notebookMovie->GetName(), Name::Intern("UI/Flash/Notebook_DLC/Notebook_DLC"));
  // The HUD is hidden before the pause and shown again after the shop's hold. The notebook opens
  // next and also pauses, so no resume appears.
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"hide HUD", "pause", "hold 30", "show HUD"}));
}

TEST_F(IngameGUITest, ApplyingTheShownStateAgainOnlyNotesTheTarget) {
  Go(kIngameGUIState_Pause);
  FlashMovie* pause = gui->pauseMovie;
  hooks.calls.clear();
  // A value that is no state. Finding it replaced shows that ApplyState stores the target even
  // when it has nothing else to do.
  gui->lastTarget = 99;
  Go(kIngameGUIState_Pause);
  EXPECT_EQ(gui->lastTarget, kIngameGUIState_Pause);
  // The same pointer as before, so the movie was not closed and loaded again.
  EXPECT_EQ(gui->pauseMovie, pause);
  // The first change came from the hidden state, which is 0. Applying Pause over Pause must not
  // turn the previous state into Pause.
  EXPECT_EQ(gui->previousState, 0) << "before the first change and unchanged since";
  EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(IngameGUITest, WithoutAGameWorldTheStateChangesButNoScreenOpensOrPauses) {
  SimulationManager empty;
  SimulationManager::SetGlobal(&empty);
  Go(kIngameGUIState_Notebook);
  // The fixture's manager is put back straight away, because the empty one is a local and the
  // global pointer would outlive it.
  SimulationManager::SetGlobal(&simulation);
  EXPECT_EQ(gui->GetShownState(), kIngameGUIState_Notebook);
  EXPECT_EQ(gui->notebookMovie, nullptr);
  EXPECT_EQ(movies->GetMovieCount(), 0u);
  // The pause follows an open screen, not the state number, so a session is not left paused with
  // nothing to close.
  EXPECT_FALSE(gui->wantsPause);
  EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(IngameGUITest, AScreenWhoseMovieDoesNotLoadChangesTheStateWithOneErrorAndNoPause) {
  LogCapture log;
  Go(kIngameGUIState_Credits);
  EXPECT_EQ(gui->GetShownState(), kIngameGUIState_Credits);
  EXPECT_EQ(gui->creditsMovie, nullptr);
  EXPECT_FALSE(gui->wantsPause);
  EXPECT_FALSE(gui->appliedPause);
  EXPECT_TRUE(hooks.calls.empty());
  // One failed load gives a single error line, and the next check finds the movie's name in one
  // line as well.
  EXPECT_EQ(log.CountContaining("ERROR"), 1);
  EXPECT_EQ(log.CountContaining("UI/Flash/Credits/Credits"), 1);
  Go(kIngameGUIState_Hidden);
  EXPECT_TRUE(hooks.calls.empty()) << "nothing was open: no hold, no resume";
}

TEST_F(IngameGUITest, TheSellScreenOpensAtItsLabel) {
  // The label has to be set before the state is applied, since the screen uses it while opening.
  gui->sellScreenLabel.SetText("Sell");
  Go(kIngameGUIState_SellScreen);
  ASSERT_NE(gui->sellScreenMovie, nullptr);
  EXPECT_EQ(gui->sellScreenMovie->GetView()->CurrentLabel(), "Sell");
}

// The render thread draws the interface's movies under the Flash lock: a
// screen that moves its movie to a label must hold it too. The labels'
// frame actions tell, through a command, whether it was held.
TEST_F(IngameGUITest, TheNotebookAndTheSellScreenGoToTheirLabelsUnderTheFlashLock) {
  const std::string noting =
      "Stage{width=64,height=32,frameRate=30,background=0x000000}\n"
      "Frame{label=\"Start\",action=function() stop() end}\n"
      "Frame{label=\"Reset\",action=function() fscommand('noteLock()', '') stop() end}\n"
      "Frame{label=\"Sell\",action=function() fscommand('noteLock()', '') stop() end}\n";
  // Writes over the files that SetUp made. This takes effect because the movies are loaded only
  // when their screens open.
  for (const std::string folder : {"Notebook", "SellScreen"})
    files.PutBlob("Data/UI/" + folder + "/Opt/" + folder + ".gfx", noting);
  // Appends "held" or "free" to the global notes: the old text and the new word are pushed,
  // lua_concat replaces both with one string, and lua_setglobal takes that off the stack. A label
  // entered twice would leave "heldheld" and one never reached an empty string, so the exact
  // "held" stands for one entry under the lock.
  lua_pushcfunction(state, [](lua_State* L) {
    lua_getglobal(L, "notes");
    lua_pushstring(L, IsFlashLockHeldByCaller() ? "held" : "free");
    lua_concat(L, 2);
    lua_setglobal(L, "notes");
    return 0;
  });
  lua_setglobal(state, "noteLock");
  gui->sellScreenLabel.SetText("Sell");
  for (s32 target : {kIngameGUIState_Notebook, kIngameGUIState_SellScreen}) {
    // Emptied for each screen, so that a note left by the notebook cannot stand in for one from
    // the sell screen.
    ASSERT_EQ(luaL_dostring(state, "notes = ''"), 0);
    Go(target);
    ASSERT_EQ(luaL_dostring(state, "return notes"), 0);
    EXPECT_STREQ(lua_tostring(state, -1), "held") << target;
    lua_pop(state, 1);
    Go(kIngameGUIState_Hidden);
  }
}

TEST_F(IngameGUITest, UnloadHidesTheScreenAndResumes) {
  Go(kIngameGUIState_Pause);
  hooks.calls.clear();
  // Called without a requested state: Unload goes to the hidden state by itself, with the same
  // hold and resume as an ordinary close.
  gui->Unload();
  EXPECT_EQ(gui->GetShownState(), kIngameGUIState_Hidden);
  EXPECT_EQ(gui->pauseMovie, nullptr);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"hold 30", "resume"}));
}

TEST_F(IngameGUITest, AScreenDestroyedByItsManagerIsForgotten) {
  Go(kIngameGUIState_Pause);
  FlashMovie* pause = gui->pauseMovie;
  // Only the address of a local copy is passed, so the interface's own field can be cleared only
  // by its being told of the removal. Hiding afterwards must then cope with a screen whose movie
  // is already gone.
  movies->RemoveMovie(&pause, true);
  EXPECT_EQ(gui->pauseMovie, nullptr);
  Go(kIngameGUIState_Hidden);
  EXPECT_EQ(gui->GetShownState(), kIngameGUIState_Hidden);
}

// The game's own screen movies, with a "game" table whose SetIngameGUIState
// notes the state a screen asks for.
class IngameGUIDataTest : public IngameGUITest {
protected:
  bool UsesDataScreens() const override { return true; }
  void SetUp() override {
    // Runs first because it creates the Lua state that the table below is put into.
    IngameGUITest::SetUp();
    // The stub only notes the state and changes nothing in the interface, so a screen stays open
    // after asking and can be given one key after another.
    ASSERT_EQ(luaL_dostring(state, "asked = {} game = {SetIngameGUIState = function(s) asked[#asked + 1] = s end}"),
              0);
  }
  // The states the screens asked for, in order ("" for none).
  std::string Asked() {
    // Joins the requests with spaces and then empties the list, so a reading covers only what came
    // since the last one. Two requests for state 0 would read "0 0" and fail a comparison with
    // "0".
    luaL_dostring(state, "return table.concat(asked, ' ')");
    // Copied before the pop, since Lua may free the text once it is off the stack. The "?" marks a
    // result that was no string, which matches no expected answer.
    std::string asked = lua_tostring(state, -1) != nullptr ? lua_tostring(state, -1) : "?";
    lua_pop(state, 1);
    luaL_dostring(state, "asked = {}");
    return asked;
  }
  // Hands the key straight to the movie's view, so which movie has the pad focus plays no part.
  static void Press(FlashMovie* movie, int code) {
    uikit::KeyEvent event;
    event.code = code;
    movie->GetView()->HandleEvent(event);
  }
  // The open screen's movie, whichever it is.
  FlashMovie* Shown() const {
    // One screen is open at a time, so the order of this list does not matter; null means that
    // none is.
    for (FlashMovie* movie : {gui->stampShopMovie, gui->notebookMovie, gui->pauseMovie, gui->cutscenePauseMovie,
                              gui->characterSelectMovie, gui->sellScreenMovie, gui->creditsMovie})
      if (movie != nullptr) return movie;
    return nullptr;
  }
};

TEST_F(IngameGUIDataTest, TheGamesScreensOpenFromTheDataAndTheNotebookStartsAtReset) {
  LogCapture log;
  for (s32 target : {kIngameGUIState_Pause, kIngameGUIState_Notebook, kIngameGUIState_CutscenePause,
                     kIngameGUIState_StampShop, kIngameGUIState_CharSelect, kIngameGUIState_SellScreen,
                     kIngameGUIState_Credits}) {
    // Goes straight from one screen to the next without hiding in between, so closing one and
    // opening another is covered as well.
    Go(target);
    FlashMovie* movie = Shown();
    ASSERT_NE(movie, nullptr) << target;
    ASSERT_NE(movie->GetView(), nullptr) << target << ": played by the kit, not a stand-in";
    EXPECT_FALSE(movie->IsDetached()) << target;
    // One step lets the movie's first actions run, so that anything they log falls under the
    // counts at the end.
    movies->AdvanceMovie(movie, FlashMovieManager::kStep);
  }
  // The loop ended on the credits, so this opens the notebook afresh and reads its label before
  // any step has moved it on.
  Go(kIngameGUIState_Notebook);
  EXPECT_EQ(gui->notebookMovie->GetView()->CurrentLabel(), "Reset");
  Go(kIngameGUIState_Hidden);
  EXPECT_EQ(movies->GetMovieCount(), 0u);
  EXPECT_EQ(log.CountContaining("ERROR"), 0);
  EXPECT_EQ(log.CountContaining("WARN"), 0);
}

TEST_F(IngameGUIDataTest, EachScreenAsksToBeHiddenOnlyForItsCloseKeys) {
  // The keys the pad's buttons arrive as: A 65, B 66, X 88, Start 83,
  // Back 75, Enter 13, Esc 27, Space 32, down 40.
  struct Case {
    s32 state;
    std::vector<int> closing;
    std::vector<int> ignored;
  };
  // The sets differ from screen to screen: Back (75) closes only the notebook, Start (83) the two
  // pause screens but not the notebook, and X (88) only the cutscene pause. The credits answer to
  // no key.
  const Case cases[] = {
      {kIngameGUIState_Pause, {65, 66, 83, 13, 27, 32}, {40, 88, 75}},
      {kIngameGUIState_Notebook, {66, 75, 27}, {40, 65, 83, 32}},
      {kIngameGUIState_CutscenePause, {65, 66, 88, 83, 13, 27, 32}, {40, 75}},
      {kIngameGUIState_StampShop, {65, 66, 13, 27, 32}, {40, 88, 83, 75}},
      {kIngameGUIState_CharSelect, {65, 66, 13, 27, 32}, {40, 88, 83, 75}},
      {kIngameGUIState_SellScreen, {65, 66, 13, 27, 32}, {40, 88, 83, 75}},
      {kIngameGUIState_Credits, {}, {65, 66, 88, 83, 75, 13, 27, 32, 40}},
  };
  for (const Case& c : cases) {
    Go(c.state);
    FlashMovie* movie = Shown();
    ASSERT_NE(movie, nullptr) << c.state;
    // The ignored keys go first, while the screen has not asked for anything yet. The closing keys
    // then follow on the same open movie, each giving one request for 0, the hidden state.
    for (int key : c.ignored) {
      Press(movie, key);
      EXPECT_EQ(Asked(), "") << c.state << " key " << key;
    }
    for (int key : c.closing) {
      Press(movie, key);
      EXPECT_EQ(Asked(), "0") << c.state << " key " << key;
    }
    Go(kIngameGUIState_Hidden);
  }
}

TEST_F(IngameGUIDataTest, EveryScreenClosesItselfAndTheGameResumes) {
  // What the game applies at its next update once a screen asked for a
  // state; the credits ask at their last frame, the others on a button.
  struct Case {
    s32 state;
    const char* name;
    bool dlc;
    int key;  // 0: play the movie to its end
    std::vector<std::string> calls;
  };
  // The host calls expected from opening to closing, for three kinds of screen. They begin with
  // the pause, or with the hidden HUD in the shop's case, and end with the resume.
  const std::vector<std::string> plain = {"pause", "hold 30", "resume"};
  const std::vector<std::string> shop = {"hide HUD", "pause", "hold 30", "show HUD", "resume"};
  const std::vector<std::string> book = {"pause", "sound SFX/UI/Notebook/Close", "hold 30", "hold 30", "resume"};
  const Case cases[] = {
      {kIngameGUIState_Pause, "UI/Flash/Pause/Pause", false, 65, plain},
      {kIngameGUIState_CutscenePause, "UI/Flash/CutscenePause/CutscenePause", false, 65, plain},
      {kIngameGUIState_Notebook, "UI/Flash/Notebook/Notebook", false, 66, book},
      {kIngameGUIState_Notebook, "UI/Flash/Notebook_DLC/Notebook_DLC", true, 27, book},
      {kIngameGUIState_StampShop, "UI/Flash/StampShop/StampShop", false, 65, shop},
      {kIngameGUIState_StampShop, "UI/Flash/StampShop_DLC/StampShop_DLC", true, 66, shop},
      {kIngameGUIState_CharSelect, "UI/Flash/CharacterSelect/CharacterSelect", false, 65, plain},
      {kIngameGUIState_SellScreen, "UI/Flash/SellScreen/SellScreen", false, 27, plain},
      {kIngameGUIState_Credits, "UI/Flash/Credits/Credits", false, 0, plain},
  };
  LogCapture log;
  for (const Case& c : cases) {
    // Set before the screen opens, so that the two rows with true load the movies of the
    // downloadable campaign.
    hooks.dlc = c.dlc;
    // The list is compared as a whole at the end of the row, so it must start empty.
    hooks.calls.clear();
    Go(c.state);
    FlashMovie* movie = Shown();
    ASSERT_NE(movie, nullptr) << c.name;
    EXPECT_EQ(movie->GetName(), Name::Intern(c.name));
    ASSERT_NE(movie->GetView(), nullptr) << c.name;
    EXPECT_TRUE(gui->appliedPause) << c.name;
    std::string asked;
    if (c.key != 0) {
      Press(movie, c.key);
      asked = Asked();
    } else {
      // Four seconds at 30 frames a second, and not a frame sooner.
      int frames = 0;
      // The limit of 200 only keeps a movie that never asks from hanging the test. A request in
      // the 120th step is read while frames is 119, and the loop's increment then makes it 120.
      for (; frames < 200 && asked.empty(); ++frames) {
        movies->AdvanceMovie(movie, FlashMovieManager::kStep);
        asked = Asked();
      }
      EXPECT_EQ(frames, 120) << c.name;
    }
    // Must stop the test on anything but "0", because std::stoi below throws on an empty string or
    // a "?".
    ASSERT_EQ(asked, "0") << c.name;
    // Only here does the request reach the interface: the text "0" becomes kIngameGUIState_Hidden
    // and is applied as a game update would.
    gui->requestedState = std::stoi(asked);
    gui->ApplyState();
    EXPECT_EQ(gui->GetShownState(), kIngameGUIState_Hidden) << c.name;
    EXPECT_EQ(Shown(), nullptr) << c.name;
    EXPECT_EQ(movies->FindMovie(Name::Intern(c.name)), nullptr) << c.name;
    EXPECT_EQ(movies->GetMovieCount(), 0u) << c.name;
    EXPECT_TRUE(movies->GetFocusStack().empty()) << c.name;
    EXPECT_FALSE(gui->wantsPause) << c.name;
    EXPECT_FALSE(gui->appliedPause) << c.name;
    EXPECT_EQ(hooks.calls, c.calls) << c.name;
  }
  EXPECT_EQ(log.CountContaining("WARN"), 0);
  EXPECT_EQ(log.CountContaining("ERROR"), 0);
}

TEST(IngameGUITypes, TheStatesAndTheScreenMessagesAreRegisteredByName) {
  // The names exist only after this call, so it comes before the lookups.
  RegisterIngameGUITypes();
  const char* names[] = {"kIngameGUIState_Hidden",     "kIngameGUIState_StampShop", "kIngameGUIState_CharSelect",
                         "kIngameGUIState_Pause",      "kIngameGUIState_Notebook",  "kIngameGUIState_SellScreen",
                         "kIngameGUIState_Credits",    "kIngameGUIState_CutscenePause"};
  // The position in the array is the expected value, which ties the order of the states to their
  // numbers 0 to 7.
  for (s32 i = 0; i < 8; ++i) {
    // Starts at -1, which is no state, so a lookup that fails to write cannot pass for state 0.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<IngameGUIState>(), names[i], value)) << names[i];
    EXPECT_EQ(value, i) << names[i];
  }
  for (const char* message : {"CharacterSelectDoneMessage", "ShopDoneMessage", "MapDoneMessage"}) {
    // Created by name alone, with Message given as the base type, which is how a message can be
    // made without its class being known here.
    RTTIObject* made = CreateObjectByTypeName(Name::Intern(message), Message::GetStaticType());
    ASSERT_NE(made, nullptr) << message;
    EXPECT_EQ(made->GetType()->Name, Name::Intern(message));
    EXPECT_EQ(made->GetType()->MemTag, 41u) << message;
    // The object was not made with a plain new, so it is destroyed in two steps: the destructor by
    // hand, then MemFree for the memory.
    made->~RTTIObject();
    MemFree(made);
  }
}

}  // namespace ingame_gui_test
