/*
 * Runs RsLog against files in a scratch write root and compares them byte for byte with a stream
 * built by hand. Records gather in a front list; Swap hands them to the list that Flush writes,
 * and Stop writes whatever is left and closes the file. A written block holds four counted lists
 * in a fixed order: rows, events, texts, pairs.
 */
#include "resource/files/rs_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resource/files/file_roots.h"
#include "tests/resource/files/temp_folder.h"

namespace {

class RsLogTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    m_savedWrite = GetFileRoot(kFileRoot_Write);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Write, m_root.c_str()));
  }
  void TearDown() override {
    // The log and its describer are static state, so both are reset before the write root they
    // used goes away.
    RsLog::Stop();
    RsLog::SetRowDescriber(nullptr);
    SetFileRoot(kFileRoot_Write, m_savedWrite.c_str());
    TempFolderTest::TearDown();
  }
  std::string m_savedWrite;
};

// The bytes the log writes, built independently.
struct Expect {
  std::string bytes;
  Expect& U32(u32 v) {
    bytes.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Expect& U8(u8 v) {
    bytes.push_back(char(v));
    return *this;
  }
  // The length counts the terminating zero: "dds" is written as the number 4 followed by 4 bytes.
  Expect& Text(const char* t) {
    U32(u32(std::strlen(t) + 1));
    bytes.append(t, std::strlen(t) + 1);
    return *this;
  }
};

// Leaves the outputs untouched for other rows, so the log's own defaults show up in the bytes
// expected for row 9.
void DescribeRow(u32 row, const char** typeName, const char** resourceName, const char** extension) {
  if (row == 7) {
    *typeName = "Texture";
    *resourceName = "UI/Flash/Pause/Pause";
    *extension = "dds";
  }
}

TEST_F(RsLogTest, StopWritesEveryRecordInTheLogFormat) {
  RsLog::SetRowDescriber(&DescribeRow);
  RsLog::Start("rs.log");
  ASSERT_TRUE(RsLog::IsActive());
  RsLog::AddRow(7);
  RsLog::AddRow(9);  // nothing known about it
  RsLog::AddEvent(1, 0x11223344, 2);
  RsLog::AddEvent(3, 5, 4);
  RsLog::AddText(42, "hello");
  RsLog::AddPair(1, 2);
  u32 eventsBefore = RsLog::GetTotalEvents();
  RsLog::Stop();
  EXPECT_FALSE(RsLog::IsActive());
  // The total rises when events are written, not when they are added: eventsBefore was read after
  // both AddEvent calls.
  EXPECT_EQ(RsLog::GetTotalEvents(), eventsBefore + 2);

  Expect e;
  e.U32(2).Text("Texture").Text("UI/Flash/Pause/Pause").Text("dds");
  e.U32(0).Text("(Anonymous)").Text("");
  // Events are stored by column, not by record: the count, both first bytes, both 32-bit values,
  // then both last bytes.
  e.U32(2).U8(1).U8(3).U32(0x11223344).U32(5).U8(2).U8(4);
  e.U32(1).U32(42).Text("hello");
  e.U32(1).U32(1).U32(2);
  EXPECT_EQ(ReadBack("rs.log"), e.bytes);
}

TEST_F(RsLogTest, EmptyListsWriteNothingAndSwapMovesOnlyTheFront) {
  RsLog::Start("empty.log");
  RsLog::Flush();
  RsLog::Stop();
  EXPECT_EQ(ReadBack("empty.log"), "");

  RsLog::Start("swap.log");
  RsLog::AddPair(5, 6);
  RsLog::Swap();
  RsLog::AddPair(7, 8);  // stays in the front list
  RsLog::Flush();
  Expect first;
  // Empty lists still write their zero counts once another list in the same block has a record.
  first.U32(0).U32(0).U32(0).U32(1).U32(5).U32(6);
  EXPECT_EQ(ReadBack("swap.log"), first.bytes);
  RsLog::Stop();
  Expect both = first;
  both.U32(0).U32(0).U32(0).U32(1).U32(7).U32(8);
  EXPECT_EQ(ReadBack("swap.log"), both.bytes);
}

TEST_F(RsLogTest, RecordsAreIgnoredWhileInactiveAndAFileThatCannotOpenWritesNothing) {
  RsLog::AddPair(1, 1);
  MakeFolder("taken");
  RsLog::Start("taken");  // a folder: cannot be opened as a file
  EXPECT_TRUE(RsLog::IsActive());
  RsLog::AddPair(2, 2);
  RsLog::Stop();
  EXPECT_FALSE(RsLog::IsActive());

  RsLog::Start("second.log");
  RsLog::Stop();
  EXPECT_EQ(ReadBack("second.log"), "");
}

TEST_F(RsLogTest, StartingAgainClosesTheFirstLog) {
  RsLog::Start("one.log");
  RsLog::AddPair(1, 2);
  RsLog::Start("two.log");
  RsLog::AddPair(3, 4);
  RsLog::Stop();
  Expect one, two;
  one.U32(0).U32(0).U32(0).U32(1).U32(1).U32(2);
  two.U32(0).U32(0).U32(0).U32(1).U32(3).U32(4);
  EXPECT_EQ(ReadBack("one.log"), one.bytes);
  EXPECT_EQ(ReadBack("two.log"), two.bytes);
}

}  // namespace
