#include "tests/render/gl/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <stb_image.h>

namespace {

constexpr size_t kBlockFrames = 1600;
// Below this peak a block is silence.
constexpr double kSilenceDb = -90.0;
// The level's backgrounds fade in over their first second or so.
constexpr long long kSettleBlocks = 45;
// How far a voice's first blocks rise over the block before them, and how
// far its first half second stands over the half second before.
constexpr double kOnsetDb = 3.0;
constexpr long long kSpokenBlocks = 15;
constexpr double kSpokenDb = 1.5;
// The blocks before the listener comes beside the lamp post that its hum
// is compared with.
constexpr long long kHumBlocks = 30;

}  // namespace

void RunProgramCommand(const std::filesystem::path& work, const std::string& command, ProgramRun& run) {
  run.status = std::system(command.c_str());
  std::ifstream out(work / "out.txt"), log(work / "log.txt");
  run.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  run.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  int channels = 0;
  if (stbi_uc* picture = stbi_load((work / "write" / "Lanternvale.png").c_str(), &run.width, &run.height, &channels, 4)) {
    run.pixels.assign(picture, picture + size_t(run.width) * size_t(run.height) * 4);
    stbi_image_free(picture);
  }
  std::ifstream mix(work / "write" / "Lanternvale.wav", std::ios::binary);
  unsigned char header[44];
  if (mix.read(reinterpret_cast<char*>(header), sizeof header)) {
    const unsigned long long bytes = header[40] | header[41] << 8 | header[42] << 16 | (unsigned long long)header[43] << 24;
    run.mixFrames = (long long)(bytes / 8);  // two 32-bit floats a frame
    std::vector<float> block(kBlockFrames * 2);
    while (mix.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * sizeof(float)))) {
      double peak = 0.0, sum = 0.0;
      for (float sample : block) {
        peak = std::max(peak, double(std::fabs(sample)));
        sum += double(sample) * sample;
      }
      const double rms = std::sqrt(sum / double(block.size()));
      run.mixPeakDb.push_back(peak > 0.0 ? 20.0 * std::log10(peak) : -200.0);
      run.mixRmsDb.push_back(rms > 0.0 ? 20.0 * std::log10(rms) : -200.0);
    }
  }
  const size_t line = run.out.find("Mix of the run (");
  if (line != std::string::npos) run.mixSteps = std::atoll(run.out.c_str() + line + 16);
  // "Mix blocks: the player from <block>; voice lines from <block> <code>..."
  const size_t blocks = run.out.find("Mix blocks: the player from ");
  if (blocks != std::string::npos) {
    std::istringstream in(run.out.substr(blocks + 28, run.out.find('\n', blocks) - blocks - 28));
    std::string word;
    in >> run.mixPlayerBlock >> word >> word >> word >> word;  // ";" "voice" "lines" "from"
    long long at = 0;
    std::string code;
    while (in >> at >> code) run.mixVoiceBlocks.emplace_back(at, code);
  }
  // "Mix blocks: the music from <block>; beside the lamp post's hum from <first> to <last>"
  const size_t music = run.out.find("Mix blocks: the music from ");
  if (music != std::string::npos)
    std::sscanf(run.out.c_str() + music, "Mix blocks: the music from %lld; beside the lamp post's hum from %lld to %lld",
                &run.mixMusicBlock, &run.mixHumFirst, &run.mixHumLast);
  const size_t sky = run.out.find("Mix blocks: the sky effect's sound from ");
  if (sky != std::string::npos)
    std::sscanf(run.out.c_str() + sky, "Mix blocks: the sky effect's sound from %lld", &run.mixSkyBlock);
}

void ExpectTheMixHoldsTheRound(const ProgramRun& run, bool voiceLines) {
  const long long blocks = (long long)run.mixPeakDb.size();
  ASSERT_GT(blocks, 0) << "no mix";
  ASSERT_GE(run.mixPlayerBlock, 0) << "the player never stood in the level\n" << run.out;
  ASSERT_LT(run.mixPlayerBlock + kSettleBlocks, blocks) << "the mix ends before the level is heard";
  for (long long b = 0; b < run.mixPlayerBlock; ++b)
    EXPECT_LT(run.mixPeakDb[size_t(b)], kSilenceDb) << "a sound in block " << b << ", before the player exists";
  // The background loops under everything once the level's environment
  // has faded in.
  double quietest = 0.0;
  for (long long b = run.mixPlayerBlock + kSettleBlocks; b < blocks; ++b)
    quietest = std::min(quietest, run.mixRmsDb[size_t(b)]);
  EXPECT_GT(quietest, -40.0) << "the background falls below -40 dBFS";
  // The level's ambient music starts once the player stands in it.
  EXPECT_GE(run.mixMusicBlock, run.mixPlayerBlock) << run.out;
  EXPECT_LT(run.mixMusicBlock, run.mixPlayerBlock + kSettleBlocks) << "no music once the player is there\n" << run.out;
  auto meanOf = [&run](long long from, long long to) {
    double power = 0.0;
    for (long long b = from; b < to; ++b) power += std::pow(10.0, run.mixRmsDb[size_t(b)] / 10.0);
    return 10.0 * std::log10(power / double(to - from));
  };
  // Beside a humming lamp its hum adds to the mix: the walk passes the
  // lamp over the square, which hums from the start.
  EXPECT_GE(run.mixHumFirst, kHumBlocks) << "the listener never came beside a hum\n" << run.out;
  if (run.mixHumFirst >= kHumBlocks && run.mixHumLast < blocks) {
    const long long span = std::min(run.mixHumLast + 1 - run.mixHumFirst, kHumBlocks);
    const double beside = meanOf(run.mixHumFirst, run.mixHumFirst + span);
    const double before = meanOf(run.mixHumFirst - kHumBlocks, run.mixHumFirst);
    EXPECT_GT(beside, before) << "the hum is not heard beside the lamp: " << before << " -> " << beside << " dBFS";
  }
  // The climate's sky effect sounds once its layer starts it, in the
  // level, and the mix holds sound from that block on.
  EXPECT_GE(run.mixSkyBlock, run.mixPlayerBlock) << "the sky effect is never heard\n" << run.out;
  if (run.mixSkyBlock >= 0 && run.mixSkyBlock < blocks) {
    EXPECT_GT(run.mixPeakDb[size_t(run.mixSkyBlock)], kSilenceDb) << "the sky effect's block is silent";
  }
  if (!voiceLines) return;
  // A voiced line rises over what was heard just before its step, and
  // stays above it while it is spoken (a talk bubble's blip, which starts
  // with it, lasts two blocks).
  auto meanDb = [&run](long long from, long long to) {
    double power = 0.0;
    for (long long b = from; b < to; ++b) power += std::pow(10.0, run.mixRmsDb[size_t(b)] / 10.0);
    return 10.0 * std::log10(power / double(to - from));
  };
  std::string seen;
  bool heard = false;
  for (const auto& [block, code] : run.mixVoiceBlocks) {
    if (block < kSpokenBlocks || block + kSpokenBlocks > blocks) continue;
    const double before = run.mixRmsDb[size_t(block - 1)];
    const double onset = std::max({run.mixRmsDb[size_t(block)], run.mixRmsDb[size_t(block + 1)],
                                   run.mixRmsDb[size_t(block + 2)]});
    const double earlier = meanDb(block - kSpokenBlocks, block), spoken = meanDb(block, block + kSpokenBlocks);
    char line[200];
    std::snprintf(line, sizeof line, "%s in block %lld: %.1f -> %.1f dBFS, then %.1f -> %.1f dBFS\n", code.c_str(),
                  block, before, onset, earlier, spoken);
    seen += line;
    heard = heard || (onset > before + kOnsetDb && spoken > earlier + kSpokenDb);
  }
  EXPECT_TRUE(heard) << "no voice line is heard starting in its step\n" << seen << run.out;
}
