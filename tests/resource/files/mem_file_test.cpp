/*
 * Exercises MemFile as a growable file, as a read-only view of an array, and as a writable file
 * over an owned or a borrowed buffer. Position, size and capacity are separate values: a write or
 * a seek past the end of a writable file raises the size, and the buffer grows when the size no
 * longer fits.
 */
#include "resource/files/mem_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/memory.h"

namespace {

TEST(MemFile, AGrowableFileDoublesFrom32KbAndKeepsItsBytes) {
  MemFile* file = MemFile::CreateGrowable("grow");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetCapacity(), 32768u);
  std::vector<u8> bytes(40000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 7);
  EXPECT_EQ(file->Write(bytes.data(), 40000), 40000);
  // 40000 bytes exceed 32768, so one doubling to 65536 is enough. SetSize(100) below then shrinks
  // neither the size nor the buffer.
  EXPECT_EQ(file->GetCapacity(), 65536u);
  EXPECT_EQ(file->GetSize(), 40000);
  EXPECT_EQ(std::memcmp(file->GetBuffer(), bytes.data(), 40000), 0);
  EXPECT_STREQ(file->GetName(), "grow");
  file->SetSize(100);
  EXPECT_EQ(file->GetCapacity(), 65536u);
  EXPECT_EQ(file->GetSize(), 40000);
  delete file;
}

TEST(MemFile, SeeksOfAReadOnlyFileStopAtItsEnd) {
  u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemFile file("ro", data, 10, 10, false, false);
  struct Case {
    s64 offset;
    int origin;
    s64 result;
  };
  // The cases share one position, so their order matters. End offsets are subtracted (10 - 3 = 7);
  // then 7 + 1 = 8, while 8 + 5 = 13 lies past the end and fails without moving, which leaves 2
  // bytes for the read below.
  const Case cases[] = {
      {10, kFileSeek_Begin, 10}, {11, kFileSeek_Begin, -1}, {-5, kFileSeek_Begin, 0},
      {0, kFileSeek_End, 10},    {3, kFileSeek_End, 7},     {1, kFileSeek_Current, 8},
      {5, kFileSeek_Current, -1}, {0, 7, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.result);
  }
  EXPECT_EQ(file.Tell(), 8);
  u8 out[4] = {};
  EXPECT_EQ(file.Read(out, 4), 2);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(file.Read(out, 4), 0);
  EXPECT_EQ(file.Write(out, 1), -1);
}

TEST(MemFile, AWritableFileSeekingPastItsEndGrowsAndFillsZeros) {
  void* buffer = MemAlloc(4, 16, kMEMTAG_File);
  MemFile file("rw", buffer, 4);
  EXPECT_EQ(file.Write("ab", 2), 2);
  EXPECT_EQ(file.Seek(9, kFileSeek_Begin), 9);
  EXPECT_EQ(file.GetSize(), 9);
  EXPECT_EQ(file.GetCapacity(), 16u);
  EXPECT_EQ(file.Write("z", 1), 1);
  const u8 expected[] = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 'z'};
  EXPECT_EQ(std::memcmp(file.GetBuffer(), expected, 10), 0);
  EXPECT_EQ(file.GetTime(), 0u);
  EXPECT_EQ(file.GetSortId(), -1);
  EXPECT_TRUE(file.IsReady());
}

TEST(MemFile, GrowingABorrowedBufferCopiesItAndLeavesItToItsOwner) {
  u8 borrowed[2] = {'x', 'y'};
  MemFile file("borrowed", borrowed, 2, 2, false, true);
  EXPECT_EQ(file.Seek(0, kFileSeek_End), 2);
  // The write needs 3 bytes but the array holds 2, so the file moves to a buffer of its own.
  EXPECT_EQ(file.Write("z", 1), 1);
  EXPECT_TRUE(file.OwnsBuffer());
  EXPECT_EQ(std::memcmp(file.GetBuffer(), "xyz", 3), 0);
  EXPECT_EQ(borrowed[0], 'x');
}

}  // namespace
