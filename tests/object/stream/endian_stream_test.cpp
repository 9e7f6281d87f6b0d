/*
 * Checks the exact bytes that the stream classes write and read, using byte arrays built in
 * memory. An ArrayWriter appends to an Array<u8>, a MemReader walks raw bytes, and an EndianStream
 * wraps either one with a flag that picks the byte order. Most tests write first, compare the
 * array with bytes spelled out by hand, and then read the same bytes back, so a fault shared by
 * writer and reader cannot cancel itself out. Others feed short or oversized input and check the
 * return value, the data kept and the position reached. The last tests call the serialise methods
 * of writer and reader directly, without an EndianStream.
 */
#include "object/stream/endian_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/math/bounds.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/stream/byte_stream.h"

namespace {

// The same word goes out in both orders: 0x01020304 gives 04 03 02 01 with the flag off and 01 02
// 03 04 with it on. WriteU32 and ReadU32 return the number of whole words moved, not bytes, hence
// the 1 and later the 0.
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

    // The reader spans exactly one word, so the second ReadU32 below starts at the end.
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

  // The box takes 24 bytes in the stream, six floats of four bytes, minimum corner first and then
  // maximum. With the float written before it the array holds 28.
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
    // Copying the bits turns the word back into a float without breaking the aliasing rules and
    // without converting the number.
    std::memcpy(&read, &bits, 4);
    EXPECT_EQ(read, v);
  }
}

// The bytes 0, 0, 0, 1 are 1 when read big-endian and 0x01000000 when read little-endian. Words
// are swapped one at a time and keep their places in the array.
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

// Copies into a std::vector so that gtest can compare whole contents and print them when they
// differ.
std::vector<u8> EndianTestBytes(const Array<u8>& array) { return std::vector<u8>(array.begin(), array.end()); }

// The highest set bit of the first byte gives the length: 0x80 means one byte, 0x40 two, 0x20
// three, 0x10 four and 0x08 five. The bits below the marker are the top of the value, so 0x4000
// becomes 0x20, 0x40, 0x00. In the five-byte form the value lies wholly in the four bytes after
// the marker.
TEST(VarCount, FirstByteTellsTheLengthAndTheRestIsBigEndian) {
  struct Case {
    u32 value;
    std::vector<u8> bytes;
  };
  // The values sit on both sides of each length change: 7, 14, 21 and 28 bits are the most that
  // one to four bytes can hold.
  const Case cases[] = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x40, 0x80}},
      {0x3FFF, {0x7F, 0xFF}},
      {0x4000, {0x20, 0x40, 0x00}},
      {0x1FFFFF, {0x3F, 0xFF, 0xFF}},
      {0x200000, {0x10, 0x20, 0x00, 0x00}},
      {0x0FFFFFFF, {0x1F, 0xFF, 0xFF, 0xFF}},
      {0x10000000, {0x08, 0x10, 0x00, 0x00, 0x00}},
      {0xFFFFFFFF, {0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Array<u8> out;
    WriteVarCount(out, c.value);
    EXPECT_EQ(EndianTestBytes(out), c.bytes);
    // ReadVarCount moves the cursor it is given, so landing exactly on the end proves that it
    // consumed as many bytes as were written.
    const u8* cursor = out.Data();
    EXPECT_EQ(ReadVarCount(cursor, out.Data() + out.Count()), c.value);
    EXPECT_EQ(cursor, out.Data() + out.Count());
  }
}

// The marker 0x20 announces three bytes but two are present. The cursor goes to the end instead of
// staying put, and a further read from there gives zero again without moving.
TEST(VarCount, ACountRunningPastTheEndReadsAsZeroAtTheEnd) {
  const u8 bytes[] = {0x20, 0x40};
  const u8* cursor = bytes;
  EXPECT_EQ(ReadVarCount(cursor, bytes + 2), 0u);
  EXPECT_EQ(cursor, bytes + 2);
  EXPECT_EQ(ReadVarCount(cursor, bytes + 2), 0u);
  EXPECT_EQ(cursor, bytes + 2);
}

TEST(EndianStream, MatricesAndFloatsReadBackInStreamOrder) {
  Array<u8> big, little;
  {
    ArrayWriter bigWriter(big), littleWriter(little);
    EndianStream bigStream(bigWriter, true), littleStream(littleWriter, false);
    EXPECT_EQ(bigStream.WriteU32(0x12345678u), 1);
    EXPECT_EQ(littleStream.WriteU32(0x12345678u), 1);
    EXPECT_EQ(bigStream.WriteF32(1.0f), 1);
    const f32 matrix[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // WriteMatrix3x4 returns bytes, twelve floats of four, unlike the word counts above. The total
    // below is 4 + 4 + 48 = 56.
    EXPECT_EQ(bigStream.WriteMatrix3x4(matrix), 48);
  }
  ASSERT_EQ(big.Count(), 56u);
  EXPECT_EQ(std::vector<u8>(big.begin(), big.begin() + 8),
            (std::vector<u8>{0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(EndianTestBytes(little), (std::vector<u8>{0x78, 0x56, 0x34, 0x12}));

  MemReader reader(big.Data(), s32(big.Count()));
  EndianStream in(reader, true);
  u32 word = 0;
  f32 value = 0;
  EXPECT_EQ(in.ReadU32(word), 1);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(in.ReadF32(value), 1);
  EXPECT_EQ(value, 1.0f);
  // ExpectU32 consumes the word it compares. The first call meets the matrix's first element and
  // the second call meets the next one, so the same constant passes and then fails.
  EXPECT_TRUE(in.ExpectU32(0x3F800000u));   // 1.0f
  EXPECT_FALSE(in.ExpectU32(0x3F800000u));  // 2.0f
}

// Filling the missing fourth byte with zero would give 0x030201, the very value expected below, so
// the check fails only if a partial word is refused.
TEST(EndianStream, AShortReadCountsNoWordAndExpectFails) {
  const u8 bytes[] = {1, 2, 3};
  MemReader reader(bytes, 3);
  EndianStream in(reader, false);
  u32 word = 0;
  EXPECT_EQ(in.ReadU32(word), 0);
  MemReader again(bytes, 3);
  EndianStream second(again, false);
  EXPECT_FALSE(second.ExpectU32(0x030201u));
}

TEST(EndianStream, ReadStringCutsALongStringAndSkipsTheRest) {
  Array<u8> data;
  {
    ArrayWriter writer(data);
    EndianStream out(writer, false);
    // The count covers 299 characters and the terminator written after them.
    out.WriteU32(300);
    std::string text(299, 'x');
    text[258] = 'L';  // the last character kept
    out.Transfer(text.data(), 299);
    out.Transfer(const_cast<char*>(""), 1);
    out.WriteU32(0xABCDu);
  }
  MemReader reader(data.Data(), s32(data.Count()));
  EndianStream in(reader, false);
  char buffer[260];
  // The filler leaves no zero in the buffer, so the strlen below depends on ReadString writing its
  // own terminator.
  std::memset(buffer, '?', sizeof buffer);
  // The result is the count from the stream, not the number of characters kept. A buffer of 260
  // keeps 259 characters and a terminator, yet the position moves past all 300 bytes to 304, which
  // leaves the next word readable.
  EXPECT_EQ(in.ReadString(260, buffer), 300);
  EXPECT_EQ(std::strlen(buffer), 259u);
  EXPECT_EQ(buffer[258], 'L');
  EXPECT_EQ(reader.GetPosition(), 304);
  EXPECT_EQ(in.GetPosition(), 304u);
  EXPECT_TRUE(in.ExpectU32(0xABCDu));
}

TEST(EndianStream, CountedStringsIncludeTheTerminatorAndEmptyOnesCountZero) {
  Array<u8> data;
  {
    ArrayWriter writer(data);
    EndianStream out(writer, true);
    EXPECT_TRUE(out.WriteString("abc"));
    EXPECT_TRUE(out.WriteString(""));
    EXPECT_TRUE(out.WriteString(nullptr));
  }
  // "abc" is stored as the count 4 and four bytes, while the empty and the null string each become
  // a bare zero count: 8 + 4 + 4 = 16 bytes.
  EXPECT_EQ(EndianTestBytes(data), (std::vector<u8>{0, 0, 0, 4, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  MemReader reader(data.Data(), s32(data.Count()));
  EndianStream in(reader, true);
  char buffer[8];
  EXPECT_EQ(in.ReadString(8, buffer), 4);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(in.ReadString(8, buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(EndianStream, CountsFromDataAreCappedAtTheBytesLeft) {
  // Each reader gets the count 0xFFFFFFFF followed by three bytes.
  const u8 data[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y', 'z'};
  {
    MemReader reader(data, 7);
    EndianStream in(reader, false);
    Array<u8> bytes;
    EXPECT_EQ(in.ReadByteArray(bytes), 3u);
    EXPECT_EQ(EndianTestBytes(bytes), (std::vector<u8>{'x', 'y', 'z'}));
  }
  {
    MemReader reader(data, 7);
    EndianStream in(reader, false);
    u32 count = 0;
    // ReadAllocated hands the block to the caller, who releases it with MemFree. The count
    // returned is the capped 3, not the number in the data.
    u8* block = in.ReadAllocated(&count);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::memcmp(block, "xyz", 3), 0);
    MemFree(block);
  }
  {
    MemReader reader(data, 7);
    EndianStream in(reader, false);
    char buffer[16];
    // Unlike the two readers above, ReadString reports the shortfall with -1, but it still
    // terminates the bytes it got.
    EXPECT_EQ(in.ReadString(16, buffer), -1);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(reader.GetPosition(), 7);
  }
  {
    const u8 zero[] = {0, 0, 0, 0};
    MemReader reader(zero, 4);
    EndianStream in(reader, false);
    // Starting from 7 shows that a zero count is written back to the caller and not just left
    // alone.
    u32 count = 7;
    EXPECT_EQ(in.ReadAllocated(&count), nullptr);
    EXPECT_EQ(count, 0u);
  }
}

TEST(EndianStream, PadToWritesZerosUpToTheAlignment) {
  Array<u8> data;
  ArrayWriter writer(data);
  EndianStream out(writer, false);
  out.Transfer(const_cast<char*>("abcde"), 5);
  // Five bytes need 11 more to reach 16. The return value is the number of bytes added, so a
  // position already on the boundary gives 0.
  EXPECT_EQ(out.PadTo(16), 11u);
  EXPECT_EQ(data.Count(), 16u);
  EXPECT_EQ(data[15], 0);
  EXPECT_EQ(out.PadTo(16), 0u);
}

TEST(EndianStream, ByteSwap64ReversesEightBytes) {
  u64 value = 0x0102030405060708ull;
  ByteSwap64(value);
  EXPECT_EQ(value, 0x0807060504030201ull);
}

// Counts are little-endian words. Strings count their terminator, so "hey" has 4. Byte arrays
// count their elements. Wide strings count 16-bit units with the terminator, so "ok" has 3 and
// takes six bytes. An empty string is a zero count with nothing after it.
TEST(StreamSerialize, StringsBytesAndWideStringsRoundTripWithTheirCounts) {
  Array<u8> data;
  {
    ArrayWriter writer(data);
    String text("hey");
    String empty;
    Array<u8> bytes;
    bytes.PushBack(9);
    bytes.PushBack(8);
    WString wide;
    wide.AppendAscii("ok");
    EXPECT_TRUE(writer.SerializeString(text));
    EXPECT_TRUE(writer.SerializeString(empty));
    EXPECT_TRUE(writer.SerializeBytes(bytes));
    EXPECT_TRUE(writer.SerializeWideString(wide));
  }
  EXPECT_EQ(EndianTestBytes(data), (std::vector<u8>{4, 0, 0, 0, 'h', 'e', 'y', 0, 0, 0, 0, 0, 2, 0, 0, 0, 9, 8,
                                            3, 0, 0, 0, 'o', 0,   'k', 0, 0, 0}));
  MemReader reader(data.Data(), s32(data.Count()));
  // Both strings start with text so that reading the empty one has to clear what was there.
  String text("old"), empty("old");
  Array<u8> bytes;
  WString wide;
  EXPECT_TRUE(reader.SerializeString(text));
  EXPECT_TRUE(reader.SerializeString(empty));
  EXPECT_TRUE(reader.SerializeBytes(bytes));
  EXPECT_TRUE(reader.SerializeWideString(wide));
  EXPECT_STREQ(text.CStr(), "hey");
  EXPECT_STREQ(empty.CStr(), "");
  EXPECT_EQ(EndianTestBytes(bytes), (std::vector<u8>{9, 8}));
  EXPECT_EQ(wide.Length(), 2u);
  EXPECT_EQ(wide.CStr()[1], u'k');
}

// The little-endian count is 0x7FFFFFFF with two bytes left. The call returns false but still
// leaves a terminated string of those two bytes.
TEST(StreamSerialize, AnOversizedCountReadsOnlyWhatIsThere) {
  const u8 data[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  MemReader reader(data, 6);
  String text;
  EXPECT_FALSE(reader.SerializeString(text));
  EXPECT_STREQ(text.CStr(), "ab");
}

}  // namespace
