// The kit's two file formats, their readers and writers, and the codec
// calls (libsndfile) that turn a bank's sub-sounds into samples.
//
// Both formats are little-endian. A text ("str") is a u16 length and that
// many bytes (at most kMaxText). Every count is checked against the bytes
// left (each record has a known smallest size) before anything is sized by
// it, and against a fixed cap; a file failing any check is refused whole.
//
// Project file (".fev"):
//   "KWEP" u32 version (1)
//   u32 categoryCount, each: str path ("Master", "GUI/HUD"), f32 volume
//   u32 bankCount,     each: str file (relative to the media path)
//   u32 groupCount,    each: str name, i32 parent (-1: top level; else an
//                      earlier group)
//   u32 eventCount,    each: str name, i32 group, i32 category, i32 bank,
//                      i32 subsound, f32 volume, f32 pitch (octaves),
//                      u32 flags (kEventLoops 1, kEvent3D 2,
//                      kEventHeadRelative 4), f32 minDistance,
//                      f32 maxDistance, u32 maxPlaybacks (0: no limit),
//                      u32 parameterCount, each: str name, f32 min, f32 max
//   u32 reverbCount,   each: str name, f32 decaySeconds, f32 wetLevel,
//                      f32 damping (0..1)
// Indices (group, category, bank) must lie inside their lists; an event's
// sub-sound is checked when its bank loads.
//
// Bank file (".fsb"):
//   "KWSB" u32 version (1) u32 count, then count × {u32 offset, u32 size}
//   of the encoded sub-sounds, offsets from the end of that table, each
//   lying inside the file.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiokit {

constexpr uint32_t kMaxText = 1024;
constexpr uint32_t kMaxListCount = 65535;
constexpr uint32_t kMaxParameters = 64;

constexpr uint32_t kEventLoops = 1;
constexpr uint32_t kEvent3D = 2;
constexpr uint32_t kEventHeadRelative = 4;

struct KitCategoryRecord {
  std::string path;
  float volume = 1.0f;
};

struct KitGroupRecord {
  std::string name;
  int32_t parent = -1;
};

struct KitParameterRecord {
  std::string name;
  float minimum = 0.0f;
  float maximum = 1.0f;
};

struct KitEventRecord {
  std::string name;
  int32_t group = -1;
  int32_t category = 0;
  int32_t bank = 0;
  int32_t subsound = 0;
  float volume = 1.0f;
  float pitch = 0.0f;
  uint32_t flags = 0;
  float minDistance = 1.0f;
  float maxDistance = 10000.0f;
  uint32_t maxPlaybacks = 0;
  std::vector<KitParameterRecord> parameters;
};

struct KitReverbRecord {
  std::string name;
  float decaySeconds = 1.5f;
  float wetLevel = 0.3f;
  float damping = 0.5f;
};

struct KitProjectFile {
  std::vector<KitCategoryRecord> categories;
  std::vector<std::string> banks;
  std::vector<KitGroupRecord> groups;
  std::vector<KitEventRecord> events;
  std::vector<KitReverbRecord> reverbs;
};

// False with `error` set when the bytes fail a check.
bool ReadProjectFile(const void* bytes, size_t length, KitProjectFile* out, std::string* error);
std::vector<uint8_t> WriteProjectFile(const KitProjectFile& project);

struct KitBankEntry {
  uint32_t offset = 0;  // from the start of the file
  uint32_t size = 0;
};

bool ReadBankTable(const void* bytes, size_t length, std::vector<KitBankEntry>* out, std::string* error);
std::vector<uint8_t> WriteBankFile(const std::vector<std::vector<uint8_t>>& subsounds);

// Decoded audio: interleaved float frames.
struct DecodedAudio {
  std::vector<float> samples;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  size_t frames = 0;
};

// Decodes any format libsndfile reads from memory. False (and `out` empty)
// for bytes it cannot decode; more than kMaxDecodedFrames frames or more
// than two channels are refused too.
constexpr size_t kMaxDecodedFrames = size_t(48000) * 60 * 20;
bool DecodeAudio(const void* bytes, size_t length, DecodedAudio* out);
// Decodes one encoded sound in pieces: Open reads its header and keeps the
// bytes; each Read decodes the next frames. The frame count the header
// declares (capped at kMaxDecodedFrames) is what Frames gives; a sound
// that holds fewer simply ends early, one that holds more is cut there.
// Non-finite samples read as 0.
class StreamDecoder {
public:
  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // False for bytes libsndfile cannot open, more than two channels, or no
  // declared length.
  bool Open(std::vector<uint8_t> bytes);
  uint32_t Channels() const;
  uint32_t SampleRate() const;
  size_t Frames() const;
  // Up to `frames` frames into `out` (interleaved); 0 at the end or on an
  // error.
  size_t Read(float* out, size_t frames);

private:
  struct Impl;
  Impl* m_impl;
};

// FLAC, 16-bit, of interleaved samples in [-1, 1].
std::vector<uint8_t> EncodeFlac(const float* samples, size_t frames, uint32_t channels, uint32_t sampleRate);

}  // namespace audiokit
