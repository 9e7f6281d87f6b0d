// UTF-8 <-> UTF-16 conversion (char16_t, surrogate pairs for characters
// outside the basic plane).
//
// Both directions read `length` code units from `source` (kNullTerminated:
// up to the first zero unit, not included) and write the converted text to
// `dest`, which holds `capacity` units:
// - the return value is the number of units the whole conversion needs,
//   without a terminator, whatever the capacity;
// - when capacity > 0, at most capacity - 1 units are written followed by a
//   zero terminator; text that does not fit is cut at a character
//   boundary (a surrogate pair or a UTF-8 sequence is never split).
// So a result below the capacity means the whole text arrived; capacity 0
// (dest may be null) only measures.
//
// Invalid input never fails: each ill-formed piece becomes U+FFFD. In UTF-8
// a piece is a maximal prefix of a would-be sequence (the substitution
// Unicode recommends): stray continuation bytes, bytes C0, C1, F5-FF,
// overlong forms, encoded surrogates, values above U+10FFFF and sequences
// cut short. In UTF-16 it is an unpaired surrogate. Zero units inside an
// explicit length are converted like any other character.
// Threads: pure functions.
#pragma once

#include <cstddef>

namespace plat {

constexpr std::size_t kNullTerminated = static_cast<std::size_t>(-1);
constexpr char32_t kReplacementCharacter = 0xFFFD;

std::size_t Utf8ToUtf16(const char* source, std::size_t length,
                        char16_t* dest, std::size_t capacity);

std::size_t Utf16ToUtf8(const char16_t* source, std::size_t length,
                        char* dest, std::size_t capacity);

}  // namespace plat
