/*
 * Runs one hit on a breakable prop, from the swing to the prop's removal or its return to rest.
 * CanInteract filters the hit, OnStartInteracting arms the re-hit timer and enters React, and
 * React drives the rest: Enter queues the player's swing, Update counts down to the destruction
 * and the drop and lets the player go, and PostUpdate leads to FinishHit. React's own members are
 * reset for each hit, while m_dropped and m_destroyed on the component outlast it. A hitter that
 * vanishes sends the flow to AbandonHit instead.
 */
#include "game/interaction/co_destructable.h"

#include "anim/anim_enums.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "audio/sound_service.h"
#include "camera/camera_shake_data.h"
#include "effects/co_fade_out.h"
#include "effects/effect.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/interaction/co_candy_pickup.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/play_anim_action.h"
#include "nav/actions/wait_for_component_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace destructable_detail {

// A hit from this far off the hitter's facing or more is refused.
constexpr f32 kMaxHitAngle = 120.0f;

const Name& RootJointName() {
  static const Name name = Name::Intern("Root", kNAME_Static);
  return name;
}

// Falls back to 0 when the entity or its world is missing, so effects and sounds still get an
// index.
s32 WorldIndexOf(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : 0;
}

CoControllerWispPlayer* WispControllerOf(Entity* entity) {
  return entity != nullptr ? entity->GetComponent<CoControllerWispPlayer>() : nullptr;
}

// Null when any link from entity to controller, machine or state is missing. React queues the
// swing on this state and later looks it up again to see whether the queue has emptied.
KW::State* ControllerStateOf(Entity* entity) {
  CoControllerWispPlayer* controller = WispControllerOf(entity);
  StateMachine* machine = controller != nullptr ? controller->GetStateMachine() : nullptr;
  return machine != nullptr ? machine->GetCurrentState() : nullptr;
}

}  // namespace destructable_detail

namespace dd = destructable_detail;

// ---- Message and states ----------------------------------------------------------------------------------------

RTTIType* DestructionDoneMessage::GetStaticType() {
  return StaticTypeRecord<DestructionDoneMessage>(&Message::GetStaticType, &ClassFactory<DestructionDoneMessage>,
                                                  &Message::GetAttributes, kMEMTAG_Object);
}

class CoDestructable::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoDestructable::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
  // The cast is unchecked: it relies on these states being added to a CoDestructable, as
  // OnAttached does.
  CoDestructable* Prop() const { return static_cast<CoDestructable*>(GetOwner()); }
};

class CoDestructable::Idle : public CoDestructable::BaseState {
public:
  static constexpr const char* kTypeName = "CoDestructable::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, CoDestructable::BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

// The running hit. Its own queue takes the prop's animation and the wait for the controller; the
// swing goes to the queue of the player's controller state, so the two do not hold each other up.
class CoDestructable::React : public CoDestructable::BaseState {
public:
  static constexpr const char* kTypeName = "CoDestructable::React";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<React, CoDestructable::BaseState>(); }
  React() { Type = GetStaticType(); }

  void Enter() override {
    // The state is registered once and entered again for each hit. A leftover started flag would
    // skip the destruction of the next one.
    started = false;
    phase = false;
    CoDestructable* prop = Prop();
    animTimer = prop->DestructionAnimStart;
    dropTimer = prop->ProtoDropStart;
    // The player's swing: the first ranged attack of the hitter's stance.
    Entity* hitter = prop->GetInteractor();
    auto* animation = hitter != nullptr ? hitter->GetComponent<CoLocomotionAnimation>() : nullptr;
    const Stance* stance = animation != nullptr ? animation->GetCurrentStance() : nullptr;
    // Without a swing the hit still runs, since both timers are already set; Update then releases
    // the player as soon as the controller's queue is empty.
    if (stance == nullptr || stance->RangedAttackAnims.Count() == 0) return;
    const RsRef<AnimResource> swing = stance->RangedAttackAnims[0].b;
    KW::State* controllerState = dd::ControllerStateOf(hitter);
    if (swing.IsValid() && controllerState != nullptr)
      controllerState->QueueAction(new PlayAnimAction(swing, dd::RootJointName(), s32(kAP_Cinematic), nullptr));
  }

  void Update(f32 dt) override {
    animTimer -= dt;
    dropTimer -= dt;
    CoDestructable* prop = Prop();
    Entity* hitter = prop->GetInteractor();
    if (hitter == nullptr) {
      prop->AbandonHit();
      return;
    }
    Entity* owner = prop->GetOwner();
    // The test is strict, so a timer at exactly 0 waits one more step. With dt 0.125 the default
    // start of 0.2 s gives 0.075, then -0.05, and fires on the second Update; the default drop
    // time of 0.5 s reaches 0 on the fourth and fires on the fifth, unless PostUpdate has dropped
    // first.
    if (!started && animTimer < 0.0f) {
      started = true;
      StartDestruction(prop, owner, hitter);
    }
    if (!prop->m_dropped && dropTimer < 0.0f && prop->DroppingProtoNames.Count() != 0) prop->DropPrototype();
    CoControllerWispPlayer* controller = dd::WispControllerOf(hitter);
    KW::State* controllerState = dd::ControllerStateOf(hitter);
    // The controller must still be interacting with this prop, or the release would end an
    // interaction it has since begun with something else. A controller without a current state has
    // no swing to wait for and is released at once.
    if (controller != nullptr && owner != nullptr && controller->GetInteractor() == owner &&
        (controllerState == nullptr || !controllerState->HasActiveAction()))
      prop->ReleasePlayer();
  }

  void PostUpdate(f32) override {
    if (!started) return;
    CoDestructable* prop = Prop();
    Entity* hitter = prop->GetInteractor();
    if (hitter == nullptr) {
      prop->AbandonHit();
      return;
    }
    // The end takes two passes: the first queues the wait for the controller and sets phase, a
    // later one finishes the hit.
    if (!phase) {
      static const Name controllerClass = Name::Intern(CoControllerWispPlayer::kTypeName, kNAME_Static);
      QueueAction(new WaitForComponentAction(hitter, controllerClass));
      // A drop that has not come due is made now, because dropTimer stops counting once the hit
      // leaves React. The m_dropped flag shared with Update keeps it to one drop.
      if (!prop->m_dropped && prop->DroppingProtoNames.Count() != 0) prop->DropPrototype();
      phase = true;
      return;
    }
    prop->FinishHit();
  }

  f32 animTimer = 0.0f;
  f32 dropTimer = 0.0f;
  bool started = false;
  bool phase = false;

private:
  void StartDestruction(CoDestructable* prop, Entity* owner, Entity* hitter) {
    CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
    const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
    const quat rotation = transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
    auto* inventory = hitter->GetComponent<CoInventory>();
    // The hitter's candy bag is the key into DestructionAnims. A miss costs only the animation:
    // the rumble, effect and sound below still play.
    if (inventory != nullptr && prop->DestructionAnims.Count() != 0) {
      const Name& bag = inventory->GetCandyBag();
      const RsRef<AnimResource>* animation = bag.IsEmpty() ? nullptr : prop->DestructionAnims.Find(bag);
      if (animation != nullptr && animation->IsValid())
        QueueAction(new PlayAnimAction(*animation, dd::RootJointName(), s32(kAP_AIAnim), nullptr));
    }
    RumbleData::Play(0.2f, 0.8f, 0.2f, 0.5f, hitter);
    const s32 world = dd::WorldIndexOf(owner);
    if (prop->DestructionEffect.IsValid()) {
      PoolHandle effect;
      PlayEffect(EffectManager::Get(), effect, prop->DestructionEffect, position, 1.0f, rotation, world, owner, -1,
                 1.0f, true);
    }
    PoolHandle sound;
    PlaySoundEventAt(position, prop->DestroySound, sound, world);
  }
};

// ---- The prop ---------------------------------------------------------------------------------------------------

RTTIType* CoDestructable::GetStaticType() {
  return StaticTypeRecord<CoDestructable>(&CoInteraction::GetStaticType, &ClassFactory<CoDestructable>,
                                          &CoDestructable::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoDestructable::GetAttributes() {
  return ClassAttributeList<CoDestructable, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoDestructable;
    AddReferenceAttribute<HashTable<Name, RsRef<AnimResource>>>(list, KW_ATTRIBUTE_OFFSET(C, DestructionAnims),
                                                                "DestructionAnims")
        ->SetDescription("Anim to play on the object after it has been hit");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DestructionAnimStart), "DestructionAnimStart")
        ->SetDescription("How long to wait before starting the destruction anim reaction on the object");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ProtoDropStart), "ProtoDropStart")
        ->SetDescription("How long to wait before dropping the proto.");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, DestructionEffect), "DestructionEffect")
        ->SetDescription("The POOF that plays when the object disappears.");
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, DestroySound), "DestroySound")
        ->SetDescription("Sound to play when object is destroyed");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, DroppingProtoNames), "DroppingProtoNames")
        ->SetDescription("Prototype to drop when the object gets destroyed (such as candy)");
    // By FinishHit, true retires the prop after this hit and false sends it back to Idle for
    // another.
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bDisableOnDestroy), "bDisableOnDestroy")
        ->SetDescription("Should this object be hittable multiple times.");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bFadeOnDestroy), "bFadeOnDestroy")
        ->SetDescription("Fade this object out when it's done animating.");
  });
}

CoDestructable::CoDestructable() {
  Type = GetStaticType();
  AllowEnemy = true;
  Hittable = true;
  HUDAnimationName = Name::Intern("PailBash");
}

CoDestructable::~CoDestructable() = default;

void CoDestructable::OnAttached() {
  // Both states have to be registered before SwitchTo can name one of them.
  AddStateOnce<Idle>();
  AddStateOnce<React>();
  SetInteractionDistance(kHitDistance);
  SwitchTo(Idle::kTypeName);
}

void CoDestructable::SwitchTo(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass));
}

const char* CoDestructable::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name.Text() : nullptr;
}

bool CoDestructable::IsReacting() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr && IsA(state->GetType(), React::GetStaticType());
}

void CoDestructable::Update(f32 dt) {
  CoInteraction::Update(dt);
  // Not clamped: it runs on below zero, and CanInteract refuses only while it is above zero.
  m_rehitTimer -= dt;
}

bool CoDestructable::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  if (!pailBash) return false;
  if (!CoInteraction::CanInteract(who, distanceSquared, pailBash)) return false;
  if (IsReacting()) return false;
  Entity* owner = GetOwner();
  // A destroyed prop may still be fading out: it is gone for the game.
  if (owner == nullptr || owner->IsDeleteQueued() || m_destroyed) return false;
  if (m_rehitTimer > 0.0f) return false;
  CoTransform* hitter = who != nullptr ? who->GetComponent<CoTransform>() : nullptr;
  CoTransform* prop = owner->GetComponent<CoTransform>();
  if (hitter == nullptr || prop == nullptr) return false;
  const vec3 toProp = prop->GetWorldPosition() - hitter->GetWorldPosition();
  // The angle is taken in three dimensions, so a height difference counts too. A prop straight
  // ahead is at 0 degrees, one directly beside the hitter at 90 and accepted, one directly behind
  // at 180 and refused.
  return vec3::AngleBetweenDegrees(hitter->GetZAxis(), toProp) < dd::kMaxHitAngle;
}

bool CoDestructable::ShouldShowIcon(Entity* who, f32 distanceSquared, bool pailBash) {
  return CanInteract(who, distanceSquared, pailBash) && !m_dropped;
}

void CoDestructable::OnInteract() { StartInteracting(); }

void CoDestructable::OnStartInteracting() {
  // Counted from the start of the hit, so a hit that runs longer than the delay adds no wait after
  // it.
  m_rehitTimer = m_rehitDelay;
  SwitchTo(React::kTypeName);
}

void CoDestructable::OnStopInteracting(s32) {
  if (Entity* owner = GetOwner()) {
    Message* message = new DestructionDoneMessage();
    message->SetSender(owner);
    SendMessage(&message, owner);
  }
  SwitchTo(Idle::kTypeName);
}

Entity* CoDestructable::DropPrototype() {
  // Set ahead of the early returns, so a failed attempt is not repeated on each following Update.
  m_dropped = true;
  Entity* owner = GetOwner();
  if (owner == nullptr || DroppingProtoNames.Count() == 0) return nullptr;
  CoTransform* transform = owner->GetComponent<CoTransform>();
  const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
  const quat rotation = transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
  // The count was checked above, so the remainder never divides by zero. With three names a draw
  // of 7 picks index 1; listing a name twice makes it about twice as likely.
  const u32 index = GetRandom().Next() % DroppingProtoNames.Count();
  RTTIPrototype* prototype = FindPrototype(DroppingProtoNames[index]);
  if (prototype == nullptr) return nullptr;
  Entity* dropped = CreateEntityFromPrototype(owner->GetWorld(), prototype, owner->GetDomain(), true, position,
                                              rotation);
  if (dropped == nullptr) return nullptr;
  if (auto* candy = dropped->GetComponent<CoCandyPickup>()) candy->CollectDistance = kDroppedCandyCollectDistance;
  return dropped;
}

void CoDestructable::ReleasePlayer() {
  Entity* hitter = GetInteractor();
  if (CoControllerWispPlayer* controller = dd::WispControllerOf(hitter)) controller->EndInteraction(GetOwner());
  controllerReleased = true;
}

void CoDestructable::FinishHit() {
  Entity* owner = GetOwner();
  if (!bDisableOnDestroy) {
    SwitchTo(Idle::kTypeName);
    StopInteracting();
    return;
  }
  // Set before StopInteracting, so CanInteract already refuses the prop when React no longer does
  // so, including while it fades.
  m_destroyed = true;
  // Recorded while the entity is still there to be read, before the deletion below is queued. An
  // entity with placement id -1 is left out.
  if (owner != nullptr && owner->GetPlacementId() != -1)
    if (WispRules* rules = GetCurrentWispRules()) rules->RecordDestroyedPlacement(owner);
  if (bFadeOnDestroy) {
    CoFadeOut::Create(owner, 0.5f, 0.5f);
    StopInteracting();
  } else {
    StopInteracting();
    if (owner != nullptr) owner->QueueDelete();
  }
}

// Calls OnStopInteracting directly, so the message goes out and the prop returns to Idle. Since
// FinishHit is bypassed, m_destroyed stays false and even a bDisableOnDestroy prop can be hit
// again; a drop already made still counts.
void CoDestructable::AbandonHit() {
  // StopInteracting needs the hitter; without it the hit is ended here so
  // that the prop does not stay in React for good.
  controllerReleased = false;
  ReleaseInteractor();
  OnStopInteracting(0);
}
