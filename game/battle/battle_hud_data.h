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

class CoBattleActor;
class MovieVariableQueue;
struct vec3;

// Writes the battle's state into the battle HUD movie's variable queue of
// the frame being built (the game HUD hands it over), every
// variable once per update in a fixed order (see the .cpp), then empties
// the popup numbers and the stamp triggers. Numbers go as numbers and
// booleans as 1 and 0; texts are copied for the movie. Screen positions
// are in the movie's 1280 by 720 stage, taken through the local player's
// camera (or the override camera): -1280, -720 without one.
void UpdateBattleHUD(MovieVariableQueue& queue);
// World position of the actor's joint "Head", else "Driver_Head", else
// "Root", else the entity's own position (origin without a transform).
vec3 GetBattleActorScreenAnchor(CoBattleActor* actor);
