// The battle's HUD data that the battle script fills and the HUD update
// writes into the battle movie: the status line with its expiry on the
// battle clock, the tutorial line, the popup numbers and the stamp
// triggers. The movie variables themselves are the HUD update's.
//
// Threads: the thread that steps the worlds. Failures: none.
#pragma once

#include <cfloat>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"

struct BattlePopupNumber {
  u32 slot;
  s32 value;
  bool flag;
};

struct BattleHUDData {
  String statusText;
  f64 statusTextExpiry = DBL_MAX;
  String tutorialText;
  Array<BattlePopupNumber> popupNumbers;
  Array<u32> stampTriggers;
};

BattleHUDData& GetBattleHUDData();

// Only while the arena is loaded: a text that expires `seconds` after now
// on the battle clock; an empty text clears it.
void SetBattleStatusText(const char* text, f32 seconds);
// Empties the status text and sets its expiry to never.
void ClearBattleStatusText();
