// Where a talk bubble sits on the screen relative to its speaker. Only
// cutscene lines pass anything but kSLPH_NONE.
#pragma once

#include "core/types.h"

enum SayLinePlacementHint : s32 {
  kSLPH_NONE = 0,
  kSLPH_LEFT = 1,
  kSLPH_RIGHT = 2,
};
