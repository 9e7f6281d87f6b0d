/*
 * Compares RGBA pixels with a PNG on disk, or writes that PNG when the update variable is set. The
 * by-name entry only builds the path and hands over to the by-path one, which does the work and
 * reports through gtest.
 */
#include "tests/render/gl/reference_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <stb_image.h>
#include <stb_image_write.h>

void ExpectMatchesReference(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                            const char* name) {
  const std::string reference = std::string(KW_RENDER_REFERENCE_DIR) + "/" + name + ".png";
  ExpectMatchesReferenceFile(pixels, width, height, reference.c_str(), name);
}

void ExpectMatchesReferenceFile(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                                const char* path, const char* name) {
  // The loops below index by width and height, so a wrong buffer size has to end the function
  // here.
  ASSERT_EQ(pixels.size(), size_t(width) * height * 4);
  const std::string reference = path;
  // Only the variable's presence counts; its value is not read.
  if (std::getenv("KW_UPDATE_RENDER_REFERENCES") != nullptr) {
    ASSERT_NE(stbi_write_png(reference.c_str(), int(width), int(height), 4, pixels.data(), int(width) * 4), 0);
    return;
  }
  int readWidth = 0, readHeight = 0, channels = 0;
  stbi_uc* expected = stbi_load(reference.c_str(), &readWidth, &readHeight, &channels, 4);
  ASSERT_NE(expected, nullptr) << "missing reference " << reference;
  if (readWidth != int(width) || readHeight != int(height)) {
    // FAIL returns from the function, so the picture is freed first.
    stbi_image_free(expected);
    FAIL() << name << ": the reference is " << readWidth << " x " << readHeight;
  }
  std::vector<std::uint8_t> difference(pixels.size(), 0);
  size_t close = 0;
  int worst = 0;
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    int largest = 0;
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(int(pixels[i * 4 + c]) - int(expected[i * 4 + c]));
      largest = std::max(largest, d);
      // Differences are drawn eight times as strong, so 3 shows as 24 and 32 or more as full 255.
      // Alpha counts in `largest` but is not drawn.
      if (c < 3) difference[i * 4 + c] = std::uint8_t(std::min(255, d * 8));
    }
    difference[i * 4 + 3] = 255;
    if (largest <= 2) ++close;
    worst = std::max(worst, largest);
  }
  stbi_image_free(expected);
  // Whole-number form of 99.9 %: of 640 x 480 = 307200 pixels, up to 307 may miss the tolerance.
  const bool ok = close * 1000 >= size_t(width) * height * 999 && worst <= 48;
  if (!ok) {
    const std::string actual = std::string(name) + ".actual.png";
    const std::string diff = std::string(name) + ".difference.png";
    stbi_write_png(actual.c_str(), int(width), int(height), 4, pixels.data(), int(width) * 4);
    stbi_write_png(diff.c_str(), int(width), int(height), 4, difference.data(), int(width) * 4);
  }
  EXPECT_TRUE(ok) << name << ": " << close << " of " << width * height << " pixels close, worst " << worst;
}
