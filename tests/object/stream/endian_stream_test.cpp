#include "object/stream/endian_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "object/stream/byte_stream.h"

namespace {

TEST(EndianStream, BigEndianSwapsEveryWordAndLittleEndianLeavesIt) {
  struct Case {
    bool bigEndian;
    u8 bytes[4];
  } cases[] = {{false, {0x04, 0x03, 0x02, 0x01}}, {true, {0x01, 0x02, 0x03, 0x04}}};
  for (const Case& c : cases) {
    Array<u8> bytes;
    ArrayWriter writer(bytes);
    EndianStream out(writer, c.bigEndian);
    EXPECT_EQ(out.WriteU32(0x01020304u), 1);
    ASSERT_EQ(bytes.Count(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << c.bigEndian << i;

    MemReader reader(bytes.Data(), 4);
    EndianStream in(reader, c.bigEndian);
    u32 value = 0;
    EXPECT_EQ(in.ReadU32(value), 1);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(in.ReadU32(value), 0);  // past the end: no whole word
    EXPECT_TRUE(reader.HasError());
  }
}

TEST(EndianStream, FloatsAndBoxesGoOutAsTheirBitsInStreamOrder) {
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  EndianStream out(writer, true);
  EXPECT_EQ(out.WriteF32(1.0f), 1);  // 0x3F800000
  const u8 expected[4] = {0x3F, 0x80, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], expected[i]);

  const Box3 box({1, 2, 3}, {4, 5, 6});
  EXPECT_TRUE(Box3::Write(box, out));
  ASSERT_EQ(bytes.Count(), 4u + 24u);
  MemReader reader(bytes.Data() + 4, 24);
  EndianStream in(reader, true);
  const f32 values[6] = {1, 2, 3, 4, 5, 6};
  for (f32 v : values) {
    u32 bits = 0;
    ASSERT_EQ(in.ReadU32(bits), 1);
    f32 read;
    std::memcpy(&read, &bits, 4);
    EXPECT_EQ(read, v);
  }
}

TEST(EndianStream, ReadU32TripleSwapsEachWord) {
  const u8 data[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0xBB, 0xCC, 0xDD};
  for (bool bigEndian : {true, false}) {
    MemReader reader(data, 12);
    EndianStream in(reader, bigEndian);
    u32 words[3] = {};
    EXPECT_TRUE(ReadU32Triple(in, words));
    if (bigEndian) {
      EXPECT_EQ(words[0], 1u);
      EXPECT_EQ(words[1], 2u);
      EXPECT_EQ(words[2], 0xAABBCCDDu);
    } else {
      EXPECT_EQ(words[0], 0x01000000u);
      EXPECT_EQ(words[2], 0xDDCCBBAAu);
    }
  }
}

}  // namespace
