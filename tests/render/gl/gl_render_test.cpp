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

#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/gl/gl_api.h"
#include "tests/render/gl/gl_test_device.h"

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

// Compares with the reference: at least 99.9 % of the pixels within 2 per
// channel and none beyond 48. A failure writes the actual picture and the
// difference beside the test.
void ExpectMatchesReference(const std::vector<gfx::u8>& pixels, const char* name) {
  const std::string reference = std::string(KW_RENDER_REFERENCE_DIR) + "/" + name + ".png";
  if (std::getenv("KW_UPDATE_RENDER_REFERENCES") != nullptr) {
    ASSERT_NE(stbi_write_png(reference.c_str(), int(kWidth), int(kHeight), 4, pixels.data(), int(kWidth) * 4), 0);
    return;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* expected = stbi_load(reference.c_str(), &width, &height, &channels, 4);
  ASSERT_NE(expected, nullptr) << "missing reference " << reference;
  ASSERT_EQ(width, int(kWidth));
  ASSERT_EQ(height, int(kHeight));
  std::vector<gfx::u8> difference(pixels.size(), 0);
  size_t close = 0;
  int worst = 0;
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    int largest = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(int(pixels[i * 4 + c]) - int(expected[i * 4 + c]));
      largest = std::max(largest, d);
      if (c < 3) difference[i * 4 + c] = gfx::u8(std::min(255, d * 8));
    }
    difference[i * 4 + 3] = 255;
    if (largest <= 2) ++close;
    worst = std::max(worst, largest);
  }
  stbi_image_free(expected);
  const bool ok = close * 1000 >= size_t(kWidth) * kHeight * 999 && worst <= 48;
  if (!ok) {
    const std::string actual = std::string(name) + ".actual.png";
    const std::string diff = std::string(name) + ".difference.png";
    stbi_write_png(actual.c_str(), int(kWidth), int(kHeight), 4, pixels.data(), int(kWidth) * 4);
    stbi_write_png(diff.c_str(), int(kWidth), int(kHeight), 4, difference.data(), int(kWidth) * 4);
  }
  EXPECT_TRUE(ok) << name << ": " << close << " of " << kWidth * kHeight << " pixels close, worst " << worst;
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

}  // namespace
