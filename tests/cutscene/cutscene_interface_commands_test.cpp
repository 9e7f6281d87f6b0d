// The screen and interface commands: a Flash movie over the cutscene for
// as long as the timeline lives, tutorial cards shown at once or after a
// skip with the buttons held back, the HUD's counted hide, and the video
// command that only holds the buttons back.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <memory>
#include <string>
#include <vector>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_interface_commands.h"
#include "cutscene/cutscene_manager.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"
#include "tests/resource/files/resource_folder_test.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"

namespace interface_command_test {

// What the helper overrides below have recorded. The factory that makes them takes no arguments,
// so a test cannot hand them a log of its own and both sides share this record instead.
struct Seen {
  std::vector<std::string> cards;
  s32 hideCount = 0;
  bool hasHUD = true;
};
// One record for the whole process. SetUp assigns a fresh Seen to it, or cards and counts from an
// earlier test would show up in the next.
Seen& Interface() {
  static Seen seen;
  return seen;
}

class InterfaceHelpers : public CutsceneHelpers {
public:
  void ShowTutorialCard(const Name& card) override {
    // An empty name is logged as "(none)", so a call without a card can be told apart from no call
    // at all.
    Interface().cards.push_back(card.IsEmpty() ? "(none)" : card.Text());
  }
  // The result tells the caller whether a hide was really taken. Without a HUD the count stays as
  // it is and the answer is false, which the HUD test reads back through the command's hid flag.
  bool AdjustHUDHideCount(s32 delta) override {
    if (!Interface().hasHUD) return false;
    Interface().hideCount += delta;
    return true;
  }
};
CutsceneHelpers* MakeInterfaceHelpers() { return new InterfaceHelpers; }

class InterfaceCommands : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCutsceneType();
    RegisterFlashResourceTypes();
  }
  // The factory is set before the manager is created, so that the helpers fetched afterwards are
  // the recording ones. The play is made current by hand because these tests start commands
  // without a timeline.
  void SetUp() override {
    ResourceFolderTest::SetUp();
    Interface() = Seen();
    CutsceneHelpers::SetFactory(&MakeInterfaceHelpers);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    play = std::make_unique<Cutscene>();
    helpers = CutsceneHelpers::Get();
    helpers->SetCurrentCutscene(play.get());
  }
  // The play stops being current before it is freed, so the helpers are not left pointing at a
  // dead object. The script state is closed after the movie manager that was set up over it, and
  // is null in tests that never called StartMovies.
  void TearDown() override {
    helpers->SetCurrentCutscene(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    FlashMovieManager::Shutdown();
    if (state != nullptr) lua_close(state);
    ResourceFolderTest::TearDown();
  }

  // The movie manager over a script state of the test's own.
  FlashMovieManager* StartMovies() {
    state = luaL_newstate();
    luaL_openlibs(state);
    // On failure the state is already stored in the fixture, so TearDown still closes it.
    if (!FlashMovieManager::Initialize(state)) return nullptr;
    FlashMovieManager* movies = FlashMovieManager::Get();
    movies->SetTargetSize(200, 100);
    movies->InitializeKit(0);
    return movies;
  }

  // "UI/Flash/<name>/<name>.dui", the record of a one-box movie file of its
  // own ("/Shared/<name>.gfx", read from "Data/UI/<name>/Opt/<name>.gfx").
  RsRef<DUIMovie> AddMovie(const std::string& name) {
    // Parents stand before their children in the list, so each folder is made inside one that
    // already exists.
    for (const std::string& folder : {std::string("Data"), std::string("Data/UI"), "Data/UI/" + name,
                                      "Data/UI/" + name + "/Opt", std::string("UI"), std::string("UI/Flash"),
                                      "UI/Flash/" + name})
      MakeFolder(folder);
    const std::string movie = "Data/UI/" + name + "/Opt/" + name + ".gfx";
    PutFile(movie,
            "Stage{width=64,height=32,frameRate=30,background=0x000000}\n"
            "Shape{name=\"box\",x=0,y=0,width=8,height=8,color=0xFFFF0000}\n");
    EXPECT_NE(CreateIndieFile(movie.c_str(), RsTypeOf<Blob>::Descriptor()), nullptr) << name;
    const std::string text = "1 DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}";
    const u32 count = u32(text.size());
    const std::string path = "UI/Flash/" + name + "/" + name + ".dui";
    // The file starts with the text's length as four raw bytes. The count covers the leading "1 "
    // but not itself: for "Overlay" the text has 56 characters, so the file has 60 bytes.
    PutFile(path, std::string(reinterpret_cast<const char*>(&count), 4) + text);
    RsFile* file = CreateIndieFile(path.c_str(), RsTypeOf<DUIMovie>::Descriptor());
    EXPECT_NE(file, nullptr) << name;
    // EXPECT_NE records a failure and carries on, so a missing file has to end in row 0 here
    // instead of a null dereference.
    return RsRef<DUIMovie>::FromRow(file != nullptr ? file->GetFirstRow() : 0);
  }
  // Starts a command as a timeline would. Both flags are set before Start because the command may
  // decide by them: a Flash movie, for one, is not shown when skipping. Destroying the command
  // then stands for the end of the timeline.
  template <class C>
  static void Begin(C& command, bool skipping = false) {
    command.started = true;
    command.skipping = skipping;
    command.Start();
  }

  CutsceneManager* manager = nullptr;
  CutsceneHelpers* helpers = nullptr;
  // Owned by the fixture; the helpers are given a plain pointer to it.
  std::unique_ptr<Cutscene> play;
  lua_State* state = nullptr;
};

}  // namespace interface_command_test

using namespace interface_command_test;

TEST_F(InterfaceCommands, AFlashMovieLiesOverTheCutsceneUntilTheEndAndNoneIsShownWhileSkipping) {
  FlashMovieManager* movies = StartMovies();
  ASSERT_NE(movies, nullptr);
  const RsRef<DUIMovie> overlay = AddMovie("Overlay");
  ASSERT_TRUE(overlay.IsValid());
  struct Case {
    bool transparent;
    bool skipping;
    bool shown;
    f32 backgroundAlpha;
  };
  // Transparent gives a background alpha of 0, opaque gives 1. The third case makes no movie, so
  // its alpha is not compared.
  const Case cases[] = {{true, false, true, 0.0f}, {false, false, true, 1.0f}, {true, true, false, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transparent " << c.transparent << " skipping " << c.skipping);
    auto command = std::make_unique<CcPlayFlashMovie>();
    command->FlashMovie = overlay;
    command->Transparent = c.transparent;
    Begin(*command, c.skipping);
    EXPECT_EQ(movies->GetMovieCount(), c.shown ? 1u : 0u);
    FlashMovie* movie = command->GetMovie();
    EXPECT_EQ(movie != nullptr, c.shown);
    if (movie != nullptr) {
      EXPECT_FALSE(movie->takesInput);
      EXPECT_EQ(movie->layer, 1) << "the pass advanced every frame";
      EXPECT_EQ(movie->GetBackgroundAlpha(), c.backgroundAlpha);
    }
    // Destroying the command must take its movie away, which also lets the next case start from a
    // count of 0.
    command.reset();
    EXPECT_EQ(movies->GetMovieCount(), 0u) << "removed and destroyed with the timeline";
  }

  // Nothing to load: nothing shown, nothing to remove.
  CcPlayFlashMovie none;
  Begin(none);
  EXPECT_EQ(none.GetMovie(), nullptr);
  EXPECT_EQ(movies->GetMovieCount(), 0u);
}

// StartMovies is not called, while the movie record is a real one. The null movie therefore comes
// from the absent manager and not from an empty reference.
TEST_F(InterfaceCommands, WithoutAMovieManagerAFlashMovieCommandDoesNothing) {
  CcPlayFlashMovie command;
  command.FlashMovie = AddMovie("Lonely");
  Begin(command);
  EXPECT_EQ(command.GetMovie(), nullptr);
}

TEST_F(InterfaceCommands, ACardIsShownAndHoldsTheButtonsBackOrWaitsForTheSkipToEnd) {
  CcShowTutorialCard shown;
  shown.CardName = Name::Intern("TC_Lantern");
  Begin(shown);
  EXPECT_EQ(Interface().cards, std::vector<std::string>{"TC_Lantern"});
  EXPECT_GE(manager->GetInputCooldown(), 30);

  // An unknown card still holds the buttons back (the presenter decides
  // what it shows).
  manager->Tick(1.0f / 30.0f);
  CcShowTutorialCard unknown;
  unknown.CardName = Name::Intern("TC_NoSuchCard");
  Begin(unknown);
  // The tick before this card has counted the cooldown down, so exactly 30 here means that the
  // unknown card raised it again.
  EXPECT_EQ(manager->GetInputCooldown(), 30);

  // While skipping the card waits; a later one replaces it; the manager
  // shows the last once, then forgets it.
  Interface().cards.clear();
  CcShowTutorialCard first;
  first.CardName = Name::Intern("TC_First");
  Begin(first, true);
  CcShowTutorialCard second;
  second.CardName = Name::Intern("TC_Second");
  Begin(second, true);
  // Nothing has reached the presenter yet. The helpers keep a single pending name, so the second
  // card has overwritten the first.
  EXPECT_TRUE(Interface().cards.empty());
  EXPECT_STREQ(helpers->pendingTutorialCard.Text(), "TC_Second");
  // With no cutscene current, the first tick shows the pending card and empties the slot. The
  // second tick would log the card twice if the slot were kept.
  helpers->SetCurrentCutscene(nullptr);
  manager->Tick(1.0f / 30.0f);
  manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(Interface().cards, std::vector<std::string>{"TC_Second"});
  EXPECT_TRUE(helpers->pendingTutorialCard.IsEmpty());
  helpers->SetCurrentCutscene(play.get());
}

// The count goes 0, 1, 2 as the commands start and 1, 0 as they are destroyed. Neither ShowHUD nor
// skipping changes that, so the two commands need no particular order of ending.
TEST_F(InterfaceCommands, EachHUDCommandHoldsOneHideUntilItsEndWhateverShowHUDSays) {
  auto hide = std::make_unique<CcToggleHUD>();
  auto show = std::make_unique<CcToggleHUD>();
  show->ShowHUD = true;
  Begin(*hide);
  Begin(*show, true);
  EXPECT_EQ(Interface().hideCount, 2);
  EXPECT_TRUE(hide->hid && show->hid);
  hide.reset();
  EXPECT_EQ(Interface().hideCount, 1);
  show.reset();
  EXPECT_EQ(Interface().hideCount, 0);

  // Never started, or no HUD at its start: nothing is lowered later.
  { CcToggleHUD unstarted; }
  // The hide is refused at the start, and the HUD is back before the command goes. A destructor
  // that ignored hid would then take the count to -1.
  Interface().hasHUD = false;
  auto orphan = std::make_unique<CcToggleHUD>();
  Begin(*orphan);
  EXPECT_FALSE(orphan->hid);
  Interface().hasHUD = true;
  orphan.reset();
  EXPECT_EQ(Interface().hideCount, 0);
}

TEST_F(InterfaceCommands, ANamedVideoHoldsTheButtonsBackUnlessItWouldSkipTheCutscenes) {
  struct Case {
    const char* file;
    bool skipOnCancel;
    bool skipping;
    s32 cooldown;
  };
  // The first two rows differ only in skipping and both hold the buttons. An empty file name or
  // skip on cancel leaves the cooldown at 0.
  const Case cases[] = {
      {"Intro.bik", false, false, 30}, {"Intro.bik", false, true, 30}, {"", false, false, 0}, {"Intro.bik", true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.file << "' skip on cancel " << c.skipOnCancel);
    // HoldInput does not lower a cooldown, so the 30 of one case would hide the 0 expected of a
    // later one. A new manager starts at 0, but its helpers must be fetched again and told of the
    // current play.
    CutsceneManager::Destroy();
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    helpers = CutsceneHelpers::Get();
    helpers->SetCurrentCutscene(play.get());
    CcPlayVideo video;
    video.VideoFile = c.file[0] != '\0' ? Name::Intern(c.file) : Name();
    video.SkipCutscenesOnCancel = c.skipOnCancel;
    Begin(video, c.skipping);
    EXPECT_EQ(manager->GetInputCooldown(), c.cooldown);
  }
  // A higher cooldown is kept.
  manager->HoldInput(45);
  // The video asks for 30 while 45 is already held, and the larger of the two stays.
  CcPlayVideo video;
  video.VideoFile = Name::Intern("Intro.bik");
  Begin(video);
  EXPECT_EQ(manager->GetInputCooldown(), 45);
}
