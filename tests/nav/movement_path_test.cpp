/*
 * Checks how movement paths are built, measured, queried by distance and followed, first from
 * plain points and then from route legs. The point-based tests construct a path and can read its
 * node chain at once. The tests that refine legs keep a fixed order: construct the path, call
 * SetPosition so that graph requests become pending, then answer them by hand through
 * InsertGraphPath or by ticking the path system until the path is built. Along the way the chain's
 * committed and ready flags, distances and node count must agree with each other.
 */
#include "nav/movement_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nav/nav_graph_search.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/route_legs.h"
#include "tests/nav/route_fixtures.h"

namespace {

Array<vec3> Points(std::initializer_list<vec3> list) {
  Array<vec3> points(kMEMTAG_Navigation);
  for (const vec3& p : list) points.PushBack(p);
  return points;
}

void ExpectNear(const vec3& actual, const vec3& expected, const char* what, f32 tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Takes a snapshot of the chain by following next from the first node. The pointers still belong
// to the path, so take a new snapshot after AddPoint or InsertGraphPath, which change the chain.
// An empty path gives an empty vector.
std::vector<const PathNode*> Nodes(const MovementPath& path) {
  std::vector<const PathNode*> nodes;
  for (const PathNode* node = path.GetFirst(); node != nullptr; node = node->next) nodes.push_back(node);
  return nodes;
}

TEST(MovementPath, ASpecificPathOfTwoOrMorePointsIsBuiltAndCommittedAndFewerStayEmpty) {
  struct Case {
    Array<vec3> points;
    s32 nodes;
    bool built;
    f32 length;
  };
  // The last row has segments (3, 0, 4) and (0, 0, 6), which are 5 and 6 long, hence the length
  // 11. A path that was not built reports -1, which no real length can equal.
  const Case cases[] = {
      {Points({}), 0, false, -1.0f},
      {Points({vec3(1, 0, 1)}), 0, false, -1.0f},
      {Points({vec3(0, 0, 0), vec3(3, 0, 4), vec3(3, 0, 10)}), 3, true, 11.0f},
  };
  for (const Case& c : cases) {
    SpecificPath path(nullptr, c.points);
    EXPECT_EQ(path.GetNodeCount(), c.nodes);
    EXPECT_EQ(path.IsBuilt(), c.built);
    EXPECT_FALSE(path.IsComplete());
    EXPECT_FLOAT_EQ(path.GetLength(), c.length);
    const std::vector<const PathNode*> nodes = Nodes(path);
    for (size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_TRUE(nodes[i]->committed);
      EXPECT_EQ(nodes[i]->ready, i + 1 < nodes.size()) << "every node but the last is ready";
      EXPECT_EQ(nodes[i]->patchHandle, -1);
      EXPECT_EQ(nodes[i]->graphNode, -1);
    }
    // Only the three-point row gets past this check, so indexing nodes 1 and 2 is within range.
    // Its first segment is 5 long, which gives the second node's distance 5 and the inverse length
    // 1 / 5 = 0.2.
    if (!nodes.empty()) {
      EXPECT_EQ(path.GetLastCommitted(), path.GetLast());
      EXPECT_FLOAT_EQ(nodes[1]->distance, 5.0f);
      EXPECT_FLOAT_EQ(nodes[0]->inverseLength, 0.2f);
      EXPECT_EQ(nodes[2]->length, 0.0f) << "the last node keeps zero segment fields";
    }
  }
}

TEST(MovementPath, TangentsLeanTowardTheShorterSegmentAndTheCurvePassesItsNodes) {
  // The segments are 2, 8 and 2 long, so both inner nodes have a short and a long side. A bias b
  // weighs the incoming vector by (1 + b) / 2 and the outgoing one by (1 - b) / 2: 0.75 gives
  // 0.875 and 0.125, so the second node's tangent is (1.75, 0, 1).
  SpecificPath path(nullptr, Points({vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 0, 8), vec3(2, 0, 10)}));
  const std::vector<const PathNode*> nodes = Nodes(path);
  ASSERT_EQ(nodes.size(), 4u);
  ExpectNear(nodes[0]->tangent, vec3(2, 0, 0), "bias -1 at the first node: the outgoing vector");
  // Lp 2 < Ln 8: bias 1 - 2/8 = 0.75.
  ExpectNear(nodes[1]->tangent, vec3(2, 0, 0) * 0.875f + vec3(0, 0, 8) * 0.125f, "toward the shorter incoming");
  // Lp 8 > Ln 2: bias 2/8 - 1 = -0.75.
  ExpectNear(nodes[2]->tangent, vec3(0, 0, 8) * 0.125f + vec3(0, 0, 2) * 0.875f, "toward the shorter outgoing");
  for (const PathNode* node : nodes) {
    if (node->next == nullptr) continue;
    ExpectNear(MovementPath::CurvePoint(node, 0.0f), node->position, "t 0");
    ExpectNear(MovementPath::CurvePoint(node, 1.0f), node->next->position, "t 1");
    ExpectNear(MovementPath::CurveDerivative(node, 0.0f), node->tangent, "the derivative at t 0 is the tangent");
  }
  ExpectNear(MovementPath::CurvePoint(nodes[3], 0.5f), nodes[3]->position, "no next node: its own position");
  ExpectNear(MovementPath::CurveDerivative(nodes[3], 0.5f), vec3(0, 0, 0), "and no direction");
  // Segment fields: a segment shorter than 1e-5 keeps its difference.
  SpecificPath tiny(nullptr, Points({vec3(0, 0, 0), vec3(1e-6f, 0, 0), vec3(1, 0, 0)}));
  // A normalised direction would read 1 here, so 1e-6 proves that the tiny difference was stored
  // as it is. The next segment is long enough to be normalised: its raw difference of 0.999999
  // would fail the comparison with 1.
  EXPECT_FLOAT_EQ(tiny.GetFirst()->direction.x, 1e-6f);
  EXPECT_FLOAT_EQ(tiny.GetFirst()->next->direction.x, 1.0f);
}

TEST(MovementPath, PointQueriesFollowAStraightPathAndStopWhereItIsNotReady) {
  SpecificPath path(nullptr, Points({vec3(0, 0, 0), vec3(10, 0, 0), vec3(20, 0, 0)}));
  struct Case {
    f32 d;
    vec3 point;
  };
  // The last node of a path given as points has no tangent: the curve
  // eases into it, so only the first segment is a straight line.
  for (const Case& c : {Case{0, vec3(0, 0, 0)}, Case{2.5f, vec3(2.5f, 0, 0)}, Case{5, vec3(5, 0, 0)},
                        Case{10, vec3(10, 0, 0)}, Case{20, vec3(20, 0, 0)}}) {
    vec3 out;
    ASSERT_TRUE(path.TryGetPointAtDistance(c.d, out)) << c.d;
    ExpectNear(out, c.point, "try point", 1e-3f);
    ExpectNear(path.GetPointAtDistance(c.d), c.point, "point", 1e-3f);
  }
  vec3 direction;
  ASSERT_TRUE(path.GetDirectionAtDistance(5.0f, direction));
  // Both expectations fit a chord from half a unit before the distance to half a unit after it. At
  // 5 that is 5.5 - 4.5 = 1; at 0 the lower end cannot go below the start, which leaves 0.5 - 0 =
  // 0.5.
  ExpectNear(direction, vec3(1, 0, 0), "one unit of chord, not normalised", 1e-3f);
  ASSERT_TRUE(path.GetDirectionAtDistance(0.0f, direction));
  ExpectNear(direction, vec3(0.5f, 0, 0), "clamped at the start", 1e-3f);

  // An added point is neither committed nor ready: beyond the node before
  // it nothing can be tried, while the plain query keeps to the built part.
  path.AddPoint(vec3(30, 0, 0));
  vec3 out;
  EXPECT_TRUE(path.TryGetPointAtDistance(15.0f, out));
  // The second segment is eased and not linear, so distance 15 need not land on x = 15. Only the
  // bounds of the segment and the straight line in z are checked.
  EXPECT_TRUE(out.x > 10.0f && out.x < 20.0f && out.z == 0.0f);
  EXPECT_FALSE(path.TryGetPointAtDistance(25.0f, out));
  EXPECT_FALSE(path.GetDirectionAtDistance(25.0f, direction));
  ExpectNear(path.GetPointAtDistance(25.0f), vec3(20, 0, 0), "point at distance never fails", 1e-3f);
  bool ok = true;
  // Distances 25 and 12 both give the node at distance 10, where the last usable segment starts.
  // Only the ok flag tells a distance on that segment from one beyond it, so callers have to look
  // at the flag and not just at the node.
  const PathNode* node = path.LocateNode(nullptr, true, 25.0f, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(node, path.GetFirst()->next);
  node = path.LocateNode(nullptr, true, 12.0f, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(node, path.GetFirst()->next);
}

TEST(MovementPath, ProgressNeverMovesBackAndTheWindowPicksTheNearestSegment) {
  SpecificPath straight(nullptr, Points({vec3(0, 0, 0), vec3(10, 0, 0), vec3(30, 0, 0)}));
  // The point lies 1 to the side of the second segment and projects onto x = 12. Progress is that
  // projection measured along the path, so the sideways offset does not add to it.
  straight.SetPosition(vec3(12, 0, 1));
  EXPECT_FLOAT_EQ(straight.GetCurrentDistance(), 12.0f);
  straight.SetPosition(vec3(5, 0, 0));
  EXPECT_FLOAT_EQ(straight.GetCurrentDistance(), 12.0f) << "a position behind progress keeps it at its floor";
  straight.SetPosition(vec3(20, 0, -2));
  EXPECT_FLOAT_EQ(straight.GetCurrentDistance(), 20.0f);
  vec3 nearest;
  EXPECT_TRUE(straight.GetNearestPoint(vec3(3, 0, 4), nearest));
  ExpectNear(nearest, vec3(3, 0, 0), "the nearest point ignores progress", 0.05f);

  // A narrow U: the position lies closest to the way back, though the
  // first leg's projection is found first and the bend's segment is met
  // before it.
  SpecificPath bend(nullptr, Points({vec3(0, 0, 0), vec3(4, 0, 0), vec3(4, 0, 1), vec3(0, 0, 1)}));
  bend.SetPosition(vec3(0.1f, 0, 0));
  EXPECT_EQ(bend.GetCurrent(), bend.GetFirst());
  // The distances to the three segments are 0.9 to the first leg, 1 to the bend and 0.1 to the way
  // back, so the third segment wins. Progress is then 4 + 1 + (4 - 3) = 6.
  bend.SetPosition(vec3(3, 0, 0.9f));
  EXPECT_EQ(bend.GetCurrent(), bend.GetFirst()->next->next);
  EXPECT_NEAR(bend.GetCurrentDistance(), 6.0f, 1e-4f);
}

TEST(MovementPath, ASingleNodeRouteIsBuiltAndAnswersItsPositionEverywhere) {
  // The array and its leg are created with new and handed to the path. The test neither deletes
  // them nor uses them again after the constructor call.
  auto* legs = new Array<PathLeg*>(kMEMTAG_HLG);
  auto* leg = new PathLeg();
  leg->patch = 5;
  // With both ends on the same graph node the leg yields one path node, where a leg with two
  // different ends yields two. That leaves nothing to refine, so the path is built without any
  // SetPosition call.
  leg->fromNode = leg->toNode = 7;
  leg->fromPosition = leg->toPosition = vec3(4, 0, 4);
  legs->PushBack(leg);
  ReferencePath path(nullptr, 1, legs);
  EXPECT_EQ(path.GetNodeCount(), 1);
  EXPECT_TRUE(path.IsBuilt());
  EXPECT_TRUE(path.IsComplete());
  EXPECT_EQ(path.GetCursor(), nullptr);
  path.SetPosition(vec3(9, 0, 9));
  EXPECT_EQ(path.GetCurrent(), path.GetFirst());
  EXPECT_EQ(path.GetOffset(), 0.0f);
  // The values cover a distance before the start, the start itself and two past the end. With no
  // segment to walk along, each has to give the node's own position.
  for (f32 d : {-3.0f, 0.0f, 2.0f, 100.0f}) {
    vec3 out;
    EXPECT_TRUE(path.TryGetPointAtDistance(d, out)) << d;
    ExpectNear(out, vec3(4, 0, 4), "single node");
    ExpectNear(path.GetPointAtDistance(d), vec3(4, 0, 4), "single node");
  }
  // The lone node has no segment length to invert, so its inverse is a large finite number instead
  // of infinity.
  EXPECT_FLOAT_EQ(path.GetFirst()->inverseLength, 1e9f);
}

// Routes built by hand over the blocks of one tile of open ground.
class ReferencePathTest : public ::testing::Test {
protected:
  // The world member is constructed before SetUp runs and destroyed after TearDown, so the path
  // system starts and stops while the tiles exist. TearDown also clears the disabled switch, since
  // tests may leave it on and it would carry over into the next one.
  void SetUp() override { StartPathSystem(0); }
  void TearDown() override {
    SetPathFindingDisabled(false);
    StopPathSystem();
  }

  u32 Block(u32 bx, u32 bz) const { return world.Tile(0, 0)->blockGrid[bz * 2 + bx]->GetId(); }
  // Cell coordinates count across the whole tile, while node indices count within one block of 32
  // by 32 cells. Cell (60, 10) becomes 10 * 32 + 28 = 348. The caller has to pass the patch that
  // really covers both cells, because nothing here checks it.
  PathLeg* Leg(u32 patch, s32 fromCellX, s32 fromCellZ, s32 toCellX, s32 toCellZ) const {
    auto* leg = new PathLeg();
    leg->patch = patch;
    leg->fromPosition = world.Cell(fromCellX, fromCellZ);
    leg->toPosition = world.Cell(toCellX, toCellZ);
    leg->fromNode = (fromCellZ % 32) * 32 + fromCellX % 32;
    leg->toNode = (toCellZ % 32) * 32 + toCellX % 32;
    return leg;
  }
  // A graph path of `count` points from `from` to `to` along a straight
  // line, costing `costPerUnit` per unit from the start.
  GraphPath* Straight(const vec3& from, const vec3& to, s32 count, f32 costPerUnit) const {
    Patch* patch = FindPatchByHandle(Block(0, 0));
    auto* path = new GraphPath(patch->GetGraph(), count);
    for (s32 i = 0; i < count; ++i) {
      const f32 t = f32(i) / f32(count - 1);
      path->Points()[i].position = from + (to - from) * t;
      path->Points()[i].node = i;
      path->Points()[i].cost = s32((to - from).Length() * t * costPerUnit);
    }
    return path;
  }

  RouteWorld world{1};
};

TEST_F(ReferencePathTest, GraphPathsInsertTheirInnerPointsSplitWhereAStraightWalkWillNotDo) {
  struct Case {
    const char* what;
    s32 points;
    f32 span;
    f32 costPerUnit;
    bool disabled;
    s32 inserted;
  };
  // A split keeps the middle point and then looks at both halves, and a run of three points is not
  // split further. Five points therefore add at most 1 node, while nine add the middle and one for
  // each half, 1 + 2 = 3. The distance beyond which a split is forced lies between 40 and 46.
  const Case cases[] = {
      {"three points: nothing", 3, 46.0f, 0.0f, true, 0},
      {"ends 46 apart always split", 5, 46.0f, 1e9f, false, 1},
      {"ends 40 apart, free trace", 5, 40.0f, 0.0f, true, 0},
      {"ends 40 apart, trace no dearer than the path", 5, 40.0f, 16384.0f, false, 0},
      {"ends 40 apart, trace dearer than twice the path", 5, 40.0f, 1.0f, false, 1},
      {"nine points split twice over", 9, 46.0f, 1e9f, false, 3},
  };
  for (const Case& c : cases) {
    SetPathFindingDisabled(c.disabled);
    auto* legs = new Array<PathLeg*>(kMEMTAG_HLG);
    const u32 patch = Block(0, 0);
    legs->PushBack(Leg(patch, 0, 0, 31, 31));
    ReferencePath path(nullptr, 1, legs);
    path.SetPosition(world.Cell(0, 0));
    ASSERT_EQ(path.GetPendingRequests().Count(), 1u) << c.what;
    EXPECT_FALSE(path.IsBuilt());
    const vec3 from = path.GetFirst()->position;
    const vec3 to = from + vec3(c.span, 0, 0) * (1.0f / std::sqrt(2.0f)) + vec3(0, 0, c.span) * (1.0f / std::sqrt(2.0f));
    path.InsertGraphPath(path.GetPendingRequests()[0].requestId, Straight(from, to, c.points, c.costPerUnit));
    EXPECT_EQ(path.GetNodeCount(), 2 + c.inserted) << c.what;
    EXPECT_TRUE(path.IsBuilt()) << c.what;
    // An answered request stays in the list with done set, so its index remains usable after the
    // insertion.
    EXPECT_TRUE(path.GetPendingRequests()[0].done);
    for (const PathNode* node : Nodes(path)) {
      EXPECT_TRUE(node->committed && node->ready) << c.what;
      EXPECT_EQ(node->patchHandle, s32(patch));
    }
  }
}

TEST_F(ReferencePathTest, RefinementRequestsSameBlockGapsAndAnInsertionRemovesItsFromNodeButNeverTheFirst) {
  SetPathFindingDisabled(true);
  auto* legs = new Array<PathLeg*>(kMEMTAG_HLG);
  // Each leg gives two nodes, four in all. Only the gaps inside a block, first to second and third
  // to fourth, get a request; the step from cell 31 to cell 32 crosses into the next block and
  // gets none.
  legs->PushBack(Leg(Block(0, 0), 2, 2, 31, 20));
  legs->PushBack(Leg(Block(1, 0), 32, 20, 60, 10));
  ReferencePath path(nullptr, 9, legs);
  ASSERT_EQ(path.GetNodeCount(), 4);
  EXPECT_EQ(path.GetLastCommitted(), path.GetFirst()) << "only the first node is committed";
  for (const PathNode* node : Nodes(path)) EXPECT_TRUE(node->ready);
  path.SetPosition(world.Cell(2, 2));
  const Array<PendingGraphRequest>& pending = path.GetPendingRequests();
  ASSERT_EQ(pending.Count(), 2u);
  EXPECT_EQ(pending[0].routeRequestId, 9);
  EXPECT_EQ(path.GetCursor(), nullptr);
  EXPECT_EQ(path.GetLegIndex(), 2);
  // Kept in a variable because the insertion below takes this node out of the path. Do not use the
  // pointer after that call.
  PathNode* secondFrom = pending[1].from;
  EXPECT_EQ(secondFrom, path.GetFirst()->next->next);

  // The second answer comes first: its from node goes, the path waits
  // for the first.
  path.InsertGraphPath(pending[1].requestId, Straight(secondFrom->position, pending[1].to->position, 3, 0));
  EXPECT_EQ(path.GetNodeCount(), 3);
  EXPECT_FALSE(path.IsBuilt());
  EXPECT_EQ(path.GetLastCommitted(), path.GetFirst());
  path.InsertGraphPath(pending[0].requestId, Straight(path.GetFirst()->position, pending[0].to->position, 3, 0));
  EXPECT_EQ(path.GetNodeCount(), 3) << "the first node stays";
  EXPECT_TRUE(path.IsBuilt());
  // Starting below zero lets the first node pass at distance 0. The strict comparison then shows
  // that distances still rise after a node was removed from the middle.
  f32 previous = -1.0f;
  for (const PathNode* node : Nodes(path)) {
    EXPECT_TRUE(node->committed && node->ready);
    EXPECT_GT(node->distance, previous);
    previous = node->distance;
  }
  // An answer nobody waits for is freed and changes nothing.
  path.InsertGraphPath(12345, Straight(vec3(0, 0, 0), vec3(1, 0, 1), 5, 0));
  EXPECT_EQ(path.GetNodeCount(), 3);
}

TEST_F(ReferencePathTest, ARouteIsRefinedFromRealGraphSearchesUntilBuilt) {
  auto* legs = new Array<PathLeg*>(kMEMTAG_HLG);
  legs->PushBack(Leg(Block(0, 0), 2, 2, 31, 20));
  legs->PushBack(Leg(Block(1, 0), 32, 20, 60, 10));
  ReferencePath path(nullptr, 3, legs);
  path.SetPosition(world.Cell(2, 2));
  // The limit of 20 ticks turns a search that never finishes into a failed assertion instead of an
  // endless loop.
  for (int i = 0; i < 20 && !path.IsBuilt(); ++i) PathTick();
  ASSERT_TRUE(path.IsBuilt());
  vec3 end;
  ASSERT_TRUE(path.TryGetPointAtDistance(path.GetLast()->distance, end));
  ExpectNear(end, world.Cell(60, 10), "the route's end");
  for (const PathNode* node : Nodes(path)) EXPECT_TRUE(node->committed && node->ready);
}

}  // namespace
