// One run of the game program for the picture tests: its exit status, what
// it printed and the picture of its last frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;
  std::string out, log;
  std::vector<std::uint8_t> pixels;  // RGBA, empty without a picture
  int width = 0, height = 0;
  // The sound mix it wrote as "write/Lanternvale.wav": stereo frames in the
  // header's data size (-1 without a file), and the steps its line names
  // (-1 without the line).
  long long mixFrames = -1;
  long long mixSteps = -1;
};

// Runs `command` (the program started from `work`, its standard output
// sent to "out.txt" and its errors to "log.txt" there) and gathers what it
// printed, the picture it wrote as "write/Lanternvale.png" in `work` and
// the length of its mix, "write/Lanternvale.wav".
void RunProgramCommand(const std::filesystem::path& work, const std::string& command, ProgramRun& run);
