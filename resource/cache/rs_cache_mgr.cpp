/*
 * Keeps an on-disk cache of stored resource entries, found by key. Init loads an index, then the
 * record files it names, into an array of files and a key table that points into them. A miss can
 * be filled through BeginWrite, writes on the returned context and EndWrite, which commits the
 * entry to the one open write file; closing that file makes its entries readable through
 * OpenCached. Public calls take the lock and the private helpers count on it being held. Eviction
 * takes two steps: a reclaim call locks and drops keys, and DeleteReclaimed deletes and unlocks.
 */
#include "resource/cache/rs_cache_mgr.h"

#include <cstdio>
#include <cstring>

#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/file_system.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Starts every record digest; reader and writer share it.
constexpr char kCacheDigestText[10] = {'K', 'W', 'C', 'A', 'C', 'H', 'E', 'T', 'I', 0};

constexpr u32 kCacheOpenRead = kFileOpen_Read;
constexpr u32 kCacheOpenDataRead = 0x2C00;      // read, share read, asynchronous
constexpr u32 kCacheOpenDataWrite = 0x3700;     // + write, create or truncate
constexpr u32 kCacheOpenRecordWrite = 0x9300;   // sequential write, create or truncate
constexpr u32 kCacheOpenIndexWrite = 0x1300;    // write, create or truncate

// Writes the low byte first whatever the host's byte order: 0xE504201C becomes 1C 20 04 E5.
void CachePutU32(u8* out, u32 value) {
  out[0] = u8(value);
  out[1] = u8(value >> 8);
  out[2] = u8(value >> 16);
  out[3] = u8(value >> 24);
}

// Each byte is widened to u32 before its shift, since a promoted byte of 0x80 or more shifted left
// by 24 would not fit a signed int. Works at any alignment.
u32 CacheGetU32(const u8* in) { return u32(in[0]) | u32(in[1]) << 8 | u32(in[2]) << 16 | u32(in[3]) << 24; }

// A transfer may finish at once or in Wait, so the two byte counts are added: for 40 bytes, 40 + 0
// and 0 + 40 both pass. A negative result from either call, or a short total, gives false. The
// count must fit an s32.
bool CacheReadWhole(File* file, void* buffer, u32 count) {
  s32 n = file->Read(buffer, count);
  if (n >= 0) {
    const s32 waited = file->Wait();
    n = waited < 0 ? waited : n + waited;
  }
  return n == s32(count);
}

// The counterpart of CacheReadWhole: it returns after the transfer has ended, so the caller may
// release the buffer straight away.
bool CacheWriteWhole(File* file, const void* buffer, u32 count) {
  s32 n = file->Write(buffer, count);
  if (n >= 0) {
    const s32 waited = file->Wait();
    n = waited < 0 ? waited : n + waited;
  }
  return n == s32(count);
}

}  // namespace

// --- Records ---------------------------------------------------------------

void CacheRecord::Write(u8 out[kSize]) const {
  // Bytes 2 and 3 belong to no field, and clearing the record first keeps them zero instead of
  // leftover stack bytes. The offsets used here must match Read, or stored caches are misread.
  std::memset(out, 0, kSize);
  out[0] = contentClass;
  out[1] = compression;
  CachePutU32(out + 4, mainSize);
  CachePutU32(out + 8, storedSize);
  CachePutU32(out + 12, extraSize);
  std::memcpy(out + 16, params, 16);
  CachePutU32(out + 32, offset);
  CachePutU32(out + 36, key);
}

void CacheRecord::Read(const u8 in[kSize]) {
  contentClass = in[0];
  compression = in[1];
  mainSize = CacheGetU32(in + 4);
  storedSize = CacheGetU32(in + 8);
  extraSize = CacheGetU32(in + 12);
  std::memcpy(params, in + 16, 16);
  offset = CacheGetU32(in + 32);
  key = CacheGetU32(in + 36);
}

// --- Write context ---------------------------------------------------------

_WriteCtx::~_WriteCtx() = default;

// Carries one entry's bytes from BeginWrite to EndWrite. A null data pointer marks a failed
// context, after which Write and Complete answer -1. EndWrite compares the asked and written
// totals to decide whether the entry may be committed.
class Rs_CacheMgr::CacheWriteCtx : public _WriteCtx {
public:
  CacheWriteCtx(const CacheRecord& record, File* data, u32 blockSize)
      : record(record), data(data), blockSize(blockSize) {}
  ~CacheWriteCtx() override { MemDelete(m_tail); }

  // Splits the length into whole blocks and a tail. With 2048-byte blocks, 5000 bytes give 4096
  // whole and a tail of 904; 6144 bytes go to the file, yet the answer is 5000, the caller's own
  // length. The last transfer may still be running on return, so the caller's buffer must stay
  // valid until a later Put or Complete has waited.
  s32 Write(const void* bytes, u32 length) override {
    if (data == nullptr) return -1;
    const u32 whole = length / blockSize * blockSize;
    const u32 tail = length - whole;
    // Counted before the transfers are tried, so a failure part way leaves asked above written.
    asked += whole + (tail != 0 ? blockSize : 0);
    if (whole != 0 && !Put(bytes, whole)) return -1;
    if (tail != 0) {
      // The last part of a length that is not whole blocks goes out from a
      // zero-padded block, never from past the caller's bytes.
      if (m_tail == nullptr) m_tail = static_cast<u8*>(MemAlloc(blockSize, 16, kMEMTAG_RsrcSystem));
      if (m_tail == nullptr) {
        data = nullptr;
        return -1;
      }
      // Clearing the whole block first keeps the padding zero even when the buffer still holds an
      // earlier tail.
      std::memset(m_tail, 0, blockSize);
      std::memcpy(m_tail, static_cast<const u8*>(bytes) + whole, tail);
      if (!Put(m_tail, blockSize)) return -1;
    }
    return s32(length);
  }

  // Collects the byte count of the last transfer, which no later Put would pick up. Without this
  // call written would fall short of asked for an asynchronous write.
  s32 Complete() override {
    if (data == nullptr) return -1;
    const s32 waited = data->Wait();
    if (waited < 0) {
      data = nullptr;
      return -1;
    }
    written += u32(waited);
    return 0;
  }

  u64 GetOffset() const override { return record.offset; }

  CacheRecord record;
  File* data;
  u32 blockSize;
  u32 asked = 0;
  u32 written = 0;

private:
  // The Wait result belongs to the previous transfer and the Write result to the new one; both go
  // into written, so bytes are counted whether a transfer ends at once or later.
  bool Put(const void* bytes, u32 count) {
    // One transfer in flight at a time: the previous one ends first.
    const s32 waited = data->Wait();
    if (waited < 0) {
      data = nullptr;
      return false;
    }
    written += u32(waited);
    const s32 n = data->Write(bytes, count);
    if (n < 0) {
      data = nullptr;
      return false;
    }
    written += u32(n);
    return true;
  }

  u8* m_tail = nullptr;
};

// --- Set-up ----------------------------------------------------------------

Rs_CacheMgr::Rs_CacheMgr() : m_keys(kMEMTAG_RsrcSystem), m_files(kMEMTAG_RsrcSystem) {
  plat::InitializeCriticalSection(&m_lock, 0);
}

// Shutdown needs the lock, so the lock is deleted after it. A Shutdown called earlier does no
// harm: the second finds nothing left to close.
Rs_CacheMgr::~Rs_CacheMgr() {
  Shutdown();
  plat::DeleteCriticalSection(&m_lock);
}

void Rs_CacheMgr::SetBaseFolder(const char* folder) { m_baseFolder.SetText(folder); }

void Rs_CacheMgr::SetIoThreadIds(u32 dvd, u32 hd) {
  m_ioThreads[0] = dvd;
  m_ioThreads[1] = 0;
  m_ioThreads[2] = hd;
  m_ioThreads[3] = 0;
}

// Does nothing while an earlier init thread has not been collected by WaitForInit.
void Rs_CacheMgr::StartInit(const Settings& settings) {
  if (!m_enabled || m_baseFolder.Length() == 0 || !settings.useHdCache || m_initThread != nullptr) return;
  // The thread reads this copy, because the caller's settings may be gone by the time it runs.
  m_initSettings = settings;
  m_initThread = new Thread(
      [](Thread*, void* user) -> int {
        auto* cache = static_cast<Rs_CacheMgr*>(user);
        cache->Init(cache->m_initSettings);
        return 0;
      },
      this, "Init Asset Cache");
  if (m_initThread == nullptr) return;
  m_initThread->SetPriority(Thread::kPriorityTimeCritical);
  m_initThread->Resume();
}

void Rs_CacheMgr::WaitForInit() {
  if (m_initThread == nullptr) return;
  m_initThread->Join(-1);
  delete m_initThread;
  m_initThread = nullptr;
}

// A refusal here leaves the cache not ready, so lookups miss and BeginWrite declines.
void Rs_CacheMgr::Init(const Settings& settings) {
  if (settings.useMungedData || settings.useIntermediateData) return;
  if (m_baseFolder.Length() >= kMaxBaseFolder) return;
  // The t after %c is literal text: base folder "/hd" gives "/hd/t".
  m_cacheFolder.Printf("%s%ct", m_baseFolder.CStr(), '/');
  plat::CriticalSectionLock lock(&m_lock);
  // A rejected index may already have loaded some files. Their handles are closed before the
  // folder tree is deleted, and the keys that point to them are cleared under the same lock.
  if (!LoadIndex()) {
    for (CacheFile* file : m_files) DestroyFile(file, false);
    m_files.SetCount(0);
    m_keys.Clear();
    DeleteFolderTree(m_cacheFolder.CStr());
  }
  // Raised last, also after a rejected index, which leaves an empty but usable cache. The release
  // order pairs with the acquire in IsReady, so a thread that sees ready also sees the loaded
  // tables.
  m_ready.fetch_add(1, std::memory_order_acq_rel);
}

// --- Loading ---------------------------------------------------------------

void Rs_CacheMgr::PathOf(char* out, const char* pattern, u32 number) const {
  // The buffer must hold kMaxPath bytes, and the pattern must take the folder first and the number
  // second. Number 7 gives a name like Cache_00007.td.
  std::snprintf(out, kMaxPath, pattern, m_cacheFolder.CStr(), number);
}

// Rounds up to a multiple of the block size: with 2048-byte blocks 5000 gives 6144 and 4096 stays
// 4096. The sum is made in 64 bits so that a large block size cannot wrap it; the result must fit
// 32 bits.
u32 Rs_CacheMgr::RoundToBlock(u64 bytes) const {
  const u64 block = m_blockSize;
  return u32((bytes + block - 1) / block * block);
}

// False means the index is damaged and makes Init wipe the cache. An index that is absent or
// cannot be opened counts as an empty cache and gives true.
bool Rs_CacheMgr::LoadIndex() {
  char path[kMaxPath];
  std::snprintf(path, sizeof path, "%s/Cache.mi", m_cacheFolder.CStr());
  if (!plat::PathExists(path)) return true;
  File* index = File::Open(path, kFileRoot_Absolute, kCacheOpenRead);
  if (index == nullptr) return true;
  bool ok = false;
  const s64 size = index->GetSize();
  u8 word[8];
  // A valid size is the tag plus 8 bytes per file: 20 bytes name two files, 21 bytes are refused.
  if (size >= 4 && (size - 4) % 8 == 0 && CacheReadWhole(index, word, 4) && CacheGetU32(word) == kIndexTag) {
    ok = true;
    for (s64 left = size - 4; left > 0 && ok; left -= 8) {
      if (!CacheReadWhole(index, word, 8)) {
        ok = false;
        break;
      }
      const u32 number = CacheGetU32(word);
      const u32 age = CacheGetU32(word + 4);
      // The result is ignored on purpose of the loop: a file that fails to load is left out and
      // the rest still load.
      LoadFile(number, age);
      // The clock starts at the largest stored age, so files used from now on do not look older
      // than the loaded ones.
      if (age > m_useClock.load()) m_useClock.store(age);
    }
  }
  delete index;
  return ok;
}

// Adds a file to the tables only after its record file has passed the size, tag and digest checks.
// On failure both handles and the CacheFile are released and the tables stay untouched.
bool Rs_CacheMgr::LoadFile(u32 number, u32 age) {
  char dataPath[kMaxPath];
  char recordPath[kMaxPath];
  PathOf(dataPath, "%s/Cache_%05d.td", number);
  PathOf(recordPath, "%s/Cache_%05d.ti", number);
  File* data = File::Open(dataPath, kFileRoot_Absolute, kCacheOpenDataRead);
  if (data == nullptr) return false;
  data->SetQuiet(true);
  File* recordFile = File::Open(recordPath, kFileRoot_Absolute, kCacheOpenRead);
  if (recordFile == nullptr) {
    delete data;
    return false;
  }
  bool ok = false;
  auto* file = new (MemNew(sizeof(CacheFile), kMEMTAG_RsrcSystem)) CacheFile();
  const s64 size = recordFile->GetSize();
  // The size must be the trailer plus whole records: 100 bytes are 20 + 2 * 40, so two records.
  // Zero records are accepted. The upper bound keeps the byte count within the s32 that
  // CacheReadWhole compares with.
  if (size >= s64(kTrailerSize) && (size - kTrailerSize) % CacheRecord::kSize == 0 && size < 0x7FFFFFFF) {
    const u32 count = u32((size - kTrailerSize) / CacheRecord::kSize);
    const u32 recordBytes = count * CacheRecord::kSize;
    u8* bytes = static_cast<u8*>(MemAlloc(recordBytes + kTrailerSize, 16, kMEMTAG_RsrcSystem));
    if (bytes != nullptr && CacheReadWhole(recordFile, bytes, recordBytes + kTrailerSize)) {
      Md5 md5;
      md5.Update(kCacheDigestText, sizeof kCacheDigestText);
      md5.Update(bytes, recordBytes);
      u8 digest[16];
      md5.Final(digest);
      const u8* trailer = bytes + recordBytes;
      // The trailer holds the digest in its first 16 bytes and the tag in the last 4. The digest
      // covers the text and the records but not the tag, in the order CreateWriteFile and EndWrite
      // feed it.
      if (CacheGetU32(trailer + 16) == kRecordTag && std::memcmp(digest, trailer, 16) == 0) {
        ok = true;
        file->records.SetCount(count);
        u64 end = 0;
        for (u32 i = 0; i < count; ++i) {
          file->records[i].Read(bytes + i * CacheRecord::kSize);
          // Widened to 64 bits so that offset plus size cannot wrap. The largest end becomes the
          // file size, whatever the order of the records.
          const u64 entryEnd = u64(file->records[i].offset) + file->records[i].storedSize;
          if (entryEnd > end) end = entryEnd;
        }
        file->size = end;
      }
    }
    if (bytes != nullptr) MemFree(bytes);
  }
  delete recordFile;
  if (!ok) {
    delete data;
    // The object was built by placement new in a MemNew block, so its destructor is called by hand
    // before the block is freed.
    file->~CacheFile();
    MemFree(file);
    return false;
  }
  file->number = number;
  file->stamp = age;
  file->data = data;
  file->complete = true;
  for (u32 i = 0; i < file->records.Count(); ++i) m_keys.Set(file->records[i].key, Location{file, i});
  m_files.PushBack(file);
  return true;
}

// --- Lookups ---------------------------------------------------------------

u32 Rs_CacheMgr::Lookup(u32 key) {
  if (!IsReady()) return kLookup_NotCached;
  plat::CriticalSectionLock lock(&m_lock);
  const Location* where = m_keys.Find(key);
  if (where == nullptr) return kLookup_NotCached;
  return where->file->complete ? kLookup_Cached : kLookup_Writing;
}

// The returned handle is shared by the entries of that data file, and the lock is released on
// return. The caller must finish reading before another OpenCached moves the position of the same
// file.
File* Rs_CacheMgr::OpenCached(const RsTypeDescriptor* descriptor, u32 key, ReadInfo* info) {
  if (!IsReady() || descriptor == nullptr || descriptor->HasFlag(kRSF_NoCache | kRSF_NoCompile)) return nullptr;
  plat::CriticalSectionLock lock(&m_lock);
  const Location* where = m_keys.Find(key);
  if (where == nullptr || !where->file->complete || where->file->data == nullptr) return nullptr;
  const CacheRecord& record = where->file->records[where->record];
  if (where->file->data->Seek(record.offset, kFileSeek_Begin) != s64(record.offset)) return nullptr;
  // The hit renews the stamp of the whole file, so one entry in use keeps its neighbours from
  // eviction too.
  m_lastHit = where->file;
  where->file->stamp = m_useClock.load(std::memory_order_relaxed);
  info->contentClass = record.contentClass;
  info->compression = record.compression;
  info->mainSize = record.mainSize;
  info->storedSize = record.storedSize;
  info->extraSize = record.extraSize;
  std::memcpy(info->params, record.params, 16);
  return where->file->data;
}

void Rs_CacheMgr::ClearCurrentRead() {
  plat::CriticalSectionLock lock(&m_lock);
  m_lastHit = nullptr;
}

// --- Writing ---------------------------------------------------------------

bool Rs_CacheMgr::CreateWriteFile() {
  // The smallest number no other file uses.
  Array<u32> numbers(kMEMTAG_RsrcSystem);
  // The write file is not in this list, so this function must run only while there is none, as
  // BeginWrite ensures.
  for (CacheFile* file : m_files) numbers.PushBack(file->number);
  u32 number = 0;
  for (bool taken = true; taken; ++number) {
    taken = false;
    for (u32 used : numbers) taken |= used == number;
    // Leaves before the increment, so number keeps the free value: with 0, 1 and 3 in use the loop
    // stops at 2.
    if (!taken) break;
  }
  char dataPath[kMaxPath];
  char recordPath[kMaxPath];
  std::snprintf(dataPath, sizeof dataPath, "%s%cCache_%05d.td", m_cacheFolder.CStr(), '/', number);
  PathOf(recordPath, "%s/Cache_%05d.ti", number);
  File* data = File::Open(dataPath, kFileRoot_Absolute, kCacheOpenDataWrite);
  File* records = data != nullptr ? File::Open(recordPath, kFileRoot_Absolute, kCacheOpenRecordWrite) : nullptr;
  if (records == nullptr) {
    delete data;
    return false;
  }
  auto* file = new (MemNew(sizeof(CacheFile), kMEMTAG_RsrcSystem)) CacheFile();
  file->number = number;
  file->stamp = m_useClock.load(std::memory_order_relaxed);
  file->data = data;
  file->complete = false;
  file->size = 0;
  m_writing = file;
  m_writingCapacity = m_newFileCapacity;
  m_recordFile = records;
  // The digest runs for as long as the write file: started here, extended by each commit in
  // EndWrite and finished in CloseWriteFile.
  m_digest.Init();
  m_digest.Update(kCacheDigestText, sizeof kCacheDigestText);
  return true;
}

// Turns the write file into a readable one. The trailer goes out first, because LoadFile refuses a
// record file without it; then the data file is reopened for reading and the index is rewritten to
// name it.
void Rs_CacheMgr::CloseWriteFile() {
  CacheFile* file = m_writing;
  if (file == nullptr) return;
  m_writing = nullptr;
  m_files.PushBack(file);
  u8 trailer[kTrailerSize];
  m_digest.Final(trailer);
  CachePutU32(trailer + 16, kRecordTag);
  CacheWriteWhole(m_recordFile, trailer, kTrailerSize);
  delete m_recordFile;
  m_recordFile = nullptr;
  delete file->data;
  char dataPath[kMaxPath];
  PathOf(dataPath, "%s/Cache_%05d.td", file->number);
  file->data = File::Open(dataPath, kFileRoot_Absolute, kCacheOpenDataRead);
  // If reopening failed, data stays null and OpenCached treats the entries as misses.
  if (file->data != nullptr) file->data->SetQuiet(true);
  file->complete = true;
  WriteIndex();
}

bool Rs_CacheMgr::WriteIndex() {
  char path[kMaxPath];
  std::snprintf(path, sizeof path, "%s/Cache.mi", m_cacheFolder.CStr());
  File* index = File::Open(path, kFileRoot_Absolute, kCacheOpenIndexWrite);
  if (index == nullptr) return false;
  // Stamps are stored relative to the oldest file, which keeps their order and lets the clock
  // restart low: 7, 9 and 12 are stored as 0, 2 and 5. With no files the index is just the tag.
  u32 smallest = 0xFFFFFFFFu;
  for (CacheFile* file : m_files) smallest = file->stamp < smallest ? file->stamp : smallest;
  Array<u8> bytes(kMEMTAG_RsrcSystem);
  bytes.SetCount(4 + 8 * m_files.Count());
  CachePutU32(bytes.Data(), kIndexTag);
  for (u32 i = 0; i < m_files.Count(); ++i) {
    CachePutU32(bytes.Data() + 4 + 8 * i, m_files[i]->number);
    CachePutU32(bytes.Data() + 8 + 8 * i, m_files[i]->stamp - smallest);
  }
  const bool ok = CacheWriteWhole(index, bytes.Data(), bytes.Count());
  delete index;
  return ok;
}

// Places the entry at the end of the write file, which is closed and replaced when the entry does
// not fit. The file's size moves on only in EndWrite, so a context must be ended before the next
// BeginWrite, or both get the same offset.
_WriteCtx* Rs_CacheMgr::BeginWrite(RsFile* file, const RsTypeDescriptor* descriptor, u32 key, const ReadInfo& info,
                                   u32 storedBytes, u32* status) {
  *status = kWrite_NotCacheable;
  // The masked comparison demands that the unloadable flag is set and both of the others are
  // clear.
  if (!IsReady() || file == nullptr || !file->IsCacheable() || descriptor == nullptr ||
      (descriptor->Flags & (kRSF_NoCache | kRSF_NoCompile | kRSF_Unloadable)) != kRSF_Unloadable)
    return nullptr;
  plat::CriticalSectionLock lock(&m_lock);
  // With 2048-byte blocks, a capacity of 0x800000 and a size of 0x7FF000, an entry of 5000 bytes
  // would end at 0x800800, so the file is closed first. An entry larger than the capacity still
  // goes into a new file, because the test is not repeated.
  if (m_writing != nullptr && m_writingCapacity < m_writing->size + RoundToBlock(storedBytes)) CloseWriteFile();
  if (m_writing == nullptr) {
    // Closing the write file above adds it to the list, so this may be the call that finds the
    // list full. The caller then has to reclaim a file before trying again.
    if (m_files.Count() >= kMaxFiles) {
      *status = kWrite_Full;
      return nullptr;
    }
    if (!CreateWriteFile()) {
      *status = kWrite_CreateFailed;
      return nullptr;
    }
  }
  CacheRecord record;
  record.contentClass = u8(info.contentClass);
  record.compression = u8(info.compression);
  record.mainSize = info.mainSize;
  record.storedSize = info.storedSize;
  record.extraSize = info.extraSize;
  std::memcpy(record.params, info.params, 16);
  record.offset = RoundToBlock(m_writing->size);
  record.key = key;
  File* data = m_writing->data;
  if (data->Seek(record.offset, kFileSeek_Begin) != s64(record.offset)) {
    *status = kWrite_CreateFailed;
    return nullptr;
  }
  auto* context = new (MemNew(sizeof(CacheWriteCtx), kMEMTAG_RsrcSystem)) CacheWriteCtx(record, data, m_blockSize);
  *status = kWrite_Ok;
  return context;
}

// The key must be the one given to BeginWrite: it enters the table here, while the record keeps
// the earlier one for the next load. The context is gone afterwards, whatever the result.
bool Rs_CacheMgr::EndWrite(_WriteCtx* base, u32 key, bool success) {
  auto* context = static_cast<CacheWriteCtx*>(base);
  plat::CriticalSectionLock lock(&m_lock);
  const bool complete = context->Complete() == 0;
  bool committed = false;
  // Equal totals prove that the padded blocks all reached the file. When the entry is refused the
  // size stays as it was, so the next entry overwrites the same place.
  if (complete && success && context->asked == context->written && m_writing != nullptr &&
      context->data == m_writing->data) {
    u8 bytes[CacheRecord::kSize];
    context->record.Write(bytes);
    if (CacheWriteWhole(m_recordFile, bytes, CacheRecord::kSize)) {
      // Fed only after the record was written, so that the digest matches the bytes in the record
      // file.
      m_digest.Update(bytes, CacheRecord::kSize);
      m_writing->size = u64(context->record.offset) + context->written;
      m_writing->records.PushBack(context->record);
      m_keys.Set(key, Location{m_writing, m_writing->records.Count() - 1});
      committed = true;
      // Closes the file early when not even one more block fits, which makes its entries readable
      // without waiting for another BeginWrite.
      if (m_writingCapacity < m_writing->size + m_blockSize) CloseWriteFile();
    }
  }
  context->~CacheWriteCtx();
  MemFree(context);
  return committed;
}

// --- Reclaiming ------------------------------------------------------------

void Rs_CacheMgr::ForgetKeysOf(const CacheFile* file) {
  Array<u32> keys(kMEMTAG_RsrcSystem);
  for (u32 i = 0; i < m_keys.Capacity(); ++i)
    if (m_keys.IsUsed(i) && (file == nullptr || m_keys.ValueAt(i).file == file)) keys.PushBack(m_keys.KeyAt(i));
  for (u32 key : keys) m_keys.Remove(key);
}

// The key table and the file list hold plain pointers to the file, so the caller must drop those
// under the same lock. Of the files on disk only the data file is removed; LoadFile opens that one
// first and gives up without it.
void Rs_CacheMgr::DestroyFile(CacheFile* file, bool deleteFromDisk) {
  delete file->data;
  file->data = nullptr;
  if (deleteFromDisk) {
    char path[kMaxPath];
    PathOf(path, "%s/Cache_%05d.td", file->number);
    plat::RemoveFile(path);
  }
  if (m_lastHit == file) m_lastHit = nullptr;
  file->~CacheFile();
  MemFree(file);
}

// Enters the lock without a guard because it stays held on return, also with kReclaimNone, so
// DeleteReclaimed must follow in every case. A key in the write file gives kReclaimNone, since
// that file is not in the list.
s32 Rs_CacheMgr::ReclaimKey(u32 key) {
  plat::EnterCriticalSection(&m_lock);
  const Location* where = m_keys.Find(key);
  if (where == nullptr) return kReclaimNone;
  const s32 index = m_files.Find(where->file);
  if (index < 0) return kReclaimNone;
  ForgetKeysOf(m_files[u32(index)]);
  return index;
}

s32 Rs_CacheMgr::ReclaimOldest() {
  plat::EnterCriticalSection(&m_lock);
  // Nothing is evicted while the list still has room.
  if (m_files.Count() < kMaxFiles) return kReclaimNone;
  u32 oldest = 0;
  // The strict comparison lets the first of equal stamps win: 5, 3, 3 picks index 1.
  for (u32 i = 1; i < m_files.Count(); ++i)
    if (m_files[i]->stamp < m_files[oldest]->stamp) oldest = i;
  ForgetKeysOf(m_files[oldest]);
  return s32(oldest);
}

s32 Rs_CacheMgr::ReclaimAll() {
  plat::EnterCriticalSection(&m_lock);
  ForgetKeysOf(nullptr);
  return kReclaimAll;
}

// Must run on the thread that made the reclaim call: the index is valid only because the lock was
// never released in between. With kReclaimNone it does nothing but unlock.
void Rs_CacheMgr::DeleteReclaimed(s32 index) {
  if (index >= 0 && u32(index) < m_files.Count()) {
    CacheFile* file = m_files[u32(index)];
    m_files.RemoveAt(u32(index));
    DestroyFile(file, true);
    WriteIndex();
  } else if (index == kReclaimAll) {
    for (CacheFile* file : m_files) DestroyFile(file, true);
    m_files.SetCount(0);
    // The write file is not in the list and needs its own clean-up; its keys went with the rest in
    // ReclaimAll.
    if (m_writing != nullptr) {
      delete m_recordFile;
      m_recordFile = nullptr;
      DestroyFile(m_writing, true);
      m_writing = nullptr;
    }
    if (m_cacheFolder.Length() != 0) DeleteFolderTree(m_cacheFolder.CStr());
    WriteIndex();
  }
  plat::LeaveCriticalSection(&m_lock);
}

void Rs_CacheMgr::Lock() { plat::EnterCriticalSection(&m_lock); }

// Releases the lock taken by Lock, so it must not be called without it, even when nothing is being
// written.
void Rs_CacheMgr::AbandonWriteFile() {
  if (m_writing != nullptr) {
    // Entries committed to it go with it: their keys must not outlive it.
    ForgetKeysOf(m_writing);
    // The record file is closed before it is removed by name, and the number is read from the
    // write file before DestroyFile frees it.
    delete m_recordFile;
    m_recordFile = nullptr;
    char path[kMaxPath];
    PathOf(path, "%s/Cache_%05d.ti", m_writing->number);
    plat::RemoveFile(path);
    DestroyFile(m_writing, true);
    m_writing = nullptr;
  }
  plat::LeaveCriticalSection(&m_lock);
}

// --- Inspection and shutdown -----------------------------------------------

u32 Rs_CacheMgr::GetFileCount() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_files.Count();
}

u32 Rs_CacheMgr::GetFileNumber(u32 index) {
  plat::CriticalSectionLock lock(&m_lock);
  return index < m_files.Count() ? m_files[index]->number : 0xFFFFFFFFu;
}

bool Rs_CacheMgr::IsWriting() {
  plat::CriticalSectionLock lock(&m_lock);
  return m_writing != nullptr;
}

void Rs_CacheMgr::Shutdown() {
  // Joined before the lock is taken: Init needs the same lock, so waiting while holding it would
  // never end.
  WaitForInit();
  m_ready.store(0, std::memory_order_release);
  plat::CriticalSectionLock lock(&m_lock);
  for (CacheFile* file : m_files) DestroyFile(file, false);
  m_files.SetCount(0);
  // An unfinished write file gets no trailer and no index entry, so its entries are not found
  // after the next start.
  if (m_writing != nullptr) {
    delete m_recordFile;
    m_recordFile = nullptr;
    DestroyFile(m_writing, false);
    m_writing = nullptr;
  }
  m_keys.Clear();
}
