/*
 * Keeps a pair of tables per registered enum type, value to name and name to value. Register
 * creates the pair when a type is first seen and fills both sides; the Find functions only look
 * and create no tables for a type. ReadValue takes text from a stream through FindValueByName to
 * the number, so a type must be registered before its data is read.
 */
#include "core/text/enum_registry.h"

#include <new>

#include "core/text/data_stream.h"
#include "core/memory/memory.h"
#include "core/text/string.h"

namespace {

// The two global tables, made on first use so that registrars running in
// static initialisers of any file find them.
struct Registry {
  HashTable<EnumTypeKey, EnumRegistry::ValueTable*> values{kMEMTAG_Attribute};
  HashTable<EnumTypeKey, EnumRegistry::NameTable*> names{kMEMTAG_Attribute};

  ~Registry() {
    for (auto& slot : values) Delete(slot.value);
    for (auto& slot : names) Delete(slot.value);
  }

  template <class T>
  static T* New() {
    // Raw tagged memory plus placement new, which is why Delete runs the destructor by hand before
    // MemDelete.
    void* memory = MemNew(sizeof(T), kMEMTAG_Attribute);
    return memory ? new (memory) T(kMEMTAG_Attribute) : nullptr;
  }
  template <class T>
  static void Delete(T* table) {
    if (table == nullptr) return;
    table->~T();
    MemDelete(table);
  }
};

Registry& Get() {
  static Registry registry;
  return registry;
}

}  // namespace

// Registering "A" as 1 and then "B" as 1 leaves 1 -> "B" in the value table, while the name table
// holds both, so text saying "A" still reads as 1.
void EnumRegistry::Register(EnumTypeKey type, const char* name, s32 value) {
  if (name == nullptr) return;
  Registry& r = Get();
  ValueTable** valueTable = r.values.Find(type);
  NameTable** nameTable = r.names.Find(type);
  if (valueTable == nullptr || nameTable == nullptr) {
    ValueTable* v = Registry::New<ValueTable>();
    NameTable* n = Registry::New<NameTable>();
    // Both tables go in or neither does. On failure the entries are removed before the tables are
    // deleted, otherwise ~Registry would delete them again; Delete accepts the null of a failed
    // allocation.
    if (v == nullptr || n == nullptr || !r.values.Set(type, v) || !r.names.Set(type, n)) {
      r.values.Remove(type);
      r.names.Remove(type);
      Registry::Delete(v);
      Registry::Delete(n);
      return;
    }
    valueTable = r.values.Find(type);
    nameTable = r.names.Find(type);
  }
  (*valueTable)->Set(value, name);
  (*nameTable)->Set(name, value);
}

EnumRegistry::ValueTable* EnumRegistry::FindValueTable(EnumTypeKey type) {
  ValueTable** table = Get().values.Find(type);
  return table ? *table : nullptr;
}

EnumRegistry::NameTable* EnumRegistry::FindNameTable(EnumTypeKey type) {
  NameTable** table = Get().names.Find(type);
  return table ? *table : nullptr;
}

EnumRegistry::NamePosition EnumRegistry::FindName(NameTable* table, const char* text) {
  if (table == nullptr || text == nullptr) return NamePosition{-1, table};
  return NamePosition{table->FindIndex(text), table};
}

bool EnumRegistry::FindValueByName(EnumTypeKey type, const char* text, s32& value) {
  NamePosition position = FindName(FindNameTable(type), text);
  if (position.index < 0) return false;
  value = position.table->ValueAt(static_cast<u32>(position.index));
  return true;
}

s32 EnumRegistry::ReadValue(InputDataStream& stream, EnumTypeKey type) {
  String text;
  stream.ReadString(text);
  // A missing value is not an error, unlike an unknown name below.
  if (text.Length() == 0) return 0;
  s32 value = 0;
  if (!FindValueByName(type, text.CStr(), value)) {
    stream.ReportErrorText(String::Format("Unknown enum name '%s'", text.CStr()));
    return 0;
  }
  return value;
}

void EnumRegistry::ListNames(EnumTypeKey type, Array<String>& names) {
  ValueTable* table = FindValueTable(type);
  if (table == nullptr) return;
  for (auto& slot : *table) names.PushBack(String(slot.value));
}

// Walks the name tables, so several names for one value are all exported; ListNames gives one name
// per value.
void EnumRegistry::ExportAll(Array<const char*>& names, Array<s32>& values) {
  for (auto& type : Get().names) {
    for (auto& entry : *type.value) {
      names.PushBack(entry.key);
      values.PushBack(entry.value);
    }
  }
}
