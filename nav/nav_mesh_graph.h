// NavMeshGraph: the NavigationGraph of one nav-mesh patch, a triangle mesh
// of authored walkable surface (buildings, bridges, stairs). Triangles are
// the nodes; each knows its three neighbours, what crossing each edge
// costs and the wall edges near it; a uniform grid of candidate lists over
// the mesh finds the triangle under a point.
//
// The graph is read from and written to its binary block (Read, Write),
// version 1004, field by field in the stream's byte order; vertices,
// triangles, walls and wall indices share one allocation (tag NavMesh).
// Triangle groups and the six-word extra records only travel with the
// data. Geometry is relative to the graph origin, which starts at the
// stored local origin and moves when the tile is placed (SetOrigin).
//
// Idle searches over the graph (nav/nav_mesh_search.h) wait in its pool,
// guarded by the graph's own lock: AcquireSearch and ReleaseSearch may run
// on any thread at once.
//
// Ownership: the graph owns its storage and its pooled searches; the patch
// is not owned. Threads: reads need no lock once the graph is read and
// placed.
// Failures: Read refuses a block whose counts, indices or sizes do not fit
// (an ERROR line, false, the graph left empty); point queries off the mesh
// answer false, and GetNodeAt / GetNodeAtXZ then give 0xffff.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "nav/navigation_graph.h"
#include "platform/sync.h"

class EndianStream;
class NavMeshSearch;

struct NavMeshEdge {
  s32 cost = 0;
  f32 width = 0;
  u16 neighbour = 0xffff;
  // Crossing the edge leaves the mesh onto walkable ground (0 or 1).
  u32 exit = 0;
};

struct NavMeshTriangle {
  u16 vertices[3] = {};
  // Edge k joins vertex k and vertex (k + 1) mod 3.
  NavMeshEdge edges[3];
  s32 nodeCost = 0;
  // Every point of the triangle is at least this far from the walls.
  f32 guaranteedClearance = 0;
  // The clearance costs and entrances use.
  f32 clearance = 0;
  u32 wallCount = 0;
  u32 firstWall = 0;
};

struct NavMeshTriangleGroup {
  Array<u16> triangles{kMEMTAG_NavMesh};
  u16 id = 0;
  u32 value = 1;
};

template <>
struct IsRelocatable<NavMeshTriangleGroup> : std::true_type {};

// The parts of a graph as a builder hands them over (tests, tools).
struct NavMeshGraphContents {
  vec3 localOrigin;
  const char* name = "";
  Array<vec3> vertices;
  Array<NavMeshTriangle> triangles;
  Array<u32> walls;
  Array<u16> wallIndices;
  vec3 boundsMin;
  vec3 boundsMax;
  s32 gridWidth = 0;
  s32 gridHeight = 0;
  f32 cellSize = -1.0f;
  Array<u16> grid;
  Array<u16> candidates;
};

class NavMeshGraph : public NavigationGraph {
public:
  static constexpr u32 kVersion = 1004;
  static constexpr u32 kMaxNameLength = 256;

  NavMeshGraph();
  ~NavMeshGraph() override;

  // Replaces the contents (unchecked: the builder vouches for them).
  void Build(const NavMeshGraphContents& contents);
  // The binary block; Read replaces the contents, false (and an ERROR
  // line) when the block does not hold together.
  bool Read(EndianStream& stream);
  bool Write(EndianStream& stream) const;

  // The world position of the mesh: local origin plus the tile's origin.
  void SetOrigin(const vec3& origin) { m_origin = origin; }
  const vec3& GetOrigin() const { return m_origin; }
  const vec3& GetLocalOrigin() const { return m_localOrigin; }
  const String& GetName() const { return m_name; }
  u32 GetVertexCount() const { return m_vertexCount; }
  const vec3* GetVertices() const { return m_vertices; }
  const NavMeshTriangle& GetTriangle(u32 t) const { return m_triangles[t]; }
  const Array<NavMeshTriangleGroup>& GetGroups() const { return m_groups; }
  Array<NavMeshTriangleGroup>& GetGroups() { return m_groups; }
  const Array<u32>& GetExtraRecords() const { return m_extra; }
  Array<u32>& GetExtraRecords() { return m_extra; }
  // The bounds in graph coordinates.
  const vec3& GetBoundsMin() const { return m_boundsMin; }
  const vec3& GetBoundsMax() const { return m_boundsMax; }
  // The mean of the triangle's corners in graph coordinates (x, z).
  vec2 GetCentroidXZ(u32 node) const;
  // Idle searches in the pool.
  u32 GetPooledSearchCount();

  u32 GetNodeCount() const override { return m_triangleCount; }
  u32 GetEdgeCount(u32 node) const override;
  bool HasEdge(u32 node, u32 edge) const override;
  u32 GetNeighbour(u32 node, u32 edge) const override;
  s32 GetEdgeCost(u32 node, u32 edge) const override;
  s32 GetNodeCost(u32 node) const override;
  bool IsValidNode(u32 node) const override { return node != kNavNoNode; }
  bool IsNavMesh() const override { return true; }
  // A pooled search, or a new one with a default modifier of radius 0 and
  // preferred clearance 8; null when out of memory.
  NavGraphSearch* AcquireSearch() override;
  // Resets the search and pools it.
  void ReleaseSearch(NavGraphSearch* search) override;
  NavGraphCostModifier* CreateCostModifier(f32 radius, f32 preferredClearance) override;
  // Truncated distance from the point to the nearest wall of the triangle,
  // at most 131071 (a triangle without walls answers that).
  s32 GetClearanceAt(u32 node, const vec3& point) const override;
  bool GetWallDistance(f32 x, f32 y, f32 z, u32 node, s32* distance, vec2* toward) const override;
  u32 GetNodeAtXZ(f32 x, f32 z) const override;
  bool FindNodeAtXZ(f32 x, f32 z, u32* node) const override;
  u32 GetNodeAt(const vec3& point) const override;
  bool FindNode(const vec3& point, u32* node) const override;
  bool NodeContains(u32 node, const vec3& point) const override;
  vec3 GetNodePosition(vec3* out, u32 node) const override;
  // The point lifted onto the triangle's plane; a triangle standing on
  // edge (|normal y| below 1e-5) keeps the point's height.
  vec3 ProjectToNode(vec3* out, u32 node, const vec3& point) const override;
  f32 GetHeightAt(u32 node, const vec3& point) const override;
  bool HasClearance(f32 x, f32 y, f32 z, f32 radius, u32 node) const override;
  bool TraceDirectPath(const vec3& start, const vec3& end, Entity* mover, s32* cost, vec3* stop) const override;
  u32 GetChecksum() const override { return 0; }

  // The 2D containment test on a world x-z point.
  bool NodeContainsXZ(u32 node, const vec2& xz) const;

  // Whether the segment a to b (graph coordinates) keeps `radius` clear of
  // the triangle's walls.
  bool SegmentClear(const vec2& a, const vec2& b, u32 node, f32 radius) const;
  // For a segment between two graph-local points: when it keeps the radius
  // clear of the walls of both triangles, writes 16384 x its x-z length.
  bool GetSegmentCost(u32 from, u32 to, const vec2& a, const vec2& b, f32 radius, s32* cost) const;

private:
  void Clear();
  // Allocates the storage block for the counts; false when it cannot.
  bool AllocateStorage(u32 vertices, u32 triangles, u32 walls, u32 wallIndices);
  const char* ReadBlock(EndianStream& stream);
  // The nearest point of the triangle's walls to p (graph x-z) and its
  // squared distance (the largest float without walls).
  f32 NearestWall(u32 node, const vec2& p, vec2* nearest) const;
  vec2 VertexXZ(u32 index) const { return vec2(m_vertices[index].x, m_vertices[index].z); }
  vec2 Local(const vec3& world) const { return vec2(world.x - m_origin.x, world.z - m_origin.z); }
  // A point of the x-z plane back to world space at the origin's height.
  vec3 World(const vec2& local) const { return vec3(local.x + m_origin.x, m_origin.y, local.y + m_origin.z); }

  vec3 m_origin;
  vec3 m_localOrigin;
  // The storage block and the four runs inside it.
  void* m_storage = nullptr;
  u64 m_storageSize = 0;
  vec3* m_vertices = nullptr;
  NavMeshTriangle* m_triangles = nullptr;
  u32* m_walls = nullptr;
  u16* m_wallIndices = nullptr;
  u32 m_vertexCount = 0;
  u32 m_triangleCount = 0;
  u32 m_wallCount = 0;
  u32 m_wallIndexCount = 0;
  s32 m_gridWidth = 0;
  s32 m_gridHeight = 0;
  f32 m_cellSize = -1.0f;
  f32 m_inverseCellSize = -1.0f;
  Array<u16> m_grid{kMEMTAG_NavMesh};
  Array<u16> m_candidates{kMEMTAG_NavMesh};
  vec3 m_boundsMin;
  vec3 m_boundsMax;
  Array<NavMeshTriangleGroup> m_groups{kMEMTAG_NavMesh};
  String m_name;
  // Six words a record.
  Array<u32> m_extra{kMEMTAG_NavMesh};
  plat::CriticalSection m_searchLock;
  Array<NavMeshSearch*> m_searchPool{kMEMTAG_GraphSearch};
};
