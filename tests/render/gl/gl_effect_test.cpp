// Compiled effects on the OpenGL device: every shader record of the
// sample Image.fxo compiles on Mesa, and "ImageClear" fills the frame
// with g_vImageClearColor through the parameter cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gl/gl_api.h"
#include "tests/render/gl/gl_test_device.h"
#include "tests/render/gl/sample_effects.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/shader_vars.h"
#include "tests/support/log_capture.h"
#include "tools/kwfx/kwfx.h"

namespace {

constexpr gfx::u32 kEffectWidth = 64;
constexpr gfx::u32 kEffectHeight = 48;

class GlEffects : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_effectError = CompileSampleEffects({"Image", "Mesh", "Sky"}, s_effects); }
  static void TearDownTestSuite() { s_effects.clear(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kEffectWidth, kEffectHeight, &api, &device));
    ASSERT_TRUE(s_effectError.empty()) << s_effectError;
  }
  void TearDown() override {
    library.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }

  // "ImageClear" of `colour` over the whole frame, cleared to black first,
  // with the alpha test's words (enable, function, reference) as given:
  // the presented frame's first pixel.
  std::vector<int> ClearedPixel(const f32 (&colour)[4] = kClearColour, u32 alphaTest = 0, u32 function = 8,
                                u32 reference = 0) {
    ShaderParameterCache cache(library.get(), device);
    device->Clear(0xFF000000u);
    const f32 whole[4] = {0, 0, f32(kEffectWidth), f32(kEffectHeight)};
    const f32 toTexel[4] = {1.0f / f32(kEffectWidth), 1.0f / f32(kEffectHeight), 0, 0};
    cache.SetVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
    cache.SetVec4(GetShaderVar(kSV_g_vDestPixelRect), whole);
    cache.SetVec4(GetShaderVar(kSV_g_vDestPixelToTexel), toTexel);
    cache.SetTechnique(&library->Technique(0));
    cache.Apply();
    device->SetRenderState(22, 1);
    device->SetRenderState(7, 0);
    device->SetRenderState(15, alphaTest);
    device->SetRenderState(25, function);
    device->SetRenderState(24, reference);
    EXPECT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLESTRIP, 0, 0, 4, 0, 2), gfx::kOK);
    device->Present();
    std::vector<gfx::u8> pixels(size_t(kEffectWidth) * kEffectHeight * 4);
    device->ReadPresentedFrame(pixels.data(), kEffectWidth, kEffectHeight);
    return {pixels[0], pixels[1], pixels[2]};
  }

  static constexpr f32 kClearColour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // Image, Mesh and Sky, compiled once for the suite.
  static inline std::vector<std::vector<u8>> s_effects;
  static inline std::string s_effectError;
  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
  std::unique_ptr<EffectLibrary> library;
};

TEST_F(GlEffects, EveryShaderOfTheSampleEffectsCompiles) {
  library = std::make_unique<EffectLibrary>(device);
  for (const std::vector<u8>& file : s_effects) ASSERT_TRUE(library->LoadFile(file.data(), file.size()));
  ASSERT_GT(library->TechniqueCount(), 2114u);
  for (u32 t = 0; t < library->TechniqueCount(); ++t) {
    EXPECT_NE(library->Technique(t).vertexShader, nullptr) << library->Technique(t).entry->name;
    EXPECT_NE(library->Technique(t).pixelShader, nullptr) << library->Technique(t).entry->name;
  }
}

// An effect file of one technique, "BrokenTechnique", whose pixel shader's
// text names a variable that does not exist.
std::vector<u8> BrokenTechniqueEffect() {
  auto word = [](std::vector<u8>& out, u32 value) {
    for (int i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
  };
  EffectFileWriter writer;
  const std::string text = "void main() { kwColor = kw_nothing_by_this_name; }\n";
  std::vector<u8> source;
  word(source, kSourceRecordTag);
  word(source, u32(text.size()));
  source.insert(source.end(), text.begin(), text.end());
  const u32 sourceOffset = writer.AddCode(source);
  std::vector<u8> shader;
  word(shader, kShaderRecordTag);
  shader.insert(shader.end(), {u8(gfx::kSHADER_Pixel), 0, u8(kShaderLanguageGlsl330), 0});
  word(shader, sourceOffset);
  word(shader, 0);  // no defines
  EffectFileWriter::Technique technique;
  technique.name = "BrokenTechnique";
  technique.pixelShader = writer.AddCode(shader);
  writer.AddTechnique(technique);
  return writer.Write();
}

// A pixel shader whose text does not compile leaves its technique without
// it, and one warning names the technique and carries the compiler's words.
TEST_F(GlEffects, AShaderThatDoesNotCompileNamesItsTechniqueAndTheCompilersMessage) {
  const std::vector<u8> file = BrokenTechniqueEffect();

  library = std::make_unique<EffectLibrary>(device);
  LogCapture log;
  ASSERT_TRUE(library->LoadFile(file.data(), file.size()));
  ASSERT_EQ(library->TechniqueCount(), 1u);
  EXPECT_EQ(library->Technique(0).pixelShader, nullptr);
  ASSERT_EQ(log.CountContaining("the pixel shader of technique \"BrokenTechnique\" did not compile: "), 1);
  EXPECT_EQ(log.CountContaining("kw_nothing_by_this_name"), 1);
}

TEST_F(GlEffects, ImageClearFillsTheFrameWithTheClearColour) {
  library = std::make_unique<EffectLibrary>(device);
  ASSERT_TRUE(library->LoadFile(s_effects[0].data(), s_effects[0].size()));
  ShaderParameterCache cache(library.get(), device);
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  cache.SetVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  // The pass covers its destination rectangle: here the whole frame.
  const f32 whole[4] = {0, 0, f32(kEffectWidth), f32(kEffectHeight)};
  const f32 toTexel[4] = {1.0f / f32(kEffectWidth), 1.0f / f32(kEffectHeight), 0, 0};
  cache.SetVec4(GetShaderVar(kSV_g_vDestPixelRect), whole);
  cache.SetVec4(GetShaderVar(kSV_g_vDestPixelToTexel), toTexel);
  const CompiledTechnique& clear = library->Technique(0);
  ASSERT_STREQ(clear.entry->name, "ImageClear");
  cache.SetTechnique(&clear);
  cache.Apply();
  // The technique's own states: no culling, no depth test.
  device->SetRenderState(22, 1);
  device->SetRenderState(7, 0);
  ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLESTRIP, 0, 0, 4, 0, 2), gfx::kOK);
  ASSERT_EQ(device->Present(), gfx::kOK);
  std::vector<gfx::u8> pixels(size_t(kEffectWidth) * kEffectHeight * 4);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), kEffectWidth, kEffectHeight), gfx::kOK);
  size_t wrong = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (std::abs(int(pixels[i]) - 64) > 1 || std::abs(int(pixels[i + 1]) - 128) > 1 ||
        std::abs(int(pixels[i + 2]) - 191) > 1)
      ++wrong;
  EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " " << int(pixels[2]);
}

// A pixel shader runs the alpha test only in draws that enable it, and
// each draw gets the form its states ask for, whichever came first.
TEST_F(GlEffects, TheAlphaTestDiscardsPixelsOnlyInDrawsThatEnableIt) {
  library = std::make_unique<EffectLibrary>(device);
  ASSERT_TRUE(library->LoadFile(s_effects[0].data(), s_effects[0].size()));
  ASSERT_STREQ(library->Technique(0).entry->name, "ImageClear");
  const f32 quarter[4] = {0.25f, 0.5f, 0.75f, 0.25f};  // alpha 64 of 255
  const std::vector<int> black = {0, 0, 0};
  const struct {
    const char* what;
    u32 enable, function, reference;
    bool drawn;
  } cases[] = {
      {"no test", 0, 5, 128, true},          {"greater than 128 fails", 1, 5, 128, false},
      {"off again", 0, 5, 128, true},        {"greater than 32 passes", 1, 5, 32, true},
      {"always passes", 1, 8, 255, true},    {"never passes", 1, 1, 0, false},
      {"equal to 64 passes", 1, 3, 64, true}, {"less than 64 fails", 1, 2, 64, false},
  };
  for (const auto& c : cases) {
    const std::vector<int> pixel = ClearedPixel(quarter, c.enable, c.function, c.reference);
    if (c.drawn) {
      EXPECT_NEAR(pixel[0], 64, 1) << c.what;
    } else {
      EXPECT_EQ(pixel, black) << c.what;
    }
  }
}

// The shader cache: a device made after another kept its file compiles
// none of the listed shaders while the effects load, yet draws with them;
// a shader that does not compile is reported at load all the same; a
// damaged file or one of another driver is refused and rebuilt.
class GlShaderCache : public GlEffects {
protected:
  void TearDown() override {
    // The device writes the file as it is released.
    GlEffects::TearDown();
    gfx::SetShaderCacheFile(nullptr);
    std::remove(path.c_str());
  }
  // A fresh device (the fixture's released first) loading Image.fxo with
  // the cache; what its creation of shaders did.
  gfx::ShaderCacheCounts LoadOnFreshDevice() {
    library.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
    device = nullptr;
    api = nullptr;
    gfx::SetShaderCacheFile(path.c_str());
    OpenOffscreenGlDevice(kEffectWidth, kEffectHeight, &api, &device);
    const gfx::ShaderCacheCounts before = gfx::GetShaderCacheCounts();
    library = std::make_unique<EffectLibrary>(device);
    EXPECT_TRUE(library->LoadFile(s_effects[0].data(), s_effects[0].size()));
    const gfx::ShaderCacheCounts after = gfx::GetShaderCacheCounts();
    return {after.compiledWhenMade - before.compiledWhenMade, after.deferred - before.deferred};
  }
  // Releases the device, which writes the cache file, and reads it back.
  std::vector<char> ReleaseAndReadCache() {
    library.reset();
    device->Release();
    device = nullptr;
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // One file per process: CTest runs this suite with and without clip
  // control at the same time.
  std::string path = ::testing::TempDir() + "/kw_gl_shader_cache_test." + std::to_string(getpid()) + ".shaders";
};

TEST_F(GlShaderCache, AStartAfterAnotherCompilesItsShadersOnlyWhenDrawn) {
  std::remove(path.c_str());
  const gfx::ShaderCacheCounts first = LoadOnFreshDevice();
  EXPECT_GT(first.compiledWhenMade, 10u);
  EXPECT_EQ(first.deferred, 0u);
  const std::vector<int> drawn = ClearedPixel();
  ASSERT_FALSE(ReleaseAndReadCache().empty()) << "the released device wrote the cache";

  const gfx::ShaderCacheCounts second = LoadOnFreshDevice();
  EXPECT_EQ(second.compiledWhenMade, 0u);
  EXPECT_EQ(second.deferred, first.compiledWhenMade);
  EXPECT_EQ(ClearedPixel(), drawn) << "a deferred shader compiles for its first draw";
  EXPECT_NEAR(drawn[0], 64, 1);
  EXPECT_EQ(ClearedPixel(kClearColour, 1, 2, 128), std::vector<int>({0, 0, 0}))
      << "a deferred pixel shader's alpha-tested form compiles for its first tested draw";
}

TEST_F(GlShaderCache, ADamagedFileOrAnotherDriversIsRefusedAndRebuilt) {
  std::remove(path.c_str());
  const u32 shaders = LoadOnFreshDevice().compiledWhenMade;
  const std::vector<char> good = ReleaseAndReadCache();
  ASSERT_GT(good.size(), 40u);
  const struct {
    const char* what;
    size_t at;  // the byte flipped
  } cases[] = {{"the format version", 4}, {"the driver's description", 14}, {"a hash", good.size() - 20},
               {"the checksum", good.size() - 1}};
  for (const auto& c : cases) {
    std::vector<char> bad = good;
    bad[c.at] ^= 0x20;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bad.data(), std::streamsize(bad.size()));
    const gfx::ShaderCacheCounts counts = LoadOnFreshDevice();
    EXPECT_EQ(counts.compiledWhenMade, shaders) << c.what;
    EXPECT_EQ(counts.deferred, 0u) << c.what;
    EXPECT_EQ(ReleaseAndReadCache(), good) << c.what << ": rebuilt as it was";
  }
  // Cut short: refused too.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(good.data(), std::streamsize(good.size() / 2));
  EXPECT_EQ(LoadOnFreshDevice().compiledWhenMade, shaders);
}

TEST_F(GlShaderCache, AShaderThatDoesNotCompileIsStillReportedWhenItsEffectLoads) {
  std::remove(path.c_str());
  LoadOnFreshDevice();
  ReleaseAndReadCache();
  // A second load with the cache: the broken technique's warning comes at
  // load, as without a cache.
  LoadOnFreshDevice();
  const std::vector<u8> file = BrokenTechniqueEffect();
  EffectLibrary broken(device);
  LogCapture log;
  ASSERT_TRUE(broken.LoadFile(file.data(), file.size()));
  EXPECT_EQ(broken.Technique(0).pixelShader, nullptr);
  EXPECT_EQ(log.CountContaining("the pixel shader of technique \"BrokenTechnique\" did not compile: "), 1);
}

// Quads from vertex streams: a quarter-screen quad (stream 0, drawn twice)
// moved by per-instance offsets (stream 1, from its second record on).
class GlStreams : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string folder = ::testing::TempDir();
    std::ofstream(folder + "/Instanced.vert") << "layout(location = KW_POSITION) in vec3 aPosition;\n"
                                                 "layout(location = KW_TEXCOORD0) in vec2 aOffset;\n"
                                                 "void main() { gl_Position = vec4(aPosition.xy + aOffset, 0.5, 1.0); }\n";
    std::ifstream in(std::string(KW_SHADER_SOURCES) + "/ImageClear.frag", std::ios::binary);
    std::ostringstream clear;
    clear << in.rdbuf();
    std::ofstream(folder + "/ImageClear.frag") << clear.str();
    const char* description =
        "parameter g_vImageClearColor float 1\n"
        "parameter g_mModelToCamWorld float 4\n"
        "technique Instanced\nvertex Instanced.vert\npixel ImageClear.frag\n"
        "pconst g_vImageClearColor 0\nvconst g_mModelToCamWorld 0\n";
    s_effectError.clear();
    if (!CompileEffect(description, folder, s_effect, s_effectError) && s_effectError.empty()) s_effectError = "failed";
  }
  static void TearDownTestSuite() { s_effect.clear(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kEffectWidth, kEffectHeight, &api, &device));
    ASSERT_TRUE(s_effectError.empty()) << s_effectError;
    library = std::make_unique<EffectLibrary>(device);
    ASSERT_TRUE(library->LoadFile(s_effect.data(), s_effect.size()));
    cache = std::make_unique<ShaderParameterCache>(library.get(), device);
    cache->SetTechnique(&library->Technique(0));
    device->SetRenderState(22, 1);
    device->SetRenderState(7, 0);

    const f32 quad[4][3] = {{-1, -1, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 0}};
    const f32 offsets[3][2] = {{5, 5}, {0, 0}, {1, 1}};
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), 0, 0, 0, &corners), gfx::kOK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(offsets), 0, 0, 0, &moves), gfx::kOK);
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), 0, gfx::kFMT_INDEX16, 0, &triangles), gfx::kOK);
    ASSERT_TRUE(Fill(corners, quad, sizeof(quad)));
    ASSERT_TRUE(Fill(moves, offsets, sizeof(offsets)));
    ASSERT_TRUE(Fill(triangles, indices, sizeof(indices)));
    const gfx::VertexElement9 elements[] = {
        {0, 0, gfx::kDECLTYPE_FLOAT3, 0, gfx::kDECLUSAGE_POSITION, 0},
        {1, 0, gfx::kDECLTYPE_FLOAT2, 0, gfx::kDECLUSAGE_TEXCOORD, 0},
        gfx::kDeclEnd,
    };
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), gfx::kOK);
  }
  void TearDown() override {
    for (gfx::Object* object : {static_cast<gfx::Object*>(corners), static_cast<gfx::Object*>(moves),
                                static_cast<gfx::Object*>(triangles), static_cast<gfx::Object*>(declaration)})
      if (object != nullptr) object->Release();
    cache.reset();
    library.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }
  static bool Fill(gfx::Buffer* buffer, const void* data, u32 size) {
    void* at = nullptr;
    if (buffer->Lock(0, 0, &at, 0) != gfx::kOK) return false;
    std::memcpy(at, data, size);
    return buffer->Unlock() == gfx::kOK;
  }
  void BindInstanced() {
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, corners, 0, 12);
    device->SetStreamSourceFreq(0, gfx::kSTREAMSOURCE_INDEXEDDATA | 2);
    device->SetStreamSource(1, moves, 8, 8);
    device->SetStreamSourceFreq(1, gfx::kSTREAMSOURCE_INSTANCEDATA | 1);
    device->SetIndices(triangles);
  }
  // Whether the centre pixel of each quarter (upper-left, upper-right,
  // lower-left, lower-right) is lit.
  std::vector<bool> Quarters() {
    EXPECT_EQ(device->Present(), gfx::kOK);
    std::vector<gfx::u8> pixels(size_t(kEffectWidth) * kEffectHeight * 4);
    EXPECT_EQ(device->ReadPresentedFrame(pixels.data(), kEffectWidth, kEffectHeight), gfx::kOK);
    std::vector<bool> lit;
    for (u32 y : {kEffectHeight / 4, kEffectHeight * 3 / 4})
      for (u32 x : {kEffectWidth / 4, kEffectWidth * 3 / 4}) lit.push_back(pixels[(size_t(y) * kEffectWidth + x) * 4] > 128);
    return lit;
  }

  // The instancing effect, compiled once for the suite.
  static inline std::vector<u8> s_effect;
  static inline std::string s_effectError;
  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
  std::unique_ptr<EffectLibrary> library;
  std::unique_ptr<ShaderParameterCache> cache;
  gfx::Buffer* corners = nullptr;
  gfx::Buffer* moves = nullptr;
  gfx::Buffer* triangles = nullptr;
  gfx::VertexDeclaration9* declaration = nullptr;
};

TEST_F(GlStreams, InstanceDataMovesEachCopyOfTheIndexedQuad) {
  const f32 white[4] = {1, 1, 1, 1};
  cache->SetVec4(GetShaderVar(kSV_g_vImageClearColor), white);
  cache->Apply();
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  BindInstanced();
  ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLELIST, 0, 0, 4, 0, 2), gfx::kOK);
  EXPECT_EQ(Quarters(), (std::vector<bool>{false, true, true, false}));
}

TEST_F(GlStreams, WithoutInstancingOneCopyIsDrawnAtTheFirstRecord) {
  const f32 white[4] = {1, 1, 1, 1};
  cache->SetVec4(GetShaderVar(kSV_g_vImageClearColor), white);
  cache->Apply();
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  BindInstanced();
  device->SetStreamSourceFreq(0, 1);
  device->SetStreamSourceFreq(1, 1);
  // Plain data is read per vertex: with stride 0 every corner takes the
  // second record, (0, 0).
  device->SetStreamSource(1, moves, 8, 0);
  ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLELIST, 0, 0, 4, 0, 2), gfx::kOK);
  EXPECT_EQ(Quarters(), (std::vector<bool>{false, false, true, false}));
}

TEST_F(GlStreams, CullingFollowsTheWindingSeenOnTheScreen) {
  // Both triangles of the quad turn counter-clockwise on the screen: the
  // clockwise cull mode (2) keeps them, the counter-clockwise one (3)
  // drops them, with or without glClipControl.
  const f32 white[4] = {1, 1, 1, 1};
  cache->SetVec4(GetShaderVar(kSV_g_vImageClearColor), white);
  cache->Apply();
  for (const auto& [mode, drawn] : {std::pair{1u, true}, std::pair{2u, true}, std::pair{3u, false}}) {
    ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
    BindInstanced();
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
    device->SetStreamSource(1, moves, 8, 0);
    device->SetRenderState(22, mode);
    ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLELIST, 0, 0, 4, 0, 2), gfx::kOK);
    EXPECT_EQ(Quarters(), (std::vector<bool>{false, false, drawn, false})) << "cull mode " << mode;
  }
}

TEST_F(GlStreams, ConstantsSurviveTheStagingRingComingRoundManyTimes) {
  cache->Apply();  // the technique's shaders
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  BindInstanced();
  // Every draw changes all 256 vertex registers: 4 KiB a draw, so 600
  // draws go round the 1 MiB ring more than twice.
  std::vector<f32> registers(256 * 4, 0.0f);
  for (int draw = 0; draw < 600; ++draw) {
    registers[0] = f32(draw);
    ASSERT_EQ(device->SetVertexShaderConstantF(0, registers.data(), 256), gfx::kOK);
    const f32 colour[4] = {draw == 599 ? 1.0f : 0.0f, 0, 0, 1};
    ASSERT_EQ(device->SetPixelShaderConstantF(0, colour, 1), gfx::kOK);
    ASSERT_EQ(device->DrawIndexedPrimitive(gfx::kPT_TRIANGLELIST, 0, 0, 4, 0, 2), gfx::kOK);
  }
  EXPECT_EQ(Quarters(), (std::vector<bool>{false, true, true, false}));
}

}  // namespace
