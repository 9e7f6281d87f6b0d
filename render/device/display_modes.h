// DisplayModeList: the display modes of the graphics manager's adapter, the
// one the player selected and the one in use.
//
// Without a device the list holds the back buffer's own size at 60 Hz until
// the application (or a test) sets others; "selecting" a mode only records
// the index for the next display reset.
//
// Ownership: one list per graphics manager, made and freed with it.
// Threads: main thread. Failures: indexes outside the list read as none.
#pragma once

#include <vector>

#include "core/types.h"

struct DisplayMode {
  char name[32];  // "<width> x <height> <rate>Hz"
  s32 width;
  s32 height;
  s32 refreshRate;
};

struct DisplayModeList {
  std::vector<DisplayMode> modes;
  s32 selected = 0;  // the mode the next display reset switches to
  s32 inUse = 0;     // the mode the display shows now
  // False when the manager was made without mode switching: windowed and
  // full-screen changes then never ask for a reset.
  bool modeSwitching = true;

  void Add(s32 width, s32 height, s32 refreshRate);
  void Clear() {
    modes.clear();
    selected = 0;
    inUse = 0;
  }
  u32 Count() const { return u32(modes.size()); }
  const DisplayMode* Get(s32 index) const {
    return index >= 0 && index < s32(modes.size()) ? &modes[size_t(index)] : nullptr;
  }
  // The record of the mode in use, or null.
  const DisplayMode* Current() const { return Get(inUse); }
};
