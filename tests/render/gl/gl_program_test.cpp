// The game program's picture of its last frame ("Lanternvale.png" in its
// write folder), run with "-width 320 -height 180": headless through EGL,
// and in an SDL window under a virtual X server when one can be started.
// Either way the frame is neither black nor of one colour: the world drawn
// into the scene targets reaches the back buffer through the post chain.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <stb_image.h>

#include "tests/render/gl/virtual_display.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, log;
  std::vector<std::uint8_t> pixels;  // RGBA, empty without a picture
  int width = 0, height = 0;
};

// Runs the program for `frames` frames in a fresh folder with its own user
// and write folders; `display` empty for a headless run.
ProgramRun RunProgram(const std::string& display, int frames) {
  ProgramRun run;
  char folder[] = "/tmp/kw_program_frame_XXXXXX";
  if (mkdtemp(folder) == nullptr) return run;
  const std::filesystem::path work(folder);
  std::filesystem::create_directories(work / "user");
  std::filesystem::create_directories(work / "write");
  std::ofstream(work / "KWCONFIG") << "read_path_pc " << KW_DATA_FOLDER << "\nwrite_path_pc " << (work / "write").string()
                                   << "\n";
  const std::string backend = display.empty() ? "-headless" : "-sdl -window";
  const std::string environment = display.empty() ? "" : "DISPLAY=" + display + " ";
  const std::string command = "cd '" + work.string() + "' && " + environment + "XDG_DATA_HOME='" +
                              (work / "user").string() + "' '" + KW_PROGRAM + "' " + backend +
                              " -width 320 -height 180 -simframes " + std::to_string(frames) + " > out.txt 2> log.txt";
  run.status = std::system(command.c_str());
  std::ifstream out(work / "out.txt"), log(work / "log.txt");
  run.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  run.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  int channels = 0;
  if (stbi_uc* picture = stbi_load((work / "write" / "Lanternvale.png").c_str(), &run.width, &run.height, &channels, 4)) {
    run.pixels.assign(picture, picture + size_t(run.width) * size_t(run.height) * 4);
    stbi_image_free(picture);
  }
  std::filesystem::remove_all(work);
  return run;
}

void ExpectAFrameOfTheWorld(const ProgramRun& run) {
  ASSERT_EQ(run.status, 0) << run.log;
  ASSERT_FALSE(run.pixels.empty()) << "no picture of the last frame\n" << run.log;
  std::set<std::uint32_t> colours;
  size_t black = 0;
  for (size_t i = 0; i < run.pixels.size(); i += 4) {
    const std::uint32_t rgb = std::uint32_t(run.pixels[i]) << 16 | std::uint32_t(run.pixels[i + 1]) << 8 | run.pixels[i + 2];
    colours.insert(rgb);
    if (rgb == 0) ++black;
  }
  // What the program printed of its last frame, should the picture be
  // wrong.
  std::string frames = "first pixel " + std::to_string(run.pixels[0]) + " " + std::to_string(run.pixels[1]) + " " +
                       std::to_string(run.pixels[2]) + "\n";
  for (size_t at = run.out.find("Scene: "); at != std::string::npos; at = run.out.find("Scene: ", at + 1))
    frames += run.out.substr(at, run.out.find('\n', at) - at + 1);
  EXPECT_LT(black, run.pixels.size() / 4) << "the frame is black\n" << frames;
  EXPECT_GT(colours.size(), 1u) << "the frame is of one colour\n" << frames;
}

TEST(GlProgram, TheHeadlessFrameIsNeitherBlackNorOfOneColour) {
  // Headless frames are paced: 120 of them are 2 s of game time, the
  // level loaded and faded in.
  ExpectAFrameOfTheWorld(RunProgram(std::string(), 120));
}

TEST(GlWindowProgram, TheFramePresentedIntoTheWindowIsNeitherBlackNorOfOneColour) {
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
  // A window's frames follow the clock: 120 of them end about a second
  // into the level, before the morning's sky turns the white boxes of the
  // sample level as white as itself.
  const ProgramRun run = RunProgram(display.Name(), 120);
  ExpectAFrameOfTheWorld(run);
  EXPECT_NE(run.out.find("Lanternvale: SDL2 window"), std::string::npos) << run.out;
}

}  // namespace
