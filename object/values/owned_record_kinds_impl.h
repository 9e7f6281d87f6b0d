// The bodies of the owned-record value kinds (owned_record_kinds.h), for
// the one source that instantiates a resource's two kinds:
//     template struct OwnedRecordKind<Card>;
//     template struct OwnedRecordTableKind<Name, Card, OwnedTableRoom::kFitCount>;
#pragma once

#include <new>

#include "core/memory/memory.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_text.h"
#include "object/values/owned_record_kinds.h"
#include "object/values/record_value_kinds.h"

namespace owned_record_detail {

// Builds the record in raw memory from MemNew under the caller's tag, so it has to be freed the
// way Delete does it: destructor first, then MemFree, not a plain delete.
template <class T>
T* NewRecord(u32 tag) {
  void* memory = MemNew(sizeof(T), tag);
  return memory != nullptr ? ::new (memory) T() : nullptr;
}

}  // namespace owned_record_detail

template <class T, u32 ReadTag>
T* OwnedRecordKind<T, ReadTag>::New() {
  return owned_record_detail::NewRecord<T>(kMEMTAG_GameRsrc);
}

template <class T, u32 ReadTag>
void OwnedRecordKind<T, ReadTag>::Delete(T* record) {
  if (record == nullptr) return;
  record->~T();
  MemFree(record);
}

template <class T, u32 ReadTag>
void OwnedRecordKind<T, ReadTag>::Write(OutputDataStream& stream, T* const& value) {
  if (value == nullptr)
    stream.WriteNull();
  else
    WriteRecordText(stream, *value);
}

template <class T, u32 ReadTag>
void OwnedRecordKind<T, ReadTag>::Read(InputDataStream& stream, T*& value) {
  // The old pointer is overwritten, not deleted, so a caller that owns a record here must free it
  // first; the table's Read passes a null local.
  value = nullptr;
  if (stream.ReadNull()) return;
  T* record = owned_record_detail::NewRecord<T>(ReadTag);
  if (record == nullptr) {
    stream.SkipValue();
    return;
  }
  ReadAttributeBlock(stream, record, *T::GetAttributes());
  value = record;
}

template <class T, u32 ReadTag>
bool OwnedRecordKind<T, ReadTag>::Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
  T::GetAttributes();  // found by identity: build it first
  return CompileRecordValue(values, stream, TypeIdentityOf<T>());
}

template <class T, u32 ReadTag>
bool OwnedRecordKind<T, ReadTag>::Apply(T*& value, CompiledReader& reader) {
  const Any* held = reader.TakeValue();
  const CompiledAttributes* record = held != nullptr ? held->GetExact<CompiledAttributes>() : nullptr;
  // The reader has already moved past the value when this fails, but the caller's pointer is
  // untouched.
  if (record == nullptr) return false;
  value = nullptr;
  if (record->IsEmpty()) return true;
  value = New();
  // Running out of memory still returns true with a null record, so a table goes on to its next
  // entry.
  if (value != nullptr) record->Apply(value, nullptr);
  return true;
}

template <class Key, class T, OwnedTableRoom Room>
void OwnedRecordTableKind<Key, T, Room>::Write(OutputDataStream& stream, const Table& value) {
  stream.BeginBlock(nullptr);
  for (u32 i = 0; i < value.Capacity(); ++i) {
    if (!value.IsUsed(i)) continue;
    ValueKind<Key>::Write(stream, value.KeyAt(i));
    stream.WriteToken(kTOKEN_Equals);
    ValueKind<T*>::Write(stream, value.ValueAt(i));
  }
  stream.EndBlock();
}

template <class Key, class T, OwnedTableRoom Room>
void OwnedRecordTableKind<Key, T, Room>::Read(InputDataStream& stream, Table& value) {
  // The table is not emptied first: entries already there stay unless the text names their key.
  if (!container_kind_detail::OpenBlock(stream)) return;
  while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
    const size_t before = stream.GetPosition();
    Key key{};
    T* record = nullptr;
    container_kind_detail::MapKey<Key>::Read(stream, key);
    ValueKind<T*>::Read(stream, record);
    Put(value, key, record);
    // An entry that consumed nothing would be read again forever, so the loop gives up.
    if (stream.GetPosition() == before) break;
  }
}

template <class Key, class T, OwnedTableRoom Room>
bool OwnedRecordTableKind<Key, T, Room>::Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
  return container_kind_detail::CompileKeyedBlock<Key, T*>(values, bytes, stream);
}

template <class Key, class T, OwnedTableRoom Room>
bool OwnedRecordTableKind<Key, T, Room>::Apply(Table& value, CompiledReader& reader) {
  u32 count = 0;
  if (!reader.TakePlain(count)) return false;
  // Emptied only once the count is read: a failure above leaves the table as it was, one below
  // leaves just the entries applied so far.
  Free(value);
  const u32 n = container_kind_detail::ElementsLeft(reader, count);
  // For 100 entries this gives 800 / 7 + 1 = 115, so a grow-only table of capacity 128 is left
  // alone. The product is 64-bit because 8 * n would wrap in 32 bits from n = 536870912.
  const u32 need = static_cast<u32>((8ull * n) / 7 + 1);
  if (Room == OwnedTableRoom::kFitCount || value.Capacity() < need) value.Reserve(need);
  for (u32 i = 0; i < count; ++i) {
    Key key{};
    T* record = nullptr;
    // A record that fails to apply leaves the local pointer null, so returning here has nothing to
    // free.
    if (!ValueKind<Key>::Apply(key, reader) || !ValueKind<T*>::Apply(record, reader)) return false;
    Put(value, key, record);
  }
  return true;
}

template <class Key, class T, OwnedTableRoom Room>
void OwnedRecordTableKind<Key, T, Room>::Put(Table& value, const Key& key, T* record) {
  if (T** held = value.Find(key)) {
    // Putting the pointer already held must not delete it, or the table would keep a dangling
    // record.
    if (*held != record) ValueKind<T*>::Delete(*held);
    *held = record;
    return;
  }
  if (!value.Set(key, record)) ValueKind<T*>::Delete(record);
}

template <class Key, class T, OwnedTableRoom Room>
void OwnedRecordTableKind<Key, T, Room>::Free(Table& value) {
  for (u32 i = 0; i < value.Capacity(); ++i)
    if (value.IsUsed(i)) ValueKind<T*>::Delete(value.ValueAt(i));
  // Cleared last, since until then the slots still hold the deleted pointers.
  value.Clear();
}
