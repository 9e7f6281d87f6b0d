/*
 * Answers questions about texture formats from one constant table whose row index is the kTEXFMT_
 * number. The look-ups test the number against kTEXFMT_Count and then read one column, so a value
 * out of range gives a neutral answer instead of a stray read. TextureFormatFromD3D searches the
 * device column the other way, and RegisterTextureEnums walks the same rows, which keeps the
 * registered names and numbers in step with the table.
 */
#include "render/device/textures/texture_format.h"

#include "platform/gfx/gfx.h"

namespace {

// For block formats `bits` is the average over a block: DXT1 stores 16 texels in 8 bytes, hence 4.
struct FormatRow {
  const char* name;
  u32 deviceFormat;
  u8 bits;
  bool blockCompressed;
};

// Rows must stand in the order of the enum. Nothing checks this: two swapped rows would still
// compile, and a row left out would shift those after it and leave a zeroed one at the end.
constexpr FormatRow kFormats[kTEXFMT_Count] = {
    {"kTEXFMT_8888", gfx::kFMT_A8R8G8B8, 32, false},
    {"kTEXFMT_0888", gfx::kFMT_X8R8G8B8, 32, false},
    {"kTEXFMT_4444", gfx::kFMT_A4R4G4B4, 16, false},
    {"kTEXFMT_1555", gfx::kFMT_A1R5G5B5, 16, false},
    {"kTEXFMT_0555", gfx::kFMT_X1R5G5B5, 16, false},
    {"kTEXFMT_565", gfx::kFMT_R5G6B5, 16, false},
    {"kTEXFMT_A16B16G16R16", gfx::kFMT_A16B16G16R16, 64, false},
    {"kTEXFMT_A8", gfx::kFMT_A8, 8, false},
    {"kTEXFMT_L8", gfx::kFMT_L8, 8, false},
    {"kTEXFMT_DXT1", gfx::kFMT_DXT1, 4, true},
    {"kTEXFMT_DXT3", gfx::kFMT_DXT3, 8, true},
    {"kTEXFMT_DXT5", gfx::kFMT_DXT5, 8, true},
    {"kTEXFMT_DXN", gfx::kFMT_UNKNOWN, 8, true},
    {"kTEXFMT_CTX1", gfx::kFMT_UNKNOWN, 4, true},
    {"kTEXFMT_DXT5A", gfx::kFMT_UNKNOWN, 4, true},
    {"kTEXFMT_Q8W8V8U8", gfx::kFMT_Q8W8V8U8, 32, false},
    {"kTEXFMT_V8U8", gfx::kFMT_V8U8, 16, false},
    {"kTEXFMT_X8L8V8U8", gfx::kFMT_X8L8V8U8, 32, false},
    {"kTEXFMT_V16U16", gfx::kFMT_V16U16, 32, false},
    {"kTEXFMT_L16", gfx::kFMT_L16, 16, false},
    {"kTEXFMT_G16R16", gfx::kFMT_UNKNOWN, 32, false},
    {"kTEXFMT_R16F", gfx::kFMT_R16F, 16, false},
    {"kTEXFMT_G16R16F", gfx::kFMT_G16R16F, 32, false},
    {"kTEXFMT_G32R32F", gfx::kFMT_UNKNOWN, 64, false},
    {"kTEXFMT_A16B16G16R16F", gfx::kFMT_A16B16G16R16F, 64, false},
    {"kTEXFMT_R32F", gfx::kFMT_R32F, 32, false},
    {"kTEXFMT_A32B32G32R32F", gfx::kFMT_A32B32G32R32F, 128, false},
    {"kTEXFMT_A2R10G10B10", gfx::kFMT_A2R10G10B10, 32, false},
    {"kTEXFMT_A2B10G10R10F", gfx::kFMT_UNKNOWN, 32, false},
    {"kTEXFMT_G8R8", gfx::kFMT_UNKNOWN, 16, false},
    {"kTEXFMT_X2R10G10B10", gfx::kFMT_UNKNOWN, 32, false},
    {"kTEXFMT_D24X8", gfx::kFMT_D24X8, 32, false},
    {"kTEXFMT_D24S8", gfx::kFMT_D24S8, 32, false},
    {"kTEXFMT_D24FS8", gfx::kFMT_D24FS8, 32, false},
    {"kTEXFMT_DXT1_SWIZZLE_GGGA", gfx::kFMT_UNKNOWN, 4, true},
    {"kTEXFMT_DXT1_SWIZZLE_111G", gfx::kFMT_UNKNOWN, 4, true},
    {"kTEXFMT_DXT5A_SWIZZLE_111G", gfx::kFMT_UNKNOWN, 4, true},
    {"kTEXFMT_DXN_SWIZZLE_GGGR", gfx::kFMT_UNKNOWN, 8, true},
};

}  // namespace

// A negative enum value passed as u32 becomes a huge number and so gets 0 too.
// DdsImage::ExpectedSize relies on that 0 to refuse unknown formats.
u32 TextureFormatBitsPerPixel(u32 format) { return format < kTEXFMT_Count ? kFormats[format].bits : 0; }

bool TextureFormatIsBlockCompressed(u32 format) {
  return format < kTEXFMT_Count && kFormats[format].blockCompressed;
}

u32 TextureFormatToD3D(u32 format) {
  return format < kTEXFMT_Count ? kFormats[format].deviceFormat : u32(gfx::kFMT_UNKNOWN);
}

// kFMT_UNKNOWN has to be turned away before the search, since many rows hold it and the first of
// them, kTEXFMT_DXN, would match.
u32 TextureFormatFromD3D(u32 deviceFormat) {
  // A2R10G10B10 is the one device format of the table the read-back leaves
  // out: it comes back as 8888, as every format the table does not name.
  if (deviceFormat == gfx::kFMT_UNKNOWN || deviceFormat == gfx::kFMT_A2R10G10B10) return kTEXFMT_8888;
  for (u32 i = 0; i < kTEXFMT_Count; ++i)
    if (kFormats[i].deviceFormat == deviceFormat) return i;
  return kTEXFMT_8888;
}

const char* TextureFormatName(u32 format) { return format < kTEXFMT_Count ? kFormats[format].name : nullptr; }

bool IsDepthFormat(u32 format) {
  return format == kTEXFMT_D24X8 || format == kTEXFMT_D24S8 || format == kTEXFMT_D24FS8;
}

// Meant for the top level only; the smaller mips of a block format may fall below 4, and
// DdsImage::LevelSize rounds those up.
bool IsTextureSizeValid(u32 format, u32 width, u32 height) {
  if (!TextureFormatIsBlockCompressed(format)) return true;
  return width % 4 == 0 && height % 4 == 0;
}

u32 TextureMemorySize(u32 format, u32 width, u32 height, u32 mipCount) {
  u64 texels = 0;
  // The bound of 32 keeps the shift defined, as a u32 may not be shifted by its full width or
  // more.
  for (u32 i = 0; i < mipCount && i < 32; ++i) texels += u64(width >> i) * u64(height >> i);
  // Dividing after the sum keeps formats below 8 bits exact: 64 x 64 texels of DXT1 are 4096 * 4 /
  // 8 = 2048 bytes.
  return u32(texels * TextureFormatBitsPerPixel(format) / 8);
}

void RegisterTextureEnums() {
  // The initialiser of a local static runs once, even if several threads arrive together, so the
  // names are registered a single time.
  static const bool registered = [] {
    const EnumTypeKey formats = TypeIdentityOf<TextureFormat>();
    for (u32 i = 0; i < kTEXFMT_Count; ++i) EnumRegistry::Register(formats, kFormats[i].name, s32(i));
    const EnumTypeKey types = TypeIdentityOf<TextureType>();
    EnumRegistry::Register(types, "kTEXTYPE_Bitmap", kTEXTYPE_Bitmap);
    EnumRegistry::Register(types, "kTEXTYPE_Cubemap", kTEXTYPE_Cubemap);
    EnumRegistry::Register(types, "kTEXTYPE_Volume", kTEXTYPE_Volume);
    return true;
  }();
  (void)registered;
}
