// The kit's own shared pieces: UTF-8 decoding, the text engine (faces,
// atlases, layout of plain and HTML text into glyph quads) and image
// decoding. Not part of the kit's interface; the kit's tests and the
// benchmark use it to look inside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/uikit/uikit.h"

namespace uikit {

// One code point from *pos on; malformed bytes give U+FFFD.
uint32_t DecodeUtf8(std::string_view text, size_t* pos);

// A textured (or solid, texture null) axis-aligned quad in field space.
struct GlyphQuad {
  const Texture* texture = nullptr;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  uint32_t color = 0xFFFFFFFFu;
};

// Looks up images an HTML <img src="..."> names; null draws nothing.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual std::shared_ptr<ImageInfo> FindImage(const std::string& src) = 0;
};

enum class TextAlign { kLeft, kCenter, kRight };

struct TextFieldStyle {
  std::string font;     // alias or face name
  float size = 12.0f;   // pixels
  uint32_t color = 0xFFFFFFFFu;
  float width = 0;      // wrap and alignment width
  bool wordWrap = false;
  bool html = false;
  TextAlign align = TextAlign::kLeft;
};

// Lays text out into quads (appended to out) and answers the height
// used. Glyphs missing from the atlas are rasterised into it through the
// renderer. fonts and map may be null (no text is drawn without a face).
float LayoutText(FontLibrary* fonts, const FontMap* map, Renderer* renderer, ImageSource* images,
                 std::string_view utf8, const TextFieldStyle& style, std::vector<GlyphQuad>* out);

// Counts glyphs rasterised so far by a library (tests: a warm atlas
// rasterises nothing).
uint64_t RasterisedGlyphs(const FontLibrary& fonts);

// Decodes PNG/TGA/BMP/JPEG bytes into RGBA8; false when it cannot.
bool DecodeImage(const std::vector<uint8_t>& bytes, int* width, int* height, std::vector<uint8_t>* rgba);

}  // namespace uikit
