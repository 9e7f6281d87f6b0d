// CoController: the base of the components that drive an entity (the
// player's controller, AI controllers). An entity caches its controller in
// its controller slot, so that the simulation gamepads and the rules reach
// it without a search (Entity::GetComponent<CoController>).
//
// Every simulation tick the gamepad bound to the entity (SimGamepadTable)
// goes first to the current state of the controller's state machine when
// that state is a CoController::BaseState (BaseState::HandleInput), then to
// the controller itself (HandleInput). The base answers every hook with
// nothing, false or the empty name; derived controllers fill them. Its
// record "CoController" (parent Component, no factory: only derived
// controllers are made) must be registered before the first component is
// added anywhere, or entities never cache their controllers.
//
// Ownership: the entity owns the component; the component's state machine
// owns its states. Threads: the thread that steps the worlds. Failures:
// none.
#pragma once

#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/simulation/state_machine.h"

struct VirtualGamepad;

class CoController : public Component {
public:
  static constexpr const char* kTypeName = "CoController";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The states of controllers: they see the tick's gamepad before their
  // controller does, and say whether the character may move while current.
  // Record "CoController::BaseState" (parent KW::State, no factory).
  class BaseState : public KW::State {
  public:
    static constexpr const char* kTypeName = "CoController::BaseState";
    static RTTIType* GetStaticType();

    BaseState() { Type = GetStaticType(); }
    virtual void HandleInput(const VirtualGamepad& pad) { (void)pad; }
    virtual bool AllowsMovement() { return true; }
  };

  // Unnamed queries whose answers other subsystems read.
  virtual bool GetFirstFlag() { return false; }
  virtual bool GetSecondFlag() { return false; }
  // The state the rules put the character in while they hold it.
  virtual Name GetCutsceneStateName() { return Name(); }
  // The state to enter once a cutscene releases the character.
  virtual Name GetPostCutsceneStateName() { return GetDefaultPostCutsceneStateName(); }
  virtual void SetHUDTarget(Entity* target) { (void)target; }
  // The tick's gamepad, after the current state has seen it.
  virtual void HandleInput(const VirtualGamepad& pad) { (void)pad; }
  virtual Name GetDefaultPostCutsceneStateName() { return Name(); }
  virtual Entity* GetControlledEntity() { return GetOwner(); }
  // Whether `who` may interact with the controlled entity.
  virtual bool AcceptsInteractionFrom(Entity* who) {
    (void)who;
    return false;
  }
  virtual bool IsInteracting() { return false; }
  // An interaction with the target started / ended.
  virtual void BeginInteraction(Entity* target) { (void)target; }
  virtual void EndInteraction(Entity* target) { (void)target; }
  // Obstacle avoidance asks whether the character makes way for `entity`,
  // and asks it to.
  virtual bool IsYieldingTo(Entity* entity) {
    (void)entity;
    return false;
  }
  virtual void YieldTo(Entity* entity) { (void)entity; }

  // The current state of the component's state machine when it is a
  // controller state; null otherwise.
  BaseState* GetCurrentState() const;
  // Puts the state machine into the controller's cutscene state (a restart
  // starts the new player there); nothing when it names none.
  virtual void EnterNamedState();
  // An entity of this controller was respawned (old may be null).
  virtual void OnEntityRespawned(Entity* oldEntity, Entity* newEntity, s32 team, s32 kind) {
    (void)oldEntity;
    (void)newEntity;
    (void)team;
    (void)kind;
  }

  // The camera manager's notifications to a viewer's player controller: a
  // camera entered or left one of its stack slots, or its active camera
  // changed. Nothing in the base.
  virtual void OnCameraAdded(Entity* camera, s32 cameraSlot) {
    (void)camera;
    (void)cameraSlot;
  }
  virtual void OnCameraRemoved(Entity* camera, s32 cameraSlot) {
    (void)camera;
    (void)cameraSlot;
  }
  virtual void OnActiveCameraChanged(Entity* camera, s32 reason) {
    (void)camera;
    (void)reason;
  }

protected:
  CoController() { Type = GetStaticType(); }
};
