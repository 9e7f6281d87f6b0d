/*
 * Holds the steps that talking characters have in common: checking and silencing voices, testing
 * an interaction's state, ending one whose party has gone, and playing the pail-bash reaction. The
 * small lookups at the top accept a null entity and pass null on, so callers can chain them and
 * test once. PailBashReaction keeps its progress in its own fields. Enter resets them, Update runs
 * the hit and releases the player, and QueueIdle reports the end over two calls.
 */
#include "game/mission/talk/talk_support.h"

#include "anim/anim_enums.h"
#include "anim/move_direction.h"
#include "anim/resource/stance.h"
#include "camera/camera_shake_data.h"
#include "game/interaction/co_interaction.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "nav/co_controller.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"

namespace talk {
namespace {

CoVoice* VoiceOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoVoice>() : nullptr; }

Stance* CurrentStance(Entity* entity) {
  CoLocomotionAnimation* locomotion = entity != nullptr ? entity->GetComponent<CoLocomotionAnimation>() : nullptr;
  return locomotion != nullptr ? locomotion->GetCurrentStance() : nullptr;
}

CoControllerWispPlayer* PlayerController(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
}

// Null at any link (no controller, no machine, no current state) comes back as null, so Enter and
// Update need a single test before they use the state.
KW::State* ControllerState(CoControllerWispPlayer* controller) {
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  return machine != nullptr ? machine->GetCurrentState() : nullptr;
}

}  // namespace

bool VoicesAllowTalk(Entity* interactor, Entity* character) {
  CoVoice* theirs = VoiceOf(interactor);
  CoVoice* mine = VoiceOf(character);
  // A missing voice refuses the talk just as an important line does, so a character without
  // CoVoice cannot start a conversation through this check.
  return theirs != nullptr && mine != nullptr && !theirs->IsSayingImportantLine() && !mine->IsSayingImportantLine();
}

// The character is silenced first, then the interactor. StopTalking ends the current line, so its
// completion listeners are called from here.
void SilenceVoices(Entity* character, Entity* interactor) {
  if (CoVoice* voice = VoiceOf(character)) voice->StopTalking(true);
  if (CoVoice* voice = VoiceOf(interactor)) voice->StopTalking(true);
}

bool InteractorPailBash(Entity* interactor) {
  CoControllerWispPlayer* controller = PlayerController(interactor);
  return controller != nullptr && controller->pailBashInteraction;
}

bool InStateOf(const CoInteraction& interaction, const RTTIType* type) {
  StateMachine* machine = interaction.GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // IsA also accepts derived states. A machine that has not entered a state yet gives false, not
  // an error.
  return state != nullptr && IsA(state->GetType(), type);
}

bool PartyGone(CoInteraction& interaction) {
  Entity* owner = interaction.GetOwner();
  Entity* interactor = interaction.GetInteractor();
  // An entity queued for deletion still has a valid pointer, so null tests alone would let the
  // conversation run on for it.
  return owner == nullptr || owner->IsDeleteQueued() || interactor == nullptr || interactor->IsDeleteQueued();
}

void EndBrokenInteraction(CoInteraction& interaction, const char* idleState) {
  // The idle state is requested before the interaction stops, on both paths below.
  if (StateMachine* machine = interaction.GetStateMachine()) machine->SetState(Name::Intern(idleState));
  if (interaction.GetInteractor() != nullptr) {
    interaction.StopInteracting();
    return;
  }
  // With no interactor left, the ending is run by hand: the stop callback, the release, and the
  // clearing of controllerReleased, which PailBashReaction::Update may have set to true.
  interaction.OnStopInteracting(0);
  interaction.ReleaseInteractor();
  interaction.controllerReleased = false;
}

void PailBashReaction::Enter(CoInteraction& interaction) {
  // The struct is reused for later bashes, so the fields are reset before the early return below.
  // The hit is timed by these fields, so it still lands when there is no swing to play.
  timer = kHitDelay;
  hit = false;
  finished = false;
  Entity* interactor = interaction.GetInteractor();
  Stance* stance = CurrentStance(interactor);
  if (stance == nullptr || stance->RangedAttackAnims.IsEmpty()) return;
  // Element 0 exists because of the IsEmpty test above; its b member is the animation played as
  // the swing.
  const RsRef<AnimResource> swing = stance->RangedAttackAnims[0].b;
  KW::State* state = ControllerState(PlayerController(interactor));
  if (swing.IsValid() && state != nullptr)
    state->QueueAction(new PlayAnimAction(swing, Name::Intern("Root"), s32(kAP_Cinematic), nullptr));
}

void PailBashReaction::Update(CoInteraction& interaction, KW::State& state, f32 dt, const SoundCue& impactSound) {
  Entity* character = interaction.GetOwner();
  Entity* interactor = interaction.GetInteractor();
  timer -= dt;
  // The hit lands once, on the first update that takes the timer below zero. With dt 0.03 the 0.2
  // delay leaves 0.02 after six updates and -0.01 after the seventh, which is the one that hits.
  if (!hit && timer < 0.0f) {
    hit = true;
    Stance* stance = CurrentStance(character);
    // A character without a stance gets an invalid reference, so the flinch is skipped while the
    // rumble, the line and the sound still go ahead.
    const RsRef<AnimResource> flinch = stance != nullptr ? stance->FlinchAnims[1] : RsRef<AnimResource>();
    if (flinch.IsValid()) state.QueueAction(new PlayAnimAction(flinch, Name::Intern("Root"), s32(kAP_AIAnim), nullptr));
    RumbleData::Play(0.2f, 0.8f, 0.2f, 0.5f, interactor);
    if (CoVoice* voice = VoiceOf(character)) voice->SayDialogType(Name::Intern("DT_PailBash"));
    if (CoTransform* transform = character != nullptr ? character->GetComponent<CoTransform>() : nullptr) {
      PoolHandle sound;
      const s32 world = character->GetWorld() != nullptr ? s32(character->GetWorld()->GetWorldType()) : 0;
      PlaySoundEventAt(transform->GetWorldPosition(), impactSound, sound, world);
    }
  }
  // The player may move on as soon as its swing has ended, while the
  // character still reacts.
  CoControllerWispPlayer* controller = PlayerController(interactor);
  KW::State* controllerState = ControllerState(controller);
  // The controller must still be interacting with this very character; otherwise EndInteraction
  // would be called for a partner it no longer has. controllerReleased records that the player was
  // let go here.
  if (controller != nullptr && controller->GetInteractor() == character && character != nullptr &&
      controllerState != nullptr && !controllerState->HasActiveAction()) {
    controller->EndInteraction(character);
    interaction.controllerReleased = true;
  }
}

// Takes at least two calls after the hit. The first queues a wait for the interactor's player
// controller component, sets finished and returns false; the next returns true. Without an
// interactor nothing is queued, but the second call still ends the reaction. Before the hit it
// returns false and changes nothing.
bool PailBashReaction::QueueIdle(CoInteraction& interaction, KW::State& state) {
  if (!hit) return false;
  if (finished) return true;
  if (Entity* interactor = interaction.GetInteractor())
    state.QueueAction(new WaitForComponentAction(interactor, Name::Intern(CoControllerWispPlayer::kTypeName)));
  finished = true;
  return false;
}

}  // namespace talk
