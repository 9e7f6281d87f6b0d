// Fixtures of the I/O tests: resource types whose managers lay out,
// batch and free buffers on demand, a resource file of entries in a real
// data file (with a recorder of the transfers made through it), a
// completion that collects finished requests, a clock the tests move, and
// a thread-safe capture of log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "resource/files/file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/files/temp_folder.h"
#include "tests/support/log_capture.h"

namespace iotest {

// Lays out `pieceSizes` blocks, answers `batch` to PickBatch, and records
// every call by name.
class IoTestManager : public RsManager {
public:
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  // Keeps the blocks (the object would own them) and only records.
  void ReleaseSegments(Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  u8 PickBatch(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize, const u8* params) override;
  void OnRequestCancelled(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize, const u8* params) override;
  void OnRequestRead(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize, const u8* params) override;

  void Reset();
  int Count(const std::string& call);
  // Frees blocks kept by ReleaseSegments.
  void FreeKept();

  std::vector<u32> pieceSizes{};
  u8 batch = 255;
  std::atomic<int> liveBlocks{0};

private:
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<void*> m_kept;
};

IoTestManager& TestManager();
RsTypeDescriptor* CachedType();         // 0x100: may be cached
RsTypeDescriptor* LayoutType();         // 0x110: the manager lays out
RsTypeDescriptor* OwnerLayoutType();    // 0x190: laid out on the owner thread
RsTypeDescriptor* BatchedType();        // 0x4100
RsTypeDescriptor* NeverCachedType();    // 0x102

// One entry of a data file.
struct IoEntry {
  std::string name;
  const RsTypeDescriptor* type = nullptr;
  u64 offset = 0;
  u32 stored = 0;
  u32 main = 0;
  u32 extra = 0;
  u32 compression = 1;
  u32 prefix = 0;
  s32 dataSize = 0;  // -1: to the end of the file
};

std::string PatternBytes(size_t count, u32 seed);
std::string ZlibBytes(const std::string& raw);
std::string LzfBytes(const std::string& raw);

// Places entries at 2,048-byte boundaries of a data file.
class DataFileBuilder {
public:
  // `raw` is the extra part followed by the main part; compression 1, 2, 4.
  IoEntry& Add(const std::string& name, const RsTypeDescriptor* type, const std::string& raw, u32 compression,
               u32 extra = 0);
  // Places an entry at an exact offset (for unaligned cases).
  IoEntry& AddAt(u64 offset, const std::string& name, const RsTypeDescriptor* type, const std::string& raw,
                 u32 compression, u32 extra = 0);
  void Write(const std::string& path, size_t cutTo = std::string::npos) const;

  std::vector<IoEntry> entries;
  std::string bytes;
};

// A resource file over a data file; its handle records the transfers.
class IoEntryFile : public RsFile {
public:
  IoEntryFile(const std::string& dataPath, std::vector<IoEntry> entries, bool cacheable = true);

  const char* GetName(u32 index) override;
  const RsTypeDescriptor* GetDescriptor(u32 index) override;
  u32 GetCount() override { return u32(m_entries.size()); }
  bool HasHdCopy() override { return hdCopy; }
  File* LockHandle(u32 which, String* reason) override;
  void UnlockHandle(File* file, u32 which) override;
  void GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) override;
  bool GetReadInfo(const u8* header, const RsTypeDescriptor* descriptor, u32 index, ReadInfo* info, u32 size,
                   u32 prefixSize, u32 flags, String* error) override;

  // Fills a request for the entry as the loader would.
  IOR_Asset* MakeRequest(u32 index, u32 priority);
  std::vector<u32> Transfers();
  void SetOrderId(u32 id) { m_orderId = id; }

  bool hdCopy = false;
  bool refuse = false;
  bool failOpen = false;
  s32 failTransfer = -1;  // index of the transfer that fails, -1 none
  s32 failCode = -1;
  std::atomic<int> locks{0};
  std::atomic<int> unlocks{0};
  std::atomic<u32> lastFlags{0};
  std::mutex mutex;
  std::vector<u32> transfers;

private:
  std::string m_dataPath;
  std::vector<IoEntry> m_entries;
};

// Collects finished requests; frees them at the end.
class CompletionLog : public Rs_IoCompletion {
public:
  ~CompletionLog() override;
  void CompleteRequest(IOR_Asset* request) override;
  void WakeOwners() override { ++wakes; }
  // False when fewer than `count` arrived within 10 s.
  bool WaitFor(size_t count);
  std::vector<IOR_Asset*> Snapshot();
  void FreeAll();

  std::atomic<int> wakes{0};

private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<IOR_Asset*> m_done;
};

// A clock that moves only when told; sleeps are recorded, not slept.
class FakeIoTiming : public IoTiming {
public:
  u64 NowMicroseconds() override { return now.load(); }
  void Sleep(u32 milliseconds) override;
  int CountSleeps(u32 milliseconds);

  std::atomic<u64> now{1000000};

private:
  std::mutex m_mutex;
  std::vector<u32> m_sleeps;
};

// Log lines from any thread.
// A fresh instance table (with its scheduler and cache) in a scratch
// folder; the scheduler is stopped and everything freed afterwards.
class IoTest : public TempFolderTest {
protected:
  void SetUp() override;
  void TearDown() override;
  // Registers the file with the table (which then owns it).
  IoEntryFile* AddFile(const std::string& dataPath, std::vector<IoEntry> entries, bool cacheable = true);

  Rs_InstanceMgr* table = nullptr;
  Rs_IoMgr* io = nullptr;
  CompletionLog completions;
  FakeIoTiming timing;
};

}  // namespace iotest
