// Rs_CacheMgr: the hard-disk asset cache. Copies of pack entries read from
// slow media are kept in at most 32 data files of about 8 MB each in a
// cache folder, so that a later request for the same entry is read from
// the hard disk.
//
// Files of the cache folder ("<base>/t"), all little-endian:
//   "Cache.mi"        u32 0xF0000001, then {u32 number, u32 age} per file
//   "Cache_%05d.td"   the entries' stored bytes, each at a multiple of the
//                     block size
//   "Cache_%05d.ti"   one 40-byte record per entry (read description,
//                     offset, key), then the MD5 of a fixed 10-byte text and
//                     the records, then u32 0xE504201C
// Keys are instance-table rows. Whole files are evicted, least recently
// used first.
//
// The cache is disabled unless it is given a base folder and enabled, and
// "UseHdCache" is on while neither "UseMungedData" nor
// "UseIntermediateData" is; the program never enables it (tests do).
// Disabled, every lookup misses and nothing is written.
//
// Ownership: the instance table owns the cache; the cache owns its files.
// A write context belongs to its caller until EndWrite destroys it.
// Threads: the "Init Asset Cache" thread loads the index; afterwards the
// I/O threads use the cache under its lock. The reclaim calls take the
// lock and keep it until DeleteReclaimed (or AbandonWriteFile after Lock).
// Failures: a bad index deletes the cache folder (empty cache); a bad
// record file drops only that file; a failed write leaves the entry out.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/string.h"
#include "core/types.h"
#include "platform/sync.h"
#include "resource/files/md5.h"
#include "resource/names/rs_file.h"

class File;
class RsFile;
class Thread;
struct RsTypeDescriptor;

// One cached entry's record (40 bytes on disk).
struct CacheRecord {
  u8 contentClass = 0;
  u8 compression = 0;
  u32 mainSize = 0;
  u32 storedSize = 0;
  u32 extraSize = 0;
  u8 params[16] = {};
  u32 offset = 0;
  u32 key = 0;

  static constexpr u32 kSize = 40;
  void Write(u8 out[kSize]) const;
  void Read(const u8 in[kSize]);
};

// An entry's write into the data file in progress.
class _WriteCtx {
public:
  virtual ~_WriteCtx();
  // Writes `length` bytes, padded with zeros to whole blocks; -1 once a
  // write has failed.
  virtual s32 Write(const void* data, u32 length) = 0;
  // Waits for the data file's outstanding write; -1 on failure.
  virtual s32 Complete() = 0;
  virtual u64 GetOffset() const = 0;
};

class Rs_CacheMgr {
public:
  static constexpr u32 kIndexTag = 0xF0000001u;
  static constexpr u32 kRecordTag = 0xE504201Cu;
  static constexpr u32 kMaxFiles = 32;
  static constexpr u32 kFileCapacity = 0x800000;
  static constexpr u32 kTrailerSize = 20;
  static constexpr u32 kMaxBaseFolder = 44;

  enum LookupResult : u32 {
    kLookup_NotCached = 0,
    kLookup_Writing = 1,
    kLookup_Cached = 2,
  };
  enum WriteStatus : u32 {
    kWrite_Ok = 0,
    kWrite_NotCacheable = 1,
    kWrite_Full = 2,
    kWrite_CreateFailed = 3,
  };
  // Reclaim answers.
  static constexpr s32 kReclaimNone = -1;
  static constexpr s32 kReclaimAll = -2;

  struct Settings {
    bool useHdCache = false;
    bool useMungedData = false;
    bool useIntermediateData = false;
  };

  Rs_CacheMgr();
  virtual ~Rs_CacheMgr();
  Rs_CacheMgr(const Rs_CacheMgr&) = delete;
  Rs_CacheMgr& operator=(const Rs_CacheMgr&) = delete;

  // Configuration, before StartInit.
  void SetBaseFolder(const char* folder);
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // A power of two.
  void SetBlockSize(u32 bytes) { m_blockSize = bytes; }
  // Capacity of the files created from now on (8 MB unless changed).
  void SetFileCapacity(u32 bytes) { m_newFileCapacity = bytes; }
  bool IsEnabled() const { return m_enabled; }
  bool IsReady() const { return m_ready.load(std::memory_order_acquire) != 0; }

  // Starts "Init Asset Cache" when enabled with a base folder and
  // "UseHdCache" on; WaitForInit joins it.
  void StartInit(const Settings& settings);
  void WaitForInit();
  // The thread's work: checks the settings, loads the index, turns ready.
  void Init(const Settings& settings);

  // The resource system's tick raises the use clock.
  void Tick() { m_useClock.fetch_add(1, std::memory_order_relaxed); }
  void SetIoThreadIds(u32 dvd, u32 hd);

  u32 Lookup(u32 key);
  // The data file positioned at the entry, with its read description;
  // null when not ready, not cached, or the type is never cached (flags
  // 0x2 or 0x8). The file stays the cache's.
  File* OpenCached(const RsTypeDescriptor* descriptor, u32 key, ReadInfo* info);
  void ClearCurrentRead();
  // A write context at the entry's place, or null with the status.
  _WriteCtx* BeginWrite(RsFile* file, const RsTypeDescriptor* descriptor, u32 key, const ReadInfo& info,
                        u32 storedBytes, u32* status);
  // Commits the entry when every byte was written and `success`; the
  // record reaches the record file and its digest only then. Destroys the
  // context. True when committed.
  bool EndWrite(_WriteCtx* context, u32 key, bool success);

  // Take the lock and drop the chosen files' keys; the chosen file's index,
  // kReclaimNone or kReclaimAll. DeleteReclaimed finishes and unlocks.
  s32 ReclaimKey(u32 key);
  s32 ReclaimOldest();
  s32 ReclaimAll();
  void DeleteReclaimed(s32 index);
  // Lock, then AbandonWriteFile: deletes the file being written (and
  // forgets its keys) and unlocks.
  void Lock();
  void AbandonWriteFile();

  // Closes every file and forgets the cache (table shutdown).
  void Shutdown();

  // Inspection.
  const char* GetCacheFolder() const { return m_cacheFolder.CStr(); }
  u32 GetFileCount();
  u32 GetFileNumber(u32 index);
  bool IsWriting();
  u32 GetUseClock() const { return m_useClock.load(std::memory_order_relaxed); }

private:
  struct CacheFile {
    u32 stamp = 0;
    u32 number = 0;
    File* data = nullptr;
    bool complete = false;
    u64 size = 0;
    Array<CacheRecord> records{61};
  };
  struct Location {
    CacheFile* file;
    u32 record;
  };
  class CacheWriteCtx;

  bool LoadIndex();
  bool LoadFile(u32 number, u32 age);
  bool WriteIndex();
  bool CreateWriteFile();
  void CloseWriteFile();
  void ForgetKeysOf(const CacheFile* file);
  void DestroyFile(CacheFile* file, bool deleteFromDisk);
  void PathOf(char* out, const char* pattern, u32 number) const;
  u32 RoundToBlock(u64 bytes) const;

  bool m_enabled = false;
  std::atomic<u32> m_ready{0};
  String m_baseFolder;
  String m_cacheFolder;
  u32 m_ioThreads[4] = {};
  u32 m_blockSize = 0xFFFFFFFFu;
  std::atomic<u32> m_useClock{0};
  Thread* m_initThread = nullptr;
  Settings m_initSettings;
  plat::CriticalSection m_lock;
  HashTable<u32, Location> m_keys;
  Array<CacheFile*> m_files;
  // The file being written.
  CacheFile* m_writing = nullptr;
  u64 m_writingCapacity = 0;
  u32 m_newFileCapacity = kFileCapacity;
  File* m_recordFile = nullptr;
  Md5 m_digest;
  CacheFile* m_lastHit = nullptr;
};
