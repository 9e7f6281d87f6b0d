#include "game/session/game_profile.h"

#include "app/input/input_mapping.h"

GameProfile::GameProfile(s32 controllerIndex) : m_controllerIndex(controllerIndex) {
  m_current.SetDefaults();
  m_applied.SetDefaults();
}

GameOptions GameProfile::GetAppliedOptions() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_applied;
}

s32 GameProfile::GetRemap(s32 slot, s32 set) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  return m_current.GetRemap(slot, set);
}

void GameProfile::SetRemap(s32 value, s32 slot, s32 set) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_current.SetRemap(value, slot, set);
}

void GameProfile::ApplyOptions() {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  // The input mapping's remaps are this profile's current record.
  ResolveRemapConflicts();
  m_applied = m_current;
}
