/*
 * Turns the packed channel data of one block into floats written to strided output slots. The
 * constant decoders convert the value at each list position; the animated ones first let PickKeys
 * choose two stored values and a weight from the channel's key mask, then blend them. Keys lie
 * packed channel after channel, so the animated walk carries a running key count and must visit
 * channels in list order. The root decoders call PickKeys directly on a section with a single
 * channel. No sizes are checked here: the caller must pass sections that are long enough.
 */
#include "anim/clip/clip_decoders.h"

#include <cmath>
#include <cstring>

#include "platform/unaligned.h"

namespace AnimDecode {
namespace {

// The small integer distances of the key interpolation, as floats.
constexpr f32 kDistance[65] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                               34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                               51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};

// At a dot of 1 the angle and its sine are both 0 and the slerp weights would divide by zero; from
// this dot upward ApproxSlerp keeps the plain weights 1 - u and u.
constexpr f32 kLinearDot = 0.999f;

u16 LoadU16(const u8* p) { return LoadUnaligned<u16>(p); }

f32 LoadF32(const u8* p) { return LoadUnaligned<f32>(p); }

quat LoadQuat(const u8* p) { return {LoadF32(p), LoadF32(p + 4), LoadF32(p + 8), LoadF32(p + 12)}; }
vec3 LoadVec3(const u8* p) { return {LoadF32(p), LoadF32(p + 4), LoadF32(p + 8)}; }
vec3 LoadHalf3(const u8* p) { return {HalfToFloat(LoadU16(p)), HalfToFloat(LoadU16(p + 2)), HalfToFloat(LoadU16(p + 4))}; }
f32 LoadHalf(const u8* p) { return HalfToFloat(LoadU16(p)); }

// Bit counts without a library call (the build does not assume the
// processor's population-count instruction).
u32 CountBits(u64 v) {
  // Sums counts in place per 2 bits, 4 bits and byte; the multiplication then adds the eight byte
  // counts into the top byte, where the largest sum, 64, still fits.
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<u32>((v * 0x0101010101010101ull) >> 56);
}

void StoreQuat(u8* p, const quat& q) { std::memcpy(p, &q, sizeof(quat)); }
void StoreVec4(u8* p, const vec3& v, f32 w) {
  const f32 lanes[4] = {v.x, v.y, v.z, w};
  std::memcpy(p, lanes, sizeof lanes);
}
void StoreF32(u8* p, f32 v) { std::memcpy(p, &v, 4); }

vec3 Lerp(const vec3& a, const vec3& b, f32 u) {
  return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
}
f32 Lerp(f32 a, f32 b, f32 u) { return a + (b - a) * u; }

// The previous and next values of one channel and the weight between them.
struct Pick {
  const u8* prev;
  const u8* next;
  f32 u;
  u32 total;
};

// Splits the mask window at frame g and takes the nearest key on each side. With f = 10, keys at
// frames 3 and 7, g = 5 and x = 0.5: p = 3, n = 7 and u = 2.5 / 4 = 0.625. Without keys the same
// position blends start and end by 5.5 / 11 = 0.5.
Pick PickKeys(const Block& b, u32 position, u32 keyBase, u32 size) {
  const u64 mask = ReadMaskWindow(b.masks, position * b.f, b.f);
  // At g = 0 the shift would be by 64 bits, which is undefined, and no key can lie at or before
  // frame 0 anyway.
  const u64 upToG = b.g != 0 ? mask & (~0ull << (64 - b.g)) : 0;
  const u64 afterG = mask & ~upToG;
  const u32 total = CountBits(mask);
  const u32 before = CountBits(upToG);
  Pick pick;
  pick.total = total;
  u32 p = 0;
  if (before > 0) {
    pick.prev = b.keys + (keyBase + before - 1) * size;
    p = 64 - static_cast<u32>(__builtin_ctzll(upToG));
  } else {
    pick.prev = b.starts + position * size;
  }
  u32 n = b.f + 1;
  if (before < total) {
    pick.next = b.keys + (keyBase + before) * size;
    n = static_cast<u32>(__builtin_clzll(afterG)) + 1;
  } else {
    pick.next = b.ends + position * size;
  }
  // p is at most g and n at least g + 1, so the divisor is never 0; with f at most 63 the largest
  // distance is 64, the last table entry.
  pick.u = (kDistance[b.g - p] + b.x) / kDistance[n - p];
  return pick;
}

// Walks the list for the constant decoders.
template <class Decode>
void EachConstant(const Slots& s, const u8* values, u32 size, const Decode& decode) {
  for (u32 i = 0; i < s.entries; ++i) {
    const u32 index = LoadU16(s.list + 2 * i);
    // Values are packed by list position, not by channel index. The entry equal to the limit is
    // written before the walk ends, so padding that repeats the last index is never reached with
    // that limit.
    if (index <= s.limit) decode(s.out + index * s.stride, values + i * size);
    if (index >= s.limit) return;
  }
}

template <class Decode>
void EachAnimated(const Slots& s, const Block& b, u32 size, const Decode& decode) {
  u32 keyBase = 0;
  for (u32 i = 0; i < s.entries; ++i) {
    const u32 index = LoadU16(s.list + 2 * i);
    const Pick pick = PickKeys(b, i, keyBase, size);
    if (index <= s.limit) decode(s.out + index * s.stride, pick);
    if (index >= s.limit) return;
    // The start of a channel's keys is not stored: it is the sum of the key counts before it, so
    // skipping a channel here would shift the keys of those after it.
    keyBase += pick.total;
  }
}

}  // namespace

f32 HalfToFloat(u16 half) {
  const u32 h = half;
  // Adding 0x1C000 raises the exponent by 112, from the half bias 15 to the float bias 127: 0x3C00
  // becomes 0x3F800000, which is 1.0. Exponent 31 stays finite too, so 0x7C00 gives 65536.
  const u32 bits = ((h & 0x8000u) << 16) | (((h & 0x7C00u) + 0x1C000u) << 13) | ((h & 0x03FFu) << 13);
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

quat Smallest3_48(const u8* p) {
  const u16 high = static_cast<u16>((p[0] << 8) | p[1]);
  const u32 low = (u32(p[2]) << 24) | (u32(p[3]) << 16) | (u32(p[4]) << 8) | u32(p[5]);
  return quat::FromSmallestThree48(low, high);
}

u64 ReadMaskWindow(const u8* area, u32 bit, u32 f) {
  if (f == 0) return 0;
  const u8* p = area + (bit >> 3);
  const u32 shift = bit & 7;
  u64 word;
  std::memcpy(&word, p, 8);
  word = __builtin_bswap64(word);
  // A 63-bit window starting at bit 7 of a byte spans nine bytes. For bit 13 the word starts at
  // byte 1, moves up by 5, and the top 5 bits of byte 9 fill the gap.
  if (shift != 0) word = (word << shift) | (p[8] >> (8 - shift));
  return word & (~0ull << (64 - f));
}

f32 ApproxAcos(f32 d) {
  const f32 d2 = d * d;
  const f32 d4 = d2 * d2;
  return std::sqrt(1.0f - d) * (1.5707963f - 0.2145988f * d + 0.08897899f * d2 - 0.050174303f * d4);
}

f32 ApproxSin(f32 y) {
  const f32 y2 = y * y;
  const f32 y4 = y2 * y2;
  const f32 y6 = y4 * y2;
  const f32 y8 = y4 * y4;
  return y * (1.0f - 0.16666667f * y2 + 0.008333332f * y4 - 1.98409e-4f * y6 + 2.7526e-6f * y8);
}

quat ApproxSlerp(const quat& a, const quat& b0, f32 u) {
  quat b = b0;
  f32 d = quat::Dot(a, b);
  // q and -q are the same rotation; flipping b makes the dot non-negative, which ApproxAcos
  // requires and which selects the shorter arc.
  if (d < 0) {
    b = -b;
    d = -d;
  }
  f32 wa = 1.0f - u;
  f32 wb = u;
  if (d < kLinearDot) {
    const f32 theta = ApproxAcos(d);
    // Exact division: an estimate would differ between processors.
    const f32 inverse = 1.0f / ApproxSin(theta);
    wa = ApproxSin((1.0f - u) * theta) * inverse;
    wb = ApproxSin(u * theta) * inverse;
  }
  return a * wa + b * wb;
}

void ConstantRotationNone(const Slots& s, const u8* values) {
  EachConstant(s, values, 16, [](u8* out, const u8* v) { std::memcpy(out, v, 16); });
}

void ConstantRotationSmallest3(const Slots& s, const u8* values) {
  EachConstant(s, values, 6, [](u8* out, const u8* v) { StoreQuat(out, Smallest3_48(v)); });
}

void ConstantVectorNone(const Slots& s, const u8* values) {
  EachConstant(s, values, 12, [](u8* out, const u8* v) { StoreVec4(out, LoadVec3(v), 1.0f); });
}

void ConstantVectorHalf(const Slots& s, const u8* values) {
  EachConstant(s, values, 6, [](u8* out, const u8* v) { StoreVec4(out, LoadHalf3(v), 1.0f); });
}

void ConstantMorphNone(const Slots& s, const u8* values) {
  EachConstant(s, values, 4, [](u8* out, const u8* v) { std::memcpy(out, v, 4); });
}

void ConstantMorphHalf(const Slots& s, const u8* values) {
  EachConstant(s, values, 2, [](u8* out, const u8* v) { StoreF32(out, LoadHalf(v)); });
}

void AnimatedRotationNone(const Slots& s, const Block& b) {
  EachAnimated(s, b, 16, [](u8* out, const Pick& k) {
    StoreQuat(out, ApproxSlerp(LoadQuat(k.prev), LoadQuat(k.next), k.u));
  });
}

void AnimatedRotationSmallest3(const Slots& s, const Block& b) {
  EachAnimated(s, b, 6, [](u8* out, const Pick& k) {
    // This encoding blends with the library slerp, not ApproxSlerp, so the two rotation decoders
    // can give slightly different results for the same keys.
    StoreQuat(out, quat::Slerp(Smallest3_48(k.prev), Smallest3_48(k.next), k.u));
  });
}

void AnimatedVectorNone(const Slots& s, const Block& b) {
  EachAnimated(s, b, 12, [](u8* out, const Pick& k) {
    StoreVec4(out, Lerp(LoadVec3(k.prev), LoadVec3(k.next), k.u), 1.0f);
  });
}

void AnimatedVectorHalf(const Slots& s, const Block& b) {
  EachAnimated(s, b, 6, [](u8* out, const Pick& k) {
    StoreVec4(out, Lerp(LoadHalf3(k.prev), LoadHalf3(k.next), k.u), 1.0f);
  });
}

void AnimatedMorphNone(const Slots& s, const Block& b) {
  EachAnimated(s, b, 4, [](u8* out, const Pick& k) { StoreF32(out, Lerp(LoadF32(k.prev), LoadF32(k.next), k.u)); });
}

void AnimatedMorphHalf(const Slots& s, const Block& b) {
  EachAnimated(s, b, 2, [](u8* out, const Pick& k) { StoreF32(out, Lerp(LoadHalf(k.prev), LoadHalf(k.next), k.u)); });
}

quat RootRotation(const Block& b) {
  const Pick k = PickKeys(b, 0, 0, 16);
  return quat::Slerp(LoadQuat(k.prev), LoadQuat(k.next), k.u);
}

vec3 RootTranslation(const Block& b) {
  const Pick k = PickKeys(b, 0, 0, 12);
  return Lerp(LoadVec3(k.prev), LoadVec3(k.next), k.u);
}

// A size of 0 makes the image check skip the group's value tests, so an encoding that gains a
// decoder needs its size here as well.
u32 RotationValueSize(u32 encoding) {
  return encoding == 0 ? 16 : encoding == 2 ? 6 : 0;
}

u32 VectorValueSize(u32 encoding) {
  return encoding == 0 ? 12 : encoding == 1 ? 6 : 0;
}

u32 MorphValueSize(u32 encoding) {
  return encoding == 0 ? 4 : encoding == 1 ? 2 : 0;
}

}  // namespace AnimDecode
