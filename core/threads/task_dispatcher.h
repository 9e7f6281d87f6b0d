// TaskDispatcher: runs a set of tasks that may depend on each other on a
// ThreadPool.
//
// A task is queued when every task it depends on has run; tasks without
// dependencies are submitted at once or collected into batches. Finish
// returns when every task has run and calls each task's completion on the
// calling thread, one at a time, in the order in which the tasks were added
// (a task's dependents are added right after it when it is added alone).
// The dependency counts reset as tasks are released, so the same graph can
// run again next frame.
//
// Ownership: the owner keeps its tasks; a task must live until Finish has
// walked it. The dispatcher lives inside its owner and borrows the pool.
// Threads: AddTasks and Finish belong to the owner's thread; Run happens on
// any worker or helping thread, Complete on the thread calling Finish.
// Failures: none reported; see ThreadPool for tasks that cannot be queued.
// A task that can never run (it waits for a task that was never added)
// is reported on the log and skipped by Finish instead of waiting forever.
#pragma once

#include <atomic>

#include "core/containers/array.h"
#include "core/types.h"
#include "core/threads/worker_pool.h"

class TaskDispatcher {
public:
  class ThreadTask : public ThreadPool::Runnable {
  public:
    ThreadTask() : dependents(kMEMTAG_Thread) {}
    virtual void Complete(TaskDispatcher* dispatcher) = 0;

    // Makes this task wait for `before`: it runs only after `before` has.
    void DependOn(ThreadTask* before);

    // Binds the task to a dispatcher before it is added: sets the
    // dispatcher, clears done, takes the dispatcher's group and queue, and
    // brings in (binds and lists) the dependents that have no dispatcher
    // yet.
    void Bind(TaskDispatcher* dispatcher);
    // Called by Run after the work: counts down each dependent and queues
    // those whose last dependency this was.
    void ReleaseDependents(ThreadPool* pool);

    bool IsDone() const { return done.load(std::memory_order_acquire) != 0; }

    std::atomic<u8> done{0};
    TaskDispatcher* dispatcher = nullptr;
    s32 dependencyCount = 0;
    std::atomic<s32> remaining{0};
    Array<ThreadTask*> dependents;
  };

  TaskDispatcher(int group, int queue, int batchSize, ThreadPool* pool);

  // Adds n tasks, each `stride` bytes after the previous one: binds them
  // (bringing in their dependents) and then submits those that are ready.
  // A task already in this dispatcher's list (a dependent its dependency
  // brought in) is neither added nor submitted again; one only bound to
  // it is added. Returns the list's count before
  // the call (the index of the first added task).
  u32 AddTasks(int n, ThreadTask* first, size_t stride);
  // Adds one task (and, through Bind, its dependents).
  u32 AddTask(ThreadTask* task) { return AddTasks(1, task, 0); }
  // Waits for every task, helping with queued work; with `complete`, calls
  // the completions in add order and empties the list. Returns the number of
  // tasks walked.
  u32 Finish(bool complete);

  void AddChildTasks(ThreadTask* task);
  // Hands the tasks collected for the next batch to the pool now, for a
  // caller whose tasks should start while it prepares the next ones.
  void SubmitPendingBatch();

  int Group() const { return m_group; }
  int Queue() const { return m_queue; }
  int BatchSize() const { return m_batchSize; }
  ThreadPool* Pool() const { return m_pool; }
  u32 TaskCount() const { return m_tasks.Count(); }

private:
  u8 m_group;
  u8 m_queue;
  int m_batchSize;
  ThreadPool* m_pool;
  InlineArray<ThreadTask*, 8> m_batch;
  Array<ThreadTask*> m_tasks;
};

// A task that runs one member of an object. Member pointers adjust the
// object for members inherited from a base at an offset.
template <class T>
class TaskInstance : public TaskDispatcher::ThreadTask {
public:
  typedef void (T::*WorkFn)(TaskDispatcher::ThreadTask* task);
  typedef void (T::*CompleteFn)(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  TaskInstance(T* object = nullptr, WorkFn work = nullptr, CompleteFn complete = nullptr)
      : m_object(object), m_work(work), m_complete(complete) {}

  void Run(ThreadPool* pool) override {
    if (m_work) (m_object->*m_work)(this);
    ReleaseDependents(pool);
    done.store(1, std::memory_order_release);
  }
  void Complete(TaskDispatcher* d) override {
    dispatcher = nullptr;
    if (m_complete) (m_object->*m_complete)(d, this);
  }

  T* m_object;
  WorkFn m_work;
  CompleteFn m_complete;
};

// A task that runs one member over a list of objects in order.
template <class T>
class TaskBatch : public TaskDispatcher::ThreadTask {
public:
  typedef void (T::*WorkFn)(TaskDispatcher::ThreadTask* task);
  typedef void (T::*CompleteFn)(TaskDispatcher* dispatcher, TaskDispatcher::ThreadTask* task);

  TaskBatch(WorkFn work = nullptr, CompleteFn complete = nullptr) : m_work(work), m_complete(complete) {}

  void Run(ThreadPool* pool) override {
    if (m_work)
      for (T* object : m_objects) (object->*m_work)(this);
    ReleaseDependents(pool);
    done.store(1, std::memory_order_release);
  }
  void Complete(TaskDispatcher*) override {
    if (m_complete)
      for (T* object : m_objects) (object->*m_complete)(nullptr, this);
    m_objects.SetCount(0);
    dispatcher = nullptr;
  }

  Array<T*> m_objects;
  WorkFn m_work;
  CompleteFn m_complete;
};
