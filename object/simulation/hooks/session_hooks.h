// SessionHooks: what the simulation worlds and the simulation manager ask
// of the game-session code: whether the game is paused, whether a local
// player exists and which entities the players have, the per-world player
// input table (readiness of the next tick's input, applying it, clearing it
// between matches) and the rules object's per-step tick.
//
// The object model holds one registration slot for this interface
// (SetSessionHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class: never paused, no local player (so no rules tick), input
// always ready, nothing applied. The session manager installs its adapter
// at start-up and keeps it alive until it removes it (null restores the
// default).
//
// Threads: called on the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/types.h"

class Entity;

class SessionHooks {
public:
  virtual ~SessionHooks() = default;

  // SessionManager::IsGamePaused: the current session's gateway reports the
  // game paused.
  virtual bool IsGamePaused() { return false; }
  // A session with a local player whose data is set.
  virtual bool HasLocalPlayer() { return false; }
  // The local player's index in the current rules' player list (-1 none).
  virtual s32 GetLocalPlayerIndex() { return -1; }
  // The human player slots of the current session's setup.
  virtual u32 GetNumHumanPlayers() { return 0; }
  // The number of player entries of the current rules.
  virtual u32 GetPlayerCount() { return 0; }
  // The entity of that player's entity reference; null when the reference
  // is -1 or the entity is gone.
  virtual Entity* GetPlayerEntity(u32 index) {
    (void)index;
    return nullptr;
  }
  // The readiness query of the input source of world `worldType` in the
  // process-wide per-world player table: is the next tick's input present?
  virtual bool IsInputReady(s32 worldType) {
    (void)worldType;
    return true;
  }
  // Applies the tick's input to the players of world `worldType`.
  virtual void ApplyInput(s32 worldType, f32 stepLength) {
    (void)worldType;
    (void)stepLength;
  }
  // Clears the four per-world player records (entity references released,
  // arrays emptied, input sources deleted).
  virtual void ClearPlayerTables() {}
  // GameRules tick: effects, missions, particles, climate.
  virtual void TickRules(f32 dt) { (void)dt; }
};
