// Component: the base of every Co-prefixed piece of an entity.
//
// A component has an owner (the entity it is attached to, null while
// detached), an optional state machine created on its first state, and the
// lifecycle hooks the entity and the world call: attached, detached, the
// per-step update, a peer added or removed on the same entity, and
// post-construction once the entity is finished. Components are created by
// class name through their type records and attached with
// Entity::AddComponent.
//
// Destruction is deferred: QueueDestroy puts a detached component in the
// process-wide deferred-destroy list, and FlushDestroyedComponents (run by
// the world after it deleted its pending entities) deletes it. Until then
// its memory stays valid, so pointers held by work of the current step stay
// usable. A queued component is never attached again.
//
// Ownership: the entity owns its components; a component owns its state
// machine, which owns the states.
// Threads: the thread that steps the worlds; tasks started from Update must
// not add, remove or destroy components.
// Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"

class Entity;
class Random;
class StateMachine;
namespace KW {
class State;
}

class Component : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Component";
  // "Component": parent RTTIObject, no factory (only subclasses are made),
  // tag 41 "Object".
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Component();
  // Deletes the state machine with its states and actions.
  ~Component() override;

  // The component's record, or the Component record for an object
  // without one.
  RTTIType* GetType() const override;

  // The owner has just been set by Entity::AddComponent.
  virtual void OnAttached() {}
  // The component is being removed; the owner is still set.
  virtual void OnDetached() {}
  // The per-step update; dt is the world's step length in seconds.
  virtual void Update(f32 dt);
  // Another component joined or is leaving the same entity.
  virtual void OnPeerAdded(Component* peer);
  virtual void OnPeerRemoved(Component* peer);
  // The entity has been finished.
  virtual void OnPostConstruction() {}

  // Creates the state machine on first use and registers the state.
  void AddState(KW::State* state);
  // Whether the machine holds a state of the class named `className`.
  bool HasState(const Name& className) const;
  // Registers a state of the class named `className`, made by its factory,
  // unless the machine holds one already (a component attached again keeps
  // the states of its first attach). False when none is held afterwards:
  // the class is unknown, has no factory or is not a state.
  bool AddStateOnce(const Name& className);
  // The same for a class without a factory.
  template <class S>
  void AddStateOnce() {
    if (!HasState(S::GetStaticType()->Name)) AddState(new S());
  }
  // A copy of the registered states; empty without a machine.
  Array<KW::State*> GetStates() const;
  // Clears the machine (current state left, states deleted), then
  // registers each given state in order.
  void SetStates(const Array<KW::State*>& states);

  // The random generator of the owner's world, or the process-wide one.
  Random& GetRandom();

  // Once: marks the component and appends it to the deferred-destroy list.
  void QueueDestroy();

  Entity* GetOwner() const { return m_owner; }
  StateMachine* GetStateMachine() const { return m_stateMachine; }
  bool IsDestroyQueued() const { return m_destroyQueued != 0; }

private:
  friend class Entity;
  Entity* m_owner;
  u8 m_destroyQueued;
  StateMachine* m_stateMachine;
};

// Deletes every component of the deferred-destroy list, in rounds, until
// the list stays empty (components deleted in one round may queue more).
void FlushDestroyedComponents();
// The number of components waiting in the deferred-destroy list.
u32 GetDeferredDestroyCount();
