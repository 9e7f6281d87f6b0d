// The inventory's save text: what it holds and in which form, the round
// trip, the power corrections of older saves, texts that do not read, and
// the merge of the main campaign's inventory into the second campaign's.
#include <string>

#include "tests/game/session/wisp_inventory_fixture.h"
#include "tests/support/log_capture.h"

using namespace inventorytest;

namespace {

// Inventories are compared here mostly through their save text: two equal texts mean equal items,
// costumes, equipped stamps and orders. That is how the tests show that a refused read changed
// nothing.
class InventorySaveTextTest : public WispInventoryTest {
protected:
  // A second inventory, on an entity of its own.
  CoInventory* Other() {
    // Spawned on first use, so a test that needs one inventory gets no second entity. Later calls
    // return the same inventory, which is why repeated Give(Other(), ...) calls fill one and the
    // same holder.
    if (other == nullptr) other = Get<CoInventory>(Spawn("Holder"));
    return other;
  }
  // Built from pointer and length, so a zero byte in the text would be compared too instead of
  // ending the string. The result is a copy and outlives the local String.
  static std::string Text(const CoInventory* from) {
    String text;
    from->WriteSaveText(text);
    return std::string(text.CStr(), text.Length());
  }
  void Give(CoInventory* to, const char* alias) { to->AddItem(Item(alias), false); }

  CoInventory* other = nullptr;
};

}  // namespace

TEST_F(InventorySaveTextTest, TheTextIsOneBlockOfTheTwoTablesTheEquippedStampsAndBothOrders) {
  // The record is made by hand with just a type and an alias. All other values in the expected
  // text are therefore what a fresh record and AddItemRecord supply, such as CurrentAmount=1 and
  // SellerCount=1.
  InventoryItem lantern;
  lantern.ItemType = kIIT_VividItem;
  lantern.ItemAlias = Alias("Lantern");
  // With one item and nothing else, the rest of the block shows its empty forms: {} for the
  // costume table and the equipped stamps, [] for each of the two orders.
  inventory->AddItemRecord(Alias("Lantern"), false, lantern);
  // Attributes in the list's Name order, the writer's own forms (bools as
  // 0 and 1, empty texts and handles bare), ";" after every value.
  EXPECT_EQ(Text(inventory),
            "{{Lantern=InventoryItem{ActionUITextPair=<,>;MaxCandyAmount=0;IsDLC=0;CurrentAmount=1;"
            "ItemType=kIIT_VividItem;UIDesc=;ItemAlias=Lantern;PailStance=@;bUnique=0;IDNumber=0;Unlocked=0;UIHint=;"
            "Prototype=;UIName=;SellerCount=1;UnlockLevel=0;ItemNew=1;Cost=0;};};{};{};[];[];}");
}

// One inventory gets a value in each part of the text, then a second one, already dressed and
// holding a bag, reads it. The old contents of the reader must go, while the costume it wears
// stays on.
TEST_F(InventorySaveTextTest, WritingAndReadingGivesEqualRecordsListsAndBagAndKeepsTheWornCostume) {
  Add("BattleItem_Sparkler");
  Add("BattleItem_Dlc");
  inventory->AddBattleItem(Alias("BattleItem_Sparkler"));
  // Written straight into the record, as no call in this test unlocks a stamp; the flag has to
  // reach the copy through the text.
  inventory->GetItem(Alias("BattleItem_Sparkler"))->Unlocked = true;
  inventory->GetItem(Alias("BattleItem_Dlc"))->SellerCount = 7;
  inventory->EquipBattleItem(Alias("Corrum"), Alias("BattleItem_Sparkler"));
  Add("ZuzirezPiece_PumpkinHead");
  Add("ZuzirezPiece_PumpkinHead");
  Add("CandyBag_Small");
  Add("CandyBag_Large");
  Add("TrickyTreatCard_11");
  Add("Zuzirez_A");
  Add("Zuzirez_BlackCat");
  // A costume is disabled so that the flag differs from that of the other costumes when it is
  // checked after the read.
  inventory->SetZuzirezDisabled(Alias("Zuzirez_A"), true);
  // The flags are cleared before the last card is added, so the loop below compares both values of
  // ItemNew: false for the earlier items and true for TrickyTreatCard_27. Moving this line down
  // would leave one value untested.
  inventory->ClearAllNewItemFlags();
  Add("TrickyTreatCard_27");
  const std::string saved = Text(inventory);

  CoInventory* copy = Other();
  // The reader starts with contents of its own. Zuzirez_C must vanish from its table and Bag_A
  // must give way to CandyBag_Large, so a read that merely added to the old tables would fail.
  Give(copy, "Zuzirez_C");
  Give(copy, "Bag_A");
  copy->EquipZuzirez(Alias("Zuzirez_C"));
  ASSERT_TRUE(copy->ReadSaveText(String(saved.c_str())));

  // Equal counts, together with each saved alias being found below, prove that the copy holds the
  // same set of items and no leftover of its own.
  ASSERT_EQ(copy->GetItems().Count(), inventory->GetItems().Count());
  const CoInventory::ItemTable& items = inventory->GetItems();
  // The table is walked by slot up to its capacity, not its count, because used slots may have
  // gaps between them.
  for (u32 i = 0; i < items.Capacity(); ++i) {
    if (!items.IsUsed(i)) continue;
    // Hides the save text of the same name inside this loop; after the loop `saved` is the text
    // again.
    const InventoryItem& saved = items.ValueAt(i);
    const char* alias = items.KeyAt(i).Text();
    const InventoryItem* read = copy->GetItem(items.KeyAt(i));
    ASSERT_NE(read, nullptr) << alias;
    EXPECT_EQ(read->ItemType, saved.ItemType) << alias;
    EXPECT_EQ(read->CurrentAmount, saved.CurrentAmount) << alias;
    EXPECT_EQ(read->ItemNew, saved.ItemNew) << alias;
    EXPECT_EQ(read->SellerCount, saved.SellerCount) << alias;
    EXPECT_EQ(read->Unlocked, saved.Unlocked) << alias;
    EXPECT_EQ(read->MaxCandyAmount, saved.MaxCandyAmount) << alias;
    EXPECT_STREQ(read->ActionUITextPair.a.CStr(), saved.ActionUITextPair.a.CStr()) << alias;
  }
  EXPECT_EQ(copy->GetItemCount(Alias("BattleItem_Sparkler")), 1u);
  EXPECT_TRUE(copy->IsBattleItemUnlocked(Alias("BattleItem_Sparkler")));
  EXPECT_EQ(copy->GetItem(Alias("BattleItem_Dlc"))->SellerCount, 7u);
  EXPECT_EQ(copy->GetEquippedBattleItem(Alias("Corrum")), Alias("BattleItem_Sparkler"));
  EXPECT_EQ(copy->GetBattleItemOrder().Count(), 2u);
  // An ASSERT, since the loop below indexes both lists with one counter and would run past the
  // shorter one.
  ASSERT_EQ(copy->GetZuzirezOrder().Count(), inventory->GetZuzirezOrder().Count());
  for (u32 i = 0; i < copy->GetZuzirezOrder().Count(); ++i)
    EXPECT_EQ(copy->GetZuzirezOrder()[i], inventory->GetZuzirezOrder()[i]);
  EXPECT_TRUE(copy->IsZuzirezDisabled(Alias("Zuzirez_A")));
  EXPECT_EQ(copy->GetZuzirez(Alias("Zuzirez_A"))->Outfit, O("Outfits/Pumpkin"));
  EXPECT_EQ(copy->GetZuzirez(Alias("Zuzirez_C")), nullptr) << "the tables are replaced";
  EXPECT_EQ(copy->GetCandyBag(), Alias("CandyBag_Large"));
  EXPECT_EQ(copy->GetCandyBagCapacity(), 200u);
  EXPECT_EQ(copy->GetEquippedZuzirezAlias(), Alias("Zuzirez_C")) << "the rules dress the party themselves";
  // Equal inventories write equal bytes: a second reader of the text writes
  // what the first does.
  CoInventory* second = Get<CoInventory>(Spawn("Holder"));
  // The second reader starts empty, while the first held a costume and a bag. Equal output shows
  // that what a reader held or wore before leaves no trace in its text.
  ASSERT_TRUE(second->ReadSaveText(String(saved.c_str())));
  EXPECT_EQ(Text(second), Text(copy));
}

// The correction depends on both the alias and the saved power. Zuzirez_A gets the lure when it
// has a power whose value is kAPT_Num; kAPT_Eye stays, and so does a costume saved with no power.
// Zuzirez_FrenchFries reads back with the lure in both of its cases, even when saved with
// kAPT_Eye.
TEST_F(InventorySaveTextTest, CostumesSavedWithoutTheirPowerReadBackWithTheLure) {
  // The first two values after the alias go into the saved record, the last two are expected after
  // reading.
  struct Case {
    const char* alias;
    bool hasPower;
    ActivePowerType power;
    bool readHasPower;
    ActivePowerType readPower;
  };
  const Case cases[] = {
      {"Zuzirez_A", true, kAPT_Num, true, kAPT_Lure},
      {"Zuzirez_A", true, kAPT_Eye, true, kAPT_Eye},
      {"Zuzirez_A", false, kAPT_Num, false, kAPT_Num},
      {"Zuzirez_FrenchFries", false, kAPT_Num, true, kAPT_Lure},
      {"Zuzirez_FrenchFries", true, kAPT_Eye, true, kAPT_Lure},
  };
  for (const Case& c : cases) {
    // A new source for each case keeps the text down to one costume. The reading inventory is
    // reused, which works because a read replaces its tables.
    CoInventory* source = Get<CoInventory>(Spawn("Holder"));
    Give(source, c.alias);
    Zuzirez* record = source->GetZuzirez(Alias(c.alias));
    ASSERT_NE(record, nullptr) << c.alias;
    // Overwritten after the costume is added, so the text carries the power of the case and not
    // the one the item brought along.
    record->bHasActivePower = c.hasPower;
    record->ActivePower = c.power;
    ASSERT_TRUE(inventory->ReadSaveText(String(Text(source).c_str()))) << c.alias;
    const Zuzirez* read = inventory->GetZuzirez(Alias(c.alias));
    ASSERT_NE(read, nullptr) << c.alias;
    EXPECT_EQ(read->bHasActivePower, c.readHasPower) << c.alias << " " << c.hasPower << " " << c.power;
    EXPECT_EQ(read->ActivePower, c.readPower) << c.alias << " " << c.hasPower << " " << c.power;
  }
}

// A text the reader finds an error in used to be applied up to the error,
// over tables already emptied: the player lost what followed.
TEST_F(InventorySaveTextTest, ATextWithAnErrorChangesNothingAndAnswersFalse) {
  // An item, a bag and a costume put something into both tables, so emptying either of them would
  // show in the text.
  Add("ZuzirezPiece_PumpkinHead");
  Add("CandyBag_Small");
  Add("Zuzirez_A");
  const std::string before = Text(inventory);

  Give(Other(), "BattleItem_Sparkler");
  Give(Other(), "Zuzirez_C");
  const std::string good = Text(Other());
  // The brace is part of the search, so the match is the start of the costume table and not a
  // mention of the alias elsewhere. The cut texts below depend on this position.
  const size_t costumes = good.find("{Zuzirez_C=");  // the costume table's "{"
  ASSERT_NE(costumes, std::string::npos);
  // The first three are no save block at all; the others are damaged copies of a good one. Those
  // built from the part before `costumes` hold a complete item table and go wrong after it, so
  // they catch a reader that applies one table before it has read the next.
  const std::string texts[] = {
      "",
      "   ",
      "Inventory{Items=[Rope];Costumes=[<Cape,true,false,@Outfits/Other>];Owned=[Cape];}",
      good.substr(0, good.size() / 2),
      good.substr(0, costumes),
      good.substr(0, costumes) + "Cape=Zuzirez{Acquired=true;}",
      good.substr(0, costumes) + "[Cape]" + good.substr(costumes),
  };
  LogCapture quiet;
  for (const std::string& text : texts) {
    EXPECT_FALSE(inventory->ReadSaveText(String(text.c_str()))) << "read: " << text;
    // Compared after each call, so a change is blamed on the read or the merge that made it.
    EXPECT_EQ(Text(inventory), before) << "read: " << text;
    EXPECT_FALSE(inventory->MergeSaveText(String(text.c_str()))) << "merge: " << text;
    EXPECT_EQ(Text(inventory), before) << "merge: " << text;
  }
  // Checked apart from the text, because the text has no entry for the chosen bag.
  EXPECT_EQ(inventory->GetCandyBag(), Alias("CandyBag_Small"));
}

// What happens to an item depends on its kind and on what is held. The stamp listed with count 0
// takes the text's record and goes to 2; the unlisted stamp stays out; the piece held twice keeps
// 2 although the text says 1; the bag that is missing here is added.
TEST_F(InventorySaveTextTest, MergingCountsOnlyListedStampsAndLeavesWhatThisInventoryOwns) {
  Add("BattleItem_Sparkler");  // listed with count 0
  Add("ZuzirezPiece_PumpkinHead");
  Add("ZuzirezPiece_PumpkinHead");
  Add("CandyBag_Small");
  CoInventory* main = Other();
  Give(main, "BattleItem_Sparkler");
  main->AddBattleItem(Alias("BattleItem_Sparkler"));
  main->AddBattleItem(Alias("BattleItem_Sparkler"));
  // The seller count and the cleared flags differ from the values held here, where the stamp is
  // still new. Finding 9 and false after the merge shows that the whole record was taken, not just
  // its amount.
  main->GetItem(Alias("BattleItem_Sparkler"))->SellerCount = 9;
  Give(main, "BattleItem_Dlc");
  main->AddBattleItem(Alias("BattleItem_Dlc"));
  Give(main, "ZuzirezPiece_PumpkinHead");
  Give(main, "CandyBag_Large");
  main->ClearAllNewItemFlags();

  ASSERT_TRUE(inventory->MergeSaveText(String(Text(main).c_str())));
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 2u) << "held with count 0: takes the text's";
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Sparkler"))->SellerCount, 9u);
  EXPECT_FALSE(inventory->GetItem(Alias("BattleItem_Sparkler"))->ItemNew);
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Dlc")), nullptr) << "a stamp this inventory does not list";
  EXPECT_EQ(inventory->GetItemCount(Alias("ZuzirezPiece_PumpkinHead")), 2u) << "owned here: left alone";
  EXPECT_EQ(inventory->GetItemCount(Alias("CandyBag_Large")), 1u);
  EXPECT_EQ(inventory->GetCandyBag(), Alias("CandyBag_Large")) << "the bag is chosen again";
}

// A costume is acquired by the merge if this inventory lists it and can construct it, whatever the
// main one owns. The three costumes cover both conditions met, pieces missing, and costume not
// listed.
TEST_F(InventorySaveTextTest, MergingAcquiresOnlyRecipesThisInventoryCanConstruct) {
  Add("ZuzirezPiece_PumpkinHead");
  Add("Zuzirez_Recipe");
  // Holding the piece can build the recipe when it is added, so the flag is taken back; otherwise
  // the merge would have nothing to do and the check would pass without it.
  inventory->GetZuzirez(Alias("Zuzirez_Recipe"))->Acquired = false;  // constructable, not built
  Add("Zuzirez_Pumpkin");                                            // its pieces are missing here
  CoInventory* main = Other();
  for (const char* alias : {"Zuzirez_Recipe", "Zuzirez_Pumpkin", "Zuzirez_C"}) Give(main, alias);
  // All three costumes are acquired in the main inventory, so the different outcomes come from the
  // receiving side alone.
  main->AcquireAllZuzirezs();

  ASSERT_TRUE(inventory->MergeSaveText(String(Text(main).c_str())));
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_Recipe")));
  EXPECT_FALSE(inventory->HasZuzirez(Alias("Zuzirez_Pumpkin")));
  EXPECT_EQ(inventory->GetZuzirez(Alias("Zuzirez_C")), nullptr) << "a costume this inventory lacks";
}

TEST_F(InventorySaveTextTest, MergingSetsTheBlackCatFromTheCardsUnlessTheRobotIsDisabled) {
  struct Case {
    const char* name;
    bool allCardsInMain;
    bool robotDisabled;
    bool acquired;
    bool disabled;
  };
  // The first and third cases have the same cards and differ in the robot: with it disabled the
  // cat stays disabled. TrickyTreatCard_Dlc is never given to the main inventory, yet the first
  // case acquires the cat, so that card is not required.
  const Case cases[] = {
      {"every card owned", true, false, true, false},
      {"card 27 missing", false, false, false, true},
      {"robot disabled", true, true, true, true},
  };
  for (const Case& c : cases) {
    CoInventory* mine = Get<CoInventory>(Spawn("Holder"));
    for (const char* alias : {"Zuzirez_BlackCat", "Zuzirez_Robot", "TrickyTreatCard_11", "TrickyTreatCard_27",
                              "TrickyTreatCard_Dlc"})
      Give(mine, alias);
    mine->SetZuzirezDisabled(Alias("Zuzirez_Robot"), c.robotDisabled);
    CoInventory* main = Get<CoInventory>(Spawn("Holder"));
    // Cards are given twice because the first copy lists a card with count 0 and the second makes
    // it owned. With a single copy the merge would see the card as missing.
    Give(main, "TrickyTreatCard_11");
    Give(main, "TrickyTreatCard_11");
    if (c.allCardsInMain) {
      Give(main, "TrickyTreatCard_27");
      Give(main, "TrickyTreatCard_27");
    }
    ASSERT_TRUE(mine->MergeSaveText(String(Text(main).c_str()))) << c.name;
    const Zuzirez* cat = mine->GetZuzirez(Alias("Zuzirez_BlackCat"));
    ASSERT_NE(cat, nullptr) << c.name;
    EXPECT_EQ(cat->Acquired, c.acquired) << c.name;
    EXPECT_EQ(cat->Disabled, c.disabled) << c.name;
  }
}
