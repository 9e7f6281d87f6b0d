// The interface's movies drawn through the OpenGL device by the kit's
// device renderer, compared with the kit's CPU rasteriser drawing the same
// movies and triangles (at least 99.9 % of pixels within 2 per channel);
// device textures dropped at a reset and made again; engine textures drawn
// with whatever device object they have.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "platform/gl/gl_api.h"
#include "platform/uikit/uikit.h"
#include "render/device/texture.h"
#include "tests/render/gl/gl_test_device.h"
#include "tests/render/gl/reference_picture.h"
#include "ui/flash/flash_device_renderer.h"

namespace {

class FlashBytesOpener : public uikit::FileOpener {
public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::unique_ptr<uikit::File> OpenFile(const char* path) override {
    auto found = files.find(path);
    return found != files.end() ? uikit::MakeMemoryFile(found->second) : nullptr;
  }
};

class FlashQuietLog : public uikit::Log {
public:
  void Message(uikit::LogLevel, std::string_view) override {}
};

std::vector<uint8_t> ReadFaceFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A loader over a renderer, with the Liberation face as "Sans" and the
// alias "$Menu".
struct FlashKitOver {
  std::shared_ptr<FlashBytesOpener> opener = std::make_shared<FlashBytesOpener>();
  std::shared_ptr<uikit::FontLibrary> fonts = std::make_shared<uikit::FontLibrary>();
  std::shared_ptr<uikit::FontMap> fontMap = std::make_shared<uikit::FontMap>();
  uikit::Loader loader{opener};

  explicit FlashKitOver(std::shared_ptr<uikit::Renderer> renderer) {
    loader.SetRenderer(std::move(renderer));
    loader.SetLog(std::make_shared<FlashQuietLog>());
    loader.SetFontLibrary(fonts);
    loader.SetFontMap(fontMap);
    fonts->AddFont("Sans", ReadFaceFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));
    fontMap->MapFont("$Menu", "Sans");
  }
  std::shared_ptr<uikit::MovieView> Play(const std::string& source) {
    auto def = loader.CreateMovieFromBytes("UI/sample.gfx", std::vector<uint8_t>(source.begin(), source.end()));
    if (def == nullptr) return nullptr;
    auto view = def->CreateInstance();
    if (view != nullptr) view->Advance(0);
    return view;
  }
};

// Shapes over one another, a stretched picture, texts (plain, wrapped,
// HTML with styles, a colour and a picture, one cut by its field), a
// centred variable, and a shape of frame 2 on.
const char* const kFlashSampleMovie = R"(
Stage{width = 240, height = 160, frameRate = 30, background = 0x203040}
Export{name = "Checker", image = {width = 2, height = 2,
  pixels = "\255\255\255\255\0\0\0\255\0\0\0\255\255\255\255\255"}}
Export{name = "imgKEY_A", image = {width = 1, height = 1, pixels = "\0\255\255\255"}}
Shape{x = 6, y = 6, width = 70, height = 40, color = 0xFFE0A020}
Shape{x = 40, y = 26, width = 70, height = 40, color = 0x8020C0FF}
Image{x = 180, y = 8, width = 40, height = 40, export = "Checker"}
Text{x = 8, y = 70, width = 224, height = 22, font = "$Menu", size = 18, color = 0xFFFFFFFF, text = "Lanternvale"}
Text{x = 8, y = 94, width = 110, height = 40, font = "$Menu", size = 12, color = 0xFFD0D0D0, wordWrap = true,
     text = "A lantern swings over the vale while the river keeps its count."}
Text{x = 124, y = 94, width = 108, height = 60, font = "Sans", size = 12, color = 0xFFFFFFFF, html = true,
     wordWrap = true, text = "<b>Bold</b> &amp; <i>slanted</i><br><font color='#ff8000' size='16'>Ember</font> <img src='imgKEY_A' width='12' height='12'> A"}
Text{x = 8, y = 140, width = 224, height = 18, font = "$Menu", size = 14, color = 0xFF80FF80, align = "center", var = "status"}
Shape{x = 0, y = 150, width = 240, height = 10, color = 0xC0FFFFFF, first = 2}
Frame{}
Frame{}
status = "Ready"
)";

constexpr int kFlashWidth = 240;
constexpr int kFlashHeight = 160;

class GlFlashRenderer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kFlashWidth, kFlashHeight, &api, &device));
    renderer = MakeFlashDeviceRenderer(device);
    ASSERT_NE(renderer, nullptr);
  }
  void TearDown() override {
    renderer.reset();
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }

  // The frame after `draw` ran over a black frame, alpha left out (the
  // back buffer has none).
  template <class Draw>
  std::vector<uint8_t> DeviceFrame(Draw draw) {
    EXPECT_EQ(device->BeginScene(), gfx::kOK);
    EXPECT_EQ(device->Clear(0xFF000000u), gfx::kOK);
    draw();
    EXPECT_EQ(device->EndScene(), gfx::kOK);
    EXPECT_EQ(device->Present(), gfx::kOK);
    std::vector<uint8_t> pixels(size_t(kFlashWidth) * kFlashHeight * 4);
    EXPECT_EQ(device->ReadPresentedFrame(pixels.data(), kFlashWidth, kFlashHeight), gfx::kOK);
    return Opaque(pixels);
  }
  static std::vector<uint8_t> Opaque(std::vector<uint8_t> pixels) {
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return pixels;
  }
  // The device's picture against the CPU's, through a scratch reference.
  static void ExpectMatchesCpu(const std::vector<uint8_t>& device, const std::vector<uint8_t>& cpu, const char* name) {
    const std::string path = ::testing::TempDir() + name + ".cpu.png";
    const std::vector<uint8_t> opaque = Opaque(cpu);
    ASSERT_NE(stbi_write_png(path.c_str(), kFlashWidth, kFlashHeight, 4, opaque.data(), kFlashWidth * 4), 0);
    ExpectMatchesReferenceFile(device, kFlashWidth, kFlashHeight, path.c_str(), name);
    std::remove(path.c_str());
  }

  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
  std::shared_ptr<FlashDeviceRenderer> renderer;
};

}  // namespace

TEST_F(GlFlashRenderer, SampleMoviesLookAsTheCpuRasteriserDrawsThem) {
  // A smaller stage of shapes and pictures, shown all: scaled by 4/3 and
  // centred between bars.
  const char* const kScaledMovie = R"(
Stage{width = 160, height = 120, frameRate = 30, background = 0x403020}
Export{name = "Checker", image = {width = 2, height = 2,
  pixels = "\255\255\255\255\0\0\0\255\0\0\0\255\255\255\255\255"}}
Shape{x = 10, y = 10, width = 60, height = 40, color = 0xFFE0A020}
Shape{x = 40, y = 30, width = 60, height = 40, color = 0x8020C0FF}
Image{x = 110, y = 20, width = 40, height = 40, export = "Checker"}
)";
  struct Case {
    const char* name;
    const char* source;
    int frame;
    uikit::ScaleMode mode;
  } const cases[] = {
      {"flash_sample_movie", kFlashSampleMovie, 1, uikit::ScaleMode::kNoScale},
      {"flash_sample_movie_frame2", kFlashSampleMovie, 2, uikit::ScaleMode::kNoScale},
      {"flash_scaled_movie", kScaledMovie, 1, uikit::ScaleMode::kShowAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cpu = uikit::MakeCpuRenderer();
    FlashKitOver cpuKit(cpu);
    FlashKitOver deviceKit(renderer);
    auto cpuView = cpuKit.Play(c.source);
    auto deviceView = deviceKit.Play(c.source);
    ASSERT_NE(cpuView, nullptr);
    ASSERT_NE(deviceView, nullptr);
    for (auto* view : {cpuView.get(), deviceView.get()}) {
      for (int frame = 1; frame < c.frame; ++frame) view->Advance(1.0f / 30);
      view->SetViewScaleMode(c.mode);
    }
    cpu->Clear(kFlashWidth, kFlashHeight, 0xFF000000u);
    DrawFlashMovieView(*cpuView, kFlashWidth, kFlashHeight);
    const std::vector<uint8_t> picture = DeviceFrame([&] { DrawFlashMovieView(*deviceView, kFlashWidth, kFlashHeight); });
    ExpectMatchesCpu(picture, cpu->Pixels(), c.name);
  }
  EXPECT_GT(renderer->DeviceDrawCount(), 0u);
}

TEST_F(GlFlashRenderer, TrianglesOfEachBlendModeTextureKindAndScissorMatchTheCpuRasteriser) {
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 64, 255, 255, 255, 0};
  const std::vector<uint8_t> alpha = {255, 128, 32, 0};
  auto cpu = uikit::MakeCpuRenderer();
  const auto cpuRgba = cpu->CreateTexture(uikit::TextureFormat::kRgba8, 2, 2, rgba.data());
  const auto cpuAlpha = cpu->CreateTexture(uikit::TextureFormat::kAlpha8, 2, 2, alpha.data());
  const auto deviceRgba = renderer->CreateTexture(uikit::TextureFormat::kRgba8, 2, 2, rgba.data());
  const auto deviceAlpha = renderer->CreateTexture(uikit::TextureFormat::kAlpha8, 2, 2, alpha.data());

  enum Kind { kNone, kRgba, kAlpha };
  struct Case {
    const char* name;
    Kind texture;
    uikit::BlendMode blend;
    bool scissor;
  } const cases[] = {
      {"flash_tri_replace", kNone, uikit::BlendMode::kNone, false},
      {"flash_tri_alpha", kNone, uikit::BlendMode::kAlpha, false},
      {"flash_tri_add", kNone, uikit::BlendMode::kAdd, false},
      {"flash_tri_rgba_alpha", kRgba, uikit::BlendMode::kAlpha, false},
      {"flash_tri_rgba_add", kRgba, uikit::BlendMode::kAdd, true},
      {"flash_tri_glyph_alpha", kAlpha, uikit::BlendMode::kAlpha, true},
      {"flash_tri_glyph_replace", kAlpha, uikit::BlendMode::kNone, true},
  };
  // A gradient under everything, so that blending has something to mix.
  const uikit::Vertex under[6] = {{0, 0, 0, 0, 0xFF102040u},          {240, 0, 0, 0, 0xFF804020u},
                                  {240, 160, 0, 0, 0xFF20A060u},      {0, 0, 0, 0, 0xFF102040u},
                                  {240, 160, 0, 0, 0xFF20A060u},      {0, 160, 0, 0, 0xFF602080u}};
  // Two triangles of varying colour and alpha over the texture, one of
  // them wound the other way. Corners on eighths of pixels (exact on the
  // device's sub-pixel grid) chosen so that no pixel centre lies on an
  // edge, and texture coordinates that put no centre on a texel edge:
  // where the two rasterisers may rightly differ, nothing is drawn.
  const uikit::Vertex over[6] = {{16.125f, 8.125f, 0.05f, 0.1f, 0xFFFFFFFFu},
                                 {216.375f, 26.125f, 0.93f, 0.07f, 0x80FF8040u},
                                 {120.625f, 145.125f, 0.97f, 0.91f, 0xC040C0FFu},
                                 {32.125f, 144.125f, 0.06f, 0.95f, 0x40FFFFFFu},
                                 {8.375f, 58.125f, 0.08f, 0.04f, 0xFFFFFF00u},
                                 {200.625f, 137.125f, 0.94f, 0.92f, 0xFF00FFFFu}};
  const uikit::ScissorRect clip{50, 40, 170, 120};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uikit::Texture* cpuTexture = c.texture == kRgba ? cpuRgba.get() : c.texture == kAlpha ? cpuAlpha.get() : nullptr;
    const uikit::Texture* deviceTexture =
        c.texture == kRgba ? deviceRgba.get() : c.texture == kAlpha ? deviceAlpha.get() : nullptr;
    uikit::DisplayParams params;
    params.bufferWidth = params.width = kFlashWidth;
    params.bufferHeight = params.height = kFlashHeight;
    params.backgroundAlpha = 0;
    cpu->Clear(kFlashWidth, kFlashHeight, 0xFF000000u);
    cpu->BeginDisplay(params);
    cpu->DrawTriangles(nullptr, under, 6, uikit::BlendMode::kNone, nullptr);
    cpu->DrawTriangles(cpuTexture, over, 6, c.blend, c.scissor ? &clip : nullptr);
    cpu->EndDisplay();
    const std::vector<uint8_t> picture = DeviceFrame([&] {
      renderer->BeginDisplay(params);
      renderer->DrawTriangles(nullptr, under, 6, uikit::BlendMode::kNone, nullptr);
      renderer->DrawTriangles(deviceTexture, over, 6, c.blend, c.scissor ? &clip : nullptr);
      renderer->EndDisplay();
    });
    ExpectMatchesCpu(picture, cpu->Pixels(), c.name);
  }
}

TEST_F(GlFlashRenderer, AResetDropsEveryDeviceTextureAndTheNextDisplayMakesThemAgain) {
  FlashKitOver kit(renderer);
  auto view = kit.Play(kFlashSampleMovie);
  ASSERT_NE(view, nullptr);
  auto draw = [&] { DrawFlashMovieView(*view, kFlashWidth, kFlashHeight); };
  const std::vector<uint8_t> before = DeviceFrame(draw);
  const u32 made = renderer->DeviceTextureCount();
  ASSERT_GE(made, 3u);

  renderer->ResetVideoMode();
  EXPECT_EQ(renderer->DeviceTextureCount(), 0u);
  // The kit's own textures stay valid: the movie draws as before.
  EXPECT_TRUE(view->Definition().GetExport("Checker")->image->texture->IsValid());
  const std::vector<uint8_t> after = DeviceFrame(draw);
  EXPECT_EQ(renderer->DeviceTextureCount(), made);
  EXPECT_TRUE(after == before) << "the picture changed over the reset";
}

TEST_F(GlFlashRenderer, AnEngineTextureDrawsItsDeviceObjectOfTheMomentUntilItIsReleased) {
  FlashKitOver kit(renderer);
  auto view = kit.Play(R"(
Stage{width = 240, height = 160, background = 0x000000}
Export{name = "LoadingTexture", image = {width = 1, height = 1, pixels = "\255\255\255\255"}}
Image{x = 0, y = 0, width = 240, height = 160, export = "LoadingTexture"}
)");
  ASSERT_NE(view, nullptr);
  // Two device textures of one texel, blue and green (B, G, R, A).
  gfx::Texture9* pictures[2] = {};
  const uint8_t texels[2][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device->CreateTexture(gfx::kTEXKIND_2D, 1, 1, 1, 1, 0, gfx::kFMT_A8R8G8B8, gfx::kPOOL_MANAGED,
                                    &pictures[i]),
              gfx::kOK);
    ASSERT_EQ(pictures[i]->Upload(0, 0, texels[i], 4), gfx::kOK);
  }
  Texture engine;
  engine.width = engine.height = 1;
  engine.surface = pictures[0];
  std::shared_ptr<uikit::Texture> wrapped = renderer->WrapTexture(&engine, 1, 1);
  ASSERT_NE(wrapped, nullptr);
  view->Definition().GetExport("LoadingTexture")->image->texture = wrapped;

  auto centre = [&](const std::vector<uint8_t>& frame) {
    const uint8_t* p = frame.data() + (size_t(kFlashHeight / 2) * kFlashWidth + kFlashWidth / 2) * 4;
    return (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2];
  };
  auto draw = [&] { DrawFlashMovieView(*view, kFlashWidth, kFlashHeight); };
  EXPECT_EQ(centre(DeviceFrame(draw)), 0x0000FFu);
  // The engine remade its device object (a reset, a reload).
  engine.surface = pictures[1];
  EXPECT_EQ(centre(DeviceFrame(draw)), 0x00FF00u);
  // Released: the picture draws nothing, the background shows.
  renderer->ReleaseTexture(*wrapped);
  EXPECT_FALSE(wrapped->IsValid());
  EXPECT_EQ(centre(DeviceFrame(draw)), 0x000000u);
  // Wrapped textures are the engine's: none of them counts as ours.
  EXPECT_EQ(renderer->DeviceTextureCount(), 0u);
  engine.surface = nullptr;
  for (gfx::Texture9* picture : pictures) picture->Release();
}
