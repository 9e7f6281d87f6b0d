// TextOutputDataStream: the writer of the engine text format.
//
// Typed writes append the value followed by the delimiter of the structure
// that holds it (';' in a block, ',' in a list or tuple, nothing at top
// level). Texts are bare words unless they hold white space, a quote, a
// backslash, a structure character (, ; < = > @ [ ] { }), start like a
// comment (# // /*) or are 255 characters or longer escaped; then they are
// quoted with \t \n \r \" \\ escapes. Numbers never depend on the process
// locale: integers in decimal, f32 as "%.8g", f64 as "%.16g"; infinities
// are "inf" and "-inf" and every NaN is "nan".
//
// With Pretty set, a line feed and one tab per open block (at most 14)
// follow every ';' delimiter and every "{", "}", "]" and ">" after which the
// delimiter is ';'. The text "Door{Open=1;}" is written, pretty, as
// "Door{\n\tOpen=1;\n\t}".
//
// Ownership: the stream owns its text (tag 35 "Rsrc System"); CopyText hands
// out a copy the stream keeps until the next CopyText. Threads: one thread
// at a time. Failures: none are reported; an allocation failure goes to the
// out-of-memory handler and loses the text that did not fit. Closing more
// structures than were opened is the caller's fault and is ignored.
#pragma once

#include "core/containers/array.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"

class TextOutputDataStream : public OutputDataStream {
public:
  // Most tabs a pretty line starts with.
  static constexpr u32 kMaxIndent = 14;
  // Characters reserved by Reset.
  static constexpr u32 kReserve = 4096;

  TextOutputDataStream();
  ~TextOutputDataStream() override;
  TextOutputDataStream(const TextOutputDataStream&) = delete;
  TextOutputDataStream& operator=(const TextOutputDataStream&) = delete;

  // Allocates a writer (tag 35) and resets it; null when the allocation
  // failed. Free it with Destroy.
  static TextOutputDataStream* Create();
  static void Destroy(TextOutputDataStream* stream);

  void Reset() override;
  const String& CopyText() override;
  void WriteWString(const WString& text) override;
  void WriteString(const String& text) override;
  void WriteName(const Name& name) override;
  void WriteText(const char* text) override;
  void WriteF64(f64 value) override;
  void WriteF32(f32 value) override;
  void WriteU64(u64 value) override;
  void WriteU32(u32 value) override;
  void WriteU16(u16 value) override;
  void WriteS64(s64 value) override;
  void WriteS32(s32 value) override;
  void WriteS16(s16 value) override;
  void WriteU8(u8 value) override;
  void WriteS8(s8 value) override;
  void WriteChar(char value) override;
  void WriteBool(bool value) override;
  void WriteRaw(const char* text, s32 length) override;
  void WriteNull() override;
  void WriteReference(const char* text) override;
  void BeginBlock(const char* name) override;
  void EndBlock() override;
  void WriteToken(u32 token) override;
  bool IsValid() const override { return true; }

  // The text written so far (valid until the next write or Reset).
  const char* GetText() const { return Buffer.CStr(); }
  u32 GetLength() const { return Buffer.Length(); }
  u32 GetDepth() const { return m_depth; }
  char GetDelimiter() const { return m_delimiter; }

  bool Pretty = false;

private:
  void Append(const char* text, u32 length);
  void AppendChar(char c);
  // Cuts the text back to `length` characters.
  void Truncate(u32 length);
  // A typed value's text followed by the delimiter tail.
  void WriteValue(const char* text, u32 length);
  template <typename T>
  void WriteInteger(T value);
  // The current delimiter and, pretty inside a block, the line break.
  void AppendDelimiterTail();
  void AppendLineBreak();
  // Removes the delimiter tail of the value just written, if the text still
  // ends with it.
  void RemoveDelimiterTail();
  void PushDelimiter(char delimiter);
  void PopDelimiter();

  String Buffer;
  String BufferCopy;
  Array<char> m_delimiters;
  char m_delimiter = 0;
  u32 m_depth = 0;
  // Where the last delimiter tail starts and ends in Buffer; equal when the
  // last write left none.
  u32 m_tailStart = 0;
  u32 m_tailEnd = 0;
};
