// Cost per empty task of the worker pool: submitted singly, in batches of 6
// and as a frame-style wave of 64 tasks followed by a wait, with 2 and 8
// workers. The reference is a pool of the textbook kind, one mutex and one
// condition variable around one queue, measured in the same run: the ratio
// between the two, and between 2 and 8 workers of the same pool, is what
// matters. A single-lock pool gets much slower per task as workers are
// added, because every idle worker fights for the lock and sleeps in the
// kernel; the engine's pool must not.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/worker_pool.h"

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

}  // namespace

BENCHMARK(BM_PoolSubmitSingly)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolSubmitBatchesOf6)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_PoolFrameWaveOf64)->Arg(2)->Arg(8)->UseRealTime();
BENCHMARK(BM_ReferenceMutexPoolSubmitSingly)->Arg(2)->Arg(8)->UseRealTime();
