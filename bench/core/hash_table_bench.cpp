// HashTable lookups against std::unordered_map, both keyed the same way and
// filled with the same keys: hits and misses at several sizes. The ratio of
// the two in one run is the number that matters.
//
// HashTable<u32,u32> is also measured against absl::flat_hash_map (an
// open-addressing table with a tag byte per slot), when Abseil is installed,
// and std::unordered_map: hits, misses and an insert followed by an erase in
// a table kept at its size, at 1k, 100k and 1M entries.
//
// Name keys stop at 25,000 entries (and as many absent names): the name
// table holds 65,536 names in all, so larger Name-keyed tables cannot exist.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "core/text/string.h"

#if defined(KW_BENCH_ABSL)
#include "absl/container/flat_hash_map.h"
#endif

namespace {

struct NameStdHash {
  size_t operator()(const Name& name) const { return name.Hash(); }
};

template <class K>
struct KeySet {
  std::vector<K> present;  // in the table
  std::vector<K> hits;     // present keys, shuffled
  std::vector<K> misses;   // never inserted
};

KeySet<u32> MakeIntegerKeys(size_t n) {
  std::mt19937 random(static_cast<u32>(n));
  std::vector<u32> all;
  all.reserve(2 * n);
  std::unordered_map<u32, int> seen;
  while (all.size() < 2 * n) {
    u32 k = random();
    if (seen.emplace(k, 0).second) all.push_back(k);
  }
  KeySet<u32> keys;
  keys.present.assign(all.begin(), all.begin() + n);
  keys.misses.assign(all.begin() + n, all.end());
  keys.hits = keys.present;
  std::shuffle(keys.hits.begin(), keys.hits.end(), random);
  return keys;
}

KeySet<Name> MakeNameKeys(size_t n) {
  KeySet<Name> keys;
  for (size_t i = 0; i < n; ++i) {
    keys.present.push_back(Name::Intern(String::Format("bench_hit_%zu", i).CStr(), kNAME_Copy));
    keys.misses.push_back(Name::Intern(String::Format("bench_miss_%zu", i).CStr(), kNAME_Copy));
  }
  keys.hits = keys.present;
  std::mt19937 random(static_cast<u32>(n));
  std::shuffle(keys.hits.begin(), keys.hits.end(), random);
  return keys;
}

template <class K>
const KeySet<K>& Keys(size_t n);

template <>
const KeySet<u32>& Keys<u32>(size_t n) {
  static std::map<size_t, std::unique_ptr<KeySet<u32>>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<KeySet<u32>>(MakeIntegerKeys(n));
  return *slot;
}

template <>
const KeySet<Name>& Keys<Name>(size_t n) {
  static std::map<size_t, std::unique_ptr<KeySet<Name>>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<KeySet<Name>>(MakeNameKeys(n));
  return *slot;
}

template <class K>
using StdMap = std::unordered_map<K, int, std::conditional_t<std::is_same_v<K, Name>, NameStdHash, std::hash<K>>>;

template <class K, bool kHit>
void BM_HashTableFind(benchmark::State& state) {
  const KeySet<K>& keys = Keys<K>(static_cast<size_t>(state.range(0)));
  HashTable<K, int> table;
  for (size_t i = 0; i < keys.present.size(); ++i) table.Set(keys.present[i], static_cast<int>(i));
  const std::vector<K>& queries = kHit ? keys.hits : keys.misses;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.Find(queries[i]));
    if (++i == queries.size()) i = 0;
  }
}

template <class K, bool kHit>
void BM_StdUnorderedMapFind(benchmark::State& state) {
  const KeySet<K>& keys = Keys<K>(static_cast<size_t>(state.range(0)));
  StdMap<K> map;
  for (size_t i = 0; i < keys.present.size(); ++i) map.emplace(keys.present[i], static_cast<int>(i));
  const std::vector<K>& queries = kHit ? keys.hits : keys.misses;
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(queries[i]);
    benchmark::DoNotOptimize(it);
    if (++i == queries.size()) i = 0;
  }
}

}  // namespace

#define KW_INTEGER_SIZES Arg(1000)->Arg(100000)->Arg(1000000)
#define KW_NAME_SIZES Arg(1000)->Arg(25000)

BENCHMARK(BM_HashTableFind<u32, true>)->KW_INTEGER_SIZES;
BENCHMARK(BM_StdUnorderedMapFind<u32, true>)->KW_INTEGER_SIZES;
BENCHMARK(BM_HashTableFind<u32, false>)->KW_INTEGER_SIZES;
BENCHMARK(BM_StdUnorderedMapFind<u32, false>)->KW_INTEGER_SIZES;
BENCHMARK(BM_HashTableFind<Name, true>)->KW_NAME_SIZES;
BENCHMARK(BM_StdUnorderedMapFind<Name, true>)->KW_NAME_SIZES;
BENCHMARK(BM_HashTableFind<Name, false>)->KW_NAME_SIZES;
BENCHMARK(BM_StdUnorderedMapFind<Name, false>)->KW_NAME_SIZES;

namespace {

// The same four operations over each table kind.
struct EngineTable {
  HashTable<u32, u32> table;
  void Set(u32 k, u32 v) { table.Set(k, v); }
  const u32* Find(u32 k) const { return table.Find(k); }
  void Erase(u32 k) { table.Remove(k); }
};

struct StdTable {
  std::unordered_map<u32, u32> table;
  void Set(u32 k, u32 v) { table[k] = v; }
  const u32* Find(u32 k) const {
    auto it = table.find(k);
    return it == table.end() ? nullptr : &it->second;
  }
  void Erase(u32 k) { table.erase(k); }
};

#if defined(KW_BENCH_ABSL)
struct AbslTable {
  absl::flat_hash_map<u32, u32> table;
  void Set(u32 k, u32 v) { table[k] = v; }
  const u32* Find(u32 k) const {
    auto it = table.find(k);
    return it == table.end() ? nullptr : &it->second;
  }
  void Erase(u32 k) { table.erase(k); }
};
#endif

template <class T>
std::unique_ptr<T> Filled(const KeySet<u32>& keys) {
  auto t = std::make_unique<T>();
  for (size_t i = 0; i < keys.present.size(); ++i) t->Set(keys.present[i], static_cast<u32>(i));
  return t;
}

template <class T>
void BM_TableFindHit(benchmark::State& state) {
  const KeySet<u32>& keys = Keys<u32>(static_cast<size_t>(state.range(0)));
  auto t = Filled<T>(keys);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->Find(keys.hits[i]));
    if (++i == keys.hits.size()) i = 0;
  }
}

template <class T>
void BM_TableFindMiss(benchmark::State& state) {
  const KeySet<u32>& keys = Keys<u32>(static_cast<size_t>(state.range(0)));
  auto t = Filled<T>(keys);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t->Find(keys.misses[i]));
    if (++i == keys.misses.size()) i = 0;
  }
}

// Inserts an absent key and erases it again: the table stays at its size.
template <class T>
void BM_TableInsertErase(benchmark::State& state) {
  const KeySet<u32>& keys = Keys<u32>(static_cast<size_t>(state.range(0)));
  auto t = Filled<T>(keys);
  size_t i = 0;
  for (auto _ : state) {
    t->Set(keys.misses[i], 1);
    t->Erase(keys.misses[i]);
    if (++i == keys.misses.size()) i = 0;
  }
  benchmark::DoNotOptimize(t->Find(keys.misses[0]));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_TableFindHit, EngineTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableFindMiss, EngineTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableInsertErase, EngineTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableFindHit, StdTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableFindMiss, StdTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableInsertErase, StdTable)->KW_INTEGER_SIZES;
#if defined(KW_BENCH_ABSL)
BENCHMARK_TEMPLATE(BM_TableFindHit, AbslTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableFindMiss, AbslTable)->KW_INTEGER_SIZES;
BENCHMARK_TEMPLATE(BM_TableInsertErase, AbslTable)->KW_INTEGER_SIZES;
#endif
