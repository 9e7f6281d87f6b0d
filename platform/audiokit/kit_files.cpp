/*
 * Reads and writes the kit's project and bank files, and converts between encoded sound and float
 * samples through libsndfile. The two readers pull little-endian fields through ByteReader and
 * hand over a result only once the whole table or project has passed its checks; the writers must
 * keep the same field order. For sound, the Memory callbacks let libsndfile work on a block of
 * memory, with a MemoryFile holding the position they share. DecodeAudio reads a sound in one go,
 * StreamDecoder hands it out in pieces after Open, and EncodeFlac collects its output in a growing
 * vector.
 */
#include "platform/audiokit/kit_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiokit {

namespace {

constexpr char kProjectMagic[4] = {'K', 'W', 'E', 'P'};
constexpr char kBankMagic[4] = {'K', 'W', 'S', 'B'};
constexpr uint32_t kFormatVersion = 1;

// Smallest record sizes, for the count checks.
constexpr size_t kMinText = 2;
constexpr size_t kMinCategory = kMinText + 4;
constexpr size_t kMinBank = kMinText;
constexpr size_t kMinGroup = kMinText + 4;
// Eleven four-byte fields follow the name: four indices, volume, pitch, flags, two distances, the
// playback limit and the parameter count. A value above the true minimum would make Count refuse
// good files.
constexpr size_t kMinEvent = kMinText + 4 * 11;
constexpr size_t kMinParameter = kMinText + 8;
constexpr size_t kMinReverb = kMinText + 12;

// A cursor over bytes it does not own, which must outlive it. After the first error each further
// read fails, so callers may chain reads and look at the error once at the end.
class ByteReader {
public:
  ByteReader(const void* bytes, size_t length) : m_bytes(static_cast<const uint8_t*>(bytes)), m_length(length) {}

  bool Fail(const char* why) {
    // The first reason is kept; the failures that follow from it would only hide it.
    if (m_error.empty()) m_error = why;
    return false;
  }
  size_t Left() const { return m_length - m_at; }
  const std::string& Error() const { return m_error; }
  bool Bytes(void* out, size_t count) {
    // Comparing with the bytes left, not adding to the position, keeps a huge count from
    // overflowing. The position stays within the length, so Left cannot wrap.
    if (!m_error.empty() || count > Left()) return Fail("truncated");
    std::memcpy(out, m_bytes + m_at, count);
    m_at += count;
    return true;
  }
  bool U32(uint32_t* out) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool I32(int32_t* out) {
    uint32_t value;
    if (!U32(&value)) return false;
    *out = int32_t(value);
    return true;
  }
  bool F32(float* out) {
    uint32_t value;
    if (!U32(&value)) return false;
    std::memcpy(out, &value, 4);
    // NaN would slip through later range checks, since its comparisons come out false.
    if (!std::isfinite(*out)) return Fail("a number is not finite");
    return true;
  }
  bool Text(std::string* out) {
    uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    const size_t count = size_t(b[0]) | size_t(b[1]) << 8;
    if (count > kMaxText) return Fail("a text is too long");
    if (count > Left()) return Fail("truncated");
    out->assign(reinterpret_cast<const char*>(m_bytes + m_at), count);
    m_at += count;
    if (out->find('\0') != std::string::npos) return Fail("a text holds a zero byte");
    return true;
  }
  // A count no larger than the records the bytes left could hold.
  bool Count(uint32_t* out, size_t minRecord, uint32_t cap) {
    if (!U32(out)) return false;
    // Checked before the caller resizes a list, so a few bytes cannot demand a huge allocation.
    // Dividing avoids an overflowing product: with 60 bytes left and records of at least 6, a
    // count of 10 passes and 11 fails. minRecord must not be 0.
    if (*out > cap || size_t(*out) > Left() / minRecord) return Fail("a count exceeds the bytes left");
    return true;
  }

private:
  const uint8_t* m_bytes;
  size_t m_length;
  size_t m_at = 0;
  std::string m_error;
};

class ByteWriter {
public:
  void Bytes(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    m_out.insert(m_out.end(), p, p + count);
  }
  void U32(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Bytes(b, 4);
  }
  void I32(int32_t value) { U32(uint32_t(value)); }
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    U32(bits);
  }
  void Text(const std::string& text) {
    // Longer texts are cut, because ByteReader refuses anything above this limit.
    const size_t count = std::min<size_t>(text.size(), kMaxText);
    const uint8_t b[2] = {uint8_t(count), uint8_t(count >> 8)};
    Bytes(b, 2);
    Bytes(text.data(), count);
  }
  std::vector<uint8_t>& Out() { return m_out; }

private:
  std::vector<uint8_t> m_out;
};

bool InList(int32_t index, size_t count) { return index >= 0 && size_t(index) < count; }

}  // namespace

// Parses into a local project and moves it out at the end, so on failure the caller is left with
// an empty one. Lists come in a fixed order: events follow the categories, banks and groups so
// that their indices can be checked on the spot.
bool ReadProjectFile(const void* bytes, size_t length, KitProjectFile* out, std::string* error) {
  *out = KitProjectFile();
  ByteReader in(bytes, length);
  char magic[4] = {};
  uint32_t version = 0;
  // Fail returns false, so each "test or Fail" both stops the chain and records the reason.
  bool ok = in.Bytes(magic, 4) && (std::memcmp(magic, kProjectMagic, 4) == 0 || in.Fail("not a project file")) &&
            in.U32(&version) && (version == kFormatVersion || in.Fail("unknown project version"));
  uint32_t count = 0;
  KitProjectFile project;
  if (ok && in.Count(&count, kMinCategory, kMaxListCount)) {
    project.categories.resize(count);
    for (KitCategoryRecord& c : project.categories) ok = ok && in.Text(&c.path) && in.F32(&c.volume);
  }
  if (ok && in.Count(&count, kMinBank, kMaxListCount)) {
    project.banks.resize(count);
    for (std::string& bank : project.banks) ok = ok && in.Text(&bank);
  }
  if (ok && in.Count(&count, kMinGroup, kMaxListCount)) {
    project.groups.resize(count);
    for (size_t i = 0; ok && i < count; ++i) {
      KitGroupRecord& g = project.groups[i];
      // Requiring an earlier parent rules out loops: group 2 may name 0, 1 or -1 for no parent,
      // but not itself or group 3.
      ok = in.Text(&g.name) && in.I32(&g.parent) &&
           (g.parent == -1 || (g.parent >= 0 && size_t(g.parent) < i) || in.Fail("a group's parent is not earlier"));
    }
  }
  if (ok && in.Count(&count, kMinEvent, kMaxListCount)) {
    project.events.resize(count);
    for (KitEventRecord& e : project.events) {
      uint32_t parameters = 0;
      ok = ok && in.Text(&e.name) && in.I32(&e.group) && in.I32(&e.category) && in.I32(&e.bank) &&
           in.I32(&e.subsound) && in.F32(&e.volume) && in.F32(&e.pitch) && in.U32(&e.flags) &&
           in.F32(&e.minDistance) && in.F32(&e.maxDistance) && in.U32(&e.maxPlaybacks) &&
           in.Count(&parameters, kMinParameter, kMaxParameters);
      if (!ok) break;
      // Only the group may be -1. The subsound is merely checked for sign, as the bank's table is
      // not at hand here.
      if ((e.group != -1 && !InList(e.group, project.groups.size())) ||
          !InList(e.category, project.categories.size()) || !InList(e.bank, project.banks.size()) || e.subsound < 0)
        ok = in.Fail("an event names a group, category or bank that is not there");
      // The minimum must be above zero; a maximum equal to it is accepted.
      if (ok && (e.minDistance <= 0.0f || e.maxDistance < e.minDistance))
        ok = in.Fail("an event's distances are out of order");
      e.parameters.resize(parameters);
      for (KitParameterRecord& p : e.parameters) ok = ok && in.Text(&p.name) && in.F32(&p.minimum) && in.F32(&p.maximum);
    }
  }
  if (ok && in.Count(&count, kMinReverb, kMaxListCount)) {
    project.reverbs.resize(count);
    for (KitReverbRecord& r : project.reverbs)
      ok = ok && in.Text(&r.name) && in.F32(&r.decaySeconds) && in.F32(&r.wetLevel) && in.F32(&r.damping);
  }
  // A failed Count skips its block without clearing ok, so the recorded error has to be folded in
  // here.
  ok = ok && in.Error().empty();
  if (ok && in.Left() != 0) ok = in.Fail("bytes after the end");
  if (!ok) {
    if (error != nullptr) *error = in.Error().empty() ? "malformed" : in.Error();
    return false;
  }
  *out = std::move(project);
  return true;
}

// Field order and widths must match ReadProjectFile exactly; a change to one needs the same change
// in the other and in the minimum record sizes.
std::vector<uint8_t> WriteProjectFile(const KitProjectFile& project) {
  ByteWriter out;
  out.Bytes(kProjectMagic, 4);
  out.U32(kFormatVersion);
  out.U32(uint32_t(project.categories.size()));
  for (const KitCategoryRecord& c : project.categories) {
    out.Text(c.path);
    out.F32(c.volume);
  }
  out.U32(uint32_t(project.banks.size()));
  for (const std::string& bank : project.banks) out.Text(bank);
  out.U32(uint32_t(project.groups.size()));
  for (const KitGroupRecord& g : project.groups) {
    out.Text(g.name);
    out.I32(g.parent);
  }
  out.U32(uint32_t(project.events.size()));
  for (const KitEventRecord& e : project.events) {
    out.Text(e.name);
    out.I32(e.group);
    out.I32(e.category);
    out.I32(e.bank);
    out.I32(e.subsound);
    out.F32(e.volume);
    out.F32(e.pitch);
    out.U32(e.flags);
    out.F32(e.minDistance);
    out.F32(e.maxDistance);
    out.U32(e.maxPlaybacks);
    out.U32(uint32_t(e.parameters.size()));
    for (const KitParameterRecord& p : e.parameters) {
      out.Text(p.name);
      out.F32(p.minimum);
      out.F32(p.maximum);
    }
  }
  out.U32(uint32_t(project.reverbs.size()));
  for (const KitReverbRecord& r : project.reverbs) {
    out.Text(r.name);
    out.F32(r.decaySeconds);
    out.F32(r.wetLevel);
    out.F32(r.damping);
  }
  // Out returns a reference, so without the move the whole buffer would be copied.
  return std::move(out.Out());
}

bool ReadBankTable(const void* bytes, size_t length, std::vector<KitBankEntry>* out, std::string* error) {
  out->clear();
  ByteReader in(bytes, length);
  char magic[4] = {};
  uint32_t version = 0, count = 0;
  bool ok = in.Bytes(magic, 4) && (std::memcmp(magic, kBankMagic, 4) == 0 || in.Fail("not a bank file")) &&
            in.U32(&version) && (version == kFormatVersion || in.Fail("unknown bank version")) &&
            in.Count(&count, 8, kMaxListCount);
  std::vector<KitBankEntry> entries(ok ? count : 0);
  // Twelve bytes of magic, version and count, then eight per entry. With two entries the data
  // starts at 28, so a stored offset of 100 becomes 128.
  const size_t dataStart = 12 + size_t(count) * 8;
  for (KitBankEntry& entry : entries) {
    ok = ok && in.U32(&entry.offset) && in.U32(&entry.size);
    if (!ok) break;
    // The sum is done in 64 bits, because two large 32-bit values could wrap and seem to fit.
    const uint64_t start = uint64_t(dataStart) + entry.offset;
    if (start + entry.size > length) ok = in.Fail("a sub-sound lies outside the file");
    // Stored offsets count from the start of the data; callers get them from the start of the
    // file.
    entry.offset = uint32_t(start);
  }
  if (!ok) {
    if (error != nullptr) *error = in.Error().empty() ? "malformed" : in.Error();
    return false;
  }
  *out = std::move(entries);
  return true;
}

// The table comes first, then the sounds back to back in the same order. Sizes 10, 20 and 5 get
// offsets 0, 10 and 30, relative to the end of the table.
std::vector<uint8_t> WriteBankFile(const std::vector<std::vector<uint8_t>>& subsounds) {
  ByteWriter out;
  out.Bytes(kBankMagic, 4);
  out.U32(kFormatVersion);
  out.U32(uint32_t(subsounds.size()));
  uint32_t offset = 0;
  for (const std::vector<uint8_t>& s : subsounds) {
    out.U32(offset);
    out.U32(uint32_t(s.size()));
    offset += uint32_t(s.size());
  }
  for (const std::vector<uint8_t>& s : subsounds) out.Bytes(s.data(), s.size());
  return std::move(out.Out());
}

namespace {

// libsndfile's virtual I/O over a block of memory, read or write.
struct MemoryFile {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  std::vector<uint8_t>* sink = nullptr;
  sf_count_t at = 0;
};

sf_count_t MemoryLength(void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  return f->sink != nullptr ? sf_count_t(f->sink->size()) : sf_count_t(f->length);
}

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? MemoryLength(user) : 0;
  const sf_count_t to = base + offset;
  if (to < 0) return -1;
  // A position past the end is allowed: reading there gives 0 bytes, and writing there fills the
  // gap with zeros.
  f->at = to;
  return f->at;
}

sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  // The encoder may read back what it wrote (its header).
  const uint8_t* bytes = f->sink != nullptr ? f->sink->data() : f->bytes;
  const sf_count_t length = MemoryLength(user);
  if (count <= 0 || f->at >= length) return 0;
  const sf_count_t n = std::min<sf_count_t>(count, length - f->at);
  std::memcpy(out, bytes + f->at, size_t(n));
  f->at += n;
  return n;
}

sf_count_t MemoryWrite(const void* in, sf_count_t count, void* user) {
  MemoryFile* f = static_cast<MemoryFile*>(user);
  if (f->sink == nullptr || count <= 0) return 0;
  // Grows only when the write runs past the end, so an encoder that seeks back to its header
  // overwrites it in place.
  if (size_t(f->at) + size_t(count) > f->sink->size()) f->sink->resize(size_t(f->at) + size_t(count));
  std::memcpy(f->sink->data() + f->at, in, size_t(count));
  f->at += count;
  return count;
}

sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

}  // namespace

bool DecodeAudio(const void* bytes, size_t length, DecodedAudio* out) {
  *out = DecodedAudio();
  if (bytes == nullptr || length == 0) return false;
  MemoryFile file;
  file.bytes = static_cast<const uint8_t*>(bytes);
  file.length = length;
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (sound == nullptr) return false;
  // The channel check must come before the divisions below, which would fail on zero channels.
  bool ok = info.channels >= 1 && info.channels <= 2 && info.samplerate >= 1000 && info.samplerate <= 192000 &&
            info.frames >= 0;
  // The frame count a header claims is not trusted: reading stops at the
  // cap, whatever the header said.
  std::vector<float> samples;
  if (ok) {
    const size_t channels = size_t(info.channels);
    float chunk[4096];
    // Whole frames only: 4096 for mono, 2048 for stereo, so a read cannot overrun the chunk.
    const sf_count_t chunkFrames = sf_count_t(4096 / channels);
    for (;;) {
      const sf_count_t got = sf_readf_float(sound, chunk, chunkFrames);
      if (got <= 0) break;
      // A sound over the cap is refused outright, whereas StreamDecoder cuts it short.
      if (samples.size() / channels + size_t(got) > kMaxDecodedFrames) {
        ok = false;
        break;
      }
      samples.insert(samples.end(), chunk, chunk + size_t(got) * channels);
    }
  }
  sf_close(sound);
  if (!ok) return false;
  for (float& s : samples)
    if (!std::isfinite(s)) s = 0.0f;
  out->channels = uint32_t(info.channels);
  out->sampleRate = uint32_t(info.samplerate);
  // Counted from what was decoded, not from the header. A sound that yields no samples still
  // succeeds, with 0 frames.
  out->frames = samples.size() / out->channels;
  out->samples = std::move(samples);
  return true;
}

// Owns the encoded bytes that file points into. It lives on the heap, so the addresses libsndfile
// holds stay fixed while the stream is open.
struct StreamDecoder::Impl {
  std::vector<uint8_t> bytes;
  MemoryFile file;
  SNDFILE* sound = nullptr;
  SF_INFO info{};
  size_t frames = 0;
  size_t read = 0;
};

StreamDecoder::StreamDecoder() : m_impl(new Impl) {}

StreamDecoder::~StreamDecoder() {
  // Closed before the delete, since libsndfile may still use the memory file while closing.
  if (m_impl->sound != nullptr) sf_close(m_impl->sound);
  delete m_impl;
}

// Takes over the encoded bytes, as decoding goes on reading them long after this returns. A call
// while a stream is already open is refused and leaves that stream as it was.
bool StreamDecoder::Open(std::vector<uint8_t> bytes) {
  Impl& d = *m_impl;
  if (d.sound != nullptr || bytes.empty()) return false;
  d.bytes = std::move(bytes);
  d.file = MemoryFile();
  d.file.bytes = d.bytes.data();
  d.file.length = d.bytes.size();
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  d.sound = sf_open_virtual(&io, SFM_READ, &d.info, &d.file);
  if (d.sound == nullptr) return false;
  const SF_INFO& info = d.info;
  if (info.channels < 1 || info.channels > 2 || info.samplerate < 1000 || info.samplerate > 192000 ||
      info.frames <= 0) {
    sf_close(d.sound);
    d.sound = nullptr;
    return false;
  }
  // Frames past the cap are simply not played; Read stops at this number.
  d.frames = std::min(size_t(info.frames), kMaxDecodedFrames);
  return true;
}

uint32_t StreamDecoder::Channels() const { return m_impl->sound != nullptr ? uint32_t(m_impl->info.channels) : 0; }
uint32_t StreamDecoder::SampleRate() const { return m_impl->sound != nullptr ? uint32_t(m_impl->info.samplerate) : 0; }
size_t StreamDecoder::Frames() const { return m_impl->frames; }

// Needs room in out for frames times Channels() floats. It returns frames, not samples, and 0
// alike for the end, a decoder failure or no open stream.
size_t StreamDecoder::Read(float* out, size_t frames) {
  Impl& d = *m_impl;
  if (d.sound == nullptr || out == nullptr) return 0;
  // The frames read never exceed the total, so the subtraction cannot wrap. With 900 of 1000
  // frames read, a request for 512 is cut to 100.
  frames = std::min(frames, d.frames - d.read);
  if (frames == 0) return 0;
  const sf_count_t got = sf_readf_float(d.sound, out, sf_count_t(frames));
  if (got <= 0) return 0;
  const size_t count = size_t(got) * size_t(d.info.channels);
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(out[i])) out[i] = 0.0f;
  d.read += size_t(got);
  return size_t(got);
}

// Samples are interleaved floats with full scale at 1.0, stored as 16 bits, so precision beyond
// that is lost. The result is empty if libsndfile refuses the format.
std::vector<uint8_t> EncodeFlac(const float* samples, size_t frames, uint32_t channels, uint32_t sampleRate) {
  std::vector<uint8_t> bytes;
  MemoryFile file;
  file.sink = &bytes;
  SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  SF_INFO info{};
  info.channels = int(channels);
  info.samplerate = int(sampleRate);
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (sound == nullptr) return {};
  int clip = SF_TRUE;
  // Without clipping, a sample beyond full scale could wrap to the opposite sign when converted to
  // an integer; with it, 1.2 becomes the maximum.
  sf_command(sound, SFC_SET_CLIPPING, &clip, sizeof clip);
  sf_writef_float(sound, samples, sf_count_t(frames));
  // Closing flushes the encoder's last data into bytes, so it must come before the return.
  sf_close(sound);
  return bytes;
}

}  // namespace audiokit
