/*
 * Opens real files through Win32OpenFile and checks the four classes it can return: synchronous,
 * asynchronous, unaligned asynchronous read and sequential write. The flag word chooses the class,
 * the access and the creation mode. The classes differ in how a transfer ends: the unaligned
 * reader answers 0 and leaves the byte count to Wait, while the synchronous file and the
 * sequential writer return it at once. Read errors are injected with plat::FailNextReads, and the
 * message boxes they cause are collected in s_boxes by the base fixture.
 */
#include "resource/files/win32_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "resource/files/file_roots.h"
#include "tests/resource/files/temp_folder.h"

namespace {

class Win32FileTest : public TempFolderTest {
protected:
  void TearDown() override {
    // Injected read failures live outside the fixture, so one that was not used up would hit the
    // next test.
    plat::FailNextReads(0, 0);
    TempFolderTest::TearDown();
  }
  std::unique_ptr<File> Open(const std::string& relative, u32 flags) {
    return std::unique_ptr<File>(Win32OpenFile(Path(relative).c_str(), flags));
  }
  static std::string Pattern(size_t bytes) {
    std::string s(bytes, 0);
    // 7 and 26 share no factor, so each full run of 26 bytes holds every letter once, and i / 26
    // shifts the next run by one. The text repeats only after 676 bytes, so data taken from a
    // neighbouring 512 or 2048 byte sector does not match.
    for (size_t i = 0; i < bytes; ++i) s[i] = char('A' + (i * 7 + i / 26) % 26);
    return s;
  }
};

// The value 0xAC00 | 0x1000 also carries the asynchronous bit 0x2000, so that case shows that
// sequential wins over asynchronous.
TEST_F(Win32FileTest, FactoryPicksTheClassFromTheFlags) {
  PutFile("f.bin", "x");
  struct Case {
    u32 flags;
    const char* kind;
  } cases[] = {
      {0x0C00, "sync"},         {0x1C00, "sync"},       {0x2C00, "async"},
      {0x4C00, "unaligned"},    {0x9000, "sequential"}, {0xAC00 | 0x1000, "sequential"},
      {0x6C00, "async"},  // asynchronous wins over unaligned
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> file = Open("f.bin", c.flags);
    ASSERT_TRUE(file) << std::hex << c.flags;
    std::string kind = dynamic_cast<Win32SequentialWriteFile*>(file.get())      ? "sequential"
                       : dynamic_cast<Win32AsyncFile*>(file.get())              ? "async"
                       : dynamic_cast<Win32UnalignedAsyncReadFile*>(file.get()) ? "unaligned"
                                                                                : "sync";
    EXPECT_EQ(kind, c.kind) << std::hex << c.flags;
    EXPECT_EQ(std::string(file->GetName()), Path("f.bin"));
  }
}

TEST_F(Win32FileTest, FactoryRefusesMissingAccessAndUnalignedWriting) {
  PutFile("f.bin", "x");
  EXPECT_FALSE(Open("f.bin", 0x0000));
  EXPECT_FALSE(Open("f.bin", 0x0800));
  EXPECT_FALSE(Open("f.bin", 0x5400));
  EXPECT_FALSE(Open("missing.bin", 0x0400));
}

TEST_F(Win32FileTest, SharedAsyncReaderOpensOnlyExistingFilesAndAsyncWriterCreatesOrTruncates) {
  EXPECT_FALSE(Open("pack.~p", 0x2C00));
  EXPECT_FALSE(Exists("pack.~p"));
  PutFile("pack.~p", "old contents");
  {
    std::unique_ptr<File> a = Open("pack.~p", 0x2C00);
    std::unique_ptr<File> b = Open("pack.~p", 0x2C00);  // shared with the first
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Write("z", 1), kFileError_Other);  // read only
    EXPECT_FALSE(Open("pack.~p", 0x3300));          // a writer must wait for the readers
  }
  // Both readers closed at the end of the block, so the flags refused inside it now succeed and
  // cut the old contents to size 0.
  std::unique_ptr<File> w = Open("pack.~p", 0x3300);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetSize(), 0);
  EXPECT_EQ(w->Write("new", 3) + w->Wait(), 3);
  w.reset();
  EXPECT_EQ(ReadBack("pack.~p"), "new");
  std::unique_ptr<File> created = Open("fresh.bin", 0x3300);
  EXPECT_TRUE(created);
  EXPECT_TRUE(Exists("fresh.bin"));
}

TEST_F(Win32FileTest, OpenAlwaysCreatesMissingFoldersOnce) {
  EXPECT_FALSE(Open("a/b/c.sav", 0x1000 | 0x200));  // truncate-existing never creates
  EXPECT_FALSE(Exists("a"));
  std::unique_ptr<File> file = Open("a/b/c.sav", 0x1000 | 0x100);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("save", 4), 4);
  file.reset();
  EXPECT_EQ(ReadBack("a/b/c.sav"), "save");
  // A file standing where a folder should be: the folders cannot be made.
  PutFile("blocker", "");
  EXPECT_FALSE(Open("blocker/x/y.sav", 0x1000 | 0x100));
}

TEST_F(Win32FileTest, SynchronousFileReadsWritesSeeksAndResizes) {
  std::unique_ptr<File> file = Open("sync.bin", 0x1700);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("0123456789", 10), 10);
  EXPECT_EQ(file->Tell(), 10);
  EXPECT_EQ(file->GetSize(), 10);
  // End offsets are added here, 10 - 4 = 6, whereas MemFile subtracts them.
  EXPECT_EQ(file->Seek(-4, kFileSeek_End), 6);
  char buf[16] = {};
  EXPECT_EQ(file->Read(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(file->Read(buf, 16), 0);  // at the end
  EXPECT_EQ(file->Seek(2, 7), 2);     // unknown origins count from the start
  EXPECT_EQ(file->Seek(-1, kFileSeek_Begin), -1);
  // SetSize also leaves the position at the new end, so Tell gives 4 although the last successful
  // seek went to 2.
  file->SetSize(4);
  EXPECT_EQ(file->Tell(), 4);
  EXPECT_EQ(file->GetSize(), 4);
  EXPECT_NE(file->GetTime(), 0u);
  EXPECT_NE(file->Flush(), 0);
  EXPECT_TRUE(file->IsReady());
  EXPECT_EQ(file->Wait(), 0);
  EXPECT_EQ(file->GetSortId(), -1);
  EXPECT_EQ(file->GetAlignment(), GetDefaultFileAlignment());
  file.reset();
  EXPECT_EQ(ReadBack("sync.bin"), "0123");
}

TEST_F(Win32FileTest, AsyncFileKeepsItsOwnPositionAndClampsSeeks) {
  PutFile("a.bin", "abcdefghij");
  std::unique_ptr<File> file = Open("a.bin", 0x3400);
  ASSERT_TRUE(file);
  char buf[8] = {};
  // Read then wait: the two results together count the bytes.
  s32 got = file->Read(buf, 4);
  got += file->Wait();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(file->Tell(), 4);
  // Unlike the synchronous file, this class stops a seek before the start at 0 instead of failing,
  // and an unknown origin gives 0 rather than counting from the start.
  EXPECT_EQ(file->Seek(-100, kFileSeek_Current), 0);
  EXPECT_EQ(file->Seek(-3, kFileSeek_End), 7);
  EXPECT_EQ(file->Seek(5, 9), 0);
  EXPECT_EQ(file->Seek(8, kFileSeek_Begin), 8);
  EXPECT_EQ(file->Read(buf, 8) + file->Wait(), 2);  // short at the end
  EXPECT_EQ(file->Read(buf, 8) + file->Wait(), 0);
  EXPECT_EQ(file->Write("XY", 2), 2);  // writes at the position
  EXPECT_EQ(file->Tell(), 12);
  file.reset();
  EXPECT_EQ(ReadBack("a.bin"), "abcdefghijXY");
}

TEST_F(Win32FileTest, UnalignedReaderSplitsReadsAndReusesCachedSectors) {
  const std::string data = Pattern(10000);
  PutFile("u.bin", data);
  std::unique_ptr<File> file = Open("u.bin", 0x4C00);
  ASSERT_TRUE(file);
  auto* reader = static_cast<Win32UnalignedAsyncReadFile*>(file.get());

  // The order of the cases matters because each may use the sector cached by an earlier one.
  // Sectors are 2048 bytes, and a read is split into a head up to the next boundary, whole sectors
  // as body, and a tail. For position 100 and count 5000 the head 100 to 2047 comes from the
  // cache, the body 2048 to 4095 takes one system read and the tail 4096 to 5099 another. The tail
  // does not look in the cache: the later read at 4096 goes to disk although that sector was just
  // read.
  struct Case {
    s64 position;
    u32 count;
    u32 systemReads;  // made by this read
    const char* what;
  } cases[] = {
      {0, 2048, 1, "exactly one sector at a boundary: body only"},
      {100, 50, 1, "inside a sector not cached: head reads it"},
      {200, 300, 0, "inside the sector the previous read cached"},
      {100, 5000, 2, "head cached, then body and tail"},
      {5100, 10, 0, "inside the tail sector of the previous read"},
      {4096, 100, 1, "aligned small read: tail only"},
      {9990, 100, 1, "past the end: only the existing bytes"},
  };
  for (const Case& c : cases) {
    std::string buf(c.count, '\0');
    EXPECT_EQ(file->Seek(c.position, kFileSeek_Begin), c.position);
    u32 before = reader->GetSystemReadCount();
    EXPECT_EQ(file->Read(buf.data(), c.count), 0) << c.what;
    s32 got = file->Wait();
    size_t expected = std::min<size_t>(c.count, data.size() - size_t(c.position));
    EXPECT_EQ(got, s32(expected)) << c.what;
    EXPECT_EQ(buf.substr(0, expected), data.substr(size_t(c.position), expected)) << c.what;
    EXPECT_EQ(reader->GetSystemReadCount() - before, c.systemReads) << c.what;
    EXPECT_EQ(file->Tell(), c.position + s64(expected)) << c.what;
  }
  EXPECT_EQ(file->Write("x", 1), kFileError_Other);
}

TEST_F(Win32FileTest, UnalignedReaderRefusesASecondReadBeforeTheWait) {
  PutFile("u.bin", Pattern(100));
  std::unique_ptr<File> file = Open("u.bin", 0x4C00);
  char buf[10];
  EXPECT_EQ(file->Read(buf, 10), 0);
  // One read may be outstanding at a time. Wait hands out its count once, so the second Wait gives
  // 0.
  EXPECT_FALSE(file->Read(buf, 10) == 0);
  EXPECT_EQ(file->Wait(), 10);
  EXPECT_EQ(file->Wait(), 0);
}

TEST_F(Win32FileTest, UnalignedReaderNeverServesASectorWhoseReadFailed) {
  const std::string data = Pattern(4096);
  PutFile("u.bin", data);
  std::unique_ptr<File> file = Open("u.bin", 0x4C00);
  file->SetQuiet(true);
  char buf[16];
  file->Seek(10, kFileSeek_Begin);
  // The failing read is the one that would fill the cache with the first sector. If that sector
  // were marked as cached anyway, the second read would return bytes that never came from disk.
  // The failure does not move the position, so no new seek to 10 is needed.
  plat::FailNextReads(1, EIO);
  EXPECT_EQ(file->Read(buf, 16), kFileError_CorruptDisk);
  EXPECT_EQ(file->Read(buf, 16), 0);
  EXPECT_EQ(file->Wait(), 16);
  EXPECT_EQ(std::string(buf, 16), data.substr(10, 16));
}

TEST_F(Win32FileTest, SequentialWriterLeavesExactlyTheBytesWritten) {
  std::unique_ptr<File> file = Open("log.bin", 0x9300);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->GetAlignment(), 512u);
  const std::string data = Pattern(3000);
  // Uneven pieces cross the sector boundaries in every way.
  size_t at = 0;
  // The piece sizes run 1, 4, 13, 40, 121, 364, 392 and so on, and the last one is cut so that
  // exactly 3000 bytes go out. That is 5 sectors of 512 and 440 bytes, so the file must not keep
  // the rest of a sixth sector.
  for (size_t n = 1; at < data.size(); n = n * 3 % 701 + 1) {
    size_t take = std::min(n, data.size() - at);
    EXPECT_EQ(file->Write(data.data() + at, u32(take)), s32(take));
    at += take;
  }
  EXPECT_EQ(file->Tell(), 3000);
  EXPECT_EQ(file->Seek(0, kFileSeek_Begin), 0);
  EXPECT_EQ(file->GetSize(), 0);
  EXPECT_EQ(file->Read(nullptr, 5), 0);
  file.reset();
  EXPECT_EQ(ReadBack("log.bin"), data);
}

TEST_F(Win32FileTest, SequentialWriterFlushLeavesNoPaddingAndWritingGoesOn) {
  std::unique_ptr<File> file = Open("log.bin", 0x9300);
  const std::string data = Pattern(1800);
  EXPECT_EQ(file->Write(data.data(), 700), 700);
  // 700 bytes are one sector and 188 bytes. Flush must bring the partial sector to disk at its
  // true length and still let the next 1100 bytes continue inside it.
  EXPECT_NE(file->Flush(), 0);
  EXPECT_EQ(ReadBack("log.bin"), data.substr(0, 700));
  EXPECT_EQ(file->Write(data.data() + 700, 1100), 1100);
  EXPECT_NE(file->Flush(), 0);
  EXPECT_EQ(ReadBack("log.bin"), data);
  file.reset();
  EXPECT_EQ(ReadBack("log.bin"), data);
}

TEST_F(Win32FileTest, SequentialWriterCutsAnOlderLongerFileAndHandlesLargeWrites) {
  PutFile("big.bin", Pattern(200000));
  std::unique_ptr<File> file = Open("big.bin", 0x9100);  // open always: no truncation at open
  const std::string data = Pattern(3 * 1024 * 1024 + 17);
  EXPECT_EQ(file->Write(data.data(), u32(data.size())), s32(data.size()));
  file.reset();
  EXPECT_EQ(ReadBack("big.bin"), data);

  // Opening cuts nothing here, so it is closing that must shorten the file from 3 MB and 17 bytes
  // to 5.
  file = Open("big.bin", 0x9100);
  EXPECT_EQ(file->Write("short", 5), 5);
  file.reset();
  EXPECT_EQ(ReadBack("big.bin"), "short");
}

TEST_F(Win32FileTest, FailedReadsReturnTheirCodeAndShowTheDiskErrorUnlessQuiet) {
  PutFile("r.bin", Pattern(5000));
  struct Case {
    u32 flags;
    int error;
    bool quiet;
    s32 code;
  } cases[] = {
      {0x0C00, EIO, false, kFileError_CorruptDisk},   {0x0C00, EBADMSG, false, kFileError_CorruptFile},
      {0x0C00, EACCES, false, kFileError_Other},      {0x0C00, EIO, true, kFileError_CorruptDisk},
      {0x2C00, EUCLEAN, false, kFileError_CorruptFile}, {0x2C00, EIO, true, kFileError_CorruptDisk},
      {0x4C00, ENXIO, false, kFileError_CorruptDisk}, {0x4C00, EINVAL, true, kFileError_Other},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> file = Open("r.bin", c.flags);
    ASSERT_TRUE(file);
    // Quiet suppresses only the message box: EIO gives the same code either way. The box text does
    // not depend on the code.
    file->SetQuiet(c.quiet);
    file->Seek(100, kFileSeek_Begin);
    s_boxes.clear();
    char buf[64];
    plat::FailNextReads(1, c.error);
    EXPECT_EQ(file->Read(buf, sizeof buf), c.code) << std::hex << c.flags << std::dec << " errno " << c.error;
    std::vector<std::string> expected;
    if (!c.quiet) expected.push_back("Error: Disk cannot be read.");
    EXPECT_EQ(s_boxes, expected) << std::hex << c.flags << std::dec << " errno " << c.error;
  }
}

TEST_F(Win32FileTest, FailedWritesReturnACodeWithoutAnyMessage) {
  PutFile("ro.bin", "abc");
  std::unique_ptr<File> file = Open("ro.bin", 0x0C00);  // read access only
  EXPECT_EQ(file->Write("x", 1), kFileError_Other);
  EXPECT_TRUE(s_boxes.empty());
}

bool g_sawShowing = false;
int NoteShowing(void*, const char*, const char*, int) {
  g_sawShowing = IsDiskErrorShowing();
  return 0;
}

TEST_F(Win32FileTest, DiskErrorIsMarkedShowingOnlyWhileTheHookRuns) {
  // This hook replaces the recorder of the base fixture, whose TearDown removes it again. The
  // state during ShowDiskError can be seen only from inside the hook, hence the global.
  Log::SetMessageBoxHook(&NoteShowing);
  EXPECT_FALSE(IsDiskErrorShowing());
  ShowDiskError();
  EXPECT_TRUE(g_sawShowing);
  EXPECT_FALSE(IsDiskErrorShowing());
}

}  // namespace
