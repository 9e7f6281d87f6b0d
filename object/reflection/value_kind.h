// ValueKind<T>: how attribute values of type T are written, read, compiled,
// applied and compared. The typed descriptors (typed_attribute.h) route
// every slot to these routines; each value kind fills them in once.
//
// Here: the plain scalars (bool, the 8-, 16-, 32- and 64-bit integers,
// float), Name, String and C texts (const char*).
//
// A specialisation provides:
//   kKind       0 plain, 1 tuple, 2 array, 3 map, 4 object, 5 name-like,
//               6 string-like
//   kFixedSize  a plain value of sizeof(T) bytes copied bit for bit
//   kHasDefaultTest  whether IsDefault can ever answer true
//   Write(stream, value), Read(stream, value)
//   Compile(values, bytes, stream) -> bool
//   Apply(value, reader) -> bool: takes the compiled value from the reader,
//       false (value untouched) when the reader holds too little
//   Equal(a, b): the default test's comparison
//
// Threads and failures: as the streams' (errors are counted there).
#pragma once

#include <cstring>
#include <type_traits>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"

namespace type_identity_detail {
KW_NAME_PART(ArrayOpen, "Array<");
KW_NAME_PART(TemplateClose, ">");
}  // namespace type_identity_detail

template <class T>
struct TypeNameOf<Array<T>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::ArrayOpen, TypeNameOf<T>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};

// False, with a counted report, when a value compile consumed nothing:
// the text stands on something no value can start with, and the loop
// around it would never end.
bool CompileAdvanced(InputDataStream& stream, size_t before);

// A report through the stream's error count, formatted like printf.
void ReportAttributeError(InputDataStream& stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Appends the bytes of a plain value to a compiled byte buffer.
template <class T>
void AppendPlainBytes(Array<u8>& bytes, const T& value) {
  bytes.Append(reinterpret_cast<const u8*>(&value), sizeof(T));
}
// Reserves a 32-bit count in the buffer; returns where it stands.
u32 ReserveCompiledCount(Array<u8>& bytes);
void PatchCompiledCount(Array<u8>& bytes, u32 at, u32 count);
// Compiles a list "[a,b,...]" as its count followed by what compileElement
// compiles for each element (context is handed through). False, with the
// error reported, when the list is missing, an element fails or consumes
// nothing.
using CompileListElement = bool (*)(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream,
                                    const void* context);
bool CompileCountedList(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream,
                        CompileListElement compileElement, const void* context = nullptr);
// A String in its compiled form: u32 length, then the characters.
void AppendCompiledText(Array<u8>& bytes, const char* text, u32 length);
// Takes a compiled text; false when the reader holds too little.
bool TakeCompiledText(CompiledReader& reader, const char*& text, u32& length);

template <class T, class Enable = void>
struct ValueKind;

// The plain scalars: the stream's typed writer and reader, sizeof(T) bytes.
template <class T, void (OutputDataStream::*W)(T), void (InputDataStream::*R)(T&)>
struct ScalarValueKind {
  static constexpr u32 kKind = 0;
  static constexpr bool kFixedSize = true;
  static constexpr bool kHasDefaultTest = true;
  static void Write(OutputDataStream& stream, const T& value) { (stream.*W)(value); }
  static void Read(InputDataStream& stream, T& value) { (stream.*R)(value); }
  static bool Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
    T value{};
    (stream.*R)(value);
    AppendPlainBytes(bytes, value);
    return true;
  }
  static bool Apply(T& value, CompiledReader& reader) { return reader.TakePlain(value); }
  // Integers bit for bit, floats as floats (0.0 equals -0.0, NaN never).
  static bool Equal(const T& a, const T& b) { return a == b; }
};

template <>
struct ValueKind<bool>
    : ScalarValueKind<bool, &OutputDataStream::WriteBool, &InputDataStream::ReadBool> {};
template <>
struct ValueKind<s8> : ScalarValueKind<s8, &OutputDataStream::WriteS8, &InputDataStream::ReadS8> {};
template <>
struct ValueKind<u8> : ScalarValueKind<u8, &OutputDataStream::WriteU8, &InputDataStream::ReadU8> {};
template <>
struct ValueKind<s16>
    : ScalarValueKind<s16, &OutputDataStream::WriteS16, &InputDataStream::ReadS16> {};
template <>
struct ValueKind<u16>
    : ScalarValueKind<u16, &OutputDataStream::WriteU16, &InputDataStream::ReadU16> {};
template <>
struct ValueKind<s32>
    : ScalarValueKind<s32, &OutputDataStream::WriteS32, &InputDataStream::ReadS32> {};
template <>
struct ValueKind<u32>
    : ScalarValueKind<u32, &OutputDataStream::WriteU32, &InputDataStream::ReadU32> {};
template <>
struct ValueKind<u64>
    : ScalarValueKind<u64, &OutputDataStream::WriteU64, &InputDataStream::ReadU64> {};
template <>
struct ValueKind<f32>
    : ScalarValueKind<f32, &OutputDataStream::WriteF32, &InputDataStream::ReadF32> {};

// Name: one counted reference; compiled into the value list, never the bytes.
template <>
struct ValueKind<Name> {
  static constexpr u32 kKind = 5;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = true;
  static void Write(OutputDataStream& stream, const Name& value) { stream.WriteName(value); }
  static void Read(InputDataStream& stream, Name& value) { stream.ReadName(value); }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  static bool Apply(Name& value, CompiledReader& reader);
  static bool Equal(const Name& a, const Name& b) { return a == b; }
};

// String: compiled as a u32 length and the characters.
template <>
struct ValueKind<String> {
  static constexpr u32 kKind = 6;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = true;
  static void Write(OutputDataStream& stream, const String& value) { stream.WriteString(value); }
  static void Read(InputDataStream& stream, String& value) { stream.ReadString(value); }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  static bool Apply(String& value, CompiledReader& reader);
  static bool Equal(const String& a, const String& b) {
    return a.Length() == b.Length() && std::memcmp(a.CStr(), b.CStr(), a.Length()) == 0;
  }
};

// C texts: the pointer is the value. Reading and applying make a new block
// (tags 3 and 41) and overwrite the pointer without freeing the old text,
// which the descriptor does not own. Never a default.
template <>
struct ValueKind<const char*> {
  static constexpr u32 kKind = 6;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;
  static void Write(OutputDataStream& stream, const char* const& value) { stream.WriteText(value); }
  static void Read(InputDataStream& stream, const char*& value);
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream);
  static bool Apply(const char*& value, CompiledReader& reader);
  static bool Equal(const char* const&, const char* const&) { return false; }
};
