#include "game/session/game_rules.h"

#include "core/text/name.h"
#include "game/mission/mission.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/team.h"
#include "object/entity/entity_handle_table.h"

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

GameRules* GetCurrentRules() {
  SessionManager* manager = SessionManager::Get();
  GameSession* session = manager != nullptr ? manager->GetCurrentSession() : nullptr;
  return session != nullptr ? session->GetRules() : nullptr;
}

GameRules::GameRules() {
  for (s32 i = 0; i < kTeamCount; ++i) m_teams[i] = new Team(i);
  m_hints = new HintTable();
}

GameRules::~GameRules() {
  for (Team*& team : m_teams) {
    delete team;
    team = nullptr;
  }
  delete m_hints;
  m_hints = nullptr;
  delete m_rootMission;
  m_rootMission = nullptr;
}

Team* GameRules::GetTeam(s32 team) const { return team >= 0 && team < kTeamCount ? m_teams[team] : nullptr; }

void GameRules::SetPlayerSlotCount(u32 count) {
  if (count > m_players.Count()) m_players.SetCount(count);
}

void GameRules::SetPlayer(s32 slot, s32 entity) {
  if (slot < 0) return;
  SetPlayerSlotCount(u32(slot) + 1);
  // Only a live entity's row is counted; a made-up handle leaves the slot empty.
  m_players[u32(slot)].Assign(entity >= 0 ? EntityHandleTable::Get().GetEntity(entity) : nullptr);
}

s32 GameRules::GetPlayer(s32 slot) const {
  return slot >= 0 && u32(slot) < m_players.Count() ? m_players[u32(slot)].GetHandle() : -1;
}

void GameRules::RemovePlayer(s32 slot) {
  const s32 entity = GetPlayer(slot);
  if (entity < 0) return;
  removedEntities.PushBack(entity);
  OnPlayerRemoved(GetPlayerEntity(slot));
  m_players[u32(slot)].Release();
}

void GameRules::Surrender(s32 team) {
  surrenderedTeams.PushBack(team);
  OnTeamSurrendered(team, team);
}

void GameRules::ExitMatch() { exiting = 1; }

Entity* GameRules::GetPlayerEntity(s32 slot) {
  return slot >= 0 && u32(slot) < m_players.Count() ? m_players[u32(slot)].Get() : nullptr;
}

// ---- Stub bodies: the game flow comes with its own change. ----

void GameRules::StartGame(SetupData*) {}
void GameRules::EndGame() {}
void GameRules::Tick(f32) {}
bool GameRules::LoadLevel(const String&, bool) { return false; }
void GameRules::CreatePlayers(SetupData*) {}
void GameRules::SetupPlayerStats(SetupData*) {}
void GameRules::StartMissions(SetupData*, bool, bool) {}
void GameRules::CreateCutsceneManager() {}
void GameRules::DestroyCutsceneManager() {}
void GameRules::UpdateListener() {}
void GameRules::Pause() {}
void GameRules::Resume() {}
void GameRules::ResumeMissions() {}
void GameRules::Update(f32) {}
Mission* GameRules::CreateMission(Mission*, const Name&, Domain*, s32, Entity*) { return nullptr; }
Mission* GameRules::CreateRootMission() { return nullptr; }
void GameRules::WriteMissionState(OutputDataStream&) {}
void GameRules::ReadMissionState(InputDataStream&) {}
Mission* GameRules::CreateRootMissionByName(const Name&) { return nullptr; }
Mission* GameRules::SetRootMission(Mission* mission) { return mission; }
bool GameRules::IsMissionCompleted(const Name&) const { return false; }
void GameRules::MarkMissionCompleted(const Name&, bool) {}
void GameRules::ClearCompletedMissions() {}
bool GameRules::HasMissionCheckpoint() const { return false; }
bool GameRules::IsCurrentMissionAbortable() { return false; }
void GameRules::FillSaveData(SaveGameData&) {}
bool GameRules::FindPlayerIndex(Entity*, s32& index) {
  index = -1;
  return false;
}
Entity* GameRules::GetLocalPlayerEntity() { return nullptr; }
bool GameRules::IsPositionWithinActiveVolume(const vec3&) { return true; }
TutorialCard* GameRules::FindTutorialCard(const Name&) { return nullptr; }
void GameRules::FindPlayerStart(s32, s32, vec3& position, quat& orientation) {
  position = vec3();
  orientation = quat::Identity();
}
void GameRules::UpdateScopeTriggers(const vec3&, Entity*, bool) {}
