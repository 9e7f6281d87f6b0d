#include "game/session/game_rules.h"

#include "core/memory/memory.h"

void* GameRules::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void GameRules::operator delete(void* block) noexcept { MemDelete(block); }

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
