// NavigationSystemGraph: the level-wide graph of navigation-system
// waypoints ("NavigationSystemGraph", ".NavGr"): chains of waypoints
// (polylines through the world) joined at junctions. The path tracker
// searches it; SearchNodeTable reads its chains and MaxSegmentLength as
// the node groups and the stride of the search's visited map.
//
// A waypoint's id is (chain index << 16) | index in the chain; -1 is none.
// Waypoint j of a chain starts segment j (its direction and length lead to
// waypoint j + 1); the last waypoint of a chain starts no segment.
//
// Binary form, 32-bit words in the machine's order (never swapped when
// read; every word swapped when written under the big-endian output
// setting): MaxSegmentLength; the chain count; per chain its waypoint
// count and per waypoint {id, name length with terminator or 0, the name
// bytes, position, direction, segment length, junction, word 10}; the
// junction count; per junction its id count and the ids.
//
// Loading is strict where the data would otherwise be read unsafely: a
// short stream, a count or name longer than the bytes left, more than
// 65,535 waypoints (the visited map is 16-bit) or more than 65,536 chains
// fail the load. MaxSegmentLength becomes the longest chain's count (the
// visited map's stride must cover every chain and needs no more), each id
// is the waypoint's place, a junction index naming no junction reads as
// -1, and junction ids naming no waypoint are dropped. A name over 255
// characters keeps its first 255. In-use marks are cleared.
//
// Ownership: the resource system owns loaded graphs (object tag Gameplay,
// arrays tag Container); the tracker borrows one. Threads: loaded on the
// loader, read and marked on the simulation thread. Failures: Read returns
// false and leaves the graph empty.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class Attribute;
class EndianStream;
struct ObjectData;
struct RsTypeDescriptor;

constexpr u32 kNoWaypoint = 0xFFFFFFFFu;
// Longest name kept; longer stored names are cut to it.
constexpr u32 kWaypointNameMax = 255;
// Waypoints a graph may hold: the search's visited map is 16-bit.
constexpr u32 kMaxGraphWaypoints = 65535;

struct NavWaypoint {
  u32 id = kNoWaypoint;
  Name name;
  vec3 position{0, 0, 0};
  // Unit direction to the next waypoint of the chain.
  vec3 direction{0, 0, 0};
  f32 segmentLength = 0;
  // Index into the junctions, -1 at no junction.
  s32 junction = -1;
  // Stored and loaded unchanged; nothing reads it.
  u32 word10 = 0;
  // Set while the tracker's route uses the waypoint.
  u8 inUse = 0;
};

template <>
struct IsRelocatable<NavWaypoint> : std::true_type {};

class NavigationSystemGraph {
public:
  static constexpr const char* kTypeName = "NavigationSystemGraph";

  NavigationSystemGraph() = default;
  NavigationSystemGraph(const NavigationSystemGraph&) = delete;
  NavigationSystemGraph& operator=(const NavigationSystemGraph&) = delete;

  static u32 MakeId(u32 chain, u32 index) { return (chain << 16) | (index & 0xFFFFu); }

  // Replaces the contents with the stream's graph; false (graph empty) when
  // it does not read as one.
  bool Read(EndianStream& stream);
  // The binary form; false when the stream took less than everything.
  bool Write(EndianStream& stream) const;
  // Empties the graph.
  void Clear();

  // The sum of all chain lengths.
  u32 CountWaypoints() const;
  // The waypoint of an id, or null.
  NavWaypoint* Find(u32 id);
  const NavWaypoint* Find(u32 id) const;
  // False when either id is -1; true for equal ids, or for two waypoints
  // at the same junction.
  bool SamePlace(u32 a, u32 b) const;
  // Neighbour `slot` of waypoint `id`: 0 the next waypoint of the chain
  // (cost: this waypoint's segment length truncated), 1 the previous one
  // (the previous waypoint's segment length truncated), 2 and up the
  // members of the waypoint's junction other than itself (cost 0). False
  // when there is no such neighbour; `neighbour` gets its id.
  bool EdgeCost(u32 slot, u32 id, s32* cost, u32* neighbour = nullptr) const;
  // The number of neighbour slots worth asking for a waypoint: 2 plus its
  // junction's member count.
  u32 SlotCount(u32 id) const;
  // Sets the chains' ids, directions and lengths from their positions and
  // MaxSegmentLength from the longest chain (for graphs built in code).
  void Finalize();

  // The reflected attributes: ObjectData and MaxSegmentLength.
  static Array<Attribute*>* GetAttributes();

  RsRef<::ObjectData> ObjectData;
  Array<Array<NavWaypoint>> chains{kMEMTAG_Container};
  Array<Array<u32>> junctions{kMEMTAG_Container};
  u32 MaxSegmentLength = 0;
};

class NavSystemGraphRsManager : public RsManager {
public:
  static NavSystemGraphRsManager& Get();

  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;

  // A new graph read from the bytes, or null when they do not read as one.
  static NavigationSystemGraph* Load(const u8* bytes, u32 length);
  static void Destroy(NavigationSystemGraph* graph);
};

// Registers "NavigationSystemGraph"; later calls do nothing.
void RegisterNavigationSystemGraphType();
RsTypeDescriptor* NavigationSystemGraphDescriptor();
