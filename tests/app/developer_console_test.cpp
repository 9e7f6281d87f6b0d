/*
 * Tests a developer console from three sides: running Lua commands, showing log output, and ageing
 * and laying out its lines. The command tests push text through the console on a real Lua state,
 * then read back both the console's lines and the script globals. The line tests need no script
 * state: they add lines by hand, advance time and compare the result with worked numbers.
 */
#include "app/developer_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/script/script_namespaces.h"
#include "core/log/log.h"
#include "object/script/script_binding_table.h"
#include "tests/app/script/script_test_support.h"

namespace {

class ConsoleCommandTest : public scripttest::ScriptStateTest {
protected:
  std::vector<DeveloperConsole::Line> Lines(DeveloperConsole& console) {
    std::vector<DeveloperConsole::Line> lines(DeveloperConsole::kMaxLines);
    // CopyLines fills caller memory and returns how many lines it wrote, so the vector starts at
    // the maximum size and its unused tail is cut off here.
    lines.resize(size_t(console.CopyLines(lines.data(), DeveloperConsole::kMaxLines)));
    return lines;
  }
};

f32 ConsoleTestMeasure(const char* text, void*) {
  // "tall" lines take two text lines, "bad" ones cannot be measured.
  if (std::string(text) == "bad") return -1.0f;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return std::string(text).rfind("tall", 0) == 0 ? 32.0f : 16.0f;
}

}  // namespace

TEST_F(ConsoleCommandTest, CommandsShowResultsOrErrorsAndSeeTheirPlayer) {
  Log::Init();
  DeveloperConsole console(state);
  const struct {
    const char* command;
    int player;
    const char* line;  // null: no line
    bool error;
    f32 seconds;
  } cases[] = {
      {"1 + 1", -1, "> 2", false, 3.0f},
      {"1, 'a'", -1, "> 1, a", false, 3.0f},
      {"x = 5", -1, nullptr, false, 0.0f},
      {"__currentPlayer", 7, "> 7", false, 3.0f},
      {"1 +", -1, "[string \"\"]:1: unexpected symbol near '1'", true, 5.0f},
      {"error('boom', 0)", -1, "boom", true, 5.0f},
  };
  // Several results are joined by commas, and a statement that returns nothing shows nothing. For
  // "1 +" the message names the first token, which is how Lua rejects the text as a statement; as
  // an expression it would fail at the end. Level 0 in error('boom', 0) keeps Lua from putting a
  // position before the message.
  for (const auto& c : cases) {
    console.ClearLines();
    console.RunCommand(c.command, c.player);
    std::vector<DeveloperConsole::Line> lines = Lines(console);
    // The player is set just for the length of the command: the global is false again afterwards,
    // even after an error. The empty stack shows that no result or message was left behind.
    EXPECT_EQ(Eval("__currentPlayer"), "false") << c.command;
    EXPECT_EQ(lua_gettop(state), 0) << c.command;
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.command;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.command;
    EXPECT_STREQ(lines[0].text, c.line);
    EXPECT_FLOAT_EQ(lines[0].timeLeft, c.seconds);
    EXPECT_FLOAT_EQ(lines[0].color[0], c.error ? 1.0f : 0.0f) << c.command;
    EXPECT_FLOAT_EQ(lines[0].color[1], c.error ? 0.2f : 0.0f) << c.command;
  }
  EXPECT_EQ(Eval("x"), "5");
  // Submitted commands run here, for the local player.
  console.ClearLines();
  console.SubmitCommand("__currentPlayer", false);
  ASSERT_EQ(Lines(console).size(), 1u);
  EXPECT_STREQ(Lines(console)[0].text, "> -1");

  EXPECT_EQ(console.GetCommandPlayer(), -1);
  console.SetCommandPlayerLocal(true);
  EXPECT_EQ(Eval("__currentPlayer"), "-1");
  console.SetCommandPlayerLocal(false);
  EXPECT_EQ(Eval("__currentPlayer"), "false");
}

TEST_F(ConsoleCommandTest, SpamToggleShowsVerboseLogLinesAndIsReachedFromScripts) {
  Log::Init();
  DeveloperConsole console(state);
  ASSERT_EQ(DeveloperConsole::Current(), &console);
  RegisterScriptTable(state, g_appScriptBindings);
  // Level 2 lies between the two verbosities checked below, 1 and 3, so the same kind of call is
  // dropped here and shown after the toggle.
  Log::Print(kLOGCHAN_1, 2, "%s", "hidden");
  EXPECT_TRUE(Lines(console).empty());
  EXPECT_EQ(Run("app.ToggleConsoleSpam()"), "");
  EXPECT_EQ(console.Verbosity(), 3);
  EXPECT_EQ(Eval("app.IsConsoleSpamEnabled()"), "true");
  Log::Print(kLOGCHAN_1, 2, "%s", "shown");
  ASSERT_EQ(Lines(console).size(), 1u);
  EXPECT_STREQ(Lines(console)[0].text, "shown");
  console.ToggleSpam();
  EXPECT_EQ(console.Verbosity(), 1);
  EXPECT_EQ(Eval("app.IsConsoleSpamEnabled()"), "false");
  Log::Init();
}

TEST(DeveloperConsoleLines, LongFramesCountOneThirtiethOnTheClockButAgeLinesFully) {
  DeveloperConsole console;
  const f32 white[4] = {1, 1, 1, 1};
  console.AddLine("short", white, 0.4f);
  console.AddLine("pinned", white, -1.0f);
  console.AddLine("edge", white, 0.5f);
  // The 0.5 s frame takes "short" to -0.1 and "edge" to 0. The value 0.5 is exact in binary, so 0
  // is reached without rounding.
  console.Update(0.5f);
  EXPECT_FLOAT_EQ(console.Clock(), 1.0f / 30.0f);
  DeveloperConsole::Line lines[4];
  // "short" went below 0; "edge" is at exactly 0 and stays one more frame.
  ASSERT_EQ(console.CopyLines(lines, 4), 2);
  EXPECT_STREQ(lines[0].text, "pinned");
  EXPECT_STREQ(lines[1].text, "edge");
  console.Update(0.01f);
  ASSERT_EQ(console.CopyLines(lines, 4), 1);
  EXPECT_TRUE(lines[0].persistent);
}

TEST(DeveloperConsoleLines, DrawingStacksLinesAboveTheBottomMarginAndFadesTheirLastHalfSecond) {
  DeveloperConsole console;
  const f32 red[4] = {1, 0, 0, 1};
  console.AddLine("one", red, 0.25f);  // alpha 0.5
  console.AddLine("bad", red, 3.0f);   // not measured: skipped
  console.AddLine("tall two", red, -1.0f);
  console.AddLine("three", red, 3.0f);
  std::vector<DeveloperConsole::DrawText> draws;
  // Each y is the previous one plus the measured height: 480 + 16 = 496, then 496 + 32 = 528.
  // "bad" takes no space.
  console.BuildDrawList(600.0f, 16.0f, &ConsoleTestMeasure, nullptr, &draws);
  // T = 16 + 0 + 32 + 16 = 64: y starts at 600 - 16 - 64 - 40 = 480.
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].text, "one");
  EXPECT_FLOAT_EQ(draws[0].x, 40.0f);
  EXPECT_FLOAT_EQ(draws[0].y, 480.0f);
  EXPECT_FLOAT_EQ(draws[0].color[3], 0.5f);
  EXPECT_FLOAT_EQ(draws[1].y, 496.0f);
  EXPECT_FLOAT_EQ(draws[1].color[3], 1.0f);  // persistent: never fades
  EXPECT_FLOAT_EQ(draws[2].y, 528.0f);       // after a two-line text
  EXPECT_FLOAT_EQ(draws[2].color[3], 1.0f);  // 2 x 3 s clamps to 1

  // Open: the input line, cut at 395 characters, with the cursor mark.
  console.ClearLines();
  console.SetOpen(true);
  // The cut leaves a, b and 393 more a's, 395 in all; the mark goes in at cursor 1 and does not
  // count towards the limit. With no lines T is 0, so y is 600 - 16 - 40 = 544.
  std::string input(400, 'a');
  input[1] = 'b';
  console.SetInput(input.c_str(), 1);
  draws.clear();
  console.BuildDrawList(600.0f, 16.0f, &ConsoleTestMeasure, nullptr, &draws);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].text, "> a_b" + std::string(393, 'a'));
  EXPECT_FLOAT_EQ(draws[0].y, 544.0f);
  EXPECT_FLOAT_EQ(draws[0].color[0], 0.0f);
}
