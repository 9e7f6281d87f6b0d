/*
 * Turns attribute text into a compiled form and later copies that form into live values. Compile
 * reads the stream and appends to the byte buffer (counts and texts) or, for a Name, to the value
 * list. Apply takes the pieces back through a CompiledReader in the same order, so both sides must
 * agree on the layout. A take that fails part way rewinds the reader and leaves the target value
 * as it was.
 */
#include "object/reflection/value_kind.h"

#include <cstdarg>
#include <cstdio>

#include "core/text/string.h"
#include "object/reflection/typed_attribute.h"

// The result is an offset, not a pointer, because later appends may move the buffer's storage.
u32 ReserveCompiledCount(Array<u8>& bytes) {
  const u32 at = bytes.Count();
  const u32 zero = 0;
  AppendPlainBytes(bytes, zero);
  return at;
}

void PatchCompiledCount(Array<u8>& bytes, u32 at, u32 count) {
  // The count can stand at any offset, hence the memcpy: after the text "abc" (4 + 3 bytes) it
  // starts at byte 7, which is not aligned for a u32.
  if (at + sizeof(u32) <= bytes.Count()) std::memcpy(bytes.Data() + at, &count, sizeof(u32));
}

// The list "[1,2]" of u32 values becomes 12 bytes: the count 2, then 1 and 2. Nested lists work
// because each call keeps its own offset. Failure rolls nothing back: the zero count and the
// elements compiled so far stay in the buffers.
bool CompileCountedList(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream,
                        CompileListElement compileElement, const void* context) {
  if (!stream.IsListStart()) {
    ReportAttributeError(stream, "expected token '[', got something else");
    return false;
  }
  const u32 at = ReserveCompiledCount(bytes);
  stream.BeginList();
  u32 count = 0;
  while (!stream.IsListEnd()) {
    if (stream.HasErrors()) return false;
    const size_t before = stream.GetPosition();
    if (!compileElement(values, bytes, stream, context)) return false;
    // A scalar's Compile returns true even after a bad read, so the stream's errors are checked as
    // well. They are checked first, so that a failed read gets no second report from
    // CompileAdvanced.
    if (stream.HasErrors() || !CompileAdvanced(stream, before)) return false;
    ++count;
  }
  stream.EndList();
  if (stream.HasErrors()) return false;
  PatchCompiledCount(bytes, at, count);
  return true;
}

void AppendCompiledText(Array<u8>& bytes, const char* text, u32 length) {
  AppendPlainBytes(bytes, length);
  if (length != 0) bytes.Append(reinterpret_cast<const u8*>(text), length);
}

bool TakeCompiledText(CompiledReader& reader, const char*& text, u32& length) {
  const CompiledConsumed start = reader.Consumed();
  u32 n = 0;
  if (!reader.TakePlain(n)) return false;
  const u8* at = reader.TakeBytes(n);
  if (at == nullptr) {
    reader.Rewind(start);
    return false;
  }
  // The text points into the reader's bytes and has no terminator, so callers must use the length.
  text = reinterpret_cast<const char*>(at);
  length = n;
  return true;
}

bool CompileAdvanced(InputDataStream& stream, size_t before) {
  if (stream.GetPosition() != before) return true;
  ReportAttributeError(stream, "value expected");
  return false;
}

void ReportAttributeError(InputDataStream& stream, const char* format, ...) {
  String message;
  va_list arguments;
  va_start(arguments, format);
  message.VFormat(format, arguments);
  va_end(arguments);
  stream.ReportErrorText(message);
}

// --- Name -------------------------------------------------------------------

bool ValueKind<Name>::Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
  auto* holder = Any::NewHolder<Name>();
  if (holder == nullptr) {
    // Without a holder the name is still read, which moves the stream past it.
    Name dropped;
    stream.ReadName(dropped);
    return false;
  }
  stream.ReadName(holder->Value);
  values.PushBack(Any::Adopt(holder));
  return true;
}

bool ValueKind<Name>::Apply(Name& value, CompiledReader& reader) {
  const CompiledConsumed start = reader.Consumed();
  const Any* held = reader.TakeValue();
  // A held value of another type gives null here and counts as not taken.
  const Name* name = held ? held->GetExact<Name>() : nullptr;
  if (name == nullptr) {
    reader.Rewind(start);
    return false;
  }
  // The same name again changes nothing: no reference traffic.
  if (value != *name) value = *name;
  return true;
}

// --- String -----------------------------------------------------------------

bool ValueKind<String>::Compile(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
  InlineString<256> text;
  stream.ReadString(text);
  AppendCompiledText(bytes, text.CStr(), text.Length());
  return true;
}

bool ValueKind<String>::Apply(String& value, CompiledReader& reader) {
  const char* text = nullptr;
  u32 length = 0;
  if (!TakeCompiledText(reader, text, length)) return false;
  if (length == 0)
    value.SetCount(0);  // keeps the storage: applying again allocates nothing
  else
    value.SetText(text, static_cast<s32>(length));
  return true;
}

// --- const char* -------------------------------------------------------------

void ValueKind<const char*>::Read(InputDataStream& stream, const char*& value) {
  char* text = nullptr;
  stream.ReadAllocatedText(&text);
  value = text;
}

bool ValueKind<const char*>::Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
  // Compiled like a String: a counted text.
  return ValueKind<String>::Compile(values, bytes, stream);
}

bool ValueKind<const char*>::Apply(const char*& value, CompiledReader& reader) {
  const char* text = nullptr;
  u32 length = 0;
  if (!TakeCompiledText(reader, text, length)) return false;
  // One byte more than the length, for the terminator that the compiled form lacks: "abc" takes 4
  // bytes, an empty text 1.
  char* copy = static_cast<char*>(MemNew(length + 1, kMEMTAG_Object));
  if (copy != nullptr) {
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  value = copy;
  return true;
}
