#include "app/display_options.h"

#include "app/input/game_options.h"

namespace {

struct DisplayOptionsState {
  GameOptions last;
  bool given = false;
  u32 count = 0;
};

DisplayOptionsState& DisplayOptions() {
  static DisplayOptionsState state;
  return state;
}

}  // namespace

void ApplyDisplayOptions(const GameOptions& options) {
  DisplayOptionsState& state = DisplayOptions();
  state.last = options;
  state.given = true;
  ++state.count;
}

u32 GetDisplayOptionsApplyCount() { return DisplayOptions().count; }

const GameOptions* GetLastDisplayOptions() {
  const DisplayOptionsState& state = DisplayOptions();
  return state.given ? &state.last : nullptr;
}
