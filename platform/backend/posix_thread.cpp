// Threads over pthreads. POSIX threads cannot be created suspended, so a
// new thread first publishes its id and then waits at a gate until it is
// resumed (or closed unstarted); only then does it apply its priority and
// run the function. The handle and the running thread share the object,
// which the last of the two frees.
#include "platform/thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace plat {

enum class ThreadState { Suspended, Running, Finished, Cancelled };

struct ThreadObject {
  ThreadFunction function = nullptr;
  void* user = nullptr;
  pthread_t pthread{};
  std::atomic<int> references{2};  // the handle and the thread
  std::mutex lock;
  std::condition_variable changed;
  ThreadState state = ThreadState::Suspended;
  bool idKnown = false;
  bool reaped = false;  // pthread_join or pthread_detach done
  ThreadId id = 0;
  int exitCode = 0;
  int priority = kThreadPriorityNormal;
  char* name = nullptr;  // full name, malloc'd
};

namespace {

constexpr std::size_t kSystemNameBytes = 15;

ThreadId SystemThreadId() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

void Unreference(ThreadObject* thread) {
  if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::free(thread->name);
    delete thread;
  }
}

// The system's name holds 15 bytes; cut there without splitting a UTF-8
// sequence.
void CutName(const char* name, char out[kSystemNameBytes + 1]) {
  std::size_t length = std::strlen(name);
  if (length > kSystemNameBytes) {
    length = kSystemNameBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
      --length;
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
}

void GiveSystemName(pthread_t thread, const char* name) {
  char cut[kSystemNameBytes + 1];
  CutName(name ? name : "", cut);
  pthread_setname_np(thread, cut);
}

// Linux niceness for an engine priority: the five steps around normal map
// to 10, 5, 0, -5, -10, idle and time critical to the ends of the range.
int NiceFor(int priority) {
  long nice = -5L * priority;
  if (nice > 19) nice = 19;
  if (nice < -20) nice = -20;
  return static_cast<int>(nice);
}

void ApplyPriority(ThreadId id, int priority) {
  // Raising a priority takes privileges a game does not have; the request
  // stays recorded and the thread runs at what it has.
  setpriority(PRIO_PROCESS, static_cast<id_t>(id), NiceFor(priority));
}

thread_local ThreadId tCurrentId = 0;

void* Entry(void* parameter) {
  auto* thread = static_cast<ThreadObject*>(parameter);
  tCurrentId = SystemThreadId();
  ThreadFunction function;
  void* user;
  int priority;
  {
    std::unique_lock<std::mutex> guard(thread->lock);
    thread->id = tCurrentId;
    thread->idKnown = true;
    thread->changed.notify_all();
    thread->changed.wait(guard, [thread] { return thread->state != ThreadState::Suspended; });
    if (thread->state == ThreadState::Cancelled) {
      guard.unlock();
      Unreference(thread);
      return nullptr;
    }
    function = thread->function;
    user = thread->user;
    priority = thread->priority;
  }
  if (priority != kThreadPriorityNormal) ApplyPriority(tCurrentId, priority);
  int code = function(user);
  {
    std::lock_guard<std::mutex> guard(thread->lock);
    thread->exitCode = code;
    thread->state = ThreadState::Finished;
    thread->changed.notify_all();
  }
  Unreference(thread);
  return nullptr;
}

std::size_t RoundStack(std::size_t size) {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
  if (size > SIZE_MAX - page) return 0;
  return (size + page - 1) & ~(page - 1);
}

}  // namespace

ThreadHandle CreateThread(ThreadFunction function, void* user,
                          std::size_t stackSize, const char* name) {
  if (!function) return nullptr;
  auto* thread = new (std::nothrow) ThreadObject;
  if (!thread) return nullptr;
  thread->function = function;
  thread->user = user;
  if (name) {
    thread->name = strdup(name);
    if (!thread->name) {
      delete thread;
      return nullptr;
    }
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    std::free(thread->name);
    delete thread;
    return nullptr;
  }
  bool ok = true;
  if (stackSize != 0) {
    std::size_t rounded = RoundStack(stackSize);
    ok = rounded != 0 && pthread_attr_setstacksize(&attributes, rounded) == 0;
  }
  ok = ok && pthread_create(&thread->pthread, &attributes, Entry, thread) == 0;
  pthread_attr_destroy(&attributes);
  if (!ok) {
    std::free(thread->name);
    delete thread;
    return nullptr;
  }
  if (name) GiveSystemName(thread->pthread, name);
  std::unique_lock<std::mutex> guard(thread->lock);
  thread->changed.wait(guard, [thread] { return thread->idKnown; });
  return thread;
}

bool ResumeThread(ThreadHandle thread) {
  if (!thread) return false;
  std::lock_guard<std::mutex> guard(thread->lock);
  if (thread->state == ThreadState::Suspended) {
    thread->state = ThreadState::Running;
    thread->changed.notify_all();
  }
  return true;
}

WaitResult JoinThread(ThreadHandle thread, std::uint32_t timeoutMs, int* exitCode) {
  if (!thread) return WaitResult::Failed;
  std::unique_lock<std::mutex> guard(thread->lock);
  auto finished = [thread] { return thread->state == ThreadState::Finished; };
  if (timeoutMs == kInfinite) {
    if (thread->state == ThreadState::Suspended) return WaitResult::Failed;
    thread->changed.wait(guard, finished);
  } else if (!thread->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), finished)) {
    return WaitResult::TimedOut;
  }
  if (exitCode) *exitCode = thread->exitCode;
  if (!thread->reaped) {
    thread->reaped = true;
    guard.unlock();
    pthread_join(thread->pthread, nullptr);
  }
  return WaitResult::Signaled;
}

bool ThreadExitCode(ThreadHandle thread, int* exitCode) {
  if (!thread) return false;
  std::lock_guard<std::mutex> guard(thread->lock);
  if (thread->state != ThreadState::Finished) return false;
  if (exitCode) *exitCode = thread->exitCode;
  return true;
}

void CloseThread(ThreadHandle thread) {
  if (!thread) return;
  std::unique_lock<std::mutex> guard(thread->lock);
  bool join = false;
  if (!thread->reaped) {
    thread->reaped = true;
    switch (thread->state) {
      case ThreadState::Suspended:
        // Never resumed: let it leave without running its function.
        thread->state = ThreadState::Cancelled;
        thread->changed.notify_all();
        join = true;
        break;
      case ThreadState::Finished:
        join = true;
        break;
      case ThreadState::Running:
        pthread_detach(thread->pthread);
        break;
      case ThreadState::Cancelled:
        break;
    }
  }
  pthread_t pthread = thread->pthread;
  guard.unlock();
  if (join) pthread_join(pthread, nullptr);
  Unreference(thread);
}

ThreadId ThreadIdOf(ThreadHandle thread) {
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->id;
}

bool SetThreadPriority(ThreadHandle thread, int priority) {
  if (!thread) return false;
  std::lock_guard<std::mutex> guard(thread->lock);
  thread->priority = priority;
  if (thread->state == ThreadState::Running) ApplyPriority(thread->id, priority);
  return true;
}

bool SetCurrentThreadIdleScheduling() {
  sched_param param{};
  param.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

int ThreadPriorityOf(ThreadHandle thread) {
  if (!thread) return kThreadPriorityNormal;
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->priority;
}

bool SetThreadName(ThreadHandle thread, const char* name) {
  if (!thread) return false;
  char* copy = nullptr;
  if (name) {
    copy = strdup(name);
    if (!copy) return false;
  }
  std::lock_guard<std::mutex> guard(thread->lock);
  std::free(thread->name);
  thread->name = copy;
  // Only while the thread exists for certain: it cannot pass to Finished
  // without this lock.
  if (thread->state == ThreadState::Suspended || thread->state == ThreadState::Running)
    GiveSystemName(thread->pthread, name);
  return true;
}

const char* ThreadNameOf(ThreadHandle thread) {
  if (!thread) return "";
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->name ? thread->name : "";
}

void SetCurrentThreadName(const char* name) { GiveSystemName(pthread_self(), name); }

bool SetThreadNameById(ThreadId id, const char* name) {
  if (id == CurrentThreadId()) {
    SetCurrentThreadName(name);
    return true;
  }
  // Another thread has no pthread_t we could look up; its name lives in
  // /proc as well.
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/comm", static_cast<unsigned>(id));
  int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  char cut[kSystemNameBytes + 1];
  CutName(name ? name : "", cut);
  std::size_t length = std::strlen(cut);
  bool ok = write(file, cut, length) == static_cast<ssize_t>(length);
  close(file);
  return ok;
}

ThreadId CurrentThreadId() {
  if (tCurrentId == 0) tCurrentId = SystemThreadId();
  return tCurrentId;
}

void SleepMs(std::uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void YieldThread() { sched_yield(); }

std::uint32_t ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

std::size_t AdjustStackSize(std::size_t requested) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || (defined(KW_SANITIZE) && KW_SANITIZE)
  // AddressSanitizer pads every frame with red zones and ThreadSanitizer's
  // frames are larger too; four times the room, and never less than 1 MB,
  // keeps the engine's 128 KB threads safe.
  constexpr std::size_t kFloor = 1u << 20;
  if (requested == 0) return 0;  // the system default is large already
  std::size_t grown = requested > SIZE_MAX / 4 ? requested : requested * 4;
  return grown < kFloor ? kFloor : grown;
#else
  return requested;
#endif
}

}  // namespace plat
