// The path-search service as the level sees it: the grid of tiles the
// searches cover (origin, cell size, column and row ranges) and the
// service's start and stop.
//
// Searches themselves are not built yet: start and stop only mark the
// service running, and the grid keeps what it was given; GetPathGrid
// reports both for the callers' checks.
//
// Threads: the main thread. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

struct PathGridState {
  vec3 origin;
  vec3 cellSize;
  s32 columnRange[2] = {0, 0};
  s32 rowRange[2] = {0, 0};
  // Set by SetupPathGrid, cleared by ResetPathGrid.
  bool set = false;
  bool running = false;
};

// Stores the grid (x and z of the cell size are used) and clears its cells.
void SetupPathGrid(const vec3& origin, const vec3& cellSize, const s32 columnRange[2], const s32 rowRange[2]);
// Releases the per-cell path data and clears the grid.
void ResetPathGrid();
void StartPathSearchService();
// Ends pending searches and frees the search state.
void StopPathSearchService();
const PathGridState& GetPathGrid();
