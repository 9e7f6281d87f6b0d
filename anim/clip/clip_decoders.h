// The channel decoders of compressed clips: per channel group (rotation,
// scale or translation, morph weight) and per encoding one decoder for the
// constant channels and one for the animated channels, plus the two root
// track decoders. They turn the sections of one block (compressed_clip.h)
// into values at the slots the group's channel index list names.
//
// Output: `out` is the first value slot (the rotation, scale or translation
// member of pose[0], or weights[0]) and `stride` the distance between slots
// (sizeof(JointTransform) or 4). Channels are taken in list order; one
// whose index is above `limit` is not written, and the group ends after the
// first whose index is at or above it (the lists are sorted, so the padding
// entries behind the real channels end it).
//
// Animated channels: channel i's key mask is the f bits from bit i·f of the
// group's mask area (most significant bit first; bit j marks relative frame
// j + 1); its keys follow those of the channels before it. The previous
// value is the last key at or before frame g (else the start value, frame
// 0), the next one the first key after g (else the end value, frame f + 1),
// and u = (g − P + x) / (N − P).
//
// Reads: mask windows read whole 64-bit words, so up to 8 bytes past a mask
// area are touched (images keep 64 spare bytes). Pure functions, any thread,
// no allocation, no failure path.
#pragma once

#include "core/math/quat.h"
#include "core/types.h"

namespace AnimDecode {

// The half's bits moved into a float without special cases: exponent 0
// gives 2^-15 · (1 + mantissa / 1024), not 0.
f32 HalfToFloat(u16 half);
// The six bytes read as a big-endian 48-bit smallest-three value.
quat Smallest3_48(const u8* bytes);
// The mask bits [bit, bit + f) of a mask area in the top f bits of the
// result (f at most 63; 0 reads nothing).
u64 ReadMaskWindow(const u8* area, u32 bit, u32 f);
// The rotation blend of the float rotation channels: an approximate slerp
// by polynomial arccos and sine, along the shorter arc, linear above a dot
// of 0.999, not normalised.
quat ApproxSlerp(const quat& a, const quat& b, f32 u);
// The polynomial approximations it uses: arccos of d in [0, 1] and sine.
f32 ApproxAcos(f32 d);
f32 ApproxSin(f32 y);

struct Slots {
  u8* out;
  u32 stride;
  const u8* list;  // u16 entries, any alignment
  u32 entries;
  u32 limit;
};

struct Block {
  u32 g;        // frame within the block
  u32 f;        // the block's span
  f32 x;        // fraction of the frame
  const u8* masks;
  const u8* starts;
  const u8* keys;
  const u8* ends;
};

void ConstantRotationNone(const Slots& s, const u8* values);
void ConstantRotationSmallest3(const Slots& s, const u8* values);
void ConstantVectorNone(const Slots& s, const u8* values);
void ConstantVectorHalf(const Slots& s, const u8* values);
void ConstantMorphNone(const Slots& s, const u8* values);
void ConstantMorphHalf(const Slots& s, const u8* values);

void AnimatedRotationNone(const Slots& s, const Block& b);
void AnimatedRotationSmallest3(const Slots& s, const Block& b);
void AnimatedVectorNone(const Slots& s, const Block& b);
void AnimatedVectorHalf(const Slots& s, const Block& b);
void AnimatedMorphNone(const Slots& s, const Block& b);
void AnimatedMorphHalf(const Slots& s, const Block& b);

// One channel each, whose mask starts at the first bit of its area.
quat RootRotation(const Block& b);
vec3 RootTranslation(const Block& b);

// Bytes per value of a group's encoding, 0 for one that has no decoder.
u32 RotationValueSize(u32 encoding);
u32 VectorValueSize(u32 encoding);
u32 MorphValueSize(u32 encoding);

}  // namespace AnimDecode
