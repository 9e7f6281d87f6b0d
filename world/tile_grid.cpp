/*
 * Keeps one zeroed square grid in a pointer and a side that are set and cleared together, so a
 * null pointer and size 0 both mean that no grid exists.
 */
#include "world/tile_grid.h"

#include <cstring>

#include "core/memory/memory.h"

namespace {
u16* g_tileGrid = nullptr;
u32 g_tileGridSize = 0;
}  // namespace

bool CreateTileGrid(u32 size) {
  if (g_tileGrid != nullptr || size == 0) return false;
  // The first factor is widened so that the product is not computed in 32 bits.
  const size_t bytes = size_t(size) * size * sizeof(u16);
  g_tileGrid = static_cast<u16*>(MemNew(bytes, kMEMTAG_Terrain));
  if (g_tileGrid == nullptr) return false;
  std::memset(g_tileGrid, 0, bytes);
  g_tileGridSize = size;
  return true;
}

void FreeTileGrid() {
  MemDelete(g_tileGrid);
  g_tileGrid = nullptr;
  g_tileGridSize = 0;
}

u16* GetTileGrid() { return g_tileGrid; }

u32 GetTileGridSize() { return g_tileGridSize; }
