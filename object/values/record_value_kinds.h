// The value kinds of nested records and of arrays of records.
//
// A record is a plain structure (no type record, no dispatch table) whose
// attribute list is registered under its type identity with no parent:
//     struct ImpactEffectsData {
//       static constexpr const char* kTypeName = "ImpactEffectsData";
//       static Array<Attribute*>* GetAttributes();
//       ...
//     };
// Its attribute offsets count from the record's own address. A record type
// provides a default constructor, a copy that adds references for its
// counted fields and a destructor that releases them; records kept in
// arrays also declare themselves relocatable (core/containers/array.h).
//
// Text: a record is written as its type name (its identity's name, spelled
// as the data spells it) and a block of its saved attributes (mask 4); it
// is read in place, so attributes the text does not name keep their
// values, and its leading type word is not checked. An array of records is
// "[" the records "]"; reading replaces the elements and trims the storage
// to the count.
//
// Compiled: a record becomes one CompiledAttributes in the value list; its
// block's type word must be the record's type name, and an unknown
// attribute fails the compile. An array of records is a u32 count in the
// bytes and one compiled record per element in the value list; applying it
// resizes the array to exactly that many default records, element i from
// value i.
//
// Include only in files that declare attributes. Threads: those of the
// streams. Failures: counted in the stream; a compile that fails removes
// what it appended to the value list.
#pragma once

#include <concepts>
#include <type_traits>

#include "core/containers/array.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/type_identity.h"
#include "object/reflection/value_kind.h"

// A plain record with an attribute list of its own.
template <class R>
concept AttributeRecord = std::is_class_v<R> && !std::is_base_of_v<RTTIObject, R> && requires {
  { R::GetAttributes() } -> std::same_as<Array<Attribute*>*>;
  { TypeNameOf<R>::value } -> std::convertible_to<const char*>;
};

// Appends one CompiledAttributes for a record of typeInfo's type (removed
// again when the compile fails).
bool CompileRecordValue(Array<Any>& values, InputDataStream& stream, const TypeIdentity* typeInfo);
// Applies one compiled record value; false when it holds none.
bool ApplyRecordValue(void* record, const Any& value);
// Compiles "[" records "]": a u32 count in the bytes, one value per element.
bool CompileRecordList(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream,
                       const TypeIdentity* typeInfo);

template <AttributeRecord R>
struct ValueKind<R> {
  static constexpr u32 kKind = 4;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  // The member is the record's attribute base.
  static constexpr bool kRecordSubObject = true;

  // The type name and a block of the saved attributes.
  static void Write(OutputDataStream& stream, const R& value) { WriteRecordText(stream, value); }
  // A slot that holds no value yet (an accessor's or an Any's) starts
  // from the record's Zero() where it has one, else from its default.
  static void Start(R& value)
    requires requires { R::Zero(); }
  {
    value = R::Zero();
  }
  // Any type word, then the block read in place.
  static void Read(InputDataStream& stream, R& value) {
    ReadAttributeBlock(stream, &value, *R::GetAttributes());
  }
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    R::GetAttributes();  // the list is found by identity: build it first
    return CompileRecordValue(values, stream, TypeIdentityOf<R>());
  }
  static bool Apply(R& value, CompiledReader& reader) {
    const Any* compiled = reader.TakeValue();
    return compiled != nullptr && ApplyRecordValue(&value, *compiled);
  }
  static bool Equal(const R&, const R&) { return false; }
};

// The value kind of a list of records, apart so that a list with its own
// reading rules can take the rest from it.
template <AttributeRecord R>
struct RecordListKind {
  static constexpr u32 kKind = 2;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const Array<R>& value) {
    stream.WriteToken(kTOKEN_ListOpen);
    for (const R& element : value) ValueKind<R>::Write(stream, element);
    stream.WriteToken(kTOKEN_ListClose);
  }
  static void Read(InputDataStream& stream, Array<R>& value) {
    if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
    value.SetCount(0);
    while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
      if (stream.AtEnd()) {
        // Not closed before the end: keep what was read, count the error.
        stream.ExpectToken(kTOKEN_ListClose);
        break;
      }
      const size_t before = stream.GetPosition();
      const u32 i = value.PushBack(R());
      if (i >= value.Count()) break;  // no room could be had
      ValueKind<R>::Read(stream, value[i]);
      if (stream.GetPosition() == before) break;  // nothing consumed: give up
    }
    value.SetCapacity(value.Count());
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    R::GetAttributes();
    return CompileRecordList(values, bytes, stream, TypeIdentityOf<R>());
  }
  static bool Apply(Array<R>& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    // Every element's value must be there before the array changes.
    const Any* first = nullptr;
    for (u32 i = 0; i < count; ++i) {
      const Any* compiled = reader.TakeValue();
      if (compiled == nullptr) return false;
      if (i == 0) first = compiled;
    }
    value.SetCount(0);
    value.SetCapacity(count);
    for (u32 i = 0; i < count; ++i) {
      value.PushBack(R());
      if (value.Count() != i + 1) return false;
      ApplyRecordValue(&value[i], first[i]);
    }
    return true;
  }
  static bool Equal(const Array<R>&, const Array<R>&) { return false; }
};

template <AttributeRecord R>
struct ValueKind<Array<R>> : RecordListKind<R> {};
