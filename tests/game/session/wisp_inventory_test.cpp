// The player's inventory under the campaign's rules: each item kind's rule
// (candy, bags, stamps, cards, pieces, costumes), the costume records with
// construction, equipping, enabling and disabling, saturating counts, the
// initial inventories and the inventory's text form. Items are the sample
// data's item files plus a few made here for the cases they lack.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sound_service.h"
#include "game/interaction/co_player_celebration.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/script_enums.h"
#include "resource/types/prototype_resource.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "tests/support/log_capture.h"

namespace {

Name Alias(const char* text) { return Name::Intern(text); }

std::string DataFile(const std::string& path) {
  std::ifstream in(std::string(KW_DATA_FOLDER) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample items every test loads.
const char* const kSampleItems[] = {"BattleItem_Sparkler", "CandyBag_Large",     "CandyBag_Small",
                                    "Candy_MediumAmount",  "Candy_SmallAmount",  "TrickyTreatCard_11",
                                    "TrickyTreatCard_27",  "ZuzirezPattern_Pumpkin", "ZuzirezPiece_PumpkinHead",
                                    "Zuzirez_Pumpkin"};

// Items only the tests need.
const struct {
  const char* alias;
  const char* body;
} kTestItems[] = {
    {"Candy_Odd", "ItemType=kIIT_Candy;CandyAmount=7;"},
    {"Candy_LargeAmount", "ItemType=kIIT_Candy;CandyAmount=40;"},
    {"Bag_A", "ItemType=kIIT_CandyBag;MaxCandyAmount=100;"},
    {"Bag_B", "ItemType=kIIT_CandyBag;MaxCandyAmount=100;"},
    {"Bag_Zero", "ItemType=kIIT_CandyBag;"},
    {"BattleItem_Dlc", "ItemType=kIIT_BattleItem;IsDLC=true;UnlockLevel=9;"},
    {"Zuzirez_BlackCat", "ItemType=kIIT_Zuzirez;bDisabled=true;OutfitResource=@Outfits/Pumpkin;"},
    {"Zuzirez_A", "ItemType=kIIT_Zuzirez;bAcquired=true;OutfitResource=@Outfits/Pumpkin;"},
    {"Zuzirez_B", "ItemType=kIIT_Zuzirez;bAcquired=true;PlayerOnly=true;OutfitResource=@Outfits/Pumpkin;"},
    {"Zuzirez_C", "ItemType=kIIT_Zuzirez;bAcquired=true;OutfitResource=@Outfits/Other;"},
    {"Zuzirez_D", "ItemType=kIIT_Zuzirez;bAcquired=true;OutfitResource=@Outfits/Other;"},
    {"Zuzirez_Recipe", "ItemType=kIIT_Zuzirez;OutfitResource=@Outfits/Other;ZuzirezPieces=[ZuzirezPiece_PumpkinHead];"},
};

constexpr const char* kInventoryAchievements =
    "AchievementIdMap{Map={Achv_LotsOCandy=1;Achv_TrickyTreatCards=2;Achv_BobbingForApples=3;Achv_BattleStamps=4;"
    "Achv_LotsOZuzirezs=5;Achv_PumpkinZuzirez=6;Achv_DLC_Eyeball=7;};}";

// Remembers every ZuzirezChangedMessage its entity gets.
class ZuzirezListener : public RTTIObject {
public:
  void HandleMessage(Message* message) override {
    if (IsA(message->GetType(), ZuzirezChangedMessage::GetStaticType()))
      entities.push_back(static_cast<ZuzirezChangedMessage*>(message)->entity.Get());
  }
  std::vector<Entity*> entities;
};

std::vector<u32> g_candyLevels;
void RecordCandyLevel(Entity*, u32 level) { g_candyLevels.push_back(level); }

class WispInventoryTest : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    if (HasFatalFailure()) return;
    CoInventory::GetStaticType();
    CoOutfit::GetStaticType();
    CoPlayerCelebration::GetStaticType();
    TestCoNavigation::GetStaticType();
    RegisterInventoryItemType();
    RegisterInventoryItemEnums();
    RegisterActivePowerEnums();
    resources = new ScratchResources();
    // Item and prototype texts name outfits: their names resolve through
    // the resource table.
    InstallPrototypeResourceHooks();
    resources->PutAchievementTable("Gameplay/XBox360", kInventoryAchievements);
    rules->AchievementTable = GetAchievementIdMapRef("Gameplay/XBox360");
    for (const char* outfit : {"Pumpkin", "Other", "Default"})
      resources->PutTextResource(std::string("Outfits/") + outfit + ".Outft", RsTypeOf<::Outfit>::Descriptor(),
                                 "Outfit{}");
    for (const char* alias : kSampleItems)
      resources->PutTextResource(std::string("InventoryItems/") + alias + ".ItemR",
                                 RsTypeOf<InventoryItemResource>::Descriptor(),
                                 DataFile(std::string("InventoryItems/") + alias + ".ItemR"));
    for (const auto& item : kTestItems)
      resources->PutTextResource(std::string("InventoryItems/") + item.alias + ".ItemR",
                                 RsTypeOf<InventoryItemResource>::Descriptor(),
                                 std::string("InventoryItemResource{ItemAlias=") + item.alias + ";" + item.body + "}");
    DefinePrototypes(
        "Prototype Holder : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { Outfit=@Outfits/Default; }"
        " Add CoPlayerCelebration { } }\n"
        "Prototype Goat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { Outfit=@Outfits/Default; } }\n");
    InventoryHooks hooks;
    hooks.triggerGetCandy = &RecordCandyLevel;
    SetInventoryHooks(hooks);
    g_candyLevels.clear();
    holder = Spawn("Holder");
    ASSERT_NE(holder, nullptr);
    inventory = Get<CoInventory>(holder);
    outfit = Get<CoOutfit>(holder);
    celebration = Get<CoPlayerCelebration>(holder);
    ASSERT_NE(inventory, nullptr);
    holder->AddListener(&listener);
  }
  void TearDown() override {
    if (holder != nullptr) holder->RemoveListener(&listener);
    SetInventoryHooks(InventoryHooks());
    WispRulesFixture::TearDown();
    RemovePrototypeResourceHooks();
  }

  template <class T>
  static T* Get(Entity* entity) {
    return entity != nullptr ? static_cast<T*>(entity->GetComponentOfType(T::GetStaticType())) : nullptr;
  }
  static RsRef<InventoryItemResource> Item(const char* alias) {
    return ResolveInventoryItemName((std::string("InventoryItems/") + alias).c_str());
  }
  void Add(const char* alias, bool celebrate = true) {
    ASSERT_TRUE(Item(alias).IsValid()) << alias;
    inventory->AddItem(Item(alias), celebrate);
  }
  u32 Fanfares() const { return celebration->startCount + celebration->pending.Count(); }
  static RsRef<::Outfit> O(const char* name) { return ResolveOutfitName(name); }
  static u32 SwapSounds() { return GetLiveSoundCount(Alias("SFX/Interactions/ZuzirezSwap")); }

  Entity* holder = nullptr;
  CoInventory* inventory = nullptr;
  CoOutfit* outfit = nullptr;
  CoPlayerCelebration* celebration = nullptr;
  ZuzirezListener listener;
};

}  // namespace

// ---- Items by kind ----------------------------------------------------------------

TEST_F(WispInventoryTest, EachKindOfItemIsKeptByItsOwnRule) {
  struct Case {
    const char* alias;
    bool recorded;
    u32 count;
  };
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
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u);
  EXPECT_NE(inventory->GetZuzirez(Alias("Zuzirez_Pumpkin")), nullptr);
  EXPECT_EQ(rules->CandyAmount, 5u);

  // An invalid handle and a name without a resource change nothing.
  const u32 before = inventory->GetItems().Count();
  inventory->AddItem(RsRef<InventoryItemResource>(), true);
  inventory->AddItem(Item("NoSuchItem"), true);
  EXPECT_EQ(inventory->GetItems().Count(), before);
}

TEST_F(WispInventoryTest, CandyGoesToTheRulesWithFeedbackOnlyForTheThreeAmounts) {
  for (const char* alias : {"Candy_SmallAmount", "Candy_MediumAmount", "Candy_LargeAmount", "Candy_Odd"}) Add(alias);
  EXPECT_EQ(rules->CandyAmount, 5u + 15u + 40u + 7u);
  EXPECT_EQ(rules->TotalCandyAmount, 67u);
  EXPECT_EQ(g_candyLevels, (std::vector<u32>{1, 2, 3}));
  EXPECT_EQ(inventory->GetItems().Count(), 0u) << "candy is never a record";
}

TEST_F(WispInventoryTest, TheLargestBagWinsAndTiesKeepTheFirstMetInTableOrder) {
  Add("Bag_Zero");
  EXPECT_TRUE(inventory->GetCandyBag().IsEmpty()) << "a bag of capacity 0 never wins";
  Add("Bag_B");
  Add("Bag_A");
  const CoInventory::ItemTable& table = inventory->GetItems();
  Name first;
  for (u32 i = 0; i < table.Capacity() && first.IsEmpty(); ++i)
    if (table.IsUsed(i) && table.ValueAt(i).MaxCandyAmount == 100) first = table.KeyAt(i);
  EXPECT_EQ(inventory->GetCandyBag(), first);
  EXPECT_EQ(inventory->GetCandyBagCapacity(), 100u);

  Add("CandyBag_Large");
  EXPECT_EQ(inventory->GetCandyBag(), Alias("CandyBag_Large"));
  EXPECT_EQ(inventory->GetCandyBagCapacity(), 200u);
  EXPECT_TRUE(inventory->ApplyCandyBagProp(holder));
  EXPECT_FALSE(inventory->ApplyCandyBagProp(nullptr));
  // A companion that joins gets the bag's prop too.
  EXPECT_TRUE(CoInventory::DressCompanion(Spawn("Goat"), inventory));
  EXPECT_FALSE(CoInventory::DressCompanion(Spawn("Goat"), nullptr));
}

TEST_F(WispInventoryTest, StampsAreListedFirstThenOwnedAndUnlockedByLevel) {
  Add("BattleItem_Sparkler");
  const InventoryItem* stamp = inventory->GetItem(Alias("BattleItem_Sparkler"));
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->CurrentAmount, 0u);
  EXPECT_TRUE(stamp->ItemNew);
  inventory->UnlockBattleItemsForLevel();
  EXPECT_TRUE(inventory->IsBattleItemUnlocked(Alias("BattleItem_Sparkler"))) << "unlock level 1, player level 1";

  inventory->AddBattleItem(Alias("BattleItem_Sparkler"));
  EXPECT_TRUE(inventory->HasItem(Alias("BattleItem_Sparkler")));
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BattleStamps"));
  inventory->AddBattleItem(Alias("BattleItem_Unknown"));
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Unknown")), nullptr) << "a stamp without a record is not added";

  Add("BattleItem_Sparkler");
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 2u);
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u);

  // Equipping per member key: an unknown stamp is ignored, the empty alias
  // unequips.
  EXPECT_TRUE(inventory->GetEquippedBattleItem(Alias("Vessa")).IsEmpty());
  inventory->EquipBattleItem(Alias("Vessa"), Alias("BattleItem_Sparkler"));
  inventory->EquipBattleItem(Alias("Vessa"), Alias("BattleItem_Unknown"));
  EXPECT_EQ(inventory->GetEquippedBattleItem(Alias("Vessa")), Alias("BattleItem_Sparkler"));
  inventory->EquipBattleItem(Alias("Vessa"), Name());
  EXPECT_TRUE(inventory->GetEquippedBattleItem(Alias("Vessa")).IsEmpty());

  inventory->RemoveItem(Alias("BattleItem_Sparkler"), 1);
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 1u);
  inventory->RemoveItem(Alias("BattleItem_Sparkler"), 1);
  EXPECT_EQ(inventory->GetItem(Alias("BattleItem_Sparkler")), nullptr);
  EXPECT_EQ(inventory->GetBattleItemOrder().Count(), 1u) << "the order list keeps the alias";
}

TEST_F(WispInventoryTest, CountsStopAtTheLargestValueInsteadOfWrappingToUnowned) {
  Add("ZuzirezPiece_PumpkinHead");
  Add("BattleItem_Sparkler");
  inventory->GetItem(Alias("ZuzirezPiece_PumpkinHead"))->CurrentAmount = 0xFFFFFFFFu;
  inventory->GetItem(Alias("BattleItem_Sparkler"))->CurrentAmount = 0xFFFFFFFFu;
  Add("ZuzirezPiece_PumpkinHead");
  inventory->AddBattleItem(Alias("BattleItem_Sparkler"));
  EXPECT_EQ(inventory->GetItemCount(Alias("ZuzirezPiece_PumpkinHead")), 0xFFFFFFFFu);
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 0xFFFFFFFFu);
}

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
  const Case cases[] = {
      {kIIT_ZuzirezPiece, {Alias("ZuzirezPiece_PumpkinHead"), Alias("ZuzirezPiece_PumpkinHead")}},
      {kIIT_TrickyTreatCard, {Alias("TrickyTreatCard_11")}},
      {kIIT_Zuzirez, {Alias("Zuzirez_A"), Alias("Zuzirez_C")}},
      {kIIT_Num, {}},
  };
  for (const Case& c : cases) {
    Array<Name> out;
    inventory->GetAliasesByCategory(c.kind, out);
    EXPECT_EQ(std::vector<Name>(out.begin(), out.end()), c.aliases) << c.kind;
  }
}

// ---- Cards ---------------------------------------------------------------------------

TEST_F(WispInventoryTest, CompletingTheCardsGivesTheBlackCatOnceWithTwoFanfares) {
  Add("Zuzirez_BlackCat");
  ASSERT_TRUE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  Add("TrickyTreatCard_27");
  Add("TrickyTreatCard_11");
  Add("TrickyTreatCard_11");
  EXPECT_FALSE(inventory->HasZuzirez(Alias("Zuzirez_BlackCat"))) << "card 27 is known, not owned";
  EXPECT_EQ(inventory->GetMissingTrickyTreatCard(), Name()) << "card 27 is unique";

  const u32 unlocks = rules->GetUnlockCount();
  Add("TrickyTreatCard_27");
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_BlackCat")));
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_BlackCat"));
  EXPECT_EQ(Fanfares(), 2u) << "one by the construction, one by the card rule";
  // "Achv_TrickyTreatCards", then the bobbing cards, all owned now.
  EXPECT_EQ(rules->GetUnlockCount(), unlocks + 2);
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BobbingForApples"));

  Add("TrickyTreatCard_11");
  EXPECT_EQ(Fanfares(), 2u);
  EXPECT_EQ(rules->GetUnlockCount(), unlocks + 3) << "only the bobbing cards again";
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_BobbingForApples"));
}

// ---- Costumes ---------------------------------------------------------------------------

TEST_F(WispInventoryTest, TheLastPieceBuildsTheRecipeAndPutsItOnOnce) {
  Add("Zuzirez_Pumpkin");
  const Zuzirez* pumpkin = inventory->GetZuzirez(Alias("Zuzirez_Pumpkin"));
  ASSERT_NE(pumpkin, nullptr);
  EXPECT_EQ(pumpkin->ActivePower, kAPT_Lure) << "an active power is Lure whatever eActivePower says";
  EXPECT_FALSE(pumpkin->Acquired);
  Add("ZuzirezPiece_PumpkinHead");
  EXPECT_FALSE(inventory->HasZuzirez(Alias("Zuzirez_Pumpkin")));
  EXPECT_TRUE(listener.entities.empty());

  const u32 sounds = SwapSounds();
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

TEST_F(WispInventoryTest, ARecipeWhosePiecesAreOwnedIsBuiltWhenAdded) {
  for (bool celebrate : {false, true}) {
    SCOPED_TRACE(celebrate);
    Entity* other = Spawn("Holder");
    CoInventory* fresh = Get<CoInventory>(other);
    CoPlayerCelebration* party = Get<CoPlayerCelebration>(other);
    fresh->AddItem(Item("ZuzirezPiece_PumpkinHead"), celebrate);
    fresh->AddItem(Item("Zuzirez_Recipe"), celebrate);
    EXPECT_TRUE(fresh->HasZuzirez(Alias("Zuzirez_Recipe")));
    EXPECT_EQ(fresh->GetEquippedZuzirezAlias(), Alias("Zuzirez_Recipe"));
    EXPECT_EQ(party->startCount + party->pending.Count(), 1u) << "a recipe added is always celebrated";
  }
}

TEST_F(WispInventoryTest, EquippingNeedsAnAcquiredEnabledCostumeAndTheEmptyNameRestoresTheDefault) {
  Add("Zuzirez_A");
  Add("Zuzirez_Recipe");
  Add("Zuzirez_BlackCat");
  const u32 sounds = SwapSounds();
  for (const char* refused : {"Zuzirez_Recipe", "Zuzirez_BlackCat", "Zuzirez_Unknown", ""}) {
    inventory->EquipZuzirez(Alias(refused));
    EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty()) << refused;
  }
  EXPECT_TRUE(listener.entities.empty());
  EXPECT_EQ(SwapSounds(), sounds);

  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_EQ(listener.entities.size(), 1u) << "the worn costume again changes nothing";
  EXPECT_EQ(SwapSounds(), sounds + 1);
  EXPECT_EQ(inventory->GetEquippedZuzirez(), inventory->GetZuzirez(Alias("Zuzirez_A")));

  inventory->EquipZuzirez(Name());
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_EQ(outfit->GetCurrentOutfit(), O("Outfits/Default"));
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_EQ(listener.entities.size(), 1u) << "taking a costume off sends no message";
  EXPECT_EQ(SwapSounds(), sounds + 1);
}

namespace {
bool g_powerActive = false;
bool g_powerMayEnd = false;
u32 g_powerEnds = 0;
u32 g_targetRefreshes = 0;
}  // namespace

TEST_F(WispInventoryTest, ACostumePowerThatCannotEndBlocksTheChange) {
  InventoryHooks hooks;
  hooks.isZuzirezPowerActive = [](Entity*) { return g_powerActive; };
  hooks.canEndZuzirezPower = [](Entity*) { return g_powerMayEnd; };
  hooks.endZuzirezPower = [](Entity*) { ++g_powerEnds; };
  hooks.refreshAbilityTargets = [](Entity*) { ++g_targetRefreshes; };
  SetInventoryHooks(hooks);
  g_powerActive = true;
  g_powerMayEnd = false;
  g_powerEnds = g_targetRefreshes = 0;
  Add("Zuzirez_A");
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_EQ(g_targetRefreshes, 0u);

  g_powerMayEnd = true;
  inventory->EquipZuzirez(Alias("Zuzirez_A"));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_A"));
  EXPECT_EQ(g_powerEnds, 1u);
  EXPECT_EQ(g_targetRefreshes, 1u);
}

TEST_F(WispInventoryTest, DisablingAWornCostumeMovesWearersToTheNextFreeOne) {
  for (const char* alias : {"Zuzirez_A", "Zuzirez_B", "Zuzirez_C", "Zuzirez_D"}) Add(alias);
  Entity* goat = Spawn("Goat");
  rules->AddCompanion(Alias("Goat"));
  ASSERT_EQ(rules->GetCompanion(0), goat);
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

TEST_F(WispInventoryTest, EnablingAllKeepsTheBlackCatDisabledUntilItIsAcquired) {
  Add("Zuzirez_A");
  Add("Zuzirez_BlackCat");
  inventory->SetAllZuzirezsDisabled(true);
  inventory->SetAllZuzirezsDisabled(false);
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_A")));
  EXPECT_TRUE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  inventory->AcquireAllZuzirezs();
  inventory->SetAllZuzirezsDisabled(false);
  EXPECT_FALSE(inventory->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
}

TEST_F(WispInventoryTest, FiveWornCostumesAreALotOfCostumes) {
  for (const char* alias : {"Zuzirez_A", "Zuzirez_B", "Zuzirez_C", "Zuzirez_D"}) Add(alias);
  inventory->ConstructZuzirez(Alias("Zuzirez_A"), false);
  EXPECT_NE(rules->GetLastUnlocked(), Alias("Achv_LotsOZuzirezs"));
  Add("ZuzirezPiece_PumpkinHead");
  Add("Zuzirez_Recipe");
  EXPECT_EQ(rules->GetLastUnlocked(), Alias("Achv_LotsOZuzirezs"));
}

// ---- Attaching -----------------------------------------------------------------------

TEST_F(WispInventoryTest, TheDownloadableCampaignGivesItsInitialItemsFirst) {
  rules->IsDLCGame = true;
  auto* fresh = static_cast<CoInventory*>(CoInventory::GetStaticType()->CreateObject());
  fresh->InitialDLCInventory.PushBack(Item("BattleItem_Dlc"));
  fresh->InitialInventory.PushBack(Item("BattleItem_Sparkler"));
  fresh->InitialInventory.PushBack(Item("CandyBag_Small"));
  Entity* other = Spawn("Goat");
  other->AddComponent(fresh);
  ASSERT_EQ(fresh->GetBattleItemOrder().Count(), 2u);
  EXPECT_EQ(fresh->GetBattleItemOrder()[0], Alias("BattleItem_Dlc"));
  EXPECT_EQ(fresh->GetBattleItemOrder()[1], Alias("BattleItem_Sparkler"));
  EXPECT_EQ(fresh->GetCandyBag(), Alias("CandyBag_Small"));
  EXPECT_TRUE(fresh->IsBattleItemUnlocked(Alias("BattleItem_Sparkler")));
  EXPECT_FALSE(fresh->IsBattleItemUnlocked(Alias("BattleItem_Dlc"))) << "unlock level 9";
}

// ---- Text form ---------------------------------------------------------------------------

TEST_F(WispInventoryTest, TheTextFormReadsBackCountsCostumesAndTheBag) {
  Add("BattleItem_Sparkler");
  Add("ZuzirezPiece_PumpkinHead");
  Add("ZuzirezPiece_PumpkinHead");
  Add("CandyBag_Small");
  Add("CandyBag_Large");
  Add("Zuzirez_A");
  Add("Zuzirez_BlackCat");
  String text;
  CoInventory::SaveToString(inventory, text);

  Entity* other = Spawn("Holder");
  CoInventory* copy = Get<CoInventory>(other);
  CoInventory::LoadFromString(copy, text);
  for (const char* alias : {"BattleItem_Sparkler", "ZuzirezPiece_PumpkinHead", "CandyBag_Small", "CandyBag_Large"}) {
    ASSERT_NE(copy->GetItem(Alias(alias)), nullptr) << alias;
    EXPECT_EQ(copy->GetItem(Alias(alias))->ItemType, inventory->GetItem(Alias(alias))->ItemType) << alias;
    EXPECT_EQ(copy->GetItemCount(Alias(alias)), inventory->GetItemCount(Alias(alias))) << alias;
  }
  EXPECT_EQ(copy->GetBattleItemOrder().Count(), 1u);
  EXPECT_EQ(copy->GetCandyBag(), Alias("CandyBag_Large"));
  EXPECT_EQ(copy->GetCandyBagCapacity(), 200u);
  ASSERT_EQ(copy->GetZuzirezOrder().Count(), 2u);
  EXPECT_TRUE(copy->HasZuzirez(Alias("Zuzirez_A")));
  EXPECT_TRUE(copy->IsZuzirezDisabled(Alias("Zuzirez_BlackCat")));
  EXPECT_EQ(copy->GetZuzirez(Alias("Zuzirez_A"))->Outfit, O("Outfits/Pumpkin"));
}

TEST_F(WispInventoryTest, MergingAddsWhatTheInventoryLacksAndKeepsWhatItOwns) {
  Add("BattleItem_Sparkler");
  Add("Zuzirez_A");
  inventory->SetZuzirezDisabled(Alias("Zuzirez_A"), true);
  CoInventory::MergeFromString(
      String("Inventory{Items=[BattleItem_Sparkler,Lantern,Lantern];Costumes=[<Zuzirez_A,false,false,@Outfits/Pumpkin>,"
             "<Zuzirez_C,true,false,@Outfits/Other>];}"),
      inventory);
  EXPECT_EQ(inventory->GetItemCount(Alias("BattleItem_Sparkler")), 1u) << "held with count 0: takes the text's";
  EXPECT_EQ(inventory->GetItemCount(Alias("Lantern")), 2u) << "an alias without a resource is kept";
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_A")));
  EXPECT_TRUE(inventory->IsZuzirezDisabled(Alias("Zuzirez_A"))) << "the inventory's own flags stay";
  EXPECT_TRUE(inventory->HasZuzirez(Alias("Zuzirez_C")));
}

TEST_F(WispInventoryTest, ATextThatDoesNotReadChangesNothing) {
  Add("ZuzirezPiece_PumpkinHead");
  Add("Zuzirez_A");
  String before;
  CoInventory::SaveToString(inventory, before);
  const char* const texts[] = {
      "",
      "   ",
      "Inventory{Items=[Rope,Lamp;",
      "Satchel{Items=[Rope];}",
      "Inventory{Items=[Rope];Costumes=[<Cape,true,false,@Outfits/Other>];}Trailing{}",
      "Inventory{Items=[Rope];}}",
  };
  LogCapture quiet;
  for (const char* text : texts) {
    String after;
    CoInventory::LoadFromString(inventory, String(text));
    CoInventory::SaveToString(inventory, after);
    EXPECT_STREQ(after.CStr(), before.CStr()) << "load: " << text;
    CoInventory::MergeFromString(String(text), inventory);
    CoInventory::SaveToString(inventory, after);
    EXPECT_STREQ(after.CStr(), before.CStr()) << "merge: " << text;
  }
}
