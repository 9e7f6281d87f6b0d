/*
 * Runs a chest through its Closed, Opening and Opened states, with the component choosing the
 * state and the state objects doing the work of each phase. OnInteract starts the cooldown and the
 * interaction, OnStartInteracting enters Opening, and Opening shows the prize text from Update and
 * hands out the prize from PostUpdate. OnStopInteracting looks at the current state to tell a
 * finished opening from an interrupted one, so Opening must switch to Opened before it stops the
 * interaction. The done message travels through m_donePending and leaves on the component's next
 * Update. The entity's name, recorded with the rules, is what opens the chest again in a later
 * game.
 */
#include "game/interaction/co_treasure.h"

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "camera/camera_shake_data.h"
#include "effects/co_effect.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/play_effect.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "ui/localisation/line_database.h"
#include "ui/lv_hud.h"

namespace treasure_chest_detail {

// The cast is unchecked, so these states may only be added to a CoTreasure's machine.
CoTreasure* ChestOfState(KW::State* state) { return static_cast<CoTreasure*>(state->GetOwner()); }

// The chest's own animations cut in at once with the pose forced.
void QueueChestAnim(KW::State* state, const RsRef<AnimResource>& anim, s32 loops) {
  // An unset animation queues nothing, so the state simply has no action of its own to run. A
  // loops value of -1 repeats for as long as the state lasts, and 1 plays once.
  if (!anim.IsValid()) return;
  auto* action = new PlayAnimAction(anim, loops, kAP_AIAnim);
  action->blendInTime = 0.0f;
  action->forcePoseUpdate = true;
  state->QueueAction(action);
}

// Both outputs are set before the lookup, so a missing entity or transform yields the origin and
// no rotation instead of leaving the caller's variables unset.
void ChestPlace(Entity* entity, vec3& position, quat& rotation) {
  position = vec3(0, 0, 0);
  rotation = quat::Identity();
  if (CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr) {
    position = transform->GetWorldPosition();
    rotation = transform->GetWorldRotation();
  }
}

// An entity that is missing or in no world falls back to world type 0.
s32 ChestWorld(Entity* entity) {
  return entity != nullptr && entity->GetWorld() != nullptr ? s32(entity->GetWorld()->GetWorldType()) : 0;
}

// Through the manager: its pool is gone once it has shut down.
void ReleaseChestEffect(PoolHandle& handle) {
  if (EffectInstance::Resolve(handle) != nullptr) EffectHandle::Stop(handle, true);
  // Cleared whether or not the effect was still alive, so a later release does not go after the
  // same instance again.
  handle = PoolHandle();
}

// The interactor while it is there and not on its way out.
Entity* LiveChestInteractor(CoTreasure* chest) {
  Entity* who = chest->GetInteractor();
  return who != nullptr && !who->IsDeleteQueued() ? who : nullptr;
}

}  // namespace treasure_chest_detail

RTTIType* TreasureDoneMessage::GetStaticType() {
  return StaticTypeRecord<TreasureDoneMessage>(&Message::GetStaticType, &ClassFactory<TreasureDoneMessage>, nullptr,
                                               kMEMTAG_Gameplay);
}

// ---- States -----------------------------------------------------------------------------------------------------

class CoTreasure::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// The resting state, entered on attach and after an interrupted opening. It is the only state in
// which CanInteract accepts a request and in which Update looks for an earlier game's record.
class CoTreasure::Closed : public CoTreasure::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Closed";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Closed, BaseState>(); }
  // Each constructor overwrites the Type its base constructor has just set. InState and
  // GetStateName read the name from it, so a state that left this out would go by its parent's
  // name.
  Closed() { Type = GetStaticType(); }

  void Enter() override {
    treasure_chest_detail::QueueChestAnim(this, treasure_chest_detail::ChestOfState(this)->ClosedAnim, -1);
  }
};

// Reached from Opening once the prize is out, or straight from Closed for a recorded chest.
// Whatever an opened chest must look like belongs in Enter, since the second path runs nothing of
// Opening.
class CoTreasure::Opened : public CoTreasure::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Opened";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Opened, BaseState>(); }
  Opened() { Type = GetStaticType(); }

  void Enter() override {
    CoTreasure* chest = treasure_chest_detail::ChestOfState(this);
    Entity* owner = chest->GetOwner();
    if (CoEffect* effect = owner != nullptr ? owner->GetComponent<CoEffect>() : nullptr)
      owner->DestroyComponent(effect);
    treasure_chest_detail::QueueChestAnim(this, chest->OpenedAnim, -1);
  }
};

// The text and the prize run on separate tracks: the text on a timer in Update, the prize when
// PostUpdate gets through. A state that ends before the 2 s delay is over never shows the text.
class CoTreasure::Opening : public CoTreasure::BaseState {
public:
  static constexpr const char* kTypeName = "CoTreasure::Opening";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Opening, BaseState>(); }
  Opening() { Type = GetStaticType(); }

  void Enter() override {
    using namespace treasure_chest_detail;
    // Reset on every entry, because an interrupted chest can be opened again and the fields would
    // still hold the values of the last attempt.
    rewardGiven = false;
    textShown = false;
    textTimer = CoTreasure::kTextDelay;
    CoTreasure* chest = ChestOfState(this);
    Entity* owner = chest->GetOwner();
    // The rumble goes with the animation, so a chest without OpeningAnim opens with neither.
    if (chest->OpeningAnim.IsValid()) {
      QueueChestAnim(this, chest->OpeningAnim, 1);
      RumbleData::Play(0.2f, 0.2f, 0.2f, 0.5f, chest->GetInteractor());
    }
    RsRef<Effect> effect = chest->OpeningEffect;
    if (const InventoryItemResource* prize = GetInventoryItem(chest->Prize))
      if (prize->TreasureEffect.IsValid()) effect = prize->TreasureEffect;
    if (!effect.IsValid()) return;
    vec3 position;
    quat rotation;
    ChestPlace(owner, position, rotation);
    PlayEffectOnEntity(owner, ChestWorld(owner), running, effect, position, rotation);
  }

  // Covers the openings that break off. After a normal finish PostUpdate has already released the
  // effect and the handle is empty.
  void Exit() override { treasure_chest_detail::ReleaseChestEffect(running); }

  void Update(f32 dt) override {
    using namespace treasure_chest_detail;
    KW::State::Update(dt);
    CoTreasure* chest = ChestOfState(this);
    // Must come first: the code below uses the interactor without a null check, and by then the
    // state has already been switched to Closed.
    if (EndWithoutInteractor(chest)) return;
    textTimer -= dt;
    // The timer has to fall below zero, not just reach it. With steps of 0.5 s it reads 0 after
    // the fourth update, so the text shows on the fifth.
    if (textShown || !(textTimer < 0.0f)) return;
    // Set before the lookups, so a missing prize, controller or line gives up for good instead of
    // searching again each frame.
    textShown = true;
    const InventoryItemResource* prize = GetInventoryItem(chest->Prize);
    if (prize == nullptr) return;
    Entity* player = chest->GetInteractor();
    auto* controller = player->GetComponent<CoControllerWispPlayer>();
    if (controller == nullptr) return;
    const LineCodeData* line = LineDatabase::Get()->FindLine(prize->StatusBarLineCode);
    if (line == nullptr) return;
    if (auto* hud = dynamic_cast<LVHUD*>(controller->GetHUD())) {
      const char* text = line->GetText();
      hud->SetDialogBar(text != nullptr ? text : "", CoTreasure::kTextSeconds);
    }
  }

  // Works in two passes when PlayerGotItemAnim is set: the first starts the player's animation and
  // returns, the second hands out the prize. This relies on PostUpdate coming round again only
  // after the queued wait has ended. Without that animation the first pass goes straight to the
  // prize.
  void PostUpdate(f32 dt) override {
    using namespace treasure_chest_detail;
    KW::State::PostUpdate(dt);
    CoTreasure* chest = ChestOfState(this);
    if (EndWithoutInteractor(chest)) return;
    Entity* player = chest->GetInteractor();
    Entity* owner = chest->GetOwner();
    if (!rewardGiven && chest->PlayerGotItemAnim.IsValid()) {
      if (auto* controller = player->GetComponent<CoControllerWispPlayer>())
        if (KW::State* state = controller->GetCurrentState())
          state->QueueAction(new PlayAnimAction(chest->PlayerGotItemAnim, 1, kAP_Cinematic));
      // The animation runs in the player's queue, not the chest's. This wait in the chest's own
      // queue is what holds back the second pass.
      QueueAction(new WaitForComponentAction(player, Name::Intern(CoControllerWispPlayer::kTypeName)));
      if (chest->PlayerGotItemEffect.IsValid()) {
        // There is one handle for both effects, so the opening effect has to be released before
        // the handle is reused, or nothing could stop it any more.
        ReleaseChestEffect(running);
        vec3 position;
        quat rotation;
        ChestPlace(player, position, rotation);
        // Only the position and rotation are the player's; the effect is still played on the
        // chest's entity and in its world.
        PlayEffectOnEntity(owner, ChestWorld(owner), running, chest->PlayerGotItemEffect, position, rotation);
      }
      rewardGiven = true;
      return;
    }
    ReleaseChestEffect(running);
    if (chest->Prize.IsValid())
      if (auto* inventory = player->GetComponent<CoInventory>()) inventory->AddItem(chest->Prize, true);
    // The key is the entity's name, which Update later looks up. Names must therefore be unique
    // among chests, or opening one would also open its namesake.
    if (WispRules* rules = GetCurrentWispRules())
      if (owner != nullptr) rules->AddVividAccomplishment(owner->GetName());
    // Must precede StopInteracting, because OnStopInteracting takes a chest still in Opening for
    // an interrupted one and would close it without a message.
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Opened::kTypeName));
    chest->StopInteracting();
  }

  // An interactor gone mid-opening takes the opening with it: the chest
  // closes again, nothing given, nothing told.
  bool EndWithoutInteractor(CoTreasure* chest) {
    if (treasure_chest_detail::LiveChestInteractor(chest) != nullptr) return false;
    chest->ReleaseInteractor();
    chest->started = false;
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Closed::kTypeName));
    // True tells the caller that the state has been left and that it must return without touching
    // the interactor.
    return true;
  }

  // The effect this state has to stop: the opening effect first, then the player's.
  PoolHandle running;
  // Marks that the player's animation phase has begun, not that the prize is in the inventory,
  // which happens one pass later. It stays false for a chest without PlayerGotItemAnim.
  bool rewardGiven = false;
  f32 textTimer = 0.0f;
  bool textShown = false;
};

// ---- Component --------------------------------------------------------------------------------------------------

RTTIType* CoTreasure::GetStaticType() {
  return StaticTypeRecord<CoTreasure>(&CoInteraction::GetStaticType, &ClassFactory<CoTreasure>,
                                      &CoTreasure::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTreasure::GetAttributes() {
  return ClassAttributeList<CoTreasure, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoTreasure;
    AddReferenceAttribute<RsRef<InventoryItemResource>>(list, KW_ATTRIBUTE_OFFSET(C, Prize), "Prize")
        ->SetDescription("The prize you get for opening the chest.");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, OpenedAnim), "OpenedAnim")
        ->SetDescription("The anim to play after the chest has been opened (NOTE: NOT the Opening anim.");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ClosedAnim), "ClosedAnim")
        ->SetDescription("The anim to play after the chest has been closed (NOTE: NOT a Closing anim.");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, OpeningAnim), "OpeningAnim")
        ->SetDescription("The anim to play for opening the chest.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, OpeningEffect), "OpeningEffect")
        ->SetDescription("The effect to play for opening the chest.");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, PlayerGotItemAnim), "PlayerGotItemAnim")
        ->SetDescription("The anim to play on the Player after opening the chest.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, PlayerGotItemEffect), "PlayerGotItemEffect")
        ->SetDescription("The effect to play on the Player after opening the chest.");
  });
}

CoTreasure::CoTreasure() {
  Type = GetStaticType();
  AllowEnemy = true;
  HUDAnimationName = Name::Intern("Pickup");
}

// The states have to be in the machine before one can be chosen by name. A chest that was opened
// in an earlier game starts in Closed as well and is moved on by Update.
void CoTreasure::OnAttached() {
  AddStateOnce<Opened>();
  AddStateOnce<Closed>();
  AddStateOnce<Opening>();
  SwitchTo(Closed::kTypeName);
}

void CoTreasure::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

// Compares the exact class name, so a state derived from the given one does not match. Without a
// machine or a current state the answer is false.
bool CoTreasure::InState(const char* stateClass) const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && state->GetType()->Name == Name::Intern(stateClass);
}

Name CoTreasure::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name : Name();
}

bool CoTreasure::IsOpened() const { return InState(Opened::kTypeName); }

bool CoTreasure::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  // The hit is refused before the base class is asked, which is why the base gets a plain false.
  return !pailBash && CoInteraction::CanInteract(who, distanceSquared, false) && !(m_reuseTimer > 0.0f) &&
         InState(Closed::kTypeName);
}

void CoTreasure::OnInteract() {
  // Counted from the start of the opening, so it matters only after an interruption: a chest that
  // closes again after 0.4 s refuses for another 0.6 s.
  m_reuseTimer = m_reuseDelay;
  StartInteracting();
}

void CoTreasure::OnStartInteracting() { SwitchTo(Opening::kTypeName); }

void CoTreasure::OnStopInteracting(s32) {
  // Stopped from outside before the prize went out: the chest closes again,
  // ready for the next visit, and tells nobody it is done.
  if (InState(Opening::kTypeName)) {
    started = false;
    SwitchTo(Closed::kTypeName);
    return;
  }
  // Only noted here and sent from the next Update, so the message does not go out from inside the
  // state's own step.
  m_donePending = true;
}

void CoTreasure::Update(f32 dt) {
  CoInteraction::Update(dt);
  // Not clamped, so it runs on below zero; CanInteract only asks whether it is above zero.
  m_reuseTimer -= dt;
  Entity* owner = GetOwner();
  if (m_donePending) {
    // Cleared before sending, so a receiver that causes another Update does not get the message
    // twice.
    m_donePending = false;
    if (owner != nullptr) {
      Message* message = new TreasureDoneMessage();
      message->SetSender(owner);
      SendMessage(&message, owner);
    }
  }
  // A chest opened in an earlier game. Only a closed one: an opening
  // finishes by itself, and leaving it here would leave the player bound
  // to a chest that never lets her go.
  if (!InState(Closed::kTypeName) || owner == nullptr) return;
  // Asked on each update while the chest is closed rather than once on attach, so rules that
  // appear later are still noticed.
  WispRules* rules = GetCurrentWispRules();
  if (rules != nullptr && rules->HasVividAccomplishment(owner->GetName())) SwitchTo(Opened::kTypeName);
}

// The GetStaticType calls are made for their side effect of creating the records; the results are
// dropped.
void RegisterTreasureTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoTreasure::GetStaticType();
  CoTreasure::Closed::GetStaticType();
  CoTreasure::Opening::GetStaticType();
  CoTreasure::Opened::GetStaticType();
  TreasureDoneMessage::GetStaticType();
}
