// Times two ways of doing the same work alternately inside one benchmark, so
// both see the same machine state, and reports the ratio.
//
// Each iteration runs `ours` and `baseline` once each (their order swaps
// every iteration) and times both with the steady clock; the benchmark's own
// time is that of `ours` (register it with UseManualTime). Counters:
// ours_ns and base_ns per item, and ratio = ours / baseline (below 1: ours
// is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

template <class Ours, class Baseline>
void RunPairedBenchmark(benchmark::State& state, double itemsPerRun, Ours&& ours, Baseline&& baseline) {
  using Clock = std::chrono::steady_clock;
  double oursNs = 0, baselineNs = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (oursFirst)
      ours();
    else
      baseline();
    const auto t1 = Clock::now();
    if (oursFirst)
      baseline();
    else
      ours();
    const auto t2 = Clock::now();
    const double first = std::chrono::duration<double, std::nano>(t1 - t0).count();
    const double second = std::chrono::duration<double, std::nano>(t2 - t1).count();
    const double oursNow = oursFirst ? first : second;
    oursNs += oursNow;
    baselineNs += oursFirst ? second : first;
    state.SetIterationTime(oursNow * 1e-9);
    oursFirst = !oursFirst;
  }
  const double items = static_cast<double>(state.iterations()) * itemsPerRun;
  state.counters["ours_ns"] = oursNs / items;
  state.counters["base_ns"] = baselineNs / items;
  state.counters["ratio"] = baselineNs > 0 ? oursNs / baselineNs : 0;
}
