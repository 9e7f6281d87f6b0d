// KW::State and StateMachine: the states of a component and the machine
// that keeps one of them current.
//
// A component that behaves differently over time registers reflected state
// objects with its machine (Component::AddState creates the machine on the
// first state); one of them is current and runs the actions it queues into
// the machine's root action. The current state changes by name (SetState,
// SetStateByType) or by priority (SelectByPriority, on request or every
// reselect interval); a locked machine keeps its current state but still
// updates it. Every change of the current state exits the old state and
// clears the root action's queue, so actions never outlive the state that
// queued them. The world updates the machine right after its component's
// own update in every step. Messages sent to the entity reach the current
// state, then the root action and its running chain of first actions.
//
// Ownership: the component owns its machine; the machine owns its states
// and its root action's queue and deletes them with itself.
//
// Threads: the thread that steps the worlds.
// Failures: none reported; unknown names leave the machine without a
// current state (switches) or are not found (lookups).
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/simulation/action.h"
#include "object/reflection/rtti_object.h"

class Component;
class StateMachine;

namespace KW {

class State : public RTTIObject {
public:
  static constexpr const char* kTypeName = "State";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  State();
  ~State() override;

  // The state has just become current.
  virtual void Enter() {}
  // The state stops being current (before the action queue is cleared).
  virtual void Exit() {}
  // Per-step update while current.
  virtual void Update(f32 dt);
  // Per-step update after the action queue has run.
  virtual void PostUpdate(f32 dt);
  // Used by priority selection; the base answers 0. -1 or less is never
  // chosen.
  virtual f32 GetPriority();
  // Whether a priority selection may leave this state now.
  virtual bool CanExit();

  // Appends the action to the machine's root queue (it takes the root's
  // owner); returns the root action. Null without a machine.
  Action* QueueAction(Action* action);
  // Whether the root queue holds an action whose status is not finished.
  bool HasActiveAction() const;
  // The first action of the root queue while it is running, else null.
  Action* GetRunningAction() const;

  Component* GetOwner() const { return m_owner; }
  StateMachine* GetMachine() const { return m_machine; }

  // States are allocated with the "Entity" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Entity); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void* block) { MemDelete(block); }
  static void operator delete(void*, void*) {}

private:
  friend class ::StateMachine;
  Component* m_owner;
  StateMachine* m_machine;
};

// The body of GetStaticType for a state class S (with `kTypeName`) whose
// base state is `Parent`: states add no attributes of their own and carry
// the "Entity" tag. A base state that is never made by name passes a null
// factory.
template <class S, class Parent>
RTTIType* StateTypeRecord(RTTIFactory factory = &ClassFactory<S>) {
  return StaticTypeRecord<S>(&Parent::GetStaticType, factory, &State::GetAttributes, kMEMTAG_Entity);
}

}  // namespace KW

// A new object of the class registered under the name when that class is
// KW::State or derives from it and has a factory; null otherwise.
KW::State* CreateStateByName(const Name& className);

class StateMachine {
public:
  explicit StateMachine(Component* owner);
  // Deletes every registered state and the root action's queue.
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Gives the state its machine and owner and appends it; true.
  bool AddState(KW::State* state);
  // Leaves the machine without a current state: the current state's Exit,
  // then the root action's queue is cleared.
  void Stop();
  // Stop, then every registered state is deleted.
  void ClearStates();

  // The first registered state whose class name is `className`.
  KW::State* FindState(const Name& className) const;
  // The first registered state whose class or one of whose base classes
  // is named `className`.
  KW::State* FindStateOfKind(const Name& className) const;

  // Switch by exact class name / by class-or-base name. Ends timed
  // reselection and clears a pending reselect. Switching to the current
  // state, or while locked, changes nothing; an unknown name leaves the
  // machine without a current state.
  void SetState(const Name& className);
  void SetStateByType(const Name& className);
  // Makes the registered state of highest priority current (the earlier
  // one on ties); refused, and retried by Update, while the current state
  // cannot exit.
  void SelectByPriority();
  // Runs a priority selection every `interval` seconds of updates (the
  // first at the next update).
  void SetTimedReselect(f32 interval);
  // A selection asked for at the next update that may leave the current
  // state, then every `interval` seconds of timer; the timer restarts at 0.
  void RequestReselect(f32 interval);

  // The per-step update: reselection, the current state's Update, the root
  // action, PostUpdate, the root action again. Returns the status of the
  // last tick of the root action (0 when it was not ticked).
  s32 Update(f32 dt);

  // While locked no selection or switch changes the current state.
  void SetLocked(bool locked) { m_locked = locked ? 1 : 0; }
  bool IsLocked() const { return m_locked != 0; }

  Component* GetOwner() const { return m_owner; }
  KW::State* GetCurrentState() const { return m_currentState; }
  Action& GetRootAction() { return m_rootAction; }
  const Array<KW::State*>& GetStates() const { return m_states; }
  f32 GetCurrentPriority() const { return m_currentPriority; }
  f32 GetTimer() const { return m_timer; }
  f32 GetReselectInterval() const { return m_reselectInterval; }
  bool IsReselectPending() const { return m_reselectPending != 0; }
  bool IsTimedReselect() const { return m_timedReselect != 0; }

  // Machines are allocated with the "Title Misc" tag.
  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
  static void operator delete(void* block) { MemDelete(block); }

private:
  void SwitchTo(KW::State* state);

  Component* m_owner;
  KW::State* m_currentState;
  f32 m_reselectInterval;
  f32 m_timer;
  f32 m_currentPriority;
  u8 m_reselectPending;
  u8 m_timedReselect;
  u8 m_locked;
  Action m_rootAction;
  InlineArray<KW::State*, 18> m_states;
};
