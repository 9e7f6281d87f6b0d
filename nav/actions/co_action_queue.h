// CoActionQueue: gives an entity without a controller of its own a state
// machine to queue actions on (play an animation, wait, move). Attaching
// it puts the component's machine (created when it has none) into its one
// state CoActionQueue::Default, reusing a Default state already registered
// there; from then on any code may queue actions on the current state
// (KW::State::QueueAction) and the machine runs them in order. The
// component never leaves that state.
//
// Records: "CoActionQueue" (parent Component, a factory, Component's
// attributes), "CoActionQueue::BaseState" (parent KW::State, abstract) and
// "CoActionQueue::Default" (a factory).
//
// Ownership: the entity owns the component, the component its machine and
// states. Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include "object/entity/component.h"
#include "object/simulation/state_machine.h"

class CoActionQueue : public Component {
public:
  static constexpr const char* kTypeName = "CoActionQueue";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState : public KW::State {
  public:
    static constexpr const char* kTypeName = "CoActionQueue::BaseState";
    static RTTIType* GetStaticType();

  protected:
    BaseState() { Type = GetStaticType(); }
  };

  class Default : public BaseState {
  public:
    static constexpr const char* kTypeName = "CoActionQueue::Default";
    static RTTIType* GetStaticType();
    static Array<Attribute*>* GetAttributes();

    Default() { Type = GetStaticType(); }
  };

  CoActionQueue() { Type = GetStaticType(); }

  void OnAttached() override;
};

// Makes the state of class `stateType` current in the component's machine,
// first creating the machine when it has none and registering a new state
// of that class (made by type name) when the machine holds none of that
// name. The components that live in one state use it on attach.
void EnterOnlyState(Component& component, RTTIType* stateType);
