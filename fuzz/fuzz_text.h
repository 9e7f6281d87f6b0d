// For the fuzz targets that read arbitrary object text: the text of an
// input, and a nesting guard. The text reader recurses once per block or
// list, so inputs nested deeper than a real file ever is are skipped rather
// than run into the stack's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/types.h"

constexpr u32 kMaxFuzzTextNesting = 256;

// The deepest nesting of blocks and lists outside quoted texts.
inline u32 FuzzTextNesting(const std::string& text) {
  u32 depth = 0;
  u32 deepest = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '{' || c == '[' || c == '<') deepest = ++depth > deepest ? depth : deepest;
    if ((c == '}' || c == ']' || c == '>') && depth > 0) --depth;
  }
  return deepest;
}

// The text of an input: its bytes up to the first zero byte.
inline std::string FuzzTextOf(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The text of an input whose first byte picks how it is read (`size` at
// least 1): the bytes after that one, up to the first zero byte. A Name
// holding a zero is written only up to it, which is the text writer's
// business, not the readers'.
inline std::string FuzzTextAfterFirstByte(const std::uint8_t* data, std::size_t size) {
  return FuzzTextOf(data + 1, size - 1);
}
