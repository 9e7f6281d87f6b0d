// NavigationGraph: the searchable graph of one navigation patch, the
// interface both walkable graphs implement (nav/nav_mesh_graph.h for the
// authored triangle meshes, nav/terrain_cell_graph.h for the 32 x 32
// terrain cells), and NavGraphCostModifier, through which an agent's
// radius and preferred clearance turn into node and edge costs.
//
// Conventions shared by both graphs: a node is an index local to the graph
// (a triangle, 0xffff for none; or a cell row * 32 + column); costs are
// signed fixed point with 14 fraction bits (16384 is one world unit or one
// grid step) and a negative cost means no way; positions are world space,
// y up, and each graph adds its origin to what it stores.
//
// Both graphs pool their searches (AcquireSearch, ReleaseSearch; see
// nav/nav_graph_search.h). CloneCostModifier copies the modifier of the
// graph's kind that a route's cost provider holds (nav/route_planning.h);
// an agent's or mover's navigation settings read as the defaults (radius
// 0, preferred clearance 8) until the navigation component carries them.
//
// Ownership: a graph belongs to its patch's tile; cost modifiers made by a
// graph belong to the caller. Threads: graph data is read by path workers
// without locks and changed only on the simulation thread while no search
// of that graph runs. Failures: queries that find nothing answer false (or
// a node the caller must not use, where the operation says so).
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class CoNavigation;
class EndianStream;
class Entity;
class NavGraphSearch;
class NavigationGraph;
class Patch;
class HLGCostModifier;

// Fixed-point cost of one world unit of travel (or one grid step).
constexpr s32 kNavCostUnit = 16384;
// The node index that names no triangle.
constexpr u32 kNavNoNode = 0xffff;

// The settings of an agent that costs read: its radius and the clearance
// from which on a place costs nothing extra.
struct NavAgentSettings {
  f32 radius = 0.0f;
  f32 preferredClearance = 8.0f;
};

// The settings of a navigation component (null: the defaults).
NavAgentSettings GetAgentNavigationSettings(const CoNavigation* navigation);
// The settings of a mover through its navigation component; the defaults
// for a null mover or one without a component.
NavAgentSettings GetMoverNavigationSettings(Entity* mover);

// Float to integer conversions of positions and distances: truncation
// toward zero, clamped into the s32 range first, NaN giving 0.
s32 NavTruncate(f32 value);

// Whether `count` records of `size` bytes can still arrive from the stream.
// A stream that cannot tell what it holds is trusted up to a limit that no
// navigation data reaches.
bool NavStreamHolds(const EndianStream& stream, u64 count, u64 size);

class NavGraphCostModifier {
public:
  virtual ~NavGraphCostModifier() = default;
  // False: the node may not be entered.
  virtual bool GetNodeCost(const NavigationGraph* graph, u32 node, s32* cost) const = 0;
  // False: the edge may not be crossed.
  virtual bool GetEdgeCost(const NavigationGraph* graph, u32 node, u32 edge, s32* cost) const = 0;
  // A new copy of the same kind (the caller owns it).
  virtual NavGraphCostModifier* Clone() const = 0;
};

class NavigationGraph {
public:
  NavigationGraph() = default;
  virtual ~NavigationGraph() = default;
  NavigationGraph(const NavigationGraph&) = delete;
  NavigationGraph& operator=(const NavigationGraph&) = delete;

  virtual u32 GetNodeCount() const = 0;
  virtual u32 GetEdgeCount(u32 node) const = 0;
  virtual bool HasEdge(u32 node, u32 edge) const = 0;
  virtual u32 GetEdgeKey(u32 node, u32 edge) const;
  virtual u32 GetNeighbour(u32 node, u32 edge) const = 0;
  virtual s32 GetEdgeCost(u32 node, u32 edge) const = 0;
  virtual s32 GetNodeCost(u32 node) const = 0;
  virtual bool IsValidNode(u32 node) const = 0;
  virtual bool IsNavMesh() const = 0;
  virtual Patch* GetPatch() const { return m_patch; }
  virtual void SetPatch(Patch* patch) { m_patch = patch; }
  // A pooled search over this graph; null until the path searches exist.
  virtual NavGraphSearch* AcquireSearch();
  virtual void ReleaseSearch(NavGraphSearch* search);
  // A new modifier of the graph's kind (null while the kind has none).
  virtual NavGraphCostModifier* CreateCostModifier(f32 radius, f32 preferredClearance);
  // A copy of the high-level search's modifier of this kind (null: none).
  virtual NavGraphCostModifier* CloneCostModifier(const HLGCostModifier* context);
  virtual NavGraphCostModifier* CreateCostModifierForAgent(const CoNavigation* navigation);
  virtual NavGraphCostModifier* CreateCostModifierForMover(Entity* mover);
  virtual s32 GetClearanceAt(u32 node, const vec3& point) const = 0;
  // The distance to the nearest wall and the x-z vector toward it.
  virtual bool GetWallDistance(f32 x, f32 y, f32 z, u32 node, s32* distance, vec2* toward) const = 0;
  virtual u32 GetNodeAtXZ(f32 x, f32 z) const = 0;
  virtual bool FindNodeAtXZ(f32 x, f32 z, u32* node) const = 0;
  virtual u32 GetNodeAt(const vec3& point) const = 0;
  virtual bool FindNode(const vec3& point, u32* node) const = 0;
  virtual bool NodeContains(u32 node, const vec3& point) const = 0;
  virtual vec3 GetNodePosition(vec3* out, u32 node) const = 0;
  virtual vec2 GetNodePositionXZ(vec2* out, u32 node) const;
  virtual vec3 ProjectToNode(vec3* out, u32 node, const vec3& point) const = 0;
  virtual f32 GetHeightAt(u32 node, const vec3& point) const = 0;
  virtual bool HasClearance(f32 x, f32 y, f32 z, f32 radius, u32 node) const = 0;
  // FindNode, then HasClearance on the node found; false without one.
  virtual bool IsPointValid(f32 x, f32 y, f32 z, f32 radius) const;
  // TraceDirectPath's answer alone.
  virtual bool CheckDirectPath(const vec3& start, const vec3& end, Entity* mover) const;
  // Walks the straight line from start to end; true when the end is
  // reached (with the cost of the way), false with the point it stopped at.
  virtual bool TraceDirectPath(const vec3& start, const vec3& end, Entity* mover, s32* cost, vec3* stop) const = 0;
  virtual u32 GetChecksum() const = 0;
  virtual bool IsUsable() const { return true; }
  virtual void DebugDraw(Entity* entity) const { (void)entity; }

private:
  Patch* m_patch = nullptr;
};
