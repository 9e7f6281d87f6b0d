// IngameGUI: the in-game interface of a running game. Screens ask for a
// state (3 is the pause screen, 4 the notebook); ApplyState makes the requested state the
// shown one. There is no UI kit yet: the states are only kept.
//
// Threads: main thread.
#pragma once

#include "core/types.h"

class IngameGUI {
public:
  static constexpr s32 kStateHidden = 0;
  static constexpr s32 kStatePause = 3;
  static constexpr s32 kStateNotebook = 4;
  static constexpr s32 kStateCutscenePause = 7;

  s32 requestedState = 0;
  s32 GetShownState() const { return m_shown; }
  void ApplyState() { m_shown = requestedState; }

private:
  s32 m_shown = 0;
};
