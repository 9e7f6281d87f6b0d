// The tutorial card manager over real movies: the card's template movie
// is loaded and filled, the game is paused through the host and the local
// HUD held, and both are given back once, by the manager that took them.
// The cards come from a set resource; the last test shows the sample
// data's card.
#include "ui/screens/tutorial_cards.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "object/script/script_binding_table.h"
#include "resource/types/blob.h"
#include "tests/support/lua_call_results.h"
#include "tests/ui/flash/movie_test_files.h"
#include "tests/ui/localisation/localisation_resources.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"
#include "ui/hud.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"
#include "ui/screens/tutorial_card_set.h"

namespace card_test {

// Runs the tutorial card manager against real movies, a real HUD and a real Lua state, with only
// the game around it replaced. A shown card is looked up through the host, its template names the
// movie to load, and the line database supplies the texts put into it. Showing also takes one
// pause and one HUD hold, and most tests count how these come back through Hide, UnPause, a
// replacing card or the manager's end. Scripts reach the same manager through the function given
// to SetCurrent, so the fixture's global pointer has to follow every change of manager.
class CardFiles : public MovieTestFiles {
public:
  CardFiles() { RegisterTutorialCardSetType(); }
  // The template movie "UI/Flash/TC_<name>/TC_<name>".
  void PutCardMovie(const std::string& templateName) {
    const std::string name = "TC_" + templateName;
    // The movie starts with an empty name and an empty list, so whatever a test reads from them
    // later was put there by the manager.
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx",
            "Stage{width=64,height=32,frameRate=30,background=0x000000}\ncardname = ''\ninfo = {}\n");
    Put("UI/Flash/" + name + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
        "DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}");
  }
};

// Stands in for the game: it supplies the set to look in and counts the pauses and resumes asked
// for. It has to outlive any manager made over it, as the manager's destructor may still call
// resumeGame.
struct Host {
  TutorialCardSet* set = nullptr;
  int pauses = 0;
  int resumes = 0;
  bool multiplayer = false;
};

// The HUD finder is a plain function without a context argument, so the HUD it returns has to sit
// in a global.
HUD* g_cardHUD = nullptr;
HUD* CardHUD() { return g_cardHUD; }
TutorialCardManager* g_cardManager = nullptr;
TutorialCardManager* CardManager() { return g_cardManager; }

// The lambdas capture nothing and get their Host back from the context pointer. The set is read at
// the time of each call, so a test may change host.set after the manager was made.
TutorialCardHost MakeHost(Host* host) {
  TutorialCardHost out;
  out.findCard = [](void* c, const Name& name) { return static_cast<Host*>(c)->set->FindCard(name); };
  out.pauseGame = [](void* c) { ++static_cast<Host*>(c)->pauses; };
  out.resumeGame = [](void* c) { ++static_cast<Host*>(c)->resumes; };
  out.isMultiplayer = [](void* c) { return static_cast<Host*>(c)->multiplayer; };
  out.context = host;
  return out;
}

std::string Text(FlashMovie* movie, const char* path) {
  uikit::Value value;
  movie->GetView()->GetVariable(path, &value);
  return value.text;
}

class TutorialCardTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = luaL_newstate();
    luaL_openlibs(state);
    // The movie manager is set up over the Lua state, so the state and its libraries come first.
    ASSERT_TRUE(FlashMovieManager::Initialize(state));
    FlashMovieManager::Get()->SetTargetSize(200, 100);
    FlashMovieManager::Get()->InitializeKit(0);
    // The line database is shared by the process; lines from another test could give a text to the
    // code that is meant to be unknown.
    LineDatabase::Get()->Clear();
    const char* texts[][2] = {{"TUTC001TEXT", "Jumping"}, {"TUTC002TEXT", "Press A"}, {"TUTC003TEXT", "Hold A"}};
    for (const auto& entry : texts) {
      LineCodeData record;
      record.SetText(entry[1]);
      LineDatabase::Get()->Set(LineCode::Intern(entry[0]), record);
    }
    files.PutCardMovie("Basics");
    files.PutCardMovie("Other");
    // The cards come from a set resource. The unknown code is interned
    // after the lines are set, so it lies beyond them.
    files.Put("UI/Cards.Tcrd", RsTypeOf<TutorialCardSet>::Descriptor(),
              "TutorialCardSet{TutorialCards={"
              "Jump=TutorialCard{CardName=Jump;TutorialCardTemplate=Basics;NameLineCode=TUTC001TEXT;"
              "InfoLineCodes=[TUTC002TEXT,TUTZ404TEXT,TUTC003TEXT];};"
              "Swim=TutorialCard{CardName=Swim;TutorialCardTemplate=Other;NameLineCode=TUTC001TEXT;};"
              "Broken=TutorialCard{CardName=Broken;TutorialCardTemplate=Missing;};};}");
    host.set = GetTutorialCardSet(GetTutorialCardSetRef("UI/Cards"));
    ASSERT_NE(host.set, nullptr);
    // Held by a raw pointer because some tests destroy the manager partway or put another in its
    // place.
    manager = new TutorialCardManager(MakeHost(&host));
    g_cardHUD = &hud;
    SetLocalHUDFinder(&CardHUD);
    g_cardManager = manager;
    // Hands over the function and not the manager, so script calls reach whichever manager
    // g_cardManager points at when they run.
    TutorialCardManager::SetCurrent(&CardManager);
    RegisterTutorialCardScriptFunctions();
    RegisterScriptTable(state, g_gameScriptBindings, "game");
  }
  void TearDown() override {
    // The manager goes first, while the host, the HUD and the movie manager still exist, because
    // its destructor gives back a pause and a hold it still has. After a test that already deleted
    // it the pointer is null and this does nothing.
    delete manager;
    TutorialCardManager::SetCurrent(nullptr);
    g_cardManager = nullptr;
    SetLocalHUDFinder(nullptr);
    g_cardHUD = nullptr;
    FlashMovieManager::Shutdown();
    // Closed only after the movie manager that was set up over this state has been shut down.
    lua_close(state);
    LineDatabase::Get()->Clear();
  }
  std::string Call(const std::string& call) {
    return LuaCallResults(state, call, [](lua_State*, int) { return std::string("?"); });
  }

  CardFiles files;
  lua_State* state = nullptr;
  Host host;
  HUD hud;
  TutorialCardManager* manager = nullptr;
};

TEST_F(TutorialCardTest, ShowLoadsTheTemplateMovieFillsItPausesAndHoldsTheHUD) {
  EXPECT_EQ(TutorialCard().CardSoundCue.Name, Name::Intern("GUI/SinglePlayer/TuteCard"));
  ASSERT_TRUE(manager->Show(Name::Intern("Jump")));
  FlashMovie* movie = manager->GetCardMovie();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->depth, 65278);
  EXPECT_EQ(movie->layer, 1);
  EXPECT_TRUE(movie->takesInput);
  EXPECT_TRUE(movie->IsTransparentBackground());
  EXPECT_EQ(Text(movie, "_global.template"), "Basics");
  EXPECT_EQ(Text(movie, "cardname"), "Jumping");
  // The second code has no line in the database. It gets a placeholder and keeps its place, so
  // "Hold A" stays third.
  const char* lines[] = {"Press A", "<unknown linecode>", "Hold A"};
  ASSERT_EQ(movie->GetView()->GetVariableArraySize("info"), 3);
  for (int i = 0; i < 3; ++i) {
    uikit::Value value;
    movie->GetView()->GetVariableArrayElement("info", i, &value);
    EXPECT_EQ(value.text, lines[i]) << i;
  }
  EXPECT_EQ(host.pauses, 1);
  EXPECT_TRUE(manager->PausedGame());
  EXPECT_EQ(hud.GetHoldCount(), 1);
}

// Each letter is one call: S shows a card, H hides it, U unpauses. In "SS" the second show first
// takes the old card down (one resume) and then pauses again, which gives 2 pauses, 1 resume and
// one hold. In "SUSH" the unpause has already resumed for the first card, so replacing it adds no
// resume, and the hide at the end makes the second.
TEST_F(TutorialCardTest, PauseAndHoldStayBalancedThroughEveryOrderOfCalls) {
  struct Case {
    const char* calls;
    int pauses, resumes, hold;
    bool cardUp;
  } cases[] = {
      {"S", 1, 0, 1, true},
      {"SH", 1, 1, 0, false},
      {"SS", 2, 1, 1, true},          // the second card replaces the first
      {"SUH", 1, 1, 0, false},        // UnPause then Hide: resumed once, lowered once
      {"SUU", 1, 1, 0, true},         // a second UnPause gives back nothing more
      {"U", 0, 0, 0, false},          // no card: a cutscene's hold is left alone
      {"H", 0, 0, 0, false},
      {"SHH", 1, 1, 0, false},
      {"SUSH", 2, 2, 0, false},
  };
  for (const Case& c : cases) {
    // Deleted before the counters are cleared, because a card left up by the case before is given
    // back here and would add a resume to the new count.
    delete manager;
    host.pauses = host.resumes = 0;
    while (hud.GetHoldCount() > 0) hud.LowerHold();
    hud.RaiseHold();  // a cutscene's hold, which no card call may take
    manager = g_cardManager = new TutorialCardManager(MakeHost(&host));
    for (const char* op = c.calls; *op != '\0'; ++op) {
      // The first call shows "Jump" and any later one "Swim", so a second show really changes to
      // another card with another template.
      if (*op == 'S') EXPECT_TRUE(manager->Show(Name::Intern(op == c.calls ? "Jump" : "Swim"))) << c.calls;
      if (*op == 'H') manager->Hide();
      if (*op == 'U') manager->UnPause();
    }
    EXPECT_EQ(host.pauses, c.pauses) << c.calls;
    EXPECT_EQ(host.resumes, c.resumes) << c.calls;
    // The extra one is the cutscene's hold, which must still be there after every sequence.
    EXPECT_EQ(hud.GetHoldCount(), c.hold + 1) << c.calls;
    EXPECT_EQ(manager->GetCardMovie() != nullptr, c.cardUp) << c.calls;
  }
}

TEST_F(TutorialCardTest, ShowFailsForDisabledUnknownAndUnloadableCards) {
  ASSERT_TRUE(manager->Show(Name::Intern("Jump")));
  EXPECT_EQ(Call("game.EnableTutorialCards(false)"), "#0");
  // The enabled check and the lookup of the name both come before the old card is taken down,
  // which is why these two failures leave "Jump" up.
  EXPECT_FALSE(manager->Show(Name::Intern("Swim")));
  EXPECT_NE(manager->GetCardMovie(), nullptr) << "the card already up stays";
  EXPECT_EQ(Call("game.EnableTutorialCards(true)"), "#0");
  EXPECT_FALSE(manager->Show(Name::Intern("Nowhere")));
  EXPECT_NE(manager->GetCardMovie(), nullptr) << "an unknown name changes nothing";
  // "Broken" is in the set, but its template movie was never put, so the failure comes only at
  // loading, after "Jump" has been hidden.
  EXPECT_FALSE(manager->Show(Name::Intern("Broken")));
  EXPECT_EQ(manager->GetCardMovie(), nullptr) << "the previous card went first";
  EXPECT_EQ(host.resumes, 1);
  // The one resume and the hold given back are those of "Jump"; the failed card leaves no hold of
  // its own.
  EXPECT_EQ(hud.GetHoldCount(), 0);
}

// In multiplayer the pause is still asked for but the resume is held back. The HUD hold does not
// depend on the mode and is given back as usual.
TEST_F(TutorialCardTest, AMultiplayerGameIsPausedButNotResumedByCards) {
  host.multiplayer = true;
  ASSERT_TRUE(manager->Show(Name::Intern("Jump")));
  manager->Hide();
  EXPECT_EQ(host.pauses, 1);
  EXPECT_EQ(host.resumes, 0);
  EXPECT_EQ(hud.GetHoldCount(), 0);
}

TEST_F(TutorialCardTest, TheScriptFunctionsDriveTheManagerAndIgnoreBadCalls) {
  // Too few arguments, too many, and a number where a name belongs, which is not turned into text.
  const char* ignored[] = {"game.ShowTutorialCard()", "game.ShowTutorialCard('Jump', 1)", "game.ShowTutorialCard(7)",
                           "game.HideTutorialCard(1)", "game.TutorialCardUnPause(1)", "game.EnableTutorialCards()"};
  for (const char* call : ignored) {
    // Good and bad calls return the same thing, so only the manager's state shows whether a call
    // was ignored.
    EXPECT_EQ(Call(call), "#0") << call;
    EXPECT_EQ(manager->GetCardMovie(), nullptr) << call;
    EXPECT_TRUE(manager->IsEnabled()) << call;
  }
  EXPECT_EQ(Call("game.ShowTutorialCard('Jump')"), "#0");
  EXPECT_NE(manager->GetCardMovie(), nullptr);
  EXPECT_EQ(Call("game.TutorialCardUnPause()"), "#0");
  EXPECT_EQ(host.resumes, 1);
  EXPECT_NE(manager->GetCardMovie(), nullptr) << "the card stays";
  EXPECT_EQ(Call("game.HideTutorialCard()"), "#0");
  EXPECT_EQ(manager->GetCardMovie(), nullptr);
  // Still one: the unpause had already given the pause back, so hiding the card must not resume
  // the game again.
  EXPECT_EQ(host.resumes, 1);
  EXPECT_EQ(hud.GetHoldCount(), 0);
}

TEST_F(TutorialCardTest, DestroyingTheManagerGivesBackThePauseAndTheHold) {
  ASSERT_TRUE(manager->Show(Name::Intern("Jump")));
  delete manager;
  // Both pointers are cleared so that the teardown deletes nothing twice and a script call would
  // find no manager.
  manager = g_cardManager = nullptr;
  EXPECT_EQ(host.resumes, 1);
  EXPECT_EQ(hud.GetHoldCount(), 0);
}

TEST_F(TutorialCardTest, TheSampleDataCardShowsItsTitleAndThreeLines) {
  // The game's card set and the Basics template movie as the data has them,
  // over the lines of the sample string table.
  files.PutDataMovie("TC_Basics", "tc_basics");
  files.Put("UI/TutorialCards.Tcrd", RsTypeOf<TutorialCardSet>::Descriptor(),
            CardFiles::DataFile("ui/tutorial_cards.Tcrd"));
  const std::string lines = CardFiles::DataFile("text/lanternvale_enus.STbl");
  TextInputDataStream in(lines.c_str(), lines.size());
  void* object = nullptr;
  ReadStringTableText(&object, in);
  auto* table = static_cast<StringTable*>(object);
  ASSERT_NE(table, nullptr);
  // The sample lines are added to the three from the setup, which stay unless the table has the
  // same codes.
  for (const auto& line : table->Lines) LineDatabase::Get()->Set(line.a, line.b);
  // The table came from the text reader, so it is destroyed by hand and its memory given to
  // MemFree, once its lines are in the database.
  table->~StringTable();
  MemFree(table);
  // The manager from the setup is kept; it looks cards up through the host, so it uses the new set
  // from here on.
  host.set = GetTutorialCardSet(GetTutorialCardSetRef("UI/TutorialCards"));
  ASSERT_NE(host.set, nullptr);
  ASSERT_TRUE(manager->Show(Name::Intern("Basics")));
  FlashMovie* movie = manager->GetCardMovie();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(Text(movie, "_global.template"), "Basics");
  EXPECT_EQ(Text(movie, "cardname"), "Getting around");
  ASSERT_EQ(movie->GetView()->GetVariableArraySize("info"), 3);
  for (int i = 0; i < 3; ++i) {
    uikit::Value value;
    movie->GetView()->GetVariableArrayElement("info", i, &value);
    // The exact wording is left to the data. A space is enough to tell a sentence from a bare
    // code, and the check below catches a code that has no line in the string table.
    EXPECT_NE(value.text.find(' '), std::string::npos) << "line " << i << " is a sentence: " << value.text;
    EXPECT_EQ(value.text.find("<unknown"), std::string::npos) << i;
  }
  manager->Hide();
}

}  // namespace card_test
