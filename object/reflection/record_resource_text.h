// The text writer and reader of a resource whose object is one plain
// record, in the shapes the resource type registry takes: a null object is
// written as the null value; a read fills the object given, or makes one
// (under the memory tag `kTag`, Object unless given; the caller owns it)
// unless the text holds the null value. A record that cannot be made
// leaves the object null, the value skipped. Threads: the caller's.
//
// ReadRecordResourceTextThen is the same read followed by a fix-up on the
// record read (a member function of T taking nothing, or a function taking
// T&); the fix-up does not run when no record was read.
#pragma once

#include <type_traits>

#include "object/reflection/object_text.h"

template <class T>
void WriteRecordResourceText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteRecordText(stream, *static_cast<const T*>(object));
}

template <class T, u32 kTag = kMEMTAG_Object>
void ReadRecordResourceText(void** object, InputDataStream& stream) {
  T* record = static_cast<T*>(*object);
  if (record != nullptr) {
    ReadRecordText(stream, record);
    return;
  }
  if (stream.ReadNull()) return;
  if (ReadRecordText(stream, record, kTag)) *object = record;
}

template <class T, auto kFixUp>
void ReadRecordResourceTextThen(void** object, InputDataStream& stream) {
  // A record given is always read into; one made is read when it is there.
  ReadRecordResourceText<T>(object, stream);
  if (*object == nullptr) return;
  T& record = *static_cast<T*>(*object);
  if constexpr (std::is_member_function_pointer_v<decltype(kFixUp)>)
    (record.*kFixUp)();
  else
    kFixUp(record);
}
