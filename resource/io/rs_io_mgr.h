// Rs_IoMgr: the I/O request scheduler, the one object that performs every
// read of resource data and every scheduled file read.
//
// Two threads, "IO (DVD)" (queue 0) and "IO (HD)" (queue 1), each serve a
// treap of requests: highest priority first, and within a priority by key
// (a request's place on the device), so that a thread sweeps forward
// instead of seeking back and forth. With the elevator on ("UseElevatorIo")
// a thread keeps sweeping forward from the last key it served, and the DVD
// thread keeps taking asset requests in key order for a 40 ms slice after
// it has dropped to a lower priority.
//
// Asset requests are read by AssetReader (asset_reader.h) and handed to the
// completion the loader installs (Rs_IoCompletion); without one the
// scheduler frees them. A request of a batched type (flag 0x4000) may wait
// in its manager's batch, and one of a type that lays out its own buffers
// on its owner thread (flags 0x80 and 0x10) in the deferred list, until
// they are released.
//
// Ownership: the instance table owns its scheduler; the scheduler owns the
// asset requests it holds and deletes those still held at Stop. There is
// one scheduler at a time, reachable through Get.
// Threads: any thread may submit, cancel and re-prioritise. Lock order:
// the instance table's lock, then the HD queue's lock, then the DVD
// queue's, then the cache's lock; the batch and deferred locks are never
// held while a queue lock is taken.
// Failures: a failed read completes the request with its error (a cache
// read is retried from the resource file); "Disk cannot be read." is shown
// for a failed read with an error code, and one WARN line is logged.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/sync.h"
#include "resource/io/io_requests.h"
#include "resource/io/treap.h"

class Rs_CacheMgr;
class Rs_InstanceMgr;
class RegionPool;
class Thread;
struct RsTypeDescriptor;

// Where finished asset requests go (the loader implements it). Called on
// an I/O thread; the request belongs to the completion from then on.
class Rs_IoCompletion {
public:
  virtual ~Rs_IoCompletion();
  virtual void CompleteRequest(IOR_Asset* request) = 0;
  // A request of an owner-thread type waits in the deferred list: wake
  // whatever services the owners.
  virtual void WakeOwners() {}
};

// The clock and sleeps of the I/O threads; tests install their own.
class IoTiming {
public:
  virtual ~IoTiming();
  virtual u64 NowMicroseconds();
  virtual void Sleep(u32 milliseconds);
};

class Rs_IoMgr {
public:
  static constexpr u32 kQueueCount = 2;
  static constexpr u32 kSlotCount = 128;
  static constexpr u32 kTransferSize = 65536;
  static constexpr u32 kNoBatch = 255;
  static constexpr u32 kBatchCount = 255;
  static constexpr u32 kBlockingPriority = 1000;
  static constexpr u64 kSliceMicroseconds = 40000;
  static constexpr u32 kLowerPrioritySleepMs = 3;
  static constexpr u32 kLingerSleepMs = 2;
  static constexpr u32 kLingerCount = 5;
  static constexpr u32 kThreadStackSize = 262144;

  // The state an I/O thread keeps between requests.
  struct ThreadState {
    u32 queue = 0;
    u64 lastKey = 0;
    u32 lastPriority = 0;
    bool sliceEnded = false;
    u64 deadline = 0;
  };

  struct QueueStats {
    std::atomic<u64> externalRequests{0};
    std::atomic<u64> externalBytes{0};
    std::atomic<u64> copiedBytes{0};
  };

  // Builds both queues and the "Asset Construction" pool and becomes the
  // global scheduler. Either argument may be null (tests).
  Rs_IoMgr(Rs_InstanceMgr* table, Rs_CacheMgr* cache);
  virtual ~Rs_IoMgr();
  Rs_IoMgr(const Rs_IoMgr&) = delete;
  Rs_IoMgr& operator=(const Rs_IoMgr&) = delete;

  static Rs_IoMgr* Get();

  // Creates and starts both threads (once) and tells the cache their ids.
  void Start();
  // Ends the threads and frees what is still held (see the header).
  virtual void Stop();
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }

  // Queues an asset request, or holds it in a batch or the deferred list.
  void Submit(IOR_Asset* request, bool skipBatches, bool forceQueue);
  // Queues a scheduled file's read on its queue; waits for a free slot
  // when all 128 are taken.
  void SubmitExternal(IOR_External* request);
  void SubmitPause(IOR_ExternalPause* request);
  // Queues a copy step (the request keeps its key and priority).
  void SubmitCopy(CopyRequest* request);
  // Submits every request held in batch n (0-254), skipping batching.
  void ReleaseBatch(u32 batch);
  // Submits the deferred requests of the descriptor, or with null those of
  // every type whose owner words equal the given ones, after asking their
  // managers for buffers.
  void SubmitDeferred(const RsTypeDescriptor* descriptor, u32 ownerThreadId, u32 ownerSuspended);
  // Withdraws and deletes the waiting asset request of the handle's row
  // (queued, batched or deferred); never one of priority 1000 or more.
  virtual bool Cancel(s32 handle);
  // Raises the requested priority of a waiting asset request; false when
  // not found or not raised.
  bool SetPriority(u32 row, u32 priority, u32* oldPriority);
  // Moves HD-queue asset requests whose resource left the cache to their
  // file's queue. The caller holds both queue locks.
  void RequeueUncached();
  // Queues the first reclaim request unless it is queued.
  void RearmReclaim();
  // True when the request's queue holds one of higher priority; `label`
  // (64 bytes, may be null) gets that request's label.
  bool HasHigherPriorityWaiting(IOR_Base* request, char* label);

  // The dequeue step of an I/O thread, under the queue's lock.
  IOR_Base* Dequeue(ThreadState& state);

  void SetCompletion(Rs_IoCompletion* completion) { m_completion = completion; }
  // "UseElevatorIo".
  void SetUseElevator(bool on) { m_useElevator = on; }
  bool GetUseElevator() const { return m_useElevator; }
  // Null restores the real clock. Set before Start.
  void SetTiming(IoTiming* timing);
  IoTiming* GetTiming() const { return m_timing; }

  Rs_CacheMgr* GetCache() const { return m_cache; }
  RegionPool* GetConstructionPool() const { return m_pool; }
  const QueueStats& GetStats(u32 queue) const { return m_queues[queue].stats; }
  u32 GetQueuedCount(u32 queue);
  u32 GetBatchedCount();
  u32 GetDeferredCount();
  // Thread ids (0 before Start).
  u32 GetThreadId(u32 queue) const;

  // Slot maps: 128 bits, slot n is bit (n mod 8) of byte n/8 counted from
  // the most significant bit; the lowest clear slot is taken. -1 when full.
  static s32 TakeSlot(u8 map[16]);
  static void GiveSlot(u8 map[16], u32 slot);

private:
  struct Queue {
    Thread* thread = nullptr;
    plat::SemaphoreHandle semaphore = nullptr;
    plat::SemaphoreHandle freeSlots = nullptr;
    plat::CriticalSection lock;
    Treap treap;
    u8 slots[16] = {};
    bool boost = false;  // raises every request to 1000; nothing sets it
    QueueStats stats;
  };
  struct BatchEntry {
    u32 row;
    IOR_Asset* request;
  };
  struct ThreadStart {
    Rs_IoMgr* manager;
    u32 queue;
  };

  static int ThreadMain(Thread* thread, void* user);
  int Serve(u32 queue);
  void HandleAsset(IOR_Asset* request, ThreadState& state, class Rs_Decompressor* decompressor, u8* bufferA,
                   u8* bufferB);
  void HandleExternal(IOR_External* request, u32 queue);
  void HandleReclaim(IOR_ReclaimCache* request);
  void HandleCopy(CopyRequest* request, u8* bufferA, u8* bufferB);
  void HandlePause(IOR_ExternalPause* request, u32 queue);

  void Enqueue(u32 queue, IOR_Base* request);
  // Inserts under the queue's lock (held by the caller) and wakes its thread.
  void InsertLocked(u32 queue, IOR_Base* request);
  u32 ChooseQueue(IOR_Asset* request);
  bool AssetKeyOfRow(u32 row, u64* key);
  // Under both queue locks.
  IOR_Asset* FindQueuedAsset(u64 key, u32 row, u32* queue, TreapNode*** link);
  void Complete(IOR_Asset* request);
  void DeleteAsset(IOR_Asset* request);
  void LockBoth();
  void UnlockBoth();

  Rs_InstanceMgr* m_table;
  Rs_CacheMgr* m_cache;
  IOR_ReclaimCache m_reclaim[2];
  Queue m_queues[kQueueCount];
  ThreadStart m_starts[kQueueCount];
  plat::CriticalSection m_batchLock;
  Array<BatchEntry> m_batches[kBatchCount];
  plat::CriticalSection m_deferredLock;
  Array<IOR_Asset*> m_deferred;
  RegionPool* m_pool = nullptr;
  Rs_IoCompletion* m_completion = nullptr;
  IoTiming m_defaultTiming;
  IoTiming* m_timing = &m_defaultTiming;
  bool m_useElevator = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_quit{false};
  std::atomic<s32> m_outstandingExternal{0};
};
