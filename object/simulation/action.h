// Action: a queued unit of work that runs over several steps, and the base
// of every action class. Actions form trees: each has an ordered queue of
// child actions, and the root of each tree is the action embedded in a
// component's state machine, into which the current state queues its work.
//
// An action owns its queue: destroying it clears the queue and deletes the
// head that is left. Clearing a queue keeps its head (marked finished, and
// stopped when it had started) so that an action in the middle of its own
// tick survives the clearing of the queue that holds it; the finished head
// is removed by its parent's next run.
//
// Messages sent to an entity reach the running chain of each state
// machine's root action: its first child while that runs, that child's
// first child while it runs, and so on (ActionChainHandleMessage).
//
// Threads: the thread that steps the worlds.
// Failures: failure is a status, never a report.
#pragma once

#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Component;

class Action : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Action";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  enum Status : s32 {
    kSTATUS_NotStarted = 0,
    kSTATUS_Running = 1,
    kSTATUS_Succeeded = 2,
    kSTATUS_Failed = 3,
    kSTATUS_Finished = 4,  // cancelled; removed at the parent's next run
  };

  Action();
  // Clears the queue and deletes the head that is left.
  ~Action() override;

  // Called once when the action is first run.
  virtual void Start() {}
  // Called when a started action is aborted or removed before it finished.
  virtual void Stop() {}
  // The new status; the base keeps running and runs its children.
  virtual s32 Update(f32 dt);
  // The queue ran empty while the action was running; the new status.
  virtual s32 OnChildrenDone(f32 dt);
  // Whether the failure of a child makes this action fail.
  virtual bool OnChildFailed(Action* child);
  virtual void OnChildSucceeded(Action* child);
  // Asked of the head before it runs.
  virtual bool EndsRunWhenIdle();
  virtual void Succeed() { m_status = kSTATUS_Succeeded; }
  virtual void Fail() { m_status = kSTATUS_Failed; }

  // Runs the action for one step: Update, then the queue, then, when the
  // queue ran empty while the action still runs, OnChildrenDone (and the
  // queue once more when that keeps it running). Returns the status.
  s32 Tick(f32 dt);
  // Runs the queue: starts and ticks the head, pops finished heads and
  // goes on with the next one in the same step until one keeps running
  // (1), the queue is done for this step (2), or a child's failure fails
  // this action (3).
  s32 RunChildren(f32 dt);
  // Aborts the head unless it is not started or finished, then unlinks
  // and deletes it.
  void PopHead();
  // The first child whose status is not finished, or null.
  Action* GetActiveChild() const;

  // The child takes this action's owner and goes to the tail of the queue.
  void QueueChild(Action* child);
  // Marks the head finished (stopping it when started) and deletes every
  // action behind it, without stopping them.
  void ClearQueue();
  // Stop, clear the queue, back to not started.
  void Abort();

  s32 GetStatus() const { return m_status; }
  void SetStatus(s32 status) { m_status = status; }
  Action* GetFirstChild() const { return m_firstChild; }
  Action* GetLastChild() const { return m_lastChild; }
  Action* GetNext() const { return m_next; }
  Action* GetPrevious() const { return m_previous; }
  Component* GetOwner() const { return m_owner; }
  void SetOwner(Component* owner) { m_owner = owner; }
  bool IsQueueEmpty() const { return m_firstChild == nullptr; }

  // Actions are allocated with the "Entity" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Entity); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

protected:
  s32 m_status;
  Action* m_firstChild;
  Action* m_lastChild;
  Action* m_next;
  Action* m_previous;
  Component* m_owner;
};

// Delivers the message to `action` and, for as long as each is running, to
// its first child, that child's first child, and so on.
void ActionChainHandleMessage(Action* action, Message* message);
