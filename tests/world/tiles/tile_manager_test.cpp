// The tile manager's frame: window sizes and modes from its arguments, the
// tile under a position, the frame conversions and the start placement.
#include <gtest/gtest.h>

#include "world/tiles/tile_manager.h"

TEST(TileManagerFrame, WindowSizesComeFromTheArgumentsAndStartAtRecordsAResetInMode1) {
  struct Case {
    s32 mode, active, visual;
    s32 b, visualHalf;
  };
  const Case cases[] = {{1, 1, 2, 1, 2}, {0, 0, 0, 0, 0}, {1, -3, -1, 0, 0}, {1, 2, 1, 2, 2}};
  for (const Case& c : cases) {
    TileManager manager(c.mode, vec3(100, 200, 100), nullptr, c.active, c.visual);
    EXPECT_EQ(manager.GetMode(), c.mode);
    EXPECT_EQ(manager.GetActiveHalf(), c.b);
    EXPECT_EQ(manager.GetVisualHalf(), c.visualHalf);
    EXPECT_EQ(manager.GetCentreColumn(), TileManager::kNoTile);
    EXPECT_FALSE(manager.IsResetPending());
    manager.StartAt(vec3(10, 2, -30));
    EXPECT_TRUE(manager.IsResetPending());
    EXPECT_EQ(manager.GetPendingMode(), 1);
    EXPECT_EQ(manager.GetPendingPosition().z, -30.0f);
    // Nothing is streamed: no tile objects, nothing to populate.
    EXPECT_FALSE(manager.PopulatePendingTiles());
    EXPECT_EQ(manager.GetTileObject(0, 0), nullptr);
    EXPECT_EQ(manager.FindSlot(0, 0), nullptr);
  }
}

TEST(TileManagerFrame, PositionsMapToTilesRoundingDownBelowTheOrigin) {
  TileManager manager(1, vec3(100, 200, 100), nullptr, 1, 2);
  struct Case {
    f32 x, z;
    s32 column, row;
  };
  // Tile c spans (c - 0.5) * 100 .. (c + 0.5) * 100 after the half-cell
  // offset of the 1-unit cells.
  const Case cases[] = {
      {0.0f, 0.0f, 0, 0},        {50.0f, 49.0f, 0, 0},        {51.0f, 151.0f, 1, 2},
      {-50.0f, -49.0f, -1, 0},   {-60.0f, -250.0f, -1, -3},   {-99950.0f, 0.0f, -1000, 0},
  };
  for (const Case& c : cases) {
    s32 column = 0, row = 0;
    manager.TileAt(vec3(c.x, 0, c.z), column, row);
    EXPECT_EQ(column, c.column) << c.x;
    EXPECT_EQ(row, c.row) << c.z;
  }
}

TEST(TileManagerFrame, FrameConversionsAreTheIdentityWhileTheOriginHasNotMoved) {
  TileManager manager(0, vec3(512, 1000, 256), nullptr, 0, 0);
  const vec3 p(123.5f, -7.0f, 9000.25f);
  const vec3 local = manager.WorldToLocal(p);
  const vec3 back = manager.LocalToWorld(local);
  EXPECT_EQ(local.x, p.x);
  EXPECT_EQ(local.z, p.z);
  EXPECT_EQ(back.y, p.y);
  EXPECT_EQ(TileManager::TileKey(-1, -2), s32(0xFFFFFFFE));
  EXPECT_EQ(TileManager::TileKey(3, 4), (3 << 16) | 4);
}
