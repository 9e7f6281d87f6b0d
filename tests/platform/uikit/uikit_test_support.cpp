/*
 * Reads font files and compares rendered RGBA pictures with stored PNGs, using private static
 * copies of the stb image reader and writer. A comparison either rewrites the reference or counts
 * differing pixels and saves pictures of a mismatch.
 */
#include "tests/platform/uikit/uikit_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace uikit_test {

// A file that can't be opened gives an empty vector, which callers test for.
std::vector<uint8_t> LiberationFace(const char* file) {
  std::ifstream in(std::string("/usr/share/fonts/truetype/liberation2/") + file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectMatchesReference(const std::vector<uint8_t>& rgba, int width, int height, const char* name) {
  const std::string reference = std::string(KW_SOURCE_DIR) + "/tests/platform/uikit/reference/" + name + ".png";
  const char* update = std::getenv("KW_UPDATE_RENDER_REFERENCES");
  // Only the exact value "1" rewrites the reference; nothing is compared on that run.
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_NE(stbi_write_png(reference.c_str(), width, height, 4, rgba.data(), width * 4), 0) << reference;
    return;
  }
  int w = 0, h = 0, comp = 0;
  stbi_uc* expected = stbi_load(reference.c_str(), &w, &h, &comp, 4);
  ASSERT_NE(expected, nullptr) << "no reference picture " << reference;
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  // Starts at 255 so that the alpha bytes, which the loop leaves alone, stay opaque.
  std::vector<uint8_t> diff(rgba.size(), 255);
  size_t off = 0;
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(rgba[i * 4 + c]) - int(expected[i * 4 + c])));
    if (worst > 2) ++off;
    // Magnified eightfold: a difference of 3 shows as 24, and 32 or more as white.
    for (int c = 0; c < 3; ++c) diff[i * 4 + c] = static_cast<uint8_t>(std::min(255, worst * 8));
  }
  stbi_image_free(expected);
  // For 320 by 200, 64 differing pixels pass and 65 fail.
  if (off * 1000 > pixels) {
    stbi_write_png((std::string(name) + ".actual.png").c_str(), width, height, 4, rgba.data(), width * 4);
    stbi_write_png((std::string(name) + ".diff.png").c_str(), width, height, 4, diff.data(), width * 4);
    ADD_FAILURE() << name << ": " << off << " of " << pixels << " pixels differ by more than 2";
  }
}

}  // namespace uikit_test
