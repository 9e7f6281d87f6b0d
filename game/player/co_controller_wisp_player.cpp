/*
 * Turns gamepad input into the player's movement, interactions, pail swings, costume powers and
 * notebook or pause requests through a set of named states. Moving is the state the controller
 * starts in and comes back to; interactions, the costume chooser and the lure and eye powers each
 * have their own. The states work on flags kept in the controller, above all costumePowerActive,
 * powerStanceApplied and powerCooldown, which tie a power, its stance and the wait before the next
 * stance together. Several world searches share the scratch list m_worldComponents, so one search
 * must be finished with before another starts. Teleport depends on the order of its steps.
 */
#include "game/player/co_controller_wisp_player.h"

#include <algorithm>
#include <cmath>

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "app/input/input_config.h"
#include "app/input/input_mapping.h"
#include "app/input/virtual_gamepad.h"
#include "app/script/script_marshalling.h"
#include "audio/sound_service.h"
#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "core/math/scalar.h"
#include "effects/effect_instance.h"
#include "effects/effect_ref.h"
#include "effects/play_effect.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_monster_encounter.h"
#include "game/interaction/co_ability_target.h"
#include "game/interaction/co_breadcrumb.h"
#include "game/interaction/co_camera_interest.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_zipline.h"
#include "game/interaction/co_zuzirez_power_required_volume.h"
#include "physics/region_listener.h"
#include "game/mission/voice/co_voice.h"
#include "game/player/co_controller_ai.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/play_anim_action.h"
#include "nav/co_navigation.h"
#include "object/entity/co_transform.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/input_gateway_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/sleep_action.h"
#include "object/values/reference_value_kinds.h"
#include "physics/character/co_physics_character.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "render/scene/scene_graph.h"
#include "ui/flash/flash_movie_manager.h"
#include "game/player/lv_hud_game_link.h"
#include "ui/screens/ingame_gui.h"
#include "ui/lv_hud.h"

namespace {

// EyeAbility::Enter blends the game camera to this value and its Exit blends back to the camera's
// own baseFieldOfView, so the zoom leaves no setting behind that has to be restored from a saved
// copy.
constexpr f32 kEyeZoomFieldOfView = 33.0f;
// The lure reaches creatures within 50 units (squared).
constexpr f32 kLureRangeSquared = 2500.0f;
// The collision layer of a lured creature while it is held.
constexpr s32 kLuredLayer = 15;
// The collision layer restored when nothing was saved.
constexpr s32 kDefaultSavedLayer = 21;
// The blend-stack priority of the pail swing and of the power stance's
// start and end animations.
constexpr s32 kPailSwingPriority = 7;
// The blend-stack priority of the eye power's animation.
constexpr s32 kEyeAnimPriority = 17;
// Root motion of the stance and eye clips: translation and rotation.
constexpr u32 kStanceClipRootMotion = 3;

// The joint the power and swing clips play on.
const Name& RootJoint() {
  static const Name root = Name::Intern("Root", kNAME_Static);
  return root;
}

// An entity queued for deletion still exists until the next flush but counts as gone here, so
// nothing new is started on it.
bool IsLiveEntity(Entity* entity) { return entity != nullptr && !entity->IsDeleteQueued(); }

// The fixed pad button and the mapped button both count. A negative fixedButton leaves only the
// mapping, and null controls leave only the fixed button, so an unresolved controls resource reads
// as not pressed.
bool Pressed(const VirtualGamepad& pad, const ControllerConfig* controls, s32 action, s32 fixedButton) {
  if (fixedButton >= 0 && pad.WasJustPressed(fixedButton)) return true;
  return controls != nullptr && pad.WasJustPressed(s32(controls->ButtonInputs[action]));
}

bool Held(const VirtualGamepad& pad, const ControllerConfig* controls, s32 action, s32 fixedButton) {
  if (fixedButton >= 0 && pad.IsHeld(fixedButton)) return true;
  return controls != nullptr && pad.IsHeld(s32(controls->ButtonInputs[action]));
}

// An entity without a transform answers the world origin, just like one that really stands there.
// A caller that must tell the two apart has to look for the transform itself, as
// FindInteractionTarget does.
vec3 WorldPosition(Entity* entity) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
}

// Every component of that class in the game world of the entity.
void ComponentsOfWorld(Entity* entity, RTTIType* type, Array<Component*>& out) {
  // Emptied before the world is looked up, so that a null entity or world leaves an empty list and
  // not the results of the previous search.
  out.SetCount(0);
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  if (world != nullptr) world->GetComponentsOfType(type, out);
}

// The owner's equipped costume alias (empty without an inventory).
Name EquippedAlias(Entity* owner) {
  CoInventory* inventory = owner != nullptr ? owner->GetComponent<CoInventory>() : nullptr;
  return inventory != nullptr ? inventory->GetEquippedZuzirezAlias() : Name();
}

u32 CompanionCount(WispRules* rules) { return rules != nullptr ? rules->Companions.Count() : 0; }

// The pause request of the base and interaction input: true when it took
// the tick's input (whether or not a cutscene let it through).
bool HandlePause(const VirtualGamepad& pad, bool checkChooser) {
  if (!pad.WasJustPressed(CoControllerWispPlayer::kPadPause) && !pad.WasJustPressed(CoControllerWispPlayer::kPadPauseAlt))
    return false;
  WispRules* rules = GetCurrentWispRules();
  // Pause opens only over a hidden in-game GUI. With another screen up, false lets the press go on
  // to the rest of the input.
  if (rules == nullptr || rules->ingameGUI.GetShownState() != IngameGUI::kStateHidden) return false;
  // A costume-change press in the same tick wins over pause.
  if (pad.WasJustPressed(CoControllerWispPlayer::kPadChangeZuzirez)) return false;
  if (checkChooser) {
    LVHUD* hud = GetLocalPlayerHUD();
    if (hud != nullptr && hud->zuzirezChooserVisible) return false;
  }
  // During a cutscene the press is used up without opening the menu; true still stops BaseInput
  // and Interacting from passing the pad on.
  if (CutsceneManager::IsCutscenePlaying()) return true;
  RequestIngameGUIState(rules->ingameGUI, IngameGUI::kStatePause);
  return true;
}

// The blend stack of the entity's root skeleton, or null.
BlendStack* RootStack(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

// Plays a clip on the entity's root stack outside any action: the stack
// owns the node and ends it by itself (a looping one by a later stop).
void AddStackNode(Entity* entity, s32 priority, const RsRef<AnimResource>& clip, bool looping, const Name& joint,
                  f32 blendIn, f32 initialWeight) {
  // A null stack or an invalid clip drops the request before the node is allocated, so no node is
  // left without an owner.
  BlendStack* stack = RootStack(entity);
  if (stack == nullptr || !clip.IsValid()) return;
  stack->AddNode(priority, new BlendNode_Control(clip, looping, joint, kStanceClipRootMotion), blendIn, 0.1f,
                 initialWeight);
}

s32 WorldIdOf(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : 0;
}

void SendToEntity(Message* message, Entity* subject, Entity* target) {
  if (message == nullptr || target == nullptr) return;
  message->SetSender(subject);
  SendMessage(&message, target);
}

}  // namespace

// --- States ------------------------------------------------------------------------

class CoControllerWispPlayer::BaseState : public CoController::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoController::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  bool AllowsMovement() override { return false; }
  // Runs after the state's queued actions when none is still running.
  virtual void UpdateWhenIdle(f32 dt) { (void)dt; }
  void PostUpdate(f32 dt) override {
    // Idle work waits for queued actions. This is how the eye power times its end, how a pail
    // swing blocks the next one, and why the lure does not search while a swing is playing.
    if (!HasActiveAction()) UpdateWhenIdle(dt);
  }

protected:
  // The cast is unchecked, so these states may be added only to a CoControllerWispPlayer, as
  // OnAttached does.
  CoControllerWispPlayer* Controller() const { return static_cast<CoControllerWispPlayer*>(GetOwner()); }
  Entity* Player() const { return GetOwner() != nullptr ? GetOwner()->GetOwner() : nullptr; }
  // Pause, camera, listeners, notebook.
  void BaseInput(const VirtualGamepad& pad);
  void SwitchTo(const char* state) {
    // States are found by name: the string has to be the kTypeName of a state that OnAttached
    // added.
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(state));
  }
};

// The state used during cutscenes. The base input still runs, so the camera, the listeners and the
// pause check go on, while AllowsMovement stays false and no interaction, swing or power can
// start.
class CoControllerWispPlayer::DoNothing : public CoControllerWispPlayer::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::DoNothing";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<DoNothing, CoControllerWispPlayer::BaseState>(); }
  DoNothing() { Type = GetStaticType(); }
  void HandleInput(const VirtualGamepad& pad) override { BaseInput(pad); }
};

// The normal state and the base of both power states. LureAbility and EyeAbility inherit its
// Update, so the interaction target, the prompt and the power stance are kept up during a power
// too, but they replace Enter and Exit and must do the stance work there themselves.
class CoControllerWispPlayer::Moving : public CoControllerWispPlayer::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::Moving";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Moving, CoControllerWispPlayer::BaseState>(); }
  Moving() { Type = GetStaticType(); }
  void Enter() override {
    swinging = false;
    Controller()->ApplyPowerStance();
  }
  // Takes the stance off without its end animation but leaves costumePowerActive alone, so the
  // power can go on in the next state, which puts the stance back once the cooldown has run out.
  void Exit() override { Controller()->RemovePowerStance(false); }
  void Update(f32) override {
    Controller()->UpdateInteractionTarget(false, true);
    // Asked again on each update because the request made when the power starts can be refused by
    // the cooldown. Once the stance is on, the call returns at its first test.
    Controller()->ApplyPowerStance();
  }
  // Reached only when the queued swing has finished, or at once when SwingPail queued nothing.
  void UpdateWhenIdle(f32) override { swinging = false; }
  void HandleInput(const VirtualGamepad& pad) override { MovingInput(pad); }
  bool AllowsMovement() override { return Controller()->movementAllowed; }

  bool swinging = false;

protected:
  // Shared with LureAbility, so that the player can walk, interact and swing while luring.
  void MovingInput(const VirtualGamepad& pad);

private:
  // The swing of the stance being played, on walkable ground only.
  void SwingPail();
};

// The state held during an interaction. BeginInteraction locks the state machine in it, and
// EndInteraction or Teleport unlocks the machine before leaving.
class CoControllerWispPlayer::Interacting : public CoControllerWispPlayer::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::Interacting";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Interacting, CoControllerWispPlayer::BaseState>(); }
  Interacting() { Type = GetStaticType(); }
  void Exit() override { Controller()->pailBashInteraction = false; }
  void HandleInput(const VirtualGamepad& pad) override {
    // Battle input goes first, here and in MovingInput, so a tick that the battle takes cannot
    // also open the pause menu.
    if (HandleBattleInput(pad)) return;
    if (HandlePause(pad, false)) return;
    CoControllerWispPlayer* controller = Controller();
    if (Entity* interactor = controller->GetInteractor())
      if (CoInteraction* interaction = interactor->GetComponent<CoInteraction>()) interaction->ForwardInput(pad);
    // The walk goes over a copy because a listener may add or remove listeners while it is called.
    // One removed during the walk is still called this tick, so it has to stay alive until the
    // walk is over.
    Array<PlayerInputListener*> listeners(controller->m_listeners);
    for (PlayerInputListener* listener : listeners) listener->HandlePlayerInput(pad);
  }
};

// The costume chooser. It hides the companions and shows the chooser on the HUD for as long as it
// is the current state; Exit undoes both on every way out, whether the player closed it, a battle
// began or the companions changed.
class CoControllerWispPlayer::ZuzirezChange : public CoControllerWispPlayer::BaseState {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::ZuzirezChange";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<ZuzirezChange, CoControllerWispPlayer::BaseState>(); }
  ZuzirezChange() { Type = GetStaticType(); }

  void Enter() override {
    WispRules* rules = GetCurrentWispRules();
    // Remembered so that Update can notice a companion joining or leaving, after which the hidden
    // list would no longer match the companions. A count above zero also proves that rules is not
    // null in the loop below.
    companionCount = s32(CompanionCount(rules));
    hidden.SetCount(0);
    // Entry 0 is the player. The hide loop starts at 1, so only companions are hidden, while Exit
    // sends the unhide message to each live entry, the player included.
    hidden.PushBack(EntityRef());
    hidden.Back().Assign(Player());
    for (s32 i = 0; i < companionCount; ++i) {
      hidden.PushBack(EntityRef());
      hidden.Back().Assign(rules->GetCompanion(u32(i)));
    }
    for (u32 i = 1; i < hidden.Count(); ++i)
      if (Entity* entity = hidden[i].Get()) SendToEntity(new HideMessage(), Player(), entity);
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->zuzirezChooserVisible = true;
    SetMonstersPassive(false);
  }
  void Exit() override {
    // The entries are references, so an entity deleted while the chooser was open resolves to null
    // and is passed over, as is one already queued for deletion.
    for (EntityRef& entry : hidden)
      if (Entity* entity = entry.Get(); IsLiveEntity(entity)) SendToEntity(new UnhideMessage(), Player(), entity);
    hidden.SetCount(0);
    if (LVHUD* hud = GetLocalPlayerHUD()) hud->zuzirezChooserVisible = false;
    RestoreMonstersIdle();
  }
  void Update(f32) override {
    if (s32(CompanionCount(GetCurrentWispRules())) != companionCount) SwitchTo(Moving::kTypeName);
  }
  void HandleInput(const VirtualGamepad& pad) override {
    // A battle closes the chooser without a ChangedZuzirezMessage; only a normal close below sends
    // it.
    if (IsBattleActive()) {
      SwitchTo(Moving::kTypeName);
      return;
    }
    const ControllerConfig* controls = Controller()->GetControls();
    LVHUD* hud = GetLocalPlayerHUD();
    const bool closeRequested = hud != nullptr && hud->zuzirezChooserExitRequested;
    const bool pressed = Pressed(pad, controls, kBI_ChangeZuzirez, kPadChangeZuzirez);
    const bool held = Held(pad, controls, kBI_ChangeZuzirez, kPadChangeZuzirez);
    const bool keyboard = !IsGamepadMode();
    // With a gamepad the chooser stays open while the button is held: on release, pressed, held
    // and keyboard are all false, so it closes. With a keyboard, letting go changes nothing and a
    // second press closes it. An exit request from the HUD closes it in both modes.
    if (!pressed && !closeRequested && (held || keyboard)) return;
    // Cleared here because the flag lives in the HUD and would otherwise close the chooser as soon
    // as it was opened again.
    if (hud != nullptr) hud->zuzirezChooserExitRequested = false;
    SendToEntity(new ChangedZuzirezMessage(), Player(), Player());
    SwitchTo(Moving::kTypeName);
  }

  InlineArray<EntityRef, 4> hidden;
  s32 companionCount = 0;
};

// The lure power: while the button is held, the nearest creature that answers to the equipped
// costume is bound to the player's group. The search and the upkeep of the bond are in
// UpdateWhenIdle, and Exit lets the creature go.
class CoControllerWispPlayer::LureAbility : public CoControllerWispPlayer::Moving {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::LureAbility";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<LureAbility, CoControllerWispPlayer::Moving>(); }
  LureAbility() { Type = GetStaticType(); }

  void Enter() override {
    swinging = false;
    Controller()->ApplyPowerStance();
    // The state object is used again for each lure, so what the last one left behind is cleared
    // before the first idle update.
    target.Release();
    savedCollisionBits = kDefaultSavedLayer;
    luredMessageSent = false;
  }
  void Exit() override;
  void HandleInput(const VirtualGamepad& pad) override {
    CoControllerWispPlayer* controller = Controller();
    const ControllerConfig* controls = controller->GetControls();
    if (controls == nullptr) return;
    // The button may be let go without ending the lure while a CoZuzirezPowerRequiredVolume still
    // needs it. MovingInput cannot end the power itself from here: its own test needs the button
    // released and CanEndZuzirezPower true, and that case goes to SwitchTo below, whose Exit ends
    // the power.
    if (Held(pad, controls, kBI_ZuzirezPower, kPadZuzirezPower) || !controller->CanEndZuzirezPower()) {
      MovingInput(pad);
      return;
    }
    SwitchTo(Moving::kTypeName);
  }
  void UpdateWhenIdle(f32 dt) override;

  EntityRef target;
  bool luredMessageSent = false;
  s32 savedCollisionBits = kDefaultSavedLayer;
};

// The eye power: a timed zoom during which the player stands still. Enter starts the zoom, the
// looping animation and the effects, a queued sleep measures the time, and Exit takes everything
// down again, however the state is left.
class CoControllerWispPlayer::EyeAbility : public CoControllerWispPlayer::Moving {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer::EyeAbility";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<EyeAbility, CoControllerWispPlayer::Moving>(); }
  EyeAbility() { Type = GetStaticType(); }

  void Enter() override {
    swinging = false;
    CoControllerWispPlayer* controller = Controller();
    controller->ApplyPowerStance();
    if (CoGameCameraController* camera = GameCamera())
      CoGameCameraController::SetFieldOfView(camera, kEyeZoomFieldOfView, controller->EyeAbilityTransitionToZoomTime);
    // The sleep is the state's timer, covering the blend in and the time at full zoom: 0.5 for the
    // transition and 3 for the zoom make 3.5. When it ends, UpdateWhenIdle switches back to
    // Moving.
    QueueAction(new SleepAction(controller->EyeAbilityTransitionToZoomTime + controller->EyeAbilityZoomTime));
    Entity* player = Player();
    if (controller->VessaEyeAnim.IsValid())
      AddStackNode(player, kEyeAnimPriority, controller->VessaEyeAnim, true, RootJoint(), 0.1f, -1.0f);
    const s32 worldId = WorldIdOf(player);
    if (controller->VessaEyeEffect.IsValid()) {
      CoTransform* transform = player->GetComponent<CoTransform>();
      PlayEffectOnEntity(player, worldId, playerEffect, controller->VessaEyeEffect, WorldPosition(player),
                         transform != nullptr ? transform->GetWorldRotation() : quat::Identity());
    }
    if (controller->CameraEyeEffect.IsValid()) {
      CameraManager* cameras = CameraManager::Get();
      Entity* camera = cameras != nullptr ? cameras->GetViewerCamera(player) : nullptr;
      CoTransform* transform = camera != nullptr ? camera->GetComponent<CoTransform>() : nullptr;
      if (transform != nullptr)
        PlayEffectOnEntity(camera, worldId, cameraEffect, controller->CameraEyeEffect, transform->GetWorldPosition(),
                           transform->GetWorldRotation());
    }
  }
  void Exit() override {
    CoControllerWispPlayer* controller = Controller();
    // The animation loops and was added straight to the blend stack, outside the action queue, so
    // it goes on until its layer is stopped here.
    if (controller->VessaEyeAnim.IsValid())
      if (BlendStack* stack = RootStack(Player()))
        if (BlendLayer* layer = stack->GetLayer(kEyeAnimPriority)) layer->StopAll(0.2f);
    EffectHandle::Stop(playerEffect, false);
    EffectHandle::Stop(cameraEffect, false);
    // The handles are reset so that a later pass through this state, in which an effect may not
    // start, does not stop an old one.
    playerEffect = PoolHandle();
    cameraEffect = PoolHandle();
    if (CoGameCameraController* camera = GameCamera())
      CoGameCameraController::SetFieldOfView(camera, camera->baseFieldOfView, controller->EyeAbilityTransitionToZoomTime);
    // costumePowerActive is still set at this point. MovingInput ends the power once the button is
    // up and no volume holds it.
    controller->RemovePowerStance(false);
  }
  // The pad is ignored on purpose while the zoom lasts: no pause, battle, camera or listener input
  // is handled, and the move is set to zero on each call.
  void HandleInput(const VirtualGamepad&) override {
    if (Controller()->GetControls() != nullptr) Controller()->SetMoveInput(vec3(0, 0, 0));
  }
  void UpdateWhenIdle(f32) override {
    swinging = false;
    SwitchTo(Moving::kTypeName);
  }

  PoolHandle playerEffect;
  PoolHandle cameraEffect;

private:
  CoGameCameraController* GameCamera() {
    Entity* camera = Controller()->GetGameCamera();
    return camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  }
};

// The input that the moving and cutscene states have in common. A pause press ends it before the
// camera and the listeners see the pad; those two work without a controls resource, while the
// notebook needs one.
void CoControllerWispPlayer::BaseState::BaseInput(const VirtualGamepad& pad) {
  if (HandlePause(pad, true)) return;
  CoControllerWispPlayer* controller = Controller();
  Entity* camera = controller->GetGameCamera();
  if (auto* cameraController = camera != nullptr ? camera->GetComponent<CoCameraController>() : nullptr)
    cameraController->HandleGamepad(&pad);
  // A copy, for the same reason as in Interacting: listeners may change the list while it is
  // walked.
  Array<PlayerInputListener*> listeners(controller->m_listeners);
  for (PlayerInputListener* listener : listeners) listener->HandlePlayerInput(pad);
  const ControllerConfig* controls = controller->GetControls();
  if (controls == nullptr) return;
  if (!Pressed(pad, controls, kBI_Journal, kPadJournal) || !controller->notebookAllowed) return;
  CameraManager* cameras = CameraManager::Get();
  // No notebook while the camera manager overrides the player's view.
  if (cameras != nullptr && cameras->GetOverrideFlag()) return;
  if (WispRules* rules = GetCurrentWispRules()) RequestIngameGUIState(rules->ingameGUI, IngameGUI::kStateNotebook);
  PoolHandle sound;
  PlaySoundEvent(controller->notebookSound, sound);
}

// The order settles which action wins when several buttons go down in one tick: battle, then the
// chooser, then the powers, then interaction, then the pail. Each step that takes the tick
// returns, except that starting or ending a power lets interaction and the pail still be checked.
void CoControllerWispPlayer::Moving::MovingInput(const VirtualGamepad& pad) {
  CoControllerWispPlayer* controller = Controller();
  if (HandleBattleInput(pad)) {
    controller->SetMoveInput(vec3(0, 0, 0));
    return;
  }
  BaseInput(pad);
  if (!controller->movementAllowed) controller->SetMoveInput(vec3(0, 0, 0));
  const ControllerConfig* controls = controller->GetControls();
  if (controls == nullptr) return;

  // The costume chooser opens only while every companion follows someone.
  if (Pressed(pad, controls, kBI_ChangeZuzirez, kPadChangeZuzirez) && controller->costumeChangeAllowed &&
      (!controller->costumePowerActive || controller->CanEndZuzirezPower())) {
    // A companion whose AI has no leader cancels the request, and the tick then goes on as if the
    // chooser had not been asked for. Companions without a CoControllerAI do not count against it.
    bool cancelled = false;
    WispRules* rules = GetCurrentWispRules();
    for (u32 i = 0; i < CompanionCount(rules) && !cancelled; ++i) {
      Entity* companion = rules->GetCompanion(i);
      CoControllerAI* ai = companion != nullptr ? companion->GetComponent<CoControllerAI>() : nullptr;
      cancelled = ai != nullptr && ai->GetLeader() == nullptr;
    }
    if (!cancelled) {
      controller->SetMoveInput(vec3(0, 0, 0));
      // The power has to end while the old costume is still equipped, because RemovePowerStance
      // looks up the stance through the equipped record. The end animation is started here; the
      // Exit that follows asks for none, so it does not play twice.
      controller->EndZuzirezPower(true);
      SwitchTo(ZuzirezChange::kTypeName);
      return;
    }
  }
  // In this mode the chooser above is the only action left: no walking, powers, interactions or
  // swings.
  if (controller->costumeChangeOnly) {
    controller->SetMoveInput(vec3(0, 0, 0));
    return;
  }
  // A refused move is sent as a zero vector and not skipped, so the locomotion does not keep the
  // stick value of an earlier tick.
  controller->SetMoveInput(AllowsMovement() ? controller->GetCameraRelativeMove(pad, s32(controls->StickInputs[kSI_Move]))
                                            : vec3(0, 0, 0));

  bool ziplineRequest = false;
  if (Pressed(pad, controls, kBI_ZuzirezPower, kPadZuzirezPower) && !controller->costumePowerActive) {
    // The pirate costume has no held power here: its power button asks for a zipline, and
    // costumePowerActive stays false.
    static const Name pirate = Name::Intern("Zuzirez_Pirate", kNAME_Static);
    if (EquippedAlias(Player()) == pirate)
      ziplineRequest = true;
    else
      controller->StartZuzirezPower();
  } else if (!Held(pad, controls, kBI_ZuzirezPower, kPadZuzirezPower) && controller->costumePowerActive &&
             controller->CanEndZuzirezPower()) {
    controller->EndZuzirezPower(true);
  }

  // Interact has no fixed pad button, only the mapped one.
  const bool interact = pad.WasJustPressed(s32(controls->ButtonInputs[kBI_Interact]));
  if (interact || ziplineRequest) {
    // The target is looked up afresh for the press, by the rules for acting and not those for
    // showing an icon, so it can differ from the entity that has the prompt.
    Entity* target = controller->UpdateInteractionTarget(false, false);
    if (target == nullptr) return;
    const bool zipline = target->GetComponent<CoZipline>() != nullptr;
    // Ziplines answer only to the pirate's power button and everything else only to the interact
    // button, so the wrong button on the nearest target does nothing.
    if (zipline ? ziplineRequest : interact)
      if (CoInteraction* interaction = target->GetComponent<CoInteraction>()) interaction->Interact(Player());
    return;
  }

  if (Pressed(pad, controls, kBI_PailBash, kPadPailBash) && !swinging && controller->pailBashAllowed) {
    Entity* target = controller->UpdateInteractionTarget(true, false);
    if (target != nullptr) {
      // Set before Interact, so that code run by the interaction can already see that the pail
      // began it. Interacting::Exit clears it.
      controller->pailBashInteraction = true;
      if (CoInteraction* interaction = target->GetComponent<CoInteraction>()) interaction->Interact(Player());
      return;
    }
    // The swing blocks further bashes until the state's actions are idle,
    // even when no animation plays (in the air).
    swinging = true;
    SwingPail();
  }
}

void CoControllerWispPlayer::Moving::SwingPail() {
  Entity* player = Player();
  auto* body = player->GetComponent<CoPhysicsCharacter>();
  // In the air, or without a physics character, no swing is queued; swinging then lasts only until
  // the next idle update.
  if (body == nullptr || !body->IsOnGround()) return;
  auto* animation = player->GetComponent<CoLocomotionAnimation>();
  const Stance* stance = animation != nullptr ? animation->GetCurrentStance() : nullptr;
  const RsRef<AnimResource> swing = stance != nullptr ? stance->GetAttackAnim() : RsRef<AnimResource>();
  if (!swing.IsValid()) return;
  // Queued as an action of the state, so HasActiveAction holds back the idle update, and with it
  // the next swing, until the clip is over.
  QueueAction(new PlayAnimAction(swing, RootJoint(), kPailSwingPriority, nullptr));
}

// Finds a creature when none is held, then renews its truce, its targeted display and its leader
// on each idle update. The message, the voice line and the layer change happen once for each
// creature, guarded by luredMessageSent.
void CoControllerWispPlayer::LureAbility::UpdateWhenIdle(f32) {
  swinging = false;
  Entity* player = Player();
  Entity* lured = target.Get();
  // Also reached when the held creature has been deleted: its reference resolves to null and the
  // search starts over.
  if (lured == nullptr) {
    const Name alias = EquippedAlias(player);
    const vec3 at = WorldPosition(player);
    Array<Component*>& targets = Controller()->m_worldComponents;
    ComponentsOfWorld(player, CoAbilityTarget::GetStaticType(), targets);
    // The best distance starts at the lure's own limit, so a single comparison checks both the
    // range and the nearest so far.
    f32 best = kLureRangeSquared;
    for (Component* component : targets) {
      auto* candidate = static_cast<CoAbilityTarget*>(component);
      Entity* owner = candidate->GetOwner();
      if (owner == nullptr || owner == player || candidate->ZuzirezAlias != alias) continue;
      const f32 d2 = (WorldPosition(owner) - at).LengthSquared();
      // Both ranges must hold. With a TargetableRange of 10, a creature 12 away gives 144, which
      // is below 2500 but not below 100, so it is passed over. Of two at equal distance the first
      // in the list stays.
      if (d2 < best && d2 < candidate->TargetableRange * candidate->TargetableRange) {
        best = d2;
        lured = owner;
      }
    }
    target.Assign(lured);
    luredMessageSent = false;
    if (lured == nullptr) return;
  }
  CoAbilityTarget* ability = lured->GetComponent<CoAbilityTarget>();
  // The ability component went away while the creature was held; dropping the reference lets the
  // next idle update search again.
  if (ability == nullptr) {
    target.Release();
    return;
  }
  // Renewed for as long as the lure lasts, and no longer once the state is left.
  if (auto* encounter = lured->GetComponent<CoMonsterEncounter>()) encounter->SetTruceTime(1.0f);
  ability->ShowTargeted();
  // The creature joins the end of the line behind the last companion. A leader it already has is
  // kept, and with no companions it gets none.
  if (auto* ai = lured->GetComponent<CoControllerAI>(); ai != nullptr && ai->GetLeader() == nullptr) {
    WispRules* rules = GetCurrentWispRules();
    const u32 count = CompanionCount(rules);
    if (Entity* last = count > 0 ? rules->GetCompanion(count - 1) : nullptr) ai->SetLeader(last, true);
  }
  if (luredMessageSent) return;
  SendToEntity(new LuredEntityMessage(), lured, lured);
  luredMessageSent = true;
  static const Name reaction = Name::Intern("DT_Lured", kNAME_Static);
  if (CoVoice* voice = lured->GetComponent<CoVoice>()) voice->SayDialogType(reaction);
  if (CoPhysics* physics = lured->GetComponent<CoPhysics>()) {
    // Saved once, before the held layer is set. Reading it on a later update would save the held
    // layer itself, and Exit could not put the old one back.
    savedCollisionBits = s32(physics->GetCollisionLayer());
    if (savedCollisionBits != kLuredLayer) physics->SetCollisionLayer(CollisionLayer(kLuredLayer));
  }
}

// Undoes the hold in the reverse sense of UpdateWhenIdle. A creature deleted meanwhile resolves to
// null and is skipped, but the power and the stance are ended either way.
void CoControllerWispPlayer::LureAbility::Exit() {
  if (Entity* lured = target.Get()) {
    if (auto* ai = lured->GetComponent<CoControllerAI>()) ai->SetLeader(nullptr, true);
    if (auto* ability = lured->GetComponent<CoAbilityTarget>()) ability->EndTargeted();
    // Only a changed layer is written back: a creature saved at 21 and held at 15 returns to 21,
    // while one that was on 15 already is left as it is.
    if (CoPhysics* physics = lured->GetComponent<CoPhysics>())
      if (s32(physics->GetCollisionLayer()) != savedCollisionBits)
        physics->SetCollisionLayer(CollisionLayer(savedCollisionBits));
  }
  target.Release();
  CoControllerWispPlayer* controller = Controller();
  controller->EndZuzirezPower(true);
  SendToEntity(new StoppedLuringMessage(), Player(), Player());
  // The stance is already off after EndZuzirezPower(true), which also started the end animation;
  // passing false keeps it from starting again.
  controller->RemovePowerStance(false);
}

// --- Records -----------------------------------------------------------------------

RTTIType* CoControllerWispPlayer::GetStaticType() {
  return StaticTypeRecord<CoControllerWispPlayer>(&CoControllerPlayer::GetStaticType,
                                                  &ClassFactory<CoControllerWispPlayer>,
                                                  &CoControllerWispPlayer::GetAttributes, kMEMTAG_Gameplay);
}

// The quoted strings are the names the attributes go by outside the code, so changing one is a
// change to the data format and not just a rename.
Array<Attribute*>* CoControllerWispPlayer::GetAttributes() {
  return ClassAttributeList<CoControllerWispPlayer, CoControllerPlayer>([](Array<Attribute*>& list) {
    using C = CoControllerWispPlayer;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, RespawnDelay), "RespawnDelay");
    AddReferenceAttribute<RsRef<ControllerConfig>>(list, KW_ATTRIBUTE_OFFSET(C, Controls), "Controls");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EyeAbilityZoomTime), "EyeAbilityZoomTime");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EyeAbilityTransitionToZoomTime),
                               "EyeAbilityTransitionToZoomTime");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EyeAbilityFOV), "EyeAbilityFOV");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, VessaEyeEffect), "VessaEyeEffect");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, CameraEyeEffect), "CameraEyeEffect");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, VessaEyeAnim), "VessaEyeAnim");
  });
}

// This message and the two below carry no fields of their own, so they use the attribute list of
// Message unchanged.
RTTIType* ChangedZuzirezMessage::GetStaticType() {
  return StaticTypeRecord<ChangedZuzirezMessage>(&Message::GetStaticType, &ClassFactory<ChangedZuzirezMessage>,
                                                 &Message::GetAttributes, kMEMTAG_Object);
}
RTTIType* LuredEntityMessage::GetStaticType() {
  return StaticTypeRecord<LuredEntityMessage>(&Message::GetStaticType, &ClassFactory<LuredEntityMessage>,
                                              &Message::GetAttributes, kMEMTAG_Object);
}
RTTIType* StoppedLuringMessage::GetStaticType() {
  return StaticTypeRecord<StoppedLuringMessage>(&Message::GetStaticType, &ClassFactory<StoppedLuringMessage>,
                                                &Message::GetAttributes, kMEMTAG_Object);
}

// --- Controller --------------------------------------------------------------------

CoControllerWispPlayer::CoControllerWispPlayer() {
  Type = GetStaticType();
  notebookSound.Name = Name::Intern("SFX/UI/Notebook/Open");
}

CoControllerWispPlayer::~CoControllerWispPlayer() = default;

// The states are added before the first SetState, which finds them by name. Attaching again does
// not add them twice, but does bring the controller back to Moving.
void CoControllerWispPlayer::OnAttached() {
  AddStateOnce<Moving>();
  AddStateOnce<Interacting>();
  AddStateOnce<ZuzirezChange>();
  AddStateOnce<DoNothing>();
  AddStateOnce<EyeAbility>();
  AddStateOnce<LureAbility>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Moving::kTypeName));
}

// The base class sees each peer first, since it makes the nearby region from the transform. Of the
// peers, only a locomotion gets the facing request, with the player itself as the subject.
void CoControllerWispPlayer::OnPeerAdded(Component* peer) {
  CoControllerPlayer::OnPeerAdded(peer);
  if (peer == nullptr || !IsA(peer->GetType(), CoLocomotion::GetStaticType())) return;
  static_cast<CoLocomotion*>(peer)->SetLookAtRequest(facingRequest, GetOwner(), kLOCO_Facing, 3, vec3(0, 0, 0));
}

Name CoControllerWispPlayer::GetCutsceneStateName() {
  static const Name name = Name::Intern(DoNothing::kTypeName, kNAME_Static);
  return name;
}

Name CoControllerWispPlayer::GetPostCutsceneStateName() {
  static const Name name = Name::Intern(Moving::kTypeName, kNAME_Static);
  return name;
}

// The move is cleared because Interacting never sets one; without this the last stick direction
// would stay in force during the interaction.
void CoControllerWispPlayer::BeginInteraction(Entity* target) {
  CoControllerPlayer::BeginInteraction(target);
  SetMoveInput(vec3(0, 0, 0));
  if (StateMachine* machine = GetStateMachine()) {
    machine->SetState(Name::Intern(Interacting::kTypeName));
    // The lock goes on after the change to Interacting, and EndInteraction takes it off before
    // changing back, so both changes are made on an unlocked machine.
    machine->SetLocked(true);
  }
  SetMonstersPassive(true);
}

// Runs whatever the target is, as the base class does, and returns to Moving even if the machine
// was in another state.
void CoControllerWispPlayer::EndInteraction(Entity* target) {
  CoControllerPlayer::EndInteraction(target);
  RestoreMonstersIdle();
  if (StateMachine* machine = GetStateMachine()) {
    machine->SetLocked(false);
    machine->SetState(Name::Intern(Moving::kTypeName));
  }
}

HUD* CoControllerWispPlayer::CreateHUD() {
  if (m_hud == nullptr) {
    // The game HUD asks the running game through this link.
    InstallLVHUDGameLink();
    m_hud = new LVHUD(GetOwner());
  }
  return m_hud;
}

// Answers the primary controller only if that player has an input, else -1. The counter goes up on
// each call, whether or not the mapping changed.
s32 CoControllerWispPlayer::ReReadInputMapping() {
  ++m_inputMappingReads;
  const s32 primary = GetPrimaryControllerPlayer();
  inputMapping = GetPlayerInput(primary) != nullptr ? primary : -1;
  return inputMapping;
}

// Null while the resource is not there, so each caller checks before using the mapping.
ControllerConfig* CoControllerWispPlayer::GetControls() { return GetResource(Controls); }

// Does nothing for an owner without a locomotion component, so the states may call it without
// checking.
void CoControllerWispPlayer::SetMoveInput(const vec3& move) {
  Entity* owner = GetOwner();
  if (CoLocomotion* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotion>() : nullptr)
    locomotion->SetMoveInput(move);
}

void CoControllerWispPlayer::Update(f32 dt) {
  // The prompt is switched off on each update and has to be asked for again by the state's search;
  // that way it goes out by itself when no target is left.
  if (LVHUD* hud = GetLocalPlayerHUD()) hud->promptActive = false;
  // Clamped at zero: with 0.1 left and a step of 0.25 the result is 0, and ApplyPowerStance, which
  // refuses anything above zero, may act again.
  powerCooldown = std::max(0.0f, powerCooldown - dt);
  UpdateCameraInterest();
}

// Narrows the camera's base field of view near points of interest. It works with the lens value 1
// / tan(half the angle), which grows as the view narrows, takes the largest value that the profile
// or an interest asks for and turns it back into degrees. The profile is the starting point each
// time, so leaving an interest widens the view again.
void CoControllerWispPlayer::UpdateCameraInterest() {
  Entity* camera = GetGameCamera();
  auto* controller = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr;
  CameraSettings* profile = controller != nullptr ? controller->GetCurrentProfile() : nullptr;
  // Level data can name any angle: only views strictly between 0 and 180
  // degrees give a finite, positive lens.
  const auto usable = [](f32 degrees) { return degrees > 0.0f && degrees < 180.0f; };
  if (profile == nullptr || !usable(profile->FieldOfView)) return;
  // For a profile of 60 degrees this is 1 / tan(30), about 1.732.
  const f32 f = 1.0f / std::tan(profile->FieldOfView * Math::kHalfDegToRad);
  f32 x = f;
  const vec3 player = WorldPosition(GetOwner());
  ComponentsOfWorld(GetOwner(), CoCameraInterest::GetStaticType(), m_worldComponents);
  for (Component* component : m_worldComponents) {
    auto* interest = static_cast<CoCameraInterest*>(component);
    const vec3 centre = WorldPosition(interest->GetOwner()) + interest->PositionOffset;
    const f32 u = (centre - player).Length();
    // Written as negated comparisons so that a value that is not a number is refused too. The
    // radius test keeps the division below from being by zero or a negative width.
    if (!(u < interest->OuterRadius) || !usable(interest->FieldOfView) || !(interest->OuterRadius > interest->InnerRadius))
      continue;
    // b is 0 at the inner radius or closer and 1 at the outer. With radii 5 and 15, a distance of
    // 10 gives b = 0.5 and, at CurvePower 1, c = 0.5. An interest of 40 degrees (2.747) and the 60
    // degree profile then mix to about 2.240, a view of about 48.1 degrees.
    const f32 b = std::clamp((u - interest->InnerRadius) / (interest->OuterRadius - interest->InnerRadius), 0.0f, 1.0f);
    const f32 c = std::pow(1.0f - b, interest->CurvePower);
    const f32 e = c * (1.0f / std::tan(interest->FieldOfView * Math::kHalfDegToRad)) + (1.0f - c) * f;
    // The strongest zoom wins and interests do not add up. One wider than the profile gives a
    // smaller value than x and so has no effect.
    x = std::max(x, e);
  }
  controller->SetBaseFieldOfView(2.0f * std::atan(1.0f / x) * Math::kRadToDeg);
}

// Level distance from a point to a turned box, measured in the box's own axes; height is ignored.
// The point is turned into box space and clamped to the box, and what remains is the gap. With the
// point at x = 5 and a box from -1 to 1 at the origin, the gap is 4; a point inside gives 0.
f32 DistanceToBoxXZ(const vec3& point, const vec3& boxMin, const vec3& boxMax, const vec3& boxPosition,
                    const quat& boxRotation) {
  const vec3 local = quat::Rotate(quat::Conjugate(boxRotation), point - boxPosition);
  const f32 dx = local.x - std::clamp(local.x, boxMin.x, boxMax.x);
  const f32 dz = local.z - std::clamp(local.z, boxMin.z, boxMax.z);
  return std::sqrt(dx * dx + dz * dz);
}

// Picks the candidate with the best mix of nearness and facing. Candidates are first filtered by
// height, reach, usability and direction; the survivors are then scored against each other, so a
// score means nothing outside its own call. Answers null when no candidate qualifies.
Entity* CoControllerWispPlayer::FindInteractionTarget(Array<InteractionCandidate>& candidates,
                                                      const vec3& facing, bool pailBash, bool forDisplay) {
  Entity* owner = GetOwner();
  if (owner == nullptr) return nullptr;
  const vec3 at = WorldPosition(owner);
  Entity* best = nullptr;
  f32 bestScore = 0.0f;
  f32 maxDistance = 0.0f;
  // Two passes over the same qualified candidates: the score needs the
  // largest distance of all of them. The kept list is the controller's, so
  // a steady tick allocates nothing.
  m_kept.SetCount(0);
  for (InteractionCandidate& candidate : candidates) {
    Entity* entity = candidate.entity.Get();
    if (entity == nullptr || entity == owner) continue;
    CoTransform* transform = entity->GetComponent<CoTransform>();
    if (transform == nullptr) continue;
    const vec3 position = transform->GetWorldPosition();
    const f32 dy = position.y - at.y;
    // Targets may be from 1 below to 3.5 above the player's position. Level distance alone would
    // let through things on another floor.
    if (!(dy >= -1.0f && dy <= 3.5f)) continue;
    vec3 dir(position.x - at.x, 0.0f, position.z - at.z);
    const f32 d = dir.Length();
    // A target right on top of the player keeps a zero direction. Its dot product is then 0, which
    // still passes the facing test below.
    if (d > 0.0f) dir = dir * (1.0f / d);
    f32 distance = d;
    // Distance counts to the surface and not to the centre, so large things can be reached from
    // their edge: to the capsule for characters, to the box for other physics bodies. Characters
    // are tested first because the more specific shape has to win.
    if (IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType())) {
      distance = std::max(0.0f, d - static_cast<CoPhysicsCharacter*>(transform)->CapsuleRadius);
    } else if (IsA(transform->GetType(), CoPhysics::GetStaticType())) {
      const Box3& bounds = static_cast<CoPhysics*>(transform)->GetLocalBoundsCached();
      distance = DistanceToBoxXZ(at, bounds.min, bounds.max, position, transform->GetWorldRotation());
    }
    CoInteraction* interaction = entity->GetComponent<CoInteraction>();
    if (interaction == nullptr) continue;
    const f32 d2 = distance * distance;
    // An icon is shown if the entity qualifies either with or without the pail; acting asks only
    // for the way the button stands for. The squared distance is what both tests take.
    const bool usable = forDisplay ? (interaction->ShouldShowIcon(owner, d2, pailBashAllowed) ||
                                      interaction->ShouldShowIcon(owner, d2, false))
                                   : interaction->CanInteract(owner, d2, pailBashAllowed && pailBash);
    if (!usable) continue;
    // Both limits apply, so a candidate's own limit can shorten the search radius but not extend
    // it.
    if (distance > interactionSearchRadius || distance > candidate.limit) continue;
    const f32 dot = vec3::Dot(facing, dir);
    // Anything behind the player is out; exactly sideways (0) still counts.
    if (dot < 0.0f) continue;
    m_kept.PushBack(KeptCandidate{entity, distance, dot});
    maxDistance = std::max(maxDistance, distance);
  }
  for (const KeptCandidate& k : m_kept) {
    // Facing and nearness weigh the same, each from 0 to 1. At distance 1 with dot 0.5 against
    // distance 4 with dot 1, the scores are 0.5 + 0.75 = 1.25 and 1 + 0 = 1, so the nearer one
    // wins. The small addend avoids dividing by zero when all distances are 0.
    const f32 score = std::max(k.dot, 0.0f) + (1.0f - k.distance / (maxDistance + 0.00001f));
    // The first candidate is taken whatever its score, and a later one must be strictly better, so
    // a tie keeps the earlier one.
    if (best == nullptr || score > bestScore) {
      best = k.entity;
      bestScore = score;
    }
  }
  return best;
}

// Searches the nearby region and turns the player's head to the result. Moving calls it on each
// update for display and again on a button press to act; a press therefore also moves the head
// look, but leaves the prompt alone.
Entity* CoControllerWispPlayer::UpdateInteractionTarget(bool pailBash, bool forDisplay) {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return nullptr;
  const vec3 facing = quat::Rotate(transform->GetWorldRotation(), vec3(0, 0, 1));
  m_candidates.SetCount(0);
  // Without a region the candidate list stays empty, which ends in no target and a cleared head
  // look.
  if (RegionListener* region = GetNearbyRegion()) {
    for (const EntityInfo& info : region->RefreshOverlaps()) {
      InteractionCandidate candidate;
      candidate.entity = info.entity;
      candidate.limit = interactionSearchRadius;
      m_candidates.PushBack(candidate);
    }
  }
  Entity* target = FindInteractionTarget(m_candidates, facing, pailBash, forDisplay);
  CoLocomotion* locomotion = owner->GetComponent<CoLocomotion>();
  if (target != nullptr) {
    vec3 offset(0, 0, 0);
    if (CoPhysics* physics = target->GetComponent<CoPhysics>()) {
      const Box3& bounds = physics->GetLocalBoundsCached();
      // The look point is raised by a share of the target's height: bounds 2 high with a
      // multiplier of 0.5 give 1. A target without CoPhysics keeps a zero offset and gets no
      // prompt.
      offset.y = (bounds.max.y - bounds.min.y) * physics->LookAtHeightExtentMultiplier;
      if (forDisplay)
        if (LVHUD* hud = GetLocalPlayerHUD())
          if (CoInteraction* interaction = target->GetComponent<CoInteraction>())
            hud->SetInteractionPrompt(target, interaction->HUDAnimationName);
    }
    if (locomotion != nullptr) locomotion->SetLookAtRequest(headLookRequest, target, kLOCO_HeadLook, 3, offset);
  } else if (locomotion != nullptr) {
    // A null target withdraws the request, so the head does not stay turned to something no longer
    // chosen.
    locomotion->SetLookAtRequest(headLookRequest, nullptr, kLOCO_HeadLook, 3, vec3(0, 0, 0));
  }
  return target;
}

// --- Costume powers ------------------------------------------------------------------

void CoControllerWispPlayer::StartZuzirezPower() {
  // Set before the state changes, because Enter of the power states calls ApplyPowerStance, which
  // does nothing while this is false.
  costumePowerActive = true;
  Entity* owner = GetOwner();
  CoInventory* inventory = owner != nullptr ? owner->GetComponent<CoInventory>() : nullptr;
  const Zuzirez* record = inventory != nullptr ? inventory->GetEquippedZuzirez() : nullptr;
  StateMachine* machine = GetStateMachine();
  if (record != nullptr && machine != nullptr) {
    if (record->ActivePower == kAPT_Lure) machine->SetState(Name::Intern(LureAbility::kTypeName));
    if (record->ActivePower == kAPT_Eye) machine->SetState(Name::Intern(EyeAbility::kTypeName));
  }
  // For costumes whose power has no state of its own. If the stance is already on, or the cooldown
  // is still running, the call changes nothing.
  ApplyPowerStance();
}

// Refuses while a volume made for the equipped costume has something inside it, so the player
// cannot drop a power that is needed there. The search refills m_worldComponents, so it must not
// be called while another walk over that list is going on.
bool CoControllerWispPlayer::CanEndZuzirezPower() {
  Entity* owner = GetOwner();
  Array<Component*>& volumes = m_worldComponents;
  ComponentsOfWorld(owner, CoZuzirezPowerRequiredVolume::GetStaticType(), volumes);
  // With no power running there is nothing to hold on to, so the answer is yes even inside a
  // volume.
  if (volumes.Count() == 0 || !costumePowerActive) return true;
  const Name alias = EquippedAlias(owner);
  WispRules* rules = GetCurrentWispRules();
  for (Component* component : volumes) {
    auto* volume = static_cast<CoZuzirezPowerRequiredVolume*>(component);
    if (alias != volume->ZuzirezAlias) continue;
    if (volume->HasEntitiesInside()) return false;
    // Companions are asked about one by one as well, so one of them inside blocks the end even if
    // HasEntitiesInside said no.
    for (u32 i = 0; i < CompanionCount(rules); ++i)
      if (Entity* companion = rules->GetCompanion(i); companion != nullptr && volume->ContainsEntity(companion))
        return false;
  }
  return true;
}

// The flag goes first, so that the next update of Moving does not put the stance back on.
void CoControllerWispPlayer::EndZuzirezPower(bool playEndAnimation) {
  costumePowerActive = false;
  RemovePowerStance(playEndAnimation);
}

namespace {

// The joint set of a stance's start and end animations.
Name StanceClipJoint(const Stance& stance) {
  // A stance that names no joint plays its start and end clips from the root.
  return stance.StartEndJoint.IsEmpty() ? RootJoint() : stance.StartEndJoint;
}

// Every existing companion's override stance: set (null: cleared).
void SetCompanionStances(Stance* companionStance) {
  WispRules* rules = GetCurrentWispRules();
  for (u32 i = 0; i < CompanionCount(rules); ++i) {
    Entity* companion = rules->GetCompanion(i);
    if (auto* locomotion = companion != nullptr ? companion->GetComponent<CoLocomotionCharacter>() : nullptr)
      locomotion->SetOverrideStance(companionStance, 0.1f);
  }
}

}  // namespace

// Puts the costume's power stance on the player and, if it has one for them, on the companions.
// Meant to be called repeatedly: it acts once, until RemovePowerStance clears powerStanceApplied.
void CoControllerWispPlayer::ApplyPowerStance() {
  if (!costumePowerActive || powerStanceApplied || powerCooldown > 0.0f) return;
  // Marked before the checks, so a costume without a stance is looked up once for each power and
  // not on every update.
  powerStanceApplied = true;
  Entity* owner = GetOwner();
  CoInventory* inventory = owner != nullptr ? owner->GetComponent<CoInventory>() : nullptr;
  if (inventory == nullptr || owner->GetComponent<CoLocomotionCharacter>() == nullptr) return;
  const Zuzirez* record = inventory->GetEquippedZuzirez();
  Stance* stance = record != nullptr ? GetStance(record->ZuzirezPowerStance) : nullptr;
  if (stance == nullptr) return;
  owner->GetComponent<CoLocomotionCharacter>()->SetOverrideStance(stance, 0.1f);
  if (stance->StartAnim.IsValid())
    AddStackNode(owner, kPailSwingPriority, stance->StartAnim, false, StanceClipJoint(*stance), 0.1f, -1.0f);
  if (Stance* companionStance = GetStance(record->CompanionZuzirezPowerStance)) SetCompanionStances(companionStance);
}

// Takes the power stance off the player and the companions and starts the cooldown. It may be
// called with no stance on, and the cooldown starts then too.
void CoControllerWispPlayer::RemovePowerStance(bool playEndAnimation) {
  Entity* owner = GetOwner();
  CoInventory* inventory = owner != nullptr ? owner->GetComponent<CoInventory>() : nullptr;
  auto* locomotion = owner != nullptr ? owner->GetComponent<CoLocomotionCharacter>() : nullptr;
  if (inventory != nullptr && locomotion != nullptr) {
    // The stance is looked up again from the equipped costume and not remembered, so the power
    // must be ended before the costume changes. Otherwise a new costume without a power stance
    // would leave the old override in place.
    const Zuzirez* record = inventory->GetEquippedZuzirez();
    if (Stance* stance = record != nullptr ? GetStance(record->ZuzirezPowerStance) : nullptr) {
      locomotion->SetOverrideStance(nullptr, 0.1f);
      // The end animation comes in at full weight at once.
      if (playEndAnimation && stance->EndAnim.IsValid())
        AddStackNode(owner, kPailSwingPriority, stance->EndAnim, false, StanceClipJoint(*stance), 0.0f, 1.0f);
      SetCompanionStances(nullptr);
    }
  }
  powerStanceApplied = false;
  powerCooldown = kPowerCooldown;
}

// Tells each ability target in the player's world which costume is now equipped. Without an
// inventory there is no costume to report and the targets are left as they are.
void CoControllerWispPlayer::NotifyAbilityTargets() {
  Entity* owner = GetOwner();
  CoInventory* inventory = owner != nullptr ? owner->GetComponent<CoInventory>() : nullptr;
  if (inventory == nullptr) return;
  Array<Component*>& targets = m_worldComponents;
  ComponentsOfWorld(owner, CoAbilityTarget::GetStaticType(), targets);
  for (Component* component : targets)
    static_cast<CoAbilityTarget*>(component)->UpdateTargetable(true, inventory->GetEquippedZuzirezAlias());
}

// --- Listeners -------------------------------------------------------------------------

void CoControllerWispPlayer::AddInputListener(PlayerInputListener* listener) {
  if (listener == nullptr) return;
  for (PlayerInputListener* present : m_listeners)
    if (present == listener) return;
  m_listeners.PushBack(listener);
}

void CoControllerWispPlayer::RemoveInputListener(PlayerInputListener* listener) {
  for (u32 i = 0; i < m_listeners.Count(); ++i) {
    if (m_listeners[i] != listener) continue;
    // The last listener takes the freed place, so the calling order can change: removing A from A,
    // B, C leaves C, B.
    m_listeners.RemoveAtSwap(i);
    return;
  }
}

// --- Teleport ----------------------------------------------------------------------------

void CoControllerWispPlayer::Teleport(f32 fadeTime, const vec3& position, const quat& rotation) {
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  if (SceneGraph* scene = SceneGraph::Get()) {
    scene->GetTargets().SetAlpha(1.0f);
    scene->GetTargets().RaiseHold(fadeTime);
    scene->GetTargets().SetAlphaFadeout(false);
  }
  StopInteracting();
  // A line the player was saying does not go on at the new place.
  if (CoVoice* voice = owner->GetComponent<CoVoice>()) {
    // No chatter after the set it is on; a set it is playing ends now.
    voice->StopChatter();
    if (!voice->GetCurrentSet().IsEmpty() && voice->GetCurrentSet() == voice->GetPlayingSet()) voice->EnterIdle();
  }
  if (StateMachine* machine = GetStateMachine()) {
    // An interaction may have left the machine locked in Interacting, and the change to Moving has
    // to be made unlocked.
    machine->SetLocked(false);
    machine->SetState(Name::Intern(Moving::kTypeName));
  }

  // The body leaves the physics world while the tiles around the new
  // place come in, so that nothing streamed in meets it half-way; setting
  // the new position below puts it back.
  SimWorld* world = owner->GetWorld();
  CoTransform* transform = owner->GetComponent<CoTransform>();
  if (transform != nullptr && IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType())) {
    Array<btCollisionObject*> removed(kMEMTAG_PhysicsRuntime);
    static_cast<CoPhysicsCharacter*>(transform)->RemoveBodiesFromWorld(removed);
  }
  // Inside a step the component lists are being walked: deletions wait for
  // the step's own flush. So does a player on its way out, which a flush
  // here would free under the teleport.
  const bool betweenSteps = GetInputGatewayHooks().GetInStepFlag() == 0 && IsLiveEntity(owner);
  if (betweenSteps) SimWorld::FlushReleasedAndDeleted(world);
  // The tiles are told of the new place before the ground query below, which needs the static
  // collision there.
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  if (PhysicsTileClient* tiles = physics != nullptr ? physics->GetTileClient() : nullptr)
    tiles->SetViewerPosition(position);
  WispRules* rules = GetCurrentWispRules();
  // The first pass, with true, is the leaving one and runs while the player is still at the old
  // place. The second, with false, follows the move, so that scripts run by it find the player at
  // the new position.
  if (rules != nullptr) rules->UpdateScopeTriggers(position, owner, true);
  // A leave script may have queued the player itself meanwhile.
  if (betweenSteps && IsLiveEntity(owner)) SimWorld::FlushReleasedAndDeleted(world);

  // Without a transform there is nothing to place, and the followers, companions and camera are
  // left alone as well.
  if (transform == nullptr) return;
  // Taken off a moving parent first; otherwise the player would be carried away from the new place
  // with it.
  if (transform->GetParent() != nullptr) transform->SetParent(nullptr);
  transform->SetWorldPosition(position);
  if (rules != nullptr) rules->UpdateScopeTriggers(position, owner, false);
  transform->SetWorldRotation(quat::Level(rotation));
  // Stays at the requested height when no ground is found. With a request at height 12 and ground
  // at 11.4, the player ends up at 11.4.
  f32 ground = position.y;
  if (physics != nullptr && physics->GetGroundHeight(position, &ground, false, kQUERY_Static))
    transform->SetWorldPosition(vec3(position.x, ground, position.z));
  if (IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType()))
    if (StateMachine* states = transform->GetStateMachine()) states->SetState(Name::Intern("PhysOnGround"));
  // Read back after the ground correction, so it is where the player really stands and not the
  // position asked for.
  lastTeleportPosition = transform->GetWorldPosition();
  if (CoBreadcrumb* crumbs = owner->GetComponent<CoBreadcrumb>()) crumbs->Reset();

  // Followers whose chain of navigation targets leads to the player come
  // along; a chain that loops without reaching the player ends there.
  Array<Component*> navigations;
  // This uses its own list and not m_worldComponents, so moving the followers below cannot disturb
  // the walk by way of another search.
  ComponentsOfWorld(owner, CoNavigation::GetStaticType(), navigations);
  for (Component* component : navigations) {
    auto* navigation = static_cast<CoNavigation*>(component);
    Entity* follower = navigation->GetOwner();
    // Walks from target to target: if A follows B and B follows the player, A is reached in two
    // hops. If A and B follow each other, the hop limit, the number of navigations, ends the walk
    // without reaching the player, and both stay where they are.
    CoNavigation* step = navigation;
    bool reached = false;
    // An idle navigation has no current target.
    for (u32 hops = 0; step != nullptr && step->IsMoving() && hops <= navigations.Count(); ++hops) {
      Entity* next = step->GetTargetEntity();
      if (next == nullptr) break;
      if (next == owner) {
        reached = true;
        break;
      }
      step = next->GetComponent<CoNavigation>();
    }
    if (!reached || follower == nullptr) continue;
    if (CoTransform* followerTransform = follower->GetComponent<CoTransform>())
      followerTransform->SetWorldTransform(position, rotation);
  }

  const vec3 at = transform->GetWorldPosition();
  const vec3 forward = quat::Rotate(transform->GetWorldRotation(), vec3(0, 0, 1)).Normalized();
  // Companions line up straight behind the player, the first 1 unit back, the second 2, and so on.
  // This comes after the followers, so a companion that was also moved as a follower ends in its
  // place in the line.
  for (u32 i = 0; i < CompanionCount(rules); ++i) {
    Entity* companion = rules->GetCompanion(i);
    if (CoTransform* companionTransform = companion != nullptr ? companion->GetComponent<CoTransform>() : nullptr)
      companionTransform->SetWorldPosition(at - forward * f32(i + 1));
  }

  Entity* camera = GetGameCamera();
  // The snap comes after the profile has its target and after the player has been placed, so the
  // camera cuts to the new view instead of travelling there from the old one.
  if (auto* controller = camera != nullptr ? camera->GetComponent<CoGameCameraController>() : nullptr) {
    s32 profile = GetCameraProfile();
    CoGameCameraController::SetProfileTarget(controller, &profile, owner);
    controller->SnapToIdeal();
  }
}
