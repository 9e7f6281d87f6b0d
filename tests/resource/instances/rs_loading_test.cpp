/*
 * Drives resource loads through a started I/O manager: the tests write data files, register them
 * as rows of the table, ask for rows with GetResourceInstance and check the bytes, the building
 * thread and the pending marks that result. Finished reads go back to the table, which has the
 * object built on the caller, on the resource thread or on the thread named as the type's owner;
 * FinishLoads then retires the request. The descriptors, their managers and the prompt record are
 * globals that outlive a test, so the tests that name an owner or install a message box hook also
 * put them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/io/io_test_support.h"
#include "tests/support/log_capture.h"

namespace {

// Objects are copies of the main part; the manager notes the thread that
// built the last one.
struct LoadedBytes {
  std::string bytes;
};

class CopyingManager : public RsManager {
public:
  void* Load(const RsTypeDescriptor*, const u8*, MemFile& segment) override {
    builder.store(plat::CurrentThreadId());
    auto* object = new LoadedBytes();
    const s64 size = segment.GetSize();
    object->bytes.resize(size_t(size));
    // An empty main part still gives an object, with empty bytes, so a null answer means that
    // nothing was built rather than that there was no data.
    if (size > 0) segment.Read(object->bytes.data(), u32(size));
    return object;
  }
  // Load hands out a bare pointer from new, so the cast back to LoadedBytes is needed for the
  // string inside to be freed with the object.
  void DestroyObject(const RsTypeDescriptor*, void* object) override { delete static_cast<LoadedBytes*>(object); }
  // Atomic because the build may run on another thread than the test that reads it. It holds one
  // id, so a check is meaningful only right after the load it is about.
  std::atomic<u32> builder{0};
};

// A function-local static is constructed on its first call, so the manager already exists when the
// global descriptors below take its address during start-up.
CopyingManager& LoadingTestManager() {
  static CopyingManager manager;
  return manager;
}

// A build that takes longer than stopping the resource thread waits.
class SlowManager : public RsManager {
public:
  void* Load(const RsTypeDescriptor*, const u8*, MemFile&) override {
    started = true;
    // 300 ms more than the 10000 ms that stopping waits. The test notices the start within about
    // one 2 ms poll, so the build is still running when that wait gives up.
    plat::SleepMs(10300);
    ended = true;
    return new LoadedBytes();
  }
  void DestroyObject(const RsTypeDescriptor*, void* object) override { delete static_cast<LoadedBytes*>(object); }
  // Both flags are set by the build and never cleared, so only one test in a run can rely on them.
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
};

SlowManager& SlowLoads() {
  static SlowManager manager;
  return manager;
}

RsTypeDescriptor g_loadPlainType{"LoadTestPlain", "LTp", "load test: plain", 16, kRSC_Game, 0x100, 0,
                                 kRSK_Native, &LoadingTestManager()};
// Differs from the plain type in bit 0x20 (0x120 against 0x100); loads of this type below blocking
// priority are expected on the resource thread.
RsTypeDescriptor g_loadThreadType{"LoadTestThread", "LTt", "load test: resource thread", 16, kRSC_Game, 0x120, 0,
                                  kRSK_Native, &LoadingTestManager()};
RsTypeDescriptor g_loadSlowType{"LoadTestSlow", "LTs", "load test: slow, resource thread", 16, kRSC_Game, 0x120, 0,
                                kRSK_Native, &SlowLoads()};
// Has bit 0x80 where the thread types have 0x20. Its requests stay in the construction queue until
// SetResourceTypeThread names an owner.
RsTypeDescriptor g_loadOwnerType{"LoadTestOwner", "LTo", "load test: owner thread", 16, kRSC_Render, 0x180, 0,
                                 kRSK_Native, &LoadingTestManager()};

// The descriptors are globals while SetUp runs for each test, so registration is done only while
// the type has no index yet.
RsTypeDescriptor* LoadingTestType(RsTypeDescriptor& descriptor) {
  if (descriptor.TypeIndex == kRsNoType) Rs_DescriptorRegistry::Register(&descriptor, nullptr, nullptr, nullptr);
  return &descriptor;
}

class Loading : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    LoadingTestType(g_loadPlainType);
    LoadingTestType(g_loadThreadType);
    LoadingTestType(g_loadOwnerType);
    LoadingTestType(g_loadSlowType);
    // Finished reads go to the table, as in the program.
    table->SetIoMgr(io);
    io->Start();
  }
  // The resource thread is joined first, while the I/O manager and the table still exist. Some
  // tests have stopped it already and others never start it, so StopResourceThread has to accept
  // both.
  void TearDown() override {
    table->StopResourceThread();
    io->Stop();
    iotest::IoTest::TearDown();
  }
  // Answers a marker text for a row without an object, so a failed load shows up as a text
  // mismatch instead of a null dereference.
  std::string Bytes(u32 row) {
    auto* object = static_cast<LoadedBytes*>(table->GetLoadedObject(row));
    return object != nullptr ? object->bytes : std::string("<none>");
  }
};

TEST_F(Loading, StoredZlibAndLzfEntriesLoadBlockingOnTheCallerAndOnAnotherThread) {
  const std::string raw[] = {iotest::PatternBytes(5000, 1), iotest::PatternBytes(90000, 2),
                             iotest::PatternBytes(3000, 3)};
  iotest::DataFileBuilder data;
  data.Add("stored", &g_loadPlainType, raw[0], 1);
  data.Add("zlib", &g_loadPlainType, raw[1], 2);
  data.Add("lzf", &g_loadPlainType, raw[2], 4);
  data.Add("other", &g_loadPlainType, raw[0], 2);
  data.Write(Path("load.dat"));
  iotest::IoEntryFile* file = AddFile(Path("load.dat"), data.entries);
  const u32 first = file->GetFirstRow();
  for (u32 i = 0; i < 3; ++i) {
    void* object = GetResourceInstance(table, first + i, &g_loadPlainType, kRsPriority_Blocking, false, true, false);
    ASSERT_NE(object, nullptr) << i;
    EXPECT_EQ(static_cast<LoadedBytes*>(object)->bytes, raw[i]) << i;
    EXPECT_EQ(table->GetState(first + i) & kRSROW_Pending, 0u);
  }
  void* fromOther = nullptr;
  std::thread other([&] {
    fromOther = GetResourceInstance(table, first + 3, &g_loadPlainType, kRsPriority_Blocking, false, true, false);
  });
  // The join orders the other thread's write to fromOther before the reads below, so the plain
  // pointer needs no lock.
  other.join();
  ASSERT_NE(fromOther, nullptr);
  EXPECT_EQ(static_cast<LoadedBytes*>(fromOther)->bytes, raw[0]);
  EXPECT_EQ(table->GetPendingCount(), 0u);
  // Loaded and not reloaded: answered at once, no request.
  EXPECT_EQ(GetResourceInstance(table, first, &g_loadPlainType, 10, false, false, false), table->GetLoadedObject(first));
  EXPECT_EQ(table->GetPendingCount(), 0u);
}

TEST_F(Loading, AResourceThreadTypeBelowBlockingIsBuiltOnTheResourceThread) {
  iotest::DataFileBuilder data;
  data.Add("a", &g_loadThreadType, iotest::PatternBytes(4000, 4), 2);
  data.Write(Path("thread.dat"));
  const u32 row = AddFile(Path("thread.dat"), data.entries)->GetFirstRow();
  table->StartResourceThread();
  // The builder id starts at 0, so a thread id of 0 could let the builder check below pass
  // although nothing had been built.
  ASSERT_NE(table->GetResourceThreadId(), 0u);
  // A fetch below blocking does not wait for the build, but on a busy
  // machine the resource thread may already have finished it when the
  // fetch looks again, so both answers are right.
  void* early = GetResourceInstance(table, row, &g_loadThreadType, kRsPriority_Default, false, false, false);
  // True counts low-priority loads too, and without a stop callback the wait ends only when no
  // load is pending.
  table->WaitForAllPending(true, nullptr);
  EXPECT_EQ(Bytes(row), iotest::PatternBytes(4000, 4));
  EXPECT_TRUE(early == nullptr || early == table->GetLoadedObject(row));
  EXPECT_EQ(LoadingTestManager().builder.load(), table->GetResourceThreadId());
  // The request the resource thread built is retired by a servicing call.
  // The row stops being pending before the thread posts the request, so
  // the wait above may end first: the thread is joined, which leaves every
  // request it held posted, before the servicing call that retires it.
  table->StopResourceThread();
  table->FinishLoads(false, 10, -1);
  EXPECT_EQ(table->GetCompletedCount(), 0u);
}

TEST_F(Loading, AnOwnerTypeWaitsUntilAnOwnerIsNamedWhichIsWokenOncePerQueuedRequest) {
  iotest::DataFileBuilder data;
  data.Add("a", &g_loadOwnerType, iotest::PatternBytes(100, 5), 1);
  data.Add("b", &g_loadOwnerType, iotest::PatternBytes(200, 6), 1);
  data.Write(Path("owner.dat"));
  const u32 row = AddFile(Path("owner.dat"), data.entries)->GetFirstRow();
  GetResourceInstance(table, row, &g_loadOwnerType, kRsPriority_Default, false, false, false);
  GetResourceInstance(table, row + 1, &g_loadOwnerType, kRsPriority_Default, false, false, false);
  // The reads finish on their own time, so the queue is polled for up to 1000 times 2 ms, about
  // two seconds, before the assertion gives up.
  for (int i = 0; i < 1000 && table->GetConstructionQueueCount() < 2; ++i) plat::SleepMs(2);
  ASSERT_EQ(table->GetConstructionQueueCount(), 2u);
  // Nobody owns the type: servicing builds nothing.
  EXPECT_EQ(table->ServiceConstructionQueue(nullptr, 10, 10, false, -1), 0u);
  // The two requests are in the construction queue and not on the completed list, so servicing
  // finished loads must not take them either.
  EXPECT_EQ(table->FinishLoads(false, 10, -1), 0u);

  plat::SemaphoreHandle wake = plat::CreateSemaphore(0, 100);
  SetResourceTypeThread(&g_loadOwnerType, plat::CurrentThreadId(), 0, &wake);
  // The zero timeouts make these waits plain looks at the count: two succeed and the third fails,
  // so naming the owner raised the semaphore exactly twice, once for each request already queued.
  EXPECT_EQ(plat::WaitSemaphore(wake, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(plat::WaitSemaphore(wake, 0), plat::WaitResult::Signaled);
  EXPECT_NE(plat::WaitSemaphore(wake, 0), plat::WaitResult::Signaled);
  EXPECT_EQ(table->ServiceConstructionQueue(nullptr, 10, 10, false, -1), 2u);
  EXPECT_EQ(Bytes(row), iotest::PatternBytes(100, 5));
  EXPECT_EQ(Bytes(row + 1), iotest::PatternBytes(200, 6));
  table->FinishLoads(false, 10, -1);
  // Only the owner may destroy them.
  EXPECT_EQ(table->UnloadRow(row, &g_loadOwnerType, false, false, false), 1u);
  EXPECT_EQ(table->UnloadRow(row + 1, &g_loadOwnerType, false, false, false), 1u);
  // The owner is cleared before the semaphore it was given is destroyed, and because the
  // descriptor is global, an owner left here would carry over into later tests.
  SetResourceTypeThread(&g_loadOwnerType, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  plat::DestroySemaphore(wake);
}

TEST_F(Loading, StoppingTheResourceThreadLeavesNothingInItsQueue) {
  table->StartResourceThread();
  table->StopResourceThread();
  EXPECT_FALSE(table->IsResourceThreadRunning());
  EXPECT_EQ(table->GetResourceThreadQueueCount(), 0u);
}

// Told to stop, the thread works off its whole queue first: one still busy
// after the ten seconds stopping waits is named and waited for, not deleted
// under it.
TEST_F(Loading, AResourceThreadStillBusyWhenStoppingStopsWaitingIsNamedAndWaitedFor) {
  iotest::DataFileBuilder data;
  data.Add("slow", &g_loadSlowType, iotest::PatternBytes(100, 7), 1);
  data.Write(Path("slow.dat"));
  const u32 row = AddFile(Path("slow.dat"), data.entries)->GetFirstRow();
  table->StartResourceThread();
  GetResourceInstance(table, row, &g_loadSlowType, kRsPriority_Default, false, false, false);
  for (int i = 0; i < 5000 && !SlowLoads().started.load(); ++i) plat::SleepMs(2);
  // The build must be under way before stopping begins, otherwise the ten-second wait would not be
  // measured against a sleeping build.
  ASSERT_TRUE(SlowLoads().started.load());
  // Capturing starts just before the stop, so the count of 1 below covers only what is logged from
  // here on.
  LogCapture log;
  table->StopResourceThread();
  EXPECT_TRUE(SlowLoads().ended.load()) << "joined only once its build ended";
  EXPECT_FALSE(table->IsResourceThreadRunning());
  EXPECT_EQ(log.CountContaining("thread \"Resource Thread\" is still running after 10000 ms"), 1);
  table->FinishLoads(false, 10, -1);
}

TEST_F(Loading, APendingRowIsRaisedOnlyAboveLowPriorityAndThenLosesItsLowPriorityMark) {
  // The batched type holds its request in the manager's batch, so the row
  // stays pending while the test asks for it again.
  iotest::TestManager().batch = 0;
  iotest::DataFileBuilder data;
  data.Add("held", iotest::BatchedType(), iotest::PatternBytes(100, 7), 1);
  data.Add("marked", iotest::BatchedType(), iotest::PatternBytes(100, 8), 1);
  data.Write(Path("held.dat"));
  const u32 row = AddFile(Path("held.dat"), data.entries)->GetFirstRow();
  EXPECT_EQ(GetResourceInstance(table, row, iotest::BatchedType(), 30, false, false, false), nullptr);
  // One request is held in the batch. The count must still be 1 after all the later asks, which
  // shows that asking again for a pending row adds no second request.
  ASSERT_EQ(io->GetBatchedCount(), 1u);
  EXPECT_NE(table->GetState(row) & kRSROW_LowPriority, 0u);

  struct Ask {
    u32 priority;
    bool lowAfter;
  };
  // The asks act on the same row in turn: 50 and 10 leave the mark, 51 removes it and takes the
  // low-priority count from 1 to 0, and 1000 finds it already gone. The row stays pending
  // throughout, so the pending count remains 1.
  for (const Ask& ask : {Ask{50, true}, Ask{10, true}, Ask{51, false}, Ask{1000, false}}) {
    GetResourceInstance(table, row, iotest::BatchedType(), ask.priority, false, false, false);
    EXPECT_EQ((table->GetState(row) & kRSROW_LowPriority) != 0, ask.lowAfter) << ask.priority;
    EXPECT_EQ(table->GetLowPriorityPendingCount(), ask.lowAfter ? 1u : 0u) << ask.priority;
    EXPECT_EQ(table->GetPendingCount(), 1u);
  }
  EXPECT_EQ(io->GetBatchedCount(), 1u);

  // A low-priority ask of a pending row does not even mark it referenced.
  const u32 marked = row + 1;
  // Marks the row pending by hand, without any request behind it, so no load will ever end that
  // state and the test has to call EndPending itself.
  table->MarkLoadPending(marked, 100);
  GetResourceInstance(table, marked, iotest::BatchedType(), 50, false, false, false);
  EXPECT_EQ(table->GetState(marked) & kRSROW_Referenced, 0u);
  GetResourceInstance(table, marked, iotest::BatchedType(), 51, false, false, false);
  EXPECT_NE(table->GetState(marked) & kRSROW_Referenced, 0u);
  EXPECT_EQ(io->GetBatchedCount(), 1u);
  table->EndPending(marked);
}

TEST_F(Loading, TheOwnerBuildsItsOwnBlockingRequest) {
  iotest::DataFileBuilder data;
  data.Add("mine", &g_loadOwnerType, iotest::PatternBytes(300, 9), 2);
  data.Write(Path("mine.dat"));
  const u32 row = AddFile(Path("mine.dat"), data.entries)->GetFirstRow();
  SetResourceTypeThread(&g_loadOwnerType, plat::CurrentThreadId(), 0, nullptr);
  // The caller is the owner, so the blocking call has to build the object itself; waiting for
  // another thread to service the queue would never end.
  void* object = GetResourceInstance(table, row, &g_loadOwnerType, kRsPriority_Blocking, false, true, false);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(static_cast<LoadedBytes*>(object)->bytes, iotest::PatternBytes(300, 9));
  EXPECT_EQ(LoadingTestManager().builder.load(), plat::CurrentThreadId());
  table->FinishLoads(false, 10, -1);
  // Unloading has to come before the owner is cleared: without an owner the unload would be
  // deferred and return 0 instead of 1.
  EXPECT_EQ(table->UnloadRow(row, &g_loadOwnerType, false, false, false), 1u);
  SetResourceTypeThread(&g_loadOwnerType, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
}

// Refuses a read with a reason unless the user chose to load it anyway.
class VersionCheckedFile : public iotest::IoEntryFile {
public:
  using IoEntryFile::IoEntryFile;
  bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info, u32 size,
                   u32 prefixSize, u32 flags, String* error) override {
    // Refuses only callers that pass an error string. With flags 0 the read is refused, with bit 0
    // set it goes on to the base class, and with refusesAlways it is refused in both cases.
    if (error != nullptr && ((flags & 1u) == 0 || refusesAlways)) {
      if (withReason) error->SetText("data version 3, expected 4");
      return false;
    }
    return IoEntryFile::GetReadInfo(header, descriptor, index, info, size, prefixSize, flags, error);
  }
  // When false, the refusal leaves the error text untouched, and the load is then expected to fail
  // without a prompt.
  bool withReason = true;
  // Refuses the data even when asked to load it anyway.
  bool refusesAlways = false;
};

struct SecondChancePrompt {
  int answer = 0;
  int shown = 0;
  std::string text, caption;
  int style = 0;
};
// Global because the hook is a plain function pointer and cannot carry the test's state.
SecondChancePrompt g_secondChance;

int AnswerSecondChance(void*, const char* text, const char* caption, int style) {
  ++g_secondChance.shown;
  g_secondChance.text = text;
  g_secondChance.caption = caption;
  g_secondChance.style = style;
  return g_secondChance.answer;
}

TEST_F(Loading, ARefusedReadWithAReasonOffersASecondChance) {
  struct Case {
    const char* what;
    bool reason;
    bool hook;
    int answer;
    bool loads;
    int prompts;
    // Defaults to false, so only the last case needs to name it.
    bool refusesAlways = false;
  };
  const Case cases[] = {
      {"continue reads again with the retry flag", true, true, 1, true, 1},
      {"cancel ends the load", true, true, 16, false, 1},
      {"no prompt without a hook", true, false, 1, false, 0},
      {"no prompt without a reason", false, true, 1, false, 0},
      // Asking again after every refusal would never end while the answer
      // is yes (a headless run's message box always answers it).
      {"data refused again when loaded anyway end the load", true, true, 1, false, 1, true},
  };
  Log::MessageBoxFn previous = Log::GetMessageBoxHook();
  u32 n = 0;
  for (const Case& c : cases) {
    // A new file for each case gives a fresh row, so no object or state from the previous case can
    // answer the request.
    const std::string path = Path("refused" + std::to_string(n++) + ".dat");
    iotest::DataFileBuilder data;
    data.Add("refused", &g_loadPlainType, iotest::PatternBytes(700, 10), 1);
    data.Write(path);
    auto* file = new VersionCheckedFile(path, data.entries, false);
    file->withReason = c.reason;
    file->refusesAlways = c.refusesAlways;
    ASSERT_TRUE(RsFile::EnsureRegistered(file));
    const u32 row = file->GetFirstRow();
    // Resetting the whole record also clears the answer, so the answer must be set after it.
    g_secondChance = SecondChancePrompt{};
    g_secondChance.answer = c.answer;
    Log::SetMessageBoxHook(c.hook ? &AnswerSecondChance : nullptr);
    void* object = GetResourceInstance(table, row, &g_loadPlainType, kRsPriority_Blocking, false, true, false);
    EXPECT_EQ(object != nullptr, c.loads) << c.what;
    EXPECT_EQ(g_secondChance.shown, c.prompts) << c.what;
    EXPECT_EQ(table->GetState(row) & kRSROW_Pending, 0u) << c.what;
    if (c.prompts != 0) {
      EXPECT_EQ(g_secondChance.text, "Load it anyway? (Continue: yes, Abort: no)");
      EXPECT_EQ(g_secondChance.caption, "Second chance");
      EXPECT_EQ(g_secondChance.style, 0x11);
    }
    if (c.loads) {
      // The first read was refused, so an object can only come from a second read that carried bit
      // 0.
      EXPECT_EQ(file->lastFlags.load() & 1u, 1u) << c.what;
    }
    if (!c.loads && c.prompts != 0) {
      // A later request starts a fresh load, which asks again.
      GetResourceInstance(table, row, &g_loadPlainType, kRsPriority_Blocking, false, true, false);
      // One prompt came from the first load and one from this one. In the case that refuses
      // always, the retry's refusal adds none, so the total is 2 there as well.
      EXPECT_EQ(g_secondChance.shown, 2) << c.what;
    }
  }
  Log::SetMessageBoxHook(previous);
  table->FinishLoads(false, 100, -1);
}

}  // namespace
