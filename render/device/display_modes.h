// DisplayModeList: the display modes of the graphics device's adapter (one
// entry per distinct width, height and refresh rate, "%dx%d %d Hz"), the
// mode in use and the one the next display reset switches to.
//
// The device fills it at creation; the video options write `selected`
// (the pending mode, -1 for none) and the next ApplyDisplayReset applies
// it in full screen and drops it in a window.
//
// Ownership: one list per graphics device, made and freed with it.
// Threads: main thread. Failures: indexes outside the list read as none.
#pragma once

#include <vector>

#include "core/types.h"

struct DisplayMode {
  char name[32];  // "<width>x<height> <rate> Hz"
  u32 adapter;
  u32 modeIndex;  // index in the adapter's enumeration
  u32 format;
  s32 width;
  s32 height;
  s32 refreshRate;
};

struct DisplayModeList {
  std::vector<DisplayMode> modes;
  s32 selected = -1;  // the pending mode, -1 for none
  s32 inUse = 0;      // the mode the display shows now
  // False when the device cannot switch modes: windowed and full-screen
  // changes then never ask for a reset.
  bool modeSwitching = true;

  void Add(s32 width, s32 height, s32 refreshRate, u32 adapter = 0, u32 modeIndex = 0, u32 format = 22);
  void Clear() {
    modes.clear();
    selected = -1;
    inUse = 0;
  }
  u32 Count() const { return u32(modes.size()); }
  const DisplayMode* Get(s32 index) const {
    return index >= 0 && index < s32(modes.size()) ? &modes[size_t(index)] : nullptr;
  }
  // The record of the mode in use, or null.
  const DisplayMode* Current() const { return Get(inUse); }
};
