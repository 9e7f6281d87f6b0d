/*
 * Converts text between UTF-8 and UTF-16 in one pass per direction, one character at a time. Each
 * loop decodes a code point, works out how many output units it takes, stores them if they fit,
 * and adds them to the running total either way. That total is also the write index until the
 * first character that does not fit; from then on the loop only measures.
 */
#include "platform/unicode.h"

#include <cstdint>

namespace plat {
namespace {

// Decodes one character at source[*i], advancing *i past it; an ill-formed
// piece advances past its maximal valid prefix and yields U+FFFD.
char32_t DecodeUtf8(const unsigned char* s, std::size_t length, std::size_t* i) {
  // The read is unchecked, so the caller must ensure *i < length.
  unsigned char b0 = s[*i];
  ++*i;
  if (b0 < 0x80) return b0;
  int need;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong below U+0800
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;   // overlong below U+10000
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kReplacementCharacter;  // continuation byte, C0, C1, F5-FF
  }
  for (int k = 0; k < need; ++k) {
    if (*i >= length) return kReplacementCharacter;
    unsigned char b = s[*i];
    // The offending byte is not consumed, so it starts the next character: E2 82 41 gives U+FFFD,
    // then 'A'.
    if (b < low || b > high) return kReplacementCharacter;
    value = (value << 6) | (b & 0x3F);
    ++*i;
    // Only the second byte can have a narrowed range; later ones take any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

std::size_t LengthOf(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::size_t LengthOf(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace

std::size_t Utf8ToUtf16(const char* source, std::size_t length, char16_t* dest,
                        std::size_t capacity) {
  // Null is tested first because LengthOf would dereference it.
  if (!source) length = 0;
  else if (length == kNullTerminated) length = LengthOf(source);
  if (!dest) capacity = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  std::size_t needed = 0;
  // One unit is kept for the terminator; the test stops capacity 0 from wrapping to a huge value.
  std::size_t room = capacity ? capacity - 1 : 0;
  bool full = false;
  std::size_t i = 0;
  while (i < length) {
    char32_t c = DecodeUtf8(s, length, &i);
    std::size_t units = c >= 0x10000 ? 2 : 1;
    if (!full && needed + units <= room) {
      if (units == 1) {
        dest[needed] = static_cast<char16_t>(c);
      } else {
        c -= 0x10000;
        // U+1F600 leaves 0xF600, which splits into D83D and DE00.
        dest[needed] = static_cast<char16_t>(0xD800 + (c >> 10));
        dest[needed + 1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      }
    } else if (!full) {
      full = true;  // nothing after a character that did not fit
      // Terminate now, while needed is still at most capacity - 1; it keeps growing afterwards.
      if (capacity) dest[needed] = 0;
    }
    needed += units;
  }
  if (capacity && !full) dest[needed] = 0;
  return needed;
}

std::size_t Utf16ToUtf8(const char16_t* source, std::size_t length, char* dest,
                        std::size_t capacity) {
  if (!source) length = 0;
  else if (length == kNullTerminated) length = LengthOf(source);
  if (!dest) capacity = 0;
  std::size_t needed = 0;
  std::size_t room = capacity ? capacity - 1 : 0;
  bool full = false;
  std::size_t i = 0;
  while (i < length) {
    char32_t c = source[i++];
    // i is already past the first unit, so its bound is checked before peeking; a unit that does
    // not pair stays for the next round.
    if (c >= 0xD800 && c <= 0xDBFF && i < length && source[i] >= 0xDC00 &&
        source[i] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (source[i++] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementCharacter;  // unpaired surrogate
    }
    unsigned char bytes[4];
    std::size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<unsigned char>(c);
      n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC.
      bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (!full && needed + n <= room) {
      for (std::size_t k = 0; k < n; ++k) dest[needed + k] = static_cast<char>(bytes[k]);
    } else if (!full) {
      // With capacity 4, 'a' then U+20AC stores only 'a' and a zero, yet returns 4.
      full = true;
      if (capacity) dest[needed] = 0;
    }
    needed += n;
  }
  // Once full, needed may lie beyond the buffer, and the terminator is already in place.
  if (capacity && !full) dest[needed] = 0;
  return needed;
}

}  // namespace plat
