#include "core/worker_pool.h"

#include <atomic>
#include <new>

#include "core/memory.h"
#include "core/thread.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace kw_pool_detail {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a thread that finds nothing to do keeps looking before it sleeps
// in the kernel. Frame work arrives in waves: a short spin saves the wake-up
// system call between the tasks of a wave.
constexpr int kWorkerSpins = 2000;
constexpr int kWaiterSpins = 2000;

// A counting semaphore that stays in user space while its count is positive
// or while a waiter is still spinning: the system semaphore is touched only
// to put a thread to sleep or to wake one that sleeps. One release per
// queued task would otherwise cost a system call each.
class WorkSemaphore {
public:
  bool Init() {
    m_os = plat::CreateSemaphore(0, 0x7FFFFFFF);
    return m_os != nullptr;
  }
  void Destroy() {
    if (m_os) plat::DestroySemaphore(m_os);
    m_os = nullptr;
  }

  bool TryWait() {
    s32 c = m_count.load(std::memory_order_relaxed);
    while (c > 0)
      if (m_count.compare_exchange_weak(c, c - 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }

  void Wait(int spins, std::atomic<int>* awake = nullptr) {
    for (int i = 0; i < spins; ++i) {
      if (m_count.load(std::memory_order_relaxed) > 0 && TryWait()) return;
      CpuRelax();
    }
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) > 0) return;
    if (awake) awake->fetch_sub(1, std::memory_order_relaxed);
    plat::WaitSemaphore(m_os, plat::kInfinite);
    if (awake) awake->fetch_add(1, std::memory_order_relaxed);
  }

  void Release(s32 n) {
    if (n <= 0) return;
    s32 old = m_count.fetch_add(n, std::memory_order_acq_rel);
    if (old < 0) plat::ReleaseSemaphore(m_os, -old < n ? -old : n);
  }

  // Takes every release that is there without waiting.
  void TakeAll() {
    while (TryWait()) {
    }
  }

private:
  alignas(64) std::atomic<s32> m_count{0};
  plat::SemaphoreHandle m_os = nullptr;
};

// Held only for a few instructions (or a ring growth), never while a task
// runs. A system lock here would put every contended take to sleep in the
// kernel; a spin that yields after a while keeps the common case in user
// space and still makes way for a holder that lost its processor.
class SpinLock {
public:
  void Lock() {
    for (;;) {
      if (!m_locked.exchange(true, std::memory_order_acquire)) return;
      int spins = 0;
      while (m_locked.load(std::memory_order_relaxed)) {
        if (++spins < 128) {
          CpuRelax();
        } else {
          plat::YieldThread();
          spins = 0;
        }
      }
    }
  }
  bool TryLock() { return !m_locked.load(std::memory_order_relaxed) && !m_locked.exchange(true, std::memory_order_acquire); }
  bool IsLocked() const { return m_locked.load(std::memory_order_relaxed); }
  void Unlock() { m_locked.store(false, std::memory_order_release); }

private:
  std::atomic<bool> m_locked{false};
};

// A ring of task pointers: empty when read == write, full when advancing
// write would reach read, so one slot always stays empty. A null entry is
// the stop marker of one worker.
struct alignas(64) TaskQueue {
  SpinLock lock;
  ThreadPool::Runnable** slots = nullptr;
  u32 capacity = 0;
  // Written under the lock; read without it only as a hint that the queue
  // is empty (a miss is caught by the semaphore release that follows every
  // push).
  std::atomic<u32> read{0};
  std::atomic<u32> write{0};

  bool LooksEmpty() const {
    return read.load(std::memory_order_relaxed) == write.load(std::memory_order_relaxed);
  }

  // Under the lock. The first array has 8 slots, later ones double; the
  // live entries move to the front in order.
  bool Grow() {
    u32 newCapacity = capacity ? capacity * 2 : u32(ThreadPool::kFirstQueueCapacity);
    auto* newSlots = static_cast<ThreadPool::Runnable**>(
        MemNew(sizeof(ThreadPool::Runnable*) * newCapacity, kMEMTAG_Thread));
    if (!newSlots) return false;
    u32 r = read.load(std::memory_order_relaxed);
    u32 w = write.load(std::memory_order_relaxed);
    u32 n = 0;
    for (u32 i = r; i != w; i = (i + 1 == capacity) ? 0 : i + 1) newSlots[n++] = slots[i];
    MemDelete(slots);
    slots = newSlots;
    capacity = newCapacity;
    read.store(0, std::memory_order_relaxed);
    write.store(n, std::memory_order_relaxed);
    return true;
  }

  // Under the lock.
  bool PushLocked(ThreadPool::Runnable* task) {
    u32 w = write.load(std::memory_order_relaxed);
    u32 next = (capacity == 0 || w + 1 == capacity) ? 0 : w + 1;
    if (capacity == 0 || next == read.load(std::memory_order_relaxed)) {
      if (!Grow()) return false;
      w = write.load(std::memory_order_relaxed);
      next = w + 1 == capacity ? 0 : w + 1;
    }
    slots[w] = task;
    write.store(next, std::memory_order_relaxed);
    return true;
  }

  // Under the lock. False when empty.
  bool TakeLocked(ThreadPool::Runnable** out) {
    u32 r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_relaxed)) return false;
    *out = slots[r];
    read.store(r + 1 == capacity ? 0 : r + 1, std::memory_order_relaxed);
    return true;
  }
};

// Each group on its own 128-byte block, so that workers finishing tasks of
// one group do not disturb the counters of another. Within it the pending
// count (written by submitters) and the finished count (written by
// workers) sit on separate cache lines.
struct alignas(128) TaskGroup {
  alignas(64) std::atomic<s32> pending{0};
  alignas(64) std::atomic<s32> finished{0};
  // Threads inside a blocking wait step. Finishing workers release the
  // semaphore only while one is there, which keeps a release off the path
  // of every task nobody is waiting for.
  std::atomic<s32> waiting{0};
  WorkSemaphore done;
};

}  // namespace kw_pool_detail

using namespace kw_pool_detail;

namespace {

std::atomic<int>& AsAtomic(int& v) { return reinterpret_cast<std::atomic<int>&>(v); }

// The pool's parts live on cache lines of their own.
template <class T>
T* NewAligned() {
  void* mem = MemAlloc(sizeof(T), alignof(T), kMEMTAG_Thread);
  if (!mem) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  return new (mem) T;
}

template <class T>
void DeleteAligned(T* p) {
  if (!p) return;
  p->~T();
  MemFree(p);
}

WorkSemaphore* NewSemaphore() {
  WorkSemaphore* s = NewAligned<WorkSemaphore>();
  if (s && !s->Init()) {
    DeleteAligned(s);
    s = nullptr;
  }
  return s;
}

}  // namespace

void* ThreadPool::operator new(size_t size) { return MemNew(size, kMEMTAG_Thread); }

void ThreadPool::operator delete(void* p) { MemDelete(p); }

ThreadPool::ThreadPool(int workerCount, WorkerCallback start, WorkerCallback exit, void* user, const char* name,
                       int groupCount, int priorityIndex)
    : m_groups(nullptr), m_queues{}, m_work(nullptr), m_started(nullptr), m_workers(nullptr), m_workerCount(0),
      m_groupCount(groupCount < 1 ? 1 : groupCount), m_awake(0), m_unqueuedStops(0), m_shutDown(false),
      m_startCallback(start), m_exitCallback(exit), m_user(user), m_name(name) {
  for (int q = 0; q < kQueueCount; ++q) {
    m_queues[q] = NewAligned<TaskQueue>();
    // The first slot array is there from the start.
    if (m_queues[q]) m_queues[q]->Grow();
  }
  m_work = NewSemaphore();
  Start(workerCount, priorityIndex);
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Start(int count, int priorityIndex) {
  AsAtomic(m_awake).store(0);
  m_started = NewSemaphore();
  m_groups = static_cast<TaskGroup*>(MemAlloc(sizeof(TaskGroup) * m_groupCount, alignof(TaskGroup), kMEMTAG_Thread));
  if (!m_groups) {
    CallOutOfMemoryHandler();
  } else {
    for (int g = 0; g < m_groupCount; ++g) {
      new (&m_groups[g]) TaskGroup;
      if (!m_groups[g].done.Init()) count = 0;
    }
  }
  // Without any of these the pool cannot hand work over: it runs everything
  // on the submitting thread instead.
  if (!m_groups || !m_started || !m_work || !m_queues[0] || !m_queues[1]) count = 0;
  if (count <= 0) return;

  m_workers = static_cast<Thread**>(MemNew(sizeof(Thread*) * count, kMEMTAG_Container));
  if (!m_workers) return;
  int running = 0;
  for (int i = 0; i < count; ++i) {
    Thread* thread = Thread::CreateBound(this, &ThreadPool::WorkerMain, nullptr);
    if (!thread) continue;
    thread->SetPriority(priorityIndex);
    if (!thread->Impl() || !thread->Resume()) {
      delete thread;
      continue;
    }
    m_workers[running++] = thread;
  }
  m_workerCount = running;
  // Return only when every worker has run its start callback.
  for (int i = 0; i < running; ++i) m_started->Wait(0);
}

int ThreadPool::WorkerMain(Thread*) {
  if (m_startCallback) m_startCallback(this, m_user);
  m_started->Release(1);

  std::atomic<int>& awake = AsAtomic(m_awake);
  awake.fetch_add(1);
  for (;;) {
    Runnable* task = nullptr;
    Take took = TakeFrom(1, &task);
    if (took == Take::Empty) took = TakeFrom(0, &task);
    if (took == Take::Task) {
      RunAndCount(task);
      continue;
    }
    if (took == Take::StopMarker) break;
    // A stop marker that found no room in the queue stops a worker here.
    std::atomic<int>& stops = AsAtomic(m_unqueuedStops);
    int s = stops.load();
    if (s > 0 && stops.compare_exchange_strong(s, s - 1)) break;
    // Nothing queued. Watch the queues for a while (reading only, so the
    // submitter's lines are not fought over), then sleep.
    if (WatchQueues(kWorkerSpins)) continue;
    // Releases were made for tasks that busy workers have taken since:
    // they would only wake this worker for nothing, one at a time.
    m_work->TakeAll();
    if (!m_queues[1]->LooksEmpty() || !m_queues[0]->LooksEmpty()) continue;
    m_work->Wait(0, &awake);
  }
  awake.fetch_sub(1);

  if (m_exitCallback) m_exitCallback(this, m_user);
  return 0;
}

bool ThreadPool::WatchQueues(int spins) {
  for (int i = 1; i <= spins; ++i) {
    if (!m_queues[1]->LooksEmpty() || !m_queues[0]->LooksEmpty()) return true;
    // With more threads than processors a watching worker would keep the
    // submitter itself off the processor: give way now and then.
    if ((i & 63) == 0)
      plat::YieldThread();
    else
      CpuRelax();
  }
  return false;
}

ThreadPool::Take ThreadPool::TakeFrom(int queue, Runnable** out) {
  TaskQueue* q = m_queues[queue];
  // Several idle workers see the same new task: the ones that lose the
  // lock look again whether anything is left before they try once more,
  // instead of queueing up on the lock for an empty queue.
  for (int spins = 0;; ++spins) {
    if (q->LooksEmpty()) return Take::Empty;
    if (q->lock.TryLock()) break;
    while (q->lock.IsLocked()) {
      if (++spins >= 128) {
        plat::YieldThread();
        spins = 0;
      } else {
        CpuRelax();
      }
    }
  }
  bool took = q->TakeLocked(out);
  q->lock.Unlock();
  if (!took) return Take::Empty;
  return *out ? Take::Task : Take::StopMarker;
}

void ThreadPool::CountFinished(int group, int n) {
  TaskGroup& g = m_groups[group];
  g.finished.fetch_add(n);
  // Either this load sees the waiter, or the waiter's check after
  // announcing itself sees this task finished (both are sequentially
  // consistent), so the last finish is never missed.
  if (g.waiting.load() != 0) g.done.Release(n);
}

void ThreadPool::RunAndCount(Runnable* task) {
  // The owner may reuse the task as soon as it has run.
  int group = task->group;
  task->Run(this);
  CountFinished(group, 1);
}

void ThreadPool::Enqueue(int queue, int n, Runnable* const* tasks) {
  TaskQueue* q = m_queues[queue];
  int pushed = 0;
  q->lock.Lock();
  while (pushed < n && q->PushLocked(tasks[pushed])) ++pushed;
  q->lock.Unlock();
  m_work->Release(pushed);
  // The ring could not grow: run the rest here rather than lose them, and
  // count them so that a wait on their group still ends.
  for (int i = pushed; i < n; ++i) RunAndCount(tasks[i]);
}

void ThreadPool::Submit(Runnable* task) {
  if (m_workerCount == 0) {
    task->Run(this);
    return;
  }
  m_groups[task->group].pending.fetch_add(1);
  Enqueue(task->queue, 1, &task);
}

void ThreadPool::SubmitBatch(int n, Runnable* const* tasks) {
  if (n <= 0) return;
  if (m_workerCount == 0) {
    for (int i = 0; i < n; ++i) tasks[i]->Run(this);
    return;
  }
  int group = tasks[0]->group;
  int queue = tasks[0]->queue;
  for (int i = 1; i < n; ++i) {
    tasks[i]->group = (u8)group;
    tasks[i]->queue = (u8)queue;
  }
  m_groups[group].pending.fetch_add(n);
  Enqueue(queue, n, tasks);
}

s32 ThreadPool::PendingCount(int group) const {
  return m_groups ? m_groups[group].pending.load() : 0;
}

u32 ThreadPool::QueueCapacity(int queue) const { return m_queues[queue] ? m_queues[queue]->capacity : 0; }

bool ThreadPool::WaitStep(int group, bool block) {
  TaskGroup& g = m_groups[group];
  if (g.pending.load() == 0) return true;
  if (block) {
    g.waiting.fetch_add(1);
    if (g.finished.load() != g.pending.load()) g.done.Wait(kWaiterSpins);
    g.waiting.fetch_sub(1);
  }
  // Stale releases would make the next wait return at once.
  g.done.TakeAll();
  s32 p = g.pending.load();
  s32 expected = p;
  if (g.finished.load() != p || !g.finished.compare_exchange_strong(expected, 0)) return false;
  g.pending.fetch_sub(p);
  return true;
}

void ThreadPool::WaitGroup(int group) {
  if (m_workerCount == 0 || !m_groups) return;
  while (!WaitStep(group)) {
  }
}

void ThreadPool::WaitGroupHelping(int group, int lowestQueue) {
  if (m_workerCount == 0 || !m_groups) return;
  for (;;) {
    if (WaitStep(group, false)) return;
    if (RunOneQueued(lowestQueue)) continue;
    if (WaitStep(group)) return;
  }
}

bool ThreadPool::RunOneQueued(int lowestQueue) {
  if (m_workerCount == 0) return false;
  if (lowestQueue < 0) lowestQueue = 0;
  for (int q = kQueueCount - 1; q >= lowestQueue; --q) {
    Runnable* task = nullptr;
    Take took = TakeFrom(q, &task);
    if (took == Take::Task) {
      RunAndCount(task);
      return true;
    }
    if (took == Take::StopMarker) {
      // Meant for a worker: put it back.
      TaskQueue* tq = m_queues[q];
      tq->lock.Lock();
      bool pushed = tq->PushLocked(nullptr);
      tq->lock.Unlock();
      if (!pushed) AsAtomic(m_unqueuedStops).fetch_add(1);
      m_work->Release(1);
      return false;
    }
  }
  return false;
}

void ThreadPool::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;

  if (m_workerCount > 0) {
    for (int g = 0; g < m_groupCount; ++g)
      while (!WaitStep(g)) {
      }
    TaskQueue* q = m_queues[0];
    q->lock.Lock();
    for (int i = 0; i < m_workerCount; ++i)
      if (!q->PushLocked(nullptr)) AsAtomic(m_unqueuedStops).fetch_add(1);
    q->lock.Unlock();
    m_work->Release(m_workerCount);
    for (int i = 0; i < m_workerCount; ++i) {
      m_workers[i]->Join(-1);
      delete m_workers[i];
    }
  }
  m_workerCount = 0;
  MemDelete(m_workers);
  m_workers = nullptr;

  if (m_groups) {
    for (int g = 0; g < m_groupCount; ++g) {
      m_groups[g].done.Destroy();
      m_groups[g].~TaskGroup();
    }
    MemFree(m_groups);
    m_groups = nullptr;
  }
  for (WorkSemaphore** s : {&m_started, &m_work}) {
    if (*s) (*s)->Destroy();
    DeleteAligned(*s);
    *s = nullptr;
  }
  for (TaskQueue*& q : m_queues) {
    if (q) MemDelete(q->slots);
    DeleteAligned(q);
    q = nullptr;
  }
}
