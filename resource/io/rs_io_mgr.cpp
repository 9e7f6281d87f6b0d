/*
 * Schedules resource reads and other disk work on two threads, each serving one queue ordered by
 * key and priority. Submit sends an asset request to a batch, to the deferred list or straight to
 * a queue; ReleaseBatch and SubmitDeferred later pass the held ones on. Serve sleeps on its
 * queue's semaphore, lets Dequeue choose, runs the handler for the request's kind and, for assets,
 * ends in Complete. Cancel and SetPriority look in all three places. Cache eviction holds both
 * queue locks, so that no queued request still counts on a cache entry about to be deleted.
 */
#include "resource/io/rs_io_mgr.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "resource/cache/rs_cache_mgr.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/asset_reader.h"
#include "resource/io/region_pool.h"
#include "resource/io/rs_decompressor.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

std::atomic<Rs_IoMgr*> g_rsIoMgr{nullptr};

// Slots are numbered from the top bit of each byte: slot 0 is 128 in byte 0, slot 10 is 32 in byte
// 1.
constexpr u8 kIoSlotMasks[8] = {128, 64, 32, 16, 8, 4, 2, 1};
constexpr u32 kConstructionBlockSize = 16384;
constexpr u32 kConstructionBlockCount = 4;

// The row sits above four low bits, of which the lowest is set: row 5 gives 81, and Cancel gets 5
// back with a shift by 4. Only the low 28 bits of a row survive the trip.
s32 IoHandleOfRow(u32 row) { return s32((row << 4) | 1u); }

// The cast is valid because InsertLocked, the one way into the queues, takes nothing but IOR_Base
// objects.
IOR_Base* AsIoRequest(TreapNode* node) { return static_cast<IOR_Base*>(node); }

}  // namespace

Rs_IoCompletion::~Rs_IoCompletion() = default;

IoTiming::~IoTiming() = default;

u64 IoTiming::NowMicroseconds() {
  const s64 frequency = plat::PerformanceFrequency();
  const s64 counter = plat::PerformanceCounter();
  // Whole seconds and the remainder are scaled apart, so the full counter is never multiplied by a
  // million and cannot overflow that way. At 10,000,000 ticks a second, a counter of 25,000,000
  // gives 2,000,000 + 500,000 = 2,500,000.
  return u64(counter / frequency) * 1000000u + u64(counter % frequency) * 1000000u / u64(frequency);
}

void IoTiming::Sleep(u32 milliseconds) { plat::SleepMs(milliseconds); }

// --- Slot maps -------------------------------------------------------------

s32 Rs_IoMgr::TakeSlot(u8 map[16]) {
  // Takes the lowest free slot. The callers hold the queue's lock and have already taken a count
  // from freeSlots, so a clear bit is there to be found; -1 means the map is full.
  for (u32 slot = 0; slot < kSlotCount; ++slot) {
    if ((map[slot / 8] & kIoSlotMasks[slot % 8]) == 0) {
      map[slot / 8] |= kIoSlotMasks[slot % 8];
      return s32(slot);
    }
  }
  return -1;
}

void Rs_IoMgr::GiveSlot(u8 map[16], u32 slot) { map[slot / 8] &= u8(~kIoSlotMasks[slot % 8]); }

// --- Life ------------------------------------------------------------------

Rs_IoMgr::Rs_IoMgr(Rs_InstanceMgr* table, Rs_CacheMgr* cache) : m_table(table), m_cache(cache) {
  // These two requests are members, not heap objects, so no handler deletes them and they can be
  // queued again. Selector 0 makes HandleReclaim evict the oldest cache data, selector 1 all of
  // it.
  for (u32 i = 0; i < 2; ++i) {
    m_reclaim[i].key = i == 0 ? kReclaimKeyFirst : kReclaimKeySecond;
    m_reclaim[i].priority = kReclaimPriority;
    m_reclaim[i].queue = IOR_Base::kQueue_Hd;
    m_reclaim[i].selector = u8(i);
  }
  for (Queue& queue : m_queues) {
    plat::InitializeCriticalSection(&queue.lock, 0);
    // One semaphore counts queued requests and starts empty; the other counts free slots and
    // starts full.
    queue.semaphore = plat::CreateSemaphore(0, 0x7FFFFFFF);
    queue.freeSlots = plat::CreateSemaphore(kSlotCount, kSlotCount);
  }
  plat::InitializeCriticalSection(&m_batchLock, 0);
  plat::InitializeCriticalSection(&m_deferredLock, 0);
  for (Array<BatchEntry>& batch : m_batches) batch.SetTag(kMEMTAG_RsrcSystem);
  m_deferred.SetTag(kMEMTAG_RsrcSystem);
  if (void* memory = MemNew(sizeof(RegionPool), kMEMTAG_RsrcSystem)) {
    m_pool = new (memory) RegionPool();
    m_pool->Init(kConstructionBlockSize, true, kConstructionBlockCount, "Asset Construction", true);
  }
  // Published last, and with release order, so that a thread which finds the manager through Get
  // sees it fully built.
  g_rsIoMgr.store(this, std::memory_order_release);
}

Rs_IoMgr::~Rs_IoMgr() {
  // The threads must be gone before the pool, the lists and the locks they use are torn down.
  Stop();
  if (m_pool != nullptr) {
    m_pool->~RegionPool();
    MemFree(m_pool);
    m_pool = nullptr;
  }
  Rs_IoMgr* self = this;
  // Clears the global pointer only if it still names this object; a manager created later stays
  // registered.
  g_rsIoMgr.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  for (Array<BatchEntry>& batch : m_batches) batch.Free();
  m_deferred.Free();
  plat::DeleteCriticalSection(&m_deferredLock);
  plat::DeleteCriticalSection(&m_batchLock);
  for (Queue& queue : m_queues) {
    plat::DestroySemaphore(queue.freeSlots);
    plat::DestroySemaphore(queue.semaphore);
    plat::DeleteCriticalSection(&queue.lock);
  }
}

Rs_IoMgr* Rs_IoMgr::Get() { return g_rsIoMgr.load(std::memory_order_acquire); }

void Rs_IoMgr::SetTiming(IoTiming* timing) { m_timing = timing != nullptr ? timing : &m_defaultTiming; }

void Rs_IoMgr::LockBoth() {
  // The order is fixed: HD first, then DVD. Code that holds the DVD lock must not ask for the HD
  // lock, or it can deadlock against this.
  plat::EnterCriticalSection(&m_queues[IOR_Base::kQueue_Hd].lock);
  plat::EnterCriticalSection(&m_queues[IOR_Base::kQueue_Dvd].lock);
}

void Rs_IoMgr::UnlockBoth() {
  plat::LeaveCriticalSection(&m_queues[IOR_Base::kQueue_Dvd].lock);
  plat::LeaveCriticalSection(&m_queues[IOR_Base::kQueue_Hd].lock);
}

void Rs_IoMgr::Start() {
  if (m_running.load(std::memory_order_acquire)) return;
  m_quit.store(false, std::memory_order_release);
  // With both locks held, a new thread cannot dequeue anything before the cache has been told the
  // thread ids and m_running is set.
  LockBoth();
  // Indexed by queue number, so the order must follow the queue constants.
  static const char* const kNames[kQueueCount] = {"IO (DVD)", "IO (HD)"};
  for (u32 q = 0; q < kQueueCount; ++q) {
    // Kept in a member because the thread reads it on its own time, perhaps after this loop has
    // moved on or Start has returned.
    m_starts[q] = ThreadStart{this, q};
    m_queues[q].thread = new Thread(&Rs_IoMgr::ThreadMain, &m_starts[q], kNames[q], kThreadStackSize);
    if (m_queues[q].thread != nullptr) m_queues[q].thread->Resume();
  }
  if (m_cache != nullptr) m_cache->SetIoThreadIds(GetThreadId(0), GetThreadId(1));
  m_running.store(true, std::memory_order_release);
  UnlockBoth();
}

u32 Rs_IoMgr::GetThreadId(u32 queue) const {
  return m_queues[queue].thread != nullptr ? m_queues[queue].thread->Id() : 0;
}

void Rs_IoMgr::Stop() {
  if (m_running.load(std::memory_order_acquire)) {
    // The flag goes up before the semaphores are released, so a thread woken by that release sees
    // it and leaves. Serve tests the flag before it dequeues, which is why requests can still be
    // queued below.
    m_quit.store(true, std::memory_order_release);
    for (Queue& queue : m_queues) plat::ReleaseSemaphore(queue.semaphore, 1);
    for (Queue& queue : m_queues) {
      if (queue.thread == nullptr) continue;
      queue.thread->JoinWarningAfter(10000, kLOGCHAN_Rsrc);
    }
  }
  // What is still held: asset requests are deleted, the others belong to
  // their makers and are only unlinked (a waiting external read is told it
  // failed, so that its thread does not wait for ever).
  plat::EnterCriticalSection(&m_batchLock);
  for (Array<BatchEntry>& batch : m_batches) {
    for (BatchEntry& entry : batch) DeleteAsset(entry.request);
    batch.SetCount(0);
  }
  plat::LeaveCriticalSection(&m_batchLock);
  plat::EnterCriticalSection(&m_deferredLock);
  for (IOR_Asset* request : m_deferred) DeleteAsset(request);
  m_deferred.SetCount(0);
  plat::LeaveCriticalSection(&m_deferredLock);
  LockBoth();
  for (u32 q = 0; q < kQueueCount; ++q) {
    Treap& treap = m_queues[q].treap;
    while (!treap.IsEmpty()) {
      IOR_Base* request = AsIoRequest(treap.Remove(treap.RootLink()));
      if (request->kind == IOR_Base::kKind_Asset) {
        DeleteAsset(static_cast<IOR_Asset*>(request));
      } else if (request->kind == IOR_Base::kKind_External) {
        auto* external = static_cast<IOR_External*>(request);
        // The slot goes back and the count drops just as if a thread had served the request, so a
        // submitter waiting for a slot is not left hanging.
        GiveSlot(m_queues[q].slots, external->slot);
        plat::ReleaseSemaphore(m_queues[q].freeSlots, 1);
        m_outstandingExternal.fetch_sub(1, std::memory_order_acq_rel);
        external->Complete(-1, true);
      }
    }
  }
  UnlockBoth();
  for (Queue& queue : m_queues) {
    delete queue.thread;
    queue.thread = nullptr;
  }
  m_running.store(false, std::memory_order_release);
}

void Rs_IoMgr::DeleteAsset(IOR_Asset* request) {
  // False asks for the pieces to be freed outright and not released, since no object was built in
  // them.
  if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
  delete request;
}

// --- Queueing --------------------------------------------------------------

void Rs_IoMgr::InsertLocked(u32 queue, IOR_Base* request) {
  // The caller holds this queue's lock. Boost lifts the effective priority alone;
  // requestedPriority keeps what was asked for, and Cancel and SetPriority compare against that.
  // Each insert releases one semaphore count, which wakes the thread for one Dequeue.
  Queue& q = m_queues[queue];
  if (q.boost && request->priority < kBlockingPriority) request->priority = kBlockingPriority;
  request->queue = queue;
  q.treap.Insert(request);
  plat::ReleaseSemaphore(q.semaphore, 1);
}

void Rs_IoMgr::Enqueue(u32 queue, IOR_Base* request) {
  plat::CriticalSectionLock lock(&m_queues[queue].lock);
  InsertLocked(queue, request);
}

u32 Rs_IoMgr::ChooseQueue(IOR_Asset* request) {
  // A cached resource is read from HD whatever its file says. Otherwise the file decides, and a
  // request without a file falls to the DVD queue.
  if (request->cacheState == IOR_Asset::kCacheState_Cached) return IOR_Base::kQueue_Hd;
  return request->file != nullptr && request->file->HasHdCopy() ? IOR_Base::kQueue_Hd : IOR_Base::kQueue_Dvd;
}

// A request takes the first of three routes that fits: a batch chosen by its manager, the deferred
// list of an owner thread, or a queue. skipBatches and forceQueue close the first two, so that a
// request which has already waited there is not held again.
void Rs_IoMgr::Submit(IOR_Asset* request, bool skipBatches, bool forceQueue) {
  const RsTypeDescriptor* descriptor = request->descriptor;
  RsManager* manager = descriptor != nullptr ? descriptor->Manager : nullptr;
  if (!skipBatches && descriptor != nullptr && descriptor->HasFlag(kRSF_Bucketed) && manager != nullptr) {
    const u32 batch = manager->PickBatch(IoHandleOfRow(request->row), descriptor, request->objectSize, request->params);
    // Any result of kBatchCount or more means the manager wants no batch, and the request goes on.
    if (batch < kBatchCount) {
      plat::CriticalSectionLock lock(&m_batchLock);
      m_batches[batch].PushBack(BatchEntry{request->row, request});
      return;
    }
  }
  if (!forceQueue && descriptor != nullptr && descriptor->HasFlag(kRSF_OwnerThread) &&
      descriptor->HasFlag(kRSF_ManagerLayout)) {
    plat::EnterCriticalSection(&m_deferredLock);
    m_deferred.PushBack(request);
    plat::LeaveCriticalSection(&m_deferredLock);
    // The owners are woken after the lock is left, since their answer, SubmitDeferred, takes the
    // same lock.
    if (m_completion != nullptr) m_completion->WakeOwners();
    if (void* wake = descriptor->OwnerWake.load(std::memory_order_acquire))
      plat::ReleaseSemaphore(*static_cast<plat::SemaphoreHandle*>(wake), 1);
    return;
  }
  u32 localIndex = request->LocalIndex();
  s32 sortId = request->file != nullptr ? s32(request->file->GetOrderId()) : -1;
  // Built from the index within the file and the file's order id; AssetKeyOfRow must build the
  // same key, or Cancel and SetPriority will not find the request.
  request->key = MakeAssetKey(localIndex, sortId);
  request->priority = request->requestedPriority;
  u32 state = m_cache != nullptr ? m_cache->Lookup(request->row) : 0;
  for (;;) {
    request->cacheState = state;
    const u32 queue = ChooseQueue(request);
    // The lock lives for one turn of the loop. A retry releases it before another queue is chosen,
    // so two queue locks are never held here.
    plat::CriticalSectionLock lock(&m_queues[queue].lock);
    // The first lookup ran without a lock, so the entry may have been evicted since. Eviction in
    // this code holds both queue locks, so an answer that is still "cached" under one of them
    // stays true until the request is in the tree, where RequeueUncached can find it.
    if (state == IOR_Asset::kCacheState_Cached) {
      const u32 again = m_cache->Lookup(request->row);
      if (again != state) {
        // Evicted meanwhile: the resource's own file names the queue.
        state = again;
        continue;
      }
    }
    InsertLocked(queue, request);
    return;
  }
}

void Rs_IoMgr::SubmitExternal(IOR_External* request) {
  const u32 queue = request->queue < kQueueCount ? request->queue : IOR_Base::kQueue_Dvd;
  // This wait must come before the queue lock is taken: Dequeue needs that lock to give a slot
  // back, so waiting inside it would never end.
  Queue& q = m_queues[queue];
  // A full slot map waits for a slot instead of overflowing it.
  while (plat::WaitSemaphore(q.freeSlots, plat::kInfinite) != plat::WaitResult::Signaled) {
  }
  // Counted before it is queued, so HandleExternal cannot subtract it first.
  m_outstandingExternal.fetch_add(1, std::memory_order_acq_rel);
  plat::CriticalSectionLock lock(&q.lock);
  request->slot = u32(TakeSlot(q.slots));
  request->key = MakeExternalKey(request->slot, u64(request->position), request->sortId);
  InsertLocked(queue, request);
}

// Shares the slot map and its semaphore with external reads, but holds its slot until the pause is
// over and not just until it is dequeued. It is left out of m_outstandingExternal, so it does not
// cut short the linger after an external read.
void Rs_IoMgr::SubmitPause(IOR_ExternalPause* request) {
  const u32 queue = request->queue < kQueueCount ? request->queue : IOR_Base::kQueue_Dvd;
  Queue& q = m_queues[queue];
  while (plat::WaitSemaphore(q.freeSlots, plat::kInfinite) != plat::WaitResult::Signaled) {
  }
  plat::CriticalSectionLock lock(&q.lock);
  request->slot = u32(TakeSlot(q.slots));
  request->key = MakePauseKey(request->slot);
  InsertLocked(queue, request);
}

// Takes no slot and sets no key; the request must already carry its key.
void Rs_IoMgr::SubmitCopy(CopyRequest* request) {
  Enqueue(request->queue < kQueueCount ? request->queue : IOR_Base::kQueue_Dvd, request);
}

void Rs_IoMgr::ReleaseBatch(u32 batch) {
  if (batch >= kBatchCount) return;
  Array<BatchEntry> entries(kMEMTAG_RsrcSystem);
  plat::EnterCriticalSection(&m_batchLock);
  // The entries are copied out and the batch emptied in one locked step. Submit then runs without
  // the batch lock, as it may take the deferred lock or a queue lock and call into managers and
  // owners.
  entries = m_batches[batch];
  m_batches[batch].SetCount(0);
  plat::LeaveCriticalSection(&m_batchLock);
  for (BatchEntry& entry : entries) Submit(entry.request, true, false);
}

void Rs_IoMgr::SubmitDeferred(const RsTypeDescriptor* descriptor, u32 ownerThreadId, u32 ownerSuspended) {
  Array<IOR_Asset*> taken(kMEMTAG_RsrcSystem);
  plat::EnterCriticalSection(&m_deferredLock);
  // Walking backwards keeps the indices still to be visited valid after RemoveAt. It also means
  // the requests are submitted in the reverse of the order in which they were deferred.
  for (u32 i = m_deferred.Count(); i-- > 0;) {
    // With a descriptor, the type alone decides. Without one, both the owner's thread id and its
    // suspended value must match.
    const RsTypeDescriptor* type = m_deferred[i]->descriptor;
    const bool matches = descriptor != nullptr ? type == descriptor
                                               : type->OwnerThreadId.load() == ownerThreadId &&
                                                     type->OwnerSuspended.load() == ownerSuspended;
    if (!matches) continue;
    taken.PushBack(m_deferred[i]);
    m_deferred.RemoveAt(i);
  }
  plat::LeaveCriticalSection(&m_deferredLock);
  for (IOR_Asset* request : taken) {
    RsManager* manager = request->descriptor->Manager;
    // The manager lays out the memory here, on the calling thread, before an I/O thread sees the
    // request. Pieces already present are kept.
    if (request->pieceCount == 0 && manager != nullptr) {
      Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
      manager->LayoutSegments(request->params, request->objectSize, segments);
      // A layout with more segments than the request can hold is handed back whole, and the
      // request goes on with no pieces.
      if (segments.Count() > IOR_Asset::kMaxPieces) {
        manager->FreeSegments(segments);
      } else {
        for (u32 i = 0; i < segments.Count(); ++i) request->pieces[i] = segments[i];
        request->pieceCount = segments.Count();
      }
    }
    Submit(request, true, true);
  }
}

// Rebuilds the key Submit gave a queued request: row 1205 in a file that starts at row 1200 has
// local index 5. False means there is no table or no file for the row, so the queues cannot be
// searched by key.
bool Rs_IoMgr::AssetKeyOfRow(u32 row, u64* key) {
  RsFile* file = m_table != nullptr ? m_table->GetFile(row) : nullptr;
  if (file == nullptr) return false;
  *key = MakeAssetKey((row - file->GetFirstRow()) & 0x3FFFFFFFu, s32(file->GetOrderId()));
  return true;
}

// The caller holds both queue locks and keeps them while it uses the link, which points into the
// tree and is good only until the tree changes. A matching key is not enough: the kind and the row
// must agree too.
IOR_Asset* Rs_IoMgr::FindQueuedAsset(u64 key, u32 row, u32* queue, TreapNode*** link) {
  for (u32 q : {u32(IOR_Base::kQueue_Dvd), u32(IOR_Base::kQueue_Hd)}) {
    TreapNode** found = m_queues[q].treap.Find(key);
    if (found == nullptr) continue;
    IOR_Base* request = AsIoRequest(*found);
    if (request->kind != IOR_Base::kKind_Asset || static_cast<IOR_Asset*>(request)->row != row) continue;
    *queue = q;
    *link = found;
    return static_cast<IOR_Asset*>(request);
  }
  return nullptr;
}

// Searches the queues, then the batches, then the deferred list, and succeeds only while the
// request is still held in one of them. Once a thread has dequeued it, the answer is false.
bool Rs_IoMgr::Cancel(s32 handle) {
  const u32 row = u32(handle) >> 4;
  IOR_Asset* removed = nullptr;
  // The table's lock (taken for the file) comes before the queue locks.
  u64 key = 0;
  const bool keyed = AssetKeyOfRow(row, &key);
  LockBoth();
  u32 queue = 0;
  TreapNode** link = nullptr;
  if (IOR_Asset* request = keyed ? FindQueuedAsset(key, row, &queue, &link) : nullptr) {
    // Tests the requested priority and not the effective one, so a request that was merely lifted
    // by boost can still be cancelled.
    if (request->requestedPriority >= kBlockingPriority) {
      UnlockBoth();
      return false;
    }
    // The semaphore count of the removed request stays behind; Serve copes with the wake that
    // finds nothing.
    m_queues[queue].treap.Remove(link);
    removed = request;
  }
  UnlockBoth();
  if (removed == nullptr) {
    plat::CriticalSectionLock lock(&m_batchLock);
    for (Array<BatchEntry>& batch : m_batches) {
      for (u32 i = 0; i < batch.Count() && removed == nullptr; ++i) {
        if (batch[i].row != row) continue;
        if (batch[i].request->requestedPriority >= kBlockingPriority) return false;
        removed = batch[i].request;
        batch.RemoveAtSwap(i);
      }
      if (removed != nullptr) break;
    }
  }
  if (removed == nullptr) {
    plat::CriticalSectionLock lock(&m_deferredLock);
    for (u32 i = 0; i < m_deferred.Count(); ++i) {
      if (m_deferred[i]->row != row) continue;
      if (m_deferred[i]->requestedPriority >= kBlockingPriority) return false;
      removed = m_deferred[i];
      m_deferred.RemoveAtSwap(i);
      break;
    }
  }
  if (removed == nullptr) return false;
  const RsTypeDescriptor* descriptor = removed->descriptor;
  // The manager is told before the request is deleted, because the call still reads its size and
  // parameters.
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_Bucketed) && descriptor->Manager != nullptr)
    descriptor->Manager->OnRequestCancelled(IoHandleOfRow(row), descriptor, removed->objectSize, removed->params);
  DeleteAsset(removed);
  return true;
}

// Priorities only rise: an equal or lower value changes nothing, returns false and leaves
// oldPriority unwritten.
bool Rs_IoMgr::SetPriority(u32 row, u32 priority, u32* oldPriority) {
  u64 key = 0;
  if (AssetKeyOfRow(row, &key)) {
    LockBoth();
    u32 queue = 0;
    TreapNode** link = nullptr;
    IOR_Asset* request = FindQueuedAsset(key, row, &queue, &link);
    if (request != nullptr) {
      bool changed = false;
      if (request->requestedPriority < priority) {
        if (oldPriority != nullptr) *oldPriority = request->requestedPriority;
        request->requestedPriority = priority;
        // Repeats the boost rule of InsertLocked, so that a raise which stays below blocking does
        // not pull a boosted request down.
        u32 effective = priority;
        if (m_queues[queue].boost && effective < kBlockingPriority) effective = kBlockingPriority;
        // The tree keeps its most urgent node at the root, so the priority has to change through
        // the tree and not by a plain write to the node.
        m_queues[queue].treap.ChangePriority(link, effective);
        changed = true;
      }
      UnlockBoth();
      return changed;
    }
    UnlockBoth();
  }
  // Held in a batch or the deferred list: the priority only rises there too.
  auto raise = [&](IOR_Asset* request) {
    if (request->requestedPriority >= priority) return false;
    if (oldPriority != nullptr) *oldPriority = request->requestedPriority;
    request->requestedPriority = priority;
    return true;
  };
  {
    plat::CriticalSectionLock lock(&m_batchLock);
    for (Array<BatchEntry>& batch : m_batches)
      for (BatchEntry& entry : batch)
        if (entry.row == row) return raise(entry.request);
  }
  plat::CriticalSectionLock lock(&m_deferredLock);
  for (IOR_Asset* request : m_deferred)
    if (request->row == row) return raise(request);
  return false;
}

// The caller holds both queue locks, as a request may move from HD to DVD. It runs after the cache
// has dropped its entries and before DeleteReclaimed, and moves each queued asset that was marked
// cached but no longer is.
void Rs_IoMgr::RequeueUncached() {
  Array<IOR_Asset*> moving(kMEMTAG_RsrcSystem);
  struct Collect {
    Rs_IoMgr* self;
    Array<IOR_Asset*>* moving;
  } collect{this, &moving};
  // The visit only collects. Removing or inserting nodes during the walk would change the tree
  // under it.
  m_queues[IOR_Base::kQueue_Hd].treap.VisitInOrder(
      [](void* context, TreapNode* node) {
        auto* c = static_cast<Collect*>(context);
        IOR_Base* request = AsIoRequest(node);
        if (request->kind != IOR_Base::kKind_Asset) return;
        auto* asset = static_cast<IOR_Asset*>(request);
        if (asset->cacheState != IOR_Asset::kCacheState_Cached) return;
        if (c->self->m_cache != nullptr && c->self->m_cache->Lookup(asset->row) == IOR_Asset::kCacheState_Cached)
          return;
        c->moving->PushBack(asset);
      },
      &collect);
  Treap& hd = m_queues[IOR_Base::kQueue_Hd].treap;
  for (IOR_Asset* request : moving) {
    // The key may lead to another request, so the node is removed only if it is the very one
    // collected.
    TreapNode** link = hd.Find(request->key);
    while (link != nullptr && *link != request) link = nullptr;
    if (link == nullptr) continue;
    hd.Remove(link);
    request->cacheState = m_cache != nullptr ? m_cache->Lookup(request->row) : 0;
    // This insert releases a fresh count even when the request returns to the HD queue, so its old
    // count there becomes one more empty wake.
    InsertLocked(ChooseQueue(request), request);
  }
}

void Rs_IoMgr::RearmReclaim() {
  plat::CriticalSectionLock lock(&m_queues[IOR_Base::kQueue_Hd].lock);
  Treap& hd = m_queues[IOR_Base::kQueue_Hd].treap;
  // The same member object is used each time, so it must not be inserted while it is still in the
  // tree.
  if (hd.Find(kReclaimKeyFirst) != nullptr) return;
  // Set anew because an earlier insert under boost may have raised it.
  m_reclaim[0].priority = kReclaimPriority;
  InsertLocked(IOR_Base::kQueue_Hd, &m_reclaim[0]);
}

bool Rs_IoMgr::HasHigherPriorityWaiting(IOR_Base* request, char* label) {
  const u32 queue = request->queue < kQueueCount ? request->queue : IOR_Base::kQueue_Dvd;
  plat::CriticalSectionLock lock(&m_queues[queue].lock);
  TreapNode* root = m_queues[queue].treap.Root();
  // The root has the highest priority in the queue, so one comparison is enough. Equal priority
  // does not count as waiting ahead. A label buffer, when given, must hold 64 characters.
  if (root == nullptr || root->priority <= request->priority) return false;
  if (label != nullptr) AsIoRequest(root)->Describe(label, 64);
  return true;
}

u32 Rs_IoMgr::GetQueuedCount(u32 queue) {
  plat::CriticalSectionLock lock(&m_queues[queue].lock);
  return m_queues[queue].treap.Count();
}

u32 Rs_IoMgr::GetBatchedCount() {
  plat::CriticalSectionLock lock(&m_batchLock);
  u32 n = 0;
  for (Array<BatchEntry>& batch : m_batches) n += batch.Count();
  return n;
}

u32 Rs_IoMgr::GetDeferredCount() {
  plat::CriticalSectionLock lock(&m_deferredLock);
  return m_deferred.Count();
}

// --- The threads -----------------------------------------------------------

IOR_Base* Rs_IoMgr::Dequeue(ThreadState& state) {
  // Without the elevator, the root is simply taken. With it, the thread moves upward through the
  // keys among requests as urgent as the root, then wraps round to key 0. With lastKey at 500 and
  // two equally urgent requests at 200 and 700, it takes 700 first and then 200.
  Queue& q = m_queues[state.queue];
  plat::CriticalSectionLock lock(&q.lock);
  Treap& treap = q.treap;
  TreapNode* root = treap.Root();
  if (root == nullptr) return nullptr;
  TreapNode** chosen = treap.RootLink();
  if (m_useElevator) {
    chosen = treap.LowerBound(state.lastKey, root->priority);
    // This second search always finds something, as the root itself qualifies.
    if (chosen == nullptr) chosen = treap.LowerBound(0, root->priority);
    if (state.queue == IOR_Base::kQueue_Dvd) {
      const u64 now = m_timing->NowMicroseconds();
      // Until the deadline, the DVD thread takes the next asset in key order whatever its
      // priority. Other kinds are not picked by this sweep; then the choice made by priority
      // stands.
      if (now < state.deadline) {
        TreapNode** sweep = treap.LowerBound(state.lastKey, 0);
        if (sweep != nullptr && AsIoRequest(*sweep)->kind == IOR_Base::kKind_Asset) chosen = sweep;
      } else {
        state.deadline = now;
        // Falling from a higher priority to a lower one, say from 5 to 3, has Serve open a new
        // sweep window once this request has been handled.
        if (state.lastPriority > (*chosen)->priority) state.sliceEnded = true;
      }
    }
    state.lastKey = (*chosen)->key;
    state.lastPriority = (*chosen)->priority;
  }
  IOR_Base* request = AsIoRequest(treap.Remove(chosen));
  // An external read gives its slot back as soon as it leaves the tree. The bit is cleared before
  // the semaphore is released, so whoever gets the count finds a free bit. A pause keeps its slot,
  // because it may be queued again under the same key.
  if (request->kind == IOR_Base::kKind_External) {
    GiveSlot(q.slots, static_cast<IOR_External*>(request)->slot);
    plat::ReleaseSemaphore(q.freeSlots, 1);
  }
  return request;
}

int Rs_IoMgr::ThreadMain(Thread*, void* user) {
  auto* start = static_cast<ThreadStart*>(user);
  return start->manager->Serve(start->queue);
}

int Rs_IoMgr::Serve(u32 queue) {
  ThreadState state;
  state.queue = queue;
  state.deadline = m_timing->NowMicroseconds();
  u8* bufferA = static_cast<u8*>(MemAllocVirtual(kTransferSize, kMEMTAG_RsrcSystem));
  u8* bufferB = static_cast<u8*>(MemAllocVirtual(kTransferSize, kMEMTAG_RsrcSystem));
  void* memory = MemNew(sizeof(Rs_Decompressor), kMEMTAG_RsrcSystem);
  // Given no pool, the decompressor does all its unpacking on this I/O thread.
  Rs_Decompressor* decompressor = memory != nullptr ? new (memory) Rs_Decompressor(nullptr) : nullptr;
  Queue& q = m_queues[queue];
  for (;;) {
    if (plat::WaitSemaphore(q.semaphore, plat::kInfinite) != plat::WaitResult::Signaled) continue;
    if (m_quit.load(std::memory_order_acquire)) break;
    IOR_Base* request = Dequeue(state);
    // Normal after Cancel or RequeueUncached, which remove requests without taking back their
    // semaphore counts.
    if (request == nullptr) continue;
    switch (request->kind) {
      case IOR_Base::kKind_Asset:
        if (decompressor != nullptr && bufferA != nullptr && bufferB != nullptr) {
          HandleAsset(static_cast<IOR_Asset*>(request), state, decompressor, bufferA, bufferB);
        } else {
          // Without working buffers nothing can be read, but the request is still completed, so
          // that it is not lost.
          Complete(static_cast<IOR_Asset*>(request));
        }
        break;
      case IOR_Base::kKind_External:
        HandleExternal(static_cast<IOR_External*>(request), queue);
        break;
      case IOR_Base::kKind_Reclaim:
        HandleReclaim(static_cast<IOR_ReclaimCache*>(request));
        break;
      case IOR_Base::kKind_Copy:
        HandleCopy(static_cast<CopyRequest*>(request), bufferA, bufferB);
        break;
      case IOR_Base::kKind_Pause:
        HandlePause(static_cast<IOR_ExternalPause*>(request), queue);
        break;
    }
    if (state.sliceEnded) {
      state.sliceEnded = false;
      // The window starts after the request was handled, so the time that request took does not
      // use it up.
      state.deadline = m_timing->NowMicroseconds() + kSliceMicroseconds;
    }
  }
  if (decompressor != nullptr) {
    // Built with placement new in memory from MemNew, so it is destroyed by hand before the memory
    // is freed.
    decompressor->~Rs_Decompressor();
    MemFree(decompressor);
  }
  if (bufferB != nullptr) MemFreeVirtual(bufferB, kMEMTAG_RsrcSystem, kTransferSize);
  if (bufferA != nullptr) MemFreeVirtual(bufferA, kMEMTAG_RsrcSystem, kTransferSize);
  return 0;
}

void Rs_IoMgr::Complete(IOR_Asset* request) {
  // Set after failed reads as well: it says the I/O side is done, not that data arrived.
  request->readState = 1;
  const RsTypeDescriptor* descriptor = request->descriptor;
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_Bucketed) && descriptor->Manager != nullptr)
    descriptor->Manager->OnRequestRead(IoHandleOfRow(request->row), descriptor, request->objectSize, request->params);
  // From here the request belongs to the completion object, so the manager's callback above has to
  // come first. With no completion object set, the request is deleted.
  if (m_completion != nullptr) {
    m_completion->CompleteRequest(request);
  } else {
    DeleteAsset(request);
  }
}

void Rs_IoMgr::HandleAsset(IOR_Asset* request, ThreadState& state, Rs_Decompressor* decompressor, u8* bufferA,
                           u8* bufferB) {
  AssetReadContext context;
  context.decompressor = decompressor;
  context.cache = m_cache;
  context.pool = m_pool;
  context.bufferA = bufferA;
  context.bufferB = bufferB;
  context.transferSize = kTransferSize;
  AssetReader::Read(context, request);
  // Copied now because Complete may delete the request before the comparison at the end.
  const u32 finishedPriority = request->priority;
  bool retry = false;
  if (!context.success) {
    // Pieces of a failed read were never constructed: they are freed, not
    // released (a release keeps a manager's block for the object).
    if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
    // A failed read of cached data is not reported. The row is dropped from the cache, other
    // queued requests are moved off what was evicted, and this one is tried again from the DVD
    // queue.
    if (request->cacheState == IOR_Asset::kCacheState_Cached) {
      LockBoth();
      if (m_cache != nullptr) {
        const s32 index = m_cache->ReclaimKey(request->row);
        RequeueUncached();
        m_cache->DeleteReclaimed(index);
      }
      UnlockBoth();
      retry = true;
    } else {
      char label[64];
      request->Describe(label, sizeof label);
      Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "IO: read of %s failed (%d)", label, context.error);
      if (context.error != 0) ShowDiskError();
    }
  }
  if (!context.cacheOk && m_cache != nullptr) {
    plat::CriticalSectionLock lock(&m_queues[IOR_Base::kQueue_Dvd].lock);
    m_cache->Lock();
    m_cache->AbandonWriteFile();
  }
  // Takes the HD lock, so it is called with no queue lock held; asking for it under the DVD lock
  // would reverse the order of LockBoth.
  if (context.cacheFull) RearmReclaim();
  if (retry) {
    plat::CriticalSectionLock lock(&m_queues[IOR_Base::kQueue_Dvd].lock);
    // Cleared so that a second failure is reported; a request still marked cached would be sent
    // round again.
    request->cacheState = 0;
    InsertLocked(IOR_Base::kQueue_Dvd, request);
  } else {
    Complete(request);
  }
  if (state.queue == IOR_Base::kQueue_Dvd) {
    bool lower = false;
    {
      plat::CriticalSectionLock lock(&m_queues[IOR_Base::kQueue_Dvd].lock);
      TreapNode* root = m_queues[IOR_Base::kQueue_Dvd].treap.Root();
      lower = root != nullptr && root->priority < finishedPriority;
    }
    // The next request is less urgent than the one just finished, so a short sleep lets more work
    // of the finished level arrive first. The lock is dropped before it, as submitters need it.
    if (lower) m_timing->Sleep(kLowerPrioritySleepMs);
  }
}

void Rs_IoMgr::HandleExternal(IOR_External* request, u32 queue) {
  // Subtracted at the start, so the linger loop below reacts to other external requests and not to
  // this one.
  m_outstandingExternal.fetch_sub(1, std::memory_order_acq_rel);
  File* file = request->file;
  s32 count = -1;
  if (file != nullptr && file->Seek(request->position, kFileSeek_Begin) != -1) {
    count = file->Read(request->buffer, u32(request->size));
    // An asynchronous file may deliver bytes in both calls: 0 from Read and 4,096 from Wait make
    // 4,096. A negative result from Wait replaces the sum and marks the read as failed.
    if (count >= 0 && request->asynchronous) {
      const s32 waited = file->Wait();
      count = waited < 0 ? waited : count + waited;
    }
  }
  const bool failed = count < 0;
  if (!failed) m_queues[queue].stats.externalBytes.fetch_add(u64(count), std::memory_order_relaxed);
  // The request is its maker's again once this returns, so nothing below touches it.
  request->Complete(failed ? -1 : count, failed);
  m_queues[queue].stats.externalRequests.fetch_add(1, std::memory_order_relaxed);
  // Give a reader the chance to queue its next read first.
  for (u32 i = 0; i < kLingerCount; ++i) {
    if (m_outstandingExternal.load(std::memory_order_acquire) > 0) break;
    m_timing->Sleep(kLingerSleepMs);
  }
}

void Rs_IoMgr::HandleReclaim(IOR_ReclaimCache* request) {
  LockBoth();
  if (m_cache != nullptr) {
    const s32 index = request->selector == 0 ? m_cache->ReclaimOldest() : m_cache->ReclaimAll();
    // The order matters: the cache forgets the entries, the queued requests that relied on them
    // move away, and only then is the reclaimed data deleted.
    RequeueUncached();
    m_cache->DeleteReclaimed(index);
  }
  UnlockBoth();
}

void Rs_IoMgr::HandleCopy(CopyRequest* request, u8* bufferA, u8* bufferB) {
  if (request->state == CopyRequest::kState_NotOpened) CopyRequest::Open(request);
  if (request->state == CopyRequest::kState_Copying && bufferA != nullptr && bufferB != nullptr)
    CopyRequest::Step(request, bufferA, bufferB, kTransferSize, &m_queues[IOR_Base::kQueue_Dvd].stats.copiedBytes);
  // One step is done per turn, then the copy goes back into its queue, so more urgent requests can
  // run between steps. A finished copy is not touched again.
  if (request->state != CopyRequest::kState_Finished) Enqueue(request->queue, request);
}

// Keeps the I/O thread occupied for as long as Level is above 0, giving way only to a request
// whose priority is higher than the current level.
void Rs_IoMgr::HandlePause(IOR_ExternalPause* request, u32 queue) {
  Queue& q = m_queues[queue];
  request->Begin();
  for (;;) {
    const u32 level = request->Level();
    if (level == 0) break;
    {
      plat::CriticalSectionLock lock(&q.lock);
      TreapNode* root = q.treap.Root();
      if (root != nullptr && root->priority > level) {
        // Yield: queued again behind the more urgent request, keeping its
        // slot.
        request->priority = level;
        request->End();
        InsertLocked(queue, request);
        return;
      }
    }
    if (request->interval == 0)
      plat::YieldThread();
    else
      m_timing->Sleep(request->interval);
  }
  request->End();
  {
    plat::CriticalSectionLock lock(&q.lock);
    // The slot is freed only now that the pause is truly over, and again before the semaphore
    // count is released.
    GiveSlot(q.slots, request->slot);
  }
  plat::ReleaseSemaphore(q.freeSlots, 1);
  // Unlike external reads, a finished pause is deleted here, so it must come from new and its
  // maker must not use it afterwards.
  delete request;
}
