// The value kind of pointers to reflected objects (elements of lists such
// as Array<KW::State*>): written as the object's text or a missing value,
// read as an object of the class named in the text made through its
// factory, compiled to one nested compiled record in the value list.
//
// An object read into a place of type T* must be a T: another class is
// reported, deleted and left out (the place stays null). The container
// that holds the pointers does not own the objects; their holder does.
//
// Include only in files that declare attributes.
#pragma once

#include <type_traits>

#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/value_kind.h"

// Reads one object for a place that must hold an `expected`: null for a
// missing value, an unknown class, or an object of another class (reported
// and deleted).
RTTIObject* ReadObjectOfType(InputDataStream& stream, RTTIType* expected);
// An object made from a compiled record (null for an empty record, a class
// without factory or one that is no `expected`), the record applied to it.
RTTIObject* MakeObjectFromRecord(const CompiledAttributes& record, RTTIType* expected);

template <class T>
struct ValueKind<T*, std::enable_if_t<std::is_base_of_v<RTTIObject, T>>> {
  static constexpr u32 kKind = 4;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, T* const& value) {
    if (value != nullptr)
      WriteObjectText(stream, value, 0x4);
    else
      stream.WriteNull();
  }
  static void Read(InputDataStream& stream, T*& value) {
    value = static_cast<T*>(ReadObjectOfType(stream, T::GetStaticType()));
  }
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    auto* holder = Any::NewHolder<CompiledAttributes>();
    if (holder == nullptr) {
      stream.SkipValue();
      return false;
    }
    Any made = Any::Adopt(holder);
    const bool compiled = holder->Value.Compile(stream, nullptr, T::GetStaticType());
    values.PushBack(made);
    return compiled;
  }
  static bool Apply(T*& value, CompiledReader& reader) {
    const CompiledConsumed start = reader.Consumed();
    const Any* held = reader.TakeValue();
    const CompiledAttributes* record = held ? held->GetExact<CompiledAttributes>() : nullptr;
    if (record == nullptr) {
      reader.Rewind(start);
      return false;
    }
    value = static_cast<T*>(MakeObjectFromRecord(*record, T::GetStaticType()));
    return true;
  }
  static bool Equal(T* const&, T* const&) { return false; }
};
