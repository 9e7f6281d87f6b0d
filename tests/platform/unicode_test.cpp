/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions: round trips, replacement of
 * ill-formed input, short buffers and explicit lengths. Two helpers do a measuring call and then a
 * converting call, so each use also checks that both report the same length. The small-buffer and
 * length tests call the converters directly, because there the capacity itself matters.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first call has no buffer and only measures. The extra unit leaves room for the terminator,
// which the returned length does not count, and the final resize cuts it off.
std::u16string ToUtf16(const std::string& text) {
  std::size_t n = plat::Utf8ToUtf16(text.data(), text.size(), nullptr, 0);
  std::u16string out(n + 1, u'\0');
  EXPECT_EQ(plat::Utf8ToUtf16(text.data(), text.size(), out.data(), out.size()), n);
  out.resize(n);
  return out;
}

// Measures, converts and trims in the same way, counting bytes.
std::string ToUtf8(const std::u16string& text) {
  std::size_t n = plat::Utf16ToUtf8(text.data(), text.size(), nullptr, 0);
  std::string out(n + 1, '\0');
  EXPECT_EQ(plat::Utf16ToUtf8(text.data(), text.size(), out.data(), out.size()), n);
  out.resize(n);
  return out;
}

}  // namespace

TEST(Unicode, WellFormedTextRoundTripsIncludingCharactersOutsideTheBasicPlane) {
  // Some literals are split, as in "\x9F" "e", because a hex escape takes in every hex digit that
  // follows it.
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"Lanternvale", u"Lanternvale"},
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x8E\x83!", u"\U0001F383!"},          // jack-o'-lantern
      {"\xF0\x90\x80\x80", u"\U00010000"},            // first above the plane
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},            // last code point
      {"a\xF0\x9F\x8D\xAC\xF0\x9F\x8D\xAC" "b", u"a\U0001F36C\U0001F36Cb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // A character outside the plane is a surrogate pair.
  EXPECT_EQ(ToUtf16("\xF0\x9F\x8E\x83"), (std::u16string{char16_t(0xD83C), char16_t(0xDF83)}));
}

TEST(Unicode, IllFormedUtf8BecomesOneReplacementPerMaximalPiece) {
  // A lead byte and the continuations that may legally follow it form one piece, so E2 82 before
  // "x" gives a single U+FFFD. In E0 80 AF the 80 may not follow E0, so the three bytes are
  // replaced one by one.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\x80", u"\uFFFD"},                             // stray continuation
      {"a\xBF\xBF" "b", u"a\uFFFD\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                   // overlong '/'
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},         // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},         // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xFF" "x", u"\uFFFDx"},
      {"\xE2\x82" "x", u"\uFFFDx"},                    // cut short: one piece
      {"\xF0\x9F\x8E", u"\uFFFD"},                     // cut short at the end
      {"\xE2\x82\xE2\x82\xAC", u"\uFFFD\u20AC"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf16(c.utf8), c.utf16);
}

TEST(Unicode, UnpairedSurrogatesBecomeReplacementCharacters) {
  // EF BF BD is U+FFFD in UTF-8. In the last case the first D83C is followed by another high
  // surrogate and stands alone, while the second still pairs with DF83.
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {std::u16string{char16_t(0xD800)}, "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), u'a'}, "\xEF\xBF\xBD" "a"},
      {std::u16string{char16_t(0xD83C), u'a'}, "\xEF\xBF\xBD" "a"},
      {std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDF83)},
       "\xEF\xBF\xBD\xF0\x9F\x8E\x83"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
}

TEST(Unicode, SmallBuffersGetTheLongestWholeCharacterPrefixAndATerminator) {
  // "a€🎃": 1 + 1 + 2 units, 1 + 3 + 4 bytes.
  const char* utf8 = "a\xE2\x82\xAC\xF0\x9F\x8E\x83";
  char16_t wide[8];
  // Capacity includes the terminator. At 4 units the pair would need 2 + 2 + 1 = 5, so it is
  // dropped whole, not cut in half.
  struct Case {
    std::size_t capacity;
    std::u16string kept;
  } cases[] = {{1, u""}, {2, u"a"}, {3, u"a\u20AC"}, {4, u"a\u20AC"}, {5, u"a\u20AC\U0001F383"}};
  for (const Case& c : cases) {
    // The result is the length of the full conversion, not of the part kept, so a caller can
    // detect truncation.
    EXPECT_EQ(plat::Utf8ToUtf16(utf8, plat::kNullTerminated, wide, c.capacity), 4u);
    EXPECT_EQ(std::u16string(wide), c.kept) << c.capacity;
  }

  const char16_t* text = u"a\u20AC\U0001F383";
  char narrow[16];
  // In bytes, the three-byte euro sign needs 1 + 3 + 1 = 5, and the last character 1 + 3 + 4 + 1 =
  // 9.
  struct Case8 {
    std::size_t capacity;
    std::string kept;
  } cases8[] = {{1, ""}, {4, "a"}, {5, "a\xE2\x82\xAC"}, {8, "a\xE2\x82\xAC"},
                {9, "a\xE2\x82\xAC\xF0\x9F\x8E\x83"}};
  for (const Case8& c : cases8) {
    EXPECT_EQ(plat::Utf16ToUtf8(text, plat::kNullTerminated, narrow, c.capacity), 8u);
    EXPECT_EQ(std::string(narrow), c.kept) << c.capacity;
  }
}

TEST(Unicode, ExplicitLengthsConvertEmbeddedZerosAndStopAtTheLength) {
  EXPECT_EQ(ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  // Filled with "x" so that a terminator that was not written would show.
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(plat::Utf8ToUtf16("abc", 2, wide, 4), 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  // A null source with the null-terminated length counts as empty text: zero is returned and the
  // terminator is still written.
  EXPECT_EQ(plat::Utf8ToUtf16(nullptr, plat::kNullTerminated, wide, 4), 0u);
  EXPECT_EQ(wide[0], u'\0');
}
