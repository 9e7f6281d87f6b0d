// The CPU rasteriser: triangles into an RGBA8 image, nearest-texel
// sampling, pixel centres at +0.5 with a top-left fill rule, so that
// quads on whole pixels cover exactly their pixels and the result is the
// same on every machine.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/uikit/uikit_renderer.h"

namespace uikit {
namespace {

// Draws triangle lists in software into one byte image held by the renderer. Starting a frame
// sizes that image and lays the background; each draw call then narrows its clip rectangle to the
// image and passes vertices in threes to a pixel loop that tests coverage, mixes colour, samples
// the texture and blends into the bytes. Textures own their bytes or point at memory lent by the
// caller, and are read through one accessor. The renderer casts textures to its own class, so they
// must be ones it made or wrapped.
class CpuTexture final : public Texture {
 public:
  CpuTexture(TextureFormat format, int width, int height)
      : format_(format), width_(width), height_(height),
        pixels_(static_cast<size_t>(width) * height * (format == TextureFormat::kRgba8 ? 4 : 1)) {}
  // The pointer is borrowed: it must hold width * height * 4 bytes and stay alive until the
  // texture is released or no longer drawn. Nothing is copied, so later changes to that memory
  // show up in the next draw.
  CpuTexture(const uint8_t* external, int width, int height)
      : format_(TextureFormat::kRgba8), width_(width), height_(height), external_(external) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  TextureFormat Format() const override { return format_; }
  bool IsValid() const override { return valid_; }

  const uint8_t* Data() const { return external_ != nullptr ? external_ : pixels_.data(); }
  // Empty for a wrapped texture, so code that writes here has to rule out IsWrapped first.
  std::vector<uint8_t>& Own() { return pixels_; }
  bool IsWrapped() const { return external_ != nullptr; }
  // Dropping external_ makes IsWrapped false again, so valid_ is what keeps later updates and
  // draws away from the emptied texture. Width, height and format still answer as before.
  void Release() {
    valid_ = false;
    external_ = nullptr;
    pixels_.clear();
    pixels_.shrink_to_fit();
  }

 private:
  TextureFormat format_;
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;
  const uint8_t* external_ = nullptr;
  bool valid_ = true;
};

struct Color {
  float r, g, b, a;
};

Color Unpack(uint32_t argb) {
  return {static_cast<float>((argb >> 16) & 255) / 255.0f, static_cast<float>((argb >> 8) & 255) / 255.0f,
          static_cast<float>(argb & 255) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// Clamps before scaling, so sums above 1 from additive blending saturate instead of wrapping. The
// added half rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
uint8_t ToByte(float x) {
  const float c = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

class CpuRendererImpl final : public CpuRenderer {
 public:
  const std::vector<uint8_t>& Pixels() const override { return pixels_; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  int DrawCalls() const override { return drawCalls_; }

  void Clear(int width, int height, uint32_t argb) override {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    const Color c = Unpack(argb);
    for (size_t i = 0; i < pixels_.size(); i += 4) {
      pixels_[i] = ToByte(c.r);
      pixels_[i + 1] = ToByte(c.g);
      pixels_[i + 2] = ToByte(c.b);
      pixels_[i + 3] = ToByte(c.a);
    }
  }

  // The old image survives when the size is unchanged, so a translucent background is blended over
  // the previous frame's pixels; a new size starts from transparent black.
  void BeginDisplay(const DisplayParams& p) override {
    if (p.bufferWidth != width_ || p.bufferHeight != height_) Clear(p.bufferWidth, p.bufferHeight, 0);
    drawCalls_ = 0;
    if (p.backgroundAlpha <= 0.0f) return;
    const uint32_t a = ToByte(p.backgroundAlpha);
    // Opacity comes from backgroundAlpha alone; the top byte of backgroundColor is masked off.
    const uint32_t argb = (a << 24) | (p.backgroundColor & 0xFFFFFFu);
    const float x0 = static_cast<float>(p.left), y0 = static_cast<float>(p.top);
    const float x1 = x0 + static_cast<float>(p.width), y1 = y0 + static_cast<float>(p.height);
    const Vertex quad[6] = {{x0, y0, 0, 0, argb}, {x1, y0, 0, 0, argb}, {x1, y1, 0, 0, argb},
                            {x0, y0, 0, 0, argb}, {x1, y1, 0, 0, argb}, {x0, y1, 0, 0, argb}};
    DrawTriangles(nullptr, quad, 6, a >= 255 ? BlendMode::kNone : BlendMode::kAlpha, nullptr);
    // The background went through DrawTriangles, which counted it; resetting here leaves DrawCalls
    // with the caller's own draws only.
    drawCalls_ = 0;
  }

  void EndDisplay() override {}

  // A null texture draws plain vertex colours. The call is counted even when a released texture or
  // an empty clip means nothing is drawn, and vertices left over after the last full triple are
  // ignored: a count of 7 draws two triangles.
  void DrawTriangles(const Texture* texture, const Vertex* v, int count, BlendMode blend,
                     const ScissorRect* scissor) override {
    ++drawCalls_;
    const CpuTexture* tex = static_cast<const CpuTexture*>(texture);
    if (tex != nullptr && (!tex->IsValid() || tex->Data() == nullptr)) return;
    // Right and bottom are exclusive. Starting from the whole image and only ever shrinking keeps
    // the pixel loop's writes inside pixels_, whatever scissor is passed.
    ScissorRect clip{0, 0, width_, height_};
    if (scissor != nullptr) {
      clip.left = std::max(clip.left, scissor->left);
      clip.top = std::max(clip.top, scissor->top);
      clip.right = std::min(clip.right, scissor->right);
      clip.bottom = std::min(clip.bottom, scissor->bottom);
    }
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    for (int i = 0; i + 2 < count; i += 3) Triangle(tex, v[i], v[i + 1], v[i + 2], blend, clip);
  }

  // Without pixels the texture starts zeroed. Otherwise the source must hold the whole image in
  // tightly packed rows, since the copy length is taken from the texture's own size.
  std::shared_ptr<Texture> CreateTexture(TextureFormat format, int width, int height,
                                         const uint8_t* pixels) override {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    auto tex = std::make_shared<CpuTexture>(format, width, height);
    if (pixels != nullptr) std::memcpy(tex->Own().data(), pixels, tex->Own().size());
    return tex;
  }

  bool UpdateTexture(Texture& texture, int x, int y, int width, int height, const uint8_t* pixels) override {
    auto& tex = static_cast<CpuTexture&>(texture);
    if (tex.IsWrapped() || !tex.IsValid() || x < 0 || y < 0 || width < 0 || height < 0 ||
        x + width > tex.Width() || y + height > tex.Height())
      return false;
    const int bpp = tex.Format() == TextureFormat::kRgba8 ? 4 : 1;
    for (int row = 0; row < height; ++row) {
      // Source rows are packed to the patch width while target rows step by the texture width. A
      // 2x2 patch at (3, 1) in an 8-wide one-byte texture lands at offsets 11 and 19.
      std::memcpy(tex.Own().data() + (static_cast<size_t>(y + row) * tex.Width() + x) * bpp,
                  pixels + static_cast<size_t>(row) * width * bpp, static_cast<size_t>(width) * bpp);
    }
    return true;
  }

  std::shared_ptr<Texture> WrapTexture(void* deviceTexture, int width, int height) override {
    if (deviceTexture == nullptr || width <= 0 || height <= 0) return nullptr;
    return std::make_shared<CpuTexture>(static_cast<const uint8_t*>(deviceTexture), width, height);
  }

  void ReleaseTexture(Texture& texture) override { static_cast<CpuTexture&>(texture).Release(); }

 private:
  // Twice the signed area of a, b and p. With y pointing down it is positive when p lies to the
  // right of the direction a to b, which is the inside of a triangle with positive area.
  static float Edge(float ax, float ay, float bx, float by, float px, float py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
  }
  // The edge function of a->b, worked out from the same end whichever way
  // the edge is walked: two triangles that share an edge get exactly
  // opposite values along it, so none of its pixels falls between them
  // or goes to both.
  static float SharedEdge(const Vertex& a, const Vertex& b, float px, float py) {
    if (a.y < b.y || (a.y == b.y && a.x < b.x)) return Edge(a.x, a.y, b.x, b.y, px, py);
    return -Edge(b.x, b.y, a.x, a.y, px, py);
  }
  // Top-left rule for a clockwise-in-screen (positive area) triangle: its
  // top edge runs right (the inside below it), its left edges run up.
  static bool TopLeft(float ax, float ay, float bx, float by) {
    return (ay == by && bx > ax) || (by < ay);
  }

  // The vertices are taken by value so that two of them can be swapped below without touching the
  // caller's list.
  void Triangle(const CpuTexture* tex, Vertex a, Vertex b, Vertex c, BlendMode blend, const ScissorRect& clip) {
    float area = Edge(a.x, a.y, b.x, b.y, c.x, c.y);
    if (area == 0.0f || !std::isfinite(area)) return;
    // Swapping whole vertices turns the triangle to positive area, so both windings are drawn and
    // one set of inside tests serves them. It must come before the top-left flags, which depend on
    // edge direction.
    if (area < 0.0f) {
      std::swap(b, c);
      area = -area;
    }
    const float minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
    const float miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
    // Limits the loops to the triangle's bounding box cut by the clip; the ends are inclusive,
    // hence the -1 on the exclusive right and bottom. A box from 2.3 to 5.6 in a clip of 0 to 10
    // visits columns 2 to 6.
    const int x0 = std::max(clip.left, static_cast<int>(std::floor(std::max(minx, -1e6f))));
    const int x1 = std::min(clip.right - 1, static_cast<int>(std::ceil(std::min(maxx, 1e6f))));
    const int y0 = std::max(clip.top, static_cast<int>(std::floor(std::max(miny, -1e6f))));
    const int y1 = std::min(clip.bottom - 1, static_cast<int>(std::ceil(std::min(maxy, 1e6f))));
    const bool tl0 = TopLeft(b.x, b.y, c.x, c.y), tl1 = TopLeft(c.x, c.y, a.x, a.y),
               tl2 = TopLeft(a.x, a.y, b.x, b.y);
    const bool sameColor = a.color == b.color && b.color == c.color;
    const Color ca = Unpack(a.color), cb = Unpack(b.color), cc = Unpack(c.color);
    for (int y = y0; y <= y1; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float w0 = SharedEdge(b, c, px, py);
        const float w1 = SharedEdge(c, a, px, py);
        const float w2 = SharedEdge(a, b, px, py);
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        // A centre exactly on an edge belongs to the triangle only if that edge is a top or left
        // one, so with blending a seam is not painted twice. For a quad spanning x 2.5 to 4.5,
        // column 2 is drawn and column 4 is not.
        if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
        // Each edge value over the area is the weight of the vertex opposite that edge: w0 comes
        // from b-c and so weights a.
        const float l0 = w0 / area, l1 = w1 / area, l2 = w2 / area;
        // Equal corner colours skip the interpolation, whose rounded weights need not add up to
        // exactly 1, so a flat triangle keeps one exact colour.
        Color col = sameColor ? ca
                              : Color{ca.r * l0 + cb.r * l1 + cc.r * l2, ca.g * l0 + cb.g * l1 + cc.g * l2,
                                      ca.b * l0 + cb.b * l1 + cc.b * l2, ca.a * l0 + cb.a * l1 + cc.a * l2};
        if (tex != nullptr) {
          const float u = a.u * l0 + b.u * l1 + c.u * l2;
          const float vv = a.v * l0 + b.v * l1 + c.v * l2;
          int tx = static_cast<int>(std::floor(u * static_cast<float>(tex->Width())));
          int ty = static_cast<int>(std::floor(vv * static_cast<float>(tex->Height())));
          // Coordinates outside 0 to 1 stick to the border texel rather than repeat. At u = 1 on a
          // 4-wide texture the floor gives 4, which is pulled back to 3.
          tx = std::clamp(tx, 0, tex->Width() - 1);
          ty = std::clamp(ty, 0, tex->Height() - 1);
          const size_t index = static_cast<size_t>(ty) * tex->Width() + tx;
          // A one-byte texture scales only the alpha and leaves the vertex colour as it is; a
          // four-byte one multiplies all channels.
          if (tex->Format() == TextureFormat::kAlpha8) {
            col.a *= static_cast<float>(tex->Data()[index]) / 255.0f;
          } else {
            const uint8_t* t = tex->Data() + index * 4;
            col.r *= t[0] / 255.0f;
            col.g *= t[1] / 255.0f;
            col.b *= t[2] / 255.0f;
            col.a *= t[3] / 255.0f;
          }
        }
        uint8_t* d = pixels_.data() + (static_cast<size_t>(y) * width_ + x) * 4;
        if (blend == BlendMode::kNone) {
          d[0] = ToByte(col.r);
          d[1] = ToByte(col.g);
          d[2] = ToByte(col.b);
          d[3] = ToByte(col.a);
        } else if (blend == BlendMode::kAdd) {
          // Adds the colour weighted by its alpha and leaves the stored alpha alone.
          d[0] = ToByte(d[0] / 255.0f + col.r * col.a);
          d[1] = ToByte(d[1] / 255.0f + col.g * col.a);
          d[2] = ToByte(d[2] / 255.0f + col.b * col.a);
        } else {
          if (col.a <= 0.0f) continue;
          const float k = 1.0f - col.a;
          // Source colour is weighted by its alpha here, so the vertex and texture colours must
          // not be premultiplied. White at alpha 0.5 over opaque black gives 128 in each colour
          // channel and keeps alpha at 255.
          d[0] = ToByte(col.r * col.a + d[0] / 255.0f * k);
          d[1] = ToByte(col.g * col.a + d[1] / 255.0f * k);
          d[2] = ToByte(col.b * col.a + d[2] / 255.0f * k);
          d[3] = ToByte(col.a + d[3] / 255.0f * k);
        }
      }
    }
  }

  std::vector<uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  int drawCalls_ = 0;
};

}  // namespace

std::shared_ptr<CpuRenderer> MakeCpuRenderer() { return std::make_shared<CpuRendererImpl>(); }

}  // namespace uikit
