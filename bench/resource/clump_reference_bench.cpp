// Taking and dropping the reference of a clump of 10,000 members
// (Clump::AdjustReference +1 then -1: every member's row gains and loses
// one reference under the instance table's lock), against the plain
// alternative: a loop changing 10,000 counters under one std::mutex, +1
// then -1, the lock held once around each pass (and, for scale, taken once
// per counter change). The ratio that matters is the clump's time over the
// single-hold loop's, measured in this binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "resource/clumps/clump.h"
#include "resource/clumps/clump_database.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tools/kwpack/kwpack.h"

namespace {

constexpr u32 kClumpMembers = 10000;

RsTypeDescriptor g_clumpBenchType{"BenchClumpMember", "bcm", "bench", 0, 2, 0, 0, 1, nullptr};

class ClumpBenchFile : public RsFile {
public:
  ClumpBenchFile() {
    char text[64];
    for (u32 i = 0; i < kClumpMembers; ++i) {
      std::snprintf(text, sizeof text, "bench/clump/member_%05u", i);
      m_names.emplace_back(text);
    }
    SetPath("clump_bench.pack");
  }
  const char* GetName(u32 index) override { return m_names[index].c_str(); }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_clumpBenchType; }
  u32 GetCount() override { return u32(m_names.size()); }
  const std::vector<std::string>& Names() const { return m_names; }

private:
  std::vector<std::string> m_names;
};

struct ClumpBenchSetup {
  Clump* clump = nullptr;
  std::mutex mutex;
  std::vector<u32> counters = std::vector<u32>(kClumpMembers, 0);

  ClumpBenchSetup() {
    Rs_DescriptorRegistry::Register(&g_clumpBenchType, nullptr, nullptr, nullptr);
    // One table per program: share it with the other benchmarks.
    if (Rs_InstanceMgr::Get() == nullptr) (new Rs_InstanceMgr())->Reset();
    auto* file = new ClumpBenchFile();
    RsFile::EnsureRegistered(file);
    MountResourceFile(file);
    kwpack::ClumpInput input;
    input.name = "Bench";
    for (const std::string& name : file->Names()) input.members.emplace_back(name, "BenchClumpMember");
    const std::vector<u8> bytes = kwpack::BuildClumpDatabase({input});
    ClumpDatabase::LoadBytes(bytes.data(), u32(bytes.size()), "bench.Clumps");
    clump = Clump::CreateByName("Bench");
  }
};

ClumpBenchSetup& ClumpBench() {
  static ClumpBenchSetup setup;
  return setup;
}

void BM_ClumpAdjustReference(benchmark::State& state) {
  ClumpBenchSetup& setup = ClumpBench();
  u32 released = 0;
  for (auto _ : state) {
    Clump::AdjustReference(1, setup.clump);
    released += Clump::AdjustReference(-1, setup.clump);
  }
  benchmark::DoNotOptimize(released);
  state.counters["members"] = double(setup.clump != nullptr ? setup.clump->GetMemberCount() : 0);
  state.counters["released/iteration"] = double(released) / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_ClumpAdjustReference);

void BM_MutexCounterLoop(benchmark::State& state) {
  ClumpBenchSetup& setup = ClumpBench();
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(setup.mutex);
      for (u32& counter : setup.counters) counter += 1;
    }
    benchmark::ClobberMemory();
    {
      std::lock_guard<std::mutex> lock(setup.mutex);
      for (u32& counter : setup.counters) counter -= 1;
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MutexCounterLoop);

void BM_MutexPerCounterChange(benchmark::State& state) {
  ClumpBenchSetup& setup = ClumpBench();
  for (auto _ : state) {
    for (u32& counter : setup.counters) {
      std::lock_guard<std::mutex> lock(setup.mutex);
      counter += 1;
    }
    for (u32& counter : setup.counters) {
      std::lock_guard<std::mutex> lock(setup.mutex);
      counter -= 1;
    }
  }
}
BENCHMARK(BM_MutexPerCounterChange);

}  // namespace
