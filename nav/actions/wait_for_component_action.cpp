/*
 * Polls another entity's component: the entity reference and the class name are resolved anew on
 * each OnChildrenDone call, so no component pointer is kept between ticks, and a component that
 * disappears during the wait fails the action.
 */
#include "nav/actions/wait_for_component_action.h"

#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/state_machine.h"

RTTIType* WaitForComponentAction::GetStaticType() {
  return StaticTypeRecord<WaitForComponentAction>(&Action::GetStaticType, &ClassFactory<WaitForComponentAction>,
                                                  &WaitForComponentAction::GetAttributes, kMEMTAG_Entity);
}

Array<Attribute*>* WaitForComponentAction::GetAttributes() {
  return ClassAttributeList<WaitForComponentAction, Action>(nullptr);
}

WaitForComponentAction::WaitForComponentAction(Entity* entity, const Name& componentType)
    : m_componentType(componentType) {
  Type = GetStaticType();
  m_entity.Assign(entity);
}

s32 WaitForComponentAction::OnChildrenDone(f32) {
  Entity* entity = m_entity.Get();
  if (entity == nullptr) return kSTATUS_Failed;
  // An unknown name gives a null type, which is kept away from GetComponentOfType and ends as a
  // failure below.
  const RTTIType* type = RTTIType::FindByName(m_componentType);
  Component* component = type != nullptr ? entity->GetComponentOfType(type) : nullptr;
  if (component == nullptr) return kSTATUS_Failed;
  StateMachine* machine = component->GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // A component without a state machine, or a machine without a current state, has nothing to wait
  // for and counts as finished.
  return state != nullptr && state->HasActiveAction() ? kSTATUS_Running : kSTATUS_Succeeded;
}
