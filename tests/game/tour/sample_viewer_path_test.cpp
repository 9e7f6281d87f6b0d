// The viewer path the program walks over the sample level until the
// campaign brings a player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "game/tour/sample_viewer_path.h"

namespace {

// Both ends of each range are included, and the origin is the world position of the centre of tile
// (0, 0), not of a corner. One test maps every path point back to a tile of such a level; the
// other two check plain coordinates and empty input.
struct ViewerPathLevel {
  s32 columnLow, columnHigh, rowLow, rowHigh;
  f32 originX, originZ;
};

constexpr f32 kViewerPathTile = 64.0f;

// Tiles are centred on multiples of the tile size, so half a tile is added before rounding down:
// with origin 0, x = 31 gives floor(0.98) = 0 and x = 32 gives floor(1.0) = 1. A plain cast would
// round negative columns towards zero.
std::pair<s32, s32> ViewerPathTileOf(const ViewerPathLevel& level, const vec3& p) {
  return {s32(std::floor((p.x - level.originX) / kViewerPathTile + 0.5f)),
          s32(std::floor((p.z - level.originZ) / kViewerPathTile + 0.5f))};
}

TEST(SampleViewerPath, VisitsEveryTileCrossesBordersBackAndForthAndJumpsOnce) {
  const ViewerPathLevel levels[] = {
      {-2, 2, -2, 2, 0, 0},     // the sample level
      {0, 3, 5, 6, 100, -50},   // shifted, two rows
      {1, 1, -1, 2, 0, 0},      // one column: the crossings go along z
      {-3, 0, 4, 4, 0, 0},      // one row
  };
  for (const ViewerPathLevel& level : levels) {
    SCOPED_TRACE(testing::Message() << "columns " << level.columnLow << ".." << level.columnHigh << ", rows "
                                    << level.rowLow << ".." << level.rowHigh);
    const SampleViewerPath path =
        SampleViewerPath::Over(level.columnLow, level.columnHigh, level.rowLow, level.rowHigh, kViewerPathTile,
                               kViewerPathTile, level.originX, level.originZ);
    ASSERT_FALSE(path.points.empty());
    std::set<std::pair<s32, s32>> visited;
    u32 jumps = 0, returns = 0;
    for (size_t i = 0; i < path.points.size(); ++i) {
      const auto tile = ViewerPathTileOf(level, path.points[i]);
      EXPECT_GE(tile.first, level.columnLow);
      EXPECT_LE(tile.first, level.columnHigh);
      EXPECT_GE(tile.second, level.rowLow);
      EXPECT_LE(tile.second, level.rowHigh);
      visited.insert(tile);
      if (i == 0) continue;
      const auto before = ViewerPathTileOf(level, path.points[i - 1]);
      if (std::abs(tile.first - before.first) > 1 || std::abs(tile.second - before.second) > 1) ++jumps;
      // A return is the pattern A, B, A over three points in a row; several points inside one tile
      // do not count.
      if (i >= 2 && tile != before && tile == ViewerPathTileOf(level, path.points[i - 2])) ++returns;
    }
    // The points were checked against the range above, so a set of full size means no tile was
    // missed: 5 x 5 = 25 for the first level, 4 x 2 = 8 for the second.
    EXPECT_EQ(visited.size(), size_t(level.columnHigh - level.columnLow + 1) * size_t(level.rowHigh - level.rowLow + 1));
    EXPECT_GE(returns, 3u) << "back and forth over a border";
    EXPECT_EQ(jumps, 1u);
    const auto last = ViewerPathTileOf(level, path.points.back());
    const auto beforeLast = ViewerPathTileOf(level, path.points[path.points.size() - 2]);
    EXPECT_GT(std::abs(last.first - beforeLast.first) + std::abs(last.second - beforeLast.second), 1)
        << "the jump ends the path";
  }
}

TEST(SampleViewerPath, StopsShortOfABorderBeforeCrossingIt) {
  // Between two tile centres the walk stops inside the first tile, within
  // a tenth of a tile of the border: the side flags turn, the window stays.
  const SampleViewerPath path = SampleViewerPath::Over(0, 1, 0, 0, kViewerPathTile, kViewerPathTile, 0, 0);
  ASSERT_GE(path.points.size(), 3u);
  EXPECT_EQ(path.points[0].x, 0.0f);
  // With 64-unit tiles the stop lies between 25.6 and 32, still in tile 0, whose border is at 32.
  EXPECT_GT(path.points[1].x, 0.4f * kViewerPathTile);
  EXPECT_LT(path.points[1].x, 0.5f * kViewerPathTile);
  EXPECT_EQ(path.points[2].x, kViewerPathTile);
}

TEST(SampleViewerPath, EmptyRangesAndZeroTileSizesGiveNoPath) {
  EXPECT_TRUE(SampleViewerPath::Over(1, 0, 0, 0, 64, 64, 0, 0).points.empty());
  EXPECT_TRUE(SampleViewerPath::Over(0, 0, 2, 1, 64, 64, 0, 0).points.empty());
  // The range itself is a valid 3 x 3, so the zero tile size alone has to empty the path.
  EXPECT_TRUE(SampleViewerPath::Over(0, 2, 0, 2, 0, 64, 0, 0).points.empty());
  const SampleViewerPath path = SampleViewerPath::Over(1, 0, 0, 0, 64, 64, 0, 0);
  EXPECT_TRUE(path.Done());
}

}  // namespace
