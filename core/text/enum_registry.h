// EnumRegistry: the names of the enumerators of every enum type that reaches
// data files, prototypes, saves and scripts, in both directions.
//
// An enum type is keyed by the address of its type descriptor (one pointer
// per enum type; the enum attribute descriptors report the same address).
// For each registered type the registry keeps a value table (value -> name)
// and a name table (name -> value). Registering a value again gives it the
// new name (so the last name registered is the one written); registering a
// name again gives it the new value. Names are the registrars' constant
// texts, stored as pointers and never copied or freed.
//
// Enum values travel as text by their names: to write, look the value up in
// the value table and write the name with WriteText (a value without a name
// is written as a missing text); to read, ReadValue.
//
// Order: ListNames and ExportAll follow the tables' slot order (fixed by the
// value and text hashes), not the registration order; ExportAll's order of
// types follows the type keys' addresses and so may change between runs.
//
// Lifetime and threads: filled on the main thread during start-up before any
// data is read, never emptied while the program runs; afterwards only read,
// without a lock. The tables live in memory tag 43 "Attribute" and are freed
// at process exit.
//
// Failures: an unregistered type has no tables (null, false, nothing
// listed). A failed allocation during registration loses that enumerator.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"

class InputDataStream;
class String;

using EnumTypeKey = const void*;

class EnumRegistry {
public:
  using ValueTable = HashTable<s32, const char*>;
  using NameTable = HashTable<const char*, s32>;

  // Where a name sits in a name table; index -1 when it is absent.
  struct NamePosition {
    s32 index;
    NameTable* table;
  };

  static void Register(EnumTypeKey type, const char* name, s32 value);
  static ValueTable* FindValueTable(EnumTypeKey type);
  static NameTable* FindNameTable(EnumTypeKey type);
  static NamePosition FindName(NameTable* table, const char* text);
  // True and the value when the type and the name are registered.
  static bool FindValueByName(EnumTypeKey type, const char* text, s32& value);
  // Reads one value token and returns the value registered under it. A
  // missing value gives 0; a text that is no name of the type gives 0 and a
  // counted error on the stream.
  static s32 ReadValue(InputDataStream& stream, EnumTypeKey type);
  // Appends a copy of every name in the value table's slot order.
  static void ListNames(EnumTypeKey type, Array<String>& names);
  // Appends every (name, value) pair of every type, type by type.
  static void ExportAll(Array<const char*>& names, Array<s32>& values);
};
