// What the cameras got from a level once it has loaded: the camera
// settings the game rules resolved for it and the target barriers among
// the game world's components, as lines of the log (channel 2, info).
//
// Threads: the main thread, after the level's entities exist. Failures:
// none; settings that cannot be loaded are reported as such.
#pragma once

#include "core/types.h"

// `name`: the resource name that was resolved; `handle`: its handle (-16
// for none).
void ReportLevelCameraSetup(const char* name, s32 handle);
