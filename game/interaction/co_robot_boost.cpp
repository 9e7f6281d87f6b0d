/*
 * Links a trigger volume's reports to a one-time count, a turn of the player and a cutscene.
 * Update looks for the volume until it can subscribe; from then on OnTriggerVolumeChanged drives
 * everything and calls Boost on a suitable entry. Boost registers with the cutscene manager, and
 * OnCutsceneDone ends that registration and allows the next boost. m_listening and a non-null
 * m_current record the two registrations, and the destructor relies on them to undo what is still
 * in place.
 */
#include "game/interaction/co_robot_boost.h"

#include "core/math/quat.h"
#include "cutscene/cutscene.h"
#include "game/interaction/zuzirez_power.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"

namespace {

// The fifteenth distinct boost unlocks the achievement.
constexpr u32 kBoostsForAchievement = 14;

// The entity must not be null, since null would match a reference that resolves to nothing.
bool BoostListHolds(const Array<EntityInfo>& list, Entity* entity) {
  for (const EntityInfo& info : list) {
    EntityRef ref = info.entity;
    if (ref.Get() == entity) return true;
  }
  return false;
}

}  // namespace

RTTIType* CoRobotBoost::GetStaticType() {
  return StaticTypeRecord<CoRobotBoost>(&Component::GetStaticType, &ClassFactory<CoRobotBoost>,
                                        &CoRobotBoost::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoRobotBoost::GetAttributes() {
  return ClassAttributeList<CoRobotBoost, Component>([](Array<Attribute*>& list) {
    using C = CoRobotBoost;
    AddReferenceAttribute<EntityRef>(list, KW_ATTRIBUTE_OFFSET(C, Trigger), "Trigger");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, Vignette), "Vignette");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ZuzirezPower), "ZuzirezPower");
  });
}

CoRobotBoost::~CoRobotBoost() {
  // The volume is looked up again through Trigger, because its entity may have gone since the
  // subscription and no pointer to the volume is kept.
  if (m_listening) {
    Entity* entity = Trigger.Get();
    if (auto* volume = entity != nullptr ? entity->GetComponent<CoTriggerVolume>() : nullptr)
      volume->RemoveListener(this);
  }
  if (m_current != nullptr)
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
}

void CoRobotBoost::Update(f32 dt) {
  Component::Update(dt);
  // One subscription is enough: from here on this update has no work beyond the base's.
  if (m_listening) return;
  Entity* entity = Trigger.Get();
  // An unresolved trigger entity is tried again on the next update; the reference is kept for
  // that.
  if (entity == nullptr) return;
  if (auto* volume = entity->GetComponent<CoTriggerVolume>()) {
    volume->AddListener(this);
    m_listening = true;
    // The volume may have told of the player's entry in this very step,
    // before anyone listened: a player found inside counts as entering.
    WispRules* rules = GetCurrentWispRules();
    Entity* player = rules != nullptr ? rules->GetPlayerEntity(0) : nullptr;
    if (player != nullptr && volume->ContainsEntity(player)) {
      Array<EntityInfo> entered(kMEMTAG_Gameplay);
      EntityInfo info;
      info.entity = EntityRef::FromEntity(player);
      entered.PushBack(info);
      // Goes through the normal entry path with an empty exit list, so the inside flag and the
      // power test work as for a real report.
      OnTriggerVolumeChanged(volume, entered, Array<EntityInfo>(kMEMTAG_Gameplay));
    }
  } else {
    // Clearing the reference ends the search: later updates stop at the null entity.
    Trigger = EntityRef();
  }
}

void CoRobotBoost::OnTriggerVolumeChanged(CoTriggerVolume*, const Array<EntityInfo>& entered,
                                          const Array<EntityInfo>& exited) {
  WispRules* rules = GetCurrentWispRules();
  Entity* player = rules != nullptr ? rules->GetPlayerEntity(0) : nullptr;
  if (player == nullptr) return;
  // Entry is tested first, so a player present in both lists counts as inside.
  if (BoostListHolds(entered, player)) {
    m_playerInside = true;
    // The power is tested at this moment alone. The inside flag is already set, so an entry
    // without the power is still followed until the exit.
    if (!m_vignettePlaying && IsZuzirezPowerInUseBy(player, ZuzirezPower)) Boost(player);
  } else if (m_playerInside && BoostListHolds(exited, player)) {
    m_playerInside = false;
  }
}

// Counts the first use, turns the player, then starts the vignette. The first two take effect even
// if the vignette cannot be created.
void CoRobotBoost::Boost(Entity* player) {
  WispRules* rules = GetCurrentWispRules();
  Entity* owner = GetOwner();
  // The accomplishment added below is what makes a repeat skip this block. It is keyed by the
  // owner's name, so boosts that share a name count once between them.
  if (rules != nullptr && owner != nullptr && !rules->HasVividAccomplishment(owner->GetName())) {
    // Stops at the largest u32 instead of wrapping to 0. The check below sees the raised value:
    // going from 13 to 14 does not pass "> 14", going from 14 to 15 does.
    if (rules->RobotRampJumos != 0xFFFFFFFFu) ++rules->RobotRampJumos;
    if (rules->RobotRampJumos > kBoostsForAchievement) rules->CheckRobotRampsAchievement();
    rules->AddVividAccomplishment(owner->GetName());
  }
  CoTransform* playerTransform = player->GetComponent<CoTransform>();
  CoTransform* boostTransform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (playerTransform != nullptr && boostTransform != nullptr) {
    const Euler boost = quat::ToEulerDegrees(boostTransform->GetWorldRotation());
    Euler turned = quat::ToEulerDegrees(playerTransform->GetWorldRotation());
    // Only the y angle is replaced: a player at (10, 80, 0) and a boost with y = 200 give (10,
    // 200, 0).
    turned.y = boost.y;
    playerTransform->SetWorldRotation(quat::FromEulerDegrees(turned));
  }
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* vignette = manager != nullptr ? manager->CreateCutscene(Vignette) : nullptr;
  // Nothing to play and nothing to wait for: the boost stays ready.
  if (vignette == nullptr) return;
  // Read after the turn above, so the vignette's origin already has the boost's heading.
  if (playerTransform != nullptr)
    vignette->SetOriginTransform(mat4::FromQuatPosition(quat::Normalize(playerTransform->GetWorldRotation()),
                                                         playerTransform->GetWorldPosition()));
  m_current = vignette;
  m_cutscene = vignette;
  manager->AddListener(this);
  manager->StartCutscene(vignette);
  m_vignettePlaying = true;
}

// Clearing m_current tells the destructor that no cutscene registration is left to remove, and the
// cleared playing flag lets the next entry boost again.
void CoRobotBoost::OnCutsceneDone() {
  m_vignettePlaying = false;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  m_current = nullptr;
}
