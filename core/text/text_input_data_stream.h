// TextInputDataStream: the forgiving reader of the engine text format.
//
// It tokenises a text held by the caller (not copied; it must outlive the
// stream) and keeps a stack of the structures it is inside. Between tokens
// it skips white space and comments ("#" and "//" to the end of the line,
// "/*" to "*/"), counting lines. Every read is bounded by the end of the
// text given at construction; a zero byte there is not needed.
//
// Lenient by design: booleans may be 0/1, t/f, T/F, true/false or
// True/False; a missing ',' before "]" or ">" and a missing ';' before "="
// or "{" pass without a word; any other missing delimiter is looked for
// further on in the raw text: when found, reading goes on there after a
// warning ("Expected delimeter ..."), otherwise it is a counted error.
//
// Errors: counted errors raise the error count (it stays at 255 once
// there) and only the first of them is logged; warnings are logged every
// time and counted nowhere. Both go to the "Stream" log channel as one line
// with the message, the line number and up to 32 characters on each side of
// the cursor. A reader never aborts: a bad value yields 0, false or the
// empty text and reading goes on. Callers test HasErrors.
//
// Numbers never depend on the process locale. 32-bit integers saturate as a
// 32-bit C conversion does ("3000000000" read as s32 is 2147483647); the
// 64-bit readers take the full 64-bit range. ReadF32 takes decimal text only
// (and the writer's "inf", "-inf" and "nan"); ReadF64 takes what the C
// conversion takes.
//
// Texts: bare words point into the caller's text; quoted texts are collected
// in one scratch string and stay valid until the next quoted text is read.
// Threads: one thread at a time.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/text/data_stream.h"
#include "core/text/string.h"

class TextInputDataStream : public InputDataStream {
public:
  // Longest message of a report, and the context kept on each side.
  static constexpr u32 kMaxMessage = 256;
  static constexpr u32 kContext = 32;

  // `length` 0: up to the terminating zero byte. A null text reads as empty.
  TextInputDataStream(const char* text, size_t length = 0);
  ~TextInputDataStream() override;
  TextInputDataStream(const TextInputDataStream&) = delete;
  TextInputDataStream& operator=(const TextInputDataStream&) = delete;

  void Reset() override;
  void ReportErrorText(const String& message) override;
  bool HasErrors() const override { return m_errors != 0; }
  size_t GetPosition() const override { return static_cast<size_t>(m_cursor - m_start); }
  const char* GetStart() const override { return m_start; }
  size_t GetSize() const override { return static_cast<size_t>(m_end - m_start); }
  s32 GetLine() const override { return m_line; }
  void RewindTo(size_t position) override;
  bool AtEnd() override;
  void SkipValue() override;
  bool ReadNameReference(Name& name) override;
  bool ReadStringReference(String& text) override;
  void ReadNameWord(Name& name) override;
  void ReadWord(String& text) override;
  void ReadWString(WString& text) override;
  void ReadString(String& text) override;
  void ReadName(Name& name) override;
  void ReadAllocatedText(char** text) override;
  void ReadTextInto(char* buffer, u32 size) override;
  void ReadF64(f64& value) override;
  void ReadF32(f32& value) override;
  void ReadU64(u64& value) override;
  void ReadU32(u32& value) override;
  void ReadU16(u16& value) override;
  void ReadS64(s64& value) override;
  void ReadS32(s32& value) override;
  void ReadS16(s16& value) override;
  void ReadU8(u8& value) override;
  void ReadS8(s8& value) override;
  void ReadChar(char& value) override;
  void ReadBool(bool& value) override;
  bool ReadNull() override;
  bool BeginTuple() override;
  bool EndTuple() override;
  bool IsListStart() override;
  bool BeginList() override;
  bool IsListEnd() override;
  bool EndList() override;
  bool IsBlockStart() override;
  Name BeginBlock() override;
  bool IsBlockEnd() override;
  bool EndBlock() override;
  bool ReadAllocatedKey(char** text) override;
  bool ReadStringKey(String& text) override;
  bool ReadNameKey(Name& name) override;
  bool ExpectToken(u32 token, bool optional = false) override;
  bool IsValid() const override { return true; }

  // Consumes the token when it comes next (pushing or popping the
  // structure stack); reports nothing when it is absent.
  bool TryToken(u32 token);

  u32 GetErrorCount() const { return m_errors; }
  char GetDelimiter() const { return m_delimiter; }
  char GetCloser() const { return m_closer; }

private:
  // One value token: a bare word in the caller's text or a quoted text in
  // the scratch string.
  struct Token {
    const char* text;
    u32 length;
  };

  // Next byte, or -1 at the end of the text.
  int Peek() const { return m_cursor < m_end ? static_cast<unsigned char>(*m_cursor) : -1; }
  void SkipSpace();
  // Reports "Unexpected end of file" when the cursor stands at the end.
  bool ReportIfAtEnd();
  // The value token rule; false when no value stands here.
  bool ReadValueToken(Token& token);
  void ReadQuoted(Token& token);
  Token ScanWord();
  void ExpectDelimiter();
  bool RequireEquals();
  void SkipQuoted();
  void Push(char delimiter, char closer);
  void Pop();
  void Report(bool counted, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

  // An integer value with its delimiter, converted as a C conversion of
  // `bits` width and the given signedness does; 0 when none is there.
  u64 ReadIntegerBits(u32 bits, bool isSigned);
  // The number text before the next word terminator, copied and
  // terminated for the C-style parsers; returns its length.
  u32 CopyNumberText(char* local, u32 localSize, char** heap);

  InlineString<128> m_scratch;
  const char* m_start;
  const char* m_cursor;
  const char* m_end;
  s32 m_line = 1;
  InlineArray<char, 16> m_delimiters;
  InlineArray<char, 16> m_closers;
  char m_delimiter = 0;
  char m_closer = 0;
  u8 m_errors = 0;
};
