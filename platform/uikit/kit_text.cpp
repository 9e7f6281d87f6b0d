// Text: TrueType faces through FreeType, a glyph atlas per face, style
// and size, and the layout of plain and HTML text (b, i, font, br, img,
// entities) with kerning, word wrap and alignment into glyph quads.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/uikit/kit_internal.h"
#include "platform/uikit/uikit.h"

namespace uikit {
namespace {

constexpr int kPageSize = 512;
constexpr int kMaxPixelSize = 256;

void* FtAlloc(FT_Memory, long size) { return Alloc(static_cast<size_t>(size)); }
void FtFree(FT_Memory, void* block) { Free(block); }
void* FtRealloc(FT_Memory, long, long newSize, void* block) { return Realloc(block, static_cast<size_t>(newSize)); }

// Cache entry for one code point. An entry without pixels can still carry an advance, so a space,
// or a glyph that found no room, moves the pen without being drawn.
struct Glyph {
  bool present = false;  // has pixels in the atlas
  int page = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int left = 0, top = 0;  // bearing from the pen position (top up)
  float advance = 0;
  uint32_t index = 0;
};

}  // namespace

// One face at one style and pixel size, with its atlas pages.
struct Atlas {
  FT_Face face = nullptr;
  FontStyle style = FontStyle::kNormal;
  int pixelSize = 0;
  float ascent = 0, descent = 0, lineHeight = 0;
  bool kerning = false;
  Renderer* renderer = nullptr;
  std::vector<std::shared_ptr<Texture>> pages;
  int shelfX = 0, shelfY = 0, shelfH = 0;
  // Failed glyphs are kept too and not tried again. An unordered_map keeps its elements in place
  // as it grows, which LayoutText needs, since it holds pointers to them across further GetGlyph
  // calls.
  std::unordered_map<uint32_t, Glyph> glyphs;
  ~Atlas() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

struct FontLibrary::Impl {
  // The library keeps a pointer to this record, so it has to stay at one address for as long as
  // the library lives.
  FT_MemoryRec_ memory{};
  FT_Library library = nullptr;
  // Order counts: the first entry is the fallback face. FreeType reads the bytes in place, and
  // behind the shared_ptr their address holds when this vector grows.
  std::vector<std::pair<std::string, std::shared_ptr<std::vector<uint8_t>>>> faces;
  std::map<std::tuple<std::string, int, int>, std::unique_ptr<Atlas>> atlases;
  uint64_t rasterised = 0;
  // Layout scratch, kept to spare allocations on every draw.
  std::vector<uint32_t> codepoints;

  Impl() {
    memory.alloc = FtAlloc;
    memory.free = FtFree;
    memory.realloc = FtRealloc;
    // FT_New_Library accepts a custom allocator but, unlike FT_Init_FreeType, registers no font
    // drivers, hence the explicit default modules. On failure library is null and GetAtlas answers
    // null.
    if (FT_New_Library(&memory, &library) == 0) {
      FT_Add_Default_Modules(library);
    } else {
      library = nullptr;
    }
  }
  ~Impl() {
    // Each Atlas may call FT_Done_Face, which needs a live library, and the members themselves are
    // destroyed only after this body.
    atlases.clear();
    if (library != nullptr) FT_Done_Library(library);
  }

  const std::vector<uint8_t>* FindFace(const std::string& name) const {
    for (const auto& [face, bytes] : faces) {
      if (face == name) return bytes.get();
    }
    return nullptr;
  }

  // The atlas of a face (falling back to the first face), or null.
  Atlas* GetAtlas(const std::string& name, FontStyle style, int pixelSize, Renderer* renderer) {
    if (library == nullptr || faces.empty() || renderer == nullptr) return nullptr;
    pixelSize = std::clamp(pixelSize, 1, kMaxPixelSize);
    // The key holds the resolved name, so unknown names share the atlases of the first face, and a
    // face added later under such a name is found on the next call.
    std::string faceName = FindFace(name) != nullptr ? name : faces.front().first;
    auto key = std::make_tuple(faceName, static_cast<int>(style), pixelSize);
    auto it = atlases.find(key);
    if (it != atlases.end()) {
      if (it->second == nullptr) return nullptr;
      if (it->second->renderer == renderer) return it->second.get();
      atlases.erase(it);  // made on another renderer: start again
    }
    auto atlas = std::make_unique<Atlas>();
    const std::vector<uint8_t>* bytes = FindFace(faceName);
    // FT_New_Memory_Face does not copy the data: the bytes have to outlive the face, so AddFont
    // must drop the atlases before it swaps them. A width of 0 means the same as the height.
    if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &atlas->face) != 0 ||
        FT_Set_Pixel_Sizes(atlas->face, 0, static_cast<FT_UInt>(pixelSize)) != 0) {
      if (atlas->face != nullptr) FT_Done_Face(atlas->face);
      // Cleared so that ~Atlas does not release the face a second time.
      atlas->face = nullptr;
      atlases[key] = nullptr;  // a bad face is tried once
      return nullptr;
    }
    FT_Select_Charmap(atlas->face, FT_ENCODING_UNICODE);
    atlas->style = style;
    atlas->pixelSize = pixelSize;
    atlas->renderer = renderer;
    const FT_Size_Metrics& m = atlas->face->size->metrics;
    // FreeType metrics are 26.6 fixed point, so 1216 becomes 19 pixels. The descender is negative
    // below the baseline and is flipped to a positive depth.
    atlas->ascent = static_cast<float>(m.ascender) / 64.0f;
    atlas->descent = static_cast<float>(-m.descender) / 64.0f;
    atlas->lineHeight = static_cast<float>(m.height) / 64.0f;
    // Line heights out of range give way to an 80/20 split: at 20 pixels the ascent is 16, the
    // descent 4 and the line height 20.
    if (atlas->lineHeight <= 0 || atlas->lineHeight > 4 * kMaxPixelSize) {
      atlas->ascent = static_cast<float>(pixelSize) * 0.8f;
      atlas->descent = static_cast<float>(pixelSize) * 0.2f;
      atlas->lineHeight = static_cast<float>(pixelSize);
    }
    atlas->kerning = FT_HAS_KERNING(atlas->face);
    Atlas* result = atlas.get();
    atlases[key] = std::move(atlas);
    return result;
  }

  // Answers the cached glyph or makes it now: load, reshape the outline, read the advance, render,
  // find a place, upload. A failure on the way still stores an entry, and the reference stays
  // valid until the atlas is dropped.
  const Glyph& GetGlyph(Atlas& atlas, uint32_t codepoint) {
    auto found = atlas.glyphs.find(codepoint);
    if (found != atlas.glyphs.end()) return found->second;
    Glyph glyph;
    glyph.index = FT_Get_Char_Index(atlas.face, codepoint);
    // Bold and italic are made by reshaping the outline, so embedded bitmaps are refused for those
    // styles.
    const bool synth = atlas.style == FontStyle::kBold || atlas.style == FontStyle::kItalic ||
                       atlas.style == FontStyle::kBoldItalic;
    if (FT_Load_Glyph(atlas.face, glyph.index, synth ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT) == 0) {
      FT_GlyphSlot slot = atlas.face->glyph;
      if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (atlas.style == FontStyle::kBold || atlas.style == FontStyle::kBoldItalic) FT_GlyphSlot_Embolden(slot);
        if (atlas.style == FontStyle::kItalic || atlas.style == FontStyle::kBoldItalic) FT_GlyphSlot_Oblique(slot);
      }
      // Read after the emboldening, which also widens the advance.
      glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
      if (!std::isfinite(glyph.advance) || std::fabs(glyph.advance) > 4 * kMaxPixelSize) glyph.advance = 0;
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_Bitmap& bm = slot->bitmap;
        const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
        // The limit of 510 leaves a one-texel margin on both sides of a 512 page. Place has to
        // come last in the test, because it reserves the room when it succeeds.
        if (w > 0 && h > 0 && w <= kPageSize - 2 && h <= kPageSize - 2 && Place(atlas, w, h, &glyph)) {
          std::vector<uint8_t> rows(static_cast<size_t>(w) * h);
          for (int r = 0; r < h; ++r) {
            // Rows are repacked without padding, as pitch may exceed w. A negative pitch means the
            // rows lie bottom-up in memory: with h 10 and pitch -16, row 0 starts at byte 144.
            const int pitch = bm.pitch;
            const uint8_t* src = pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(r) * pitch
                                            : bm.buffer + static_cast<ptrdiff_t>(h - 1 - r) * -pitch;
            std::memcpy(rows.data() + static_cast<size_t>(r) * w, src, static_cast<size_t>(w));
          }
          atlas.renderer->UpdateTexture(*atlas.pages[glyph.page], glyph.x, glyph.y, w, h, rows.data());
          glyph.present = true;
          glyph.left = slot->bitmap_left;
          glyph.top = slot->bitmap_top;
          ++rasterised;
        }
      }
    }
    return atlas.glyphs.emplace(codepoint, glyph).first->second;
  }

  // Shelf packing with a one-texel gap; a new page when the last is full.
  bool Place(Atlas& atlas, int w, int h, Glyph* glyph) {
    // Starts a shelf below the tallest glyph of the current one: a shelf at y 1 with height 12 is
    // followed by one at 14. At shelfX 500 a width of 11 still fits, since 500 + 11 + 1 is 512,
    // while 12 does not.
    if (atlas.pages.empty() || atlas.shelfX + w + 1 > kPageSize) {
      atlas.shelfX = 1;
      atlas.shelfY += atlas.shelfH + 1;
      atlas.shelfH = 0;
    }
    if (atlas.pages.empty() || atlas.shelfY + h + 1 > kPageSize) {
      // At most 16 pages of 512 by 512 one-byte texels, 4 MiB per atlas. A glyph refused here
      // stays without pixels for the life of the atlas, because GetGlyph caches the result.
      if (atlas.pages.size() >= 16) return false;
      auto page = atlas.renderer->CreateTexture(TextureFormat::kAlpha8, kPageSize, kPageSize, nullptr);
      if (page == nullptr) return false;
      atlas.pages.push_back(std::move(page));
      atlas.shelfX = 1;
      atlas.shelfY = 1;
      atlas.shelfH = 0;
    }
    glyph->page = static_cast<int>(atlas.pages.size()) - 1;
    glyph->x = atlas.shelfX;
    glyph->y = atlas.shelfY;
    glyph->w = w;
    glyph->h = h;
    atlas.shelfX += w + 1;
    atlas.shelfH = std::max(atlas.shelfH, h);
    return true;
  }
};

FontLibrary::FontLibrary() : impl_(std::make_unique<Impl>()) {}
FontLibrary::~FontLibrary() = default;

// Adds a face or replaces the one of that name, which keeps its position and so its role as
// fallback if it was first. Quads laid out earlier hold plain pointers to textures of the dropped
// atlases, so lay the text out again after a replacement.
void FontLibrary::AddFont(const std::string& faceName, std::vector<uint8_t> bytes) {
  auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
  for (auto& [name, existing] : impl_->faces) {
    if (name == faceName) {
      // A face replaced: its atlases go with the old bytes.
      for (auto it = impl_->atlases.begin(); it != impl_->atlases.end();) {
        it = std::get<0>(it->first) == faceName ? impl_->atlases.erase(it) : std::next(it);
      }
      existing = std::move(shared);
      return;
    }
  }
  impl_->faces.emplace_back(faceName, std::move(shared));
}

void FontLibrary::AddFontsFrom(const MovieDef& fontMovie, bool pinned) {
  (void)pinned;
  for (auto& [name, bytes] : fontMovie.Fonts()) AddFont(name, bytes);
}

bool FontLibrary::HasFont(const std::string& faceName) const { return impl_->FindFace(faceName) != nullptr; }

std::vector<std::string> FontLibrary::FaceNames() const {
  std::vector<std::string> names;
  for (const auto& face : impl_->faces) names.push_back(face.first);
  return names;
}

// Counts uploads into atlases; a glyph made again after its atlas was dropped counts again.
uint64_t RasterisedGlyphs(const FontLibrary& fonts) { return fonts.impl().rasterised; }

namespace {

// Text style of a run of items, which refer to it by index, as that holds while the span vector
// grows.
struct Span {
  std::string font;
  float size;
  uint32_t color;
  bool bold = false, italic = false;
};

// An item of laid-out content: a glyph, an image or a forced break.
struct Item {
  enum Kind { kGlyph, kImage, kBreak } kind = kGlyph;
  uint32_t codepoint = 0;
  int span = 0;
  std::shared_ptr<ImageInfo> image;
  float imageW = 0, imageH = 0, vspace = 0;
  bool alignRight = false;
};

Item BreakItem() {
  Item item;
  item.kind = Item::kBreak;
  return item;
}

// Takes six hex digits with or without a leading #; anything else gives the fallback. The top byte
// always comes from the fallback: FF8000 over 0x80000000 gives 0x80FF8000.
uint32_t ParseColor(std::string_view s, uint32_t fallback) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.size() != 6) return fallback;
  uint32_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return fallback;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return (fallback & 0xFF000000u) | v;
}

// Reads the leading number and ignores what follows, so 12px gives 12. The copy gives strtod the
// terminator a string_view lacks; text without a number, infinities and NaN give the fallback.
float ParseNumber(std::string_view s, float fallback) {
  std::string t(s.substr(0, 32));
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || !std::isfinite(v)) return fallback;
  return static_cast<float>(std::clamp(v, -100000.0, 100000.0));
}

// Tag attributes: name="value", name='value' or name=value.
std::vector<std::pair<std::string, std::string>> ParseAttributes(std::string_view tag) {
  // Names are lowered for the comparisons in ParseHtml, while values keep their case. A name
  // without = gets an empty value, and a quote left open takes the rest of the tag.
  std::vector<std::pair<std::string, std::string>> attrs;
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '/')) ++i;
    size_t start = i;
    while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t') ++i;
    std::string name(tag.substr(start, i - start));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        start = i;
        while (i < tag.size() && tag[i] != q) ++i;
        value = std::string(tag.substr(start, i - start));
        if (i < tag.size()) ++i;
      } else {
        start = i;
        while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t') ++i;
        value = std::string(tag.substr(start, i - start));
      }
    }
    if (!name.empty()) attrs.emplace_back(std::move(name), std::move(value));
    if (start == i && i < tag.size() && tag[i] != '=') ++i;
  }
  return attrs;
}

// An entity at text[pos] ('&' there); answers the code point and moves
// pos past it, or '&' alone when it is not one.
uint32_t ParseEntity(std::string_view text, size_t* pos) {
  // The length check allows up to nine characters between the ampersand and the semicolon, enough
  // for #x10FFFF. On failure pos moves by one only, so the characters after the ampersand are then
  // read as ordinary text.
  const size_t semi = text.find(';', *pos);
  if (semi == std::string_view::npos || semi - *pos > 10) {
    ++*pos;
    return '&';
  }
  std::string_view name = text.substr(*pos + 1, semi - *pos - 1);
  uint32_t cp = 0;
  if (name == "lt") cp = '<';
  else if (name == "gt") cp = '>';
  else if (name == "amp") cp = '&';
  else if (name == "quot") cp = '"';
  else if (name == "apos") cp = '\'';
  else if (name == "nbsp") cp = 0xA0;
  else if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string digits(name.substr(hex ? 2 : 1));
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // Refuses leftovers after the digits, zero, surrogates and values past the last Unicode code
    // point. A number too large for strtoul comes back as the largest value and fails the range
    // test as well.
    if (digits.empty() || *end != '\0' || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      ++*pos;
      return '&';
    }
    cp = static_cast<uint32_t>(v);
  } else {
    ++*pos;
    return '&';
  }
  *pos = semi + 1;
  return cp;
}

// Flattens HTML into items in reading order, with a new span for each opening b, i or font tag.
// The stack holds indexes into spans, and its top is the style of the next item. Index 0 is the
// base, which LayoutText uses for the height of empty lines.
void ParseHtml(std::string_view text, const Span& base, ImageSource* images, std::vector<Span>* spans,
               std::vector<Item>* items) {
  std::vector<int> stack{0};
  spans->push_back(base);
  auto pushSpan = [&](const Span& s) {
    spans->push_back(s);
    stack.push_back(static_cast<int>(spans->size()) - 1);
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<') {
      const size_t close = text.find('>', i);
      if (close == std::string_view::npos) break;  // an unclosed tag ends the text
      std::string_view tag = text.substr(i + 1, close - i - 1);
      i = close + 1;
      const bool end = !tag.empty() && tag[0] == '/';
      if (end) tag.remove_prefix(1);
      size_t nameEnd = 0;
      while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' && tag[nameEnd] != '\t') ++nameEnd;
      std::string name(tag.substr(0, nameEnd));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (end) {
        // A closing b, i or font drops the innermost style, whichever of them opened it. The base
        // is never popped, so stack.back() stays valid.
        if ((name == "b" || name == "i" || name == "font") && stack.size() > 1) stack.pop_back();
        if (name == "p") items->push_back(BreakItem());
        continue;
      }
      // A copy, so the new span inherits the current style; a reference would dangle once pushSpan
      // grows the vector.
      Span s = (*spans)[stack.back()];
      if (name == "b") {
        s.bold = true;
        pushSpan(s);
      } else if (name == "i") {
        s.italic = true;
        pushSpan(s);
      } else if (name == "font") {
        for (auto& [k, v] : ParseAttributes(tag.substr(nameEnd))) {
          if (k == "face") s.font = v;
          else if (k == "size") s.size = std::clamp(ParseNumber(v, s.size), 1.0f, static_cast<float>(kMaxPixelSize));
          else if (k == "color") s.color = ParseColor(v, s.color);
        }
        pushSpan(s);
      } else if (name == "br") {
        items->push_back(BreakItem());
      } else if (name == "img") {
        Item item;
        item.kind = Item::kImage;
        item.span = stack.back();
        std::string src;
        float w = -1, h = -1;
        for (auto& [k, v] : ParseAttributes(tag.substr(nameEnd))) {
          if (k == "src") src = v;
          else if (k == "width") w = ParseNumber(v, -1);
          else if (k == "height") h = ParseNumber(v, -1);
          else if (k == "vspace") item.vspace = std::clamp(ParseNumber(v, 0), 0.0f, 1000.0f);
          else if (k == "align") item.alignRight = v == "right";
        }
        if (images != nullptr && !src.empty()) item.image = images->FindImage(src);
        // A given size wins, then the image's own, then 0: a 64-pixel image with width=32 takes
        // 32, and a negative width counts as not given. An image that is not found keeps its given
        // space but draws nothing.
        item.imageW = w >= 0 ? w : item.image != nullptr ? static_cast<float>(item.image->width) : 0;
        item.imageH = h >= 0 ? h : item.image != nullptr ? static_cast<float>(item.image->height) : 0;
        item.imageW = std::min(item.imageW, 4096.0f);
        item.imageH = std::min(item.imageH, 4096.0f);
        items->push_back(std::move(item));
      }
      continue;  // other tags are ignored
    }
    uint32_t cp;
    if (c == '&') {
      cp = ParseEntity(text, &i);
    } else {
      cp = DecodeUtf8(text, &i);
    }
    Item item;
    // Tested after decoding, so a numeric entity for code point 10 breaks the line too.
    item.kind = cp == '\n' || cp == '\r' ? Item::kBreak : Item::kGlyph;
    item.codepoint = cp;
    item.span = stack.back();
    items->push_back(item);
  }
}

// An item at its position on the current line. The pointers reach into the item list, which must
// not change during layout, and into the atlas caches.
struct Placed {
  const Item* item;
  Atlas* atlas;
  const Glyph* glyph;
  float x;
  float width;  // advance
};

}  // namespace

// Works in three steps: text into items and spans, an atlas for each span, then lines that flush
// turns into quads. Appends to out without clearing it and answers the height used; empty text
// still has the height of one line of the base font. The quads hold plain texture pointers, so the
// atlases and images have to outlive them.
float LayoutText(FontLibrary* fonts, const FontMap* map, Renderer* renderer, ImageSource* images,
                 std::string_view utf8, const TextFieldStyle& style, std::vector<GlyphQuad>* out) {
  Span base{style.font, std::clamp(style.size, 1.0f, static_cast<float>(kMaxPixelSize)), style.color};
  std::vector<Span> spans;
  std::vector<Item> items;
  if (style.html) {
    ParseHtml(utf8, base, images, &spans, &items);
  } else {
    spans.push_back(base);
    items.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
      Item item;
      item.codepoint = DecodeUtf8(utf8, &i);
      if (item.codepoint == '\n' || item.codepoint == '\r') item.kind = Item::kBreak;
      items.push_back(item);
    }
  }
  // Each span's atlas.
  std::vector<Atlas*> atlases(spans.size(), nullptr);
  for (size_t s = 0; s < spans.size(); ++s) {
    if (fonts == nullptr) break;
    std::string face = spans[s].font;
    FontStyle fs = FontStyle::kNormal;
    float scale = 1.0f;
    if (map != nullptr) {
      if (const FontMap::Entry* e = map->Find(face)) {
        face = e->face;
        if (e->style != FontStyle::kOriginal) fs = e->style;
        scale = e->scale > 0 && e->scale < 16 ? e->scale : 1.0f;
      }
    }
    int st = static_cast<int>(fs == FontStyle::kOriginal ? FontStyle::kNormal : fs);
    // The numbers of FontStyle serve as flags here, 1 for bold and 2 for italic, so reordering the
    // enum would break this.
    if (spans[s].bold) st |= 1;
    if (spans[s].italic) st |= 2;
    const int px = static_cast<int>(std::lround(spans[s].size * scale));
    atlases[s] = fonts->impl().GetAtlas(face, static_cast<FontStyle>(st), px, renderer);
  }

  float y = 0;
  std::vector<Placed> line;
  line.reserve(64);
  const bool wrap = style.wordWrap && style.width > 0;
  // Reads line but does not clear it; the callers clear or replace it afterwards.
  auto flush = [&](size_t count) {
    // Emits the first count placed items as one line.
    float ascent = 0, descent = 0, lineHeight = 0, extraAbove = 0;
    for (size_t k = 0; k < count; ++k) {
      const Placed& p = line[k];
      if (p.item->kind == Item::kImage) {
        ascent = std::max(ascent, p.item->imageH);
        extraAbove = std::max(extraAbove, p.item->vspace);
      } else if (p.atlas != nullptr) {
        ascent = std::max(ascent, p.atlas->ascent);
        descent = std::max(descent, p.atlas->descent);
        lineHeight = std::max(lineHeight, p.atlas->lineHeight);
      }
    }
    if (count == 0) {
      // An empty line keeps the height of the base span.
      if (!atlases.empty() && atlases[0] != nullptr) lineHeight = atlases[0]->lineHeight;
      y += lineHeight;
      return;
    }
    float lineWidth = 0;
    // Right-aligned images stand against the field edge and take no part in aligning the rest.
    for (size_t k = 0; k < count; ++k) {
      if (!(line[k].item->kind == Item::kImage && line[k].item->alignRight))
        lineWidth = std::max(lineWidth, line[k].x + line[k].width);
    }
    float shift = 0;
    if (style.align == TextAlign::kCenter) shift = std::floor((style.width - lineWidth) / 2);
    if (style.align == TextAlign::kRight) shift = style.width - lineWidth;
    const float baseline = y + extraAbove + ascent;
    for (size_t k = 0; k < count; ++k) {
      const Placed& p = line[k];
      if (p.item->kind == Item::kImage) {
        if (p.item->image == nullptr || p.item->image->texture == nullptr) continue;
        GlyphQuad q;
        q.texture = p.item->image->texture.get();
        q.x0 = p.item->alignRight ? style.width - p.item->imageW : p.x + shift;
        q.y0 = baseline - p.item->imageH;
        q.x1 = q.x0 + p.item->imageW;
        q.y1 = baseline;
        q.u1 = q.v1 = 1;
        // White apart from the alpha byte, so an image takes the opacity of its span but not the
        // text colour.
        q.color = (spans[p.item->span].color & 0xFF000000u) | 0xFFFFFFu;
        out->push_back(q);
        continue;
      }
      if (p.glyph == nullptr || !p.glyph->present) continue;
      const Glyph& g = *p.glyph;
      GlyphQuad q;
      q.texture = p.atlas->pages[g.page].get();
      // The bearings are whole pixels, so rounding pen and baseline first puts the quad on whole
      // pixels. top counts upwards and y downwards, hence the minus.
      q.x0 = std::round(p.x + shift) + static_cast<float>(g.left);
      q.y0 = std::round(baseline) - static_cast<float>(g.top);
      q.x1 = q.x0 + static_cast<float>(g.w);
      q.y1 = q.y0 + static_cast<float>(g.h);
      q.u0 = static_cast<float>(g.x) / kPageSize;
      q.v0 = static_cast<float>(g.y) / kPageSize;
      q.u1 = static_cast<float>(g.x + g.w) / kPageSize;
      q.v1 = static_cast<float>(g.y + g.h) / kPageSize;
      q.color = spans[p.item->span].color;
      out->push_back(q);
    }
    // Below the baseline goes what the line height leaves after the ascent, but at least the
    // descent. With ascent 16, descent 4 and line height 23 the line takes 16 + 7 = 23; with a
    // 40-pixel image on it, 40 + 4 = 44. The vspace then counts once more below.
    y = baseline + std::max(descent, lineHeight - ascent);
    if (extraAbove > 0) y += extraAbove;
  };

  float x = 0;
  uint32_t prevIndex = 0;
  Atlas* prevAtlas = nullptr;
  size_t lastBreak = 0;  // items after a space (0: none on this line)
  for (const Item& item : items) {
    if (item.kind == Item::kBreak) {
      flush(line.size());
      line.clear();
      x = 0;
      prevAtlas = nullptr;
      lastBreak = 0;
      continue;
    }
    Placed p{&item, nullptr, nullptr, x, 0};
    if (item.kind == Item::kImage) {
      p.width = item.alignRight ? 0 : item.imageW;
      prevAtlas = nullptr;
    } else {
      Atlas* atlas = atlases[item.span];
      // Without an atlas text takes no room, but images are still laid out.
      if (atlas == nullptr) continue;
      const Glyph& g = fonts->impl().GetGlyph(*atlas, item.codepoint);
      // Pairs are kerned only within one atlas, as glyph indexes mean nothing in another face.
      // Index 0 is the missing glyph.
      if (prevAtlas == atlas && atlas->kerning && prevIndex != 0 && g.index != 0) {
        FT_Vector k{};
        if (FT_Get_Kerning(atlas->face, prevIndex, g.index, FT_KERNING_DEFAULT, &k) == 0)
          p.x += static_cast<float>(k.x) / 64.0f;
      }
      p.atlas = atlas;
      p.glyph = &g;
      p.width = g.advance;
      prevAtlas = atlas;
      prevIndex = g.index;
    }
    const bool space = item.kind == Item::kGlyph && (item.codepoint == ' ' || item.codepoint == '\t');
    // A space may run past the edge and never triggers the wrap. An item wider than the field
    // stays on an empty line, since a wrap there would only put a blank line before it.
    if (wrap && !space && p.x + p.width > style.width && !line.empty()) {
      // Cuts after the last space or, in a word longer than the line, right before the current
      // item. With width 100 and 10 per glyph, hello world overflows at d: cut is 6, keep drops to
      // 5, the glyphs worl move to x 0 to 30 and d to 40.
      size_t cut = lastBreak > 0 ? lastBreak : line.size();
      // Spaces at the cut stay on the line they end and are not drawn.
      std::vector<Placed> rest(line.begin() + static_cast<ptrdiff_t>(cut), line.end());
      size_t keep = cut;
      while (keep > 0 && line[keep - 1].item->kind == Item::kGlyph &&
             (line[keep - 1].item->codepoint == ' ' || line[keep - 1].item->codepoint == '\t'))
        --keep;
      flush(keep);
      line = std::move(rest);
      const float origin = line.empty() ? p.x : line.front().x;
      for (Placed& r : line) r.x -= origin;
      p.x -= origin;
      // The items carried over contain no space, or the cut would have come later.
      lastBreak = 0;
    }
    line.push_back(p);
    x = p.x + p.width;
    if (space) lastBreak = line.size();
  }
  // Text ending in a break flushes an empty line here, so that break adds one more line of height.
  flush(line.size());
  return y;
}

}  // namespace uikit
