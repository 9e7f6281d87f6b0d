// A resource built on the resource thread that fetches another one with the
// blocking priority while that one's finished read waits in the same
// thread's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/thread.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/io/io_test_support.h"

namespace {

struct NestedLoadObject {
  std::string bytes;
  void* fetched = nullptr;
};

// The outer entry ("outer" bytes) waits for the gate, then fetches the
// inner row blocking; every other entry is a plain copy.
class NestingLoadManager : public RsManager {
public:
  void* Load(const RsTypeDescriptor* descriptor, const u8*, MemFile& segment) override {
    auto* object = new NestedLoadObject();
    const s64 size = segment.GetSize();
    object->bytes.resize(size_t(size));
    if (size > 0) segment.Read(object->bytes.data(), u32(size));
    if (object->bytes == "outer") {
      started.store(true);
      while (!gate.load()) plat::SleepMs(1);
      object->fetched = GetResourceInstance(table, innerRow, descriptor, kRsPriority_Blocking, false, true, false);
    }
    return object;
  }
  void DestroyObject(const RsTypeDescriptor*, void* object) override { delete static_cast<NestedLoadObject*>(object); }

  Rs_InstanceMgr* table = nullptr;
  u32 innerRow = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> gate{false};
};

NestingLoadManager& NestedLoadManager() {
  static NestingLoadManager manager;
  return manager;
}

RsTypeDescriptor g_nestedLoadType{"NestedLoadThread", "NLt", "nested load test", 16, kRSC_Game, 0x120, 0,
                                  kRSK_Native, &NestedLoadManager()};

std::chrono::steady_clock::time_point g_nestedLoadDeadline;
bool NestedLoadTimedOut() { return std::chrono::steady_clock::now() > g_nestedLoadDeadline; }

class NestedLoad : public iotest::IoTest {
protected:
  void SetUp() override {
    iotest::IoTest::SetUp();
    if (g_nestedLoadType.TypeIndex == kRsNoType)
      Rs_DescriptorRegistry::Register(&g_nestedLoadType, nullptr, nullptr, nullptr);
    table->SetIoMgr(io);
    io->Start();
  }
  void TearDown() override {
    table->StopResourceThread();
    io->Stop();
    iotest::IoTest::TearDown();
  }
};

}  // namespace

TEST_F(NestedLoad, ABlockingFetchOnTheResourceThreadServesARequestQueuedBehindIt) {
  iotest::DataFileBuilder data;
  data.Add("outer", &g_nestedLoadType, "outer", 1);
  data.Add("inner", &g_nestedLoadType, "inner", 1);
  data.Write(Path("nested.dat"));
  const u32 first = AddFile(Path("nested.dat"), data.entries)->GetFirstRow();
  NestingLoadManager& manager = NestedLoadManager();
  manager.table = table;
  manager.innerRow = first + 1;
  table->StartResourceThread();

  GetResourceInstance(table, first, &g_nestedLoadType, kRsPriority_Default, false, false, false);
  while (!manager.started.load()) plat::SleepMs(1);
  // The inner read finishes into the resource thread's queue while the
  // thread is busy with the outer build.
  GetResourceInstance(table, first + 1, &g_nestedLoadType, kRsPriority_Default, false, false, false);
  for (int i = 0; i < 5000 && table->GetResourceThreadQueueCount() == 0; ++i) plat::SleepMs(1);
  ASSERT_EQ(table->GetResourceThreadQueueCount(), 1u);
  manager.gate.store(true);

  g_nestedLoadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  table->WaitForAllPending(true, &NestedLoadTimedOut);
  ASSERT_FALSE(NestedLoadTimedOut());
  auto* outer = static_cast<NestedLoadObject*>(table->GetLoadedObject(first));
  auto* inner = static_cast<NestedLoadObject*>(table->GetLoadedObject(first + 1));
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->fetched, inner);
  EXPECT_EQ(inner->bytes, "inner");
  // The thread still serves its queue afterwards.
  EXPECT_TRUE(table->IsResourceThreadRunning());
  table->FinishLoads(false, 10, -1);
}
