/*
 * Converts a time of day to colon-separated text and back. Writing fills a stack buffer part by
 * part and passes it to the stream as one string. Reading splits the string and converts each part
 * on its own, so a bad part does not spoil the others.
 */
#include "core/text/time_of_day_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text/data_stream.h"
#include "core/text/string.h"

namespace {

// The C run-time unsigned conversion with base 0 as a 32-bit long platform
// does it: white space, sign, "0x" hex or leading-0 octal; out of range
// saturates to 4294967295, a minus sign negates modulo 2^32.
u32 ParseUnsigned(const char* s) {
  while (*s == ' ' || (*s >= 9 && *s <= 13)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  u32 base = 10;
  if (*s == '0') {
    base = 8;
    if ((s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
      base = 16;
      s += 2;
    }
  }
  u64 value = 0;
  bool overflow = false;
  for (;; ++s) {
    u32 d;
    if (*s >= '0' && *s <= '9')
      d = static_cast<u32>(*s - '0');
    else if (*s >= 'a' && *s <= 'f')
      d = static_cast<u32>(*s - 'a' + 10);
    else if (*s >= 'A' && *s <= 'F')
      d = static_cast<u32>(*s - 'A' + 10);
    else
      break;
    if (d >= base) break;
    value = value * base + d;
    if (value > 0xFFFFFFFFu) {
      // Clamping keeps value * base + d within 64 bits however many digits follow. The flag makes
      // saturation win over the sign: "-4294967296" gives 4294967295, while "-2" gives 4294967294.
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  return negative ? static_cast<u32>(0u - static_cast<u32>(value)) : static_cast<u32>(value);
}

}  // namespace

u32 FormatTimeOfDay(const TimeOfDay& value, char* text, u32 size) {
  char* p = text;
  char* end = text + size;
  // When the digits do not fit, to_chars returns end, so the later steps find no room and write
  // nothing more.
  p = std::to_chars(p, end, value.hours).ptr;
  if (p < end) *p++ = ':';
  p = std::to_chars(p, end, value.minutes).ptr;
  if (p < end) *p++ = ':';
  const double seconds = value.seconds;
  if (std::isfinite(seconds))
    p = std::to_chars(p, end, seconds, std::chars_format::fixed, 6).ptr;
  else if (end - p >= 4) {
    const char* word = std::isnan(seconds) ? "nan" : seconds < 0 ? "-inf" : "inf";
    std::memcpy(p, word, std::strlen(word));
    p += std::strlen(word);
  }
  // A full buffer gives up its last character to the terminator, so size must be at least 1.
  if (p >= end) p = end - 1;
  *p = 0;
  return static_cast<u32>(p - text);
}

void WriteTimeOfDay(OutputDataStream& stream, const TimeOfDay& value) {
  char text[96];
  FormatTimeOfDay(value, text, sizeof text);
  String s(text);
  stream.WriteString(s);
}

TimeOfDay ReadTimeOfDay(InputDataStream& stream) {
  String text;
  stream.ReadString(text);
  Array<String> parts;
  String::Split(text.CStr(), ':', parts);
  const u32 n = parts.Count();
  const u32 hours = n > 0 ? ParseUnsigned(parts[0].CStr()) : 0;
  const u32 minutes = n > 1 ? ParseUnsigned(parts[1].CStr()) : 0;
  const f32 seconds = n > 2 ? ParseFloat(parts[2].CStr(), nullptr) : 0.0f;
  // Set takes minutes before hours, the reverse of the text: "6:30" arrives here as Set(30, 6, 0).
  return TimeOfDay::Set(minutes, hours, seconds);
}
