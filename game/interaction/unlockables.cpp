/*
 * Describes four plain records to the attribute system and registers one of them, GameUnlocks, as
 * a text resource. RegisterGameUnlocksType is the entry point: it names the enum values first,
 * then builds the attribute list and hands it to the descriptor registry with the text writer and
 * reader. Creation and release both go through one file-level manager and descriptor. The names,
 * the descriptor and the manager have static lifetime because other systems keep pointers to them.
 */
#include "game/interaction/unlockables.h"

#include <cstdio>

#include "core/text/enum_registry.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/owned_record_kinds_impl.h"
#include "object/values/record_value_kinds.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

// The header declares these two instantiations extern, so this is the one place that emits their
// code; without these lines, users of the value kinds would fail to link.
template struct OwnedRecordKind<UnlockableEvent, kMEMTAG_Object>;
template struct OwnedRecordTableKind<UnlockableEventType, UnlockableEvent, OwnedTableRoom::kGrowOnly>;

namespace {

// The objects are plain records: the manager makes GameUnlocks.
RsObjectManager<GameUnlocks> g_gameUnlocksManager;

// The size of the stored object (one hash table); it seeds the type hash of
// every resource name of the type, so it never follows sizeof.
constexpr u32 kGameUnlocksObjectSize = 24;

RsTypeDescriptor g_gameUnlocksDescriptor{"GameUnlocks",
                                         "Ulock",
                                         "Describes a set of unlockables.",
                                         kGameUnlocksObjectSize,
                                         kRSC_Game,
                                         0,
                                         0,
                                         kRSK_Text,
                                         &g_gameUnlocksManager};

// Kept as registered; nothing asks for the type by index.
s32 g_gameUnlocksTypeIndex = -1;

// The position is the enum value: "kULC_Monsters" sits at index 3 and registers as 3. A new
// category needs its name inserted before "kULC_Count" and kULC_Count raised with it, since a
// missing name would leave a null pointer at the end.
constexpr const char* kCategoryNames[kULC_Count + 1] = {
    "kULC_None",     "kULC_Characters", "kULC_Costumes", "kULC_Monsters", "kULC_Places",
    "kULC_Battles",  "kULC_Props",      "kULC_Sketches", "kULC_Storyboards",
    "kULC_Paintings", "kULC_Lanterns",  "kULC_Posters",  "kULC_Count"};

// Names of the form "<prefix><number>" for the values between the first and
// the last, built once into storage that lives as long as the registry
// (which keeps the pointers).
template <u32 Count, u32 Width>
struct NumberedNames {
  char text[Count][Width];
  // Row i is the name of value i. For events Count is 726, so the loop fills rows 1 to 724
  // ("kULE_Event001" to "kULE_Event724"), and rows 0 and 725 take the two special names. Names
  // longer than Width - 1 characters would be cut by snprintf.
  NumberedNames(const char* prefix, const char* first, const char* last) {
    std::snprintf(text[0], Width, "%s", first);
    for (u32 i = 1; i + 1 < Count; ++i) std::snprintf(text[i], Width, "%s%03u", prefix, i);
    std::snprintf(text[Count - 1], Width, "%s", last);
  }
};

template <class E, u32 Count, u32 Width>
void RegisterNames(const NumberedNames<Count, Width>& names) {
  for (u32 i = 0; i < Count; ++i) EnumRegistry::Register(EnumKeyOf<E>(), names.text[i], s32(i));
}

}  // namespace

// The quoted names are separate from the member names, so a renamed member can keep the attribute
// name that existing data uses.
Array<Attribute*>* UnlockableReward::GetAttributes() {
  return ClassAttributeList<UnlockableReward>([](Array<Attribute*>& list) {
    AddReferenceAttribute<UnlockableRewardType>(list, KW_ATTRIBUTE_OFFSET(UnlockableReward, ArtID), "ArtID");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(UnlockableReward, Threshold), "Threshold");
    AddReferenceAttribute<UnlockableCategoryType>(list, KW_ATTRIBUTE_OFFSET(UnlockableReward, CategoryID),
                                                  "CategoryID");
  });
}

Array<Attribute*>* UnlockableEvent::GetAttributes() {
  return ClassAttributeList<UnlockableEvent>([](Array<Attribute*>& list) {
    AddReferenceAttribute<Array<UnlockableReward>>(list, KW_ATTRIBUTE_OFFSET(UnlockableEvent, Rewards), "Rewards");
  });
}

Array<Attribute*>* GameUnlocks::GetAttributes() {
  return ClassAttributeList<GameUnlocks>([](Array<Attribute*>& list) {
    AddReferenceAttribute<UnlockableEventTable>(list, KW_ATTRIBUTE_OFFSET(GameUnlocks, Events), "Events");
  });
}

// The two tables have different keys, events and rewards, so progress made on an event does not by
// itself say which art is unlocked.
Array<Attribute*>* UnlockProgress::GetAttributes() {
  return ClassAttributeList<UnlockProgress>([](Array<Attribute*>& list) {
    AddReferenceAttribute<HashTable<UnlockableEventType, f32>>(list, KW_ATTRIBUTE_OFFSET(UnlockProgress, EventProgress),
                                                               "EventProgress");
    AddReferenceAttribute<HashTable<UnlockableRewardType, bool>>(
        list, KW_ATTRIBUTE_OFFSET(UnlockProgress, ArtUnlocked), "ArtUnlocked");
  });
}

GameUnlocks::GameUnlocks() : Events(kMEMTAG_Stats) {}

// The table stores plain pointers, so the events must be deleted here before the table itself
// goes.
GameUnlocks::~GameUnlocks() { FreeEvents(); }

// Uses the value kind's own Free, so that the destructor and the attribute system release events
// by the same rule.
void GameUnlocks::FreeEvents() { ValueKind<UnlockableEventTable>::Free(Events); }

void RegisterUnlockableEnums() {
  // Initialising a local static runs the lambda exactly once, even if two threads make the first
  // call together. The name tables inside are static too, because the registry keeps pointers into
  // their text.
  static const bool registered = [] {
    static const NumberedNames<kULE_Count + 1, 24> events("kULE_Event", "kULE_None", "kULE_Count");
    static const NumberedNames<kULR_Count + 1, 24> rewards("kULR_Art", "kULR_StartingArt", "kULR_Count");
    RegisterNames<UnlockableEventType>(events);
    RegisterNames<UnlockableRewardType>(rewards);
    // The bound is inclusive, so the count marker gets a name as well, as it does for the other
    // two enums.
    for (u32 i = 0; i <= kULC_Count; ++i)
      EnumRegistry::Register(EnumKeyOf<UnlockableCategoryType>(), kCategoryNames[i], s32(i));
    return true;
  }();
  (void)registered;
}

GameUnlocks* CreateGameUnlocks() {
  return static_cast<GameUnlocks*>(g_gameUnlocksManager.CreateObject(&g_gameUnlocksDescriptor));
}

void FreeGameUnlocks(GameUnlocks* unlocks) { g_gameUnlocksManager.DestroyObject(&g_gameUnlocksDescriptor, unlocks); }

void WriteGameUnlocksText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<GameUnlocks>(object, stream);
}

void ReadGameUnlocksText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<GameUnlocks>(object, stream);
}

RsTypeDescriptor* GetGameUnlocksDescriptor() { return &g_gameUnlocksDescriptor; }

void RegisterGameUnlocksType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work and not cleared afterwards, so a registration that returns null leaves the
  // index at -1 and is not tried again.
  registered = true;
  RegisterUnlockableEnums();
  GameUnlocks::GetAttributes();
  RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::Register(
      &g_gameUnlocksDescriptor, &GameUnlocks::GetAttributes, &WriteGameUnlocksText, &ReadGameUnlocksText);
  g_gameUnlocksTypeIndex = descriptor != nullptr ? s32(descriptor->TypeIndex) : -1;
}
