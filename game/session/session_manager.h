// SessionManager: the one global session manager, and GameSession, one
// running game.
//
// Only what the application shell needs so far: whether a current game
// session exists, closing the input recording its gateway holds (the
// entry's crash guard does that before the crash handler runs), and the
// profile that holds the player's options. The
// session table, lobby and gateway arrive with the session subsystem and
// fill these classes in.
//
// Lifetime: the manager is created during the application's start-up and
// destroyed at its shutdown; Get() is null outside that span. Game
// sessions belong to the manager.
// Threads: main thread, except CloseRecording, which the crash guard may
// call from the crashing thread.
// Failures: none reported.
#pragma once

#include "core/types.h"

class GameProfile;
class InputGateway;

class GameSession {
public:
  GameSession() = default;
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // The session's lockstep gateway; none until the game starts.
  InputGateway* GetInputGateway() const { return m_gateway; }
  // Flushes, closes and deletes the gateway's recording file, if any.
  void CloseRecording();

private:
  InputGateway* m_gateway = nullptr;
};

class SessionManager {
public:
  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The global manager, or null.
  static SessionManager* Get();

  // The current game session, or null.
  GameSession* GetCurrentSession() const { return m_current; }

  // The local player's profile, made on first use and kept until the
  // manager goes. Its current options are the input mapping's remaps while
  // the manager exists. Null only when it cannot be allocated.
  GameProfile* GetProfile();

private:
  GameSession* m_current = nullptr;
  GameProfile* m_profile = nullptr;
};
