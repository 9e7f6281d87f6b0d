// Interning a material list that is already in the table (the cost of
// binding a level of detail whose texture set exists), from one thread
// and from eight, against a mutex-guarded std::unordered_set of the same
// lists. The aim is a ratio of at most 1 on one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/core/paired_bench.h"
#include "render/scene/texture_set.h"

namespace {

constexpr int kLists = 256;
constexpr int kListLength = 6;
constexpr int kRounds = 2000;

std::vector<std::vector<s32>> MakeLists() {
  std::vector<std::vector<s32>> lists(kLists);
  for (int i = 0; i < kLists; ++i)
    for (int k = 0; k < kListLength; ++k) lists[size_t(i)].push_back(s32(((i * 7 + k * 131) << 4) | 1));
  return lists;
}

struct ListHash {
  size_t operator()(const std::vector<s32>& list) const {
    return TextureSet::HashList(list.data(), u32(list.size()));
  }
};
struct ListEqual {
  bool operator()(const std::vector<s32>& a, const std::vector<s32>& b) const {
    return TextureSet::SameList(a.data(), u32(a.size()), b.data(), u32(b.size()));
  }
};

// The baseline: the same lookups in a standard set under one mutex, with
// a reference count beside each list.
struct StandardTable {
  std::mutex lock;
  std::unordered_set<std::vector<s32>, ListHash, ListEqual> lists;
  std::atomic<s32> references{0};
  const std::vector<s32>* Intern(const std::vector<s32>& list) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = lists.find(list);
    if (found == lists.end()) found = lists.insert(list).first;
    references.fetch_add(1, std::memory_order_relaxed);
    return &*found;
  }
};

template <class Work>
void OnThreads(int threads, Work work) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back([&work, t] { work(t); });
  for (std::thread& thread : running) thread.join();
}

void BM_TextureSetInternExisting(benchmark::State& state) {
  const int threads = int(state.range(0));
  TextureSet::InitTable();
  const std::vector<std::vector<s32>> lists = MakeLists();
  std::vector<TextureSet*> held;
  StandardTable standard;
  for (const std::vector<s32>& list : lists) {
    held.push_back(TextureSet::Intern(list.data(), u32(list.size())));
    standard.Intern(list);
  }
  RunPairedBenchmark(
      state, double(threads) * kRounds,
      [&] {
        OnThreads(threads, [&lists](int t) {
          for (int r = 0; r < kRounds; ++r) {
            const std::vector<s32>& list = lists[size_t((r * 13 + t * 29) % kLists)];
            TextureSet::Intern(list.data(), u32(list.size()))->Drop();
          }
        });
      },
      [&] {
        OnThreads(threads, [&lists, &standard](int t) {
          for (int r = 0; r < kRounds; ++r) standard.Intern(lists[size_t((r * 13 + t * 29) % kLists)]);
        });
      });
  for (TextureSet* set : held) set->Drop();
  TextureSet::Purge();
}
BENCHMARK(BM_TextureSetInternExisting)->Arg(1)->Arg(8)->UseManualTime()->Iterations(50);

}  // namespace
