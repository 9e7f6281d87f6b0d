// The requests of the two I/O threads: IOR_Base and its kinds.
//
//   IOR_Asset          one resource's read (made by the loader; the I/O
//                      thread reads, unpacks and hands it back)
//   IOR_External       one read of a ScheduledFile (embedded in it)
//   IOR_ReclaimCache   an asset-cache reclaim (embedded in the scheduler)
//   IOR_ExternalPause  holds its queue while its level is above 0
//   CopyRequest        copies a file to the hard disk a step at a time
//
// Every request is a treap node: its key orders it within a priority (see
// the key helpers below) and its priority orders the queue.
//
// Ownership: asset requests belong to whoever holds them (loader, queue,
// batch, deferred list, completion); the scheduler deletes the ones it
// still holds at Stop. External, reclaim, copy and pause requests belong
// to their makers, except that the I/O thread deletes a pause once its
// level reaches 0. Requests live under memory tag "Rsrc System".
// Threads: a request is touched by one thread at a time, under the lock of
// the list or queue that holds it; an external request's completion is
// published under its own mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/text/string.h"
#include "core/types.h"
#include "resource/io/treap.h"
#include "resource/types/rs_manager.h"

class File;
class RsFile;
struct RsTypeDescriptor;

class IOR_Base : public TreapNode {
public:
  enum Kind : u32 {
    kKind_Copy = 0,
    kKind_Asset = 1,
    kKind_External = 2,
    kKind_Reclaim = 3,
    kKind_Pause = 4,
  };
  enum Queue : u32 {
    kQueue_Dvd = 0,
    kQueue_Hd = 1,
    kQueue_None = 2,
  };

  explicit IOR_Base(Kind kind) : kind(kind) {}
  virtual ~IOR_Base();
  IOR_Base(const IOR_Base&) = delete;
  IOR_Base& operator=(const IOR_Base&) = delete;

  // Writes the request's label ("IOR_%d p%d": kind, priority) into `text`
  // (always terminated in its last byte); the label's length.
  virtual s32 Describe(char* text, u32 size);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  Kind kind;
  u32 queue = kQueue_None;
};

// Keys: bits 63-61 the kind's group, then per kind:
//   asset     local index (30 bits) << 24 | (sort id + 1) mod 2^24
//   external  slot << 54 | (position mod 2^30) << 24 | (sort id + 1) mod 2^24
//   pause     slot << 54
//   reclaim   0x6000000000000000 and 0x6040000000000000
u64 MakeAssetKey(u32 localIndex, s32 sortId);
u64 MakeExternalKey(u32 slot, u64 position, s32 sortId);
u64 MakePauseKey(u32 slot);
constexpr u64 kReclaimKeyFirst = 0x6000000000000000ull;
constexpr u64 kReclaimKeySecond = 0x6040000000000000ull;
constexpr u32 kReclaimPriority = 0xFFFFFFFFu;

class IOR_Asset : public IOR_Base {
public:
  // Cache state: the resource is in a complete asset-cache file.
  static constexpr u32 kCacheState_Cached = 2;
  static constexpr u32 kMaxPieces = 2;

  IOR_Asset() : IOR_Base(kKind_Asset) {}
  ~IOR_Asset() override;

  // "IOR_Ass p%d %s": priority, the resource's name in its file.
  s32 Describe(char* text, u32 size) override;

  // Row minus the file's first row, mod 2^30.
  u32 LocalIndex() const;
  bool HasBuffers() const { return pieceCount != 0 || extra.base != nullptr; }

  // Gives the pieces back (pool pieces to the pool; a manager's to its
  // ReleaseSegments when `release`, else FreeSegments) and frees the extra
  // block. After construction the loader releases; every other path
  // (failed read, cancel, stop) frees.
  static void FreeBuffers(IOR_Asset* request, bool release);

  u32 row = 0;
  u32 requestedPriority = 0;
  u64 serviceCounter = 0;
  u32 cacheState = 0;
  const RsTypeDescriptor* descriptor = nullptr;
  RsFile* file = nullptr;
  u64 sourceOffset = 0;
  u32 prefixSize = 0;
  s32 dataSize = 0;  // -1: the file's size minus the prefix
  u32 objectSize = 0;
  u32 pieceCount = 0;
  RsLoadSegment pieces[kMaxPieces] = {};
  RsLoadSegment extra = {};
  u8 done = 0;       // construction was attempted (the loader's)
  u8 loadAnyway = 0;
  u8 readState = 0;  // 1 once an I/O thread has finished with it
  u8 compression = 0;
  u8 contentClass = 0;
  u8 params[16] = {};
  String errorText;
};

class IOR_External : public IOR_Base {
public:
  static constexpr u64 kNoOwner = ~0ull;

  IOR_External() : IOR_Base(kKind_External) {}

  // "IOR_Ext p%d %s": priority, the wrapped file's name behind its last
  // separator.
  s32 Describe(char* text, u32 size) override;

  // The I/O thread's end of a read: publishes the count and error, then
  // the done flag, and wakes the waiting thread.
  void Complete(s32 count, bool failed);
  // Blocks until Complete.
  void WaitDone();
  // Clears the fields of a read (position, size and count -1).
  void ResetRead();

  std::atomic<u64> ownerThread{kNoOwner};
  File* file = nullptr;
  bool asynchronous = false;
  s32 sortId = -1;
  s64 position = -1;
  s32 size = -1;
  void* buffer = nullptr;
  std::atomic<bool> done{false};
  bool error = false;
  s32 byteCount = -1;
  u32 slot = 0;

private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
};

class IOR_ReclaimCache : public IOR_Base {
public:
  IOR_ReclaimCache() : IOR_Base(kKind_Reclaim) {}
  // 0 reclaims the oldest cache file, 1 every file.
  u8 selector = 0;
};

class IOR_ExternalPause : public IOR_Base {
public:
  IOR_ExternalPause() : IOR_Base(kKind_Pause) {}

  // The priority level below which the pause holds its queue; 0 ends it.
  virtual u32 Level() = 0;
  virtual void Begin() {}
  virtual void End() {}

  // Milliseconds between polls of Level (0 yields the processor).
  u32 interval = 0;
  u32 slot = 0;
};

// What a copy reports to whoever watches the install.
struct CopyProgress {
  std::atomic<u64> bytesCopied{0};
  std::atomic<u32> completed{0};
};

class CopyRequest : public IOR_Base {
public:
  enum State : u32 {
    kState_NotOpened = 0,
    kState_Copying = 1,
    kState_Finished = 2,
  };
  static constexpr u32 kChunkAlignment = 32768;

  CopyRequest(CopyProgress* progress, const char* source, const char* destination);
  ~CopyRequest() override;

  // Opens both files (state 1) and sizes the destination to the source
  // size rounded up to 32 KB; finishes as failed when either will not open.
  static void Open(CopyRequest* request);
  // Copies until done or until a more urgent request waits on the queue.
  static void Step(CopyRequest* request, u8* bufferA, u8* bufferB, u32 transferSize,
                   std::atomic<u64>* copyCounter);
  // Cuts the destination to the source size (success) or deletes it.
  static void Finish(CopyRequest* request, bool success);

  CopyProgress* progress;
  String source;
  String destination;
  u32 state = kState_NotOpened;
  File* sourceFile = nullptr;
  File* destinationFile = nullptr;
  bool success = false;
  s64 sourceSize = 0;
  s64 sourcePosition = 0;
};
