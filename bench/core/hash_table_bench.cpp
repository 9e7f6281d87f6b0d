// HashTable lookups against std::unordered_map, both keyed the same way and
// filled with the same keys: hits and misses at several sizes. The ratio of
// the two in one run is the number that matters.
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
