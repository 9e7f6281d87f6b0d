/*
 * Carries a load request from the moment a row is asked for until its object is built or the
 * attempt has failed. GetResourceInstance marks the row pending and submits the request;
 * CompleteRequest then sorts it into the construction queue for types tied to an owner thread, the
 * resource thread's queue, or the general completed list. FinishRequest does the build, and a
 * request built from one of the first two queues is posted to the completed list afterwards, where
 * FinishLoads wakes waiters and deletes it. Row state and the pending counters change under
 * m_lock, while the three lists have their own locks and semaphores.
 */
#include "resource/instances/rs_loading.h"

#include <new>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/thread.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/io/io_requests.h"
#include "resource/io/rs_io_mgr.h"
#include "resource/names/rs_file.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr s32 kLoadSemaphoreMax = 0x7FFFFFFF;
constexpr u32 kResourceThreadStack = 0x40000;
constexpr s32 kResourceThreadJoinMs = 10000;
constexpr u32 kPendingPollMs = 5;

// Shifts the row above four low bits and sets bit 0: row 5 gives 0x51.
s32 LoadingHandleOfRow(u32 row) { return s32((row << 4) | 1u); }

// The thread id alone is not enough: an owner marked suspended (non-zero) does not count as
// active, so its types are not built on it until SetResourceTypeThread stores zero again.
bool LoadingIsActiveOwner(const RsTypeDescriptor* descriptor) {
  return descriptor != nullptr &&
         plat::CurrentThreadId() == descriptor->OwnerThreadId.load(std::memory_order_acquire) &&
         descriptor->OwnerSuspended.load(std::memory_order_acquire) == 0;
}

// Whether a request of this type may be built by the calling thread's
// construction-queue service.
bool LoadingMatches(const RsTypeDescriptor* wanted, const RsTypeDescriptor* type) {
  // A named type matches without any thread check, so a caller that passes one must itself be
  // allowed to build it; only the null form tests ownership here.
  if (wanted != nullptr) return type == wanted;
  return LoadingIsActiveOwner(type);
}

void LoadingEmptyHook() {}

// The table's end of the I/O scheduler.
class TableCompletion : public Rs_IoCompletion {
public:
  explicit TableCompletion(Rs_InstanceMgr* table) : m_table(table) {}
  void CompleteRequest(IOR_Asset* request) override { m_table->CompleteRequest(request); }

private:
  Rs_InstanceMgr* m_table;
};

void (*g_pumpMessages)() = nullptr;

}  // namespace

void SetLoadingMessagePump(void (*pump)()) { g_pumpMessages = pump; }

// --- Requests ----------------------------------------------------------------

void* GetResourceInstance(Rs_InstanceMgr* table, u32 row, const RsTypeDescriptor* descriptor, u32 priority,
                          bool reload, bool wait, bool noNewRequest) {
  if (table == nullptr || row >= table->GetRowCount()) return nullptr;
  // Only success is remembered. A manager that refuses leaves ManagerReady false, so the next call
  // for the type asks it again.
  if (descriptor != nullptr && !descriptor->ManagerReady.load(std::memory_order_acquire)) {
    if (descriptor->Manager != nullptr && !descriptor->Manager->Initialize()) return nullptr;
    const_cast<RsTypeDescriptor*>(descriptor)->ManagerReady.store(true, std::memory_order_release);
  }
  InstanceRow r = table->RowAt(row);
  IOR_Asset* request = nullptr;
  bool mustWait = false;
  {
    plat::CriticalSectionLock lock(&table->m_lock);
    u32 state = r.state.load(std::memory_order_relaxed);
    const uintptr_t word = r.object.load(std::memory_order_relaxed);
    // Bit 0 of the object word marks a value that is not a finished object; such a row counts as
    // not loaded and goes on to make a request.
    const bool loaded = word != 0 && (word & 1) == 0;
    // A loaded object is answered at once even while a reload is pending, unless the caller waits:
    // then it has to get the result of that reload. Taking the object also cancels a pending
    // release.
    if (loaded && !reload && !((state & kRSROW_Pending) && wait)) {
      r.state.store((state | kRSROW_Referenced) & ~u32(kRSROW_ReleasePending), std::memory_order_release);
      return reinterpret_cast<void*>(word);
    }
    const u32 fileIndex = state & kRSROW_FileMask;
    if (fileIndex == 0 || fileIndex >= table->m_files.Count()) return nullptr;
    const bool pinned = table->GetPinCount(row) != 0;
    // A reload would replace an object that somebody holds pinned, so it is refused unless the
    // type's flags allow it.
    if (reload && pinned && (descriptor == nullptr || !descriptor->HasFlag(kRSF_ReloadWhilePinned))) return nullptr;
    if (!(state & kRSROW_Pending) && !noNewRequest) {
      RsFile* file = table->m_files[fileIndex];
      if (file == nullptr || file->HasFailed()) return nullptr;
      state |= kRSROW_Referenced;
      request = new IOR_Asset();
      if (request == nullptr) {
        r.state.store(state, std::memory_order_release);
        return nullptr;
      }
      request->row = row;
      request->requestedPriority = priority;
      request->priority = priority;
      request->serviceCounter = table->GetServiceCounter();
      request->descriptor = descriptor;
      request->file = file;
      const u32 localIndex = row - file->GetFirstRow();
      u64 offset = 0;
      u32 stored = 0, prefix = 0, main = 0;
      file->GetLocation(localIndex, &offset, &stored, &prefix, &main);
      request->sourceOffset = offset;
      request->prefixSize = prefix;
      request->objectSize = main;
      // The stored size covers the prefix too: stored 1000 with prefix 200 leaves 800 bytes of
      // data. An all-ones size becomes -1 and skips the read info below.
      request->dataSize = stored == 0xFFFFFFFFu ? -1 : s32(stored - prefix);
      if (stored != 0xFFFFFFFFu) {
        ReadInfo info{};
        if (file->GetReadInfo(nullptr, descriptor, localIndex, &info, 0, prefix, 0, nullptr)) {
          for (u32 i = 0; i < 16; ++i) request->params[i] = info.params[i];
        }
      }
      state |= kRSROW_Pending;
      if (priority <= kRsPriority_Low)
        state |= kRSROW_LowPriority;
      else
        state &= ~u32(kRSROW_LowPriority);
      // Both counters move together with the row's flags, under m_lock. With one request at
      // priority 50 and one at 100, the pending count is 2 and the low count 1; EndPending relies
      // on the flags to take back exactly what was added here.
      table->m_pendingCount += 1;
      if (state & kRSROW_LowPriority) table->m_lowPriorityPendingCount += 1;
      r.state.store(state, std::memory_order_release);
    } else if ((state & kRSROW_Pending) && priority > kRsPriority_Low) {
      r.state.store(state | kRSROW_Referenced, std::memory_order_release);
      table->RaisePending(row, priority);
    }
    // Decided while the lock is held, so it sees the flag set above; the wait itself must happen
    // after the lock is released, because ending a load takes m_lock, possibly on another thread.
    mustWait = (r.state.load(std::memory_order_relaxed) & kRSROW_Pending) && wait;
  }
  if (request != nullptr) {
    Rs_IoMgr* io = table->GetIoMgr();
    if (io != nullptr && io->IsRunning()) {
      io->Submit(request, false, false);
    } else {
      // No I/O thread would ever read it: it completes unread, so that only
      // a file that builds directly (Munge) can still produce the object
      // and a waiter is not blocked for good.
      table->CompleteRequest(request);
    }
  }
  if (mustWait) table->WaitForRow(descriptor, row);
  // Read again because the request may have been built meanwhile. A reload without wait can
  // therefore still answer the object already in place.
  const uintptr_t word = r.object.load(std::memory_order_acquire);
  return word != 0 && (word & 1) == 0 ? reinterpret_cast<void*>(word) : nullptr;
}

void Rs_InstanceMgr::RaisePending(u32 row, u32 priority) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  u32 old = 0;
  // The row's flag and the low counter change only when the I/O manager accepts the new priority,
  // so a request it no longer holds stays counted as it was.
  if (m_ioMgr == nullptr || !m_ioMgr->SetPriority(row, priority, &old)) return;
  const u32 state = RowAt(row).state.load(std::memory_order_relaxed);
  if (state & kRSROW_LowPriority) {
    m_lowPriorityPendingCount -= 1;
    RowAt(row).state.store(state & ~u32(kRSROW_LowPriority), std::memory_order_release);
  }
}

void Rs_InstanceMgr::EndPending(u32 row) {
  if (!IsRowIndex(row)) return;
  plat::CriticalSectionLock lock(&m_lock);
  const u32 state = RowAt(row).state.load(std::memory_order_relaxed);
  // The counters drop only if the row was still pending, so a second call for the same row does
  // not count it twice.
  if (state & kRSROW_Pending) {
    m_pendingCount -= 1;
    if (state & kRSROW_LowPriority) m_lowPriorityPendingCount -= 1;
  }
  RowAt(row).state.store(state & ~u32(kRSROW_Pending | kRSROW_LowPriority), std::memory_order_release);
}

// --- Set-up ------------------------------------------------------------------

void Rs_InstanceMgr::InitLoading() {
  plat::InitializeCriticalSection(&m_completedLock, 0);
  plat::InitializeCriticalSection(&m_waiterLock, 0);
  plat::InitializeCriticalSection(&m_constructionLock, 0);
  plat::InitializeCriticalSection(&m_threadQueueLock, 0);
  m_completionSemaphore = plat::CreateSemaphore(0, kLoadSemaphoreMax);
  m_constructionSemaphore = plat::CreateSemaphore(0, kLoadSemaphoreMax);
  m_threadQueueSemaphore = plat::CreateSemaphore(0, kLoadSemaphoreMax);
  // Placement new into MemNew memory is why ExitLoading calls the destructor by hand and then
  // MemFree rather than delete. A missing I/O manager simply gets no completion object.
  if (void* memory = MemNew(sizeof(TableCompletion), kMEMTAG_RsrcSystem))
    m_completion = new (memory) TableCompletion(this);
  if (m_ioMgr != nullptr) m_ioMgr->SetCompletion(m_completion);
}

void Rs_InstanceMgr::DropRequests() {
  // Requests nobody retired: give their buffers back.
  plat::CriticalSectionLock completed(&m_completedLock);
  plat::CriticalSectionLock construction(&m_constructionLock);
  plat::CriticalSectionLock queue(&m_threadQueueLock);
  for (Array<IOR_Asset*>* list : {&m_completed, &m_construction, &m_threadQueue}) {
    for (IOR_Asset* request : *list) {
      // StopResourceThread puts a null in the queue as its stop mark, so entries may be null.
      if (request == nullptr) continue;
      if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
      delete request;
    }
    list->SetCount(0);
  }
}

// Destroys the locks and semaphores that the other methods use, so no thread may still be loading
// or waiting when this runs.
void Rs_InstanceMgr::ExitLoading() {
  if (m_completion != nullptr) {
    m_completion->~Rs_IoCompletion();
    MemFree(m_completion);
    m_completion = nullptr;
  }
  plat::DestroySemaphore(m_completionSemaphore);
  plat::DestroySemaphore(m_constructionSemaphore);
  plat::DestroySemaphore(m_threadQueueSemaphore);
  m_completionSemaphore = m_constructionSemaphore = m_threadQueueSemaphore = nullptr;
  plat::DeleteCriticalSection(&m_threadQueueLock);
  plat::DeleteCriticalSection(&m_constructionLock);
  plat::DeleteCriticalSection(&m_waiterLock);
  plat::DeleteCriticalSection(&m_completedLock);
}

// --- Routing -----------------------------------------------------------------

void Rs_InstanceMgr::PostCompleted(IOR_Asset* request) {
  u32 waiters;
  {
    plat::CriticalSectionLock lock(&m_waiterLock);
    waiters = m_waiters.Count();
  }
  plat::CriticalSectionLock lock(&m_completedLock);
  m_completed.PushBack(request);
  // The semaphore cannot pick a thread, so there is one signal per registered waiter and each can
  // check its own row. With three waiters 3 signals go out; with none, still 1 for the request
  // itself.
  plat::ReleaseSemaphore(m_completionSemaphore, s32(waiters > 1 ? waiters : 1));
}

// Chooses who builds. An owner-thread type goes to the construction queue whatever its priority,
// and its owner is woken through its own semaphore if it gave one. The rest may go to the resource
// thread, or else to the completed list, where whichever thread calls FinishLoads can take them.
void Rs_InstanceMgr::CompleteRequest(IOR_Asset* request) {
  const RsTypeDescriptor* descriptor = request->descriptor;
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_OwnerThread)) {
    {
      plat::CriticalSectionLock lock(&m_constructionLock);
      m_construction.PushBack(request);
    }
    plat::ReleaseSemaphore(m_constructionSemaphore, 1);
    if (void* wake = descriptor->OwnerWake.load(std::memory_order_acquire))
      plat::ReleaseSemaphore(*static_cast<plat::SemaphoreHandle*>(wake), 1);
    return;
  }
  // A blocking request (1000 or more) skips the resource thread so that the waiting caller can
  // build it without queueing behind other work. A request without pieces was not read into
  // buffers and goes to the completed list as well.
  if (m_resourceThread != nullptr && descriptor != nullptr && descriptor->HasFlag(kRSF_ResourceThread) &&
      request->requestedPriority < kRsPriority_Blocking && request->pieceCount != 0) {
    {
      plat::CriticalSectionLock lock(&m_threadQueueLock);
      m_threadQueue.PushBack(request);
    }
    plat::ReleaseSemaphore(m_threadQueueSemaphore, 1);
    return;
  }
  PostCompleted(request);
}

// --- Construction ------------------------------------------------------------

bool Rs_InstanceMgr::ConstructFromBuffers(IOR_Asset* request) {
  RsFile* file = request->file;
  if (file == nullptr) {
    IOR_Asset::FreeBuffers(request, false);
    return false;
  }
  MemFile* extra = nullptr;
  alignas(MemFile) unsigned char extraStorage[sizeof(MemFile)];
  if (request->extra.base != nullptr)
    extra = ::new (extraStorage) MemFile("extra", request->extra.base, request->extra.filled, request->extra.capacity,
                                       false, false);
  alignas(MemFile) unsigned char pieceStorage[IOR_Asset::kMaxPieces][sizeof(MemFile)];
  Array<MemFile*> pieces(kMEMTAG_RsrcSystem);
  // The main part fills the pieces in order.
  u32 left = request->objectSize;
  for (u32 i = 0; i < request->pieceCount && i < IOR_Asset::kMaxPieces; ++i) {
    const RsLoadSegment& piece = request->pieces[i];
    // Each piece takes what fits and the last gets the rest: an objectSize of 100 over two pieces
    // of capacity 64 gives 64 and then 36.
    const u32 size = left < piece.capacity ? left : piece.capacity;
    left -= size;
    pieces.PushBack(::new (pieceStorage[i]) MemFile("piece", piece.base, size, piece.capacity, false, false));
  }
  const bool built = file->Construct(request->LocalIndex(), request->descriptor, request->params,
                                     request->contentClass, extra, pieces);
  IOR_Asset::FreeBuffers(request, true);
  for (MemFile* piece : pieces) piece->~MemFile();
  if (extra != nullptr) extra->~MemFile();
  return built;
}

// Builds a request at most once and then either deletes it (retire) or posts it as done. A done
// request comes through again from FinishLoads, skips the build and is deleted, so the result is 1
// for the pass that tried the build, even if it failed, and 0 for the later one. The caller must
// have taken the request off its list and must not touch it after the call.
u32 Rs_InstanceMgr::FinishRequest(IOR_Asset* request, bool retire) {
  const bool fresh = request->done == 0;
  if (fresh) {
    if (request->HasBuffers()) {
      // Only a failed build ends the pending state here; without this a waiter on the row would
      // loop for ever.
      if (!ConstructFromBuffers(request)) EndPending(request->row);
    } else {
      const bool built = request->file != nullptr &&
                         request->file->Munge(request->LocalIndex(), request->descriptor);
      if (!built) {
        // Once per request: data refused again when loaded anyway would
        // otherwise ask for ever while the answer is yes.
        if (!request->errorText.IsEmpty() && !request->loadAnyway && Log::GetMessageBoxHook() != nullptr &&
            Log::CallMessageBoxHook(nullptr, "Load it anyway? (Continue: yes, Abort: no)", "Second chance", 0x11) ==
                1) {
          // The request goes back to the I/O manager with the row still pending, so it is neither
          // marked done nor deleted here, and 0 is returned because nothing was finished. Without
          // an I/O manager the refusal stands.
          request->readState = 0;
          request->loadAnyway = 1;
          if (m_ioMgr != nullptr) {
            m_ioMgr->Submit(request, false, false);
            return 0;
          }
        }
        EndPending(request->row);
      }
    }
    request->done = 1;
  }
  if (retire) {
    if (request->HasBuffers()) IOR_Asset::FreeBuffers(request, false);
    delete request;
  } else {
    PostCompleted(request);
  }
  return fresh ? 1 : 0;
}

// --- Servicing ---------------------------------------------------------------

u32 Rs_InstanceMgr::FinishLoads(bool wait, u32 maximum, s32 row) {
  const bool mayConstructAny = Thread::IsMainThread();
  const u32 self = plat::CurrentThreadId();
  const bool hasRow = row >= 0 && u32(row) < kMaxRows;
  bool registered = false;
  if (hasRow) {
    plat::CriticalSectionLock lock(&m_waiterLock);
    bool present = false;
    // A nested call on the same thread finds itself registered already. Only the call that added
    // the entry removes it, or the inner one would cut the outer one off from its wake-ups.
    for (const Waiter& waiter : m_waiters) present = present || (waiter.thread == self && waiter.suspended == 0);
    if (!present) {
      m_waiters.PushBack(Waiter{self, 0});
      registered = true;
    }
  }
  auto rowPending = [&] { return (GetState(u32(row)) & kRSROW_Pending) != 0; };
  u32 constructed = 0;
  while (constructed < maximum) {
    if (hasRow && !rowPending()) break;
    if (plat::WaitSemaphore(m_completionSemaphore, wait ? plat::kInfinite : 0) != plat::WaitResult::Signaled) break;
    if (hasRow) {
      // The row may have ended while this thread slept; the signal then goes back for the next
      // waiter.
      if (!rowPending()) {
        plat::ReleaseSemaphore(m_completionSemaphore, 1);
        break;
      }
      const RsTypeDescriptor* descriptor = GetRowDescriptor(u32(row));
      // A row whose type this thread owns is built from the construction queue, not the completed
      // list. The signal taken above was not used for it, so it is returned.
      if (descriptor != nullptr && descriptor->HasFlag(kRSF_OwnerThread) && LoadingIsActiveOwner(descriptor)) {
        const u32 built = ServiceConstructionQueue(descriptor, 1, 1, false, -1);
        if (built != 0) {
          constructed += built;
          plat::ReleaseSemaphore(m_completionSemaphore, 1);
          continue;
        }
      }
    }
    IOR_Asset* request = nullptr;
    {
      plat::CriticalSectionLock lock(&m_completedLock);
      s32 chosen = -1;
      for (u32 i = 0; i < m_completed.Count(); ++i) {
        // The awaited row goes first and is exempt from the main-thread test below, because this
        // thread needs it now.
        if (hasRow && m_completed[i]->row == u32(row)) {
          chosen = s32(i);
          break;
        }
      }
      if (chosen < 0) {
        for (u32 i = 0; i < m_completed.Count(); ++i) {
          IOR_Asset* candidate = m_completed[i];
          // A request that is neither done nor buffered would be built straight from its file,
          // which is left to the main thread. Among the rest the highest priority wins and the
          // earliest in the list on a tie: 100, 500, 500 picks index 1.
          if (!(candidate->done || candidate->HasBuffers() || mayConstructAny)) continue;
          if (chosen < 0 || candidate->requestedPriority > m_completed[u32(chosen)]->requestedPriority)
            chosen = s32(i);
        }
      }
      if (chosen >= 0) {
        request = m_completed[u32(chosen)];
        m_completed.RemoveAtSwap(u32(chosen));
      } else {
        plat::ReleaseSemaphore(m_completionSemaphore, 1);
      }
    }
    if (request == nullptr) {
      // The signal was someone else's work: let them have it and give this
      // thread's turn away instead of spinning on it.
      if (!wait) break;
      plat::YieldThread();
      continue;
    }
    constructed += FinishRequest(request, true);
    plat::CriticalSectionLock lock(&m_waiterLock);
    u32 others = m_waiters.Count();
    for (const Waiter& waiter : m_waiters) {
      if (waiter.thread == self && waiter.suspended == 0) {
        others -= 1;
        break;
      }
    }
    // This build may have ended a row another thread waits for, so each other waiter gets a signal
    // to look again: three registered, this thread among them, makes 2.
    if (others != 0) plat::ReleaseSemaphore(m_completionSemaphore, s32(others));
  }
  if (registered) {
    plat::CriticalSectionLock lock(&m_waiterLock);
    for (u32 i = 0; i < m_waiters.Count(); ++i) {
      if (m_waiters[i].thread == self && m_waiters[i].suspended == 0) {
        m_waiters.RemoveAtSwap(i);
        break;
      }
    }
  }
  return constructed;
}

// Blocks until the row stops being pending, and does the work in a way that suits the calling
// thread: an active owner serves its construction queue, the resource thread polls its own queue
// and the completed list, and others sleep in FinishLoads. Each branch may return early, so the
// flag is tested again every round.
void Rs_InstanceMgr::WaitForRow(const RsTypeDescriptor* descriptor, u32 row) {
  if (!IsRowIndex(row)) return;
  if (descriptor != nullptr && descriptor->HasFlag(kRSF_Bucketed) && descriptor->Manager != nullptr)
    descriptor->Manager->OnBlockingWait(LoadingHandleOfRow(row), descriptor);
  const bool owner = descriptor != nullptr && descriptor->HasFlag(kRSF_OwnerThread) && LoadingIsActiveOwner(descriptor);
  const bool resourceThread = m_resourceThread != nullptr && plat::CurrentThreadId() == m_resourceThread->Id();
  while (GetState(row) & kRSROW_Pending) {
    if (owner) {
      // The null type lets the owner also build its other types while it waits, which the awaited
      // object may depend on; the zero keeps unloading out of the wait.
      ServiceConstructionQueue(nullptr, 1, 0, true, s32(row));
    } else if (resourceThread) {
      // A build on the resource thread that needs another resource (a level
      // fetching its tiles) may wait for a read that finished into this
      // thread's own queue, behind the build in progress: it is served
      // here, or nobody would.
      if (IOR_Asset* queued = TakeThreadQueued(row)) {
        // Posted rather than deleted, so that other threads waiting for the same row get their
        // signal.
        FinishRequest(queued, false);
      } else if (FinishLoads(false, 0x7FFFFFFF, s32(row)) == 0 && (GetState(row) & kRSROW_Pending)) {
        plat::SleepMs(1);
      }
    } else {
      FinishLoads(true, 0x7FFFFFFF, s32(row));
    }
  }
}

IOR_Asset* Rs_InstanceMgr::TakeThreadQueued(u32 row) {
  plat::CriticalSectionLock lock(&m_threadQueueLock);
  for (u32 i = 0; i < m_threadQueue.Count(); ++i) {
    IOR_Asset* request = m_threadQueue[i];
    if (request == nullptr || request->row != row) continue;
    m_threadQueue.RemoveAt(i);
    // The queue's count goes with it, so that the thread's loop does not
    // wake to an empty queue and take that for the end.
    plat::WaitSemaphore(m_threadQueueSemaphore, 0);
    return request;
  }
  return nullptr;
}

u32 Rs_InstanceMgr::WaitForAllPending(bool includeLowPriority, bool (*stop)()) {
  u32 sum = 0;
  for (;;) {
    sum += FinishLoads(false, 0x7FFFFFFF, -1);
    {
      plat::CriticalSectionLock lock(&m_lock);
      // Without low priority, the wait ends when only low-priority loads are left: 7 pending of
      // which 3 are low returns once the two counts are equal. Both are read under m_lock so that
      // they belong together.
      if (m_pendingCount == (includeLowPriority ? 0 : m_lowPriorityPendingCount)) return sum;
    }
    if (stop != nullptr && stop()) return sum;
    plat::SleepMs(kPendingPollMs);
    if (Thread::IsMainThread() && g_pumpMessages != nullptr) g_pumpMessages();
  }
}

// First works through deferred unloads, then builds queued requests for the given type, or for the
// types this thread actively owns when it is null. Only builds are counted in the result. With
// block set it sleeps until it has built the maximum or the given row is no longer pending.
u32 Rs_InstanceMgr::ServiceConstructionQueue(const RsTypeDescriptor* descriptor, u32 maximumConstructions,
                                             u32 maximumUnloads, bool block, s32 row) {
  u32 unloaded = 0;
  // A row handed back for its owner goes to the end of the list; each
  // call looks at no more rows than the list held when it began, or a
  // caller that is not the owner would take the same rows for ever.
  u32 looks = 0;
  {
    plat::CriticalSectionLock lock(&m_deferredLock);
    looks = m_deferredUnloads.Count();
  }
  while (unloaded < maximumUnloads && looks != 0) {
    --looks;
    u32 taken = kNoRow;
    const RsTypeDescriptor* type = nullptr;
    {
      plat::CriticalSectionLock lock(&m_deferredLock);
      for (u32 i = 0; i < m_deferredUnloads.Count(); ++i) {
        const RsTypeDescriptor* candidate = GetRowDescriptor(m_deferredUnloads[i]);
        if (candidate == nullptr || !LoadingMatches(descriptor, candidate)) continue;
        taken = m_deferredUnloads[i];
        type = candidate;
        m_deferredUnloads.RemoveAtSwap(i);
        break;
      }
    }
    if (taken == kNoRow) break;
    // The row has already left the list, so one whose type cannot be unloaded is dropped for good.
    if (!type->HasFlag(kRSF_Unloadable)) continue;
    // Reached when a named type is served from a thread that is not its active owner. The row is
    // marked for release and put back for the owner to unload.
    if (type->HasFlag(kRSF_OwnerThread) && !LoadingIsActiveOwner(type)) {
      {
        plat::CriticalSectionLock lock(&m_lock);
        const u32 state = RowAt(taken).state.load(std::memory_order_relaxed);
        RowAt(taken).state.store((state | kRSROW_ReleasePending) & ~u32(kRSROW_Referenced),
                                  std::memory_order_release);
      }
      plat::CriticalSectionLock lock(&m_deferredLock);
      m_deferredUnloads.PushBack(taken);
      continue;
    }
    // Referenced again since it was deferred: somebody wants it after all.
    if (GetState(taken) & kRSROW_Referenced) continue;
    unloaded += UnloadSteps(taken, type, false, true);
  }
  if (maximumConstructions == 0) return 0;
  u32 constructed = 0;
  while (constructed < maximumConstructions) {
    if (m_ioMgr != nullptr) m_ioMgr->SubmitDeferred(descriptor, plat::CurrentThreadId(), 0);
    IOR_Asset* request = nullptr;
    {
      plat::CriticalSectionLock lock(&m_constructionLock);
      for (u32 i = 0; i < m_construction.Count(); ++i) {
        IOR_Asset* candidate = m_construction[i];
        if (!LoadingMatches(descriptor, candidate->descriptor)) continue;
        // While waiting for one row, another row's request is taken only if its data is in
        // buffers; one that would build straight from its file is left in the queue.
        if (row >= 0 && candidate->row != u32(row) && !candidate->HasBuffers()) continue;
        request = candidate;
        m_construction.RemoveAtSwap(i);
        break;
      }
    }
    if (request != nullptr) {
      // Not retired here: the finished request passes through the completed list, which wakes
      // threads waiting in FinishLoads. A request sent back for a second read adds 0.
      constructed += FinishRequest(request, false);
      continue;
    }
    if (!block) break;
    if (row >= 0 && !(GetState(u32(row)) & kRSROW_Pending)) break;
    plat::WaitSemaphore(m_constructionSemaphore, plat::kInfinite);
  }
  return constructed;
}

u32 Rs_InstanceMgr::CountQueuedConstructions(const RsTypeDescriptor* descriptor) {
  plat::CriticalSectionLock lock(&m_constructionLock);
  u32 count = 0;
  for (IOR_Asset* request : m_construction) count += request->descriptor == descriptor ? 1 : 0;
  return count;
}

void Rs_InstanceMgr::WakeWaitersOf(u32 thread, u32 suspended) {
  plat::CriticalSectionLock lock(&m_waiterLock);
  for (const Waiter& waiter : m_waiters) {
    if (waiter.thread == thread && waiter.suspended == suspended) {
      // Any waiter may take a signal, so as many are released as there are waiters, to let the
      // wanted one have its turn.
      plat::ReleaseSemaphore(m_completionSemaphore, s32(m_waiters.Count()));
      return;
    }
  }
}

// Hands a type to another thread. The wake pointer is stored, not the handle behind it, so the
// semaphore variable must stay alive for as long as the type refers to it.
void SetResourceTypeThread(RsTypeDescriptor* descriptor, u32 threadId, u32 suspended,
                           plat::SemaphoreHandle* wake) {
  if (descriptor == nullptr) return;
  const u32 oldThread = descriptor->OwnerThreadId.load(std::memory_order_acquire);
  const u32 oldSuspended = descriptor->OwnerSuspended.load(std::memory_order_acquire);
  descriptor->OwnerThreadId.store(threadId, std::memory_order_release);
  descriptor->OwnerSuspended.store(suspended, std::memory_order_release);
  descriptor->OwnerWake.store(wake, std::memory_order_release);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return;
  if (wake != nullptr && *wake != nullptr) {
    const u32 queued = table->CountQueuedConstructions(descriptor);
    // Signals for requests already queued did not reach this semaphore, so the new owner gets one
    // for each of them.
    if (queued != 0) plat::ReleaseSemaphore(*wake, s32(queued));
  }
  // A thread that slept as the old owner has to wake and see that ownership changed. The all-ones
  // pair skips this step.
  if (oldThread != 0xFFFFFFFFu || oldSuspended != 0xFFFFFFFFu) table->WakeWaitersOf(oldThread, oldSuspended);
}

// --- The resource thread -------------------------------------------------------

int Rs_InstanceMgr::ResourceThreadMain(Thread*, void* user) {
  auto* table = static_cast<Rs_InstanceMgr*>(user);
  if (table->m_threadStartHook != nullptr) table->m_threadStartHook();
  int handled = 0;
  for (;;) {
    plat::WaitSemaphore(table->m_threadQueueSemaphore, plat::kInfinite);
    IOR_Asset* request = nullptr;
    {
      plat::CriticalSectionLock lock(&table->m_threadQueueLock);
      // An empty queue ends the thread just as the null mark does, so whoever takes an entry out
      // must also take its signal, as TakeThreadQueued does.
      if (table->m_threadQueue.IsEmpty()) break;
      request = table->m_threadQueue[0];
      table->m_threadQueue.RemoveAt(0);
    }
    if (request == nullptr) break;
    table->FinishRequest(request, false);
    ++handled;
  }
  if (table->m_threadEndHook != nullptr) table->m_threadEndHook();
  return handled;
}

void Rs_InstanceMgr::StartResourceThread() {
  if (m_resourceThread != nullptr) return;
  m_threadStartHook = &LoadingEmptyHook;
  m_threadEndHook = &LoadingEmptyHook;
  Thread* thread = new Thread(&Rs_InstanceMgr::ResourceThreadMain, this, "Resource Thread", kResourceThreadStack);
  if (thread == nullptr) return;
  thread->SetPriority(3);
  // Set before Resume, so that the running thread can recognise itself in WaitForRow; the hooks
  // are set earlier because the thread reads them first thing. A failed start clears the pointer,
  // and CompleteRequest then uses the completed list.
  m_resourceThread = thread;
  if (!thread->Resume()) {
    m_resourceThread = nullptr;
    delete thread;
  }
}

u32 Rs_InstanceMgr::GetResourceThreadId() const {
  return m_resourceThread != nullptr ? m_resourceThread->Id() : 0;
}

void Rs_InstanceMgr::StopResourceThread() {
  if (m_resourceThread != nullptr) {
    {
      plat::CriticalSectionLock lock(&m_threadQueueLock);
      // The null goes to the end of the queue, so requests ahead of it are still handled before
      // the thread stops.
      m_threadQueue.PushBack(nullptr);
    }
    plat::ReleaseSemaphore(m_threadQueueSemaphore, 1);
    m_resourceThread->JoinWarningAfter(kResourceThreadJoinMs, kLOGCHAN_Rsrc);
    delete m_resourceThread;
    m_resourceThread = nullptr;
  }
  {
    plat::CriticalSectionLock completed(&m_completedLock);
    plat::CriticalSectionLock queue(&m_threadQueueLock);
    u32 moved = 0;
    // What came in behind the mark has no thread to serve it any more. It moves to the completed
    // list with one signal each, or its rows would stay pending; the matching queue signals are
    // used up on the way.
    while (!m_threadQueue.IsEmpty()) {
      IOR_Asset* request = m_threadQueue[0];
      m_threadQueue.RemoveAt(0);
      plat::WaitSemaphore(m_threadQueueSemaphore, 0);
      if (request == nullptr) continue;
      m_completed.PushBack(request);
      ++moved;
    }
    if (moved != 0) plat::ReleaseSemaphore(m_completionSemaphore, s32(moved));
  }
  m_threadStartHook = nullptr;
  m_threadEndHook = nullptr;
}

u32 Rs_InstanceMgr::GetCompletedCount() {
  plat::CriticalSectionLock lock(&m_completedLock);
  return m_completed.Count();
}

u32 Rs_InstanceMgr::GetConstructionQueueCount() {
  plat::CriticalSectionLock lock(&m_constructionLock);
  return m_construction.Count();
}

u32 Rs_InstanceMgr::GetResourceThreadQueueCount() {
  plat::CriticalSectionLock lock(&m_threadQueueLock);
  u32 count = 0;
  // The null stop mark is not a request and is left out of the count.
  for (IOR_Asset* request : m_threadQueue) count += request != nullptr ? 1 : 0;
  return count;
}
