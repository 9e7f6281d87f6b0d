#include "game/session/game_rules.h"

// Stub bodies: respawns and restarts come with their own change.

void GameRules::HandleMessage(Message* message) { RTTIObject::HandleMessage(message); }
void GameRules::OnEntityRespawned(Entity*, Entity*, s32, s32) {}
void GameRules::RestartFromCheckpoint(const String&) {}
bool GameRules::UpdateRespawner(Respawner&, f32, u32) { return false; }
void GameRules::RegisterEntityForRespawn(Entity*, s32, f32, bool) {}
void GameRules::DeregisterEntityForRespawn(Entity*) {}
void GameRules::DeregisterPrototypeForRespawn(const Name&) {}
void GameRules::RemoveAllRespawners() {}
void GameRules::SetLoadCheckpointOnDeath(Entity*, s32, bool) {}
bool GameRules::IsRegisteredForRespawn(Entity*) { return false; }
bool GameRules::IsRespawnPending(Entity*) { return false; }
Entity* GameRules::RespawnNow(Entity* entity) { return entity; }
void GameRules::SetRespawnPoint(const vec3&, const quat&, const Name&, s32, s32) {}
void GameRules::SetPlayerRespawnPoint(s32, const vec3&) {}
void GameRules::SetPlayerRespawnPointFromEntity(Entity*, s32) {}
void GameRules::ResetPlayerRespawnPoints() {}
void GameRules::RemoveAllRespawnPoints() {}
s32 GameRules::FindRespawner(Entity*) { return -1; }
void GameRules::RemoveRespawnerSwap(u32) {}
void GameRules::RemoveRespawnerOrdered(u32) {}
Entity* GameRules::Respawn(u32) { return nullptr; }
const RespawnPointRecord* GameRules::FindRespawnPoint(s32, Prototype*, s32) const { return nullptr; }
