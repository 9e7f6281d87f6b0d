// The game program's picture of its last frame ("Lanternvale.png" in its
// write folder), run with "-width 320 -height 180": headless through EGL,
// and in an SDL window under a virtual X server when one can be started.
// Either way the frame is the street view the round ends with, seen from
// the game camera behind the player, and is neither black nor of one
// colour: the characters and the level's objects drawn into the scene
// targets reach the back buffer through the post chain. The street's
// ground is drawn under them, and the morning sun's cascades draw casters
// whose shadows fall on it. The paced headless frame is the village as its
// reference shows it (tests/render/gl/reference/program_street.png): the
// houses with their roofs, trees, lantern posts, Vessa and her brother as
// skinned figures and the villagers.
//
// The runs read the sample data through a read root of their own whose
// settings add a driver script: at the game's first step it stops the
// level's clock at a morning hour and then holds the pad still. The sky's
// colour follows the clock, and at most hours it saturates to the colour of
// the unlit sample objects; a window's frames follow the wall clock, so
// without the fixed hour the picture would depend on the machine's speed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>


#include "tests/render/gl/program_run.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/virtual_display.h"

namespace {

// The driver: the clock stopped at 8:00, whose sky is not saturated, and
// a pad at rest for every step.
constexpr const char* kFixedHourDriver = R"(local set = false
return function(player)
  if not set then
    game.SetTimeOfDay(8, 0)
    game.PauseTimeOfDay(true)
    set = true
  end
  return { buttons = {}, joysticks = { [0] = { [0] = 0, [1] = 0 }, [1] = { [0] = 0, [1] = 0 } } }
end
)";

// `root`: the sample data folder's entries linked in, except its settings
// file, which is copied with the driver added.
bool MakeFixedHourReadRoot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path data(KW_DATA_FOLDER);
  std::error_code error;
  auto linkAllBut = [&](const fs::path& from, const fs::path& to, const char* except) {
    fs::create_directories(to, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
      if (entry.path().filename() != except) fs::create_symlink(entry.path(), to / entry.path().filename(), error);
  };
  linkAllBut(data, root, "Data");
  linkAllBut(data / "Data", root / "Data", "Config");
  linkAllBut(data / "Data" / "Config", root / "Data" / "Config", "Tessel.cfg");
  if (error) return false;
  std::ifstream settings(data / "Data" / "Config" / "Tessel.cfg");
  std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
  if (text.empty()) return false;
  text += "\nplaythroughDriver = \"Data/Config/FixedHour.lua\"\n";
  std::ofstream(root / "Data" / "Config" / "Tessel.cfg") << text;
  std::ofstream(root / "Data" / "Config" / "FixedHour.lua") << kFixedHourDriver;
  return fs::exists(root / "Data" / "Config" / "FixedHour.lua");
}

// Runs the program for `frames` frames in a fresh folder with its own user
// and write folders and the read root above; `display` empty for a
// headless run.
ProgramRun RunProgram(const std::string& display, int frames) {
  ProgramRun run;
  char folder[] = "/tmp/kw_program_frame_XXXXXX";
  if (mkdtemp(folder) == nullptr) return run;
  const std::filesystem::path work(folder);
  std::filesystem::create_directories(work / "user");
  std::filesystem::create_directories(work / "write");
  if (!MakeFixedHourReadRoot(work / "root")) {
    run.log = "the read root could not be made";
    std::filesystem::remove_all(work);
    return run;
  }
  std::ofstream(work / "KWCONFIG") << "read_path_pc " << (work / "root").string() << "\nwrite_path_pc "
                                   << (work / "write").string() << "\n";
  const std::string backend = display.empty() ? "-headless" : "-sdl -window";
  const std::string environment = display.empty() ? "" : "DISPLAY=" + display + " ";
  const std::string command = "cd '" + work.string() + "' && " + environment + "XDG_DATA_HOME='" +
                              (work / "user").string() + "' '" + KW_PROGRAM + "' " + backend +
                              " -width 320 -height 180 -simframes " + std::to_string(frames) + " > out.txt 2> log.txt";
  RunProgramCommand(work, command, run);
  std::filesystem::remove_all(work);
  return run;
}

// The three numbers after `prefix` "(" in the program's output; false
// without that line.
bool ReadPoint(const std::string& out, const std::string& prefix, double point[3]) {
  const size_t at = out.find(prefix);
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at + prefix.size(), " (%lf, %lf, %lf)", &point[0], &point[1], &point[2]) == 3;
}

// The morning sun casts shadows, and the street's ground is drawn to
// receive them: the bottom rows, ground a few metres in front of the
// camera, are not the clear colour the sky shows at the top, and the
// cascades drew casters with a non-zero strength.
void ExpectTheSunShadowsFallOnTheGround(const ProgramRun& run, const std::string& frames) {
  auto pixel = [&run](int x, int y) {
    const size_t at = (size_t(y) * size_t(run.width) + size_t(x)) * 4;
    return std::uint32_t(run.pixels[at]) << 16 | std::uint32_t(run.pixels[at + 1]) << 8 | run.pixels[at + 2];
  };
  EXPECT_NE(pixel(run.width / 2, run.height - 2), pixel(run.width / 2, 1)) << "no ground is drawn\n" << frames;
  double strength = 0;
  const size_t at = run.out.find("Shadow cascades: strength ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "Shadow cascades: strength %lf", &strength), 1);
  EXPECT_GT(strength, 0.0) << "the 8:00 sun casts no shadow";
  unsigned casters = 0;
  for (size_t line = run.out.find(" casters drawn", at); line != std::string::npos;
       line = run.out.find(" casters drawn", line + 1)) {
    const size_t comma = run.out.rfind(", ", line);
    casters += unsigned(std::strtoul(run.out.c_str() + comma + 2, nullptr, 10));
  }
  EXPECT_GT(casters, 0u) << "nothing was drawn into the shadow cascades\n" << run.out.substr(at, 400);
}

void ExpectAFrameOfTheWorld(const ProgramRun& run, bool shadowsChecked) {
  ASSERT_EQ(run.status, 0) << run.log;
  ASSERT_FALSE(run.pixels.empty()) << "no picture of the last frame\n" << run.log;
  EXPECT_NE(run.out.find("playthrough: driven by Data/Config/FixedHour.lua"), std::string::npos)
      << "the clock was not fixed\n" << run.out;
  // Seen from the game camera: the last frame's eye is where the street
  // view put the game camera, behind her (the debug camera starts 40 m
  // away, above the level's middle).
  double start[3] = {0, 0, 0}, last[3] = {0, 0, 0};
  ASSERT_TRUE(ReadPoint(run.out, ", the game camera at", start)) << run.out;
  ASSERT_TRUE(ReadPoint(run.out, "Scene: the last frame's view at", last)) << run.out;
  EXPECT_LT(std::hypot(last[0] - start[0], last[1] - start[1], last[2] - start[2]), 1.0)
      << "the last frame is not seen from the game camera";
  std::map<std::uint32_t, size_t> colours;
  size_t black = 0;
  for (size_t i = 0; i < run.pixels.size(); i += 4) {
    const std::uint32_t rgb = std::uint32_t(run.pixels[i]) << 16 | std::uint32_t(run.pixels[i + 1]) << 8 | run.pixels[i + 2];
    ++colours[rgb];
    if (rgb == 0) ++black;
  }
  size_t commonest = 0;
  for (const auto& [rgb, count] : colours) commonest = std::max(commonest, count);
  // What the program printed of its last frame, should the picture be
  // wrong.
  std::string frames = "first pixel " + std::to_string(run.pixels[0]) + " " + std::to_string(run.pixels[1]) + " " +
                       std::to_string(run.pixels[2]) + "\n";
  for (size_t at = run.out.find("Scene: "); at != std::string::npos; at = run.out.find("Scene: ", at + 1))
    frames += run.out.substr(at, run.out.find('\n', at) - at + 1);
  const size_t pixels = run.pixels.size() / 4;
  EXPECT_LT(black, pixels) << "the frame is black\n" << frames;
  EXPECT_GT(colours.size(), 1u) << "the frame is of one colour\n" << frames;
  // Nearly one colour is the same fault: the characters a few metres in
  // front of the camera cover far more than a hundredth of the frame,
  // where a few far specks against a saturated sky do not.
  EXPECT_LT(commonest, pixels - pixels / 100) << "the frame is nearly of one colour\n" << frames;
  if (shadowsChecked) ExpectTheSunShadowsFallOnTheGround(run, frames);
}

TEST(GlProgram, TheHeadlessFrameFromTheGameCameraShowsTheStreetAsItsReferenceDoes) {
  // Headless frames are paced: 120 of them are 2 s of game time, the
  // level loaded and faded in.
  const ProgramRun run = RunProgram(std::string(), 120);
  ExpectAFrameOfTheWorld(run, true);
  ASSERT_FALSE(run.pixels.empty());
  // Without clip control the depth buffer keeps half the precision near the
  // far end, and the strip where a house's own shadow meets the ground at its
  // wall's foot falls on the other side of the receiver bias: that mode keeps
  // its own picture.
  const char* extensions = std::getenv("MESA_EXTENSION_OVERRIDE");
  const bool noClipControl = extensions != nullptr && std::string(extensions).find("-GL_ARB_clip_control") != std::string::npos;
  ExpectMatchesReference(run.pixels, unsigned(run.width), unsigned(run.height),
                         noClipControl ? "program_street_no_clip_control" : "program_street");
}

TEST(GlWindowProgram, TheFramePresentedIntoTheWindowFromTheGameCameraIsNeitherBlackNorOfOneColour) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
  // A window's frames follow the wall clock; the level's clock stands
  // still however long they take.
  const ProgramRun run = RunProgram(display.Name(), 120);
  // A window's frames follow the clock: on a loaded machine its last frame
  // can come before the sun's shadow strength is set (seen once in a full
  // test run), so only the paced headless run checks the shadows.
  ExpectAFrameOfTheWorld(run, false);
  EXPECT_NE(run.out.find("Lanternvale: SDL2 window"), std::string::npos) << run.out;
}

}  // namespace
