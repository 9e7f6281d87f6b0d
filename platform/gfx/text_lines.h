// The lines a font's DrawText lays text out in: UTF-8 text becomes
// printable ASCII (any other character draws as '?'), broken at every line
// feed and, with kDT_WORDBREAK, between words wherever the next word would
// pass the rectangle's width. Shared by the device backends so that every
// font breaks lines alike.
//
// Breaking follows what a text box does: the spaces at a break are
// dropped; a word wider than the line is not split but stands alone on its
// line and passes the edge; spaces at the very start of a line the text
// began stay. Pure function, any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

namespace gfx {

// DrawText's measuring format: the rectangle's right and bottom are moved
// to enclose the text and nothing is drawn.
constexpr u32 kDT_CALCRECT = 0x400;

// The width of one printable character, in the caller's units.
using CharacterAdvance = float (*)(char c, const void* context);

// `count` -1 reads up to the terminator; `format` is DrawText's; `width`
// is the rectangle's (ignored without kDT_WORDBREAK). Null text has one
// empty line.
std::vector<std::string> SplitTextLines(const char* text, s32 count, u32 format, float width,
                                        CharacterAdvance advance, const void* context);

}  // namespace gfx
