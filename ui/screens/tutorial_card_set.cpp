/*
 * Connects tutorial card sets to the reflection and resource systems. The attribute lists describe
 * a card and a set field by field, and one descriptor object stands for the set type in
 * registration, name resolution and instance look-up. A caller goes from a set name to a handle,
 * from the handle to the loaded set, and from there to a card by name. RegisterTutorialCardSetType
 * hands the descriptor, the attribute list and the text functions to the registry.
 */
#include "ui/screens/tutorial_card_set.h"


#include "core/memory/memory.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/owned_record_kinds_impl.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Used by the constructor and by the attribute's default, which must agree on the cue of a card
// that names none.
constexpr const char* kDefaultCardCue = "GUI/SinglePlayer/TuteCard";

RsObjectManager<TutorialCardSet> g_tutorialCardSetManager;

// The size of the stored object (one hash table after the object header);
// it seeds the type hash of every set name, so it never follows sizeof.
constexpr u32 kTutorialCardSetObjectSize = 24;

RsTypeDescriptor g_tutorialCardSetDescriptor{"TutorialCardSet",
                                             "Tcrd",
                                             "Describes a set of Tutorial Cards.",
                                             kTutorialCardSetObjectSize,
                                             kRSC_Game,
                                             0,
                                             1,
                                             kRSK_Text,
                                             &g_tutorialCardSetManager};

}  // namespace

// The header declares these two instantiations extern, so the other users of the header link
// against the ones made here.
template struct OwnedRecordKind<TutorialCard>;
template struct OwnedRecordTableKind<Name, TutorialCard, OwnedTableRoom::kFitCount>;

TutorialCard::TutorialCard() { CardSoundCue.Name = Name::Intern(kDefaultCardCue); }

Array<Attribute*>* TutorialCard::GetAttributes() {
  return ClassAttributeList<TutorialCard>([](Array<Attribute*>& list) {
    // The quoted names are the keys of the text form, so renaming one breaks existing card data.
    // Moving a field does no harm, because its offset is computed.
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(TutorialCard, CardName), "CardName")
        ->SetDescription("Unique name of the TutorialCard");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(TutorialCard, TutorialCardTemplate),
                                "TutorialCardTemplate");
    AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(TutorialCard, NameLineCode), "NameLineCode");
    AddReferenceAttribute<Array<LineCode>>(list, KW_ATTRIBUTE_OFFSET(TutorialCard, InfoLineCodes), "InfoLineCodes");
    SoundCue cue;
    cue.Name = Name::Intern(kDefaultCardCue);
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(TutorialCard, CardSoundCue), "CardSoundCue")->Default =
        Any::From<SoundCue>(cue);
  });
}

TutorialCardSet::TutorialCardSet() : TutorialCards(kMEMTAG_GameRsrc) {}

// The table's values are plain pointers, so it is freed through its value kind, which treats the
// cards as owned.
TutorialCardSet::~TutorialCardSet() { ValueKind<TutorialCardTable>::Free(TutorialCards); }

Array<Attribute*>* TutorialCardSet::GetAttributes() {
  return ClassAttributeList<TutorialCardSet>([](Array<Attribute*>& list) {
    AddReferenceAttribute<TutorialCardTable>(list, KW_ATTRIBUTE_OFFSET(TutorialCardSet, TutorialCards),
                                             "TutorialCards");
  });
}

TutorialCard* TutorialCardSet::FindCard(const Name& name) const {
  // Find gives the address of the stored pointer: null for an unknown name, while an entry without
  // a card has an address that holds null.
  TutorialCard* const* held = TutorialCards.Find(name);
  return held != nullptr ? *held : nullptr;
}

void TutorialCardSet::AddCard(const TutorialCard& card) {
  // The copy comes from the same value kind that later frees it. If none can be made, the table
  // stays as it was; otherwise Put hands the copy to the table and the caller keeps its own card.
  TutorialCard* copy = ValueKind<TutorialCard*>::New();
  if (copy == nullptr) return;
  *copy = card;
  ValueKind<TutorialCardTable>::Put(TutorialCards, card.CardName, copy);
}

u32 TutorialCardSet::GetCardCount() const {
  u32 count = 0;
  // Walks every slot, used or not, so the cost follows the capacity: three entries in a table of
  // 8, one of them without a card, take 8 steps and count 2.
  for (u32 i = 0; i < TutorialCards.Capacity(); ++i)
    if (TutorialCards.IsUsed(i) && TutorialCards.ValueAt(i) != nullptr) ++count;
  return count;
}

RsTypeDescriptor* RsTypeOf<TutorialCardSet>::Descriptor() { return &g_tutorialCardSetDescriptor; }

void WriteTutorialCardSetText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<TutorialCardSet>(object, stream);
}

void ReadTutorialCardSetText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<TutorialCardSet>(object, stream);
}

RsRef<TutorialCardSet> GetTutorialCardSetRef(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<TutorialCardSet>();
  return RsRef<TutorialCardSet>(ResolveResourceIdLocked(name, &g_tutorialCardSetDescriptor));
}

TutorialCardSet* GetTutorialCardSet(RsRef<TutorialCardSet> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The order matters: the row is read only from a valid handle and compared only when there is a
  // table. A row at or past the row count answers null.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<TutorialCardSet*>(GetResourceInstance(table, handle.Row(), &g_tutorialCardSetDescriptor,
                                                           kRsPriority_Blocking, false, true, false));
}

void RegisterTutorialCardSetType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Called for their effect, with the results dropped: both lists are requested before the
  // descriptor is registered.
  TutorialCard::GetAttributes();
  TutorialCardSet::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_tutorialCardSetDescriptor, &TutorialCardSet::GetAttributes,
                                  &WriteTutorialCardSetText, &ReadTutorialCardSetText);
}
