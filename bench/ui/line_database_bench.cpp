// The line database's two hot paths, each against a plain form of the
// same work, in the same iterations.
//
// Language switch: SetTextLanguage copying 30,000 lines (text and speaker)
// out of a resident string table, switching between two languages, against
// a loop assigning as many pairs of std::string into a std::vector from one
// of two sources. The aim is within 2x.
//
// Text lookup: LineCode::GetText of every line, reading its first byte,
// against a std::vector<std::string> indexed the same way. The aim is
// within 1.5x.
//
// The tables are text resources of a scratch read root, loaded once and
// held resident for the whole run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "core/text/line_code.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "resource/types/resource_types.h"
#include "ui/localisation/line_database.h"
#include "ui/localisation/string_table.h"

namespace {

constexpr u32 kLines = 30000;

std::string LineText(const char* language, u32 i) {
  return std::string(language) + " line number " + std::to_string(i) + " of the bench's long story";
}
std::string LineCodeText(u32 i) { return "BNCH" + std::to_string(100000 + i) + "TEXT"; }

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// A scratch read root with a story of two languages of kLines lines each,
// loaded into the database; both tables are pinned so that switching
// copies and never reads.
class BenchLines {
public:
  BenchLines() {
    char pattern[] = "/tmp/kw_bench_loc_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    m_root = pattern;
    SetFileRoot(kFileRoot_Read, m_root.c_str());
    RegisterResourceTypes();
    RegisterStringTableTypes();
    m_table = new Rs_InstanceMgr();
    m_table->Reset();
    m_table->GetIoMgr()->Start();
    InstallPrototypeResourceHooks();
    ::mkdir((m_root + "/StringTable").c_str(), 0777);
    for (const char* language : {"enUS", "frFR"}) {
      std::string body = "StringTable{LineCodeData={";
      for (u32 i = 0; i < kLines; ++i)
        body += LineCodeText(i) + "=LineCodeData{Text=\"" + LineText(language, i) + "\";Character=Penhallow;};";
      body += "};}";
      Put(std::string("StringTable/Bench_") + language + ".STbl", RsTypeOf<StringTable>::Descriptor(), body);
    }
    Put("StringTable/Bench.Story", RsTypeOf<Story>::Descriptor(),
        "Story{Languages={kLANG_enUS=LanguageData{StringTables=[@StringTable/Bench_enUS];};"
        "kLANG_frFR=LanguageData{StringTables=[@StringTable/Bench_frFR];};};}");
    for (const char* language : {"enUS", "frFR"}) {
      const std::string name = std::string("StringTable/Bench_") + language;
      const s32 handle = ResolveResourceIdLocked(name.c_str(), RsTypeOf<StringTable>::Descriptor());
      m_pinned.push_back(RsRef<StringTable>(handle));
      if (PinStringTable(m_pinned.back()) == nullptr) std::abort();
    }
    LineDatabase::Get()->SetBaseStory(GetStoryRef("StringTable/Bench"));
    if (!LineDatabase::Get()->SetTextLanguage(0)) std::abort();
    for (u32 i = 0; i < kLines; ++i) codes.push_back(LineCode::Intern(LineCodeText(i).c_str()));
  }
  ~BenchLines() {
    LineDatabase::Get()->Clear();
    for (const RsRef<StringTable>& table : m_pinned) UnpinStringTable(table);
    m_table->GetIoMgr()->Stop();
    m_table->Shutdown();
    delete m_table;
    ::nftw(m_root.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  std::vector<LineCode> codes;

private:
  void Put(const std::string& file, RsTypeDescriptor* type, const std::string& body) {
    const std::string text = "1 " + body;
    const u32 count = u32(text.size());
    FILE* f = std::fopen((m_root + "/" + file).c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(&count, 4, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (CreateIndieFile(file.c_str(), type) == nullptr) std::abort();
  }

  std::string m_root;
  Rs_InstanceMgr* m_table = nullptr;
  std::vector<RsRef<StringTable>> m_pinned;
};

BenchLines& Lines() {
  static BenchLines s_lines;
  return s_lines;
}

using TextPairs = std::vector<std::pair<std::string, std::string>>;

TextPairs PlainPairs(const char* language) {
  TextPairs pairs;
  for (u32 i = 0; i < kLines; ++i) pairs.emplace_back(LineText(language, i), "Penhallow");
  return pairs;
}

void BM_SetTextLanguage(benchmark::State& state) {
  Lines();
  u32 language = 0;
  for (auto _ : state) {
    language ^= 1u;
    benchmark::DoNotOptimize(LineDatabase::Get()->SetTextLanguage(language));
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_SetTextLanguage)->Unit(benchmark::kMillisecond);

void BM_PlainStringPairCopy(benchmark::State& state) {
  const TextPairs sources[2] = {PlainPairs("enUS"), PlainPairs("frFR")};
  TextPairs lines = sources[0];
  u32 language = 0;
  for (auto _ : state) {
    language ^= 1u;
    const TextPairs& from = sources[language];
    for (u32 i = 0; i < kLines; ++i) lines[i] = from[i];
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainStringPairCopy)->Unit(benchmark::kMillisecond);

void BM_GetText(benchmark::State& state) {
  const std::vector<LineCode>& codes = Lines().codes;
  for (auto _ : state) {
    u32 sum = 0;
    for (const LineCode code : codes) sum += u8(LineCode::GetText(code)[0]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_GetText)->Unit(benchmark::kMicrosecond);

void BM_PlainVectorIndex(benchmark::State& state) {
  const TextPairs texts = PlainPairs("enUS");
  std::vector<std::string> lines;
  for (const auto& pair : texts) lines.push_back(pair.first);
  std::vector<s32> indices;
  for (u32 i = 0; i < kLines; ++i) indices.push_back(s32(i));
  for (auto _ : state) {
    u32 sum = 0;
    for (const s32 index : indices) sum += u8(lines[size_t(index)].c_str()[0]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainVectorIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
