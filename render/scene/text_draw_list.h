// TextDrawList: the overlay lists of one draw channel or one frame: per
// layer 0, 1, 2 its screen items, sprites and texts, drawn over the
// finished picture in that order, layer by layer (DrawFrameOverlay).
//
// A text keeps its own copy of the characters (bytes that are not valid
// UTF-8 are stored as '?'); a null text adds nothing. A text may be
// anchored to a world position: it is then placed at the projection of
// that point with the frame's render view and centred on it.
//
// Sprites and screen items hold a reference on their texture from the
// moment they are listed until their list is cleared or destroyed (copies
// take their own), so a frame drawn on the render thread keeps the
// textures it draws even when the game releases them meanwhile.
// These are the residency references themselves (RsHandle::AddRef and
// Release), not a pin beside them: a texture nobody else references is
// unloaded once the last list that drew it lets it go, after its frame.
// A caller that wants a texture kept between frames holds its own
// reference.
//
// A value; the scene graph guards its draw channels' lists with their
// locks, a frame owns its copy. Failures: none.
#pragma once

#include <string>
#include <vector>

#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/render_context.h"

class Font;
class GraphicsManager;
class SceneFrame;

struct TextDraw {
  std::string text;
  const Font* font = nullptr;  // null: the debug font
  f32 color[4] = {1, 1, 1, 1};
  // The top-left corner (pixels); for anchored texts the projected point.
  f32 x = 0.0f;
  f32 y = 0.0f;
  // The right and bottom edges of the text's box (pixels); negative: the
  // display's edge. Centring and right or bottom alignment are within it.
  f32 right = -1.0f;
  f32 bottom = -1.0f;
  u32 flags = 0;
  u32 layer = 0;
  vec3 worldPosition{0, 0, 0};
  bool anchored = false;
};

class TextDrawList {
public:
  static constexpr u32 kLayers = 3;

  TextDrawList() = default;
  TextDrawList(const TextDrawList& other);
  TextDrawList& operator=(const TextDrawList& other);
  ~TextDrawList();
  // The layer anchored texts go to.
  static constexpr u32 kAnchoredLayer = 1;

  void Add(const char* text, const Font* font, const f32 color[4], f32 x, f32 y, u32 flags, u32 layer = 0);
  // A text in the box (left, top)-(right, bottom), layer 0.
  void AddInBox(const char* text, const Font* font, const f32 color[4], f32 left, f32 top, f32 right, f32 bottom,
                u32 flags);
  // A text centred on the projection of a world position (layer 1,
  // flags 0).
  void AddAnchored(const char* text, const Font* font, const vec3& worldPosition, const f32 color[4]);
  // Sprites are always drawn unrotated; screen items may be rotated.
  void AddSprite(const ScreenRectItem& item, u32 layer);
  void AddScreenItem(const ScreenRectItem& item, u32 layer);
  // Appends copies of the other list's texts, sprites and screen items.
  void Append(const TextDrawList& other);
  void Clear();

  // Texts of every layer, in the order they were added.
  u32 Count() const { return u32(m_texts.size()); }
  const TextDraw& Get(u32 index) const { return m_texts[index]; }
  const std::vector<ScreenRectItem>& Sprites(u32 layer) const { return m_sprites[layer % kLayers]; }
  const std::vector<ScreenRectItem>& ScreenItems(u32 layer) const { return m_screenItems[layer % kLayers]; }

private:
  std::vector<TextDraw> m_texts;
  std::vector<ScreenRectItem> m_sprites[kLayers];
  std::vector<ScreenRectItem> m_screenItems[kLayers];
};

// The text with every byte that does not start or continue a valid UTF-8
// sequence replaced by '?'.
std::string SanitizeUtf8(const char* text);

// Where an anchored text lands before centring: the world position through
// the world-to-clip matrix onto a screen of that size (1/w = 1e9 for w near
// 0).
void ProjectAnchoredText(const mat4& worldToClip, const vec3& position, f32 width, f32 height, s32* x, s32* y);

// What the overlay drew, for the sample round and the tests.
struct OverlayDrawStats {
  u32 screenItems = 0;
  u32 rotated = 0;
  u32 sprites = 0;
  u32 texts = 0;
};

// The interface movies' step of the overlay, installed by the interface
// (which lives above the scene): advances the render layer's movies with
// the frame's queued variable sets and draws every active movie; true when
// one was drawn. Null: none.
class MovieVariableQueueTable;
using FrameMovieOverlay = bool (*)(RenderContext& context, MovieVariableQueueTable* queues);
void SetFrameMovieOverlay(FrameMovieOverlay overlay);

// The overlay over the finished picture (after the back buffer is bound):
// layers 0, 1, 2 each draw screen items, sprites, then texts; then, while
// the render options' movies are on, the interface movies. True when an
// interface movie was drawn.
bool DrawFrameOverlay(RenderContext& context, const SceneFrame& frame, const TextDrawList& lists,
                      OverlayDrawStats* stats = nullptr);
