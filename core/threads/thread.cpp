/*
 * Wraps a system thread around a closure. Construction runs Create, which links the Thread to a
 * ThreadImpl and makes the system thread suspended; Resume lets ThreadProc start, and that calls
 * Run and hands its result to the platform as the exit code Join returns. ThreadProc reaches both
 * objects through plain pointers, so they must outlive the running thread. Construction reports no
 * failure itself: a null m_impl marks a thread that was never created, and the other calls test
 * for it.
 */
#include "core/threads/thread.h"

#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/time/timer.h"
#include "platform/thread.h"

namespace {

// Indexed by the kPriority values, so the order must follow that enum. An entry left out would
// become zero without a compile error.
constexpr int kOsPriority[Thread::kPriorityCount] = {
    plat::kThreadPriorityIdle,        plat::kThreadPriorityLowest,  plat::kThreadPriorityBelowNormal,
    plat::kThreadPriorityNormal,      plat::kThreadPriorityAboveNormal, plat::kThreadPriorityHighest,
    plat::kThreadPriorityTimeCritical,
};

// 0 means InitMainThread has not run yet; until then IsMainThread answers false on every thread.
u32 g_mainThreadId = 0;

plat::ThreadHandle HandleOf(const ThreadImpl* impl) {
  return impl ? static_cast<plat::ThreadHandle>(impl->handle) : nullptr;
}

}  // namespace

// --- ThreadImpl ---------------------------------------------------------------

ThreadImpl::~ThreadImpl() {
  if (handle) plat::CloseThread(static_cast<plat::ThreadHandle>(handle));
}

// Because this is noexcept, a null result makes the new-expression skip the constructor and yield
// null, which Create tests for.
void* ThreadImpl::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Thread); }

void ThreadImpl::operator delete(void* p) { MemDelete(p); }

// --- Closures ---------------------------------------------------------------

void* Thread::StartClosure::operator new(size_t size, u32 tag) noexcept { return MemNew(size, tag); }

void Thread::StartClosure::operator delete(void* p) { MemDelete(p); }

// The counterpart of the tagged new: the language calls it if a closure's constructor throws.
void Thread::StartClosure::operator delete(void* p, u32) { MemDelete(p); }

// --- Thread -----------------------------------------------------------------

Thread::Thread(StartClosure* closure, const char* name)
    : m_closure(closure), m_impl(nullptr), m_stackSize(kDefaultStackSize), m_priorityIndex(kPriorityNormal) {
  m_name[0] = '\0';
  Create(this, name);
}

Thread::Thread(FreeStartClosureImpl::Function function, void* user, const char* name)
    : Thread(new (u32(kMEMTAG_Thread)) FreeStartClosureImpl(function, user), name) {}

Thread::Thread(FreeStartClosureImpl::Function function, void* user, const char* name, u32 stackSize)
    : m_closure(new (u32(kMEMTAG_Thread)) FreeStartClosureImpl(function, user)),
      m_impl(nullptr),
      m_stackSize(stackSize),
      m_priorityIndex(kPriorityNormal) {
  m_name[0] = '\0';
  Create(this, name);
}

Thread::~Thread() {
  delete m_closure;
  delete m_impl;
}

void* Thread::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Thread); }

void Thread::operator delete(void* p) { MemDelete(p); }

int Thread::Run() { return m_closure ? (*m_closure)(this) : 0; }

bool Thread::Create(Thread* thread, const char* name) {
  // The name first, so the system thread is born with it.
  if (name) {
    std::strncpy(thread->m_name, name, kNameSize - 1);
    // strncpy writes no terminator when the name has 63 characters or more.
    thread->m_name[kNameSize - 1] = '\0';
  } else {
    std::snprintf(thread->m_name, kNameSize, "Thread %p", static_cast<void*>(thread));
  }
  if (!thread->m_closure) return false;  // its allocation failed; nothing to run

  ThreadImpl* impl = new ThreadImpl;
  if (!impl) return false;
  // ThreadProc receives only the impl and finds its Thread through this pointer.
  impl->thread = thread;
  plat::ThreadHandle handle = plat::CreateThread(&Thread::ThreadProc, impl,
                                                 plat::AdjustStackSize(thread->m_stackSize), thread->m_name);
  if (!handle) {
    // The handle is still null here, so the destructor has nothing to close.
    delete impl;
    return false;
  }
  // ThreadProc reads the id, which is known only after creation. Creating the thread suspended
  // leaves time to store it before Resume.
  impl->handle = handle;
  impl->id = plat::ThreadIdOf(handle);
  thread->m_impl = impl;
  return true;
}

int Thread::OsPriority(int index) {
  if (index < 0) index = 0;
  if (index >= kPriorityCount) index = kPriorityCount - 1;
  return kOsPriority[index];
}

void Thread::SetPriority(int index) {
  if (index < 0) index = 0;
  if (index >= kPriorityCount) index = kPriorityCount - 1;
  m_priorityIndex = index;
  // Linux refuses raises to unprivileged threads; the platform records the
  // request and never fails it, and neither do we.
  if (m_impl) plat::SetThreadPriority(HandleOf(m_impl), kOsPriority[index]);
}

bool Thread::Resume() { return m_impl && plat::ResumeThread(HandleOf(m_impl)); }

int Thread::Join(s32 timeoutMs) {
  plat::ThreadHandle handle = HandleOf(m_impl);
  if (!handle) return -1;
  u32 timeout = timeoutMs < 0 ? plat::kInfinite : (u32)timeoutMs;
  for (;;) {
    // The platform reports an ended thread as such whatever its code, so a
    // run function that returns 259 is not mistaken for a running thread.
    int code = 0;
    // Asking first lets a repeated Join on an ended thread return its code without waiting.
    if (plat::ThreadExitCode(handle, &code)) return code;
    plat::WaitResult r = plat::JoinThread(handle, timeout, &code);
    if (r == plat::WaitResult::Signaled) return code;
    return -1;
  }
}

int Thread::JoinWarningAfter(s32 warnAfterMs, int channel) {
  const int code = Join(warnAfterMs);
  plat::ThreadHandle handle = HandleOf(m_impl);
  int ended = 0;
  // Join's -1 may be a timeout or the thread's own exit code, so the platform is asked whether the
  // thread has really ended.
  if (!handle || plat::ThreadExitCode(handle, &ended)) return code;
  Log::Print(channel, kLOG_Warning, "thread \"%s\" is still running after %d ms; waiting for its end", m_name,
             int(warnAfterMs));
  return Join(-1);
}

u32 Thread::Id() const { return m_impl ? m_impl->id : 0; }

// Runs on the new thread. The scratch block is released after Run, since the closure may use it
// until it returns.
int Thread::ThreadProc(void* user) {
  ThreadImpl* impl = static_cast<ThreadImpl*>(user);
  Thread* thread = impl->thread;
  SetThreadName(impl->id, thread->m_name);
  int result = thread->Run();
  ScratchBlock::Release();
  return result;
}

void Thread::InitMainThread() {
  CpuClock::FrameTimerCounterSlot();
  g_mainThreadId = plat::CurrentThreadId();
  SetThreadName((u32)-1, "Tessel Main");
  ScratchBlock::Create();
}

u32 Thread::MainThreadId() { return g_mainThreadId; }

bool Thread::IsMainThread() { return g_mainThreadId != 0 && plat::CurrentThreadId() == g_mainThreadId; }

void SetThreadName(u32 threadId, const char* name) {
  // An id that is neither -1 nor the caller's own is ignored without notice.
  if (threadId == (u32)-1 || threadId == plat::CurrentThreadId()) plat::SetCurrentThreadName(name);
}
