#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/memory/memory.h"
#include "core/threads/worker_pool.h"
#include "platform/thread.h"

namespace {

// Appends its id to a shared record when it runs.
struct RecordTask : ThreadPool::Runnable {
  int id = 0;
  std::mutex* mutex = nullptr;
  std::vector<int>* order = nullptr;
  void Run(ThreadPool*) override {
    std::lock_guard<std::mutex> lock(*mutex);
    order->push_back(id);
  }
};

// Holds the worker that takes it until the test opens it.
struct GateTask : ThreadPool::Runnable {
  std::atomic<bool> running{false};
  std::atomic<bool> open{false};
  void Run(ThreadPool*) override {
    running = true;
    while (!open.load()) plat::SleepMs(1);
  }
  void WaitRunning() {
    while (!running.load()) plat::SleepMs(1);
  }
};

struct CountTask : ThreadPool::Runnable {
  std::atomic<int>* counter = nullptr;
  void Run(ThreadPool*) override { counter->fetch_add(1); }
};

struct PoolFixture : ::testing::Test {
  std::mutex mutex;
  std::vector<int> order;
  RecordTask tasks[32];
  void SetUp() override {
    for (int i = 0; i < 32; ++i) {
      tasks[i].id = i;
      tasks[i].mutex = &mutex;
      tasks[i].order = &order;
    }
  }
};

}  // namespace

TEST_F(PoolFixture, WithoutWorkersEveryTaskRunsBeforeSubmitReturns) {
  ThreadPool pool(0, nullptr, nullptr, nullptr, "Sim");
  EXPECT_EQ(pool.WorkerCount(), 0);
  pool.Submit(&tasks[0]);
  EXPECT_EQ(order, std::vector<int>{0});
  ThreadPool::Runnable* batch[3] = {&tasks[1], &tasks[2], &tasks[3]};
  pool.SubmitBatch(3, batch);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pool.PendingCount(0), 0);
  pool.WaitGroup(0);
  pool.WaitGroupHelping(0, 0);
  EXPECT_FALSE(pool.RunOneQueued(0));
  pool.Shutdown();
}

TEST_F(PoolFixture, AnIdleWorkerTakesQueueOneBeforeQueueZero) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Path", 1, 0);
  GateTask gate;
  pool.Submit(&gate);
  gate.WaitRunning();
  tasks[0].queue = 0;
  tasks[1].queue = 0;
  tasks[2].queue = 1;
  pool.Submit(&tasks[0]);
  pool.Submit(&tasks[1]);
  pool.Submit(&tasks[2]);
  gate.open = true;
  pool.WaitGroup(0);
  EXPECT_EQ(order, (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(pool.PendingCount(0), 0);
}

TEST_F(PoolFixture, TheRingGrowsFrom8To16SlotsWhenItWouldFillAndKeepsTheOrder) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Render", 6);
  EXPECT_EQ(pool.QueueCapacity(0), 8u);
  GateTask gate;
  pool.Submit(&gate);
  gate.WaitRunning();
  // One slot always stays empty: seven entries fit in eight slots.
  for (int i = 0; i < 7; ++i) pool.Submit(&tasks[i]);
  EXPECT_EQ(pool.QueueCapacity(0), 8u);
  pool.Submit(&tasks[7]);
  EXPECT_EQ(pool.QueueCapacity(0), 16u);
  for (int i = 8; i < 12; ++i) pool.Submit(&tasks[i]);
  gate.open = true;
  pool.WaitGroup(0);
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST_F(PoolFixture, ATaskThatCannotBeQueuedRunsOnTheSubmitterAndCountsAsFinished) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Sim");
  GateTask gate;
  pool.Submit(&gate);
  gate.WaitRunning();
  for (int i = 0; i < 7; ++i) pool.Submit(&tasks[i]);
  // The eighth would need a bigger ring, and the heap refuses it.
  MemInjectFailures(0, 1);
  pool.Submit(&tasks[7]);
  MemInjectFailures(0, 0);
  EXPECT_EQ(pool.QueueCapacity(0), 8u);
  EXPECT_EQ(order, std::vector<int>{7}) << "ran at once on this thread";
  gate.open = true;
  pool.WaitGroup(0);  // must not wait for a release that never comes
  EXPECT_EQ(order.size(), 8u);
  EXPECT_EQ(pool.PendingCount(0), 0);
}

TEST_F(PoolFixture, ABatchGoesToTheFirstTasksGroupAndQueue) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render", 6);
  tasks[0].group = 4;
  tasks[0].queue = 1;
  ThreadPool::Runnable* batch[6];
  for (int i = 0; i < 6; ++i) batch[i] = &tasks[i];
  pool.SubmitBatch(6, batch);
  pool.WaitGroupHelping(4, 0);
  EXPECT_EQ(order.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tasks[i].group, 4);
  EXPECT_EQ(pool.PendingCount(4), 0);
  EXPECT_EQ(pool.PendingCount(0), 0);
}

TEST(ThreadPool, ATaskWaitingForWorkItsWorkerTookWithItRunsThatWorkItself) {
  // A worker takes a share of a long queue at once. A task among them that
  // waits, helping, for a task taken with it must run that task itself:
  // no other thread can see it any more, so waiting for someone else to
  // run it would never end.
  struct Flag : ThreadPool::Runnable {
    std::atomic<bool> ran{false};
    void Run(ThreadPool*) override { ran = true; }
  };
  struct Waiter : ThreadPool::Runnable {
    Flag* awaited = nullptr;
    std::atomic<bool> sawItRun{false};
    void Run(ThreadPool* pool) override {
      // Bounded, so that the fault fails the test instead of hanging it.
      for (int i = 0; i < 500 && !awaited->ran; ++i)
        if (!pool->RunOneQueued(0)) plat::SleepMs(1);
      sawItRun = awaited->ran.load();
    }
  };
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Sim", 2);
  GateTask gate;
  pool.Submit(&gate);
  gate.WaitRunning();
  // With the gate open the worker finds three queued and takes two.
  Flag awaited, after;
  Waiter waiter;
  waiter.awaited = &awaited;
  awaited.group = 1;
  after.group = 1;
  pool.Submit(&waiter);
  pool.Submit(&awaited);
  pool.Submit(&after);
  gate.open = true;
  pool.WaitGroup(0);
  pool.WaitGroup(1);
  EXPECT_TRUE(waiter.sawItRun.load());
  EXPECT_TRUE(after.ran.load());
}

TEST(ThreadPool, ShutdownRunsEveryQueuedTaskBeforeTheWorkersStop) {
  std::atomic<int> count{0};
  CountTask tasks[50];
  ThreadPool* pool = new ThreadPool(2, nullptr, nullptr, nullptr, "Sim");
  GateTask gate;
  pool->Submit(&gate);
  gate.WaitRunning();
  for (auto& t : tasks) {
    t.counter = &count;
    t.group = 1;
    pool->Submit(&t);
  }
  gate.open = true;
  pool->Shutdown();
  EXPECT_EQ(count.load(), 50);
  delete pool;
}

TEST(ThreadPool, WorkerCallbacksRunOncePerWorkerAndStartCompletesFirst) {
  static std::atomic<int> started, exited;
  started = 0;
  exited = 0;
  auto onStart = [](ThreadPool* pool, void* user) {
    EXPECT_EQ(user, reinterpret_cast<void*>(0x5151));
    EXPECT_STREQ(pool->Name(), "Sim");
    // The game world's pool gives its workers a scratch block this way.
    ScratchBlock::Create();
    started.fetch_add(1);
  };
  auto onExit = [](ThreadPool*, void*) {
    ScratchBlock::Release();
    exited.fetch_add(1);
  };
  s32 blocksBefore = g_memTagStats[kMEMTAG_App].count.load();
  {
    ThreadPool pool(3, onStart, onExit, reinterpret_cast<void*>(0x5151), "Sim");
    EXPECT_EQ(started.load(), 3) << "the constructor returns after every start callback";
    EXPECT_EQ(pool.WorkerCount(), 3);
  }
  EXPECT_EQ(exited.load(), 3);
  EXPECT_EQ(g_memTagStats[kMEMTAG_App].count.load(), blocksBefore);
}

TEST(ThreadPool, ManyTasksOnTwoGroupsAndBothQueuesAllFinishRoundAfterRound) {
  ThreadPool pool(4, nullptr, nullptr, nullptr, "Render", 6);
  std::atomic<int> count{0};
  const int kPerGroup = 400;
  static CountTask tasks[2][kPerGroup];
  for (int g = 0; g < 2; ++g)
    for (auto& t : tasks[g]) {
      t.counter = &count;
      t.group = (u8)(g + 2);
      t.queue = (u8)g;
    }
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < kPerGroup; ++i) {
      pool.Submit(&tasks[0][i]);
      if (i % 6 == 5) {
        ThreadPool::Runnable* batch[6];
        for (int k = 0; k < 6; ++k) batch[k] = &tasks[1][i - 5 + k];
        pool.SubmitBatch(6, batch);
      }
    }
    pool.WaitGroupHelping(2, 0);
    pool.WaitGroup(3);
  }
  EXPECT_EQ(count.load(), 5 * (kPerGroup + kPerGroup / 6 * 6));
}

TEST(ThreadPool, WorkSubmittedAsWorkersFallAsleepIsRunWithoutTheWaiterHelping) {
  // Rounds of one to three tasks with pauses of varying length between
  // them, so that submits meet workers that spin, that are just going to
  // sleep and that sleep. WaitGroup runs nothing itself: a lost wake-up
  // would hang here.
  for (int workers : {1, 2, 8}) {
    ThreadPool pool(workers, nullptr, nullptr, nullptr, "Sim");
    std::atomic<int> count{0};
    CountTask tasks[3];
    for (auto& t : tasks) t.counter = &count;
    int expected = 0;
    for (int round = 0; round < 60; ++round) {
      int n = 1 + round % 3;
      for (int i = 0; i < n; ++i) {
        tasks[i].queue = (u8)(round & 1);
        pool.Submit(&tasks[i]);
      }
      expected += n;
      pool.WaitGroup(0);
      ASSERT_EQ(count.load(), expected) << workers << " workers, round " << round;
      if (round % 4 == 3) plat::SleepMs(round % 8 == 7 ? 2 : 1);
    }
  }
}

TEST(ThreadPool, EverySubmittingThreadsTasksRunInItsOrderEvenBeyondTheLanesOfItsOwn) {
  // One worker, so the order in which it takes entries shows; twelve
  // submitters, more than the pool has lanes for, so some share one.
  constexpr int kSubmitters = 12;
  constexpr int kPerSubmitter = 200;
  struct SeqTask : ThreadPool::Runnable {
    int seq = 0;
    std::vector<int>* ran = nullptr;  // this submitter's own record
    void Run(ThreadPool*) override { ran->push_back(seq); }
  };
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Sim", kSubmitters);
  std::vector<std::vector<int>> ran(kSubmitters);
  std::vector<std::vector<SeqTask>> tasks(kSubmitters, std::vector<SeqTask>(kPerSubmitter));
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kPerSubmitter; ++i) {
        SeqTask& t = tasks[s][i];
        t.seq = i;
        t.ran = &ran[s];
        t.group = (u8)s;
        t.queue = (u8)(i & 1);
        pool.Submit(&t);
      }
      pool.WaitGroup(s);
    });
  }
  for (auto& t : submitters) t.join();
  for (int s = 0; s < kSubmitters; ++s) {
    ASSERT_EQ(ran[s].size(), (size_t)kPerSubmitter) << "submitter " << s;
    // Queue 1 may pass queue 0, but each queue keeps its order.
    int last[2] = {-1, -1};
    for (int seq : ran[s]) {
      EXPECT_GT(seq, last[seq & 1]) << "submitter " << s;
      last[seq & 1] = seq;
    }
  }
}
