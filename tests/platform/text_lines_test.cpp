#include "platform/gfx/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every character is 10 wide.
float Ten(char, const void*) { return 10.0f; }

struct Case {
  const char* text;
  gfx::s32 count;
  gfx::u32 format;
  float width;
  std::vector<std::string> lines;
};

TEST(TextLines, LinesBreakAtLineFeedsAndBetweenWordsThatPassTheWidth) {
  const gfx::u32 wrap = gfx::kDT_WORDBREAK | gfx::kDT_NOCLIP;
  const Case cases[] = {
      {"one two three", -1, wrap, 75.0f, {"one two", "three"}},
      {"one two three", -1, gfx::kDT_NOCLIP, 75.0f, {"one two three"}},
      {"a\nb c", -1, 0, 0.0f, {"a", "b c"}},
      // A word exactly as wide as the line still fits.
      {"ab cd ef", -1, wrap, 50.0f, {"ab cd", "ef"}},
      // A word wider than the line is not split: it stands alone.
      {"tiny enormousword end", -1, wrap, 55.0f, {"tiny", "enormousword", "end"}},
      {"enormousword", -1, wrap, 55.0f, {"enormousword"}},
      // The spaces at a break go, leading ones of the text stay.
      {"ab   cd", -1, wrap, 40.0f, {"ab", "cd"}},
      {"  ab cd", -1, wrap, 100.0f, {"  ab cd"}},
      // Trailing spaces past the edge add no empty line.
      {"ab cd   ", -1, wrap, 50.0f, {"ab cd"}},
      {"aaaa bbbb\ncc", -1, wrap, 50.0f, {"aaaa", "bbbb", "cc"}},
      {"a b", -1, wrap, 0.0f, {"a", "b"}},
      {"", -1, wrap, 50.0f, {""}},
      {"\n", -1, wrap, 50.0f, {"", ""}},
      {"abc def", 3, wrap, 50.0f, {"abc"}},
      // Characters outside printable ASCII draw as '?', one per sequence,
      // also one cut short by the count.
      {"a\xC3\xA9" "b\t", -1, 0, 0.0f, {"a?b?"}},
      {"a\xC3\xA9", 2, 0, 0.0f, {"a?"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gfx::SplitTextLines(c.text, c.count, c.format, c.width, &Ten, nullptr), c.lines)
        << '"' << c.text << "\" in " << c.width;
  }
}

TEST(TextLines, NullTextIsOneEmptyLine) {
  EXPECT_EQ(gfx::SplitTextLines(nullptr, -1, gfx::kDT_WORDBREAK, 10.0f, &Ten, nullptr),
            std::vector<std::string>{""});
}

}  // namespace
