/*
 * Checks the two byte streams: a reader over a fixed block of memory and a writer that appends to
 * an array. Both move data through Transfer, which returns the number of bytes moved and raises an
 * error flag when it cannot move them all. The last tests use one routine for writing and reading
 * back, and compare a four-byte value read from a stream.
 */
#include "object/stream/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/memory.h"

namespace {

// Each byte equals its own offset, so a value read back tells the position it came from.
const u8 kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(MemReader, ShortReadDeliversWhatIsLeftAndSetsErrorOnlyThen) {
  MemReader reader(kTen, 10);
  EXPECT_FALSE(reader.IsWriting());
  u8 out[4];
  struct Step {
    s32 moved;
    bool error;
  } steps[] = {{4, false}, {4, false}, {2, true}};
  for (const Step& step : steps) {
    // Refilled before each read, so the untouched bytes after the short read still hold 0xEE.
    std::memset(out, 0xEE, sizeof out);
    const s32 before = reader.GetPosition();
    EXPECT_EQ(reader.Transfer(out, 4), step.moved);
    EXPECT_EQ(reader.HasError(), step.error);
    EXPECT_EQ(std::memcmp(out, kTen + before, static_cast<size_t>(step.moved)), 0);
  }
  EXPECT_EQ(out[2], 0xEE);  // nothing written past the bytes that were there
  EXPECT_EQ(reader.GetPosition(), 10);
}

TEST(MemReader, NullDestinationSkipsBytes) {
  MemReader reader(kTen, 10);
  EXPECT_EQ(reader.Transfer(nullptr, 3), 3);
  EXPECT_EQ(reader.GetPosition(), 3);
  u8 b = 0;
  // The skip left the position at 3, so the next byte read must be 3.
  reader.Transfer(&b, 1);
  EXPECT_EQ(b, 3);
  EXPECT_FALSE(reader.HasError());
}

TEST(MemReader, NegativeCountMovesNothingAndSetsError) {
  MemReader reader(kTen, 10);
  u8 out[4] = {};
  EXPECT_EQ(reader.Transfer(out, -1), 0);
  EXPECT_TRUE(reader.HasError());
  EXPECT_EQ(reader.GetPosition(), 0);
}

TEST(MemReader, PositionOutsideTheDataMovesNothingAndSetsError) {
  // Covers one past the end position, a negative position, and the largest s32, where adding the
  // count of 4 would overflow.
  for (s32 position : {11, -1, 0x7FFFFFFF}) {
    MemReader reader(kTen, 10);
    reader.SetPosition(position);
    u8 out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(reader.Transfer(out, 4), 0) << position;
    EXPECT_TRUE(reader.HasError()) << position;
    // The bad position is kept as it was set, not clamped into the data.
    EXPECT_EQ(reader.GetPosition(), position);
    EXPECT_EQ(out[0], 0xAA);
  }
}

TEST(MemReader, ErrorFlagIsNeverClearedByLaterGoodReads) {
  MemReader reader(kTen, 2);
  u8 out[4];
  // Asks for 4 bytes where 2 exist, which raises the flag; the rewind and the good read after it
  // must not lower it.
  reader.Transfer(out, 4);
  reader.SetPosition(0);
  EXPECT_EQ(reader.Transfer(out, 1), 1);
  EXPECT_TRUE(reader.HasError());
}

TEST(MemReader, OwnedDataIsFreedWithTheReader) {
  // Passing true as the third argument below hands this block to the reader, so the test does not
  // free it.
  void* block = MemNew(16, kMEMTAG_Misc);
  ASSERT_NE(block, nullptr);
  std::memset(block, 7, 16);
  { MemReader reader(block, 16, true); }  // the leak checker sees a missing free
  SUCCEED();
}

TEST(ArrayWriter, CountsEveryByteAppended) {
  Array<u8> target;
  ArrayWriter writer(target);
  EXPECT_TRUE(writer.IsWriting());
  u8 one = 0x5A;
  u8 forty[40];
  for (int i = 0; i < 40; ++i) forty[i] = static_cast<u8>(i);
  EXPECT_EQ(writer.Transfer(&one, 1), 1);
  EXPECT_EQ(writer.Transfer(forty, 40), 40);
  EXPECT_EQ(target.Count(), 41u);
  EXPECT_EQ(writer.GetWritten(), 41u);
  EXPECT_EQ(target[0], 0x5A);
  EXPECT_EQ(std::memcmp(target.Data() + 1, forty, 40), 0);
  EXPECT_GE(target.Capacity(), 41u);
  EXPECT_FALSE(writer.HasError());
}

TEST(ArrayWriter, GrowsByTheArrayRule) {
  Array<u8> target;
  ArrayWriter writer(target);
  u8 bytes[3] = {1, 2, 3};
  writer.Transfer(bytes, 3);
  EXPECT_EQ(target.Capacity(), 4u);
  u8 many[40] = {};
  // The product 43*3/8 truncates to 16, so the capacity becomes 75.
  writer.Transfer(many, 40);  // 43 needed: 43 + 43*3/8 + 16
  EXPECT_EQ(target.Capacity(), 43u + 16u + 16u);
}

TEST(ArrayWriter, NegativeCountMovesNothingAndSetsError) {
  Array<u8> target;
  ArrayWriter writer(target);
  u8 b = 1;
  EXPECT_EQ(writer.Transfer(&b, -4), 0);
  EXPECT_TRUE(writer.HasError());
  EXPECT_EQ(target.Count(), 0u);
}

TEST(ArrayWriter, FailedGrowthSetsErrorAndLeavesTheTarget) {
  Array<u8> target;
  ArrayWriter writer(target);
  u8 bytes[8] = {};
  writer.Transfer(bytes, 2);
  // Failures are switched on for the one Transfer only and off again right after it, so later
  // allocations are not affected.
  MemInjectFailures(0, 1);
  EXPECT_EQ(writer.Transfer(bytes, 8), 0);
  MemInjectFailures(0, 0);
  EXPECT_TRUE(writer.HasError());
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_EQ(writer.GetWritten(), 2u);
}

TEST(ByteStream, WrittenBytesReadBackThroughTheSameRoutine) {
  // One routine serves both directions, as save code uses the streams.
  struct Record {
    u32 tag;
    s16 a;
    u8 b;
    // Moves field by field, so struct padding stays out of the stream: 4 + 2 + 1 gives the 7 bytes
    // expected below.
    void Serialise(Stream& s) {
      s.Transfer(&tag, 4);
      s.Transfer(&a, 2);
      s.Transfer(&b, 1);
    }
  };
  Record out{0x4B575347, -2, 9};
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  out.Serialise(writer);
  ASSERT_EQ(bytes.Count(), 7u);
  EXPECT_EQ(bytes[0], 0x47);  // memory order, little-endian

  Record in{};
  MemReader reader(bytes.Data(), static_cast<s32>(bytes.Count()));
  in.Serialise(reader);
  EXPECT_EQ(in.tag, out.tag);
  EXPECT_EQ(in.a, out.a);
  EXPECT_EQ(in.b, out.b);
  EXPECT_FALSE(reader.HasError());
}

TEST(ReadAndCheckU32, TrueOnlyForFourMatchingBytes) {
  // The first four bytes, lowest first, form 0x4B575347; the last two are left over for the short
  // read at the end.
  const u8 data[6] = {0x47, 0x53, 0x57, 0x4B, 11, 0};
  struct Case {
    s32 size;
    u32 expected;
    bool result;
  } cases[] = {
      {6, 0x4B575347, true},
      {6, 0x4B575348, false},
      {3, 0x4B575347, false},  // only three bytes there
  };
  for (const Case& c : cases) {
    MemReader reader(data, c.size);
    EXPECT_EQ(ReadAndCheckU32(reader, c.expected), c.result) << c.size << " " << c.expected;
  }
  MemReader reader(data, 6);
  EXPECT_TRUE(ReadAndCheckU32(reader, 0x4B575347));
  // The bytes left are 11 and 0, so a value padded with zeros would equal 11. The short read must
  // still give false.
  EXPECT_FALSE(ReadAndCheckU32(reader, 11));  // 2 bytes left
  EXPECT_TRUE(reader.HasError());
}

}  // namespace
