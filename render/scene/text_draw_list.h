// TextDrawList: the texts queued for one frame (immediate-mode drawing):
// each with its font (null: the debug font), colour, position and flags.
//
// A plain list; the scene graph guards its draw channels' lists, a frame
// owns its copy. Failures: none.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

class Font;

struct TextDraw {
  std::string text;
  const Font* font;  // null: the debug font
  f32 color[4];
  f32 x, y;
  u32 flags;
};

class TextDrawList {
public:
  void Add(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags);
  void Append(const TextDrawList& other) { m_draws.insert(m_draws.end(), other.m_draws.begin(), other.m_draws.end()); }
  void Clear() { m_draws.clear(); }
  u32 Count() const { return u32(m_draws.size()); }
  const TextDraw& Get(u32 index) const { return m_draws[index]; }

private:
  std::vector<TextDraw> m_draws;
};
