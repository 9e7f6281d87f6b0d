// The value kinds of a record held by pointer, and of a hash table of such
// records that owns them: a resource that keeps its records by key (the
// events of the unlockables, the cards of a tutorial set) derives the two
// ValueKind specialisations from these:
//     template <>
//     struct ValueKind<Card*> : OwnedRecordKind<Card> {};
//     template <>
//     struct ValueKind<CardTable> : OwnedRecordTableKind<Name, Card, OwnedTableRoom::kFitCount> {};
//
// A record is a plain structure with an attribute list of its own (see
// record_value_kinds.h). As a value: a block of the record's type name and
// attributes, or the stream's null value for no record; compiled, one
// record value (an empty one for no record). Reading and applying make a
// new record. The table as a value: a block of "key = record" entries;
// compiled, the count and the entries.
//
// Ownership: the table owns its records; whatever a later entry of the
// same key, or a compiled table applied over it, replaces is deleted. A
// record a reader makes belongs to whoever receives the pointer.
//
// Only declarations here, so that the resources' headers stay light: the
// bodies are in owned_record_kinds_impl.h, which the one source of each
// resource includes to instantiate its two kinds. Threads: those of the
// streams. Failures: counted in the stream; a record that cannot be
// allocated is skipped (read) or left null (applied); a table that cannot
// be applied keeps what it applied so far.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "object/reflection/value_kind.h"

// A record held by pointer. Records made by Apply and New carry the Game
// Rsrc tag; those made by Read carry `ReadTag`.
template <class T, u32 ReadTag = kMEMTAG_GameRsrc>
struct OwnedRecordKind {
  static constexpr u32 kKind = 4;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  // A new default record, null when out of memory.
  static T* New();
  // Destroys and frees the record; nothing for null.
  static void Delete(T* record);

  static void Write(OutputDataStream& stream, T* const& value);
  static void Read(InputDataStream& stream, T*& value);
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  // A new record from the compiled record, null for an empty one; false
  // when the reader holds no record.
  static bool Apply(T*& value, CompiledReader& reader);
  static bool Equal(T* const&, T* const&) { return false; }
};

// How applying a compiled table sizes it for the count plus an eighth (a
// power of two, at least 8): only ever larger, or to fit, which may shrink
// it.
enum class OwnedTableRoom : u8 { kGrowOnly, kFitCount };

// A table of records by key; the records' kind is ValueKind<T*>.
template <class Key, class T, OwnedTableRoom Room>
struct OwnedRecordTableKind {
  using Table = HashTable<Key, T*>;
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const Table& value);
  static void Read(InputDataStream& stream, Table& value);
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  // Every record goes first, then the table is sized, then the entries in
  // order; a repeated key keeps the last. The room is bounded by what the
  // compiled record can hold, so a forged count cannot ask for a huge
  // table.
  static bool Apply(Table& value, CompiledReader& reader);
  static bool Equal(const Table&, const Table&) { return false; }

  // A later entry of a key replaces (and deletes) the earlier; a table
  // that can take no more entries deletes the record rather than losing it.
  static void Put(Table& value, const Key& key, T* record);
  // Deletes every record and empties the table.
  static void Free(Table& value);
};
