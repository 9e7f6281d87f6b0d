#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/memory/memory.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/io/io_test_support.h"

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
    if (size > 0) segment.Read(object->bytes.data(), u32(size));
    return object;
  }
  void DestroyObject(const RsTypeDescriptor*, void* object) override { delete static_cast<LoadedBytes*>(object); }
  std::atomic<u32> builder{0};
};

CopyingManager& LoadingTestManager() {
  static CopyingManager manager;
  return manager;
}

RsTypeDescriptor g_loadPlainType{"LoadTestPlain", "LTp", "load test: plain", 16, kRSC_Game, 0x100, 0,
                                 kRSK_Native, &LoadingTestManager()};
RsTypeDescriptor g_loadThreadType{"LoadTestThread", "LTt", "load test: resource thread", 16, kRSC_Game, 0x120, 0,
                                  kRSK_Native, &LoadingTestManager()};
RsTypeDescriptor g_loadOwnerType{"LoadTestOwner", "LTo", "load test: owner thread", 16, kRSC_Render, 0x180, 0,
                                 kRSK_Native, &LoadingTestManager()};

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
    // Finished reads go to the table, as in the program.
    table->SetIoMgr(io);
    io->Start();
  }
  void TearDown() override {
    table->StopResourceThread();
    io->Stop();
    iotest::IoTest::TearDown();
  }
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
  ASSERT_NE(table->GetResourceThreadId(), 0u);
  EXPECT_EQ(GetResourceInstance(table, row, &g_loadThreadType, kRsPriority_Default, false, false, false), nullptr);
  EXPECT_NE(table->GetState(row) & kRSROW_Pending, 0u);
  table->WaitForAllPending(true, nullptr);
  EXPECT_EQ(Bytes(row), iotest::PatternBytes(4000, 4));
  EXPECT_EQ(LoadingTestManager().builder.load(), table->GetResourceThreadId());
  // The request the resource thread built is retired by a servicing call.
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
  for (int i = 0; i < 1000 && table->GetConstructionQueueCount() < 2; ++i) plat::SleepMs(2);
  ASSERT_EQ(table->GetConstructionQueueCount(), 2u);
  // Nobody owns the type: servicing builds nothing.
  EXPECT_EQ(table->ServiceConstructionQueue(nullptr, 10, 10, false, -1), 0u);
  EXPECT_EQ(table->FinishLoads(false, 10, -1), 0u);

  plat::SemaphoreHandle wake = plat::CreateSemaphore(0, 100);
  SetResourceTypeThread(&g_loadOwnerType, plat::CurrentThreadId(), 0, &wake);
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
  SetResourceTypeThread(&g_loadOwnerType, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  plat::DestroySemaphore(wake);
}

TEST_F(Loading, StoppingTheResourceThreadLeavesNothingInItsQueue) {
  table->StartResourceThread();
  table->StopResourceThread();
  EXPECT_FALSE(table->IsResourceThreadRunning());
  EXPECT_EQ(table->GetResourceThreadQueueCount(), 0u);
}

}  // namespace
