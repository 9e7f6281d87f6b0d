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
};
