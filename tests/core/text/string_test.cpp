/*
 * Checks the string types and the free text functions: sizing and growth, tags, formatting,
 * wrapped constant text, UTF-8 conversion, splitting, path cutting, bounded copies and float
 * parsing. A string's Count includes the terminator and Length leaves it out, so "abc" has count 4
 * and length 3, while an empty string can have no storage at all. Many checks fix exact capacities
 * as well as texts, since the functions differ in whether they size exactly, grow with slack or
 * shrink.
 */
#include "core/text/string.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <string>

TEST(String, NewStringIsEmptyWithStringTag) {
  String s;
  // The count word holds the tag in its low 6 bits and the count above them, so a count of 0
  // leaves just the tag.
  EXPECT_EQ(s.CountWord(), u32(kMEMTAG_String));
  EXPECT_EQ(s.Data(), nullptr);
  EXPECT_STREQ(s.CStr(), "");
  EXPECT_EQ(s.Length(), 0u);
}

TEST(String, SetTextSizesExactlyAndNeverShrinks) {
  String s;
  s.SetText("abc");
  EXPECT_EQ(s.Count(), 4u);
  EXPECT_EQ(s.Capacity(), 4u);
  EXPECT_STREQ(s.CStr(), "abc");
  // Two places are needed and four are there, so the storage is kept.
  s.SetText("x");
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_EQ(s.Capacity(), 4u);
  EXPECT_STREQ(s.CStr(), "x");
  s.SetText("hello world", 5);
  EXPECT_EQ(s.Capacity(), 6u);
  EXPECT_STREQ(s.CStr(), "hello");
  // Part of its own text.
  s.SetText(s.CStr() + 2);
  EXPECT_STREQ(s.CStr(), "llo");
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    s.SetText("abc");
    // Empty and null texts give the storage up, unlike a merely shorter one.
    s.SetText(empty);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_STREQ(s.CStr(), "");
  }
}

TEST(String, AppendGrowsByTheArrayRule) {
  String s;
  s.AppendText("ab");
  EXPECT_EQ(s.Count(), 3u);
  EXPECT_EQ(s.Capacity(), 4u);
  s.AppendText("cdef", 2);
  EXPECT_STREQ(s.CStr(), "abcd");
  EXPECT_EQ(s.Capacity(), 8u);  // G(5)
  String t("XY");
  s.AppendString(t);
  EXPECT_STREQ(s.CStr(), "abcdXY");
  // Thirteen places are needed and eight are there, so the storage is reallocated while the source
  // still points into the old block.
  s.AppendText(s.CStr());  // its own text, across a reallocation
  EXPECT_STREQ(s.CStr(), "abcdXYabcdXY");
  EXPECT_STREQ(String::Concat(String("left "), String("right")).CStr(), "left right");
}

TEST(String, AssignKeepsTagAndCopyTakesTheSources) {
  String source(kMEMTAG_Level);
  source.SetText("level text");
  String target(kMEMTAG_Entity);
  target.SetText("a much longer text than the source");
  target.Assign(source);
  EXPECT_EQ(target.Tag(), kMEMTAG_Entity);
  // Assign sizes to the source, 10 characters and a terminator, even though the old storage was
  // larger; SetText would have kept it.
  EXPECT_EQ(target.Capacity(), source.Count());
  EXPECT_STREQ(target.CStr(), "level text");
  target.Assign(target);
  EXPECT_STREQ(target.CStr(), "level text");
  String copy = String::Copy(source);
  EXPECT_EQ(copy.Tag(), kMEMTAG_Level);
  EXPECT_EQ(copy.Capacity(), 11u);
  EXPECT_TRUE(String::Equals(copy, source));
}

TEST(String, EqualsComparesCountsFirst) {
  String none;
  String terminatorOnly;
  // Count 1 with a lone terminator reads as "" just like count 0, so EqualsText accepts both, but
  // Equals sees the differing counts.
  terminatorOnly.SetCount(1);
  terminatorOnly[0] = 0;
  EXPECT_FALSE(String::Equals(none, terminatorOnly));
  EXPECT_TRUE(none.EqualsText(""));
  EXPECT_TRUE(terminatorOnly.EqualsText(""));
  EXPECT_TRUE(String::Equals(String("abc"), String("abc")));
  EXPECT_FALSE(String::Equals(String("abc"), String("abd")));
}

TEST(String, FormattingGrowsFrom128ByHalves) {
  String s;
  std::string expected(300, 'x');
  // 300 characters need 301 places, so growth cannot stop at 288.
  s.Printf("%s", expected.c_str());
  EXPECT_EQ(s.Capacity(), 432u);  // 128, 192, 288, 432
  EXPECT_EQ(s.Count(), 301u);
  EXPECT_EQ(std::string(s.CStr()), expected);
  String small = String::Format("%d-%s", 42, "x");
  EXPECT_STREQ(small.CStr(), "42-x");
  EXPECT_EQ(small.Capacity(), 128u);
  EXPECT_EQ(small.Tag(), u32(kMEMTAG_String));
  // Output of exactly capacity - 1 characters fits.
  String edge;
  edge.Printf("%s", std::string(127, 'y').c_str());
  EXPECT_EQ(edge.Capacity(), 128u);
  // 128 characters need 129 places, one more than there are.
  edge.Printf("%s", std::string(128, 'y').c_str());
  EXPECT_EQ(edge.Capacity(), 192u);
}

TEST(String, FormattingIntoInlineRoomCutsTheOutput) {
  InlineString<16> s;
  s.Printf("%s", "a text much longer than sixteen characters");
  // Inline storage is not swapped for heap storage: 15 characters and the terminator stay.
  EXPECT_EQ(s.Capacity(), 16u);
  EXPECT_FALSE(s.OwnsStorage());
  EXPECT_STREQ(s.CStr(), "a text much lon");
  EXPECT_EQ(s.Count(), 16u);
  s.Printf("%d", 7);
  EXPECT_STREQ(s.CStr(), "7");
}

TEST(String, FormattingWhenGrowthFailsCutsTheOutput) {
  static int calls;
  calls = 0;
  OutOfMemoryHandler previous = GetOutOfMemoryHandler();
  SetOutOfMemoryHandler([] { ++calls; });
  String s;
  MemInjectFailures(1, 1);  // 128 succeeds, 192 fails
  s.Printf("%s", std::string(200, 'z').c_str());
  MemInjectFailures(0, 0);
  SetOutOfMemoryHandler(previous);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.Capacity(), 128u);
  // The 128 places already gained are kept and hold the first 127 characters.
  EXPECT_EQ(s.Length(), 127u);
}

TEST(String, WrappedTextIsCopiedBeforeAnyChange) {
  static const char kText[] = "wrapped";
  String s;
  s.WrapText(kText);
  // Seven letters and a terminator make count 8. A wrapped capacity word has its two top bits set
  // on top of the 8, so the bare word cannot be read as a size.
  EXPECT_EQ(s.CountWord(), (8u << 6) | kMEMTAG_String);
  EXPECT_EQ(s.CapacityWord(), 8u | 0xC0000000u);
  EXPECT_EQ(s.CStr(), kText);
  s.AppendText("!");
  EXPECT_STREQ(s.CStr(), "wrapped!");
  EXPECT_NE(s.Data(), kText);
  EXPECT_TRUE(s.OwnsStorage());
  String t;
  t.WrapText(kText);
  // One letter would fit the eight places, yet writing there would change the constant; the string
  // has to take storage of its own.
  t.SetText("w");
  EXPECT_STREQ(t.CStr(), "w");
  EXPECT_STREQ(kText, "wrapped");
  String u;
  u.WrapText(kText);
  u.Erase(0, 4);
  EXPECT_STREQ(u.CStr(), "ped");
  String v;
  v.WrapText(kText);
  v.Printf("%s", "formatted");
  EXPECT_STREQ(v.CStr(), "formatted");
  String w;
  w.WrapText(kText);
  w = String("abc");  // fits the wrapped room, but must not be written there
  EXPECT_STREQ(w.CStr(), "abc");
  w.WrapText(kText);
  w = t;
  EXPECT_STREQ(w.CStr(), "w");
  EXPECT_STREQ(kText, "wrapped");
}

TEST(String, EraseClampsAndTrims) {
  struct Case {
    const char* text;
    s32 position, n;
    const char* expected;
  } cases[] = {
      {"abcdef", 1, 2, "adef"},  {"abcdef", -5, 2, "cdef"}, {"abcdef", 4, 100, "abcd"},
      {"abcdef", 10, 1, "abcdef"}, {"abcdef", 0, 6, ""},      {"abcdef", 2, -1, "abcdef"},
  };
  for (const Case& c : cases) {
    String s(c.text);
    // A negative position becomes 0 with n unchanged, so -5, 2 removes "ab"; an n past the end
    // removes the rest, and a negative n removes nothing.
    s.Erase(c.position, c.n);
    EXPECT_STREQ(s.CStr(), c.expected) << c.text << " " << c.position << " " << c.n;
    EXPECT_EQ(s.Length(), std::strlen(c.expected));
  }
  // Trimming the storage after a large erase.
  String big(std::string(100, 'q').c_str());
  big.Erase(0, 95);
  // Five letters and a terminator remain, and the storage shrinks to them.
  EXPECT_EQ(big.Capacity(), 6u);
}

TEST(String, TrimRemovesSurroundingWhiteSpace) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{" \t\r\n a b \n", "a b"}, {"abc", "abc"}, {"   ", ""}, {"x  ", "x"}, {"\tx", "x"}};
  for (const Case& c : cases) {
    String s(c.text);
    s.Trim();
    EXPECT_STREQ(s.CStr(), c.expected) << c.text;
    EXPECT_EQ(s.Length(), std::strlen(c.expected));
  }
}

namespace {
std::string Joined(const Array<String>& list) {
  // The brackets make empty pieces visible.
  std::string out;
  for (const String& s : list) out += std::string("[") + s.CStr() + "]";
  return out;
}
}  // namespace

TEST(String, SplitCutsAtEverySeparator) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {{"a,,b,", "[a][][b]"}, {",a", "[][a]"}, {"", ""}, {"abc", "[abc]"}, {",", "[]"}};
  for (const Case& c : cases) {
    Array<String> list;
    String::Split(c.text, ',', list);
    // A separator at the end adds no empty piece, but one at the start or right after another
    // does.
    EXPECT_EQ(Joined(list), c.expected) << c.text;
    for (const String& s : list) EXPECT_EQ(s.Tag(), u32(kMEMTAG_String));
  }
}

TEST(String, SplitAnyStopsCuttingAtTheLimit) {
  struct Case {
    const char* text;
    u32 limit;
    const char* expected;
  } cases[] = {
      {"a b\tc d", 2, "[a][b][c d]"},
      {"a b\tc d", 0, "[a][b][c][d]"},
      {"a b", 1, "[a][b]"},
      {"a ", 1, "[a]"},
      {" a", 0, "[][a]"},
  };
  for (const Case& c : cases) {
    Array<String> list;
    // The limit counts cuts, not pieces: 2 leaves three pieces, the last with its separator
    // intact. 0 sets no limit.
    String::SplitAny(" \t", c.text, list, c.limit);
    EXPECT_EQ(Joined(list), c.expected) << c.text << " " << c.limit;
  }
}

TEST(String, ToLowerChangesOnlyAsciiCapitals) {
  // @ and [ are the ASCII neighbours of A and Z, so a range off by one would show.
  char text[] = "ABC xyz \xC9[@Z";
  String::ToLower(text);
  EXPECT_STREQ(text, "abc xyz \xC9[@z");
}

TEST(String, ArrayOfStringsCopiesAndFreesItsTexts) {
  // Both arrays are gone when the block ends, so the count must then be back where it began.
  s32 before = g_memTagStats[kMEMTAG_String].count.load();
  {
    Array<String> list;
    for (int i = 0; i < 20; ++i) list.PushBack(String::Format("item %d", i));
    Array<String> copy(list);
    EXPECT_STREQ(copy[19].CStr(), "item 19");
    list.RemoveAt(0);
    EXPECT_STREQ(list[0].CStr(), "item 1");
  }
  EXPECT_EQ(g_memTagStats[kMEMTAG_String].count.load(), before);
}

TEST(WString, SetTextAndAppendAsciiSizeExactly) {
  WString w;
  w.SetText(u"hello");
  EXPECT_EQ(w.Count(), 6u);
  EXPECT_EQ(w.Capacity(), 6u);
  w.SetText(u"hi");  // owned storage is resized exactly, also when shrinking
  EXPECT_EQ(w.Capacity(), 3u);
  // Bytes are widened without a sign: \xE9 becomes 0x00E9, not 0xFFE9.
  w.AppendAscii("\xE9!");
  EXPECT_EQ(w.Length(), 4u);
  EXPECT_EQ(w.Capacity(), 5u);
  EXPECT_EQ(w.CStr()[2], char16_t(0x00E9));
  EXPECT_EQ(w.CStr()[3], u'!');
  w.SetText(nullptr);
  EXPECT_EQ(w.Count(), 0u);
  EXPECT_EQ(w.CStr()[0], 0);
}

TEST(WString, Utf8RoundTripsExactly) {
  // ASCII, two-, three- and four-byte characters (the last as a surrogate pair).
  const char* utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const char16_t expected[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, u'z', 0};
  WString w;
  w.AppendUtf8(utf8);
  // Length counts 16-bit units: five characters, one of which takes two.
  ASSERT_EQ(w.Length(), 6u);
  EXPECT_EQ(w.Capacity(), 7u);
  EXPECT_EQ(std::memcmp(w.CStr(), expected, sizeof expected), 0);
  String back = w.ToUtf8();
  EXPECT_STREQ(back.CStr(), utf8);
  EXPECT_EQ(back.Tag(), u32(kMEMTAG_String));
  w.AppendUtf8("xyz", 2);
  w.AppendUtf8("ignored", 0);
  EXPECT_STREQ(w.ToUtf8().CStr(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80zxy");
  EXPECT_EQ(WString().ToUtf8().Count(), 0u);
}

TEST(WString, LongTextsConvertThroughTheHeap) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC\xC3\xA9";  // 200 units
  WString w;
  w.AppendUtf8(text.c_str());
  EXPECT_EQ(w.Length(), 200u);
  EXPECT_EQ(std::string(w.ToUtf8().CStr()), text);
  WString copy(w);
  EXPECT_TRUE(copy == w);
  EXPECT_EQ(copy.Capacity(), 201u);
}

TEST(TextFunctions, MemStrDupCopiesWithTheTag) {
  s32 before = g_memTagStats[kMEMTAG_File].count.load();
  char* copy = MemStrDup("dup me", kMEMTAG_File);
  EXPECT_STREQ(copy, "dup me");
  EXPECT_EQ(g_memTagStats[kMEMTAG_File].count.load() - before, 1);
  MemFree(copy);
  EXPECT_EQ(MemStrDup(nullptr, kMEMTAG_File), nullptr);
}

TEST(TextFunctions, SplitPathCutsAtTheLastSeparator) {
  char folder[64] = "untouched";
  char file[64] = "untouched";
  EXPECT_FALSE(SplitPath("plain.txt", folder, file));
  EXPECT_STREQ(folder, "untouched");
  EXPECT_TRUE(SplitPath("Data/Config\\boot.lua", folder, file));
  EXPECT_STREQ(folder, "Data/Config");
  EXPECT_STREQ(file, "boot.lua");
  EXPECT_TRUE(SplitPath("dir/", nullptr, file));
  EXPECT_STREQ(file, "");
}

TEST(TextFunctions, SplitPathPartsRecordsEachSlashWithinItsTable) {
  PathParts parts;
  EXPECT_TRUE(SplitPathParts("Data/Prototypes/a.proto", parts));
  // Two slashes give two offsets and three parts; the first part starts at 0 and has no entry.
  // Slashes become terminators, and the offsets here are 5 and 16.
  ASSERT_EQ(parts.count, 2u);
  EXPECT_STREQ(parts.text, "Data");
  EXPECT_STREQ(parts.text + parts.offsets[0], "Prototypes");
  EXPECT_STREQ(parts.text + parts.offsets[1], "a.proto");

  std::string many;
  for (int i = 0; i < 100; ++i) many += "x/";
  EXPECT_FALSE(SplitPathParts(many.c_str(), parts));
  EXPECT_EQ(parts.count, PathParts::kMaxOffsets);
  // The parts after the first start at 2, 4, 6 and so on, so the last entry is twice the table
  // size.
  EXPECT_EQ(parts.offsets[PathParts::kMaxOffsets - 1], 2 * PathParts::kMaxOffsets);

  std::string tooLong(400, 'a');
  EXPECT_FALSE(SplitPathParts(tooLong.c_str(), parts));
  EXPECT_EQ(std::strlen(parts.text), 259u);
}

TEST(TextFunctions, PrefixSuffixAndBoundedCopy) {
  EXPECT_TRUE(TextEndsWith(".dae", "mesh.dae"));
  // The suffix is longer than the text, so stepping back by its length would leave the text.
  EXPECT_FALSE(TextEndsWith(".dae", "dae"));
  EXPECT_TRUE(TextEndsWith("", "x"));
  EXPECT_TRUE(TextStartsWith("Data/", "Data/x"));
  EXPECT_FALSE(TextStartsWith("Data/", "Dat"));
  EXPECT_TRUE(TextStartsWith("", "x"));
  char buffer[4] = {'?', '?', '?', '?'};
  CopyTextBounded("abcdef", buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  CopyTextBounded("a", buffer, 4);
  EXPECT_STREQ(buffer, "a");
}

TEST(TextFunctions, ReplaceAllInAFixedBuffer) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    bool replaced;
    const char* expected;
  } cases[] = {
      {"a///b", "//", "/", true, "a/b"},
      {"Scenes/level.dae", "Scenes/", "", true, "level.dae"},
      {"x.dae", ".dae", ".LevelData", true, "x.LevelData"},
      {"abcabc", "b", "B", true, "aBcaBc"},
      {"none", "zz", "y", false, "none"},
      {"aaa", "a", "aa", true, "aaaaaa"},     // the replacement holds the pattern
      {"xaby", "ab", "abab", true, "xababy"},
  };
  for (const Case& c : cases) {
    char buffer[260];
    std::strcpy(buffer, c.text);
    // A replacement is searched again when it does not hold the pattern: "a///b" becomes "a//b"
    // and then "a/b". When it does hold it, as with "a" to "aa", the search has to go on behind
    // it, or it would not finish; "aaa" gives six letters.
    EXPECT_EQ(ReplaceAll(buffer, sizeof buffer, c.pattern, c.replacement), c.replaced) << c.text;
    EXPECT_STREQ(buffer, c.expected) << c.text;
  }
}

TEST(TextFunctions, ReplaceAllCutsAtTheBufferEnd) {
  char buffer[260];
  std::string text = std::string(240, 'p') + ".dae" + std::string(11, 't');  // 255 characters
  std::strcpy(buffer, text.c_str());
  EXPECT_TRUE(ReplaceAll(buffer, sizeof buffer, ".dae", ".LevelData"));
  // The full result would be 240 + 10 + 11 = 261 characters; 260 bytes hold 259 and a terminator,
  // so two of the closing letters are lost.
  EXPECT_EQ(std::strlen(buffer), 259u);
  EXPECT_EQ(std::string(buffer), std::string(240, 'p') + ".LevelData" + std::string(9, 't'));

  // The replacement itself passes the end.
  char small[8];
  std::strcpy(small, "ab.dae");
  EXPECT_TRUE(ReplaceAll(small, sizeof small, ".dae", ".LevelData"));
  EXPECT_STREQ(small, "ab.Leve");

  // A growing replacement that holds the pattern stops at the buffer's end.
  char grow[16] = "aaaa";
  EXPECT_TRUE(ReplaceAll(grow, sizeof grow, "a", "aaa"));
  EXPECT_EQ(std::strlen(grow), 12u);
}

TEST(ParseFloat, ReadsTheEngineDecimalForm) {
  struct Case {
    const char* text;
    f32 value;
    size_t consumed;
  } cases[] = {
      {"  -1.5e3x", -1500.0f, 8},
      {"12e", 12.0f, 2},
      {".", 0.0f, 0},
      {"", 0.0f, 0},
      {"-", 0.0f, 0},
      {"+2.5", 2.5f, 4},
      {"\t\n7", 7.0f, 3},
      {"1.25E-2;", 0.0125f, 7},
      {"5.", 5.0f, 2},
      {".5", 0.5f, 2},
      {"1.2.3", 1.2f, 3},
      {"3e+2", 300.0f, 4},
      {"4e-", 4.0f, 1},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(ParseFloat(c.text, &end), c.value) << c.text;
    // The consumed length includes leading white space. An exponent without digits is not taken,
    // so "12e" stops after 2 and "4e-" after 1; text without a number consumes nothing.
    EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
  }
  EXPECT_EQ(ParseFloat("42", nullptr), 42.0f);
}

TEST(ParseFloat, RoundsToTheNearestFloatFromEveryDigit) {
  // Each text against the C library's correctly rounded conversion: the
  // awkward ones are those a double-precision detour or a cut after ten
  // digits rounds the wrong way.
  const char* texts[] = {
      "0.005", "0.1", "1e-7", "3.14159265358979", "12345678901234", "0.99999999999999",
      "3.4028235e38", "3.40282357e38", "1.17549435e-38", "1.4e-45", "7.0064923e-46",
      "16777217", "16777217.00000000001", "33554434.999999999999", "8.589973e9", "1.00000017881393432617187499",
      "9.999999e-5", "4.9406564584124654e-324", "0.000000000000000000000000000000000000000000000000001e51",
  };
  for (const char* text : texts) {
    const char* end = nullptr;
    const f32 value = ParseFloat(text, &end);
    // 16777217 lies halfway between two floats and rounds to the even 16777216, but a nonzero
    // digit further on must lift it to 16777218; a double drops the tail of 16777217.00000000001
    // and would lose that.
    const f32 nearest = std::strtof(text, nullptr);
    EXPECT_EQ(std::memcmp(&value, &nearest, 4), 0) << text << " read as " << value;
    EXPECT_EQ(*end, 0) << text;
  }
  EXPECT_EQ(ParseFloat("0.005", nullptr), 0.005f);
}

TEST(ParseFloat, ReadsBackEveryFloatWrittenInFullOrShortestBitForBit) {
  std::mt19937 random(133);
  std::uniform_int_distribution<u32> bits;
  for (int i = 0; i < 10000; ++i) {
    u32 word = bits(random);
    f32 value;
    std::memcpy(&value, &word, 4);
    // Random words also form infinities and NaNs, which have no decimal digits to read back.
    if (!std::isfinite(value)) continue;
    // to_chars writes no terminator, so its range stops one byte short and a zero goes where the
    // digits ended.
    char nine[64], shortest[64];
    // Nine significant digits are enough to tell any two floats apart.
    std::snprintf(nine, sizeof nine, "%.9g", double(value));
    *std::to_chars(shortest, shortest + sizeof shortest - 1, value).ptr = 0;
    for (const char* text : {nine, shortest}) {
      const f32 back = ParseFloat(text, nullptr);
      u32 backWord;
      std::memcpy(&backWord, &back, 4);
      // Comparing words instead of floats also tells -0 from 0.
      ASSERT_EQ(backWord, word) << text;
    }
  }
}

TEST(ParseFloat, HugeExponentsSaturate) {
  EXPECT_TRUE(std::isinf(ParseFloat("1e600", nullptr)));
  EXPECT_GT(ParseFloat("1e600", nullptr), 0.0f);
  EXPECT_LT(ParseFloat("-1e99999999999", nullptr), 0.0f);
  EXPECT_TRUE(std::isinf(ParseFloat("-1e99999999999", nullptr)));
  EXPECT_EQ(ParseFloat("1e-600", nullptr), 0.0f);
  EXPECT_EQ(ParseFloat("0e400", nullptr), 0.0f);
  // Too small for a normal float but not for a subnormal one, so it must not become 0.
  EXPECT_EQ(ParseFloat("1e-40", nullptr), f32(1e-40));
  const char* text = "2e999999999999999999 tail";
  const char* end = nullptr;
  ParseFloat(text, &end);
  // Exponent digits are consumed to the last one, even when the value has long saturated.
  EXPECT_STREQ(end, " tail");
}
