#include "render/device/display_modes.h"

#include <cstdio>

void DisplayModeList::Add(s32 width, s32 height, s32 refreshRate) {
  DisplayMode mode{};
  std::snprintf(mode.name, sizeof(mode.name), "%d x %d %dHz", width, height, refreshRate);
  mode.width = width;
  mode.height = height;
  mode.refreshRate = refreshRate;
  modes.push_back(mode);
}
