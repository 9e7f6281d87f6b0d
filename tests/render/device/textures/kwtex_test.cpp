// The default textures kwtex writes: fixed bytes on every build, readable
// as textures of the expected texels, and (once a build wrote them) the
// same bytes as the files in the sample data.
#include "tools/kwtex/kwtex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/loose/compiled_header.h"

TEST(Kwtex, TexturesAreTheSameBytesEveryTime) {
  RegisterTextureType();
  for (u32 i = 0; i < kwtex::kTextureCount; ++i) {
    std::vector<u8> first, second;
    ASSERT_TRUE(kwtex::BuildCompiledTexture(i, &first)) << i;
    ASSERT_TRUE(kwtex::BuildCompiledTexture(i, &second)) << i;
    EXPECT_EQ(first, second) << i;
    const std::string path = std::string(KW_TEXTURE_FOLDER) + "/" + kwtex::TextureName(i) + ".Txtr~c";
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;  // not built yet
    const std::vector<u8> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, first) << path;
  }
}

TEST(Kwtex, DefaultTexturesLoadWithTheirColours) {
  struct Case {
    u32 index;
    u8 b, g, r;
    u32 size;
  } cases[] = {{0, 255, 255, 255, 8}, {1, 0, 0, 0, 8}, {2, 128, 128, 128, 8}, {3, 255, 128, 128, 8}};
  TextureRegistry registry;
  for (const Case& c : cases) {
    std::vector<u8> control, data;
    ASSERT_TRUE(kwtex::BuildDefaultTexture(c.index, &control, &data));
    Texture* texture = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
    ASSERT_NE(texture, nullptr) << c.index;
    EXPECT_EQ(texture->format, u8(kTEXFMT_8888));
    EXPECT_EQ(texture->width, c.size);
    const DdsImage* image = texture->Image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->texels[0], c.b) << c.index;
    EXPECT_EQ(image->texels[1], c.g) << c.index;
    EXPECT_EQ(image->texels[2], c.r) << c.index;
    EXPECT_EQ(image->texels[3], 255) << c.index;
  }
  std::vector<u8> control, data;
  ASSERT_TRUE(kwtex::BuildDefaultTexture(4, &control, &data));
  Texture* noise = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->width, 64);
  EXPECT_NE(noise->Image()->texels[0], noise->Image()->texels[1]);
}

TEST(Kwtex, SplashLogosAreTitlesOnAGradient) {
  TextureRegistry registry;
  for (u32 index : {kwtex::kDefaultTextureCount, kwtex::kDefaultTextureCount + 1}) {
    std::vector<u8> control, data;
    ASSERT_TRUE(kwtex::BuildDefaultTexture(index, &control, &data));
    Texture* logo = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
    ASSERT_NE(logo, nullptr) << index;
    EXPECT_EQ(logo->width, 256);
    EXPECT_EQ(logo->height, 128);
    const u8* texels = &logo->Image()->texels[0];
    // The corners hold the gradient's ends; the middle row crosses the
    // title, so it holds more than the gradient's one colour.
    auto at = [&](u32 x, u32 y) { return texels + (y * 256 + x) * 4; };
    EXPECT_NE(std::memcmp(at(0, 0), at(0, 127), 3), 0) << index;
    u32 changes = 0;
    for (u32 x = 1; x < 256; ++x) changes += std::memcmp(at(x, 64), at(x - 1, 64), 4) != 0 ? 1 : 0;
    EXPECT_GE(changes, 6u) << index;
  }
}

TEST(Kwtex, TheSunIsAnOpaqueDiscThatFadesToClearCorners) {
  TextureRegistry registry;
  std::vector<u8> control, data;
  ASSERT_TRUE(kwtex::BuildDefaultTexture(kwtex::kSunTextureIndex, &control, &data));
  EXPECT_STREQ(kwtex::TextureName(kwtex::kSunTextureIndex), "Sun");
  Texture* sun = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
  ASSERT_NE(sun, nullptr);
  ASSERT_EQ(sun->width, 64);
  ASSERT_EQ(sun->height, 64);
  const u8* texels = &sun->Image()->texels[0];
  auto alpha = [&](u32 x, u32 y) { return int(texels[(y * 64 + x) * 4 + 3]); };
  EXPECT_EQ(alpha(32, 32), 255) << "the disc";
  EXPECT_EQ(alpha(32, 20), 255) << "inside the rim";
  const int halo = alpha(32, 8);
  EXPECT_GT(halo, 0) << "the halo";
  EXPECT_LT(halo, 90) << "the halo";
  for (u32 corner : {0u, 63u}) {
    EXPECT_EQ(alpha(corner, 0), 0) << corner;
    EXPECT_EQ(alpha(corner, 63), 0) << corner;
  }
  // One warm white (B, G, R) throughout.
  EXPECT_EQ(texels[0], 220);
  EXPECT_EQ(texels[1], 246);
  EXPECT_EQ(texels[2], 255);
}

// A projected light throws its picture's colour: the pool must be dark on
// its whole border, or the patch it lights shows the square's corners.
TEST(Kwtex, TheLightPoolIsASoftRoundPatchDarkOnEveryEdge) {
  TextureRegistry registry;
  std::vector<u8> control, data;
  ASSERT_TRUE(kwtex::BuildDefaultTexture(kwtex::kLightPoolTextureIndex, &control, &data));
  EXPECT_STREQ(kwtex::TextureName(kwtex::kLightPoolTextureIndex), "LightPool");
  Texture* pool = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->width, 64);
  ASSERT_EQ(pool->height, 64);
  const u8* texels = &pool->Image()->texels[0];
  auto level = [&](u32 x, u32 y) {
    const u8* texel = texels + (y * 64 + x) * 4;
    EXPECT_TRUE(texel[0] == texel[1] && texel[1] == texel[2]) << "grey at " << x << ", " << y;
    return int(texel[0]);
  };
  EXPECT_GE(level(31, 31), 250) << "the bright middle";
  for (u32 i = 0; i < 64; ++i) {
    EXPECT_EQ(level(i, 0), 0) << i;
    EXPECT_EQ(level(i, 63), 0) << i;
    EXPECT_EQ(level(0, i), 0) << i;
    EXPECT_EQ(level(63, i), 0) << i;
  }
  // Soft: from the middle outwards it only darkens, over many steps, and
  // the same at equal distances in every direction.
  u32 steps = 0;
  for (u32 x = 33; x < 64; ++x) {
    EXPECT_LE(level(x, 32), level(x - 1, 32)) << x;
    steps += level(x, 32) != level(x - 1, 32) ? 1 : 0;
    EXPECT_EQ(level(x, 32), level(32, x)) << x;
    EXPECT_EQ(level(x, 32), level(63 - x, 32)) << x;
  }
  EXPECT_GE(steps, 15u);
}

// A decal blends by its texture's alpha: the scorch must fade to nothing on
// its whole border, or the decal shows its square on the ground.
TEST(Kwtex, TheScorchIsASootDarkMarkWhoseAlphaFadesToNothingOnEveryEdge) {
  TextureRegistry registry;
  std::vector<u8> control, data;
  ASSERT_TRUE(kwtex::BuildDefaultTexture(kwtex::kScorchTextureIndex, &control, &data));
  EXPECT_STREQ(kwtex::TextureName(kwtex::kScorchTextureIndex), "Scorch");
  Texture* scorch = registry.CreateFromMemory(control.data(), u32(control.size()), data.data(), u32(data.size()));
  ASSERT_NE(scorch, nullptr);
  ASSERT_EQ(scorch->width, 64);
  ASSERT_EQ(scorch->height, 64);
  const u8* texels = &scorch->Image()->texels[0];
  auto texel = [&](u32 x, u32 y) { return texels + (y * 64 + x) * 4; };
  EXPECT_GE(int(texel(31, 31)[3]), 200) << "the opaque middle";
  for (u32 y = 0; y < 64; ++y)
    for (u32 x = 0; x < 64; ++x) EXPECT_LT(int(texel(x, y)[0]), 40) << "dark at " << x << ", " << y;
  for (u32 i = 0; i < 64; ++i) {
    EXPECT_EQ(texel(i, 0)[3], 0) << i;
    EXPECT_EQ(texel(i, 63)[3], 0) << i;
    EXPECT_EQ(texel(0, i)[3], 0) << i;
    EXPECT_EQ(texel(63, i)[3], 0) << i;
  }
}
