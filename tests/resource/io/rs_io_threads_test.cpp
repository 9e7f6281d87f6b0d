/*
 * Runs the I/O manager's worker threads against real files and checks what comes back. Tests build
 * a small pack file, submit requests or pauses, and wait on shared completion records or atomic
 * counters, since the results arrive from another thread. Where the outcome depends on queue
 * order, the work is submitted before the threads start, so that priority decides and not timing.
 * The copy step tests leave the threads stopped and step a copy by hand, which makes the point of
 * interruption exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "platform/file_system.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/io/io_requests.h"
#include "resource/io/rs_io_mgr.h"
#include "tests/resource/io/io_test_support.h"

namespace {

using iotest::DataFileBuilder;
using iotest::IoEntryFile;

class IoThreads : public iotest::IoTest {
protected:
  // Writes the builder's bytes to disk as they stand now, so a test that corrupts or pads them
  // must do so before this call.
  IoEntryFile* Build(DataFileBuilder& builder) {
    builder.Write(Path("data.bin"));
    return AddFile(Path("data.bin"), builder.entries);
  }
  // Reads the first piece directly, so the request must still hold its buffers.
  static std::string MainOf(const IOR_Asset* request) {
    return std::string(reinterpret_cast<const char*>(request->pieces[0].base), request->objectSize);
  }
};

// Polls until `done` holds (10 s at most).
template <class Predicate>
bool IoThreadsEventually(Predicate done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Covers a condition that came true during the last sleep.
  return done();
}

TEST_F(IoThreads, AssetRequestsAreReadUnpackedAndHandedToTheCompletion) {
  DataFileBuilder builder;
  std::vector<std::string> raws;
  for (u32 kind : {1u, 2u, 4u}) {
    // The lengths come out as 30001, 30002 and 30004 bytes, so a result that belongs to another
    // entry cannot compare equal.
    raws.push_back(iotest::PatternBytes(30000 + kind, kind));
    builder.Add("entry" + std::to_string(kind), iotest::CachedType(), raws.back(), kind);
  }
  IoEntryFile* file = Build(builder);
  io->Start();
  EXPECT_NE(io->GetThreadId(0), 0u);
  EXPECT_NE(io->GetThreadId(0), io->GetThreadId(1));
  for (u32 i = 0; i < 3; ++i) io->Submit(file->MakeRequest(i, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(3));
  for (IOR_Asset* request : completions.Snapshot()) {
    // Completion order is not assumed: the request's own index picks the bytes to compare with.
    const u32 index = request->LocalIndex();
    EXPECT_EQ(request->readState, 1u);
    EXPECT_EQ(request->done, 0u) << "construction is the loader's";
    EXPECT_EQ(MainOf(request), raws[index]) << index;
  }
}

TEST_F(IoThreads, AFailedReadLogsOneLineAndShowsTheDiskErrorOnlyWithACode) {
  LogCapture log;
  // Gives the laid-out entry a single 4096-byte piece, which is the one block that the failed read
  // has to free below.
  iotest::TestManager().pieceSizes = {4096};
  DataFileBuilder builder;
  iotest::IoEntry& corrupt = builder.Add("corrupt", iotest::LayoutType(), iotest::PatternBytes(3000, 1), 2);
  // Damages the stored data inside the entry. This has to happen before Build writes the bytes to
  // disk.
  builder.bytes[corrupt.offset + 20] ^= 0x77;
  builder.Add("refused", iotest::CachedType(), iotest::PatternBytes(3000, 2), 1);
  IoEntryFile* file = Build(builder);
  io->Start();
  io->Submit(file->MakeRequest(0, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(1));
  // Set after the first request has completed, so that it can affect nothing but the second one.
  file->refuse = true;
  io->Submit(file->MakeRequest(1, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(2));
  EXPECT_EQ(log.CountContaining("IO: read of IOR_Ass p100 corrupt failed (-1)"), 1);
  EXPECT_EQ(log.CountContaining("IO: read of IOR_Ass p100 refused failed (0)"), 1);
  // Two failures but one box: the read that failed with -1 shows it, the one that failed with 0 is
  // logged and nothing more.
  EXPECT_EQ(s_boxes, (std::vector<std::string>{"Error: Disk cannot be read."}));
  // The laid-out pieces of the failed read are freed, not kept for an
  // object that was never built.
  EXPECT_EQ(iotest::TestManager().Count("free"), 1);
  EXPECT_EQ(iotest::TestManager().Count("release"), 0);
  EXPECT_EQ(iotest::TestManager().liveBlocks.load(), 0);
  // Failed requests still reach the completion, but with no buffers for it to use or free.
  for (IOR_Asset* request : completions.Snapshot()) EXPECT_FALSE(request->HasBuffers());
}

TEST_F(IoThreads, TheDvdThreadPausesBrieflyWhenALowerPriorityFollows) {
  DataFileBuilder builder;
  builder.Add("first", iotest::CachedType(), "abc", 1);
  builder.Add("second", iotest::CachedType(), "def", 1);
  IoEntryFile* file = Build(builder);
  // Both requests are queued before the threads start. After the one at 100 the thread finds 50
  // waiting and sleeps once; after the second nothing follows, so the count stays at 1.
  io->Submit(file->MakeRequest(0, 100), false, false);
  io->Submit(file->MakeRequest(1, 50), false, false);
  io->Start();
  ASSERT_TRUE(completions.WaitFor(2));
  EXPECT_EQ(timing.CountSleeps(Rs_IoMgr::kLowerPrioritySleepMs), 1);
}

// A pause whose level the test sets; counts its Begin and End calls.
class TestPause : public IOR_ExternalPause {
public:
  TestPause(std::atomic<u32>* level, std::atomic<int>* begins, std::atomic<int>* ends, std::atomic<int>* deleted)
      : m_level(level), m_begins(begins), m_ends(ends), m_deleted(deleted) {}
  ~TestPause() override { ++*m_deleted; }
  u32 Level() override { return m_level->load(); }
  void Begin() override { ++*m_begins; }
  void End() override { ++*m_ends; }

private:
  std::atomic<u32>* m_level;
  std::atomic<int>* m_begins;
  std::atomic<int>* m_ends;
  std::atomic<int>* m_deleted;
};

TEST_F(IoThreads, APauseHoldsItsQueueWhileItsLevelIsAboveZeroAndYieldsToAHigherRoot) {
  DataFileBuilder builder;
  builder.Add("normal", iotest::CachedType(), "abc", 1);
  builder.Add("urgent", iotest::CachedType(), "def", 1);
  IoEntryFile* file = Build(builder);
  std::atomic<u32> level{500};
  std::atomic<int> begins{0}, ends{0}, deleted{0};
  auto* pause = new TestPause(&level, &begins, &ends, &deleted);
  // The top priority gets the pause taken first, but its level of 500 decides what may pass: the
  // request at 100 is held and the one at 1000 goes through.
  pause->priority = 0xFFFFFFFFu;
  pause->queue = IOR_Base::kQueue_Dvd;
  pause->interval = 1;
  io->Start();
  io->SubmitPause(pause);
  // The pause must be running before a request arrives, or the test would show queue order and not
  // the hold.
  ASSERT_TRUE(IoThreadsEventually([&] { return begins.load() == 1; }));
  io->Submit(file->MakeRequest(0, 100), false, false);
  // That nothing happens cannot be waited for, so the thread gets 30 ms in which it could wrongly
  // serve the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(completions.Snapshot().empty()) << "below the level: held";
  io->Submit(file->MakeRequest(1, 1000), false, false);
  ASSERT_TRUE(completions.WaitFor(1));
  EXPECT_EQ(completions.Snapshot()[0]->LocalIndex(), 1u);
  ASSERT_TRUE(IoThreadsEventually([&] { return begins.load() == 2; })) << "the pause resumes behind it";
  // Begin and End stay paired: giving way ended the first hold, and the second one is still open.
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(completions.Snapshot().size(), 1u);
  // Level zero finishes the pause for good. It ends a second time, is deleted, and the request at
  // 100 can run.
  level = 0;
  ASSERT_TRUE(completions.WaitFor(2));
  EXPECT_TRUE(IoThreadsEventually([&] { return deleted.load() == 1; }));
  EXPECT_EQ(ends.load(), 2);
}

TEST_F(IoThreads, WithEverySlotTakenASubmitterWaitsForAFreeSlot) {
  std::atomic<u32> level{0};
  std::atomic<int> begins{0}, ends{0}, deleted{0};
  // The threads are not running yet, so no slot is given back while the queue fills.
  for (u32 i = 0; i < Rs_IoMgr::kSlotCount; ++i) {
    auto* pause = new TestPause(&level, &begins, &ends, &deleted);
    pause->priority = 10;
    pause->queue = IOR_Base::kQueue_Dvd;
    io->SubmitPause(pause);
  }
  std::atomic<bool> submitted{false};
  TestPause* late = new TestPause(&level, &begins, &ends, &deleted);
  late->priority = 10;
  late->queue = IOR_Base::kQueue_Dvd;
  // The extra submission needs its own thread because it blocks until a slot is free.
  std::thread submitter([&] {
    io->SubmitPause(late);
    submitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(submitted.load());
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), Rs_IoMgr::kSlotCount);
  io->Start();  // each pause ends at once and gives its slot back
  // Joined before the locals that the lambda holds by reference go out of scope.
  submitter.join();
  // One more than the slot count, for the late pause.
  EXPECT_TRUE(IoThreadsEventually([&] { return deleted.load() == int(Rs_IoMgr::kSlotCount) + 1; }));
}

// Copies on the test's thread, as the I/O thread steps them.
class CopySteps : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    // Both buffers must hold the full transfer size, because Step hands that size on together with
    // them.
    m_a.resize(Rs_IoMgr::kTransferSize);
    m_b.resize(Rs_IoMgr::kTransferSize);
  }
  void Step(CopyRequest* copy) {
    CopyRequest::Step(copy, m_a.data(), m_b.data(), Rs_IoMgr::kTransferSize, &counter);
  }
  std::atomic<u64> counter{0};

private:
  std::vector<u8> m_a;
  std::vector<u8> m_b;
};

TEST_F(CopySteps, ACopyGivesWayToAMoreUrgentRequestAndEndsAtExactlyTheSourceSize) {
  const std::string source = iotest::PatternBytes(200000, 9);
  PutFile("source.bin", source);
  CopyProgress progress;
  CopyRequest copy(&progress, Path("source.bin").c_str(), Path("copy.bin").c_str());
  copy.priority = 10;
  CopyRequest::Open(&copy);
  ASSERT_EQ(copy.state, CopyRequest::kState_Copying);
  // 200000 bytes take seven chunks of 32768, which makes 229376. The destination has this size
  // before any data is copied and is cut back at the end.
  EXPECT_EQ(ReadBack("copy.bin").size(), 229376u) << "sized to 32 KB chunks";

  // A more urgent request on the copy's queue ends the step after the
  // chunk in hand has been written.
  DataFileBuilder builder;
  builder.Add("urgent", iotest::CachedType(), "abc", 1);
  builder.Write(Path("data.bin"));
  IoEntryFile* file = AddFile(Path("data.bin"), builder.entries);
  // The threads are not running, so this request stays queued and keeps outranking the copy, 100
  // against 10.
  io->Submit(file->MakeRequest(0, 100), false, false);
  Step(&copy);
  EXPECT_EQ(copy.state, CopyRequest::kState_Copying);
  // The position is kept in the request, so the next step carries on from here.
  EXPECT_EQ(copy.sourcePosition, 65536);
  EXPECT_EQ(ReadBack("copy.bin").substr(0, 65536), source.substr(0, 65536));
  EXPECT_EQ(progress.bytesCopied.load(), 65536u);

  io->Stop();  // the urgent request is gone
  // With nothing more urgent queued, this single step copies the remaining 134464 bytes and trims
  // the destination to 200000.
  Step(&copy);
  EXPECT_EQ(copy.state, CopyRequest::kState_Finished);
  EXPECT_TRUE(copy.success);
  EXPECT_EQ(ReadBack("copy.bin"), source);
  EXPECT_EQ(progress.bytesCopied.load(), 200000u);
  EXPECT_EQ(counter.load(), 200000u);
  EXPECT_EQ(progress.completed.load(), 1u);
}

TEST_F(CopySteps, AFailedCopyEndsAtOnceAndLeavesNoDestination) {
  PutFile("source.bin", iotest::PatternBytes(100000, 4));
  // The missing source fails in Open, so no step is needed; the existing one opens properly and
  // fails in Step.
  for (bool sourceMissing : {true, false}) {
    CopyProgress progress;
    CopyRequest copy(&progress, Path(sourceMissing ? "missing.bin" : "source.bin").c_str(), Path("copy.bin").c_str());
    CopyRequest::Open(&copy);
    if (!sourceMissing) {
      ASSERT_TRUE(Exists("copy.bin"));
      plat::FailNextReads(1, 5);  // the device fails mid-copy
      Step(&copy);
      // Disarms the failure so that it cannot reach later reads.
      plat::FailNextReads(0, 0);
    }
    EXPECT_EQ(copy.state, CopyRequest::kState_Finished) << sourceMissing;
    EXPECT_FALSE(copy.success);
    EXPECT_FALSE(Exists("copy.bin"));
    // A failed copy counts as completed too, so whoever polls this counter does not wait for ever.
    EXPECT_EQ(progress.completed.load(), 1u);
  }
}

TEST_F(IoThreads, CopyRequestsRunOnTheThreadUntilDone) {
  const std::string source = iotest::PatternBytes(150000, 3);
  PutFile("source.bin", source);
  CopyProgress progress;
  CopyRequest copy(&progress, Path("source.bin").c_str(), Path("copy.bin").c_str());
  copy.priority = 10;
  io->Start();
  io->SubmitCopy(&copy);
  // The copy lives on this stack and the I/O thread works on it, so the test waits for completion
  // before it reads the result.
  ASSERT_TRUE(IoThreadsEventually([&] { return progress.completed.load() == 1; }));
  EXPECT_TRUE(copy.success);
  EXPECT_EQ(ReadBack("copy.bin"), source);
  EXPECT_EQ(io->GetStats(IOR_Base::kQueue_Dvd).copiedBytes.load(), 150000u);
}

TEST_F(IoThreads, ADiscReadIsCachedThenServedFromTheHardDiskAndAFailedCacheReadIsRetriedQuietly) {
  LogCapture log;
  Rs_CacheMgr* cache = io->GetCache();
  cache->SetBaseFolder(m_root.c_str());
  cache->SetEnabled(true);
  cache->SetBlockSize(512);
  cache->SetFileCapacity(4096);
  Rs_CacheMgr::Settings settings;
  settings.useHdCache = true;
  cache->StartInit(settings);
  // Initialisation is started separately from its end, and the cache must be ready before the
  // first read is submitted.
  cache->WaitForInit();
  ASSERT_TRUE(cache->IsReady());

  DataFileBuilder builder;
  const std::string raw = iotest::PatternBytes(3000, 5);
  builder.Add("props/crate", iotest::CachedType(), raw, 1);
  // The entry's 3000 raw bytes are fewer than the 4096 of a cache file, so the pack needs more
  // data behind them to fill one.
  builder.bytes.append(5000, 'q');
  IoEntryFile* file = Build(builder);
  const u32 row = file->GetFirstRow();
  io->Start();

  // From the disc: read and copied into the cache (which fills its file).
  io->Submit(file->MakeRequest(0, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(1));
  // Checked without polling: the data is expected in the cache by the time the request completes.
  EXPECT_EQ(cache->Lookup(row), Rs_CacheMgr::kLookup_Cached);
  // Baseline for the pack: an unchanged count later means the cache served the read, a higher one
  // means the pack was read again.
  const size_t discTransfers = file->Transfers().size();

  // Again: from the cache on the hard-disk queue, the pack untouched.
  io->Submit(file->MakeRequest(0, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(2));
  EXPECT_EQ(file->Transfers().size(), discTransfers);
  EXPECT_EQ(file->lastFlags.load() & 2u, 2u) << "the file hears that the data came from the cache";
  EXPECT_EQ(MainOf(completions.Snapshot()[1]), raw);

  // A cache file that lost its bytes: the read falls back to the pack.
  PutFile("t/Cache_00000.td", "");
  io->Submit(file->MakeRequest(0, 100), false, false);
  ASSERT_TRUE(completions.WaitFor(3));
  IOR_Asset* retried = completions.Snapshot()[2];
  ASSERT_TRUE(retried->HasBuffers());
  EXPECT_EQ(MainOf(retried), raw);
  EXPECT_GT(file->Transfers().size(), discTransfers);
  // The retry is silent: no message box and no log line, although the cache read failed.
  EXPECT_TRUE(s_boxes.empty());
  EXPECT_EQ(log.CountContaining("IO:"), 0);
}

}  // namespace
