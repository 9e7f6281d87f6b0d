/*
 * Gives entity components their state machine, their random generator and their delayed deletion.
 * The machine is made when the first state is added, and the "States" attribute reads and replaces
 * its states through GetStates and SetStates. QueueDestroy only appends to a process-wide list;
 * the memory is freed when FlushDestroyedComponents runs.
 */
#include "object/entity/component.h"

#include "core/random/random.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"

namespace {

Array<Component*>& DeferredDestroyList() {
  static Array<Component*> list(kMEMTAG_Object);
  return list;
}

}  // namespace

RTTIType* Component::GetStaticType() {
  return StaticTypeRecord<Component>(&RTTIObject::GetStaticType, nullptr,
                                     &Component::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* Component::GetAttributes() {
  return ClassAttributeList<Component, RTTIObject>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<KW::State*>, Component>(
                           "States", &Component::GetStates, &Component::SetStates));
  });
}

Component::Component() : m_owner(nullptr), m_destroyQueued(0), m_stateMachine(nullptr) {
  // Each constructor of a class chain sets this in turn, so the most derived class that does so
  // has the last word.
  Type = GetStaticType();
}

Component::~Component() {
  delete m_stateMachine;
  m_stateMachine = nullptr;
}

RTTIType* Component::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

void Component::Update(f32) {}

void Component::OnPeerAdded(Component*) {}

void Component::OnPeerRemoved(Component*) {}

void Component::AddState(KW::State* state) {
  if (m_stateMachine == nullptr) {
    m_stateMachine = new StateMachine(this);
    if (m_stateMachine == nullptr) return;
  }
  m_stateMachine->AddState(state);
}

bool Component::HasState(const Name& className) const {
  return m_stateMachine != nullptr && m_stateMachine->FindState(className) != nullptr;
}

bool Component::AddStateOnce(const Name& className) {
  if (HasState(className)) return true;
  KW::State* state = CreateStateByName(className);
  if (state == nullptr) return false;
  AddState(state);
  // Asked again because AddState returns nothing that would tell whether the state was taken.
  return HasState(className);
}

// The array is a copy, but the pointers are the machine's own states, so they are stale once
// SetStates has cleared the machine.
Array<KW::State*> Component::GetStates() const {
  if (m_stateMachine == nullptr) return Array<KW::State*>();
  return Array<KW::State*>(m_stateMachine->GetStates());
}

void Component::SetStates(const Array<KW::State*>& states) {
  if (m_stateMachine != nullptr) m_stateMachine->ClearStates();
  // A list read from text leaves null where an element was no state.
  for (KW::State* state : states)
    if (state != nullptr) AddState(state);
}

Random& Component::GetRandom() {
  if (m_owner != nullptr && m_owner->GetWorld() != nullptr) return m_owner->GetWorld()->GetRandom();
  return GlobalRandom(1);
}

void Component::QueueDestroy() {
  // A second entry in the list would delete the component twice.
  if (m_destroyQueued) return;
  m_destroyQueued = 1;
  DeferredDestroyList().PushBack(this);
}

void FlushDestroyedComponents() {
  Array<Component*>& list = DeferredDestroyList();
  while (!list.IsEmpty()) {
    // Components queued while these are deleted go into the emptied global
    // list and are deleted in the next round.
    Array<Component*> local(kMEMTAG_Object);
    // The loop runs over a local array because a destructor may queue more components, and
    // appending to the array being walked could move its storage.
    local = static_cast<Array<Component*>&&>(list);
    // Whatever the move left behind would be deleted again in the next round.
    list.SetCount(0);
    for (Component* component : local) delete component;
  }
}

// Components of a round that is being deleted have left the list and are not counted.
u32 GetDeferredDestroyCount() { return DeferredDestroyList().Count(); }
