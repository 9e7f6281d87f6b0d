#include "core/threads/worker_pool.h"

#include <atomic>
#include <bit>
#include <new>

#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "platform/address_wait.h"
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

// The most tasks a worker takes from a ring at once. A worker runs what it
// took before it looks at the queues again, so this bounds how long work
// queued later (queue 1 too) waits for that worker.
constexpr int kMostTaken = 8;

// Wake-ups handed to sleeping threads: Give lets that many sleepers (or
// threads about to sleep) through, Take sleeps until one is there. The
// sleep is on the count's own word: a wake-up is one system call, with no
// lock for the woken thread to fight the waker over on its way out.
class WakeTokens {
public:
  void Give(s32 n) {
    if (n <= 0) return;
    m_tokens.fetch_add(u32(n), std::memory_order_release);
    plat::WakeByAddress(&m_tokens, n);
  }

  void Take() {
    u32 t = m_tokens.load(std::memory_order_relaxed);
    for (;;) {
      while (t > 0)
        if (m_tokens.compare_exchange_weak(t, t - 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
      plat::WaitOnAddress(&m_tokens, 0);
      t = m_tokens.load(std::memory_order_relaxed);
    }
  }

private:
  std::atomic<u32> m_tokens{0};
};

// A counting semaphore that stays in user space while its count is positive
// or while a waiter is still spinning: the system is asked only to put a
// thread to sleep or to wake one that sleeps. One release per queued task
// would otherwise cost a system call each.
class WorkSemaphore {
public:
  bool TryWait() {
    s32 c = m_count.load(std::memory_order_relaxed);
    while (c > 0)
      if (m_count.compare_exchange_weak(c, c - 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return false;
  }

  void Wait(int spins) {
    for (int i = 0; i < spins; ++i) {
      if (m_count.load(std::memory_order_relaxed) > 0 && TryWait()) return;
      CpuRelax();
    }
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) > 0) return;
    m_sleep.Take();
  }

  void Release(s32 n) {
    if (n <= 0) return;
    s32 old = m_count.fetch_add(n, std::memory_order_acq_rel);
    if (old < 0) m_sleep.Give(-old < n ? -old : n);
  }

  // Takes every release that is there without waiting.
  void TakeAll() {
    while (TryWait()) {
    }
  }

private:
  alignas(64) std::atomic<s32> m_count{0};
  WakeTokens m_sleep;
};

// How workers that have nothing to do are put to sleep and woken.
//
// A worker that runs out of work either spins for a while looking at the
// queues (a "searching" worker) or sleeps in the kernel. How many may
// search at once depends on the pool's size (MaxSearching); the others
// sleep at once.
// A submitter that finds workers asleep wakes as many of them as there are
// tasks waiting in the ring it pushed to beyond the searching workers (each
// searcher takes one), up to the number asleep, in one system call: a burst
// gets every worker it can use at once instead of one per hand-off. While
// every worker is awake the submitter makes no system call at all and does
// not look at the takers' side of the ring. A searcher that takes a task
// and was the last one still wakes the next sleeper if work is left, for
// work pushed while no one slept.
//
// `sleepers` is the number of wake-ups made minus the number of workers
// that went to sleep: below 0, that many workers sleep unwoken. Every
// wake-up counts its worker as searching before the kernel lets it go, so
// a woken worker is a searcher from the moment it runs.
//
// Searchers watch `lanesWithWork`, a bit per lane, instead of the rings'
// indexes: a submitter writes it only when its lane turns non-empty, so
// pushes while work is queued do not pull a line away from the watchers.
// A taker that finds a lane empty clears its bit and looks at the lane once
// more; a submitter sets the bit after its push if it sees it clear.
//
// A full fence after every push would cost the submitter the round trip of
// the ring's line, which the takers keep reading. Where the system has a
// process-wide barrier the push has none: a push can then go unseen by a
// taker clearing the bit at that moment, so a worker about to sleep makes
// every thread pass a barrier and looks at every lane itself. Work is never
// left behind with every worker asleep; at worst it waits for the next
// worker to give up searching, or for the submitter's next push or wait.
struct WorkSignal {
  alignas(64) std::atomic<u64> lanesWithWork{0};
  alignas(64) std::atomic<s32> searching{0};
  alignas(64) std::atomic<s32> sleepers{0};
  WakeTokens wakes;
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
//
// One thread pushes at a time: the lane's owner, or whoever holds pushLock
// on the shared lane. Takers have a lock of their own, on a line of its
// own. The ring grows only with the takers' lock held by the pusher.
struct TaskQueue {
  // Submitters' side.
  alignas(64) SpinLock pushLock;  // the shared lane's only
  std::atomic<u32> write{0};
  u32 readSeen = 0;  // the read index as last looked at, under pushLock
  // Takers' side.
  alignas(64) SpinLock takeLock;
  std::atomic<u32> read{0};
  // Changed only under both locks, read under either.
  alignas(64) ThreadPool::Runnable** slots = nullptr;
  u32 capacity = 0;

  bool LooksEmpty() const {
    return read.load(std::memory_order_relaxed) == write.load(std::memory_order_relaxed);
  }

  // Entries queued, as the only pusher sees them (the capacity changes only
  // in its own pushes).
  u32 LengthForPusher() const {
    const u32 r = read.load(std::memory_order_relaxed);
    const u32 w = write.load(std::memory_order_relaxed);
    return w >= r ? w - r : w + capacity - r;
  }

  // Under both locks. The first array has 8 slots, later ones double; the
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
    readSeen = 0;
    write.store(n, std::memory_order_release);
    return true;
  }

  // By the only pusher.
  bool PushLocked(ThreadPool::Runnable* task) {
    u32 w = write.load(std::memory_order_relaxed);
    if (capacity == 0) {
      // The first slot array could not be had at construction.
      takeLock.Lock();
      bool grown = Grow();
      takeLock.Unlock();
      if (!grown) return false;
      w = write.load(std::memory_order_relaxed);
    }
    u32 next = w + 1 == capacity ? 0 : w + 1;
    if (next == readSeen) {
      // Looks full: look at the takers' index again, and grow if it is.
      readSeen = read.load(std::memory_order_acquire);
      if (next == readSeen) {
        takeLock.Lock();
        bool grown = next != read.load(std::memory_order_relaxed) || Grow();
        readSeen = read.load(std::memory_order_relaxed);
        takeLock.Unlock();
        if (!grown) return false;
        w = write.load(std::memory_order_relaxed);
        next = w + 1 == capacity ? 0 : w + 1;
      }
    }
    slots[w] = task;
    // Publishes the entry to takers.
    write.store(next, std::memory_order_release);
    return true;
  }

  // Under takeLock. Takes the entries at the front, in order: a share of
  // those queued (1 of every `share`, rounded up), at most `most`, and no
  // stop marker behind a task (a marker comes alone). How many it took; 0
  // when empty.
  int TakeLocked(ThreadPool::Runnable** out, int most, int share) {
    u32 r = read.load(std::memory_order_relaxed);
    const u32 w = write.load(std::memory_order_acquire);
    if (r == w) return 0;
    const u32 queued = w > r ? w - r : w + capacity - r;
    u32 n = (queued + u32(share) - 1) / u32(share);
    if (n > u32(most)) n = u32(most);
    int taken = 0;
    do {
      ThreadPool::Runnable* entry = slots[r];
      if (!entry && taken > 0) break;
      out[taken++] = entry;
      r = r + 1 == capacity ? 0 : r + 1;
      if (!entry) break;
    } while (u32(taken) < n);
    // Hands the slots back to submitters.
    read.store(r, std::memory_order_release);
    return taken;
  }
};

// A submitting thread's rings, one per queue. `owner` is the thread's
// token (0 while free); lane 0 is shared and has none.
struct TaskLane {
  TaskQueue rings[ThreadPool::kQueueCount];
  alignas(64) std::atomic<u32> owner{0};

  bool LooksEmpty() const { return rings[1].LooksEmpty() && rings[0].LooksEmpty(); }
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

// Spins until a task of the group finishes or the group looks complete;
// false when neither happened within the spin. Reading only: the waiter does
// not take the counters' line away from the workers that bump them after
// every task, and they need not release the semaphore while nobody sleeps.
inline bool WatchFinished(TaskGroup& g) {
  s32 seen = g.finished.load(std::memory_order_relaxed);
  for (int i = 0; i < kWaiterSpins; ++i) {
    s32 f = g.finished.load(std::memory_order_relaxed);
    if (f != seen || f == g.pending.load(std::memory_order_relaxed)) return true;
    CpuRelax();
  }
  return false;
}

}  // namespace kw_pool_detail

using namespace kw_pool_detail;

namespace {

std::atomic<int>& AsAtomic(int& v) { return reinterpret_cast<std::atomic<int>&>(v); }

// Lanes for threads other than the workers: the main thread and a few
// that feed the pool. More threads than that share lane 0.
constexpr int kOutsideLanes = 8;
constexpr int kMaxLanes = 64;  // one bit each in lanesWithWork

std::atomic<u32> g_nextPoolSerial{1};
std::atomic<u32> g_nextThreadToken{1};
thread_local u32 t_threadToken = 0;

u32 PoolThreadToken() {
  if (t_threadToken == 0) t_threadToken = g_nextThreadToken.fetch_add(1, std::memory_order_relaxed);
  return t_threadToken;
}

// The lanes this thread was last given, by pool serial (serials are never
// reused, so an entry of a pool that has gone matches nothing).
struct PoolLaneCache {
  u32 serial[4] = {};
  int lane[4] = {};
  u32 next = 0;
};
thread_local PoolLaneCache t_poolLanes;

// Small pools keep one searcher: with short tasks it keeps up with a
// submitter, and a second would only fight it over the ring's lines. In a
// larger pool every worker that runs out of work searches for a while
// before it sleeps (up to one per processor): frame work comes in bursts
// with short gaps, and a worker that slept at once after each task would
// cost the submitter a wake-up call, and the burst that worker's wake-up
// time, at the start of each burst.
int MaxSearching(int workers) {
  if (workers < 4) return 1;
  const int processors = plat::ProcessorCount();
  return processors > 0 && processors < workers ? processors : workers;
}

// The tasks a worker took at once and has not run yet, and the pool they
// came from. No other thread sees them any more: when one of the worker's
// own tasks waits for work of its pool, the wait runs these first, so a
// task never waits for one held behind it.
struct HeldTasks {
  const ThreadPool* pool = nullptr;
  ThreadPool::Runnable** tasks = nullptr;
  int next = 0;
  int count = 0;
};
thread_local HeldTasks t_heldTasks;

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


}  // namespace

void* ThreadPool::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Thread); }

void ThreadPool::operator delete(void* p) { MemDelete(p); }

ThreadPool::ThreadPool(int workerCount, WorkerCallback start, WorkerCallback exit, void* user, const char* name,
                       int groupCount, int priorityIndex)
    : m_groups(nullptr), m_lanes(nullptr), m_laneCount(0),
      m_serial(g_nextPoolSerial.fetch_add(1, std::memory_order_relaxed)), m_lightPush(plat::HasProcessWideBarrier()),
      m_work(nullptr), m_started(nullptr), m_workers(nullptr), m_workerCount(0),
      m_groupCount(groupCount < 1 ? 1 : groupCount), m_unqueuedStops(0), m_maxSearching(1), m_allAsleepAt(0),
      m_shutDown(false), m_startCallback(start), m_exitCallback(exit), m_user(user), m_name(name) {
  int lanes = 1 + (workerCount > 0 ? workerCount : 0) + kOutsideLanes;
  if (lanes > kMaxLanes) lanes = kMaxLanes;
  m_lanes = static_cast<TaskLane*>(MemAlloc(sizeof(TaskLane) * lanes, alignof(TaskLane), kMEMTAG_Thread));
  if (!m_lanes) {
    CallOutOfMemoryHandler();
  } else {
    m_laneCount = lanes;
    for (int i = 0; i < lanes; ++i) {
      new (&m_lanes[i]) TaskLane;
      // The first slot arrays are there from the start.
      for (TaskQueue& q : m_lanes[i].rings) q.Grow();
    }
  }
  m_work = NewAligned<WorkSignal>();
  Start(workerCount, priorityIndex);
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Start(int count, int priorityIndex) {
  m_started = NewAligned<WorkSemaphore>();
  m_groups = static_cast<TaskGroup*>(MemAlloc(sizeof(TaskGroup) * m_groupCount, alignof(TaskGroup), kMEMTAG_Thread));
  if (!m_groups) {
    CallOutOfMemoryHandler();
  } else {
    for (int g = 0; g < m_groupCount; ++g) new (&m_groups[g]) TaskGroup;
  }
  // Without any of these the pool cannot hand work over: it runs everything
  // on the submitting thread instead.
  if (!m_groups || !m_started || !m_work || !m_lanes) count = 0;
  if (count <= 0) return;

  m_workers = static_cast<Thread**>(MemNew(sizeof(Thread*) * count, kMEMTAG_Container));
  if (!m_workers) return;
  // Workers read these from the moment they run.
  AsAtomic(m_maxSearching).store(MaxSearching(count), std::memory_order_relaxed);
  AsAtomic(m_allAsleepAt).store(count, std::memory_order_relaxed);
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
  if (running != count) {
    AsAtomic(m_maxSearching).store(MaxSearching(running), std::memory_order_relaxed);
    AsAtomic(m_allAsleepAt).store(running, std::memory_order_relaxed);
  }
  // Return only when every worker has run its start callback.
  for (int i = 0; i < running; ++i) m_started->Wait(0);
}

int ThreadPool::WorkerMain(Thread*) {
  if (m_startCallback) m_startCallback(this, m_user);
  m_started->Release(1);

  std::atomic<s32>& searchers = m_work->searching;
  bool searching = false;  // counted in `searchers`
  // Workers without a lane of their own start their looks at different
  // lanes.
  const int spreadLane = int(PoolThreadToken() % u32(m_laneCount));
  Runnable* taken[kMostTaken];
  HeldTasks& held = t_heldTasks;
  for (;;) {
    int own = OwnLane(false);
    int count = 0;
    Take took = TakeAny(0, own >= 0 ? own : spreadLane, taken, kMostTaken, &count);
    if (took == Take::Task) {
      if (searching) {
        searching = false;
        // The last searcher to find work hands the search on, for work
        // that was pushed while every worker was awake and is still left.
        if (searchers.fetch_sub(1) == 1 && !QueuesLookEmpty()) WakeOneSleeper();
      }
      // A task that waits for work of this pool may run the rest (RunOneQueued).
      held.pool = this;
      held.tasks = taken;
      held.next = 0;
      held.count = count;
      while (held.next < held.count) RunAndCount(held.tasks[held.next++]);
      held.count = 0;
      continue;
    }
    if (took == Take::StopMarker) break;
    // A stop marker that found no room in the queue stops a worker here.
    std::atomic<int>& stops = AsAtomic(m_unqueuedStops);
    int s = stops.load();
    if (s > 0 && stops.compare_exchange_strong(s, s - 1)) break;

    if (!searching) {
      s32 n = searchers.load(std::memory_order_relaxed);
      const int maxSearching = AsAtomic(m_maxSearching).load(std::memory_order_relaxed);
      while (n < maxSearching && !searching)
        searching = searchers.compare_exchange_weak(n, n + 1);
    }
    if (searching) {
      // Watch the queues for a while (reading only, so the submitter's
      // lines are not fought over), then sleep.
      if (WatchQueues(kWorkerSpins)) continue;
      searching = false;
      searchers.fetch_sub(1);
    }
    // Going to sleep. Counting itself a sleeper before the last look at the
    // queues means a submitter that pushes after that look sees the sleeper
    // and wakes it.
    const s32 sleepersBefore = m_work->sleepers.fetch_sub(1);
    if (sleepersBefore > 0) {
      searching = true;  // took a wake-up nobody slept for
      continue;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Pushes that did not fence are seen after the barrier. Only the last
    // worker to lie down needs it: any other is still awake and will come
    // here after it. The barrier interrupts every running thread of the
    // process, the submitter too, so it is kept off the way of most sleeps.
    const bool lastAwake = -(sleepersBefore - 1) >= AsAtomic(m_allAsleepAt).load(std::memory_order_relaxed);
    if (m_lightPush && lastAwake && QueuesLookEmpty() && plat::ProcessWideBarrier()) MarkLanesWithWork();
    if ((!QueuesLookEmpty() || stops.load() > 0) && CancelSleep()) continue;
    m_work->wakes.Take();
    searching = true;
  }
  if (searching) searchers.fetch_sub(1);

  if (m_exitCallback) m_exitCallback(this, m_user);
  return 0;
}

bool ThreadPool::QueuesLookEmpty() const { return m_work->lanesWithWork.load(std::memory_order_relaxed) == 0; }

int ThreadPool::OwnLane(bool claim) const {
  PoolLaneCache& cache = t_poolLanes;
  for (int i = 0; i < 4; ++i)
    if (cache.serial[i] == m_serial) return cache.lane[i];
  if (!claim) return -1;
  const u32 token = PoolThreadToken();
  int lane = 0;
  // A thread whose entry was pushed out of the cache has its lane still.
  for (int i = 1; i < m_laneCount && lane == 0; ++i)
    if (m_lanes[i].owner.load(std::memory_order_relaxed) == token) lane = i;
  for (int i = 1; i < m_laneCount && lane == 0; ++i) {
    u32 expected = 0;
    if (m_lanes[i].owner.load(std::memory_order_relaxed) == 0 &&
        m_lanes[i].owner.compare_exchange_strong(expected, token, std::memory_order_relaxed))
      lane = i;
  }
  u32 slot = cache.next++ & 3;
  cache.serial[slot] = m_serial;
  cache.lane[slot] = lane;
  return lane;
}

void ThreadPool::Publish(int lane, u32 waiting) {
  const u64 bit = u64(1) << lane;
  std::atomic<u64>& marks = m_work->lanesWithWork;
  // Pairs with the fence of a taker that clears the mark and of a worker
  // going to sleep: either they see the work just pushed, or this sees the
  // mark cleared (and sets it) and the worker counted as a sleeper. With
  // light pushes the sleeping worker's process-wide barrier stands in.
  if (!m_lightPush) std::atomic_thread_fence(std::memory_order_seq_cst);
  if ((marks.load(std::memory_order_relaxed) & bit) == 0) marks.fetch_or(bit);
  const s32 asleep = -m_work->sleepers.load(std::memory_order_relaxed);
  if (asleep <= 0) return;
  // Each searcher takes one task; with none searching at least one sleeper
  // comes, whatever the count said.
  const s32 searching = m_work->searching.load(std::memory_order_relaxed);
  s32 wanted = s32(waiting) - searching;
  if (searching == 0 && wanted < 1) wanted = 1;
  if (wanted > 0) WakeSleepers(wanted < asleep ? wanted : asleep);
}

bool ThreadPool::MarkLanesWithWork() {
  bool any = false;
  for (int i = 0; i < m_laneCount; ++i) {
    if (m_lanes[i].LooksEmpty()) continue;
    any = true;
    const u64 bit = u64(1) << i;
    if ((m_work->lanesWithWork.load(std::memory_order_relaxed) & bit) == 0) m_work->lanesWithWork.fetch_or(bit);
  }
  return any;
}

bool ThreadPool::RetireLane(int lane) {
  const u64 bit = u64(1) << lane;
  std::atomic<u64>& marks = m_work->lanesWithWork;
  if ((marks.load(std::memory_order_relaxed) & bit) == 0) return false;
  marks.fetch_and(~bit);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (m_lanes[lane].LooksEmpty()) return false;
  marks.fetch_or(bit);
  return true;
}

bool ThreadPool::WakeOneSleeper() { return WakeSleepers(1) != 0; }

int ThreadPool::WakeSleepers(int n) {
  std::atomic<s32>& sleepers = m_work->sleepers;
  s32 c = sleepers.load();
  while (c < 0) {
    const s32 woken = n < -c ? n : -c;
    if (sleepers.compare_exchange_weak(c, c + woken)) {
      // Counted before they can run, so that nobody wakes others for the
      // same work meanwhile.
      m_work->searching.fetch_add(woken);
      m_work->wakes.Give(woken);
      return woken;
    }
  }
  return 0;
}

bool ThreadPool::CancelSleep() {
  // Undoes this worker's count as a sleeper unless a wake-up has been made
  // for the sleepers since: then one is on its way and this worker must
  // take it (it may be the one to run, or another sleeper runs instead).
  std::atomic<s32>& sleepers = m_work->sleepers;
  s32 c = sleepers.load();
  while (c < 0)
    if (sleepers.compare_exchange_weak(c, c + 1)) return true;
  return false;
}

void ThreadPool::WakeWorkers(int n) {
  for (int i = 0; i < n; ++i) {
    m_work->searching.fetch_add(1);
    if (m_work->sleepers.fetch_add(1) < 0) m_work->wakes.Give(1);
  }
}

bool ThreadPool::WatchQueues(int spins) {
  for (int i = 1; i <= spins; ++i) {
    if (!QueuesLookEmpty()) return true;
    // With more threads than processors a watching worker would keep the
    // submitter itself off the processor: give way now and then.
    if ((i & 63) == 0)
      plat::YieldThread();
    else
      CpuRelax();
  }
  return false;
}

ThreadPool::Take ThreadPool::TakeFrom(TaskQueue* q, Runnable** out, int most, int* count) {
  // Several idle workers see the same new task: the ones that lose the
  // lock look again whether anything is left before they try once more,
  // instead of queueing up on the lock for an empty queue.
  for (int spins = 0;; ++spins) {
    if (q->LooksEmpty()) return Take::Empty;
    if (q->takeLock.TryLock()) break;
    while (q->takeLock.IsLocked()) {
      if (++spins >= 128) {
        plat::YieldThread();
        spins = 0;
      } else {
        CpuRelax();
      }
    }
  }
  // Each taker takes its share of what is queued, so that a long queue is
  // handed over in a few takes while a short one still goes one task to
  // each worker.
  const int taken = q->TakeLocked(out, most, m_workerCount + 1);
  q->takeLock.Unlock();
  *count = taken;
  if (taken == 0) return Take::Empty;
  return out[0] ? Take::Task : Take::StopMarker;
}

ThreadPool::Take ThreadPool::TakeAny(int lowestQueue, int firstLane, Runnable** out, int most, int* count) {
  std::atomic<u64>& marks = m_work->lanesWithWork;
  for (bool again = true; again;) {
    again = false;
    for (int queue = kQueueCount - 1; queue >= lowestQueue && !again; --queue) {
      // Lanes from `firstLane` on, round: bit b of `look` is lane firstLane + b.
      u64 look = std::rotr(marks.load(std::memory_order_acquire), firstLane);
      while (look) {
        int lane = (firstLane + std::countr_zero(look)) & (kMaxLanes - 1);
        look &= look - 1;
        Take took = TakeFrom(&m_lanes[lane].rings[queue], out, most, count);
        if (took != Take::Empty) return took;
        // Only the look at queue 0 comes after every queue of the lane was
        // looked at. Work that arrived meanwhile is looked for again from
        // queue 1, so that it keeps its place.
        if (queue == 0 && RetireLane(lane)) {
          again = true;
          break;
        }
      }
    }
  }
  return Take::Empty;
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
  const int lane = OwnLane(true);
  TaskQueue* q = &m_lanes[lane].rings[queue];
  int pushed = 0;
  if (lane == 0) q->pushLock.Lock();
  while (pushed < n && q->PushLocked(tasks[pushed])) ++pushed;
  // How many sleepers to wake: the ring's whole length when some sleep
  // (the takers' index is looked at only then), else what was pushed.
  const u32 waiting = m_work->sleepers.load(std::memory_order_relaxed) < 0 ? q->LengthForPusher() : u32(pushed);
  if (lane == 0) q->pushLock.Unlock();
  if (pushed > 0) Publish(lane, waiting);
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

u32 ThreadPool::QueueCapacity(int queue) const {
  if (!m_lanes) return 0;
  int lane = OwnLane(false);
  return m_lanes[lane > 0 ? lane : 0].rings[queue].capacity;
}

bool ThreadPool::WaitStep(int group, bool block) {
  TaskGroup& g = m_groups[group];
  if (g.pending.load() == 0) return true;
  if (block && !WatchFinished(g)) {
    g.waiting.fetch_add(1);
    if (g.finished.load() != g.pending.load()) g.done.Wait(0);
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
  if (lowestQueue >= kQueueCount) return false;
  // Tasks this worker took with the one now waiting come first: nobody
  // else can run them, and they are next in their submitter's order.
  HeldTasks& held = t_heldTasks;
  if (held.pool == this && held.next < held.count && held.tasks[held.next]->queue >= lowestQueue) {
    RunAndCount(held.tasks[held.next++]);
    return true;
  }
  Runnable* task = nullptr;
  int own = OwnLane(false);
  int count = 0;
  Take took = TakeAny(lowestQueue, own >= 0 ? own : 0, &task, 1, &count);
  if (took == Take::Task) {
    RunAndCount(task);
    return true;
  }
  // Meant for a worker: put it back.
  if (took == Take::StopMarker) PushStopMarker();
  return false;
}

void ThreadPool::PushStopMarker() {
  TaskQueue* q = &m_lanes[0].rings[0];
  q->pushLock.Lock();
  bool pushed = q->PushLocked(nullptr);
  q->pushLock.Unlock();
  if (pushed)
    Publish(0, 1);
  else
    AsAtomic(m_unqueuedStops).fetch_add(1);
}

void ThreadPool::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;

  if (m_workerCount > 0) {
    for (int g = 0; g < m_groupCount; ++g)
      while (!WaitStep(g)) {
      }
    for (int i = 0; i < m_workerCount; ++i) PushStopMarker();
    WakeWorkers(m_workerCount);
    for (int i = 0; i < m_workerCount; ++i) {
      m_workers[i]->Join(-1);
      delete m_workers[i];
    }
  }
  m_workerCount = 0;
  MemDelete(m_workers);
  m_workers = nullptr;

  if (m_groups) {
    for (int g = 0; g < m_groupCount; ++g) m_groups[g].~TaskGroup();
    MemFree(m_groups);
    m_groups = nullptr;
  }
  DeleteAligned(m_started);
  m_started = nullptr;
  DeleteAligned(m_work);
  m_work = nullptr;
  if (m_lanes) {
    for (int i = 0; i < m_laneCount; ++i) {
      for (TaskQueue& q : m_lanes[i].rings) MemDelete(q.slots);
      m_lanes[i].~TaskLane();
    }
    MemFree(m_lanes);
    m_lanes = nullptr;
  }
}
