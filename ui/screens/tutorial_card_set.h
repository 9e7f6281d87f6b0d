// The tutorial cards as data. `TutorialCard` is one card: its name, the
// Flash template it is drawn with (the movie
// "UI/Flash/TC_<template>/TC_<template>"), its title line code, its text
// line codes and the cue it plays when it opens. `TutorialCardSet` is a
// resource ("TutorialCardSet", extension "Tcrd") holding every card of a
// game by name:
//     TutorialCardSet{TutorialCards={Basics=TutorialCard{CardName=Basics;
//         TutorialCardTemplate=Basics;NameLineCode=TUTC001TEXT;
//         InfoLineCodes=[TUTC002TEXT,TUTC003TEXT];};};}
// A card may be written as the stream's null value (an entry without a
// card). Compiled, each entry is the name and the card's compiled record;
// applying a compiled table sizes it for count * 8 / 7 + 1 entries, a
// power of two of at least 8.
//
// Ownership: a set owns its cards; a card replaced by a later entry of the
// same name, or by a compiled table applied over the set, is deleted (no
// one else can hold it). The resource system owns loaded sets (tag Game
// Rsrc). Threads: loaded where the resource system builds text objects,
// read afterwards on the main thread. Failures: text errors are counted on
// the stream; a table that cannot be applied keeps what it applied so
// far; look-ups answer null.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "object/reflection/value_kind.h"
#include "object/values/owned_record_kinds.h"
#include "object/values/sound_cue.h"

class Attribute;
struct RsTypeDescriptor;

struct TutorialCard {
  static constexpr const char* kTypeName = "TutorialCard";
  static Array<Attribute*>* GetAttributes();

  TutorialCard();

  Name CardName;
  Name TutorialCardTemplate;
  LineCode NameLineCode;
  Array<LineCode> InfoLineCodes;
  SoundCue CardSoundCue;
};

using TutorialCardTable = HashTable<Name, TutorialCard*>;

// A card as a table value: a block "TutorialCard" with its attributes, or
// the null value for no card; compiled, one record value (an empty one for
// no card). Reading makes a new card. The card table owns its cards.
template <>
struct ValueKind<TutorialCard*> : OwnedRecordKind<TutorialCard> {};
template <>
struct ValueKind<TutorialCardTable> : OwnedRecordTableKind<Name, TutorialCard, OwnedTableRoom::kFitCount> {};
extern template struct OwnedRecordKind<TutorialCard>;
extern template struct OwnedRecordTableKind<Name, TutorialCard, OwnedTableRoom::kFitCount>;

class TutorialCardSet {
public:
  static constexpr const char* kTypeName = "TutorialCardSet";
  static Array<Attribute*>* GetAttributes();

  TutorialCardSet();
  ~TutorialCardSet();
  TutorialCardSet(const TutorialCardSet&) = delete;
  TutorialCardSet& operator=(const TutorialCardSet&) = delete;

  // The card of that name, or null (also for an entry without a card).
  TutorialCard* FindCard(const Name& name) const;
  // Enters a copy of the card under its name (replacing one of that name).
  void AddCard(const TutorialCard& card);
  // Entries with a card.
  u32 GetCardCount() const;

  TutorialCardTable TutorialCards;
};

KW_TYPE_NAME(TutorialCard, "TutorialCard");
KW_TYPE_NAME(TutorialCardSet, "TutorialCardSet");

template <>
struct RsTypeOf<TutorialCardSet> {
  static RsTypeDescriptor* Descriptor();
};

// The type's text writer and reader (a null set writes the null value;
// reading with no set makes one, except from the null value).
void WriteTutorialCardSetText(const void* object, OutputDataStream& stream);
void ReadTutorialCardSetText(void** object, InputDataStream& stream);

// The handle of a set name, resolved under the resource lock; the invalid
// handle for an empty name.
RsRef<TutorialCardSet> GetTutorialCardSetRef(const char* name);
// The set of a handle, loaded at priority 1000 and waited for when it is
// not resident; null for an invalid handle, without a resource table or
// when the load fails.
TutorialCardSet* GetTutorialCardSet(RsRef<TutorialCardSet> handle);

// Registers the attribute lists and the resource type; a second call does
// nothing.
void RegisterTutorialCardSetType();
