// The instance table tells the resource log what its rows are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resource/files/file_roots.h"
#include "resource/files/rs_log.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/resource/files/temp_folder.h"
#include "tests/resource/resource_test_support.h"

namespace {

// Compares the bytes RsLog writes for instance table rows with hand-built strings, first while a
// table is live and then after its shutdown. The fixture redirects the write root to the temporary
// folder, so a log started by bare name lands there, and it puts the saved root back afterwards.
// Rows are added between Start and Stop, and the front of the file is then compared with a row
// count followed by the texts of the rows.
class InstanceTableLog : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    m_savedWrite = GetFileRoot(kFileRoot_Write);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Write, m_root.c_str()));
  }
  void TearDown() override {
    RsLog::Stop();
    SetFileRoot(kFileRoot_Write, m_savedWrite.c_str());
    TempFolderTest::TearDown();
  }
  std::string m_savedWrite;
};

// The count includes the terminator, and the terminator is copied as well. "TPln" gives a count of
// 5 and nine bytes in all; an empty text still gives a count of 1 and one zero byte.
std::string LogRowCountedText(const char* text) {
  const u32 count = u32(std::strlen(text) + 1);
  return std::string(reinterpret_cast<const char*>(&count), 4) + std::string(text, count);
}

TEST_F(InstanceTableLog, RowsAreLoggedWithTheirTypeNameAndExtension) {
  Rs_InstanceMgr* table = new Rs_InstanceMgr();
  table->Reset();
  auto* file = new rstest::MemoryResourceFile({{"Props/Barrel", rstest::PlainType()}});
  ASSERT_TRUE(RsFile::EnsureRegistered(file));
  // This row comes from AddRows and not from a registered file, so it has a type but no name and
  // is logged as "(Anonymous)".
  const u32 orphan = table->AddRows(1, rstest::UnloadableType(), 0);

  RsLog::Start("rows.log");
  RsLog::AddRow(file->GetFirstRow());
  RsLog::AddRow(orphan);
  RsLog::Stop();
  const u32 rows = 2;
  const std::string expected = std::string(reinterpret_cast<const char*>(&rows), 4) +
                               LogRowCountedText("RsTestPlain") +
                               LogRowCountedText("Props/Barrel") + LogRowCountedText("TPln") + LogRowCountedText("RsTestUnloadable") +
                               LogRowCountedText("(Anonymous)") + LogRowCountedText("TUnl");
  EXPECT_EQ(ReadBack("rows.log").substr(0, expected.size()), expected);

  table->Shutdown();
  delete table;
  // The table took its describer with it.
  RsLog::Start("after.log");
  RsLog::AddRow(0);
  RsLog::Stop();
  // The type name of an undescribed row is a bare zero count with no terminator after it, which
  // differs from the empty extension, whose count is 1.
  const u32 one = 1, none = 0;
  const std::string after = std::string(reinterpret_cast<const char*>(&one), 4) +
                            std::string(reinterpret_cast<const char*>(&none), 4) + LogRowCountedText("(Anonymous)") +
                            LogRowCountedText("");
  EXPECT_EQ(ReadBack("after.log").substr(0, after.size()), after);
}

}  // namespace
