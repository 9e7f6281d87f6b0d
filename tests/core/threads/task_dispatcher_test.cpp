/*
 * Drives a task dispatcher through chains, a diamond, arrays and batches, and checks run order,
 * completion order and the state tasks are left in. Jobs log themselves from Work and Done, and
 * Graph ties jobs to tasks and records the dependencies. The usual path is to declare the edges,
 * add tasks, then call Finish(true), which waits for the work, calls the completions in list order
 * and empties the list. Adding a task also lists the tasks that depend on it, so roots are often
 * enough. The main cases are repeated with zero, two and four workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log/log.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"

namespace {

// Records work and completions, and checks that a task's dependencies ran
// before it.
struct Job {
  int id = 0;
  std::mutex* mutex = nullptr;
  // Shared by jobs that may run on different workers, so it is only appended to under the mutex.
  std::vector<int>* ran = nullptr;
  // Appended to without the mutex, which relies on completions being called one at a time.
  std::vector<int>* completed = nullptr;
  std::vector<Job*> after;  // jobs that must have run first
  std::atomic<bool> done{false};
  // Counted instead of asserted on the spot, because Work may run on a worker thread; the tests
  // read the total at the end.
  std::atomic<int>* orderFaults = nullptr;

  void Work(TaskDispatcher::ThreadTask*) {
    for (Job* j : after)
      if (!j->done.load()) orderFaults->fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(*mutex);
      ran->push_back(id);
    }
    // Set last, so a dependent that starts before this work is through finds false and counts a
    // fault.
    done = true;
  }
  void Done(TaskDispatcher*, TaskDispatcher::ThreadTask*) { completed->push_back(id); }
};

struct Graph {
  std::mutex mutex;
  std::vector<int> ran, completed;
  std::atomic<int> orderFaults{0};
  // Held by pointer because a Job has an atomic member and cannot be moved, and because tasks and
  // other jobs keep its raw address while the vector grows.
  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<std::unique_ptr<TaskInstance<Job>>> tasks;

  // Ids must be handed out as 0, 1, 2 and so on, since Edge uses them as indexes into both
  // vectors.
  TaskInstance<Job>* Add(int id) {
    auto job = std::make_unique<Job>();
    job->id = id;
    job->mutex = &mutex;
    job->ran = &ran;
    job->completed = &completed;
    job->orderFaults = &orderFaults;
    tasks.push_back(std::make_unique<TaskInstance<Job>>(job.get(), &Job::Work, &Job::Done));
    jobs.push_back(std::move(job));
    return tasks.back().get();
  }
  // b runs after a.
  void Edge(int a, int b) {
    // The edge is stored twice: once for the dispatcher to obey and once for Work to check
    // independently.
    tasks[b]->DependOn(tasks[a].get());
    jobs[b]->after.push_back(jobs[a].get());
  }
  // Needed before each round, as a done flag left from the last one would hide a task that ran too
  // early. orderFaults is not cleared, so a final check covers the rounds together.
  void Reset() {
    ran.clear();
    completed.clear();
    for (auto& j : jobs) j->done = false;
  }
};

// The parameter is the number of workers given to the pool.
struct DispatcherTest : ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(DispatcherTest, AChainCompletesInAddOrderAndIsReArmed) {
  ThreadPool pool(GetParam(), nullptr, nullptr, nullptr, "Sim");
  TaskDispatcher dispatcher(1, 0, 0, &pool);
  Graph g;
  g.Add(0);
  g.Add(1);
  g.Add(2);
  g.Edge(0, 1);
  g.Edge(1, 2);
  for (int frame = 0; frame < 3; ++frame) {
    g.Reset();
    dispatcher.AddTask(g.tasks[0].get());  // brings in 1 and 2
    EXPECT_EQ(dispatcher.TaskCount(), 3u);
    EXPECT_EQ(dispatcher.Finish(true), 3u);
    EXPECT_EQ(g.ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(g.completed, (std::vector<int>{0, 1, 2}));
    // The count of open dependencies is back at its starting value, one for task 2, and the
    // dispatcher link is cleared. Without both, the next frame could not add the same tasks again.
    EXPECT_EQ(g.tasks[2]->remaining.load(), 1);
    EXPECT_EQ(g.tasks[1]->dispatcher, nullptr);
    EXPECT_EQ(dispatcher.TaskCount(), 0u);
  }
  EXPECT_EQ(g.orderFaults.load(), 0);
}

TEST_P(DispatcherTest, ADiamondRespectsEveryDependencyAndCompletesInListOrder) {
  ThreadPool pool(GetParam(), nullptr, nullptr, nullptr, "Sim");
  TaskDispatcher dispatcher(0, 0, 4, &pool);
  Graph g;
  // Four roots feeding a join, then a fan-out of twelve leaves.
  for (int i = 0; i < 17; ++i) g.Add(i);
  for (int r = 0; r < 4; ++r) g.Edge(r, 4);
  for (int leaf = 5; leaf < 17; ++leaf) g.Edge(4, leaf);
  for (int frame = 0; frame < 20; ++frame) {
    g.Reset();
    for (int r = 0; r < 4; ++r) dispatcher.AddTask(g.tasks[r].get());
    EXPECT_EQ(dispatcher.Finish(true), 17u);
    // Stops the test on a wrong count. The run order itself is not compared, since the four roots
    // may run in any order on several workers; orderFaults covers the part that matters.
    ASSERT_EQ(g.ran.size(), 17u);
    ASSERT_EQ(g.completed.size(), 17u);
    // The first root brings in the join and its leaves; the other roots are
    // listed after them, though the join waits for them.
    std::vector<int> expected = {0, 4};
    for (int leaf = 5; leaf < 17; ++leaf) expected.push_back(leaf);
    for (int r = 1; r < 4; ++r) expected.push_back(r);
    EXPECT_EQ(g.completed, expected);
  }
  EXPECT_EQ(g.orderFaults.load(), 0);
  // Four roots feed the join, so its count is re-armed to four.
  EXPECT_EQ(g.tasks[4]->remaining.load(), 4);
}

TEST_P(DispatcherTest, TasksAddedTogetherKeepTheirOrderAndAreNotListedTwice) {
  ThreadPool pool(GetParam(), nullptr, nullptr, nullptr, "Render", 6);
  TaskDispatcher dispatcher(5, 1, 0, &pool);
  TaskInstance<Job> tasks[3];
  Job jobs[3];
  std::mutex mutex;
  std::vector<int> ran, completed;
  std::atomic<int> faults{0};
  for (int i = 0; i < 3; ++i) {
    jobs[i].id = i;
    jobs[i].mutex = &mutex;
    jobs[i].ran = &ran;
    jobs[i].completed = &completed;
    jobs[i].orderFaults = &faults;
    // Here the tasks are default constructed in an array and wired by hand, because AddTasks walks
    // them by address and stride.
    tasks[i].m_object = &jobs[i];
    tasks[i].m_work = &Job::Work;
    tasks[i].m_complete = &Job::Done;
  }
  tasks[2].DependOn(&tasks[0]);
  jobs[2].after.push_back(&jobs[0]);
  // Task 2 depends on task 0, so adding the tasks one by one would list it right behind 0, as 0,
  // 2, 1. Added together they keep their array order, and 2 is still listed just once.
  EXPECT_EQ(dispatcher.AddTasks(3, tasks, sizeof(tasks[0])), 0u);
  EXPECT_EQ(dispatcher.TaskCount(), 3u);
  EXPECT_EQ(tasks[1].group, 5);
  EXPECT_EQ(tasks[1].queue, 1);
  EXPECT_EQ(dispatcher.Finish(true), 3u);
  EXPECT_EQ(completed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(faults.load(), 0);
}

// With zero workers the tasks run on the calling thread, so the same expectations cover both ways
// of running.
INSTANTIATE_TEST_SUITE_P(Workers, DispatcherTest, ::testing::Values(0, 2, 4));

TEST(TaskDispatcher, WithoutWorkersDependentsRunWhenTheirLastDependencyFinishes) {
  ThreadPool pool(0, nullptr, nullptr, nullptr, "Sim");
  TaskDispatcher dispatcher(0, 0, 0, &pool);
  Graph g;
  g.Add(0);
  g.Add(1);
  g.Add(2);
  g.Edge(0, 2);
  g.Edge(1, 2);
  // Task 2 waits for two tasks. This call runs 0 and leaves one dependency open; adding 1 closes
  // it, and 2 runs within that second call.
  dispatcher.AddTask(g.tasks[0].get());
  EXPECT_EQ(g.ran, (std::vector<int>{0})) << "ran inside AddTask";
  dispatcher.AddTask(g.tasks[1].get());
  EXPECT_EQ(g.ran, (std::vector<int>{0, 1, 2})) << "2 ran as soon as 1 finished";
  // With false, Finish still reports the three tasks but calls no completion and leaves them
  // listed.
  EXPECT_EQ(dispatcher.Finish(false), 3u);
  EXPECT_TRUE(g.completed.empty());
  EXPECT_EQ(dispatcher.TaskCount(), 3u);
}

TEST(TaskDispatcher, ABatchTaskRunsAndCompletesEveryObjectInOrder) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Sim");
  TaskDispatcher dispatcher(0, 0, 0, &pool);
  std::mutex mutex;
  std::vector<int> ran, completed;
  std::atomic<int> faults{0};
  Job jobs[4];
  TaskBatch<Job> batch(&Job::Work, &Job::Done);
  for (int i = 0; i < 4; ++i) {
    jobs[i].id = i;
    jobs[i].mutex = &mutex;
    jobs[i].ran = &ran;
    jobs[i].completed = &completed;
    jobs[i].orderFaults = &faults;
    batch.m_objects.PushBack(&jobs[i]);
  }
  dispatcher.AddTask(&batch);
  // The batch counts as one task however many objects it holds, hence 1 and not 4.
  EXPECT_EQ(dispatcher.Finish(true), 1u);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(completed, (std::vector<int>{0, 1, 2, 3}));
  // Completion empties the object list, so a batch must be filled again before it is added again.
  EXPECT_TRUE(batch.m_objects.IsEmpty());
  EXPECT_EQ(batch.dispatcher, nullptr);
}

TEST(TaskDispatcher, ATaskWaitingForATaskNeverAddedIsReportedInsteadOfHanging) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Sim");
  TaskDispatcher dispatcher(0, 0, 0, &pool);
  Graph g;
  g.Add(0);
  g.Add(1);
  g.Edge(0, 1);  // 0 is never added
  // Static so that the listener, a lambda without captures passed as a plain function pointer, can
  // reach it. It outlives a run of the test, hence the reset below.
  static int errors;
  errors = 0;
  Log::Init();
  Log::AddListener([](void*, int, int severity, const char*) { errors += severity == 0; }, nullptr);
  dispatcher.AddTask(g.tasks[1].get());
  // The dependency count of task 1 can never reach zero. Finish still returns with the one listed
  // task, its work not run, and one error of severity 0 is logged.
  EXPECT_EQ(dispatcher.Finish(true), 1u);
  Log::Init();
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(g.ran.empty());
}

TEST(TaskDispatcher, BindingATaskBindsAndListsItsUnboundDependentsOnce) {
  ThreadPool pool(0, nullptr, nullptr, nullptr, "Render", 6);
  TaskDispatcher dispatcher(4, 1, 0, &pool);
  Graph g;
  g.Add(0);
  g.Add(1);
  g.Add(2);
  g.Edge(0, 1);
  g.Edge(1, 2);
  // A stale value, set so that the check after Bind can see it cleared.
  g.tasks[0]->done.store(1);
  g.tasks[0]->Bind(&dispatcher);
  EXPECT_EQ(g.tasks[0]->done.load(), 0);
  EXPECT_EQ(g.tasks[0]->group, 4);
  EXPECT_EQ(g.tasks[0]->queue, 1);
  // The chain below it is bound and listed in its order; the task itself
  // is listed by whoever adds it.
  EXPECT_EQ(dispatcher.TaskCount(), 2u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(g.tasks[i]->dispatcher, &dispatcher);
    EXPECT_EQ(g.tasks[i]->group, 4);
  }
  // Binding again lists nothing twice.
  g.tasks[0]->Bind(&dispatcher);
  EXPECT_EQ(dispatcher.TaskCount(), 2u);
  dispatcher.AddTask(g.tasks[0].get());
  EXPECT_EQ(dispatcher.TaskCount(), 3u);
  // The two dependents were listed by Bind and the root by AddTask, so three tasks finish and none
  // runs twice.
  EXPECT_EQ(dispatcher.Finish(true), 3u);
  EXPECT_EQ(g.ran, (std::vector<int>{0, 1, 2}));
}
