// The unlockables: a data model of rewards (pieces of art) that unlock as
// events accumulate progress. `GameUnlocks` is a resource ("GameUnlocks",
// extension "Ulock") listing per event the rewards and their thresholds;
// `UnlockProgress` is the matching progress record. Nothing in the game
// reads them yet: the model is registered so that its data can be created,
// read, written, compiled and loaded like any other.
//
// All four are plain records with attribute lists of their own (no type
// records). The enum-keyed tables are the engine's HashTable, so their
// slot order (and the order written to text) follows the integer hash.
//
// Ownership: a GameUnlocks owns the events of its table; an event replaced
// by a later entry of the same key, or by a compiled table applied over the
// object, is deleted (nothing else can hold it). Threads: as the resource
// system's. Failures: text errors are counted on the stream; a table that
// cannot be applied leaves what it applied so far.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"
#include "game/interaction/unlockable_types.h"
#include "object/reflection/type_identity.h"
#include "object/reflection/value_kind.h"
#include "object/values/owned_record_kinds.h"

class Attribute;
struct RsTypeDescriptor;

// One reward of an event: the art that unlocks at the event's threshold.
struct UnlockableReward {
  static constexpr const char* kTypeName = "UnlockableReward";
  static Array<Attribute*>* GetAttributes();

  UnlockableRewardType ArtID = kULR_StartingArt;
  f32 Threshold = 0.0f;
  UnlockableCategoryType CategoryID = kULC_None;
};

template <>
struct IsRelocatable<UnlockableReward> : std::true_type {};

struct UnlockableEvent {
  static constexpr const char* kTypeName = "UnlockableEvent";
  static Array<Attribute*>* GetAttributes();

  Array<UnlockableReward> Rewards;
};

using UnlockableEventTable = HashTable<UnlockableEventType, UnlockableEvent*>;

// The value kinds of the two, declared here so that every attribute of
// these types gets them. An event as a table value: a block
// "UnlockableEvent" with its attributes, or an empty value for no event;
// compiled, one record value (an empty one for no event). Reading makes a
// new event (tag Object). The event table owns its events: whatever a
// later entry or a compiled table replaces is deleted; applying a compiled
// table only ever makes it larger.
template <>
struct ValueKind<UnlockableEvent*> : OwnedRecordKind<UnlockableEvent, kMEMTAG_Object> {};
template <>
struct ValueKind<UnlockableEventTable>
    : OwnedRecordTableKind<UnlockableEventType, UnlockableEvent, OwnedTableRoom::kGrowOnly> {};
extern template struct OwnedRecordKind<UnlockableEvent, kMEMTAG_Object>;
extern template struct OwnedRecordTableKind<UnlockableEventType, UnlockableEvent, OwnedTableRoom::kGrowOnly>;

// The resource object. A new one has an empty table of one slot.
struct GameUnlocks {
  static constexpr const char* kTypeName = "GameUnlocks";
  static Array<Attribute*>* GetAttributes();

  GameUnlocks();
  ~GameUnlocks();
  GameUnlocks(const GameUnlocks&) = delete;
  GameUnlocks& operator=(const GameUnlocks&) = delete;

  // Deletes every event (with its rewards) and empties the table.
  void FreeEvents();

  UnlockableEventTable Events;
};

// Progress per event and the unlocked flag per reward. Its attribute list
// exists for whoever keeps progress; nothing registers or saves one.
struct UnlockProgress {
  static constexpr const char* kTypeName = "UnlockProgress";
  static Array<Attribute*>* GetAttributes();

  HashTable<UnlockableEventType, f32> EventProgress;
  HashTable<UnlockableRewardType, bool> ArtUnlocked;
};

KW_TYPE_NAME(UnlockableReward, "UnlockableReward");
KW_TYPE_NAME(UnlockableEvent, "UnlockableEvent");
KW_TYPE_NAME(GameUnlocks, "GameUnlocks");
KW_TYPE_NAME(UnlockProgress, "UnlockProgress");

// The names of the three enumerations, with the enum registry (once).
void RegisterUnlockableEnums();
// The enums and the "GameUnlocks" resource type (once).
void RegisterGameUnlocksType();
RsTypeDescriptor* GetGameUnlocksDescriptor();

// The resource manager's two operations, for tests and tools: a new object
// (null when out of memory) and its release with every event.
GameUnlocks* CreateGameUnlocks();
void FreeGameUnlocks(GameUnlocks* unlocks);

// The type's text writer and reader (a null object writes an empty value;
// reading with no object makes one, except from an empty value).
void WriteGameUnlocksText(const void* object, OutputDataStream& stream);
void ReadGameUnlocksText(void** object, InputDataStream& stream);
