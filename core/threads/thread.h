// Thread: every thread the engine starts.
//
// A Thread owns a start closure (what to run) and, once created, a ThreadImpl
// (the operating-system handle and id). Threads are created suspended with
// their name, stack size (128 KB) and priority index (3, normal), so that the
// owner can set the priority before the thread runs; the owner then calls
// Resume. A thread ends by returning from its closure: its scratch block
// (core/memory/memory.h), if it took one, is released as it ends. The owner joins
// and deletes it; there is no cancellation.
//
// Names: up to 63 characters are kept (a longer name is cut); a thread made
// without a name is called "Thread %p" after its object's address. The
// system's own thread name holds 15 bytes and shows the start of it.
// Priorities: index 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above
// normal, 5 highest, 6 time critical. The index is always recorded; the
// system applies what it allows (unprivileged Linux threads cannot raise
// theirs), and nothing fails because of it.
// Stack: 128 KB in optimised builds; sanitizer builds ask the system for
// more so that instrumented frames get the same headroom.
//
// Threads: a Thread is manipulated by its owner only. The main thread id is
// written once by InitMainThread, before other engine threads exist.
// Failures: the class allocation functions (Thread, its closures, ThreadImpl)
// call the out-of-memory handler once and give null, so `new Thread(...)`
// may be null. A thread whose closure or implementation could not be made
// is left unstarted: it has no implementation, Resume does nothing and Join
// returns -1.
#pragma once

#include "core/types.h"

class Thread;

// The operating-system side of a Thread (tag 44). Its destructor closes the
// handle.
class ThreadImpl {
public:
  ThreadImpl() = default;
  virtual ~ThreadImpl();
  ThreadImpl(const ThreadImpl&) = delete;
  ThreadImpl& operator=(const ThreadImpl&) = delete;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

  void* handle = nullptr;  // plat::ThreadHandle
  u32 id = 0;
  Thread* thread = nullptr;
};

class Thread {
public:
  enum {
    kDefaultStackSize = 131072,
    kNameSize = 64,
    kPriorityIdle = 0,
    kPriorityLowest = 1,
    kPriorityBelowNormal = 2,
    kPriorityNormal = 3,
    kPriorityAboveNormal = 4,
    kPriorityHighest = 5,
    kPriorityTimeCritical = 6,
    kPriorityCount = 7,
  };

  // What a thread runs; the result is its exit code.
  class StartClosure {
  public:
    virtual ~StartClosure() = default;
    virtual int operator()(Thread* thread) = 0;
    static void* operator new(size_t size, u32 tag) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, u32 tag);
  };

  class FreeStartClosureImpl : public StartClosure {
  public:
    typedef int (*Function)(Thread* thread, void* user);
    FreeStartClosureImpl(Function function, void* user) : m_function(function), m_user(user) {}
    int operator()(Thread* thread) override { return m_function(thread, m_user); }

  private:
    Function m_function;
    void* m_user;
  };

  template <class T>
  class BoundStartClosureImpl : public StartClosure {
  public:
    typedef int (T::*Member)(Thread* thread);
    BoundStartClosureImpl(T* object, Member member) : m_object(object), m_member(member) {}
    int operator()(Thread* thread) override { return (m_object->*m_member)(thread); }

  private:
    T* m_object;
    Member m_member;
  };

  // Takes ownership of `closure` (null when its allocation failed: the
  // thread is then not created) and creates the thread suspended.
  Thread(StartClosure* closure, const char* name);
  // Runs function(thread, user); the closure is allocated with tag 44.
  Thread(FreeStartClosureImpl::Function function, void* user, const char* name);
  // The same with a stack of `stackSize` bytes instead of the default, for
  // work that recurses deeply.
  Thread(FreeStartClosureImpl::Function function, void* user, const char* name, u32 stackSize);
  // Runs (object->*member)(thread); the closure is allocated with tag 3.
  template <class T>
  static Thread* CreateBound(T* object, int (T::*member)(Thread*), const char* name) {
    return new Thread(new (3u) BoundStartClosureImpl<T>(object, member), name);
  }

  // Deletes the closure, then the implementation (closing the handle). Call
  // it after the thread has ended (Join).
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Calls the closure; the thread's exit code.
  virtual int Run();

  // Allocates the implementation and creates the system thread suspended;
  // names the thread. False when the thread could not be created.
  static bool Create(Thread* thread, const char* name);

  // Records the index (clamped to 0..6) and asks the system for the
  // matching priority.
  void SetPriority(int index);
  // Starts the suspended thread.
  bool Resume();
  // Waits up to `timeoutMs` per wait (-1: without limit) for the end and
  // returns the exit code; -1 when a wait times out or fails, or when the
  // thread was never created.
  int Join(s32 timeoutMs);
  // Waits up to `warnAfterMs` for the end; a thread still running then is
  // named in a warning on `channel` and waited for without limit: deleting
  // its object, or what it works on, under it would leave it on freed memory.
  int JoinWarningAfter(s32 warnAfterMs, int channel);

  const char* Name() const { return m_name; }
  int PriorityIndex() const { return m_priorityIndex; }
  u32 StackSize() const { return m_stackSize; }
  ThreadImpl* Impl() const { return m_impl; }
  // 0 when the thread was not created.
  u32 Id() const;

  // The operating-system priority of an index (0..6).
  static int OsPriority(int index);

  // Registers the calling thread as the main thread: records its id, names
  // it "Tessel Main" and gives it its scratch block (1 MB).
  static void InitMainThread();
  static u32 MainThreadId();
  static bool IsMainThread();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p);

private:
  static int ThreadProc(void* impl);

  StartClosure* m_closure;
  ThreadImpl* m_impl;
  u32 m_stackSize;
  int m_priorityIndex;
  char m_name[kNameSize];
};

// Names a thread for debuggers and tools; threadId -1 (or the caller's own
// id) names the calling thread. Another thread's name can only be set by
// its Thread (the name it was created with).
void SetThreadName(u32 threadId, const char* name);
