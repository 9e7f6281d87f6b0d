// How sharp a surface's highlight is for a roughness, shared by materials
// and terrain materials. The exponent is the inverse roughness (roughness
// floored at 0.00001); the shaders pick one of eight highlight levels, the
// exponent cut to a whole number and raised to the next power of two within
// 1 .. 128, and take log2 of it as the level index and an eighth of that as
// the level.
#pragma once

#include "core/types.h"

struct RoughnessHighlight {
  f32 power;
  f32 level;
  s32 levelIndex;
};

inline RoughnessHighlight HighlightFromRoughness(f32 roughness) {
  RoughnessHighlight out{};
  out.power = 1.0f / (roughness > 0.00001f ? roughness : 0.00001f);
  const u32 truncated = out.power >= 128.0f ? 128u : u32(out.power);
  u32 p = 1;
  while (p < truncated) p <<= 1;
  s32 index = 0;
  while ((1u << (index + 1)) <= p) ++index;
  out.level = f32(index) * 0.125f;
  out.levelIndex = index;
  return out;
}
