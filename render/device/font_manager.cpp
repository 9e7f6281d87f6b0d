/*
 * Makes device fonts and draws and measures text with them. A FontManager creates one sprite,
 * publishes it in a file-wide pointer and lists the fonts it creates; DrawTextItem needs no
 * manager, since it draws through that published sprite while holding the text lock. Around a
 * device reset the listed fonts and the sprite must be told twice: OnLostDevice before the reset
 * and OnResetDevice after it.
 */
#include "render/device/font_manager.h"

#include "core/memory/memory.h"
#include "render/device/graphics_manager.h"

namespace {

// The sprite of the manager built last, or null; DrawTextItem passes it on as it is.
gfx::Sprite* g_publishedSprite = nullptr;

struct TextLockHolder {
  plat::CriticalSection lock;
  TextLockHolder() { plat::InitializeCriticalSection(&lock); }
  ~TextLockHolder() { plat::DeleteCriticalSection(&lock); }
};

}  // namespace

plat::CriticalSection& TextLock() {
  // Built on the first call, so the lock is initialised before any caller can enter it, whatever
  // the start-up order.
  static TextLockHolder holder;
  return holder.lock;
}

void* Font::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Graphics); }
void Font::operator delete(void* block) noexcept { MemDelete(block); }
void* FontManager::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Graphics); }
void FontManager::operator delete(void* block) noexcept { MemDelete(block); }

Font* Font::Create(gfx::Device* device, s32 height) {
  Font* font = new Font;
  if (font == nullptr) return nullptr;
  font->name = Name::Intern("DebugFont");
  font->height = height;
  font->lineHeight = f32(height);
  if (device != nullptr && device->CreateFont(height, 0, 400, 1, false, 1, 0, 0, 0, "arial", &font->font) == gfx::kOK &&
      font->font != nullptr)
    font->flags |= 1;
  // A font without a device font never leaves this function. OnLostDevice and OnResetDevice rely
  // on that: they call through font->font without a null test.
  if (!(font->flags & 1)) {
    delete font;
    return nullptr;
  }
  return font;
}

Font::~Font() {
  if (font != nullptr) font->Release();
}

// Bits outside the known item flags are ignored. For example 0x41 (CenterX and WordBreak) gives
// NOCLIP, CENTER and WORDBREAK.
u32 TextFormatFromItemFlags(u32 flags) {
  u32 format = gfx::kDT_NOCLIP;
  if (flags & kTEXTITEM_CenterX) format |= gfx::kDT_CENTER;
  if (flags & kTEXTITEM_CenterY) format |= gfx::kDT_VCENTER;
  if (flags & kTEXTITEM_Right) format |= gfx::kDT_RIGHT;
  if (flags & kTEXTITEM_Bottom) format |= gfx::kDT_BOTTOM;
  if (flags & kTEXTITEM_WordBreak) format |= gfx::kDT_WORDBREAK;
  return format;
}

void DrawTextItem(const TextItem& item) {
  if (item.font == nullptr || item.font->font == nullptr || item.text == nullptr) return;
  plat::CriticalSectionLock lock(&TextLock());
  // The draw call gets a copy, so nothing it does to the rectangle reaches the caller's item.
  gfx::Rect rect = item.rect;
  item.font->font->DrawText(g_publishedSprite, item.text, -1, &rect, TextFormatFromItemFlags(item.flags),
                            Color::ToARGB(item.color));
}

FontManager::FontManager(gfx::Device* device) : m_device(device) {
  if (m_device != nullptr && m_device->CreateSprite(&m_sprite) != gfx::kOK) m_sprite = nullptr;
  g_publishedSprite = m_sprite;
}

FontManager::~FontManager() {
  if (m_sprite != nullptr) m_sprite->Release();
  // Withdrawn only while it is still this manager's sprite, so a newer manager's sprite stays
  // published.
  if (g_publishedSprite == m_sprite) g_publishedSprite = nullptr;
  m_fonts.Free();
}

Font* FontManager::CreateFont(s32 height) {
  Font* font = Font::Create(m_device, height);
  if (font != nullptr) m_fonts.PushBack(font);
  return font;
}

void FontManager::DestroyFont(Font** font) {
  if (font == nullptr || *font == nullptr) return;
  // A font that is not in the list is still deleted; only the removal is skipped.
  const s32 index = m_fonts.Find(*font);
  if (index >= 0) m_fonts.RemoveAtSwap(u32(index));
  delete *font;
  *font = nullptr;
}

Font* FontManager::FindFont(const Name& name) {
  // Font::Create gives its fonts the same name, so among unrenamed fonts the first in the list is
  // returned, and a swap removal can change which one that is.
  for (Font* font : m_fonts)
    if (font->name == name) return font;
  return nullptr;
}

void FontManager::OnLostDevice() {
  for (Font* font : m_fonts) font->font->OnLostDevice();
  if (m_sprite != nullptr) m_sprite->OnLostDevice();
}

void FontManager::OnResetDevice() {
  for (Font* font : m_fonts) font->font->OnResetDevice();
  if (m_sprite != nullptr) m_sprite->OnResetDevice();
}

f32 FontManager::MeasureTextHeight(const Font* font, const char* text) {
  if (font == nullptr || text == nullptr || text[0] == '\0') return -1.0f;
  u32 lines = 1;
  // A newline counts only when text follows it: "a\nb\n" is two lines, so with a line height of 20
  // the result is 40. Wrapping by width is not considered.
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == '\n' && c[1] != '\0') ++lines;
  return font->lineHeight * f32(lines);
}

Font* CreateDebugFont(f32 size) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->GetFontManager() == nullptr) return nullptr;
  // Size 24 on a back buffer 1080 lines high gives 24 * 1080 / 720 = 36 pixels.
  const f32 height = size * f32(graphics->GetBackBufferHeight()) / 720.0f;
  return graphics->GetFontManager()->CreateFont(s32(height));
}
