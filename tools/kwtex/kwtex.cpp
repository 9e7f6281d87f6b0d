#include "tools/kwtex/kwtex.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/loose/compiled_header.h"

namespace kwtex {

namespace {

const char* const kNames[kTextureCount] = {"White", "Black",         "Gray",        "Default_Norm",
                                           "Noise", "PublisherLogo", "KWlogo_LVHD", "Sun",
                                           "LightPool", "Scorch"};

constexpr u32 kLogoWidth = 256;
constexpr u32 kLogoHeight = 128;

// The block font of the logos' titles: 5 x 7 cells, a row a byte (bit 4
// the leftmost cell).
struct BlockGlyph {
  char letter;
  u8 rows[7];
};
constexpr BlockGlyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'N', {0x11, 0x19, 0x15, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

struct Logo {
  const char* title;
  u32 scale;             // pixels a font cell
  u8 top[3], bottom[3];  // gradient ends, r g b
  u8 ink[3];
};
constexpr Logo kLogos[2] = {
    {"ORVANE", 5, {24, 24, 32}, {72, 72, 88}, {240, 240, 240}},
    {"LANTERNVALE", 3, {20, 24, 72}, {224, 120, 40}, {255, 214, 96}},
};

void Put(DdsImage& image, u32 x, u32 y, const u8 rgb[3]) {
  u8* texel = &image.texels[(y * image.width + x) * 4];
  texel[0] = rgb[2];
  texel[1] = rgb[1];
  texel[2] = rgb[0];
  texel[3] = 255;
}

// The gradient from top to bottom, then the title centred, a cell of
// space between letters.
void FillLogo(DdsImage& image, const Logo& logo) {
  for (u32 y = 0; y < image.height; ++y) {
    u8 rgb[3];
    for (u32 c = 0; c < 3; ++c)
      rgb[c] = u8((logo.top[c] * (image.height - 1 - y) + logo.bottom[c] * y) / (image.height - 1));
    for (u32 x = 0; x < image.width; ++x) Put(image, x, y, rgb);
  }
  const u32 letters = u32(std::strlen(logo.title));
  const u32 width = (letters * 6 - 1) * logo.scale, height = 7 * logo.scale;
  const u32 left = (image.width - width) / 2, top = (image.height - height) / 2;
  for (u32 i = 0; i < letters; ++i) {
    const BlockGlyph* glyph = nullptr;
    for (const BlockGlyph& g : kGlyphs)
      if (g.letter == logo.title[i]) glyph = &g;
    if (glyph == nullptr) continue;
    for (u32 row = 0; row < 7; ++row)
      for (u32 column = 0; column < 5; ++column) {
        if ((glyph->rows[row] & (0x10u >> column)) == 0) continue;
        for (u32 dy = 0; dy < logo.scale; ++dy)
          for (u32 dx = 0; dx < logo.scale; ++dx)
            Put(image, left + (i * 6 + column) * logo.scale + dx, top + row * logo.scale + dy, logo.ink);
      }
  }
}

// A8R8G8B8 texels are stored B, G, R, A.
void Fill(DdsImage& image, u8 r, u8 g, u8 b) {
  for (u32 i = 0; i + 3 < image.texels.Count(); i += 4) {
    image.texels[i] = b;
    image.texels[i + 1] = g;
    image.texels[i + 2] = r;
    image.texels[i + 3] = 255;
  }
}

// The noise: a linear congruential generator from a fixed seed, one byte a
// channel.
void FillNoise(DdsImage& image) {
  u32 state = 0x4B57u;
  for (u32 i = 0; i < image.texels.Count(); ++i) {
    state = state * 1664525u + 1013904223u;
    image.texels[i] = u8(state >> 24);
  }
}

constexpr u32 kSunSize = 64;

// The sun: opaque out to 0.4 of the half width, its rim fading to 0.5,
// then a halo whose alpha falls from 0.35 to nothing at the edge; one warm
// white throughout.
void FillSun(DdsImage& image) {
  const f32 half = f32(kSunSize) * 0.5f;
  for (u32 y = 0; y < kSunSize; ++y)
    for (u32 x = 0; x < kSunSize; ++x) {
      const f32 dx = (f32(x) + 0.5f - half) / half, dy = (f32(y) + 0.5f - half) / half;
      const f32 r = std::sqrt(dx * dx + dy * dy);
      f32 alpha = 0.0f;
      if (r <= 0.4f) {
        alpha = 1.0f;
      } else if (r < 0.5f) {
        const f32 t = (r - 0.4f) / 0.1f;
        alpha = 1.0f - t * 0.65f;
      } else if (r < 1.0f) {
        const f32 t = 1.0f - (r - 0.5f) / 0.5f;
        alpha = 0.35f * t * t;
      }
      u8* texel = &image.texels[(y * kSunSize + x) * 4];
      texel[0] = 220;
      texel[1] = 246;
      texel[2] = 255;
      texel[3] = u8(alpha * 255.0f + 0.5f);
    }
}

constexpr u32 kLightPoolSize = 64;

// The light pool: white at the centre, falling off as (1 - r^2)^2 to black
// at 0.9 of the half width, so every texel on and beyond that circle (the
// corners and the edges, which a wrapping sampler repeats) is black.
void FillLightPool(DdsImage& image) {
  const f32 half = f32(kLightPoolSize) * 0.5f;
  for (u32 y = 0; y < kLightPoolSize; ++y)
    for (u32 x = 0; x < kLightPoolSize; ++x) {
      const f32 dx = (f32(x) + 0.5f - half) / half, dy = (f32(y) + 0.5f - half) / half;
      const f32 r = std::sqrt(dx * dx + dy * dy) / 0.9f;
      const f32 inside = r < 1.0f ? 1.0f - r * r : 0.0f;
      const u8 level = u8(inside * inside * 255.0f + 0.5f);
      u8* texel = &image.texels[(y * kLightPoolSize + x) * 4];
      texel[0] = texel[1] = texel[2] = level;
      texel[3] = 255;
    }
}

constexpr u32 kScorchSize = 64;

// The scorch: a soot-dark mark whose alpha falls off as (1 - r^2)^2 from
// the centre to nothing at 0.9 of the half width, with a ragged rim (the
// radius wobbles with the angle), so a decal of it blends into the ground
// without showing its square.
void FillScorch(DdsImage& image) {
  const f32 half = f32(kScorchSize) * 0.5f;
  for (u32 y = 0; y < kScorchSize; ++y)
    for (u32 x = 0; x < kScorchSize; ++x) {
      const f32 dx = (f32(x) + 0.5f - half) / half, dy = (f32(y) + 0.5f - half) / half;
      const f32 angle = std::atan2(dy, dx);
      const f32 rim = 0.9f * (0.85f + 0.15f * std::cos(angle * 5.0f) * std::sin(angle * 3.0f + 1.0f));
      const f32 r = std::sqrt(dx * dx + dy * dy) / rim;
      const f32 inside = r < 1.0f ? 1.0f - r * r : 0.0f;
      u8* texel = &image.texels[(y * kScorchSize + x) * 4];
      texel[0] = 26;
      texel[1] = 20;
      texel[2] = 16;
      texel[3] = u8(inside * inside * 230.0f + 0.5f);
    }
}

}  // namespace

const char* TextureName(u32 index) { return index < kTextureCount ? kNames[index] : nullptr; }

bool BuildDefaultTexture(u32 index, std::vector<u8>* control, std::vector<u8>* data) {
  if (index >= kTextureCount) return false;
  const bool logo = index >= kDefaultTextureCount && index < kSunTextureIndex;
  const u32 size = index == 4                        ? 64
                   : index == kSunTextureIndex       ? kSunSize
                   : index == kLightPoolTextureIndex ? kLightPoolSize
                   : index == kScorchTextureIndex    ? kScorchSize
                                                     : 8;
  DdsImage image;
  image.kind = kTEXTYPE_Bitmap;
  image.format = kTEXFMT_8888;
  image.width = logo ? kLogoWidth : size;
  image.height = logo ? kLogoHeight : size;
  image.mips = 1;
  image.texels.SetCount(u32(image.ExpectedSize()), true);
  switch (index) {
    case 0: Fill(image, 255, 255, 255); break;
    case 1: Fill(image, 0, 0, 0); break;
    case 2: Fill(image, 128, 128, 128); break;
    case 3: Fill(image, 128, 128, 255); break;
    case 4: FillNoise(image); break;
    case kSunTextureIndex: FillSun(image); break;
    case kLightPoolTextureIndex: FillLightPool(image); break;
    case kScorchTextureIndex: FillScorch(image); break;
    default: FillLogo(image, kLogos[index - kDefaultTextureCount]); break;
  }
  Texture texture;
  if (!texture.WrapImage(image)) return false;
  Array<u8> controlPart, dataPart;
  if (!texture.Save(controlPart, dataPart, false)) return false;
  control->assign(controlPart.begin(), controlPart.end());
  data->assign(dataPart.begin(), dataPart.end());
  return true;
}

bool BuildCompiledTexture(u32 index, std::vector<u8>* file) {
  std::vector<u8> control, data;
  if (!BuildDefaultTexture(index, &control, &data)) return false;
  CompiledHeader header = MakeCompiledHeader(TextureTypeDescriptor());
  header.compression = 1;
  header.mainSize = u32(data.size());
  header.storedSize = u32(control.size() + data.size());
  header.extraSize = u32(control.size());
  file->assign(kCompiledHeaderSize, 0);
  EncodeCompiledHeader(header, file->data());
  file->insert(file->end(), control.begin(), control.end());
  file->insert(file->end(), data.begin(), data.end());
  return true;
}

bool WriteDefaultTextures(const std::string& folder, std::string* error) {
  for (u32 i = 0; i < kTextureCount; ++i) {
    std::vector<u8> file;
    const std::string path = folder + "/" + kNames[i] + ".Txtr~c";
    if (!BuildCompiledTexture(i, &file)) {
      *error = "cannot build " + path;
      return false;
    }
    const std::string partial = path + ".tmp";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    const bool written = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (out != nullptr && std::fclose(out) != 0) {
      *error = "cannot write " + path;
      std::remove(partial.c_str());
      return false;
    }
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
      *error = "cannot write " + path;
      std::remove(partial.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace kwtex
