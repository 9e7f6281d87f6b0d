// Reading 1,000 entries of a pack written by kwpack (a third each stored,
// zlib and LZF, 32 KB each unpacked) through the two I/O threads, against
// a one-thread loop that preads each entry and unpacks it with zlib or
// liblzf into a fresh block.
// Both run in the same iteration; "ratio" is the threads' unpacked MB/s
// over the loop's (the target is at least 0.7). BM_DequeueAmong10000 times
// one dequeue and re-submit with 10,000 requests queued.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <liblzf/lzf.h>

#include "core/memory/memory.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/io_requests.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/packs/rs_pack_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_manager.h"
#include "tools/kwpack/kwpack.h"

namespace {

// The engine pass and the baseline loop both cover these 1,000 entries, and 32,768 bytes is also
// the exact unpacked size a zlib or LZF entry must give in the baseline, or it counts as failed.
constexpr u32 kEntries = 1000;
constexpr u32 kEntrySize = 32768;

RsManager g_ioBenchManager;
RsTypeDescriptor g_ioBenchType{"IoBenchBlob", "ibb", "bench", 16, kRSC_Game, 0x100, 0, kRSK_Native,
                               &g_ioBenchManager};

// What the baseline needs to find and unpack one entry by itself. It is filled once during setup,
// so the timed loop does no pack lookups.
struct BenchEntry {
  u64 offset;
  u32 stored;
  u32 compression;
};

// The request the loader makes for a pack's entry.
IOR_Asset* IoBenchRequest(RsPackFile* pack, const BenchEntry& entry, u32 index) {
  // The request is handed to Submit and later deleted by CountingCompletion, so the caller must
  // not keep the pointer.
  auto* request = new IOR_Asset();
  request->row = pack->GetFirstRow() + index;
  request->requestedPriority = 100;
  request->descriptor = &g_ioBenchType;
  request->file = pack;
  request->sourceOffset = entry.offset;
  // The two sizes differ for a packed entry: dataSize is the stored byte count to read, objectSize
  // the unpacked one.
  request->dataSize = s32(entry.stored);
  request->objectSize = kEntrySize;
  return request;
}

// Lets the benchmark thread sleep until a whole batch is finished. It owns each request that
// reaches it, and the mutex guards the counts because completions and the waiting thread may touch
// them at once.
class CountingCompletion : public Rs_IoCompletion {
public:
  void CompleteRequest(IOR_Asset* request) override {
    // Finished buffers are the sign of success, so this is read before they are freed. The deletes
    // stay outside the lock to keep it short.
    const bool ok = request->HasBuffers();
    if (ok) IOR_Asset::FreeBuffers(request, true);
    delete request;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_done;
    m_failed += ok ? 0 : 1;
    if (m_done >= m_expected) m_all.notify_all();
  }
  // Call this before the first Submit of a batch. A completion arriving earlier would be wiped out
  // by the reset, and Wait would then never reach its count.
  void Expect(u32 count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = 0;
    m_expected = count;
  }
  u32 Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a batch that finishes before the wait begins, when the
    // notification has already gone by.
    m_all.wait(lock, [&] { return m_done >= m_expected; });
    return m_failed;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_all;
  u32 m_done = 0;
  u32 m_expected = 0;
  u32 m_failed = 0;
};

std::string IoBenchPattern(u32 seed) {
  std::string out(kEntrySize, '\0');
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < kEntrySize; ++i) {
    // A new letter is drawn only every fifth byte, so the text is runs of five that zlib and LZF
    // can shrink. Seed 0 starts from x = 1, whose first step gives 1103527590; shifted right by 16
    // that is 16838, and 16838 % 19 = 4, so entry 0 opens with "eeeee".
    if (i % 5 == 0) x = x * 1103515245u + 12345u;
    out[i] = char('a' + (x >> 16) % 19);
  }
  return out;
}

struct IoBenchSetup {
  std::string folder;
  std::string dataPath;
  std::string savedRead;
  Rs_InstanceMgr* table = nullptr;
  Rs_IoMgr* io = nullptr;
  RsPackFile* pack = nullptr;
  std::vector<BenchEntry> entries;
  // The I/O manager holds a pointer to this member, so the destructor stops it before the member
  // goes away.
  CountingCompletion completion;

  IoBenchSetup() {
    char pattern[] = "/tmp/kw_io_bench_XXXXXX";
    folder = ::mkdtemp(pattern);
    Rs_DescriptorRegistry::Register(&g_ioBenchType, nullptr, nullptr, nullptr);
    ComputeLayoutHashes();
    std::vector<kwpack::PackInput> inputs(kEntries);
    for (u32 i = 0; i < kEntries; ++i) {
      const std::string raw = IoBenchPattern(i);
      inputs[i].name = "bench/entry" + std::to_string(i);
      inputs[i].type = &g_ioBenchType;
      // Entries 0, 1 and 2 get codes 1, 2 and 4, then the cycle repeats: 334 stored, 333 zlib and
      // 333 LZF. PreadAndUnpackAll branches on the same codes.
      inputs[i].compression = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 4;
      inputs[i].main.assign(raw.begin(), raw.end());
    }
    CreateFolders((folder + "/Win/Packs/").c_str());
    dataPath = folder + "/Win/Packs/Bench.~p";
    std::string error;
    if (!kwpack::WritePack(dataPath, inputs, kwpack::PackOptions{}, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    savedRead = GetFileRoot(kFileRoot_Read);
    // The pack was written by its full path but is opened below by a path relative to the read
    // root, so the root has to point at the temporary folder first. The old root is put back on
    // teardown.
    SetFileRoot(kFileRoot_Read, folder.c_str());
    table = new Rs_InstanceMgr();
    table->Reset();
    pack = new RsPackFile("Win/Packs/Bench.~p");
    RsFile::EnsureRegistered(pack);
    for (u32 i = 0; i < kEntries; ++i) {
      BenchEntry entry{};
      u32 prefix = 0, main = 0;
      // The offset and stored size come from the pack itself, so both sides read the same byte
      // ranges.
      pack->GetLocation(i, &entry.offset, &entry.stored, &prefix, &main);
      ReadInfo info{};
      pack->GetReadInfo(nullptr, &g_ioBenchType, i, &info, 0, 0, 0, nullptr);
      entry.compression = info.compression;
      entries.push_back(entry);
    }
    io = table->GetIoMgr();
    io->SetCompletion(&completion);
  }
  ~IoBenchSetup() {
    // The I/O manager came from the table, so its threads stop before the table is shut down and
    // deleted.
    io->Stop();
    table->Shutdown();
    delete table;
    SetFileRoot(kFileRoot_Read, savedRead.c_str());
    DeleteFolderTree(folder.c_str());
    ::rmdir(folder.c_str());
  }
};

// Built on first use and shared by both benchmarks, so the pack is written once per run of the
// program.
IoBenchSetup& IoBench() {
  static IoBenchSetup setup;
  return setup;
}

// The loop every engine must beat: pread, then unpack with the library.
u32 PreadAndUnpackAll(int fd, const std::vector<BenchEntry>& entries, std::vector<u8>& stored) {
  u32 failed = 0;
  for (const BenchEntry& e : entries) {
    if (::pread(fd, stored.data(), e.stored, off_t(e.offset)) != ssize_t(e.stored)) ++failed;
    u8* out = static_cast<u8*>(std::malloc(kEntrySize));
    if (e.compression == 1) {
      std::memcpy(out, stored.data(), kEntrySize);
    } else if (e.compression == 2) {
      uLongf size = kEntrySize;
      if (uncompress(out, &size, stored.data(), e.stored) != Z_OK || size != kEntrySize) ++failed;
    } else if (lzf_decompress(stored.data(), e.stored, out, kEntrySize) != kEntrySize) {
      ++failed;
    }
    benchmark::DoNotOptimize(out[kEntrySize - 1]);
    std::free(out);
  }
  return failed;
}

void BM_IoThreadsAgainstPreadLoop(benchmark::State& state) {
  IoBenchSetup& setup = IoBench();
  setup.io->Start();
  const int fd = ::open(setup.dataPath.c_str(), O_RDONLY);
  // Twice the unpacked size leaves room for an entry whose stored form came out larger than its
  // raw bytes.
  std::vector<u8> stored(kEntrySize * 2);
  double engineSeconds = 0;
  double loopSeconds = 0;
  u32 failed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    setup.completion.Expect(kEntries);
    for (u32 i = 0; i < kEntries; ++i) setup.io->Submit(IoBenchRequest(setup.pack, setup.entries[i], i), false, false);
    failed += setup.completion.Wait();
    auto middle = std::chrono::steady_clock::now();
    failed += PreadAndUnpackAll(fd, setup.entries, stored);
    auto end = std::chrono::steady_clock::now();
    engineSeconds += std::chrono::duration<double>(middle - start).count();
    loopSeconds += std::chrono::duration<double>(end - middle).count();
    // Only the threads' share is reported as the iteration's time; the loop's share shows up in
    // the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  ::close(fd);
  setup.io->Stop();
  const double megabytes = double(kEntries) * kEntrySize * double(state.iterations()) / 1048576.0;
  state.counters["threads MB/s"] = megabytes / engineSeconds;
  state.counters["loop MB/s"] = megabytes / loopSeconds;
  // Both sides unpack the same megabytes, so the throughput ratio is the inverse of the time
  // ratio: 40 ms for the loop and 50 ms for the threads gives 0.8.
  state.counters["ratio"] = loopSeconds / engineSeconds;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_IoThreadsAgainstPreadLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A file of many entries that is never read.
class IoBenchQueueFile : public RsFile {
public:
  const char* GetName(u32) override { return "queued"; }
  const RsTypeDescriptor* GetDescriptor(u32) override { return &g_ioBenchType; }
  u32 GetCount() override { return 10000; }
};

void BM_DequeueAmong10000(benchmark::State& state) {
  const bool elevator = state.range(0) != 0;
  // The same table, its threads stopped: the test thread dequeues.
  Rs_IoMgr* io = IoBench().io;
  // The benchmark body runs more than once, so the file is registered the first time only and its
  // rows are reused.
  static IoBenchQueueFile* file = nullptr;
  if (file == nullptr) {
    file = new IoBenchQueueFile();
    RsFile::EnsureRegistered(file);
  }
  io->SetUseElevator(elevator);
  static const u32 kPriorities[] = {10, 50, 100, 100, 100, 500, 1000};
  u32 x = 12345;
  for (u32 i = 0; i < 10000; ++i) {
    x = x * 1103515245u + 12345u;
    auto* request = new IOR_Asset();
    request->row = file->GetFirstRow() + (x >> 8) % 10000;
    // 100 fills three of the seven slots, so ties in priority are common and the dequeue has many
    // equal candidates to choose from.
    request->requestedPriority = kPriorities[(x >> 20) % 7];
    request->descriptor = &g_ioBenchType;
    request->file = file;
    io->Submit(request, true, true);
  }
  Rs_IoMgr::ThreadState thread;
  thread.queue = IOR_Base::kQueue_Dvd;
  for (auto _ : state) {
    IOR_Base* request = io->Dequeue(thread);
    // The same request goes straight back, so every dequeue starts with 10,000 queued and nothing
    // is allocated for it here.
    io->Submit(static_cast<IOR_Asset*>(request), true, true);
  }
  state.counters["queued"] = io->GetQueuedCount(IOR_Base::kQueue_Dvd);
  io->Stop();  // frees the queued requests
}
// Argument 0 runs with the elevator off and 1 with it on, over the same sequence of rows and
// priorities.
BENCHMARK(BM_DequeueAmong10000)->Arg(0)->Arg(1);

}  // namespace
