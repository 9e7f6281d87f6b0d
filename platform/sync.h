// Waitable objects and locks: counting semaphores, events and critical
// sections.
//
// Semaphores and events are objects behind handles: Create* hands out a
// handle owned by the caller until Destroy*. Destroying one while a thread
// waits on it is a caller error.
// A CriticalSection is a plain struct the owner embeds and initialises in
// place; it is recursive (the owning thread may enter again and must leave
// as often), spins up to its spin count before it sleeps, and must not be
// copied or moved once initialised.
// Threads: every operation may be called from any thread on a shared
// object; only the owner creates and destroys.
// Failures: null handles, false or WaitResult::Failed; no exceptions.
// Timeouts are in milliseconds; 0 polls; kInfinite waits without limit.
#pragma once

#include <cstdint>

#include "platform/thread.h"  // kInfinite, WaitResult

namespace plat {

// --- Semaphores -----------------------------------------------------------

struct SemaphoreObject;
using SemaphoreHandle = SemaphoreObject*;

// A semaphore holding `initial` counts, never more than `maximum`
// (0 <= initial <= maximum, maximum > 0); null when the values are invalid
// or the system fails.
SemaphoreHandle CreateSemaphore(std::int32_t initial, std::int32_t maximum);
void DestroySemaphore(SemaphoreHandle semaphore);

// Adds `count` (> 0) counts and wakes as many waiters. Fails, adding
// nothing, when the count would pass the maximum. `*previous`, when given,
// receives the count before the release.
bool ReleaseSemaphore(SemaphoreHandle semaphore, std::int32_t count,
                      std::int32_t* previous = nullptr);

// Takes one count, waiting up to `timeoutMs` for it.
WaitResult WaitSemaphore(SemaphoreHandle semaphore, std::uint32_t timeoutMs);

// --- Events ---------------------------------------------------------------

struct EventObject;
using EventHandle = EventObject*;

// A manual-reset event stays signalled until ResetEvent and lets every
// waiter through; an auto-reset event lets exactly one waiter through per
// SetEvent and resets itself as it does.
EventHandle CreateEvent(bool manualReset, bool initiallySignaled);
void DestroyEvent(EventHandle event);

bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);
WaitResult WaitEvent(EventHandle event, std::uint32_t timeoutMs);

// --- Critical sections ----------------------------------------------------

// Storage for the system lock plus the spin count. Opaque to callers.
struct alignas(16) CriticalSection {
  unsigned char lock[64];
  std::uint32_t spinCount;
  std::uint32_t initialized;
};

// Prepares `section` for use; `spinCount` is the number of tries made
// before the caller sleeps on a held lock. False when the system fails.
bool InitializeCriticalSection(CriticalSection* section,
                               std::uint32_t spinCount = 0);
// Ends the section's use. It must not be held.
void DeleteCriticalSection(CriticalSection* section);

void EnterCriticalSection(CriticalSection* section);
// Enters when the section is free or already held by the caller; false,
// without waiting, when another thread holds it.
bool TryEnterCriticalSection(CriticalSection* section);
void LeaveCriticalSection(CriticalSection* section);

// Enters in the constructor, leaves in the destructor.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection* section) : section_(section) {
    EnterCriticalSection(section_);
  }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection* section_;
};

// --- Process-wide barrier -------------------------------------------------

// True where ProcessWideBarrier is available (asks the system once).
bool HasProcessWideBarrier();
// Returns once every thread of the process has passed a full memory
// barrier since the call began: stores another thread made before it are
// then visible to the caller, even though that thread did not fence. Costs
// a system call and an interrupt of each processor running the process, so
// it belongs on slow paths whose fast counterparts then need no fence.
// False (and no barrier) where the system has none.
bool ProcessWideBarrier();

}  // namespace plat
