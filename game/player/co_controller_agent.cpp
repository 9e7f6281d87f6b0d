/*
 * Gives character controllers their shared reflected attributes, a flag that impact messages raise
 * and lower, and a way to hand back locomotion requests. Message dispatch stays in one place and
 * goes through two virtual calls, so a subclass reacts to an impact by overriding those. The
 * request slots are filled through CoLocomotion and emptied by one release call, which
 * CoControllerAI and CoControllerPlayer make on detaching.
 */
#include "game/player/co_controller_agent.h"

#include "game/player/locomotion/co_locomotion.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"

void CoControllerAgentAttributeTable(Array<Attribute*>& list) {
  using C = CoControllerAgent;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SkipZTargetingRaycast), "SkipZTargetingRaycast");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, PostCutsceneState), "PostCutsceneState")
      ->SetDescription(
          "The state to enter once released from a cutscene. Each controller type has it's own default when this "
          "is not defined.");
}

RTTIType* CoControllerAgent::GetStaticType() {
  return StaticTypeRecord<CoControllerAgent>(&CoController::GetStaticType, nullptr, &CoControllerAgent::GetAttributes,
                                             kMEMTAG_Gameplay);
}

Array<Attribute*>* CoControllerAgent::GetAttributes() {
  return ClassAttributeList<CoControllerAgent, CoController>(&CoControllerAgentAttributeTable);
}

void CoControllerAgent::HandleMessage(Message* message) {
  if (message == nullptr) return;
  const RTTIType* type = message->GetType();
  if (IsA(type, BeginImpactReflexMessage::GetStaticType())) {
    const auto* reflex = static_cast<const BeginImpactReflexMessage*>(message);
    BeginImpactReflex(reflex->m_strength, reflex->m_flag0 != 0, reflex->m_flag1 != 0);
  } else if (IsA(type, EndImpactReflexMessage::GetStaticType())) {
    EndImpactReflex();
  }
}

// The fallback is a virtual call, so an empty attribute lets the concrete controller choose the
// state.
Name CoControllerAgent::GetPostCutsceneStateName() {
  return PostCutsceneState.IsEmpty() ? GetDefaultPostCutsceneStateName() : PostCutsceneState;
}

// An override that does not call this base leaves IsImpactReflexActive unchanged.
void CoControllerAgent::BeginImpactReflex(f32, bool, bool) { m_impactReflex = true; }

void CoControllerAgent::EndImpactReflex() { m_impactReflex = false; }

void CoControllerAgent::ReleaseLocomotionRequests() {
  Entity* owner = GetOwner();
  CoLocomotion* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotion>() : nullptr;
  if (locomotion == nullptr) return;
  // Iterating over addresses lets the loop reset the members themselves; with -1 stored, a second
  // call releases nothing.
  for (s32* slot : {&headLookRequest, &secondRequest, &facingRequest}) {
    if (*slot == -1) continue;
    locomotion->ReleaseRequest(*slot);
    *slot = -1;
  }
}
