#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "app/application.h"
#include "core/text/string.h"

namespace {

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

}  // namespace

TEST(CommandLine, SwitchesSetSizeAndDisplayFlagsWithLaterOnesWinning) {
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
  const struct {
    const char* value;
    s32 width;
  } cases[] = {
      {"abc", 1280},  {"1024x", 1280}, {"", 1280},     {"-", 1280},       {"319", 1280},
      {"0", 1280},    {"-800", 1280},  {"16385", 1280}, {"99999999999", 1280}, {"320", 320},
      {"16384", 16384}, {"+900", 900},
  };
  for (const auto& c : cases) {
    Switches s = Apply(std::string("game -width ") + c.value + " -height " + c.value);
    EXPECT_EQ(s.width, c.width) << '"' << c.value << '"';
    EXPECT_EQ(s.height, c.width == 1280 ? 720 : c.width) << '"' << c.value << '"';
  }
  // The value token is not swallowed: a switch standing there still counts.
  Switches s = Apply("game -width -fullscreen");
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.flags, 0x5u);
}

TEST(CommandLine, OnlyTheFirst1024CharactersAreRead) {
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
  app.ParseCommandLine(7, const_cast<char**>(argv));
  EXPECT_EQ(app.GetWidth(), 1024);
  EXPECT_EQ(app.GetHeight(), 768);
  EXPECT_EQ(app.GetDisplayFlags(), 0x5u | 0x4u | 0x100u);
  // The client size keeps the constructor's values until the window tells.
  EXPECT_EQ(app.GetClientWidth(), 1280);

  String joined;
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
  EXPECT_EQ(App(0xB3).GetDisplayFlags(), 5u);
  EXPECT_EQ(App(0x8).GetDisplayFlags(), 15u);
}
