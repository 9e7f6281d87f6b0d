// DdsImage: a texture's texels in memory, as the DDS file form carries
// them (the image part of munged texture data): a bitmap, a cube map or a
// volume of one kTEXFMT_ format with its mip chain.
//
// Texel layout: level after level, largest first; a cube map holds its six
// faces one after the other (+X, -X, +Y, -Y, +Z, -Z), each with its whole
// chain; a volume level holds its depth slices. Block-compressed levels are
// 4 x 4 blocks (8 bytes for DXT1, 16 for DXT3 and DXT5).
//
// The file form is the one every DDS reader knows: "DDS ", a 124-byte
// header with a 32-byte pixel format (FourCC DXT1/3/5, FourCC device codes
// for the 64- and 128-bit and float formats, channel masks otherwise).
//
// Threads: any. Failures: ReadDds refuses bad headers, unknown pixel
// formats, impossible mip chains, top levels of block formats that are not
// multiples of 4, and files shorter than their texels; WriteDds refuses
// formats without a DDS form.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

struct DdsImage {
  u32 kind = 0;    // kTEXTYPE_
  u32 format = 0;  // kTEXFMT_
  u32 width = 0;
  u32 height = 0;
  u32 depth = 0;   // 0 unless a volume
  u32 mips = 1;
  Array<u8> texels{kMEMTAG_Texture};

  // Bytes of one level of one face (all slices of a volume level).
  u32 LevelSize(u32 level) const;
  // Offset of a level of a face in `texels`.
  u32 LevelOffset(u32 face, u32 level) const;
  // Bytes the whole image needs; 0 when its description is impossible.
  u64 ExpectedSize() const;
};

// The number of levels of a full chain down to 1 x 1 (x 1).
u32 FullMipCount(u32 width, u32 height, u32 depth);

// Reads the file form of `size` bytes; false on any fault.
bool ReadDds(const u8* bytes, u32 size, DdsImage& image);
// Appends the file form; false for a format DDS cannot say.
bool WriteDds(const DdsImage& image, Array<u8>& out);
