// Display options: the picture settings of the player's options record
// (resolution, windowed mode, quality levels) handed to the display.
//
// There is no display code to take them yet: the call only keeps the last
// record it was given, so the profile's callers can see what was asked.
// Threads: main thread. Failures: none.
#pragma once

#include "core/types.h"

struct GameOptions;

void ApplyDisplayOptions(const GameOptions& options);
// How many times ApplyDisplayOptions ran, and the last record it took
// (null before the first call; valid until the next call).
u32 GetDisplayOptionsApplyCount();
const GameOptions* GetLastDisplayOptions();
