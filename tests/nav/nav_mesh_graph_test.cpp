/*
 * Checks the nav mesh graph from two sides: its binary block format and its geometric queries. The
 * format tests write and read blocks in memory, comparing whole byte sequences, and use a
 * hand-written block to try older versions, spoiled fields and cut-off data. The query tests build
 * a small mesh of two squares, often after changing a field or two, and ask it for nodes, wall
 * distances, clearance, heights and straight walks. Triangle, wall and candidate order in that
 * mesh matters, since several expectations depend on which entry is listed first.
 */
#include "nav/nav_mesh_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "tests/support/log_capture.h"

namespace {

// Two squares side by side (x 0..8, z 0..4), each cut along its diagonal:
//
//   v3 ---- v4 ---- v5      T0 (v0 v1 v4), T1 (v0 v4 v3),
//   | T1  / | T3  / |       T2 (v1 v2 v5), T3 (v1 v5 v4).
//   |   /   |   /   |       Walls: the outer border; the x = 8 edge
//   | / T0  | / T2  |       of T2 is an exit onto open ground.
//   v0 ---- v1 ---- v2
NavMeshGraphContents TwoSquares() {
  NavMeshGraphContents c;
  for (const vec3& v : {vec3(0, 0, 0), vec3(4, 0, 0), vec3(8, 0, 0), vec3(0, 0, 4), vec3(4, 0, 4), vec3(8, 0, 4)})
    c.vertices.PushBack(v);
  // Edge k runs from corner k to the next corner, so n0, n1 and n2 have to follow the order of a,
  // b and d. 0xffff stands for no neighbour. The last two arguments select a run in the wall index
  // list, not in the walls themselves.
  auto triangle = [&](u16 a, u16 b, u16 d, u16 n0, u16 n1, u16 n2, u32 first, u32 walls) {
    NavMeshTriangle t;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = d;
    const u16 neighbours[3] = {n0, n1, n2};
    for (u32 k = 0; k < 3; ++k) {
      t.edges[k].neighbour = neighbours[k];
      t.edges[k].cost = 16384 * 4;
      t.edges[k].width = 4;
    }
    t.nodeCost = 100;
    t.clearance = 1;
    t.firstWall = first;
    t.wallCount = walls;
    c.triangles.PushBack(t);
  };
  triangle(0, 1, 4, 0xffff, 3, 1, 0, 1);
  triangle(0, 4, 3, 0, 0xffff, 0xffff, 1, 2);
  triangle(1, 2, 5, 0xffff, 0xffff, 3, 3, 2);
  triangle(1, 5, 4, 2, 0xffff, 0, 5, 1);
  // Edge 1 of T2 runs from v2 to v5, the x = 8 side. It has no neighbour, and the exit flag is
  // what lets a walk leave the mesh there.
  c.triangles[2].edges[1].exit = 1;
  // w0 v0-v1, w1 v3-v0, w2 v1-v2, w3 v2-v5, w4 v5-v4, w5 v4-v3.
  for (u32 w : {0u | 1u << 16, 3u | 0u << 16, 1u | 2u << 16, 2u | 5u << 16, 5u | 4u << 16, 4u | 3u << 16})
    c.walls.PushBack(w);
  // The runs are T0: w0; T1: w5, w1; T2: w2, w3; T3: w4. T1 lists the z = 4 wall before the x = 0
  // wall, and the nearest-wall tie test relies on that order.
  for (u16 i : {0, 5, 1, 2, 3, 4}) c.wallIndices.PushBack(i);
  c.boundsMin = vec3(0, -10, 0);
  c.boundsMax = vec3(8, 10, 4);
  c.gridWidth = 2;
  c.gridHeight = 1;
  c.cellSize = 4;
  c.grid.PushBack(0);
  c.grid.PushBack(3);
  // Each grid entry is an offset into this list, where a count is followed by that many triangles.
  // Cell 0 starts at 0 and reads 2, T0, T1; cell 1 starts at 3 and reads 2, T2, T3.
  for (u16 i : {2, 0, 1, 2, 2, 3}) c.candidates.PushBack(i);
  return c;
}

Array<u8> WriteBlock(const NavMeshGraph& graph, bool bigEndian = false) {
  Array<u8> bytes(kMEMTAG_TitleMisc);
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  EXPECT_TRUE(graph.Write(out));
  return bytes;
}

bool ReadBlock(NavMeshGraph& graph, const Array<u8>& bytes, bool bigEndian = false) {
  MemReader reader(bytes.Data(), s32(bytes.Count()));
  EndianStream in(reader, bigEndian);
  return graph.Read(in);
}

std::vector<u8> Bytes(const Array<u8>& a) { return std::vector<u8>(a.begin(), a.end()); }

// Writes a block by hand, field by field, little-endian: the one-triangle
// mesh of an older or current version, with hooks to spoil single fields.
struct HandBlock {
  u32 version = 1004;
  // Counts the closing zero as well, so 1 is an empty name.
  u32 nameLength = 1;
  u32 vertexCount = 3;
  u32 triangleCount = 1;
  u16 vertex2 = 2;
  u16 neighbour1 = 0xffff;
  // Written as bytes from version 1004 on and as 16-bit words before that. The 2 shows whether a
  // reader turns any non-zero value into the flag 1.
  u16 exitWords[3] = {0, 2, 0};
  u32 wallCount = 1;
  u16 wallEnd = 2;
  u32 wallIndexCount = 1;
  u16 wallIndex = 0;
  u32 triangleWalls = 1;
  u16 groupMember = 0;
  u32 gridWidth = 1;
  u32 gridEntries = 1;
  u16 gridEntry = 0;
  std::vector<u16> lists = {1, 0};
  u32 extraCount = 1;
  u32 groupValue = 77;

  std::vector<u8> bytes;
  void U8(u8 v) { bytes.push_back(v); }
  void U16(u16 v) {
    U8(u8(v));
    U8(u8(v >> 8));
  }
  void U32(u32 v) {
    U16(u16(v));
    U16(u16(v >> 16));
  }
  void F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }

  // Writes the fields in the exact order the reader expects, and clearing first allows repeated
  // calls. The name length sits at offset 16, after 4 bytes of version and 12 of origin. With the
  // default fields the result is 236 bytes long.
  std::vector<u8> Build() {
    bytes.clear();
    U32(version);
    F32(1), F32(2), F32(3);
    U32(nameLength);
    for (u32 i = 0; i + 1 < nameLength; ++i) U8('a');
    U8(0);
    U32(vertexCount), U32(triangleCount), U32(wallCount), U32(wallIndexCount);
    F32(0), F32(0), F32(0), F32(4), F32(0), F32(0), F32(0), F32(0), F32(4);
    U32(7);
    U16(0), U16(1), U16(vertex2);
    for (u32 k = 0; k < 3; ++k) {
      // Only the middle edge can be given a neighbour. The other two stay at 0xffff, the mark for
      // none.
      U16(k == 1 ? neighbour1 : 0xffff);
      U32(16384);
      F32(2);
      if (version >= 1004)
        U8(u8(exitWords[k]));
      else
        U16(exitWords[k]);
    }
    F32(0.5f), F32(1.5f), U32(triangleWalls), U32(0);
    U16(0), U16(wallEnd);
    U16(wallIndex);
    F32(0), F32(-1), F32(0), F32(4), F32(1), F32(4);
    U32(1);
    U32(1);
    U16(9);
    // Blocks before 1004 have no such field, so leaving it out keeps everything after it at the
    // right offset.
    if (version >= 1004) U32(groupValue);
    U32(1);
    U16(groupMember);
    U32(gridWidth), U32(1), F32(4);
    U32(gridEntries);
    for (u32 i = 0; i < gridEntries; ++i) U16(gridEntry);
    U32(u32(lists.size()));
    for (u16 w : lists) U16(w);
    U32(extraCount);
    // One record follows whatever the count says.
    for (u32 i = 0; i < 6; ++i) U32(i + 1);
    return bytes;
  }
};

bool ReadBytes(NavMeshGraph& graph, const std::vector<u8>& bytes) {
  MemReader reader(bytes.data(), s32(bytes.size()));
  EndianStream in(reader, false);
  return graph.Read(in);
}

TEST(NavMeshBlock, WritingWhatWasReadGivesTheSameBytesInEitherByteOrder) {
  NavMeshGraphContents contents = TwoSquares();
  contents.name = "Bridge_North";
  contents.localOrigin = vec3(10, 2, -30);
  NavMeshGraph built;
  built.Build(contents);
  NavMeshTriangleGroup group;
  group.id = 4;
  group.value = 12;
  group.triangles.PushBack(3);
  group.triangles.PushBack(1);
  // The group and the extra words are put straight into the built graph, as the contents used by
  // Build are not given any here. Six words make up one extra record.
  built.GetGroups().PushBack(group);
  for (u32 i = 0; i < 6; ++i) built.GetExtraRecords().PushBack(0x1000u + i);

  for (bool bigEndian : {false, true}) {
    const Array<u8> first = WriteBlock(built, bigEndian);
    NavMeshGraph read;
    ASSERT_TRUE(ReadBlock(read, first, bigEndian));
    EXPECT_EQ(Bytes(WriteBlock(read, bigEndian)), Bytes(first));
    EXPECT_STREQ(read.GetName().CStr(), "Bridge_North");
    EXPECT_EQ(read.GetNodeCount(), 4u);
    EXPECT_EQ(read.GetTriangle(2).edges[1].exit, 1u);
    ASSERT_EQ(read.GetGroups().Count(), 1u);
    EXPECT_EQ(read.GetGroups()[0].value, 12u);
    EXPECT_EQ(read.GetExtraRecords().Count(), 6u);
    EXPECT_EQ(read.GetOrigin().x, 10.0f) << "the world origin starts at the local origin";
    // These are the little-endian bytes of 1004, which is 3 * 256 + 236. The low byte comes first
    // in that order and fourth in big-endian, which is why the index below switches between 0 and
    // 3.
    const u8 version[4] = {0xEC, 0x03, 0, 0};
    EXPECT_EQ(first[bigEndian ? 3 : 0], version[0]);
  }
}

TEST(NavMeshBlock, AnEmptyNameIsWrittenAsLengthOneAndOneZero) {
  NavMeshGraph graph;
  graph.Build(TwoSquares());
  const Array<u8> bytes = WriteBlock(graph);
  // Version and origin come first.
  const std::vector<u8> name(bytes.begin() + 16, bytes.begin() + 21);
  EXPECT_EQ(name, (std::vector<u8>{1, 0, 0, 0, 0}));
}

TEST(NavMeshBlock, OlderVersionsReadTheirExitWordsAsFlagsAndGiveGroupsTheValueOne) {
  HandBlock old;
  old.version = 1003;
  NavMeshGraph graph;
  ASSERT_TRUE(ReadBytes(graph, old.Build()));
  EXPECT_EQ(graph.GetTriangle(0).edges[0].exit, 0u);
  EXPECT_EQ(graph.GetTriangle(0).edges[1].exit, 1u) << "any non-zero word is a set flag";
  ASSERT_EQ(graph.GetGroups().Count(), 1u);
  EXPECT_EQ(graph.GetGroups()[0].id, 9u);
  EXPECT_EQ(graph.GetGroups()[0].value, 1u);
  // Written again, it is a current block that reads back the same.
  const Array<u8> current = WriteBlock(graph);
  NavMeshGraph again;
  ASSERT_TRUE(ReadBlock(again, current));
  EXPECT_EQ(Bytes(WriteBlock(again)), Bytes(current));
  // The old block's exit word 2 was read as 1 and its missing group value became 1. Setting the
  // same two values in a 1004 block must therefore give the very bytes the graph wrote.
  HandBlock same;
  same.groupValue = 1;
  same.exitWords[1] = 1;
  EXPECT_EQ(Bytes(current), same.Build()) << "the 1004 form of the same mesh";
}

TEST(NavMeshBlock, ABlockWhoseCountsOrIndicesDoNotHoldTogetherIsRefusedWithAnError) {
  struct Case {
    const char* what;
    std::function<void(HandBlock&)> spoil;
  };
  // Index cases sit just past their limit: vertex 3 of 3, triangle 1 of 1, list offset 2 of 2. The
  // two huge counts test the size check itself. 0x20000000 records of 24 bytes come to
  // 0x300000000, which is 0 when cut to 32 bits, so the comparison with the remaining bytes needs
  // a wider type.
  const Case cases[] = {
      {"newer version", [](HandBlock& b) { b.version = 1005; }},
      {"name of 257 characters", [](HandBlock& b) { b.nameLength = 258; }},
      {"vertex index", [](HandBlock& b) { b.vertex2 = 3; }},
      {"neighbour index", [](HandBlock& b) { b.neighbour1 = 1; }},
      {"wall run", [](HandBlock& b) { b.triangleWalls = 2; }},
      {"wall vertex", [](HandBlock& b) { b.wallEnd = 3; }},
      {"wall index", [](HandBlock& b) { b.wallIndex = 1; }},
      {"group member", [](HandBlock& b) { b.groupMember = 1; }},
      {"grid entry past the lists", [](HandBlock& b) { b.gridEntry = 2; }},
      {"list running past the lists", [](HandBlock& b) { b.lists = {2, 0}; }},
      {"candidate index", [](HandBlock& b) { b.lists = {1, 1}; }},
      {"grid smaller than width times height", [](HandBlock& b) { b.gridWidth = 2; }},
      {"triangle count 0xffff", [](HandBlock& b) { b.triangleCount = 0xffff; }},
      {"vertex count beyond the bytes", [](HandBlock& b) { b.vertexCount = 0x10000000; }},
      {"extra records beyond the bytes", [](HandBlock& b) { b.extraCount = 0x20000000; }},
  };
  for (const Case& c : cases) {
    HandBlock block;
    c.spoil(block);
    // A new capture for each case keeps the counts separate: a refusal logs exactly one error. The
    // graph must also stay empty, even when fields before the bad one were read without trouble.
    LogCapture log;
    NavMeshGraph graph;
    EXPECT_FALSE(ReadBytes(graph, block.Build())) << c.what;
    EXPECT_EQ(log.CountContaining("NavMeshGraph"), 1) << c.what;
    EXPECT_EQ(graph.GetNodeCount(), 0u) << c.what;
  }
  // A name of exactly 256 characters is fine.
  HandBlock longest;
  longest.nameLength = 257;
  NavMeshGraph graph;
  EXPECT_TRUE(ReadBytes(graph, longest.Build()));
  EXPECT_EQ(graph.GetName().Length(), 256u);
}

TEST(NavMeshBlock, EveryCutShortBlockIsRefused) {
  HandBlock block;
  const std::vector<u8> whole = block.Build();
  LogCapture log;
  // Covers each proper prefix, from no bytes at all to one byte short, so a missing length check
  // at any field shows up. The capture outside the loop takes in the errors, which are not
  // examined.
  for (size_t size = 0; size < whole.size(); ++size) {
    NavMeshGraph graph;
    EXPECT_FALSE(ReadBytes(graph, std::vector<u8>(whole.begin(), whole.begin() + ptrdiff_t(size)))) << size;
  }
}

TEST(NavMeshGraph, FindNodeTakesTheFirstCandidateThatHoldsThePointWithinItsHeightWindow) {
  NavMeshGraphContents contents = TwoSquares();
  contents.localOrigin = vec3(100, 5, 200);
  NavMeshGraph graph;
  graph.Build(contents);
  struct Case {
    vec3 local;
    bool found;
    u32 node;
  };
  // Points are local and get the origin added before the query. The two rows at x = 2, z = 1 mark
  // the lower edge of the height window: 3.9 below the flat triangle is still found, 4.0 is not.
  const Case cases[] = {
      {vec3(3, 0, 1), true, 0},      {vec3(1, 0, 3), true, 1},      {vec3(7, 0, 1), true, 2},
      {vec3(5, 0, 3), true, 3},      {vec3(2, 0, 2), true, 0},      // on the shared diagonal: T0 is listed first
      {vec3(2, -3.9f, 1), true, 0},  {vec3(2, -4.0f, 1), false, 0}, {vec3(8.5f, 0, 1), false, 0},
      {vec3(2, 0, -0.1f), false, 0},
  };
  for (const Case& c : cases) {
    u32 node = 77;
    const vec3 world = c.local + vec3(100, 5, 200);
    EXPECT_EQ(graph.FindNode(world, &node), c.found) << c.local.x << ", " << c.local.y << ", " << c.local.z;
    if (c.found) {
      EXPECT_EQ(node, c.node) << c.local.x << ", " << c.local.z;
    }
  }
  // The same point with T1 listed first belongs to T1.
  contents.candidates[1] = 1;
  // Slot 0 holds the count, so slots 1 and 2 are the two triangles of the first cell. The graph
  // has to be built again before the new order takes effect.
  contents.candidates[2] = 0;
  graph.Build(contents);
  EXPECT_EQ(graph.GetNodeAt(vec3(102, 5, 202)), 1u);
  EXPECT_EQ(graph.GetNodeAt(vec3(0, 0, 0)), kNavNoNode);
  u32 node = 0;
  EXPECT_TRUE(graph.FindNodeAtXZ(107, 201, &node));
  EXPECT_EQ(node, 2u);
}

TEST(NavMeshGraph, NearestWallTiesKeepTheEarlierWallAndATriangleWithoutWallsIsWideOpen) {
  NavMeshGraphContents contents = TwoSquares();
  NavMeshGraph graph;
  graph.Build(contents);
  // (1, 3) in T1 is 1 from both of its walls, z = 4 (listed first) and x = 0.
  s32 distance = 0;
  vec2 toward;
  EXPECT_TRUE(graph.GetWallDistance(1, 0, 3, 1, &distance, &toward));
  EXPECT_EQ(distance, 1);
  EXPECT_EQ(toward, vec2(0, 1));
  // Both walls of T1 are 2.5 away from this point and the result is 2, so the clearance drops its
  // fraction.
  EXPECT_EQ(graph.GetClearanceAt(1, vec3(2.5f, 0, 1.5f)), 2);
  contents.triangles[1].wallCount = 0;
  graph.Build(contents);
  EXPECT_EQ(graph.GetClearanceAt(1, vec3(1, 0, 3)), 131071) << "131071 << 14 still fits a signed word";
}

TEST(NavMeshGraph, ClearanceAsksTheWallsOnlyBeyondTheGuaranteedClearance) {
  NavMeshGraphContents contents = TwoSquares();
  contents.triangles[0].guaranteedClearance = 0.25f;
  NavMeshGraph graph;
  graph.Build(contents);
  // (3, 0.5) in T0 is 0.5 from its wall z = 0.
  EXPECT_TRUE(graph.HasClearance(3, 0, 0.5f, 0.25f, 0));
  // A clearance equal to the wall distance still passes. The request for 0.25 above is already
  // covered by the guaranteed clearance, while 0.5 and 0.6 depend on the wall.
  EXPECT_TRUE(graph.HasClearance(3, 0, 0.5f, 0.5f, 0));
  EXPECT_FALSE(graph.HasClearance(3, 0, 0.5f, 0.6f, 0));
  EXPECT_TRUE(graph.IsPointValid(3, 0, 0.5f, 0.5f));
  EXPECT_FALSE(graph.IsPointValid(3, 0, -0.5f, 0.1f)) << "off the mesh";
  // A segment along the wall at 0.5 from it.
  EXPECT_TRUE(graph.SegmentClear(vec2(1, 0.5f), vec2(3.5f, 0.5f), 0, 0.5f));
  EXPECT_FALSE(graph.SegmentClear(vec2(1, 0.5f), vec2(3.5f, 0.4f), 0, 0.5f));
  s32 cost = 0;
  EXPECT_TRUE(graph.GetSegmentCost(0, 3, vec2(1, 0.5f), vec2(4, 4.5f), 0.25f, &cost));
  // The segment spans 3 in x and 4 in z, so it is 5 long, and each unit costs 16384.
  EXPECT_EQ(cost, 5 * 16384);
  EXPECT_FALSE(graph.GetSegmentCost(0, 3, vec2(1, 0.5f), vec2(4, 4.5f), 0.6f, &cost));
}

TEST(NavMeshGraph, ProjectionLiftsOntoThePlaneAndKeepsTheHeightOnAnUprightTriangle) {
  NavMeshGraphContents contents;
  for (const vec3& v : {vec3(0, 0, 0), vec3(4, 2, 0), vec3(0, 0, 4), vec3(4, 4, 0), vec3(0, 4, 0)})
    contents.vertices.PushBack(v);
  NavMeshTriangle sloped;
  sloped.vertices[0] = 0, sloped.vertices[1] = 1, sloped.vertices[2] = 2;
  NavMeshTriangle upright;
  upright.vertices[0] = 0, upright.vertices[1] = 3, upright.vertices[2] = 4;
  contents.triangles.PushBack(sloped);
  contents.triangles.PushBack(upright);
  contents.localOrigin = vec3(10, 1, 10);
  NavMeshGraph graph;
  graph.Build(contents);
  vec3 out;
  // The first triangle's plane is y = x / 2. World x 12 is local x 2, which gives height 1 plus
  // the origin's 1, and the 99 passed in has no influence. The second triangle has all its corners
  // at z = 0, so no single height belongs to an x and z, and the given 7 is kept.
  EXPECT_FLOAT_EQ(graph.ProjectToNode(&out, 0, vec3(12, 99, 11)).y, 2.0f);
  EXPECT_FLOAT_EQ(graph.GetHeightAt(0, vec3(14, 0, 10)), 3.0f);
  EXPECT_EQ(graph.ProjectToNode(&out, 1, vec3(12, 7, 10)).y, 7.0f);
  graph.GetNodePosition(&out, 0);
  EXPECT_NEAR(out.x, 10 + 4.0f / 3, 1e-5f);
  EXPECT_NEAR(out.y, 1 + 2.0f / 3, 1e-5f);
  EXPECT_NEAR(out.z, 10 + 4.0f / 3, 1e-5f);
}

TEST(NavMeshGraph, DirectPathsEndInsideTheMeshOrThroughAnExitAndStopWhereTheyLeaveIt) {
  NavMeshGraph graph;
  NavMeshGraphContents contents = TwoSquares();
  contents.localOrigin = vec3(0, 3, 0);
  graph.Build(contents);
  struct Case {
    const char* what;
    vec3 from, to;
    bool reached;
    vec3 stop;
  };
  // A failed walk stops where it last entered a triangle, not where it hits the wall. From (2, 1)
  // toward (6, 6) it enters T3 at (4, 3.5) and would meet z = 4 at x = 4.4, yet the stop is (4,
  // 3.5). If the very first edge blocks the way, the stop is the start point.
  const Case cases[] = {
      {"inside one triangle", vec3(3, 3, 0.5f), vec3(3.5f, 3, 1), true, vec3()},
      {"across three triangles", vec3(1, 3, 3), vec3(7, 3, 1), true, vec3()},
      {"out through the exit edge", vec3(3, 3, 1), vec3(9, 3, 1.5f), true, vec3()},
      {"first crossed edge is a plain wall", vec3(1, 3, 2.5f), vec3(-1, 3, 2.5f), false, vec3(1, 3, 2.5f)},
      {"later edge is a plain wall", vec3(2, 3, 1), vec3(6, 3, 6), false, vec3(4, 3, 3.5f)},
      {"start off the mesh", vec3(-1, 3, 1), vec3(2, 3, 1), false, vec3(-1, 3, 1)},
  };
  for (const Case& c : cases) {
    // The odd starting values show that the call really writes its results: cost must become 0 on
    // success, and stop must be replaced on failure. The stop is in world space, so its y includes
    // the origin's 3.
    s32 cost = -5;
    vec3 stop(99, 99, 99);
    EXPECT_EQ(graph.TraceDirectPath(c.from, c.to, nullptr, &cost, &stop), c.reached) << c.what;
    if (c.reached) {
      EXPECT_EQ(cost, 0) << c.what;
    } else {
      EXPECT_NEAR(stop.x, c.stop.x, 1e-5f) << c.what;
      EXPECT_EQ(stop.y, c.stop.y) << c.what;
      EXPECT_NEAR(stop.z, c.stop.z, 1e-5f) << c.what;
    }
    EXPECT_EQ(graph.CheckDirectPath(c.from, c.to, nullptr), c.reached) << c.what;
  }
}

TEST(NavMeshGraph, AWalkThroughNeighboursThatRunInACircleEndsAfterTheTriangleCount) {
  // T3's exit toward z = 4 is linked back to T0 by mistake, and T0's far
  // wall back to T3: the line keeps bouncing between the two.
  NavMeshGraphContents contents = TwoSquares();
  // The line leaves T0 at x = 4 and T3 at z = 4, and these two links send it round again each
  // time. Without a limit on the number of steps the call would not return, so a broken limit
  // shows as a hanging test and not as a failed expectation.
  contents.triangles[3].edges[1].neighbour = 0;
  contents.triangles[0].edges[0].neighbour = 3;
  NavMeshGraph graph;
  graph.Build(contents);
  s32 cost = 0;
  vec3 stop;
  EXPECT_FALSE(graph.TraceDirectPath(vec3(2, 0, 1), vec3(6, 0, 6), nullptr, &cost, &stop));
}

}  // namespace
