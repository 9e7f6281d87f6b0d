// Textures on the OpenGL device: uploads that sample back to their texels
// through "ImageCopy" (point sampling, one texel per 4 x 4 pixels), a
// DXT1 block (or its refusal without S3TC), a complete cube chain,
// refused formats, and render targets drawn into, read back and blitted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include "platform/gl/gl_api.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/shader_vars.h"
#include "tests/render/gl/gl_test_device.h"
#include "tests/render/gl/sample_effects.h"

namespace {

// Runs each test on a fresh offscreen device whose frame is kSide pixels a side, and compares
// known bytes with what comes back. Data takes one of two ways out: Sample draws a texture over
// the frame and Presented reads it, for Texel and Near to check, or Download reads a texture
// directly. Presented pixels are R, G, B, A, while A8R8G8B8 texels are uploaded and downloaded as
// B, G, R, A. What a test creates goes into made, which TearDown releases while the device still
// exists. Texel counts on kSide being 16: four texels of four pixels.
constexpr gfx::u32 kSide = 16;

// The channels are ints so that expected colours can be written as sums such as x * 64 + 32
// without narrowing casts.
struct Rgba {
  int r, g, b, a;
};

class GlTextures : public ::testing::Test {
protected:
  // A compile error is only stored here; SetUp asserts on it, so it fails each test with the
  // compiler's message.
  static void SetUpTestSuite() { s_effectError = CompileSampleEffects({"Image"}, s_effects); }
  static void TearDownTestSuite() { s_effects.clear(); }
  void SetUp() override {
    // An ASSERT in the helper returns from the helper alone. The wrapper makes SetUp stop too,
    // before a null device is used below.
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kSide, kSide, &api, &device));
    // Checked before s_effects[0] is indexed below.
    ASSERT_TRUE(s_effectError.empty()) << s_effectError;
    library = std::make_unique<EffectLibrary>(device);
    ASSERT_TRUE(library->LoadFile(s_effects[0].data(), s_effects[0].size()));
    cache = std::make_unique<ShaderParameterCache>(library.get(), device);
    // Sample picks its technique by index 1, so this pins that index to the copy pass. A reordered
    // effect file fails here and not as odd colours later.
    ASSERT_STREQ(library->Technique(1).entry->name, "ImageCopy");
  }
  // Runs even when SetUp stopped early, hence the null checks. The order matters: textures and
  // surfaces go first, then the cache, which was given raw pointers to the library and the device,
  // then the library, the device and the api.
  void TearDown() override {
    for (gfx::Object* object : made) object->Release();
    cache.reset();
    library.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }
  // Makes a square texture and hands its reference to made, so a test must not release it itself.
  // A failure is only an EXPECT and returns null; callers assert on the result before using it.
  gfx::Texture9* Make(gfx::u32 kind, gfx::u32 side, gfx::u32 levels, gfx::u32 usage, gfx::u32 format) {
    gfx::Texture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(kind, side, side, 1, levels, usage, format, gfx::kPOOL_MANAGED, &texture), gfx::kOK);
    if (texture != nullptr) made.push_back(texture);
    return texture;
  }
  // The presented frame after copying the texture over it.
  std::vector<gfx::u8> Sample(gfx::Texture9* texture) {
    cache->SetTechnique(&library->Technique(1));
    // Over the whole frame.
    const f32 whole[4] = {0, 0, f32(kSide), f32(kSide)}, toTexel[4] = {1.0f / f32(kSide), 1.0f / f32(kSide), 0, 0};
    cache->SetVec4(GetShaderVar(kSV_g_vDestPixelRect), whole);
    // One sixteenth for each pixel and no offset: position 8 of the frame maps to 0.5, position 16
    // to 1.
    cache->SetVec4(GetShaderVar(kSV_g_vDestPixelToTexel), toTexel);
    cache->Apply();
    device->SetTexture(0, texture);
    // Without blending between neighbours each texel stays a flat block, so one probe in its
    // middle is enough.
    device->SetSamplerState(0, gfx::kSAMP_MINFILTER, 1);
    device->SetSamplerState(0, gfx::kSAMP_MAGFILTER, 1);
    device->SetSamplerState(0, gfx::kSAMP_MIPFILTER, 0);
    device->SetRenderState(22, 1);
    device->SetRenderState(7, 0);
    // Opaque black first, so that pixels the copy misses do not keep an earlier picture.
    EXPECT_EQ(device->Clear(0xFF000000u), gfx::kOK);
    EXPECT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLESTRIP, 0, 0, 4, 0, 2), gfx::kOK);
    return Presented();
  }
  std::vector<gfx::u8> Presented() {
    EXPECT_EQ(device->Present(), gfx::kOK);
    std::vector<gfx::u8> pixels(size_t(kSide) * kSide * 4);
    EXPECT_EQ(device->ReadPresentedFrame(pixels.data(), kSide, kSide), gfx::kOK);
    return pixels;
  }
  // The pixel at the centre of texel (x, y) of a 4 x 4 texture.
  static Rgba Texel(const std::vector<gfx::u8>& pixels, int x, int y) {
    // The offset of 2 keeps the probe off the block's edges. Texel (3, 1) is pixel (14, 6), at
    // byte (6 * 16 + 14) * 4 = 440.
    const size_t at = (size_t(y * 4 + 2) * kSide + size_t(x * 4 + 2)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  }
  // Alpha is not compared. The margin of 2 takes up rounding in formats with few bits or signed
  // channels.
  static bool Near(Rgba a, Rgba b) {
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
  }

  // Image.fx, compiled once for the suite.
  static inline std::vector<std::vector<u8>> s_effects;
  static inline std::string s_effectError;
  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
  std::unique_ptr<EffectLibrary> library;
  std::unique_ptr<ShaderParameterCache> cache;
  // Holds one reference for each entry, released by TearDown in the order of creation.
  std::vector<gfx::Object*> made;
};

TEST_F(GlTextures, AnArgbTextureSamplesToItsTexelsTopRowFirst) {
  gfx::Texture9* texture = Make(gfx::kTEXKIND_2D, 4, 1, 0, gfx::kFMT_A8R8G8B8);
  ASSERT_NE(texture, nullptr);
  // Memory order B, G, R, A.
  std::vector<gfx::u8> texels;
  // Red grows with x and green with y, so a mirrored or flipped picture shows, and the constant
  // blue of 200 exposes swapped channels. Texel (3, 1) is stored as 200, 96, 224, 255 and must
  // draw as 224, 96, 200.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels.insert(texels.end(), {200, gfx::u8(y * 64 + 32), gfx::u8(x * 64 + 32), 255});
  ASSERT_EQ(texture->Upload(0, 0, texels.data(), gfx::u32(texels.size())), gfx::kOK);
  const std::vector<gfx::u8> pixels = Sample(texture);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const Rgba got = Texel(pixels, x, y);
      EXPECT_TRUE(Near(got, {x * 64 + 32, y * 64 + 32, 200, 255}))
          << "texel " << x << "," << y << " drew " << got.r << " " << got.g << " " << got.b;
    }
}

TEST_F(GlTextures, ADxt1BlockSamplesToItsFourColoursOrIsRefusedWithoutS3tc) {
  // Red and blue ends (565), then one row per index: 0, 1, 2/3 + 1/3, 1/3 + 2/3.
  const gfx::u8 block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
  gfx::Texture9* texture = nullptr;
  const bool s3tc =
      api->CheckDeviceFormat(0, gfx::kDEVTYPE_HAL, gfx::kFMT_X8R8G8B8, 0, gfx::kRTYPE_TEXTURE, gfx::kFMT_DXT1) ==
      gfx::kOK;
  // Called directly and not through Make, which would count a refusal as a failure. The result has
  // to agree with what CheckDeviceFormat answered.
  const gfx::s32 result =
      device->CreateTexture(gfx::kTEXKIND_2D, 4, 4, 1, 1, 0, gfx::kFMT_DXT1, gfx::kPOOL_MANAGED, &texture);
  if (!s3tc) {
    EXPECT_EQ(result, gfx::kERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
    return;
  }
  ASSERT_EQ(result, gfx::kOK);
  made.push_back(texture);
  ASSERT_EQ(texture->LevelSize(0), 8u);
  ASSERT_EQ(texture->Upload(0, 0, block, 8), gfx::kOK);
  const std::vector<gfx::u8> pixels = Sample(texture);
  // The blended rows are thirds of 255: two thirds red and one third blue give 170 and 85, then
  // the reverse.
  const Rgba rows[4] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const Rgba got = Texel(pixels, x, y);
      EXPECT_TRUE(Near(got, rows[y])) << "texel " << x << "," << y << " drew " << got.r << " " << got.g << " "
                                      << got.b;
    }
}

TEST_F(GlTextures, ACubeMapWithFiveLevelsIsComplete) {
  // A side of 16 halves to 8, 4, 2 and 1, so five levels are the whole chain.
  gfx::Texture9* cube = Make(gfx::kTEXKIND_CUBE, 16, 5, 0, gfx::kFMT_A8R8G8B8);
  ASSERT_NE(cube, nullptr);
  ASSERT_EQ(cube->LevelCount(), 5u);
  for (gfx::u32 face = 0; face < 6; ++face)
    for (gfx::u32 level = 0; level < 5; ++level) {
      // Every face and level gets its own byte, from 0 to 5 * 16 + 4 = 84, so an upload that lands
      // in the wrong place changes what is read back.
      std::vector<gfx::u8> texels(cube->LevelSize(level), gfx::u8(face * 16 + level));
      ASSERT_EQ(cube->Upload(face, level, texels.data(), gfx::u32(texels.size())), gfx::kOK) << face << " " << level;
    }
  // The last level is one texel of four bytes. Reading the last face at this level shows that
  // later uploads did not go to an earlier image.
  std::vector<gfx::u8> last(cube->LevelSize(4));
  ASSERT_EQ(last.size(), 4u);
  ASSERT_EQ(cube->Download(5, 4, last.data(), 4), gfx::kOK);
  EXPECT_EQ(last, std::vector<gfx::u8>(4, 5 * 16 + 4));
  // Complete: levels 0 to 4 of every face, square and halving, and no
  // level past them asked for.
  ASSERT_EQ(device->SetTexture(0, cube), gfx::kOK);
  // The queries below look at the active unit's binding, and the test expects stage 0 on unit 0.
  glActiveTexture(GL_TEXTURE0);
  // A failed query leaves its output untouched, so -1 cannot pass for the expected 4. GL's own
  // default is 1000, so 4 also shows that the device set the limit.
  GLint maxLevel = -1;
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  EXPECT_EQ(maxLevel, 4);
  // GL numbers the six face targets consecutively, from positive X to negative Z.
  for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
    for (GLint level = 0; level < 5; ++level) {
      GLint width = 0, height = 0;
      glGetTexLevelParameteriv(face, level, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(face, level, GL_TEXTURE_HEIGHT, &height);
      EXPECT_EQ(width, 16 >> level) << face << " " << level;
      EXPECT_EQ(height, 16 >> level) << face << " " << level;
    }
  device->SetTexture(0, nullptr);
}

TEST_F(GlTextures, FormatsKindsAndSizesWithoutAGlFormAreRefused) {
  struct Case {
    gfx::u32 kind;
    gfx::u32 width;
    gfx::u32 height;
    gfx::u32 format;
  };
  const Case cases[] = {
      {gfx::kTEXKIND_2D, 4, 4, gfx::kFMT_UNKNOWN},       {gfx::kTEXKIND_2D, 4, 4, gfx::kFMT_X8L8V8U8},
      {gfx::kTEXKIND_VOLUME, 4, 4, gfx::kFMT_DXT1},      {gfx::kTEXKIND_CUBE, 8, 4, gfx::kFMT_A8R8G8B8},
      {gfx::kTEXKIND_2D, 0, 4, gfx::kFMT_A8R8G8B8},      {3, 4, 4, gfx::kFMT_A8R8G8B8},
  };
  for (const Case& c : cases) {
    // Starts null for each case, so the check below shows that a refusal hands out no object and
    // nothing needs releasing.
    gfx::Texture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(c.kind, c.width, c.height, 4, 1, 0, c.format, gfx::kPOOL_MANAGED, &texture),
              gfx::kERR_INVALIDCALL)
        << c.kind << " " << c.width << "x" << c.height << " " << c.format;
    EXPECT_EQ(texture, nullptr);
  }
}

TEST_F(GlTextures, SwizzledAndSignedFormatsReadAsTheirChannels) {
  struct Case {
    gfx::u32 format;
    // One texel's bytes in memory order, low byte first; the length varies with the format, from
    // one byte to four.
    std::vector<gfx::u8> texel;
    // For V8U8, 0x40 is 64 / 127, or about 0.504, which draws as about 128; the blue that the
    // format lacks reads as full.
    Rgba expected;
  };
  // Signed channels draw clamped to 0..1: 0x7F is 1, 0x40 about a half.
  const Case cases[] = {
      {gfx::kFMT_L8, {0x80}, {128, 128, 128, 255}},
      {gfx::kFMT_A8, {0x80}, {0, 0, 0, 128}},
      {gfx::kFMT_L16, {0x00, 0x80}, {128, 128, 128, 255}},
      {gfx::kFMT_V8U8, {0x7F, 0x40}, {255, 128, 255, 255}},
      {gfx::kFMT_R5G6B5, {0x00, 0xF8}, {255, 0, 0, 255}},
      {gfx::kFMT_A2R10G10B10, {0xFF, 0x03, 0x00, 0xC0}, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    gfx::Texture9* texture = Make(gfx::kTEXKIND_2D, 4, 1, 0, c.format);
    ASSERT_NE(texture, nullptr) << c.format;
    std::vector<gfx::u8> texels;
    // All 16 texels are alike, so the single probe at (1, 1) stands for the whole texture.
    for (int i = 0; i < 16; ++i) texels.insert(texels.end(), c.texel.begin(), c.texel.end());
    ASSERT_EQ(texture->Upload(0, 0, texels.data(), gfx::u32(texels.size())), gfx::kOK) << c.format;
    const Rgba got = Texel(Sample(texture), 1, 1);
    EXPECT_TRUE(Near(got, c.expected)) << "format " << c.format << " drew " << got.r << " " << got.g << " " << got.b;
  }
}

TEST_F(GlTextures, ARenderTargetTakesClearsReadsBackAndBlitsToTheFrame) {
  gfx::Texture9* target = Make(gfx::kTEXKIND_2D, kSide, 1, gfx::kUSAGE_RENDERTARGET, gfx::kFMT_A8R8G8B8);
  gfx::Texture9* half = Make(gfx::kTEXKIND_2D, kSide / 2, 1, gfx::kUSAGE_RENDERTARGET, gfx::kFMT_A8R8G8B8);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(half, nullptr);
  gfx::Surface* frame = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &frame), gfx::kOK);
  // GetRenderTarget gives the test a reference of its own, which TearDown has to release before
  // the device.
  made.push_back(frame);

  ASSERT_EQ(device->SetRenderTarget(0, target), gfx::kOK);
  ASSERT_EQ(device->Clear(0xFF336699u), gfx::kOK);
  std::vector<gfx::u8> texels(target->LevelSize(0));
  ASSERT_EQ(target->Download(0, 0, texels.data(), gfx::u32(texels.size())), gfx::kOK);
  // The clear colour is written as ARGB, so 0xFF336699 comes back in memory as 99, 66, 33, FF.
  EXPECT_EQ(std::vector<gfx::u8>(texels.begin(), texels.begin() + 4), (std::vector<gfx::u8>{0x99, 0x66, 0x33, 0xFF}));

  // A smaller target takes the picture stretched.
  ASSERT_EQ(device->StretchRect(target, half), gfx::kOK);
  std::vector<gfx::u8> small(half->LevelSize(0));
  ASSERT_EQ(half->Download(0, 0, small.data(), gfx::u32(small.size())), gfx::kOK);
  // The first texel was checked above; here it is the last one, which a stretch that stopped short
  // of the far corner would miss.
  EXPECT_EQ(std::vector<gfx::u8>(small.end() - 4, small.end()), (std::vector<gfx::u8>{0x99, 0x66, 0x33, 0xFF}));

  // Drawing into the frame again leaves the target alone; a blit brings
  // its picture over.
  ASSERT_EQ(device->SetRenderTarget(0, frame), gfx::kOK);
  // With the frame black, the colour found below can only have come from the blit.
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  ASSERT_EQ(device->StretchRect(half, frame), gfx::kOK);
  const std::vector<gfx::u8> pixels = Presented();
  // Probes pixel (14, 14), near the far corner, so the 8 x 8 source must have been stretched over
  // the frame. Red comes first here, unlike in the downloads.
  EXPECT_TRUE(Near(Texel(pixels, 3, 3), {0x33, 0x66, 0x99, 255}));
  // A surface cannot be blitted onto itself.
  EXPECT_EQ(device->StretchRect(target, target), gfx::kERR_INVALIDCALL);
}

}  // namespace
