/*
 * Checks the low-level clip decoders on small hand-made inputs: half floats, packed quaternions,
 * keyed and constant channels, and the approximate slerp with its polynomials. The channel
 * decoders take a Slots, which says where results go (base, stride, list of slot numbers, count,
 * limit), and the animated ones also a Block with the frame, the fraction and the mask, start, key
 * and end data. Expected values are worked out by hand or taken from the exact math functions, and
 * the encoder's packing routines are used for round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "anim/clip/clip_decoders.h"
#include "core/math/mat4.h"
#include "tools/kwanim/clip_encoder.h"

using namespace AnimDecode;

namespace {

// The spare bytes matter because the decoders may read beyond the last value; a buffer of the
// exact size would let them run off its end.
std::vector<u8> Floats(std::initializer_list<f32> values) {
  std::vector<u8> bytes(values.size() * 4 + 64, 0);  // with spare bytes
  std::memcpy(bytes.data(), values.begin(), values.size() * 4);
  return bytes;
}

std::vector<u8> List(std::initializer_list<u16> entries) {
  std::vector<u8> bytes(entries.size() * 2);
  std::memcpy(bytes.data(), entries.begin(), bytes.size());
  return bytes;
}

}  // namespace

TEST(ClipDecoders, HalvesDecodeByTheBitFormulaWithoutSpecialCases) {
  // The value is (1 + m/1024) * 2^(e - 15) for each exponent e, the lowest and highest included.
  // So 0x0000 gives 2^-15 instead of zero, and 0x7C00 gives 65536 where IEEE halves have infinity.
  struct Case {
    u16 half;
    f32 value;
  };
  const Case cases[] = {{0x3C00, 1.0f},          {0xC000, -2.0f},  {0x3800, 0.5f},
                        {0x7BFF, 65504.0f},      {0x0000, 0x1p-15f}, {0x8000, -0x1p-15f},
                        {0x0001, 0x1p-15f * (1.0f + 1.0f / 1024)}, {0x7C00, 65536.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_EQ(HalfToFloat(kwanim::FloatToHalf(c.value)), c.value) << c.value;
  }
  // The format has no exact zero: 0.0 is stored as 0x0000 and comes back as 2^-15, about 3e-5.
  EXPECT_EQ(kwanim::FloatToHalf(0.0f), 0x0000) << "zero goes to the nearest value the decoders read";
}

TEST(ClipDecoders, SmallestThreeReadsBigEndianFieldsThroughUnpack) {
  // Index 3 and all three fields 16383: nearly the identity.
  const u64 v = (u64(16383) << 32) | (u64(16383) << 17) | (u64(16383) << 2) | 3;
  u8 bytes[6];
  // The highest byte goes first: i = 0 takes bits 40 to 47 and i = 5 takes bits 0 to 7. The layout
  // is three 15-bit fields above a 2-bit index, 47 bits in all, with 16383 the middle of a field
  // and so close to 0.
  for (u32 i = 0; i < 6; ++i) bytes[i] = u8(v >> (40 - 8 * i));
  const quat q = Smallest3_48(bytes);
  EXPECT_NEAR(q.x, 0.0f, 1e-4f);
  EXPECT_NEAR(q.w, 1.0f, 1e-6f);
  EXPECT_EQ(q, quat::Unpack(v));
  EXPECT_EQ(quat::FromSmallestThree48(u32(v), u16(v >> 32)), quat::Unpack(v));
  // Bit 47 is ignored.
  EXPECT_EQ(quat::FromSmallestThree48(u32(v), u16((v >> 32) | 0x8000)), quat::Unpack(v));
  const quat samples[] = {{0.1f, -0.7f, 0.2f, 0.676f}, {-0.9f, 0.1f, 0.3f, 0.3f}, {0, 0, 1, 0}};
  for (quat s : samples) {
    s = quat::Normalize(s);
    kwanim::PackSmallest3_48(s, bytes);
    const quat back = Smallest3_48(bytes);
    // The absolute value accepts q and -q, which are the same rotation. The first two samples have
    // a negative largest component, where the sign may flip in packing.
    EXPECT_GT(std::fabs(quat::Dot(back, s)), 0.99999f);
  }
}

// One morph channel (floats) of span 7 with keys at relative frames 2 and
// 5: start 0 (frame 0), keys 20 and 50, end 80 (frame 8).
TEST(ClipDecoders, KeysArePickedFromTheMaskAndBlendedByFrameDistance) {
  const std::vector<u8> starts = Floats({0.0f});
  const std::vector<u8> keys = Floats({20.0f, 50.0f});
  const std::vector<u8> ends = Floats({80.0f});
  std::vector<u8> masks(72, 0);
  // Bits count from the high end of the byte and bit b stands for frame b + 1, since frame 0 is
  // the start value and has no bit.
  masks[0] = 0x48;  // bits 1 and 4: frames 2 and 5
  const std::vector<u8> list = List({0});
  struct Case {
    u32 g;
    f32 x;
    f32 value;
  };
  // The position is g + x, blended between the neighbouring keys by distance. For g 4 it lies two
  // thirds of the way from key 20 at frame 2 to key 50 at frame 5, which gives 40; for g 6 and x
  // 0.5, half way from 50 to 80, it gives 65.
  const Case cases[] = {
      {0, 0.0f, 0.0f},  {0, 0.5f, 5.0f},  {1, 0.0f, 10.0f}, {2, 0.0f, 20.0f},  // a key at g, fraction 0: the key
      {2, 0.5f, 25.0f}, {4, 0.0f, 40.0f}, {5, 0.0f, 50.0f}, {6, 0.5f, 65.0f},
      {7, 1.0f, 80.0f},  // clamped past the block: the end value
  };
  for (const Case& c : cases) {
    f32 out = -1;
    const Slots slots{reinterpret_cast<u8*>(&out), 4, list.data(), 1, 0};
    AnimatedMorphNone(slots, Block{c.g, 7, c.x, masks.data(), starts.data(), keys.data(), ends.data()});
    EXPECT_FLOAT_EQ(out, c.value) << "g " << c.g << " x " << c.x;
  }
  // Without keys the channel runs from start (frame 0) to end (frame f + 1).
  std::vector<u8> none(72, 0);
  f32 out = -1;
  AnimatedMorphNone(Slots{reinterpret_cast<u8*>(&out), 4, list.data(), 1, 0},
                    Block{4, 7, 0.0f, none.data(), starts.data(), keys.data(), ends.data()});
  EXPECT_FLOAT_EQ(out, 40.0f);
}

// The second channel's mask starts at bit f and its keys after the first
// channel's.
TEST(ClipDecoders, LaterChannelsFindTheirMasksAndKeysBehindTheEarlierOnes) {
  // With 63 mask bits a channel, the second mask starts at the last bit of byte 7, so it cannot be
  // read by whole bytes.
  const u32 span = 63;
  const std::vector<u8> starts = Floats({0.0f, 100.0f});
  const std::vector<u8> keys = Floats({1.0f, 2.0f, 170.0f});
  const std::vector<u8> ends = Floats({0.0f, 100.0f});
  std::vector<u8> masks(80, 0);
  auto set = [&](u32 bit) { masks[bit / 8] |= u8(0x80 >> (bit % 8)); };
  set(0);
  set(1);              // channel 0: frames 1 and 2
  set(span + 9);       // channel 1: frame 10, a window that straddles bytes
  const std::vector<u8> list = List({3, 5});
  f32 out[6] = {};
  AnimatedMorphNone(Slots{reinterpret_cast<u8*>(out), 4, list.data(), 2, 5},
                    Block{10, span, 0.0f, masks.data(), starts.data(), keys.data(), ends.data()});
  // Channel 0 has passed its last key, 2 at frame 2, and runs towards the end value 0 at frame 64:
  // 8 of 62 frames are done, about 1.742.
  EXPECT_FLOAT_EQ(out[3], 2.0f - 2.0f * (8.0f / 62.0f));
  // Frame 10 is a key of channel 1. It is the third stored key, because the two bits set in the
  // first mask have to be counted and skipped.
  EXPECT_FLOAT_EQ(out[5], 170.0f);
}

TEST(ClipDecoders, TheOutputLimitEndsTheGroupAtTheFirstChannelAtOrAboveIt) {
  const std::vector<u8> values = Floats({1, 2, 3, 4});
  const std::vector<u8> list = List({0, 2, 5, 6});
  struct Case {
    u32 limit;
    bool written[7];
  };
  // The limit acts as the highest slot that may be written, not as a count: 5 still writes slot 5,
  // while 4 stops after slot 2. The list has to ascend for this, as nothing after the stop is
  // looked at.
  const Case cases[] = {
      {0, {true, false, false, false, false, false, false}},
      {2, {true, false, true, false, false, false, false}},
      {4, {true, false, true, false, false, false, false}},
      {5, {true, false, true, false, false, true, false}},
      {10, {true, false, true, false, false, true, true}},
  };
  for (const Case& c : cases) {
    f32 out[7];
    for (f32& v : out) v = -1;
    ConstantMorphNone(Slots{reinterpret_cast<u8*>(out), 4, list.data(), 4, c.limit}, values.data());
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(out[i] != -1.0f, c.written[i]) << "limit " << c.limit << " slot " << i;
  }
}

TEST(ClipDecoders, ConstantVectorsGetOneInTheFourthLane) {
  const std::vector<u8> floats = Floats({1, 2, 3});
  std::vector<u8> halves(6 + 64, 0);
  const u16 h[3] = {0x3C00, 0x4000, 0x4200};
  std::memcpy(halves.data(), h, 6);
  const std::vector<u8> list = List({1});
  JointTransform pose[2];
  // Filling all lanes with 9 shows that the fourth one is really set to 1 and not just left alone.
  pose[1].translation = {9, 9, 9, 9};
  pose[1].scale = {9, 9, 9, 9};
  const u32 stride = sizeof(JointTransform);
  // The base points at one member of the first transform and the stride is the whole struct, so
  // slot 1 lands in the same member of pose[1].
  ConstantVectorNone(Slots{reinterpret_cast<u8*>(&pose[0].translation), stride, list.data(), 1, 1}, floats.data());
  ConstantVectorHalf(Slots{reinterpret_cast<u8*>(&pose[0].scale), stride, list.data(), 1, 1}, halves.data());
  EXPECT_EQ(pose[1].translation.x, 1.0f);
  EXPECT_EQ(pose[1].translation.z, 3.0f);
  EXPECT_EQ(pose[1].translation.w, 1.0f);
  EXPECT_EQ(pose[1].scale.y, 2.0f);
  EXPECT_EQ(pose[1].scale.z, 3.0f);
  EXPECT_EQ(pose[1].scale.w, 1.0f);
  EXPECT_EQ(pose[0].translation.x, 0.0f);
}

TEST(ClipDecoders, ApproximateSlerpTakesTheShorterArcAndBlendsCloseKeysLinearly) {
  const quat a = quat::Normalize({0.1f, 0.2f, 0.3f, 0.9f});
  struct Case {
    quat b;
    f32 u;
  };
  const quat far = quat::Normalize({-0.6f, 0.3f, 0.1f, 0.5f});
  // far has a dot of about 0.58 with a, so -far has a negative one and forces the switch to the
  // shorter arc. The last quaternion is close enough to a for the linear branch.
  const Case cases[] = {{far, 0.25f}, {-far, 0.5f}, {far, 0.9f}, {quat::Normalize({0.11f, 0.2f, 0.3f, 0.9f}), 0.3f}};
  for (const Case& c : cases) {
    const quat approx = ApproxSlerp(a, c.b, c.u);
    const quat exact = quat::Slerp(a, c.b, c.u);
    // The dot is signed here on purpose: the approximation must end up on the same side as the
    // exact slerp, not merely describe the same rotation.
    EXPECT_GT(quat::Dot(quat::Normalize(approx), exact), 0.99999f) << c.u;
  }
  // Above a dot of 0.999 the weights are 1 − u and u exactly.
  const quat near = quat::Normalize({0.11f, 0.2f, 0.3f, 0.9f});
  const quat linear = ApproxSlerp(a, near, 0.25f);
  EXPECT_FLOAT_EQ(linear.x, a.x * 0.75f + near.x * 0.25f);
  // Not normalised: the midpoint of a wide arc is shorter than 1 by the
  // polynomials' error at most.
  const quat mid = ApproxSlerp(a, far, 0.5f);
  EXPECT_NEAR(std::sqrt(quat::Dot(mid, mid)), 1.0f, 1e-3f);
}

TEST(ClipDecoders, TheArccosAndSinePolynomialsStayCloseToTheFunctions) {
  // The arccos keeps its fourth-degree last term, which costs up to about 3e-3.
  for (f32 d = 0.0f; d <= 1.0f; d += 0.05f) EXPECT_NEAR(ApproxAcos(d), std::acos(d), 4e-3f) << d;
  // The range reaches just past a quarter turn (about 1.571), the widest angle left once the
  // shorter arc has been taken.
  for (f32 y = 0.0f; y <= 1.6f; y += 0.1f) EXPECT_NEAR(ApproxSin(y), std::sin(y), 1e-5f) << y;
}
