// The shipped recording played through the Playback read root at 320 x 180
// until the game world stops: the picture of the program's last frame,
// the player where the walk left her, seen from the game camera, matches
// tests/game/reference/playback_final.png, and its mix holds the round's
// sounds (the street's background, Penhallow's voiced chatter). A playback is deterministic
// (its match seed and input come from the recording, and headless frames
// are paced), so its last frame is too.
// Beside it, the sample frame's cost on this machine's device at
// 640 x 360, printed into the test log (never a failure: it measures the
// machine as much as the program).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>


#include "tests/render/gl/program_run.h"
#include "tests/render/gl/reference_picture.h"

namespace {

// Frames enough for the recording to be used up and the game world to
// stop (the walk's 840 game steps take 1,680 paced frames).
constexpr int kPlaybackFrames = 1800;

// Runs the program headless in a fresh folder on `readRoot` with its own
// write and user folders; `recording`, when not empty, is copied into the
// write root's recordings as "Auto_0.input" (the newest, which a playback
// root plays).
ProgramRun RunHeadless(const std::filesystem::path& readRoot, const std::filesystem::path& recording,
                        const std::string& size, int frames) {
  namespace fs = std::filesystem;
  ProgramRun run;
  char folder[] = "/tmp/kw_playback_picture_XXXXXX";
  if (mkdtemp(folder) == nullptr) return run;
  const fs::path work(folder);
  std::error_code error;
  fs::create_directories(work / "write" / "Recordings", error);
  fs::create_directories(work / "user", error);
  if (!recording.empty()) fs::copy_file(recording, work / "write" / "Recordings" / "Auto_0.input", error);
  if (error) {
    run.log = "the recording could not be copied: " + error.message();
    fs::remove_all(work, error);
    return run;
  }
  std::ofstream(work / "KWCONFIG") << "read_path_pc " << readRoot.string() << "\nwrite_path_pc "
                                   << (work / "write").string() << "\n";
  const std::string command = "cd '" + work.string() + "' && XDG_DATA_HOME='" + (work / "user").string() + "' '" +
                              KW_PROGRAM + "' -headless " + size + " -simframes " + std::to_string(frames) +
                              " > out.txt 2> log.txt";
  RunProgramCommand(work, command, run);
  fs::remove_all(work, error);
  return run;
}

TEST(GlPlaybackProgram, TheShippedRecordingsLastFrameMatchesItsReference) {
  const std::filesystem::path data(KW_DATA_FOLDER);
  const ProgramRun run = RunHeadless(data / "Replays" / "Playback", data / "Replays" / "Recordings" / "Walk.input",
                                      "-width 320 -height 180", kPlaybackFrames);
  ASSERT_EQ(run.status, 0) << run.log;
  // The game world stopped before the run did: it took fewer steps than
  // the debug world, which runs to the end.
  unsigned frames = 0, game = 0, fx = 0, debug = 0;
  const size_t at = run.out.find("Simulated ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "Simulated %u frames: WORLD_Game %u, WORLD_FX %u, WORLD_Debug %u", &frames,
                        &game, &fx, &debug),
            4)
      << run.out.substr(at, 200);
  EXPECT_LT(game, debug) << "the game world was still running at the end";
  // The walk passes Penhallow, whose chatter is heard over the street.
  ExpectTheMixHoldsTheRound(run, true);
  // The read root loads the level, so the frame is seen from the game
  // camera behind the player, and it is drawn at the size asked for.
  EXPECT_NE(run.out.find("camera: main camera at "), std::string::npos) << "no main camera\n" << run.out;
  ASSERT_FALSE(run.pixels.empty()) << "no picture of the last frame\n" << run.log;
  EXPECT_EQ(run.width, 320);
  EXPECT_EQ(run.height, 180);
  const std::string reference = std::string(KW_DATA_FOLDER) + "/../tests/game/reference/playback_final.png";
  ExpectMatchesReferenceFile(run.pixels, unsigned(run.width), unsigned(run.height), reference.c_str(), "playback_final");
}

TEST(GlProgramTiming, TheSampleFramesMillisecondsAt640x360AreLogged) {
  const ProgramRun run = RunHeadless(KW_DATA_FOLDER, std::filesystem::path(), "-width 640 -height 360", 120);
  ASSERT_EQ(run.status, 0) << run.log;
  const size_t at = run.out.find(" world frames drawn and presented in ");
  ASSERT_NE(at, std::string::npos) << "the program logged no frame time\n" << run.out;
  const size_t begin = run.out.rfind('\n', at) + 1;
  const std::string line = run.out.substr(begin, run.out.find('\n', at) - begin);
  std::printf("Sample frame at 640 x 360: %s\n", line.c_str());
  RecordProperty("sample_frame", line);
  // The run's mix: one 1,600-frame block for each audio step it names.
  ASSERT_GT(run.mixSteps, 0) << run.out;
  EXPECT_EQ(run.mixFrames, run.mixSteps * 1600);
}

}  // namespace
