// Value kinds of enums and line codes.
//
// An enum value travels as its enumerator's name through the enum registry,
// whose key for enum E is E's type identity (KW_TYPE_NAME names the enum);
// a value without a registered name is written as a missing text, and a
// name that is not registered reads as the registry says (0, with a counted
// error). Compiled: the 32-bit value. A line code travels as its code text
// and compiles to its index in the running program's table.
//
// Include only in files that declare attributes.
#pragma once

#include <type_traits>

#include "core/text/enum_registry.h"
#include "core/text/line_code.h"
#include "object/reflection/value_kind.h"

KW_TYPE_NAME(LineCode, "LineCode");

// The registry key of enum E.
template <class E>
EnumTypeKey EnumKeyOf() {
  return TypeIdentityOf<E>();
}

// Writes an enum value's registered name, or a missing text.
void WriteEnumValue(OutputDataStream& stream, EnumTypeKey type, s32 value);

template <class E>
struct ValueKind<E, std::enable_if_t<std::is_enum_v<E>>> {
  static_assert(sizeof(E) == sizeof(s32), "enum attributes are 32-bit values");
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = true;
  static constexpr bool kHasDefaultTest = true;

  static void Write(OutputDataStream& stream, const E& value) {
    WriteEnumValue(stream, EnumKeyOf<E>(), static_cast<s32>(value));
  }
  static void Read(InputDataStream& stream, E& value) {
    value = static_cast<E>(EnumRegistry::ReadValue(stream, EnumKeyOf<E>()));
  }
  static bool Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
    const s32 value = EnumRegistry::ReadValue(stream, EnumKeyOf<E>());
    AppendPlainBytes(bytes, value);
    return true;
  }
  static bool Apply(E& value, CompiledReader& reader) {
    s32 raw = 0;
    if (!reader.TakePlain(raw)) return false;
    value = static_cast<E>(raw);
    return true;
  }
  static bool Equal(const E& a, const E& b) { return a == b; }
};

template <>
struct ValueKind<LineCode> {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = true;
  static constexpr bool kHasDefaultTest = true;

  static void Write(OutputDataStream& stream, const LineCode& value) { LineCode::Write(stream, value); }
  static void Read(InputDataStream& stream, LineCode& value) { LineCode::Read(stream, value); }
  static bool Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
    LineCode code;
    LineCode::Read(stream, code);
    AppendPlainBytes(bytes, code.Index);
    return true;
  }
  static bool Apply(LineCode& value, CompiledReader& reader) {
    s32 index = LineCode::kNone;
    if (!reader.TakePlain(index)) return false;
    value = LineCode(index);
    return true;
  }
  static bool Equal(const LineCode& a, const LineCode& b) { return a == b; }
};
