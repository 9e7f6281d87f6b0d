/*
 * Describes the item resource type to the engine: which text attributes fill which members, how
 * the type is registered, and how a name becomes a loaded object. Registration passes the
 * descriptor, the attribute list and the generic record reader and writer to the resource
 * registry, so the attribute tables here define the text format. At run time a caller first
 * resolves a name to a handle and then exchanges the handle for the object. The file-level
 * descriptor joins these steps, since registration, name lookup and loading all pass its address.
 * Registration has to come first, because name lookup gives the null handle while the descriptor
 * has no type index.
 */
#include "game/player/inventory/inventory_item_resource.h"

#include "anim/resource/stance.h"
#include "core/text/enum_registry.h"
#include "effects/effect_ref.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Declared above the descriptor that stores its address, so within this file it is constructed
// first and destroyed last.
RsObjectManager<InventoryItemResource> g_inventoryItemManager;

// The record's size in the layout the data was built for; it seeds the
// type hash of every item name, so it never follows sizeof.
constexpr u32 kInventoryItemObjectSize = 152;

// There is one descriptor for the type, and its address serves as the type's identity in lookups
// and loads. A copy would not carry the registration.
RsTypeDescriptor g_inventoryItemDescriptor{"InventoryItemResource",
                                           "ItemR",
                                           "Describes the items and costumes a player has in their inventory.",
                                           kInventoryItemObjectSize,
                                           kRSC_Game,
                                           0,
                                           0,
                                           kRSK_Text,
                                           &g_inventoryItemManager};

// Shared by bHasActivePower and eActivePower, which are described by the same sentence.
constexpr const char* kActivePowerText =
    "Does the costume have a power with an active effect instead of just a stance change? If so, what is it called";

// Each quoted string is the key used in resource text, separate from the C++ member it is bound
// to. Renaming a key makes existing data miss it, because unknown attribute names are skipped.
void UIInfoTable(Array<Attribute*>& list) {
  using R = InventoryUIInfo;
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, Name), "Name")
      ->SetDescription("Linecode containing name of costume");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, ShortDesc), "ShortDesc")
      ->SetDescription("Linecode containing a short description of the costume");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, LongDesc), "LongDesc")
      ->SetDescription("Linecode containing a long description of the costume");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, Hint), "Hint")
      ->SetDescription("Linecode containing a hint if you do not have the item yet");
  // Name as the template argument is the global interned-name type. Inside the struct a LineCode
  // member has the same name, which is why the header writes ::Name there.
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, IconName), "IconName")
      ->SetDescription("String containing the exported name of the icon for the costume");
}

// All kinds of item share this one flat table, and nothing here checks an attribute against
// ItemType. A field set on the wrong kind is still read into the object; the code that uses the
// item decides which fields matter.
void ItemTable(Array<Attribute*>& list) {
  using R = InventoryItemResource;
  // The kind is written by its kIIT_ name, so those names must be registered before item text is
  // read. An unknown name reads as 0, which is kIIT_CandyBag, and not as the member's default
  // kIIT_Num (8).
  AddReferenceAttribute<InventoryItemType>(list, KW_ATTRIBUTE_OFFSET(R, ItemType), "ItemType");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(R, ItemAlias), "ItemAlias")
      ->SetDescription("Unique item identifier.");
  AddReferenceAttribute<Tuple<String, String>>(list, KW_ATTRIBUTE_OFFSET(R, ActionUITextPair), "ActionUITextPair")
      ->SetDescription("Used only for battle stamps with unique actions. <action_name, UI_label> string pair");
  AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(R, Prototype), "Prototype")
      ->SetDescription("Used only for the Candy bags.");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, MaxCandyAmount), "MaxCandyAmount")
      ->SetDescription("Used only for the Candy bags.");
  AddReferenceAttribute<RsRef<Outfit>>(list, KW_ATTRIBUTE_OFFSET(R, OutfitResource), "OutfitResource")
      ->SetDescription("Used only for the Zuzirezs.");
  AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(R, CombatProto), "CombatProto")
      ->SetDescription("Used only for the Zuzirezs.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, ZuzirezPowerStance), "ZuzirezPowerStance")
      ->SetDescription("Used only for the Zuzirezs. Stance for activated costume power.");
  // Holds item aliases, not resource names. A piece's alias needs a folder such as
  // "InventoryItems/" in front before it can be resolved.
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(R, ZuzirezPieces), "ZuzirezPieces")
      ->SetDescription("Used only for the Zuzirezs. A recipe for the costume.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bAcquired), "bAcquired")
      ->SetDescription("Has this costume been acquired or is this just a recipe for it we are adding?");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bDisabled), "bDisabled")
      ->SetDescription("Has this costume been disabled?");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bHasActivePower), "bHasActivePower")
      ->SetDescription(kActivePowerText);
  // Read through the kAPT_ names, which RegisterActivePowerEnums supplies. The member starts as
  // kAPT_Num, meaning no particular power.
  AddReferenceAttribute<ActivePowerType>(list, KW_ATTRIBUTE_OFFSET(R, eActivePower), "eActivePower")
      ->SetDescription(kActivePowerText);
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, PlayerOnly), "PlayerOnly")
      ->SetDescription("Is the costume for the player only, or can others wear it");
  // The same identifier is the nested record's type in the template argument and the member in the
  // offset. The nested attributes come from UIInfoTable.
  AddReferenceAttribute<InventoryUIInfo>(list, KW_ATTRIBUTE_OFFSET(R, InventoryUIInfo), "InventoryUIInfo")
      ->SetDescription("Linecodes for name and descriptions");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, UnlockLevel), "UnlockLevel")
      ->SetDescription("Used for battle items, denotes at which level this thing should be available for purchase.");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, CandyAmount), "CandyAmount")
      ->SetDescription("Used for candy -- the amount that should be added.");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, PailStance), "PailStance")
      ->SetDescription("Used for candy pails -- new stance with the new pailbash anim for the player.");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, Cost), "Cost")->SetDescription("Used for battle items.");
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, SellerCount), "SellerCount")
      ->SetDescription("Used for battle items. Number of stamps Wilda has for sale");
  // Scripts receive cards as a list indexed by this number from 1. Owning only cards 1 and 3 gives
  // true, false, true.
  AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(R, IDNumber), "IDNumber")
      ->SetDescription("Used for TrickyTreat Cards. Cards are reference by id num 0 - max cards");
  AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(R, CompanionZuzirezPowerStance),
                                       "CompanionZuzirezPowerStance")
      ->SetDescription("Used only for the Zuzirezs for companions. Stance for activated costume power.");
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(R, StatusBarLineCode), "StatusBarLineCode")
      ->SetDescription(
          "Used only for items found in treasures.  What to display at the bottom of the screen (see CoTreasure)");
  AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(R, TreasureEffect), "TreasureEffect")
      ->SetDescription("Used only for items found in treasures.  What effect to play on the treasure chest");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, bUnique), "bUnique")
      ->SetDescription("Used only for tricky treat cards -- defines whether the card is generic or unique.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, IsDLC), "IsDLC")
      ->SetDescription("Used for battle items.  Set to true if this item comes from the DLC pack");
}

}  // namespace

Array<Attribute*>* InventoryUIInfo::GetAttributes() { return ClassAttributeList<InventoryUIInfo>(&UIInfoTable); }

Array<Attribute*>* InventoryItemResource::GetAttributes() {
  // Requests the nested record's list first, so that it exists before ItemTable adds an attribute
  // of that type.
  InventoryUIInfo::GetAttributes();
  return ClassAttributeList<InventoryItemResource>(&ItemTable);
}

// Lets templates that know only the C++ type reach the same descriptor object that is registered
// below.
RsTypeDescriptor* RsTypeOf<InventoryItemResource>::Descriptor() { return &g_inventoryItemDescriptor; }

void RegisterInventoryItemType() {
  // Set before the work starts, so a nested call returns at once instead of registering the type
  // twice.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Items hold handles to outfits, so the outfit type is registered ahead of the item type.
  RegisterOutfitType();
  InventoryItemResource::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_inventoryItemDescriptor, &InventoryItemResource::GetAttributes,
                                  &WriteRecordResourceText<InventoryItemResource>,
                                  &ReadRecordResourceText<InventoryItemResource>);
}

void RegisterInventoryItemEnums() {
  // The initializer of a static local runs on the first call only, and the language makes
  // concurrent callers wait for it. The value itself is unused, hence the cast to void.
  static const bool registered = [] {
    const EnumTypeKey key = EnumKeyOf<InventoryItemType>();
    static constexpr struct {
      const char* name;
      InventoryItemType value;
    } kNames[] = {{"kIIT_CandyBag", kIIT_CandyBag},
                  {"kIIT_BattleItem", kIIT_BattleItem},
                  {"kIIT_ZuzirezPiece", kIIT_ZuzirezPiece},
                  {"kIIT_ZuzirezPattern", kIIT_ZuzirezPattern},
                  {"kIIT_TrickyTreatCard", kIIT_TrickyTreatCard},
                  {"kIIT_VividItem", kIIT_VividItem},
                  {"kIIT_Zuzirez", kIIT_Zuzirez},
                  {"kIIT_Candy", kIIT_Candy},
                  {"kIIT_Num", kIIT_Num}};
    // Registers the enumerator's number, for example 7 for "kIIT_Candy". A new kind needs a row in
    // the table above, or resource text cannot name it.
    for (const auto& entry : kNames) EnumRegistry::Register(key, entry.name, s32(entry.value));
    return true;
  }();
  (void)registered;
}

void RegisterActivePowerEnums() {
  static const bool registered = [] {
    const EnumTypeKey key = EnumKeyOf<ActivePowerType>();
    EnumRegistry::Register(key, "kAPT_Lure", s32(kAPT_Lure));
    EnumRegistry::Register(key, "kAPT_Eye", s32(kAPT_Eye));
    EnumRegistry::Register(key, "kAPT_Num", s32(kAPT_Num));
    return true;
  }();
  (void)registered;
}

RsRef<InventoryItemResource> ResolveInventoryItemName(const char* text) {
  // The null test must precede the read of the first character. The type index test makes a call
  // before registration yield the null handle instead of searching with an unregistered type.
  if (text == nullptr || text[0] == '\0' || g_inventoryItemDescriptor.TypeIndex == kRsNoType)
    return RsRef<InventoryItemResource>();
  return RsRef<InventoryItemResource>(ResolveResourceIdLocked(text, &g_inventoryItemDescriptor));
}

InventoryItemResource* GetInventoryItem(RsRef<InventoryItemResource> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // Validity is tested before the row is used, and the row must be below the table's count: with
  // 100 rows, 0 to 99 pass and 100 gives null.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The cast is unchecked and relies on the descriptor passed here to select the right type; a
  // null result stays null. The object belongs to the instance table, so callers must not delete
  // it.
  return static_cast<InventoryItemResource*>(GetResourceInstance(table, handle.Row(), &g_inventoryItemDescriptor,
                                                                 kRsPriority_Blocking, false, true, false));
}
