// SessionManagerCallbacks: what the session manager asks of the
// application: load and start the game whose session starts, check the
// window's focus, unload the level, and pause or resume the game's sounds
// and rumble. The application owns the object; the manager only calls it.
//
// Threads: main thread.
#pragma once

class GameSession;

class SessionManagerCallbacks {
public:
  virtual ~SessionManagerCallbacks() = default;
  // A session's game starts: its level (and save, when named) loads.
  virtual void OnGameStarted(GameSession* session) = 0;
  virtual void OnFocusCheck() = 0;
  virtual void OnUnloadLevel() = 0;
  virtual void OnPause() = 0;
  virtual void OnResume() = 0;
};
