/*
 * Implements the controller base: its type records, the lookup of the current state as a
 * controller state, and the switch of the state machine into the cutscene state.
 */
#include "nav/co_controller.h"

RTTIType* CoController::GetStaticType() {
  return StaticTypeRecord<CoController>(&Component::GetStaticType, nullptr, &CoController::GetAttributes,
                                        kMEMTAG_Object);
}

Array<Attribute*>* CoController::GetAttributes() { return Component::GetAttributes(); }

RTTIType* CoController::BaseState::GetStaticType() {
  return KW::StateTypeRecord<BaseState, KW::State>(nullptr);
}

CoController::BaseState* CoController::GetCurrentState() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  if (state == nullptr || !IsA(state->GetType(), BaseState::GetStaticType())) return nullptr;
  return static_cast<BaseState*>(state);
}

void CoController::EnterNamedState() {
  const Name name = GetCutsceneStateName();
  // The base names no state, so EnterNamedState does nothing until a derived controller overrides
  // GetCutsceneStateName.
  if (name.IsEmpty() || GetStateMachine() == nullptr) return;
  GetStateMachine()->SetState(name);
}
