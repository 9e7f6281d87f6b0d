/*
 * Turns a list of voice lines and lengths into silent mono waves, packs them into one bank
 * registered with the kit as a memory file, then passes their indices and lengths to the wave
 * table.
 */
#include "audio/hand_made_waves.h"

#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/wave_cache.h"
#include "platform/audiokit/audio_kit.h"
#include "platform/audiokit/kit_files.h"

namespace {

// Silence at a low rate: small to keep, and the length is all that
// matters.
constexpr u32 kWaveRate = 8000;

}  // namespace

bool LoadHandMadeVoiceWaves(const HandMadeWave* waves, u32 count) {
  audiokit::EventSystem* kit = GetAudioKit();
  if (kit == nullptr) return false;
  static u32 loads = 0;
  WaveBankLists lists;
  // The counter gives each call its own bank name.
  lists.bankFile = "HandMadeWaves" + std::to_string(loads++) + "/Waves.fsb";
  std::vector<std::vector<uint8_t>> encoded;
  for (u32 i = 0; i < count; ++i) {
    const f32 seconds = waves[i].seconds;
    // 1.5 s gives 12,000 frames. A length of zero or less adds an empty wave, which keeps bank,
    // indices and lengths in step.
    const size_t frames = seconds > 0.0f ? size_t(seconds * f32(kWaveRate)) : 0;
    std::vector<float> samples(frames, 0.0f);
    encoded.push_back(frames != 0 ? audiokit::EncodeFlac(samples.data(), frames, 1, kWaveRate)
                                  : std::vector<uint8_t>());
    lists.waveIndices.push_back(waves[i].line.Index);
    lists.lengths.push_back(seconds);
  }
  const std::vector<uint8_t> bank = audiokit::WriteBankFile(encoded);
  if (kit->AddMemoryFile(lists.bankFile.c_str(), bank.data(), bank.size()) != audiokit::kOk) return false;
  FillWaveTable(lists);
  return true;
}
