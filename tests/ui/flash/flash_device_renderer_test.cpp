// The kit's device renderer on the recording null device: what one display
// leaves set on the device, and the device objects it holds, lets go
// before a reset and when it goes, so that the device can be reset and
// nothing is leaked. (Its pictures are compared with the CPU rasteriser's
// on the OpenGL device, tests/render/gl.)
#include "ui/flash/flash_device_renderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/null_gfx.h"
#include "platform/uikit/uikit.h"

namespace {

class NoFiles : public uikit::FileOpener {
public:
  std::unique_ptr<uikit::File> OpenFile(const char*) override { return nullptr; }
};

class NullDeviceKit : public ::testing::Test {
protected:
  void SetUp() override {
    parameters.backBufferWidth = 64;
    parameters.backBufferHeight = 48;
    parameters.backBufferFormat = gfx::kFMT_X8R8G8B8;
    parameters.windowed = 1;
    ASSERT_EQ(api.CreateDevice(0, gfx::kDEVTYPE_HAL, nullptr, 0, &parameters, &base), gfx::kOK);
    device = static_cast<gfx::NullDevice*>(base);
    renderer = MakeFlashDeviceRenderer(device);
    ASSERT_NE(renderer, nullptr);
    loader.SetRenderer(renderer);
    const std::string source =
        "Stage{width = 32, height = 24, background = 0x102030}\n"
        "Export{name = 'Dot', image = {width = 1, height = 1, pixels = '\\255\\0\\0\\255'}}\n"
        "Shape{x = 2, y = 2, width = 10, height = 10, color = 0x80FFFFFF}\n"
        "Image{x = 16, y = 4, width = 8, height = 8, export = 'Dot'}\n";
    auto def = loader.CreateMovieFromBytes("UI/Null.gfx", std::vector<uint8_t>(source.begin(), source.end()));
    ASSERT_NE(def, nullptr);
    view = def->CreateInstance();
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    view.reset();
    renderer.reset();
    loader.SetRenderer(nullptr);
    if (base != nullptr) base->Release();
  }
  void Display() {
    ASSERT_EQ(device->BeginScene(), gfx::kOK);
    DrawFlashMovieView(*view, 64, 48);
    ASSERT_EQ(device->EndScene(), gfx::kOK);
  }

  gfx::NullApi api{gfx::NullConfig{}};
  gfx::PresentParameters parameters{};
  gfx::Device* base = nullptr;
  gfx::NullDevice* device = nullptr;
  std::shared_ptr<FlashDeviceRenderer> renderer;
  uikit::Loader loader{std::make_shared<NoFiles>()};
  std::shared_ptr<uikit::MovieView> view;
};

}  // namespace

TEST_F(NullDeviceKit, ADisplayDrawsOverTheWholeTargetAndLeavesTheDevicesViewportAndScissorAsTheyWere) {
  const gfx::Viewport corner = {8, 8, 16, 16, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&corner), gfx::kOK);
  Display();
  EXPECT_EQ(device->Errors(), 0u);
  // Background, shape and picture.
  EXPECT_EQ(device->CountCalls("DrawIndexedPrimitive"), 3u);
  EXPECT_EQ(renderer->DeviceDrawCount(), 3u);
  EXPECT_EQ(device->CountCalls("SetViewport 0 0 64 48"), 1u);
  // Buffer pixels to clip space over the 64 x 48 target.
  EXPECT_FLOAT_EQ(device->VertexConstants()[0], 2.0f / 64);
  EXPECT_FLOAT_EQ(device->VertexConstants()[1], -2.0f / 48);
  const gfx::Viewport& after = device->CurrentViewport();
  EXPECT_EQ(after.x, 8u);
  EXPECT_EQ(after.width, 16u);
  EXPECT_EQ(device->RenderState(174), 0u);
  EXPECT_EQ(device->RenderState(27), 0u);
  EXPECT_EQ(device->BoundTexture(0), nullptr);
}

TEST_F(NullDeviceKit, DeviceObjectsGoBeforeAResetAndComeBackWithTheNextDisplay) {
  Display();
  EXPECT_EQ(device->LiveDefaultPoolBuffers(), 1u);
  EXPECT_EQ(device->LiveTextures(), 1u);
  EXPECT_EQ(renderer->DeviceTextureCount(), 1u);
  EXPECT_EQ(device->LiveShaders(), 2u);

  renderer->ResetVideoMode();
  EXPECT_EQ(device->LiveDefaultPoolBuffers(), 0u);
  EXPECT_EQ(device->LiveTextures(), 0u);
  EXPECT_EQ(device->LiveShaders(), 0u);
  EXPECT_EQ(device->LiveDeclarations(), 0u);
  gfx::PresentParameters again = parameters;
  EXPECT_EQ(device->Reset(&again), gfx::kOK);

  Display();
  EXPECT_EQ(device->Errors(), 0u);
  EXPECT_EQ(device->LiveTextures(), 1u);
  EXPECT_EQ(device->CountCalls("DrawIndexedPrimitive"), 6u);
}

TEST_F(NullDeviceKit, TexturesThatGoAreReleasedByTheNextDisplayAndTheRendererReleasesTheRest) {
  Display();
  // A glyph page of the kit's, drawn once and dropped.
  std::vector<uint8_t> alpha(16, 255);
  std::shared_ptr<uikit::Texture> page = renderer->CreateTexture(uikit::TextureFormat::kAlpha8, 4, 4, alpha.data());
  ASSERT_NE(page, nullptr);
  const uikit::Vertex triangle[3] = {{0, 0, 0, 0, 0xFFFFFFFFu}, {4, 0, 1, 0, 0xFFFFFFFFu}, {0, 4, 0, 1, 0xFFFFFFFFu}};
  uikit::DisplayParams params;
  params.bufferWidth = params.width = 64;
  params.bufferHeight = params.height = 48;
  params.backgroundAlpha = 0;
  ASSERT_EQ(device->BeginScene(), gfx::kOK);
  renderer->BeginDisplay(params);
  renderer->DrawTriangles(page.get(), triangle, 3, uikit::BlendMode::kAlpha, nullptr);
  renderer->EndDisplay();
  ASSERT_EQ(device->EndScene(), gfx::kOK);
  EXPECT_EQ(device->LiveTextures(), 2u);
  page.reset();
  EXPECT_EQ(device->LiveTextures(), 2u);  // not on the device's thread necessarily: kept
  Display();
  EXPECT_EQ(device->LiveTextures(), 1u);

  // The renderer goes first; the movie's picture outlives it.
  std::shared_ptr<uikit::Texture> picture = view->Definition().GetExport("Dot")->image->texture;
  loader.SetRenderer(nullptr);
  renderer.reset();
  EXPECT_EQ(device->LiveTextures(), 0u);
  EXPECT_EQ(device->LiveBuffers(), 0u);
  EXPECT_EQ(device->LiveShaders(), 0u);
  EXPECT_TRUE(picture->IsValid());
  picture.reset();
  view.reset();
  EXPECT_EQ(device->Errors(), 0u);
}
