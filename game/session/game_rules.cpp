#include "game/session/game_rules.h"

#include "core/text/name.h"

RTTIType* GameRules::GetStaticType() {
  return StaticTypeRecord<GameRules>(&RTTIObject::GetStaticType, nullptr, nullptr, kMEMTAG_Object);
}

RTTIObject* CreateObjectByTypeName(const char* className, RTTIType* requiredBase) {
  if (className == nullptr || requiredBase == nullptr) return nullptr;
  const Name name = Name::Intern(className, kNAME_Find);
  RTTIType* type = RTTIType::FindByName(name);
  if (type == nullptr || type->Depth == 0) return nullptr;
  RTTIType* ancestor = type;
  while (ancestor != nullptr && ancestor->Depth > 1) ancestor = ancestor->Parent;
  if (ancestor != requiredBase || type->Factory == nullptr) return nullptr;
  return type->CreateObject();
}

void GameRules::SetPlayerSlotCount(u32 count) {
  const u32 old = m_players.Count();
  if (count <= old) return;
  m_players.SetCount(count);
  for (u32 i = old; i < m_players.Count(); ++i) m_players[i] = -1;
}

void GameRules::SetPlayer(s32 slot, s32 entity) {
  if (slot < 0) return;
  SetPlayerSlotCount(u32(slot) + 1);
  if (u32(slot) < m_players.Count()) m_players[u32(slot)] = entity;
}

s32 GameRules::GetPlayer(s32 slot) const {
  return slot >= 0 && u32(slot) < m_players.Count() ? m_players[u32(slot)] : -1;
}

void GameRules::RemovePlayer(s32 slot) {
  const s32 entity = GetPlayer(slot);
  if (entity < 0) return;
  removedEntities.PushBack(entity);
  m_players[u32(slot)] = -1;
}

void GameRules::Surrender(s32 team) { surrenderedTeams.PushBack(team); }

void GameRules::ExitMatch() { exiting = 1; }

std::vector<EntityRef>* GameRules::GetTeamMembers(s32 team) {
  return team >= 0 && team < kTeamCount ? &m_teams[team] : nullptr;
}

void GameRules::AddTeamMember(s32 team, Entity* entity) {
  std::vector<EntityRef>* members = GetTeamMembers(team);
  if (members == nullptr || entity == nullptr) return;
  for (EntityRef& member : *members)
    if (member.Get() == entity) return;
  members->push_back(EntityRef::FromEntity(entity));
}

void GameRules::RemoveTeamMember(s32 team, Entity* entity) {
  std::vector<EntityRef>* members = GetTeamMembers(team);
  if (members == nullptr || entity == nullptr) return;
  for (auto it = members->begin(); it != members->end(); ++it) {
    if (it->Get() != entity) continue;
    members->erase(it);
    return;
  }
}
