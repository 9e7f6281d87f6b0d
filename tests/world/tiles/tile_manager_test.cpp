// The tile manager's frame: window sizes and modes from its arguments, the
// tile under a position, the frame conversions and the start placement.
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "world/tiles/tile_manager.h"

// Exercises the tile manager's arithmetic and its reset bookkeeping with no level behind it, so
// every expected number follows from the constructor arguments and the call's own inputs. A
// position is first mapped to a tile; the recentre rule, the side flags and the sim window then
// decide from tile and position what the window covers. Starting carries its reset out at once,
// while a plain reset stays pending until a later update. The tests share no manager, so their
// order does not matter.
TEST(TileManagerFrame, WindowSizesComeFromTheArgumentsAndStartAtCentresTheWindowInMode1) {
  struct Case {
    s32 mode, active, visual;
    s32 b, visualHalf;
  };
  // Negative sizes become 0, and the visual half is raised to at least the active half: arguments
  // 2 and 1 give 2 and 2.
  const Case cases[] = {{1, 1, 2, 1, 2}, {0, 0, 0, 0, 0}, {1, -3, -1, 0, 0}, {1, 2, 1, 2, 2}};
  for (const Case& c : cases) {
    TileManager manager(c.mode, vec3(100, 200, 100), nullptr, c.active, c.visual);
    EXPECT_EQ(manager.GetMode(), c.mode);
    EXPECT_EQ(manager.GetActiveHalf(), c.b);
    EXPECT_EQ(manager.GetVisualHalf(), c.visualHalf);
    EXPECT_EQ(manager.GetCentreColumn(), TileManager::kNoTile);
    EXPECT_FALSE(manager.IsResetPending());
    {
      LogCapture noLevel;
      // Starting switches to mode 1 even for the case built in mode 0, so the mode is checked
      // again below.
      manager.StartAt(vec3(10, 2, -30));
    }
    // The reset is performed at once: centred on tile (0, 0), following.
    EXPECT_FALSE(manager.IsResetPending());
    EXPECT_EQ(manager.GetMode(), 1);
    EXPECT_EQ(manager.GetCentreColumn(), 0);
    EXPECT_EQ(manager.GetCentreRow(), 0);
    EXPECT_EQ(manager.GetPendingPosition().z, -30.0f);
    // Without tile records the window's slots hold no tile objects: nothing
    // to populate.
    EXPECT_EQ(manager.GetSlotCount(), u32((2 * c.b + 1) * (2 * c.b + 1)));
    EXPECT_FALSE(manager.PopulatePendingTiles());
    EXPECT_EQ(manager.GetTileObject(0, 0), nullptr);
    // A slot without a record is still found, so a null tile object does not mean the slot is
    // absent.
    ASSERT_NE(manager.FindSlot(0, 0), nullptr);
    EXPECT_EQ(manager.FindSlot(0, 0)->tileData, nullptr);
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
  // An exact border belongs to the lower tile on both sides of the origin: 50 gives column 0 and
  // -50 gives -1. Truncating towards zero would instead put -60 in column 0.
  for (const Case& c : cases) {
    s32 column = 0, row = 0;
    manager.TileAt(vec3(c.x, 0, c.z), column, row);
    EXPECT_EQ(column, c.column) << c.x;
    EXPECT_EQ(row, c.row) << c.z;
  }
}

TEST(TileManagerFrame, FrameConversionsAreTheIdentityWhileTheOriginHasNotMoved) {
  TileManager manager(0, vec3(512, 1000, 256), nullptr, 0, 0);
  // These values are exact in binary floating point, which lets the checks below compare for
  // equality.
  const vec3 p(123.5f, -7.0f, 9000.25f);
  const vec3 local = manager.WorldToLocal(p);
  const vec3 back = manager.LocalToWorld(local);
  EXPECT_EQ(local.x, p.x);
  EXPECT_EQ(local.z, p.z);
  EXPECT_EQ(back.y, p.y);
  // The column fills the high 16 bits and the row the low 16: -1 gives 0xFFFF and -2 gives 0xFFFE.
  EXPECT_EQ(TileManager::TileKey(-1, -2), s32(0xFFFFFFFE));
  EXPECT_EQ(TileManager::TileKey(3, 4), (3 << 16) | 4);
}

TEST(TileManagerFrame, TileBordersLieHalfATileFromTheCentresAndKeysKeepTheRowsSign) {
  TileManager manager(1, vec3(512, 1000, 512), nullptr, 1, 2);
  struct Case {
    f32 x;
    s32 column;
  };
  // With 512-unit tiles the borders lie near -256 and 256, so each pair brackets one border by
  // about six units.
  const Case cases[] = {{-262.0f, -1}, {-250.0f, 0}, {250.0f, 0}, {262.0f, 1}};
  for (const Case& c : cases) {
    s32 column = 0, row = 0;
    manager.TileAt(vec3(c.x, 0, c.x), column, row);
    EXPECT_EQ(column, c.column) << c.x;
    EXPECT_EQ(row, c.column) << c.x;
  }
  for (const s32 row : {-1, -300, 0, 7, 32767, -32768}) {
    const s32 key = TileManager::TileKey(-5, row);
    // The row must be narrowed to 16 bits to regain its sign: -300 is stored as 0xFED4, which
    // reads as 65236 without the cast.
    EXPECT_EQ(s32(s16(key & 0xFFFF)), row);
    EXPECT_EQ(key >> 16, -5);
  }
}

TEST(TileManagerRecentre, TheWindowFollowsATenthOfATilePastTheBorderOrAnyLongerJump) {
  TileManager manager(1, vec3(100, 200, 100), nullptr, 1, 2);
  struct Case {
    s32 column, row;
    vec3 position;
    bool moves;
  };
  // Centre (0, 0); the border with tile 1 lies at x = 50.
  const Case cases[] = {
      {0, 0, vec3(45, 0, 0), false},    {1, 0, vec3(59, 0, 0), false},   {1, 0, vec3(61, 0, 0), true},
      {-1, 0, vec3(-59, 0, 0), false},  {-1, 0, vec3(-61, 0, 0), true},  {0, 1, vec3(0, 0, 59), false},
      {0, -1, vec3(0, 0, -61), true},   {2, 0, vec3(0, 0, 0), true},     {0, -2, vec3(0, 0, 0), true},
      {1, 1, vec3(55, 0, 61), true},    {1, 1, vec3(55, 0, 55), false},
  };
  // A tenth of a 100-unit tile puts the threshold at 60 on either axis, so (55, 61) moves on z
  // alone. Two tiles away the position no longer counts, as the cases at the origin show.
  for (const Case& c : cases)
    EXPECT_EQ(manager.NeedsRecentre(0, 0, c.column, c.row, c.position), c.moves)
        << c.column << "," << c.row << " at " << c.position.x << "," << c.position.z;
}

TEST(TileManagerRecentre, SideFlagsChangeOnlyMoreThan20UnitsFromTheCentre) {
  struct Step {
    f32 x, z;
    u32 flags;
  };
  // A walk around the centre (100, -200), each step starting from the
  // previous flags.
  const Step steps[] = {
      {121, -200, 1}, {100, -200, 1}, {81, -181, 1}, {79, -179, 2},
      {119, -221, 0}, {121, -221, 1}, {80, -180, 1}, {-1000, 1000, 2},
  };
  u32 flags = 0;
  for (const Step& s : steps) {
    // Bit 1 stands for +x and bit 2 for +z. At (79, -179) the offsets are -21 and 21, so bit 1
    // clears and bit 2 sets; an offset of exactly 20 keeps the old bit.
    flags = TileManager::SideFlagsAround(flags, vec3(s.x, 0, s.z), 100, -200);
    EXPECT_EQ(flags, s.flags) << s.x << "," << s.z;
  }
}

TEST(TileManagerFrame, StartingWithoutALevelKeepsTheUnitCellAndSaysSo) {
  TileManager manager(1, vec3(512, 1000, 512), nullptr, 1, 2);
  {
    LogCapture quiet;
    // Tile 1 spans roughly 256 to 768 along x, so 700 starts in column 1.
    manager.StartAt(vec3(700, 0, 0));
    EXPECT_EQ(quiet.CountContaining("start tile (1,0) has no heightfield"), 1);
  }
  EXPECT_EQ(manager.GetCellSizeX(), 1.0f);
  EXPECT_EQ(manager.GetCellSizeZ(), 1.0f);
  EXPECT_FALSE(manager.IsResetPending());
  EXPECT_EQ(manager.GetCentreColumn(), 1);
}

TEST(TileManagerRecentre, TheSimWindowWidensTowardsTheViewersSideOnlyWhileFollowing) {
  struct Case {
    s32 mode, half;
    u32 flags;
    s32 column, row;
    bool inside;
  };
  // Centre (10, -4).
  const Case cases[] = {
      {1, 1, 0, 8, -5, true},       {1, 1, 0, 12, -4, false},  {1, 1, 1, 12, -4, true},  {1, 1, 1, 8, -4, false},
      {1, 1, 2, 10, -2, true},     {1, 1, 2, 10, -6, false},  {1, 1, 3, 12, -2, true},  {1, 1, 3, 8, -6, false},
      {0, 1, 3, 12, -2, false},    {0, 1, 0, 11, -5, true},   {1, 0, 0, 9, -5, true},   {1, 0, 0, 11, -4, false},
      {0, 0, 0, 9, -4, false},     {0, 0, 0, 10, -4, true},
  };
  for (const Case& c : cases) {
    TileManager manager(c.mode, vec3(100, 200, 100), nullptr, c.half, c.half + 1);
    // In mode 1 each axis gains one tile, on the high side if its flag is set and otherwise on the
    // low side. With half 1 and flags 1 the columns are 9 to 12 and the rows -6 to -3. Mode 0
    // ignores the flags and keeps 9 to 11.
    EXPECT_EQ(manager.IsInSimWindow(c.flags, c.column, c.row, 10, -4), c.inside)
        << "mode " << c.mode << " b " << c.half << " flags " << c.flags << " tile " << c.column << "," << c.row;
  }
}

TEST(TileManagerFrame, ResetAtLocksTheWindowOnTheMissionOriginAtTheNextUpdate) {
  TileManager manager(1, vec3(100, 200, 100), nullptr, 1, 2);
  // The request records mode, position and mission origin immediately, but the window's own mode
  // must stay as it was until the update.
  manager.ResetAt(vec3(5, 6, 7));
  EXPECT_TRUE(manager.IsResetPending());
  EXPECT_EQ(manager.GetPendingMode(), 0);
  EXPECT_EQ(manager.GetPendingPosition().z, 7.0f);
  EXPECT_EQ(manager.GetMissionOrigin().x, 5.0f);
  // The mode changes only when the reset is carried out.
  EXPECT_EQ(manager.GetMode(), 1);
}
