// CoControllerAgent: the abstract base of every controller that moves a
// character (the player's controllers, the follower controller). It holds
// the controller's three request slots in the owner's CoLocomotion (head
// look, a second one for subclasses, body facing; -1 until taken), the
// state to enter after a cutscene, the z-targeting switch and the impact
// reflex flag, which it sets and clears from BeginImpactReflexMessage and
// EndImpactReflexMessage (or classes derived from them; every other
// message is ignored and not passed on).
//
// Record "CoControllerAgent" (parent "CoController", no factory) with the
// attributes "SkipZTargetingRaycast" and "PostCutsceneState". Other code
// reaches it with Entity::GetComponent<CoControllerAgent>, which answers
// the entity's cached controller when it is an agent.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/text/name.h"
#include "nav/co_controller.h"

class CoControllerAgent : public CoController {
public:
  static constexpr const char* kTypeName = "CoControllerAgent";
  static constexpr EntitySlot kEntitySlot = kSLOT_Controller;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  void HandleMessage(Message* message) override;
  // PostCutsceneState, or the class default when it is empty.
  Name GetPostCutsceneStateName() override;

  virtual bool SkipsZTargetingRaycast() { return SkipZTargetingRaycast; }
  virtual bool GetThirdFlag() { return false; }
  // The arguments are not kept.
  virtual void BeginImpactReflex(f32 strength, bool first, bool second);
  virtual void EndImpactReflex();
  bool IsImpactReflexActive() const { return m_impactReflex; }

  // Clears the active byte of each request slot this controller holds in
  // the owner's locomotion and forgets the slot (-1); nothing without a
  // locomotion component.
  void ReleaseLocomotionRequests();

  // The request slots: handed to CoLocomotion's request calls, which fill
  // them on first use.
  s32 headLookRequest = -1;
  s32 secondRequest = -1;
  s32 facingRequest = -1;

  Name PostCutsceneState;
  bool enabled = true;
  bool SkipZTargetingRaycast = false;

protected:
  CoControllerAgent() { Type = GetStaticType(); }

private:
  bool m_impactReflex = false;
};
