// ThreadPool: small units of work (Runnable) run on a fixed set of worker
// threads.
//
// Work is queued on one of two queues; queue 1 is always served before
// queue 0, so urgent work passes bulk work. Every task belongs to a task
// group (0 .. group count - 1) whose completion a thread can wait for; a
// waiter may help by running queued work itself. A pool created with no
// workers runs every task at once on the submitting thread, so the same
// code runs on a single processor.
//
// Each submitting thread has a lane of its own: a ring per queue that only
// it pushes to, in order, and that every worker takes from at the front.
// A thread's helping wait takes from its own lane first. Threads beyond the
// pool's lanes share one lane with a lock. Entries of one thread's queue
// run in the order it submitted them when one worker takes them.
// A worker takes its share of a ring at once (of n queued, n / (workers +
// 1) rounded up, at most 8) and runs them in order before it looks again;
// a task of its own that waits helping for this pool runs the rest first.
//
// Ownership: the submitter keeps ownership of its tasks; a task must stay
// alive until its group has been waited for. The pool owns its workers
// (Thread objects with 128 KB stacks, unnamed) and frees them in Shutdown.
// Lifetime: the owner constructs (which starts the workers) and calls
// Shutdown at exit, which first lets every queued task run.
// Threads: Submit, SubmitBatch, WaitGroup, WaitGroupHelping and
// RunOneQueued may be called from any thread. Takers of a ring share a
// lock, held only to take an entry, never while a task runs; group counts
// change only atomically. Idle workers spin a while before they sleep
// (in a pool of 4 or more workers every one of them, up to one per
// processor; else one); a submit wakes as many sleepers as there are tasks
// waiting beyond the workers already looking for work. Only one
// thread waits on a given group at a time.
// Failures: no operation reports an error. A task that cannot be queued
// (its queue cannot grow) runs at once on the submitting thread and is
// counted finished, so waits cannot deadlock on it.
#pragma once

#include "core/types.h"

class Thread;
class ThreadPool;

namespace kw_pool_detail {
struct TaskGroup;
struct TaskLane;
struct TaskQueue;
class WorkSemaphore;
struct WorkSignal;
}  // namespace kw_pool_detail

class ThreadPool {
public:
  // Abstract base of queued work.
  class Runnable {
  public:
    virtual ~Runnable() = default;
    virtual void Run(ThreadPool* pool) = 0;

    u8 group = 0;  // index into the pool's task groups
    u8 queue = 0;  // 0 or 1; 1 is served first
  };

  typedef void (*WorkerCallback)(ThreadPool* pool, void* user);

  enum { kQueueCount = 2, kDefaultGroupCount = 2, kFirstQueueCapacity = 8 };

  // Creates the queues and starts `workerCount` workers at the given
  // priority index (Thread's 0..6). The start callback runs on each worker
  // before it takes work, the exit callback as it ends; both optional.
  // `name` is not copied.
  ThreadPool(int workerCount, WorkerCallback start, WorkerCallback exit, void* user, const char* name,
             int groupCount = kDefaultGroupCount, int priorityIndex = 3);
  // Shuts down if the owner has not.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Tag 44 "Thread"; null when the allocation fails (the out-of-memory
  // handler has run).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

  void Submit(Runnable* task);
  // All n tasks go to the first task's group and queue, under one lock.
  void SubmitBatch(int n, Runnable* const* tasks);

  // Returns when every task submitted to the group has finished; runs no
  // work itself.
  void WaitGroup(int group);
  // As WaitGroup, but between waits runs queued tasks from the queues at or
  // above `lowestQueue`.
  void WaitGroupHelping(int group, int lowestQueue);
  // Runs one task taken from queue 1, then queue 0, down to `lowestQueue`;
  // true when it ran one.
  bool RunOneQueued(int lowestQueue);
  // One wait of WaitGroup: waits for a finished task of the group (unless
  // `block` is false), then checks whether every task submitted to it has
  // finished; if so settles its counts and returns true. A group with
  // nothing pending is finished at once.
  bool WaitStep(int group, bool block = true);

  // Drains every group, stops and joins the workers, frees everything.
  // Idempotent.
  void Shutdown();

  int WorkerCount() const { return m_workerCount; }
  int GroupCount() const { return m_groupCount; }
  const char* Name() const { return m_name; }
  s32 PendingCount(int group) const;
  // Slots of the calling thread's ring of a queue (one always stays empty);
  // the shared lane's before the thread has submitted anything.
  u32 QueueCapacity(int queue) const;
  void* UserWord() const { return m_user; }

private:
  enum class Take { Empty, Task, StopMarker };

  void Start(int count, int priorityIndex);
  int WorkerMain(Thread* thread);
  // True as soon as a queue looks non-empty within `spins` looks.
  bool WatchQueues(int spins);
  bool QueuesLookEmpty() const;
  // The calling thread's lane; with `claim`, takes a free one for it (or
  // gives the shared lane 0), else -1 for a thread without one.
  int OwnLane(bool claim) const;
  // After work was pushed to a lane: marks the lane as holding work and,
  // when workers sleep, wakes as many of them as `waiting` (the tasks the
  // pusher saw queued) exceeds the workers already looking for work, and
  // at least one when none looks.
  void Publish(int lane, u32 waiting);
  // A lane found empty loses its mark; true when it turned out to hold work
  // after all (the mark is back).
  bool RetireLane(int lane);
  // Marks every lane that holds work; true when one does.
  bool MarkLanesWithWork();
  // Wakes one sleeping worker, if any sleeps; true when it did.
  bool WakeOneSleeper();
  // Wakes up to `n` sleeping workers with one release; how many it woke.
  int WakeSleepers(int n);
  // A worker about to sleep found work after all: stays awake if no
  // wake-up is on its way to the sleepers.
  bool CancelSleep();
  // Makes `n` workers look for work, sleeping or not (shutdown).
  void WakeWorkers(int n);
  // Takes entries from the read index of one ring, in order: the taker's
  // share of those queued, at most `most` (a stop marker alone); their
  // number goes to `count`.
  Take TakeFrom(kw_pool_detail::TaskQueue* q, Runnable** out, int most, int* count);
  // Takes from queue 1 of every lane with work, then queue 0, down to
  // `lowestQueue`; lane `firstLane` is looked at first.
  Take TakeAny(int lowestQueue, int firstLane, Runnable** out, int most, int* count);
  // Pushes a stop marker to the shared lane.
  void PushStopMarker();
  // Pushes already-counted tasks; those that do not fit run here at once.
  void Enqueue(int queue, int n, Runnable* const* tasks);
  void RunAndCount(Runnable* task);
  void CountFinished(int group, int n);

  kw_pool_detail::TaskGroup* m_groups;
  kw_pool_detail::TaskLane* m_lanes;
  int m_laneCount;
  u32 m_serial;  // tells this pool's lanes in the threads' lane caches
  // Pushes skip the full fence; workers going to sleep make every thread
  // pass one instead (where the system can).
  bool m_lightPush;
  kw_pool_detail::WorkSignal* m_work;
  kw_pool_detail::WorkSemaphore* m_started;
  Thread** m_workers;
  int m_workerCount;
  int m_groupCount;
  int m_unqueuedStops;  // stop markers that found no room (atomic access)
  int m_maxSearching;   // workers that may spin looking for work at once (atomic access)
  int m_allAsleepAt;    // sleepers that are every running worker (atomic access)
  bool m_shutDown;
  WorkerCallback m_startCallback;
  WorkerCallback m_exitCallback;
  void* m_user;
  const char* m_name;
};
