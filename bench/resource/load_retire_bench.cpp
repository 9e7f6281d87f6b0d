// Retiring one finished load among 5,000 on the completed list, as the
// main thread does each frame: FinishLoads(no wait, 1) scans the list for
// the highest priority (ties: the earlier), builds that request and frees
// it; a new request takes its place so the list stays at 5,000. Compared
// against a plain loop doing the same selection over a std::vector under a
// std::mutex, with the same allocation of one request per round. The
// ratio that matters is ours over the loop's, measured in this binary.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "core/threads/thread.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/io_requests.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr u32 kRetireListSize = 5000;

RsTypeDescriptor g_retireBenchType{"BenchRetire", "brt", "bench: retire", 0, 1, 0, 0, 1, nullptr};

// Rows whose objects "build" at once, so that only the picking and the
// bookkeeping are measured.
class RetireBenchFile : public RsFile {
public:
  RetireBenchFile() { SetPath("retire.pack"); }
  const char* GetName(u32) override { return "r"; }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_retireBenchType; }
  u32 GetCount() override { return kRetireListSize; }
  bool Munge(u32, const RsTypeDescriptor*) override { return true; }
};

// Priorities spread over the level table, repeating so that ties occur.
u32 RetireBenchPriority(u32 i) {
  static const u32 kLevels[] = {10, 100, 500, 100, 10, 1000, 100};
  return kLevels[i % 7];
}

struct RetireBench {
  Rs_InstanceMgr* table = nullptr;
  RetireBenchFile* file = nullptr;
  u32 next = 0;

  RetireBench() {
    // Only the main thread takes requests that hold no data.
    Thread::InitMainThread();
    Rs_DescriptorRegistry::Register(&g_retireBenchType, nullptr, nullptr, nullptr);
    table = Rs_InstanceMgr::Get();
    if (table == nullptr) {
      table = new Rs_InstanceMgr();
      table->Reset();
    }
    file = new RetireBenchFile();
    RsFile::EnsureRegistered(file);
    for (u32 i = 0; i < kRetireListSize; ++i) Add();
  }
  void Add() {
    auto* request = new IOR_Asset();
    request->row = file->GetFirstRow() + next % kRetireListSize;
    request->file = file;
    request->descriptor = &g_retireBenchType;
    request->requestedPriority = RetireBenchPriority(next);
    ++next;
    table->CompleteRequest(request);
  }
};

RetireBench& RetireSetup() {
  static RetireBench bench;
  return bench;
}

void BM_FinishLoadsAmong5000(benchmark::State& state) {
  RetireBench& b = RetireSetup();
  u64 built = 0;
  for (auto _ : state) {
    built += b.table->FinishLoads(false, 1, -1);
    b.Add();
  }
  state.counters["list"] = double(b.table->GetCompletedCount());
  state.counters["built/round"] = double(built) / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_FinishLoadsAmong5000);

void BM_PlainLoopAmong5000(benchmark::State& state) {
  std::mutex lock;
  std::vector<IOR_Asset*> list;
  auto make = [](u32 i) {
    auto* request = new IOR_Asset();
    request->requestedPriority = RetireBenchPriority(i);
    return request;
  };
  u32 next = 0;
  for (; next < kRetireListSize; ++next) list.push_back(make(next));
  const bool anyQualifies = true;  // the main thread's rule
  for (auto _ : state) {
    IOR_Asset* picked = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      size_t chosen = list.size();
      for (size_t i = 0; i < list.size(); ++i) {
        const IOR_Asset* candidate = list[i];
        if (!(candidate->done || candidate->HasBuffers() || anyQualifies)) continue;
        if (chosen == list.size() || candidate->requestedPriority > list[chosen]->requestedPriority) chosen = i;
      }
      if (chosen != list.size()) {
        picked = list[chosen];
        list[chosen] = list.back();
        list.pop_back();
      }
    }
    benchmark::DoNotOptimize(picked);
    delete picked;
    std::lock_guard<std::mutex> hold(lock);
    list.push_back(make(next++));
  }
  state.counters["list"] = double(list.size());
  for (IOR_Asset* request : list) delete request;
}
BENCHMARK(BM_PlainLoopAmong5000);

}  // namespace
