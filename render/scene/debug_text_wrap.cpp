#include "render/scene/debug_text_wrap.h"

#include <cstdlib>

#include "core/text/string.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/text_lines.h"
#include "platform/sync.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"

namespace {

// The rectangle "5" needs in the font, empty when nothing can measure it.
gfx::Rect MeasureDigitFive(const Font* font) {
  gfx::Rect measured{0, 0, 0, 0};
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || graphics->GetFontManager() == nullptr) return measured;
  if (font == nullptr || font->font == nullptr) return measured;
  plat::CriticalSectionLock lock(&TextLock());
  font->font->DrawText(nullptr, "5", -1, &measured, gfx::kDT_CALCRECT | gfx::kDT_NOCLIP, 0);
  return measured;
}

}  // namespace

s32 WrapDebugText(const Font* font, String& text, u32 widthPixels) {
  const gfx::Rect measured = MeasureDigitFive(font);
  const s32 digit = std::abs(measured.right - measured.left);
  if (digit <= 0) return 0;
  // A 1-pixel digit would make the divisor 0; and a width below one
  // character still holds one, so that every break moves the scan on.
  const s32 divisor = digit * 9 / 10 > 0 ? digit * 9 / 10 : 1;
  u32 limit = widthPixels / u32(divisor);
  if (limit == 0) limit = 1;

  s32 lines = 1;
  u32 count = 0;
  s32 lastSpace = -1;
  for (s32 at = 0; at < s32(text.Length()); ++at) {
    const char c = text.CStr()[at];
    if (c == '\n') {
      ++lines;
      count = 0;
      lastSpace = -1;
      continue;
    }
    if (c == ' ') lastSpace = at;
    if (count < limit) {
      ++count;
      continue;
    }
    if (lastSpace >= 0) {
      // Through the String's own edits: a wrapped text is copied to owned
      // storage before it changes.
      const u32 before = text.Length();
      text.Insert(lastSpace, "\n");
      if (text.Length() == before) break;
      text.Erase(lastSpace + 1, 1);
      at = lastSpace;
    } else {
      // No space on the line: break it here, before this character.
      const u32 before = text.Length();
      text.Insert(at, "\n");
      // Storage refused: leave the rest of the text as it is.
      if (text.Length() == before) break;
    }
    ++lines;
    count = 0;
    lastSpace = -1;
  }
  return std::abs(measured.bottom - measured.top) * lines;
}
