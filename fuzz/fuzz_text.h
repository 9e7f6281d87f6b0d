// Nesting guard for the fuzz targets that read arbitrary object text: the
// text reader recurses once per block or list, so inputs nested deeper than
// a real file ever is are skipped rather than run into the stack's end.
#pragma once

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
