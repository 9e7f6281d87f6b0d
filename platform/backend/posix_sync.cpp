// Semaphores and events over a mutex and a condition variable (POSIX
// semaphores have no maximum and time out against the wall clock; the
// condition variable here waits on the monotonic clock). Critical sections
// are recursive pthread mutexes placed in the caller's storage.
#include "platform/sync.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace plat {

// Between calls count stays within 0 and maximum; both are read and changed under the lock once
// the semaphore is shared.
struct SemaphoreObject {
  std::mutex lock;
  std::condition_variable available;
  std::int32_t count = 0;
  std::int32_t maximum = 0;
};

// The state is one flag, not a count: setting an auto-reset event twice before anyone waits lets
// only one wait through.
struct EventObject {
  std::mutex lock;
  std::condition_variable signaled;
  bool manualReset = false;
  bool state = false;
};

namespace {

// Waits until `ready` holds, at most `timeoutMs`. Caller holds `guard`.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& guard,
             std::uint32_t timeoutMs, Ready ready) {
  // The infinite value is a marker, not a duration, so it is sorted out before the conversion to
  // milliseconds. Both branches retest the condition after each wake-up, which covers spurious
  // ones. A timeout of 0 just polls, and a condition that has come true by the deadline still
  // counts as success.
  if (timeoutMs == kInfinite) {
    cv.wait(guard, ready);
    return true;
  }
  return cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

pthread_mutex_t* MutexOf(CriticalSection* section) {
  return reinterpret_cast<pthread_mutex_t*>(section->lock);
}

constexpr std::uint32_t kInitializedMark = 0x43524954;  // "CRIT"

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  // Tells the processor this is a spin loop; on other architectures the loop simply retries.
  __builtin_ia32_pause();
#endif
}

}  // namespace

static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::lock),
              "critical-section storage holds the system mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection),
              "critical-section storage is aligned for the system mutex");

// --- Semaphores -----------------------------------------------------------

SemaphoreHandle CreateSemaphore(std::int32_t initial, std::int32_t maximum) {
  if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
  auto* semaphore = new (std::nothrow) SemaphoreObject;
  if (!semaphore) return nullptr;
  semaphore->count = initial;
  semaphore->maximum = maximum;
  return semaphore;
}

// Null is accepted; no thread may still be waiting.
void DestroySemaphore(SemaphoreHandle semaphore) { delete semaphore; }

bool ReleaseSemaphore(SemaphoreHandle semaphore, std::int32_t count,
                      std::int32_t* previous) {
  if (!semaphore || count <= 0) return false;
  // Notified under the lock: a waiter cannot return, and so cannot destroy
  // the semaphore, before the releaser is done with it.
  std::lock_guard<std::mutex> guard(semaphore->lock);
  // Written as a subtraction because adding count first could overflow. The release is all or
  // nothing: with maximum 10 and count 8, releasing 3 fails (3 > 2), changing neither count nor
  // previous.
  if (count > semaphore->maximum - semaphore->count) return false;
  if (previous) *previous = semaphore->count;
  semaphore->count += count;
  // One unit can satisfy one waiter. For more, everyone wakes, and those who find the count back
  // at 0 sleep on.
  if (count == 1)
    semaphore->available.notify_one();
  else
    semaphore->available.notify_all();
  return true;
}

WaitResult WaitSemaphore(SemaphoreHandle semaphore, std::uint32_t timeoutMs) {
  if (!semaphore) return WaitResult::Failed;
  std::unique_lock<std::mutex> guard(semaphore->lock);
  if (!WaitFor(semaphore->available, guard, timeoutMs,
               [semaphore] { return semaphore->count > 0; }))
    return WaitResult::TimedOut;
  // The lock has been held since the test succeeded, so no other waiter can have taken this unit.
  --semaphore->count;
  return WaitResult::Signaled;
}

// --- Events ---------------------------------------------------------------

EventHandle CreateEvent(bool manualReset, bool initiallySignaled) {
  auto* event = new (std::nothrow) EventObject;
  if (!event) return nullptr;
  event->manualReset = manualReset;
  event->state = initiallySignaled;
  return event;
}

void DestroyEvent(EventHandle event) { delete event; }

bool SetEvent(EventHandle event) {
  if (!event) return false;
  // Notified under the lock, as for semaphores: the waiter may destroy the
  // event as soon as its wait returns.
  std::lock_guard<std::mutex> guard(event->lock);
  event->state = true;
  if (event->manualReset)
    event->signaled.notify_all();
  else
    event->signaled.notify_one();
  return true;
}

bool ResetEvent(EventHandle event) {
  if (!event) return false;
  std::lock_guard<std::mutex> guard(event->lock);
  event->state = false;
  return true;
}

WaitResult WaitEvent(EventHandle event, std::uint32_t timeoutMs) {
  if (!event) return WaitResult::Failed;
  std::unique_lock<std::mutex> guard(event->lock);
  if (!WaitFor(event->signaled, guard, timeoutMs, [event] { return event->state; }))
    return WaitResult::TimedOut;
  // An auto-reset event is consumed under the same lock that saw it set, so each set releases at
  // most one waiter. A manual-reset event stays set until ResetEvent.
  if (!event->manualReset) event->state = false;
  return WaitResult::Signaled;
}

// --- Critical sections ----------------------------------------------------

bool InitializeCriticalSection(CriticalSection* section, std::uint32_t spinCount) {
  if (!section) return false;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(MutexOf(section), &attributes) == 0;
  // The mutex keeps its own settings, so the attributes can go whether or not it was created.
  pthread_mutexattr_destroy(&attributes);
  section->spinCount = spinCount;
  section->initialized = ok ? kInitializedMark : 0;
  return ok;
}

void DeleteCriticalSection(CriticalSection* section) {
  // The mark is cleared below, so a second delete does nothing, as does deleting a section whose
  // initialization failed.
  if (!section || section->initialized != kInitializedMark) return;
  pthread_mutex_destroy(MutexOf(section));
  section->initialized = 0;
}

void EnterCriticalSection(CriticalSection* section) {
  pthread_mutex_t* mutex = MutexOf(section);
  // Tries spinCount times before sleeping in the kernel, which pays off when the lock is held
  // briefly; a count of 0 blocks at once. The mutex is recursive, so the owning thread succeeds on
  // its first try, and every entry needs its own leave.
  for (std::uint32_t spin = 0; spin < section->spinCount; ++spin) {
    if (pthread_mutex_trylock(mutex) == 0) return;
    CpuRelax();
  }
  pthread_mutex_lock(mutex);
}

bool TryEnterCriticalSection(CriticalSection* section) {
  return pthread_mutex_trylock(MutexOf(section)) == 0;
}

void LeaveCriticalSection(CriticalSection* section) {
  pthread_mutex_unlock(MutexOf(section));
}

// --- Process-wide barrier -------------------------------------------------

namespace {

bool RegisterProcessWideBarrier() {
  long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  // The query returns a bit mask of supported commands, or a negative value when the call itself
  // fails.
  if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
  // The kernel refuses the private expedited barrier to a process that has not registered for it.
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

bool HasProcessWideBarrier() {
  // The static's initializer runs once even with concurrent first callers, so registration happens
  // once and its answer is kept.
  static const bool available = RegisterProcessWideBarrier();
  return available;
}

bool ProcessWideBarrier() {
  // Also performs the registration if nobody has asked yet. On false no barrier took place, and
  // the caller cannot rely on other threads' ordering.
  if (!HasProcessWideBarrier()) return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace plat
