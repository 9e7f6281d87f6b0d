// Texture formats and kinds: the engine's format numbers (kTEXFMT_), their
// names, bits per pixel and block compression, the device format each maps
// to (none for the formats this device layer cannot create), and the size
// rules every texture obeys.
//
// The enums are registered with the enum registry by name (the munge
// parameters and the debug tools read them as text).
//
// Threads: any (tables are constant; registration runs once, at start-up).
// Failures: a value outside the table has 0 bits per pixel and no device
// format.
#pragma once

#include "core/text/enum_registry.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

enum TextureFormat : s32 {
  kTEXFMT_8888 = 0,
  kTEXFMT_0888 = 1,
  kTEXFMT_4444 = 2,
  kTEXFMT_1555 = 3,
  kTEXFMT_0555 = 4,
  kTEXFMT_565 = 5,
  kTEXFMT_A16B16G16R16 = 6,
  kTEXFMT_A8 = 7,
  kTEXFMT_L8 = 8,
  kTEXFMT_DXT1 = 9,
  kTEXFMT_DXT3 = 10,
  kTEXFMT_DXT5 = 11,
  kTEXFMT_DXN = 12,
  kTEXFMT_CTX1 = 13,
  kTEXFMT_DXT5A = 14,
  kTEXFMT_Q8W8V8U8 = 15,
  kTEXFMT_V8U8 = 16,
  kTEXFMT_X8L8V8U8 = 17,
  kTEXFMT_V16U16 = 18,
  kTEXFMT_L16 = 19,
  kTEXFMT_G16R16 = 20,
  kTEXFMT_R16F = 21,
  kTEXFMT_G16R16F = 22,
  kTEXFMT_G32R32F = 23,
  kTEXFMT_A16B16G16R16F = 24,
  kTEXFMT_R32F = 25,
  kTEXFMT_A32B32G32R32F = 26,
  kTEXFMT_A2R10G10B10 = 27,
  kTEXFMT_A2B10G10R10F = 28,
  kTEXFMT_G8R8 = 29,
  kTEXFMT_X2R10G10B10 = 30,
  kTEXFMT_D24X8 = 31,
  kTEXFMT_D24S8 = 32,
  kTEXFMT_D24FS8 = 33,
  kTEXFMT_DXT1_SWIZZLE_GGGA = 34,
  kTEXFMT_DXT1_SWIZZLE_111G = 35,
  kTEXFMT_DXT5A_SWIZZLE_111G = 36,
  kTEXFMT_DXN_SWIZZLE_GGGR = 37,
  kTEXFMT_Count = 38,
};

enum TextureType : s32 {
  kTEXTYPE_Bitmap = 0,
  kTEXTYPE_Cubemap = 1,
  kTEXTYPE_Volume = 2,
};

KW_TYPE_NAME(TextureFormat, "TextureFormat");
KW_TYPE_NAME(TextureType, "TextureType");

// Device format numbers (the gfx layer's) that have no kTEXFMT_ counterpart
// in the table read back as kTEXFMT_8888.
u32 TextureFormatBitsPerPixel(u32 format);
bool TextureFormatIsBlockCompressed(u32 format);
// The gfx format, gfx::kFMT_UNKNOWN (0) for "none" and unknown values.
u32 TextureFormatToD3D(u32 format);
// Every gfx format of the table but A2R10G10B10 maps back; anything else,
// A8R8G8B8 included, is kTEXFMT_8888.
u32 TextureFormatFromD3D(u32 deviceFormat);
const char* TextureFormatName(u32 format);
bool IsDepthFormat(u32 format);
// Block-compressed formats need a width and height that are multiples of 4.
bool IsTextureSizeValid(u32 format, u32 width, u32 height);
// Bits per pixel times the texels of mips 0 .. mipCount - 1 (depth and cube
// faces not counted), in bytes.
u32 TextureMemorySize(u32 format, u32 width, u32 height, u32 mipCount);

// Registers kTEXFMT_ and kTEXTYPE_ names; later calls do nothing.
void RegisterTextureEnums();
