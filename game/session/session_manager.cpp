#include "game/session/session_manager.h"

namespace {

SessionManager* g_sessionManager = nullptr;

}  // namespace

void GameSession::CloseRecording() {
  // No gateway records input yet.
}

SessionManager::SessionManager() { g_sessionManager = this; }

SessionManager::~SessionManager() {
  if (g_sessionManager == this) g_sessionManager = nullptr;
}

SessionManager* SessionManager::Get() { return g_sessionManager; }
