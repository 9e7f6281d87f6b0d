/*
 * Collects the texts, sprites and screen items of an overlay and draws them layer by layer. Text
 * becomes valid UTF-8 as it is listed, and each listed item takes a texture reference that Clear
 * gives back; copies and appends go through the same add methods, so the counts stay balanced.
 * DrawFrameOverlay then walks the layers, turning item pixels into fractions of the display and
 * anchored world positions into pixels, and last hands the frame's queues to the installed movie
 * callback.
 */
#include "render/scene/text_draw_list.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/math/mat4.h"
#include "core/math/scalar.h"
#include "platform/gfx/text_lines.h"
#include "platform/sync.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"

namespace {

// The length of the valid UTF-8 sequence at `s` (0 when invalid).
u32 Utf8SequenceLength(const u8* s) {
  const u8 c = s[0];
  if (c < 0x80) return 1;
  u32 length = 0;
  u32 code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string meets the terminating 0 here, which is no
  // continuation byte, so nothing past it is read. For E2 82 AC, code goes from 0x2 to 0x82 to
  // 0x20AC.
  for (u32 i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

bool TextureReady(s32 handle) { return (handle & 1) != 0 && RsHandle::GetIfLoaded(handle) != nullptr; }

constexpr u32 kCalcRectNoClip = gfx::kDT_CALCRECT | gfx::kDT_NOCLIP;

}  // namespace

std::string SanitizeUtf8(const char* text) {
  std::string out;
  const auto* s = reinterpret_cast<const u8*>(text);
  while (*s != 0) {
    const u32 length = Utf8SequenceLength(s);
    if (length == 0) {
      out.push_back('?');
      ++s;
    } else {
      out.append(reinterpret_cast<const char*>(s), length);
      s += length;
    }
  }
  return out;
}

void TextDrawList::Add(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags, u32 layer) {
  // A null text has nothing to measure or draw.
  if (text == nullptr) return;
  TextDraw draw;
  draw.text = SanitizeUtf8(text);
  draw.font = font;
  std::memcpy(draw.color, color, sizeof(draw.color));
  draw.x = x;
  draw.y = y;
  draw.flags = flags;
  draw.layer = layer % kLayers;
  m_texts.push_back(std::move(draw));
}

void TextDrawList::AddInBox(const char* text, const Font* font, const f32 color[4], f32 left, f32 top, f32 right,
                            f32 bottom, u32 flags) {
  const size_t before = m_texts.size();
  Add(text, font, color, left, top, flags);
  // An unchanged count means Add refused a null text; going on would change the box of the text
  // before it.
  if (m_texts.size() == before) return;
  m_texts.back().right = right;
  m_texts.back().bottom = bottom;
}

void TextDrawList::AddAnchored(const char* text, const Font* font, const vec3& worldPosition, const f32 color[4]) {
  const size_t before = m_texts.size();
  // The zero position is never drawn at: DrawTexts replaces it with the projected point.
  Add(text, font, color, 0.0f, 0.0f, 0, kAnchoredLayer);
  if (m_texts.size() == before) return;
  m_texts.back().worldPosition = worldPosition;
  m_texts.back().anchored = true;
}

// Goes through Append because each copied item needs its own reference; plain vector copies would
// be released once per list but counted once.
TextDrawList::TextDrawList(const TextDrawList& other) { Append(other); }

TextDrawList& TextDrawList::operator=(const TextDrawList& other) {
  if (this != &other) {
    Clear();
    Append(other);
  }
  return *this;
}

TextDrawList::~TextDrawList() { Clear(); }

void TextDrawList::AddSprite(const ScreenRectItem& item, u32 layer) {
  // One reference per entry, not per texture: an item listed twice is counted twice and released
  // twice.
  RsHandle::AddRef(item.texture);
  m_sprites[layer % kLayers].push_back(item);
}

void TextDrawList::AddScreenItem(const ScreenRectItem& item, u32 layer) {
  RsHandle::AddRef(item.texture);
  m_screenItems[layer % kLayers].push_back(item);
}

void TextDrawList::Append(const TextDrawList& other) {
  if (&other == this) {
    // Inserting a vector's own range, or pushing while iterating over it, would invalidate the
    // iterators in use. The copy is another object, so the nested Append takes the ordinary path
    // below.
    const TextDrawList copy(other);
    Append(copy);
    return;
  }
  m_texts.insert(m_texts.end(), other.m_texts.begin(), other.m_texts.end());
  for (u32 layer = 0; layer < kLayers; ++layer) {
    for (const ScreenRectItem& item : other.m_sprites[layer]) AddSprite(item, layer);
    for (const ScreenRectItem& item : other.m_screenItems[layer]) AddScreenItem(item, layer);
  }
}

void TextDrawList::Clear() {
  m_texts.clear();
  for (u32 layer = 0; layer < kLayers; ++layer) {
    for (std::vector<ScreenRectItem>* items : {&m_sprites[layer], &m_screenItems[layer]}) {
      for (const ScreenRectItem& item : *items) RsHandle::Release(item.texture);
      items->clear();
    }
  }
}

namespace {

// A pixel coordinate far off screen stays far off screen: near w = 0 the
// projection reaches values no 32-bit integer holds (and NaN for a point
// on the eye), so they are held to Math::kLarge pixels either way first.
s32 ToPixel(f32 value) {
  // The test is negated so that NaN, which fails the comparison, also returns here; converting it
  // to an integer would be undefined.
  if (!(value > -Math::kLarge)) return -s32(Math::kLarge);
  if (!(value < Math::kLarge)) return s32(Math::kLarge);
  return s32(value);
}

}  // namespace

// Maps -1..1 to the screen with y turned over. At 1280 by 720, a projected (0.5, 0.5) gives x =
// 1.5 * 0.5 * 1280 = 960 and y = 0.25 * 720 = 180.
void ProjectAnchoredText(const mat4& worldToClip, const vec3& position, f32 width, f32 height, s32* x, s32* y) {
  const vec3 clip = ProjectPoint(worldToClip, position);
  *x = ToPixel((clip.x + 1.0f) * 0.5f * width);
  *y = ToPixel((0.5f - clip.y * 0.5f) * height);
}

namespace {

void DrawItems(RenderContext& context, const std::vector<ScreenRectItem>& items, bool allowRotation,
               OverlayDrawStats* stats) {
  // Item rectangles are left, top, width and height in pixels, but the pass takes edges: left 320
  // and width 640 on a 1280 display become 0.25 and 0.75. A zero display size gives 0 instead of a
  // division by zero.
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  for (const ScreenRectItem& item : items) {
    if (!TextureReady(item.texture)) continue;
    const auto* texture = static_cast<const Texture*>(RsHandle::GetIfLoaded(item.texture));
    const bool rotated = allowRotation && std::fabs(item.rotation) > 1e-5f;
    if (rotated) context.SetShaderMatrix(GetShaderVar(kSV_g_mBlitRotation), RenderContext::SpriteRotation(item));
    // Pixels to the pass's normalised (left, top, right, bottom).
    const f32 rect[4] = {width > 0 ? item.rect[0] / width : 0.0f, height > 0 ? item.rect[1] / height : 0.0f,
                         width > 0 ? (item.rect[0] + item.rect[2]) / width : 0.0f,
                         height > 0 ? (item.rect[1] + item.rect[3]) / height : 0.0f};
    context.DrawFullscreenPass(texture, context.ColourTarget(0), rotated ? "ImageSpriteCopyRotated" : "ImageSpriteCopy",
                               item.texRect, rect, item.colour);
    if (stats != nullptr) {
      // allowRotation also tells the lists apart: DrawFrameOverlay passes true for screen items
      // and false for sprites.
      ++(allowRotation ? stats->screenItems : stats->sprites);
      if (rotated) ++stats->rotated;
    }
  }
}

void DrawTexts(RenderContext& context, const SceneFrame& frame, const TextDrawList& lists, u32 layer,
               OverlayDrawStats* stats) {
  GraphicsManager* graphics = GraphicsManager::Get();
  FontManager* fonts = graphics != nullptr ? graphics->GetFontManager() : nullptr;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  const DebugFontRecord* record = GetDebugFontRecord();
  const Font* debugFont = record != nullptr ? record->font : nullptr;
  for (u32 i = 0; i < lists.Count(); ++i) {
    const TextDraw& draw = lists.Get(i);
    // All layers share one text list, so each layer scans it whole and keeps the order of adding.
    if (draw.layer != layer) continue;
    TextItem item;
    item.text = draw.text.c_str();
    item.font = draw.font != nullptr ? draw.font : debugFont;
    s32 left = s32(draw.x), top = s32(draw.y);
    if (draw.anchored) {
      ProjectAnchoredText(frame.renderView.worldToClip, draw.worldPosition, width, height, &left, &top);
      // Without a font to measure with, the top-left corner stays at the projected point.
      if (fonts != nullptr && item.font != nullptr && item.font->font != nullptr) {
        plat::CriticalSectionLock lock(&TextLock());
        gfx::Rect measured{0, 0, 0, 0};
        // Only measures: the calc-rect flag fills the rectangle and draws nothing. A 101 by 20
        // result moves a text from (960, 180) to (910, 170).
        item.font->font->DrawText(nullptr, item.text, -1, &measured, kCalcRectNoClip, 0);
        left -= std::abs(measured.right - measured.left) / 2;
        top -= std::abs(measured.bottom - measured.top) / 2;
      }
    }
    item.rect = {left, top, draw.right >= 0.0f ? s32(draw.right) : s32(width),
                 draw.bottom >= 0.0f ? s32(draw.bottom) : s32(height)};
    item.flags = draw.flags;
    item.color = {draw.color[0], draw.color[1], draw.color[2], draw.color[3]};
    if (fonts != nullptr) DrawTextItem(item);
    if (stats != nullptr) ++stats->texts;
  }
  if (fonts != nullptr) {
    // The sprite changed device state behind the caches.
    context.Parameters().Reset();
  }
}

}  // namespace

namespace {
std::atomic<FrameMovieOverlay> g_frameMovieOverlay{nullptr};
}  // namespace

void SetFrameMovieOverlay(FrameMovieOverlay overlay) { g_frameMovieOverlay.store(overlay); }

bool DrawFrameOverlay(RenderContext& context, const SceneFrame& frame, const TextDrawList& lists,
                      OverlayDrawStats* stats) {
  // Counts are added to stats without a reset, so reusing one across frames gives running totals.
  for (u32 layer = 0; layer < TextDrawList::kLayers; ++layer) {
    DrawItems(context, lists.ScreenItems(layer), true, stats);
    DrawItems(context, lists.Sprites(layer), false, stats);
    DrawTexts(context, frame, lists, layer, stats);
  }
  // Read once into a local, so the null test and the call use the same pointer even if another is
  // installed in between.
  const FrameMovieOverlay overlay = g_frameMovieOverlay.load();
  if (overlay == nullptr || frame.options.movies == 0) return false;
  // The frame is the render thread's now: its queues are flushed here.
  return overlay(context, &frame.movieQueues);
}
