// DataStream, OutputDataStream, InputDataStream: the abstract writer and
// reader of the engine text format.
//
// Everything that turns values into text (reflected objects, attribute
// values, prototypes, saves, resource texts) writes through an
// OutputDataStream and reads through an InputDataStream, calling the typed
// operations below; nobody formats or tokenises the format by hand. The one
// implementation of each is TextOutputDataStream and TextInputDataStream.
//
// The format in short: blocks "Name{attr=value;...}", lists "[a,b]", tuples
// "<a,b>", resource references "@name", texts as bare words or in double
// quotes with \t \n \r \" \\ escapes. Every value is followed by the
// delimiter of the structure that holds it (';' in a block, ',' in a list or
// tuple, nothing at top level).
//
// Ownership: a stream owns its own buffers, never the caller's text. Threads:
// a stream belongs to one thread at a time. Failures: the writer cannot fail;
// the reader never aborts, it counts its errors (HasErrors) and recovers at
// the next delimiter.
#pragma once

#include <cstddef>

#include "core/types.h"

class String;
class WString;
class Name;

// Structure characters, addressed by their index in kDataStreamTokens.
enum DataStreamToken : u32 {
  kTOKEN_Space = 0,
  kTOKEN_Equals = 1,
  kTOKEN_Semicolon = 2,
  kTOKEN_Comma = 3,
  kTOKEN_BlockOpen = 4,
  kTOKEN_BlockClose = 5,
  kTOKEN_ListOpen = 6,
  kTOKEN_ListClose = 7,
  kTOKEN_TupleOpen = 8,
  kTOKEN_TupleClose = 9,
  kTOKEN_At = 10,
  kTOKEN_Count = 11,
};

// The token table shared by the writer and the reader, in this exact order.
inline constexpr char kDataStreamTokens[kTOKEN_Count + 1] = " =;,{}[]<>@";

class DataStream {
public:
  virtual ~DataStream() = default;

  // Read by the writer of reflected objects: when set, attributes that hold
  // their default are written too. The text streams never look at it.
  bool WriteDefaults = false;
};

class OutputDataStream : public DataStream {
public:
  // Empties the text and the structure stack; keeps Pretty and WriteDefaults.
  virtual void Reset() = 0;
  // A copy of the text written so far, kept by the stream until the next
  // CopyText or its destruction; the stream keeps its own text.
  virtual const String& CopyText() = 0;
  virtual void WriteWString(const WString& text) = 0;
  virtual void WriteString(const String& text) = 0;
  // The empty Name is written as a missing text.
  virtual void WriteName(const Name& name) = 0;
  // Quoted and escaped when needed; null writes a missing text.
  virtual void WriteText(const char* text) = 0;
  virtual void WriteF64(f64 value) = 0;
  virtual void WriteF32(f32 value) = 0;
  virtual void WriteU64(u64 value) = 0;
  virtual void WriteU32(u32 value) = 0;
  virtual void WriteU16(u16 value) = 0;
  virtual void WriteS64(s64 value) = 0;
  virtual void WriteS32(s32 value) = 0;
  virtual void WriteS16(s16 value) = 0;
  virtual void WriteU8(u8 value) = 0;
  virtual void WriteS8(s8 value) = 0;
  virtual void WriteChar(char value) = 0;
  virtual void WriteBool(bool value) = 0;
  // Appends the text as it stands (length -1: up to its terminator): no
  // quoting, no delimiter.
  virtual void WriteRaw(const char* text, s32 length) = 0;
  // A missing value: the bare delimiter (";" at top level).
  virtual void WriteNull() = 0;
  // "@" and the resource name as WriteText writes it.
  virtual void WriteReference(const char* text) = 0;
  // The class name (or nothing for null) and "{".
  virtual void BeginBlock(const char* name) = 0;
  virtual void EndBlock() = 0;
  virtual void WriteToken(u32 token) = 0;
  virtual bool IsValid() const = 0;

  // A key of a block: the text and "=".
  void WriteKey(const char* key) {
    WriteText(key);
    WriteToken(kTOKEN_Equals);
  }
};

class InputDataStream : public DataStream {
public:
  // Back to the start of the text with empty stacks and no errors; the line
  // counter keeps its value.
  virtual void Reset() = 0;
  // Reports a counted error with the text as its message.
  virtual void ReportErrorText(const String& message) = 0;
  virtual bool HasErrors() const = 0;
  virtual size_t GetPosition() const = 0;
  virtual const char* GetStart() const = 0;
  virtual size_t GetSize() const = 0;
  virtual s32 GetLine() const = 0;
  // Moves the cursor back to an earlier position (from GetPosition) inside
  // the structure being read, so that a reader that looked at one key can
  // hand it on unread. Positions after the cursor are ignored.
  virtual void RewindTo(size_t position) = 0;
  // Skips white space and comments; true when nothing else is left.
  virtual bool AtEnd() = 0;
  // Skips one value with its delimiter.
  virtual void SkipValue() = 0;
  // "@name": true and the name; otherwise the empty value, nothing consumed.
  virtual bool ReadNameReference(Name& name) = 0;
  virtual bool ReadStringReference(String& text) = 0;
  // A bare word, without delimiter handling.
  virtual void ReadNameWord(Name& name) = 0;
  virtual void ReadWord(String& text) = 0;
  virtual void ReadWString(WString& text) = 0;
  virtual void ReadString(String& text) = 0;
  virtual void ReadName(Name& name) = 0;
  // A new block (tag 3, freed by the caller with MemDelete), or null when no
  // value stands here.
  virtual void ReadAllocatedText(char** text) = 0;
  // At most size - 1 bytes and a terminator; size 0 writes nothing.
  virtual void ReadTextInto(char* buffer, u32 size) = 0;
  virtual void ReadF64(f64& value) = 0;
  virtual void ReadF32(f32& value) = 0;
  virtual void ReadU64(u64& value) = 0;
  virtual void ReadU32(u32& value) = 0;
  virtual void ReadU16(u16& value) = 0;
  virtual void ReadS64(s64& value) = 0;
  virtual void ReadS32(s32& value) = 0;
  virtual void ReadS16(s16& value) = 0;
  virtual void ReadU8(u8& value) = 0;
  virtual void ReadS8(s8& value) = 0;
  virtual void ReadChar(char& value) = 0;
  virtual void ReadBool(bool& value) = 0;
  // True when no value stands here (the delimiter is consumed).
  virtual bool ReadNull() = 0;
  virtual bool BeginTuple() = 0;
  virtual bool EndTuple() = 0;
  virtual bool IsListStart() = 0;
  virtual bool BeginList() = 0;
  virtual bool IsListEnd() = 0;
  virtual bool EndList() = 0;
  virtual bool IsBlockStart() = 0;
  // "{" or a class name and "{"; returns the class name (empty for none).
  virtual Name BeginBlock() = 0;
  virtual bool IsBlockEnd() = 0;
  virtual bool EndBlock() = 0;
  // A key and the "=" after it; false (counted error) when "=" is missing.
  virtual bool ReadAllocatedKey(char** text) = 0;
  virtual bool ReadStringKey(String& text) = 0;
  virtual bool ReadNameKey(Name& name) = 0;
  // Consumes the token when it comes next; otherwise reports a counted error
  // unless `optional`. Returns whether it was there.
  virtual bool ExpectToken(u32 token, bool optional = false) = 0;
  virtual bool IsValid() const = 0;
};
