// The servicing side of loading without I/O threads: every request
// completes unread, so its object is built directly by the file (Munge),
// which lets the tests see which request each servicing call takes.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/thread.h"
#include "resource/instances/rs_loading.h"
#include "resource/io/io_requests.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/resource_test_support.h"

namespace {

// Builds its resources directly: notes the order of the builds and
// installs the entry's object, unless the test made the entry fail.
class DirectBuildFile : public rstest::MemoryResourceFile {
public:
  explicit DirectBuildFile(std::vector<Entry> entries)
      : MemoryResourceFile(entries, "direct.pack"), objects(entries.size()), failing(entries.size(), false) {}

  bool Munge(u32 index, const RsTypeDescriptor*) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      built.push_back(index);
    }
    if (onBuild) onBuild(index);
    if (failing[index]) return false;
    Rs_InstanceMgr::Get()->InstallObject(GetFirstRow() + index, &objects[index]);
    return true;
  }
  std::vector<u32> Built() {
    std::lock_guard<std::mutex> hold(mutex);
    return built;
  }

  std::vector<u64> objects;
  std::vector<bool> failing;
  std::function<void(u32)> onBuild;

private:
  std::mutex mutex;
  std::vector<u32> built;
};

// Runs `body` on a thread registered as the program's main thread. The
// registration outlives the thread, so no later test's thread is main.
void RunOnLoadServiceMainThread(const std::function<void()>& body) {
  std::thread main([&] {
    Thread::InitMainThread();
    body();
    ScratchBlock::Release();
  });
  main.join();
}

void RunOnLoadServiceOtherThread(const std::function<void()>& body) {
  std::thread other(body);
  other.join();
}

class LoadService : public rstest::TableTest {
protected:
  DirectBuildFile* MakeFile(u32 count, const RsTypeDescriptor* type) {
    std::vector<rstest::MemoryResourceFile::Entry> entries;
    for (u32 i = 0; i < count; ++i) entries.push_back({"r" + std::to_string(i), type});
    auto* file = new DirectBuildFile(entries);
    first = Register(file);
    return file;
  }
  bool Pending(u32 row) const { return (table->GetState(row) & kRSROW_Pending) != 0; }

  u32 first = 0;
};

TEST_F(LoadService, TheMainThreadTakesTheHighestPriorityFirstOthersOnlyTheirOwnOrBuiltWork) {
  DirectBuildFile* file = MakeFile(5, rstest::PlainType());
  const u32 priorities[] = {100, 500, 10, 500, 1000};
  for (u32 i = 0; i < 5; ++i)
    EXPECT_EQ(GetResourceInstance(table, first + i, rstest::PlainType(), priorities[i], false, false, false), nullptr);
  ASSERT_EQ(table->GetCompletedCount(), 5u);

  // Another thread builds nothing that is not its own: requests without
  // data in memory wait for the main thread or their waiter.
  RunOnLoadServiceOtherThread([&] { EXPECT_EQ(table->FinishLoads(false, 10, -1), 0u); });
  EXPECT_EQ(table->GetCompletedCount(), 5u);
  EXPECT_TRUE(file->Built().empty());
  RunOnLoadServiceOtherThread([&] { EXPECT_EQ(table->FinishLoads(false, 10, s32(first + 2)), 1u); });
  EXPECT_EQ(file->Built(), std::vector<u32>{2});
  EXPECT_FALSE(Pending(first + 2));

  // A request that was built elsewhere is retired by any thread.
  auto* built = new IOR_Asset();
  built->row = first + 2;
  built->file = file;
  built->descriptor = rstest::PlainType();
  built->requestedPriority = 1;
  built->done = 1;
  table->CompleteRequest(built);
  RunOnLoadServiceOtherThread([&] { EXPECT_EQ(table->FinishLoads(false, 10, -1), 0u); });
  EXPECT_EQ(table->GetCompletedCount(), 4u);

  // One per call, blocking first, the earlier of two equal ones next.
  RunOnLoadServiceMainThread([&] {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table->FinishLoads(false, 1, -1), 1u);
  });
  EXPECT_EQ(file->Built(), (std::vector<u32>{2, 4, 1, 3, 0}));
  EXPECT_EQ(table->GetPendingCount(), 0u);
  EXPECT_EQ(table->GetCompletedCount(), 0u);
}

TEST_F(LoadService, AFailedBuildEndsThePendingStateAndKeepsTheOldObject) {
  DirectBuildFile* file = MakeFile(1, rstest::PlainType());
  void* old = GetResourceInstance(table, first, rstest::PlainType(), kRsPriority_Blocking, false, true, false);
  ASSERT_EQ(old, &file->objects[0]);

  file->failing[0] = true;
  // The reload fails: the row is no longer pending and still answers the
  // object it had.
  EXPECT_EQ(GetResourceInstance(table, first, rstest::PlainType(), kRsPriority_Blocking, true, true, false), old);
  EXPECT_FALSE(Pending(first));
  EXPECT_EQ(table->GetPendingCount(), 0u);
  EXPECT_EQ(table->GetLoadedObject(first), old);
  EXPECT_TRUE(rstest::Manager().destroyed.empty());

  // A later request starts a fresh load.
  file->failing[0] = false;
  GetResourceInstance(table, first, rstest::PlainType(), kRsPriority_Blocking, true, true, false);
  EXPECT_EQ(file->Built().size(), 3u);
}

TEST_F(LoadService, APlaceholderIsNeverAnswered) {
  MakeFile(1, rstest::PlaceholderType());
  ASSERT_NE(table->GetOrCreatePlaceholder(first, rstest::PlaceholderType(), true), nullptr);
  EXPECT_EQ(GetResourceInstance(table, first, rstest::PlaceholderType(), 100, false, false, false), nullptr);
  EXPECT_TRUE(Pending(first));
  table->FinishLoads(false, 10, s32(first));
}

RsTypeDescriptor g_reloadWhilePinnedType{"RsTestReloadPinned", "TRlp", "test: reloads while pinned", 16, kRSC_Game,
                                         0x2000, 0, kRSK_Native, &rstest::Manager()};

TEST_F(LoadService, APinnedRowIsReloadedOnlyWhenItsTypeAllowsIt) {
  struct Case {
    const char* what;
    RsTypeDescriptor* type;
    bool reloads;
  };
  const Case cases[] = {
      {"plain type", rstest::PlainType(), false},
      {"type with flag 0x2000", rstest::RegisterOnce(g_reloadWhilePinnedType), true},
  };
  for (const Case& c : cases) {
    DirectBuildFile* file = MakeFile(1, c.type);
    ASSERT_EQ(GetResourceInstance(table, first, c.type, kRsPriority_Blocking, false, true, false), &file->objects[0]);
    table->Pin(first);
    const u32 state = table->GetState(first);
    void* answer = GetResourceInstance(table, first, c.type, kRsPriority_Blocking, true, true, false);
    EXPECT_EQ(answer, c.reloads ? &file->objects[0] : nullptr) << c.what;
    EXPECT_EQ(file->Built().size(), c.reloads ? 2u : 1u) << c.what;
    if (!c.reloads) {
      EXPECT_EQ(table->GetState(first), state) << c.what;
    }
    table->Unlock(first, c.type);
  }
}

// Answers false until told otherwise.
class RefusingInitManager : public rstest::RecordingManager {
public:
  bool Initialize() override {
    ++calls;
    return ready;
  }
  bool ready = false;
  int calls = 0;
};

RefusingInitManager g_refusingInitManager;
RsTypeDescriptor g_refusingInitType{"RsTestLateInit", "TLin", "test: manager starts late", 16, kRSC_Game, 0, 0,
                                    kRSK_Native,      &g_refusingInitManager};

TEST_F(LoadService, AManagerThatRefusesToStartGivesNullAndIsAskedAgainNextTime) {
  rstest::RegisterOnce(g_refusingInitType);
  g_refusingInitType.ManagerReady.store(false);
  MakeFile(1, &g_refusingInitType);
  EXPECT_EQ(GetResourceInstance(table, first, &g_refusingInitType, 100, false, false, false), nullptr);
  EXPECT_FALSE(Pending(first));
  EXPECT_EQ(g_refusingInitManager.calls, 1);
  g_refusingInitManager.ready = true;
  GetResourceInstance(table, first, &g_refusingInitType, 100, false, false, false);
  EXPECT_TRUE(Pending(first));
  GetResourceInstance(table, first, &g_refusingInitType, 100, false, false, false);
  EXPECT_EQ(g_refusingInitManager.calls, 2);
  table->FinishLoads(false, 10, s32(first));
}

int g_loadServicePumps = 0;
int g_loadServiceStopCalls = 0;
void CountLoadServicePump() { ++g_loadServicePumps; }
bool StopOnThirdAsk() { return ++g_loadServiceStopCalls == 3; }

TEST_F(LoadService, WaitingForAllPendingLoadsCanLeaveTheLowPriorityOnesAndPumpsOnlyOnTheMainThread) {
  MakeFile(2, rstest::PlainType());
  table->MarkLoadPending(first, 30);
  ASSERT_EQ(table->GetLowPriorityPendingCount(), 1u);
  SetLoadingMessagePump(&CountLoadServicePump);
  g_loadServicePumps = 0;
  // Only a low-priority load remains: done at once.
  EXPECT_EQ(table->WaitForAllPending(false, &StopOnThirdAsk), 0u);
  EXPECT_EQ(g_loadServiceStopCalls, 0);

  // Counting it, only the stop callback ends the wait; the window is
  // pumped between the polls on the main thread only.
  g_loadServiceStopCalls = 0;
  RunOnLoadServiceOtherThread([&] { table->WaitForAllPending(true, &StopOnThirdAsk); });
  EXPECT_EQ(g_loadServiceStopCalls, 3);
  EXPECT_EQ(g_loadServicePumps, 0);
  g_loadServiceStopCalls = 0;
  RunOnLoadServiceMainThread([&] { table->WaitForAllPending(true, &StopOnThirdAsk); });
  EXPECT_EQ(g_loadServicePumps, 2);

  // A pending load at ordinary priority is waited for as well.
  table->MarkLoadPending(first + 1, 100);
  g_loadServiceStopCalls = 0;
  table->WaitForAllPending(false, &StopOnThirdAsk);
  EXPECT_EQ(g_loadServiceStopCalls, 3);
  SetLoadingMessagePump(nullptr);
  table->EndPending(first);
  table->EndPending(first + 1);
}

TEST_F(LoadService, TheOwnerUnloadsDeferredRowsBeforeItBuildsAndPinnedRowsKeepTheirReleaseMark) {
  RsTypeDescriptor* owned = rstest::OwnerThreadType();
  DirectBuildFile* file = MakeFile(3, owned);
  for (u32 i = 0; i < 2; ++i) {
    table->MarkReferenced(first + i);
    table->InstallObject(first + i, &file->objects[i]);
  }
  table->Pin(first + 1);
  // Nobody owns the type yet: both unloads wait for the owner.
  EXPECT_EQ(table->UnloadRow(first, owned, false, false, false), 0u);
  EXPECT_EQ(table->UnloadRow(first + 1, owned, false, false, false), 0u);
  GetResourceInstance(table, first + 2, owned, 100, false, false, false);
  ASSERT_EQ(table->GetDeferredUnloadCount(), 2u);
  ASSERT_EQ(table->GetConstructionQueueCount(), 1u);
  // A thread that is not the owner hands the rows back to the list.
  EXPECT_EQ(table->ServiceConstructionQueue(owned, 0, 5, false, -1), 0u);
  EXPECT_EQ(table->GetDeferredUnloadCount(), 2u);
  EXPECT_TRUE(rstest::Manager().destroyed.empty());

  bool unloadedBeforeBuild = false;
  file->onBuild = [&](u32) { unloadedBeforeBuild = !rstest::Manager().destroyed.empty(); };
  SetResourceTypeThread(owned, plat::CurrentThreadId(), 0, nullptr);
  EXPECT_EQ(table->ServiceConstructionQueue(nullptr, 1, 2, false, -1), 1u);
  SetResourceTypeThread(owned, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  EXPECT_TRUE(unloadedBeforeBuild);
  EXPECT_EQ(rstest::Manager().destroyed, std::vector<void*>{&file->objects[0]});
  EXPECT_EQ(table->GetObjectWord(first), 0u);
  // The pinned row keeps its object and stays marked for release.
  EXPECT_EQ(table->GetLoadedObject(first + 1), &file->objects[1]);
  EXPECT_NE(table->GetState(first + 1) & kRSROW_ReleasePending, 0u);
  EXPECT_EQ(table->GetLoadedObject(first + 2), &file->objects[2]);
  EXPECT_EQ(table->GetDeferredUnloadCount(), 0u);
  // The owner's build waits on the completed list to be retired.
  EXPECT_EQ(table->GetCompletedCount(), 1u);
  table->FinishLoads(false, 10, -1);
  EXPECT_EQ(table->GetCompletedCount(), 0u);
  table->Unlock(first + 1, nullptr);
}

}  // namespace
