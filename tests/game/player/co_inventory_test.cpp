// The player's inventory: its text form, equipping costumes and dressing
// companions.
#include "game/player/co_inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/player/outfit/co_outfit.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "tests/support/log_capture.h"

namespace {

// Interning makes equal texts compare as equal names, which lets the expectations below compare
// stored names with literals.
Name N(const char* text) { return Name::Intern(text); }

// Remembers the costume of every ZuzirezChangedMessage its entity gets.
class ZuzirezListener : public RTTIObject {
public:
  // The type check has to come before the cast, because an entity can deliver messages of other
  // types to its listeners. Costumes are kept in the order they arrive, and an empty name is
  // recorded too, so taking a costume off leaves an entry of its own.
  void HandleMessage(Message* message) override {
    if (IsA(message->GetType(), ZuzirezChangedMessage::GetStaticType()))
      costumes.push_back(static_cast<ZuzirezChangedMessage*>(message)->costume);
  }
  std::vector<Name> costumes;
};

class CoInventoryTest : public ::testing::Test {
protected:
  // Both components go on the same entity, since equipping a costume in the inventory is expected
  // to show up in the outfit beside it. A failed ASSERT here skips the test body, so tests can use
  // the three pointers without checking them.
  void SetUp() override {
    entity = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
    ASSERT_NE(entity, nullptr);
    inventory = static_cast<CoInventory*>(entity->AddComponentOfType(CoInventory::GetStaticType()));
    outfit = static_cast<CoOutfit*>(entity->AddComponentOfType(CoOutfit::GetStaticType()));
    ASSERT_NE(inventory, nullptr);
    ASSERT_NE(outfit, nullptr);
    // The listener is added after the components, so whatever is sent while they are being
    // attached does not count towards a test's expected costumes.
    entity->AddListener(&listener);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, hence the null check. The listener is
    // a member of the fixture and is taken off while the entity still exists.
    if (entity != nullptr) entity->RemoveListener(&listener);
    delete entity;
    FlushDestroyedComponents();
  }

  static String Text(const char* text) { return String(text); }
  // Tests compare whole inventories through this text, so one comparison covers each field the
  // text form holds. The result is a std::string because the characters must outlive the local
  // String, and because gtest prints it readably when a comparison fails.
  static std::string Saved(const CoInventory& from) {
    String out;
    CoInventory::SaveToString(&from, out);
    return out.CStr();
  }

  Entity* entity = nullptr;
  CoInventory* inventory = nullptr;
  CoOutfit* outfit = nullptr;
  ZuzirezListener listener;
};

}  // namespace

TEST_F(CoInventoryTest, TextFormIsOneInventoryBlockThatReadsBackExactly) {
  inventory->items.PushBack(N("Candy Bag"));
  inventory->items.PushBack(N("Key"));
  inventory->AddCostume(N("Knight"), N("Outfits/Knight"), true);
  inventory->AddCostume(N("Robot"), N("Outfits/Robot"), false);
  inventory->AddCostume(N("Ninja"), N("Outfits/Ninja"), true, true);
  inventory->currentCostume = N("Knight");
  inventory->candyLimit = 500;

  const std::string text = Saved(*inventory);
  // A name containing a space is quoted and the others stand bare. A costume is written as name,
  // owned, disabled and outfit: Ninja was added with both flags set and gives <Ninja,1,1,...>,
  // while Robot gives 0,0 and is therefore absent from Owned. An empty name is written as nothing
  // after its equals sign.
  EXPECT_EQ(text,
            "Inventory{Items=[\"Candy Bag\",Key];Costumes=[<Knight,1,0,Outfits/Knight>,"
            "<Robot,0,0,Outfits/Robot>,<Ninja,1,1,Outfits/Ninja>];Owned=[Knight,Ninja];"
            "Costume=Knight;OutfitItem=;OutfitItemKind=0;CandyLimit=500;}");

  auto* other = static_cast<CoInventory*>(CoInventory::GetStaticType()->CreateObject());
  // These values are there to be overwritten. If loading appended to the list instead of replacing
  // it, Stale would stay in front of the two loaded items, and the saved text would differ.
  other->items.PushBack(N("Stale"));
  other->outfitItem = N("Stale");
  CoInventory::LoadFromString(other, String(text.c_str()));
  EXPECT_EQ(Saved(*other), text);
  ASSERT_EQ(other->costumes.Count(), 3u);
  EXPECT_TRUE(other->costumes[2].disabled);
  EXPECT_TRUE(other->outfitItem.IsEmpty());
  // This inventory was created through its type and never added to an entity, so the test has to
  // delete it itself.
  delete other;
}

TEST_F(CoInventoryTest, TextThatDoesNotReadChangesNothing) {
  inventory->items.PushBack(N("Key"));
  inventory->AddCostume(N("Knight"), N("Outfits/Knight"), true);
  inventory->currentCostume = N("Knight");
  const std::string before = Saved(*inventory);

  // In order: nothing, blanks, a block that is not closed, a block of another name, a second block
  // after the first, and one closing brace too many. Four of them contain a readable Rope, which
  // would turn up in the saved text if entries were applied before the whole text had been
  // accepted.
  const char* const texts[] = {
      "",
      "   ",
      "Inventory{Items=[Rope,Lamp;",
      "Satchel{Items=[Rope];}",
      "Inventory{Items=[Rope];Costumes=[<Cape,true,false,Outfits/Cape>];}Trailing{}",
      "Inventory{Items=[Rope];}}",
  };
  LogCapture quiet;
  for (const char* text : texts) {
    // Load takes the inventory first and merge takes it last. The inventory is not rebuilt between
    // texts, so a text that did change it would also make the checks after it fail.
    CoInventory::LoadFromString(inventory, Text(text));
    EXPECT_EQ(Saved(*inventory), before) << "load: " << text;
    CoInventory::MergeFromString(Text(text), inventory);
    EXPECT_EQ(Saved(*inventory), before) << "merge: " << text;
  }
}

TEST_F(CoInventoryTest, KeysATextLeavesOutTakeTheirDefaultsOnLoad) {
  inventory->items.PushBack(N("Key"));
  inventory->candyLimit = 12;
  inventory->currentCostume = N("Knight");
  // Loading replaces the whole state: the limit goes from 12 back to its default and the worn
  // costume is cleared, although the text mentions neither. Merging, tested next, leaves such
  // fields alone.
  CoInventory::LoadFromString(inventory, Text("Inventory{Items=[Rope];}"));
  ASSERT_EQ(inventory->items.Count(), 1u);
  EXPECT_EQ(inventory->items[0], N("Rope"));
  EXPECT_EQ(inventory->candyLimit, CoInventory::kDefaultCandyLimit);
  EXPECT_TRUE(inventory->currentCostume.IsEmpty());
}

TEST_F(CoInventoryTest, MergeAddsOnlyWhatTheInventoryLacks) {
  inventory->items.PushBack(N("Key"));
  inventory->AddCostume(N("Knight"), N("Outfits/Knight"), false);
  inventory->AddCostume(N("Robot"), N("Outfits/Robot"), true, true);
  inventory->currentCostume = N("Robot");
  inventory->candyLimit = 12;

  // The entries cover three cases: a known costume that is not owned, a known one that is owned
  // but disabled, and a new one. The outfit paths of the known two differ from the stored ones, so
  // an overwritten entry would show.
  CoInventory::MergeFromString(Text("Inventory{Items=[Key,Rope];"
                                    "Costumes=[<Knight,true,true,Outfits/Other>,<Robot,false,false,Outfits/Other>,"
                                    "<Cape,true,false,Outfits/Cape>];"
                                    "Owned=[Knight,Cape];Costume=Cape;CandyLimit=99;}"),
                               inventory);

  // Key is in both lists and is not added twice: one item held plus Rope makes two.
  ASSERT_EQ(inventory->items.Count(), 2u);
  EXPECT_EQ(inventory->items[1], N("Rope"));
  ASSERT_EQ(inventory->costumes.Count(), 3u);
  // Knight was known but not owned: now owned, its own entry otherwise kept.
  EXPECT_TRUE(inventory->costumes[0].owned);
  EXPECT_FALSE(inventory->costumes[0].disabled);
  EXPECT_EQ(inventory->costumes[0].outfit, N("Outfits/Knight"));
  // Robot was owned already: the text does not take it away or enable it.
  EXPECT_TRUE(inventory->costumes[1].owned);
  EXPECT_TRUE(inventory->costumes[1].disabled);
  EXPECT_EQ(inventory->costumes[2].name, N("Cape"));
  // Robot comes first because it was owned before the merge, while Knight was added as not owned.
  // Knight and Cape are marked as owned both in their costume entries and in the Owned list, yet
  // each is listed once.
  ASSERT_EQ(inventory->ownedCostumes.Count(), 3u);
  EXPECT_EQ(inventory->ownedCostumes[0], N("Robot"));
  EXPECT_EQ(inventory->ownedCostumes[1], N("Knight"));
  EXPECT_EQ(inventory->ownedCostumes[2], N("Cape"));
  // The worn costume and the limit are the inventory's own.
  EXPECT_EQ(inventory->currentCostume, N("Robot"));
  EXPECT_EQ(inventory->candyLimit, 12u);
}

TEST_F(CoInventoryTest, OnlyAnOwnedEnabledCostumeIsEquipped) {
  inventory->AddCostume(N("Knight"), N("Outfits/Knight"), true);
  inventory->AddCostume(N("Robot"), N("Outfits/Robot"), false);
  inventory->AddCostume(N("Ninja"), N("Outfits/Ninja"), true, true);

  // Each name fails for a different reason: Robot is not owned, Ninja is owned but disabled, and
  // Unknown has no entry at all.
  for (const char* refused : {"Robot", "Ninja", "Unknown"}) {
    CoInventory::EquipZuzirez(inventory, N(refused));
    EXPECT_TRUE(inventory->currentCostume.IsEmpty()) << refused;
  }
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  EXPECT_TRUE(listener.costumes.empty());

  CoInventory::EquipZuzirez(inventory, N("Knight"));
  EXPECT_EQ(inventory->currentCostume, N("Knight"));
  EXPECT_EQ(outfit->GetCostumeAlias(), N("Knight"));

  // An empty name is not refused like an unknown one: it takes the costume off and is announced
  // with an empty name.
  CoInventory::EquipZuzirez(inventory, Name());
  EXPECT_TRUE(inventory->currentCostume.IsEmpty());
  EXPECT_TRUE(outfit->GetCostumeAlias().IsEmpty());
  // Exactly two messages, one for putting Knight on and one for taking it off, also shows that the
  // three refusals sent none.
  EXPECT_EQ(listener.costumes, (std::vector<Name>{N("Knight"), Name()}));
}

TEST_F(CoInventoryTest, CompanionsAreDressedInAnOutfitItemOfKindZeroOnly) {
  auto* companion = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  companion->AddComponentOfType(CoOutfit::GetStaticType());
  auto* bare = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());

  inventory->outfitItem = N("Outfits/Scarf");
  // The companion and the item are already good enough here, as the last call shows, so the kind
  // alone causes this refusal.
  inventory->outfitItemKind = 1;
  EXPECT_FALSE(CoInventory::DressCompanion(companion, inventory));

  inventory->outfitItemKind = 0;
  // With the kind now accepted, what fails is the target: an entity without a CoOutfit, then no
  // entity at all. Both give false.
  EXPECT_FALSE(CoInventory::DressCompanion(bare, inventory));
  EXPECT_FALSE(CoInventory::DressCompanion(nullptr, inventory));
  EXPECT_TRUE(CoInventory::DressCompanion(companion, inventory));

  // TearDown deletes just the fixture's entity, so these two are the test's to free.
  delete companion;
  delete bare;
}

