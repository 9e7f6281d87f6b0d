// SampleViewerPath: the viewer the tile manager follows until the campaign
// brings a player. It walks the level's tiles row by row (each row the other
// way round), stopping just short of each border so that the side flags turn
// before the window moves, crosses one border back and forth a few times,
// and ends with one jump to the far corner.
//
// Ownership: plain values; the path owns its points. Threads: the main
// thread. An empty tile range or a tile size of 0 gives an empty path.
#pragma once

#include <string>
#include <vector>

#include "core/math/vector.h"
#include "core/types.h"

class TileManager;

struct SampleViewerPath {
  std::vector<vec3> points;
  u32 next = 0;

  // The walk over tiles [columnLow, columnHigh] x [rowLow, rowHigh] whose
  // tile (c, r) is centred on origin + (c, r) * tileSize.
  static SampleViewerPath Over(s32 columnLow, s32 columnHigh, s32 rowLow, s32 rowHigh, f32 tileSizeX, f32 tileSizeZ,
                               f32 originX, f32 originZ);

  bool Done() const { return next >= points.size(); }
  // Hands the next point to the tile manager; false once the path is done.
  bool Step(TileManager& tiles);
};

// The line the program logs at exit: points walked, tiles streamed in and
// out, re-centres, the origin offset, the near set and what is tracked.
std::string DescribeTileWalk(const TileManager& tiles, u32 pointsWalked);
