#include "nav/path_grid.h"

namespace {

PathGridState g_pathGrid;

}  // namespace

void SetupPathGrid(const vec3& origin, const vec3& cellSize, const s32 columnRange[2], const s32 rowRange[2]) {
  g_pathGrid.origin = origin;
  g_pathGrid.cellSize = cellSize;
  g_pathGrid.columnRange[0] = columnRange[0];
  g_pathGrid.columnRange[1] = columnRange[1];
  g_pathGrid.rowRange[0] = rowRange[0];
  g_pathGrid.rowRange[1] = rowRange[1];
  g_pathGrid.set = true;
}

void ResetPathGrid() {
  const bool running = g_pathGrid.running;
  g_pathGrid = PathGridState();
  g_pathGrid.running = running;
}

void StartPathSearchService() { g_pathGrid.running = true; }

void StopPathSearchService() { g_pathGrid.running = false; }

const PathGridState& GetPathGrid() { return g_pathGrid; }
