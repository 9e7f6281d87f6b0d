// The value kind of pointers to reflected objects (members such as a
// cutscene's timeline, elements of lists such as Array<KW::State*>):
// written as the object's text or a missing value, read as an object of the
// class named in the text made through its factory, compiled to one nested
// compiled record in the value list.
//
// A place that already points to an object is read and applied in place:
// the text must then name the object's own class. A text naming a class
// that is no T (or, in place, not the object's class) is reported and
// skipped, and so is an unknown class: the place keeps its value. An empty
// value stores null without releasing anything. The place does not own
// the object; the class that holds it does.
//
// Include only in files that declare attributes.
#pragma once

#include <type_traits>

#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/value_kind.h"

// Reads one object (after the missing-value test) for a place that must
// hold an `expected` (null: any class): into `object` when it is set, else
// into a new object of the named class. False, with the value skipped and
// `object` unchanged, for an unknown class, a class without factory, one
// that is no `expected` or, in place, not the object's own class (those
// two reported).
bool ReadObjectOfType(InputDataStream& stream, RTTIObject*& object, RTTIType* expected);
// An object made from a compiled record (null for an empty record, a class
// without factory or one that is no `expected`), the record applied to it.
RTTIObject* MakeObjectFromRecord(const CompiledAttributes& record, RTTIType* expected);

// The kind's body, for a class whose pointer place needs one operation of
// its own (a place that owns its object derives and replaces Read).
template <class T>
struct ObjectPointerKind {
  static constexpr u32 kKind = 4;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, T* const& value) {
    if (value != nullptr)
      WriteObjectText(stream, value, 0x4);
    else
      stream.WriteNull();
  }
  using PointedClass = T;

  static void Read(InputDataStream& stream, T*& value) {
    if (stream.ReadNull()) {
      value = nullptr;
      return;
    }
    RTTIObject* object = value;
    if (ReadObjectOfType(stream, object, T::GetStaticType())) value = static_cast<T*>(object);
  }
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    const u32 at = values.AddDefault(1);
    if (at >= values.Count()) {
      stream.SkipValue();
      return false;
    }
    CompiledAttributes* record = nullptr;
    Any::NewCompiledAttributesHolder(values[at], record);
    if (record == nullptr) stream.SkipValue();
    if (record == nullptr || !record->Compile(stream, nullptr, T::GetStaticType())) {
      values.PopBack();
      return false;
    }
    return true;
  }
  static bool Apply(T*& value, CompiledReader& reader) {
    const CompiledConsumed start = reader.Consumed();
    const Any* held = reader.TakeValue();
    const CompiledAttributes* record = held ? held->GetExact<CompiledAttributes>() : nullptr;
    if (record == nullptr) {
      reader.Rewind(start);
      return false;
    }
    if (value != nullptr)
      record->Apply(value->AttributeBase(), value->GetType());
    else
      value = static_cast<T*>(MakeObjectFromRecord(*record, T::GetStaticType()));
    return true;
  }
  static bool Equal(T* const&, T* const&) { return false; }
};

template <class T>
struct ValueKind<T*, std::enable_if_t<std::is_base_of_v<RTTIObject, T>>> : ObjectPointerKind<T> {};
