/*
 * Checks files whose reads are carried out by the I/O manager's DVD thread. A synchronous read
 * returns its count directly; an asynchronous one returns 0 at once and Wait delivers the count. A
 * file has one request, so a read must be waited for before the next can start. To look at a read
 * in flight, tests park the thread on a pause with Hold and release it by setting the level to 0.
 */
#include "resource/io/scheduled_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "resource/files/file_roots.h"
#include "resource/files/hd_install.h"
#include "resource/io/rs_io_mgr.h"
#include "tests/resource/io/io_test_support.h"

namespace {

// Holds the DVD thread on a pause until released, so that a read stays in
// flight as long as the test wants.
class HoldingPause : public IOR_ExternalPause {
public:
  explicit HoldingPause(std::atomic<u32>* level) : m_level(level) {}
  u32 Level() override { return m_level->load(); }
  void Begin() override { begun = true; }
  // Static, so that Hold can poll it without touching the pause after handing it over. It is
  // shared by all pauses of this class, so one hold at a time can be watched.
  static inline std::atomic<bool> begun{false};

private:
  std::atomic<u32>* m_level;
};

class ScheduledFiles : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    content = iotest::PatternBytes(1000, 11);
    PutFile("file.bin", content);
    io->Start();
  }
  // Passing 0 gives a synchronous file, kFileOpen_Async one that needs Wait.
  File* OpenScheduled(u32 flags) {
    return File::Open(Path("file.bin").c_str(), kFileRoot_Absolute, kFileOpen_Read | kFileOpen_Scheduled | flags);
  }
  // Parks the DVD thread until `level` is set to 0.
  void Hold(std::atomic<u32>* level) {
    // Cleared before the pause is submitted: a leftover true would end the loop below too early,
    // and clearing it later could wipe out the new signal. The level must outlive the pause, which
    // keeps a pointer to it.
    HoldingPause::begun = false;
    auto* pause = new HoldingPause(level);
    pause->priority = 0xFFFFFFFFu;
    pause->queue = IOR_Base::kQueue_Dvd;
    pause->interval = 1;
    io->SubmitPause(pause);
    while (!HoldingPause::begun.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string content;
};

TEST_F(ScheduledFiles, ThePositionMovesWhenAReadStartsAndWaitGivesTheCount) {
  File* file = OpenScheduled(kFileOpen_Async);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(dynamic_cast<ScheduledFile*>(file), nullptr);
  // High enough to keep the file's read waiting behind the pause.
  std::atomic<u32> level{5000};
  Hold(&level);
  char first[100];
  EXPECT_EQ(file->Read(first, 100), 0) << "asynchronous: the count comes from Wait";
  // The position has moved although no byte has been delivered, so a following read starts at 100
  // without a seek.
  EXPECT_EQ(file->Tell(), 100);
  EXPECT_FALSE(static_cast<ScheduledFile*>(file)->GetRequest().done.load()) << "still in flight";
  level = 0;
  EXPECT_EQ(file->Wait(), 100);
  char second[100];
  EXPECT_EQ(file->Read(second, 100), 0);
  EXPECT_EQ(file->Wait(), 100);
  EXPECT_EQ(std::string(first, 100), content.substr(0, 100));
  EXPECT_EQ(std::string(second, 100), content.substr(100, 100));
  // The thread counts a read after waking its reader.
  const Rs_IoMgr::QueueStats& stats = io->GetStats(IOR_Base::kQueue_Dvd);
  // Bounded polling, so a count that never arrives fails the check below and does not hang the
  // test.
  for (int i = 0; i < 5000 && stats.externalRequests.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(stats.externalRequests.load(), 2u);
  EXPECT_EQ(stats.externalBytes.load(), 200u);
  delete file;
}

TEST_F(ScheduledFiles, ASynchronousReadReturnsTheCountAndEndsShortAtTheEnd) {
  File* file = OpenScheduled(0);
  ASSERT_NE(file, nullptr);
  char buffer[200];
  struct Case {
    s64 offset;
    int origin;
    s64 position;
    s32 count;
  };
  // The rows run in order on one file and depend on each other. The second reads 10 bytes at 990
  // but moves the position by 200 to 1190, from where -1090 leads to 100 in the third.
  const Case cases[] = {
      {0, kFileSeek_Begin, 0, 200},
      {-10, kFileSeek_End, 990, 10},       // the position moves by 200 all the same
      {-1090, kFileSeek_Current, 100, 200},
      {2000, kFileSeek_Begin, 2000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file->Seek(c.offset, c.origin), c.position);
    EXPECT_EQ(file->Read(buffer, 200), c.count) << c.position;
    // Clamped to the file's size, because substr throws when it starts beyond the end, as it would
    // at 2000.
    const size_t from = size_t(std::min<s64>(c.position, 1000));
    EXPECT_EQ(std::string(buffer, size_t(c.count)), content.substr(from, size_t(c.count)));
  }
  EXPECT_EQ(file->Seek(5, 7), 0) << "an unknown origin";
  // 2000 from the last seek plus the 200 asked for, although that read returned nothing.
  EXPECT_EQ(file->Tell(), 2200) << "and the position stays";
  EXPECT_EQ(file->Write(buffer, 1), -1);
  EXPECT_EQ(file->GetSize(), 1000);
  delete file;
}

TEST_F(ScheduledFiles, AfterAReadTheThreadLingersForAFollowingOne) {
  File* file = OpenScheduled(0);
  char buffer[10];
  EXPECT_EQ(file->Read(buffer, 10), 10);
  // Counts the recorded sleeps of the linger length, which the thread takes while it waits for
  // another read.
  auto lingered = [&] { return timing.CountSleeps(Rs_IoMgr::kLingerSleepMs); };
  for (int i = 0; i < 5000 && lingered() < int(Rs_IoMgr::kLingerCount); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Extra time in which a thread that lingered too often would push the count past the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(lingered(), int(Rs_IoMgr::kLingerCount));
  delete file;
}

TEST_F(ScheduledFiles, ASecondReadWhileAnotherThreadOwnsTheRequestFails) {
  File* file = OpenScheduled(kFileOpen_Async);
  std::atomic<u32> level{5000};
  Hold(&level);
  char mine[10];
  char theirs[10];
  EXPECT_EQ(file->Read(mine, 10), 0);
  // Starts at 0, so the -1 checked below can only come from the read.
  s32 other = 0;
  std::thread([&] { other = file->Read(theirs, 10); }).join();
  EXPECT_EQ(other, -1);
  EXPECT_EQ(file->Read(theirs, 10), -1) << "the owner too must wait first";
  // Neither refused read moved the position; it shows the 10 bytes of the first one alone.
  EXPECT_EQ(file->Tell(), 10);
  level = 0;
  EXPECT_EQ(file->Wait(), 10);
  EXPECT_EQ(std::string(mine, 10), content.substr(0, 10));
  delete file;
}

TEST_F(ScheduledFiles, PositionsBeyondFourGigabytesReadTheRightBytes) {
  // This is 5368721465. Cut to 32 bits it would be 1073754169, which lies in the unwritten part of
  // the file and reads as zeros, so the text check catches a truncated offset.
  const s64 far = (s64(5) << 30) + 12345;
  const int fd = ::open(Path("sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Writing this far out leaves a hole before it, so the file need not take up five gigabytes on a
  // file system with sparse files.
  ASSERT_EQ(::pwrite(fd, "far bytes", 9, far), 9);
  ASSERT_EQ(::pwrite(fd, "near byte", 9, 12345), 9);
  ::close(fd);
  File* file = File::Open(Path("sparse.bin").c_str(), kFileRoot_Absolute, kFileOpen_Read | kFileOpen_Scheduled);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Seek(far, kFileSeek_Begin), far);
  char buffer[9];
  EXPECT_EQ(file->Read(buffer, 9), 9);
  EXPECT_EQ(std::string(buffer, 9), "far bytes");
  delete file;
}

TEST_F(ScheduledFiles, AnInstalledFileWrapperIsSwitchedBeforeTheRead) {
  HdInstallManager manager;
  manager.Start();
  File* open = File::Open(Path("file.bin").c_str(), kFileRoot_Absolute, kFileOpen_Read);
  ASSERT_NE(open, nullptr);
  auto* wrapper = new HdInstalledFile(open, &manager, kFileOpen_Read);
  // Declared after the manager and therefore destroyed before it, as the wrapper holds a pointer
  // to the manager.
  ScheduledFile file(wrapper, false);
  EXPECT_EQ(file.GetWrapped()->GetKind(), File::kKind_InstalledWrapper);
  char buffer[4];
  // The first read replaces the wrapper with the file to read from, which is why the wrapped file
  // is checked before and after it.
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(file.GetWrapped(), open) << "not installed: the file it had open";
  EXPECT_EQ(std::string(buffer, 4), content.substr(0, 4));
}

TEST_F(ScheduledFiles, WithoutRunningThreadsAReadFailsInsteadOfWaitingForEver) {
  // With the thread gone nobody would complete the request, so the read has to report failure
  // itself.
  io->Stop();
  File* file = OpenScheduled(0);
  char buffer[4];
  EXPECT_EQ(file->Read(buffer, 4), -1);
  delete file;
}

}  // namespace
