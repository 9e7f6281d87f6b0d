// The OpenGL device on an SDL window: under a virtual X server (Xvfb) the
// device makes its context on the window, and what it presents is what
// the window shows, the right way up. Skipped when no X server can be
// started here.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gl/gl_api.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/window.h"
#include "platform/window_headless.h"
#include "tests/render/gl/gl_test_device.h"
#include "tests/render/gl/virtual_display.h"
#include "window_pixels.h"

namespace {

constexpr gfx::u32 kWindowWidth = 320;
constexpr gfx::u32 kWindowHeight = 180;

class GlWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_display = new VirtualDisplay;
    if (s_display->Name().empty()) return;
    setenv("DISPLAY", s_display->Name().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    s_installed = plat::InstallSdlPlatform();
  }
  static void TearDownTestSuite() {
    if (s_installed) plat::RemoveSdlPlatform();
    s_installed = false;
    delete s_display;
    s_display = nullptr;
  }

  void SetUp() override {
    if (!s_installed) GTEST_SKIP() << "no X server (Xvfb) could be started";
    plat::WindowSystem& windows = plat::CurrentWindowSystem();
    ASSERT_TRUE(windows.Open());
    plat::WindowDesc desc;
    desc.title = "Lanternvale";
    desc.width = int(kWindowWidth);
    desc.height = int(kWindowHeight);
    window = windows.CreateWindow(desc);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetGlSurface(), nullptr);
    window->Show();
    Pump();
    api = gfx::CreateGlApi(window);
  }
  void TearDown() override {
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
    if (window != nullptr) plat::CurrentWindowSystem().DestroyWindow(window);
    if (s_installed) plat::CurrentWindowSystem().Close();
  }
  void Pump() {
    plat::WindowEvent event;
    for (int i = 0; i < 20; ++i) {
      while (plat::CurrentWindowSystem().TakeEvent(&event)) {
      }
      SDL_Delay(5);
    }
  }
  void MakeDevice(gfx::u32 interval) {
    gfx::PresentParameters parameters = GlTestParameters(kWindowWidth, kWindowHeight, interval);
    ASSERT_EQ(api->CreateDevice(0, gfx::kDEVTYPE_HAL, window, 0, &parameters, &device), gfx::kOK);
  }
  // What the X server shows in the window the device draws into.
  std::vector<gfx::u8> WindowPixels() { return ReadWindowPixels(SDL_GL_GetCurrentWindow(), kWindowWidth, kWindowHeight); }

  static VirtualDisplay* s_display;
  static bool s_installed;
  plat::Window* window = nullptr;
  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
};

VirtualDisplay* GlWindow::s_display = nullptr;
bool GlWindow::s_installed = false;

TEST_F(GlWindow, TheDeviceDrawsIntoTheWindowTheRightWayUp) {
  gfx::Caps caps{};
  ASSERT_EQ(api->GetDeviceCaps(0, gfx::kDEVTYPE_HAL, &caps), gfx::kOK);
  EXPECT_GE(caps.pixelShaderVersion, 0xFFFF0300u);
  char description[512] = {};
  ASSERT_EQ(api->GetAdapterDescription(0, description), gfx::kOK);
  EXPECT_STRNE(description, "OpenGL");  // the window's renderer was named
  ASSERT_NO_FATAL_FAILURE(MakeDevice(gfx::kPRESENT_INTERVAL_IMMEDIATE));
  EXPECT_EQ(device->TestCooperativeLevel(), gfx::kOK);
  gfx::Font9* font = nullptr;
  gfx::Sprite* sprite = nullptr;
  ASSERT_EQ(device->CreateFont(18, 0, 400, 1, false, 1, 0, 0, 0, "arial", &font), gfx::kOK);
  ASSERT_EQ(device->CreateSprite(&sprite), gfx::kOK);
  ASSERT_EQ(device->Clear(0xFF336699u), gfx::kOK);
  // Text in the top left only: a window shown upside down differs.
  gfx::Rect topLeft = {4, 4, 316, 176};
  font->DrawText(sprite, "Lanternvale", -1, &topLeft, gfx::kDT_NOCLIP, 0xFFFFFFFFu);
  ASSERT_EQ(device->Present(), gfx::kOK);
  font->Release();
  sprite->Release();

  std::vector<gfx::u8> presented(size_t(kWindowWidth) * kWindowHeight * 4);
  ASSERT_EQ(device->ReadPresentedFrame(presented.data(), kWindowWidth, kWindowHeight), gfx::kOK);
  const std::vector<gfx::u8> shown = WindowPixels();
  ASSERT_EQ(shown.size(), presented.size());
  size_t different = 0, bright = 0;
  for (size_t i = 0; i < shown.size(); i += 4) {
    if (shown[i] != presented[i] || shown[i + 1] != presented[i + 1] || shown[i + 2] != presented[i + 2])
      ++different;
    if (shown[i] > 0xC0) ++bright;
  }
  EXPECT_EQ(different, 0u);
  EXPECT_GT(bright, 0u);
  // The corner opposite the text is the clear colour.
  const size_t last = shown.size() - 4;
  EXPECT_EQ(shown[last], 0x33);
  EXPECT_EQ(shown[last + 1], 0x66);
  EXPECT_EQ(shown[last + 2], 0x99);
}

// The presented frame (what the program saves as its picture) sampled
// bilinearly at the centre of each of width x height pixels, as the
// window's stretch samples it.
std::vector<gfx::u8> Scaled(const std::vector<gfx::u8>& frame, gfx::u32 frameWidth, gfx::u32 frameHeight,
                            gfx::u32 width, gfx::u32 height) {
  std::vector<gfx::u8> out(size_t(width) * height * 4);
  auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, int(frameWidth) - 1);
    y = std::clamp(y, 0, int(frameHeight) - 1);
    return float(frame[(size_t(y) * frameWidth + size_t(x)) * 4 + size_t(c)]);
  };
  for (gfx::u32 y = 0; y < height; ++y)
    for (gfx::u32 x = 0; x < width; ++x) {
      const float u = (float(x) + 0.5f) * float(frameWidth) / float(width) - 0.5f;
      const float v = (float(y) + 0.5f) * float(frameHeight) / float(height) - 0.5f;
      const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
      const float fx = u - float(x0), fy = v - float(y0);
      for (int c = 0; c < 4; ++c) {
        const float top = at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx;
        const float bottom = at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx;
        out[(size_t(y) * width + x) * 4 + size_t(c)] = gfx::u8(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  return out;
}

TEST_F(GlWindow, TheWindowShowsTheWholePresentedFrameScaledToItsSize) {
  // A back buffer of another size than the window, windowed and after the
  // window went full screen (on a bare X server no window manager resizes
  // it): the window shows the whole frame, stretched, never a part of it.
  constexpr gfx::u32 kFrameWidth = 480, kFrameHeight = 270;
  gfx::PresentParameters parameters = GlTestParameters(kFrameWidth, kFrameHeight);
  ASSERT_EQ(api->CreateDevice(0, gfx::kDEVTYPE_HAL, window, 0, &parameters, &device), gfx::kOK);
  // A smooth picture: an 8 x 8 texture of distinct colours stretched over
  // the back buffer.
  gfx::Texture9* picture = nullptr;
  ASSERT_EQ(device->CreateTexture(gfx::kTEXKIND_2D, 8, 8, 1, 1, 0, gfx::kFMT_A8R8G8B8, gfx::kPOOL_MANAGED, &picture),
            gfx::kOK);
  std::vector<gfx::u8> texels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) texels.insert(texels.end(), {gfx::u8(x * 36), gfx::u8((x + y) * 18), gfx::u8(y * 36), 255});
  ASSERT_EQ(picture->Upload(0, 0, texels.data(), gfx::u32(texels.size())), gfx::kOK);
  gfx::Surface* back = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &back), gfx::kOK);

  for (const bool fullScreen : {false, true}) {
    if (fullScreen) {
      window->SetFullScreen(true);
      Pump();
    }
    ASSERT_EQ(device->StretchRect(picture, back), gfx::kOK);
    ASSERT_EQ(device->Present(), gfx::kOK);
    std::vector<gfx::u8> frame(size_t(kFrameWidth) * kFrameHeight * 4);
    ASSERT_EQ(device->ReadPresentedFrame(frame.data(), kFrameWidth, kFrameHeight), gfx::kOK);
    unsigned width = 0, height = 0;
    ASSERT_TRUE(ServerWindowSize(SDL_GL_GetCurrentWindow(), &width, &height));
    EXPECT_EQ(width, fullScreen ? 640u : kWindowWidth);
    EXPECT_EQ(height, fullScreen ? 480u : kWindowHeight);
    const std::vector<gfx::u8> shown = ReadWindowPixels(SDL_GL_GetCurrentWindow(), width, height);
    ASSERT_EQ(shown.size(), size_t(width) * height * 4);
    const std::vector<gfx::u8> expected = Scaled(frame, kFrameWidth, kFrameHeight, width, height);
    size_t different = 0;
    for (size_t i = 0; i < shown.size(); i += 4)
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(int(shown[i + c]) - int(expected[i + c])) > 2) {
          ++different;
          break;
        }
    EXPECT_LE(different, shown.size() / 4 / 1000) << (fullScreen ? "full screen" : "windowed") << ", " << width
                                                   << "x" << height;
  }
  back->Release();
  picture->Release();
}

TEST_F(GlWindow, IntervalOneIsPacedWhenTheDriverKeepsNoInterval) {
  ASSERT_NO_FATAL_FAILURE(MakeDevice(gfx::kPRESENT_INTERVAL_ONE));
  // Either the driver waits for the retrace or the device paces to 60 Hz:
  // five presents take at least four refresh periods.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(device->Present(), gfx::kOK);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(60));
}

TEST_F(GlWindow, AWindowClosedBeforeTheDeviceIsReleasedLeavesTheDeviceWorking) {
  ASSERT_NO_FATAL_FAILURE(MakeDevice(gfx::kPRESENT_INTERVAL_IMMEDIATE));
  // The application destroys its window on close, then shuts down.
  plat::CurrentWindowSystem().DestroyWindow(window);
  window = nullptr;
  EXPECT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  EXPECT_EQ(device->Present(), gfx::kOK);
  device->Release();
  device = nullptr;
}

TEST(GlHeadlessWindow, AWindowWithoutAnOpenGlSurfaceRendersOffscreen) {
  plat::WindowDesc desc;
  desc.width = int(kWindowWidth);
  desc.height = int(kWindowHeight);
  plat::HeadlessWindow window(desc);
  gfx::Api* api = gfx::CreateGlApi(&window);
  gfx::PresentParameters parameters{};
  parameters.backBufferWidth = kWindowWidth;
  parameters.backBufferHeight = kWindowHeight;
  parameters.windowed = 1;
  parameters.presentationInterval = gfx::kPRESENT_INTERVAL_IMMEDIATE;
  gfx::Device* device = nullptr;
  ASSERT_EQ(api->CreateDevice(0, gfx::kDEVTYPE_HAL, &window, 0, &parameters, &device), gfx::kOK);
  EXPECT_EQ(device->Clear(0xFF102030u), gfx::kOK);
  EXPECT_EQ(device->Present(), gfx::kOK);
  std::vector<gfx::u8> pixels(size_t(kWindowWidth) * kWindowHeight * 4);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), kWindowWidth, kWindowHeight), gfx::kOK);
  EXPECT_EQ(pixels[0], 0x10);
  EXPECT_EQ(pixels[2], 0x30);
  device->Release();
  api->Release();
}

}  // namespace
