// The two input-mapping calls the lockstep input streams make, for fuzz
// targets that build the network layer without the application's input
// mapping and script host: no pad is held and player 0 is the primary one.
#include <cstring>

#include "app/input/input_mapping.h"

void CollectAllPlayersState(ControllerState& out) { std::memset(&out, 0, sizeof(out)); }
s32 GetPrimaryControllerPlayer() { return 0; }
