// libFuzzer target: the audio kit's bank reader and decoder over arbitrary
// bytes: the table must lie inside the bytes, and every sub-sound it names
// is decoded (libsndfile from memory); undecodable audio gives nothing.
// The bytes are tried as one encoded sound too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audiokit/kit_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<audiokit::KitBankEntry> table;
  std::string error;
  audiokit::DecodedAudio audio;
  if (audiokit::ReadBankTable(data, size, &table, &error)) {
    for (const audiokit::KitBankEntry& entry : table) {
      if (uint64_t(entry.offset) + entry.size > size) std::abort();
      if (audiokit::DecodeAudio(data + entry.offset, entry.size, &audio) &&
          audio.samples.size() != audio.frames * audio.channels)
        std::abort();
    }
  } else if (!table.empty()) {
    std::abort();
  }
  if (audiokit::DecodeAudio(data, size, &audio) && (audio.channels < 1 || audio.channels > 2)) std::abort();
  return 0;
}
