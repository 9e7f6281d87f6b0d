/*
 * Checks that activating a terrain patch links it with its neighbours in both directions and that
 * deactivating it clears both links. The tests build patches through free functions, then compare
 * the neighbour slots and the text log of graph calls with what is expected. The log is shared by
 * the tests, so the fixture empties it around each one, and a test releases the patches it
 * creates.
 */
#include "nav/terrain_graph.h"

#include <gtest/gtest.h>

namespace {

class TerrainGraphTest : public ::testing::Test {
protected:
  void SetUp() override { ClearTerrainGraphLog(); }
  void TearDown() override { ClearTerrainGraphLog(); }
};

TEST_F(TerrainGraphTest, ActivationLinksBothWaysAndDeactivationUnlinksEachInAClosedBracket) {
  TerrainGraphPatch* west = CreateTerrainPatch(RsRef<PathTileData>(), vec3(-1, 0, 0));
  TerrainGraphPatch* east = CreateTerrainPatch(RsRef<PathTileData>(), vec3(1, 0, 0));
  ActivateTerrainPatch(west);
  // East's link towards west (direction 6, (-1, 0)) is set before it is
  // activated, as the tile streaming does.
  east->neighbours[6] = west;
  ActivateTerrainPatch(east);
  EXPECT_EQ(west->neighbours[2], east) << "the opposite direction of 6 is 2";
  DeactivateTerrainPatch(east);
  EXPECT_EQ(west->neighbours[2], nullptr);
  EXPECT_EQ(east->neighbours[6], nullptr);
  EXPECT_FALSE(east->active);
  EXPECT_FALSE(HighLevelGraph::IsRebuilding());
  const std::vector<std::string> expected = {"create (-1, 0, 0)", "create (1, 0, 0)", "activate", "activate",
                                             "deactivate"};
  EXPECT_EQ(GetTerrainGraphLog(), expected);
  ReleaseTerrainPatch(west);
  ReleaseTerrainPatch(east);
  EXPECT_EQ(GetLiveTerrainPatchCount(), 0u);
}

TEST_F(TerrainGraphTest, ChangesInsideAnOpenRebuildOpenNoBracketOfTheirOwn) {
  TerrainGraphPatch* patch = CreateTerrainPatch(RsRef<PathTileData>(), vec3());
  HighLevelGraph::BeginRebuild();
  ActivateTerrainPatch(patch);
  ReleaseTerrainPatch(patch);  // active: deactivated first
  // The release must leave the bracket opened by the caller open.
  EXPECT_TRUE(HighLevelGraph::IsRebuilding());
  HighLevelGraph::EndRebuild();
  const std::vector<std::string> expected = {"create (0, 0, 0)", "activate", "deactivate", "release"};
  EXPECT_EQ(GetTerrainGraphLog(), expected);
}

}  // namespace
