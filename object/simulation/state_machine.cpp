/*
 * Keeps at most one registered state current and runs the actions that states queue into one
 * shared root action. Switches by name and priority selection both go through SwitchTo, which
 * exits the old state before entering the new one. Update may reselect first, then runs the
 * current state around the ticks of the root action. A state must be added to a machine before it
 * can queue anything.
 */
#include "object/simulation/state_machine.h"

#include "object/reflection/attribute.h"

namespace KW {

RTTIType* State::GetStaticType() {
  return StaticTypeRecord<State>(&RTTIObject::GetStaticType, &ClassFactory<State>,
                                 &State::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* State::GetAttributes() {
  return ClassAttributeList<State, RTTIObject>(nullptr);
}

State::State() : m_owner(nullptr), m_machine(nullptr) { Type = GetStaticType(); }

State::~State() = default;

void State::Update(f32) {}

void State::PostUpdate(f32) {}

f32 State::GetPriority() { return 0.0f; }

bool State::CanExit() { return true; }

Action* State::QueueAction(Action* action) {
  if (m_machine == nullptr) return nullptr;
  Action& root = m_machine->GetRootAction();
  root.QueueChild(action);
  return &root;
}

bool State::HasActiveAction() const {
  if (m_machine == nullptr) return false;
  return m_machine->GetRootAction().GetActiveChild() != nullptr;
}

Action* State::GetRunningAction() const {
  if (m_machine == nullptr) return nullptr;
  Action* head = m_machine->GetRootAction().GetFirstChild();
  return head != nullptr && head->GetStatus() == Action::kSTATUS_Running ? head : nullptr;
}

}  // namespace KW

KW::State* CreateStateByName(const Name& className) {
  RTTIType* type = RTTIType::FindByName(className);
  if (type == nullptr || type->Factory == nullptr) return nullptr;
  // Tested before the object is made, since the cast below is valid only for State and classes
  // derived from it.
  if (!IsA(type, KW::State::GetStaticType())) return nullptr;
  return static_cast<KW::State*>(type->CreateObject());
}

StateMachine::StateMachine(Component* owner)
    : m_owner(owner),
      m_currentState(nullptr),
      m_reselectInterval(0.0f),
      m_timer(-1.0f),
      m_currentPriority(0.0f),
      m_reselectPending(0),
      m_timedReselect(0),
      m_locked(0),
      m_states(kMEMTAG_Entity) {
  m_rootAction.SetOwner(owner);
}

StateMachine::~StateMachine() {
  // Exit is not called here; ClearStates is the way to delete the states with an orderly exit.
  for (KW::State* state : m_states) delete state;
  m_states.Free();
  m_currentState = nullptr;
  // The root action's own destructor clears its queue and deletes the rest.
}

bool StateMachine::AddState(KW::State* state) {
  state->m_machine = this;
  state->m_owner = m_owner;
  m_states.PushBack(state);
  return true;
}

void StateMachine::Stop() {
  if (m_currentState == nullptr) return;
  m_currentState->Exit();
  m_rootAction.ClearQueue();
  m_currentState = nullptr;
}

void StateMachine::ClearStates() {
  // Stop comes first so that Exit runs on a live state and m_currentState is not left pointing at
  // a deleted one.
  Stop();
  for (KW::State* state : m_states) delete state;
  m_states.Free();
}

KW::State* StateMachine::FindState(const Name& className) const {
  for (KW::State* state : m_states)
    if (state->GetType()->Name == className) return state;
  return nullptr;
}

KW::State* StateMachine::FindStateOfKind(const Name& className) const {
  // Registration order decides, so an earlier match is returned even when the current state is of
  // that kind too.
  for (KW::State* state : m_states)
    for (const RTTIType* type = state->GetType(); type != nullptr; type = type->Parent)
      if (type->Name == className) return state;
  return nullptr;
}

// The queue is cleared after Exit, which also drops actions queued by Exit itself. The new state
// is current before Enter runs, so actions queued there survive.
void StateMachine::SwitchTo(KW::State* state) {
  if (m_currentState != nullptr) {
    m_currentState->Exit();
    m_rootAction.ClearQueue();
  }
  m_currentState = state;
  if (state != nullptr) state->Enter();
}

void StateMachine::SetState(const Name& className) {
  // Timed reselection ends even when the lock or an unchanged state stops the switch below.
  m_reselectInterval = 0.0f;
  m_timedReselect = 0;
  KW::State* state = FindState(className);
  m_reselectPending = 0;
  if (state == m_currentState || m_locked) return;
  SwitchTo(state);
}

void StateMachine::SetStateByType(const Name& className) {
  m_reselectInterval = 0.0f;
  m_timedReselect = 0;
  KW::State* state = FindStateOfKind(className);
  m_reselectPending = 0;
  if (state == m_currentState || m_locked) return;
  SwitchTo(state);
}

void StateMachine::SelectByPriority() {
  f32 best = -1.0f;
  KW::State* candidate = nullptr;
  for (KW::State* state : m_states) {
    f32 priority = state->GetPriority();
    // The strict comparison keeps the earlier state on ties: priorities 0, 2, 2 select the second
    // state.
    if (priority > best) {
      best = priority;
      candidate = state;
    }
  }
  if (candidate == nullptr || candidate == m_currentState) return;
  if (m_currentState != nullptr && !m_currentState->CanExit()) {
    m_reselectPending = 1;
    return;
  }
  m_currentPriority = best;
  m_reselectPending = 0;
  if (m_locked) return;
  SwitchTo(candidate);
}

void StateMachine::SetTimedReselect(f32 interval) {
  m_reselectInterval = interval;
  m_timedReselect = 1;
  m_timer = 0.0f;
}

void StateMachine::RequestReselect(f32 interval) {
  m_reselectInterval = interval;
  m_timer = 0.0f;
  m_reselectPending = 1;
}

s32 StateMachine::Update(f32 dt) {
  if (!m_locked) {
    bool select = false;
    if (m_timedReselect && m_timer <= 0.0f)
      select = true;
    else if (m_reselectPending && (m_currentState == nullptr || m_currentState->CanExit()))
      select = true;
    if (select) {
      SelectByPriority();
      // With interval 1 and dt 0.25 the timer reads 0.75, 0.5, 0.25 and 0 after successive
      // updates, so a timed selection runs on the first and fifth.
      m_timer = m_reselectInterval;
      m_reselectPending = 0;
    }
  }
  // The timer also runs while locked or without a state, so an overdue timed selection happens on
  // the first update after unlocking.
  m_timer -= dt;

  KW::State* state = m_currentState;
  if (state == nullptr) return 0;
  state->Update(dt);

  s32 result = 0;
  if (!m_rootAction.IsQueueEmpty()) {
    result = m_rootAction.Tick(dt);
    // While actions are still running, PostUpdate is skipped and the root action is ticked only
    // once this step.
    if (result == Action::kSTATUS_Running) return result;
  }
  // A state switched away from during its update or its actions gets no
  // PostUpdate (and the new state's first update comes next step).
  if (m_currentState != state) return result;
  state->PostUpdate(dt);
  // Actions queued by PostUpdate get their first tick in this same step.
  if (!m_rootAction.IsQueueEmpty()) result = m_rootAction.Tick(dt);
  return result;
}
