// MaterialModifiers: what a drawn instance changes of the materials it is
// drawn with (multipliers and addends the material binding folds into the
// shader variables), followed by words of the record's owner. Every render
// context keeps a neutral one: multipliers 1, addends 0, no texture.
//
// Threads: that of its owner.
#pragma once

#include "core/types.h"

struct MaterialModifiers {
  f32 diffuse[3] = {1, 1, 1};        // multiplier
  f32 specular[3] = {1, 1, 1};       // multiplier
  f32 incandescence = 0;             // addend
  f32 transparency = 1;              // multiplier
  u32 unused = 0;                    // not read by the binding
  f32 layer1 = 1;                    // multiplier
  f32 layer2 = 1;                    // multiplier
  f32 customVector1[4] = {0, 0, 0, 0};  // addend
  f32 customVector2[4] = {0, 0, 0, 0};  // addend
  // The owner's words: a texture resource handle, -16 for none.
  s32 texture = -16;
};
