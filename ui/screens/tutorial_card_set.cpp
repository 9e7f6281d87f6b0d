#include "ui/screens/tutorial_card_set.h"

#include <new>

#include "core/memory/memory.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr const char* kDefaultCardCue = "GUI/SinglePlayer/TuteCard";

TutorialCard* NewCard() {
  void* memory = MemNew(sizeof(TutorialCard), kMEMTAG_GameRsrc);
  return memory != nullptr ? ::new (memory) TutorialCard() : nullptr;
}

void DeleteCard(TutorialCard* card) {
  if (card == nullptr) return;
  card->~TutorialCard();
  MemFree(card);
}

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

void ValueKind<TutorialCard*>::Write(OutputDataStream& stream, TutorialCard* const& value) {
  if (value == nullptr)
    stream.WriteNull();
  else
    WriteRecordText(stream, *value);
}

void ValueKind<TutorialCard*>::Read(InputDataStream& stream, TutorialCard*& value) {
  value = nullptr;
  if (stream.ReadNull()) return;
  TutorialCard* card = NewCard();
  if (card == nullptr) {
    stream.SkipValue();
    return;
  }
  ReadAttributeBlock(stream, card, *TutorialCard::GetAttributes());
  value = card;
}

bool ValueKind<TutorialCard*>::Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
  TutorialCard::GetAttributes();  // found by identity: build it first
  return CompileRecordValue(values, stream, TypeIdentityOf<TutorialCard>());
}

bool ValueKind<TutorialCard*>::Apply(TutorialCard*& value, CompiledReader& reader) {
  const Any* held = reader.TakeValue();
  const CompiledAttributes* record = held != nullptr ? held->GetExact<CompiledAttributes>() : nullptr;
  if (record == nullptr) return false;
  value = nullptr;
  if (record->IsEmpty()) return true;
  value = NewCard();
  if (value != nullptr) record->Apply(value, nullptr);
  return true;
}

void ValueKind<TutorialCardTable>::Write(OutputDataStream& stream, const Table& value) {
  stream.BeginBlock(nullptr);
  for (u32 i = 0; i < value.Capacity(); ++i) {
    if (!value.IsUsed(i)) continue;
    ValueKind<Name>::Write(stream, value.KeyAt(i));
    stream.WriteToken(kTOKEN_Equals);
    Card::Write(stream, value.ValueAt(i));
  }
  stream.EndBlock();
}

void ValueKind<TutorialCardTable>::Read(InputDataStream& stream, Table& value) {
  if (!container_kind_detail::OpenBlock(stream)) return;
  while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
    const size_t before = stream.GetPosition();
    Name key;
    TutorialCard* card = nullptr;
    container_kind_detail::MapKey<Name>::Read(stream, key);
    Card::Read(stream, card);
    Put(value, key, card);
    if (stream.GetPosition() == before) break;
  }
}

bool ValueKind<TutorialCardTable>::Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
  return container_kind_detail::CompileKeyedBlock<Name, TutorialCard*>(values, bytes, stream);
}

// Every card goes first, then the table is sized for the count plus an
// eighth (a power of two, at least 8), then the entries in order; a repeated name keeps
// the last. The room is bounded by what the record can hold, so a forged
// count cannot ask for a huge table.
bool ValueKind<TutorialCardTable>::Apply(Table& value, CompiledReader& reader) {
  u32 count = 0;
  if (!reader.TakePlain(count)) return false;
  Free(value);
  const u32 n = container_kind_detail::ElementsLeft(reader, count);
  const u32 need = static_cast<u32>((8ull * n) / 7 + 1);
  value.Reserve(need);
  for (u32 i = 0; i < count; ++i) {
    Name key;
    TutorialCard* card = nullptr;
    if (!ValueKind<Name>::Apply(key, reader) || !Card::Apply(card, reader)) return false;
    Put(value, key, card);
  }
  return true;
}

void ValueKind<TutorialCardTable>::Put(Table& value, const Name& key, TutorialCard* card) {
  if (TutorialCard** held = value.Find(key)) {
    if (*held != card) DeleteCard(*held);
    *held = card;
    return;
  }
  // A table that can take no more entries drops the card rather than
  // losing it.
  if (!value.Set(key, card)) DeleteCard(card);
}

void ValueKind<TutorialCardTable>::Free(Table& value) {
  for (u32 i = 0; i < value.Capacity(); ++i)
    if (value.IsUsed(i)) DeleteCard(value.ValueAt(i));
  value.Clear();
}

TutorialCard::TutorialCard() { CardSoundCue.Name = Name::Intern(kDefaultCardCue); }

Array<Attribute*>* TutorialCard::GetAttributes() {
  return ClassAttributeList<TutorialCard>([](Array<Attribute*>& list) {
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

TutorialCardSet::~TutorialCardSet() { ValueKind<TutorialCardTable>::Free(TutorialCards); }

Array<Attribute*>* TutorialCardSet::GetAttributes() {
  return ClassAttributeList<TutorialCardSet>([](Array<Attribute*>& list) {
    AddReferenceAttribute<TutorialCardTable>(list, KW_ATTRIBUTE_OFFSET(TutorialCardSet, TutorialCards),
                                             "TutorialCards");
  });
}

TutorialCard* TutorialCardSet::FindCard(const Name& name) const {
  TutorialCard* const* held = TutorialCards.Find(name);
  return held != nullptr ? *held : nullptr;
}

void TutorialCardSet::AddCard(const TutorialCard& card) {
  TutorialCard* copy = NewCard();
  if (copy == nullptr) return;
  *copy = card;
  ValueKind<TutorialCardTable>::Put(TutorialCards, card.CardName, copy);
}

u32 TutorialCardSet::GetCardCount() const {
  u32 count = 0;
  for (u32 i = 0; i < TutorialCards.Capacity(); ++i)
    if (TutorialCards.IsUsed(i) && TutorialCards.ValueAt(i) != nullptr) ++count;
  return count;
}

RsTypeDescriptor* RsTypeOf<TutorialCardSet>::Descriptor() { return &g_tutorialCardSetDescriptor; }

void WriteTutorialCardSetText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteRecordText(stream, *static_cast<const TutorialCardSet*>(object));
}

void ReadTutorialCardSetText(void** object, InputDataStream& stream) {
  auto* set = static_cast<TutorialCardSet*>(*object);
  if (set != nullptr) {
    ReadRecordText(stream, set);
    return;
  }
  if (stream.ReadNull()) return;
  if (ReadRecordText(stream, set)) *object = set;
}

RsRef<TutorialCardSet> GetTutorialCardSetRef(const char* name) {
  if (name == nullptr || name[0] == 0) return RsRef<TutorialCardSet>();
  return RsRef<TutorialCardSet>(ResolveResourceIdLocked(name, &g_tutorialCardSetDescriptor));
}

TutorialCardSet* GetTutorialCardSet(RsRef<TutorialCardSet> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<TutorialCardSet*>(GetResourceInstance(table, handle.Row(), &g_tutorialCardSetDescriptor,
                                                           kRsPriority_Blocking, false, true, false));
}

void RegisterTutorialCardSetType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  TutorialCard::GetAttributes();
  TutorialCardSet::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_tutorialCardSetDescriptor, &TutorialCardSet::GetAttributes,
                                  &WriteTutorialCardSetText, &ReadTutorialCardSetText);
}
