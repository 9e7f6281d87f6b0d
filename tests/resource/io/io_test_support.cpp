/*
 * Gives the I/O tests a complete surrounding for the scheduler without real assets. A test builds
 * a data file with DataFileBuilder, registers an IoEntryFile over it, and submits requests made
 * from its entries; finished ones land in CompletionLog, which owns them from then on. Buffers
 * come from one process-wide IoTestManager, shared by the five resource types and reset around
 * each test. The scheduler may call in from its own threads, so call lists, transfers, sleeps and
 * completions are kept under mutexes. The fixture connects completion and clock but does not start
 * the scheduler; tests that need its threads do that themselves.
 */
#include "tests/resource/io/io_test_support.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

#include <liblzf/lzf.h>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "resource/files/file_roots.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/resource/resource_test_support.h"

namespace iotest {

// --- Manager and types -------------------------------------------------------

void IoTestManager::LayoutSegments(const u8*, u32, Array<RsLoadSegment>& segments) {
  {
    // The lock covers only the call list. pieceSizes is read outside it, so a test has to set the
    // sizes before a request can reach this call.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("layout");
  }
  for (u32 size : pieceSizes) {
    u8* block = static_cast<u8*>(MemAlloc(size, 16, kMEMTAG_RsrcSystem));
    ++liveBlocks;
    segments.PushBack(RsLoadSegment{block, 0, size});
  }
}

// The blocks stay allocated and still count in liveBlocks until FreeKept, so a test can look at
// the pieces of a finished load.
void IoTestManager::ReleaseSegments(Array<RsLoadSegment>& segments) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("release");
  for (RsLoadSegment& segment : segments) m_kept.push_back(segment.base);
}

void IoTestManager::FreeSegments(Array<RsLoadSegment>& segments) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("free");
  }
  // Each block freed here takes back one count from LayoutSegments, so liveBlocks returns to 0
  // once every piece was freed here or in FreeKept.
  for (RsLoadSegment& segment : segments) {
    MemFree(segment.base);
    --liveBlocks;
  }
}

u8 IoTestManager::PickBatch(s32, const RsTypeDescriptor*, u32, const u8*) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("pick");
  return batch;
}

void IoTestManager::OnRequestCancelled(s32, const RsTypeDescriptor*, u32, const u8*) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("cancelled");
}

void IoTestManager::OnRequestRead(s32, const RsTypeDescriptor*, u32, const u8*) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back("read");
}

// FreeKept takes the same non-recursive mutex, so it has to finish before the lock below is taken.
// liveBlocks is not cleared: a block that nobody freed stays visible in the count.
void IoTestManager::Reset() {
  FreeKept();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
  pieceSizes.clear();
  batch = 255;
}

int IoTestManager::Count(const std::string& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const std::string& c : m_calls) n += c == call;
  return n;
}

void IoTestManager::FreeKept() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (void* block : m_kept) {
    MemFree(block);
    --liveBlocks;
  }
  m_kept.clear();
}

// The function-local static is built on the first call, which the descriptors below make during
// their own initialization, so they cannot receive a pointer to an unbuilt manager.
IoTestManager& TestManager() {
  static IoTestManager manager;
  return manager;
}

namespace {

// The five types share one manager and differ mainly in their flag word. Each keeps 0x100; 0x10
// adds the manager's own layout, 0x80 on top of that moves the layout to the owner thread, 0x4000
// asks for batching and 0x2 forbids caching.
RsTypeDescriptor g_ioCachedType{"IoTestCached", "ITc", "io test: cacheable", 16, kRSC_Game, 0x100, 0,
                                kRSK_Native,    &TestManager()};
RsTypeDescriptor g_ioLayoutType{"IoTestLayout", "ITl", "io test: own layout", 16, kRSC_Game, 0x110, 0,
                                kRSK_Native,    &TestManager()};
RsTypeDescriptor g_ioOwnerLayoutType{"IoTestOwnerLayout", "ITo", "io test: owner layout", 16, kRSC_Render, 0x190, 0,
                                     kRSK_Native,         &TestManager()};
RsTypeDescriptor g_ioBatchedType{"IoTestBatched", "ITb", "io test: batched", 16, kRSC_Game, 0x4100, 0,
                                 kRSK_Native,     &TestManager()};
RsTypeDescriptor g_ioNeverCachedType{"IoTestNeverCached", "ITn", "io test: never cached", 16, kRSC_Game, 0x102, 0,
                                     kRSK_Native,         &TestManager()};

}  // namespace

// The descriptors are static and every SetUp asks for them again, so registration has to go
// through a helper that copes with repeated calls.
RsTypeDescriptor* CachedType() { return rstest::RegisterOnce(g_ioCachedType); }
RsTypeDescriptor* LayoutType() { return rstest::RegisterOnce(g_ioLayoutType); }
RsTypeDescriptor* OwnerLayoutType() { return rstest::RegisterOnce(g_ioOwnerLayoutType); }
RsTypeDescriptor* BatchedType() { return rstest::RegisterOnce(g_ioBatchedType); }
RsTypeDescriptor* NeverCachedType() { return rstest::RegisterOnce(g_ioNeverCachedType); }

// --- Data ------------------------------------------------------------------

std::string PatternBytes(size_t count, u32 seed) {
  std::string out(count, '\0');
  // Unsigned arithmetic wraps, so a seed gives the same bytes on each run and a test can rebuild
  // the expected data instead of keeping it. A shorter count gives a prefix of a longer one.
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    // Runs of repeated bytes so that both packers gain something.
    if (i % 7 == 0) x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so the upper half is used; the remainder 0
    // to 22 gives the letters a to w.
    out[i] = char('a' + (x >> 16) % 23);
  }
  return out;
}

std::string ZlibBytes(const std::string& raw) {
  // compressBound is the worst case, so the output fits even when nothing shrinks. compress2 then
  // replaces size with the real length, to which the string is cut.
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

std::string LzfBytes(const std::string& raw) {
  // LZF spends a control byte on each run of up to 32 literals, so data that does not shrink grows
  // a little. For 1000 bytes the room is 1000 + 62 + 64 = 1126.
  std::string out(raw.size() + raw.size() / 16 + 64, '\0');
  const unsigned n = lzf_compress(raw.data(), unsigned(raw.size()), out.data(), unsigned(out.size()));
  out.resize(n);
  return out;
}

IoEntry& DataFileBuilder::AddAt(u64 offset, const std::string& name, const RsTypeDescriptor* type,
                                const std::string& raw, u32 compression, u32 extra) {
  const std::string stored = compression == 2 ? ZlibBytes(raw) : compression == 4 ? LzfBytes(raw) : raw;
  // A gap before the entry is filled with zeros. This also guarantees offset <= bytes.size(),
  // without which replace would throw.
  if (bytes.size() < offset) bytes.resize(offset, '\0');
  // Overwrites what is there and grows the string past its end. With 120 bytes present, 100 stored
  // bytes at offset 50 replace the last 70 and leave 150.
  bytes.replace(offset, std::min(stored.size(), bytes.size() - offset), stored);
  IoEntry entry;
  entry.name = name;
  entry.type = type;
  entry.offset = offset;
  entry.stored = u32(stored.size());
  entry.extra = extra;
  // Both sizes are unpacked sizes, while stored is the size on disk. raw must hold at least extra
  // bytes or the unsigned difference wraps; 300 raw bytes with 200 extra leave a main part of 100.
  entry.main = u32(raw.size()) - extra;
  entry.compression = compression;
  entry.dataSize = s32(stored.size());
  entries.push_back(entry);
  // The reference lets a test adjust the entry, but only until the next Add or AddAt, since the
  // vector may then move.
  return entries.back();
}

IoEntry& DataFileBuilder::Add(const std::string& name, const RsTypeDescriptor* type, const std::string& raw,
                              u32 compression, u32 extra) {
  // Rounds up to the next multiple of 2048: sizes 0, 1, 2048 and 2049 give offsets 0, 2048, 2048
  // and 4096.
  const u64 offset = (bytes.size() + 2047) / 2048 * 2048;
  return AddAt(offset, name, type, raw, compression, extra);
}

// A cutTo below the built size leaves a file that ends early while the entries keep their full
// sizes, which makes reads run past the end.
void DataFileBuilder::Write(const std::string& path, size_t cutTo) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion only leaves this function, so the calling test carries on after a failed
  // open.
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, std::min(cutTo, bytes.size()), f);
  std::fclose(f);
}

// --- The resource file -------------------------------------------------------

namespace {

// Records each transfer's size and fails the one it is told to.
class RecordingIoFile : public File {
public:
  RecordingIoFile(File* inner, IoEntryFile* owner) : m_inner(inner), m_owner(owner) {}
  ~RecordingIoFile() override { delete m_inner; }

  s32 Read(void* buffer, u32 count) override {
    // The list belongs to the IoEntryFile, not to the handle, so transfer indices run on across
    // handles that are closed and reopened.
    std::lock_guard<std::mutex> lock(m_owner->mutex);
    const s32 index = s32(m_owner->transfers.size());
    m_owner->transfers.push_back(count);
    // The failed transfer is already recorded, but the inner file is not touched: the buffer stays
    // unfilled and the position unmoved.
    if (index == m_owner->failTransfer) return m_owner->failCode;
    return m_inner->Read(buffer, count);
  }
  s32 Write(const void* buffer, u32 count) override { return m_inner->Write(buffer, count); }
  s64 Seek(s64 offset, int origin) override { return m_inner->Seek(offset, origin); }
  s64 Tell() override { return m_inner->Tell(); }
  s64 GetSize() override { return m_inner->GetSize(); }
  void SetSize(s64 size) override { m_inner->SetSize(size); }
  int Flush() override { return m_inner->Flush(); }
  s32 Wait() override { return m_inner->Wait(); }

private:
  File* m_inner;
  IoEntryFile* m_owner;
};

}  // namespace

// The entries are the file's own copy, so later changes to a builder's list do not reach it.
IoEntryFile::IoEntryFile(const std::string& dataPath, std::vector<IoEntry> entries, bool cacheable)
    : m_dataPath(dataPath), m_entries(std::move(entries)) {
  SetPath(dataPath.c_str());
  SetFlag(kCacheable, cacheable);
}

const char* IoEntryFile::GetName(u32 index) {
  return index < m_entries.size() ? m_entries[index].name.c_str() : nullptr;
}

const RsTypeDescriptor* IoEntryFile::GetDescriptor(u32 index) {
  return index < m_entries.size() ? m_entries[index].type : nullptr;
}

// Each successful call opens a new handle that the caller gives back through UnlockHandle. Refused
// or failed opens count in locks too, though they have no handle to return.
File* IoEntryFile::LockHandle(u32, String*) {
  ++locks;
  if (failOpen) return nullptr;
  File* inner = File::Open(m_dataPath.c_str(), kFileRoot_Absolute, kFileOpen_Read | kFileOpen_Async);
  return inner != nullptr ? new RecordingIoFile(inner, this) : nullptr;
}

void IoEntryFile::UnlockHandle(File* file, u32) {
  ++unlocks;
  // Deleting the recorder also deletes the inner file it owns.
  delete file;
}

void IoEntryFile::GetLocation(u32 index, u64* offset, u32* storedSize, u32* prefixSize, u32* mainSize) {
  // There is no range check here, unlike in GetReadInfo; the index must be below GetCount().
  const IoEntry& e = m_entries[index];
  *offset = e.offset;
  *storedSize = e.stored;
  *prefixSize = e.prefix;
  *mainSize = e.main;
}

bool IoEntryFile::GetReadInfo(const u8*, const RsTypeDescriptor*, u32 index, ReadInfo* info, u32, u32, u32 flags,
                              String*) {
  // Stored before the refusal check, so a test can see the flags of a refused call as well.
  lastFlags = flags;
  if (refuse || index >= m_entries.size()) return false;
  const IoEntry& e = m_entries[index];
  *info = ReadInfo{};
  info->contentClass = 1;
  info->compression = e.compression;
  info->mainSize = e.main;
  info->storedSize = e.stored;
  info->extraSize = e.extra;
  // Only the low eight bits of the index fit, so entries are told apart by this byte up to index
  // 255.
  info->params[0] = u8(index);
  return true;
}

IOR_Asset* IoEntryFile::MakeRequest(u32 index, u32 priority) {
  const IoEntry& e = m_entries[index];
  auto* request = new IOR_Asset();
  request->row = GetFirstRow() + index;
  request->requestedPriority = priority;
  request->descriptor = e.type;
  request->file = this;
  request->sourceOffset = e.offset;
  request->prefixSize = e.prefix;
  // Taken from the entry's own dataSize rather than from stored, so a test can set it to -1 and
  // leave the length to the end of the file.
  request->dataSize = e.dataSize;
  request->objectSize = e.main;
  request->params[0] = u8(index);
  return request;
}

std::vector<u32> IoEntryFile::Transfers() {
  std::lock_guard<std::mutex> lock(mutex);
  return transfers;
}

// --- Completion, clock, log --------------------------------------------------

CompletionLog::~CompletionLog() { FreeAll(); }

void CompletionLog::CompleteRequest(IOR_Asset* request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_done.push_back(request);
  m_arrived.notify_all();
}

bool CompletionLog::WaitFor(size_t count) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is checked before waiting, so requests that arrived earlier count too. The count
  // runs from the last FreeAll, not from this call.
  return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_done.size() >= count; });
}

// Copies the pointers only; the log still owns the requests, and FreeAll makes a snapshot's
// pointers dangle.
std::vector<IOR_Asset*> CompletionLog::Snapshot() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_done;
}

void CompletionLog::FreeAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (IOR_Asset* request : m_done) {
    // The request describes its buffers, so they have to go before it does.
    if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
    delete request;
  }
  // Clearing the list lets TearDown and the destructor both call this without a double delete.
  m_done.clear();
}

void FakeIoTiming::Sleep(u32 milliseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns at once and leaves the clock alone; a test that wants time to pass has to move it.
  m_sleeps.push_back(milliseconds);
}

int FakeIoTiming::CountSleeps(u32 milliseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (u32 s : m_sleeps) n += s == milliseconds;
  return n;
}

// --- Fixture -----------------------------------------------------------------

void IoTest::SetUp() {
  TempFolderTest::SetUp();
  TestManager().Reset();
  CachedType();
  LayoutType();
  OwnerLayoutType();
  BatchedType();
  NeverCachedType();
  table = new Rs_InstanceMgr();
  table->Reset();
  io = table->GetIoMgr();
  ASSERT_NE(io, nullptr);
  // Completion and clock are connected here, before a test can start the scheduler's threads.
  io->SetCompletion(&completions);
  io->SetTiming(&timing);
}

void IoTest::TearDown() {
  // Stopping comes first, so no scheduler thread can add a completion while the log is emptied.
  // The requests go before the table because they point at files the table owns.
  io->Stop();
  completions.FreeAll();
  table->Shutdown();
  delete table;
  table = nullptr;
  TestManager().Reset();
  TempFolderTest::TearDown();
}

IoEntryFile* IoTest::AddFile(const std::string& dataPath, std::vector<IoEntry> entries, bool cacheable) {
  auto* file = new IoEntryFile(dataPath, std::move(entries), cacheable);
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
  EXPECT_TRUE(RsFile::EnsureRegistered(file));
  return file;
}

}  // namespace iotest
