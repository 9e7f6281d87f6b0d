// The specular response of a roughness, shared by materials and terrain
// materials: power = 1 / max(r, 0.00001); P = the truncated power rounded
// up to a power of two, kept within 1 .. 128; level = log2(P) / 8 and the
// level index log2(P).
#pragma once

#include "core/types.h"

struct SpecularPower {
  f32 power;
  f32 level;
  s32 levelIndex;
};

inline SpecularPower ComputeSpecularPower(f32 roughness) {
  SpecularPower out{};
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
