// Navigation-system graphs: the two resource types' descriptors, the
// waypoint graph's binary form (round trip, byte order, names, the empty
// graph) and its defences against bad bytes, the NavMeshData text form,
// and the graph queries the tracker's search uses.
#include "nav/navigation_system_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "nav/nav_mesh_data.h"
#include "nav/nav_mesh_data_ref.h"
#include "nav/nav_resource_refs.h"
#include "nav/path_tracker.h"
#include "resource/types/rs_type_descriptor.h"
#include "tools/kwnav/kwnav.h"

namespace {

using GraphBytes = std::vector<unsigned char>;

// A graph read back from bytes; null when they do not read as one.
struct GraphFromBytes {
  // Load gives null for bytes it refuses and the arrow below does not check, so tests assert on
  // graph first. The destructor passes the pointer to Destroy either way; keep one holder per
  // load, since a copy would pass it again.
  explicit GraphFromBytes(const GraphBytes& bytes) : graph(NavSystemGraphRsManager::Load(bytes.data(), u32(bytes.size()))) {}
  ~GraphFromBytes() { NavSystemGraphRsManager::Destroy(graph); }
  NavigationSystemGraph* operator->() const { return graph; }
  NavigationSystemGraph* graph;
};

void PutWord(GraphBytes& bytes, u32 word) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
}

u32 WordAt(const GraphBytes& bytes, size_t at) {
  u32 word = 0;
  std::memcpy(&word, bytes.data() + at, 4);
  return word;
}

// Two chains meeting at a junction: chain 0 along x (lengths 2.9 and 10),
// chain 1 down from its first waypoint, which stands where chain 0's
// second does.
kwnav::WaypointGraphSource Crossing() {
  // A junction entry is a chain and a place in it, so this one joins A1 and B0. Their ids are
  // 0x00000001 and 0x00010000: chain in the upper 16 bits, place in the lower. The fractional 2.9
  // lets the edge-cost test tell cutting from rounding: 2, not 3.
  kwnav::WaypointGraphSource source;
  source.chains.push_back({{"A0", 0, 0, 0}, {"A1", 2.9f, 0, 0}, {"A2", 12.9f, 0, 0}});
  source.chains.push_back({{"B0", 2.9f, 0, 0}, {"", 2.9f, 0, -5}});
  source.junctions.push_back({{0, 1}, {1, 0}});
  return source;
}

TEST(NavigationSystemGraph, BothTypesRegisterUnderTheirNamesAndDescriptors) {
  RegisterNavigationSystemGraphType();
  RegisterNavMeshDataType();
  const struct {
    RsTypeDescriptor* descriptor;
    const char* name;
    const char* extension;
    const char* description;
    u32 flags;
  } cases[] = {
      {RsTypeOf<NavigationSystemGraph>::Descriptor(), "NavigationSystemGraph", "NavGr",
       "Defines a graph of navigation system waypoints", 0x100},
      {RsTypeOf<NavMeshData>::Descriptor(), "NavMeshData", "NvMsh", "Navigation Mesh", 0x108},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.descriptor, nullptr) << c.name;
    EXPECT_STREQ(c.descriptor->TypeName, c.name);
    EXPECT_STREQ(c.descriptor->Extensions, c.extension);
    EXPECT_STREQ(c.descriptor->Description, c.description);
    EXPECT_EQ(c.descriptor->CategoryMask, u32(kRSC_Game)) << c.name;
    EXPECT_EQ(c.descriptor->Flags, c.flags) << c.name;
  }
  EXPECT_EQ(RsTypeOf<NavigationSystemGraph>::Descriptor(), NavigationSystemGraphDescriptor());
}

TEST(NavigationSystemGraph, AGraphFromTheToolRoundTripsWithItsNamesJunctionsAndLengths) {
  const GraphBytes bytes = kwnav::WaypointGraphBytes(Crossing());
  GraphFromBytes graph(bytes);
  ASSERT_NE(graph.graph, nullptr);
  // MaxSegmentLength counts waypoints, whatever its name suggests: chain 0 has three and chain 1
  // two, and the larger is stored. The distances 2.9, 10 and 5 play no part.
  EXPECT_EQ(graph->MaxSegmentLength, 3u);
  EXPECT_EQ(graph->CountWaypoints(), 5u);
  ASSERT_EQ(graph->chains.Count(), 2u);
  const NavWaypoint& a1 = graph->chains[0][1];
  EXPECT_EQ(a1.id, 0x00000001u);
  EXPECT_STREQ(a1.name.Text(), "A1");
  EXPECT_EQ(a1.position, vec3(2.9f, 0, 0));
  EXPECT_EQ(a1.direction, vec3(1, 0, 0));
  EXPECT_FLOAT_EQ(a1.segmentLength, 10.0f);
  EXPECT_EQ(a1.junction, 0);
  EXPECT_EQ(graph->chains[1][0].id, 0x00010000u);
  EXPECT_TRUE(graph->chains[1][1].name.IsEmpty()) << "a waypoint without a name";
  ASSERT_EQ(graph->junctions.Count(), 1u);
  ASSERT_EQ(graph->junctions[0].Count(), 2u);
  EXPECT_EQ(graph->junctions[0][1], 0x00010000u);
  // The unnamed waypoint is stored with name length 0: writing the loaded
  // graph again gives the same bytes.
  Array<u8> again;
  ArrayWriter writer(again);
  EndianStream out(writer, false);
  ASSERT_TRUE(graph->Write(out));
  EXPECT_EQ(GraphBytes(again.begin(), again.end()), bytes);
}

TEST(NavigationSystemGraph, BigEndianOutputSwapsEveryWordAndTheReaderNeverSwaps) {
  const GraphBytes little = kwnav::WaypointGraphBytes(Crossing(), false);
  const GraphBytes big = kwnav::WaypointGraphBytes(Crossing(), true);
  ASSERT_EQ(little.size(), big.size());
  EXPECT_EQ(WordAt(big, 0), __builtin_bswap32(WordAt(little, 0)));
  // Word 1 is the chain count. Two chains swapped read as 0x02000000, or 33,554,432, which is what
  // defeats the load below.
  EXPECT_EQ(WordAt(big, 4), __builtin_bswap32(2u));
  // Read as it lies, the swapped chain count asks for more than the bytes
  // hold: the load fails rather than reading past them.
  GraphFromBytes swapped(big);
  EXPECT_EQ(swapped.graph, nullptr);
}

TEST(NavigationSystemGraph, AnEmptyGraphWritesNoChainsAndNoJunctions) {
  const GraphBytes bytes = kwnav::WaypointGraphBytes({});
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(WordAt(bytes, 0), 0u);
  EXPECT_EQ(WordAt(bytes, 4), 0u);
  EXPECT_EQ(WordAt(bytes, 8), 0u);
  GraphFromBytes graph(bytes);
  ASSERT_NE(graph.graph, nullptr);
  EXPECT_EQ(graph->CountWaypoints(), 0u);
  EXPECT_TRUE(graph->junctions.IsEmpty());
}

TEST(NavigationSystemGraph, ANameOver255CharactersKeepsItsStartAndTheNextWaypointStillReads) {
  kwnav::WaypointGraphSource source;
  // Whichever side shortens the name, the reader must move on by the bytes really stored, or the
  // second waypoint would be read from among the x's. Its name and position show the reader is in
  // the right place; 4 - 1 = 3 is the first segment's length.
  source.chains.push_back({{std::string(300, 'x'), 1, 2, 3}, {"Next", 4, 2, 3}});
  GraphFromBytes graph(kwnav::WaypointGraphBytes(source));
  ASSERT_NE(graph.graph, nullptr);
  EXPECT_EQ(std::string(graph->chains[0][0].name.Text()), std::string(255, 'x'));
  EXPECT_STREQ(graph->chains[0][1].name.Text(), "Next");
  EXPECT_EQ(graph->chains[0][1].position, vec3(4, 2, 3));
  EXPECT_FLOAT_EQ(graph->chains[0][0].segmentLength, 3.0f);
}

TEST(NavigationSystemGraph, LoadingClearsInUseMarksAndRepairsWhatWouldBeReadUnsafely) {
  // One chain of three waypoints stored with MaxSegmentLength 1, a stray
  // id, a junction index past the junctions, and a junction naming one
  // real and two absent waypoints.
  GraphBytes bytes;
  // MaxSegmentLength, chain count, then the chain's waypoint count. A waypoint without a name
  // takes eleven words: id, name length, three of position, three of direction, segment length,
  // junction index, word10. The other hand-built graphs in this file repeat this layout and must
  // change with it.
  PutWord(bytes, 1);
  PutWord(bytes, 1);
  PutWord(bytes, 3);
  // 0 names the one junction, 5 lies past it, and 0xFFFFFFFF is -1 as a signed index, the value
  // for no junction.
  const u32 junctions[] = {0, 5, 0xFFFFFFFFu};
  for (u32 i = 0; i < 3; ++i) {
    // Read as an id, 0x00070009 means chain 7, place 9. The load has to put chain 0, place 1 there
    // instead.
    PutWord(bytes, i == 1 ? 0x00070009u : i);
    PutWord(bytes, 0);
    for (u32 w = 0; w < 7; ++w) PutWord(bytes, 0);
    PutWord(bytes, junctions[i]);
    PutWord(bytes, 0xABCD0000u + i);
  }
  // One junction of three ids: 0 exists, 7 is past the chain's three waypoints, and 0x00050000
  // names chain 5 where there is only chain 0. Following either absent id would lead outside the
  // arrays.
  PutWord(bytes, 1);
  PutWord(bytes, 3);
  PutWord(bytes, 0x00000000u);
  PutWord(bytes, 0x00000007u);
  PutWord(bytes, 0x00050000u);
  GraphFromBytes graph(bytes);
  ASSERT_NE(graph.graph, nullptr);
  EXPECT_EQ(graph->MaxSegmentLength, 3u) << "raised to the longest chain";
  EXPECT_EQ(graph->chains[0][1].id, 1u) << "the id is the waypoint's place";
  EXPECT_EQ(graph->chains[0][1].junction, -1) << "junction 5 does not exist";
  EXPECT_EQ(graph->chains[0][0].junction, 0);
  EXPECT_EQ(graph->chains[0][2].word10, 0xABCD0002u);
  for (const NavWaypoint& point : graph->chains[0]) EXPECT_EQ(point.inUse, 0);
  ASSERT_EQ(graph->junctions[0].Count(), 1u) << "ids naming no waypoint are dropped";
  EXPECT_EQ(graph->junctions[0][0], 0u);
}

TEST(NavigationSystemGraph, TruncatedOrOversizedDataFailsTheLoad) {
  const GraphBytes whole = kwnav::WaypointGraphBytes(Crossing());
  // Steps of 3 bytes cut both between and inside words, starting from no bytes at all. Junctions
  // are stored last, so the late cuts show that complete chains alone do not make a graph.
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    GraphFromBytes graph(GraphBytes(whole.begin(), whole.begin() + long(cut)));
    EXPECT_EQ(graph.graph, nullptr) << "cut at " << cut;
  }
  // Each row starts with MaxSegmentLength and the chain count. In the second, 50 waypoints need at
  // least 50 x 44 = 2200 bytes and four remain; in the third, a name of 4000 characters has four
  // bytes left. In the last, 0x10001 chains exceed the 65,536 values of an id's upper half.
  struct Case {
    const char* what;
    std::vector<u32> words;
  } cases[] = {
      {"chains past the bytes", {0, 1000, 0}},
      {"waypoints past the bytes", {0, 1, 50, 0}},
      {"name past the bytes", {0, 1, 1, 0, 4000, 0}},
      {"junction ids past the bytes", {0, 0, 1, 900}},
      {"more chains than ids can name", {0, 0x10001, 0}},
  };
  for (const Case& c : cases) {
    GraphBytes bytes;
    for (u32 word : c.words) PutWord(bytes, word);
    GraphFromBytes graph(bytes);
    EXPECT_EQ(graph.graph, nullptr) << c.what;
  }
}

TEST(NavigationSystemGraph, MoreThan65535WaypointsAreRefused) {
  for (u32 extra : {0u, 1u}) {
    GraphBytes bytes;
    PutWord(bytes, 0);
    PutWord(bytes, 2);
    // The limit is on the sum over the chains: 65000 + 535 = 65535 loads and one more does not,
    // though neither chain passes it alone.
    const u32 counts[] = {65000, 535 + extra};
    for (u32 count : counts) {
      PutWord(bytes, count);
      for (u32 i = 0; i < count; ++i)
        for (u32 w = 0; w < 11; ++w) PutWord(bytes, w == 9 ? 0xFFFFFFFFu : 0);
    }
    PutWord(bytes, 0);
    GraphFromBytes graph(bytes);
    EXPECT_EQ(graph.graph != nullptr, extra == 0) << 65535 + extra << " waypoints";
  }
}

TEST(NavigationSystemGraph, ManyEmptyChainsBesideALongOneAreRefusedBeforeTheVisitedMapGrows) {
  // 65,536 chains, one of them long: the visited map would be chains x the
  // longest chain entries.
  for (u32 longest : {63u, 65u}) {
    // With 65 waypoints the map would need 65,536 x 65 = 4,259,840 entries and the load is
    // refused; with 63 it needs 4,128,768 and loads, so the limit lies between. The accepted case
    // also shows that 65,536 chains are allowed in themselves.
    GraphBytes bytes;
    PutWord(bytes, 0);
    PutWord(bytes, 0x10000);
    for (u32 c = 0; c < 0x10000; ++c) {
      const u32 count = c == 0 ? longest : 0;
      PutWord(bytes, count);
      for (u32 i = 0; i < count; ++i)
        for (u32 w = 0; w < 11; ++w) PutWord(bytes, w == 9 ? 0xFFFFFFFFu : 0);
    }
    PutWord(bytes, 0);
    GraphFromBytes graph(bytes);
    EXPECT_EQ(graph.graph != nullptr, longest == 63) << longest << " waypoints in the long chain";
  }
}

TEST(NavigationSystemGraph, SamePlaceAndEdgeCostFollowChainsAndJunctions) {
  GraphFromBytes graph(kwnav::WaypointGraphBytes(Crossing()));
  ASSERT_NE(graph.graph, nullptr);
  const u32 a0 = 0x0, a1 = 0x1, a2 = 0x2, b0 = 0x10000, b1 = 0x10001;
  // Two ids share a place when they are equal or meet at a junction. Both lacking a junction does
  // not count, and kNoWaypoint matches nothing, not even itself. Equality does not ask whether the
  // waypoint exists: 0x00090000 matches itself without a chain 9.
  const struct {
    u32 a, b;
    bool same;
  } places[] = {
      {kNoWaypoint, kNoWaypoint, false}, {a0, kNoWaypoint, false}, {a0, a0, true},
      {a0, a2, false},  // both at no junction
      {a1, b0, true},   {b0, a1, true}, {a0, b1, false}, {0x00090000u, 0x00090000u, true},
  };
  for (const auto& p : places) EXPECT_EQ(graph->SamePlace(p.a, p.b), p.same) << std::hex << p.a << " " << p.b;

  // Slot 0 is the step to the next waypoint, slot 1 the step back, and slots from 2 on are the
  // junction's members in stored order, at cost 0. The junction lists A1, then B0, so A1 meets
  // itself in slot 2 and B0 in slot 3; for B0 it is the reverse. A waypoint's own entry is no
  // edge.
  const struct {
    u32 slot, id;
    bool present;
    s32 cost;
    u32 neighbour;
  } edges[] = {
      {0, a0, true, 2, a1},   // 2.9 truncated
      {1, a0, false, 0, 0},   // no waypoint before the first
      {1, a1, true, 2, a0},   // the previous waypoint's length
      {0, a1, true, 10, a2},  {0, a2, false, 0, 0},  // the last waypoint has no next
      {1, a2, true, 10, a1},  {2, a1, false, 0, 0},  // itself
      {3, a1, true, 0, b0},   {2, b0, true, 0, a1},   {3, b0, false, 0, 0},
      {0, b0, true, 5, b1},   {0, 0x00050000u, false, 0, 0},
  };
  for (const auto& e : edges) {
    // Start values that no row expects, so an output left unwritten on a present edge fails the
    // comparison.
    s32 cost = -7;
    u32 neighbour = 0xDEADu;
    EXPECT_EQ(graph->EdgeCost(e.slot, e.id, &cost, &neighbour), e.present) << e.slot << " " << std::hex << e.id;
    if (!e.present) continue;
    EXPECT_EQ(cost, e.cost) << e.slot << " " << std::hex << e.id;
    EXPECT_EQ(neighbour, e.neighbour) << e.slot << " " << std::hex << e.id;
  }
  // Two chain slots plus the junction's members: 2 + 2 for A1, 2 + 0 for A0. Slots without an edge
  // are counted too.
  EXPECT_EQ(graph->SlotCount(a1), 4u);
  EXPECT_EQ(graph->SlotCount(a0), 2u);
}

TEST(NavigationSystemGraph, StoredLengthsBelowZeroOrNoNumberCostNothingAndTheTrackerStillPlans) {
  // One chain of four waypoints along x whose stored segment lengths are
  // -3, NaN, 5e9 and 7.5: a negative step between two waypoints would be a
  // loop that lowers the cost forever.
  const f32 lengths[] = {-3.0f, std::nanf(""), 5e9f, 7.5f};
  GraphBytes bytes;
  PutWord(bytes, 4);
  PutWord(bytes, 1);
  PutWord(bytes, 4);
  for (u32 i = 0; i < 4; ++i) {
    PutWord(bytes, i);
    PutWord(bytes, 0);
    const f32 words[] = {f32(i) * 10, 0, 0, 1, 0, 0, lengths[i]};
    for (f32 word : words) {
      u32 bits = 0;
      std::memcpy(&bits, &word, 4);
      PutWord(bytes, bits);
    }
    PutWord(bytes, 0xFFFFFFFFu);
    PutWord(bytes, 0);
  }
  PutWord(bytes, 0);
  GraphFromBytes graph(bytes);
  ASSERT_NE(graph.graph, nullptr);
  // The negative length and NaN both cost 0; 5e9 is above the largest s32, 2,147,483,647, and
  // stops there. The fourth length, 7.5, is not asked for, since the last waypoint has no next.
  const s32 costs[] = {0, 0, 0x7FFFFFFF};
  for (u32 i = 0; i < 3; ++i) {
    s32 cost = -7;
    u32 neighbour = 0;
    ASSERT_TRUE(graph->EdgeCost(0, i, &cost, &neighbour));
    EXPECT_EQ(cost, costs[i]) << i;
  }
  PathTracker tracker(graph.graph);
  // The goal is on the last waypoint and the start one unit from the first. That Update returns at
  // all is part of the check; a route of more than four would name one of the four waypoints
  // twice.
  tracker.SetGoal(vec3(30, 0, 0));
  tracker.Update(vec3(1, 0, 0));
  EXPECT_LE(tracker.GetRoute().Count(), 4u);
  EXPECT_GE(tracker.GetRoute().Count(), 1u);
}

TEST(NavMeshData, TheTextIsAnEmptyBlockOrTheNullValue) {
  RegisterNavMeshDataType();
  NavMeshData mesh;
  // The piece makes the mesh non-empty, so the bare braces expected below show that pieces are not
  // part of the text.
  mesh.pieces.PushBack(new NavMeshPiece);
  const struct {
    const NavMeshData* mesh;
    const char* text;
  } cases[] = {{&mesh, "NavMeshData{}"}, {nullptr, ";"}};
  for (const auto& c : cases) {
    TextOutputDataStream stream;
    WriteNavMeshDataText(c.mesh, stream);
    const String& text = stream.CopyText();
    const std::string written(text.CStr(), text.Length());
    EXPECT_EQ(written.rfind(c.text, 0), 0u) << written;
    void* read = nullptr;
    TextInputDataStream in(written.c_str(), written.size());
    ReadNavMeshDataText(&read, in);
    EXPECT_EQ(read != nullptr, c.mesh != nullptr) << written;
    if (read == nullptr) continue;
    EXPECT_TRUE(static_cast<NavMeshData*>(read)->pieces.IsEmpty());
    // The object read back is ended by an explicit destructor call and MemFree rather than delete,
    // returning its memory to the engine's allocator.
    static_cast<NavMeshData*>(read)->~NavMeshData();
    MemFree(read);
  }
}

}  // namespace
