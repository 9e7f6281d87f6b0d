/*
 * Tests the scheduler's parts first: the sort keys, the slot map, and then its queues with no
 * threads running. Requests are submitted through the public calls and taken out with Dequeue, the
 * test playing the thread's part with its own ThreadState, so the order of service is repeatable.
 * A request can wait in a queue, in a batch or deferred for its owner thread, and the tests follow
 * it through submission, priority changes, cancelling and stopping. Whoever dequeues an asset
 * request owns it; what is still held at the end is released by Stop.
 */
#include "resource/io/rs_io_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "tests/resource/io/io_test_support.h"

namespace {

using iotest::IoEntry;
using iotest::IoEntryFile;

// A key is compared as one number. The top three bits hold the kind, so assets (1) sort before
// externals (2), reclaims (3) and pauses (4); below them come a field at bit 54, a 30-bit position
// at bit 24, and the sort id plus one in the low 24 bits.
TEST(IoKeys, FieldsSitWhereTheQueueOrdersThem) {
  struct Case {
    const char* what;
    u64 key;
    u64 expected;
  };
  // For index 5 and sort id 99 the parts are 1 << 61, 5 << 24 and 100 = 0x64. For an external with
  // first argument 3, 3 << 54 gives 0x00C0000000000000, and bit 30 of the position 0x40000010 is
  // dropped, leaving 0x10 << 24.
  const Case cases[] = {
      {"asset", MakeAssetKey(5, 99), 0x2000000005000064ull},
      {"asset index keeps 30 bits", MakeAssetKey(0x40000001u, 0), 0x2000000001000001ull},
      {"asset sort id -1 gives 0", MakeAssetKey(1, -1), 0x2000000001000000ull},
      {"asset sort id wraps at 2^24", MakeAssetKey(0, 0xFFFFFF), 0x2000000000000000ull},
      {"external", MakeExternalKey(3, 0x40000010ull, -1), 0x40C0000010000000ull},
      {"external sort id", MakeExternalKey(127, 0, 6), 0x5FC0000000000007ull},
      {"pause", MakePauseKey(2), 0x8080000000000000ull},
      {"first reclaim", kReclaimKeyFirst, 0x6000000000000000ull},
      {"second reclaim", kReclaimKeySecond, 0x6040000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected) << c.what;
}

// Slot n is bit 7 - n % 8 of byte n / 8. Slot 9 is therefore 0x40 in byte 1, and slot 3 is 0x10 in
// byte 0, which is why giving it back turns 0xFF into 0xEF.
TEST(IoSlots, TheLowestClearSlotIsTakenMostSignificantBitFirst) {
  u8 map[16] = {};
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), 0);
  EXPECT_EQ(map[0], 0x80);
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), 1);
  EXPECT_EQ(map[0], 0xC0);
  map[0] = 0xFF;
  map[1] = 0xBF;  // slot 9 free
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), 9);
  Rs_IoMgr::GiveSlot(map, 3);
  EXPECT_EQ(map[0], 0xEF);
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), 3);
  std::memset(map, 0xFF, sizeof map);
  // A full map gives -1 and no slot, so callers have to check for it.
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), -1);
  Rs_IoMgr::GiveSlot(map, 127);
  EXPECT_EQ(map[15], 0xFE);
  EXPECT_EQ(Rs_IoMgr::TakeSlot(map), 127);
}

// The scheduler without its threads: requests are queued and taken out
// with the dequeue step the threads use.
class IoScheduler : public iotest::IoTest {
protected:
  // A file of `count` entries of the type; nothing is read.
  IoEntryFile* MakeFile(u32 count, const RsTypeDescriptor* type, bool hdCopy = false) {
    std::vector<IoEntry> entries;
    for (u32 i = 0; i < count; ++i) {
      IoEntry e;
      e.name = "props/item" + std::to_string(i);
      e.type = type;
      // Offsets rise with the index, so position order and index order agree. The data file itself
      // is never written, since these tests do not read.
      e.offset = i * 2048;
      e.stored = e.main = 16;
      entries.push_back(e);
    }
    IoEntryFile* file = AddFile(Path("data.bin"), entries);
    // Decides the queue: requests for a file with an HD copy go to the HD queue, the others to the
    // DVD queue.
    file->hdCopy = hdCopy;
    return file;
  }
  std::vector<u32> DrainIndices(Rs_IoMgr::ThreadState& state, IoEntryFile* file) {
    return DrainIndicesUpTo(state, file, ~0u);
  }
  std::vector<u32> DrainIndicesUpTo(Rs_IoMgr::ThreadState& state, IoEntryFile* file, u32 most) {
    std::vector<u32> served;
    IOR_Base* request = nullptr;
    // The limit is tested before Dequeue; the other way round, a request would be taken out and
    // lost when the limit is reached. The cast holds only while nothing but asset requests is
    // queued.
    while (served.size() < most && (request = io->Dequeue(state)) != nullptr) {
      auto* asset = static_cast<IOR_Asset*>(request);
      served.push_back(asset->row - file->GetFirstRow());
      delete asset;
    }
    return served;
  }
};

TEST_F(IoScheduler, WithoutTheElevatorTheRootIsServed) {
  IoEntryFile* file = MakeFile(8, iotest::CachedType());
  for (u32 index : {5u, 3u, 7u}) io->Submit(file->MakeRequest(index, 100), false, false);
  io->Submit(file->MakeRequest(1, 50), false, false);
  Rs_IoMgr::ThreadState state;
  state.queue = IOR_Base::kQueue_Dvd;
  // Only the priority is promised: index 1 at 50 comes last. The three requests at 100 come out in
  // heap order, which is neither their submission order nor their index order.
  EXPECT_EQ(DrainIndices(state, file), (std::vector<u32>{5, 7, 3, 1}));
}

TEST_F(IoScheduler, TheElevatorSweepsOnWithinThePriorityThenWraps) {
  IoEntryFile* file = MakeFile(4, iotest::CachedType(), true);
  io->SetUseElevator(true);
  io->Submit(file->MakeRequest(3, 100), false, false);
  io->Submit(file->MakeRequest(1, 100), false, false);
  io->Submit(file->MakeRequest(2, 50), false, false);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Hd), 3u);
  Rs_IoMgr::ThreadState state;
  state.queue = IOR_Base::kQueue_Hd;
  // Within priority 100 the sweep goes up from 1 to 3. Index 2 lies between them but has priority
  // 50, so it waits and is reached by wrapping around.
  EXPECT_EQ(DrainIndices(state, file), (std::vector<u32>{1, 3, 2}));
}

TEST_F(IoScheduler, AfterDroppingInPriorityTheDvdThreadSweepsAssetsByKeyForItsSlice) {
  struct Case {
    const char* what;
    u64 advance;  // microseconds after the slice starts
    std::vector<u32> expected;
  };
  const Case cases[] = {
      {"within the slice the sweep goes on past the urgent request", 0, {5, 7, 2}},
      {"after the slice the urgent request comes first", Rs_IoMgr::kSliceMicroseconds, {2, 5, 7}},
  };
  for (const Case& c : cases) {
    // Each case uses a new file and drains the queue completely, so nothing from the first case is
    // left for the second.
    IoEntryFile* file = MakeFile(8, iotest::CachedType());
    io->SetUseElevator(true);
    io->Submit(file->MakeRequest(1, 100), false, false);
    io->Submit(file->MakeRequest(5, 10), false, false);
    io->Submit(file->MakeRequest(7, 10), false, false);
    io->Submit(file->MakeRequest(3, 50), false, false);
    Rs_IoMgr::ThreadState state;
    state.queue = IOR_Base::kQueue_Dvd;
    std::vector<u32> served = DrainIndicesUpTo(state, file, 2);
    EXPECT_EQ(served, (std::vector<u32>{1, 3})) << c.what;
    // Dropping from 100 to 50 ended the slice; the thread starts a new one.
    ASSERT_TRUE(state.sliceEnded) << c.what;
    state.sliceEnded = false;
    // The test does here what the DVD thread does when it starts a slice.
    state.deadline = timing.now + Rs_IoMgr::kSliceMicroseconds;
    io->Submit(file->MakeRequest(2, 1000), false, false);
    // In the second case the clock lands exactly on the deadline, and that already counts as the
    // end of the slice. Request 2 at priority 1000 then goes ahead of 5 and 7; in the first case
    // the sweep from 3 onward serves them first.
    timing.now += c.advance;
    EXPECT_EQ(DrainIndices(state, file), c.expected) << c.what;
  }
}

TEST_F(IoScheduler, SubmitHoldsBatchedAndDeferredRequestsAndPicksTheQueueByTheFile) {
  iotest::IoTestManager& manager = iotest::TestManager();
  IoEntryFile* dvdFile = MakeFile(2, iotest::CachedType());
  IoEntryFile* hdFile = MakeFile(1, iotest::CachedType(), true);
  IoEntryFile* batched = MakeFile(2, iotest::BatchedType());
  IoEntryFile* owned = MakeFile(1, iotest::OwnerLayoutType());

  io->Submit(dvdFile->MakeRequest(0, 100), false, false);
  io->Submit(hdFile->MakeRequest(0, 100), false, false);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), 1u);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Hd), 1u);

  // A batch number holds the request; 255 lets it through.
  manager.batch = 7;
  // The manager is asked during Submit, so batch has to be set before each call.
  io->Submit(batched->MakeRequest(0, 100), false, false);
  manager.batch = 255;
  io->Submit(batched->MakeRequest(1, 100), false, false);
  EXPECT_EQ(manager.Count("pick"), 2);
  EXPECT_EQ(io->GetBatchedCount(), 1u);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), 2u);
  io->ReleaseBatch(7);
  EXPECT_EQ(manager.Count("pick"), 2) << "a released batch is not asked again";
  EXPECT_EQ(io->GetBatchedCount(), 0u);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), 3u);

  // An owner-thread type with its own layout waits for its owner, whose
  // wake semaphore is released.
  plat::SemaphoreHandle wake = plat::CreateSemaphore(0, 100);
  // The static descriptor now points at a local semaphore handle, so the pointer has to be cleared
  // again before the test ends.
  iotest::OwnerLayoutType()->OwnerWake.store(&wake);
  iotest::OwnerLayoutType()->OwnerThreadId.store(77);
  iotest::OwnerLayoutType()->OwnerSuspended.store(0);
  io->Submit(owned->MakeRequest(0, 100), false, false);
  EXPECT_EQ(io->GetDeferredCount(), 1u);
  EXPECT_EQ(completions.wakes.load(), 1);
  // A zero timeout means the semaphore must already have been released by Submit.
  EXPECT_EQ(plat::WaitSemaphore(wake, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(manager.Count("layout"), 0);

  // The owner asks for its requests: the manager lays them out first.
  manager.pieceSizes = {64};
  io->SubmitDeferred(nullptr, 78, 0);
  EXPECT_EQ(io->GetDeferredCount(), 1u) << "another owner's call takes nothing";
  io->SubmitDeferred(nullptr, 77, 0);
  EXPECT_EQ(io->GetDeferredCount(), 0u);
  EXPECT_EQ(manager.Count("layout"), 1);
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), 4u);
  // Puts the owner fields back before the semaphore is destroyed; the descriptor is shared with
  // later tests, which would otherwise find a dead handle.
  iotest::OwnerLayoutType()->OwnerWake.store(nullptr);
  iotest::OwnerLayoutType()->OwnerThreadId.store(0xFFFFFFFFu);
  iotest::OwnerLayoutType()->OwnerSuspended.store(0xFFFFFFFFu);
  plat::DestroySemaphore(wake);
  // Called here rather than left to TearDown, so that the count below sees the request's pieces
  // already freed.
  io->Stop();
  EXPECT_EQ(manager.liveBlocks.load(), 0) << "stopping frees the laid-out pieces";
}

TEST_F(IoScheduler, CancelWithdrawsWaitingRequestsBelowBlockingPriorityWhereverTheyWait) {
  iotest::IoTestManager& manager = iotest::TestManager();
  IoEntryFile* file = MakeFile(2, iotest::CachedType(), true);
  IoEntryFile* batched = MakeFile(2, iotest::BatchedType());
  IoEntryFile* owned = MakeFile(2, iotest::OwnerLayoutType());
  // Each waiting place gets one request below 1000 and one at 1000, so both outcomes are tried in
  // the queue, in the batch and among the deferred.
  io->Submit(file->MakeRequest(0, 100), false, false);
  io->Submit(file->MakeRequest(1, 1000), false, false);
  manager.batch = 3;
  io->Submit(batched->MakeRequest(0, 10), false, false);
  io->Submit(batched->MakeRequest(1, 1000), false, false);
  io->Submit(owned->MakeRequest(0, 50), false, false);
  io->Submit(owned->MakeRequest(1, 1000), false, false);

  struct Case {
    IoEntryFile* file;
    u32 index;
    bool cancelled;
  };
  const Case cases[] = {
      {file, 0, true},     {file, 1, false},  {batched, 0, true}, {batched, 1, false},
      {owned, 0, true},    {owned, 1, false}, {file, 0, false},   // already gone
  };
  for (const Case& c : cases) {
    const u32 row = c.file->GetFirstRow() + c.index;
    // A handle carries the row above its low four bits, so row 5 becomes 0x51 here.
    EXPECT_EQ(io->Cancel(s32((row << 4) | 1)), c.cancelled) << c.file->GetName(c.index) << " row " << row;
  }
  EXPECT_EQ(manager.Count("cancelled"), 1) << "only the batched type hears of it";
  // One request is left in each place: the one at blocking priority, 1000.
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Hd), 1u);
  EXPECT_EQ(io->GetBatchedCount(), 1u);
  EXPECT_EQ(io->GetDeferredCount(), 1u);
}

TEST_F(IoScheduler, SetPriorityOnlyRaisesAndARaisedRequestMovesAhead) {
  IoEntryFile* file = MakeFile(3, iotest::CachedType());
  io->Submit(file->MakeRequest(0, 100), false, false);
  io->Submit(file->MakeRequest(1, 100), false, false);
  io->Submit(file->MakeRequest(2, 1000), false, false);
  const u32 first = file->GetFirstRow();
  u32 old = 0;
  EXPECT_FALSE(io->SetPriority(first + 2, 100, &old)) << "blocking is never lowered";
  EXPECT_FALSE(io->SetPriority(first + 0, 50, &old));
  // Raising 100 to 500 succeeds and reports the old value; a lower or equal priority is refused.
  EXPECT_TRUE(io->SetPriority(first + 1, 500, &old));
  EXPECT_EQ(old, 100u);
  EXPECT_FALSE(io->SetPriority(first + 1, 500, &old)) << "the same priority changes nothing";
  Rs_IoMgr::ThreadState state;
  state.queue = IOR_Base::kQueue_Dvd;
  // The raised request overtakes index 0, which was submitted earlier, but stays behind the one at
  // 1000.
  EXPECT_EQ(DrainIndices(state, file), (std::vector<u32>{2, 1, 0}));

  // Held in a batch, the same rule.
  IoEntryFile* batched = MakeFile(2, iotest::BatchedType());
  iotest::TestManager().batch = 4;
  io->Submit(batched->MakeRequest(0, 1000), false, false);
  io->Submit(batched->MakeRequest(1, 50), false, false);
  // A request held in a batch is found by row as well, and one at 1000 is not lowered there
  // either.
  EXPECT_FALSE(io->SetPriority(batched->GetFirstRow(), 100, &old));
  EXPECT_TRUE(io->SetPriority(batched->GetFirstRow() + 1, 100, &old));
  EXPECT_EQ(old, 50u);
}

TEST_F(IoScheduler, AHigherPriorityWaitingIsReportedWithItsLabel) {
  IoEntryFile* file = MakeFile(2, iotest::CachedType());
  IOR_Asset* low = file->MakeRequest(0, 100);
  // This request is never submitted, so the test fills in the queue and priority that the
  // comparison reads, and deletes it itself at the end.
  low->queue = IOR_Base::kQueue_Dvd;
  low->priority = 100;
  char label[64] = "untouched";
  EXPECT_FALSE(io->HasHigherPriorityWaiting(low, label)) << "an empty queue";
  io->Submit(file->MakeRequest(1, 100), false, false);
  EXPECT_FALSE(io->HasHigherPriorityWaiting(low, label)) << "equal does not outrank";
  // The label is written only when something outranks the request; otherwise the caller's text
  // stays as it was.
  EXPECT_STREQ(label, "untouched");
  EXPECT_TRUE(io->SetPriority(file->GetFirstRow() + 1, 500, nullptr));
  EXPECT_TRUE(io->HasHigherPriorityWaiting(low, label));
  EXPECT_STREQ(label, "IOR_Ass p500 props/item1");
  EXPECT_TRUE(io->HasHigherPriorityWaiting(low, nullptr));

  // The reclaim request labels itself with the base form.
  io->RearmReclaim();
  low->queue = IOR_Base::kQueue_Hd;
  // The reclaim request waits in the HD queue and outranks 100, although its label prints the
  // priority as -1.
  EXPECT_TRUE(io->HasHigherPriorityWaiting(low, label));
  EXPECT_STREQ(label, "IOR_3 p-1");
  io->RearmReclaim();
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Hd), 1u) << "rearming a queued reclaim adds nothing";
  delete low;

  char small[8];
  IOR_External external;
  external.priority = 1000;
  // Eight bytes hold seven characters and the terminator. The result is the number of characters
  // that fitted, not the length of the full label.
  EXPECT_EQ(external.Describe(small, sizeof small), 7);
  EXPECT_STREQ(small, "IOR_Ext");
}

TEST_F(IoScheduler, StopDeletesHeldAssetRequestsAndOnlyUnlinksTheOthers) {
  iotest::IoTestManager& manager = iotest::TestManager();
  IoEntryFile* file = MakeFile(2, iotest::CachedType());
  IoEntryFile* batched = MakeFile(1, iotest::BatchedType());
  IoEntryFile* owned = MakeFile(1, iotest::OwnerLayoutType());
  io->Submit(file->MakeRequest(0, 100), false, false);
  manager.batch = 1;
  io->Submit(batched->MakeRequest(0, 100), false, false);
  io->Submit(owned->MakeRequest(0, 100), false, false);
  // The external and copy requests live on the stack and are only linked into the scheduler, so
  // Stop must not delete them as it does the asset requests.
  IOR_External external;
  external.priority = 1000;
  external.queue = IOR_Base::kQueue_Dvd;
  external.position = 0;
  io->SubmitExternal(&external);
  CopyProgress progress;
  CopyRequest copy(&progress, Path("a").c_str(), Path("b").c_str());
  copy.priority = 5;
  io->SubmitCopy(&copy);
  // Stopping has to happen inside the test: by TearDown the two local requests are gone, and the
  // scheduler would still link to them. TearDown then calls Stop a second time, so a repeated call
  // has to work.
  io->Stop();
  EXPECT_EQ(io->GetQueuedCount(IOR_Base::kQueue_Dvd), 0u);
  EXPECT_EQ(io->GetBatchedCount(), 0u);
  EXPECT_EQ(io->GetDeferredCount(), 0u);
  // The embedded requests live on; a waiting read is told it failed.
  EXPECT_TRUE(external.done.load());
  EXPECT_TRUE(external.error);
  // The copy never began, since no thread ran, so it must report that its files were not opened.
  EXPECT_EQ(copy.state, CopyRequest::kState_NotOpened);
}

}  // namespace
