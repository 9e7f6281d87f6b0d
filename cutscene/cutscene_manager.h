// CutsceneManager: the cutscenes of a level. No cutscene can be played
// yet, so none is ever playing (which leaves the pause screen free to
// open).
//
// The global manager of a running game and its CutsceneHelpers object are
// made together by Create and freed together by Destroy; the rules do both
// (game start and end). StopAll stops every cutscene of the play list (an
// empty list for now) and counts the calls, so callers can be checked.
//
// Lifetime: Get() is null outside Create .. Destroy; creating twice keeps
// the first manager. Threads: main thread. Failures: none reported.
#pragma once

#include "core/types.h"

// What the cutscene commands reach besides the manager; nothing yet.
class CutsceneHelpers {};

class CutsceneManager {
public:
  // True while a cutscene plays.
  static bool IsCutscenePlaying();

  static CutsceneManager* Get();
  static void Create();
  static void Destroy();
  // Stops every cutscene (nothing without a manager).
  static void StopAll();

  CutsceneHelpers* GetHelpers() const { return m_helpers; }
  // How many times StopAll reached this manager.
  u32 GetStopAllCount() const { return m_stopAllCount; }

  // Called when a playing cutscene is paused (null: nothing happens).
  using PauseHook = void (*)();
  PauseHook pauseHook = nullptr;

private:
  CutsceneManager() = default;
  ~CutsceneManager();

  CutsceneHelpers* m_helpers = nullptr;
  u32 m_stopAllCount = 0;
};
