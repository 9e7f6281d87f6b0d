// One run of the game program for the picture tests: its exit status, what
// it printed and the picture of its last frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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
  // Per block of the mix (one audio step, 1,600 frames): its peak and RMS
  // in dBFS (-200 for silence); the block the player first stood in the
  // level and the blocks the voice lines started in ({block, line code}),
  // as the program named them.
  std::vector<double> mixPeakDb, mixRmsDb;
  long long mixPlayerBlock = -1;
  std::vector<std::pair<long long, std::string>> mixVoiceBlocks;
  // The block the music started in, and the first and last blocks in
  // which the listener stood beside a lamp's hum (-1 for none).
  long long mixMusicBlock = -1;
  long long mixHumFirst = -1, mixHumLast = -1;
  // The first block with the climate's sky effect sounding.
  long long mixSkyBlock = -1;
};

// Runs `command` (the program started from `work`, its standard output
// sent to "out.txt" and its errors to "log.txt" there) and gathers what it
// printed, the picture it wrote as "write/Lanternvale.png" in `work` and
// the length of its mix, "write/Lanternvale.wav".
void RunProgramCommand(const std::filesystem::path& work, const std::string& command, ProgramRun& run);

// The mix holds the round: silence before the player exists, the level's
// background above -40 dBFS once she stands in it, and, with
// `voiceLines`, at least one voiced line whose onset lies in the step its
// "voice:" line was printed (a sound that rises above what came before);
// the music starts once the player is there, and where the listener came
// beside the lamp post the hum stands above what was heard before.
void ExpectTheMixHoldsTheRound(const ProgramRun& run, bool voiceLines);
