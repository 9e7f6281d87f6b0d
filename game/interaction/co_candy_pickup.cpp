/*
 * Polls each update whether the local player is near enough to the candy and, if so, hands out the
 * reward and removes the entity. Update resolves the rules, the player and both transforms,
 * IsWithinReach decides, and Collect performs the effects. Any missing piece ends that update
 * quietly, and the next one tries again.
 */
#include "game/interaction/co_candy_pickup.h"

#include <cmath>

#include "audio/sound_service.h"
#include "camera/camera_shake_data.h"
#include "game/player/co_controller_player.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "ui/lv_hud.h"

RTTIType* CoCandyPickup::GetStaticType() {
  return StaticTypeRecord<CoCandyPickup>(&Component::GetStaticType, &ClassFactory<CoCandyPickup>,
                                         &CoCandyPickup::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCandyPickup::GetAttributes() {
  return ClassAttributeList<CoCandyPickup, Component>([](Array<Attribute*>& list) {
    using C = CoCandyPickup;
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, CandyAmount), "CandyAmount");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CollectDistance), "CollectDistance");
  });
}

bool CoCandyPickup::IsWithinReach(const vec3& player, const vec3& candy) const {
  // The negated comparison also rejects a NaN height, which a plain >= test would let through.
  if (!(std::fabs(candy.y - player.y) < kMaxHeightDifference)) return false;
  const f32 dx = candy.x - player.x;
  const f32 dz = candy.z - player.z;
  // Comparing squares avoids a square root. With the default 0.5 the limit is 0.25: offsets of 0.3
  // and 0.3 give 0.18 and collect, while 0.5 and 0 give exactly 0.25 and do not.
  return dx * dx + dz * dz < CollectDistance * CollectDistance;
}

Entity* CoCandyPickup::FindCollector(GameRules* rules, s32 localSlot) {
  // Without a local player there is no slot to read: nobody collects.
  if (rules == nullptr || localSlot < 0) return nullptr;
  return rules->GetPlayerEntity(localSlot);
}

void CoCandyPickup::Update(f32 dt) {
  Component::Update(dt);
  Entity* owner = GetOwner();
  // Collect queues the deletion, so this check keeps a later update from paying out the same candy
  // again while the entity still exists.
  if (owner == nullptr || owner->IsDeleteQueued()) return;
  WispRules* rules = GetCurrentWispRules();
  SessionManager* sessions = SessionManager::Get();
  if (rules == nullptr || sessions == nullptr) return;
  Entity* player = FindCollector(rules, sessions->GetLocalSlot());
  CoTransform* at = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  CoTransform* candy = owner->GetComponent<CoTransform>();
  if (at == nullptr || candy == nullptr) return;
  if (IsWithinReach(at->GetWorldPosition(), candy->GetWorldPosition())) Collect(player);
}

void CoCandyPickup::Collect(Entity* player) {
  Entity* owner = GetOwner();
  RumbleData::Play(0.2f, 0.0f, 0.35f, 0.1f, player);
  SoundCue cue;
  cue.Name = Name::Intern("SFX/UI/Experience/GotCandy");
  PoolHandle sound;
  PlaySoundEvent(cue, sound);
  WispRules* rules = GetCurrentWispRules();
  if (rules != nullptr) rules->AddCandy(CandyAmount);
  if (LVHUD* hud = GetLocalPlayerHUD()) hud->TriggerGetCandy(0);
  // Only an entity with a placement id is recorded; -1 marks one without. The record is made
  // before the deletion is queued, while the owner is still at hand.
  if (rules != nullptr && owner->GetPlacementId() != -1) rules->RecordDestroyedPlacement(owner);
  m_collected = true;
  if (!owner->IsDeleteQueued()) owner->QueueDelete();
}
