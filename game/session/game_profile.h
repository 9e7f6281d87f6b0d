// GameProfile: the local player's profile. So far it holds the options
// record in two copies, the one scripts and menus edit (current) and the
// one last applied, and the remap accessors the input mapping reads
// through. Saving, loading and the network profile come with the profile's
// storage.
//
// Ownership: the session manager creates one on first use and deletes it
// at shutdown. Threads: every accessor holds the profile's lock.
// Failures: remap slots or sets out of range read 0 and are not written.
#pragma once

#include <mutex>

#include "app/input/game_options.h"
#include "core/types.h"

class GameProfile {
public:
  explicit GameProfile(s32 controllerIndex);
  GameProfile(const GameProfile&) = delete;
  GameProfile& operator=(const GameProfile&) = delete;

  // The record callers change before ApplyOptions.
  GameOptions& GetCurrentOptions() { return m_current; }
  GameOptions GetAppliedOptions();

  s32 GetRemap(s32 slot, s32 set);
  void SetRemap(s32 value, s32 slot, s32 set);

  // Settles the key remaps (empty ones take their default keys, the first
  // of two equal remaps goes back to its default) and makes the current
  // record the applied one.
  void ApplyOptions();

  s32 GetControllerIndex() const { return m_controllerIndex; }

private:
  s32 m_controllerIndex;
  GameOptions m_current;
  GameOptions m_applied;
  std::recursive_mutex m_lock;
};
