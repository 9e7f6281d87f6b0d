// Where a talk bubble sits on the screen relative to its speaker. Only
// cutscene lines pass anything but kSLPH_NONE. The reflected enum registry
// knows the type as "SlopeHand" (app/type_registration.h).
#pragma once

#include "core/types.h"

enum SlopeHand : s32 { kSLPH_NONE = 0, kSLPH_LEFT = 1, kSLPH_RIGHT = 2 };
using SayLinePlacementHint = SlopeHand;
