/*
 * Checks how switches on the command line change an application's size and display flags, and
 * which warnings bad or unknown ones leave in the log. Most tests are tables: each line goes
 * through Apply as one string, or through CommandLineArgs as an argument array, and the result is
 * compared with the expected values and log lines. The last tests cover the 1024-character limit
 * and KWApp itself, which joins its arguments into one line before reading them.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "core/log/log.h"
#include "core/text/string.h"
#include "tests/support/log_capture.h"

namespace {

// The values in force before any switch is read; a case that expects 1280, 720 and 5 expects its
// line to change nothing.
struct Switches {
  s32 width = 1280;
  s32 height = 720;
  u32 flags = 5;
};

Switches Apply(const std::string& line) {
  Switches s;
  ApplyCommandLine(line.c_str(), &s.width, &s.height, &s.flags);
  return s;
}

// argv for a line of blank-separated words.
struct CommandLineArgs {
  explicit CommandLineArgs(const std::string& line) {
    std::string word;
    // The blank added at the end closes the last word, which would otherwise never be stored. Runs
    // of blanks give no empty words.
    for (char c : line + " ") {
      if (c != ' ') {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    // Taken only after the list of words is complete, since adding a word can move the earlier
    // strings and leave pointers to them dangling. For the same reason a copy of this object would
    // still point into the original's words.
    for (std::string& w : words) pointers.push_back(w.data());
  }
  int Count() const { return int(pointers.size()); }
  char** Values() { return pointers.data(); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

}  // namespace

TEST(CommandLine, SwitchesSetSizeAndDisplayFlagsWithLaterOnesWinning) {
  // The start value 0x5 is 0x4 for full screen plus 0x1 for vertical sync: -window leaves 0x1,
  // -novsync leaves 0x4. The two ssaa switches add up instead of replacing each other: 0x5 + 0x80
  // + 0x100 = 0x185. A size switch at the end of the line has no value and changes nothing.
  const struct {
    const char* line;
    s32 width, height;
    u32 flags;
  } cases[] = {
      {"game -width 1024 -height 768 -window", 1024, 768, 0x1},
      {"game -fullscreen -window", 1280, 720, 0x1},
      {"game -window -fullscreen", 1280, 720, 0x5},
      {"game -width", 1280, 720, 0x5},
      {"game -height 600 -width", 1280, 600, 0x5},
      {"game -FullScreen -NOVSYNC", 1280, 720, 0x4},
      {"game -novsync -syncframerate", 1280, 720, 0x5},
      {"game -ssaa2x -ssaa4x", 1280, 720, 0x185},
      {"game -width 800 -width 1600", 1600, 720, 0x5},
      {"game   -width\t1024  ", 1024, 720, 0x5},
      {"-fullscreen", 1280, 720, 0x5},  // the program's own name is no switch
      {"game -widthx 1024 fullscreen", 1280, 720, 0x5},
      {"", 1280, 720, 0x5},
  };
  for (const auto& c : cases) {
    Switches s = Apply(c.line);
    EXPECT_EQ(s.width, c.width) << c.line;
    EXPECT_EQ(s.height, c.height) << c.line;
    EXPECT_EQ(s.flags, c.flags) << c.line;
  }
}

TEST(CommandLine, SizesThatAreNotNumbersOrOutOfRangeAreIgnored) {
  // A height may be as small as 180 (320 x 180 is the least 16:9 frame), a
  // width no smaller than 320.
  const struct {
    const char* value;
    s32 width, height;
  } cases[] = {
      {"abc", 1280, 720},     {"1024x", 1280, 720}, {"", 1280, 720},         {"-", 1280, 720},
      {"0", 1280, 720},       {"-800", 1280, 720},  {"16385", 1280, 720},    {"99999999999", 1280, 720},
      {"179", 1280, 720},     {"180", 1280, 180},   {"319", 1280, 319},      {"320", 320, 320},
      {"16384", 16384, 16384}, {"+900", 900, 900},
  };
  for (const auto& c : cases) {
    // With the empty value the line has "-height" standing where the width's value should be; it
    // is not a number, and then counts as a switch with nothing after it, so both sizes stay.
    Switches s = Apply(std::string("game -width ") + c.value + " -height " + c.value);
    EXPECT_EQ(s.width, c.width) << '"' << c.value << '"';
    EXPECT_EQ(s.height, c.height) << '"' << c.value << '"';
  }
  // The value token is not swallowed: a switch standing there still counts.
  Switches s = Apply("game -width -fullscreen");
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.flags, 0x5u);
}

TEST(CommandLine, EachIgnoredSizeValueIsLoggedOnceAsAWarning) {
  // A warning quotes the switch as it was typed, so "-HEIGHT" stays in capitals although it is
  // matched without regard to case. Warnings come in the order of the line.
  const struct {
    const char* line;
    std::vector<std::string> warnings;
  } cases[] = {
      {"game -width 1024 -height 768", {}},
      {"game -width abc",
       {"WARN Game: \"-width\" ignored: \"abc\" is not a whole number from 320 to 16384"}},
      {"game -HEIGHT 100 -width 99999",
       {"WARN Game: \"-HEIGHT\" ignored: \"100\" is not a whole number from 180 to 16384",
        "WARN Game: \"-width\" ignored: \"99999\" is not a whole number from 320 to 16384"}},
      {"game -height", {"WARN Game: \"-height\" ignored: no value follows it"}},
      {"game -width -fullscreen",
       {"WARN Game: \"-width\" ignored: \"-fullscreen\" is not a whole number from 320 to 16384"}},
      // Switches the shell does not know are not its to judge.
      {"game -simframes -5 -fullscreen", {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Apply(c.line);
    EXPECT_EQ(log.lines, c.warnings) << c.line;
  }
}

TEST(CommandLine, CountSwitchTakesWholeNumbersAndWarnsOfAnythingElse) {
  const struct {
    const char* line;
    u32 value;
    bool set;
    std::vector<std::string> warnings;
  } cases[] = {
      {"game -simframes 10", 10, true, {}},
      {"game -SimFrames 0", 0, true, {}},
      {"game -simframes +7", 7, true, {}},
      {"game -simframes 4294967295", 4294967295u, true, {}},
      {"game", 150, false, {}},
      {"game -simframes abc", 150, false,
       {"WARN Game: \"-simframes\" ignored: \"abc\" is not a whole number from 0 to 4294967295"}},
      {"game -simframes -5", 150, false,
       {"WARN Game: \"-simframes\" ignored: \"-5\" is not a whole number from 0 to 4294967295"}},
      {"game -simframes 4294967296", 150, false,
       {"WARN Game: \"-simframes\" ignored: \"4294967296\" is not a whole number from 0 to 4294967295"}},
      {"game -simframes 12x", 150, false,
       {"WARN Game: \"-simframes\" ignored: \"12x\" is not a whole number from 0 to 4294967295"}},
      {"game -simframes", 150, false, {"WARN Game: \"-simframes\" ignored: no value follows it"}},
      // Later ones win; each bad one is reported.
      {"game -simframes 5 -simframes x", 5, true,
       {"WARN Game: \"-simframes\" ignored: \"x\" is not a whole number from 0 to 4294967295"}},
      {"game -simframes -simframes 3", 3, true,
       {"WARN Game: \"-simframes\" ignored: \"-simframes\" is not a whole number from 0 to 4294967295"}},
  };
  for (const auto& c : cases) {
    CommandLineArgs args(c.line);
    LogCapture log;
    // Plays the part of a program's default: it has to survive a missing switch and any bad value.
    // 4294967295 is the largest u32, and one more is refused instead of wrapping to 0.
    u32 value = 150;
    // The answer tells whether any occurrence gave a good number. In "-simframes 5 -simframes x"
    // the bad second value neither undoes the 5 nor turns the answer to false.
    EXPECT_EQ(ApplyCountSwitch(args.Count(), args.Values(), "-simframes", &value), c.set) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
    EXPECT_EQ(log.lines, c.warnings) << c.line;
  }
}

TEST(CommandLine, EachUnknownArgumentIsWarnedAboutOnceWithTheSwitchListAndValuesAreNotArguments) {
  // The flag beside each name says whether the switch takes a value. It decides if the next token
  // is skipped as a value, and if the list shows an N after the name.
  const CommandSwitch extra[] = {{"-simframes", true}, {"-headless", false}};
  // The list names the engine's switches, then the program's.
  const std::string list =
      " (its switches: -width N, -height N, -fullscreen, -window, -syncframerate, -novsync, -ssaa2x, -ssaa4x, "
      "-simframes N, -headless)";
  const struct {
    const char* line;
    std::vector<std::string> warnings;
  } cases[] = {
      {"game", {}},
      {"game -width 1024 -HEIGHT 768 -fullscreen -Headless -simframes 30", {}},
      {"game -headles", {"WARN Game: \"-headles\" ignored: not a switch of this program" + list}},
      {"game --help -bogus", {"WARN Game: \"--help\" ignored: not a switch of this program" + list,
                              "WARN Game: \"-bogus\" ignored: not a switch of this program" + list}},
      // The token after a value switch is its value, however bad; a known
      // switch there is still a switch, and a stray word is an argument.
      {"game -width huge -simframes -headless stray",
       {"WARN Game: \"stray\" ignored: not a switch of this program" + list}},
  };
  for (const auto& c : cases) {
    CommandLineArgs args(c.line);
    LogCapture log;
    // The result is the number of warnings given, and 2 is the number of entries in extra. "huge"
    // draws no warning here because this check leaves the quality of a value to the switch that
    // reads it.
    EXPECT_EQ(WarnUnknownSwitches(args.Count(), args.Values(), extra, 2), c.warnings.size()) << c.line;
    EXPECT_EQ(log.lines, c.warnings) << c.line;
  }
}

TEST(CommandLine, OnlyTheFirst1024CharactersAreRead) {
  // The filler ends at character 1019 and a blank follows, so the 1024th character is the "l" of
  // "-ful"; the full line has 1031 characters.
  std::string line = "game " + std::string(1019 - 5, 'x') + " -fullscreen";
  ASSERT_GT(line.size(), 1024u);
  EXPECT_EQ(Apply(line).flags, 0x5u);
  line = "game -fullscreen " + std::string(2000, 'y');
  EXPECT_EQ(Apply(line).flags, 0x5u | 0x4u);
}

TEST(CommandLine, ApplicationReadsItsArgumentsJoinedIntoOneLine) {
  class App : public KWApp {
  public:
    App() : KWApp(0xB3, 720, 1280) {}
    bool Initialize() override { return false; }
    void Shutdown() override {}
    void Update(f32) override {}
  } app;
  const char* argv[] = {"Lanternvale", "-width", "1024", "-HEIGHT", "768", "-fullscreen", "-ssaa4x"};
  // Just this call is needed to change the size and flags; no window is opened and Run is not
  // called.
  app.ParseCommandLine(7, const_cast<char**>(argv));
  EXPECT_EQ(app.GetWidth(), 1024);
  EXPECT_EQ(app.GetHeight(), 768);
  EXPECT_EQ(app.GetDisplayFlags(), 0x5u | 0x4u | 0x100u);
  // The client size keeps the constructor's values until the window tells.
  EXPECT_EQ(app.GetClientWidth(), 1280);

  String joined;
  // A count of 3 joins the first three arguments, program name included, with one blank between
  // them and none at the end.
  JoinCommandLine(3, const_cast<char**>(argv), joined);
  EXPECT_STREQ(joined.Data(), "Lanternvale -width 1024");
}

TEST(CommandLine, ConsoleApplicationsStartWithDisplayFlags15) {
  class App : public KWApp {
  public:
    explicit App(u32 flags) : KWApp(flags, 480, 640) {}
    bool Initialize() override { return false; }
    void Shutdown() override {}
    void Update(f32) override {}
  };
  // 0xB3 does not contain the bit 0x8. An application built with that bit starts from 15 instead
  // of 5, before any command line is read.
  EXPECT_EQ(App(0xB3).GetDisplayFlags(), 5u);
  EXPECT_EQ(App(0x8).GetDisplayFlags(), 15u);
}
