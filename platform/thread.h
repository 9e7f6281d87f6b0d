// Operating-system threads, as the engine's Thread class drives them.
//
// A thread is created suspended: its stack exists and its id is known, but
// its function does not run until ResumeThread. The owner sets the name and
// priority in between. The function's return value is the thread's exit
// code. The owner waits for the end with JoinThread (with a timeout) and
// then closes the handle with CloseThread.
//
// Handles: CreateThread hands out a handle owned by the caller until
// CloseThread. Closing a thread that is still running lets it run on
// detached; closing one that was never resumed ends it without running its
// function.
// Threads: a handle is used by its owner only (one thread at a time).
// CurrentThreadId, SleepMs, YieldThread and SetCurrentThreadName may be
// called from any thread.
// Failures: null handles, false or WaitResult::Failed; no exceptions.
//
// Priorities use the engine's operating-system values (see ThreadPriority).
// Linux gives unprivileged processes no way to raise a thread's priority;
// such requests are recorded and reported back by ThreadPriorityOf, and
// never fail.
//
// Names: the full name is kept with the handle; debuggers and tools see it
// through the system's thread name, which holds at most 15 bytes, so they
// see it cut (at a character boundary).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using ThreadId = std::uint32_t;

// The thread's function: `user` is the word given to CreateThread, the
// return value becomes the exit code.
using ThreadFunction = int (*)(void* user);

// The engine's priority steps with their operating-system values.
enum ThreadPriority : int {
  kThreadPriorityIdle = -15,
  kThreadPriorityLowest = -2,
  kThreadPriorityBelowNormal = -1,
  kThreadPriorityNormal = 0,
  kThreadPriorityAboveNormal = 1,
  kThreadPriorityHighest = 2,
  kThreadPriorityTimeCritical = 15,
};

// Waiting on anything with this timeout waits without limit.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult : std::uint8_t {
  Signaled,  // the thread ended / the object was signalled
  TimedOut,  // still running / not signalled when the timeout ran out
  Failed,    // bad handle, or a wait that could never end
};

struct ThreadObject;
using ThreadHandle = ThreadObject*;

// Creates a suspended thread that will run function(user). `stackSize` 0
// takes the system default; others are raised to the system minimum and
// rounded up to pages. `name` may be null (no name). Returns null on
// failure.
ThreadHandle CreateThread(ThreadFunction function, void* user,
                          std::size_t stackSize, const char* name);

// Starts a suspended thread. Resuming a running or ended thread does
// nothing and returns true; false for a null handle.
bool ResumeThread(ThreadHandle thread);

// Waits up to `timeoutMs` milliseconds (kInfinite: no limit) for the thread
// to end. Signaled stores the exit code in `*exitCode` when given;
// TimedOut means it still runs (or was never resumed). An unlimited wait on
// a thread that was never resumed returns Failed rather than hang.
WaitResult JoinThread(ThreadHandle thread, std::uint32_t timeoutMs,
                      int* exitCode = nullptr);

// True and the exit code once the thread has ended; false while it is
// suspended or running (there is no reserved "still active" value).
bool ThreadExitCode(ThreadHandle thread, int* exitCode);

// Releases the handle (see the header comment for running threads).
void CloseThread(ThreadHandle thread);

// The thread's id, the value CurrentThreadId returns on it. 0 for null.
ThreadId ThreadIdOf(ThreadHandle thread);

// Sets and reads back the priority (one of ThreadPriority, other values are
// accepted too). Before ResumeThread it is applied as the thread starts.
bool SetThreadPriority(ThreadHandle thread, int priority);
int ThreadPriorityOf(ThreadHandle thread);
// Moves the calling thread to the system's idle scheduling class, which
// runs it only when nothing else wants the processor; false when the
// system refuses.
bool SetCurrentThreadIdleScheduling();

// Names the thread: the full name is kept, the system sees the first 15
// bytes. Null clears the kept name.
bool SetThreadName(ThreadHandle thread, const char* name);
// The full name, or "" when it has none. Valid until the next
// SetThreadName or CloseThread.
const char* ThreadNameOf(ThreadHandle thread);

// Names the calling thread for debuggers and tools (cut to 15 bytes).
void SetCurrentThreadName(const char* name);

// Names any live thread of this process by id, as SetCurrentThreadName
// does; false when no such thread exists.
bool SetThreadNameById(ThreadId id, const char* name);

// The calling thread's id; never 0.
ThreadId CurrentThreadId();

// Sleeps at least `ms` milliseconds; 0 gives up the rest of the time slice.
void SleepMs(std::uint32_t ms);

// Gives the processor to another ready thread, if any.
void YieldThread();

// Processors available to the process, at least 1.
std::uint32_t ProcessorCount();

// The stack size to ask for so that a thread meant to run with `requested`
// bytes of stack gets the same headroom in sanitizer builds, whose
// instrumentation makes frames much larger. Returns `requested` unchanged
// in ordinary builds.
std::size_t AdjustStackSize(std::size_t requested);

}  // namespace plat
