#include "render/device/font_manager.h"

#include "core/memory/memory.h"

FontManager::FontManager() : m_fonts(kMEMTAG_Graphics) { plat::InitializeCriticalSection(&m_lock); }

FontManager::~FontManager() {
  for (u32 i = 0; i < m_fonts.Count(); ++i) MemDelete(m_fonts[i]);
  m_fonts.Free();
  plat::DeleteCriticalSection(&m_lock);
}

Font* FontManager::CreateFont(s32 size) {
  if (size < 1) return nullptr;
  Font* font = static_cast<Font*>(MemNew(sizeof(Font), kMEMTAG_Graphics));
  if (font == nullptr) return nullptr;
  font->size = size;
  font->lineHeight = f32(size);
  plat::CriticalSectionLock lock(&m_lock);
  m_fonts.PushBack(font);
  return font;
}

void FontManager::DestroyFont(Font* font) {
  if (font == nullptr) return;
  plat::CriticalSectionLock lock(&m_lock);
  for (u32 i = 0; i < m_fonts.Count(); ++i) {
    if (m_fonts[i] != font) continue;
    m_fonts.RemoveAt(i);
    MemDelete(font);
    return;
  }
}

u32 FontManager::Count() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_fonts.Count();
}

f32 FontManager::MeasureTextHeight(const Font* font, const char* text) {
  if (font == nullptr || text == nullptr || text[0] == '\0') return -1.0f;
  plat::CriticalSectionLock lock(&m_lock);
  u32 lines = 1;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == '\n' && c[1] != '\0') ++lines;
  return font->lineHeight * f32(lines);
}
