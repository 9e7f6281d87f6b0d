// The player's inventory under the campaign's rules: each item kind's rule
// (candy, bags, stamps, cards, pieces, costumes), the costume records with
// construction, equipping, enabling and disabling, saturating counts and
// the initial inventories.
#include "tests/game/session/wisp_inventory_fixture.h"

using namespace inventorytest;

// ---- Items by kind ----------------------------------------------------------------

TEST_F(WispInventoryTest, EachKindOfItemIsKeptByItsOwnRule) {
  // A record and ownership are separate things: an item can be recorded with a count of 0, which
  // GetItem finds but HasItem denies.
  struct Case {
    const char* alias;
    bool recorded;
    u32 count;
  };
  // All of these go into the same inventory, in this order. The pumpkin head does not complete the
  // pumpkin costume, since its pattern is never added here.
  const Case cases[] = {
      {"BattleItem_Sparkler", true, 0},       // known, not owned
      {"TrickyTreatCard_11", true, 0},        // known, not owned
      {"CandyBag_Small", true, 1},
      {"ZuzirezPiece_PumpkinHead", true, 1},
      {"Candy_SmallAmount", false, 0},        // to the rules' counters
      {"Zuzirez_Pumpkin", false, 0},          // a costume record instead
  };
  for (const Case& c : cases) {
    Add(c.alias);
    EXPECT_EQ(inventory->GetItem(Alias(c.alias)) != nullptr, c.recorded) << c.alias;
    EXPECT_EQ(inventory->GetItemCount(Alias(c.alias)), c.count) << c.alias;
    EXPECT_EQ(inventory->HasItem(Alias(c.alias)), c.count != 0) << c.alias;
  }
  // Of everything added, only the stamp enters the battle item order.
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u);
  EXPECT_NE(inventory->GetZuzirez(Alias("Zuzirez_Pumpkin")), nullptr);
  // The 5 is the amount of the one small candy added above.
  EXPECT_EQ(rules->CandyAmount, 5u);

  // An invalid handle and a name without a resource change nothing.
  const u32 before = inventory->GetItems().Count();
  inventory->AddItem(RsRef<InventoryItemResource>(), true);
  inventory->AddItem(Item("NoSuchItem"), true);
  EXPECT_EQ(inventory->GetItems().Count(), before);
}

// The four amounts are 5, 15, 40 and 7. The first three also trigger feedback at levels 1, 2 and
// 3; the 7 is added to the total without any, which gives 67 candies but only three recorded
// levels.
TEST_F(WispInventoryTest, CandyGoesToTheRulesWithFeedbackOnlyForTheThreeAmounts) {
  for (const char* alias : {"Candy_SmallAmount", "Candy_MediumAmount", "Candy_LargeAmount", "Candy_Odd"}) Add(alias);
  EXPECT_EQ(rules->CandyAmount, 5u + 15u + 40u + 7u);
  EXPECT_EQ(rules->TotalCandyAmount, 67u);
  EXPECT_EQ(g_candyLevels, (std::vector<u32>{1, 2, 3}));
  EXPECT_EQ(inventory->GetItems().Count(), 0u) << "candy is never a record";
}

TEST_F(WispInventoryTest, TheLargestBagWinsAndTiesKeepTheFirstMetInTableOrder) {
  // Its text sets no MaxCandyAmount, so the capacity stays 0 and even an otherwise empty inventory
  // shows no bag.
  Add("Bag_Zero");
  EXPECT_TRUE(inventory->GetCandyBag().IsEmpty()) << "a bag of capacity 0 never wins";
  // B is added before A although both hold 100, so the test cannot take the order of adding for
  // the order of the table.
  Add("Bag_B");
  Add("Bag_A");
  const CoInventory::ItemTable& table = inventory->GetItems();
  Name first;
  // The expected winner is worked out from the table itself: the first used slot with capacity
  // 100. Bag_Zero's slot is passed over because its capacity differs.
  for (u32 i = 0; i < table.Capacity() && first.IsEmpty(); ++i)
    if (table.IsUsed(i) && table.ValueAt(i).MaxCandyAmount == 100) first = table.KeyAt(i);
  EXPECT_EQ(inventory->GetCandyBag(), first);
  EXPECT_EQ(inventory->GetCandyBagCapacity(), 100u);

  Add("CandyBag_Large");
  EXPECT_EQ(inventory->GetCandyBag(), Alias("CandyBag_Large"));
  // The large bag's 200 beats the 100 of both earlier bags, although it came last.
  EXPECT_EQ(inventory->GetCandyBagCapacity(), 200u);
  EXPECT_TRUE(inventory->ApplyCandyBagProp(holder));
  EXPECT_FALSE(inventory->ApplyCandyBagProp(nullptr));
  // A companion that joins gets the bag's prop too.
  EXPECT_TRUE(CoInventory::DressCompanion(Spawn("Goat"), inventory));
  EXPECT_FALSE(CoInventory::DressCompanion(Spawn("Goat"), nullptr));
}

// The stamp's amount is followed through every way of changing it: 0 when first added, 1 by
// AddBattleItem, 2 by a second AddItem, then 1 and gone by the two removals.
TEST_F(WispInventoryTest, StampsAreListedFirstThenOwnedAndUnlockedByLevel) {
  Add("BattleItem_Sparkler");
  const InventoryItem* stamp = inventory->GetItem(Alias("BattleItem_Sparkler"));
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->CurrentAmount, 0u);
  EXPECT_TRUE(stamp->ItemNew);
  // Unlocking goes by level alone: the stamp is unlocked here while its amount is still 0.
  inventory->UnlockBattleItemsForLevel();
  EXPECT_TRUE(inventory->IsBattleItemUnlocked(Alias("BattleItem_Sparkler"))) << "unlock level 1, player level 1";

  inventory->AddBattleItem(Alias("BattleItem_Sparkler"));
  EXPECT_TRUE(inventory->HasItem(Alias("BattleItem_Sparkler")));
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BattleStamps"));
  // Unlike AddItem, this call takes only an alias and creates no record, so an alias that was
  // never listed stays unknown.
  inventory->AddBattleItem(Alias("BattleItem_Unknown"));
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Unknown")), nullptr) << "a stamp without a record is not added";

  // For a stamp that already has a record this raises the amount, and the order list gets no
  // second entry.
  Add("BattleItem_Sparkler");
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 2u);
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u);

  // Equipping per member key: an unknown stamp is ignored, the empty alias
  // unequips.
  EXPECT_TRUE(inventory->GetEquippedBattleItem(Alias("Vessa")).IsEmpty());
  // The key is just a name: no entity called Vessa exists in this test.
  inventory->EquipBattleItem(Alias("Vessa"), Alias("BattleItem_Sparkler"));
  inventory->EquipBattleItem(Alias("Vessa"), Alias("BattleItem_Unknown"));
  EXPECT_EQ(inventory->GetEquippedBattleItem(Alias("Vessa")), Alias("BattleItem_Sparkler"));
  inventory->EquipBattleItem(Alias("Vessa"), Name());
  EXPECT_TRUE(inventory->GetEquippedBattleItem(Alias("Vessa")).IsEmpty());

  // From 2 to 1 the record stays. The next removal reaches 0 and erases it, which differs from a
  // freshly listed stamp, whose record exists with amount 0.
  inventory->RemoveItem(Alias("BattleItem_Sparkler"), 1);
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 1u);
  inventory->RemoveItem(Alias("BattleItem_Sparkler"), 1);
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Sparkler")), nullptr);
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u) << "the order list keeps the alias";
}

// One more than 0xFFFFFFFF would wrap to 0, and a count of 0 means not owned. Both ways of
// counting up are tried: AddItem for the piece and AddBattleItem for the stamp.
TEST_F(WispInventoryTest, CountsStopAtTheLargestValueInsteadOfWrappingToUnowned) {
  Add("ZuzirezPiece_PumpkinHead");
  Add("BattleItem_Sparkler");
  // GetItem gives access to the stored record itself, so the amount can be set directly. This
  // relies on the two additions above having created the records.
  inventory->GetItem(Alias("ZuzirezPiece_PumpkinHead"))->CurrentAmount = 0xFFFFFFFFu;
  inventory->GetItem(Alias("BattleItem_Sparkler"))->CurrentAmount = 0xFFFFFFFFu;
  Add("ZuzirezPiece_PumpkinHead");
  inventory->AddBattleItem(Alias("BattleItem_Sparkler"));
  EXPECT_EQ(inventory->GetItemCount(Alias("ZuzirezPiece_PumpkinHead")), 0xFFFFFFFFu);
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 0xFFFFFFFFu);
}

// The piece is added twice and appears twice. The card is added once, which leaves its amount at
// 0, and is still listed. Costumes appear once each.
TEST_F(WispInventoryTest, AliasesByCategoryRepeatOwnedUnitsAndListEveryCardAndCostumeOnce) {
  Add("ZuzirezPiece_PumpkinHead");
  Add("ZuzirezPiece_PumpkinHead");
  Add("TrickyTreatCard_11");
  Add("Zuzirez_A");
  Add("Zuzirez_C");
  struct Case {
    InventoryItemType kind;
    std::vector<Name> aliases;
  };
  // The order of the aliases is compared too. kIIT_Num is no item's kind and gives an empty list.
  const Case cases[] = {
      {kIIT_ZuzirezPiece, {Alias("ZuzirezPiece_PumpkinHead"), Alias("ZuzirezPiece_PumpkinHead")}},
      {kIIT_TrickyTreatCard, {Alias("TrickyTreatCard_11")}},
      {kIIT_Zuzirez, {Alias("Zuzirez_A"), Alias("Zuzirez_C")}},
      {kIIT_Num, {}},
  };
  for (const Case& c : cases) {
    // A new array for each case, so that names from the case before cannot mix in.
    Array<Name> out;
    inventory->GetAliasesByCategory(c.kind, out);
    EXPECT_EQ(std::vector<Name>(out.begin(), out.end()), c.aliases) << c.kind;
  }
}

// ---- Cards ---------------------------------------------------------------------------

TEST_F(WispInventoryTest, CompletingTheCardsGivesTheBlackCatOnceWithTwoFanfares) {
  // The cat's record has to exist before the cards can give it. Its text makes it disabled and
  // does not make it acquired.
  Add("Zuzirez_BlackCat");
  ASSERT_TRUE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  // A card added once is known with amount 0, and only the second time does it count as owned. So
  // 27 is missing here, while 11 and 50, added twice each, are owned.
  Add("TrickyTreatCard_27");
  Add("TrickyTreatCard_11");
  Add("TrickyTreatCard_11");
  Add("TrickyTreatCard_50");
  Add("TrickyTreatCard_50");
  EXPECT_FALSE(inventory->HasZuzirez(Alias("Zuzirez_BlackCat"))) << "card 27 is known, not owned";
  EXPECT_EQ(inventory->GetMissingTrickyTreatCard(), Name()) << "card 27 is unique";

  // Taken just before the deciding card, so the checks below count only what that card causes.
  const u32 unlocks = rules->GetUnlockCount();
  // The second 27 makes it owned and completes the set. The cat is then acquired, enabled and put
  // on in a single AddItem call.
  Add("TrickyTreatCard_27");
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_BlackCat")));
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_BlackCat"));
  EXPECT_EQ(Fanfares(), 2u) << "one by the construction, one by the card rule";
  // "Achv_TrickyTreatCards", then the bobbing cards, all owned now.
  EXPECT_EQ(rules->GetUnlockCount(), unlocks + 2);
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BobbingForApples"));

  // With the cat already owned, one more card brings no further fanfare. The unlock count still
  // rises, because it includes repeated unlocks of the same achievement.
  Add("TrickyTreatCard_11");
  EXPECT_EQ(Fanfares(), 2u);
  EXPECT_EQ(rules->GetUnlockCount(), unlocks + 3) << "only the bobbing cards again";
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BobbingForApples"));
}

TEST_F(WispInventoryTest, OnlyTheThreeBobbingCardsUnlockTheBobbingAchievement) {
  struct Case {
    std::vector<const char*> cards;  // each given twice: known, then owned
    bool unlocks;
  } cases[] = {
      {{}, false},
      {{"TrickyTreatCard_11", "TrickyTreatCard_27"}, false},
      {{"TrickyTreatCard_11", "TrickyTreatCard_27", "TrickyTreatCard_50"}, true},
  };
  for (const Case& c : cases) {
    // Each case gets a new entity, so cards do not carry over from one case to the next. From here
    // Add fills this inventory, while holder and listener still belong to the first entity.
    inventory = Get<CoInventory>(Spawn("Holder"));
    ASSERT_NE(inventory, nullptr);
    for (const char* card : c.cards) {
      Add(card);
      Add(card);
    }
    // This first addition comes before the count is taken, so any unlock it causes is left out of
    // the comparison.
    Add("BattleItem_Sparkler");
    const u32 unlocks = rules->GetUnlockCount();
    // The stamp is only a neutral trigger: adding an item of any kind checks the cards. The
    // addition brings 0 unlocks while a card is missing and 1 when all three are owned.
    Add("BattleItem_Sparkler");
    EXPECT_EQ(rules->GetUnlockCount(), unlocks + (c.unlocks ? 1 : 0)) << c.cards.size() << " cards";
    if (c.unlocks) {
      EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BobbingForApples"));
    }
  }
}

// ---- Costumes ---------------------------------------------------------------------------

TEST_F(WispInventoryTest, TheLastPieceBuildsTheRecipeAndPutsItOnOnce) {
  // The costume arrives as a record that is not acquired, waiting for its pieces.
  Add("Zuzirez_Pumpkin");
  const Zuzirez* pumpkin = inventory->GetZuzirez(Alias("Zuzirez_Pumpkin"));
  ASSERT_NE(pumpkin, nullptr);
  EXPECT_EQ(pumpkin->ActivePower, kAPT_Lure) << "an active power is Lure whatever eActivePower says";
  EXPECT_FALSE(pumpkin->Acquired);
  // The recipe asks for the head and the pattern, so with one of the two nothing is built and no
  // message is sent.
  Add("ZuzirezPiece_PumpkinHead");
  EXPECT_FALSE(inventory->HasZuzirez(Alias("Zuzirez_Pumpkin")));
  EXPECT_TRUE(listener.entities.empty());

  // Taken before the last piece, so that exactly one new swap sound can be checked.
  const u32 sounds = SwapSounds();
  // This one call builds the costume, puts it on, sends one change message, plays one sound,
  // starts one celebration and unlocks the pumpkin achievement.
  Add("ZuzirezPattern_Pumpkin");
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_Pumpkin")));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_Pumpkin"));
  EXPECT_EQ(outfit->GetCostumeAlias(), Alias("Zuzirez_Pumpkin"));
  EXPECT_EQ(outfit->GetCurrentOutfit(), O("Outfits/Pumpkin"));
  EXPECT_EQ(listener.entities, std::vector<Entity*>{holder});
  EXPECT_EQ(SwapSounds(), sounds + 1);
  EXPECT_EQ(Fanfares(), 1u);
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_PumpkinZuzirez"));
  EXPECT_EQ(inventory->GetItemCount(Alias("ZuzirezPiece_PumpkinHead")), 1u) << "pieces are not used up";
}

// Building may be set off from either side: here the piece is owned first and the recipe comes
// second. The result must be the same for both values of celebrate.
TEST_F(WispInventoryTest, ARecipeWhosePiecesAreOwnedIsBuiltWhenAdded) {
  for (bool celebrate : {false, true}) {
    SCOPED_TRACE(celebrate);
    Entity* other = Spawn("Holder");
    CoInventory* fresh = Get<CoInventory>(other);
    CoPlayerCelebration* party = Get<CoPlayerCelebration>(other);
    // A local listener, because the fixture's own hears only the first holder. It is removed
    // before the pass ends, since the entity outlives it.
    ZuzirezListener heard;
    other->AddListener(&heard);
    fresh->AddItem(Item("ZuzirezPiece_PumpkinHead"), celebrate);
    fresh->AddItem(Item("Zuzirez_Recipe"), celebrate);
    other->RemoveListener(&heard);
    EXPECT_TRUE(fresh->HasZuzirez(Alias("Zuzirez_Recipe")));
    EXPECT_EQ(fresh->GetEquippedZuzirezAlias(), Alias("Zuzirez_Recipe"));
    // The same sum as Fanfares, started plus waiting, taken for this entity.
    EXPECT_EQ(heard.celebrations + party->GetPendingKinds().Count(), 1u) << "a recipe added is always celebrated";
  }
}

TEST_F(WispInventoryTest, EquippingNeedsAnAcquiredEnabledCostumeAndTheEmptyNameRestoresTheDefault) {
  Add("Zuzirez_A");
  Add("Zuzirez_Recipe");
  Add("Zuzirez_BlackCat");
  const u32 sounds = SwapSounds();
  // Four reasons for refusal: the recipe is not acquired because its piece is missing, the cat is
  // disabled, the third has no record, and the empty name finds nothing to take off.
  for (const char* refused : {"Zuzirez_Recipe", "Zuzirez_BlackCat", "Zuzirez_Unknown", ""}) {
    inventory->EquipZuzirez(Alias(refused));
    EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty()) << refused;
  }
  EXPECT_TRUE(listener.entities.empty());
  EXPECT_EQ(SwapSounds(), sounds);

  // The second call asks for what is already worn, so one message and one sound are expected from
  // the two calls.
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_EQ(listener.entities.size(), 1u) << "the worn costume again changes nothing";
  EXPECT_EQ(SwapSounds(), sounds + 1);
  EXPECT_EQ(inventory->GetEquippedZuzirez(), inventory->GetZuzirez(Alias("Zuzirez_A")));

  // Taking the costume off restores the outfit and clears the alias on the outfit component as
  // well, yet stays silent: neither the messages nor the sounds increase.
  inventory->EquipZuzirez(Name());
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_EQ(outfit->GetCurrentOutfit(), O("Outfits/Default"));
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_EQ(listener.entities.size(), 1u) << "taking a costume off sends no message";
  EXPECT_EQ(SwapSounds(), sounds + 1);
}

namespace {
// The hook functions below capture nothing, so the test steers them and counts their calls through
// these variables.
bool g_powerActive = false;
bool g_powerMayEnd = false;
u32 g_powerEnds = 0;
u32 g_targetRefreshes = 0;
}  // namespace

TEST_F(WispInventoryTest, ACostumePowerThatCannotEndBlocksTheChange) {
  InventoryHooks hooks;
  // SetInventoryHooks replaces the whole set, so the fixture's candy recorder is not installed
  // during this test.
  hooks.isZuzirezPowerActive = [](Entity*) { return g_powerActive; };
  hooks.canEndZuzirezPower = [](Entity*) { return g_powerMayEnd; };
  hooks.endZuzirezPower = [](Entity*) { ++g_powerEnds; };
  hooks.refreshAbilityTargets = [](Entity*) { ++g_targetRefreshes; };
  SetInventoryHooks(hooks);
  // The variables keep their values between tests, so each one is set again here.
  g_powerActive = true;
  g_powerMayEnd = false;
  g_powerEnds = g_targetRefreshes = 0;
  Add("Zuzirez_A");
  // The power is active and may not end: the change is refused before the outfit is touched, and
  // no targets are refreshed.
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_EQ(g_targetRefreshes, 0u);

  // Now the same call goes through: the power is ended once, the costume is put on and the targets
  // are refreshed once.
  g_powerMayEnd = true;
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_A"));
  EXPECT_EQ(g_powerEnds, 1u);
  EXPECT_EQ(g_targetRefreshes, 1u);
}

// When a worn costume is disabled, each wearer needs a replacement that is enabled, allowed for
// that wearer and not worn by another. Who wears what therefore decides the outcome at each step.
TEST_F(WispInventoryTest, DisablingAWornCostumeMovesWearersToTheNextFreeOne) {
  for (const char* alias : {"Zuzirez_A", "Zuzirez_B", "Zuzirez_C", "Zuzirez_D"}) Add(alias);
  Entity* goat = Spawn("Goat");
  rules->AddCompanion(Alias("Goat"));
  ASSERT_EQ(rules->GetCompanion(0), goat);
  // The goat is dressed directly on its outfit component, which is enough for C to count as taken.
  Get<CoOutfit>(goat)->ApplyOutfit(O("Outfits/Other"), Alias("Zuzirez_C"));
  inventory->EquipZuzirez(Alias("Zuzirez_A"));

  // B is the player's only, C the goat's: D is left.
  inventory->SetZuzirezDisabled(Alias("Zuzirez_A"), true);
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_D"));

  // Nothing is left for the goat: his default outfit.
  inventory->SetZuzirezDisabled(Alias("Zuzirez_C"), true);
  EXPECT_TRUE(Get<CoOutfit>(goat)->GetCostumeAlias().IsEmpty());
  EXPECT_EQ(Get<CoOutfit>(goat)->GetCurrentOutfit(), O("Outfits/Default"));

  // And with every costume disabled the player is back in the default.
  inventory->SetAllZuzirezsDisabled(true);
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_EQ(outfit->GetCurrentOutfit(), O("Outfits/Default"));
}

TEST_F(WispInventoryTest, DisablingNoCostumeChangesNothingForThoseWearingNone) {
  for (const char* alias : {"Zuzirez_A", "Zuzirez_C"}) Add(alias);
  Entity* goat = Spawn("Goat");
  rules->AddCompanion(Alias("Goat"));
  inventory->EquipZuzirez(Name());
  ASSERT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  ASSERT_TRUE(Get<CoOutfit>(goat)->GetCostumeAlias().IsEmpty());
  // The empty name equals the alias of those who wear nothing. Matching it would treat them as
  // wearers of a disabled costume and dress them in A or C, which are both free.
  inventory->SetZuzirezDisabled(Name(), true);
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_TRUE(Get<CoOutfit>(goat)->GetCostumeAlias().IsEmpty());
}

TEST_F(WispInventoryTest, EnablingAllKeepsTheBlackCatDisabledUntilItIsAcquired) {
  Add("Zuzirez_A");
  Add("Zuzirez_BlackCat");
  // This disables A as well, so the call after it has one costume to enable and one to leave
  // alone.
  inventory->SetAllZuzirezsDisabled(true);
  inventory->SetAllZuzirezsDisabled(false);
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_A")));
  EXPECT_TRUE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  // Only after this does enabling all reach the cat, so the order of these two calls matters.
  inventory->AcquireAllZuzirezs();
  inventory->SetAllZuzirezsDisabled(false);
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
}

TEST_F(WispInventoryTest, FiveWornCostumesAreALotOfCostumes) {
  for (const char* alias : {"Zuzirez_A", "Zuzirez_B", "Zuzirez_C", "Zuzirez_D"}) Add(alias);
  // A is acquired already, so constructing it again leaves the number of acquired costumes at
  // four, which is not enough.
  inventory->ConstructZuzirez(Alias("Zuzirez_A"), false);
  EXPECT_NE(rules->GetLastUnlocked(), Alias("Achv_LotsOZuzirezs"));
  // The piece comes first, so the recipe is built as soon as it is added and becomes the fifth.
  Add("ZuzirezPiece_PumpkinHead");
  Add("Zuzirez_Recipe");
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_LotsOZuzirezs"));
}

// ---- Attaching -----------------------------------------------------------------------

TEST_F(WispInventoryTest, TheDownloadableCampaignGivesItsInitialItemsFirst) {
  // Set before the component is attached, because the initial items are handed out at that moment.
  rules->IsDLCGame = true;
  // Created on its own so that its lists can be filled before AddComponent reads them. Adding to
  // them later would be too late for the initial items.
  auto* fresh = static_cast<CoInventory*>(CoInventory::GetStaticType()->CreateObject());
  fresh->InitialDLCInventory.PushBack(Item("BattleItem_Dlc"));
  fresh->InitialInventory.PushBack(Item("BattleItem_Sparkler"));
  fresh->InitialInventory.PushBack(Item("CandyBag_Small"));
  // The goat's prototype has no inventory, so the one attached below is its only one.
  Entity* other = Spawn("Goat");
  other->AddComponent(fresh);
  ASSERT_EQ(fresh->GetBattleItemOrder().Count(), 2u);
  // The downloadable stamp takes place 0 and the ordinary one place 1. The bag was given too but
  // is no stamp, so the count stays at 2.
  EXPECT_EQ(fresh->GetBattleItemOrder()[0], Alias("BattleItem_Dlc"));
  EXPECT_EQ(fresh->GetBattleItemOrder()[1], Alias("BattleItem_Sparkler"));
  EXPECT_EQ(fresh->GetCandyBag(), Alias("CandyBag_Small"));
  EXPECT_TRUE(fresh->IsBattleItemUnlocked(Alias("BattleItem_Sparkler")));
  EXPECT_FALSE(fresh->IsBattleItemUnlocked(Alias("BattleItem_Dlc"))) << "unlock level 9";
}
