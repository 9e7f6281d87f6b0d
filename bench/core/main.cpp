// The core benchmarks' entry point: runs every benchmark as usual, then
// prints the ratios that the foundation is held to, each between two
// benchmarks of this run (medians when run with repetitions), so that the
// machine's speed and load cancel out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#if defined(KW_BENCH_ABSL)
#include "absl/synchronization/mutex.h"
#endif

namespace {

struct Measured {
  double nsPerItem = 0;
  bool fromMedian = false;
};

// Keeps each run's cost per item: the "ns_per_task" counter where there is
// one, else the real time of one iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, Measured> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate;
      if (median && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      Measured& m = results[name];
      if (m.fromMedian && !median) continue;
      auto counter = run.counters.find("ns_per_task");
      // The counter is an inverted rate: seconds per task.
      m.nsPerItem = counter != run.counters.end()
                        ? double(counter->second) * 1e9
                        : run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
      m.fromMedian = median;
    }
  }
};

struct RatioRow {
  const char* label;
  const char* ours;
  const char* theirs;
  const char* goal;
};

// The goal table: ours / theirs, per item.
const RatioRow kRows[] = {
    {"pool, single submits, 8 workers", "BM_PoolSubmitSingly/8/real_time", "BM_TbbTaskGroupSubmitSingly/8/real_time",
     "<= 300 ns and <= 1.5"},
    {"pool, single submits, helping wait, 8 workers", "BM_PoolSubmitSinglyHelping/8/real_time",
     "BM_TbbTaskGroupSubmitSingly/8/real_time", "-"},
    {"pool, single submits, 8 workers, arena enqueue", "BM_PoolSubmitSingly/8/real_time",
     "BM_TbbArenaEnqueueSingly/8/real_time", "-"},
    {"pool, wave of 64 then wait, 8 workers", "BM_PoolFrameWaveOf64/8/real_time",
     "BM_TbbTaskGroupWaveOf64/8/real_time", "<= 300 ns and <= 1.5"},
    {"intern existing, 1 thread, shared names", "BM_NameInternExisting/real_time/threads:1",
     "BM_AbslSetInternExisting/real_time/threads:1", "<= 1.5"},
    {"intern existing, 1 thread, shared names, std", "BM_NameInternExisting/real_time/threads:1",
     "BM_MutexSetInternExisting/real_time/threads:1", "< 1"},
    {"intern existing, 8 threads, shared names", "BM_NameInternExisting/real_time/threads:8",
     "BM_AbslSetInternExisting/real_time/threads:8", "-"},
    {"intern existing, 8 threads, own names", "BM_NameInternExistingPerThread/real_time/threads:8",
     "BM_AbslSetInternExistingPerThread/real_time/threads:8", "-"},
    {"table u32 find miss, 100k", "BM_TableFindMiss<EngineTable>/100000", "BM_TableFindMiss<AbslTable>/100000",
     "<= 1.5"},
    {"table u32 find miss, 1M", "BM_TableFindMiss<EngineTable>/1000000", "BM_TableFindMiss<AbslTable>/1000000",
     "<= 1.5"},
    {"table u32 find hit, 100k", "BM_TableFindHit<EngineTable>/100000", "BM_TableFindHit<AbslTable>/100000", "-"},
    {"table u32 find hit, 1M", "BM_TableFindHit<EngineTable>/1000000", "BM_TableFindHit<AbslTable>/1000000", "-"},
    {"table u32 insert + erase, 100k", "BM_TableInsertErase<EngineTable>/100000",
     "BM_TableInsertErase<AbslTable>/100000", "-"},
};

void PrintRatios(const std::map<std::string, Measured>& results) {
  std::printf("\n%-48s %12s %12s %8s  %s\n", "case", "ours ns", "anchor ns", "ratio", "goal");
  for (const RatioRow& row : kRows) {
    auto a = results.find(row.ours);
    auto b = results.find(row.theirs);
    if (a == results.end() || b == results.end() || b->second.nsPerItem <= 0) continue;
    std::printf("%-48s %12.1f %12.1f %8.2f  %s\n", row.label, a->second.nsPerItem, b->second.nsPerItem,
                a->second.nsPerItem / b->second.nsPerItem, row.goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(KW_BENCH_ABSL)
  // Debian's Abseil keeps the debug lock-order graph on, which doubles the
  // cost of its mutex: measure the mutex as a release build has it.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.results);
  benchmark::Shutdown();
  return 0;
}
