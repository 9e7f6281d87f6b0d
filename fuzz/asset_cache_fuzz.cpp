// libFuzzer target: bytes as the asset cache's index file or as one of its
// record files, loaded the way a start-up loads them.
//
// The first byte picks the file: even bytes make the data the index
// ("Cache.mi") over two good cache files, odd bytes make it the record
// file of cache file 1 (beside a good file 0 and an index listing both).
// The cache must load, answer look-ups, read what it accepted and take a
// new entry without reading or writing out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "resource/cache/rs_cache_mgr.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsManager g_cacheFuzzManager;
RsTypeDescriptor g_cacheFuzzType{"CacheFuzz", "cfz", "fuzz", 16, kRSC_Game, 0x100, 0, kRSK_Native,
                                 &g_cacheFuzzManager};

class CacheFuzzSource : public RsFile {
public:
  CacheFuzzSource() {
    SetPath("fuzz.~p");
    SetFlag(kCacheable, true);
  }
  const char* GetName(u32) override { return "fuzz"; }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_cacheFuzzType; }
  u32 GetCount() override { return 0; }
};

std::string g_folder;
std::string g_goodIndex;
std::string g_goodRecords[2];
std::string g_goodData[2];

Rs_CacheMgr* MakeFuzzCache() {
  auto* cache = new Rs_CacheMgr();
  cache->SetBaseFolder(g_folder.c_str());
  cache->SetEnabled(true);
  cache->SetBlockSize(512);
  cache->SetFileCapacity(4096);
  Rs_CacheMgr::Settings settings;
  settings.useHdCache = true;
  cache->Init(settings);
  return cache;
}

bool PutEntry(Rs_CacheMgr* cache, RsFile* source, u32 key, u32 size) {
  ReadInfo info{};
  info.compression = 1;
  info.mainSize = info.storedSize = size;
  u32 status = 0;
  _WriteCtx* context = cache->BeginWrite(source, &g_cacheFuzzType, key, info, size, &status);
  if (context == nullptr) return false;
  std::string bytes(size, char('a' + key % 26));
  context->Write(bytes.data(), size);
  return cache->EndWrite(context, key, true);
}

std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

void Spill(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

std::string CacheFile(const char* name) { return g_folder + "/t/" + name; }

// Two good cache files made once by the cache itself.
void PrepareGoodFiles() {
  char pattern[] = "/tmp/kw_cache_fuzz_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  g_folder = pattern;
  // The folder goes with the process, so repeated runs leave nothing behind.
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
  });
  Rs_DescriptorRegistry::Register(&g_cacheFuzzType, nullptr, nullptr, nullptr);
  CacheFuzzSource source;
  Rs_CacheMgr* cache = MakeFuzzCache();
  PutEntry(cache, &source, 1, 1000);
  PutEntry(cache, &source, 2, 3000);
  PutEntry(cache, &source, 3, 4000);
  delete cache;
  g_goodIndex = Slurp(CacheFile("Cache.mi"));
  g_goodRecords[0] = Slurp(CacheFile("Cache_00000.ti"));
  g_goodRecords[1] = Slurp(CacheFile("Cache_00001.ti"));
  g_goodData[0] = Slurp(CacheFile("Cache_00000.td"));
  g_goodData[1] = Slurp(CacheFile("Cache_00001.td"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = (PrepareGoodFiles(), true);
  (void)prepared;
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  DeleteFolderTree(g_folder.c_str());
  CreateFolders((g_folder + "/t/").c_str());
  const bool index = (data[0] & 1) == 0;
  Spill(CacheFile("Cache.mi"), index ? bytes : g_goodIndex);
  Spill(CacheFile("Cache_00000.ti"), g_goodRecords[0]);
  Spill(CacheFile("Cache_00000.td"), g_goodData[0]);
  Spill(CacheFile("Cache_00001.ti"), index ? g_goodRecords[1] : bytes);
  Spill(CacheFile("Cache_00001.td"), g_goodData[1]);

  CacheFuzzSource source;
  Rs_CacheMgr* cache = MakeFuzzCache();
  if (!cache->IsReady()) __builtin_trap();
  for (u32 key = 0; key < 8; ++key) {
    if (cache->Lookup(key) != Rs_CacheMgr::kLookup_Cached) continue;
    ReadInfo info{};
    File* file = cache->OpenCached(&g_cacheFuzzType, key, &info);
    if (file == nullptr) continue;
    // A record may claim any size: read a bounded part of it.
    char buffer[512];
    const u32 want = info.storedSize < sizeof buffer ? info.storedSize : u32(sizeof buffer);
    s32 n = file->Read(buffer, want);
    if (n >= 0) n += file->Wait();
    if (n > s32(want)) __builtin_trap();
    cache->ClearCurrentRead();
  }
  PutEntry(cache, &source, 9, 4000);
  delete cache;
  return 0;
}
