// String and WString: the engine's growable 8-bit text and its UTF-16 text,
// and the free-standing text helpers (duplication, path splitting, bounded
// copy and replacement, splitting, the decimal number parser).
//
// Both are Arrays of characters whose count includes the terminating zero:
// an empty text has count 0 (no storage) or 1; a text of n characters has
// count n + 1. CStr() of an empty text is a shared static "". A new String
// uses tag 46 "String" for its storage unless the owner sets another before
// the first allocation.
//
// A String may wrap a lasting text without copying it (WrapText: not owned,
// keep capacity) or start over inline room (InlineString<N>); any change
// that needs more room copies the text to owned storage first.
//
// Texts are UTF-8 where they leave the engine; WString holds char16_t code
// units for the calls and kits that want UTF-16.
//
// Threads: a String belongs to one thread at a time; the free functions are
// reentrant. Failures: allocation failures go to the out-of-memory handler
// and leave the text as it was (or empty); a failed UTF conversion gives an
// empty text. Nothing throws.
#pragma once

#include <cstdarg>

#include "core/containers/array.h"
#include "core/types.h"

class String : public Array<char> {
public:
  String() : Array<char>(kMEMTAG_String) {}
  explicit String(u32 tag) : Array<char>(tag) {}
  // A copy of a zero-terminated text (tag 46, exact storage).
  explicit String(const char* text) : Array<char>(kMEMTAG_String) { SetText(text); }
  // String::Copy: the source's tag, storage exactly the source's count.
  String(const String& other) = default;
  String(String&& other) noexcept = default;
  // String::Assign: exact storage, keeps this string's tag.
  String& operator=(const String& other) {
    Assign(other);
    return *this;
  }
  String& operator=(String&& other) noexcept {
    if (this != &other) DropWrap();
    Array<char>::operator=(static_cast<Array<char>&&>(other));
    return *this;
  }

  // length -1: up to the terminator. Null or empty frees the storage. Grows
  // to exactly length + 1 when needed, never shrinks.
  void SetText(const char* text, s32 length = -1);
  // length -1: up to the terminator. Grows by the array rule.
  void AppendText(const char* text, s32 length = -1);
  void AppendString(const String& other);
  // Exact storage for other's count; keeps this string's tag.
  void Assign(const String& other);
  // Over a lasting zero-terminated text, without copying it.
  void WrapText(const char* text);
  static String Copy(const String& other) { return String(other); }
  static String Concat(const String& first, const String& second);

  // printf-style formatting; the storage grows from 128 characters by 3/2
  // until the output fits. Over storage the string does not own and cannot
  // leave, the output is cut to that storage.
  void VFormat(const char* format, va_list arguments);
  void Printf(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  static String Format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 1, 2)))
#endif
      ;

  // Same count and same bytes (count 0 and count 1 differ).
  static bool Equals(const String& a, const String& b);
  bool EqualsText(const char* text) const;
  bool operator==(const String& o) const { return Equals(*this, o); }
  bool operator!=(const String& o) const { return !Equals(*this, o); }

  // Removes n characters at position (both clamped), then trims storage.
  void Erase(s32 position, s32 n);
  // Removes leading and trailing space, tab, line feed, carriage return.
  void Trim();

  const char* CStr() const { return Count() > 1 ? Data() : s_empty; }
  u32 Length() const { return Count() ? Count() - 1 : 0; }

  // Appends one String per piece of `text` between `separator` bytes: a
  // leading separator gives an empty first piece, two in a row an empty
  // piece, a trailing one no piece; an empty text adds nothing.
  static void Split(const char* text, char separator, Array<String>& list);
  // As Split with any byte of `separators`; after `limit` pieces the rest
  // of the text after that separator becomes the last piece (0: no limit).
  static void SplitAny(const char* separators, const char* text, Array<String>& list,
                       u32 limit);
  // Lowers A-Z of a zero-terminated text in place.
  static void ToLower(char* text);
  // Raises a-z in place; every other byte stays.
  void ToUpper();
  // Inserts a zero-terminated text before `position` (clamped to [0,
  // length]); the storage grows by the array rule. Into an empty String it
  // gives a terminated text. Null or "" inserts nothing.
  void Insert(s32 position, const char* source);

protected:
  String(u32 tag, char* room, u32 roomCount) : Array<char>(tag, room, roomCount) {}
  // A wrapped text is not owned and keeps its capacity (both flags).
  bool IsWrapped() const;
  // Copies a wrapped text to owned storage of at least `capacity`
  // characters; false when that fails. Other strings are left alone.
  bool Unwrap(u32 capacity);
  // Forgets a wrapped text without copying it (the caller overwrites it).
  void DropWrap();
  static const char s_empty[1];
};

template <>
struct IsRelocatable<String> : std::true_type {};

// A String whose first storage is N characters inside the object (not
// relocatable, so not an element type).
template <u32 N>
class InlineString : public String {
public:
  InlineString() : String(kMEMTAG_String, m_room, N) {}
  explicit InlineString(const char* text) : String(kMEMTAG_String, m_room, N) { SetText(text); }
  InlineString(const String& other) : String(other.Tag(), m_room, N) { Assign(other); }
  InlineString(const InlineString& other) : String(other.Tag(), m_room, N) { Assign(other); }
  InlineString& operator=(const String& other) {
    Assign(other);
    return *this;
  }
  InlineString& operator=(const InlineString& other) {
    Assign(other);
    return *this;
  }

private:
  char m_room[N];
};

class WString : public Array<char16_t> {
public:
  WString() : Array<char16_t>(kMEMTAG_String) {}
  WString(const WString& other) = default;
  WString(WString&& other) noexcept = default;
  WString& operator=(const WString& other) {
    Array<char16_t>::Assign(other);
    return *this;
  }
  WString& operator=(WString&& other) noexcept = default;

  // Null or empty frees the storage. Owned or too-small storage becomes
  // exactly length + 1; large enough storage that is not owned is reused.
  void SetText(const char16_t* text);
  // Each byte becomes the code unit of the same value (0-255).
  void AppendAscii(const char* text);
  // byteLength -1: up to the terminator; 0 appends nothing. Ill-formed
  // sequences become U+FFFD.
  void AppendUtf8(const char* text, s32 byteLength = -1);
  // The UTF-8 form (tag 46); empty for an empty text or a failed conversion.
  String ToUtf8() const;

  const char16_t* CStr() const { return Count() > 1 ? Data() : s_empty; }
  u32 Length() const { return Count() ? Count() - 1 : 0; }
  bool operator==(const WString& o) const;

private:
  static const char16_t s_empty[1];
};

template <>
struct IsRelocatable<WString> : std::true_type {};

// A copy of a zero-terminated text in a new block (alignment 16, `tag`);
// null for a null text or a failed allocation (handler called).
char* MemStrDup(const char* text, u32 tag);

// Splits at the last '/' or '\\': the part before into `folder`, the part
// after into `file` (either may be null; each must hold the path's length +
// 1). False, writing nothing, when there is no separator.
bool SplitPath(const char* path, char* folder, char* file);

// A path cut at its slashes: text holds the path with every recorded slash
// replaced by a terminator; offsets[k] is where part k + 1 starts (part 0
// starts at 0 and is not recorded).
struct PathParts {
  static constexpr u32 kTextSize = 260;
  static constexpr u32 kMaxOffsets = 64;
  char text[kTextSize];
  u32 count;
  u16 offsets[kMaxOffsets];
};
// False when the path was longer than 259 characters (it is cut) or had more
// slashes than the offset table holds (the surplus slashes stay in the last
// part). Null gives an empty record and false.
bool SplitPathParts(const char* path, PathParts& parts);

// Byte comparisons; an empty prefix or suffix matches.
bool TextEndsWith(const char* suffix, const char* text);
bool TextStartsWith(const char* prefix, const char* text);
// Copies at most size - 1 bytes and terminates (size 0 writes nothing).
void CopyTextBounded(const char* source, char* destination, u32 size);
// Replaces every occurrence of `pattern` in the zero-terminated text held in
// a buffer of `capacity` bytes, cutting whatever would pass the buffer's end;
// an occurrence formed by a replacement and the text before it is replaced
// too. True when at least one occurrence was replaced.
bool ReplaceAll(char* text, u32 capacity, const char* pattern, const char* replacement);
// The engine's decimal parser: leading white space, sign, digits with one
// point, optional exponent; no "inf", "nan" or hexadecimal forms. The
// result is the float nearest the decimal value of every digit given
// ("0.005" is the float nearest 0.005). `end` (if given) gets the position
// after the number, or `text` when there were no digits. Values beyond
// single precision's range saturate to infinity or zero.
f32 ParseFloat(const char* text, const char** end);
