/*
 * Pins down the exact characters the text writer emits. Tests feed a stream values and structural
 * tokens, then compare its buffer with a literal, so a change in quoting, delimiters or
 * indentation shows up here. Apart from raw text, callers never write ';' or ',' themselves: the
 * stream picks the delimiter from the innermost open block, list or tuple, and writes none at the
 * top level. Opening and closing calls must therefore be paired for the values between them to be
 * delimited as expected.
 */
#include "core/text/text_output_data_stream.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"

namespace {

// Built from pointer and length, so the comparison covers the whole buffer and does not depend on
// a terminator.
std::string Text(const TextOutputDataStream& out) { return std::string(out.GetText(), out.GetLength()); }

// The Door object: a boolean, a list and a nested object.
void WriteDoor(TextOutputDataStream& out) {
  out.BeginBlock("Door");
  out.WriteText("Open");
  out.WriteToken(kTOKEN_Equals);
  out.WriteBool(true);
  out.WriteText("Keys");
  out.WriteToken(kTOKEN_Equals);
  out.WriteToken(kTOKEN_ListOpen);
  out.WriteU32(1);
  out.WriteU32(2);
  out.WriteToken(kTOKEN_ListClose);
  out.WriteText("Hinge");
  out.WriteToken(kTOKEN_Equals);
  // The Hinge before the equals sign is the key and this one is the block's own name, which gives
  // "Hinge=Hinge{".
  out.BeginBlock("Hinge");
  out.WriteText("Angle");
  out.WriteToken(kTOKEN_Equals);
  out.WriteS32(90);
  // Hinge closes as a value inside Door and so gets "};", while Door closes at the top level as a
  // bare "}".
  out.EndBlock();
  out.EndBlock();
}

TEST(TextOutput, DoorIsWrittenCompactWithoutPretty) {
  TextOutputDataStream out;
  WriteDoor(out);
  EXPECT_EQ(Text(out), "Door{Open=1;Keys=[1,2];Hinge=Hinge{Angle=90;};}");
}

TEST(TextOutput, DoorIsWrittenIndentedWithPretty) {
  TextOutputDataStream out;
  out.Pretty = true;
  WriteDoor(out);
  // Newline and tabs follow a '{' or ';' at the depth open at that moment. After "Angle=90;" two
  // tabs are already out when Hinge closes, so a closing brace lines up with the contents of its
  // block, not with the line that opened it.
  EXPECT_EQ(Text(out),
            "Door{\n"
            "\tOpen=1;\n"
            "\tKeys=[1,2];\n"
            "\tHinge=Hinge{\n"
            "\t\tAngle=90;\n"
            "\t\t};\n"
            "\t}");
}

TEST(TextOutput, ListOfPairsInsideABlock) {
  TextOutputDataStream out;
  // A null name opens an anonymous block, just "{".
  out.BeginBlock(nullptr);
  out.WriteName(Name::Intern("Table"));
  out.WriteToken(kTOKEN_Equals);
  out.WriteToken(kTOKEN_ListOpen);
  const char* keys[] = {"a", "b"};
  for (int i = 0; i < 2; ++i) {
    out.WriteToken(kTOKEN_TupleOpen);
    out.WriteText(keys[i]);
    out.WriteS32(i + 1);
    // The closed tuple is itself an item of the list, so a comma separates "<a,1>" from "<b,2>".
    // Lists and tuples carry no comma before their closer, whereas a block keeps the ';' after its
    // last value.
    out.WriteToken(kTOKEN_TupleClose);
  }
  out.WriteToken(kTOKEN_ListClose);
  out.EndBlock();
  EXPECT_EQ(Text(out), "{Table=[<a,1>,<b,2>];}");
}

TEST(TextOutput, TopLevelNameBeforeABlockKeepsItsLastCharacter) {
  for (bool pretty : {false, true}) {
    TextOutputDataStream out;
    out.Pretty = pretty;
    out.BeginBlock("Door");
    // At the top level no delimiter follows the name, so an opener that took back one character
    // here would leave "Doo{".
    EXPECT_EQ(Text(out).substr(0, 5), "Door{") << pretty;
  }
}

TEST(TextOutput, TopLevelValuesCarryNoDelimiter) {
  TextOutputDataStream out;
  out.WriteS32(1);
  out.WriteS32(2);
  EXPECT_EQ(Text(out), "12");
}

TEST(TextOutput, TextsAreQuotedAndEscapedOnlyWhenNeeded) {
  // Quotes appear for white space, structural characters, a leading '@' or comment start, and for
  // length: 254 characters stay bare, 255 are quoted. Tab, newline, carriage return, quote and
  // backslash are also escaped, while \v and \f stay raw inside the quotes. The row with 250
  // letters and five tabs grows to 260 characters once escaped, and the 600 letter row must come
  // out uncut.
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a b", "\"a b\""},
      {"x;y", "\"x;y\""},
      {"@r", "\"@r\""},
      {"a\tb", "\"a\\tb\""},
      {"l1\nl2\r", "\"l1\\nl2\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a,b", "\"a,b\""},
      {"k=v", "\"k=v\""},
      {"<>", "\"<>\""},
      {"[]", "\"[]\""},
      {"{}", "\"{}\""},
      {"v\vf\f", "\"v\vf\f\""},        // white space to the reader
      {"#ff00ff", "\"#ff00ff\""},      // would read as a comment
      {"//x", "\"//x\""},
      {"/*x", "\"/*x\""},
      {"a/b#c", "a/b#c"},              // comments only start a token
      {"Data/All.proto", "Data/All.proto"},
      {std::string(254, 'a'), std::string(254, 'a')},
      {std::string(255, 'a'), "\"" + std::string(255, 'a') + "\""},
      {std::string(250, 'a') + "\t\t\t\t\t", "\"" + std::string(250, 'a') + "\\t\\t\\t\\t\\t\""},
      {std::string(600, 'z'), "\"" + std::string(600, 'z') + "\""},
  };
  for (const Case& c : cases) {
    TextOutputDataStream out;
    out.WriteText(c.text.c_str());
    EXPECT_EQ(Text(out), c.written) << c.text;
  }
}

TEST(TextOutput, NullAndEmptyTextsDifferOnlyAtTopLevel) {
  // Only a null text at the top level leaves a mark, a lone ';'. As a value in a block, null and
  // empty both give "a=;".
  struct Case {
    bool null;
    bool inBlock;
    const char* written;
  } cases[] = {
      {true, false, ";"},
      {false, false, ""},
      {true, true, "{a=;}"},
      {false, true, "{a=;}"},
  };
  for (const Case& c : cases) {
    TextOutputDataStream out;
    if (c.inBlock) {
      out.BeginBlock(nullptr);
      out.WriteText("a");
      out.WriteToken(kTOKEN_Equals);
    }
    if (c.null)
      out.WriteText(nullptr);
    else
      out.WriteString(String());
    if (c.inBlock) out.EndBlock();
    EXPECT_EQ(Text(out), c.written) << c.null << c.inBlock;
  }
  TextOutputDataStream out;
  out.WriteToken(kTOKEN_ListOpen);
  out.WriteName(Name());
  out.WriteText("");
  out.WriteText("x");
  out.WriteToken(kTOKEN_ListClose);
  // Empty items still get their comma, so "x" keeps its place as the third item.
  EXPECT_EQ(Text(out), "[,,x]");
}

TEST(TextOutput, ReferencesAreAtSignAndText) {
  TextOutputDataStream out;
  out.BeginBlock(nullptr);
  out.WriteText("Mesh");
  out.WriteToken(kTOKEN_Equals);
  out.WriteReference("Props/Door Frame");
  out.WriteText("None");
  out.WriteToken(kTOKEN_Equals);
  // An empty reference keeps its '@', which sets "None=@;" apart from the "None=;" of an empty
  // text. A path with a space is quoted after the '@', by the same rule as plain text.
  out.WriteReference("");
  out.EndBlock();
  EXPECT_EQ(Text(out), "{Mesh=@\"Props/Door Frame\";None=@;}");
}

TEST(TextOutput, NumbersUseTheirFixedForms) {
  TextOutputDataStream out;
  out.WriteToken(kTOKEN_ListOpen);
  // A float is written with the digits a float needs. Widened to double first, 0.1f would come out
  // as 0.10000000149011612.
  out.WriteF32(0.1f);
  out.WriteF32(3.14159274f);
  out.WriteF32(1e20f);
  out.WriteF32(-0.0f);
  out.WriteF64(0.1);
  out.WriteF64(1.0 / 3.0);
  out.WriteF64(1e300);
  out.WriteU64(std::numeric_limits<u64>::max());
  out.WriteS64(std::numeric_limits<s64>::min());
  out.WriteU32(4294967295u);
  // Spelled as a subtraction because 2147483648 does not fit an int literal.
  out.WriteS32(-2147483647 - 1);
  out.WriteU16(65535);
  out.WriteS16(-32768);
  // The 8-bit writers give numbers, 255 and -128; only WriteChar gives the character itself.
  out.WriteU8(255);
  out.WriteS8(-128);
  out.WriteBool(false);
  out.WriteChar('q');
  out.WriteToken(kTOKEN_ListClose);
  EXPECT_EQ(Text(out),
            "[0.1,3.1415927,1e+20,-0,0.1,0.3333333333333333,1e+300,"
            "18446744073709551615,-9223372036854775808,4294967295,-2147483648,65535,-32768,255,"
            "-128,0,q]");
}

TEST(TextOutput, NonFiniteFloatsHaveOneTextEach) {
  TextOutputDataStream out;
  out.WriteToken(kTOKEN_ListOpen);
  out.WriteF32(std::numeric_limits<f32>::infinity());
  out.WriteF32(-std::numeric_limits<f32>::infinity());
  out.WriteF32(std::numeric_limits<f32>::quiet_NaN());
  // The sign of a NaN is dropped, while that of an infinity is kept.
  out.WriteF32(-std::numeric_limits<f32>::quiet_NaN());
  out.WriteF64(-std::numeric_limits<f64>::infinity());
  out.WriteF64(std::numeric_limits<f64>::quiet_NaN());
  out.WriteToken(kTOKEN_ListClose);
  EXPECT_EQ(Text(out), "[inf,-inf,nan,nan,-inf,nan]");
}

TEST(TextOutput, NumbersIgnoreTheProcessLocale) {
  const char* comma[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  const char* set = nullptr;
  // Locale names differ between systems, so the first one that is installed is used.
  for (const char* name : comma)
    if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  TextOutputDataStream out;
  out.WriteF32(1.5f);
  out.WriteF64(2.25);
  // Writing and reading both happen while the comma locale is active. A reader that followed it
  // would stop at the '.' and return 1 for "1.5".
  const std::string text = Text(out);
  f32 f = 0;
  f64 d = 0;
  TextInputDataStream in("1.5 2.25");
  in.ReadF32(f);
  in.ReadF64(d);
  // The locale is process-wide, so it is put back before the checks and before other tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(text, "1.52.25");
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, 2.25);
}

TEST(TextOutput, PrettyIndentStopsAtFourteenTabs) {
  TextOutputDataStream out;
  out.Pretty = true;
  for (int i = 0; i < 20; ++i) out.BeginBlock(nullptr);
  EXPECT_EQ(out.GetDepth(), 20u);
  // Reset drops the twenty open blocks but leaves the Pretty setting alone. The loop below then
  // nests by bare tokens instead of BeginBlock.
  out.Reset();
  EXPECT_TRUE(out.Pretty);
  for (int i = 0; i < 20; ++i) out.WriteToken(kTOKEN_BlockOpen);
  out.WriteText("v");
  const std::string text = Text(out);
  // The last 17 characters are "v;\n" plus 14 tabs. With a fifteenth tab the window would start at
  // ';' and the comparison would fail.
  EXPECT_EQ(text.substr(text.size() - 17), "v;\n" + std::string(14, '\t'));
}

TEST(TextOutput, ListEndingWithABlockClosesRightAfterTheBrace) {
  TextOutputDataStream out;
  out.Pretty = true;
  out.BeginBlock("Owner");
  out.WriteText("Parts");
  out.WriteToken(kTOKEN_Equals);
  out.WriteToken(kTOKEN_ListOpen);
  out.BeginBlock("Part");
  out.EndBlock();
  out.BeginBlock("Part");
  out.WriteText("n");
  out.WriteToken(kTOKEN_Equals);
  out.WriteS32(2);
  out.EndBlock();
  out.WriteToken(kTOKEN_ListClose);
  out.EndBlock();
  // The list adds no tab of its own: the fields of a Part sit two tabs in, one for Owner and one
  // for Part. Inside the list a block ends in "}," with no line break, and the last one is
  // followed directly by ']'.
  EXPECT_EQ(Text(out),
            "Owner{\n\tParts=[Part{\n\t\t},Part{\n\t\tn=2;\n\t\t}];\n\t}");
}

TEST(TextOutput, CopyTextKeepsTheTextAndResetEmptiesIt) {
  TextOutputDataStream out;
  WriteDoor(out);
  const std::string first = out.CopyText().CStr();
  // A second copy must equal the first, which shows that copying neither consumes nor alters the
  // buffer.
  const std::string second = out.CopyText().CStr();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, Text(out));
  out.Reset();
  EXPECT_EQ(Text(out), "");
  EXPECT_EQ(std::string(out.CopyText().CStr()), "");
  EXPECT_EQ(out.GetDelimiter(), 0);
  EXPECT_EQ(out.GetDepth(), 0u);
}

TEST(TextOutput, StrayClosersDoNotUnderflowTheStack) {
  TextOutputDataStream out;
  out.EndBlock();
  out.WriteToken(kTOKEN_ListClose);
  out.WriteS32(1);
  EXPECT_EQ(out.GetDepth(), 0u);
  EXPECT_EQ(out.GetDelimiter(), 0);
  // Unmatched closers are still written out, but depth stays at zero and no delimiter is set, so
  // the 1 follows bare.
  EXPECT_EQ(Text(out), "}]1");
}

TEST(TextOutput, WideTextsAreWrittenAsUtf8) {
  WString w;
  w.AppendUtf8("caf\xC3\xA9 au lait");
  TextOutputDataStream out;
  out.WriteWString(w);
  out.WriteWString(WString());
  // The two bytes of the accented letter come back unchanged, the spaces bring the quotes, and the
  // empty wide string adds nothing.
  EXPECT_EQ(Text(out), "\"caf\xC3\xA9 au lait\"");
}

TEST(TextOutput, RawTextIsAppendedAsItStands) {
  TextOutputDataStream out;
  out.BeginBlock(nullptr);
  // Six characters are taken, "a=b c;", and the space brings no quotes. A length of -1 takes the
  // text up to its terminator, and a null text adds nothing.
  out.WriteRaw("a=b c;xyz", 6);
  out.WriteRaw("q;", -1);
  out.WriteRaw(nullptr, -1);
  EXPECT_EQ(Text(out), "{a=b c;q;");
}

TEST(TextOutput, FactoryHandsOutResetWriters) {
  TextOutputDataStream* out = TextOutputDataStream::Create();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->IsValid());
  EXPECT_FALSE(out->WriteDefaults);
  out->WriteS32(5);
  EXPECT_EQ(Text(*out), "5");
  TextOutputDataStream::Destroy(out);
}

}  // namespace
