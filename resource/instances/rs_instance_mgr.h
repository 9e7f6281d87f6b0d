// Rs_InstanceMgr: the one instance table of the resource system.
//
// Every resource instance the system knows has one row, named everywhere
// by a 32-bit handle (RsRef<T>: (row << 4) | 1). A row is created when a
// resource file is registered (one per resource it holds) or when an object
// made elsewhere is added, and lives until the table shuts down; rows are
// never given back. A row holds:
//   object word: 0 none; even: the loaded object; odd: a placeholder at
//     (word & ~1). Objects are at least 2-aligned.
//   state: bits 0-15 the file's index in the file list (0 none), 16-23 the
//     type index (255 none), 27 load pending, 28 low-priority pending, 29
//     referenced, 30 release pending, 31 shadowed;
//   counts: bits 0-12 references (0-8191), 13-23 pins (0-2047).
// Counts saturate at their limits and at 0 with an ERROR line instead of
// wrapping into each other (a wrapped release would never unload, a wrapped
// add would let a held object go).
//
// Ownership: the table owns its rows and lists and, from Shutdown on, every
// file in its file list. Objects belong to their type's manager: the table
// hands them to RsManager::DestroyObject and never frees one itself.
// Retired objects (replaced while pinned) and the objects of pinned rows stay
// alive until Shutdown, which hands them to their managers last.
//
// Threads: any thread may call everything. The table lock (recursive)
// guards the row words, the row count, the file list and the pending
// counters; the deferred-unload lock is a leaf taken inside it. The lock
// order of the resource core is: resolver lock, then table lock, then the
// I/O scheduler's locks. Row words are read and written atomically so that
// ForEachInstance and the handle queries read them without the lock; the
// object word is stored before the pending bits are cleared. The one
// exception is the reference-count sweep of AdjustRefCounts, which runs
// under the table lock and changes whole aligned words.
//
// Failures: invalid handles do nothing; more than 81,920 rows are refused
// with an ERROR line (kNoRow).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/sync.h"

class IOR_Asset;
class Rs_CacheMgr;
class Rs_IoCompletion;
class Rs_IoMgr;
class RsFile;
class Thread;
struct RsTypeDescriptor;

// Row state bits.
enum RsRowState : u32 {
  kRSROW_FileMask = 0xFFFFu,
  kRSROW_TypeShift = 16,
  kRSROW_TypeMask = 0xFF0000u,
  kRSROW_Pending = 0x08000000u,
  kRSROW_LowPriority = 0x10000000u,
  kRSROW_Referenced = 0x20000000u,
  kRSROW_ReleasePending = 0x40000000u,
  kRSROW_Shadowed = 0x80000000u,
};

// Row count fields.
enum RsRowCounts : u32 {
  kRSROW_RefMask = 0x1FFFu,
  kRSROW_MaxRefs = 0x1FFFu,
  kRSROW_PinShift = 13,
  kRSROW_PinMask = 0x7FFu << 13,
  kRSROW_MaxPins = 0x7FFu,
};

// One row's three words, each read and changed atomically. The table keeps
// every field in its own array (see Rs_InstanceMgr), so this is a view.
struct InstanceRow {
  std::atomic_ref<uintptr_t> object;
  std::atomic_ref<u32> state;
  std::atomic_ref<u32> counts;
};

// An object replaced while its row was pinned.
struct RetiredObject {
  const RsTypeDescriptor* descriptor;
  void* object;
  u32 row;
  u32 pins;
};

class Rs_InstanceMgr {
public:
  static constexpr u32 kMaxRows = 81920;
  static constexpr u32 kNoRow = 0xFFFFFFFFu;

  // (context, descriptor or null, object, file or null, row, local index).
  using Visitor = void (*)(void* context, const RsTypeDescriptor* descriptor, void* object, RsFile* file,
                           u32 row, u32 localIndex);

  // Sets the global table (one at a time) and installs the resource log's
  // row describer; commits the row block (tag "Rsrc System").
  Rs_InstanceMgr();
  virtual ~Rs_InstanceMgr();
  Rs_InstanceMgr(const Rs_InstanceMgr&) = delete;
  Rs_InstanceMgr& operator=(const Rs_InstanceMgr&) = delete;

  // The global table, or null.
  static Rs_InstanceMgr* Get();

  // Hands out `count` consecutive rows of that file-list index and type
  // (255 without descriptor); the first row, or kNoRow when they do not fit.
  u32 AddRows(u32 count, const RsTypeDescriptor* descriptor, u32 fileIndex);
  // Appends the file to the file list (the first file gets index 1) and
  // hands out its rows without type; kNoRow (file not kept) when they do
  // not fit.
  u32 AddFile(u32 count, RsFile* file);
  // A referenced row without file holding an object built elsewhere (counts
  // 0); kNoRow when the table is full.
  u32 AddExternalInstance(const RsTypeDescriptor* descriptor, void* object);
  RsFile* GetFile(u32 row);
  // The file's name for the row, or null.
  const char* GetResourceName(u32 row);
  // Calls the visitor for every row in use, in row order, without the
  // table lock: rows of that type only (any with null), never shadowed
  // rows; with onlyLoaded, only rows holding a loaded object.
  void ForEachInstance(const RsTypeDescriptor* descriptor, Visitor visitor, void* context,
                       bool onlyLoaded);

  // Pin + reference; the loaded object, else a blocking load's result.
  void* Lock(u32 row, const RsTypeDescriptor* descriptor);
  // Pin + reference, no load.
  void Pin(u32 row);
  // Pin + reference only when the object is loaded; the object or null.
  void* TryLock(u32 row);
  // Unpin + dereference; at zero references a type with flag 0x100 unloads.
  void Unlock(u32 row, const RsTypeDescriptor* descriptor);

  // The caller holds the table lock (GetLock). Adds delta to each valid
  // handle's reference count; a row whose count this brought to 0 unloads
  // when its type has flag 0x100. Returns the number of such rows, whether
  // their object was removed, kept for a pin or deferred.
  u32 AdjustRefCounts(const s32* handles, u32 count, s32 delta);
  u32 AdjustRefCount(s32 handle, s32 delta);
  // Each run (start << 8) | length covers handles[start .. start + length).
  u32 AdjustRefCountRuns(const u32* runs, u32 runCount, const s32* handles, s32 delta);

  // 1 when an object (or placeholder) was removed. With retire, a pinned
  // row is unloaded too and its object kept in the retired list.
  u32 UnloadRow(u32 row, const RsTypeDescriptor* descriptor, bool retire, bool onlyIfUnreferenced,
                bool onlyUnloadable);
  // Stores a freshly constructed object (null: the load failed).
  void InstallObject(u32 row, void* object);
  // The object or placeholder, making the manager's placeholder for an
  // empty row; null without force when nobody references the row.
  void* GetOrCreatePlaceholder(u32 row, const RsTypeDescriptor* descriptor, bool force);
  // Unloads every unpinned row whose type shares a category bit with the
  // mask (with onlyUnloadable, only types with flag 0x100).
  void UnloadTypes(u32 categoryMask, bool onlyUnloadable);
  // Type 255 and bit 31: the row is never used.
  void MarkShadowed(u32 row);
  // Records a load request for the row (bit 27, and bit 28 below priority
  // 51) and counts it.
  void MarkLoadPending(u32 row, u32 priority);
  // Sets the referenced bit: somebody asked for the row's object.
  void MarkReferenced(u32 row);
  // Writes a registered file's type index into a row.
  void SetRowType(u32 row, u8 typeIndex);

  // Zeroes every row and leaves only the null file entry.
  void Reset();
  // Unloads everything, forgets every resource name, destroys every file
  // once, and sets the row count back to 0.
  void Shutdown();

  // Row inspection (atomic reads; no lock).
  uintptr_t GetObjectWord(u32 row) const;
  u32 GetState(u32 row) const;
  u32 GetRefCount(u32 row) const;
  u32 GetPinCount(u32 row) const;
  // The loaded object (even word), or null.
  void* GetLoadedObject(u32 row) const;
  const RsTypeDescriptor* GetRowDescriptor(u32 row) const;
  u32 GetRowCount() const { return m_rowCount.load(std::memory_order_acquire); }
  u32 GetPendingCount() const { return m_pendingCount; }
  u32 GetLowPriorityPendingCount() const { return m_lowPriorityPendingCount; }
  u32 GetFileCount();
  // Rows waiting for their type's owner thread.
  u32 GetDeferredUnloadCount();
  u32 GetRetiredCount();
  RetiredObject GetRetired(u32 index);

  // The table lock, for AdjustRefCounts callers.
  plat::CriticalSection* GetLock() { return &m_lock; }

  // The scheduler the table asks to cancel loads. SetIoMgr replaces (and
  // destroys) the one the table made; the replacement must come from the
  // engine allocator, as the table frees it with MemFree.
  Rs_IoMgr* GetIoMgr() const { return m_ioMgr; }
  void SetIoMgr(Rs_IoMgr* ioMgr);

  // --- Loading (rs_loading.cpp) ---------------------------------------------
  // Retires up to `maximum` finished requests (constructing those not yet
  // built); with a row, stops once that row is no longer pending and takes
  // only work that is its own. The number of objects constructed.
  u32 FinishLoads(bool wait, u32 maximum, s32 row);
  // Blocks until the row is no longer pending, doing the row's work on this
  // thread.
  void WaitForRow(const RsTypeDescriptor* descriptor, u32 row);
  // Services loads until none (or, without includeLowPriority, only
  // low-priority ones) are pending, or until `stop` answers true.
  u32 WaitForAllPending(bool includeLowPriority, bool (*stop)());
  // The owner thread's service: deferred unloads first, then constructions
  // of the matching types (the descriptor's, or with null every type whose
  // active owner is the caller).
  u32 ServiceConstructionQueue(const RsTypeDescriptor* descriptor, u32 maximumConstructions,
                               u32 maximumUnloads, bool block, s32 row);
  // The I/O threads' end of a read: routes the request to whoever may
  // construct it.
  void CompleteRequest(IOR_Asset* request);
  // Constructs the request unless that was done; with retire frees it, else
  // hands it to the completed list. 1 when it constructed now.
  u32 FinishRequest(IOR_Asset* request, bool retire);
  // Builds the object from the request's buffers; true when one was
  // installed.
  bool ConstructFromBuffers(IOR_Asset* request);
  void StartResourceThread();
  // Ends the thread; requests left in its queue go to the completed list.
  void StopResourceThread();
  bool IsResourceThreadRunning() const { return m_resourceThread != nullptr; }
  u32 GetResourceThreadId() const;
  // The frame count requests record when they are made.
  void AdvanceServiceCounter() { m_serviceCounter.fetch_add(1, std::memory_order_acq_rel); }
  u64 GetServiceCounter() const { return m_serviceCounter.load(std::memory_order_acquire); }
  // The hooks the resource thread calls as it starts and ends.
  void SetResourceThreadHooks(void (*start)(), void (*end)()) {
    m_threadStartHook = start;
    m_threadEndHook = end;
  }
  u32 GetCompletedCount();
  u32 GetConstructionQueueCount();
  u32 GetResourceThreadQueueCount();
  // Counts the construction-queue requests of one type.
  u32 CountQueuedConstructions(const RsTypeDescriptor* descriptor);
  // Under the waiter lock: releases the completion semaphore once per
  // registered waiter when {thread, suspended} is one of them.
  void WakeWaitersOf(u32 thread, u32 suspended);
  // Ends a row's pending state without installing anything.
  void EndPending(u32 row);
  // Raises a pending request; the row's low-priority bit goes when it did.
  void RaisePending(u32 row, u32 priority);

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  friend void* GetResourceInstance(Rs_InstanceMgr*, u32, const RsTypeDescriptor*, u32, bool, bool, bool);
  struct Waiter {
    u32 thread;
    u32 suspended;
  };
  static int ResourceThreadMain(Thread* thread, void* user);
  // The row's finished read waiting in the resource thread's queue, taken
  // out of it; null when none is there.
  IOR_Asset* TakeThreadQueued(u32 row);
  // Appends to the completed list and wakes max(waiters, 1) times.
  void PostCompleted(IOR_Asset* request);
  void InitLoading();
  void ExitLoading();
  // Frees every request still on a list (the I/O threads have stopped).
  void DropRequests();

  // The unload steps; 1 when an object or placeholder was removed.
  u32 UnloadSteps(u32 row, const RsTypeDescriptor* descriptor, bool retire, bool onlyIfUnreferenced);
  void ReleasePinnedAndRetired();
  // Adds delta to the row's references, saturating with an ERROR line; the
  // new count.
  u32 AddRefs(InstanceRow row, u32 index, s32 delta);
  void AddPin(InstanceRow row, u32 index, s32 delta);
  // The sweep of AdjustRefCounts: when the handles name consecutive rows in
  // order, delta is +1 or -1, no count would leave its field and no row
  // would unload, changes every count and returns true; otherwise changes
  // nothing and returns false. Blocks shorter than kMinRefSweep are not
  // worth it; longer batches are swept kRefSweepBlock handles at a time,
  // so that the check and the change find the words still in the cache.
  bool AdjustConsecutiveRefs(const s32* handles, u32 count, s32 delta);
  static constexpr u32 kMinRefSweep = 8;
  static constexpr u32 kRefSweepBlock = 2048;
  bool IsRowIndex(u32 row) const { return row < kMaxRows; }
  InstanceRow RowAt(u32 row) const {
    return InstanceRow{std::atomic_ref<uintptr_t>(m_objects[row]), std::atomic_ref<u32>(m_states[row]),
                       std::atomic_ref<u32>(m_counts[row])};
  }

  plat::CriticalSection m_lock;
  // The row block, one array per field, so that the count words of
  // consecutive rows lie side by side and a batch of them is changed in one
  // sweep. Every access goes through InstanceRow (atomic), except the batch
  // sweep, which runs under the table lock.
  uintptr_t* m_objects = nullptr;
  u32* m_states = nullptr;
  u32* m_counts = nullptr;
  std::atomic<u32> m_rowCount{0};
  u32 m_pendingCount = 0;
  u32 m_lowPriorityPendingCount = 0;
  Array<RsFile*> m_files;
  Array<RetiredObject> m_retired;
  plat::CriticalSection m_deferredLock;
  Array<u32> m_deferredUnloads;
  Rs_IoMgr* m_ioMgr = nullptr;
  Rs_CacheMgr* m_cacheMgr = nullptr;

  // Loading.
  Rs_IoCompletion* m_completion = nullptr;
  std::atomic<u64> m_serviceCounter{0};
  plat::CriticalSection m_completedLock;
  Array<IOR_Asset*> m_completed;
  plat::SemaphoreHandle m_completionSemaphore = nullptr;
  plat::CriticalSection m_waiterLock;
  Array<Waiter> m_waiters;
  plat::CriticalSection m_constructionLock;
  Array<IOR_Asset*> m_construction;
  plat::SemaphoreHandle m_constructionSemaphore = nullptr;
  Thread* m_resourceThread = nullptr;
  plat::CriticalSection m_threadQueueLock;
  Array<IOR_Asset*> m_threadQueue;  // oldest first
  plat::SemaphoreHandle m_threadQueueSemaphore = nullptr;
  void (*m_threadStartHook)() = nullptr;
  void (*m_threadEndHook)() = nullptr;
};

// Names the owner thread of a type (thread id and suspended word, both -1
// for none) and its wake semaphore; wakes the new owner once per request
// already waiting for it and a former owner blocked on one of its rows.
void SetResourceTypeThread(RsTypeDescriptor* descriptor, u32 threadId, u32 suspended,
                           plat::SemaphoreHandle* wake);

// Starts the resource system once (a second call does nothing): the
// instance table, reset, the types' layout hashes, the prototype files'
// resource hook, and the packs (MountPacks). False when the table cannot
// be made or a listed pack cannot be opened: the program cannot start.
bool Rs_Init();
// Removes the prototype hook, shuts the table down and destroys it, and
// frees the types' extension entries (application exit).
void Rs_Exit();
