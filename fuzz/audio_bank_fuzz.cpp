// libFuzzer target: the audio kit's bank reader and decoder over arbitrary
// bytes: the table must lie inside the bytes, and every sub-sound it names
// is decoded (libsndfile from memory); undecodable audio gives nothing.
// The bytes are tried as one encoded sound too, whole and in pieces as a
// streamed sound is decoded (never more frames than it declared).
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
  audiokit::StreamDecoder stream;
  if (stream.Open(std::vector<uint8_t>(data, data + size))) {
    if (stream.Channels() < 1 || stream.Channels() > 2 || stream.Frames() > audiokit::kMaxDecodedFrames) std::abort();
    std::vector<float> piece(4096 * 2);
    size_t total = 0, got;
    while ((got = stream.Read(piece.data(), 4096)) > 0) {
      total += got;
      if (got > 4096 || total > stream.Frames()) std::abort();
    }
  }
  return 0;
}
