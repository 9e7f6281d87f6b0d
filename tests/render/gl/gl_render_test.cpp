// The OpenGL device draws what it is asked: a cleared frame reads back as
// its colour, and debug text matches its reference picture. Run with
// KW_UPDATE_RENDER_REFERENCES=1 (scripts/update-render-references.sh) to
// write the references instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gl/gl_api.h"
#include "render/device/graphics_device.h"
#include "tests/render/gl/gl_test_device.h"
#include "tests/render/gl/reference_picture.h"

namespace {

constexpr gfx::u32 kWidth = 320;
constexpr gfx::u32 kHeight = 180;

class GlRender : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenOffscreenGlDevice(kWidth, kHeight, &api, &device));
  }
  void TearDown() override {
    if (device != nullptr) device->Release();
    if (api != nullptr) api->Release();
  }
  std::vector<gfx::u8> ReadBack() {
    std::vector<gfx::u8> pixels(size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(device->ReadPresentedFrame(pixels.data(), kWidth, kHeight), gfx::kOK);
    return pixels;
  }

  gfx::Api* api = nullptr;
  gfx::Device* device = nullptr;
};

void ExpectMatchesReference(const std::vector<gfx::u8>& pixels, const char* name) {
  ::ExpectMatchesReference(pixels, kWidth, kHeight, name);
}

TEST_F(GlRender, ClearedFrameReadsBackAsItsColourAfterPresent) {
  ASSERT_EQ(device->Clear(0xFF336699u), gfx::kOK);
  ASSERT_EQ(device->Present(), gfx::kOK);
  // What is drawn after the present does not change the presented frame.
  ASSERT_EQ(device->Clear(0xFF000000u), gfx::kOK);
  const std::vector<gfx::u8> pixels = ReadBack();
  size_t wrong = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] != 0x33 || pixels[i + 1] != 0x66 || pixels[i + 2] != 0x99 || pixels[i + 3] != 0xFF) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

TEST_F(GlRender, DebugTextMatchesItsReference) {
  gfx::Font9* font = nullptr;
  gfx::Sprite* sprite = nullptr;
  ASSERT_EQ(device->CreateFont(18, 0, 400, 1, false, 1, 0, 0, 0, "arial", &font), gfx::kOK);
  ASSERT_EQ(device->CreateSprite(&sprite), gfx::kOK);
  ASSERT_EQ(device->Clear(0xFF182028u), gfx::kOK);
  gfx::Rect topLeft = {8, 8, 312, 172};
  font->DrawText(sprite, "Lanternvale 0.1\nDebug text, top left", -1, &topLeft, gfx::kDT_NOCLIP, 0xFFFFFFFFu);
  gfx::Rect centre = {0, 0, 320, 180};
  font->DrawText(sprite, "Centred \xC3\xA9t\xC3\xA9", -1, &centre, gfx::kDT_NOCLIP | gfx::kDT_CENTER | gfx::kDT_VCENTER,
                 0xFFFFD040u);
  gfx::Rect bottomRight = {0, 0, 312, 172};
  font->DrawText(sprite, "bottom right", -1, &bottomRight, gfx::kDT_NOCLIP | gfx::kDT_RIGHT | gfx::kDT_BOTTOM,
                 0xC080FF80u);
  ASSERT_EQ(device->Present(), gfx::kOK);
  const std::vector<gfx::u8> pixels = ReadBack();
  font->Release();
  sprite->Release();
  ExpectMatchesReference(pixels, "debug_text");
}

TEST_F(GlRender, WordBrokenTextMatchesItsReference) {
  gfx::Font9* font = nullptr;
  gfx::Sprite* sprite = nullptr;
  ASSERT_EQ(device->CreateFont(18, 0, 400, 1, false, 1, 0, 0, 0, "arial", &font), gfx::kOK);
  ASSERT_EQ(device->CreateSprite(&sprite), gfx::kOK);
  ASSERT_EQ(device->Clear(0xFF182028u), gfx::kOK);
  const char* text = "The lantern keeps the vale in light";
  // Without the break the text stays on one line past the column.
  gfx::Rect line = {8, 8, 120, 172};
  EXPECT_EQ(font->DrawText(sprite, text, -1, &line, gfx::kDT_NOCLIP, 0xFF808080u), 18);
  gfx::Rect column = {8, 40, 120, 172};
  EXPECT_EQ(font->DrawText(sprite, text, -1, &column, gfx::kDT_NOCLIP | gfx::kDT_WORDBREAK, 0xFFFFFFFFu), 54);
  // Each broken line is centred in its column, the block sits at the bottom.
  gfx::Rect centred = {200, 0, 312, 172};
  EXPECT_EQ(font->DrawText(sprite, text, -1, &centred,
                           gfx::kDT_NOCLIP | gfx::kDT_WORDBREAK | gfx::kDT_CENTER | gfx::kDT_BOTTOM, 0xFFFFD040u),
            54);
  ASSERT_EQ(device->Present(), gfx::kOK);
  const std::vector<gfx::u8> pixels = ReadBack();
  font->Release();
  sprite->Release();
  ExpectMatchesReference(pixels, "word_break");
}

// An offscreen device asked for a size is drawn at that size when the api
// is given it as the offscreen display's mode; without one the desktop's
// closest mode wins (320 x 180 is nearest 640 x 480), and so does a size
// of zero.
TEST(GlOffscreenDisplay, TheAskedSizeIsTheOnlyModeOfAnOffscreenDisplay) {
  struct Case {
    gfx::u32 offscreenWidth, offscreenHeight;
    s32 askedWidth, askedHeight;
    s32 width, height;
    gfx::u32 modes;  // 0: the desktop's list, more than one
  } const cases[] = {
      {320, 180, 320, 180, 320, 180, 1},
      {640, 360, 1280, 720, 640, 360, 1},
      {0, 0, 320, 180, 640, 480, 0},
      {320, 0, 320, 180, 640, 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offscreenWidth) + "x" + std::to_string(c.offscreenHeight) + " asked " +
                 std::to_string(c.askedWidth) + "x" + std::to_string(c.askedHeight));
    gfx::Api* api = c.offscreenWidth != 0 || c.offscreenHeight != 0
                        ? gfx::CreateGlApi(nullptr, c.offscreenWidth, c.offscreenHeight)
                        : gfx::CreateGlApi(nullptr);
    const gfx::u32 count = api->GetAdapterModeCount(0, gfx::kFMT_X8R8G8B8);
    if (c.modes != 0)
      EXPECT_EQ(count, c.modes);
    else
      EXPECT_GT(count, 1u);
    s32 width = c.askedWidth, height = c.askedHeight;
    GraphicsDevice::PickClosestDisplayMode(api, &width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    api->Release();
  }
}

}  // namespace
