/*
 * Feeds short literal texts to TextInputDataStream and checks the values it returns, where its
 * cursor stands and what it logs. The fixture listens to the log during each test and stores the
 * Stream lines, so a check on messages covers everything reported since the list was last cleared.
 * Two kinds of trouble are kept apart: counted errors, which make HasErrors true, and warnings,
 * which are only logged. The usual call order is to open a block or list, read a key, read a value
 * together with the delimiter after it, and close again. Later tests pass the output of
 * TextOutputDataStream and of the time of day writer back through the reader.
 */
#include "core/text/text_input_data_stream.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "core/text/time_of_day_text.h"

namespace {

// Collects what the reader reports, so that tests can check the exact
// messages and nothing reaches the console.
class TextInput : public ::testing::Test {
protected:
  // Collect is static, so the fixture passes itself as the context. The assertion matters: with no
  // listener registered, checks such as lines.empty() would pass without testing anything.
  void SetUp() override { ASSERT_TRUE(Log::AddListener(&Collect, this)); }
  // Needs the same function and context as SetUp. The fixture is destroyed after the test, and a
  // listener left behind would be called with a dangling pointer.
  void TearDown() override { Log::RemoveListener(this, &Collect); }

  static void Collect(void* context, int channel, int severity, const char* line) {
    auto* self = static_cast<TextInput*>(context);
    // Other channels are dropped, so unrelated logging cannot upset the tests that expect silence.
    // The line is copied into a std::string and need not outlive the call.
    if (channel == kLOGCHAN_Stream) self->lines.push_back({severity, line});
  }

  // Lines of one severity whose text starts with the given prefix.
  int Count(int severity, const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start, which makes this a prefix test. The line
    // number and context that follow a message are therefore ignored.
    for (const auto& l : lines)
      if (l.severity == severity && l.text.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // The severity word and channel name are added here, so tests pass the bare message or just its
  // beginning.
  int Errors(const std::string& message) const { return Count(kLOG_Error, "ERROR Stream: " + message); }
  int Warnings(const std::string& message) const { return Count(kLOG_Warning, "WARN Stream: " + message); }

  struct Line {
    int severity;
    std::string text;
  };
  // Kept in order of arrival and emptied only by an explicit clear(), so counts add up over
  // several streams within one test.
  std::vector<Line> lines;
};

// An exact-size heap copy without a terminator: any read past the end is
// caught by the address sanitizer.
struct Unterminated {
  // An empty text still gets one byte of storage, but size stays 0, so the stream is told the true
  // length.
  explicit Unterminated(const std::string& s) : size(s.size()), bytes(new char[s.size() ? s.size() : 1]) {
    std::memcpy(bytes.get(), s.data(), s.size());
  }
  size_t size;
  std::unique_ptr<char[]> bytes;
};

// A value reader also takes the ';' after its value. That is why the second key can be read at
// once and IsBlockEnd is true straight after the second value.
TEST_F(TextInput, BlockAttributesAreReadUntilTheBlockEnds) {
  TextInputDataStream in("{a=1;b=2;}");
  Name cls = in.BeginBlock();
  EXPECT_TRUE(cls.IsEmpty());
  Name key;
  s32 a = 0, b = 0;
  EXPECT_TRUE(in.ReadNameKey(key));
  EXPECT_STREQ(key.Text(), "a");
  in.ReadS32(a);
  EXPECT_TRUE(in.ReadNameKey(key));
  EXPECT_STREQ(key.Text(), "b");
  in.ReadS32(b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_TRUE(in.IsBlockEnd());
  EXPECT_TRUE(in.EndBlock());
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.HasErrors());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TextInput, ListsReadTheirElementsWithOrWithoutATrailingComma) {
  for (const char* text : {"[1,2]", "[1,2,]", " [ 1 , 2 ] ", "[1,2\n]"}) {
    TextInputDataStream in(text);
    ASSERT_TRUE(in.BeginList()) << text;
    std::vector<s32> values;
    // The size limit ends the loop if the reader stops advancing and the list end is never
    // reached.
    while (!in.IsListEnd() && values.size() < 10) {
      s32 v = 0;
      in.ReadS32(v);
      values.push_back(v);
    }
    EXPECT_TRUE(in.EndList()) << text;
    EXPECT_EQ(values, (std::vector<s32>{1, 2})) << text;
    EXPECT_FALSE(in.HasErrors()) << text;
  }
  EXPECT_TRUE(lines.empty());
}

// A closer where the delimiter should be is a counted error, but the value is kept and the '}' is
// left in place, so EndBlock still succeeds.
TEST_F(TextInput, MissingSemicolonBeforeTheBlockEndIsACountedError) {
  TextInputDataStream in("{a=1}");
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  s32 a = 0;
  in.ReadS32(a);
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(in.HasErrors());
  EXPECT_EQ(Errors("Expected delimeter ';', got '}'"), 1);
  EXPECT_TRUE(in.EndBlock());
}

// The digits before 'a' give 12. The missing ';' is then only a warning, and the reader skips
// "abc" up to and including the ';', so the next key is y. A closer in the same place would be a
// counted error instead.
TEST_F(TextInput, BadNumberWarnsAndRecoversAtTheNextDelimiter) {
  TextInputDataStream in("{x=12abc;y=3;}");
  in.BeginBlock();
  Name key;
  s32 x = 0, y = 0;
  in.ReadNameKey(key);
  in.ReadS32(x);
  in.ReadNameKey(key);
  EXPECT_STREQ(key.Text(), "y");
  in.ReadS32(y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 3);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(Warnings("Expected delimeter ';', got 'a'"), 1);
  EXPECT_TRUE(in.EndBlock());
}

// The prefix picks the base: 0x10 is 16 and 010 is 8. At top level no delimiter is due, so spaces
// are enough to hold five values in one stream.
TEST_F(TextInput, IntegersFollowTheCRules) {
  TextInputDataStream in("0x10  010  -5 +7 08");
  s32 v[5] = {};
  for (s32& x : v) in.ReadS32(x);
  EXPECT_EQ(v[0], 16);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(v[2], -5);
  EXPECT_EQ(v[3], 7);
  EXPECT_EQ(v[4], 0);  // octal: the 8 is not a digit
}

// Text outside the range of the target type gives its nearest limit and does not wrap: 0xFFFFFFFF
// read as s32 is 2147483647, not -1. For unsigned targets a minus sign negates modulo the width,
// so -1 becomes 4294967295, but a magnitude that is itself too large saturates: -4294967296 also
// gives 4294967295, where wrapping would give 0.
TEST_F(TextInput, IntegersSaturateAtTheirOwnWidth) {
  // The lowest s32 is spelled -2147483647 - 1 because 2147483648 does not fit an int before the
  // minus sign is applied.
  struct Case {
    const char* text;
    int bits;
    bool isSigned;
    s64 expected;  // bit pattern for the unsigned 64-bit case
  } cases[] = {
      {"3000000000", 32, true, 2147483647},
      {"-3000000000", 32, true, -2147483647 - 1},
      {"-2147483648", 32, true, -2147483647 - 1},
      {"2147483647", 32, true, 2147483647},
      {"0xFFFFFFFF", 32, true, 2147483647},
      {"99999999999999999999999", 32, true, 2147483647},
      {"4294967296", 32, false, 4294967295},
      {"4294967295", 32, false, 4294967295},
      {"-1", 32, false, 4294967295},
      {"-4294967296", 32, false, 4294967295},
      {"3000000000", 64, true, 3000000000},
      {"9223372036854775808", 64, true, std::numeric_limits<s64>::max()},
      {"-9223372036854775809", 64, true, std::numeric_limits<s64>::min()},
      {"18446744073709551616", 64, false, -1},
      {"4294967296", 64, false, 4294967296},
  };
  for (const Case& c : cases) {
    TextInputDataStream in(c.text);
    s64 got = 0;
    if (c.bits == 32 && c.isSigned) {
      s32 v;
      in.ReadS32(v);
      got = v;
    } else if (c.bits == 32) {
      u32 v;
      in.ReadU32(v);
      got = v;
    } else if (c.isSigned) {
      in.ReadS64(got);
    } else {
      u64 v;
      in.ReadU64(v);
      // The largest u64 has all bits set, so it arrives here as -1, the value the table expects.
      got = static_cast<s64>(v);
    }
    EXPECT_EQ(got, c.expected) << c.text << " as " << c.bits;
    EXPECT_FALSE(in.HasErrors()) << c.text;
  }
}

// Unlike the 32-bit and 64-bit readers, these do not clamp. 300 as u8 is 300 - 256 = 44, -129 as
// s8 is -129 + 256 = 127, and 40000 as s16 is 40000 - 65536 = -25536. The warning depends on the
// value not fitting, so -1 read as u16 warns too.
TEST_F(TextInput, NarrowReadersKeepTheLowBitsAndWarn) {
  struct Case {
    const char* text;
    char kind;  // b u8, c s8, h u16, s s16
    s32 expected;
    const char* warning;
  } cases[] = {
      {"300", 'b', 44, "Precision lost in uint8 conversion"},
      {"255", 'b', 255, nullptr},
      {"-129", 'c', 127, "Precision lost in int8 conversion"},
      {"-128", 'c', -128, nullptr},
      {"70000", 'h', 4464, "Precision lost in uint16 conversion"},
      {"-1", 'h', 65535, "Precision lost in uint16 conversion"},
      {"40000", 's', -25536, "Precision lost in int16 conversion"},
      {"-32768", 's', -32768, nullptr},
  };
  for (const Case& c : cases) {
    // The cases share one list, so each must start from an empty one for its count to be its own.
    lines.clear();
    TextInputDataStream in(c.text);
    s32 got = 0;
    switch (c.kind) {
      case 'b': { u8 v; in.ReadU8(v); got = v; break; }
      case 'c': { s8 v; in.ReadS8(v); got = v; break; }
      case 'h': { u16 v; in.ReadU16(v); got = v; break; }
      default: { s16 v; in.ReadS16(v); got = v; break; }
    }
    EXPECT_EQ(got, c.expected) << c.text;
    // For a case without a warning the shared prefix "Precision" is counted, so a warning about
    // any of the widths would fail it.
    EXPECT_EQ(Warnings(c.warning ? c.warning : "Precision"), c.warning ? 1 : 0) << c.text;
    EXPECT_FALSE(in.HasErrors());
  }
}

// The suffix has to be consumed with its number; otherwise the read after 1.5f would start at the
// left-over 'f'. The last value goes through the f64 reader to show that both readers can share a
// stream.
TEST_F(TextInput, FloatsSkipOneTrailingF) {
  TextInputDataStream in("1.5f 2.5f -1e3 .25 7");
  f32 f[4] = {};
  for (f32& x : f) in.ReadF32(x);
  f64 d = 0;
  in.ReadF64(d);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], 2.5f);
  EXPECT_EQ(f[2], -1000.0f);
  EXPECT_EQ(f[3], 0.25f);
  EXPECT_EQ(d, 7.0);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_TRUE(lines.empty());
}

// Only the short forms inf and nan are accepted; "infinity" is rejected with a warning. Rejected
// text yields 0, not the previous content of the variable.
TEST_F(TextInput, F32ReaderTakesDecimalTextAndTheWritersNonFiniteForms) {
  struct Case {
    const char* text;
    f32 expected;  // NaN: expect NaN
    bool warns;
  } cases[] = {
      {"3.14159265358979", 3.141592653f, false},
      {"inf", std::numeric_limits<f32>::infinity(), false},
      {"-inf", -std::numeric_limits<f32>::infinity(), false},
      {"nan", std::numeric_limits<f32>::quiet_NaN(), false},
      {"infinity", 0.0f, true},
      {"0x1p3", 0.0f, false},  // hexadecimal is not decimal: the 0 alone is read
      {"abc", 0.0f, true},
      {"-", 0.0f, true},
  };
  for (const Case& c : cases) {
    lines.clear();
    TextInputDataStream in(c.text);
    // A start value that no case expects shows that the reader writes its result even when it
    // rejects the text.
    f32 v = 123;
    in.ReadF32(v);
    // NaN compares unequal to itself, so it needs its own branch.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(v)) << c.text;
    else
      EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(Warnings("Invalid float value"), c.warns ? 1 : 0) << c.text;
  }
}

// This reader takes hexadecimal, so 0x10 is 16, whereas the f32 reader stops after the 0. A
// decimal too large for the type, such as 1e999, becomes infinity.
TEST_F(TextInput, F64ReaderTakesWhatTheCConversionTakes) {
  struct Case {
    const char* text;
    f64 expected;
  } cases[] = {
      {"0.1", 0.1},
      {"1e300", 1e300},
      {"+2.5", 2.5},
      {"-inf", -std::numeric_limits<f64>::infinity()},
      {"0x10", 16.0},
      {"1e999", std::numeric_limits<f64>::infinity()},
  };
  for (const Case& c : cases) {
    TextInputDataStream in(c.text);
    f64 v = 0;
    in.ReadF64(v);
    EXPECT_EQ(v, c.expected) << c.text;
  }
  TextInputDataStream in("nan x");
  f64 v = 0;
  in.ReadF64(v);
  EXPECT_TRUE(std::isnan(v));
  // Clears the list so that the count below belongs to the "x" alone. At this point v still holds
  // NaN, so the 0.0 must come from the failed read.
  lines.clear();
  in.ReadF64(v);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(Warnings("Invalid float value"), 1);
}

// The shortest text that names the value, as a writer free to choose its
// digits would write it.
template <class T>
std::string Shortest(T value) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot overflow and
  // the error code needs no check. to_chars writes no terminator; the end pointer it returns sets
  // the length.
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

TEST_F(TextInput, NumbersWrittenShortestReadBackBitForBit) {
  // Hand-picked values come first: everyday decimals, then the largest, the smallest subnormal and
  // the smallest normal number of each type.
  std::vector<f32> floats = {0.005f, 0.1f, 1e-7f, std::numeric_limits<f32>::max(), -std::numeric_limits<f32>::max(),
                             std::numeric_limits<f32>::denorm_min(), std::numeric_limits<f32>::min()};
  std::vector<f64> doubles = {0.005, 0.1, 1e-7, std::numeric_limits<f64>::max(), -std::numeric_limits<f64>::max(),
                              std::numeric_limits<f64>::denorm_min(), std::numeric_limits<f64>::min()};
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(133);
  // The seven values above plus 10000 random ones. The number of doubles is not fixed, since each
  // type drops its own non-finite patterns.
  while (floats.size() < 10007) {
    const u64 word = random();
    f32 f;
    f64 d;
    // Random bits, not random numbers in a range, reach all exponents, both signs and the
    // subnormals. The float uses the low half of the word and the double all of it.
    const u32 low = u32(word);
    std::memcpy(&f, &low, 4);
    std::memcpy(&d, &word, 8);
    if (std::isfinite(f)) floats.push_back(f);
    if (std::isfinite(d)) doubles.push_back(d);
  }
  std::string text = "[";
  for (f32 f : floats) text += Shortest(f) + ",";
  for (f64 d : doubles) text += Shortest(d) + ",";
  // Replaces the last comma, so the list closes without a trailing delimiter.
  text.back() = ']';
  TextInputDataStream in(text.c_str(), text.size());
  ASSERT_TRUE(in.BeginList());
  for (f32 f : floats) {
    f32 back = 0;
    in.ReadF32(back);
    // Comparing bytes tells -0 from 0, which == would not. The assertion is fatal because one bad
    // read would put later ones out of step.
    ASSERT_EQ(std::memcmp(&back, &f, 4), 0) << Shortest(f) << " read as " << Shortest(back);
  }
  for (f64 d : doubles) {
    f64 back = 0;
    in.ReadF64(back);
    ASSERT_EQ(std::memcmp(&back, &d, 8), 0) << Shortest(d) << " read as " << Shortest(back);
  }
  EXPECT_TRUE(in.EndList());
  EXPECT_FALSE(in.HasErrors());
  EXPECT_TRUE(lines.empty());
}

// The texts sit at awkward spots. 16777217 is 2^24 + 1, halfway between the floats 16777216 and
// 16777218, and 2.2250738585072011e-308 lies just below the smallest normal double. The C
// library's own conversion supplies the expected result.
TEST_F(TextInput, DecimalTextReadsAsTheNearestFloatAndDouble) {
  struct Case {
    const char* text;
  } cases[] = {{"0.005"}, {"0.1"}, {"1e-7"}, {"3.4028235e38"}, {"1.7976931348623157e308"}, {"16777217"},
               {"0.30000000000000004441"}, {"2.2250738585072011e-308"}};
  for (const Case& c : cases) {
    TextInputDataStream in(c.text);
    f32 f = 0;
    in.ReadF32(f);
    // 1.7976931348623157e308 is beyond the f32 range, so that text is compared only as a double.
    if (std::isfinite(std::strtof(c.text, nullptr))) {
      EXPECT_EQ(f, std::strtof(c.text, nullptr)) << c.text;
    }
    TextInputDataStream in64(c.text);
    f64 d = 0;
    in64.ReadF64(d);
    EXPECT_EQ(d, std::strtod(c.text, nullptr)) << c.text;
  }
}

// Inside quotes a backslash before a character with no special meaning is dropped, so \q gives q.
// In an unquoted word the backslash is an ordinary character.
TEST_F(TextInput, QuotedTextsUnescapeAndCountTheirLines) {
  TextInputDataStream in("\"a\\nb\\t\\\"c\\\\\\q\" back\\slash \"two\nlines\"");
  String s;
  in.ReadString(s);
  EXPECT_STREQ(s.CStr(), "a\nb\t\"c\\q");
  // An escaped \n advances the line count as well: no real line break has been passed yet, and the
  // count is already 2.
  EXPECT_EQ(in.GetLine(), 2);
  in.ReadString(s);
  EXPECT_STREQ(s.CStr(), "back\\slash");
  in.ReadString(s);
  EXPECT_STREQ(s.CStr(), "two\nlines");
  EXPECT_EQ(in.GetLine(), 3);
  EXPECT_FALSE(in.HasErrors());
}

TEST_F(TextInput, CommentsAreSkippedAndTheirLinesCounted) {
  TextInputDataStream in("# hash\n// slashes\n/* block\n spans */ 5 /* x */6 #tail");
  s32 a = 0, b = 0;
  in.ReadS32(a);
  EXPECT_EQ(in.GetLine(), 4);
  EXPECT_EQ(a, 5);
  in.ReadS32(b);
  EXPECT_EQ(b, 6);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(in.GetLine(), 4);
}

TEST_F(TextInput, UnterminatedQuoteReportsItsStartLine) {
  TextInputDataStream in("\n\"never\nclosed");
  String s;
  in.ReadString(s);
  EXPECT_STREQ(s.CStr(), "never\nclosed");
  EXPECT_TRUE(in.HasErrors());
  EXPECT_EQ(Errors("End of file while reading quoted string (start line 2)"), 1);
  EXPECT_TRUE(in.AtEnd());
}

TEST_F(TextInput, ClassNameInAListNeedsReadWordBeforeBeginBlock) {
  {
    TextInputDataStream in("[Part{a=1;},Part{a=2;}]");
    in.BeginList();
    Name cls = in.BeginBlock();  // the missing ',' after the name is not excused here
    EXPECT_STREQ(cls.Text(), "Part");
    // After this warning the reader recovers by skipping past the first element's body to the ','
    // that follows it. The '{' is then looked for at the second Part, which explains the 'P' in
    // the error.
    EXPECT_EQ(Warnings("Expected delimeter ',', got '{'"), 1);
    EXPECT_TRUE(in.HasErrors());
    EXPECT_EQ(Errors("Expected token '{', got 'P'"), 1);
  }
  lines.clear();
  TextInputDataStream in("[Part{a=1;},Part{a=2;}]");
  in.BeginList();
  s32 sum = 0;
  while (!in.IsListEnd() && sum < 100) {
    Name word;
    // Reads the name without asking for a delimiter after it, so BeginBlock finds the '{'
    // directly.
    in.ReadNameWord(word);
    EXPECT_STREQ(word.Text(), "Part");
    in.BeginBlock();
    Name key;
    in.ReadNameKey(key);
    s32 a = 0;
    in.ReadS32(a);
    sum += a;
    in.EndBlock();
  }
  EXPECT_TRUE(in.EndList());
  EXPECT_EQ(sum, 3);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TextInput, BooleansTakeEveryAcceptedForm) {
  struct Case {
    const char* text;
    bool expected;
    bool warns;
  } cases[] = {
      {"1", true, false},     {"0", false, false},   {"true", true, false},
      {"True", true, false},  {"false", false, false}, {"False", false, false},
      {"t", true, false},     {"T", true, false},    {"f", false, false},
      {"F", false, false},    {"x", false, true},    {"Y", false, true},
  };
  for (const Case& c : cases) {
    lines.clear();
    TextInputDataStream in(c.text);
    // Starting from the opposite value makes a reader that writes nothing fail. Rejected words
    // must come out as false.
    bool v = !c.expected;
    in.ReadBool(v);
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(Warnings("Invalid boolean, expected 0/1, t/f, T/F, true/false or True/False."),
              c.warns ? 1 : 0)
        << c.text;
    // A rejected word is consumed too, so the next read does not meet it again.
    EXPECT_TRUE(in.AtEnd()) << c.text;
  }
  // Inside a block the delimiter follows each form.
  TextInputDataStream in("{a=true;b=False;c=1;}");
  in.BeginBlock();
  bool v[3] = {};
  for (bool& b : v) {
    Name key;
    in.ReadNameKey(key);
    in.ReadBool(b);
  }
  EXPECT_TRUE(v[0]);
  EXPECT_FALSE(v[1]);
  EXPECT_TRUE(v[2]);
  EXPECT_TRUE(in.EndBlock());
  EXPECT_FALSE(in.HasErrors());
}

// Values b, c and d each contain a ';' that must not end the skip early: in a nested block, in a
// quoted text that also holds an escaped quote, and in a tuple. A further one sits in the comment
// between d and its real delimiter.
TEST_F(TextInput, SkipValueSkipsWholeValuesWithTheirDelimiter) {
  TextInputDataStream in(
      "{a=1;b=Hinge{x=1;y=[1,2];};c=\"q;}\\\"\";d=[{e=1;},<a,;>] /* ; */;f=4;}");
  in.BeginBlock();
  for (const char* skipped : {"a", "b", "c", "d"}) {
    Name key;
    in.ReadNameKey(key);
    EXPECT_STREQ(key.Text(), skipped);
    in.SkipValue();
  }
  Name key;
  in.ReadNameKey(key);
  EXPECT_STREQ(key.Text(), "f");
  s32 f = 0;
  in.ReadS32(f);
  EXPECT_EQ(f, 4);
  EXPECT_TRUE(in.EndBlock());
  EXPECT_FALSE(in.HasErrors());
}

// The last element may lack its delimiter. SkipValue then stops before the closer, which is left
// for EndList or EndBlock.
TEST_F(TextInput, SkipValueStopsAtTheClosingCharacterOfTheLastElement) {
  TextInputDataStream in("[x,y]{a=1}");
  in.BeginList();
  in.SkipValue();
  in.SkipValue();
  EXPECT_TRUE(in.IsListEnd());
  in.SkipValue();  // nothing to skip before a closer
  EXPECT_TRUE(in.EndList());
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  // The missing ';' before '}' is accepted here, although ReadS32 counts an error for the same
  // text.
  in.SkipValue();
  EXPECT_TRUE(in.EndBlock());
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.HasErrors());
}

// The word and the block after it are two values here, whereas Hinge{...} inside a block is
// skipped as one. If they were one, the third skip would take the 7.
TEST_F(TextInput, SkipValueAtTopLevelTakesOneValue) {
  TextInputDataStream in("word {a=[1];b={};} [1,[2]] 7");
  in.SkipValue();
  in.SkipValue();
  in.SkipValue();
  s32 v = 0;
  in.ReadS32(v);
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(in.HasErrors());
}

// A true result at a delimiter also consumes it, so the next key can follow. A false result leaves
// the value to be read by another call, and a closer stays in place.
TEST_F(TextInput, ReadNullSeesDelimitersClosersAndTheEnd) {
  TextInputDataStream in("{a=;b=1;}");
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  EXPECT_TRUE(in.ReadNull());
  in.ReadNameKey(key);
  EXPECT_FALSE(in.ReadNull());
  s32 b = 0;
  in.ReadS32(b);
  EXPECT_TRUE(in.ReadNull());  // the closer stays
  EXPECT_TRUE(in.EndBlock());
  EXPECT_TRUE(in.ReadNull());  // the end
  TextInputDataStream top(";5");
  EXPECT_TRUE(top.ReadNull());
  EXPECT_FALSE(top.ReadNull());
}

TEST_F(TextInput, MissingValuesGiveEmptyResults) {
  TextInputDataStream in("{a=;b=\"\";c=@;d=@\"Props/Door Frame\";e=plain;}");
  in.BeginBlock();
  Name key;
  // A pointer that is neither null nor valid shows that the reader itself stores null for the
  // missing value.
  char* text = reinterpret_cast<char*>(1);
  in.ReadNameKey(key);
  in.ReadAllocatedText(&text);
  EXPECT_EQ(text, nullptr);
  in.ReadNameKey(key);
  in.ReadAllocatedText(&text);
  // An empty quoted text differs from a missing one: it yields an allocated empty string, which
  // the caller must free with MemDelete.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  MemDelete(text);
  String s("old");
  in.ReadNameKey(key);
  // A bare '@' is still a reference, just an empty one, and it replaces the old content.
  EXPECT_TRUE(in.ReadStringReference(s));
  EXPECT_EQ(s.Length(), 0u);
  in.ReadNameKey(key);
  Name ref;
  EXPECT_TRUE(in.ReadNameReference(ref));
  EXPECT_STREQ(ref.Text(), "Props/Door Frame");
  in.ReadNameKey(key);
  // Without the '@' the call returns false and empties ref but leaves the value unread, so
  // ReadString can still take "plain".
  EXPECT_FALSE(in.ReadNameReference(ref));
  EXPECT_TRUE(ref.IsEmpty());
  in.ReadString(s);
  EXPECT_STREQ(s.CStr(), "plain");
  EXPECT_TRUE(in.EndBlock());
  EXPECT_FALSE(in.HasErrors());
}

// The error names '}' and not ';' because the ';' has already been taken as the delimiter after
// the word. The key is filled in even though the call returns false.
TEST_F(TextInput, KeyWithoutEqualsIsACountedError) {
  TextInputDataStream in("{a;}");
  in.BeginBlock();
  String key;
  EXPECT_FALSE(in.ReadStringKey(key));
  EXPECT_STREQ(key.CStr(), "a");
  EXPECT_EQ(Errors("Expected token '=', got '}'"), 1);
}

TEST_F(TextInput, ReadingAtTheEndIsACountedError) {
  TextInputDataStream in("  ");
  EXPECT_TRUE(in.AtEnd());
  EXPECT_FALSE(in.HasErrors());
  String s("x");
  in.ReadString(s);  // value-token readers report nothing at the end
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_FALSE(in.HasErrors());
  s32 v = 9;
  in.ReadS32(v);
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(in.HasErrors());
  EXPECT_EQ(Errors("Unexpected end of file"), 1);
}

// Each read at the end counts one error. The counter must stop at its limit: wrapping at 256 would
// leave 300 errors showing as 44, and could make HasErrors false after exactly 256.
TEST_F(TextInput, OnlyTheFirstCountedErrorIsLoggedAndTheCountStopsAt255) {
  TextInputDataStream in("");
  for (int i = 0; i < 300; ++i) {
    bool b;
    in.ReadBool(b);
  }
  EXPECT_EQ(in.GetErrorCount(), 255u);
  EXPECT_EQ(Count(kLOG_Error, "ERROR"), 1);
  // Clearing the count also allows logging again: the next error is once more the first.
  in.Reset();
  EXPECT_FALSE(in.HasErrors());
  in.ReportErrorText(String("custom message"));
  EXPECT_EQ(in.GetErrorCount(), 1u);
  EXPECT_EQ(Errors("custom message"), 1);
}

// Each bad word is skipped together with its comma, so three reads use up three elements and reach
// the closer.
TEST_F(TextInput, WarningsAreLoggedEveryTimeAndNeverCounted) {
  TextInputDataStream in("[x,y,z,]");
  in.BeginList();
  for (int i = 0; i < 3; ++i) {
    s32 v;
    in.ReadS32(v);
  }
  EXPECT_EQ(Warnings("Invalid integer value"), 3);
  EXPECT_FALSE(in.HasErrors());
  EXPECT_TRUE(in.EndList());
}

// Compares the whole line, not just a prefix. The mark *** stands at the cursor, and a line break
// in the surrounding text is copied as it is.
TEST_F(TextInput, ReportsCarryTheLineAndTheTextAroundTheCursor) {
  TextInputDataStream in("{\na=1}");
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  s32 v;
  in.ReadS32(v);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ERROR Stream: Expected delimeter ';', got '}' (line 2): {\na=1 *** }");
}

TEST_F(TextInput, ReportContextStaysInsideTheText) {
  // An error at the very first byte, and one at the very end, of texts
  // without a terminator: nothing before the start or after the end is read.
  Unterminated first("}");
  TextInputDataStream a(first.bytes.get(), first.size);
  EXPECT_FALSE(a.ExpectToken(kTOKEN_ListOpen));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ERROR Stream: Expected token '[', got '}' (line 1):  *** }");
  lines.clear();
  Unterminated last(std::string(100, 'a'));
  TextInputDataStream b(last.bytes.get(), last.size);
  String s;
  // Takes all 100 characters without an error and leaves the cursor at the very end. The report
  // from the next read may show only the last 32 of them.
  b.ReadWord(s);
  s32 v;
  b.ReadS32(v);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ERROR Stream: Unexpected end of file (line 1): " + std::string(32, 'a') + " *** ");
}

TEST_F(TextInput, EveryReaderStopsAtTheEndOfAnUnterminatedText) {
  // Each text ends inside the token the reader is scanning.
  const char* texts[] = {"12", "-", "0x", "1.5", "1e", "tru", "\"abc", "\"a\\", "/* c",
                         "# c", "{a=1", "[1,", "word", "@", "<", "'"};
  for (const char* t : texts) {
    for (int reader = 0; reader < 12; ++reader) {
      // A new copy for each reader, so every pairing starts at the first byte. The values read are
      // ignored, since only the bounds matter here.
      Unterminated u(t);
      TextInputDataStream in(u.bytes.get(), u.size);
      switch (reader) {
        case 0: { s32 v; in.ReadS32(v); break; }
        case 1: { u64 v; in.ReadU64(v); break; }
        case 2: { f32 v; in.ReadF32(v); break; }
        case 3: { f64 v; in.ReadF64(v); break; }
        case 4: { bool v; in.ReadBool(v); break; }
        case 5: { String s; in.ReadString(s); break; }
        case 6: { Name n; in.ReadNameWord(n); break; }
        case 7: { in.SkipValue(); break; }
        case 8: { char buf[4]; in.ReadTextInto(buf, sizeof buf); break; }
        case 9: { Name n; in.ReadNameReference(n); break; }
        case 10: { in.BeginBlock(); in.SkipValue(); in.SkipValue(); break; }
        default: { in.BeginList(); in.SkipValue(); in.SkipValue(); break; }
      }
      // Catches a cursor that ran past the end even in a build without the address sanitizer.
      EXPECT_LE(in.GetPosition(), in.GetSize()) << t << " reader " << reader;
    }
  }
}

// Each call consumes one whole value however little it stores. The size 0 call uses up the first
// word; otherwise the last call would find "abcdef" and not the quoted text. With size 4, three
// characters and the terminator fit.
TEST_F(TextInput, ReadTextIntoRespectsTheBufferSize) {
  TextInputDataStream in("abcdef abcdef abcdef \"quoted long\"");
  char buffer[4] = {'x', 'x', 'x', 'x'};
  in.ReadTextInto(buffer, 0);
  EXPECT_EQ(buffer[0], 'x');  // size 0 writes nothing
  in.ReadTextInto(buffer, 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'x');
  in.ReadTextInto(buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  in.ReadTextInto(buffer, 4);
  EXPECT_STREQ(buffer, "quo");
}

// The block is deliberately left open. Reset must also forget its ';' and '}', or the second pass
// would expect them at top level.
TEST_F(TextInput, ResetRewindsAndClearsTheErrors) {
  TextInputDataStream in("{a=1");
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  s32 v;
  in.ReadS32(v);
  EXPECT_TRUE(in.HasErrors());
  in.Reset();
  EXPECT_FALSE(in.HasErrors());
  EXPECT_EQ(in.GetPosition(), 0u);
  EXPECT_EQ(in.GetDelimiter(), 0);
  EXPECT_EQ(in.GetCloser(), 0);
  EXPECT_TRUE(in.IsBlockStart());
}

// With nothing open there is no state to restore, so the closers are accepted as plain tokens and
// the delimiter stays 0. The 5 can then be read without one.
TEST_F(TextInput, StrayClosersAtTopLevelLeaveTheStackAlone) {
  TextInputDataStream in("}]> 5");
  EXPECT_TRUE(in.ExpectToken(kTOKEN_BlockClose));
  EXPECT_TRUE(in.ExpectToken(kTOKEN_ListClose));
  EXPECT_TRUE(in.ExpectToken(kTOKEN_TupleClose));
  EXPECT_EQ(in.GetDelimiter(), 0);
  s32 v = 0;
  in.ReadS32(v);
  EXPECT_EQ(v, 5);
}

TEST_F(TextInput, WriterOutputReadsBackUnchanged) {
  for (bool pretty : {false, true}) {
    TextOutputDataStream out;
    out.Pretty = pretty;
    out.BeginBlock("Record");
    // Values are written in this order and read back by walking the same list, so a new key needs
    // a write here and a branch in the loop below.
    const char* keys[] = {"Tab", "Quote", "Empty", "Big", "Neg", "Pi", "Inf", "NaN", "Pair", "Ref"};
    out.WriteText(keys[0]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteText("a\tb;c");
    out.WriteText(keys[1]);
    out.WriteToken(kTOKEN_Equals);
    // Holds a comment sign, quotes, a backslash, a line break and braces, each of which would
    // change the parse if written bare.
    out.WriteText("#\"q\"\\ \n{}");
    out.WriteText(keys[2]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteText("");
    out.WriteText(keys[3]);
    out.WriteToken(kTOKEN_Equals);
    // 2^32, the first value that no longer fits 32 bits.
    out.WriteU64(4294967296ull);
    out.WriteText(keys[4]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteS32(-2147483647 - 1);
    out.WriteText(keys[5]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteF64(3.141592653589793);
    out.WriteText(keys[6]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteF32(-std::numeric_limits<f32>::infinity());
    out.WriteText(keys[7]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteF32(std::numeric_limits<f32>::quiet_NaN());
    out.WriteText(keys[8]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteToken(kTOKEN_TupleOpen);
    out.WriteF32(0.1f);
    out.WriteText("v w");
    out.WriteToken(kTOKEN_TupleClose);
    out.WriteText(keys[9]);
    out.WriteToken(kTOKEN_Equals);
    out.WriteReference("Props/Door");
    out.EndBlock();
    const String& text = out.CopyText();

    TextInputDataStream in(text.CStr());
    Name cls = in.BeginBlock();
    EXPECT_STREQ(cls.Text(), "Record");
    String key, s;
    for (const char* k : keys) {
      // Fatal, because after a wrong key the remaining values would be read with the wrong
      // readers.
      ASSERT_TRUE(in.ReadStringKey(key)) << text.CStr();
      EXPECT_STREQ(key.CStr(), k);
      if (!std::strcmp(k, "Tab")) {
        in.ReadString(s);
        EXPECT_STREQ(s.CStr(), "a\tb;c");
      } else if (!std::strcmp(k, "Quote")) {
        in.ReadString(s);
        EXPECT_STREQ(s.CStr(), "#\"q\"\\ \n{}");
      } else if (!std::strcmp(k, "Empty")) {
        in.ReadString(s);
        EXPECT_EQ(s.Length(), 0u);
      } else if (!std::strcmp(k, "Big")) {
        u64 v;
        in.ReadU64(v);
        EXPECT_EQ(v, 4294967296ull);
      } else if (!std::strcmp(k, "Neg")) {
        s32 v;
        in.ReadS32(v);
        EXPECT_EQ(v, -2147483647 - 1);
      } else if (!std::strcmp(k, "Pi")) {
        f64 v;
        in.ReadF64(v);
        EXPECT_EQ(v, 3.141592653589793);
      } else if (!std::strcmp(k, "Inf")) {
        f32 v;
        in.ReadF32(v);
        EXPECT_EQ(v, -std::numeric_limits<f32>::infinity());
      } else if (!std::strcmp(k, "NaN")) {
        f32 v;
        in.ReadF32(v);
        EXPECT_TRUE(std::isnan(v));
      } else if (!std::strcmp(k, "Pair")) {
        f32 f;
        // A tuple has no keys, so its elements must be read in the order they were written.
        EXPECT_TRUE(in.BeginTuple());
        in.ReadF32(f);
        in.ReadString(s);
        EXPECT_TRUE(in.EndTuple());
        EXPECT_EQ(f, 0.1f);
        EXPECT_STREQ(s.CStr(), "v w");
      } else {
        EXPECT_TRUE(in.ReadStringReference(s));
        EXPECT_STREQ(s.CStr(), "Props/Door");
      }
    }
    EXPECT_TRUE(in.EndBlock());
    EXPECT_TRUE(in.AtEnd());
    EXPECT_FALSE(in.HasErrors()) << text.CStr();
  }
  // Covers both the compact and the pretty pass, warnings included.
  EXPECT_TRUE(lines.empty());
}

// The two bytes C3 A9 encode one character, so five bytes between the quotes become four wide
// characters.
TEST_F(TextInput, WideTextsAreReadAsUtf8) {
  TextInputDataStream in("\"caf\xC3\xA9\"");
  WString w;
  in.ReadWString(w);
  ASSERT_EQ(w.Length(), 4u);
  EXPECT_EQ(w.CStr()[3], u'\u00E9');
}

// Hours and minutes follow the integer rules, seconds the float rules, and missing parts are 0.
// Excess carries upwards: in 25:70:125.5 the seconds give 2 minutes and 5.5 s, 72 minutes give 1
// hour and 12 minutes, and 26 hours wrap to 2. In 08:5 the stray 8 is passed over and the 5 still
// reaches the minutes.
TEST_F(TextInput, TimeOfDayReadsItsColonFormAndNormalises) {
  struct Case {
    const char* text;
    u32 hours, minutes;
    f32 seconds;
  } cases[] = {
      {"6:30:15.25", 6, 30, 15.25f},
      {"7", 7, 0, 0.0f},
      {"08:5", 0, 5, 0.0f},  // octal: "08" reads as 0
      {"0x0A:010:1e1", 10, 8, 10.0f},
      {"25:70:125.5", 2, 12, 5.5f},
      {"", 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    TextInputDataStream in(c.text);
    TimeOfDay t = ReadTimeOfDay(in);
    EXPECT_EQ(t.hours, c.hours) << c.text;
    EXPECT_EQ(t.minutes, c.minutes) << c.text;
    EXPECT_EQ(t.seconds, c.seconds) << c.text;
  }
}

TEST_F(TextInput, TimeOfDayWritesSixDecimalsAndReadsBack) {
  TextOutputDataStream out;
  // A null class name opens the block with a bare '{'.
  out.BeginBlock(nullptr);
  out.WriteText("Time");
  out.WriteToken(kTOKEN_Equals);
  // Set takes minutes before hours: 30, 6 means half past six.
  WriteTimeOfDay(out, TimeOfDay::Set(30, 6, 15.25f));
  out.EndBlock();
  EXPECT_STREQ(out.GetText(), "{Time=6:30:15.250000;}");
  TextInputDataStream in(out.GetText());
  in.BeginBlock();
  Name key;
  in.ReadNameKey(key);
  TimeOfDay t = ReadTimeOfDay(in);
  EXPECT_EQ(t.hours, 6u);
  EXPECT_EQ(t.minutes, 30u);
  // 15.25 is exact in binary and in six decimals, so exact equality holds after the round trip.
  EXPECT_EQ(t.seconds, 15.25f);
  EXPECT_TRUE(in.EndBlock());
  EXPECT_FALSE(in.HasErrors());
}

}  // namespace
