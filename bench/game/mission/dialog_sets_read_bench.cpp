// Reading a stored DialogSets of 2,000 lines (100 sets of 20 lines, each
// line with a code, an owner and a pause, as a character's full dialogue
// resource holds them) from memory, against a memcpy of the same bytes in
// the same iteration: the read's MB/s and the ratio to the copy. Reading
// interns every name and line code (found, after the first pass), sizes the
// table and the line arrays exactly and frees the object again, so the
// ratio says how much the form's field-by-field reading costs over moving
// the bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "game/mission/dialog/dialog_set.h"

namespace {

constexpr u32 kBenchDialogSets = 100;
constexpr u32 kBenchLinesPerSet = 20;

const std::vector<u8>& StoredBenchDialogSets() {
  static const std::vector<u8> bytes = [] {
    RegisterDialogSetTypes();
    DialogSets sets;
    char text[64];
    for (u32 s = 0; s < kBenchDialogSets; ++s) {
      DialogSet set;
      set.PostLinePauseRange = {0.5f, 1.5f};
      set.SetReadSequentially((s & 1) != 0);
      for (u32 l = 0; l < kBenchLinesPerSet; ++l) {
        DialogLine line;
        std::snprintf(text, sizeof text, "BENCH_SET%03u_LINE%02u", s, l);
        line.Line = LineCode::Intern(text);
        line.OwnerProtoName = Name::Intern(l % 4 == 0 ? "NPC_Penhallow" : "");
        line.Weight = u8(1 + l % 3);
        line.PreLinePause = l % 5 == 0 ? 0.25f : -1.0f;
        set.Lines.PushBack(line);
      }
      std::snprintf(text, sizeof text, "BenchSet%03u", s);
      sets.Sets.Set(Name::Intern(text), set);
    }
    Array<u8> out;
    WriteDialogSets(sets, out, false, nullptr);
    return std::vector<u8>(out.begin(), out.end());
  }();
  return bytes;
}

void BM_DialogSetsReadVersusMemcpy(benchmark::State& state) {
  const std::vector<u8>& bytes = StoredBenchDialogSets();
  std::vector<u8> copy(bytes.size());
  u32 lines = 0;
  RunPairedBenchmark(
      state, 1.0,
      [&] {
        DialogSets* sets = ReadDialogSets(bytes.data(), u32(bytes.size()), false, nullptr);
        if (sets == nullptr) std::abort();
        lines = sets->Sets.Count() * kBenchLinesPerSet;
        DestroyDialogSets(sets);
      },
      [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
      });
  if (lines != kBenchDialogSets * kBenchLinesPerSet) state.SkipWithError("the stored sets did not read back whole");
  const double megabytes = double(bytes.size()) / 1e6;
  state.counters["bytes"] = double(bytes.size());
  state.counters["read_MBps"] = megabytes / (state.counters["ours_ns"] * 1e-9);
  state.counters["memcpy_MBps"] = megabytes / (state.counters["base_ns"] * 1e-9);
}
BENCHMARK(BM_DialogSetsReadVersusMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
