/*
 * Watches which players and added entities are inside the trigger's volume and reports the changes
 * to its listeners. Each active update gathers who is inside now, compares that with m_occupants
 * from the update before, and sends the differences as entered and exited lists. Mission
 * conditions act on the gathering step, so a trigger whose conditions stop holding sees its volume
 * as empty.
 */
#include "game/interaction/co_player_trigger.h"

#include "game/mission/mission_rules.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"

namespace {

// Without rules no mission counts as completed: a trigger with prerequisites stays shut, while
// postrequisites alone do not close it.
bool IsMissionCompleted(MissionRules* rules, const Name& mission) {
  return rules != nullptr && rules->IsMissionCompleted(mission);
}

}  // namespace

RTTIType* CoPlayerTrigger::GetStaticType() {
  return StaticTypeRecord<CoPlayerTrigger>(&CoTriggerVolume::GetStaticType, &ClassFactory<CoPlayerTrigger>,
                                           &CoPlayerTrigger::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoPlayerTrigger::GetAttributes() {
  return ClassAttributeList<CoPlayerTrigger, CoTriggerVolume>([](Array<Attribute*>& list) {
    using C = CoPlayerTrigger;
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, LocalPlayerOnly), "LocalPlayerOnly");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, MissionPrereqs), "MissionPrereqs");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(C, MissionPostreqs), "MissionPostreqs");
    AddReferenceAttribute<UnlockableEventType>(list, KW_ATTRIBUTE_OFFSET(C, UnlockId), "UnlockId");
  });
}

CoPlayerTrigger::CoPlayerTrigger(bool localPlayerOnly) : LocalPlayerOnly(localPlayerOnly) { Type = GetStaticType(); }

CoPlayerTrigger::~CoPlayerTrigger() { ClearOccupants(); }

// Not the base's hooks: no default box, and the listeners stay across a
// detach.
void CoPlayerTrigger::OnAttached() { ClearOccupants(); }

void CoPlayerTrigger::OnDetached() { ClearOccupants(); }

void CoPlayerTrigger::OnActiveChanged() { ClearOccupants(); }

void CoPlayerTrigger::Update(f32 dt) {
  // Calls CoTransform directly, passing over the update of CoTriggerVolume, because the occupants
  // are worked out here.
  CoTransform::Update(dt);
  if (!GetActive()) return;
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  // The first steps place everyone: nobody is reported before the world
  // has taken two.
  if (world == nullptr || world->GetStepCount() <= 1) return;
  UpdateOccupants();
}

void CoPlayerTrigger::AddWatchedEntity(Entity* entity) {
  if (entity == nullptr) return;
  SessionHooks& session = GetSessionHooks();
  // Players are refused because CollectOccupants already visits them by slot; watching one as well
  // would list it twice.
  for (u32 slot = 0, count = session.GetPlayerCount(); slot < count; ++slot)
    if (session.GetPlayerEntity(slot) == entity) return;
  EntityRef ref = EntityRef::FromEntity(entity);
  if (m_watched.Find(ref) >= 0) return;
  m_watched.PushBack(ref);
}

// Every prerequisite must be completed and no postrequisite may be. Two empty lists pass.
bool CoPlayerTrigger::AreMissionConditionsMet() const {
  MissionRules* rules = GetCurrentMissionRules();
  for (const Name& mission : MissionPrereqs)
    if (!IsMissionCompleted(rules, mission)) return false;
  for (const Name& mission : MissionPostreqs)
    if (IsMissionCompleted(rules, mission)) return false;
  return true;
}

void CoPlayerTrigger::CollectOccupants(Array<EntityRef>& out) {
  // Leaving `out` empty makes UpdateOccupants report everyone still inside as exited, even though
  // nobody moved.
  if (!AreMissionConditionsMet()) return;
  const Placement placement = GetPlacement();
  SessionHooks& session = GetSessionHooks();
  const s32 localSlot = session.GetLocalPlayerIndex();
  for (u32 slot = 0, count = session.GetPlayerCount(); slot < count; ++slot) {
    if (LocalPlayerOnly && s32(slot) != localSlot) continue;
    Entity* player = session.GetPlayerEntity(slot);
    if (player != nullptr && IsEntityInside(placement, player)) out.PushBack(EntityRef::FromEntity(player));
  }
  for (u32 i = 0; i < m_watched.Count();) {
    Entity* entity = m_watched[i].Get();
    // The entity is gone, so its entry is dropped here; nothing else in this code prunes the list.
    if (entity == nullptr) {
      m_watched.RemoveAtSwap(i);  // the last one moves here: look at i again
      continue;
    }
    if (IsEntityInside(placement, entity)) out.PushBack(m_watched[i]);
    ++i;
  }
}

void CoPlayerTrigger::UpdateOccupants() {
  InlineArray<EntityRef, 8> now;
  CollectOccupants(now);

  InlineArray<EntityInfo, 8> entered;
  InlineArray<EntityInfo, 8> exited;
  // Removes from `now` those who were already inside, so what remains has just entered. With A and
  // B inside before and B and C now, A goes to `exited`, B is matched and C is left as the
  // entrant. After a removal i stays put, to test the entry that took the place.
  for (u32 i = 0; i < m_occupants.Count();) {
    const s32 found = now.Find(m_occupants[i].entity);
    if (found >= 0) {
      now.RemoveAtSwap(u32(found));
      ++i;
      continue;
    }
    exited.PushBack(m_occupants[i]);
    RemoveEntityInfoAt(&m_occupants, s32(i));
  }
  for (const EntityRef& ref : now) {
    EntityInfo info;
    info.entity = ref;
    entered.PushBack(info);
    m_occupants.PushBack(info);
  }
  // m_occupants is already up to date when listeners are told, and the two lists are cleared only
  // afterwards because the call reads them.
  if (entered.Count() != 0 || exited.Count() != 0) NotifyListeners(entered, exited);
  ClearEntityInfos(&entered);
  ClearEntityInfos(&exited);
}
