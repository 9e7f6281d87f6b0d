/*
 * Checks a table that turns line code texts into small indices and back, along with some string
 * edits: raising case, inserting text and replacing button names. Intern gives an unseen text the
 * next index and returns the existing one for a known text; -1 stands for no code. Indices depend
 * on what was interned before, so the order of calls in a test decides the expected numbers.
 */
#include "core/text/line_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

// The table is process-wide: each test starts from an empty one.
class LineCodeTable : public ::testing::Test {
protected:
  void SetUp() override { LineCode::ClearTable(); }
  void TearDown() override { LineCode::ClearTable(); }
};

TEST_F(LineCodeTable, EqualTextsShareOneIndexAndNewTextsCountUp) {
  EXPECT_EQ(LineCode::Intern("HUDD056TEXT").Index, 0);
  EXPECT_EQ(LineCode::Intern("ABCD001TEXT").Index, 1);  // sorts first, numbered second
  EXPECT_EQ(LineCode::Intern("HUDD056TEXT").Index, 0);
  EXPECT_EQ(LineCode::TableCount(), 2u);
  // SortedText takes a place in text order, not an index: HUDD056TEXT has index 0 but stands at
  // place 1.
  EXPECT_STREQ(LineCode::SortedText(0), "ABCD001TEXT");
  EXPECT_STREQ(LineCode::SortedText(1), "HUDD056TEXT");
  // Case matters.
  EXPECT_EQ(LineCode::Intern("hudd056text").Index, 2);
  EXPECT_STREQ(LineCode::GetName(LineCode(2)), "hudd056text");
}

TEST_F(LineCodeTable, EmptyAndNullTextsGiveNoneAndChangeNothing) {
  EXPECT_EQ(LineCode::Intern("").Index, -1);
  EXPECT_EQ(LineCode::Intern(nullptr).Index, -1);
  EXPECT_EQ(LineCode::TableCount(), 0u);
  LineCode::Intern("ONLY001TEXT");
  // With one entry, index 0 is the only valid one; 1 lies just past the end.
  for (s32 index : {-1, 1, 500, -7}) EXPECT_STREQ(LineCode::GetName(LineCode(index)), "") << index;
}

TEST_F(LineCodeTable, ClearingStartsTheNumbersAgainAndOldValuesNameNothing) {
  const LineCode old = LineCode::Intern("KEEP001TEXT");
  LineCode::Intern("KEEP002TEXT");
  LineCode::ClearTable();
  EXPECT_STREQ(LineCode::GetName(old), "");
  // The new text gets the same index that old still holds, so a value kept across a clear can come
  // to name another text.
  EXPECT_EQ(LineCode::Intern("NEXT001TEXT").Index, 0);
}

TEST_F(LineCodeTable, TextFormIsTheCodeTextAndTheEmptyTextIsNone) {
  TextInputDataStream in("[HUDD001TEXT,\"\",HUDD001TEXT]");
  in.BeginList();
  LineCode a, b, c;
  LineCode::Read(in, a);
  LineCode::Read(in, b);
  LineCode::Read(in, c);
  EXPECT_EQ(a, c);
  EXPECT_EQ(b.Index, -1);
  TextOutputDataStream out;
  LineCode::Write(out, a);
  EXPECT_STREQ(out.GetText(), "HUDD001TEXT");
}

TEST_F(LineCodeTable, TextThatCannotBeCopiedLeavesNoEntry) {
  LineCode::Intern("ROOM001TEXT");  // the arrays have room: only the copy fails
  // Lets no allocation pass and fails the next one. The reset below comes before the checks so
  // that they run with a working allocator.
  MemInjectFailures(0, 1);
  const LineCode failed = LineCode::Intern("FAIL001TEXT");
  MemInjectFailures(0, 0);
  EXPECT_EQ(failed.Index, -1);
  EXPECT_EQ(LineCode::TableCount(), 1u);
  // The failed attempt used up no number: the next index is still 1.
  EXPECT_EQ(LineCode::Intern("FAIL001TEXT").Index, 1);
}

TEST_F(LineCodeTable, ThreadsInternTheSameTextsToTheSameIndices) {
  LineCode::ReserveTable();
  constexpr int kThreads = 8;
  constexpr int kTexts = 200;
  std::vector<std::vector<s32>> seen(kThreads, std::vector<s32>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kTexts; ++i) {
        // 7 and 200 share no factor, so each thread meets every k once, from a different start:
        // thread 0 takes 0, 7, 14, thread 1 takes 13, 20, 27. Each writes just its own row of
        // seen, which therefore needs no lock.
        const int k = (i * 7 + t * 13) % kTexts;
        const std::string text = "CODE" + std::to_string(k) + "TEXT";
        seen[t][k] = LineCode::Intern(text.c_str()).Index;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(LineCode::TableCount(), static_cast<u32>(kTexts));
  for (int k = 0; k < kTexts; ++k) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]);
    const std::string text = "CODE" + std::to_string(k) + "TEXT";
    EXPECT_STREQ(LineCode::GetName(LineCode(seen[0][k])), text.c_str());
  }
}

TEST(StringCase, ToUpperRaisesOnlyLowerCaseLetters) {
  // The byte \xe9 and the opening brace, which follows z in ASCII, must stay as they are.
  String text("abz AZ 09 \xe9{}");
  text.ToUpper();
  EXPECT_STREQ(text.CStr(), "ABZ AZ 09 \xe9{}");
  String empty;
  empty.ToUpper();
  EXPECT_EQ(empty.Count(), 0u);
}

TEST(StringInsert, PositionIsClampedAndEmptyStringsGetATerminatedText) {
  struct Case {
    const char* text;
    s32 position;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"world", 0, "hello ", "hello world"},
      {"held", 2, "l", "helld"},
      {"abc", 3, "def", "abcdef"},
      {"abc", 99, "!", "abc!"},
      {"abc", -5, ">", ">abc"},
      {"", 4, "new", "new"},
      {"abc", 1, "", "abc"},
  };
  for (const Case& c : cases) {
    String text(c.text);
    text.Insert(c.position, c.source);
    EXPECT_STREQ(text.CStr(), c.expected) << c.text << " + " << c.source;
    EXPECT_EQ(text.Length(), std::strlen(c.expected));
  }
  String empty;
  empty.Insert(0, "x");
  // Count includes the terminator, Length does not.
  ASSERT_EQ(empty.Count(), 2u);
  EXPECT_EQ(empty[1], '\0');
  // The source may be the string's own text.
  String self("ab");
  // The insert changes the very text the source points to, so it has to allow for that; a + ab + b
  // gives "aabb".
  self.Insert(1, self.CStr());
  EXPECT_STREQ(self.CStr(), "aabb");
}

TEST(ReplaceButtonName, EveryButtonIsReplacedWithinTheStringsRoom) {
  struct Case {
    const char* text;
    const char* button;
    const char* expected;
  };
  const Case cases[] = {
      {"Press BUTTON_A to talk", "BUTTON_X", "Press BUTTON_X to talk"},
      {"BUTTON_A, then BUTTON_A", "B", "B, then B"},
      {"No button here", "BUTTON_Y", "No button here"},
      {"BUTTON_", "X", "BUTTON_"},  // a partial name is not a button
      // Room for 23 characters: the longer result is cut there.
      {"BUTTON_A BUTTON_A", "the A button", "the A button the A butt"},
  };
  for (const Case& c : cases) {
    // Two replacements need 25 characters in the last case, and 24 places hold 23 and a
    // terminator.
    InlineString<24> text(c.text);
    ReplaceButtonName(text, c.button);
    EXPECT_STREQ(text.CStr(), c.expected) << c.text;
    EXPECT_EQ(text.Length(), std::strlen(c.expected)) << c.text;
  }
  // A string sized to its text has no room to grow into.
  String exact("Hold BUTTON_A");
  // Thirteen characters fit the string's storage, so "Hold the left trigger" is cut after "left".
  ReplaceButtonName(exact, "the left trigger");
  EXPECT_STREQ(exact.CStr(), "Hold the left");
  String empty;
  ReplaceButtonName(empty, "BUTTON_B");
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(empty.Capacity(), 0u);
}
