/*
 * Checks, value by value, what one HUD update writes for a running battle. A test starts a battle,
 * waits for the choice of action, changes the flow state, an actor or the HUD data, and calls
 * Update, which runs UpdateBattleHUD into a queue and flushes that into a new movie. The small
 * readers then look the values up in that movie, so they may only be called after Update.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "game/battle/battle_hud_data.h"
#include "game/player/inventory/co_inventory.h"
#include "tests/game/battle/battle_fixture.h"
#include "render/scene/movie_variable_queue.h"
#include "ui/flash/flash_movie.h"

namespace battletest {
namespace {

// The members are public because the check lambdas further down reach them through a BattleHUDTest
// reference; from inside a test, which is a derived class, protected members would not be
// accessible that way.
class BattleHUDTest : public BattleFixture {
public:
  void SetUp() override {
    BattleFixture::SetUp();
    // A failed assertion in the base SetUp leaves only that function, so it has to be asked about
    // here before prototypes are added.
    if (HasFatalFailure()) return;
    DefinePrototypes(
        "Prototype Halbrook : BaseEntity { Add CoTransform { } }\n"
        "Prototype HUDTestHeroWithBag : BaseEntity { Add CoTransform { } Add CoInventory { } }\n");
  }

  // A running battle waiting for the player's choice.
  void StartBattle(const char* heroPrototype = "BattleTestHero") {
    // The player is spawned here and not through GivePlayer, which knows only BattleTestHero,
    // because one case needs a hero with an inventory. He must be set before BeginBattle so that
    // the battle starts with him.
    Entity* player = Spawn(heroPrototype);
    ASSERT_NE(player, nullptr);
    rules->SetPlayer(manager->GetLocalSlot(), player->GetHandle());
    BeginBattle(kEmpty, kEmpty, kEmpty, false);
    ASSERT_TRUE(TickUntil(kBATTLE_ChooseAction));
  }

  // One HUD update, applied to a fresh movie.
  FlashMovie& Update() {
    // A new movie for each update keeps old values from passing as new ones. The checks that a
    // variable was not written depend on this.
    movie = std::make_unique<FlashMovie>(Name::Intern("BattleHUD"));
    MovieVariableQueue queue;
    UpdateBattleHUD(queue);
    queue.Flush(*movie);
    return *movie;
  }

  // A variable that was never written reads as -99999, which keeps it apart from a written 0. Some
  // tests expect that number on purpose.
  double Number(const char* variable) {
    const FlashValue* value = movie->GetVariable(Name::Intern(variable));
    return value != nullptr ? value->number : -99999.0;
  }
  std::string Text(const char* variable) {
    const FlashValue* value = movie->GetVariable(Name::Intern(variable));
    return value != nullptr ? value->text : "<unset>";
  }
  // For the arrays with one entry per actor, the index is the battle slot: 0 to 2 for the party, 3
  // to 5 for the enemies.
  double Element(const char* variable, u32 index) {
    const FlashValue* value = movie->GetElement(Name::Intern(variable), index);
    return value != nullptr ? value->number : -99999.0;
  }
  std::string ElementText(const char* variable, u32 index) {
    const FlashValue* value = movie->GetElement(Name::Intern(variable), index);
    return value != nullptr ? value->text : "<unset>";
  }

  std::unique_ptr<FlashMovie> movie;
};

TEST_F(BattleHUDTest, ARunningBattleShowsItsBarsNamesAndButtonMap) {
  StartBattle();
  CoBattleActor* hero = GetBattleActorSlots()[0];
  ASSERT_NE(hero, nullptr);
  Entity* halbrook = Spawn("Halbrook");
  // The battle actor itself is a Robot; the name line and the picture are taken from the world
  // entity behind it, here Halbrook.
  hero->worldEntity.Assign(halbrook);
  // Half of the Robot prototype's 30 hit points, hence the fraction of 0.5 below.
  hero->currentHitPoints = 15;
  CoBattleActor* trowbog = GetBattleActorSlots()[3];
  ASSERT_NE(trowbog, nullptr);
  trowbog->MonsterName.SetText("*MONS001TEXT");
  trowbog->MonsterLevel = 4;
  // The second text of a pair is the label on the button, so "Bonk" shows and "Swing" does not.
  // The first pair belongs to X and the second to Y.
  hero->ActionUITextPairs.PushBack({String("Swing"), String("Bonk")});

  Update();
  EXPECT_EQ(Number("HUDVisible"), 1.0);
  EXPECT_EQ(Element("HealthBarVisible", 0), 1.0);
  EXPECT_EQ(Element("HealthBarVisible", 1), 0.0);
  EXPECT_EQ(ElementText("HealthBarNames", 0), "*HUDD018TEXT");
  EXPECT_EQ(ElementText("HealthBarPictures", 0), "Halbrook");
  EXPECT_EQ(Element("HealthBarFractions", 0), 0.5);
  EXPECT_EQ(Element("HealthBarHealth", 0), 15.0);
  EXPECT_EQ(Element("HealthBarMaxHealth", 0), 30.0);
  // A party actor's level comes from the experience points, an enemy's from its own MonsterLevel.
  EXPECT_EQ(Element("HealthBarLevels", 0), double(rules->GetLevelForExperience(nullptr)));
  EXPECT_EQ(Element("HealthBarVisible", 3), 1.0);
  EXPECT_EQ(ElementText("HealthBarNames", 3), "*MONS001TEXT") << "enemy names go as stored";
  EXPECT_EQ(Element("HealthBarLevels", 3), 4.0);
  EXPECT_EQ(Element("HealthBarVisible", 5), 0.0);
  EXPECT_EQ(Text("ButtonMapLabelX"), "Bonk");
  EXPECT_EQ(Text("ButtonMapLabelY"), "") << "one pair: no Y label";
  EXPECT_EQ(Number("BattleActiveActor"), 0.0);
  EXPECT_EQ(Number("BattleShowVictory"), 0.0);
}

// Popups are flattened into one array, three elements each: {4, 7, true} fills elements 0 to 2 as
// 4, 7, 1, and {0, -3, false} fills 3 to 5. An update empties both lists once it has written them,
// so the second one finds nothing and a popup cannot show twice.
TEST_F(BattleHUDTest, PopupsAndStampTriggersAreWrittenInExactlyOneUpdate) {
  StartBattle();
  BattleHUDData& data = GetBattleHUDData();
  data.popupNumbers.PushBack(BattlePopupNumber{4, 7, true});
  data.popupNumbers.PushBack(BattlePopupNumber{0, -3, false});
  data.stampTriggers.PushBack(2);
  Update();
  const double popups[6] = {4, 7, 1, 0, -3, 0};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(Element("BattlePopupNumbers", i), popups[i]) << i;
  EXPECT_EQ(Element("BattleActorsTriggerStamp", 0), 2.0);
  EXPECT_EQ(data.popupNumbers.Count(), 0u);
  EXPECT_EQ(data.stampTriggers.Count(), 0u);
  Update();
  EXPECT_EQ(movie->GetElement(Name::Intern("BattlePopupNumbers"), 0), nullptr);
  EXPECT_EQ(movie->GetElement(Name::Intern("BattleActorsTriggerStamp"), 0), nullptr);
}

// The delay must be exceeded, not just reached: 0.3 s shows the screen, while exactly 0.25 s does
// not. State and time are set by hand and the flow is not ticked, so each case sees precisely its
// own numbers.
TEST_F(BattleHUDTest, VictoryShowsOnlyAfterAQuarterSecondAndNotWhilePaused) {
  StartBattle();
  BattleFlowState& flow = GetBattleFlowState();
  struct Case {
    BattleState state;
    double stateTime;
    bool paused;
    double victory, defeat;
  } cases[] = {
      {kBATTLE_Victory, 0.2, false, 0, 0}, {kBATTLE_Victory, 0.3, false, 1, 0}, {kBATTLE_Victory, 0.3, true, 0, 0},
      {kBATTLE_Defeat, 0.3, false, 0, 1},  {kBATTLE_Defeat, 0.25, false, 0, 0},
  };
  for (const Case& c : cases) {
    flow.state = c.state;
    flow.stateTime = c.stateTime;
    flow.paused = c.paused;
    Update();
    EXPECT_EQ(Number("BattleShowVictory"), c.victory) << c.state << " " << c.stateTime << " " << c.paused;
    EXPECT_EQ(Number("BattleShowDefeat"), c.defeat) << c.state << " " << c.stateTime << " " << c.paused;
    // The bars are written as array elements only, so the plain variable of that name stays unset.
    EXPECT_EQ(Number("HealthBarVisible"), -99999.0);
    EXPECT_EQ(Element("HealthBarVisible", 0), 0.0) << "past state 6 the party bars hide";
  }
  flow.state = kBATTLE_ChooseAction;
  flow.paused = false;
}

// The party choice shows its own line even while a status text is set, and that text appears only
// in the action choice. A prompt line needs the state RunAction and a kind that is already
// settled: the same mode in ChooseAction, or a kind still to be drawn at random, gives an empty
// line.
TEST_F(BattleHUDTest, TheStatusLineFollowsTheInputModeAndThePromptKind) {
  StartBattle();
  BattleFlowState& flow = GetBattleFlowState();
  // A hundred seconds keep the text from running out during the cases.
  SetBattleStatusText("Hello", 100.0f);
  struct Case {
    BattleState state;
    BattleInputMode mode;
    s32 prompt;
    const char* line;
  } cases[] = {
      {kBATTLE_ChooseAction, kBATTLEINPUT_Party, -1, "*LVPC001TEXT"},
      {kBATTLE_ChooseAction, kBATTLEINPUT_Action, -1, "Hello"},
      {kBATTLE_Victory, kBATTLEINPUT_Action, -1, ""},
      {kBATTLE_RunAction, kBATTLEINPUT_Prompt, kBATTLEPROMPT_PressX, "<unknown linecode>BUTTON_X"},
      {kBATTLE_RunAction, kBATTLEINPUT_Prompt, kBATTLEPROMPT_PressA, "<unknown linecode>"},
      {kBATTLE_RunAction, kBATTLEINPUT_Prompt, kBATTLEPROMPT_MashY, "<unknown linecode>BUTTON_Y"},
      {kBATTLE_ChooseAction, kBATTLEINPUT_Prompt, kBATTLEPROMPT_PressB, ""},
      {kBATTLE_RunAction, kBATTLEINPUT_Prompt, kBATTLEPROMPT_PressRandom, ""},
  };
  // The battle's own state and mode are kept for the last update, which checks that the button map
  // shows only in action mode.
  const BattleState state = flow.state;
  const BattleInputMode mode = flow.inputMode;
  for (const Case& c : cases) {
    flow.state = c.state;
    flow.inputMode = c.mode;
    flow.promptKind = c.prompt;
    Update();
    // The line texts themselves are the string table's; none is loaded, so
    // each reads as the unknown line.
    EXPECT_EQ(Text("BattleStatusText"), c.line) << c.state << " " << c.mode << " " << c.prompt;
  }
  flow.state = state;
  flow.inputMode = mode;
  flow.promptKind = -1;
  Update();
  EXPECT_EQ(Number("ButtonMapVisible"), mode == kBATTLEINPUT_Action ? 1.0 : 0.0);
}

// The charge is one minus the cooldown, held at zero: 0.25 gives 0.75, while 3 would give -2 and
// is written as 0. A missing cooldown counts as fully charged.
TEST_F(BattleHUDTest, TheAbilityChargeIsOneWithoutCooldownAndNeverBelowZero) {
  StartBattle();
  // Lua counts from 1, so actors[1] is the actor in slot 0, whose turn it is. The line makes the
  // tables only where they do not exist yet.
  ExecBattleScript("actors = actors or {} actors[1] = actors[1] or {}");
  struct Case {
    const char* script;
    double charge;
  } cases[] = {
      {"actors[1].specialCooldown = nil", 1.0},
      {"actors[1].specialCooldown = 0.25", 0.75},
      {"actors[1].specialCooldown = 1", 0.0},
      {"actors[1].specialCooldown = 3", 0.0},
  };
  for (const Case& c : cases) {
    ExecBattleScript(c.script);
    Update();
    EXPECT_EQ(Number("BattleAbilityCharge"), c.charge) << c.script;
  }
}

// The awkward HUD updates: none may crash, and each writes what it can.
TEST_F(BattleHUDTest, EmptySlotsNoCameraZeroHitPointsAndNoInventoryStillWriteTheHUD) {
  // The arrange step runs once the battle waits for a choice, and the check runs after one update.
  // The last two cases differ finely: without an inventory the stamp element is not written at
  // all, while an inventory without stamps writes an empty text.
  struct Case {
    const char* name;
    const char* hero;
    std::function<void()> arrange;
    std::function<void(BattleHUDTest&)> check;
  } cases[] = {
      {"no camera", "BattleTestHero", [] {},
       [](BattleHUDTest& t) {
         // Without a camera nothing can be projected, so all six slots, empty ones too, get the
         // same fixed position.
         for (u32 i = 0; i < 6; ++i) {
           EXPECT_EQ(t.Element("BattleActorsScreenPosX", i), -1280.0) << i;
           EXPECT_EQ(t.Element("BattleActorsScreenPosY", i), -720.0) << i;
         }
         EXPECT_EQ(t.Number("ButtonMapScreenXCenter"), -99999.0) << "no centre without a camera";
       }},
      {"zero hit points", "BattleTestHero", [] { GetBattleActorSlots()[0]->HitPoints = 0; },
       [](BattleHUDTest& t) {
         // The fraction divides by the maximum, so a maximum of zero has to be caught and written
         // as 0.
         EXPECT_EQ(t.Element("HealthBarFractions", 0), 0.0);
         EXPECT_EQ(t.Element("HealthBarMaxHealth", 0), 0.0);
       }},
      {"negative hit points", "BattleTestHero", [] { GetBattleActorSlots()[3]->HitPoints = -5; },
       [](BattleHUDTest& t) { EXPECT_EQ(t.Element("HealthBarFractions", 3), 0.0); }},
      {"empty slots and no current actor", "BattleTestHero",
       [] { GetBattleFlowState().currentActor = -1; },
       [](BattleHUDTest& t) {
         EXPECT_EQ(t.Element("HealthBarVisible", 2), 0.0);
         EXPECT_EQ(t.movie->GetElement(Name::Intern("HealthBarHealth"), 2), nullptr) << "an empty slot gets only its flag";
         // With no current actor there are no text pairs to read, and the default labels stand in.
         EXPECT_EQ(t.Text("ButtonMapLabelX"), "Attack");
         EXPECT_EQ(t.Text("ButtonMapLabelY"), "Special");
         EXPECT_EQ(t.Number("BattleActiveActor"), -1.0);
       }},
      {"no inventory", "BattleTestHero", [] {},
       [](BattleHUDTest& t) { EXPECT_EQ(t.movie->GetElement(Name::Intern("BattleActorsBattleStamp"), 0), nullptr); }},
      {"an inventory without stamps", "HUDTestHeroWithBag", [] {},
       [](BattleHUDTest& t) { EXPECT_EQ(t.ElementText("BattleActorsBattleStamp", 0), ""); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a battle of its own, so a changed actor does not carry over. The EndBattle
    // below is needed for that, because BeginBattle does nothing while a battle runs.
    StartBattle(c.hero);
    c.arrange();
    Update();
    c.check(*this);
    EndBattle();
  }
}

}  // namespace
}  // namespace battletest
