// GameProfileCallbacks: what the game profile tells its owner (the session
// manager) about the local player's profile. The bodies here do nothing;
// the owner overrides what it answers.
//
// Threads: main thread. The profile calls OnProfileStateChanged without
// holding its lock.
#pragma once

#include "core/types.h"

class GameProfileCallbacks {
public:
  virtual ~GameProfileCallbacks() = default;
  // The network profile changed state (sign-in and the like).
  virtual void OnProfileStateChanged(bool, s32, s32) {}
  virtual void OnControllerLost() {}
  // The player's profile data changed and peers should hear of it.
  virtual void OnProfileDataChanged() {}
  virtual void OnProfileNotice() {}
  virtual bool OnProfileQuery() { return false; }
  virtual void* GetOwnerData() { return nullptr; }
};
