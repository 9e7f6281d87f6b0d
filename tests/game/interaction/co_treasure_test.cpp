/*
 * Runs a treasure chest component in a live world: a chest is built by hand and attached to an
 * entity, a player or plain entity interacts with it, and the world is stepped while its state
 * machine moves between Closed, Opening and Opened. The results are read from outside the chest,
 * through the rumble recorder, the effect manager's counters, the HUD movie's variables, the
 * rules' candy count and accomplishments, and the log of delivered messages. Tests that count
 * messages clear that log just before the visit they watch. The last test also sends the player to
 * trick-or-treat doors.
 */
#include "game/interaction/co_treasure.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "camera/camera_shake_data.h"
#include "cutscene/cutscene.h"
#include "effects/co_effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "tests/effects/effect_resources.h"
#include "game/interaction/co_trick_or_treat.h"
#include "nav/actions/align_action.h"
#include "nav/actions/play_anim_action.h"
#include "object/reflection/attribute.h"
#include "tests/game/interaction/world_object_fixture.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/localisation/line_database.h"
#include "ui/lv_hud.h"

namespace {

using worldobjecttest::WorldObjectFixture;

struct ChestRumble {
  Entity* entity;
  f32 low, high, duration, priority;
};
// Global because the starter installed in SetUp is a lambda without captures, which can reach
// static storage only. SetUp empties it, so a test's first rumble is at index 0.
std::vector<ChestRumble> g_chestRumbles;

class TreasureTest : public WorldObjectFixture {
protected:
  void SetUp() override {
    WorldObjectFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function only. Without this check the
    // rest would run on a half-built fixture.
    if (HasFatalFailure()) return;
    UseAllAchievements();
    RegisterInventoryItemType();
    RegisterInventoryItemEnums();
    EffectManager::Create();
    g_chestRumbles.clear();
    SetRumbleStarter([](Entity* entity, f32 low, f32 high, f32 duration, f32 priority) {
      g_chestRumbles.push_back({entity, low, high, duration, priority});
    });
    // The resource has to be registered before the lookup by name below can resolve it. Its 7
    // candies are the total that the tests expect after exactly one opening.
    resources->PutTextResource("InventoryItems/Candy_Chest.ItemR", RsTypeOf<InventoryItemResource>::Descriptor(),
                               "InventoryItemResource{ItemAlias=Candy_Chest;ItemType=kIIT_Candy;CandyAmount=7;}");
    prize = ResolveInventoryItemName("InventoryItems/Candy_Chest");
    ASSERT_TRUE(prize.IsValid());
    hero = Player(vec3(0, 0, 0));
    // The cast gives null for any other HUD class as well as for no HUD, so the assertion after it
    // checks both.
    hud = dynamic_cast<LVHUD*>(controller->CreateHUD());
    ASSERT_NE(hud, nullptr);
    // The HUD's movies come from a manager, loaded by its first update.
    movies = std::make_unique<FlashMovieManager>();
    hud->Update();
    ASSERT_NE(hud->GetHUDMovie(), nullptr);
    // Starting from zero lets a test read the count as what the chest gave: 0 for nothing, 7 for
    // once, 14 for twice.
    rules->CandyAmount = 0;
  }
  void TearDown() override {
    // The movies and the effect manager go before the base fixture takes the world down. The
    // rumble starter is reset as well, since it would otherwise keep writing to this file's vector
    // in later tests.
    movies.reset();
    SetRumbleStarter(nullptr);
    LineDatabase::Get()->Clear();
    EffectManager::Destroy();
    WorldObjectFixture::TearDown();
  }

  // The first instance of the effect not yet deleted (released ones
  // included), or null.
  static const EffectInstance* Running(RsRef<Effect> effect) {
    for (const EffectInstance* instance : EffectManager::Get()->GetActive())
      if (instance->GetEffect() == effect) return instance;
    return nullptr;
  }

  // The entity's name matters beyond lookup: the accomplishment and the done message are both
  // checked under it. The prize is set before the component is attached, but the animations and
  // effects are set by the callers afterwards, before Interact.
  CoTreasure* Chest(const char* name = "TreasureTestChest", bool withPrize = true) {
    Entity* entity = Thing(name, vec3(0, 0, 1));
    auto* chest = static_cast<CoTreasure*>(CoTreasure::GetStaticType()->CreateObject());
    if (withPrize) chest->Prize = prize;
    entity->AddComponent(chest);
    return chest;
  }
  // Keeps the opening from playing out for `seconds`.
  static void HoldOpening(CoTreasure* chest, f32 seconds) {
    // Works by queueing an align action to the place where the owner already stands, so nothing
    // moves but the state stays busy for the given time. It acts on the current state, so it has
    // to be called after Interact has entered Opening.
    Entity* owner = chest->GetOwner();
    chest->GetStateMachine()->GetCurrentState()->QueueAction(
        new AlignAction(quat::Identity(), owner->GetComponent<CoTransform>()->GetWorldPosition(), seconds, owner));
  }
  static std::string State(CoTreasure* chest) { return chest->GetStateName().Text(); }
  // Gives "none" until both variables exist, which is how a test sees that no text has been shown
  // yet. The time is cut to a whole number, so 3.0 reads as "for 3".
  std::string DialogBar() const {
    FlashMovie* movie = hud->GetHUDMovie();
    if (movie == nullptr) return "no movie";
    const FlashValue* text = movie->GetVariable(Name::Intern("dialogBarText"));
    const FlashValue* time = movie->GetVariable(Name::Intern("dialogBarTime"));
    if (text == nullptr || time == nullptr) return "none";
    return text->text + " for " + std::to_string(int(time->number));
  }

  RsRef<InventoryItemResource> prize;
  Entity* hero = nullptr;
  LVHUD* hud = nullptr;
  std::unique_ptr<FlashMovieManager> movies;
};

TEST_F(TreasureTest, TheChestsDefaultsAndAttributes) {
  CoTreasure* chest = Chest();
  EXPECT_TRUE(chest->AllowEnemy);
  EXPECT_EQ(chest->HUDAnimationName, Name::Intern("Pickup"));
  EXPECT_EQ(State(chest), "CoTreasure::Closed");
  const Array<Attribute*>* own = CoTreasure::GetAttributes();
  // The chest's list includes the inherited attributes, so the expected count is the base's plus
  // the seven named below. Adding an attribute to the chest means changing both the number and the
  // list.
  const u32 base = CoInteraction::GetAttributes()->Count();
  ASSERT_EQ(own->Count(), base + 7);
  for (const char* name : {"Prize", "OpenedAnim", "ClosedAnim", "OpeningAnim", "OpeningEffect", "PlayerGotItemAnim",
                           "PlayerGotItemEffect"}) {
    bool found = false;
    for (const Attribute* attribute : *own) found = found || attribute->Name == Name::Intern(name);
    EXPECT_TRUE(found) << name;
  }
}

TEST_F(TreasureTest, HitsRestartsWithinASecondAndChestsThatAreNotClosedAreRefused) {
  CoTreasure* chest = Chest();
  EXPECT_FALSE(chest->CanInteract(hero, 1.0f, true)) << "a hit";
  ASSERT_TRUE(chest->CanInteract(hero, 1.0f, false));
  chest->Interact(hero);
  // Without the hold the opening could finish before the check. The chest must still be in Opening
  // for the refusal to be for that reason.
  HoldOpening(chest, 5.0f);
  EXPECT_EQ(State(chest), "CoTreasure::Opening");
  EXPECT_FALSE(chest->CanInteract(hero, 1.0f, false)) << "opening";
  // Forcing the state back to Closed removes the state as a reason to refuse, which leaves only
  // the time since the last start.
  chest->GetStateMachine()->SetState(Name::Intern("CoTreasure::Closed"));
  EXPECT_FALSE(chest->CanInteract(hero, 1.0f, false)) << "closed again, but within a second of the start";
  // The world runs at about thirty steps a second, so 31 steps are just over the one second limit.
  Step(31);
  EXPECT_TRUE(chest->CanInteract(hero, 1.0f, false)) << "a second later";
  chest->GetStateMachine()->SetState(Name::Intern("CoTreasure::Opened"));
  EXPECT_FALSE(chest->CanInteract(hero, 1.0f, false)) << "opened";
}

// The whole opening with every handle set: the animations on their
// layers, one rumble, the prize's effect in place of the chest's, the text
// 2 s in for 3 s, the player's effect, the prize, the accomplishment and
// one message.
TEST_F(TreasureTest, AnOpeningPlaysEverythingGivesThePrizeOnceAndTellsTheChestOnce) {
  const RsRef<Effect> prizeEffect = LastingEffect("Fx/Prize");
  // These two fields are set on the item, not on the chest. The chest has to reach them through
  // its Prize handle.
  GetInventoryItem(prize)->TreasureEffect = prizeEffect;
  GetInventoryItem(prize)->StatusBarLineCode = LineCode::Intern("CHESTTESTTEXT");
  LineCodeData line;
  line.SetText("A bag of candy!");
  LineDatabase::Get()->Set(LineCode::Intern("CHESTTESTTEXT"), line);
  CoTreasure* chest = Chest();
  // The handles are bare numbers with no animation registered under them in this test. It checks
  // how the actions are set up and in what order things happen, not a pose.
  chest->OpeningAnim = RsRef<AnimResource>(0x51);
  chest->OpenedAnim = RsRef<AnimResource>(0x53);
  chest->PlayerGotItemAnim = RsRef<AnimResource>(0x55);
  const RsRef<Effect> openingEffect = LastingEffect("Fx/Opening");
  const RsRef<Effect> gotItemEffect = LastingEffect("Fx/GotItem");
  chest->OpeningEffect = openingEffect;
  chest->PlayerGotItemEffect = gotItemEffect;
  EffectManager* effects = EffectManager::Get();
  // The counter is a running total, so the test compares against this value and not against zero.
  const u64 played = effects->GetStats().played;

  worldobjecttest::g_delivered.clear();
  chest->Interact(hero);
  // No step has run since Interact, so the effect, the rumble and the animation checked from here
  // on must have started inside that call.
  EXPECT_EQ(effects->GetStats().played, played + 1);
  ASSERT_NE(Running(prizeEffect), nullptr) << "the prize's effect replaces the chest's";
  EXPECT_EQ(Running(prizeEffect)->GetOwner(), chest->GetOwner());
  ASSERT_EQ(g_chestRumbles.size(), 1u);
  EXPECT_EQ(g_chestRumbles[0].entity, hero);
  EXPECT_FLOAT_EQ(g_chestRumbles[0].duration, 0.2f);
  EXPECT_FLOAT_EQ(g_chestRumbles[0].low, 0.2f);
  EXPECT_FLOAT_EQ(g_chestRumbles[0].high, 0.2f);
  EXPECT_FLOAT_EQ(g_chestRumbles[0].priority, 0.5f);
  // The cast is unchecked and relies on the opening animation being the last child of the root
  // action. That is why it is read before HoldOpening queues another action.
  auto* opening = static_cast<PlayAnimAction*>(chest->GetStateMachine()->GetRootAction().GetLastChild());
  ASSERT_NE(opening, nullptr);
  EXPECT_EQ(opening->priority, s32(kAP_AIAnim));
  EXPECT_EQ(opening->loopCount, 1);
  EXPECT_EQ(opening->blendInTime, 0.0f);
  EXPECT_TRUE(opening->forcePoseUpdate);

  // The hold of 2.5 s outlasts the 2 s delay of the text, so both checks fall within the opening.
  // At thirty steps a second, 58 steps are about 1.93 s and the next 4 bring it to about 2.07 s.
  HoldOpening(chest, 2.5f);
  Step(58);
  EXPECT_EQ(DialogBar(), "none") << "not before 2 s";
  Step(4);
  EXPECT_EQ(DialogBar(), "A bag of candy! for 3");
  EXPECT_EQ(rules->CandyAmount, 0u) << "not before the player's animation";

  // The hold ends after about 75 steps and 62 have run, so 30 more leave some slack. The bound
  // makes a stuck chest fail the next check and not hang the test.
  for (int i = 0; i < 30 && State(chest) == "CoTreasure::Opening"; ++i) Step();
  EXPECT_EQ(State(chest), "CoTreasure::Opened");
  // The player's effect was played, and released with the state it
  // belongs to (its count entry stays).
  EXPECT_EQ(effects->GetStats().played, played + 2);
  EXPECT_NE(effects->GetPlayCounts().Find(gotItemEffect), nullptr) << "the player's effect";
  EXPECT_EQ(effects->GetPlayCounts().Find(openingEffect), nullptr) << "the chest's own never played";
  EXPECT_EQ(rules->CandyAmount, 7u);
  EXPECT_TRUE(rules->HasVividAccomplishment(Name::Intern("TreasureTestChest")));
  EXPECT_EQ(chest->GetInteractor(), nullptr);
  // The message arrives in a later step than the one that sends it. The extra steps would also
  // show a second message or a second prize.
  Step(5);
  EXPECT_EQ(TakeDelivered("TreasureDoneMessage"), std::vector<std::string>{"TreasureDoneMessage TreasureTestChest"});
  EXPECT_EQ(rules->CandyAmount, 7u) << "given once";
}

// With the player's animation the prize comes one post-update later than
// without it.
TEST_F(TreasureTest, ThePlayersAnimationDelaysThePrizeByOnePostUpdate) {
  std::vector<int> givenAt;
  // Each run needs its own name, because a chest whose name is already recorded as an
  // accomplishment opens silently and gives nothing.
  for (bool withAnim : {false, true}) {
    CoTreasure* chest = Chest(withAnim ? "TreasureTestAnimated" : "TreasureTestPlain");
    if (withAnim) chest->PlayerGotItemAnim = RsRef<AnimResource>(0x55);
    rules->CandyAmount = 0;
    chest->Interact(hero);
    int step = 0;
    // The counter goes up after each step, so a prize given in the very first step yields 1. If no
    // prize comes, the loop stops at 20.
    for (; step < 20 && rules->CandyAmount == 0; ++step) Step();
    givenAt.push_back(step);
    // A little over a second, so that the first visit has run out before the same player turns to
    // the next chest.
    Step(35);
  }
  ASSERT_EQ(givenAt.size(), 2u);
  EXPECT_EQ(givenAt[0], 1) << "at the first post-update";
  EXPECT_GT(givenAt[1], givenAt[0]);
}

TEST_F(TreasureTest, AChestRecordedInASavedGameOpensSilentlyOnItsFirstUpdate) {
  // The chest recognises an earlier opening by its entity's name, so the two strings must match
  // and the record must exist before the first update.
  rules->AddVividAccomplishment(Name::Intern("TreasureTestRestored"));
  Entity* entity = Thing("TreasureTestRestored", vec3(0, 0, 1));
  // Added only so that its removal can be observed. It has to be on the entity before the chest
  // updates, which is why the Chest helper is not used here.
  entity->AddComponentOfType(CoEffect::GetStaticType());
  auto* chest = static_cast<CoTreasure*>(CoTreasure::GetStaticType()->CreateObject());
  chest->Prize = prize;
  chest->OpenedAnim = RsRef<AnimResource>(0x53);
  chest->OpeningEffect = LastingEffect("Fx/Opening");
  entity->AddComponent(chest);
  const u64 played = EffectManager::Get()->GetStats().played;
  worldobjecttest::g_delivered.clear();
  // A zero time step shows that the restored state is reached at once, not by playing the opening
  // quickly.
  chest->Update(0.0f);
  EXPECT_EQ(State(chest), "CoTreasure::Opened");
  EXPECT_EQ(entity->GetComponent<CoEffect>(), nullptr) << "its effect removed";
  auto* opened = static_cast<PlayAnimAction*>(chest->GetStateMachine()->GetRootAction().GetLastChild());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->loopCount, -1);
  // Gives anything queued by the update time to appear before the checks that nothing was played,
  // given, rumbled or sent.
  Step(2);
  EXPECT_EQ(EffectManager::Get()->GetStats().played, played);
  EXPECT_EQ(rules->CandyAmount, 0u);
  EXPECT_TRUE(g_chestRumbles.empty());
  EXPECT_TRUE(TakeDelivered("TreasureDoneMessage").empty());
  EXPECT_FALSE(chest->CanInteract(hero, 1.0f, false));
}

TEST_F(TreasureTest, AnInteractorThatGoesDuringTheOpeningEndsItWithNothingGiven) {
  CoTreasure* chest = Chest();
  // A separate entity stands in for the player, so that it can be deleted while the hero remains
  // to test the chest afterwards.
  Entity* visitor = Thing("TreasureTestVisitor", vec3(0, 0, 2));
  visitor->AddComponentOfType(CoInventory::GetStaticType());
  worldobjecttest::g_delivered.clear();
  chest->Interact(visitor);
  HoldOpening(chest, 1.0f);
  // Two steps are far less than the 1 s hold, so the deletion falls in the middle of the opening.
  Step(2);
  visitor->QueueDelete();
  // 40 steps are about 1.3 s, longer than both the hold and the one second pause between starts. A
  // shorter wait would make the last check fail on the pause alone.
  Step(40);
  EXPECT_EQ(State(chest), "CoTreasure::Closed");
  EXPECT_EQ(chest->GetInteractor(), nullptr);
  EXPECT_EQ(rules->CandyAmount, 0u);
  EXPECT_FALSE(rules->HasVividAccomplishment(Name::Intern("TreasureTestChest")));
  EXPECT_TRUE(TakeDelivered("TreasureDoneMessage").empty());
  EXPECT_TRUE(chest->CanInteract(hero, 1.0f, false)) << "ready for the next visitor";
}

TEST_F(TreasureTest, AnOpeningStoppedFromOutsideClosesTheChestForAnotherTry) {
  CoTreasure* chest = Chest();
  worldobjecttest::g_delivered.clear();
  chest->Interact(hero);
  HoldOpening(chest, 1.0f);
  Step(2);
  ASSERT_EQ(State(chest), "CoTreasure::Opening");
  chest->StopInteracting();
  // Again longer than the pause between starts, so that the second try below can be accepted.
  Step(40);
  EXPECT_EQ(State(chest), "CoTreasure::Closed");
  EXPECT_EQ(chest->GetInteractor(), nullptr);
  EXPECT_EQ(rules->CandyAmount, 0u);
  EXPECT_TRUE(TakeDelivered("TreasureDoneMessage").empty()) << "not done: nothing was given";
  ASSERT_TRUE(chest->CanInteract(hero, 1.0f, false)) << "it can be opened again";
  chest->Interact(hero);
  for (int i = 0; i < 40 && State(chest) == "CoTreasure::Opening"; ++i) Step();
  Step(2);
  EXPECT_EQ(State(chest), "CoTreasure::Opened");
  // 7 and not 14: the stopped try added nothing, and the second one paid in full.
  EXPECT_EQ(rules->CandyAmount, 7u);
  EXPECT_EQ(TakeDelivered("TreasureDoneMessage"), std::vector<std::string>{"TreasureDoneMessage TreasureTestChest"});
}

// Chests and doors with unset handles, unknown prototypes and empty tables:
// every step that needs the missing piece is skipped and the rest runs.
TEST_F(TreasureTest, ChestsAndDoorsWithMissingPiecesSkipThoseStepsAndCrashNothing) {
  RegisterCutsceneType();
  CutsceneManager::Create();
  struct Case {
    const char* what;
    bool door;
    bool prize;               // chest: a prize handle
    bool unresolvablePrize;   // chest: a handle of no resource
    bool cutscene;            // door: a null cutscene handle in the list
    const char* prototype;    // door: a supporting actor's prototype
    const char* expected;     // "<state> <messages>"
  };
  const Case cases[] = {
      {"chest with nothing set", false, false, false, false, nullptr, "CoTreasure::Opened 1"},
      {"chest with an unresolvable prize", false, true, true, false, nullptr, "CoTreasure::Opened 1"},
      {"door with a null cutscene", true, false, false, true, nullptr, "CoTrickOrTreat::Idle 1"},
      {"door with an unknown actor prototype", true, false, false, true, "NoSuchPrototype", "CoTrickOrTreat::Idle 1"},
      {"door with empty actor fields", true, false, false, true, "", "CoTrickOrTreat::Idle 1"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh name for each case, so that no chest finds itself recorded by an earlier one.
    const std::string name = "TreasureTestBad" + std::to_string(index++);
    Entity* entity = Thing(name.c_str(), vec3(0, 0, 1));
    worldobjecttest::g_delivered.clear();
    std::string state;
    if (c.door) {
      auto* door = static_cast<CoTrickOrTreat*>(CoTrickOrTreat::GetStaticType()->CreateObject());
      // Neither the enemy rule nor the costume check may refuse the visit, since the case is about
      // the missing piece alone.
      door->AllowEnemy = true;
      door->bPerformOutfitCheck = false;
      // The null handle still counts as an entry. With an empty list the door would refuse the
      // visit before reaching the step under test.
      door->TrickOrTreatCutscenes.PushBack(RsRef<Cutscene>());
      if (c.prototype != nullptr) {
        SupportingActorData actor;
        // An empty prototype string empties the actor's name too, so that case has both fields
        // blank, while the unknown prototype keeps a usable name.
        actor.SupportingActorName = Name::Intern(c.prototype[0] != 0 ? "Someone" : "");
        actor.SupportingActorPrototype = Name::Intern(c.prototype);
        door->SupportingActors.PushBack(actor);
      }
      entity->AddComponent(door);
      door->Interact(hero);
      Step(4);
      state = door->GetStateName().Text();
      state += " " + std::to_string(TakeDelivered("DoneTrickOrTreatMessage").size());
    } else {
      auto* chest = static_cast<CoTreasure*>(CoTreasure::GetStaticType()->CreateObject());
      if (c.prize) chest->Prize = c.unresolvablePrize ? RsRef<InventoryItemResource>(0x7FF1) : prize;
      entity->AddComponent(chest);
      chest->Interact(hero);
      Step(4);
      state = State(chest) + " " + std::to_string(TakeDelivered("TreasureDoneMessage").size());
    }
    EXPECT_EQ(state, c.expected);
    // All cases share one hero, so a player left bound to one chest or door would spoil the next
    // case as well.
    EXPECT_EQ(controller->GetInteractor(), nullptr) << "the player is free again";
  }
}

}  // namespace
