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
};

// Runs `command` (the program started from `work`, its standard output
// sent to "out.txt" and its errors to "log.txt" there) and gathers what it
// printed and the picture it wrote as "write/Lanternvale.png" in `work`.
void RunProgramCommand(const std::filesystem::path& work, const std::string& command, ProgramRun& run);
