#include "game/session/session_manager.h"

#include <new>

#include "app/input/input_mapping.h"
#include "core/memory/memory.h"
#include "game/session/game_profile.h"

namespace {

SessionManager* g_sessionManager = nullptr;

GameOptions* SessionProfileOptions() {
  SessionManager* manager = SessionManager::Get();
  GameProfile* profile = manager != nullptr ? manager->GetProfile() : nullptr;
  return profile != nullptr ? &profile->GetCurrentOptions() : nullptr;
}

}  // namespace

void GameSession::CloseRecording() {
  // No gateway records input yet.
}

SessionManager::SessionManager() {
  g_sessionManager = this;
  SetInputOptionsSource(&SessionProfileOptions);
}

SessionManager::~SessionManager() {
  if (g_sessionManager == this) {
    SetInputOptionsSource(nullptr);
    g_sessionManager = nullptr;
  }
  if (m_profile != nullptr) {
    m_profile->~GameProfile();
    MemFree(m_profile);
  }
  m_profile = nullptr;
}

GameProfile* SessionManager::GetProfile() {
  if (m_profile == nullptr) {
    void* memory = MemNew(sizeof(GameProfile), kMEMTAG_TitleMisc);
    if (memory != nullptr) m_profile = ::new (memory) GameProfile(0);
  }
  return m_profile;
}

SessionManager* SessionManager::Get() { return g_sessionManager; }
