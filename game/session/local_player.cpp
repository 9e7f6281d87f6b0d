#include "game/session/local_player.h"

#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"

namespace {

GameRules* LocalPlayerRules() {
  SessionManager* manager = SessionManager::Get();
  GameSession* session = manager != nullptr ? manager->GetCurrentSession() : nullptr;
  return session != nullptr ? session->GetRules() : nullptr;
}

}  // namespace

bool HasLocalPlayer() { return LocalPlayerRules() != nullptr; }

bool HasLocalPlayerEntity() {
  GameRules* rules = LocalPlayerRules();
  return rules != nullptr && rules->GetPlayerSlotCount() > 0;
}
