// CutsceneManager: the cutscenes of a level. No cutscene can be played
// yet, so none is ever playing (which leaves the pause screen free to
// open).
//
// Threads: main thread.
#pragma once

class CutsceneManager {
public:
  // True while a cutscene plays.
  static bool IsCutscenePlaying();

  // The global manager of a running game (null outside one): the rules
  // create it with its helpers when a game starts and destroy it when the
  // game ends. Creating it twice keeps the first.
  static CutsceneManager* Get();
  static void Create();
  static void Destroy();
  // Stops every cutscene (nothing without a manager).
  static void StopAll();
};
