// The debug text style record, and the debug text wrap on the recording
// null device, whose font measures a character as half its height: a
// 20-pixel font's "5" is 10 pixels wide.
#include "render/scene/debug_text_wrap.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "render/device/font_manager.h"
#include "render/scene/scene_graph.h"
#include "tests/render/device/device_fixture.h"
#include "tests/support/out_of_memory_fixture.h"

namespace {

// Keeps the font it makes in a member, so that it is destroyed even when an assertion ends the
// test early.
class DebugTextWrapTest : public DeviceTest {
protected:
  // Gives null when the device cannot be made, so each test asserts on the result before it wraps
  // anything.
  Font* MakeFont(s32 height) {
    if (Make(1280, 720) == nullptr) return nullptr;
    font = GraphicsManager::Get()->GetFontManager()->CreateFont(height);
    return font;
  }
  void TearDown() override {
    // The font goes back through the graphics manager, so this has to come before the base class's
    // teardown.
    if (font != nullptr) GraphicsManager::Get()->GetFontManager()->DestroyFont(&font);
    DeviceTest::TearDown();
  }
  Font* font = nullptr;
};

std::string Without(const std::string& text, char c) {
  std::string out;
  for (char k : text)
    if (k != c) out.push_back(k);
  return out;
}

// Counts the characters between line feeds; a line feed sets the run back to 0 and is not counted
// itself.
size_t LongestLine(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '\n' ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

class DebugTextStyle : public OutOfMemoryFixture {
protected:
  void TearDown() override {
    // The record is reached through a global getter and would outlive the test; the next one
    // expects to find none.
    DestroyDebugFontRecord();
    OutOfMemoryFixture::TearDown();
  }
};

}  // namespace

TEST_F(DebugTextStyle, ANewStyleIsWhiteWithoutAFontAndIsCountedAsMiscellaneous) {
  ASSERT_EQ(GetDebugFontRecord(), nullptr);
  // Taken before the first create call and compared after the second, so a rise of exactly 1 also
  // shows that the second call added no allocation.
  const MemTagSnapshot before = TakeMemTagSnapshot();
  DebugFontRecord* record = CreateDebugFontRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(CreateDebugFontRecord(), record);  // made once
  EXPECT_EQ(TakeMemTagSnapshot().count[kMEMTAG_TitleMisc], before.count[kMEMTAG_TitleMisc] + 1);
  EXPECT_EQ(record->font, nullptr);
  for (f32 channel : record->color) EXPECT_EQ(channel, 1.0f);
  EXPECT_EQ(s_handlerCalls, 0);
}

TEST_F(DebugTextStyle, AFailedAllocationRunsTheHandlerAndLeavesNoStyle) {
  // Failures are injected around the create call only and switched off before the checks that
  // follow.
  MemInjectFailures(0, 1);
  EXPECT_EQ(CreateDebugFontRecord(), nullptr);
  MemInjectFailures(0, 0);
  EXPECT_EQ(GetDebugFontRecord(), nullptr);
  EXPECT_EQ(s_handlerCalls, 1);
}

TEST(DebugTextWrap, WithoutAFontSystemTheTextStaysAndTheHeightIsZero) {
  String text("a line much longer than any width it could be given here");
  EXPECT_EQ(WrapDebugText(nullptr, text, 30), 0);
  EXPECT_STREQ(text.CStr(), "a line much longer than any width it could be given here");
}

TEST_F(DebugTextWrapTest, LinesBreakAtTheirLastSpaceOnceTheyHoldTheLimit) {
  ASSERT_NE(MakeFont(20), nullptr);
  const std::string words = "abcde abcde abcde abcde abcde";  // 29 characters
  struct Case {
    const char* what;
    std::string text;
    u32 width;
    std::string wrapped;
    s32 height;
  };
  // In the first case the limit of 33 falls inside the sixth word, so the line breaks at the space
  // after 29 characters. In "ab " plus 40 c's the space is again the last one within the limit;
  // the c's then have no space and are cut after 33, leaving 7, which makes three lines of 20
  // pixels.
  const Case cases[] = {
      // 300 / (10 - 1) = 33 characters a line.
      {"two lines of five words", words + " " + words, 300, words + "\n" + words, 40},
      {"exactly the limit stays", std::string(33, 'a'), 300, std::string(33, 'a'), 20},
      {"one past the limit without a space", std::string(34, 'a'), 300,
       std::string(33, 'a') + "\n" + "a", 40},
      {"a line feed restarts the count", std::string(30, 'a') + "\n" + std::string(30, 'b'), 300,
       std::string(30, 'a') + "\n" + std::string(30, 'b'), 40},
      {"a long word after a short one", "ab " + std::string(40, 'c'), 300,
       "ab\n" + std::string(33, 'c') + "\n" + std::string(7, 'c'), 60},
      {"a space at the limit breaks there", std::string(33, 'a') + " b", 300, std::string(33, 'a') + "\nb", 40},
      {"the empty text is one line", "", 300, "", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    String text(c.text.c_str());
    EXPECT_EQ(WrapDebugText(font, text, c.width), c.height);
    EXPECT_EQ(std::string(text.CStr()), c.wrapped);
  }
}

// Taking one pixel off the digit's width, as in the 300 / (10 - 1) above, would leave a divisor of
// 0 here. The expected break after four characters corresponds to 4 / 1, and two lines of a
// 2-pixel font are 4 pixels high.
TEST_F(DebugTextWrapTest, AOnePixelDigitStillDividesTheWidth) {
  ASSERT_NE(MakeFont(2), nullptr);  // "5" is 1 pixel wide
  String text("abcdef");
  EXPECT_EQ(WrapDebugText(font, text, 4), 2 * 2);
  EXPECT_STREQ(text.CStr(), "abcd\nef");
}

TEST_F(DebugTextWrapTest, AwkwardTextsAndWidthsEndKeepEveryCharacterAndGiveAHeight) {
  ASSERT_NE(MakeFont(20), nullptr);
  // Covers no text, only spaces, only line feeds, one very long word, and a mix of growing gaps, a
  // long word and an empty line.
  const std::string texts[] = {"", std::string(80, ' '), std::string(12, '\n'), std::string(10000, 'w'),
                               "a b  c   d    e" + std::string(50, 'f') + " g\n\nh"};
  for (const std::string& original : texts) {
    for (u32 width : {0u, 1u, 300u}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", length " + std::to_string(original.size()));
      String text(original.c_str());
      const s32 height = WrapDebugText(font, text, width);
      const std::string wrapped(text.CStr());
      // Only spaces become line feeds and only line feeds are added.
      EXPECT_EQ(Without(Without(wrapped, '\n'), ' '), Without(Without(original, '\n'), ' '));
      // At 300 the limit is 33 as above. Widths 0 and 1 are narrower than one character, and there
      // a line still holds one, so the wrap has to move on instead of standing still.
      EXPECT_LE(LongestLine(wrapped), width == 300u ? 33u : 1u);
      size_t lines = 1;
      // Each comparison adds 0 or 1, so `lines` is one more than the number of line feeds and the
      // empty text counts as one line.
      for (char c : wrapped) lines += c == '\n';
      EXPECT_EQ(height, s32(20 * lines));
    }
  }
}
