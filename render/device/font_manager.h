// FontManager: the device's fonts, made and destroyed by size.
//
// Without a device a font is only its size and line height: every text
// line measures one line height high (the text's line feeds count), and
// an empty text cannot be measured.
//
// Ownership: the graphics manager owns its font manager; fonts live until
// DestroyFont or the manager goes (the manager frees what is left).
// Threads: any thread, under the manager's font lock.
// Failures: CreateFont gives null for a size below 1.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/sync.h"

struct Font {
  s32 size;
  f32 lineHeight;
};

class FontManager {
public:
  FontManager();
  ~FontManager();
  FontManager(const FontManager&) = delete;
  FontManager& operator=(const FontManager&) = delete;

  Font* CreateFont(s32 size);
  // Null is allowed.
  void DestroyFont(Font* font);
  u32 Count();
  // The height of the rectangle the text needs (no clipping), or a
  // negative value when it cannot be measured.
  f32 MeasureTextHeight(const Font* font, const char* text);

private:
  plat::CriticalSection m_lock;
  Array<Font*> m_fonts;
};
