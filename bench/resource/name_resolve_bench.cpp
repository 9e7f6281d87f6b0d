// Resolving a resource name among 50,000 mounted names, against the obvious
// alternative: normalising into a std::string (separators, case, extension
// cut) and finding it in a std::unordered_map<std::string, int>. Both look
// up the same mixed-case names written with backslashes and an extension.
// The ratio that matters is ours over the map's, measured in this binary;
// "engine allocs/resolve" counts engine heap blocks made per resolve (0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/memory/memory.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"

namespace {

constexpr int kMountedNames = 50000;

RsTypeDescriptor g_benchType{"BenchTexture", "btx", "bench", 0, 1, 0, 0, 1, nullptr};

// A pack of kMountedNames names held in memory.
class BenchPack : public RsFile {
public:
  BenchPack() {
    char text[96];
    for (int i = 0; i < kMountedNames; ++i) {
      std::snprintf(text, sizeof text, "art/props/village_%d/prop_%05d", i % 97, i);
      m_names.emplace_back(text);
    }
    SetPath("bench.pack");
  }
  const char* GetName(u32 index) override { return m_names[index].c_str(); }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_benchType; }
  u32 GetCount() override { return u32(m_names.size()); }
  const std::vector<std::string>& Names() const { return m_names; }

private:
  std::vector<std::string> m_names;
};

// The names as callers write them.
std::vector<std::string> Queries(const BenchPack& pack) {
  std::vector<std::string> out;
  for (size_t i = 0; i < pack.Names().size(); i += 7) {
    std::string name = pack.Names()[i];
    std::replace(name.begin(), name.end(), '/', '\\');
    name[0] = char(std::toupper(name[0]));
    out.push_back(name + ".TGA");
  }
  return out;
}

struct Mounted {
  Rs_InstanceMgr* table = nullptr;
  BenchPack* pack = nullptr;
  std::vector<std::string> queries;
  std::unordered_map<std::string, int> map;

  Mounted() {
    Rs_DescriptorRegistry::Register(&g_benchType, nullptr, nullptr, nullptr);
    table = new Rs_InstanceMgr();
    table->Reset();
    pack = new BenchPack();
    RsFile::EnsureRegistered(pack);
    MountResourceFile(pack);
    queries = Queries(*pack);
    for (size_t i = 0; i < pack->Names().size(); ++i) map.emplace(pack->Names()[i], int(i));
  }
};

Mounted& Setup() {
  static Mounted mounted;
  return mounted;
}

s64 EngineBlocks() {
  s64 total = 0;
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) total += g_memTagStats[tag].count.load();
  return total;
}

void BM_ResolveResourceId(benchmark::State& state) {
  Mounted& m = Setup();
  size_t i = 0;
  s64 misses = 0;
  const s64 before = EngineBlocks();
  for (auto _ : state) {
    const s32 handle = ResolveResourceIdLocked(m.queries[i].c_str(), &g_benchType);
    if (handle == -16) ++misses;
    benchmark::DoNotOptimize(handle);
    if (++i == m.queries.size()) i = 0;
  }
  state.counters["misses"] = double(misses);
  state.counters["engine allocs/resolve"] =
      double(EngineBlocks() - before) / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_ResolveResourceId);

std::string NormalizeForMap(const std::string& name) {
  std::string out = name.substr(0, 259);
  for (char& c : out) {
    if (c == '\\') c = '/';
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t dot = out.find_last_of('.');
  if (dot != std::string::npos && out.find('/', dot) == std::string::npos) out.resize(dot);
  return out;
}

void BM_StdStringUnorderedMap(benchmark::State& state) {
  Mounted& m = Setup();
  size_t i = 0;
  s64 misses = 0;
  for (auto _ : state) {
    auto it = m.map.find(NormalizeForMap(m.queries[i]));
    if (it == m.map.end()) ++misses;
    benchmark::DoNotOptimize(it);
    if (++i == m.queries.size()) i = 0;
  }
  state.counters["misses"] = double(misses);
}
BENCHMARK(BM_StdStringUnorderedMap);

}  // namespace
