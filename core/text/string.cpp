/*
 * Edits 8-bit and 16-bit text held in counted arrays, where the stored count includes the
 * terminator. A String can also wrap a caller's text without copying it, and its editing methods
 * call Unwrap to get an own copy, or DropWrap when the old text is not needed, before they write.
 * Methods that grow ask for capacity and then check whether they got it, giving up if not. The
 * free functions at the end work on plain character buffers and share no state with the classes.
 */
#include "core/text/string.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/unicode.h"

const char String::s_empty[1] = {0};
const char16_t WString::s_empty[1] = {0};

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

// String ---------------------------------------------------------------------

bool String::IsWrapped() const {
  // Both flags must be set, since either one alone does not mark a wrapped text.
  return (m_capacity & (kNotOwned | kKeepCapacity)) == (kNotOwned | kKeepCapacity);
}

// Replaces a wrapped text by an owned block of at least `capacity` characters. Passing 0 asks for
// just enough to hold the present text. On failure the wrap stays as it was and the caller must
// not write.
bool String::Unwrap(u32 capacity) {
  if (!IsWrapped()) return true;
  u32 count = Count();
  // The count is left unchanged below, so the new block has to cover it.
  if (capacity < count) capacity = count;
  void* fresh = MemReallocElements(capacity, Tag(), false, m_data, 1, count);
  if (capacity > 0 && !fresh) return false;
  m_data = fresh;
  m_capacity = capacity;
  return true;
}

// Forgets the wrapped text without copying or freeing it, for callers about to replace the whole
// content.
void String::DropWrap() {
  if (!IsWrapped()) return;
  m_data = nullptr;
  m_capacity = 0;
  SetCountRaw(0);
}

// A negative length means up to the terminator. Any other length is taken as given, so `text` must
// hold that many bytes but need not be terminated.
void String::SetText(const char* text, s32 length) {
  u32 n = !text ? 0 : length < 0 ? u32(std::strlen(text)) : u32(length);
  if (n == 0) {
    Free();
    return;
  }
  if (IsWrapped()) {
    // The wrapped text may be the source.
    if (!Unwrap(n + 1)) return;
  }
  const char* base = Data();
  // Decided before growing, because SetCapacity may move the storage. A source inside it is then
  // found again by its offset. After Unwrap a source in the formerly wrapped text counts as
  // outside and is read from its old place.
  bool inside = base && text >= base && text < base + Capacity();
  if (n + 1 > Capacity()) {
    size_t offset = inside ? size_t(text - base) : 0;
    SetCapacity(n + 1);
    if (n + 1 > Capacity()) return;
    if (inside) text = Data() + offset;
  }
  // Source and target can overlap, as when a string is set to its own tail.
  std::memmove(Data(), text, n);
  Data()[n] = 0;
  SetCountRaw(n + 1);
}

void String::AppendText(const char* text, s32 length) {
  u32 n = !text ? 0 : length < 0 ? u32(std::strlen(text)) : u32(length);
  if (n == 0) return;
  u32 oldLength = Length();
  // One terminator serves the joined text: 3 characters plus 3 more need 7.
  u32 needed = oldLength + n + 1;
  if (IsWrapped() && !Unwrap(needed)) return;
  const char* base = Data();
  bool inside = base && text >= base && text < base + Capacity();
  if (needed > Capacity()) {
    size_t offset = inside ? size_t(text - base) : 0;
    SetCapacity(ArrayGrowthCapacity(needed));
    if (needed > Capacity()) return;
    if (inside) text = Data() + offset;
  }
  // `n` was measured before this write, so a string can be appended to itself although its old
  // terminator is overwritten.
  std::memmove(Data() + oldLength, text, n);
  Data()[oldLength + n] = 0;
  SetCountRaw(needed);
}

void String::AppendString(const String& other) { AppendText(other.CStr(), s32(other.Length())); }

void String::Assign(const String& other) {
  // Must come first, since DropWrap would throw away the very text to be assigned.
  if (this == &other) return;
  DropWrap();
  Array<char>::Assign(other);
}

// Keeps only the pointer, so `text` must stay alive and unchanged while it is wrapped. A new
// method that writes through Data() has to unwrap first, or it would write into the caller's
// constant text.
void String::WrapText(const char* text) {
  Free();
  DropWrap();
  if (!text) return;
  u32 n = u32(std::strlen(text)) + 1;
  // Done before m_data is overwritten, as that pointer is the only hold on an owned block.
  SetCapacity(0);
  m_data = const_cast<char*>(text);
  m_capacity = n | kNotOwned | kKeepCapacity;
  SetCountRaw(n);
}

String String::Concat(const String& first, const String& second) {
  String result;
  u32 a = first.Length();
  u32 b = second.Length();
  if (a + b == 0) return result;
  result.SetCapacity(a + b + 1);
  if (result.Capacity() < a + b + 1) return result;
  std::memcpy(result.Data(), first.CStr(), a);
  std::memcpy(result.Data() + a, second.CStr(), b);
  result.Data()[a + b] = 0;
  result.SetCountRaw(a + b + 1);
  return result;
}

// Replaces the content, formatting into the present storage and retrying in a larger one while the
// output does not fit. The arguments must not point into this string, whose text is overwritten
// while they are read.
void String::VFormat(const char* format, va_list arguments) {
  if (IsWrapped()) {
    DropWrap();
  }
  if (OwnsStorage() && Capacity() < 128) {
    SetCountRaw(0);
    SetCapacity(128);
  }
  for (;;) {
    u32 capacity = Capacity();
    va_list copy;
    // vsnprintf uses up the list it is given, and a retry needs the arguments again.
    va_copy(copy, arguments);
    int written = capacity ? std::vsnprintf(Data(), capacity, format, copy) : -1;
    va_end(copy);
    // The terminator needs a byte too, so `written` equal to `capacity` is already too long. An
    // output of 200 characters fails at 128 and 192 and fits at 288.
    if (written >= 0 && u32(written) < capacity) {
      SetCountRaw(u32(written) + 1);
      return;
    }
    // Storage that is not ours cannot grow, and a refused allocation leaves
    // the capacity as it was: either way the output is cut to what fits.
    if (OwnsStorage()) {
      SetCountRaw(0);
      SetCapacity(capacity * 3 / 2);
    }
    if (Capacity() <= capacity) {
      if (capacity == 0) {
        SetCountRaw(0);
      } else {
        // vsnprintf already wrote what fits and terminated it.
        Data()[capacity - 1] = 0;
        // Measured in the buffer, because `written` is the length the uncut output would have had.
        SetCountRaw(u32(std::strlen(Data())) + 1);
      }
      return;
    }
  }
}

void String::Printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  VFormat(format, arguments);
  va_end(arguments);
}

String String::Format(const char* format, ...) {
  String result;
  va_list arguments;
  va_start(arguments, format);
  result.VFormat(format, arguments);
  va_end(arguments);
  return result;
}

bool String::Equals(const String& a, const String& b) {
  u32 n = a.Count();
  if (n != b.Count()) return false;
  return n == 0 || std::memcmp(a.Data(), b.Data(), n) == 0;
}

bool String::EqualsText(const char* text) const { return std::strcmp(CStr(), text ? text : "") == 0; }

void String::Erase(s32 position, s32 n) {
  s32 length = s32(Length());
  if (length == 0) return;
  if (position < 0) position = 0;
  if (position > length) position = length;
  if (n < 0) n = 0;
  // Compared with the remaining length rather than adding `position` and `n`, which could overflow
  // for a large `n`.
  if (n > length - position) n = length - position;
  if (n > 0) {
    if (!Unwrap(0)) return;
    // The terminator moves along: Erase(4, 3) on "HUDD056TEXT" moves 11 - 4 - 3 + 1 = 5 bytes and
    // leaves "HUDDTEXT".
    std::memmove(Data() + position, Data() + position + n, size_t(length - position - n + 1));
    SetCountRaw(u32(length - n + 1));
  }
  Shrink();
}

void String::Trim() {
  u32 length = Length();
  if (length == 0) return;
  const char* text = Data();
  u32 first = 0;
  while (first < length && IsSpace(text[first])) ++first;
  u32 last = length;
  while (last > first && IsSpace(text[last - 1])) --last;
  // Returns before unwrapping, so a wrapped text with nothing to trim stays wrapped.
  if (first == 0 && last == length) return;
  if (!Unwrap(0)) return;
  // Data() is asked again because Unwrap may have replaced the block `text` points into, while the
  // two indices still hold. For "  ab " they are 2 and 4; a text of blanks alone leaves just the
  // terminator.
  std::memmove(Data(), Data() + first, last - first);
  Data()[last - first] = 0;
  SetCountRaw(last - first + 1);
}

static void AddPiece(Array<String>& list, const char* text, u32 length) {
  String* piece = list.PushBackSlot();
  if (!piece) return;
  // The constructor has to run in the new slot before SetText reads the piece's fields.
  new (piece) String();
  piece->SetText(text, s32(length));
}

// Adds to the list without clearing it. Empty pieces between separators are kept but a trailing
// one is not: "a,,b," gives "a", "" and "b".
void String::Split(const char* text, char separator, Array<String>& list) {
  if (!text || !*text) return;
  const char* start = text;
  const char* p = text;
  for (; *p; ++p) {
    if (*p == separator) {
      AddPiece(list, start, u32(p - start));
      start = p + 1;
    }
  }
  if (p > start) AddPiece(list, start, u32(p - start));
}

// A limit of 0 means no limit. Otherwise the text is cut at most `limit` times and the rest stays
// whole: "a b,c" with separators " ," and limit 1 gives "a" and "b,c".
void String::SplitAny(const char* separators, const char* text, Array<String>& list, u32 limit) {
  if (!text || !*text) return;
  if (!separators) separators = "";
  const char* start = text;
  const char* p = text;
  u32 pieces = 0;
  for (; *p; ++p) {
    // strchr would also find the terminator of `separators`, but the loop ends before *p can be 0.
    if (std::strchr(separators, *p)) {
      AddPiece(list, start, u32(p - start));
      start = p + 1;
      if (limit && ++pieces == limit) {
        // Jumps to the end so that the test after the loop adds the whole remainder as one piece.
        p = start + std::strlen(start);
        break;
      }
    }
  }
  if (p > start) AddPiece(list, start, u32(p - start));
}

// Only the 26 ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
void String::ToLower(char* text) {
  if (!text) return;
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = char(*text - 'A' + 'a');
}

void String::ToUpper() {
  const u32 length = Length();
  if (length == 0 || !Unwrap(0)) return;
  char* text = Data();
  for (u32 i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = char(text[i] - 'a' + 'A');
}

void String::Insert(s32 position, const char* source) {
  if (source == nullptr || source[0] == '\0') return;
  const u32 add = u32(std::strlen(source));
  const u32 length = Length();
  if (position < 0) position = 0;
  if (u32(position) > length) position = s32(length);
  // The source may live in this string's storage, which can move.
  const char* base = Data();
  if (base != nullptr && source >= base && source < base + Count()) {
    String copy(source);
    // A shorter copy means its allocation failed, and nothing is inserted. The copy lies outside
    // this storage, so the call goes one level deep.
    if (copy.Length() == add) Insert(position, copy.CStr());
    return;
  }
  if (!Unwrap(0)) return;
  // A count of 0 has no terminator yet and needs one added. Otherwise it is already counted:
  // "HUDTEXT" has count 8, and "056" makes it 11.
  const u32 count = Count() == 0 ? add + 1 : Count() + add;
  if (count > Capacity()) {
    SetCapacity(ArrayGrowthCapacity(count));
    if (count > Capacity()) return;
  }
  char* text = Data();
  if (length == 0) {
    text[0] = '\0';
  } else {
    // Moves the tail with its terminator: inserting "056" at 3 in "HUDTEXT" moves 7 - 3 + 1 = 5
    // bytes to position 6.
    std::memmove(text + position + add, text + position, size_t(length - u32(position) + 1));
  }
  std::memcpy(text + position, source, add);
  text[count - 1] = '\0';
  SetCountRaw(count);
}

// WString --------------------------------------------------------------------

void WString::SetText(const char16_t* text) {
  u32 n = text ? u32(Length16(text)) : 0;
  if (n == 0) {
    Free();
    return;
  }
  const char16_t* base = Data();
  bool inside = base && text >= base && text < base + Capacity();
  if (OwnsStorage() || n + 1 > Capacity()) {
    size_t offset = inside ? size_t(text - base) : 0;
    SetCapacity(n + 1);
    if (n + 1 > Capacity()) return;
    if (inside) text = Data() + offset;
  }
  std::memmove(Data(), text, n * sizeof(char16_t));
  Data()[n] = 0;
  SetCountRaw(n + 1);
}

void WString::AppendAscii(const char* text) {
  u32 n = text ? u32(std::strlen(text)) : 0;
  if (n == 0) return;
  u32 oldLength = Length();
  u32 needed = oldLength + n + 1;
  if (needed > Capacity()) {
    SetCapacity(needed);
    if (needed > Capacity()) return;
  }
  char16_t* out = Data() + oldLength;
  // The step through u8 stops sign extension where char is signed: byte 0xE9 becomes 0x00E9, not
  // 0xFFE9.
  for (u32 i = 0; i < n; ++i) out[i] = char16_t(u8(text[i]));
  out[n] = 0;
  SetCountRaw(needed);
}

void WString::AppendUtf8(const char* text, s32 byteLength) {
  if (!text || byteLength == 0) return;
  size_t bytes = byteLength < 0 ? std::strlen(text) : size_t(byteLength);
  if (bytes == 0) return;
  // The first conversion has no output buffer and only measures; the second one writes.
  size_t units = plat::Utf8ToUtf16(text, bytes, nullptr, 0);
  if (units == 0) return;
  u32 oldLength = Length();
  u32 needed = oldLength + u32(units) + 1;
  if (OwnsStorage() || needed > Capacity()) {
    SetCapacity(needed);
    if (needed > Capacity()) return;
  }
  plat::Utf8ToUtf16(text, bytes, Data() + oldLength, units + 1);
  Data()[needed - 1] = 0;
  SetCountRaw(needed);
}

String WString::ToUtf8() const {
  String result;
  u32 length = Length();
  if (length == 0) return result;
  char stackBuffer[513];
  char* buffer = stackBuffer;
  size_t size = sizeof stackBuffer;
  if (length > 127) {
    // A UTF-16 unit takes at most 3 bytes in UTF-8 and a surrogate pair 4, so 4 per unit is
    // enough. The longest text for the stack buffer needs 127 * 4 + 1 = 509 of its 513 bytes.
    size = size_t(length) * 4 + 1;
    buffer = static_cast<char*>(MemNew(size, kMEMTAG_TitleMisc));
    if (!buffer) return result;
  }
  size_t needed = plat::Utf16ToUtf8(Data(), plat::kNullTerminated, buffer, size);
  if (needed < size) result.SetText(buffer, s32(needed));
  if (buffer != stackBuffer) MemFree(buffer);
  return result;
}

bool WString::operator==(const WString& o) const {
  u32 n = Count();
  return n == o.Count() && (n == 0 || std::memcmp(Data(), o.Data(), n * sizeof(char16_t)) == 0);
}

// Free-standing text functions ----------------------------------------------

char* MemStrDup(const char* text, u32 tag) {
  // Null is returned for a null text and for a failed allocation alike. Otherwise the caller owns
  // the copy and must free it.
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemNew(n, tag));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Cuts at the last slash of either kind: "data/ui/hud.bin" gives "data/ui" and "hud.bin". Either
// output may be null, and each given one must have room for its part. Without a slash both are
// left untouched.
bool SplitPath(const char* path, char* folder, char* file) {
  if (!path) return false;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  if (!last) return false;
  if (folder) {
    size_t n = size_t(last - path);
    std::memmove(folder, path, n);
    folder[n] = 0;
  }
  if (file) std::memmove(file, last + 1, std::strlen(last + 1) + 1);
  return true;
}

// Splits a copy in place by turning slashes into terminators. The offsets give the start of each
// part after the first, which is at 0: "a/bc/d" gives 2 and 5. False means the text was cut or the
// offsets ran out, yet `parts` still holds what was done so far.
bool SplitPathParts(const char* path, PathParts& parts) {
  parts.count = 0;
  parts.text[0] = 0;
  if (!path) return false;
  size_t length = std::strlen(path);
  bool complete = length < PathParts::kTextSize;
  if (!complete) length = PathParts::kTextSize - 1;
  std::memcpy(parts.text, path, length);
  parts.text[length] = 0;
  for (size_t i = 0; i < length; ++i) {
    if (parts.text[i] != '/') continue;
    if (parts.count == PathParts::kMaxOffsets) {
      complete = false;
      break;
    }
    parts.text[i] = 0;
    parts.offsets[parts.count++] = u16(i + 1);
  }
  return complete;
}

bool TextEndsWith(const char* suffix, const char* text) {
  if (!suffix || !*suffix) return true;
  if (!text) return false;
  size_t a = std::strlen(suffix);
  size_t b = std::strlen(text);
  // The length test must come first, or the comparison would start before the text.
  return a <= b && std::memcmp(text + b - a, suffix, a) == 0;
}

bool TextStartsWith(const char* prefix, const char* text) {
  if (!prefix || !*prefix) return true;
  if (!text) return false;
  return std::strncmp(prefix, text, std::strlen(prefix)) == 0;
}

// Copies at most size - 1 characters and then terminates: "HUDD" into 4 bytes becomes "HUD". A
// null source gives an empty text.
void CopyTextBounded(const char* source, char* destination, u32 size) {
  if (!destination || size == 0) return;
  u32 n = 0;
  if (source)
    while (n + 1 < size && source[n]) {
      destination[n] = source[n];
      ++n;
    }
  destination[n] = 0;
}

// Works in place and cuts a result that outgrows `capacity`. True means at least one occurrence
// was replaced, even if the result was cut.
bool ReplaceAll(char* text, u32 capacity, const char* pattern, const char* replacement) {
  if (!text || capacity == 0 || !pattern || !*pattern) return false;
  if (!replacement) replacement = "";
  const size_t p = std::strlen(pattern);
  const size_t r = std::strlen(replacement);
  // A replacement that holds the pattern would be found again and again:
  // the search then resumes where an occurrence can no longer lie wholly
  // inside the replacement just written.
  const bool feedsItself = std::strstr(replacement, pattern) != nullptr;
  bool replaced = false;
  size_t from = 0;
  // Every step either shortens the text or moves on; the bound only guards
  // against unforeseen cycles at the buffer's end.
  for (size_t step = 0; step < 4 * size_t(capacity) + 16; ++step) {
    size_t length = std::strlen(text);
    if (from > length) break;
    char* hit = std::strstr(text + from, pattern);
    if (!hit) break;
    size_t at = size_t(hit - text);
    if (r == p) {
      std::memcpy(hit, replacement, r);
    } else if (r < p) {
      // Closes the gap with the terminator included: in "a--b", "--" replaced by "+" moves 4 - 1 -
      // 2 + 1 = 2 bytes.
      std::memmove(text + at + r, text + at + p, length - at - p + 1);
      std::memcpy(hit, replacement, r);
    } else {
      size_t tail = length - at - p + 1;  // with the terminator
      size_t dest = at + r;
      if (dest >= capacity) {
        // The replacement alone reaches the end of the buffer, so its start fills what is left and
        // the tail is lost.
        size_t keep = capacity - 1 - at;
        std::memcpy(hit, replacement, keep);
        text[capacity - 1] = 0;
      } else {
        size_t move = tail < capacity - dest ? tail : capacity - dest;
        // The tail has to move first, since the longer replacement overwrites its beginning.
        std::memmove(text + dest, text + at + p, move);
        std::memcpy(hit, replacement, r);
        text[capacity - 1] = 0;
        if (move == tail) text[dest + tail - 1] = 0;
      }
    }
    replaced = true;
    // Stepping back by the pattern's length finds occurrences that the replacement has just
    // joined: removing "ab" from "aabb" leaves "ab", which goes too. With "A" replaced by "AA" at
    // 0, the search resumes at 0 + 2 - 1 + 1 = 2, past both letters.
    from = feedsItself ? at + r - p + 1 : (at >= p ? at - p : 0);
  }
  return replaced;
}

// Every digit counts: the result is the float nearest the decimal value
// given ("0.005" reads as the float nearest 0.005), so a value written with
// enough digits reads back bit for bit. Values beyond single precision's
// range saturate to infinity or zero.
f32 ParseFloat(const char* text, const char** end) {
  const char* s = text;
  while (*s == ' ' || (*s >= 9 && *s <= 13)) ++s;
  // The conversion below takes a minus sign but no plus sign.
  const char* number = s;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  } else if (*s == '+') {
    ++s;
    number = s;
  }
  // The span is scanned here so that the accepted form stays the engine's
  // own (no "inf", "nan" or hexadecimal); the value is then converted with
  // correct rounding from every digit.
  s32 digits = 0;
  // The number of digits before the decimal point, or -1 while none was seen. A second point ends
  // the number, so "1.2.3" is read as 1.2.
  s32 point = -1;
  s32 leadingZeros = 0;
  bool significant = false;
  for (;; ++s) {
    if (*s >= '0' && *s <= '9') {
      if (*s != '0') significant = true;
      if (!significant) ++leadingZeros;
      ++digits;
    } else if (*s == '.' && point < 0) {
      point = digits;
    } else {
      break;
    }
  }
  if (digits == 0) {
    // Points back to the very start, before any blanks or sign, so the caller can tell that
    // nothing was read.
    if (end) *end = text;
    return 0;
  }
  s32 exponent = 0;
  if (*s == 'e' || *s == 'E') {
    // Looks ahead on its own pointer, so that an "e" without digits is not consumed: "2em" gives 2
    // with `end` at the "e".
    const char* e = s + 1;
    bool negativeExponent = false;
    if (*e == '-') {
      negativeExponent = true;
      ++e;
    } else if (*e == '+') {
      ++e;
    }
    if (*e >= '0' && *e <= '9') {
      // All digits are consumed, but the value stops growing once it reaches 100000. That prevents
      // overflow.
      for (; *e >= '0' && *e <= '9'; ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      if (negativeExponent) exponent = -exponent;
      s = e;
    }
  }
  if (end) *end = s;
  f32 value = 0;
  // from_chars ignores the locale, so the point is the decimal sign everywhere. When out of range
  // it leaves `value` unchanged, hence the branch below.
  const std::from_chars_result result = std::from_chars(number, s, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for single precision: the power of ten of the
    // first significant digit says which.
    const s32 magnitude = exponent + (point >= 0 ? point : digits) - leadingZeros;
    // "1e39" gives 39 + 1 - 0 = 40 and so infinity, while "0.001e-50" gives -50 + 1 - 3 = -52 and
    // so zero.
    if (magnitude > 0) return negative ? -__builtin_huge_valf() : __builtin_huge_valf();
    return negative ? -0.0f : 0.0f;
  }
  if (result.ec != std::errc()) return 0;
  return value;
}
