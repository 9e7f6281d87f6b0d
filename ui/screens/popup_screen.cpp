/*
 * Lays out popups in display pixels and queues them with the scene graph as sprites and text. Each
 * Draw asks for the display size anew, so no layout is kept between frames. BoxRect and Place do
 * only the arithmetic, and AddSprite turns their corner rectangles into sprite items. A Draw that
 * lacks something it needs returns before it has queued anything.
 */
#include "ui/screens/popup_screen.h"

#include <algorithm>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "render/device/font_manager.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"

namespace {

constexpr f32 kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr f32 kFullTexture[4] = {0.0f, 0.0f, 1.0f, 1.0f};
constexpr u32 kTitleFlags = 3;
constexpr u32 kMessageFlags = 68;

void AddSprite(SceneGraph& scene, const PopupRect& at, s32 texture, const f32 colour[4]) {
  ScreenRectItem item;
  const f32 rect[4] = {at.x0, at.y0, at.x1 - at.x0, at.y1 - at.y0};
  item.Init(colour, kFullTexture, rect, texture);
  scene.DrawSprite(item, 0, true);
}

const Font* FindPopupFont() {
  GraphicsManager* graphics = GraphicsManager::Get();
  FontManager* fonts = graphics != nullptr ? graphics->GetFontManager() : nullptr;
  return fonts != nullptr ? fonts->FindFont(Name::Intern("DebugFont")) : nullptr;
}

}  // namespace

void* PopupScreen::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_DebugUI); }

void PopupScreen::operator delete(void* block) noexcept { MemDelete(block); }

PopupRect PopupScreen::BoxRect(f32 width, f32 height) {
  // The width follows from the height alone: 1280 x 720 gives a box of 720 x 540 from (280, 90) to
  // (1000, 630). On a display narrower than it is high, x0 turns negative and the box runs off
  // both sides.
  const f32 boxHeight = 0.75f * height;
  const f32 boxWidth = boxHeight * 4.0f / 3.0f;
  PopupRect box;
  box.x0 = (width - boxWidth) * 0.5f;
  box.y0 = (height - boxHeight) * 0.5f;
  box.x1 = box.x0 + boxWidth;
  box.y1 = box.y0 + boxHeight;
  return box;
}

void PopupScreen::Draw() {
  SceneGraph* scene = SceneGraph::Get();
  const Font* font = FindPopupFont();
  // The font is needed even for the picture and the box: without it the whole popup is skipped.
  if (scene == nullptr || font == nullptr) return;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  const PopupRect box = BoxRect(width, height);
  // The box's upper half holds the picture, the lower the texts.
  const f32 inset = 0.05f * (box.x1 - box.x0);
  if (texture.IsValid() && texture.GetIfLoaded() != nullptr) {
    // For the 1280 x 720 example the inset is 36 and the picture spans (316, 126) to (964, 360),
    // whatever the texture's own proportions.
    PopupRect picture{box.x0 + inset, box.y0 + inset, box.x1 - inset, box.y0 + 0.5f * (box.y1 - box.y0)};
    AddSprite(*scene, picture, texture.Handle(), kWhite);
  }
  const f32 textTop = box.y0 + 0.55f * (box.y1 - box.y0);
  scene->DrawText(LineCode::GetText(titleLineCode), font, kWhite, box.x0 + inset, textTop, kTitleFlags);
  scene->DrawText(LineCode::GetText(messageLineCode), font, kWhite, box.x0 + inset, textTop + 2.0f * inset,
                  kMessageFlags);
  GraphicsManager* graphics = GraphicsManager::Get();
  const f32 shade[4] = {0.0f, 0.0f, 0.0f, 0.85f};
  AddSprite(*scene, box, graphics != nullptr ? graphics->GetDefaultTextureHandle(0) : -16, shade);
}

SplashScreen::SplashScreen(bool withMargin, RsRef<Texture> image) : m_image(image), m_withMargin(withMargin) {
  // The reference is counted by hand and given back in the destructor under the same test, so
  // m_image must not change in between.
  if (m_image.IsValid()) m_image.AddRef();
}

SplashScreen::~SplashScreen() {
  if (m_image.IsValid()) m_image.Release();
}

bool SplashScreen::Place(f32 textureWidth, f32 textureHeight, f32 width, f32 height, bool withMargin,
                         PopupRect* out) {
  // A texture without area would divide by zero; nothing is drawn.
  if (!(textureWidth > 0.0f) || !(textureHeight > 0.0f) || !(width > 0.0f) || !(height > 0.0f)) return false;
  const f32 mx = withMargin ? kMarginX : 0.0f;
  const f32 my = withMargin ? kMarginY : 0.0f;
  // A 2048 x 1024 texture with margins on 1280 x 720 has 1200 x 680 to fit in; the width decides
  // with 1200 / 2048, which gives 1200 x 600 at (40, 60).
  const f32 scale = std::min({1.0f, (width - 2.0f * mx) / textureWidth, (height - 2.0f * my) / textureHeight});
  // Margins can use up the display: at a width of 80 or less no room is left, and out stays
  // untouched.
  if (!(scale > 0.0f)) return false;
  out->x0 = (width - 2.0f * mx - textureWidth * scale) / 2.0f + mx;
  out->y0 = (height - 2.0f * my - textureHeight * scale) / 2.0f + my;
  out->x1 = out->x0 + textureWidth * scale;
  out->y1 = out->y0 + textureHeight * scale;
  return true;
}

// Does not call the base: the inherited texture and line codes are ignored, and no font is needed.
void SplashScreen::Draw() {
  if (!m_image.IsValid()) return;
  const Texture* image = m_image.Get();
  SceneGraph* scene = SceneGraph::Get();
  if (image == nullptr || scene == nullptr) return;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  PopupRect at;
  if (!Place(f32(image->width), f32(image->height), width, height, m_withMargin, &at)) return;
  AddSprite(*scene, at, m_image.Handle(), kWhite);
}
