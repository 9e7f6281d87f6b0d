/*
 * Runs an interaction between an owner entity and one interactor at a time: it decides who may
 * interact, starts and stops the interaction, and handles its sound, camera framing and input.
 * Interact records the interactor and calls the hooks, and the interactor is kept only if
 * StartInteracting ran before they finished. StopInteracting undoes what the start did and clears
 * the state for the next use. At each stage the current state's hook runs before the component's
 * own.
 */
#include "game/interaction/co_interaction.h"

#include <cmath>

#include "app/input/virtual_gamepad.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "game/player/co_controller_agent.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "physics/character/character_physics_states.h"
#include "physics/character/co_physics_character.h"
#include "physics/team_relations.h"

namespace {


// Falls back to the world origin when there is no owner or no transform, so sound placement always
// has a position.
vec3 OwnerPosition(Entity* owner) {
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
}

// A missing body, state machine or state counts as not falling, so entities without character
// physics are not refused on this ground. IsA also accepts states derived from PhysFalling.
bool IsFalling(Entity* who) {
  CoPhysicsCharacter* body = who != nullptr ? who->GetComponent<CoPhysicsCharacter>() : nullptr;
  StateMachine* machine = body != nullptr ? body->GetStateMachine() : nullptr;
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && IsA(state->GetType(), PhysFalling::GetStaticType());
}

// Offsets below this in every component count as none.
constexpr f32 kNoOffset = 0.00001f;

bool IsZero(const vec3& v) {
  return std::fabs(v.x) < kNoOffset && std::fabs(v.y) < kNoOffset && std::fabs(v.z) < kNoOffset;
}

// The game camera of the interactor's player controller; an interactor
// without one is not framed.
CoGameCameraController* InteractorGameCamera(Entity* interactor, Entity** camera) {
  // The camera output is written on every path, null included, so callers may read it whatever is
  // returned.
  CoControllerPlayer* player = interactor != nullptr ? interactor->GetComponent<CoControllerPlayer>() : nullptr;
  *camera = player != nullptr ? player->GetGameCamera() : nullptr;
  return *camera != nullptr ? (*camera)->GetComponent<CoGameCameraController>() : nullptr;
}

}  // namespace

void CoInteractionAttributeTable(Array<Attribute*>& list) {
  using C = CoInteraction;
  AddReferenceAttribute<LineCode>(list, KW_ATTRIBUTE_OFFSET(C, HintLineCode), "HintLineCode");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, HUDAnimationName), "HUDAnimationName");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowZTargeting), "AllowZTargeting");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AllowEnemy), "AllowEnemy");
  AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, InteractionSoundCue), "InteractionSoundCue");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LoopInteractionSound), "LoopInteractionSound");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, KickOutDuringCS), "KickOutDuringCS")
      ->SetDescription("Should the player be kicked out of the interaction during a cutscene/vignetter.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CameraFraming), "CameraFraming")
      ->SetDescription("If true, the camera will zoom in to frame the interaction.");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraFramingFOV), "CameraFramingFOV")
      ->SetDescription("The field of view applied to the game camera when framing an interaction.");
  AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, CameraFramingOffset), "CameraFramingOffset")
      ->SetDescription("Allows the camera's target to be adjusted in view-space, relative to the interacting entity.");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DisableInteraction), "DisableInteraction");
  // Goes through the setter because CanInteract compares against a stored square, which a plain
  // field write would leave unchanged.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("InteractionDistance",
                                                                        &C::GetInteractionDistance,
                                                                        &C::SetInteractionDistance));
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Hittable), "Hittable")
      ->SetDescription("Can this thing be hit with pailbash?");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ShowIcon), "ShowIcon")
      ->SetDescription("Should the icon be shown?");
}

RTTIType* CoInteraction::GetStaticType() {
  return StaticTypeRecord<CoInteraction>(&Component::GetStaticType, &ClassFactory<CoInteraction>,
                                         &CoInteraction::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoInteraction::GetAttributes() {
  return ClassAttributeList<CoInteraction, Component>(&CoInteractionAttributeTable);
}

// CurrentInteractionState tests against this record before its cast, so a state has to derive from
// BaseState to receive the interaction hooks.
RTTIType* CoInteraction::BaseState::GetStaticType() {
  return KW::StateTypeRecord<BaseState, KW::State>(nullptr);
}

CoInteraction::CoInteraction() : HUDAnimationName(Name::Intern("Talk", kNAME_Static)) { Type = GetStaticType(); }

CoInteraction::~CoInteraction() = default;

// Only an impact reflex with a nonzero m_flag1 ends an interaction, and only while one is under
// way. Every other message is ignored.
void CoInteraction::HandleMessage(Message* message) {
  if (message == nullptr || !IsA(message->GetType(), BeginImpactReflexMessage::GetStaticType())) return;
  if (static_cast<BeginImpactReflexMessage*>(message)->m_flag1 != 0 && IsBusy()) StopInteracting();
}

void CoInteraction::Update(f32) {
  // The handle is resolved on each update because the instance may no longer exist; while it does,
  // the sound follows the owner.
  if (SoundInstance* sound = SoundInstance::Resolve(m_sound)) SoundInstance::SetPosition(sound, OwnerPosition(GetOwner()));
}

void CoInteraction::SetInputTarget(Entity* target) {
  m_inputTarget.Assign(target);
}

// Every test can only refuse, so their order does not affect the result. The distance must already
// be squared by the caller, and the limit is inclusive: with an interaction distance of 3, a value
// of 9 passes and 9.1 fails.
bool CoInteraction::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  if (DisableInteraction) return false;
  if (pailBash && !Hittable) return false;
  // No damageable components exist yet: their availability is not asked.
  Entity* owner = GetOwner();
  if (owner != nullptr)
    if (CoControllerAgent* agent = owner->GetComponent<CoControllerAgent>())
      if (!agent->AcceptsInteractionFrom(who)) return false;
  // The owner's agent can veto the interactor before this point; a falling interactor is refused
  // whatever the agent says.
  if (IsFalling(who)) return false;
  Entity* current = m_interactor.Get();
  // The present interactor passes its own occupancy test, so asking again during an interaction is
  // not refused for being busy.
  if (current != nullptr && current != who) return false;
  // Without AllowEnemy only the same side is accepted, so any other relation is refused, and so is
  // an interaction that has no owner to compare with.
  if (!AllowEnemy && (owner == nullptr || GetTeamRelation(who, owner) != int(kTEAMRELATION_SameSide))) return false;
  return distanceSquared <= m_interactionDistanceSquared;
}

bool CoInteraction::ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash) {
  return ShowIcon && CanInteract(who, distanceSquared, pailBash);
}

// Returns null when there is no machine, no state, or a state of another kind. Callers then skip
// the state hook and still run the component's own.
CoInteraction::BaseState* CoInteraction::CurrentInteractionState() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  if (state == nullptr || !IsA(state->GetType(), BaseState::GetStaticType())) return nullptr;
  return static_cast<BaseState*>(state);
}

void CoInteraction::Interact(Entity* who) {
  // Set before the message and hooks because StartInteracting takes the interactor from this
  // field. Clearing the flag keeps an earlier interaction from counting as a start of this one.
  m_interactor.Assign(who);
  started = false;
  if (Entity* owner = GetOwner()) {
    // The message is created through its type record and goes from the owner to itself. If
    // creation fails only the message is lost; the hooks below still run.
    Message* message = static_cast<Message*>(InteractionMessage::GetStaticType()->CreateObject());
    if (message != nullptr) {
      static_cast<InteractionMessage*>(message)->m_interactor.Assign(who);
      message->SetSender(owner);
      SendMessage(&message, owner);
    }
  }
  if (BaseState* state = CurrentInteractionState()) state->OnInteract();
  OnInteract();
  // If nothing called StartInteracting by now, the interactor is dropped. Otherwise CanInteract
  // would go on refusing everyone else for an interaction that never began.
  if (!started) m_interactor.Release();
}

// Must be called with the interactor already set; the agent is told first, so the hooks run with
// its interaction begun. The sound handle filled here is what Update moves and StopInteracting
// stops.
void CoInteraction::StartInteracting() {
  Entity* owner = GetOwner();
  if (Entity* interactor = m_interactor.Get())
    if (CoControllerAgent* agent = interactor->GetComponent<CoControllerAgent>()) agent->BeginInteraction(owner);
  if (BaseState* state = CurrentInteractionState()) state->OnStartInteracting();
  OnStartInteracting();
  started = true;
  const s32 world = owner != nullptr && owner->GetWorld() != nullptr ? s32(owner->GetWorld()->GetWorldType()) : 0;
  PlaySoundEventAt(OwnerPosition(owner), InteractionSoundCue, m_sound, world, LoopInteractionSound);
  if (CameraFraming) FrameCamera(m_interactor.Get());
}

// Does nothing for an interactor without a game camera. The field of view and the offset are
// handled separately, so missing transforms or a missing camera component prevent only the offset.
void CoInteraction::FrameCamera(Entity* interactor) {
  Entity* cameraEntity = nullptr;
  CoGameCameraController* camera = InteractorGameCamera(interactor, &cameraEntity);
  if (camera == nullptr) return;
  const bool noOffset = std::fabs(CameraFramingOffset.x) < kNoOffset && std::fabs(CameraFramingOffset.y) < kNoOffset;
  // The blend takes half a second when only the field of view can change, and a full second when
  // an offset is wanted or the camera still has one.
  const f32 seconds = noOffset && IsZero(camera->GetTargetOffset()) ? 0.5f : 1.0f;
  // Framing only narrows the view: with a base of 60, a framing value of 40 is applied and 70 is
  // ignored.
  if (CameraFramingFOV < camera->baseFieldOfView)
    CoGameCameraController::SetFieldOfView(camera, CameraFramingFOV, seconds);
  CoTransform* view = cameraEntity->GetComponent<CoTransform>();
  if (noOffset || GetOwner() == nullptr || GetOwner()->GetComponent<CoTransform>() == nullptr ||
      cameraEntity->GetComponent<CoCamera>() == nullptr || view == nullptr)
    return;
  // x along the camera's right, y down the screen.
  camera->BlendTargetOffset(view->GetRight() * CameraFramingOffset.x - view->GetUp() * CameraFramingOffset.y,
                            seconds);
}

void CoInteraction::UnframeCamera(Entity* interactor) {
  Entity* cameraEntity = nullptr;
  CoGameCameraController* camera = InteractorGameCamera(interactor, &cameraEntity);
  if (camera == nullptr) return;
  // The offset is read from the camera, not from CameraFramingOffset, so whatever is in place gets
  // blended back to zero. The field of view returns to the base value even if framing never
  // narrowed it.
  const bool noOffset = IsZero(camera->GetTargetOffset());
  const f32 seconds = noOffset ? 0.5f : 1.0f;
  CoGameCameraController::SetFieldOfView(camera, camera->baseFieldOfView, seconds);
  if (!noOffset) camera->BlendTargetOffset(vec3(0, 0, 0), seconds);
}

void CoInteraction::StopInteracting() {
  // Taken before ReleaseInteractor clears the reference, since the camera and the agent still need
  // the entity. With no interactor the call does nothing, so a repeated stop is harmless.
  Entity* interactor = m_interactor.Get();
  if (interactor == nullptr) return;
  if (CameraFraming) UnframeCamera(interactor);
  if (BaseState* state = CurrentInteractionState()) state->OnStopInteracting();
  // When the flag is set the agent is not told again that the interaction ended. The reset on the
  // last line makes the next interaction notify its agent as usual.
  if (!controllerReleased)
    if (CoControllerAgent* agent = interactor->GetComponent<CoControllerAgent>()) agent->EndInteraction(GetOwner());
  OnStopInteracting(0);
  ReleaseInteractor();
  if (SoundInstance::Resolve(m_sound) != nullptr) SoundInstance::Stop(SoundInstance::Resolve(m_sound), true);
  controllerReleased = false;
}

void CoInteraction::ForwardInput(const VirtualGamepad& pad) {
  // A living input target takes all input, even if it has no controller to handle it; the
  // interaction sees none of it. Once the target is unset or gone, input comes back to the state
  // and the component.
  if (Entity* target = m_inputTarget.Get()) {
    if (CoController* controller = target->GetComponent<CoController>()) {
      if (CoController::BaseState* state = controller->GetCurrentState()) state->HandleInput(pad);
      controller->HandleInput(pad);
    }
    return;
  }
  if (BaseState* state = CurrentInteractionState()) state->HandleInput(pad);
  HandleInput(pad);
}

// Both values must change together: a distance of 3 stores 9, which CanInteract compares without
// taking a square root.
void CoInteraction::SetInteractionDistance(f32 distance) {
  InteractionDistance = distance;
  m_interactionDistanceSquared = distance * distance;
}
