// WrapDebugText: fits a text into a pixel width of the debug font by
// turning spaces into line feeds, for the debug message list and the
// developer tools that lay out long lines.
//
// The width a line may hold is counted in characters: the width of a
// measured "5" less a tenth (at least one pixel) divides the pixel width,
// and a line holds at least one character. A line that reaches the limit
// breaks at its last space; a line without a space breaks at the limit
// itself (a line feed is inserted). Line feeds already in the text start
// new lines.
//
// Threads: the game thread; the measurement takes the text lock.
// Failures: without a font system, a font or a measurable "5" the text is
// left untouched and the height is 0.
#pragma once

#include "core/types.h"

class Font;
class String;

// Rewrites `text` in place; the height in pixels of the wrapped text (the
// measured line height times the lines).
s32 WrapDebugText(const Font* font, String& text, u32 widthPixels);
