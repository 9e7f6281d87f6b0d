// The text writer and reader of a resource whose object is one plain
// record, in the shapes the resource type registry takes: a null object is
// written as the null value; a read fills the object given, or makes one
// unless the text holds the null value.
#pragma once

#include "object/reflection/object_text.h"

template <class T>
void WriteRecordResourceText(const void* object, OutputDataStream& stream) {
  if (object == nullptr) {
    stream.WriteNull();
    return;
  }
  WriteRecordText(stream, *static_cast<const T*>(object));
}

template <class T>
void ReadRecordResourceText(void** object, InputDataStream& stream) {
  T* record = static_cast<T*>(*object);
  if (record != nullptr) {
    ReadRecordText(stream, record);
    return;
  }
  if (stream.ReadNull()) return;
  if (ReadRecordText(stream, record)) *object = record;
}
