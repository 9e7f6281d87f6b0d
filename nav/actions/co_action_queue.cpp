/*
 * Builds the type records of the component and its states, and on attachment sends the component
 * into its single state. EnterOnlyState does that work for any component with one state; the
 * ambient animator uses it too.
 */
#include "nav/actions/co_action_queue.h"

#include "object/reflection/attribute.h"

RTTIType* CoActionQueue::GetStaticType() {
  return StaticTypeRecord<CoActionQueue>(&Component::GetStaticType, &ClassFactory<CoActionQueue>,
                                         &CoActionQueue::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoActionQueue::GetAttributes() { return Component::GetAttributes(); }

RTTIType* CoActionQueue::BaseState::GetStaticType() {
  return KW::StateTypeRecord<BaseState, KW::State>(nullptr);
}

RTTIType* CoActionQueue::Default::GetStaticType() {
  return StaticTypeRecord<Default>(&BaseState::GetStaticType, &ClassFactory<Default>, &Default::GetAttributes,
                                   kMEMTAG_Entity);
}

Array<Attribute*>* CoActionQueue::Default::GetAttributes() { return KW::State::GetAttributes(); }

void CoActionQueue::OnAttached() { EnterOnlyState(*this, Default::GetStaticType()); }

void EnterOnlyState(Component& component, RTTIType* stateType) {
  // The record's name doubles as the state's key in the machine, so both calls below must use the
  // same one.
  const Name& name = stateType->Name;
  // The machine may not exist before AddStateOnce, so it is fetched only after that call succeeds.
  if (component.AddStateOnce(name)) component.GetStateMachine()->SetState(name);
}
