/*
 * Turns typed writes into engine format text that grows at the end of one buffer. A typed write
 * ends in AppendDelimiterTail, which puts the current structure's delimiter behind the value and
 * records where that tail begins and ends. What comes next may take the tail back: "=" and the "{"
 * of a named block have to follow the bare word directly. WriteToken drives the nesting, keeping
 * the delimiter stack and the indent depth in step with the brackets it appends. Openers and
 * closers therefore have to be written in matching order.
 */
#include "core/text/text_output_data_stream.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "core/text/name.h"

namespace {

// Characters that make a text need quotes. Vertical tab and form feed are in
// the set because the reader takes them for white space.
struct QuoteSet {
  bool quote[256] = {};
  // Unsigned bytes keep the index within 0 to 255. Bytes from 128 up, such as those of UTF-8
  // sequences, are not in the set and force no quotes.
  constexpr QuoteSet() {
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' ', '"', '\\', ',', ';', '<', '=',
                            '>', '@', '[', ']', '{', '}'})
      quote[c] = true;
  }
};
constexpr QuoteSet kQuoteSet;

// A text whose escaped form reaches this length is always quoted.
constexpr u32 kQuoteLength = 255;

// Gives the letter that follows the backslash, or 0 when the byte is written as it is. Vertical
// tab and form feed yield 0, so they force quotes but stand unescaped between them.
char EscapeOf(unsigned char c) {
  switch (c) {
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    case '"': return '"';
    case '\\': return '\\';
    default: return 0;
  }
}

// A bare word that starts like a comment would be skipped by the reader.
bool StartsLikeComment(const char* text) {
  // Reading text[1] stays in bounds for a one-character text: it is reached only when text[0] is
  // "/", so at worst it is the terminating zero.
  return text[0] == '#' || (text[0] == '/' && (text[1] == '/' || text[1] == '*'));
}

}  // namespace

TextOutputDataStream::TextOutputDataStream()
    : Buffer(kMEMTAG_RsrcSystem), BufferCopy(kMEMTAG_RsrcSystem), m_delimiters(kMEMTAG_RsrcSystem) {
  Reset();
}

TextOutputDataStream::~TextOutputDataStream() = default;

TextOutputDataStream* TextOutputDataStream::Create() {
  void* memory = MemNew(sizeof(TextOutputDataStream), kMEMTAG_RsrcSystem);
  if (memory == nullptr) return nullptr;
  TextOutputDataStream* stream = new (memory) TextOutputDataStream();
  stream->Reset();
  if (!stream->IsValid()) {
    Destroy(stream);
    return nullptr;
  }
  return stream;
}

void TextOutputDataStream::Destroy(TextOutputDataStream* stream) {
  if (stream == nullptr) return;
  stream->~TextOutputDataStream();
  // The object was built in place in MemNew memory, so the destructor runs by hand first and the
  // block then goes back through MemDelete; a plain delete would not match.
  MemDelete(stream);
}

void TextOutputDataStream::Reset() {
  // BufferCopy and Pretty are left alone, so a text handed out by CopyText survives a Reset.
  Buffer.SetCount(0);
  Buffer.Reserve(kReserve);
  m_delimiters.SetCount(0);
  m_delimiters.PushBack(0);
  m_delimiter = 0;
  m_depth = 0;
  m_tailStart = m_tailEnd = 0;
}

const String& TextOutputDataStream::CopyText() {
  BufferCopy.Assign(Buffer);
  return BufferCopy;
}

void TextOutputDataStream::Append(const char* text, u32 length) {
  if (length == 0) return;
  Buffer.AppendText(text, static_cast<s32>(length));
}

void TextOutputDataStream::AppendChar(char c) {
  // The hot path of the writer: straight into spare room when there is some.
  u32 count = Buffer.Count();
  // Count includes the terminating zero. With "ab" the count is 3: the new character replaces the
  // zero at index 2 and a new zero goes to index 3. An empty buffer has no zero to replace, so its
  // first character takes the AppendText path.
  if (count != 0 && count < Buffer.Capacity()) {
    char* data = Buffer.Data();
    data[count - 1] = c;
    data[count] = 0;
    Buffer.AddCount(1);
    return;
  }
  Buffer.AppendText(&c, 1);
}

void TextOutputDataStream::Truncate(u32 length) {
  if (length >= Buffer.Length()) return;
  Buffer.SetCount(length + 1);
  Buffer.Data()[length] = 0;
}

void TextOutputDataStream::AppendLineBreak() {
  AppendChar('\n');
  // Only the tabs are capped. m_depth counts on, so 16 open blocks give 14 tabs and closing two of
  // them still gives 14.
  u32 tabs = m_depth < kMaxIndent ? m_depth : kMaxIndent;
  for (u32 i = 0; i < tabs; ++i) AppendChar('\t');
}

void TextOutputDataStream::AppendDelimiterTail() {
  m_tailStart = Buffer.Length();
  if (m_delimiter != 0) {
    AppendChar(m_delimiter);
    // The line break belongs to the tail, so RemoveDelimiterTail takes the delimiter, line feed
    // and tabs away together.
    if (Pretty && m_delimiter == ';') AppendLineBreak();
  }
  m_tailEnd = Buffer.Length();
}

void TextOutputDataStream::RemoveDelimiterTail() {
  // Only a tail that is still the end of the text is taken away: a name
  // written at top level has none, so "Door" followed by "{" stays "Door{".
  if (m_tailEnd > m_tailStart && Buffer.Length() == m_tailEnd) Truncate(m_tailStart);
  // Both marks move to the end, so a second call finds an empty tail and removes nothing more.
  m_tailStart = m_tailEnd = Buffer.Length();
}

void TextOutputDataStream::WriteValue(const char* text, u32 length) {
  Append(text, length);
  AppendDelimiterTail();
}

void TextOutputDataStream::PushDelimiter(char delimiter) {
  m_delimiters.PushBack(delimiter);
  m_delimiter = delimiter;
}

void TextOutputDataStream::PopDelimiter() {
  // The bottom entry (top level) is never popped, whatever the caller does.
  if (m_delimiters.Count() > 1) m_delimiters.PopBack();
  m_delimiter = m_delimiters.Count() ? m_delimiters.Back() : 0;
}

void TextOutputDataStream::WriteWString(const WString& text) {
  String utf8 = text.ToUtf8();
  WriteString(utf8);
}

void TextOutputDataStream::WriteString(const String& text) { WriteText(text.CStr()); }

void TextOutputDataStream::WriteName(const Name& name) {
  if (name.IsEmpty()) {
    WriteNull();
    return;
  }
  WriteText(name.Text());
}

void TextOutputDataStream::WriteText(const char* text) {
  if (text == nullptr) {
    WriteNull();
    return;
  }
  // First pass: does the text need quotes?
  u32 length = 0;
  u32 escaped = 0;
  bool quote = StartsLikeComment(text);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    ++length;
    if (kQuoteSet.quote[*p]) quote = true;
    if (EscapeOf(*p)) ++escaped;
  }
  // 254 plain letters stay bare and 255 get quotes. The empty text passes as a bare word of length
  // 0, leaving just the delimiter, if there is one.
  if (length + escaped >= kQuoteLength) quote = true;
  if (!quote) {
    WriteValue(text, length);
    return;
  }
  AppendChar('"');
  const char* run = text;
  for (const char* p = text; *p; ++p) {
    char e = EscapeOf(static_cast<unsigned char>(*p));
    // Plain characters are gathered and copied as one run when an escape interrupts them. For a"b
    // the run "a" is copied, then the backslash and quote, and the run restarts at "b", which the
    // Append after the loop writes.
    if (e == 0) continue;
    Append(run, static_cast<u32>(p - run));
    AppendChar('\\');
    AppendChar(e);
    run = p + 1;
  }
  Append(run, static_cast<u32>(text + length - run));
  AppendChar('"');
  AppendDelimiterTail();
}

namespace {

// "%.8g" / "%.16g" in the "C" locale; one text for each non-finite class.
u32 FormatFloat(char* out, u32 size, double value, int precision) {
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0) {
      std::memcpy(out, "-inf", 4);
      return 4;
    }
    std::memcpy(out, "inf", 3);
    return 3;
  }
  // The result has no terminating zero; callers use the returned length. Trailing zeros are
  // dropped: the f32 nearest 0.1 is about 0.1000000015 as a double, and 8 significant digits make
  // it "0.1".
  auto result = std::to_chars(out, out + size, value, std::chars_format::general, precision);
  return static_cast<u32>(result.ptr - out);
}

template <class T>
u32 FormatInteger(char* out, u32 size, T value) {
  auto result = std::to_chars(out, out + size, value);
  return static_cast<u32>(result.ptr - out);
}

}  // namespace

template <typename T>
void TextOutputDataStream::WriteInteger(T value) {
  // The longest 64-bit integers take 20 characters, sign included, so 32 bytes always suffice.
  char text[32];
  WriteValue(text, FormatInteger(text, sizeof text, value));
}

void TextOutputDataStream::WriteF64(f64 value) {
  char text[64];
  WriteValue(text, FormatFloat(text, sizeof text, value, 16));
}

void TextOutputDataStream::WriteF32(f32 value) {
  char text[64];
  WriteValue(text, FormatFloat(text, sizeof text, static_cast<double>(value), 8));
}

void TextOutputDataStream::WriteU64(u64 value) { WriteInteger(value); }
void TextOutputDataStream::WriteU32(u32 value) { WriteInteger(value); }
void TextOutputDataStream::WriteU16(u16 value) { WriteU32(value); }
void TextOutputDataStream::WriteS64(s64 value) { WriteInteger(value); }
void TextOutputDataStream::WriteS32(s32 value) { WriteInteger(value); }
void TextOutputDataStream::WriteS16(s16 value) { WriteS32(value); }
// Eight-bit integers come out as digits: 65 gives "65", while WriteChar gives "A".
void TextOutputDataStream::WriteU8(u8 value) { WriteS32(value); }
void TextOutputDataStream::WriteS8(s8 value) { WriteS32(value); }

void TextOutputDataStream::WriteChar(char value) {
  // A zero byte would end the text for every reader: it is written as an
  // empty value.
  WriteValue(&value, value != 0 ? 1 : 0);
}

void TextOutputDataStream::WriteBool(bool value) { WriteValue(value ? "1" : "0", 1); }

void TextOutputDataStream::WriteRaw(const char* text, s32 length) {
  if (text == nullptr) return;
  u32 n = length < 0 ? static_cast<u32>(std::strlen(text)) : static_cast<u32>(length);
  // No delimiter follows, and the tail marks stay put. Once raw text stands behind an earlier
  // tail, that tail no longer ends the buffer and can't be removed.
  Append(text, n);
}

void TextOutputDataStream::WriteNull() {
  // Inside a structure the bare delimiter stands for the null. Top level has no delimiter, so a
  // ";" is written and marked as a tail.
  if (m_delimiter == 0) {
    m_tailStart = Buffer.Length();
    AppendChar(';');
    m_tailEnd = Buffer.Length();
    return;
  }
  AppendDelimiterTail();
}

void TextOutputDataStream::WriteReference(const char* text) {
  AppendChar('@');
  // The "@" stays outside the quotes: a reference to "a b" becomes @"a b".
  WriteText(text);
}

void TextOutputDataStream::BeginBlock(const char* name) {
  if (name != nullptr) {
    WriteText(name);
    // In a block the name first comes out as "Door;", and cutting the tail lets the brace follow
    // as "Door{".
    RemoveDelimiterTail();
  }
  WriteToken(kTOKEN_BlockOpen);
}

void TextOutputDataStream::EndBlock() { WriteToken(kTOKEN_BlockClose); }

void TextOutputDataStream::WriteToken(u32 token) {
  // Guards the table lookup below; an unknown token writes nothing.
  if (token >= kTOKEN_Count) return;
  const char c = kDataStreamTokens[token];
  switch (token) {
    case kTOKEN_Equals:
      // A key is written like any value, so "Open;" becomes "Open=" here and the value then brings
      // its own delimiter.
      RemoveDelimiterTail();
      AppendChar(c);
      return;
    case kTOKEN_BlockOpen:
      ++m_depth;
      PushDelimiter(';');
      AppendChar(c);
      if (Pretty) AppendLineBreak();
      // Empties the tail, so the line break after "{" can't be taken for a removable one.
      m_tailStart = m_tailEnd = Buffer.Length();
      return;
    case kTOKEN_BlockClose:
      // Depth and delimiter go back to the enclosing structure before the tail is written: the
      // closed block is itself a value there, and the line break after "}" has the outer indent.
      if (m_depth > 0) --m_depth;
      PopDelimiter();
      AppendChar(c);
      AppendDelimiterTail();
      return;
    case kTOKEN_ListOpen:
    case kTOKEN_TupleOpen:
      PushDelimiter(',');
      AppendChar(c);
      m_tailStart = m_tailEnd = Buffer.Length();
      return;
    case kTOKEN_ListClose:
    case kTOKEN_TupleClose: {
      PopDelimiter();
      u32 length = Buffer.Length();
      // The last element left its comma behind: "[1,2," is cut to "[1,2" before the closer. An
      // empty list ends in its opener, so nothing is cut.
      if (length > 0 && Buffer.Data()[length - 1] == ',') Truncate(length - 1);
      AppendChar(c);
      AppendDelimiterTail();
      return;
    }
    case kTOKEN_Semicolon:
    case kTOKEN_Comma:
      // An explicit delimiter is recorded as a tail too, so a following "=" removes it.
      m_tailStart = Buffer.Length();
      AppendChar(c);
      if (token == kTOKEN_Semicolon && Pretty && m_delimiter == ';') AppendLineBreak();
      m_tailEnd = Buffer.Length();
      return;
    default:
      AppendChar(c);
      m_tailStart = m_tailEnd = Buffer.Length();
      return;
  }
}
