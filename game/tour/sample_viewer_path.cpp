#include "game/tour/sample_viewer_path.h"

#include <cstdio>

#include "world/tiles/tile_manager.h"

namespace {

// How far short of a border the walk stops (no re-centre, only the side
// flags turn) and how far past it a crossing goes (past the tenth of a tile
// that moves the window), as parts of a tile.
constexpr f32 kViewerPathShort = 0.05f;
constexpr f32 kViewerPathPast = 0.2f;
// Times the walk crosses its last border there and back.
constexpr s32 kViewerPathCrossings = 3;

}  // namespace

SampleViewerPath SampleViewerPath::Over(s32 columnLow, s32 columnHigh, s32 rowLow, s32 rowHigh, f32 tileSizeX,
                                        f32 tileSizeZ, f32 originX, f32 originZ) {
  SampleViewerPath path;
  if (columnHigh < columnLow || rowHigh < rowLow || tileSizeX <= 0.0f || tileSizeZ <= 0.0f) return path;
  auto centre = [&](s32 column, s32 row) {
    return vec3(originX + f32(column) * tileSizeX, 0.0f, originZ + f32(row) * tileSizeZ);
  };
  // Every tile, row by row, each row the other way round, with a stop just
  // short of each border on the way.
  s32 column = columnLow;
  for (s32 row = rowLow; row <= rowHigh; ++row) {
    const bool forward = ((row - rowLow) & 1) == 0;
    const s32 first = forward ? columnLow : columnHigh;
    const s32 last = forward ? columnHigh : columnLow;
    const s32 step = forward ? 1 : -1;
    if (row != rowLow) {
      path.points.push_back(centre(first, row - 1) + vec3(0, 0, (0.5f - kViewerPathShort) * tileSizeZ));
    }
    for (column = first;; column += step) {
      path.points.push_back(centre(column, row));
      if (column == last) break;
      path.points.push_back(centre(column, row) + vec3(f32(step) * (0.5f - kViewerPathShort) * tileSizeX, 0, 0));
    }
  }
  // Back and forth over the last tile's border along x (along z when the
  // level is one column wide), past the tenth of a tile each way.
  const s32 row = rowHigh;
  const bool alongX = columnHigh > columnLow;
  const s32 towards = alongX ? (column > columnLow ? -1 : 1) : (rowHigh > rowLow ? -1 : 0);
  if (towards != 0) {
    const vec3 here = centre(column, row);
    const vec3 half = alongX ? vec3(f32(towards) * 0.5f * tileSizeX, 0, 0) : vec3(0, 0, f32(towards) * 0.5f * tileSizeZ);
    for (s32 i = 0; i < kViewerPathCrossings; ++i) {
      path.points.push_back(here + half * (1.0f + 2.0f * kViewerPathPast));
      path.points.push_back(here + half * (1.0f - 2.0f * kViewerPathPast));
    }
  }
  // One jump to the far corner.
  path.points.push_back(centre(column == columnLow ? columnHigh : columnLow, rowLow));
  return path;
}

bool SampleViewerPath::Step(TileManager& tiles) {
  if (Done()) return false;
  tiles.SetViewerPosition(points[next++]);
  return true;
}

std::string DescribeTileWalk(const TileManager& tiles, u32 pointsWalked) {
  const vec3& origin = tiles.GetOriginOffset();
  const Pair<s32>* near = tiles.GetNearSet();
  char line[320];
  std::snprintf(line, sizeof(line),
                "Tile walk: %u points, %u tiles in, %u out, %u re-centres, origin offset (%g, %g, %g), "
                "near set (%d,%d) (%d,%d) (%d,%d) (%d,%d), %u tracked",
                pointsWalked, tiles.GetTilesStreamedIn(), tiles.GetTilesStreamedOut(), tiles.GetRecentreCount(),
                double(origin.x), double(origin.y), double(origin.z), near[0].a, near[0].b, near[1].a, near[1].b,
                near[2].a, near[2].b, near[3].a, near[3].b, tiles.GetTrackedCount());
  return line;
}
