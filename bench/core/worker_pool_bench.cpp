// Cost per empty task of the worker pool: submitted singly (followed by a
// wait that runs nothing, or by one that helps), in batches of 6 and as a
// frame-style wave of 64 tasks followed by a wait, with 2 and 8 workers. The reference is a pool of the textbook kind, one mutex and one
// condition variable around one queue, measured in the same run: the ratio
// between the two, and between 2 and 8 workers of the same pool, is what
// matters. A single-lock pool gets much slower per task as workers are
// added, because every idle worker fights for the lock and sleeps in the
// kernel; the engine's pool must not.
//
// The anchors a game programmer would otherwise use come from oneTBB, when
// it is installed: a task_group run from the submitting thread (whose wait
// runs tasks itself, as WaitGroupHelping does) and enqueues into a
// task_arena followed by a wait that runs nothing (as WaitGroup). Both get
// the same number of worker threads as the pool, plus the submitting thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/threads/worker_pool.h"

#if defined(KW_BENCH_TBB)
#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace {

struct EmptyTask : ThreadPool::Runnable {
  void Run(ThreadPool*) override {}
};

constexpr int kTasksPerRound = 1200;  // a multiple of 6

void ReportPerTask(benchmark::State& state, int tasksPerIteration) {
  state.SetItemsProcessed(state.iterations() * tasksPerIteration);
  state.counters["ns_per_task"] = benchmark::Counter(
      (double)state.iterations() * tasksPerIteration,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PoolSubmitSingly(benchmark::State& state) {
  ThreadPool pool((int)state.range(0), nullptr, nullptr, nullptr, "Render", 6);
  std::vector<EmptyTask> tasks(kTasksPerRound);
  for (auto _ : state) {
    for (auto& t : tasks) pool.Submit(&t);
    pool.WaitGroup(0);
  }
  ReportPerTask(state, kTasksPerRound);
}

// As above, but the wait runs queued tasks itself, as a task_group's does.
void BM_PoolSubmitSinglyHelping(benchmark::State& state) {
  ThreadPool pool((int)state.range(0), nullptr, nullptr, nullptr, "Render", 6);
  std::vector<EmptyTask> tasks(kTasksPerRound);
  for (auto _ : state) {
    for (auto& t : tasks) pool.Submit(&t);
    pool.WaitGroupHelping(0, 0);
  }
  ReportPerTask(state, kTasksPerRound);
}

void BM_PoolSubmitBatchesOf6(benchmark::State& state) {
  ThreadPool pool((int)state.range(0), nullptr, nullptr, nullptr, "Render", 6);
  std::vector<EmptyTask> tasks(kTasksPerRound);
  std::vector<ThreadPool::Runnable*> pointers;
  for (auto& t : tasks) pointers.push_back(&t);
  for (auto _ : state) {
    for (int i = 0; i < kTasksPerRound; i += 6) pool.SubmitBatch(6, &pointers[i]);
    pool.WaitGroup(0);
  }
  ReportPerTask(state, kTasksPerRound);
}

void BM_PoolFrameWaveOf64(benchmark::State& state) {
  ThreadPool pool((int)state.range(0), nullptr, nullptr, nullptr, "Sim");
  std::vector<EmptyTask> tasks(64);
  for (auto _ : state) {
    for (auto& t : tasks) pool.Submit(&t);
    pool.WaitGroupHelping(0, 0);
  }
  ReportPerTask(state, 64);
}

// The reference: one lock, one condition variable, one queue.
class MutexPool {
public:
  explicit MutexPool(int workers) {
    for (int i = 0; i < workers; ++i) m_threads.emplace_back([this] { Worker(); });
  }
  ~MutexPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_work.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void Submit(ThreadPool::Runnable* task) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(task);
      ++m_pending;
    }
    m_work.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
  }

private:
  void Worker() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;
      ThreadPool::Runnable* t = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      t->Run(nullptr);
      lock.lock();
      if (--m_pending == 0) m_done.notify_all();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_work, m_done;
  std::deque<ThreadPool::Runnable*> m_queue;
  std::vector<std::thread> m_threads;
  int m_pending = 0;
  bool m_stop = false;
};

void BM_ReferenceMutexPoolSubmitSingly(benchmark::State& state) {
  MutexPool pool((int)state.range(0));
  std::vector<EmptyTask> tasks(kTasksPerRound);
  for (auto _ : state) {
    for (auto& t : tasks) pool.Submit(&t);
    pool.Wait();
  }
  ReportPerTask(state, kTasksPerRound);
}

#if defined(KW_BENCH_TBB)
// Ends oneTBB's worker threads when the benchmark ends, as the pool's own
// end with it; left alive, they would stay in the process through every
// benchmark that follows.
struct TbbWorkersEnd {
  tbb::task_scheduler_handle handle{tbb::attach{}};
  ~TbbWorkersEnd() { tbb::finalize(handle, std::nothrow); }
};

// An arena with `workers` worker threads and a slot for the submitting
// thread. The market allows one worker fewer than processors unless told.
struct TbbArena {
  explicit TbbArena(int workers)
      : control(tbb::global_control::max_allowed_parallelism, size_t(workers + 1)), arena(workers + 1, 1) {}
  TbbWorkersEnd end;  // destroyed last, after the arena
  tbb::global_control control;
  tbb::task_arena arena;
};

void BM_TbbTaskGroupSubmitSingly(benchmark::State& state) {
  TbbArena tbb((int)state.range(0));
  tbb.arena.execute([&] {
    tbb::task_group group;
    for (auto _ : state) {
      for (int i = 0; i < kTasksPerRound; ++i) group.run([] {});
      group.wait();
    }
  });
  ReportPerTask(state, kTasksPerRound);
}

void BM_TbbTaskGroupWaveOf64(benchmark::State& state) {
  TbbArena tbb((int)state.range(0));
  tbb.arena.execute([&] {
    tbb::task_group group;
    for (auto _ : state) {
      for (int i = 0; i < 64; ++i) group.run([] {});
      group.wait();
    }
  });
  ReportPerTask(state, 64);
}

void BM_TbbArenaEnqueueSingly(benchmark::State& state) {
  TbbArena tbb((int)state.range(0));
  std::atomic<int> left{0};
  for (auto _ : state) {
    left.store(kTasksPerRound, std::memory_order_relaxed);
    for (int i = 0; i < kTasksPerRound; ++i)
      tbb.arena.enqueue([&left] { left.fetch_sub(1, std::memory_order_release); });
    while (left.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  ReportPerTask(state, kTasksPerRound);
}

// The pool's single submits with a helping wait against a task_group's, in
// turns in one run: "ratio" is the pool's time over oneTBB's (goal: at
// most 1.5, and ours_ns at most 300).
void BM_PoolSubmitSinglyVersusTbbTaskGroup(benchmark::State& state) {
  const int workers = (int)state.range(0);
  TbbArena tbb(workers);
  ThreadPool pool(workers, nullptr, nullptr, nullptr, "Render", 6);
  std::vector<EmptyTask> tasks(kTasksPerRound);
  tbb.arena.execute([&] {
    tbb::task_group group;
    RunPairedBenchmark(
        state, kTasksPerRound,
        [&] {
          for (auto& t : tasks) pool.Submit(&t);
          pool.WaitGroupHelping(0, 0);
        },
        [&] {
          for (int i = 0; i < kTasksPerRound; ++i) group.run([] {});
          group.wait();
        });
  });
  pool.Shutdown();
}
#endif

}  // namespace

#if defined(KW_BENCH_TBB)
BENCHMARK(BM_TbbTaskGroupSubmitSingly)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_TbbTaskGroupWaveOf64)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_TbbArenaEnqueueSingly)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolSubmitSinglyVersusTbbTaskGroup)->Arg(2)->Arg(8)->UseManualTime();
#endif
BENCHMARK(BM_PoolSubmitSingly)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolSubmitSinglyHelping)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolSubmitBatchesOf6)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolFrameWaveOf64)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_ReferenceMutexPoolSubmitSingly)->Arg(2)->Arg(8)->UseRealTime();
