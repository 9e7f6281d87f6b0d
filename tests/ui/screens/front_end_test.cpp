// The front end over real movies and a host that stands for the game: the
// title movie kept up while no game world runs and unloaded once one does,
// the help and credits overlays, the message box taking the pad focus from
// the in-game screens and giving it back, restarts, the return to the
// title, and the "frontend" functions in a real script state.
#include "ui/screens/front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/script/script_namespaces.h"
#include "tests/support/log_capture.h"
#include "tests/ui/screens/screen_movies.h"
#include "ui/screens/message_box_queue.h"
#include "ui/screens/loading_monitor.h"

namespace front_end_test {

// Questions about the game are answered from public fields that a test sets at any time. Requests
// to the game are either noted as text in calls or kept in a field of their own.
class RecordingHost : public FrontEndHost {
public:
  bool IsGameWorldRunning() override { return worldRunning; }
  bool HasLocalPlayer() override { return localPlayer; }
  bool IsLocalPlayerIndexSet() override { return controller; }
  bool HasProfile() override { return profile; }
  FlashMovie* GetIngameFocusMovie() override { return ingameMovie; }
  bool IsIngameGUIFocused() override { return ingameFocused; }
  void SetIngameGUIFocused(bool focused) override { ingameFocused = focused; }
  void InitProfile(s32 controllerIndex) override { calls.push_back("InitProfile " + std::to_string(controllerIndex)); }
  void SetUpDownloadableContent() override {
    calls.push_back("SetUpDownloadableContent");
    // Content arrives inside the set-up call only when a test asks for it. Otherwise contentLoaded
    // stays as it was, as if the set-up had found nothing.
    if (contentLoadsOnSetUp) contentLoaded = true;
  }
  bool IsDownloadableContentLoaded() override { return contentLoaded; }
  void SetWorldRendering(bool on) override { worldRendering = on; }
  void EnableSessionTimeouts() override { ++timeoutsEnabled; }
  // Reading takes the code: the first call returns it and leaves 0, so a second call reports no
  // return to the title.
  s32 TakeReturnToTitleCode() override {
    const s32 code = returnToTitle;
    returnToTitle = 0;
    return code;
  }
  void StartGame(bool continueGame, bool dlc) override {
    calls.push_back(std::string("StartGame ") + (continueGame ? "continue" : "new") + (dlc ? " dlc" : ""));
  }
  // One slot per campaign counts as used. With save 2 and dlcSave 3, slot 2 is used in the main
  // game but free in the downloadable one; the default of -1 matches no slot from 0 up.
  bool HasSaveSlot(s32 slot, bool dlc) override { return dlc ? slot == dlcSave : slot == save; }
  s32 AssignControllerWithStartOrA() override { return pressedController; }
  bool PollInstall(u64* done, u64* total) override {
    *done = installDone;
    *total = installTotal;
    // With the defaults of 0 and 0 this is true, so the install counts as finished unless a test
    // sets a larger total.
    return installDone >= installTotal;
  }
  void GotoMusicState(const char* state, bool force) override {
    calls.push_back(std::string("Music ") + state + (force ? " forced" : ""));
  }
  void ExitGame() override { calls.push_back("ExitGame"); }
  void Sleep(u32 ms) override { slept += ms; }

  bool worldRunning = false, localPlayer = false, controller = false, profile = false;
  bool contentLoaded = false, contentLoadsOnSetUp = false, worldRendering = true, ingameFocused = true;
  FlashMovie* ingameMovie = nullptr;
  s32 returnToTitle = 0, save = -1, dlcSave = -1, pressedController = -1, timeoutsEnabled = 0;
  u64 installDone = 0, installTotal = 0;
  u32 slept = 0;
  // Rendering, sleeps and timeouts are left out of this list, so tests can compare it exactly
  // although updates touch those too.
  std::vector<std::string> calls;
};

// Each labelled frame stops the movie, so that a label sent stays shown
// through the advances that follow.
const char* const kFrontEndFrames =
    "Frame{label='pre-title', action=function() stop() end}\n"
    "Frame{label='menu', action=function() stop() end}\n"
    "Frame{label='start', action=function() stop() end}\n"
    "Frame{label='startGame', action=function() stop() end}\n";

// Gives a test a title movie, an overlay for help and one for credits, an in-game screen, a
// recording host and one front end bound to the script state. The members are declared before
// frontEnd and outlive the destructor's body, so the front end is destroyed while the movies, the
// manager and the host still exist.
class FrontEndTest : public testing::Test {
protected:
  FrontEndTest() {
    files.PutMovie("FrontEnd", "FrontEnd", kFrontEndFrames);
    // This is the movie behind the help overlay, and the label is the one the overlay is expected
    // to show.
    files.PutMovie("Pause", "Pause", "Frame{label='help', action=function() stop() end}\n");
    files.PutMovie("Credits", "Credits");
    files.PutMovie("Screen", "Screen");
    SetFrontEndHost(&host);
    // The values and the message box queue live outside the fixture, so they are put back to their
    // defaults on the way in as well as on the way out.
    GetFrontEndValues() = FrontEndValues();
    ClearMessageBoxQueue();
    frontEnd = FrontEnd::Create(ui.state);
  }
  ~FrontEndTest() override {
    // The front end goes first, while its host is still set; only then is the host pointer
    // cleared, before the host itself is destroyed.
    FrontEnd::Destroy();
    SetFrontEndHost(nullptr);
    ClearMessageBoxQueue();
    GetFrontEndValues() = FrontEndValues();
  }
  void Run(const char* script) {
    // A failed ASSERT leaves only this function, so the calling test goes on after a script error,
    // with the failure recorded.
    ASSERT_EQ(luaL_dostring(ui.state, script), 0) << script << ": " << lua_tostring(ui.state, -1);
  }
  // Turns an expression into an assignment to the global "result" and reads that back:
  // "frontend.IsInstalling()" runs as "result = frontend.IsInstalling()". Lua's own truth rule
  // applies, so nil and false give false and a number gives true. The pop keeps the stack level
  // over many calls.
  bool RunBool(const char* expression) {
    Run((std::string("result = ") + expression).c_str());
    lua_getglobal(ui.state, "result");
    const bool value = lua_toboolean(ui.state, -1) != 0;
    lua_pop(ui.state, 1);
    return value;
  }
  // Reads the label under the Flash lock. A null movie, or one without a view, gives an empty
  // string, so tests may ask for the label of an overlay that is not open.
  std::string LabelOf(FlashMovie* movie) {
    FlashLockHold hold;
    return movie != nullptr && movie->GetView() != nullptr ? movie->GetView()->CurrentLabel() : "";
  }
  // The back of the focus stack is the movie that has the pad; null means that no movie has it.
  FlashMovie* Top() {
    const std::vector<FlashMovie*>& focus = ui.manager->GetFocusStack();
    return focus.empty() ? nullptr : focus.back();
  }

  ScreenMovieFiles files;
  ScreenManager ui;
  RecordingHost host;
  FrontEnd* frontEnd = nullptr;
};

TEST_F(FrontEndTest, WithoutAGameTheTitleMovieComesUpAndOnceAWorldRunsItGoes) {
  ASSERT_NE(frontEnd, nullptr);
  EXPECT_EQ(FrontEnd::Create(ui.state), nullptr) << "one front end";
  frontEnd->Update();
  FlashMovie* movie = frontEnd->frontEndMovie;
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->depth, FrontEnd::kMovieDepth);
  EXPECT_EQ(movie->layer, 1);
  EXPECT_FALSE(movie->IsTransparentBackground());
  EXPECT_TRUE(movie->takesInput);
  EXPECT_TRUE(movie->arrowKeyNavigation);
  // The update that adds the movie also advances it by one step of a thirtieth of a second.
  EXPECT_NEAR(movie->GetAdvancedSeconds(), 1.0f / 30.0f, 1e-6);
  EXPECT_FALSE(host.worldRendering);
  EXPECT_EQ(host.slept, FrontEnd::kIdleSleepMs);
  EXPECT_EQ(host.timeoutsEnabled, 1);
  frontEnd->Update();
  EXPECT_EQ(frontEnd->frontEndMovie, movie) << "kept up";
  // The timeouts were enabled once when the title came up; an update that merely keeps it up does
  // not repeat that.
  EXPECT_EQ(host.timeoutsEnabled, 1);

  host.worldRunning = true;
  frontEnd->Update();
  EXPECT_EQ(frontEnd->frontEndMovie, nullptr);
  EXPECT_TRUE(host.worldRendering);
  // Three updates have run, but only the two without a world slept, so the sum stays at two
  // sleeps.
  EXPECT_EQ(host.slept, 2 * FrontEnd::kIdleSleepMs) << "no sleep while a game runs";
  EXPECT_EQ(ui.manager->GetMovieCount(), 0u);
}

// A second preload keeps the first movie. The update then moves the same pointer from
// preloadedMovie to frontEndMovie, so only one of the two fields holds it at a time.
TEST_F(FrontEndTest, APreloadedMovieIsTheOneAddedAndAMissingMovieIsTriedAgain) {
  frontEnd->PreloadMovie();
  FlashMovie* preloaded = frontEnd->preloadedMovie;
  ASSERT_NE(preloaded, nullptr);
  frontEnd->PreloadMovie();
  EXPECT_EQ(frontEnd->preloadedMovie, preloaded);
  frontEnd->Update();
  EXPECT_EQ(frontEnd->frontEndMovie, preloaded);
  EXPECT_EQ(frontEnd->preloadedMovie, nullptr);
}

// Written without the FrontEndTest fixture, because that one puts in the title movie whose absence
// matters here.
TEST(FrontEndDataTest, AMissingTitleMovieWarnsOnceAndIsTriedAgainAtEachUpdate) {
  ScreenMovieFiles files;
  ScreenManager ui;
  RecordingHost host;
  SetFrontEndHost(&host);
  FrontEnd* frontEnd = FrontEnd::Create(ui.state);
  ASSERT_NE(frontEnd, nullptr);
  LogCapture log;
  frontEnd->Update();
  frontEnd->Update();
  EXPECT_EQ(frontEnd->frontEndMovie, nullptr);
  // Two updates failed to load the movie, yet the warning appears once; the retry itself goes on,
  // as the next steps show.
  EXPECT_EQ(log.CountContaining("front end: UI/Flash/FrontEnd/FrontEnd does not play"), 1);
  // Once the data has it, the next update brings it up.
  files.PutMovie("FrontEnd", "FrontEnd");
  frontEnd->Update();
  EXPECT_NE(frontEnd->frontEndMovie, nullptr);
  FrontEnd::Destroy();
  SetFrontEndHost(nullptr);
}

TEST_F(FrontEndTest, TheHelpOverlayOpensOnceAndClosingItSendsTheMenuBack) {
  frontEnd->Update();
  Run("frontend.ShowOptions(true)");
  frontEnd->Update();
  // Asking again while the overlay is open must not add another: the movie count below is 2, the
  // title and one help overlay.
  Run("frontend.ShowOptions(true)");
  frontEnd->Update();
  FlashMovie* help = frontEnd->helpMovie;
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(ui.manager->GetMovieCount(), 2u);
  EXPECT_EQ(help->depth, FrontEnd::kOverlayDepth);
  EXPECT_TRUE(help->IsTransparentBackground());
  EXPECT_EQ(LabelOf(help), "help");
  EXPECT_EQ(Top(), help);
  // The null check has to stop the test here, since the next line reads through the pointer.
  ASSERT_NE(help->GetVariable(Name::Intern("bRunningInFrontEnd")), nullptr);
  EXPECT_TRUE(help->GetVariable(Name::Intern("bRunningInFrontEnd"))->boolean);

  Run("frontend.ShowOptions(false)");
  frontEnd->Update();
  EXPECT_EQ(frontEnd->helpMovie, nullptr);
  EXPECT_EQ(LabelOf(frontEnd->frontEndMovie), "menu");
}

// With help open, closing the credits sends the help movie to "help" and leaves the title at the
// "menu" it was put on. Without help, the title is sent to "start" instead.
TEST_F(FrontEndTest, ClosingTheCreditsReturnsToTheHelpOverlayWhenOpenElseToTheStart) {
  struct Case {
    bool withHelp;
    bool helpAtHelp;
    const char* frontEndLabel;
  } cases[] = {{true, true, "menu"}, {false, false, "start"}};
  for (const Case& c : cases) {
    // Both rows share one host, so without this the second row would also see the music calls of
    // the first.
    host.calls.clear();
    frontEnd->Update();
    if (c.withHelp) Run("frontend.ShowOptions(true)");
    Run("frontend.ShowCredits(true)");
    frontEnd->Update();
    ASSERT_NE(frontEnd->creditsMovie, nullptr);
    // In the row with help, both overlays are opened by the same update, and the credits must
    // still end up with the pad.
    EXPECT_EQ(Top(), frontEnd->creditsMovie);
    // Both off their labels, so that the return shows.
    SendMovieToLabel(frontEnd->helpMovie, "one", false);
    SendMovieToLabel(frontEnd->frontEndMovie, "menu", false);
    Run("frontend.ShowCredits(false)");
    frontEnd->Update();
    EXPECT_EQ(frontEnd->creditsMovie, nullptr);
    // In the row without help the movie is null and its label reads as empty, so the comparison is
    // false, as the table expects.
    EXPECT_EQ(LabelOf(frontEnd->helpMovie) == "help", c.helpAtHelp);
    EXPECT_EQ(LabelOf(frontEnd->frontEndMovie), c.frontEndLabel);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Music Credits forced", "Music Title forced"}));
    // Takes the movies down so that the next row starts from a newly loaded title, without
    // overlays left from this one.
    frontEnd->Unload();
  }
}

// Slot 2 is used in the main game and slot 3 in the downloadable one. Slot 1 starts at once; slot
// 2 asks first, but only with a profile; slot 2 with true as the second argument looks at the
// other campaign and is free there, while slot 3 is not. A call without arguments neither asks nor
// starts.
TEST_F(FrontEndTest, AttemptStartNewGameConfirmsOnlyOverAUsedSlotAndOnlyAYesStarts) {
  struct Case {
    const char* call;
    bool profile;
    bool queued;
  } cases[] = {
      {"frontend.AttemptStartNewGame(1)", true, false},
      {"frontend.AttemptStartNewGame(2)", false, false},
      {"frontend.AttemptStartNewGame(2)", true, true},
      {"frontend.AttemptStartNewGame(2, true)", true, false},
      {"frontend.AttemptStartNewGame(3, true)", true, true},
      {"frontend.AttemptStartNewGame()", true, false},
  };
  host.save = 2;
  host.dlcSave = 3;
  frontEnd->Update();
  for (const Case& c : cases) {
    host.profile = c.profile;
    ClearMessageBoxQueue();
    // Moves the title off "startGame", which an earlier row may have left it on, so that a start
    // seen below belongs to this row.
    SendMovieToLabel(frontEnd->frontEndMovie, "menu", false);
    Run(c.call);
    EXPECT_EQ(GetMessageBoxCount(), c.queued ? 1u : 0u) << c.call;
    const bool started = LabelOf(frontEnd->frontEndMovie) == "startGame";
    // Only the row without arguments contains "()", so a start is expected exactly when there was
    // an argument and no box was queued.
    EXPECT_EQ(started, !c.queued && std::string(c.call).find("()") == std::string::npos) << c.call;
    if (c.queued) {
      const MessageBoxRequest* box = GetMessageBox(0);
      EXPECT_EQ(box->type, 3);
      EXPECT_EQ(box->handler, &FrontEnd::OnConfirmNewGame);
    }
  }
  SendMovieToLabel(frontEnd->frontEndMovie, "menu", false);
  // The handler is called by hand in place of a player's answer: 0 leaves the title at its menu,
  // and 1 sends it to "startGame".
  FrontEnd::OnConfirmNewGame(0, 0);
  EXPECT_EQ(LabelOf(frontEnd->frontEndMovie), "menu");
  FrontEnd::OnConfirmNewGame(1, 0);
  EXPECT_EQ(LabelOf(frontEnd->frontEndMovie), "startGame");
}

// Continuing needs a used slot, and the downloadable campaign needs its content loaded too. Slot 4
// is empty, so the first two rows restart; only the first, with profile and controller both set,
// skips to the menu. Slot 3 restarts while the content is missing and starts once it is there. The
// sixth row has a profile but no controller, so it restarts without the skip, although dlcCampaign
// is already set.
TEST_F(FrontEndTest, StartsThatCannotBeServedRestartTheFrontEndAtItsMenuWhenAPlayerIsKnown) {
  struct Case {
    const char* call;
    bool profile, controller, content;
    const char* started;  // null: a restart
    bool skipToMenu;
    bool dlcCampaign;
  } cases[] = {
      {"frontend.ContinueGame(4)", true, true, false, nullptr, true, false},
      {"frontend.ContinueGame(4)", false, false, false, nullptr, false, false},
      {"frontend.ContinueGame(2)", true, true, false, "StartGame continue", false, false},
      {"frontend.ContinueDLCGame(3)", true, true, false, nullptr, true, false},
      {"frontend.ContinueDLCGame(3)", true, true, true, "StartGame continue dlc", false, true},
      {"frontend.StartNewDLCGame(5)", true, false, false, nullptr, false, true},
      {"frontend.StartNewDLCGame(5)", true, true, true, "StartGame new dlc", false, true},
      {"frontend.StartNewGame(6.9)", false, false, false, "StartGame new", false, false},
  };
  host.save = 2;
  host.dlcSave = 3;
  for (const Case& c : cases) {
    host.profile = c.profile;
    host.controller = c.controller;
    host.contentLoaded = c.content;
    // Two of these values are compared for each row, so what the row before left must not carry
    // over.
    GetFrontEndValues() = FrontEndValues();
    frontEnd->Update();
    // Cleared after the update, not before it, because an update may itself call the host, for
    // example to set up downloadable content.
    host.calls.clear();
    ASSERT_NE(frontEnd->frontEndMovie, nullptr);
    Run(c.call);
    if (c.started != nullptr) {
      EXPECT_EQ(host.calls, (std::vector<std::string>{c.started})) << c.call;
      EXPECT_FALSE(frontEnd->restartRequested);
    } else {
      EXPECT_TRUE(frontEnd->restartRequested) << c.call;
      // One update both serves the restart and brings the title up again, so there is no update
      // that ends without a title movie.
      frontEnd->Update();
      EXPECT_FALSE(frontEnd->restartRequested);
      EXPECT_NE(frontEnd->frontEndMovie, nullptr) << "back at once";
    }
    EXPECT_EQ(GetFrontEndValues().skipToMenu, c.skipToMenu) << c.call;
    EXPECT_EQ(GetFrontEndValues().dlcCampaign, c.dlcCampaign) << c.call;
    frontEnd->Unload();
  }
  // The values were last reset before the final row, so this is its slot: 6.9 is cut to 6, not
  // rounded to 7.
  EXPECT_EQ(GetFrontEndValues().currentSaveSlot, 6) << "truncated";
}

TEST_F(FrontEndTest, AMessageBoxTakesThePadFromAnInGameScreenAndGivesItBackWhenTheQueueEmpties) {
  host.worldRunning = true;
  host.localPlayer = true;
  FlashMovie* screen = ui.manager->LoadMovie(GetDUIMovieRef("UI/Flash/Screen/Screen"), 3, true);
  screen = ui.manager->AddMovie(screen, GetDUIMovieRef("UI/Flash/Screen/Screen"), 0);
  ASSERT_NE(screen, nullptr);
  ui.manager->PushFocus(screen);
  // The screen holds the pad and the host names it as the in-game movie; that is the movie the
  // front end has to give the focus back to.
  host.ingameMovie = screen;
  const s32 ticket = QueueMessageBox("Title", "Body", 1, nullptr, 0);
  frontEnd->Update();
  EXPECT_FALSE(host.ingameFocused);
  EXPECT_NE(Top(), screen);
  EXPECT_EQ(frontEnd->shownMessageBoxTicket, ticket);

  // Emptying the queue is enough to end the box: no handler runs and no call tells the front end,
  // which finds out at its next update.
  ClearMessageBoxQueue();
  frontEnd->Update();
  EXPECT_TRUE(host.ingameFocused);
  EXPECT_EQ(Top(), screen);
  // A ticket of -1 stands for no box being shown.
  EXPECT_EQ(frontEnd->shownMessageBoxTicket, -1);

  // Without a screen movie the GUI still counts as focused again.
  host.ingameMovie = nullptr;
  // No box was shown just before this, so an update with an empty queue restores the flag even
  // when there is nothing to close.
  host.ingameFocused = false;
  frontEnd->Update();
  EXPECT_TRUE(host.ingameFocused);
}

// A chosen controller is only noted in pendingProfileIndex until the next update. There is room
// for one: the 1 replaces the 2, and InitProfile is called for 1 alone. The index then returns to
// -1, so later updates do not set the profile up again.
TEST_F(FrontEndTest, ProfilesSetUpAtTheNextUpdateAndLoadedContentRestartsTheFrontEnd) {
  host.pressedController = 2;
  Run("frontend.SetAssignedControllerWithStartOrA()");
  EXPECT_EQ(frontEnd->pendingProfileIndex, 2);
  Run("frontend.InitProfile(1)");
  EXPECT_EQ(frontEnd->pendingProfileIndex, 1);
  frontEnd->Update();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"InitProfile 1", "SetUpDownloadableContent"}));
  EXPECT_EQ(frontEnd->pendingProfileIndex, -1);

  host.calls.clear();
  // With profile and controller both known and the content not loaded, the update asks for the
  // content on its own, without a pending profile. Here it loads within that call, which triggers
  // the restart.
  host.profile = host.controller = true;
  host.contentLoadsOnSetUp = true;
  frontEnd->Update();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"SetUpDownloadableContent"}));
  EXPECT_TRUE(GetFrontEndValues().skipToMenu) << "restarted at its menu";
  EXPECT_NE(frontEnd->frontEndMovie, nullptr);
}

// Code 3 sends the title back to "pre-title", turns its input on and stops its video. Code 2
// changes none of these, but is taken from the host all the same.
TEST_F(FrontEndTest, AReturnToTitleSendsTheMovieToItsPreTitleAndAnyCodeIsCleared) {
  struct Case {
    s32 code;
    const char* label;
  } cases[] = {{3, "pre-title"}, {2, "menu"}};
  for (const Case& c : cases) {
    frontEnd->Update();
    SendMovieToLabel(frontEnd->frontEndMovie, "menu", false);
    {
      // Both flags are set to the opposite of what code 3 should leave, so the checks cannot pass
      // by default. The lock ends with the block, before the update runs.
      FlashLockHold hold;
      frontEnd->frontEndMovie->takesInput = false;
      frontEnd->frontEndMovie->video.stop = false;
    }
    host.returnToTitle = c.code;
    frontEnd->Update();
    EXPECT_EQ(LabelOf(frontEnd->frontEndMovie), c.label);
    EXPECT_EQ(frontEnd->frontEndMovie->takesInput, c.code == 3);
    EXPECT_EQ(frontEnd->frontEndMovie->video.stop, c.code == 3) << "the title's video stops";
    EXPECT_EQ(host.returnToTitle, 0);
  }
}

TEST_F(FrontEndTest, TheFrontendFunctionsCheckTheirArgumentCountsAndAnswerAsTabled) {
  host.installDone = 3;
  // Three of seven is unfinished, so IsInstalling is true. The table expects a completion of 0.5,
  // where the plain quotient would be about 0.43, so the two numbers are not simply divided.
  host.installTotal = 7;
  struct Case {
    const char* expression;
    bool expected;
  } cases[] = {
      {"frontend.GetBuildName() == '' and frontend.GetBuildDate() == ''", true},
      {"frontend.GetBuildName(1) == nil", true},
      {"frontend.IsInstalling()", true},
      {"frontend.GetInstallCompletion() == 0.5", true},
      {"frontend.OverlayVisible()", false},
      {"frontend.IsControllerAssigned()", false},
      {"frontend.GetPlayerCharacterIsVessa()", true},
      {"(function() frontend.SetPlayerCharacterIsVessa(false) return frontend.GetPlayerCharacterIsVessa() end)()",
       false},
      {"(function() frontend.SetPlayerCharacterIsVessa() return frontend.GetPlayerCharacterIsVessa() end)()", false},
      {"(function() frontend.SetSkipToMenu(1) return frontend.GetSkipToMenu() end)()", true},
      {"(function() frontend.SetSkipToCredits(true, 2) return frontend.GetSkipToCredits() end)()", false},
      {"(function() frontend.SetSkipToCredits(nil) return frontend.GetSkipToCredits(1) == nil end)()", true},
  };
  // The rows share one script state and must keep their order: the setter called without an
  // argument is seen to do nothing because the row before it left false. A number such as 1 counts
  // as true, and an extra argument makes the setter change nothing.
  for (const Case& c : cases) EXPECT_EQ(RunBool(c.expression), c.expected) << c.expression;

  // Odd slots stay in range; wrong counts do nothing.
  Run("frontend.StartNewGame(1e300) frontend.StartNewGame() frontend.InitProfile(-1e300)");
  // 1e300 is held at the largest s32. The call without arguments that followed it did not touch
  // the slot.
  EXPECT_EQ(GetFrontEndValues().currentSaveSlot, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the smallest value has no
  // direct literal.
  EXPECT_EQ(frontEnd->pendingProfileIndex, s32(-2147483647 - 1));
  // Dropped by hand, or the update further down would set up a profile for this index.
  frontEnd->pendingProfileIndex = -1;
  Run("frontend.ExitGame(1) frontend.Unload(1)");
  // One entry means that only the call with a proper argument got through; the empty StartNewGame
  // and the ExitGame with an argument never reached the host.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"StartGame new"}));
  Run("frontend.ExitGame()");
  EXPECT_EQ(host.calls.back(), "ExitGame");

  // A deferred custom screen is stored and dropped by the next update.
  Run("frontend.DeferStartCustomLoadingScreen('UI/Flash/Nothing/Nothing')");
  // A bare path leaves no valid reference, while the table of 'Resource' and a path below does.
  EXPECT_FALSE(frontEnd->deferredLoadingScreen.IsValid());
  Run("frontend.DeferStartCustomLoadingScreen({'Resource', 'UI/Flash/Credits/Credits'})");
  EXPECT_TRUE(frontEnd->deferredLoadingScreen.IsValid());
  frontEnd->Update();
  EXPECT_FALSE(frontEnd->deferredLoadingScreen.IsValid());

  // The saving icon reaches the loading monitor when there is one.
  Run("frontend.ShowSaveIcon(true)");
  files.PutMovie("Saving", "Saving");
  LogCapture quiet;
  LoadingMonitor* monitor = LoadingMonitor::Create();
  ASSERT_NE(monitor, nullptr);
  monitor->AddMovies();
  Run("frontend.ShowSaveIcon(true) frontend.ShowSaveIcon(true)");
  EXPECT_TRUE(monitor->IsSaving());
  // Two requests in a row make one run, and the request made before the monitor existed was not
  // kept for later.
  EXPECT_EQ(monitor->GetSavingRuns(), 1u);
  Run("frontend.ShowSaveIcon(false)");
  EXPECT_FALSE(monitor->IsSaving());
  // The fixture knows nothing of the monitor, so the test that created it has to destroy it.
  LoadingMonitor::Destroy();
}

}  // namespace front_end_test

namespace front_end_test {

TEST(FrontEndDataTest, TheDataTitleMovieStartsANewGameThroughTheFrontendTableAndTheCreditsCloseThemselves) {
  ScreenMovieFiles files;
  files.PutDataMovie("FrontEnd", "FrontEnd", "frontend");
  files.PutDataMovie("Credits", "Credits", "credits");
  ScreenManager ui;
  RecordingHost host;
  SetFrontEndHost(&host);
  GetFrontEndValues() = FrontEndValues();
  FrontEnd* frontEnd = FrontEnd::Create(ui.state);
  ASSERT_NE(frontEnd, nullptr);
  LogCapture log;
  frontEnd->Update();
  ASSERT_NE(frontEnd->frontEndMovie, nullptr);
  ASSERT_NE(frontEnd->frontEndMovie->GetView(), nullptr) << "the kit plays it";
  // No key is pressed: the movie reaches its start by itself as it advances. The limit of 120
  // steps, four seconds at 30 a second, makes a movie that never calls the host fail below and not
  // hang the test.
  for (int i = 0; i < 120 && host.calls.empty(); ++i) {
    ui.manager->Advance(1.0f / 30.0f, 1);
    frontEnd->Update();
  }
  EXPECT_EQ(host.calls, (std::vector<std::string>{"StartGame new"}));
  EXPECT_EQ(GetFrontEndValues().currentSaveSlot, 0);

  host.calls.clear();
  // Sets the field directly instead of going through the script function; the next update opens
  // the overlay from it.
  frontEnd->showCredits = true;
  // Nothing in this loop clears the flag, so its end shows that the credits movie closed itself.
  // The limit of 200 steps is only there to stop a movie that does not.
  for (int i = 0; i < 200 && frontEnd->showCredits; ++i) {
    frontEnd->Update();
    ui.manager->Advance(1.0f / 30.0f, 1);
  }
  EXPECT_FALSE(frontEnd->showCredits);
  // The flag may fall during the last advance, after that round's update, so one more update is
  // needed to take the movie down.
  frontEnd->Update();
  EXPECT_EQ(frontEnd->creditsMovie, nullptr);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Music Credits forced", "Music Title forced"}));
  EXPECT_EQ(log.CountContaining("WARN"), 0);
  FrontEnd::Destroy();
  SetFrontEndHost(nullptr);
}

}  // namespace front_end_test
