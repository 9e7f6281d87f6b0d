// The game HUD: its five movies, the update's show rules and mode switch,
// the interaction layer and talk bubbles written into the frame's queues,
// the projection to the interface space, candy feedback, the counted hide,
// the message box and the "hud" script functions, on a movie manager with
// detached movies and a game link the test answers for.
#include "ui/lv_hud.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "audio/sound_instance.h"
#include "core/math/mat4.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "render/device/graphics_manager.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "tests/audio/test_audio.h"
#include "tests/support/lua_call_results.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace lv_hud_test {

// What FakeGame answers about one entity. The defaults describe an entity at the origin with world
// type 0 and no body, whose point the projection does not lift.
struct EntityFacts {
  s32 worldType = 0;
  vec3 position{0, 0, 0};
  bool hasBody = false;
  f32 bodyHeight = 0.0f;
  Name joint;
  vec3 jointPosition{0, 0, 0};
};

// The game as the test sets it: entities by address, the identity for the
// main camera's matrices (a world point is its own device coordinate).
class FakeGame : public LVHUDGameLink {
public:
  bool HasLocalPlayer() override { return localPlayer; }
  bool IsDLCGame() override { return dlc; }
  bool IsCutscenePlaying() override { return cutscene; }
  s32 GetWorldType(Entity* entity) override { return Facts(entity).worldType; }
  vec3 GetWorldPosition(Entity* entity) override { return Facts(entity).position; }
  // The height is written even when the entity has no body, so the return value alone tells
  // whether it counts.
  bool GetBodyHeight(Entity* entity, f32* height) override {
    *height = Facts(entity).bodyHeight;
    return Facts(entity).hasBody;
  }
  // Knows a single joint per entity. For any other name the position stays untouched and the false
  // return sends the HUD back to the entity's own position.
  bool LocateJoint(Entity* entity, const Name& joint, vec3* position) override {
    if (joint != Facts(entity).joint) return false;
    *position = Facts(entity).jointPosition;
    return true;
  }
  // The matrix is filled in either way; the return value says whether there is a camera to use it
  // with.
  bool GetMainCameraWorldToClip(mat4* worldToClip) override {
    *worldToClip = mat4::Identity();
    return camera;
  }
  void GetPromptKeys(s32* a, s32* shift, s32* x) override {
    *a = 65;
    *shift = 16;
    *x = 88;
  }

  // Any entity that is not `first`, a null one included, shares secondFacts, so a test can tell at
  // most two entities apart.
  EntityFacts& Facts(Entity* entity) { return entity == first ? firstFacts : secondFacts; }

  bool localPlayer = true;
  bool dlc = false;
  bool cutscene = false;
  bool camera = true;
  Entity* first = nullptr;
  EntityFacts firstFacts, secondFacts;
};

// The HUD that the finder hands to the script functions. Setting it to null plays the case of no
// HUD while the fixture's own HUD lives on.
HUD* g_local = nullptr;
HUD* LocalHUD() { return g_local; }

// Turns one Lua result into text for LuaCallResults. lua_tostring gives null for anything but
// strings and numbers, and those become "?".
std::string Value(lua_State* state, int index) {
  return lua_tostring(state, index) != nullptr ? lua_tostring(state, index) : "?";
}

// Builds the HUD and everything it leans on anew for each test, and reads back what the HUD tells
// its movies. Some values are written straight to the movie and can be read at once with Number or
// Text; those an update writes into the frame's queue reach the movie only after a call to Queued.
class LVHUDTest : public ::testing::Test {
protected:
  // The display has the size of the interface space, so a device coordinate maps without borders:
  // x becomes (x + 1) * 640 and y becomes (1 - y) * 360.
  void SetUp() override { Start(1280, 720); }
  void TearDown() override { Stop(); }

  void Start(s32 width, s32 height) {
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    ASSERT_NE(GraphicsManager::Create(&width, &height, 0, nullptr), nullptr);
    movies = std::make_unique<FlashMovieManager>();
    SetLVHUDGameLink(&game);
    hud = std::make_unique<LVHUD>();
    speaker = std::make_unique<Entity>();
    other = std::make_unique<Entity>();
    // Only the speaker gets firstFacts; `other` is answered from secondFacts.
    game.first = speaker.get();
    g_local = hud.get();
    SetLocalHUDFinder(&LocalHUD);
    RegisterHUDScriptFunctions();
    RegisterLVHUDScriptFunctions();
    state = luaL_newstate();
    luaL_openlibs(state);
    // Both register calls come before the bindings are put into the state under the name "hud", by
    // which the test scripts call them.
    RegisterScriptTable(state, g_hudScriptBindings, "hud");
  }
  // Takes things down roughly in reverse. The finder and g_local are cleared before the HUD dies,
  // so no lookup can return a dead one, and the HUD goes while its movie manager and game link are
  // still there. A test may call this followed by Start to change the display size.
  void Stop() {
    lua_close(state);
    state = nullptr;
    SetLocalHUDFinder(nullptr);
    g_local = nullptr;
    hud.reset();
    movies.reset();
    SetLVHUDGameLink(nullptr);
    DestroyGraphicsManager();
    DestroySceneGraph();
  }

  // What the movie got of the frame's queue (the render layer's flush).
  static const FlashValue* Queued(FlashMovie* movie, const char* variable) {
    SceneFrame* frame = SceneGraph::Get()->GetBuildFrame();
    if (frame == nullptr || movie == nullptr) return nullptr;
    // Flushing applies the queued writes to the movie itself, so one Queued call makes all of the
    // update's variables readable through Number and Text. Without a queue the movie's earlier
    // value is returned.
    if (MovieVariableQueue* queue = frame->movieQueues.Find(movie)) queue->Flush(*movie);
    return movie->GetVariable(Name::Intern(variable));
  }
  // A missing movie or variable gives -999, so that a value never written cannot pass for an
  // expected 0.
  static f64 Number(FlashMovie* movie, const char* variable) {
    const FlashValue* value = movie != nullptr ? movie->GetVariable(Name::Intern(variable)) : nullptr;
    return value != nullptr ? value->number : -999.0;
  }
  // Unset reads as "<unset>", which keeps it apart from a variable deliberately written as the
  // empty string.
  static std::string Text(FlashMovie* movie, const char* variable) {
    const FlashValue* value = movie != nullptr ? movie->GetVariable(Name::Intern(variable)) : nullptr;
    return value != nullptr ? value->text : "<unset>";
  }
  // Runs a script line in the fixture's state. The hud functions return nothing, which the tests
  // expect as "#0", for refused calls too.
  std::string Call(const std::string& call) { return LuaCallResults(state, call, &Value); }
  // Resets the frame's queues so that the next update's writes stand alone. Values already flushed
  // stay, because they live in the movie.
  void NewFrame() {
    if (SceneFrame* frame = SceneGraph::Get()->GetBuildFrame()) frame->movieQueues.Reset();
  }

  FakeGame game;
  std::unique_ptr<FlashMovieManager> movies;
  std::unique_ptr<LVHUD> hud;
  std::unique_ptr<Entity> speaker, other;
  lua_State* state = nullptr;
};

TEST_F(LVHUDTest, TheFirstUpdateLoadsTheFiveMoviesByTheCampaignAndReloadLoadsThemAgain) {
  struct Expected {
    // A pointer to the getter, so that one loop can check all five movies.
    FlashMovie* (LVHUD::*get)() const;
    const char* name;
    // The name expected when IsDLCGame is true. BattleGames has the same name in both campaigns.
    const char* dlcName;
    s32 depth;
    s32 layer;
    bool takesInput;
  };
  const Expected movies_[] = {
      {&LVHUD::GetHUDMovie, "UI/Flash/HUD/HUD", "UI/Flash/HUD_DLC/HUD_DLC", 32784, 3, false},
      {&LVHUD::GetBattleHUDMovie, "UI/Flash/BattleHUD/BattleHUD", "UI/Flash/BattleHUD_DLC/BattleHUD_DLC", 32784, 2,
       false},
      {&LVHUD::GetBattleGamesMovie, "UI/Flash/BattleGames/BattleGames", "UI/Flash/BattleGames/BattleGames", 32832, 3,
       true},
      {&LVHUD::GetInteractionsMovie, "UI/Flash/HUDInteractions/HUDInteractions",
       "UI/Flash/HUDInteractions_DLC/HUDInteractions_DLC", 32800, 2, false},
      {&LVHUD::GetZuzirezChooserMovie, "UI/Flash/ZuzirezChooser/ZuzirezChooser",
       "UI/Flash/ZuzirezChooser_DLC/ZuzirezChooser_DLC", 32816, 1, true},
  };
  for (bool dlc : {false, true}) {
    SCOPED_TRACE(dlc ? "campaign DLC" : "main campaign");
    // The campaign changes while no movie is loaded, since the names are chosen when an update
    // loads them. The Reload that ends the first pass makes the second one possible.
    game.dlc = dlc;
    EXPECT_EQ(hud->GetHUDMovie(), nullptr) << "nothing before the first update";
    hud->Update();
    EXPECT_EQ(movies->GetMovieCount(), 5u);
    for (const Expected& e : movies_) {
      FlashMovie* movie = (hud.get()->*e.get)();
      ASSERT_NE(movie, nullptr) << e.name;
      EXPECT_EQ(movie->GetName(), Name::Intern(dlc ? e.dlcName : e.name));
      EXPECT_EQ(movie->depth, e.depth) << e.name;
      // A detached movie's layer starts at 3 (none) when the table leaves it.
      EXPECT_EQ(movie->layer, e.layer == 3 ? movie->layer : e.layer) << e.name;
      EXPECT_EQ(movie->takesInput, e.takesInput) << e.name;
    }
    EXPECT_TRUE(hud->GetHUDMovie()->activeRequested);
    EXPECT_FALSE(hud->GetBattleHUDMovie()->activeRequested);
    EXPECT_FALSE(hud->GetZuzirezChooserMovie()->activeRequested);
    ASSERT_EQ(Call("hud.Reload()"), "#0");
    EXPECT_EQ(movies->GetMovieCount(), 0u) << "Reload removes them at once";
    EXPECT_EQ(hud->GetHUDMovie(), nullptr);
  }
}

TEST_F(LVHUDTest, AMovieItsManagerDestroysIsForgottenAndLoadedAgainByTheNextManager) {
  hud->Update();
  ASSERT_NE(hud->GetHUDMovie(), nullptr);
  // Here the manager dies before the HUD, the reverse of Stop. The getters must then give null and
  // not a pointer to a destroyed movie.
  movies.reset();
  EXPECT_EQ(hud->GetHUDMovie(), nullptr);
  EXPECT_EQ(hud->GetInteractionsMovie(), nullptr);
  hud->Update();
  EXPECT_EQ(hud->GetHUDMovie(), nullptr) << "no manager, no movie";
  movies = std::make_unique<FlashMovieManager>();
  // Nothing but an update is needed to recover: it finds the movies gone and a manager present,
  // and loads them again.
  hud->Update();
  EXPECT_NE(hud->GetHUDMovie(), nullptr);
}

TEST_F(LVHUDTest, WhatShowsFollowsThePlayerTheHideTheFadeAndTheCutscene) {
  struct Case {
    const char* what;
    bool localPlayer;
    s32 hidden;
    f32 hold;
    f32 strength;
    bool cutscene;
    s32 mode;
    // Refers to the HUD movie in mode 0 and to the battle HUD movie in mode 1.
    bool mainShown;
    bool interactionsShown;
    bool promptKept;
  };
  // A hold above zero hides both layers, while a fade strength of 0.4 hides the interactions
  // alone. A cutscene hides the main movie only outside battle and leaves the interactions
  // showing, yet it drops the prompt.
  const Case cases[] = {
      {"all clear", true, 0, 0.0f, 0.0f, false, 0, true, true, true},
      {"no local player", false, 0, 0.0f, 0.0f, false, 0, false, false, true},
      {"hidden", true, 1, 0.0f, 0.0f, false, 0, false, false, true},
      {"fade holds", true, 0, 0.5f, 0.0f, false, 0, false, false, true},
      {"fading", true, 0, 0.0f, 0.4f, false, 0, true, false, true},
      {"cutscene outside battle", true, 0, 0.0f, 0.0f, true, 0, false, true, false},
      {"cutscene in battle", true, 0, 0.0f, 0.0f, true, 1, true, true, false},
  };
  SceneTargets* targets = SceneTargets::Get();
  ASSERT_NE(targets, nullptr);
  // The HUD, the game and the scene targets carry over from row to row, so each row sets every
  // input, and the hide count is stepped up or down to the wanted number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game.localPlayer = c.localPlayer;
    game.cutscene = c.cutscene;
    while (hud->GetHiddenCount() > c.hidden) hud->Show();
    while (hud->GetHiddenCount() < c.hidden) hud->Hide();
    targets->SetHold(c.hold);
    targets->SetAlpha(c.strength);
    hud->mode = c.mode;
    // Set again in each row because an earlier row may have dropped it; otherwise promptKept would
    // test the previous row's outcome.
    hud->SetInteractionPrompt(other.get(), Name::Intern("Talk"));
    hud->Update();
    FlashMovie* main = c.mode == 0 ? hud->GetHUDMovie() : hud->GetBattleHUDMovie();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->activeRequested, c.mainShown);
    EXPECT_EQ(hud->GetInteractionsMovie()->activeRequested, c.interactionsShown);
    // The battle games movie has no rule of its own: it is shown exactly when the battle HUD is.
    EXPECT_EQ(hud->GetBattleGamesMovie()->activeRequested, hud->GetBattleHUDMovie()->activeRequested);
    // The prompt goes when the interactions show without the HUD, and in
    // battle always.
    EXPECT_EQ(hud->promptActive, c.promptKept && c.mode == 0);
  }
  // Leaves the targets clear whichever row comes last.
  targets->SetHold(0.0f);
  targets->SetAlpha(0.0f);
}

namespace {
MovieVariableQueue* g_handed = nullptr;
u32 g_battleWrites = 0;
// Stands in for the battle flow. The updater is a plain function without a context argument, so
// the queue it got and the number of calls go into globals.
void RecordBattleWrite(MovieVariableQueue& queue) {
  g_handed = &queue;
  ++g_battleWrites;
  queue.SetMemberNumber(Name::Intern("HUDVisible"), 1.0);
}
}  // namespace

TEST_F(LVHUDTest, InBattleModeTheBattleFlowWritesTheBattleHUDMoviesQueueOfTheFrame) {
  // The updater belongs to the class and not to this HUD, so it would outlast the fixture if it
  // were not removed at the end.
  LVHUD::SetBattleHUDUpdater(&RecordBattleWrite);
  g_battleWrites = 0;
  hud->Update();
  EXPECT_EQ(g_battleWrites, 0u) << "not in exploration";
  EXPECT_NE(Queued(hud->GetHUDMovie(), "showZuzirezPower"), nullptr) << "the HUD movie's member in mode 0";

  // Setting mode is only a request. Update carries it out, and from then on GetAppliedMode reports
  // it and the active movies are swapped.
  hud->mode = 1;
  hud->Update();
  EXPECT_EQ(hud->GetAppliedMode(), 1);
  EXPECT_FALSE(hud->GetHUDMovie()->activeRequested);
  EXPECT_TRUE(hud->GetBattleHUDMovie()->activeRequested);
  EXPECT_TRUE(hud->GetBattleGamesMovie()->activeRequested);
  ASSERT_EQ(g_battleWrites, 1u);
  // Compares addresses: the updater must get the build frame's own queue for the battle HUD movie,
  // because a copy would never be flushed.
  EXPECT_EQ(g_handed, SceneGraph::Get()->GetBuildFrame()->movieQueues.Find(hud->GetBattleHUDMovie()));
  const FlashValue* visible = Queued(hud->GetBattleHUDMovie(), "HUDVisible");
  ASSERT_NE(visible, nullptr);
  EXPECT_EQ(visible->number, 1.0);

  hud->mode = 0;
  hud->Update();
  // The count staying at 1 shows that the update which leaves battle no longer calls the updater.
  EXPECT_EQ(g_battleWrites, 1u);
  EXPECT_TRUE(hud->GetHUDMovie()->activeRequested);
  EXPECT_FALSE(hud->GetBattleHUDMovie()->activeRequested);
  LVHUD::SetBattleHUDUpdater(nullptr);
}

TEST_F(LVHUDTest, ThePromptGoesToTheInteractionMovieWithItsPlaceAndKeys) {
  // With world type 0 and no body the point is not lifted: x is (0.5 + 1) * 640 = 960 and y is (1
  // + 0.5) * 360 = 540.
  game.secondFacts.position = vec3(0.5f, -0.5f, 0.5f);
  hud->SetInteractionPrompt(other.get(), Name::Intern("Read"));
  hud->Update();
  FlashMovie* layer = hud->GetInteractionsMovie();
  ASSERT_NE(Queued(layer, "interaction_show"), nullptr);
  EXPECT_EQ(Number(layer, "interaction_show"), 1.0);
  EXPECT_EQ(Text(layer, "interaction_type"), "Read");
  EXPECT_FLOAT_EQ(f32(Number(layer, "interaction_x")), 960.0f);
  EXPECT_FLOAT_EQ(f32(Number(layer, "interaction_y")), 540.0f);
  // Only this flag depends on the input mode the test happens to run in; the three key codes are
  // written in both modes.
  EXPECT_EQ(Number(layer, "interaction_PCControls"), IsGamepadMode() ? 0.0 : 1.0);
  EXPECT_EQ(Number(layer, "interaction_PCControls_A"), 65.0);
  EXPECT_EQ(Number(layer, "interaction_PCControls_B"), 16.0);
  EXPECT_EQ(Number(layer, "interaction_PCControls_X"), 88.0);
  EXPECT_EQ(Number(layer, "bTalkBubbleActive"), 0.0);

  NewFrame();
  // Clearing the flag must still lead to a write. If the update merely stopped writing, the movie
  // would keep its old 1 and go on showing the prompt.
  hud->promptActive = false;
  hud->Update();
  ASSERT_NE(Queued(layer, "interaction_show"), nullptr);
  EXPECT_EQ(Number(layer, "interaction_show"), 0.0);
}

TEST_F(LVHUDTest, EachBubbleShowsInItsOwnModeOverItsSpeaker) {
  game.firstFacts.worldType = 3;  // the battle arena
  // Chosen to differ from the joint: this position would land at (640, 360) after the arena's lift
  // of 5, so the (320, 180) expected below proves that the joint was used.
  game.firstFacts.position = vec3(0.0f, -5.0f, 0.5f);
  game.firstFacts.joint = Name::Intern("Head");
  game.firstFacts.jointPosition = vec3(-0.5f, 0.25f, 0.5f);
  // The speaker's world type decides which bubble is filled: 3 gives the battle bubble, 0 the
  // exploration one. The bool is the button flag, read back below as bTalkBubbleShowButton.
  hud->SetTalkBubble("Grr", "Trowbog", speaker.get(), true, 2, Name::Intern("Head"), vec2(3, 4));
  hud->SetTalkBubble("Hello", "Penhallow", other.get(), false, 0, Name(), vec2(0, 0));
  EXPECT_TRUE(hud->GetBattleBubble().active);
  EXPECT_EQ(hud->GetBattleBubble().speaker.Get(), speaker.get());
  EXPECT_EQ(hud->GetExploreBubble().speaker.Get(), other.get());

  struct Case {
    s32 mode;
    const char* text;
    const char* name;
    f64 x, y, button, hint, offsetX;
  };
  // Both bubbles stay set throughout; the mode alone picks the one that is written. The first sits
  // at the centre because `other` stands at the origin.
  const Case cases[] = {
      {0, "Hello", "Penhallow", 640.0, 360.0, 0.0, 0.0, 0.0},
      // The joint at (-0.5, 0.25) lifted by a quarter: (320, 180).
      {1, "Grr", "Trowbog", 320.0, 180.0, 1.0, 2.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    NewFrame();
    hud->mode = c.mode;
    hud->Update();
    FlashMovie* layer = hud->GetInteractionsMovie();
    ASSERT_NE(Queued(layer, "bTalkBubbleActive"), nullptr);
    EXPECT_EQ(Number(layer, "bTalkBubbleActive"), 1.0);
    EXPECT_EQ(Text(layer, "sTalkBubbleText"), c.text);
    EXPECT_EQ(Text(layer, "sTalkCharacterName"), c.name);
    EXPECT_EQ(Number(layer, "bTalkBubbleShowButton"), c.button);
    EXPECT_FLOAT_EQ(f32(Number(layer, "TalkBubble_x")), f32(c.x));
    EXPECT_FLOAT_EQ(f32(Number(layer, "TalkBubble_y")), f32(c.y));
    EXPECT_EQ(Number(layer, "TalkBubblePlacementHint"), c.hint);
    EXPECT_EQ(Number(layer, "TalkBubbleScreenOffsetX"), c.offsetX);
  }

  hud->ClearBattleBubble();
  EXPECT_FALSE(hud->GetBattleBubble().active);
  EXPECT_EQ(hud->GetBattleBubble().speaker.Get(), nullptr);
  EXPECT_TRUE(hud->GetExploreBubble().active) << "only the battle bubble goes";
}

TEST_F(LVHUDTest, ABubbleWithoutANameIsInactiveAndItsSpeakerBlocksThePrompt) {
  hud->SetTalkBubble("Hello", "Penhallow", other.get(), false, 0, Name(), vec2(0, 0));
  EXPECT_TRUE(hud->ShowsTalkBubbleFor(other.get()));
  // The bubble belongs to `other` and the prompt to `speaker`: a bubble blocks prompts for every
  // entity, not just for its own speaker.
  hud->SetInteractionPrompt(speaker.get(), Name::Intern("Open"));
  EXPECT_FALSE(hud->promptActive) << "ignored while the bubble has a speaker";

  // An entity is passed, but without a name the bubble turns inactive and its speaker is dropped
  // too. That is what lets the next prompt through.
  hud->SetTalkBubble(nullptr, nullptr, other.get(), true, 0, Name(), vec2(0, 0));
  EXPECT_FALSE(hud->GetExploreBubble().active);
  EXPECT_EQ(hud->GetExploreBubble().speaker.Get(), nullptr);
  EXPECT_FALSE(hud->ShowsTalkBubbleFor(other.get()));
  hud->SetInteractionPrompt(speaker.get(), Name::Intern("Open"));
  EXPECT_TRUE(hud->promptActive);
  EXPECT_EQ(hud->promptTarget.Get(), speaker.get());
  EXPECT_EQ(hud->promptType, Name::Intern("Open"));
}

TEST_F(LVHUDTest, ProjectionLiftsThePointByTheBodyOrTheArenaAndMapsItToTheInterfaceSpace) {
  struct Case {
    const char* what;
    bool entity;
    bool localPlayer;
    EntityFacts facts;
    // An empty name means no joint, so the entity's position and its lift are used.
    const char* joint;
    f32 x, y;
  };
  // Each lift is chosen to bring y to 0, hence 360: the body adds its height (-0.5 + 0.5), the
  // arena without a body adds 5 (-5 + 5), and a body in the arena counts before the arena does (-1
  // + 1). A joint adds 0.25 and ignores the body height of 3. Without an entity or a local player
  // the result is (0, 0), not the centre.
  const Case cases[] = {
      {"no entity", false, true, {}, "", 0.0f, 0.0f},
      {"no local player", true, false, {0, vec3(0.5f, 0.5f, 0.5f)}, "", 0.0f, 0.0f},
      {"centre", true, true, {0, vec3(0, 0, 0.5f)}, "", 640.0f, 360.0f},
      {"body lifts it", true, true, {0, vec3(0, -0.5f, 0.5f), true, 0.5f}, "", 640.0f, 360.0f},
      {"arena without body", true, true, {3, vec3(0, -5.0f, 0.5f)}, "", 640.0f, 360.0f},
      {"a body in the arena", true, true, {3, vec3(0, -1.0f, 0.5f), true, 1.0f}, "", 640.0f, 360.0f},
      {"joint found", true, true, {0, vec3(0.9f, 0.9f, 0.5f), true, 3.0f, Name::Intern("Head"), vec3(1, -0.25f, 0.5f)},
       "Head", 1280.0f, 360.0f},
      {"joint not on the rig", true, true, {0, vec3(-1, 0, 0.5f), false, 0.0f, Name::Intern("Head")}, "Tail", 0.0f,
       360.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game.localPlayer = c.localPlayer;
    // Replaces the whole record, so fields a row leaves out return to their defaults and nothing
    // remains from the row before.
    game.firstFacts = c.facts;
    const vec2 at = hud->ProjectToScreen(c.entity ? speaker.get() : nullptr, Name::Intern(c.joint));
    EXPECT_FLOAT_EQ(at.x, c.x);
    EXPECT_FLOAT_EQ(at.y, c.y);
  }
}

TEST_F(LVHUDTest, OnANarrowDisplayTheInterfaceSpaceIsPillarboxed) {
  // SetUp has already started everything at 1280 by 720, so that is taken down first; TearDown
  // later stops the second start.
  Stop();
  Start(1024, 768);
  struct Case {
    vec3 at;
    f32 x, y;
  };
  // At the interface height of 720 a 4:3 picture is 960 wide, which leaves (1280 - 960) / 2 = 160
  // on each side. So x runs from 160 to 1120, while y still spans 0 to 720.
  const Case cases[] = {{vec3(0, 0, 0.5f), 640.0f, 360.0f}, {vec3(-1, 1, 0.5f), 160.0f, 0.0f},
                        {vec3(1, -1, 0.5f), 1120.0f, 720.0f}};
  for (const Case& c : cases) {
    game.firstFacts.position = c.at;
    const vec2 at = hud->ProjectToScreen(speaker.get(), Name());
    EXPECT_FLOAT_EQ(at.x, c.x);
    EXPECT_FLOAT_EQ(at.y, c.y);
  }
}

TEST_F(LVHUDTest, CandyTellsTheHUDMovieTheLevelAndPlaysTheCueOfTheClampedLevel) {
  TestAudio audio({{"SFX/UI/Experience/CandyCollection1"},
                   {"SFX/UI/Experience/CandyCollection2"},
                   {"SFX/UI/Experience/CandyCollection3"},
                   {"SFX/UI/Experience/CandyCollection4"}});
  // The level is written to the HUD movie, which exists only after an update.
  hud->Update();
  struct Case {
    s32 level;
    const char* cue;
  };
  // The level is clamped to 0 to 3 and the cue's number is one higher: 7 becomes 3 and plays cue
  // 4, -2 becomes 0 and plays cue 1.
  const Case cases[] = {{7, "SFX/UI/Experience/CandyCollection4"},
                        {-2, "SFX/UI/Experience/CandyCollection1"},
                        {0, "SFX/UI/Experience/CandyCollection1"},
                        {2, "SFX/UI/Experience/CandyCollection3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Counted anew in each row, because two rows share the first cue and its earlier sound may
    // still be alive.
    const u32 before = GetLiveSoundCount(Name::Intern(c.cue));
    hud->TriggerGetCandy(c.level);
    EXPECT_EQ(GetLiveSoundCount(Name::Intern(c.cue)), before + 1);
    EXPECT_EQ(Number(hud->GetHUDMovie(), "getCandyLevel"), f64(c.level)) << "the level as given";
    const FlashValue* trigger = hud->GetHUDMovie()->GetVariable(Name::Intern("triggerGetCandy"));
    ASSERT_NE(trigger, nullptr);
    EXPECT_TRUE(trigger->boolean || trigger->number == 1.0);
  }
}

TEST_F(LVHUDTest, HideIsCountedAndOnlyTheFirstEmptiesTheDialogBarAndNotebookPopup) {
  hud->Update();
  FlashMovie* movie = hud->GetHUDMovie();
  hud->SetDialogBar("Greetings", 4.0f);
  hud->ShowNotebookPopup("Quest", "Icon");
  EXPECT_EQ(Text(movie, "dialogBarText"), "Greetings");
  EXPECT_EQ(Number(movie, "dialogBarTime"), 4.0);
  hud->Hide();
  EXPECT_EQ(Text(movie, "dialogBarText"), "");
  EXPECT_EQ(Number(movie, "dialogBarTime"), 0.0);
  EXPECT_EQ(Text(movie, "notebookPopupText"), "");
  EXPECT_EQ(Text(movie, "notebookPopupIcon"), "");
  // A hidden HUD still accepts text, which gives the second hide something it could wrongly empty.
  hud->SetDialogBar("Later", 2.0f);
  hud->Hide();
  EXPECT_EQ(Text(movie, "dialogBarText"), "Later") << "only the first hide empties the bar";
  hud->Show();
  EXPECT_EQ(hud->GetHiddenCount(), 1) << "two hides, one show: still hidden";
  hud->Show();
  // The count goes 1, 2, 1, 0 over the hides and shows so far, and this extra show leaves it at 0.
  // A negative count would swallow the next hide.
  hud->Show();
  EXPECT_EQ(hud->GetHiddenCount(), 0) << "never below zero";
}

TEST_F(LVHUDTest, TheMessageBoxTakesInputUntilItIsAnsweredOrTheMoviesGo) {
  hud->ShowMessageBox("MSG001");
  EXPECT_FALSE(hud->IsMessageBoxShowing()) << "no HUD movie yet";
  hud->Update();
  FlashMovie* movie = hud->GetHUDMovie();
  hud->ShowMessageBox("MSG001");
  EXPECT_TRUE(hud->IsMessageBoxShowing());
  EXPECT_EQ(Text(movie, "messageBoxLineCode"), "MSG001");
  // The HUD movie is loaded without taking input, so the box has to switch this on and the answer
  // has to switch it off again.
  EXPECT_TRUE(movie->takesInput);
  EXPECT_EQ(Call("hud.SetMessageBoxResult(true)"), "#0");
  EXPECT_FALSE(hud->IsMessageBoxShowing());
  EXPECT_TRUE(hud->GetMessageBoxAnswer());
  EXPECT_FALSE(movie->takesInput);

  // The answer still holds true from the first box, so the false expected below can only come from
  // closing this one.
  hud->ShowMessageBox("MSG002");
  hud->UnloadMovies();
  EXPECT_FALSE(hud->IsMessageBoxShowing());
  EXPECT_FALSE(hud->GetMessageBoxAnswer()) << "closed with false before the movies go";
}

TEST_F(LVHUDTest, TheChooserIsAdvancedOnceWhenItAppears) {
  hud->Update();
  FlashMovie* chooser = hud->GetZuzirezChooserMovie();
  ASSERT_EQ(Call("hud.ShowZuzirezChooser(true)"), "#0");
  hud->Update();
  EXPECT_TRUE(chooser->activeRequested);
  // The chooser is stepped by one thirtieth of a second as it turns active. A step on every update
  // would make the total 2/30 after the next one.
  EXPECT_FLOAT_EQ(chooser->GetAdvancedSeconds(), 1.0f / 30.0f);
  hud->Update();
  EXPECT_FLOAT_EQ(chooser->GetAdvancedSeconds(), 1.0f / 30.0f) << "only when it appears";
  ASSERT_EQ(Call("hud.ShowZuzirezChooser(false)"), "#0");
  hud->Update();
  EXPECT_FALSE(chooser->activeRequested);
  // The exit call only raises a flag on the HUD.
  ASSERT_EQ(Call("hud.ZuzirezChooserExit()"), "#0");
  EXPECT_TRUE(hud->zuzirezChooserExitRequested);
}

TEST_F(LVHUDTest, TheScriptFunctionsReachTheHUD) {
  LineDatabase::Get()->Clear();
  LineCodeData record;
  record.SetText("Open the chest");
  LineDatabase::Get()->Set(LineCode::Intern("HUDT010TEXT"), record);
  // A record without text makes the code known but empty, unlike a string that is no code at all.
  LineDatabase::Get()->Set(LineCode::Intern("HUDT011TEXT"), LineCodeData());
  hud->Update();
  FlashMovie* movie = hud->GetHUDMovie();
  struct Case {
    const char* call;
    const char* variable;
    const char* text;
  };
  // A known code shows its record's text, even when that is empty, and any other string is shown
  // as it stands. A number given as the message code leaves the text empty. The rows share one
  // movie, so the last row has "Not a code" to clear.
  const Case cases[] = {
      {"hud.SetDialogBar('HUDT010TEXT', 3)", "dialogBarText", "Open the chest"},
      {"hud.SetDialogBar('HUDT011TEXT', 3)", "dialogBarText", ""},
      {"hud.SetDialogBar('Not a code', 3)", "dialogBarText", "Not a code"},
      {"hud.ShowNotebookPopup('Page', 'Star')", "notebookPopupIcon", "Star"},
      {"hud.ShowNotebookPopup('Page', nil)", "notebookPopupIcon", ""},
      {"hud.ShowNotebookPopup('Again')", "notebookPopupText", "Again"},
      {"hud.ShowMessageBox(5)", "messageBoxLineCode", ""},
      {"hud.ClearAllMessages()", "dialogBarText", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.call), "#0") << c.call;
    EXPECT_EQ(Text(movie, c.variable), c.text) << c.call;
  }
  // The second argument is a number and not a string, so the second subtitle text ends up empty
  // while the call still goes through.
  EXPECT_EQ(Call("hud.SetSubtitleInfo('one', 2)"), "#0");
  EXPECT_STREQ(hud->GetSubtitleText1().CStr(), "one");
  EXPECT_STREQ(hud->GetSubtitleText2().CStr(), "");
  EXPECT_EQ(Call("hud.Hide()"), "#0");
  EXPECT_EQ(hud->GetHiddenCount(), 1);
  EXPECT_EQ(Call("hud.Show()"), "#0");
  EXPECT_EQ(Call("hud.ShowZuzirezPower(false)"), "#0");
  EXPECT_FALSE(hud->showZuzirezPower);
  EXPECT_EQ(Call("hud.TriggerGetCandy(2.9)"), "#0");
  EXPECT_EQ(Number(movie, "getCandyLevel"), 2.0) << "truncated";
  // Without an argument the level is 0; the 2 left by the call before shows that it really is
  // written.
  EXPECT_EQ(Call("hud.TriggerGetCandy()"), "#0");
  EXPECT_EQ(Number(movie, "getCandyLevel"), 0.0);
  LineDatabase::Get()->Clear();
}

TEST_F(LVHUDTest, BadScriptArgumentsAndAMissingHUDChangeNothing) {
  hud->Update();
  FlashMovie* movie = hud->GetHUDMovie();
  // A marker: any refused call that still touched the dialog bar would replace it.
  hud->SetDialogBar("kept", 1.0f);
  // Every call here has the wrong number of arguments, too many or too few, and has to be refused
  // as a whole.
  const char* calls[] = {
      "hud.Reload(1)",
      "hud.SetSubtitleInfo('a')",
      "hud.Hide(1)",
      "hud.Show(1)",
      "hud.SetDialogBar('x')",
      "hud.SetDialogBar('x', 1, 2)",
      "hud.SetMessageBoxResult()",
      "hud.ShowMessageBox()",
      "hud.ShowNotebookPopup()",
      "hud.ShowNotebookPopup('a', 'b', 'c')",
      "hud.TriggerGetCandy(1, 2)",
      "hud.ShowZuzirezChooser()",
      "hud.ShowZuzirezPower(true, 1)",
      "hud.ClearAllMessages(1)",
      "hud.ZuzirezChooserExit(1)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(Call(call), "#0") << call;
    EXPECT_EQ(Text(movie, "dialogBarText"), "kept") << call;
    EXPECT_EQ(hud->GetHiddenCount(), 0) << call;
    // Five movies still loaded shows that Reload with a stray argument unloaded nothing.
    EXPECT_EQ(movies->GetMovieCount(), 5u) << call;
    EXPECT_FALSE(hud->zuzirezChooserExitRequested) << call;
  }
  // Numbers no integer holds still give a level.
  for (const char* call : {"hud.TriggerGetCandy(1e300)", "hud.TriggerGetCandy(-1e300)", "hud.TriggerGetCandy(0/0)",
                           "hud.TriggerGetCandy('two')"})
    EXPECT_EQ(Call(call), "#0") << call;
  // Checks the last call of the loop: 'two' cannot be read as a number and counts as 0. For the
  // others it is enough that they return.
  EXPECT_EQ(Number(movie, "getCandyLevel"), 0.0);

  // The finder now returns null, but the HUD object lives on, so the checks below can see that no
  // call reached it.
  g_local = nullptr;
  for (const char* call : {"hud.Hide()", "hud.Reload()", "hud.SetDialogBar('x', 1)", "hud.ZuzirezChooserExit()"})
    EXPECT_EQ(Call(call), "#0") << call;
  EXPECT_EQ(hud->GetHiddenCount(), 0);
  EXPECT_EQ(movies->GetMovieCount(), 5u);
  EXPECT_EQ(Text(movie, "dialogBarText"), "kept");
}

TEST_F(LVHUDTest, TheUpdateDrawsTheLineCodeRowUnlessTheFadeHolds) {
  hud->SetElements(kHUD_Hints);
  HUD::DisplayText(kLCP_Script, hud.get(), "Find the lantern", true);
  SceneGraph* scene = SceneGraph::Get();
  // Emptied first, so that the count below holds only what this update draws.
  scene->ClearDrawLists(scene->GetDrawChannel());
  hud->Update();
  EXPECT_EQ(scene->GetTextDrawList(scene->GetDrawChannel()).Count(), 1u);
  // Cleared again, or the row drawn by the first update would still be counted and hide the effect
  // of the hold.
  scene->ClearDrawLists(scene->GetDrawChannel());
  SceneTargets::Get()->SetHold(0.5f);
  hud->Update();
  EXPECT_EQ(scene->GetTextDrawList(scene->GetDrawChannel()).Count(), 0u);
  SceneTargets::Get()->SetHold(0.0f);
}

}  // namespace lv_hud_test
