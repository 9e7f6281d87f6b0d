// Name interning, equality and ordering against the obvious alternative: a
// std::unordered_set<std::string> behind a std::mutex (interning) and
// std::string comparisons (equality, ordering). The ratio that matters is
// interning an existing name from 8 threads: the lock-free bucket probe
// must beat the mutex-guarded set.
//
// With Abseil installed, a second anchor: absl::node_hash_set<std::string>
// behind an absl::Mutex, the set a game programmer would pick for speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/text/name.h"

#if defined(KW_BENCH_ABSL)
#include "absl/container/node_hash_set.h"
#include "absl/synchronization/mutex.h"
#endif

namespace {

constexpr int kTextCount = 1024;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    char text[64];
    for (int i = 0; i < kTextCount; ++i) {
      std::snprintf(text, sizeof text, "Prototype/Attribute_%d_name", i);
      out.emplace_back(text);
    }
    return out;
  }();
  return texts;
}

// Every text stays interned for the whole run.
const std::vector<Name>& Interned() {
  static const std::vector<Name> names = [] {
    std::vector<Name> out;
    for (const std::string& t : Texts()) out.push_back(Name::Intern(t.c_str(), u32(t.size()), kNAME_Copy));
    return out;
  }();
  return names;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct ReferenceTable {
  std::mutex lock;
  std::unordered_set<std::string, TextHash, std::equal_to<>> set;
  const std::string* Intern(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = set.find(text);
    if (it == set.end()) it = set.emplace(text).first;
    return &*it;
  }
};

// A reference table holding every text, made once and kept.
template <class Table>
Table& FilledTable() {
  static Table* table = [] {
    auto* t = new Table();
    for (const std::string& s : Texts()) t->Intern(s);
    return t;
  }();
  return *table;
}

// A reference table interning existing texts: every thread walks all texts.
template <class Table>
void InternExistingIn(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  Table& table = FilledTable<Table>();
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    const std::string& t = texts[i++ & (kTextCount - 1)];
    benchmark::DoNotOptimize(table.Intern(t));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same with each thread on its own 128 texts.
template <class Table>
void InternExistingPerThreadIn(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  Table& table = FilledTable<Table>();
  int base = (state.thread_index() * 128) & (kTextCount - 1);
  int i = 0;
  for (auto _ : state) {
    const std::string& t = texts[base + (i++ & 127)];
    benchmark::DoNotOptimize(table.Intern(t));
  }
  state.SetItemsProcessed(state.iterations());
}

// Every thread walks all texts: the threads keep taking the same names'
// reference counts from each other (the worst case for counted names).
void BM_NameInternExisting(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  Interned();
  int i = state.thread_index() * 97;
  for (auto _ : state) {
    const std::string& t = texts[i++ & (kTextCount - 1)];
    Name n = Name::Intern(t.c_str(), u32(t.size()), kNAME_Copy);
    benchmark::DoNotOptimize(n.Slot());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameInternExisting)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexSetInternExisting(benchmark::State& state) { InternExistingIn<ReferenceTable>(state); }
BENCHMARK(BM_MutexSetInternExisting)->Threads(1)->Threads(8)->UseRealTime();

// Each thread interns its own 128 existing names (threads working on
// different data).
void BM_NameInternExistingPerThread(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  Interned();
  int base = (state.thread_index() * 128) & (kTextCount - 1);
  int i = 0;
  for (auto _ : state) {
    const std::string& t = texts[base + (i++ & 127)];
    Name n = Name::Intern(t.c_str(), u32(t.size()), kNAME_Copy);
    benchmark::DoNotOptimize(n.Slot());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameInternExistingPerThread)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexSetInternExistingPerThread(benchmark::State& state) {
  InternExistingPerThreadIn<ReferenceTable>(state);
}
BENCHMARK(BM_MutexSetInternExistingPerThread)->Threads(1)->Threads(8)->UseRealTime();

#if defined(KW_BENCH_ABSL)
struct AbslNameSet {
  absl::Mutex lock;
  absl::node_hash_set<std::string> set;
  const std::string* Intern(std::string_view text) {
    absl::MutexLock guard(&lock);
    // Debian's Abseil has a string view of its own.
    auto it = set.find(absl::string_view(text.data(), text.size()));
    if (it == set.end()) it = set.emplace(text).first;
    return &*it;
  }
};

void BM_AbslSetInternExisting(benchmark::State& state) { InternExistingIn<AbslNameSet>(state); }
BENCHMARK(BM_AbslSetInternExisting)->Threads(1)->Threads(8)->UseRealTime();

void BM_AbslSetInternExistingPerThread(benchmark::State& state) {
  InternExistingPerThreadIn<AbslNameSet>(state);
}
BENCHMARK(BM_AbslSetInternExistingPerThread)->Threads(1)->Threads(8)->UseRealTime();
#endif

void BM_NameEquality(benchmark::State& state) {
  const std::vector<Name>& names = Interned();
  int i = 0;
  for (auto _ : state) {
    bool same = names[i & (kTextCount - 1)] == names[(i * 7 + 3) & (kTextCount - 1)];
    benchmark::DoNotOptimize(same);
    ++i;
  }
}
BENCHMARK(BM_NameEquality);

void BM_StringEquality(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  int i = 0;
  for (auto _ : state) {
    bool same = texts[i & (kTextCount - 1)] == texts[(i * 7 + 3) & (kTextCount - 1)];
    benchmark::DoNotOptimize(same);
    ++i;
  }
}
BENCHMARK(BM_StringEquality);

void BM_NameOrdering(benchmark::State& state) {
  const std::vector<Name>& names = Interned();
  int i = 0;
  for (auto _ : state) {
    int order = Name::Compare(names[i & (kTextCount - 1)], names[(i * 7 + 3) & (kTextCount - 1)]);
    benchmark::DoNotOptimize(order);
    ++i;
  }
}
BENCHMARK(BM_NameOrdering);

void BM_StringOrdering(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  int i = 0;
  for (auto _ : state) {
    int order = texts[i & (kTextCount - 1)].compare(texts[(i * 7 + 3) & (kTextCount - 1)]);
    benchmark::DoNotOptimize(order);
    ++i;
  }
}
BENCHMARK(BM_StringOrdering);

}  // namespace
