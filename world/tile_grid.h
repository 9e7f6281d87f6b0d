// The tile system's process-wide grid: size x size 16-bit cells (memory tag
// Terrain), made once at start-up and freed at shutdown. What a cell means
// belongs to the tile system.
//
// Threads: main thread. Failures: CreateTileGrid returns false when the
// cells cannot be allocated or a grid exists.
#pragma once

#include "core/types.h"

bool CreateTileGrid(u32 size);
void FreeTileGrid();
// The cells (null without a grid) and the grid's size (0 without one).
u16* GetTileGrid();
u32 GetTileGridSize();
