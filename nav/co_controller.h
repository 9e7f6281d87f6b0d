// CoController: the base of the components that drive an entity (the
// player's controller, AI controllers). An entity caches its controller in
// its controller slot, so that the simulation gamepads and the rules reach
// it without a search (Entity::GetComponent<CoController>).
//
// Every simulation tick the gamepad bound to the entity (SimGamepadTable)
// goes first to the controller's current state (BaseState::ReceiveGamepad),
// then to the controller itself (HandleInput). The base answers every hook
// with nothing; derived controllers fill them. Its record "CoController"
// (parent Component, no factory: only derived controllers are made) must be
// registered before the first component is added anywhere, or entities never
// cache their controllers.
//
// Ownership: the entity owns the component; the current state belongs to
// the controller that set it (the base never deletes it). Threads: the
// thread that steps the worlds. Failures: none.
#pragma once

#include "object/entity/component.h"
#include "object/entity/entity.h"

struct VirtualGamepad;

class CoController : public Component {
public:
  static constexpr const char* kTypeName = "CoController";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The controller's current state: it receives the tick's gamepad first.
  class BaseState {
  public:
    virtual ~BaseState() = default;
    virtual void ReceiveGamepad(VirtualGamepad* gamepad) { (void)gamepad; }
  };

  // The tick's gamepad, after the current state has seen it.
  virtual void HandleInput(VirtualGamepad* gamepad) { (void)gamepad; }
  BaseState* GetCurrentState() const { return m_state; }
  void SetCurrentState(BaseState* state) { m_state = state; }
  // Puts the state machine into the state the controller names (a restart
  // starts the new player there).
  virtual void EnterNamedState() {}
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

private:
  BaseState* m_state = nullptr;
};
