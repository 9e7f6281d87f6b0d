// Reflected objects as text: a class name, "{", the saved attributes as
// name "=" value ";" in list order, the object's extra data, "}".
//
// The writer walks a class's attribute list in its sorted order; the reader
// takes attributes in any order, skips unknown ones silently, and reads a
// text this system wrote with one text comparison per attribute (it tries
// the next attribute of the list before searching). Plain records (no
// dispatch pointer) are written and read by per-class templates with their
// type identity's name.
//
// Ownership: ReadObjectText creates the object when the caller passes none
// (through the class's factory); the caller owns it. Threads: the caller's.
// Failures: errors are counted by the stream; ReadObjectText answers false
// for an unknown class or a class it cannot make, having skipped the value.
#pragma once

#include <new>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "object/reflection/type_identity.h"

class Attribute;
class RTTIObject;

// Writes every attribute of the list that holds all bits of mask, leaving
// out those with flag 0x20 whose value is their default unless the stream
// writes defaults.
void WriteAttributes(OutputDataStream& stream, const void* base, const Array<Attribute*>& list,
                     u32 mask);
// Class name "{" attributes (mask) extra data "}".
void WriteObjectText(OutputDataStream& stream, RTTIObject* object, u32 mask = 0x4);

// Reads one object; creates it from the class named in the text when
// `object` is null. False, with `object` null (when it was null) and the
// value skipped, for an unknown class or one without factory.
bool ReadObjectText(InputDataStream& stream, RTTIObject*& object);
// Reads an attribute block "{...}" into the object at `base`. An empty
// value reads nothing. With `object` given, keys that are no attributes are
// first offered to its ReadExtraData.
void ReadAttributes(void* base, const Array<Attribute*>& list, InputDataStream& stream,
                    RTTIObject* object = nullptr);
// A leading type word (dropped unchecked), then ReadAttributes.
void ReadAttributeBlock(InputDataStream& stream, void* base, const Array<Attribute*>& list);
// The rest of a block whose reader offered an object's ReadExtraData a key
// that is no attribute (a text of another form): every key up to the
// block's end, attributes into `base`, unknown keys skipped; stops on a
// key that reads nothing.
void ReadRemainingAttributes(InputDataStream& stream, void* base, const Array<Attribute*>& list);

// Per-class writer and reader of plain records: the type identity's name as
// the block name, the class's list, mask 4, no extra data.
template <class T>
void WriteRecordText(OutputDataStream& stream, const T& record) {
  stream.BeginBlock(TypeIdentityOf<T>()->name);
  WriteAttributes(stream, &record, *T::GetAttributes(), 0x4);
  stream.EndBlock();
}

// Allocates the record (under `tag`, Object unless given) when `record` is
// null; false only when that allocation failed (the value is then skipped).
template <class T>
bool ReadRecordText(InputDataStream& stream, T*& record, u32 tag = kMEMTAG_Object) {
  if (record == nullptr) {
    void* memory = MemNew(sizeof(T), tag);
    if (memory == nullptr) {
      stream.SkipValue();
      return false;
    }
    record = ::new (memory) T();
  }
  ReadAttributeBlock(stream, record, *T::GetAttributes());
  return true;
}
