// The private memory facilities against what they replace, each pair timed
// in the same benchmark in alternating batches so the ratio is fair:
// - BlockPool Alloc/Free of 64-byte blocks against MemAlloc/MemFree of the
//   same size, a particle frame's worth (64) at a time, on 1 and 8 threads.
//   "ratio" is MemAlloc time over pool time; the pool must win at 1 thread.
// - LockedHeap without its lock against the C library's malloc, requests of
//   16 to 1,024 bytes in mixed patterns (see MakeHeapBenchScript), each
//   replayed from an empty heap, and the random one also in its steady
//   state. "ratio" is heap time over malloc time; the aim is to stay
//   within 2. The steady random pattern is the binned design's worst case:
//   every request walks a tree bin whose nodes are scattered free chunks.
// - RangeAllocator::Defragment over 10,000 movable blocks: the cost of one
//   frame step, and of a full pass from a fragmented area.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/memory/block_pool.h"
#include "core/memory/memory.h"
#include "core/memory/private_heap.h"
#include "core/memory/range_allocator.h"

namespace {

using BenchClock = std::chrono::steady_clock;

double NanosSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::nano>(BenchClock::now() - start).count();
}

// --- BlockPool against MemAlloc -------------------------------------------

constexpr u32 kBenchBlockSize = 64;
constexpr int kBenchBatch = 64;
BlockPool g_benchPool;

void BM_BlockPoolVsMemAlloc(benchmark::State& state) {
  if (state.thread_index() == 0) {
    u32 count = 64 * 1024;
    void* range = MemAlloc(size_t(count) * kBenchBlockSize, 16, kMEMTAG_Particle);
    g_benchPool.Setup(range, count, kBenchBlockSize, 16, kMEMTAG_Particle, true, false);
  }
  void* held[kBenchBatch];
  double poolNs = 0, memNs = 0;
  for (auto _ : state) {
    BenchClock::time_point start = BenchClock::now();
    for (void*& p : held) p = g_benchPool.Alloc();
    for (void* p : held) g_benchPool.Free(p);
    poolNs += NanosSince(start);

    start = BenchClock::now();
    for (void*& p : held) p = MemAlloc(kBenchBlockSize, 16, kMEMTAG_Particle);
    for (void* p : held) MemFree(p);
    memNs += NanosSince(start);
    benchmark::DoNotOptimize(held);
  }
  double ops = double(state.iterations()) * kBenchBatch;
  state.counters["pool_ns"] = benchmark::Counter(poolNs / ops, benchmark::Counter::kAvgThreads);
  state.counters["memalloc_ns"] = benchmark::Counter(memNs / ops, benchmark::Counter::kAvgThreads);
  state.counters["ratio"] = benchmark::Counter(memNs / poolNs, benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) g_benchPool.Reset();
}
BENCHMARK(BM_BlockPoolVsMemAlloc)->Threads(1)->Threads(8)->UseRealTime();

// --- LockedHeap against malloc ----------------------------------------------

// A replayable script of allocations: each step frees a slot (or none) and
// then fills a slot (or none). Both allocators replay the same script from
// empty to empty.
struct HeapBenchStep {
  s32 freeSlot;
  s32 allocSlot;
  u32 size;
};

u32 MixedBenchSize(std::mt19937& rng) {
  // Mostly small, some up to 1 KB, as a script state asks.
  return rng() % 8 < 5 ? 16 + rng() % 112 : 16 + rng() % 1009;
}

constexpr int kBenchSlots = 512;

// Pattern 0, "script": most blocks die young, in roughly the reverse order
// of their birth (temporaries on a stack of 64), while a set of 256
// long-lived blocks is replaced at random now and then.
// Pattern 1, "random": 512 live blocks, each step replaces one at random;
// nothing dies young, the bins fragment as much as they can.
std::vector<HeapBenchStep> MakeHeapBenchScript(int pattern) {
  std::mt19937 rng(7);
  std::vector<HeapBenchStep> steps;
  std::vector<bool> live(kBenchSlots, false);
  auto step = [&](s32 freeSlot, s32 allocSlot) {
    if (freeSlot >= 0) live[size_t(freeSlot)] = false;
    u32 size = 0;
    if (allocSlot >= 0) {
      live[size_t(allocSlot)] = true;
      size = MixedBenchSize(rng);
    }
    steps.push_back({freeSlot, allocSlot, size});
  };
  if (pattern == 0) {
    int young = 0;  // slots 0..63 in use as a stack
    for (int i = 0; i < 8192; ++i) {
      u32 r = rng() % 10;
      if (r < 5 || r == 9) {
        if (young < 64)
          step(-1, young++);
        else
          step(--young, -1);
      } else if (r < 8) {
        if (young > 0) step(--young, -1);
      } else {
        s32 slot = s32(64 + rng() % 256);
        step(live[size_t(slot)] ? slot : -1, slot);
      }
    }
  } else {
    for (s32 slot = 0; slot < kBenchSlots; ++slot) step(-1, slot);
    for (int i = 0; i < 4096; ++i) {
      s32 slot = s32(rng() % kBenchSlots);
      step(slot, slot);
    }
  }
  for (s32 slot = 0; slot < kBenchSlots; ++slot)
    if (live[size_t(slot)]) step(slot, -1);
  return steps;
}

template <class AllocFn, class FreeFn>
double ReplayHeapBenchScript(const std::vector<HeapBenchStep>& steps, AllocFn alloc, FreeFn free) {
  void* slots[kBenchSlots];
  BenchClock::time_point start = BenchClock::now();
  for (const HeapBenchStep& s : steps) {
    if (s.freeSlot >= 0) free(slots[s.freeSlot]);
    if (s.allocSlot >= 0) {
      slots[s.allocSlot] = alloc(s.size);
      static_cast<volatile u8*>(slots[s.allocSlot])[0] = u8(s.size);
    }
  }
  return NanosSince(start);
}

// Pattern 1 replayed without the fill and the final frees, on a window that
// stays live across iterations: the bins' steady state after millions of
// random replacements.
void BM_LockedHeapVsMallocSteady(benchmark::State& state) {
  std::vector<HeapBenchStep> script = MakeHeapBenchScript(1);
  std::vector<HeapBenchStep> fill(script.begin(), script.begin() + kBenchSlots);
  std::vector<HeapBenchStep> replace(script.begin() + kBenchSlots,
                                     script.end() - kBenchSlots);
  LockedHeap heap;
  heap.Init(PrivateHeap::Create(1 << 20, kMEMTAG_Lua), 0);  // no lock
  void* heapSlots[kBenchSlots];
  void* mallocSlots[kBenchSlots];
  for (const HeapBenchStep& s : fill) {
    heapSlots[s.allocSlot] = LockedHeap::Alloc(&heap, nullptr, s.size);
    mallocSlots[s.allocSlot] = std::malloc(s.size);
  }
  double heapNs = 0, mallocNs = 0;
  for (auto _ : state) {
    BenchClock::time_point start = BenchClock::now();
    for (const HeapBenchStep& s : replace) {
      LockedHeap::Free(&heap, heapSlots[s.freeSlot]);
      heapSlots[s.allocSlot] = LockedHeap::Alloc(&heap, nullptr, s.size);
    }
    heapNs += NanosSince(start);
    start = BenchClock::now();
    for (const HeapBenchStep& s : replace) {
      std::free(mallocSlots[s.freeSlot]);
      mallocSlots[s.allocSlot] = std::malloc(s.size);
    }
    mallocNs += NanosSince(start);
  }
  for (int i = 0; i < kBenchSlots; ++i) {
    LockedHeap::Free(&heap, heapSlots[i]);
    std::free(mallocSlots[i]);
  }
  PrivateHeap::Destroy(heap.heap);
  heap.Shutdown();
  double ops = double(state.iterations()) * double(replace.size());
  state.counters["heap_ns"] = heapNs / ops;
  state.counters["malloc_ns"] = mallocNs / ops;
  state.counters["ratio"] = heapNs / mallocNs;
}
BENCHMARK(BM_LockedHeapVsMallocSteady);

void BM_LockedHeapVsMalloc(benchmark::State& state) {
  std::vector<HeapBenchStep> steps = MakeHeapBenchScript(int(state.range(0)));
  LockedHeap heap;
  heap.Init(PrivateHeap::Create(1 << 20, kMEMTAG_Lua), 0);  // no lock
  double heapNs = 0, mallocNs = 0;
  for (auto _ : state) {
    heapNs += ReplayHeapBenchScript(
        steps, [&](size_t n) { return LockedHeap::Alloc(&heap, nullptr, n); },
        [&](void* p) { LockedHeap::Free(&heap, p); });
    mallocNs += ReplayHeapBenchScript(
        steps, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
  }
  PrivateHeap::Destroy(heap.heap);
  heap.Shutdown();
  double ops = double(state.iterations()) * double(steps.size());
  state.SetLabel(state.range(0) == 0 ? "script" : "random");
  state.counters["heap_ns"] = heapNs / ops;
  state.counters["malloc_ns"] = mallocNs / ops;
  state.counters["ratio"] = heapNs / mallocNs;
}
BENCHMARK(BM_LockedHeapVsMalloc)->Arg(0)->Arg(1);

// --- Defragment over 10,000 blocks -------------------------------------------

void BenchMoveNothing(u64, u64, void*) {}

constexpr int kBenchBlocks = 10000;

// 10,000 movable blocks of 4 to 64 KB (aligned to 256) packed into an area
// with room for a few more, then every third one freed.
RangeAllocator* MakeFragmentedArea() {
  std::mt19937 rng(3);
  std::vector<u64> sizes(kBenchBlocks);
  u64 total = 0;
  for (u64& s : sizes) {
    s = (4096 + rng() % 61440) & ~u64(255);
    total += s;
  }
  auto* allocator = new RangeAllocator(0, (total + total / 8) & ~u64(255), 256, kMEMTAG_Texture, 4);
  std::vector<u64> addresses;
  for (u64 s : sizes) {
    u64 address;
    if (!allocator->Allocate(s, 256, &address)) break;
    allocator->SetRelocation(address, BenchMoveNothing, allocator);
    addresses.push_back(address);
  }
  for (size_t i = 0; i < addresses.size(); i += 3) allocator->Free(addresses[i]);
  return allocator;
}

void BM_DefragmentFrameStep(benchmark::State& state) {
  RangeAllocator* allocator = MakeFragmentedArea();
  u32 stamp = 100;  // past the stamps the blocks were placed with
  u64 moved = 0;
  u64 idle = 0;
  u32 idleRun = 0;
  for (auto _ : state) {
    u64 bytes = allocator->Defragment(false, nullptr, ++stamp);
    moved += bytes;
    idle += bytes == 0;
    idleRun = bytes ? 0 : idleRun + 1;
    if (idleRun == 16) {
      // Compacted as far as frame steps go: start over fragmented.
      idleRun = 0;
      state.PauseTiming();
      delete allocator;
      allocator = MakeFragmentedArea();
      state.ResumeTiming();
    }
  }
  delete allocator;
  state.counters["bytes_moved_per_step"] = double(moved) / double(state.iterations());
  state.counters["idle_steps"] = double(idle) / double(state.iterations());
}
BENCHMARK(BM_DefragmentFrameStep)->Unit(benchmark::kMicrosecond);

void BM_DefragmentFullPass(benchmark::State& state) {
  u64 moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RangeAllocator* allocator = MakeFragmentedArea();
    state.ResumeTiming();
    moved += allocator->Defragment(true, nullptr, 100);
    state.PauseTiming();
    delete allocator;
    state.ResumeTiming();
  }
  state.counters["bytes_moved"] = double(moved) / double(state.iterations());
}
BENCHMARK(BM_DefragmentFullPass)->Unit(benchmark::kMillisecond);

}  // namespace
