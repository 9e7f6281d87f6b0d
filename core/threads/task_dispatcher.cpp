#include "core/threads/task_dispatcher.h"

#include "core/log/log.h"
#include "platform/interlocked.h"

void TaskDispatcher::ThreadTask::DependOn(ThreadTask* before) {
  before->dependents.PushBack(this);
  ++dependencyCount;
  remaining.fetch_add(1);
}

void TaskDispatcher::ThreadTask::Bind(TaskDispatcher* d) {
  dispatcher = d;
  done.store(0, std::memory_order_relaxed);
  group = d->m_group;
  queue = d->m_queue;
  if (!dependents.IsEmpty()) d->AddChildTasks(this);
}

void TaskDispatcher::ThreadTask::ReleaseDependents(ThreadPool* pool) {
  // The work's results must be visible before a dependent can start on
  // another thread.
  plat::StoreFence();
  for (u32 i = 0, n = dependents.Count(); i < n; ++i) {
    ThreadTask* d = dependents[i];
    if (d->remaining.fetch_sub(1) - 1 != 0) continue;
    // Ready: re-arm it for the next run of the graph, then queue it (the
    // pool runs it here when it has no workers).
    d->remaining.store(d->dependencyCount);
    pool->Submit(d);
  }
}

TaskDispatcher::TaskDispatcher(int group, int queue, int batchSize, ThreadPool* pool)
    : m_group((u8)group), m_queue((u8)queue), m_batchSize(batchSize), m_pool(pool), m_batch(kMEMTAG_Thread),
      m_tasks(kMEMTAG_Thread) {
  m_tasks.Reserve(1024);
}

void TaskDispatcher::AddChildTasks(ThreadTask* task) {
  for (u32 i = 0; i < task->dependents.Count(); ++i) {
    ThreadTask* d = task->dependents[i];
    if (d->dispatcher) continue;
    // Listed before its own dependents, so a chain completes in its order.
    m_tasks.PushBack(d);
    d->Bind(this);
  }
}

u32 TaskDispatcher::AddTasks(int n, ThreadTask* first, size_t stride) {
  u32 start = m_tasks.Count();
  auto listed = [&](const ThreadTask* task) {
    for (u32 i = 0, count = m_tasks.Count(); i < count; ++i)
      if (m_tasks[i] == task) return true;
    return false;
  };
  auto at = [&](int i) {
    return reinterpret_cast<ThreadTask*>(reinterpret_cast<char*>(first) + stride * (size_t)i);
  };
  // Everything is listed and bound before anything is submitted: a fast
  // worker may release a dependent at once, and it must be ready for it.
  for (int i = 0; i < n; ++i) {
    ThreadTask* t = at(i);
    // A task bound here ahead of its adding (Bind) is added now; one that
    // is listed already (a dependent brought in by its dependency) is not
    // listed twice.
    if (t->dispatcher == this && listed(t)) continue;
    m_tasks.PushBack(t);
    t->dispatcher = this;
    t->done.store(0, std::memory_order_relaxed);
    t->group = m_group;
    t->queue = m_queue;
  }
  u32 added = m_tasks.Count();
  for (u32 i = start; i < added; ++i) AddChildTasks(m_tasks[i]);

  for (u32 i = start; i < added; ++i) {
    ThreadTask* t = m_tasks[i];
    if (t->dependencyCount != 0) continue;
    if (m_batchSize == 0 && n == 1)
      m_pool->Submit(t);
    else
      m_batch.PushBack(t);
  }
  if (m_batch.Count() >= 1 && (int)m_batch.Count() >= m_batchSize) SubmitPendingBatch();
  return start;
}

void TaskDispatcher::SubmitPendingBatch() {
  if (m_batch.IsEmpty()) return;
  m_pool->SubmitBatch((int)m_batch.Count(), reinterpret_cast<ThreadPool::Runnable* const*>(m_batch.Data()));
  m_batch.SetCount(0);
}

u32 TaskDispatcher::Finish(bool complete) {
  if (m_tasks.IsEmpty()) return 0;
  SubmitPendingBatch();

  u32 i = 0;
  while (i < m_tasks.Count()) {
    ThreadTask* t = m_tasks[i];
    if (t->IsDone()) {
      // May add further tasks; they are walked too.
      if (complete) t->Complete(this);
      ++i;
      continue;
    }
    SubmitPendingBatch();
    if (m_pool->RunOneQueued(m_queue)) continue;
    if (m_pool->PendingCount(m_group) != 0) {
      m_pool->WaitStep(m_group);
      continue;
    }
    // Nothing queued, nothing in flight, and still not done: the task waits
    // for a task that was never added, so it can never run.
    if (t->IsDone()) continue;
    Log::Print(kLOGCHAN_Sim, kLOG_Error, "task %p can never run: %d of its %d dependencies were never added",
               static_cast<void*>(t), (int)t->remaining.load(), (int)t->dependencyCount);
    t->dispatcher = nullptr;
    ++i;
  }
  while (!m_pool->WaitStep(m_group)) {
  }
  u32 walked = m_tasks.Count();
  if (complete) m_tasks.SetCount(0);
  return walked;
}
