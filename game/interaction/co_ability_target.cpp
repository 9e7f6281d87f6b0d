/*
 * Switches an object between two effects that mark it as a target for a costume's ability.
 * UpdateTargetable decides whether the targetable effect may start, from the hidden flag, the
 * costume and whether it already runs; UnhideMessage and EndTargeted both go through it.
 * ShowTargeted and EndTargeted form a pair around the time the object is aimed at. Both effects
 * are kept as pool handles that are resolved before use, so an effect that has ended by itself
 * counts as not running.
 */
#include "game/interaction/co_ability_target.h"

#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/effect_ref.h"
#include "effects/play_effect.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/game_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "object/simulation/simulation_world.h"

namespace {

// Player 0's worn costume, or the empty name.
Name AbilityTargetWornCostume() {
  // The rules, the player or the inventory may be missing. The empty name that results matches
  // only targets without an alias.
  GameRules* rules = GetCurrentRules();
  Entity* player = rules != nullptr ? rules->GetPlayerEntity(0) : nullptr;
  CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
  return inventory != nullptr ? inventory->GetEquippedZuzirezAlias() : Name();
}

s32 AbilityTargetWorld(Entity* owner) {
  return owner != nullptr && owner->GetWorld() != nullptr ? s32(owner->GetWorld()->GetWorldType()) : 0;
}

// The defaults are written first, so an owner without a transform still gives a defined place: the
// origin, unrotated.
void AbilityTargetPlace(Entity* owner, vec3& position, quat& rotation) {
  position = vec3(0, 0, 0);
  rotation = quat::Identity();
  if (CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr) {
    position = transform->GetWorldPosition();
    rotation = transform->GetWorldRotation();
  }
}

// Through the effect manager: its pool is gone once it has shut down, and a
// target destroyed with its world after that must not reach into it.
bool AbilityEffectRuns(const PoolHandle& handle) { return EffectInstance::Resolve(handle) != nullptr; }

// The handle is cleared even when the effect has already gone, so it never keeps pointing at an
// ended effect. With `release` false the effect stops at once.
void StopAbilityEffect(PoolHandle& handle, bool release) {
  if (AbilityEffectRuns(handle)) EffectHandle::Stop(handle, release);
  handle = PoolHandle();
}

}  // namespace

RTTIType* CoAbilityTarget::GetStaticType() {
  return StaticTypeRecord<CoAbilityTarget>(&Component::GetStaticType, &ClassFactory<CoAbilityTarget>,
                                           &CoAbilityTarget::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoAbilityTarget::GetAttributes() {
  return ClassAttributeList<CoAbilityTarget, Component>([](Array<Attribute*>& list) {
    using C = CoAbilityTarget;
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, TargetableEffect), "TargetableEffect");
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, TargetedEffect), "TargetedEffect");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ZuzirezAlias), "ZuzirezAlias");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, TargetableRange), "TargetableRange");
  });
}

CoAbilityTarget::~CoAbilityTarget() {
  StopAbilityEffect(m_targetable, false);
  StopAbilityEffect(m_targeted, false);
}

bool CoAbilityTarget::IsTargetableEffectRunning() const { return AbilityEffectRuns(m_targetable); }
bool CoAbilityTarget::IsTargetedEffectRunning() const { return AbilityEffectRuns(m_targeted); }

void CoAbilityTarget::HandleMessage(Message* message) {
  if (message == nullptr) return;
  if (IsA(message->GetType(), HideMessage::GetStaticType())) {
    m_hidden = true;
    // Hiding touches only the targetable effect; a running targeted effect goes on.
    if (TargetableEffect.IsValid()) StopAbilityEffect(m_targetable, true);
  } else if (IsA(message->GetType(), UnhideMessage::GetStaticType())) {
    // Has to be cleared before the call below, which starts nothing while the flag is set.
    m_hidden = false;
    UpdateTargetable(true, Name());
  }
}

void CoAbilityTarget::UpdateTargetable(bool visible, const Name& costume) {
  if (!TargetableEffect.IsValid()) return;
  // Tested before the hidden flag and the costume, so a running effect can be released whatever
  // those say.
  if (!visible) {
    StopAbilityEffect(m_targetable, true);
    return;
  }
  if (m_hidden) return;
  const Name worn = costume.IsEmpty() ? AbilityTargetWornCostume() : costume;
  if (!ZuzirezAlias.IsEmpty() && ZuzirezAlias != worn) return;
  // Calls may repeat, for example on a second UnhideMessage; an effect that already runs is not
  // started again.
  if (AbilityEffectRuns(m_targetable)) return;
  Entity* owner = GetOwner();
  vec3 position;
  quat rotation;
  AbilityTargetPlace(owner, position, rotation);
  PlayEffectOnEntity(owner, AbilityTargetWorld(owner), m_targetable, TargetableEffect, position, rotation);
}

void CoAbilityTarget::ShowTargeted() {
  // Set even when there is no targeted effect, so IsTargeted tells whether the object is aimed at
  // and not whether something plays.
  m_targetedNow = true;
  if (TargetedEffect.IsValid() && !AbilityEffectRuns(m_targeted)) {
    Entity* owner = GetOwner();
    vec3 position;
    quat rotation;
    AbilityTargetPlace(owner, position, rotation);
    PlayEffect(EffectManager::Get(), m_targeted, TargetedEffect, position, 1.0f, rotation, AbilityTargetWorld(owner),
               owner, -1, 1.0f, true);
  }
  StopAbilityEffect(m_targetable, false);
}

void CoAbilityTarget::EndTargeted() {
  m_targetedNow = false;
  StopAbilityEffect(m_targeted, true);
  // If the object was hidden while targeted, this starts nothing and the next UnhideMessage does
  // it instead.
  UpdateTargetable(true, Name());
}
