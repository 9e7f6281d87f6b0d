/*
 * Pulls typed values out of a bracketed text that stays in the caller's memory, moving one cursor
 * forward from reader to reader. A typical reader skips white space and comments, takes a word, a
 * quoted text or a number, then has ExpectDelimiter consume the separator that the innermost open
 * bracket calls for. TryToken keeps that separator and the matching closer on two parallel stacks,
 * so opening and closing calls must pair up or later values are split at the wrong character.
 * Malformed input does not stop the reading: the problem goes through Report and the reader hands
 * back a zero, empty or adjusted value.
 */
#include "core/text/text_input_data_stream.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"

namespace {

// Word terminators: white space, the zero byte and , ; < = > [ ] { }. One
// bit per byte; "@" and the double quote do not end a word.
struct TerminatorTable {
  // Byte c lives in word c / 32, bit c % 32. The comma, 44, is bit 12 of word 1.
  u32 bits[8] = {};
  constexpr TerminatorTable() {
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' ', '\0', ',', ';', '<', '=', '>', '[',
                            ']', '{', '}'})
      bits[c >> 5] |= 1u << (c & 31);
  }
  constexpr bool operator[](unsigned char c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
};
constexpr TerminatorTable kTerminators;

// 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
inline bool IsSpace(int c) { return c == ' ' || (c >= 9 && c <= 13); }

inline bool IsTerminator(char c) { return kTerminators[static_cast<unsigned char>(c)]; }

char CloserOf(char opener) {
  switch (opener) {
    case '{': return '}';
    case '[': return ']';
    case '<': return '>';
    default: return 0;
  }
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above any base used here, so a non-digit ends the number by the same d >= base test that
  // stops an 8 in octal.
  return 99;
}

// The C run-time integer syntax with base 0, bounded by `end`: optional
// sign, "0x" and a hex digit for hexadecimal, a leading 0 for octal. The
// magnitude saturates (overflow set). Returns the position after the number,
// or `p` when no character forms one.
const char* ScanInteger(const char* p, const char* end, u64& magnitude, bool& negative,
                        bool& overflow) {
  const char* s = p;
  negative = false;
  overflow = false;
  magnitude = 0;
  if (s < end && (*s == '+' || *s == '-')) {
    negative = *s == '-';
    ++s;
  }
  u32 base = 10;
  // A lone "0" is read as octal and still counts as one digit. "0x" without a hex digit after it
  // gives 0 and stops at the x, and "08" gives 0 and stops at the 8.
  if (s < end && *s == '0') {
    base = 8;
    if (end - s > 2 && (s[1] == 'x' || s[1] == 'X') && DigitValue(s[2]) < 16) {
      base = 16;
      s += 2;
    }
  }
  const char* digits = s;
  while (s < end) {
    u32 d = static_cast<u32>(DigitValue(*s));
    if (d >= base) break;
    // Tests before multiplying, so the u64 cannot wrap. In base 10, with 1844674407370955161 so
    // far, a next digit 5 just fits, while 6 lowers the limit to 1844674407370955160 and sets
    // overflow. Digits are still consumed after that, so the cursor lands behind the whole number,
    // but the magnitude then means nothing without the flag.
    if (magnitude > (~u64(0) - d) / base)
      overflow = true;
    else
      magnitude = magnitude * base + d;
    ++s;
  }
  return s == digits ? p : s;
}

// Clamps to the range of the target type and returns its two's complement pattern in the low
// `bits` bits. For 32 signed bits, 3000000000 becomes 0x7FFFFFFF and -3000000000 becomes
// 0x80000000. A negative number read as unsigned wraps instead, so -1 becomes 0xFFFFFFFF.
u64 ConvertInteger(u64 magnitude, bool negative, bool overflow, u32 bits, bool isSigned) {
  // 64 is handled apart because shifting a u64 by 64 is undefined.
  const u64 umax = bits == 64 ? ~u64(0) : (u64(1) << bits) - 1;
  if (isSigned) {
    const u64 smax = umax >> 1;
    if (negative) {
      if (overflow || magnitude > smax + 1) return (~smax) & umax;  // the most negative value
      return (u64(0) - magnitude) & umax;
    }
    return overflow || magnitude > smax ? smax : magnitude;
  }
  if (overflow || magnitude > umax) return umax;
  return negative ? (u64(0) - magnitude) & umax : magnitude;
}

// The "C" locale for the run-time double conversion, made once.
locale_t CLocale() {
  // A fixed locale keeps the decimal point a '.' whatever locale the process has set.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The non-finite forms the writer uses.
bool ParseNonFinite(const char* text, u32 length, f32& value) {
  auto is = [&](const char* word) {
    // The lengths are compared first, so the whole word must match and memcmp stays inside it.
    return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
  };
  if (is("inf")) {
    value = INFINITY;
    return true;
  }
  if (is("-inf")) {
    value = -INFINITY;
    return true;
  }
  if (is("nan")) {
    value = NAN;
    return true;
  }
  return false;
}

const char kEmpty[1] = {0};

}  // namespace

// Keeps pointers into `text` without copying it, so the text must outlive the stream. A length of
// 0 means zero-terminated. The 0 at the bottom of both stacks stands for the top level, where no
// delimiter or closer is expected.
TextInputDataStream::TextInputDataStream(const char* text, size_t length)
    : m_delimiters(kMEMTAG_RsrcSystem), m_closers(kMEMTAG_RsrcSystem) {
  if (text == nullptr) text = kEmpty;
  if (length == 0) length = std::strlen(text);
  m_start = m_cursor = text;
  m_end = text + length;
  m_delimiters.PushBack(0);
  m_closers.PushBack(0);
}

TextInputDataStream::~TextInputDataStream() = default;

void TextInputDataStream::Reset() {
  // Cuts both stacks back to the top-level entry, whatever brackets were open, and sets the cached
  // tops to match.
  m_delimiters.SetCount(1);
  m_closers.SetCount(1);
  m_delimiters[0] = 0;
  m_closers[0] = 0;
  m_delimiter = m_closer = 0;
  m_errors = 0;
  m_cursor = m_start;
}

// Counted problems are errors, and just the first since the start or the last Reset is logged, as
// later ones are often its consequences. Uncounted ones are warnings and are logged each time. The
// text around the cursor is printed with "***" at the cursor.
void TextInputDataStream::Report(bool counted, const char* format, ...) {
  if (counted) {
    const bool first = m_errors == 0;
    // Stops at 255 so the count cannot wrap to 0 and make a later error look like the first.
    if (m_errors < 255) ++m_errors;
    if (!first) return;
  }
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The context never reaches outside the text.
  const int before = static_cast<int>(m_cursor - m_start < kContext ? m_cursor - m_start : kContext);
  const int after = static_cast<int>(m_end - m_cursor < kContext ? m_end - m_cursor : kContext);
  Log::Print(kLOGCHAN_Stream, counted ? kLOG_Error : kLOG_Warning, "%s (line %i): %.*s *** %.*s",
             message, m_line, before, m_cursor - before, after, m_cursor);
}

void TextInputDataStream::ReportErrorText(const String& message) {
  // The message is passed as an argument, not as the format, so a percent sign in it is printed as
  // it is.
  Report(true, "%s", message.CStr());
}

// Goes back to an earlier position; a later one is ignored. The delimiter stacks are not restored,
// so no bracket may have been opened or closed between the two positions.
void TextInputDataStream::RewindTo(size_t position) {
  if (position > GetPosition()) return;
  const char* at = m_start + position;
  for (const char* p = at; p < m_cursor; ++p)
    if (*p == '\n') --m_line;
  m_cursor = at;
}

// Tests the cursor as it stands. With trailing white space or a comment left it returns false, so
// callers that go on to SkipSpace can still meet the end afterwards.
bool TextInputDataStream::ReportIfAtEnd() {
  if (m_cursor < m_end) return false;
  Report(true, "Unexpected end of file");
  return true;
}

// Skips white space, comments from '#' or "//" to the end of the line, and block comments, which
// do not nest. An unclosed block comment runs to the end of the text without a report.
void TextInputDataStream::SkipSpace() {
  while (m_cursor < m_end) {
    const char c = *m_cursor;
    if (IsSpace(static_cast<unsigned char>(c))) {
      if (c == '\n') ++m_line;
      ++m_cursor;
    } else if (c == '#' || (c == '/' && m_end - m_cursor > 1 && m_cursor[1] == '/')) {
      const void* lf = std::memchr(m_cursor, '\n', static_cast<size_t>(m_end - m_cursor));
      // Stops on the line feed, not after it, so the next pass counts the line.
      m_cursor = lf ? static_cast<const char*>(lf) : m_end;
    } else if (c == '/' && m_end - m_cursor > 1 && m_cursor[1] == '*') {
      m_cursor += 2;
      for (;;) {
        if (m_cursor >= m_end) break;
        if (*m_cursor == '\n') {
          ++m_line;
        } else if (*m_cursor == '*' && m_end - m_cursor > 1 && m_cursor[1] == '/') {
          m_cursor += 2;
          break;
        }
        ++m_cursor;
      }
    } else {
      break;
    }
  }
}

// The stacks grow together, and m_delimiter and m_closer mirror their tops for the readers.
void TextInputDataStream::Push(char delimiter, char closer) {
  m_delimiters.PushBack(delimiter);
  m_closers.PushBack(closer);
  m_delimiter = delimiter;
  m_closer = closer;
}

void TextInputDataStream::Pop() {
  // A stray closer at top level leaves the bottom entry in place.
  if (m_delimiters.Count() > 1) m_delimiters.PopBack();
  if (m_closers.Count() > 1) m_closers.PopBack();
  m_delimiter = m_delimiters.Back();
  m_closer = m_closers.Back();
}

// Consumes the separator after a value. When something else follows, it warns and resumes after
// the next such character, a plain byte search that ignores quotes and nesting. If there is none,
// it counts an error and leaves the cursor in place.
void TextInputDataStream::ExpectDelimiter() {
  if (m_delimiter == 0) return;
  SkipSpace();
  const int c = Peek();
  if (c == m_delimiter) {
    ++m_cursor;
    return;
  }
  // The last element of a list or tuple may omit its comma; the closer stays for TryToken.
  if (m_delimiter == ',' && (c == ']' || c == '>')) return;
  // In a block, a word before '=' or '{' was a key or a block name rather than a value, so no ';'
  // is due yet.
  if (m_delimiter == ';' && (c == '=' || c == '{')) return;
  const char got[2] = {c < 0 ? '\0' : static_cast<char>(c), 0};
  const void* found = std::memchr(m_cursor, m_delimiter, static_cast<size_t>(m_end - m_cursor));
  if (found == nullptr) {
    Report(true, "Expected delimeter '%c', got '%s'", m_delimiter, got);
    return;
  }
  Report(false, "Expected delimeter '%c', got '%s'", m_delimiter, got);
  const char* at = static_cast<const char*>(found);
  // The skipped stretch may span lines, which have to be counted.
  for (const char* p = m_cursor; p < at; ++p)
    if (*p == '\n') ++m_line;
  m_cursor = at + 1;
}

TextInputDataStream::Token TextInputDataStream::ScanWord() {
  // The token points into the text and is not zero-terminated. It is empty when the cursor already
  // stands on a terminator.
  const char* s = m_cursor;
  while (m_cursor < m_end && !IsTerminator(*m_cursor)) ++m_cursor;
  return Token{s, static_cast<u32>(m_cursor - s)};
}

// Builds the text in m_scratch, copying the runs between escapes in one go. The token points into
// m_scratch and lasts until the next quoted text is read, so callers copy it out.
void TextInputDataStream::ReadQuoted(Token& token) {
  const s32 startLine = m_line;
  ++m_cursor;  // the opening quote
  m_scratch.SetCount(0);
  const char* run = m_cursor;
  bool closed = false;
  while (m_cursor < m_end) {
    const char c = *m_cursor;
    if (c == '"') {
      m_scratch.AppendText(run, static_cast<s32>(m_cursor - run));
      ++m_cursor;
      closed = true;
      break;
    }
    if (c == '\n') {
      ++m_line;
    } else if (c == '\\') {
      m_scratch.AppendText(run, static_cast<s32>(m_cursor - run));
      ++m_cursor;
      if (m_cursor >= m_end) {
        run = m_cursor;
        break;
      }
      char e = *m_cursor;
      if (e == 'n') {
        e = '\n';
        ++m_line;
      } else if (e == 'r') {
        e = '\r';
      } else if (e == 't') {
        e = '\t';
      } else if (e == '\n') {
        ++m_line;
      }
      // After a backslash, characters other than n, r and t stand for themselves, which is how a
      // quote or a backslash gets into the text.
      m_scratch.AppendText(&e, 1);
      run = m_cursor + 1;
    }
    ++m_cursor;
  }
  if (!closed) {
    m_scratch.AppendText(run, static_cast<s32>(m_cursor - run));
    Report(true, "End of file while reading quoted string (start line %i)", startLine);
  }
  token.text = m_scratch.CStr();
  token.length = m_scratch.Length();
}

// False means there is no value here: the end of the text, a bare delimiter, which is consumed, or
// the enclosing closer, which is left. The token is then empty but not null. An empty quoted text
// returns true, which lets ReadAllocatedText tell the two apart.
bool TextInputDataStream::ReadValueToken(Token& token) {
  token = Token{kEmpty, 0};
  SkipSpace();
  const int c = Peek();
  if (c < 0) return false;
  if ((m_delimiter != 0 && c == m_delimiter) || (m_delimiter == 0 && c == ';')) {
    ++m_cursor;
    return false;
  }
  if (m_closer != 0 && c == m_closer) return false;
  if (c == '"')
    ReadQuoted(token);
  else
    token = ScanWord();
  ExpectDelimiter();
  return true;
}

bool TextInputDataStream::RequireEquals() {
  SkipSpace();
  const int c = Peek();
  if (c == '=') {
    ++m_cursor;
    return true;
  }
  const char got[2] = {c < 0 ? '\0' : static_cast<char>(c), 0};
  Report(true, "Expected token '%c', got '%s'", '=', got);
  return false;
}

bool TextInputDataStream::AtEnd() {
  SkipSpace();
  return m_cursor >= m_end;
}

// Steps over a quoted text without building it. The character after a backslash is passed unseen,
// so an escaped quote does not end the text.
void TextInputDataStream::SkipQuoted() {
  ++m_cursor;
  while (m_cursor < m_end) {
    const char c = *m_cursor++;
    if (c == '"') return;
    if (c == '\n') ++m_line;
    if (c == '\\' && m_cursor < m_end) {
      if (*m_cursor == '\n') ++m_line;
      ++m_cursor;
    }
  }
}

// Passes over one value of unknown shape, brackets included, along with its delimiter when inside
// a bracket. It returns at once when an enclosing closer comes next.
void TextInputDataStream::SkipValue() {
  if (ReportIfAtEnd()) return;
  SkipSpace();
  int c = Peek();
  if (c == '}' || c == ']' || c == '>') return;
  if (m_delimiter == 0 && c != '{' && c != '[' && c != '<') {
    Token token;
    ReadValueToken(token);
    return;
  }
  const bool inside = m_delimiter != 0;
  // Inside a bracket, the pending delimiter counts as one level. For "{ a = 1; };" in a block the
  // count starts at 1, '{' makes it 2, the inner ';' is passed over, '}' brings it back to 1, and
  // the last ';' ends the value at 0.
  u32 count = inside ? 1 : 0;
  char closing = inside ? m_delimiter : 0;
  char opener = 0;
  while (m_cursor < m_end) {
    c = static_cast<unsigned char>(*m_cursor);
    if (c == '"') {
      SkipQuoted();
      continue;
    }
    if (IsSpace(c) || c == '#' || c == '/') {
      const char* before = m_cursor;
      SkipSpace();
      // A '/' that starts no comment leaves the cursor where it was and is then passed as an
      // ordinary character.
      if (m_cursor != before) continue;
    }
    if (opener == 0) {
      if (c == '{' || c == '[' || c == '<') {
        opener = static_cast<char>(c);
        closing = CloserOf(opener);
        ++count;
        ++m_cursor;
        continue;
      }
      // A value that ends without its delimiter (the last element of a list
      // as the writer leaves it): the enclosing closer stays for the caller.
      if (inside && c == m_closer) return;
    } else if (c == opener) {
      ++count;
      ++m_cursor;
      continue;
    }
    if (c == closing) {
      ++m_cursor;
      if (--count == 0) return;
      if (inside && count == 1) {
        opener = 0;
        closing = m_delimiter;
      }
      continue;
    }
    ++m_cursor;
  }
}

// Reads "@" followed by a name. Without the "@" the name is cleared and the value stays unread, so
// the caller can read it another way.
bool TextInputDataStream::ReadNameReference(Name& name) {
  if (!ReportIfAtEnd()) {
    SkipSpace();
    if (Peek() == '@') {
      ++m_cursor;
      ReadName(name);
      return true;
    }
  }
  name = Name();
  return false;
}

bool TextInputDataStream::ReadStringReference(String& text) {
  if (!ReportIfAtEnd()) {
    SkipSpace();
    if (Peek() == '@') {
      ++m_cursor;
      ReadString(text);
      return true;
    }
  }
  text.SetText(nullptr);
  return false;
}

// Takes a bare word and leaves the delimiter after it unread, unlike ReadName. A double quote has
// no special meaning here.
void TextInputDataStream::ReadNameWord(Name& name) {
  Token token{kEmpty, 0};
  if (!ReportIfAtEnd()) {
    SkipSpace();
    token = ScanWord();
  }
  name = Name::Intern(token.text, token.length, kNAME_Copy);
}

void TextInputDataStream::ReadWord(String& text) {
  Token token{kEmpty, 0};
  if (!ReportIfAtEnd()) {
    SkipSpace();
    token = ScanWord();
  }
  text.SetText(token.text, static_cast<s32>(token.length));
}

void TextInputDataStream::ReadWString(WString& text) {
  Token token;
  ReadValueToken(token);
  // Cleared first because AppendUtf8 adds to what is there.
  text.SetText(nullptr);
  if (token.length != 0) text.AppendUtf8(token.text, static_cast<s32>(token.length));
}

void TextInputDataStream::ReadString(String& text) {
  Token token;
  ReadValueToken(token);
  text.SetText(token.length ? token.text : nullptr, static_cast<s32>(token.length));
}

void TextInputDataStream::ReadName(Name& name) {
  Token token;
  ReadValueToken(token);
  name = Name::Intern(token.text, token.length, kNAME_Copy);
}

// The caller owns the block. Null means no value or a failed allocation; an empty quoted text
// gives a block holding just the terminator.
void TextInputDataStream::ReadAllocatedText(char** text) {
  Token token;
  if (!ReadValueToken(token)) {
    *text = nullptr;
    return;
  }
  char* block = static_cast<char*>(MemNew(token.length + size_t(1), kMEMTAG_TitleMisc));
  if (block != nullptr) {
    std::memcpy(block, token.text, token.length);
    block[token.length] = 0;
  }
  *text = block;
}

void TextInputDataStream::ReadTextInto(char* buffer, u32 size) {
  Token token;
  ReadValueToken(token);
  // Checked after the token is read, so the value is consumed even without a buffer, and before
  // size - 1, which would wrap for 0.
  if (size == 0 || buffer == nullptr) return;
  const u32 n = token.length < size - 1 ? token.length : size - 1;
  std::memcpy(buffer, token.text, n);
  buffer[n] = 0;
}

// The conversions need a zero-terminated text, which the input need not be at the word's end.
// Words of up to localSize - 1 characters go to `local`, longer ones to a block the caller frees.
// If that allocation fails, the word is cut to fit `local`. The cursor does not move.
u32 TextInputDataStream::CopyNumberText(char* local, u32 localSize, char** heap) {
  *heap = nullptr;
  const char* s = m_cursor;
  while (s < m_end && !IsTerminator(*s)) ++s;
  u32 length = static_cast<u32>(s - m_cursor);
  char* out = local;
  if (length >= localSize) {
    *heap = static_cast<char*>(MemNew(length + size_t(1), kMEMTAG_TitleMisc));
    if (*heap != nullptr)
      out = *heap;
    else
      length = localSize - 1;
  }
  std::memcpy(out, m_cursor, length);
  out[length] = 0;
  return length;
}

void TextInputDataStream::ReadF64(f64& value) {
  value = 0;
  if (ReportIfAtEnd()) return;
  SkipSpace();
  char local[128];
  char* heap;
  CopyNumberText(local, sizeof local, &heap);
  const char* text = heap ? heap : local;
  char* stop = nullptr;
  value = strtod_l(text, &stop, CLocale());
  // The copy matches the input byte for byte, so this offset also advances the cursor. It is taken
  // before the block that `stop` may point into is freed.
  const size_t consumed = static_cast<size_t>(stop - text);
  if (heap) MemDelete(heap);
  if (consumed == 0) {
    value = 0;
    Report(false, "Invalid float value");
  } else {
    m_cursor += consumed;
    // Accepts a C-style suffix, as in "1.5f".
    if (m_cursor < m_end && *m_cursor == 'f') ++m_cursor;
  }
  ExpectDelimiter();
}

void TextInputDataStream::ReadF32(f32& value) {
  value = 0;
  if (ReportIfAtEnd()) return;
  SkipSpace();
  char local[128];
  char* heap;
  const u32 length = CopyNumberText(local, sizeof local, &heap);
  const char* text = heap ? heap : local;
  const char* stop = text;
  value = ParseFloat(text, &stop);
  size_t consumed = static_cast<size_t>(stop - text);
  bool valid = consumed != 0 && !std::isnan(value);
  // ParseFloat does not take "inf" or "nan", so the whole word is compared here, while `text` is
  // still allocated.
  if (consumed == 0 && ParseNonFinite(text, length, value)) {
    consumed = length;
    valid = true;
  }
  if (heap) MemDelete(heap);
  if (!valid) Report(false, "Invalid float value");
  m_cursor += consumed;
  if (consumed != 0 && m_cursor < m_end && *m_cursor == 'f') ++m_cursor;
  ExpectDelimiter();
}

// Without digits it warns and returns 0. For "12.5;" in a block it reads 12, then ExpectDelimiter
// warns at the '.' and skips past the ';'.
u64 TextInputDataStream::ReadIntegerBits(u32 bits, bool isSigned) {
  if (ReportIfAtEnd()) return 0;
  SkipSpace();
  u64 magnitude;
  bool negative, overflow;
  const char* stop = ScanInteger(m_cursor, m_end, magnitude, negative, overflow);
  if (stop == m_cursor) {
    Report(false, "Invalid integer value");
    ExpectDelimiter();
    return 0;
  }
  m_cursor = stop;
  ExpectDelimiter();
  return ConvertInteger(magnitude, negative, overflow, bits, isSigned);
}

void TextInputDataStream::ReadU64(u64& value) { value = ReadIntegerBits(64, false); }
void TextInputDataStream::ReadU32(u32& value) { value = static_cast<u32>(ReadIntegerBits(32, false)); }
void TextInputDataStream::ReadS64(s64& value) { value = static_cast<s64>(ReadIntegerBits(64, true)); }
void TextInputDataStream::ReadS32(s32& value) {
  value = static_cast<s32>(static_cast<u32>(ReadIntegerBits(32, true)));
}

// The value is read as 32 bits and then cut to its low 16, not clamped: 65537 warns and gives 1.
// The other narrow readers work alike.
void TextInputDataStream::ReadU16(u16& value) {
  u32 wide;
  ReadU32(wide);
  if (wide > 0xFFFFu) Report(false, "Precision lost in uint16 conversion");
  value = static_cast<u16>(wide);
}

// 40000 warns and wraps to -25536.
void TextInputDataStream::ReadS16(s16& value) {
  s32 wide;
  ReadS32(wide);
  if (wide < -32768 || wide > 32767) Report(false, "Precision lost in int16 conversion");
  value = static_cast<s16>(wide);
}

// 300 warns and gives 44; -1 arrives as 0xFFFFFFFF, warns and gives 255.
void TextInputDataStream::ReadU8(u8& value) {
  u32 wide;
  ReadU32(wide);
  if (wide > 0xFFu) Report(false, "Precision lost in uint8 conversion");
  value = static_cast<u8>(wide);
}

void TextInputDataStream::ReadS8(s8& value) {
  s32 wide;
  ReadS32(wide);
  if (wide < -128 || wide > 127) Report(false, "Precision lost in int8 conversion");
  value = static_cast<s8>(wide);
}

void TextInputDataStream::ReadChar(char& value) {
  value = 0;
  if (ReportIfAtEnd()) return;
  SkipSpace();
  // Reached when nothing but white space or comments was left.
  if (m_cursor >= m_end) return;
  value = *m_cursor++;
  ExpectDelimiter();
}

void TextInputDataStream::ReadBool(bool& value) {
  value = false;
  if (ReportIfAtEnd()) return;
  SkipSpace();
  const size_t left = static_cast<size_t>(m_end - m_cursor);
  const int c = Peek();
  if (c == '0' || c == '1') {
    value = c == '1';
    ++m_cursor;
    ExpectDelimiter();
    return;
  }
  if (left >= 4 && (std::memcmp(m_cursor, "true", 4) == 0 || std::memcmp(m_cursor, "True", 4) == 0)) {
    value = true;
    m_cursor += 4;
    ExpectDelimiter();
    return;
  }
  if (left >= 5 &&
      (std::memcmp(m_cursor, "false", 5) == 0 || std::memcmp(m_cursor, "False", 5) == 0)) {
    m_cursor += 5;
    ExpectDelimiter();
    return;
  }
  // Falls back to one character, so "t" is true and "f" false. For "tru" the 't' is taken, and
  // inside a bracket ExpectDelimiter then objects to the rest.
  char ch;
  ReadChar(ch);
  value = ch == '1' || ch == 't' || ch == 'T';
  // strchr also finds the terminator, so a zero character needs its own test.
  if (std::strchr("01tfTF", ch) == nullptr || ch == 0)
    Report(false, "Invalid boolean, expected 0/1, t/f, T/F, true/false or True/False.");
}

// Tells whether the value is absent, by the same tests as ReadValueToken. A delimiter is consumed,
// a closer is left for the End call, and the end of the text counts as absent without a report.
bool TextInputDataStream::ReadNull() {
  SkipSpace();
  const int c = Peek();
  if (c < 0) return true;
  if ((m_delimiter != 0 && c == m_delimiter) || (m_delimiter == 0 && c == ';')) {
    ++m_cursor;
    return true;
  }
  return m_closer != 0 && c == m_closer;
}

// Consumes the token if it comes next; otherwise just white space and comments are passed and the
// stacks stay as they are.
bool TextInputDataStream::TryToken(u32 token) {
  if (ReportIfAtEnd()) return false;
  SkipSpace();
  if (token >= kTOKEN_Count) return false;
  const char c = kDataStreamTokens[token];
  if (Peek() != static_cast<unsigned char>(c)) return false;
  ++m_cursor;
  switch (c) {
    case '{':
      Push(';', '}');
      break;
    case '[':
      Push(',', ']');
      break;
    case '<':
      Push(',', '>');
      break;
    case '}':
    case ']':
    case '>':
      // Popping comes first, because what follows a closer is the outer bracket's delimiter: in a
      // block, the ']' of "[1,2];" brings back ';', which is then consumed.
      Pop();
      ExpectDelimiter();
      break;
    default:
      break;
  }
  return true;
}

bool TextInputDataStream::ExpectToken(u32 token, bool optional) {
  if (TryToken(token)) return true;
  if (!optional) {
    const int c = Peek();
    const char got[2] = {c < 0 ? '\0' : static_cast<char>(c), 0};
    Report(true, "Expected token '%c', got '%s'", token < kTOKEN_Count ? kDataStreamTokens[token] : '?',
           got);
  }
  return false;
}

// A Begin call that returns false has pushed nothing, so its End call must be left out, or it
// could pop the enclosing bracket.
bool TextInputDataStream::BeginTuple() { return ExpectToken(kTOKEN_TupleOpen); }
bool TextInputDataStream::EndTuple() { return ExpectToken(kTOKEN_TupleClose); }
bool TextInputDataStream::BeginList() { return ExpectToken(kTOKEN_ListOpen); }
bool TextInputDataStream::EndList() { return ExpectToken(kTOKEN_ListClose); }
bool TextInputDataStream::EndBlock() { return ExpectToken(kTOKEN_BlockClose); }

bool TextInputDataStream::IsListStart() {
  if (ReportIfAtEnd()) return false;
  SkipSpace();
  return Peek() == '[';
}

// Also false at the end of the text, where it counts an error, so a loop waiting for the closer
// needs a second way to stop. IsBlockEnd behaves the same.
bool TextInputDataStream::IsListEnd() {
  if (ReportIfAtEnd()) return false;
  SkipSpace();
  return Peek() == ']';
}

bool TextInputDataStream::IsBlockStart() {
  if (ReportIfAtEnd()) return false;
  SkipSpace();
  return Peek() == '{';
}

bool TextInputDataStream::IsBlockEnd() {
  if (ReportIfAtEnd()) return false;
  SkipSpace();
  return Peek() == '}';
}

// The name is optional: "{" alone gives an empty Name. The name is returned even when the '{' is
// missing, which shows up just as a counted error.
Name TextInputDataStream::BeginBlock() {
  SkipSpace();
  Name name;
  if (Peek() != '{') ReadName(name);
  ExpectToken(kTOKEN_BlockOpen);
  return name;
}

// Reads a key and its '='. This works at top level or in a block, where ExpectDelimiter leaves the
// '=' alone; in a list it would look for a comma. The caller owns the block even when the result
// is false.
bool TextInputDataStream::ReadAllocatedKey(char** text) {
  ReadAllocatedText(text);
  // Comes before RequireEquals so that, at the end of the text, the first error logged names the
  // end rather than a missing '='.
  ReportIfAtEnd();
  return RequireEquals();
}

bool TextInputDataStream::ReadStringKey(String& text) {
  ReadString(text);
  ReportIfAtEnd();
  return RequireEquals();
}

bool TextInputDataStream::ReadNameKey(Name& name) {
  ReadName(name);
  ReportIfAtEnd();
  return RequireEquals();
}
