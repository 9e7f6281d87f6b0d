// LockstepSessionLink: what the lockstep code asks of the current game
// session, which lives in the layer above and installs the link when it
// starts (and removes it when it ends).
//
// Without a link there is no current game session: nothing is sent, no
// received checksum is stored and the sync manager's script functions do
// nothing.
// Threads: main thread only. Failures: none reported.
#pragma once

#include "core/types.h"

class NetMessage;
class SyncManager;

class LockstepSessionLink {
public:
  virtual ~LockstepSessionLink() = default;

  // Sends `message` to every peer through the current game session's
  // network session; takes ownership.
  virtual void Broadcast(NetMessage* message) = 0;
  // The sync manager of the current game session's gateway when `message`
  // came through that session's network session, from a known sender, and
  // there is a local player; null otherwise.
  virtual SyncManager* SyncManagerForMessage(const NetMessage& message) = 0;
  // Whether there is a current game session.
  virtual bool HasCurrentSession() = 0;
  // The current game session's gateway's sync manager; null without a
  // session or a gateway.
  virtual SyncManager* CurrentSyncManager() = 0;
  // Stores the current game session's own background-checksum setting.
  virtual void SetSessionBackgroundChecksum(bool enabled) = 0;
};

// The installed link, or null.
LockstepSessionLink* GetLockstepSessionLink();
void SetLockstepSessionLink(LockstepSessionLink* link);
