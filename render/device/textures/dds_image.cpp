/*
 * Converts textures between the bytes of a DDS file and a DdsImage, using the same two format
 * tables for both directions. ReadDds maps the header's pixel format to an engine format, fills a
 * local description, lets ExpectedSize judge it and then copies the texels. WriteDds puts its
 * image through the same ExpectedSize check before it builds a header and appends the texels.
 * Because both sides depend on LevelSize, a change to the level arithmetic alters what is accepted
 * as well as what is laid out.
 */
#include "render/device/textures/dds_image.h"

#include <cstring>

#include "platform/gfx/gfx.h"
#include "render/device/textures/texture_format.h"

namespace {

constexpr u32 kMagic = 0x20534444;  // "DDS "
constexpr u32 kHeaderSize = 124;
constexpr u32 kPixelFormatSize = 32;
constexpr u32 kFileHeaderBytes = 4 + kHeaderSize;
// Larger textures than a device of the game's kind accepts are faults.
constexpr u32 kMaxDimension = 16384;

// Header flags.
constexpr u32 kDDSD_CAPS = 0x1, kDDSD_HEIGHT = 0x2, kDDSD_WIDTH = 0x4, kDDSD_PITCH = 0x8,
              kDDSD_PIXELFORMAT = 0x1000, kDDSD_MIPMAPCOUNT = 0x20000, kDDSD_LINEARSIZE = 0x80000,
              kDDSD_DEPTH = 0x800000;
// Caps.
constexpr u32 kCAPS_COMPLEX = 0x8, kCAPS_TEXTURE = 0x1000, kCAPS_MIPMAP = 0x400000;
// The all-faces mask is six bits, 0x400 to 0x8000, one for each cube face.
constexpr u32 kCAPS2_CUBEMAP = 0x200, kCAPS2_ALLFACES = 0xFC00, kCAPS2_VOLUME = 0x200000;
// Pixel format flags.
constexpr u32 kPF_ALPHAPIXELS = 0x1, kPF_ALPHA = 0x2, kPF_FOURCC = 0x4, kPF_RGB = 0x40,
              kPF_LUMINANCE = 0x20000, kPF_BUMPLUMINANCE = 0x40000, kPF_BUMPDUDV = 0x80000;

// The header's pixel format without its leading size field, which ReadDds checks and WriteDds
// writes separately.
struct PixelFormat {
  u32 flags;
  u32 fourCC;
  u32 bits;
  u32 masks[4];  // r, g, b, a
};

struct MaskFormat {
  u32 format;
  PixelFormat pf;
};

// The formats written with channel masks.
constexpr MaskFormat kMaskFormats[] = {
    {kTEXFMT_8888, {kPF_RGB | kPF_ALPHAPIXELS, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}},
    {kTEXFMT_0888, {kPF_RGB, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}}},
    {kTEXFMT_4444, {kPF_RGB | kPF_ALPHAPIXELS, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}}},
    {kTEXFMT_1555, {kPF_RGB | kPF_ALPHAPIXELS, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}}},
    {kTEXFMT_0555, {kPF_RGB, 0, 16, {0x7C00, 0x3E0, 0x1F, 0}}},
    {kTEXFMT_565, {kPF_RGB, 0, 16, {0xF800, 0x7E0, 0x1F, 0}}},
    {kTEXFMT_A8, {kPF_ALPHA, 0, 8, {0, 0, 0, 0xFF}}},
    {kTEXFMT_L8, {kPF_LUMINANCE, 0, 8, {0xFF, 0, 0, 0}}},
    {kTEXFMT_L16, {kPF_LUMINANCE, 0, 16, {0xFFFF, 0, 0, 0}}},
    {kTEXFMT_A2R10G10B10, {kPF_RGB | kPF_ALPHAPIXELS, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}}},
    {kTEXFMT_V8U8, {kPF_BUMPDUDV, 0, 16, {0xFF, 0xFF00, 0, 0}}},
    {kTEXFMT_V16U16, {kPF_BUMPDUDV, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}}},
    {kTEXFMT_X8L8V8U8, {kPF_BUMPLUMINANCE, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0}}},
};

// The formats written with a FourCC code (DXT names or device numbers).
constexpr u32 kFourCCFormats[] = {kTEXFMT_DXT1,    kTEXFMT_DXT3,          kTEXFMT_DXT5,  kTEXFMT_A16B16G16R16,
                                  kTEXFMT_Q8W8V8U8, kTEXFMT_R16F,         kTEXFMT_G16R16F, kTEXFMT_A16B16G16R16F,
                                  kTEXFMT_R32F,    kTEXFMT_A32B32G32R32F};

bool FourCCFormat(u32 format) {
  for (u32 f : kFourCCFormats)
    if (f == format) return true;
  return false;
}

// Only meaningful for block formats; LevelSize asks for it after testing for one.
u32 BlockBytes(u32 format) { return format == kTEXFMT_DXT1 ? 8 : 16; }

// Halving a non-square texture brings its short side to 0 before the long one reaches 1: 16 >> 5
// is 0 and must count as 1. ReadDds also uses this to take a stored mip count of 0 as one level.
u32 Max1(u32 v) { return v == 0 ? 1 : v; }

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters: 44 44
// 53 20 reads as 0x20534444.
u32 Get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
void Put32(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
  p[2] = u8(v >> 16);
  p[3] = u8(v >> 24);
}

// Success is reported through `known` because the return value cannot show it: 0 is also
// kTEXFMT_8888. A FourCC flag settles the matter alone, and the masks are not tried when the code
// matches no entry.
u32 FormatFromPixelFormat(const PixelFormat& pf, bool* known) {
  *known = true;
  if ((pf.flags & kPF_FOURCC) != 0) {
    for (u32 f : kFourCCFormats)
      if (TextureFormatToD3D(f) == pf.fourCC) return f;
    *known = false;
    return 0;
  }
  for (const MaskFormat& m : kMaskFormats) {
    const PixelFormat& want = m.pf;
    // The kind bits decide; ALPHAPIXELS only matters where masks differ.
    const u32 kinds = kPF_RGB | kPF_ALPHA | kPF_LUMINANCE | kPF_BUMPDUDV | kPF_BUMPLUMINANCE;
    if ((pf.flags & kinds) != (want.flags & kinds) || pf.bits != want.bits) continue;
    bool same = true;
    for (u32 i = 0; i < 4; ++i) {
      // The alpha mask counts only if a flag says there is alpha. A 32-bit RGB header without
      // ALPHAPIXELS but with 0xFF000000 left in the mask is therefore compared as 0 and reads as
      // kTEXFMT_0888.
      const u32 a = (pf.flags & (kPF_ALPHAPIXELS | kPF_ALPHA)) != 0 || i < 3 ? pf.masks[i] : 0;
      if (a != want.masks[i]) same = false;
    }
    if (same) return m.format;
  }
  *known = false;
  return 0;
}

}  // namespace

u32 FullMipCount(u32 width, u32 height, u32 depth) { return gfx::FullLevelCount(width, height, depth); }

// Block formats round each side up to whole blocks, so small mips still cost one: the 2 x 2 level
// of a DXT1 texture is 1 x 1 block, 8 bytes.
u32 DdsImage::LevelSize(u32 level) const {
  const u32 w = Max1(width >> level), h = Max1(height >> level);
  const u32 d = kind == 2 ? Max1(depth >> level) : 1;
  if (TextureFormatIsBlockCompressed(format)) return ((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(format) * d;
  // Multiplied in 64 bits since the count is in bits until the division: a 16384 x 16384 level at
  // 32 bits is 2^33 bits but 2^30 bytes.
  return u32(u64(w) * h * d * TextureFormatBitsPerPixel(format) / 8);
}

// Faces are a whole mip chain apart. For a 4 x 4 cube map in 8888 with 3 mips a chain is 64 + 16 +
// 4 = 84 bytes, so face 2, level 1 starts at 2 * 84 + 64 = 232.
u32 DdsImage::LevelOffset(u32 face, u32 level) const {
  u32 faceSize = 0;
  for (u32 i = 0; i < mips; ++i) faceSize += LevelSize(i);
  u32 offset = face * faceSize;
  for (u32 i = 0; i < level; ++i) offset += LevelSize(i);
  return offset;
}

// The gate for both ReadDds and WriteDds, which treat 0 as a refusal. The range checks come first,
// so the mip count and level sizes are worked out only for sides of 1 to 16384. A 64 x 64 DXT1
// bitmap with 7 mips needs 2048 + 512 + 128 + 32 + 8 + 8 + 8 = 2744 bytes, and a cube map of that
// size six times as much, 16464.
u64 DdsImage::ExpectedSize() const {
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return 0;
  if (kind == 2 && (depth == 0 || depth > kMaxDimension)) return 0;
  if (kind > 2 || TextureFormatBitsPerPixel(format) == 0) return 0;
  if (kind == 1 && width != height) return 0;
  if (mips == 0 || mips > FullMipCount(width, height, kind == 2 ? depth : 1)) return 0;
  if (!IsTextureSizeValid(format, width, height)) return 0;
  u64 total = 0;
  for (u32 i = 0; i < mips; ++i) total += LevelSize(i);
  return kind == 1 ? total * 6 : total;
}

// Everything is read into a local image that is assigned at the very end, so `image` keeps its old
// contents when the read fails.
bool ReadDds(const u8* bytes, u32 size, DdsImage& image) {
  if (bytes == nullptr || size < kFileHeaderBytes) return false;
  if (Get32(bytes) != kMagic || Get32(bytes + 4) != kHeaderSize || Get32(bytes + 76) != kPixelFormatSize)
    return false;
  // From here offsets count from the header's size field, not from the magic: h + 72 is the byte
  // 76 tested above.
  const u8* h = bytes + 4;
  const u32 flags = Get32(h + 4);
  PixelFormat pf{};
  pf.flags = Get32(h + 76);
  pf.fourCC = Get32(h + 80);
  pf.bits = Get32(h + 84);
  for (u32 i = 0; i < 4; ++i) pf.masks[i] = Get32(h + 88 + 4 * i);
  const u32 caps2 = Get32(h + 108);
  bool known = false;
  const u32 format = FormatFromPixelFormat(pf, &known);
  if (!known) return false;

  DdsImage read;
  read.format = format;
  read.height = Get32(h + 8);
  read.width = Get32(h + 12);
  // The count field is used only when its flag is set; otherwise the file has a single level.
  read.mips = (flags & kDDSD_MIPMAPCOUNT) != 0 ? Max1(Get32(h + 24)) : 1;
  // Volume is tested first, so a header with both bits set reads as a volume. Depth is taken only
  // here and stays 0 for the other kinds.
  if ((caps2 & kCAPS2_VOLUME) != 0) {
    read.kind = kTEXTYPE_Volume;
    read.depth = Get32(h + 20);
  } else if ((caps2 & kCAPS2_CUBEMAP) != 0) {
    // Partial cube maps have no texture form here.
    if ((caps2 & kCAPS2_ALLFACES) != kCAPS2_ALLFACES) return false;
    read.kind = kTEXTYPE_Cubemap;
  }
  const u64 expected = read.ExpectedSize();
  // The subtraction cannot wrap because the size was checked on entry. Passing this test also
  // means `expected` fits in 32 bits, which the cast below needs. Bytes after the texels are
  // ignored.
  if (expected == 0 || expected > size - kFileHeaderBytes) return false;
  read.texels.SetCount(u32(expected), true);
  if (read.texels.Count() != expected) return false;
  std::memcpy(read.texels.Data(), bytes + kFileHeaderBytes, size_t(expected));
  image = static_cast<DdsImage&&>(read);
  return true;
}

// All refusals come before the first Append, so `out` is unchanged when this returns false. Texels
// beyond the expected size are not written.
bool WriteDds(const DdsImage& image, Array<u8>& out) {
  const u64 expected = image.ExpectedSize();
  if (expected == 0 || image.texels.Count() < expected) return false;
  PixelFormat pf{};
  bool found = false;
  if (FourCCFormat(image.format)) {
    pf.flags = kPF_FOURCC;
    pf.fourCC = TextureFormatToD3D(image.format);
    found = true;
  } else {
    for (const MaskFormat& m : kMaskFormats)
      if (m.format == image.format) {
        pf = m.pf;
        found = true;
      }
  }
  // Formats that have a size but stand in neither table stop here, kTEXFMT_D24S8 for one.
  if (!found) return false;

  // Zeroed first, so header fields not set below are written as 0.
  u8 header[kFileHeaderBytes] = {};
  const bool compressed = TextureFormatIsBlockCompressed(image.format);
  u32 flags = kDDSD_CAPS | kDDSD_HEIGHT | kDDSD_WIDTH | kDDSD_PIXELFORMAT;
  flags |= compressed ? kDDSD_LINEARSIZE : kDDSD_PITCH;
  if (image.mips > 1) flags |= kDDSD_MIPMAPCOUNT;
  if (image.kind == kTEXTYPE_Volume) flags |= kDDSD_DEPTH;
  u32 caps = kCAPS_TEXTURE;
  if (image.mips > 1) caps |= kCAPS_COMPLEX | kCAPS_MIPMAP;
  u32 caps2 = 0;
  if (image.kind == kTEXTYPE_Cubemap) {
    caps |= kCAPS_COMPLEX;
    caps2 = kCAPS2_CUBEMAP | kCAPS2_ALLFACES;
  } else if (image.kind == kTEXTYPE_Volume) {
    caps |= kCAPS_COMPLEX;
    caps2 = kCAPS2_VOLUME;
  }
  // The field means two things, told apart by the flag set above: the bytes of the whole top level
  // for block formats (256 x 256 DXT1: 32768), the bytes of one row otherwise (256 wide in 565:
  // 512).
  const u32 pitch = compressed ? image.LevelSize(0)
                               : u32(u64(image.width) * TextureFormatBitsPerPixel(image.format) / 8);
  Put32(header, kMagic);
  u8* h = header + 4;
  Put32(h, kHeaderSize);
  Put32(h + 4, flags);
  Put32(h + 8, image.height);
  Put32(h + 12, image.width);
  Put32(h + 16, pitch);
  Put32(h + 20, image.kind == kTEXTYPE_Volume ? image.depth : 0);
  Put32(h + 24, image.mips);
  Put32(h + 72, kPixelFormatSize);
  Put32(h + 76, pf.flags);
  Put32(h + 80, pf.fourCC);
  Put32(h + 84, pf.bits);
  for (u32 i = 0; i < 4; ++i) Put32(h + 88 + 4 * i, pf.masks[i]);
  Put32(h + 104, caps);
  Put32(h + 108, caps2);
  out.Append(header, kFileHeaderBytes);
  out.Append(image.texels.Data(), u32(expected));
  return true;
}
