/*
 * Builds a mode record from its parts, with a label cut to fit the fixed name field, and appends
 * it to the list.
 */
#include "render/device/display_modes.h"

#include <cstdio>

void DisplayModeList::Add(s32 width, s32 height, s32 refreshRate, u32 adapter, u32 modeIndex, u32 format) {
  DisplayMode mode{};
  std::snprintf(mode.name, sizeof(mode.name), "%dx%d %d Hz", width, height, refreshRate);
  mode.adapter = adapter;
  mode.modeIndex = modeIndex;
  mode.format = format;
  mode.width = width;
  mode.height = height;
  mode.refreshRate = refreshRate;
  // Growing the vector can move the records, so a pointer from Get or Current must not be kept
  // across an Add.
  modes.push_back(mode);
}
