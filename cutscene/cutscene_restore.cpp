/*
 * Changes an entity's component on construction and reverts it on destruction. Neither class keeps
 * a component pointer: each holds a reference to the entity plus the component's type and looks
 * the component up again when it needs it, so one that has gone in the meantime is skipped.
 * Whether there is anything to revert is recorded only once the change has gone through, in
 * m_added or m_type.
 */
#include "cutscene/cutscene_restore.h"

#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/state_machine.h"

namespace CutsceneResource {

namespace {

// A controller's machine is locked while a cutscene forces its state.
bool IsController(const Component* component) {
  // Interned on the first call and never deleted, so the name stays valid until the process ends.
  static const Name& controller = *new Name(Name::Intern("CoController", kNAME_Static));
  return TypeHasName(component->GetType(), controller);
}

constexpr f32 kResetDelay = 0.5f;

}  // namespace

AddComponentToEntity::AddComponentToEntity(RTTIType* type, Entity* entity)
    : m_entity(EntityRef::FromEntity(entity)), m_type(type) {
  // With a component of the type already there, m_added stays false and the destructor leaves that
  // component in place.
  if (entity == nullptr || type == nullptr || entity->GetComponentOfType(type) != nullptr) return;
  m_added = entity->AddComponentOfType(type) != nullptr;
}

AddComponentToEntity::~AddComponentToEntity() {
  if (m_added) {
    if (Entity* entity = m_entity.Get())
      if (Component* component = entity->GetComponentOfType(m_type)) entity->DestroyComponent(component);
  }
  m_entity.Release();
}

Component* AddComponentToEntity::GetAdded() {
  Entity* entity = m_added ? m_entity.Get() : nullptr;
  return entity != nullptr ? entity->GetComponentOfType(m_type) : nullptr;
}

SetComponentState::SetComponentState(Entity* entity, Component* component, const Name& newState)
    : m_entity(EntityRef::FromEntity(entity)) {
  // The state must be read before Apply replaces it.
  if (component != nullptr && component->GetStateMachine() != nullptr)
    if (KW::State* current = component->GetStateMachine()->GetCurrentState()) m_saved = current->GetType()->Name;
  Apply(component, newState);
}

SetComponentState::SetComponentState(Entity* entity, Component* component, const Name& newState,
                                     const Name& restoreState, bool reset)
    : m_entity(EntityRef::FromEntity(entity)), m_saved(restoreState), m_reset(reset) {
  Apply(component, newState);
}

void SetComponentState::Apply(Component* component, const Name& newState) {
  Entity* entity = m_entity.Get();
  if (entity == nullptr || component == nullptr) return;
  RTTIType* type = component->GetType();
  // The destructor finds the component by type alone, so one that this lookup does not return
  // could not be restored later.
  if (entity->GetComponentOfType(type) != component) return;
  StateMachine* machine = component->GetStateMachine();
  if (machine == nullptr) return;
  if (machine->IsLocked()) {
    // Another play or system holds the machine: give up, restore nothing.
    m_entity.Release();
    return;
  }
  // Set only after every test has passed: the destructor and IsApplied take a non-null type as
  // proof that the change was made.
  m_type = type;
  machine->SetStateByType(newState);
  if (IsController(component)) machine->SetLocked(true);
}

SetComponentState::~SetComponentState() {
  Entity* entity = m_type != nullptr ? m_entity.Get() : nullptr;
  Component* component = entity != nullptr ? entity->GetComponentOfType(m_type) : nullptr;
  StateMachine* machine = component != nullptr ? component->GetStateMachine() : nullptr;
  if (machine != nullptr) {
    // Reverse order of Apply, which switches first and locks second, so neither switch runs under
    // this action's own lock.
    if (IsController(component)) machine->SetLocked(false);
    machine->SetStateByType(m_saved);
    // The restored state gets a fresh choice half a second later.
    if (m_reset) machine->RequestReselect(kResetDelay);
  }
  m_entity.Release();
}

}  // namespace CutsceneResource
