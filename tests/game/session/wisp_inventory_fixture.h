// The inventory tests' fixture: campaign rules with the sample data's item
// files plus a few made here for the cases they lack, a "Holder" entity
// with inventory, outfit and celebration, and a "Goat" companion.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "game/interaction/co_player_celebration.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/script_enums.h"
#include "resource/types/prototype_resource.h"
#include "tests/game/session/wisp_rules_fixture.h"

namespace inventorytest {

inline Name Alias(const char* text) { return Name::Intern(text); }

// A file that cannot be opened gives an empty string, not an error, so a wrong data folder shows
// only later, when an item made from the empty text does not behave as expected.
inline std::string DataFile(const std::string& path) {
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
  // Serves twice: as the resource's file name and as the ItemAlias written into its text, so that
  // the two agree.
  const char* alias;
  // The fields after ItemAlias, each with its own semicolon, because SetUp pastes this text
  // straight between the alias and the closing brace.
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
    {"Zuzirez_Robot", "ItemType=kIIT_Zuzirez;bAcquired=true;OutfitResource=@Outfits/Other;"},
    {"Zuzirez_FrenchFries", "ItemType=kIIT_Zuzirez;bAcquired=true;OutfitResource=@Outfits/Other;"},
    {"TrickyTreatCard_Dlc", "ItemType=kIIT_TrickyTreatCard;IDNumber=90;IsDLC=true;"},
    {"Card_0", "ItemType=kIIT_TrickyTreatCard;"},
    {"Card_1", "ItemType=kIIT_TrickyTreatCard;IDNumber=1;"},
    {"Card_2", "ItemType=kIIT_TrickyTreatCard;IDNumber=2;"},
    {"Card_3", "ItemType=kIIT_TrickyTreatCard;IDNumber=3;"},
    {"Card_Huge", "ItemType=kIIT_TrickyTreatCard;IDNumber=4000000000;"},
    {"TrickyTreatCard_50", "ItemType=kIIT_TrickyTreatCard;IDNumber=50;"},
};

constexpr const char* kInventoryAchievements =
    "AchievementIdMap{Map={Achv_LotsOCandy=1;Achv_TrickyTreatCards=2;Achv_BobbingForApples=3;Achv_BattleStamps=4;"
    "Achv_LotsOZuzirezs=5;Achv_PumpkinZuzirez=6;Achv_DLC_Eyeball=7;};}";

// Remembers every ZuzirezChangedMessage its entity gets.
class ZuzirezListener : public RTTIObject {
public:
  // The two checks are independent, and IsA also accepts types derived from the two messages.
  // Messages of other types are ignored.
  void HandleMessage(Message* message) override {
    if (IsA(message->GetType(), ZuzirezChangedMessage::GetStaticType()))
      entities.push_back(static_cast<ZuzirezChangedMessage*>(message)->entity.Get());
    // A celebration starts as an interaction of the player with herself.
    if (IsA(message->GetType(), InteractionMessage::GetStaticType())) ++celebrations;
  }
  // One entry per message, repeats included, so the size also tells how often the costume changed.
  // The pointers are raw and hold only while the entities live.
  std::vector<Entity*> entities;
  // Counts every InteractionMessage the entity gets, so a test that makes the entity interact in
  // another way would raise it too.
  u32 celebrations = 0;
};

// Shared by all the tests of the process. SetUp empties it before the holder is spawned, so that a
// test sees only its own levels.
inline std::vector<u32> g_candyLevels;
inline void RecordCandyLevel(Entity*, u32 level) { g_candyLevels.push_back(level); }

// SetUp goes from types to resources to prototypes to the spawned holder, since each step names
// things the one before made known. TearDown takes the listener, hooks and audio away before the
// base fixture ends.
class WispInventoryTest : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function. Without this check the rest
    // would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Asking for the static type makes the class known by name, which the prototype texts below
    // rely on when they say "Add CoInventory".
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
    // The table is stored under its name first, and the rules then take their reference to it by
    // the same name.
    resources->PutAchievementTable("Gameplay/XBox360", kInventoryAchievements);
    rules->AchievementTable = GetAchievementIdMapRef("Gameplay/XBox360");
    // The outfits have no content: the tests only compare which one is referred to.
    for (const char* outfit : {"Pumpkin", "Other", "Default"})
      resources->PutTextResource(std::string("Outfits/") + outfit + ".Outft", RsTypeOf<::Outfit>::Descriptor(),
                                 "Outfit{}");
    for (const char* alias : kSampleItems)
      resources->PutTextResource(std::string("InventoryItems/") + alias + ".ItemR",
                                 RsTypeOf<InventoryItemResource>::Descriptor(),
                                 DataFile(std::string("InventoryItems/") + alias + ".ItemR"));
    // "Candy_Odd", for example, becomes
    // "InventoryItemResource{ItemAlias=Candy_Odd;ItemType=kIIT_Candy;CandyAmount=7;}".
    for (const auto& item : kTestItems)
      resources->PutTextResource(std::string("InventoryItems/") + item.alias + ".ItemR",
                                 RsTypeOf<InventoryItemResource>::Descriptor(),
                                 std::string("InventoryItemResource{ItemAlias=") + item.alias + ";" + item.body + "}");
    // The holder starts in Outfits/Default, the outfit the tests expect back once no costume is
    // worn. The goat has no inventory of its own, so a test can attach one to it.
    DefinePrototypes(
        "Prototype Holder : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { Outfit=@Outfits/Default; }"
        " Add CoPlayerCelebration { } }\n"
        "Prototype Goat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { Outfit=@Outfits/Default; } }\n");
    // Starting from an empty set leaves the candy hook as the only one installed.
    InventoryHooks hooks;
    hooks.triggerGetCandy = &RecordCandyLevel;
    SetInventoryHooks(hooks);
    g_candyLevels.clear();
    holder = Spawn("Holder");
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // holder for null.
    ASSERT_NE(holder, nullptr);
    inventory = Get<CoInventory>(holder);
    outfit = Get<CoOutfit>(holder);
    celebration = Get<CoPlayerCelebration>(holder);
    ASSERT_NE(inventory, nullptr);
    // Added after the spawn, so messages sent while the entity was being made are not counted.
    holder->AddListener(&listener);
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{{"SFX/Interactions/ZuzirezSwap", 5.0f}});
  }
  void TearDown() override {
    if (holder != nullptr) holder->RemoveListener(&listener);
    // The hooks outlive the fixture, so they are emptied here and the next test does not call this
    // one's functions.
    SetInventoryHooks(InventoryHooks());
    audio.reset();
    WispRulesFixture::TearDown();
    RemovePrototypeResourceHooks();
  }

  // Gives null for a null entity as well as for one without the component, so a lookup can be
  // passed on unchecked and asserted afterwards.
  template <class T>
  static T* Get(Entity* entity) {
    return entity != nullptr ? static_cast<T*>(entity->GetComponentOfType(T::GetStaticType())) : nullptr;
  }
  static RsRef<InventoryItemResource> Item(const char* alias) {
    return ResolveInventoryItemName((std::string("InventoryItems/") + alias).c_str());
  }
  // Works on the inventory member, so a test that points it at another entity's inventory fills
  // that one. The ASSERT leaves only this helper: after an unknown alias the test itself goes on.
  void Add(const char* alias, bool celebrate = true) {
    ASSERT_TRUE(Item(alias).IsValid()) << alias;
    inventory->AddItem(Item(alias), celebrate);
  }
  // Celebrations started or waiting.
  u32 Fanfares() const { return listener.celebrations + celebration->GetPendingKinds().Count(); }
  // Takes the full name with its folder, such as "Outfits/Pumpkin", whereas Item adds the folder
  // itself.
  static RsRef<::Outfit> O(const char* name) { return ResolveOutfitName(name); }
  // Counts the sounds alive now, so tests take a count beforehand and compare with that plus one.
  static u32 SwapSounds() { return GetLiveSoundCount(Alias("SFX/Interactions/ZuzirezSwap")); }
  std::unique_ptr<TestAudio> audio;

  // The three component pointers below belong to this entity and are good only while it exists.
  Entity* holder = nullptr;
  CoInventory* inventory = nullptr;
  CoOutfit* outfit = nullptr;
  CoPlayerCelebration* celebration = nullptr;
  ZuzirezListener listener;
};

}  // namespace inventorytest
