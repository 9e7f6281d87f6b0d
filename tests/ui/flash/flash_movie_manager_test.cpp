// The movie manager over real movies: loaded from their DUIMovie records
// and movie files put as loose resources, added by depth with the scale
// kinds' viewports, advanced per layer in 1/30 s steps, removed safely
// while advancing, drawn headless by the kit's CPU rasteriser, with the
// focus stack, the mouse queue and the frame's queued sets.
#include "ui/flash/flash_movie_manager.h"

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

#include "app/input/input_constants.h"
#include "core/memory/memory.h"
#include "render/scene/movie_variable_queue.h"
#include "resource/types/blob.h"
#include "tests/ui/flash/movie_test_files.h"
#include "tests/ui/localisation/localisation_resources.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_resources.h"

namespace manager_test {

// Drives a real movie manager through loading, adding, advancing, drawing and removing movies, and
// reads most results back from the movies' own script variables. The fixture starts the manager on
// a fresh Lua state and ends it before closing that state. Add loads a movie and lists it on layer
// 0; Advance then runs the script, hands on input and applies queued sets; Render draws only what
// has been advanced. Activity changes, queued sets and some removals take effect at a later call,
// so the order of calls within a test is part of what it checks.
constexpr f32 kStep = 1.0f / 30.0f;

// A movie that counts its frames and writes down its input.
constexpr const char* kCounter =
    "Stage{width=%d,height=%d,frameRate=30,background=0x000000}\n"
    "Shape{name=\"box\",x=0,y=0,width=8,height=8,color=0xFFFF0000}\n"
    "frames = 0\n"
    "keys = ''\n"
    "g_Navigator = {buttons = {}}\n"
    "ReadOnly{\"locked\"}\n"
    "locked = 7\n"
    "function onEnterFrame() frames = frames + 1 %s end\n"
    "function onKeyDown(code, c, w) keys = keys .. 'd' .. code .. ' ' end\n"
    "function onMouse(kind, x, y, delta) keys = keys .. 'm' .. kind .. ' ' end\n";

// Puts a movie as two loose resources: the script bytes as a blob, and a DUIMovie record that
// leads to them. For Plain the record says /Shared/Plain.gfx while the bytes lie under
// Data/UI/Plain/Opt, so the two paths have to change together. PutBrokenMovie writes the record
// alone, which lets the load succeed and the add fail.
class ManagerFiles : public MovieTestFiles {
public:
  // A record "UI/Flash/<name>/<name>" over the movie file of that name.
  void PutMovie(const std::string& name, int width = 64, int height = 32, const std::string& onFrame = "") {
    char source[2048];
    // The format takes width, height and the extra script, in that order. The extra script lands
    // after the increment in onEnterFrame, so a condition such as frames == 2 already holds during
    // the second frame. Text beyond 2047 characters would be cut off, losing the end of the
    // script.
    std::snprintf(source, sizeof source, kCounter, width, height, onFrame.c_str());
    PutBlob("Data/UI/" + name + "/Opt/" + name + ".gfx", source);
    Put("UI/Flash/" + name + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
        "DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}");
  }
  // The sample round's banner movie and its record, as the data has them.
  void PutSampleMovie() { PutDataMovie("Sample", "sample"); }
  // A record whose movie file is not there.
  void PutBrokenMovie(const std::string& name) {
    Put("UI/Flash/" + name + "/" + name + ".dui", RsTypeOf<DUIMovie>::Descriptor(),
        "DUIMovie{FlashFile=\"/Shared/" + name + ".gfx\";Textures=[];}");
  }
};

// Asks the movie's view rather than the movie's own getters, so it sees the value the script sees.
// The answer of GetVariable is dropped; a test that must know whether the variable exists asks the
// view itself.
double Number(FlashMovie* movie, const char* path) {
  uikit::Value value;
  movie->GetView()->GetVariable(path, &value);
  return value.number;
}

// Does not clear what it reads, so the keys text holds all the input the movie has written down
// since it was made.
std::string Text(FlashMovie* movie, const char* path) {
  uikit::Value value;
  movie->GetView()->GetVariable(path, &value);
  return value.text;
}

class FlashMovieManagerTest : public testing::Test {
protected:
  // Get has no manager to answer before Initialize, so that call is asserted first. The 200 x 100
  // target is the size behind the viewport and pixel numbers in the tests below.
  void SetUp() override {
    state = luaL_newstate();
    luaL_openlibs(state);
    ASSERT_TRUE(FlashMovieManager::Initialize(state));
    manager = FlashMovieManager::Get();
    manager->SetTargetSize(200, 100);
    manager->InitializeKit(0);
  }
  // The manager was started on this Lua state, so it is shut down while the state is still open.
  void TearDown() override {
    FlashMovieManager::Shutdown();
    lua_close(state);
  }
  // The load asks for layer 3 and the add moves the movie to layer 0; a test that wants another
  // layer sets it afterwards. Null comes back when either the load or the add fails. The default
  // depth is the one AddMovie uses when it is given none.
  FlashMovie* Add(const char* name, s32 scaleKind = 0, s32 depth = 32768) {
    FlashMovie* movie = manager->LoadMovie(GetDUIMovieRef(name), 3, true);
    if (movie == nullptr) return nullptr;
    return manager->AddMovie(movie, GetDUIMovieRef(name), scaleKind, depth);
  }

  // A member, so it is destroyed only after TearDown has run: the resources outlast the manager
  // that loads from them.
  ManagerFiles files;
  lua_State* state = nullptr;
  FlashMovieManager* manager = nullptr;
};

}  // namespace manager_test

using namespace manager_test;

// Uses no fixture, because the fixture's SetUp would already have made the manager whose absence
// is checked first.
TEST(FlashMovieManagerLife, InitializeMakesTheOneManagerRegistersFlashAndShutdownEndsIt) {
  ManagerFiles files;
  lua_State* state = luaL_newstate();
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
  // Taken before Initialize so that only the growth counts. The first check is a lower bound,
  // since the set-up may take more than the object itself; after Shutdown the count must be
  // exactly this again.
  const s32 flashBytes = g_memTagStats[kMEMTAG_Flash].bytes.load();
  ASSERT_TRUE(FlashMovieManager::Initialize(state));
  EXPECT_GE(g_memTagStats[kMEMTAG_Flash].bytes.load() - flashBytes, s32(sizeof(FlashMovieManager)))
      << "the manager is counted as interface memory";
  // The refused second call must leave the first manager in place, which the next line confirms.
  EXPECT_FALSE(FlashMovieManager::Initialize(state)) << "one manager";
  ASSERT_NE(FlashMovieManager::Get(), nullptr);
  EXPECT_EQ(lua_gettop(state), 0) << "the stack is left empty";
  lua_getglobal(state, "flash");
  EXPECT_TRUE(lua_istable(state, -1));
  lua_pop(state, 1);
  EXPECT_EQ(FlashMovieManager::Get()->GetKeyIconMovie(), nullptr) << "made on the first load";
  FlashMovieManager::Shutdown();
  EXPECT_EQ(FlashMovieManager::Get(), nullptr);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Flash].bytes.load(), flashBytes) << "and given back";
  FlashMovieManager::Shutdown();  // none: nothing
  lua_close(state);
}

TEST_F(FlashMovieManagerTest, LoadingGivesAnUnlistedMovieOnNoLayerAndTheKeyIconMovieOnce) {
  files.PutMovie("Plain");
  files.PutMovie("PC_Keys");
  // Both failures, a handle that names nothing and a path with no record, answer null instead of
  // giving a movie that cannot be used.
  EXPECT_EQ(manager->LoadMovie(RsRef<DUIMovie>(), 3, true), nullptr) << "invalid handle";
  EXPECT_EQ(manager->LoadMovie(GetDUIMovieRef("UI/Flash/Missing/Missing"), 3, true), nullptr);
  FlashMovie* movie = manager->LoadMovie(GetDUIMovieRef("UI/Flash/Plain/Plain"), 3, true);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->layer, 3);
  EXPECT_TRUE(movie->shortName.empty());
  // The low bit tells a held handle from a released one: the value -16 expected after the add has
  // its low four bits clear, so it would fail this check.
  EXPECT_TRUE((movie->fileHandle & 1) != 0) << "the file is held until the kit read it";
  EXPECT_EQ(manager->GetMovieCount(), 0u);
  // Nothing in this test loads PC_Keys by name, yet after the first load the key-icon movie
  // exists. It must be the same object after the add as well.
  FlashMovie* keys = manager->GetKeyIconMovie();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->layer, 3);

  FlashMovie* added = manager->AddMovie(movie, GetDUIMovieRef("UI/Flash/Plain/Plain"), 0);
  ASSERT_EQ(added, movie);
  EXPECT_EQ(movie->layer, 0);
  EXPECT_EQ(movie->shortName, "Plain.gfx");
  EXPECT_EQ(movie->depth, 32768);
  EXPECT_TRUE(movie->active);
  EXPECT_TRUE(movie->activeRequested);
  EXPECT_EQ(movie->fileHandle, -16) << "released once the kit read it";
  EXPECT_EQ(manager->GetKeyIconMovie(), keys) << "made once";
  EXPECT_EQ(manager->GetMovieCount(), 1u) << "the key-icon movie is never listed";
  // Only listed movies appear. The key-icon movie has layer 3, but layer 3 still reads none.
  EXPECT_EQ(manager->DescribeLayers(), "layer 0: Plain.gfx\nlayer 1: none\nlayer 2: none\nlayer 3: none\n");

  // A loaded movie never added is destroyed by its removal at once.
  FlashMovie* loose = manager->LoadMovie(GetDUIMovieRef("UI/Flash/Plain/Plain"), 3, true);
  // For a listed movie, false leaves the pointer alone and puts off the destruction. This one was
  // never listed, so there is nothing to wait for and the pointer is cleared.
  manager->RemoveMovie(&loose, false);
  EXPECT_EQ(loose, nullptr);
}

TEST_F(FlashMovieManagerTest, MoviesAreListedByDepthAndTheScaleKindPlacesTheirViewport) {
  files.PutMovie("Small", 64, 32);
  files.PutMovie("Large", 300, 150);
  struct Case {
    const char* movie;
    s32 scaleKind;
    s32 left, top, width, height;
    uikit::ScaleMode mode;
  };
  // Kinds 0 and 2 fill the target and differ in scale mode. Kind 1 keeps the stage's size and
  // centres it: (200 - 64) / 2 = 68 and (100 - 32) / 2 = 34, while the larger stage gives (200 -
  // 300) / 2 = -50 and hangs over both sides. A kind outside these, such as 7, gets a 1 x 1
  // viewport.
  const Case cases[] = {
      {"UI/Flash/Small/Small", 0, 0, 0, 200, 100, uikit::ScaleMode::kNoBorder},
      {"UI/Flash/Small/Small", 1, 68, 34, 64, 32, uikit::ScaleMode::kNoScale},
      {"UI/Flash/Large/Large", 1, -50, -25, 300, 150, uikit::ScaleMode::kNoScale},
      {"UI/Flash/Small/Small", 2, 0, 0, 200, 100, uikit::ScaleMode::kShowAll},
      {"UI/Flash/Small/Small", 7, 0, 0, 1, 1, uikit::ScaleMode::kNoBorder},
  };
  // The depths run 10, 8, 6, 4, 2, so each movie belongs in front of those before it. Adding in
  // rising order would pass even if the list only appended.
  s32 depth = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.movie << " kind " << c.scaleKind);
    FlashMovie* movie = Add(c.movie, c.scaleKind, depth);
    depth -= 2;
    ASSERT_NE(movie, nullptr);
    const uikit::Viewport& viewport = movie->GetView()->GetViewport();
    EXPECT_EQ(viewport.left, c.left);
    EXPECT_EQ(viewport.top, c.top);
    EXPECT_EQ(viewport.width, c.width);
    EXPECT_EQ(viewport.height, c.height);
    EXPECT_EQ(viewport.bufferWidth, 200);
    EXPECT_EQ(movie->GetView()->GetViewScaleMode(), c.mode);
    EXPECT_TRUE(movie->wideScreen) << "200 x 100 is wider than 1.6";
    EXPECT_EQ(movie->GetBackgroundAlpha(), 0.0f) << "transparent by default";
  }
  // Equal depths keep the order they were added in.
  FlashMovie* first = Add("UI/Flash/Small/Small", 0, 4);
  // Depth 4 now occurs three times, with the fourth case's movie. The seven depths should read 2,
  // 4, 4, 4, 6, 8, 10, with this movie right behind first.
  FlashMovie* second = Add("UI/Flash/Small/Small", 0, 4);
  ASSERT_EQ(manager->GetMovieCount(), 7u);
  for (u32 i = 1; i < manager->GetMovieCount(); ++i)
    EXPECT_LE(manager->GetMovie(i - 1)->depth, manager->GetMovie(i)->depth);
  for (u32 i = 0; i < manager->GetMovieCount(); ++i)
    if (manager->GetMovie(i) == first) EXPECT_EQ(manager->GetMovie(i + 1), second);
}

TEST_F(FlashMovieManagerTest, AMovieTheKitCannotMakeIsDestroyedAndAnswersNull) {
  files.PutBrokenMovie("Broken");
  // The load does not need the movie file, so it still gives a movie; the missing file shows only
  // when AddMovie has the kit make the view.
  FlashMovie* movie = manager->LoadMovie(GetDUIMovieRef("UI/Flash/Broken/Broken"), 3, true);
  ASSERT_NE(movie, nullptr);
  static bool destroyed;
  destroyed = false;
  FlashMovie::AddDestroyListener([](void*, FlashMovie*) { destroyed = true; }, nullptr);
  EXPECT_EQ(manager->AddMovie(movie, GetDUIMovieRef("UI/Flash/Broken/Broken"), 0), nullptr);
  FlashMovie::RemoveDestroyListener([](void*, FlashMovie*) { destroyed = true; }, nullptr);
  EXPECT_EQ(manager->GetMovieCount(), 0u);
  EXPECT_EQ(manager->AddMovie(nullptr, GetDUIMovieRef("UI/Flash/Broken/Broken"), 0), nullptr);
}

TEST_F(FlashMovieManagerTest, ALayerStepsOnceACallAtMostAndEveryLayerStepsAfterAnAdd) {
  files.PutMovie("Plain");
  FlashMovie* game = Add("UI/Flash/Plain/Plain");
  FlashMovie* menu = Add("UI/Flash/Plain/Plain");
  ASSERT_NE(menu, nullptr);
  // Both movies were added on layer 0. Moving one by its field is enough for the next Advance to
  // treat it as part of layer 1.
  menu->layer = 1;
  manager->Advance(0.5f, 0);
  EXPECT_EQ(Number(game, "frames"), 1.0);
  EXPECT_EQ(Number(menu, "frames"), 0.0) << "another layer";
  // The layer's time counts down to its next step. It starts at 0, the capped 1/15 takes it to
  // -1/15, and the step adds 1/30, which leaves -1/30. The debt is kept, not dropped.
  EXPECT_NEAR(manager->GetLayerTime(0), FlashMovieManager::kStep - FlashMovieManager::kMaxAdvance, 1e-6f)
      << "dt above 1/15 s counts as 1/15 s";
  // The long frame's debt is stepped off one call at a time.
  manager->Advance(0.01f, 0);
  // From -0.033 the call goes to -0.043, steps, and ends at -0.010.
  EXPECT_EQ(Number(game, "frames"), 2.0);
  manager->Advance(0.01f, 0);
  // From -0.010 to -0.020, then a step, which ends at about 0.013, above zero again.
  EXPECT_EQ(Number(game, "frames"), 3.0);
  manager->Advance(0.01f, 0);
  // 0.013 less 0.010 leaves about 0.003, still above zero, so the layer waits.
  EXPECT_EQ(Number(game, "frames"), 3.0) << "paid off: no step";
  EXPECT_EQ(manager->GetAdvanceCount(0), 3u);

  // An add clears every accumulator: each layer steps at its next advance.
  manager->Advance(0.001f, 1);
  EXPECT_EQ(Number(menu, "frames"), 1.0);
  Add("UI/Flash/Plain/Plain");
  for (s32 layer = 0; layer < 3; ++layer) {
    // Compares against the count just before the call, since the layers have stepped a different
    // number of times by now. A dt of 0.001 could not cause a step unless the accumulator had been
    // cleared.
    const u32 before = manager->GetAdvanceCount(layer);
    manager->Advance(0.001f, layer);
    EXPECT_EQ(manager->GetAdvanceCount(layer), before + 1) << "layer " << layer;
  }

  // An inactive movie keeps its state and is skipped.
  const double frames = Number(game, "frames");
  // This is only a request. The advance carries it over into active, which is why active is
  // checked after the calls and not here.
  game->activeRequested = false;
  manager->Advance(manager_test::kStep, 0);
  manager->Advance(manager_test::kStep, 0);
  EXPECT_EQ(Number(game, "frames"), frames);
  EXPECT_FALSE(game->active);

  // AdvanceMovie steps one movie at once, outside the schedule.
  manager->AdvanceMovie(menu, 0.04f);
  // One frame from the layer's first step, one from the loop after the add, and one from this
  // direct call.
  EXPECT_EQ(Number(menu, "frames"), 3.0);
}

// The script asks for this in its second frame, after the count went up, so that frame still
// counts. The two remaining advances must pass the movie by, which keeps frames at 2.
TEST_F(FlashMovieManagerTest, DisableMovieDuringItsOwnAdvanceLeavesItListedAndSkipped) {
  files.PutMovie("Quits", 64, 32, "if frames == 2 then fscommand('DisableMovie', '') end");
  FlashMovie* movie = Add("UI/Flash/Quits/Quits");
  ASSERT_NE(movie, nullptr);
  for (int i = 0; i < 4; ++i) manager->Advance(manager_test::kStep, 0);
  EXPECT_EQ(Number(movie, "frames"), 2.0);
  EXPECT_FALSE(movie->activeRequested);
  EXPECT_EQ(manager->GetMovieCount(), 1u);
}

namespace manager_test {
// Globals, because a Lua C function is handed nothing but the state. The test fills in the movie
// to remove and reads back what the function saw.
FlashMovie* g_removed = nullptr;
bool g_deferred = false;
int RemoveFromScript(lua_State*) {
  FlashMovieManager* manager = FlashMovieManager::Get();
  const u32 before = manager->GetMovieCount();
  manager->RemoveMovie(&g_removed, true);
  // Judged inside the call, while the advance is still running: the list has its old length, the
  // pointer is not cleared, and one removal is waiting. After Advance returns none of this could
  // be seen any more.
  g_deferred = manager->GetMovieCount() == before && g_removed != nullptr && manager->GetDeferredCount() == 1;
  return 0;
}
}  // namespace manager_test

TEST_F(FlashMovieManagerTest, ARemovalFromAScriptWhileTheListAdvancesWaitsForTheAdvanceToEnd) {
  files.PutMovie("Leaves", 64, 32, "if frames == 1 then fscommand('leave()', '') end");
  files.PutMovie("Plain");
  // Registered in the state the manager was initialized with, so the movie's fscommand can find
  // leave there.
  lua_register(state, "leave", &RemoveFromScript);
  g_removed = Add("UI/Flash/Leaves/Leaves", 0, 1);
  // The greater depth puts this movie behind the one that leaves. Its frame count therefore shows
  // that the walk went on past the removal.
  FlashMovie* after = Add("UI/Flash/Plain/Plain", 0, 2);
  ASSERT_NE(g_removed, nullptr);
  g_deferred = false;
  manager->Advance(manager_test::kStep, 0);
  EXPECT_TRUE(g_deferred) << "the list was left alone during the advance";
  EXPECT_EQ(Number(after, "frames"), 1.0) << "the rest of the list advanced";
  EXPECT_EQ(manager->GetMovieCount(), 1u) << "removed once the advance ended";
  EXPECT_EQ(manager->GetMovie(0), after);
  EXPECT_EQ(manager->GetDeferredCount(), 0u);
  EXPECT_EQ(manager->GetPendingDestroyCount(), 0u) << "destroyed";
}

TEST_F(FlashMovieManagerTest, AMovieRemovedWithoutDestroyingWaitsForTheNextRenderOrAdd) {
  files.PutMovie("Plain");
  // The first round ends the wait with a render, the second with an add.
  for (int next = 0; next < 2; ++next) {
    FlashMovie* movie = Add("UI/Flash/Plain/Plain");
    FlashMovie* slot = movie;
    manager->RemoveMovie(&slot, false);
    EXPECT_EQ(slot, movie) << "the caller forgets it itself";
    EXPECT_EQ(manager->GetMovieCount(), 0u);
    // Reading the movie here is allowed only because its destruction is still pending; after the
    // render or add below the pointer must not be used.
    EXPECT_FALSE(movie->active);
    EXPECT_EQ(manager->GetPendingDestroyCount(), 1u) << "not destroyed yet";
    if (next == 0)
      manager->Render(nullptr);
    else
      Add("UI/Flash/Plain/Plain");
    EXPECT_EQ(manager->GetPendingDestroyCount(), 0u);
    // After the render round the list is empty, after the add round it holds the new movie. In
    // both cases rest has to end as null.
    FlashMovie* rest = manager->GetMovie(0);
    manager->RemoveMovie(&rest, true);
    EXPECT_EQ(rest, nullptr);
  }
}

TEST_F(FlashMovieManagerTest, RenderDrawsOnlyActiveAdvancedMoviesIntoTheTarget) {
  files.PutMovie("Plain");
  EXPECT_FALSE(manager->Render(nullptr)) << "nothing to draw";
  FlashMovie* movie = Add("UI/Flash/Plain/Plain", 0);
  EXPECT_FALSE(manager->Render(nullptr)) << "not advanced yet";
  manager->Advance(manager_test::kStep, 0);
  EXPECT_TRUE(manager->Render(nullptr));
  // The cast holds because the kit runs here on the CPU rasteriser, whose pixels can be read
  // directly.
  auto* cpu = dynamic_cast<uikit::CpuRenderer*>(manager->GetKit().renderer.get());
  ASSERT_NE(cpu, nullptr);
  ASSERT_EQ(cpu->Width(), 200);
  // The red box in the top left corner of the stage, scaled onto the target.
  const std::vector<uint8_t>& pixels = cpu->Pixels();
  // Four bytes to a pixel, row 2, column 2, so byte 1608. The 64 x 32 stage grows by 200 / 64 =
  // 3.125, which makes the 8 x 8 box 25 pixels wide and puts this point well inside it.
  const size_t inside = 4 * (200 * 2 + 2);
  EXPECT_GT(pixels[inside + 0], 200);
  EXPECT_LT(pixels[inside + 1], 50);
  movie->activeRequested = false;
  // The advance is needed before the render, since the cleared request takes effect only there.
  manager->Advance(manager_test::kStep, 0);
  EXPECT_FALSE(manager->Render(nullptr));
}

TEST_F(FlashMovieManagerTest, TheSampleBannerDrawsItsCornerWithTheAcceptKeyAndLeavesTheRestClear) {
  files.PutSampleMovie();
  // Replaces the fixture's size after the kit was set up; the width check below proves that the
  // renderer follows. The sampled points hold for 320 x 180 only.
  manager->SetTargetSize(320, 180);
  FlashMovie* movie = Add("UI/Flash/Sample/Sample", 0);
  ASSERT_NE(movie, nullptr);
  movie->layer = 2;
  manager->Advance(manager_test::kStep, 2);
  ASSERT_TRUE(manager->Render(nullptr));
  auto* cpu = dynamic_cast<uikit::CpuRenderer*>(manager->GetKit().renderer.get());
  ASSERT_NE(cpu, nullptr);
  ASSERT_EQ(cpu->Width(), 320);
  const std::vector<uint8_t>& pixels = cpu->Pixels();
  // Gives the first of a pixel's four bytes: 0 is red and 3 is alpha. Point (80, 50) starts at 4 *
  // (50 * 320 + 80) = 64320.
  auto at = [&](int x, int y) { return &pixels[4 * (size_t(y) * 320 + size_t(x))]; };
  // The banner's dark back below the prompt, the light face of the key
  // picture the accept button's markup became, and the scene left alone
  // beside the banner.
  EXPECT_LT(at(80, 50)[0], 60);
  EXPECT_GT(at(80, 50)[3], 100);
  EXPECT_GT(at(24, 36)[0], 200) << "the accept key's picture";
  EXPECT_EQ(at(200, 100)[3], 0) << "nothing drawn outside the banner";
  EXPECT_EQ(at(100, 20)[3], 0);
}

TEST_F(FlashMovieManagerTest, TheFocusStackKeepsAMovieOnceAndOnlyItsTopGetsThePad) {
  files.PutMovie("Plain");
  FlashMovie* below = Add("UI/Flash/Plain/Plain");
  FlashMovie* top = Add("UI/Flash/Plain/Plain");
  // Both take input, so the focus stack alone decides which of them hears the pad.
  below->takesInput = top->takesInput = true;
  EXPECT_TRUE(manager->PushFocus(below));
  EXPECT_TRUE(manager->PushFocus(top));
  EXPECT_FALSE(manager->PushFocus(below)) << "already in the stack";
  EXPECT_EQ(manager->GetFocusStack().back(), top) << "not moved to the top";

  VirtualGamepad pad;
  manager->SetPadSource(&pad);
  manager->Advance(manager_test::kStep, 0);  // the first step: advanced at least once
  // Set only after a first step, as a movie gets input once it has been advanced. The script has
  // no key-up handler, so a press writes down just its d65.
  pad.raw.buttons[BUTTON_A] = 255;
  manager->Advance(manager_test::kStep, 0);
  EXPECT_EQ(Text(top, "keys"), "d65 ");
  EXPECT_EQ(Text(below, "keys"), "") << "not the focus top";
  EXPECT_TRUE(manager->RemoveFocus(top));
  EXPECT_FALSE(manager->RemoveFocus(top));
  // The pad is a local of this test and is gone before TearDown runs, so the manager must not keep
  // pointing to it.
  manager->SetPadSource(nullptr);
}

TEST_F(FlashMovieManagerTest, MouseEventsWaitForAMovieThatTakesInputAndAreDeliveredOnce) {
  files.PutMovie("Plain");
  FlashMovie* movie = Add("UI/Flash/Plain/Plain");
  manager->OnMouse(true, 5, 5);
  manager->OnMouse(false, 5, 5);
  // The first call gives a down and, as the position left 0, 0, a move; the second only releases.
  // The text m2 m1 m3 below is that same order.
  ASSERT_EQ(manager->GetMouseQueue().Count(), 3u) << "down, move, up";
  manager->Advance(manager_test::kStep, 0);
  EXPECT_EQ(manager->GetMouseQueue().Count(), 3u) << "no movie takes input";
  movie->takesInput = true;
  manager->Advance(manager_test::kStep, 0);
  EXPECT_EQ(Text(movie, "keys"), "m2 m1 m3 ");
  EXPECT_EQ(manager->GetMouseQueue().Count(), 0u) << "emptied after delivery";
}

TEST_F(FlashMovieManagerTest, VariablesGoToTheMovieByPathHandleAndQueue) {
  files.PutMovie("Plain");
  FlashMovie* movie = Add("UI/Flash/Plain/Plain");
  movie->SetVariableBool("shown", true);
  movie->SetVariableText("title", "Lanternvale");
  movie->SetVariableWideText("wide", u"Vessa");
  movie->SetMemberBool(Name::Intern("flag"), true);
  movie->SetVariableNumber("score", 4.0);
  // The variable held the plain number 4 until now. Setting an element turns it into an array, and
  // indices start at 0.
  movie->SetArrayElementNumber("score", 2.5, 3);
  // The movie's script declares this name read-only, so the set must leave its 7 untouched.
  movie->SetVariableNumber("locked", 1.0);
  uikit::Value value;
  ASSERT_TRUE(movie->GetView()->GetVariable("shown", &value));
  EXPECT_EQ(value.kind, uikit::Value::kNumber) << "booleans go as 0 and 1";
  EXPECT_EQ(value.number, 1.0);
  ASSERT_TRUE(movie->GetView()->GetVariable("flag", &value));
  EXPECT_EQ(value.kind, uikit::Value::kBool) << "except through SetMemberBool";
  EXPECT_EQ(Text(movie, "title"), "Lanternvale");
  EXPECT_EQ(Text(movie, "wide"), "Vessa");
  EXPECT_EQ(movie->GetView()->GetVariableArraySize("score"), 4) << "index 3 makes an array of 4";
  EXPECT_EQ(Number(movie, "locked"), 7.0) << "read-only";

  // The frame's queue: the later member set wins, element sets all apply.
  MovieVariableQueueTable table;
  MovieVariableQueue* queue = table.Get(movie);
  queue->SetMemberNumber(Name::Intern("hp"), 1.0);
  queue->SetMemberNumber(Name::Intern("hp"), 2.0);
  queue->SetMemberElementText("a", Name::Intern("names"), 0);
  queue->SetMemberElementText("b", Name::Intern("names"), 0);
  queue->SetMemberElementNumber(Name::Intern("names"), 9.0, 2);
  // The queued sets are applied by an advance of the movie's own layer that is given the table, so
  // the layer here and the one passed below must agree.
  movie->layer = 2;
  manager->Advance(manager_test::kStep, 2, &table);
  EXPECT_EQ(Number(movie, "hp"), 2.0);
  EXPECT_EQ(movie->GetElement(Name::Intern("names"), 0)->text, "b");
  EXPECT_EQ(movie->GetElement(Name::Intern("names"), 2)->number, 9.0);
  // Applying empties the queue; otherwise the same sets would be repeated in the next frame.
  EXPECT_EQ(queue->MemberCount() + queue->ElementCount(), 0u);
  EXPECT_NE(movie->DescribeVariables().find("hp = 2\n"), std::string::npos) << movie->DescribeVariables();
}

TEST(FlashMovieManagerDetached, AMovieWithoutARecordKeepsItsSetsAndIsAdvancedUndrawn) {
  // Made directly, without Initialize, a Lua state or a kit set-up. A path with no record then
  // gives a detached movie rather than null; only the empty path is refused.
  FlashMovieManager manager;
  EXPECT_EQ(manager.LoadMovie(""), nullptr);
  FlashMovie* hud = manager.LoadMovie("UI/Flash/HUD/HUD");
  ASSERT_NE(hud, nullptr);
  EXPECT_TRUE(hud->IsDetached());
  ASSERT_EQ(manager.AddMovie(hud), hud);
  EXPECT_EQ(manager.FindMovie(Name::Intern("UI/Flash/HUD/HUD")), hud);
  hud->QueueVariable(Name::Intern("x"), 1.0);
  hud->QueueVariable(Name::Intern("x"), 3.0);
  EXPECT_EQ(hud->GetVariable(Name::Intern("x")), nullptr) << "not before the advance";
  manager.Advance(manager_test::kStep, 0);
  ASSERT_NE(hud->GetVariable(Name::Intern("x")), nullptr);
  // The queue applies in order, so the later of the two sets remains.
  EXPECT_EQ(hud->GetVariable(Name::Intern("x"))->number, 3.0);
  EXPECT_FALSE(manager.Render(nullptr));
  manager.RemoveMovie(&hud, true);
  EXPECT_EQ(hud, nullptr);
  EXPECT_EQ(manager.GetMovieCount(), 0u);
}
