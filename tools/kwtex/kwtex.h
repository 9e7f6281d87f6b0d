// kwtex: writes the renderer's default textures as compiled loose texture
// files ("<name>.Txtr~c": the compiled-file header, the 64-byte control
// part as the extra part and the DDS data part as the main part), which
// kwpack packs into Base under "Renderer/Textures/Common/<name>.dds".
//
// The five images are fixed: White, Black and Gray (8 x 8, A8R8G8B8),
// Default_Norm (8 x 8, the flat normal 128, 128, 255) and Noise (64 x 64
// A8R8G8B8 from a fixed-seed generator), so every build writes the same
// bytes. After them come the start-up splash logos, packed under
// "UI/Textures/<name>": PublisherLogo and KWlogo_LVHD (256 x 128
// A8R8G8B8, a title in a built-in block font on a vertical gradient).
// Then comes the sample sun texture the sky shows where the sun stands,
// packed under "Renderer/Textures/Sky/Sun.dds": 64 x 64 A8R8G8B8, a warm
// white disc with a soft rim in a fading halo, clear at the corners.
// After it comes the picture the sample projected light throws, packed
// under "Renderer/Textures/Lights/LightPool.dds": 64 x 64 A8R8G8B8, a
// soft white pool that darkens smoothly to black before the edges, so the
// patch it lights is round (a light throws the colour, not the alpha).
//
// Threads: one. Failures: false and a reason.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

namespace kwtex {

constexpr u32 kDefaultTextureCount = 5;
// The sample sun texture's index, after the two splash logos.
constexpr u32 kSunTextureIndex = kDefaultTextureCount + 2;
// The sample projected light's pool of light, after the sun.
constexpr u32 kLightPoolTextureIndex = kSunTextureIndex + 1;
// The sample scorch decal's mark, after the light pool.
constexpr u32 kScorchTextureIndex = kLightPoolTextureIndex + 1;
// The default textures, the two splash logos, the sun, the light pool and
// the scorch.
constexpr u32 kTextureCount = kScorchTextureIndex + 1;
// "White", "Black", "Gray", "Default_Norm", "Noise", "PublisherLogo",
// "KWlogo_LVHD", "Sun", "LightPool", "Scorch".
const char* TextureName(u32 index);

// The munged control and data parts of a texture (index below
// kTextureCount).
bool BuildDefaultTexture(u32 index, std::vector<u8>* control, std::vector<u8>* data);
// The whole compiled loose file of a texture.
bool BuildCompiledTexture(u32 index, std::vector<u8>* file);
// Writes every texture into `folder` ("<name>.Txtr~c").
bool WriteDefaultTextures(const std::string& folder, std::string* error);

}  // namespace kwtex
