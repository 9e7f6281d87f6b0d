/*
 * Turns sampled keyframes into clip bytes, in two forms. For the compressed image, sequences are
 * stretched to one Value per frame and sorted into constant and animated channels; the animated
 * ones are then cut into blocks. PickKeys chooses the keys by replaying playback: it blends values
 * that went through Encode and Decode, and Error compares the result with the source. The image is
 * one growing byte vector, so tables are reserved before the blocks and patched once offsets are
 * known. For the uncompressed body, ReduceTrack thins the source values in the same greedy way but
 * without quantizing them.
 */
#include "tools/kwanim/clip_encoder.h"

#include <array>
#include <cmath>
#include <cstring>

#include "anim/clip/clip_decoders.h"
#include "anim/clip/compressed_clip.h"
#include "anim/clip/uncompressed_clip.h"
#include "core/containers/array.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/unaligned.h"

namespace kwanim {

namespace {

using Value = std::array<f32, 4>;

// Decides how many lanes of a Value are stored (4, 3 or 1), how two values blend and how their
// difference is measured. Scale and translation both use Vector.
enum class Kind { Rotation, Vector, Morph };

// `size` must equal the bytes Encode writes for this kind and encoding, because EncodeStretch
// appends that many from its scratch buffer: 6 for smallest-three, 16 for a float rotation, 6 or
// 12 for a vector, 2 or 4 for a morph.
struct Codec {
  Kind kind;
  u8 encoding;
  u32 size;
  f32 tolerance;
  bool exactSlerp;  // the root rotation: floats blended by quat::Slerp
};

bool ClipFail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

quat AsQuat(const Value& v) { return {v[0], v[1], v[2], v[3]}; }
Value FromQuat(const quat& q) { return {q.x, q.y, q.z, q.w}; }

void PutF32(u8* out, f32 v) { StoreUnaligned(out, v); }
f32 GetF32(const u8* in) { return LoadUnaligned<f32>(in); }
void PutU16(u8* out, u16 v) { StoreUnaligned(out, v); }
u16 GetU16(const u8* in) { return LoadUnaligned<u16>(in); }

// Rotations have no half form: unless the encoding is smallest-three they are written as four
// floats. Decode repeats these branches and must change together with them. The output is at most
// 16 bytes, which is the size of the callers' buffers.
void Encode(const Codec& c, const Value& v, u8* out) {
  if (c.kind == Kind::Rotation && c.encoding == Anim::kACT_Smallest3_48) return PackSmallest3_48(AsQuat(v), out);
  const u32 lanes = c.kind == Kind::Rotation ? 4 : c.kind == Kind::Vector ? 3 : 1;
  for (u32 i = 0; i < lanes; ++i) {
    if (c.encoding == Anim::kACT_Half && c.kind != Kind::Rotation)
      PutU16(out + 2 * i, FloatToHalf(v[i]));
    else
      PutF32(out + 4 * i, v[i]);
  }
}

Value Decode(const Codec& c, const u8* in) {
  if (c.kind == Kind::Rotation && c.encoding == Anim::kACT_Smallest3_48) return FromQuat(AnimDecode::Smallest3_48(in));
  // Lanes that are not stored keep these defaults, the same filler that fromVec and fromFloat put
  // into source values.
  Value v{0, 0, 0, 1};
  const u32 lanes = c.kind == Kind::Rotation ? 4 : c.kind == Kind::Vector ? 3 : 1;
  for (u32 i = 0; i < lanes; ++i)
    v[i] = c.encoding == Anim::kACT_Half && c.kind != Kind::Rotation ? AnimDecode::HalfToFloat(GetU16(in + 2 * i))
                                                                      : GetF32(in + 4 * i);
  return v;
}

// Gives the value playback will see, through a round trip in the real format, so that storage
// error counts against the tolerance along with interpolation error.
Value Quantize(const Codec& c, const Value& v) {
  u8 bytes[16];
  Encode(c, v, bytes);
  return Decode(c, bytes);
}

Value Interpolate(const Codec& c, const Value& a, const Value& b, f32 u) {
  if (c.kind == Kind::Rotation) {
    // Keys are judged with the blend that belongs to their storage: Slerp for the root and for
    // smallest-three, ApproxSlerp for other float rotations. Judging with another blend than the
    // decoder's would accept frames that miss the tolerance at playback.
    if (c.exactSlerp || c.encoding == Anim::kACT_Smallest3_48) return FromQuat(quat::Slerp(AsQuat(a), AsQuat(b), u));
    return FromQuat(AnimDecode::ApproxSlerp(AsQuat(a), AsQuat(b), u));
  }
  Value v = a;
  // Morphs pass through three lanes too; their lanes 1 and 2 are zero on both sides and stay zero.
  for (u32 i = 0; i < 3; ++i) v[i] = a[i] + (b[i] - a[i]) * u;
  return v;
}

// The result is the largest difference in a single lane, not a distance or an angle. For rotations
// q and -q mean the same, so `got` is flipped to the side of `want`: (0, 0, 0, -1) against (0, 0,
// 0, 1) has dot -1 and error 0. `want` is not normalised, so a source quaternion off unit length
// counts as error.
f32 Error(const Codec& c, const Value& got, const Value& want) {
  f32 worst = 0;
  if (c.kind == Kind::Rotation) {
    const quat g = quat::Normalize(AsQuat(got));
    const quat w = AsQuat(want);
    const f32 side = quat::Dot(g, w) < 0 ? -1.0f : 1.0f;
    const Value gv = FromQuat(g);
    for (u32 i = 0; i < 4; ++i) worst = std::fmax(worst, std::fabs(gv[i] * side - want[i]));
    return worst;
  }
  const u32 lanes = c.kind == Kind::Vector ? 3 : 1;
  for (u32 i = 0; i < lanes; ++i) worst = std::fmax(worst, std::fabs(got[i] - want[i]));
  return worst;
}

// The relative frames (1 .. span) that must be keys between the start
// (0) and the end (span + 1) of a stretch, given the original values and
// the ones the decoder reads back.
std::vector<u32> PickKeys(const Codec& c, const std::vector<Value>& original, const std::vector<Value>& decoded) {
  std::vector<u32> keys;
  const u32 last = static_cast<u32>(original.size()) - 1;  // the end value
  u32 prev = 0;
  u32 r = 1;
  // Greedy search: stretch the segment from prev one frame further while the frames inside it
  // still fit. With originals 0, 0, 0, 3, 6 and a tiny tolerance, 0..2 fits, 0..3 misses at frame
  // 1 (1 instead of 0), so 2 becomes a key; then 2..4 gives 3 at frame 3 and fits. The result is
  // {2}. A span of 0 yields no keys.
  while (r < last) {
    bool fits = true;
    // Frames accepted earlier are tested again, because moving the far end changes the curve
    // through them. The ends are decoded values, the targets original ones.
    for (u32 m = prev + 1; m <= r && fits; ++m) {
      const f32 u = f32(m - prev) / f32(r + 1 - prev);
      fits = Error(c, Interpolate(c, decoded[prev], decoded[r + 1], u), original[m]) <= c.tolerance;
    }
    if (fits) {
      ++r;
    } else {
      // The segment prev..r is known to be good: either the round before accepted it, or r
      // directly follows prev and nothing lies between.
      keys.push_back(r);
      prev = r;
      r = prev + 1;
    }
  }
  return keys;
}

struct Channel {
  u32 index;
  std::vector<Value> frames;  // one per frame of the clip
};

// The sequence must not be empty, since size() - 1 would wrap; callers test that first. Three
// values in a clip of five frames become v0 v1 v2 v2 v2. A sequence that is too long leaves `out`
// untouched.
template <class T, class Convert>
bool Frames(const std::vector<T>& sequence, u32 frameCount, const Convert& convert, std::vector<Value>* out) {
  if (sequence.size() > frameCount) return false;
  out->resize(frameCount);
  for (u32 k = 0; k < frameCount; ++k) (*out)[k] = convert(sequence[k < sequence.size() ? k : sequence.size() - 1]);
  return true;
}

// Frame 0 is compared with its own quantized form as well, so a motionless channel can still be
// animated. As a half, 1000.3 reads back as 1000.5, a miss of 0.2 against a tolerance of 0.001.
bool Constant(const Codec& c, const Channel& channel) {
  const Value first = Quantize(c, channel.frames[0]);
  for (const Value& v : channel.frames)
    if (Error(c, first, v) > c.tolerance) return false;
  return true;
}

// The w of 1 reaches the image just for rotations; Encode writes three lanes of a vector and one
// of a morph, which are zeros.
Value PaddingValue(const Codec& c) { return c.kind == Kind::Rotation ? Value{0, 0, 0, 1} : Value{0, 0, 0, 1}; }

// A channel whose source sequence is empty is in neither list. channelCount is the source's count,
// not the sum of the lists, and doubles as the first spare index for padding entries.
struct GroupData {
  Codec codec;
  u32 channelCount;  // joints or morphs
  std::vector<Channel> constants;
  std::vector<Channel> animated;
};

void Align(std::vector<u8>& bytes, u32 step) {
  while (bytes.size() % step != 0) bytes.push_back(0);
}

void Append(std::vector<u8>& bytes, const u8* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }

// One block's sections for one group (or root track): starts, masks, keys.
struct Sections {
  std::vector<u8> starts, masks, keys;
};

// Fills the sections for frames first to first + span. Relative frame span + 1 takes part in the
// choice of keys but is not stored, because the next block encodes the same source frame with the
// same codec as its start value. Without keys, as in the terminal block, just the starts are
// filled.
void EncodeStretch(const Codec& c, const std::vector<const Channel*>& channels, u32 padded, u32 first, u32 span,
                   u32 frameCount, bool withKeys, Sections* out) {
  u8 bytes[16];
  const u32 maskBits = padded * span;
  if (withKeys) out->masks.assign((maskBits + 7) / 8, 0);
  for (u32 i = 0; i < padded; ++i) {
    const Channel* ch = i < channels.size() ? channels[i] : nullptr;
    auto at = [&](u32 frame) {
      if (ch == nullptr) return PaddingValue(c);
      // The clamp serves the one-frame clip, whose first block ends at frame 1 and whose terminal
      // block starts there; both read frame 0.
      return ch->frames[frame < frameCount ? frame : frameCount - 1];
    };
    Encode(c, at(first), bytes);
    Append(out->starts, bytes, c.size);
    // Padding channels contribute a start value and a run of zero mask bits, hence no keys.
    if (!withKeys || ch == nullptr) continue;
    std::vector<Value> original(span + 2), decoded(span + 2);
    for (u32 r = 0; r <= span + 1; ++r) {
      original[r] = at(first + r);
      decoded[r] = Quantize(c, original[r]);
    }
    for (u32 r : PickKeys(c, original, decoded)) {
      // The mask has one bit per channel and inner frame, channel after channel, highest bit
      // first; relative frame 0 needs none, being the start value. With span 10, channel 1 and r =
      // 3 give bit 12, which is byte 1, value 0x08. Keys are appended in the same order as their
      // bits.
      const u32 bit = i * span + (r - 1);
      out->masks[bit / 8] |= u8(0x80u >> (bit % 8));
      Encode(c, original[r], bytes);
      Append(out->keys, bytes, c.size);
    }
  }
}

// The stored offset counts from the field itself, not from the start of the image: a field at 40
// pointing to 200 holds 160.
void PutRelative(std::vector<u8>& image, u32 field, u32 target) {
  const s32 v = s32(target) - s32(field);
  std::memcpy(image.data() + field, &v, 4);
}

}  // namespace

u16 FloatToHalf(f32 value) {
  const u16 sign = std::signbit(value) ? 0x8000 : 0;
  const f32 magnitude = std::fabs(value);
  if (!(magnitude >= 0x1p-15f)) return sign;  // the smallest the decoders read (and NaN)
  int exponent = 0;
  const f32 fraction = std::frexp(magnitude, &exponent);  // [0.5, 1)
  // frexp's fraction is half of the 1.m form, so the exponent drops by one before the bias of 15
  // is added. For 1.5 the fraction is 0.75 and the exponent 1, giving e = 15, mantissa 512 and the
  // half 0x3E00.
  s32 e = exponent - 1 + 15;
  s32 mantissa = static_cast<s32>(std::lround((fraction * 2.0f - 1.0f) * 1024.0f));
  // Rounding can reach the next power of two: 1.9999 yields 1023.9, rounded to 1024, which does
  // not fit in ten bits. It carries into the exponent and becomes exactly 2.
  if (mantissa == 1024) {
    mantissa = 0;
    ++e;
  }
  // Exponent 31 counts as an ordinary exponent, unlike in IEEE halves, where it means infinity or
  // NaN: 65536 becomes 0x7C00. Clamping begins at 32, and 0x7FFF stands for 131008.
  if (e > 31) return u16(sign | 0x7FFF);  // the largest the decoders read
  return u16(sign | (u32(e) << 10) | u32(mantissa));
}

// Drops the component of largest magnitude, which unit length lets a decoder rebuild, and stores
// the other three in 15 bits apiece. q0 should have unit length; then none of those three exceeds
// 0.7071 in magnitude.
void PackSmallest3_48(const quat& q0, u8* out) {
  const f32 c[4] = {q0.x, q0.y, q0.z, q0.w};
  u32 largest = 0;
  for (u32 i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
  // The sign of the dropped component is not stored. Negating the whole quaternion makes that
  // component positive and keeps the rotation.
  const f32 side = c[largest] < 0 ? -1.0f : 1.0f;
  // The decoder's centre and step (quat::Unpack).
  const f32 centre = 23169.767578125f * 0.70710677f;
  const f32 step = 1.0f / (16383.5f * 1.4142135f);
  u64 fields[3];
  u32 n = 0;
  for (u32 i = 0; i < 4; ++i) {
    if (i == largest) continue;
    // Maps -0.7071..0.7071 onto 0..32767: dividing by the step turns 0.7071 into about 16383.5,
    // and the centre adds the same again. The clamp keeps a value past either end from spilling
    // into the neighbouring field.
    f32 raw = std::nearbyint(c[i] * side / step + centre);
    raw = raw < 0 ? 0 : raw > 32767 ? 32767 : raw;
    fields[n++] = static_cast<u64>(raw);
  }
  // Three 15-bit fields and the 2-bit index fill 47 bits, so the top bit is zero. The fields keep
  // x, y, z, w order with the largest skipped; the index tells where the gap was.
  const u64 v = (fields[0] << 32) | (fields[1] << 17) | (fields[2] << 2) | largest;
  for (u32 i = 0; i < 6; ++i) out[i] = u8(v >> (40 - 8 * i));
}

// Input problems are found before *image is touched. The size failures further down leave it
// partly written, so its content counts only when the result is true.
bool EncodeCompressedClip(const ClipSource& source, const ClipEncoding& encoding, std::vector<u8>* image,
                          std::string* error) {
  using namespace ClipImage;
  const u32 frameCount = source.frameCount;
  if (frameCount == 0) return ClipFail(error, "a clip needs at least one frame");
  if (source.joints.size() > 255 || source.morphs.size() > 255) return ClipFail(error, "more than 255 channels");
  if (encoding.maxSpan == 0 || encoding.maxSpan > kMaxSpan) return ClipFail(error, "block span must be 1 to 63");
  // This order (rotation, scale, translation, morph) is the group index g from here on, and also
  // the order of the lists, block sections and header fields.
  const u8 encodings[4] = {encoding.rotation, encoding.scale, encoding.translation, encoding.morph};
  if (AnimDecode::RotationValueSize(encoding.rotation) == 0 || AnimDecode::VectorValueSize(encoding.scale) == 0 ||
      AnimDecode::VectorValueSize(encoding.translation) == 0 || AnimDecode::MorphValueSize(encoding.morph) == 0)
    return ClipFail(error, "unknown encoding");
  GroupData groups[4];
  const f32 tolerances[4] = {encoding.rotationTolerance, encoding.vectorTolerance, encoding.vectorTolerance,
                             encoding.morphTolerance};
  for (u32 g = 0; g < 4; ++g) {
    const Kind kind = g == 0 ? Kind::Rotation : g == 3 ? Kind::Morph : Kind::Vector;
    const u32 size = g == 0 ? AnimDecode::RotationValueSize(encodings[g])
                     : g == 3 ? AnimDecode::MorphValueSize(encodings[g])
                              : AnimDecode::VectorValueSize(encodings[g]);
    groups[g].codec = {kind, encodings[g], size, tolerances[g], false};
    groups[g].channelCount = g == 3 ? u32(source.morphs.size()) : u32(source.joints.size());
  }
  auto fromQuat = [](const quat& q) { return FromQuat(q); };
  auto fromVec = [](const vec3& v) { return Value{v.x, v.y, v.z, 1}; };
  auto fromFloat = [](f32 f) { return Value{f, 0, 0, 1}; };
  // Frames runs as an argument of the call, so channel.frames is filled before the body reads it
  // through the reference. The moved-from channel can be reused, because the next Frames call
  // sizes it anew and overwrites each element.
  auto add = [&](u32 g, u32 index, bool ok, Channel& channel) {
    if (!ok) return false;
    channel.index = index;
    (Constant(groups[g].codec, channel) ? groups[g].constants : groups[g].animated).push_back(std::move(channel));
    return true;
  };
  for (u32 j = 0; j < source.joints.size(); ++j) {
    const ClipSource::Joint& joint = source.joints[j];
    Channel ch;
    if (!joint.rotation.empty() && !add(0, j, Frames(joint.rotation, frameCount, fromQuat, &ch.frames), ch))
      return ClipFail(error, "a sequence is longer than the clip");
    if (!joint.scale.empty() && !add(1, j, Frames(joint.scale, frameCount, fromVec, &ch.frames), ch))
      return ClipFail(error, "a sequence is longer than the clip");
    if (!joint.translation.empty() && !add(2, j, Frames(joint.translation, frameCount, fromVec, &ch.frames), ch))
      return ClipFail(error, "a sequence is longer than the clip");
  }
  for (u32 k = 0; k < source.morphs.size(); ++k) {
    Channel ch;
    if (!source.morphs[k].empty() && !add(3, k, Frames(source.morphs[k], frameCount, fromFloat, &ch.frames), ch))
      return ClipFail(error, "a sequence is longer than the clip");
  }
  Channel rootRotation, rootTranslation;
  const bool hasRootRotation = !source.rootRotation.empty();
  const bool hasRootTranslation = !source.rootTranslation.empty();
  if ((hasRootRotation && !Frames(source.rootRotation, frameCount, fromQuat, &rootRotation.frames)) ||
      (hasRootTranslation && !Frames(source.rootTranslation, frameCount, fromVec, &rootTranslation.frames)))
    return ClipFail(error, "a sequence is longer than the clip");
  // Root tracks are stored as plain floats whatever encoding is asked for. They skip the constant
  // test, so a motionless root still writes its start value in each block.
  const Codec rootRotationCodec{Kind::Rotation, Anim::kACT_None, 16, encoding.rotationTolerance, true};
  const Codec rootTranslationCodec{Kind::Vector, Anim::kACT_None, 12, encoding.vectorTolerance, false};

  std::vector<u8>& out = *image;
  out.assign(kHeaderSize, 0);
  // Lists: constants of each group, then the animated ones.
  u32 padded[8];
  for (u32 i = 0; i < 8; ++i) {
    const GroupData& g = groups[i & 3];
    const std::vector<Channel>& list = i < 4 ? g.constants : g.animated;
    padded[i] = PaddedCount(i & 3, i >= 4, u32(list.size()));
    for (u32 e = 0; e < padded[i]; ++e) {
      u8 bytes[2];
      // Padding entries take the indices just past the real channels: with 60 joints and 5
      // constant rotations padded to 8, the last three are 60, 61 and 62.
      PutU16(bytes, u16(e < list.size() ? list[e].index : g.channelCount + (e - list.size())));
      Append(out, bytes, 2);
    }
  }
  // Constant values.
  u32 constantAt[4] = {0, 0, 0, 0};
  for (u32 g = 0; g < 4; ++g) {
    Align(out, 4);
    // Taken after Align, since the filler bytes shift where the values begin.
    constantAt[g] = u32(out.size());
    u8 bytes[16];
    for (u32 e = 0; e < padded[g]; ++e) {
      Encode(groups[g].codec, e < groups[g].constants.size() ? groups[g].constants[e].frames[0] : PaddingValue(groups[g].codec), bytes);
      Append(out, bytes, groups[g].codec.size);
    }
  }
  // Blocks: real ones cover frames [0, end), the terminal one starts at end.
  const u32 end = frameCount > 1 ? frameCount - 1 : 1;
  std::vector<std::pair<u32, u32>> blocks;  // first frame, span
  // A span counts the frames strictly between two block starts, so each step covers span + 1
  // frames. 100 frames with maxSpan 63 give (0, 63), (64, 34) and the terminal (99, 0); a single
  // frame gives (0, 0) and (1, 0).
  for (u32 first = 0; first < end;) {
    const u32 span = end - first - 1 < encoding.maxSpan ? end - first - 1 : encoding.maxSpan;
    blocks.push_back({first, span});
    first += span + 1;
  }
  blocks.push_back({end, 0});
  if (blocks.size() > 65535) return ClipFail(error, "too many blocks");
  Align(out, 4);
  // Both tables are sized before the blocks are appended, so the block positions recorded later
  // stay valid. Positions are kept as offsets because growing the vector may move its storage.
  const u32 pointerTable = u32(out.size());
  out.resize(out.size() + 8 * blocks.size(), 0);
  const u32 frameTable = u32(out.size());
  out.resize(out.size() + 4 * blocks.size(), 0);
  for (u32 b = 0; b < blocks.size(); ++b) {
    PutU16(out.data() + frameTable + 4 * b, u16(blocks[b].first));
    PutU16(out.data() + frameTable + 4 * b + 2, u16(blocks[b].second));
  }
  std::vector<u32> headers;
  for (u32 b = 0; b < blocks.size(); ++b) {
    const bool real = b + 1 < blocks.size();
    const u32 first = blocks[b].first;
    const u32 span = blocks[b].second;
    // Indices 0 to 3 are the groups, 4 is the root rotation and 5 the root translation. An absent
    // root track leaves its sections empty, with sizes of 0.
    Sections sections[6];
    for (u32 g = 0; g < 4; ++g) {
      std::vector<const Channel*> channels;
      for (const Channel& ch : groups[g].animated) channels.push_back(&ch);
      EncodeStretch(groups[g].codec, channels, padded[4 + g], first, span, frameCount, real, &sections[g]);
    }
    if (hasRootRotation) EncodeStretch(rootRotationCodec, {&rootRotation}, 1, first, span, frameCount, real, &sections[4]);
    if (hasRootTranslation)
      EncodeStretch(rootTranslationCodec, {&rootTranslation}, 1, first, span, frameCount, real, &sections[5]);
    Align(out, 4);
    const u32 header = u32(out.size());
    headers.push_back(header);
    out.resize(out.size() + kBlockHeaderSize, 0);
    u16 words[18] = {};
    // These casts can cut off a section of 65,536 bytes or more, but such a section also makes the
    // image fail the total size check below.
    for (u32 i = 0; i < 4; ++i) {
      words[kStartSizes + i] = u16(sections[i].starts.size());
      words[kMaskSizes + i] = u16(sections[i].masks.size());
      words[kKeySizes + i] = u16(sections[i].keys.size());
    }
    words[kRootRotationKeys] = u16(sections[4].keys.size());
    words[kRootTranslationKeys] = u16(sections[5].keys.size());
    words[kData] = u16(kBlockHeaderSize);
    std::memcpy(out.data() + header, words, sizeof words);
    // The root's start and mask sizes are single bytes inside the area the memcpy just filled, so
    // they have to be written after it. They fit: 16 and 12 bytes of start, and at most 8 bytes of
    // mask for 63 frames.
    out[header + 8] = u8(sections[4].starts.size());
    out[header + 9] = u8(sections[5].starts.size());
    out[header + 18] = u8(sections[4].masks.size());
    out[header + 19] = u8(sections[5].masks.size());
    // Starts of the six sections come first, then their masks, then their keys, so a section's
    // place is the sum of the sizes before it.
    for (const Sections& s : sections) Append(out, s.starts.data(), s.starts.size());
    for (const Sections& s : sections) Append(out, s.masks.data(), s.masks.size());
    for (const Sections& s : sections) Append(out, s.keys.data(), s.keys.size());
  }
  // Needs a second pass, as the distance to the next block is unknown while a block is being
  // written. A pointer entry has 8 bytes; the offset goes into the last four and the first four
  // stay zero.
  for (u32 b = 0; b < headers.size(); ++b) {
    std::memcpy(out.data() + pointerTable + 8 * b + 4, &headers[b], 4);
    if (b + 1 < headers.size()) {
      const u32 distance = headers[b + 1] - headers[b];
      if (distance > 0xFFFF) return ClipFail(error, "a block is larger than 65,535 bytes");
      PutU16(out.data() + headers[b] + 2 * kNextBlock, u16(distance));
    }
  }
  if (out.size() > 0xFFFF) return ClipFail(error, "the image is larger than 65,535 bytes");
  // The header.
  const f32 duration = source.duration > 0 ? source.duration : f32(frameCount - 1) / source.frameRate;
  PutF32(out.data() + kDuration, duration);
  PutF32(out.data() + kFrameRate, source.frameRate);
  PutU16(out.data() + kTotalSize, u16(out.size()));
  out[kFlags] = u8((hasRootTranslation ? kFlag_RootTranslation : 0) | (hasRootRotation ? kFlag_RootRotation : 0));
  PutU16(out.data() + kJointCount, u16(source.joints.size()));
  PutU16(out.data() + kMorphCount, u16(source.morphs.size()));
  PutU16(out.data() + kBlockCount, u16(blocks.size()));
  for (u32 g = 0; g < 4; ++g) {
    out[kRotationEncoding + g] = encodings[g];
    // The header holds the real counts without padding, constant before animated.
    PutU16(out.data() + kChannelCounts + 4 * g, u16(groups[g].constants.size()));
    PutU16(out.data() + kChannelCounts + 4 * g + 2, u16(groups[g].animated.size()));
    PutRelative(out, kConstantValues + 4 * g, constantAt[g]);
  }
  PutRelative(out, kBlockPointerTable, pointerTable);
  PutRelative(out, kBlockFrameTable, frameTable);
  return true;
}

namespace {

// Same greedy search as PickKeys, but on original values and with both end frames written as keys.
// Frames 0, 0, 0, 3, 6 at rate 30 give keys at times 0, 2/30 and 4/30. A motionless track of two
// or more frames therefore has two keys, and a single frame has one.
template <class Key, class Make, class Blend>
void ReduceTrack(const std::vector<Value>& frames, f32 rate, f32 tolerance, const Make& make, const Blend& blend,
                 Array<Key>& keys) {
  const u32 n = u32(frames.size());
  if (n == 0) return;
  keys.PushBack(make(frames[0], 0.0f));
  if (n == 1) return;
  u32 prev = 0;
  for (u32 r = 1; r + 1 < n;) {
    bool fits = true;
    for (u32 m = prev + 1; m <= r && fits; ++m) fits = blend(frames[prev], frames[r + 1], f32(m - prev) / f32(r + 1 - prev), frames[m]) <= tolerance;
    if (fits) {
      ++r;
    } else {
      keys.PushBack(make(frames[r], f32(r) / rate));
      prev = r;
      r = prev + 1;
    }
  }
  keys.PushBack(make(frames[n - 1], f32(n - 1) / rate));
}

// Also serves morph tracks, whose lanes 1 and 2 are zero everywhere and add no error.
f32 VectorMiss(const Value& a, const Value& b, f32 u, const Value& want) {
  f32 worst = 0;
  for (u32 i = 0; i < 3; ++i) worst = std::fmax(worst, std::fabs(a[i] + (b[i] - a[i]) * u - want[i]));
  return worst;
}

// The exactSlerp flag selects quat::Slerp in Interpolate. The tolerance of 0 has no effect, since
// Error does not read it; ReduceTrack does the comparing.
f32 RotationMiss(const Value& a, const Value& b, f32 u, const Value& want) {
  const Codec c{Kind::Rotation, Anim::kACT_None, 16, 0, true};
  return Error(c, Interpolate(c, a, b, u), want);
}

RotationKey MakeRotationKey(const Value& v, f32 t) { return {v[0], v[1], v[2], v[3], t}; }
VectorKey MakeVectorKey(const Value& v, f32 t) { return {v[0], v[1], v[2], t}; }
FloatKey MakeFloatKey(const Value& v, f32 t) { return {v[0], t}; }

// Empty sequences leave their key arrays as they are. A failing Frames would drop the track
// without a message, so the caller checks the lengths beforehand.
void FillTrack(const ClipSource::Joint& joint, u32 frameCount, f32 rate, f32 tolerance, JointTrack& track) {
  std::vector<Value> frames;
  if (!joint.name.empty()) track.name = Name::Intern(joint.name.c_str());
  if (!joint.rotation.empty() && Frames(joint.rotation, frameCount, [](const quat& q) { return FromQuat(q); }, &frames))
    ReduceTrack(frames, rate, tolerance, MakeRotationKey, RotationMiss, track.rotationKeys);
  auto fromVec = [](const vec3& v) { return Value{v.x, v.y, v.z, 1}; };
  if (!joint.scale.empty() && Frames(joint.scale, frameCount, fromVec, &frames))
    ReduceTrack(frames, rate, tolerance, MakeVectorKey, VectorMiss, track.scaleKeys);
  if (!joint.translation.empty() && Frames(joint.translation, frameCount, fromVec, &frames))
    ReduceTrack(frames, rate, tolerance, MakeVectorKey, VectorMiss, track.translationKeys);
}

}  // namespace

bool EncodeUncompressedClip(const ClipSource& source, f32 tolerance, std::vector<u8>* body, std::string* error) {
  const u32 frameCount = source.frameCount;
  if (frameCount == 0) return ClipFail(error, "a clip needs at least one frame");
  auto tooLong = [&](const auto& sequence) { return sequence.size() > frameCount; };
  for (const ClipSource::Joint& joint : source.joints)
    if (tooLong(joint.rotation) || tooLong(joint.scale) || tooLong(joint.translation))
      return ClipFail(error, "a sequence is longer than the clip");
  for (const std::vector<f32>& morph : source.morphs)
    if (tooLong(morph)) return ClipFail(error, "a sequence is longer than the clip");
  if (tooLong(source.rootRotation) || tooLong(source.rootTranslation))
    return ClipFail(error, "a sequence is longer than the clip");
  UncompressedSkeletalAnimation clip;
  const f32 rate = source.frameRate;
  clip.duration = source.duration > 0 ? source.duration : f32(frameCount - 1) / rate;
  clip.jointTracks.SetCount(u32(source.joints.size()), true);
  for (u32 j = 0; j < source.joints.size(); ++j) FillTrack(source.joints[j], frameCount, rate, tolerance, clip.jointTracks[j]);
  clip.morphTracks.SetCount(u32(source.morphs.size()), true);
  for (u32 k = 0; k < source.morphs.size(); ++k) {
    std::vector<Value> frames;
    if (!source.morphs[k].empty() && Frames(source.morphs[k], frameCount, [](f32 f) { return Value{f, 0, 0, 1}; }, &frames))
      ReduceTrack(frames, rate, tolerance, MakeFloatKey, VectorMiss, clip.morphTracks[k].keys);
  }
  // The root borrows the joint path: with no name and no scale, FillTrack fills just its rotation
  // and translation keys.
  ClipSource::Joint root;
  root.rotation = source.rootRotation;
  root.translation = source.rootTranslation;
  FillTrack(root, frameCount, rate, tolerance, clip.rootTrack);
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream stream(writer, false);
  // One stream serves as both arguments, so both outputs land in the same byte array in the order
  // they are written.
  clip.Write(stream, stream);
  if (writer.HasError()) return ClipFail(error, "out of memory");
  // *body is assigned only after the writer's error check, so a failure leaves the caller's bytes
  // unchanged.
  body->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace kwanim
