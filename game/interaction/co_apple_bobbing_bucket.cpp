/*
 * Runs a timed game in which the player steps between slots and ducks for the apple in front.
 * OnStartInteracting places the player, changes stance, camera and costume and enters
 * PlayerBobbing; OnStopInteracting undoes this and returns to Idle. In the playing state,
 * HandleInput queues a move and shuts the pad, Update runs the clock, the catch and the HUD, and
 * PostUpdate opens the pad again when the move has ended. Time, scores and outcome flags are
 * shared with the script functions, which set them from outside. AddApple fills free slots, and
 * RemoveApple tells the listeners and empties the slot.
 */
#include "game/interaction/co_apple_bobbing_bucket.h"

#include <cmath>

#include "anim/anim_enums.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "camera/camera_settings.h"
#include "camera/game_camera_controller.h"
#include "core/math/mat4.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/apple_bobbed_listener.h"
#include "game/interaction/co_bobbing_apple.h"
#include "game/interaction/co_breadcrumb.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/play_anim_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/co_physics.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/lv_hud.h"

namespace {

constexpr f32 kStanceBlendTime = 0.1f;
constexpr f32 kAIAnimBlendOut = 0.1f;
// The apple goes onto the head this long after the duck, and is taken
// this long after that.
constexpr f32 kLiftDelay = 0.2f;
constexpr f32 kHoldTime = 0.5f;
// The stick has to pass this before a move is taken.
constexpr f32 kStickDeadZone = 0.2f;
// The HUD draws the game time as a dial of 1 to 360 degrees; the warning
// sound starts when it reaches this.
constexpr f32 kEndNearDial = 330.0f;
constexpr const char* kHudMovie = "UI/Flash/BobbingHUD/BobbingHUD";
constexpr const char* kHudMovieDLC = "UI/Flash/BobbingHUD_DLC/BobbingHUD_DLC";
constexpr const char* kTimerLoopSound = "SFX/Scripted/FallValley/BobbingTimerLoop";
constexpr const char* kEndNearSound = "SFX/Scripted/FallValley/BobbingTimerEndNear";

// The handle is handed back so that StopTimerSounds can end the sound later.
void PlaySound2D(const char* name, PoolHandle& out) {
  SoundCue cue;
  cue.Name = Name::Intern(name);
  PlaySoundEvent(cue, out);
}

// The handle may outlast its sound; it is resolved first so that an ended sound is left alone.
// That makes repeated calls harmless.
void StopIfLive(PoolHandle& handle) {
  if (SoundInstance::Resolve(handle) != nullptr) SoundInstance::Stop(SoundInstance::Resolve(handle), true);
}

// The camera is an entity of its own, reached through the player's controller; a missing link on
// the way gives null.
CoGameCameraController* PlayerGameCamera(Entity* player) {
  auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
  Entity* camera = controller != nullptr ? controller->GetGameCamera() : nullptr;
  return camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
}

// The player controller's current state, where the bobbing moves are
// queued.
KW::State* PlayerControllerState(Entity* player) {
  auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  return machine != nullptr ? machine->GetCurrentState() : nullptr;
}

// Null for an empty slot as well as for an entity without the apple component, so such an entity
// can fill a slot but never be caught.
CoBobbingApple* LiveApple(EntityRef& ref) {
  Entity* apple = ref.Get();
  return apple != nullptr ? apple->GetComponent<CoBobbingApple>() : nullptr;
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------------------------

Array<Attribute*>* AppleBobbingSlotInfo::GetAttributes() {
  // Only the four placement vectors are registered. The slot's apple reference and appleRotation,
  // which AddApple uses, are not in the list.
  return ClassAttributeList<AppleBobbingSlotInfo, RTTIObject>([](Array<Attribute*>& list) {
    using S = AppleBobbingSlotInfo;
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(S, AppleSlotPos), "AppleSlotPos");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(S, AppleSlotRotOffset), "AppleSlotRotOffset");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(S, PlayerSlotPos), "PlayerSlotPos");
    AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(S, PlayerSlotRotOffset), "PlayerSlotRotOffset");
  });
}

RTTIType* BobbingStartMessage::GetStaticType() {
  return StaticTypeRecord<BobbingStartMessage>(&Message::GetStaticType, &ClassFactory<BobbingStartMessage>,
                                               &Message::GetAttributes, kMEMTAG_Object);
}

// ---- States ---------------------------------------------------------------------------------------------------

class CoAppleBobbingBucket::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoAppleBobbingBucket::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  // A state's owner is the component, not the entity. The unchecked cast holds because OnAttached
  // adds these states to a CoAppleBobbingBucket.
  CoAppleBobbingBucket* Bucket() const { return static_cast<CoAppleBobbingBucket*>(GetOwner()); }
};

// Has no behaviour of its own. OnAttached and OnStopInteracting both select it, and IsBobbing is
// false while it is current.
class CoAppleBobbingBucket::Idle : public CoAppleBobbingBucket::BaseState {
public:
  static constexpr const char* kTypeName = "CoAppleBobbingBucket::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoAppleBobbingBucket::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

// One game, from taking the station to leaving it. It waits for countdownEnded, then repeats a
// cycle: pad open, move queued, pad shut until the move is over. A duck at a catchable apple also
// runs two timed phases, `catching` until the apple is lifted and `holding` until it is taken.
// Enter resets all the fields, so nothing carries over from an earlier game.
class CoAppleBobbingBucket::PlayerBobbing : public CoAppleBobbingBucket::BaseState {
public:
  static constexpr const char* kTypeName = "CoAppleBobbingBucket::PlayerBobbing";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PlayerBobbing, CoAppleBobbingBucket::BaseState>(); }
  PlayerBobbing() { Type = GetStaticType(); }

  void Enter() override {
    started = inputReady = catching = holding = false;
    catchTimer = holdTimer = 0.0f;
    held.Release();
    CoAppleBobbingBucket* bucket = Bucket();
    // Only the flags are reset. Time and scores keep their values, so a script may set them before
    // the game state is entered.
    bucket->countdownEnded = bucket->gameCompleted = bucket->gameWon = bucket->endNearPlayed = false;
    bucket->LoadHud();
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->Hide();
    if (FlashMovie* movie = bucket->hudMovie) {
      movie->activeRequested = true;
      Entity* owner = bucket->GetOwner();
      movie->SetVariableText("appleBucketName", owner != nullptr ? owner->GetName().Text() : "");
    }
  }

  void Exit() override {
    // Undoes Enter: the game's HUD goes and the player's HUD returns. An apple still held is let
    // go without a catch; when the game ends through OnStopInteracting, ClearApples has already
    // queued it for deletion.
    Bucket()->DestroyHud();
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->Show();
    held.Release();
  }

  void Update(f32 dt) override {
    CoAppleBobbingBucket* bucket = Bucket();
    // `started` latches, so the start message and the loop sound come once per game, even if the
    // script clears countdownEnded afterwards.
    if (!started && bucket->countdownEnded) {
      started = true;
      if (Entity* owner = bucket->GetOwner()) {
        // Sent from the station's entity to itself. The delivery deletes the message, so it must
        // not be used after SendMessage.
        Message* message = new BobbingStartMessage();
        message->SetSender(owner);
        SendMessage(&message, owner);
      }
      PlaySound2D(kTimerLoopSound, bucket->timerLoopSound);
    }
    if (started) {
      // A completed game freezes the clock. Running out of time does not complete the game here:
      // it only shuts the pad in HandleInput, and the flag is set from outside.
      if (bucket->gameCompleted)
        bucket->StopTimerSounds();
      else
        bucket->currentTime -= dt;
      // Held at 0 so the dial ends at 359 + 1 = 360 degrees and does not run past it.
      if (bucket->currentTime < 0.0f) bucket->currentTime = 0.0f;
      // A game of no length has no dial to run down.
      if (!bucket->endNearPlayed && bucket->maxTime != 0.0f &&
          (bucket->maxTime - bucket->currentTime) / bucket->maxTime * 359.0f + 1.0f >= kEndNearDial) {
        // The dial reaches 330 when 329/359 of the time, about 91.6%, has gone: in a 60 second
        // game after about 55 seconds, with 5 left. The flag keeps the sound from starting again
        // on the updates that follow.
        bucket->endNearPlayed = true;
        PlaySound2D(kEndNearSound, bucket->endNearSound);
      }
    }
    // The timer is tested before it grows, and the hold block below runs in the same update as the
    // lift. With steps of 0.25 s: the first update brings catchTimer to 0.25, the second lifts and
    // brings holdTimer to 0.25, the third to 0.5, and the fourth takes the apple.
    if (catching) {
      if (catchTimer >= kLiftDelay) {
        Lift();
        catching = false;
        // The hold begins even when Lift found no apple; Take then just ends it.
        holding = true;
        holdTimer = 0.0f;
        catchTimer = 0.0f;
      } else {
        catchTimer += dt;
      }
    }
    if (holding) {
      if (holdTimer >= kHoldTime) {
        Take();
      } else {
        holdTimer += dt;
      }
    }
    // Comes after the clock and the flags, so the movie shows this update's values. It also runs
    // before the start, so time and scores are visible during the countdown.
    bucket->PushHud();
  }

  // Opens the pad again once the player's controller has no action left, which is how the end of a
  // move is noticed. Before the start and after completion it does nothing, so the pad cannot open
  // then.
  void PostUpdate(f32) override {
    CoAppleBobbingBucket* bucket = Bucket();
    Entity* player = bucket->GetInteractor();
    KW::State* controllerState = PlayerControllerState(player);
    if (controllerState == nullptr || !started || controllerState->HasActiveAction() || bucket->gameCompleted)
      return;
    // Sets the player exactly on the current slot, whatever the move's animation did to the
    // position. The facing is left as it is.
    bucket->PlacePlayerAtSlot(player, false);
    inputReady = true;
  }

  void HandleInput(const VirtualGamepad& pad) override {
    CoAppleBobbingBucket* bucket = Bucket();
    // Start opens the pause menu only when no in-game menu is shown. During a cutscene the press
    // is swallowed.
    if (pad.WasJustPressed(BUTTON_Start)) {
      WispRules* rules = GetCurrentWispRules();
      if (rules != nullptr && rules->ingameGUI.GetShownState() == IngameGUI::kStateHidden) {
        if (CutsceneManager::IsCutscenePlaying()) return;
        rules->ingameGUI.requestedState = IngameGUI::kStatePause;
        FlashMovieManager* movies = FlashMovieManager::Get();
        // With no movie manager, or one that is not advancing, the requested state is applied
        // right here; otherwise the request is just left standing.
        if (movies == nullptr || !movies->IsAdvancing()) rules->ingameGUI.ApplyState();
        return;
      }
    }
    Entity* player = bucket->GetInteractor();
    KW::State* controllerState = PlayerControllerState(player);
    // Written as a negated comparison so that a NaN time is refused as well. A time of 0 shuts the
    // pad even before the game is marked completed.
    if (!(bucket->currentTime > 0.0f) || !inputReady || controllerState == nullptr) return;
    if (bucket->currentSlot >= bucket->SlotInfo.Count()) return;
    if (pad.WasJustPressed(BUTTON_A)) {
      // Starts from the miss animation, which stays when the slot is empty or its apple cannot be
      // caught now.
      RsRef<AnimResource> animation = bucket->GotNoAppleAnim;
      AppleBobbingSlotInfo& slot = bucket->SlotInfo[bucket->currentSlot];
      CoBobbingApple* apple = LiveApple(slot.apple);
      if (apple != nullptr && apple->IsCatchable()) {
        // Good and bad apples differ only in the animation. Both are later reported to the
        // listeners as caught, so a listener has to look at the apple itself to tell them apart.
        animation = apple->IsGoodApple ? bucket->GotAppleAnim : bucket->GotBadAppleAnim;
        catching = true;
        catchTimer = 0.0f;
      }
      Move(controllerState, animation);
      return;
    }
    const f32 x = pad.sticks[0].x;
    // Reached only when A was not pressed, so a duck wins over a step in the same input.
    if (std::fabs(x) <= kStickDeadZone) return;
    if (x < 0.0f) {
      // A push beyond the first slot queues no move and leaves the pad open; the last slot below
      // does the same.
      if (bucket->currentSlot == 0) return;
      Move(controllerState, bucket->ToLeftAnim);
      // The slot changes at once, while the player is set on it only after the move, in
      // PostUpdate.
      --bucket->currentSlot;
    } else {
      // With 5 slots, slot 3 gives 4 >= 5, false, and the step is taken; slot 4 gives 5 >= 5 and
      // the push is ignored.
      if (u32(bucket->currentSlot) + 1 >= bucket->SlotInfo.Count()) return;
      Move(controllerState, bucket->ToRightAnim);
      ++bucket->currentSlot;
    }
  }

  bool IsStarted() const { return started; }
  bool IsInputReady() const { return inputReady; }
  bool IsCatching() const { return catching; }
  bool IsHolding() const { return holding; }

  bool started = false;
  // True while the pad is open: PostUpdate sets it, Move clears it.
  bool inputReady = false;
  f32 catchTimer = 0.0f;
  bool catching = false;
  bool holding = false;
  f32 holdTimer = 0.0f;

private:
  // An unset animation queues nothing: an action with no clip would never
  // end and the pad would stay shut for the rest of the game.
  void Move(KW::State* controllerState, const RsRef<AnimResource>& animation) {
    if (animation.IsValid())
      controllerState->QueueAction(new PlayAnimAction(animation, Name::Intern("Root"), s32(kAP_Cinematic), nullptr));
    // Shut even when nothing was queued; PostUpdate then finds no active action and opens the pad
    // again.
    inputReady = false;
  }

  // The apple in front goes onto the player's head; the hold remembers it
  // (also when it cannot be hung on a joint).
  void Lift() {
    CoAppleBobbingBucket* bucket = Bucket();
    // Cleared before the checks, so an early return leaves an empty hold, which Take ends without
    // a catch.
    held.Release();
    Entity* player = bucket->GetInteractor();
    if (player == nullptr || bucket->currentSlot >= bucket->SlotInfo.Count()) return;
    Entity* appleEntity = bucket->SlotInfo[bucket->currentSlot].apple.Get();
    if (appleEntity == nullptr) return;
    // Assigned before the components are checked, so an apple that cannot be hung on the head is
    // still taken as caught.
    held.Assign(appleEntity);
    auto* transform = appleEntity->GetComponent<CoTransform>();
    auto* apple = appleEntity->GetComponent<CoBobbingApple>();
    auto* skeleton = player->GetComponent<CoSkeleton>();
    Skeleton* root = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
    if (transform == nullptr || apple == nullptr || root == nullptr) return;
    // The apple's offsets are relative to the joint, with the orientation given in degrees.
    Transform local;
    local.position = apple->AttachPosOffset;
    local.rotation = quat::FromEulerDegrees(
        Euler(apple->AttachOriOffset.x, apple->AttachOriOffset.y, apple->AttachOriOffset.z));
    root->AttachToJointByName(transform, Name::Intern("Head"), &local);
  }

  // Takes the held apple as caught. An apple that went meanwhile (it sank
  // on the head, or nothing was lifted) ends the hold without a catch: the
  // next apple spawned into the slot was never ducked for.
  void Take() {
    CoAppleBobbingBucket* bucket = Bucket();
    Entity* apple = held.Get();
    if (apple != nullptr) {
      // Taken off the head first, so the listeners see an apple that no longer hangs on the
      // player.
      if (auto* transform = apple->GetComponent<CoTransform>()) transform->SetParent(nullptr);
      bucket->RemoveApple(apple, true);
    }
    held.Release();
    holding = false;
    holdTimer = 0.0f;
  }

  // The apple between Lift and Take. It is kept apart from the slot's reference, so a new apple in
  // the slot cannot be mistaken for the lifted one.
  EntityRef held;
};

// ---- The station ----------------------------------------------------------------------------------------------

RTTIType* CoAppleBobbingBucket::GetStaticType() {
  return StaticTypeRecord<CoAppleBobbingBucket>(&CoInteraction::GetStaticType, &ClassFactory<CoAppleBobbingBucket>,
                                                &CoAppleBobbingBucket::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoAppleBobbingBucket::GetAttributes() {
  // Only the station's settings are registered. The clock, scores, flags, saved costume and
  // listeners are state of the running game and stay out of the list.
  return ClassAttributeList<CoAppleBobbingBucket, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoAppleBobbingBucket;
    AddReferenceAttribute<Array<AppleBobbingSlotInfo>>(list, KW_ATTRIBUTE_OFFSET(C, SlotInfo), "SlotInfo");
    AddReferenceAttribute<RsRef<Stance>>(list, KW_ATTRIBUTE_OFFSET(C, BobbingStance), "BobbingStance");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, GotAppleAnim), "GotAppleAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, GotBadAppleAnim), "GotBadAppleAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, GotNoAppleAnim), "GotNoAppleAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ToLeftAnim), "ToLeftAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ToRightAnim), "ToRightAnim");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ExitLocName), "ExitLocName");
    AddReferenceAttribute<RsRef<CameraSettings>>(list, KW_ATTRIBUTE_OFFSET(C, BobbingCamSettings),
                                                 "BobbingCamSettings");
  });
}

CoAppleBobbingBucket::CoAppleBobbingBucket() { Type = GetStaticType(); }

// The component may go in the middle of a game, so the movie and the sounds are ended here too.
// Freeing the list drops only the pointers; the listeners belong to others.
CoAppleBobbingBucket::~CoAppleBobbingBucket() {
  DestroyHud();
  StopTimerSounds();
  listeners.Free();
}

void CoAppleBobbingBucket::OnAttached() {
  // The states have to exist before SwitchTo can select one by its name.
  AddStateOnce<Idle>();
  AddStateOnce<PlayerBobbing>();
  SwitchTo(Idle::kTypeName);
}

// Selects a state by its class name, so `stateClass` has to be the kTypeName of a state added in
// OnAttached. Without a state machine nothing happens.
void CoAppleBobbingBucket::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

// The text belongs to the state's type record, so the caller must not free it. Null when there is
// no machine or no current state.
const char* CoAppleBobbingBucket::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : nullptr;
}

bool CoAppleBobbingBucket::IsBobbing() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // Compares for the exact type: a state derived from PlayerBobbing would not count.
  return state != nullptr && state->GetType() == PlayerBobbing::GetStaticType();
}

bool CoAppleBobbingBucket::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  // The current slot is one byte: more slots could not all be reached.
  if (SlotInfo.Count() > kMaxSlots) return false;
  return CoInteraction::CanInteract(who, distanceSquared, pailBash);
}

void CoAppleBobbingBucket::OnInteract() {
  // Repeats the limit from CanInteract, so a call that did not ask there first starts nothing
  // either.
  if (SlotInfo.Count() > kMaxSlots) return;
  StartInteracting();
}

// Slot points are given in the station's own space. The matrix is built from rotation and position
// alone, so a scale on the entity does not move the slots. Without a transform the point comes
// back unchanged.
vec3 CoAppleBobbingBucket::SlotToWorld(const vec3& point) {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return point;
  const mat4 world = mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition());
  return mat4::TransformPoint3(world, point);
}

// Moves the player through the physics component; without one, or with a slot index out of range,
// nothing happens. `face` is set on entry only, as later calls correct just the position.
void CoAppleBobbingBucket::PlacePlayerAtSlot(Entity* player, bool face) {
  CoPhysics* physics = player != nullptr ? player->GetComponent<CoPhysics>() : nullptr;
  if (physics == nullptr || currentSlot >= SlotInfo.Count()) return;
  const AppleBobbingSlotInfo& slot = SlotInfo[currentSlot];
  physics->SetWorldPosition(SlotToWorld(slot.PlayerSlotPos));
  if (!face) return;
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  const Euler angles = quat::ToEulerDegrees(transform != nullptr ? transform->GetWorldRotation() : quat::Identity());
  const vec3& offset = slot.PlayerSlotRotOffset;
  const mat4 m = mat4::FromEulerDegrees(Euler(offset.x, offset.y, offset.z));
  // The angles as a row vector times the offset's rotation.
  const Euler facing(angles.x * m.m[0][0] + angles.y * m.m[1][0] + angles.z * m.m[2][0],
                     angles.x * m.m[0][1] + angles.y * m.m[1][1] + angles.z * m.m[2][1],
                     angles.x * m.m[0][2] + angles.y * m.m[1][2] + angles.z * m.m[2][2]);
  // With a PlayerSlotRotOffset of (0, 0, 0) the matrix is the identity, and the player gets the
  // station's own angles.
  physics->SetWorldRotation(quat::FromEulerDegrees(facing));
}

void CoAppleBobbingBucket::OnStartInteracting() {
  // Five slots start in the middle, index 2 of 0 to 4; other counts start at the first slot. It
  // has to be set before the player is placed, since PlacePlayerAtSlot reads it.
  currentSlot = SlotInfo.Count() == 5 ? 2 : 0;
  Entity* player = GetInteractor();
  if (player == nullptr) return;
  PlacePlayerAtSlot(player, true);
  auto* locomotion = player->GetComponent<CoLocomotionCharacter>();
  if (locomotion != nullptr && BobbingStance.IsValid())
    locomotion->SetOverrideStance(GetStance(BobbingStance), kStanceBlendTime);
  if (CoGameCameraController* camera = PlayerGameCamera(player)) {
    cameraProfileHandle = CoGameCameraController::ActivateProfile(GetCameraSettings(BobbingCamSettings), camera,
                                                                  kCP_Deployed, player, false);
    // -1 means no profile was activated. OnStopInteracting tests the same value to know whether
    // there is one to give back.
    if (cameraProfileHandle != -1) {
      CoGameCameraController::SetProfileTarget(camera, &cameraProfileHandle, GetOwner());
      camera->SnapToIdeal();
    }
  }
  if (auto* animation = player->GetComponent<CoLocomotionAnimation>()) animation->InterruptIdle();
  if (auto* inventory = player->GetComponent<CoInventory>()) {
    // Remembered before the costume is taken off by the empty name below; the other order would
    // save the empty name.
    savedZuzirez = inventory->GetEquippedZuzirezAlias();
    inventory->EquipZuzirez(Name());
  }
  // A station without slots stays in Idle, although the player has already been set up for it.
  if (SlotInfo.Count() > 0) SwitchTo(PlayerBobbing::kTypeName);
}

void CoAppleBobbingBucket::OnStopInteracting(s32) {
  // Runs before the player is looked up, so the apples go even when there is no interactor left.
  ClearApples();
  if (Entity* player = GetInteractor()) {
    StopTimerSounds();
    // The exit is optional: with no name, or no entity by that name, the player stays where the
    // game ended.
    if (!ExitLocName.IsEmpty()) {
      SimulationManager* simulation = SimulationManager::Get();
      Entity* exit = simulation != nullptr ? simulation->FindEntityByName(ExitLocName) : nullptr;
      if (exit != nullptr) {
        auto* to = player->GetComponent<CoTransform>();
        auto* from = exit->GetComponent<CoTransform>();
        if (to != nullptr && from != nullptr) to->SetWorldTransform(from->GetWorldPosition(), from->GetWorldRotation());
        if (auto* crumbs = player->GetComponent<CoBreadcrumb>()) crumbs->Reset();
      }
    }
    // A null stance takes back the override set in OnStartInteracting.
    if (auto* locomotion = player->GetComponent<CoLocomotionCharacter>())
      locomotion->SetOverrideStance(nullptr, kStanceBlendTime);
    if (auto* skeleton = player->GetComponent<CoSkeleton>()) {
      BlendStack* stack = skeleton->GetRootSkeleton();
      // The layer index is valid only when the count is above it; a shorter stack has no such
      // layer to stop.
      if (stack != nullptr && stack->GetLayerCount() > s32(kAP_AIAnim))
        stack->GetLayer(s32(kAP_AIAnim))->StopAll(kAIAnimBlendOut);
    }
    if (cameraProfileHandle != -1) {
      if (CoGameCameraController* camera = PlayerGameCamera(player)) {
        CoGameCameraController::DeactivateProfile(camera, &cameraProfileHandle);
        camera->SnapToIdeal();
      }
    }
    if (auto* animation = player->GetComponent<CoLocomotionAnimation>()) animation->InterruptIdle();
    // An empty name means nothing was worn at the start, so there is nothing to put back on.
    if (!savedZuzirez.IsEmpty())
      if (auto* inventory = player->GetComponent<CoInventory>()) inventory->EquipZuzirez(savedZuzirez);
  }
  // Done last: leaving PlayerBobbing runs its Exit, which removes the game's HUD and shows the
  // player's again.
  SwitchTo(Idle::kTypeName);
}

// Spawns an apple into a randomly chosen free slot. False means nothing was created: there was no
// free slot, no prototype, or the entity could not be made.
bool CoAppleBobbingBucket::AddApple(RTTIPrototype* prototype, Domain* domain, f32 floatingTime) {
  Array<u32> free;
  for (u32 i = 0; i < SlotInfo.Count(); ++i)
    if (SlotInfo[i].apple.Get() == nullptr) free.PushBack(i);
  // Also protects the remainder below, which is undefined for a count of 0.
  if (free.Count() == 0 || prototype == nullptr) return false;
  // Picks from the list of free indices, not from all slots. With slots 1, 3 and 4 free and a
  // random value of 7, 7 % 3 = 1 gives slot 3.
  const u32 pick = free[GetRandom().Next() % free.Count()];
  AppleBobbingSlotInfo& slot = SlotInfo[pick];
  Entity* apple = CreateEntityFromPrototype(nullptr, prototype, domain, true, SlotToWorld(slot.AppleSlotPos),
                                            slot.appleRotation);
  if (apple == nullptr) return false;
  slot.apple.Assign(apple);
  if (auto* bobbing = apple->GetComponent<CoBobbingApple>()) {
    // Bucket and floating time are set before Start, so the apple has both when it begins.
    bobbing->SetBucket(GetOwner());
    if (floatingTime > 0.0f) bobbing->FloatingTime = floatingTime;
    bobbing->Start();
  }
  // Also true for an entity without CoBobbingApple: it takes up the slot but gets no bucket and is
  // not started.
  return true;
}

// Handles both ends of an apple, caught or sunk. An apple that is in no slot is ignored, so
// removing the same one twice reports it once.
void CoAppleBobbingBucket::RemoveApple(Entity* apple, bool caught) {
  if (apple == nullptr) return;
  const EntityRef wanted = EntityRef::FromEntity(apple);
  for (AppleBobbingSlotInfo& slot : SlotInfo) {
    if (slot.apple != wanted) continue;
    // A listener may remove itself from within the call (and a mission
    // asks for the next apple from there): the count is read again after
    // every call.
    for (u32 i = 0; i < listeners.Count(); ++i) listeners[i]->OnAppleBobbed(apple, caught);
    // Queued only after the listeners have run, so they get a live entity. Until the release below
    // the slot counts as taken, and an apple added from within a listener goes to another slot.
    apple->QueueDelete();
    slot.apple.Release();
    return;
  }
}

// Ends the apples without telling the listeners, since they were neither caught nor sunk. The
// slots keep their references here.
void CoAppleBobbingBucket::ClearApples() {
  for (AppleBobbingSlotInfo& slot : SlotInfo)
    if (Entity* apple = slot.apple.Get()) apple->QueueDelete();
}

// Called on every update of a completed game, so it has to be harmless when the sounds have
// already ended.
void CoAppleBobbingBucket::StopTimerSounds() {
  StopIfLive(timerLoopSound);
  StopIfLive(endNearSound);
}

// Keeps a bare pointer, so a listener must be removed before it is destroyed. Duplicates are not
// filtered: one added twice is told twice.
void CoAppleBobbingBucket::AddListener(AppleBobbedListener* listener) {
  if (listener != nullptr) listeners.PushBack(listener);
}

void CoAppleBobbingBucket::RemoveListener(AppleBobbedListener* listener) {
  for (u32 i = 0; i < listeners.Count(); ++i)
    if (listeners[i] == listener) {
      // Takes out the first match only, so a listener added twice needs two calls.
      listeners.RemoveAt(i);
      return;
    }
}

void CoAppleBobbingBucket::LoadHud() {
  // PushHud calls this on every update, so a load that failed is tried again and a movie already
  // there is kept.
  if (hudMovie != nullptr) return;
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr) return;
  WispRules* rules = GetCurrentWispRules();
  FlashMovie* movie = movies->LoadMovie(rules != nullptr && rules->IsDLCGame ? kHudMovieDLC : kHudMovie, 3, 1);
  // Centred at its own size, over the scene.
  movie = movies->AddMovie(movie, 1);
  if (movie == nullptr) return;
  movie->layer = 0;
  movie->SetTransparentBackground(true);
  // The movie is advanced once, by a thirtieth of a second, before hudMovie is set and the first
  // variables can reach it.
  movies->AdvanceMovie(movie, 1.0f / 30.0f);
  // Left inactive after loading; Enter and PushHud ask for it when it is to be shown.
  movie->activeRequested = false;
  hudMovie = movie;
}

// Sends every value on each call without tracking changes, so whatever a script sets shows up with
// the next update. Scores and times fit into f64 exactly.
void CoAppleBobbingBucket::PushHud() {
  LoadHud();
  FlashMovie* movie = hudMovie;
  if (movie == nullptr) return;
  movie->activeRequested = true;
  movie->SetVariableNumber("currentScore", f64(currentScore));
  movie->SetVariableNumber("targetScore", f64(targetScore));
  movie->SetVariableNumber("currentTime", f64(currentTime));
  movie->SetVariableNumber("maxTime", f64(maxTime));
  movie->SetVariableBool("gameCompleted", gameCompleted);
  movie->SetVariableBool("gameWon", gameWon);
}

void CoAppleBobbingBucket::DestroyHud() {
  FlashMovie* movie = hudMovie;
  // Cleared before the checks, so no return path leaves an old pointer behind. The destructor can
  // then call this again after Exit without effect.
  hudMovie = nullptr;
  FlashMovieManager* movies = FlashMovieManager::Get();
  // Without its manager the movie went with it: only a movie the manager
  // still holds is touched.
  if (movie == nullptr || movies == nullptr) return;
  // Which of the two movies was loaded is not remembered, so both names are looked up. The pointer
  // is only compared here and is used after the manager is known to hold it.
  if (movies->FindMovie(Name::Intern(kHudMovie)) != movie && movies->FindMovie(Name::Intern(kHudMovieDLC)) != movie)
    return;
  movie->activeRequested = false;
  movies->RemoveMovie(&movie, true);
}
