// Route planning over the high-level graph: the graph of the entrance
// nodes of every active tile's patches.
//
// A high-level request is answered in steps: HLGCostModifier files cost
// sub-searches inside the start patch (start point to each entrance) and
// the goal patch (each entrance to the goal point), or one direct
// sub-search when both points share a patch and the straight segment is
// not blocked; then HLGSearch, an A* over the entrance nodes, joins them
// with the patches' cost tables, the start and goal points standing as two
// pseudo-nodes; nav/route_legs.h turns the node list into legs.
//
// Node ids of the search: the active tiles' entrance pools laid end to
// end (each tile's slots from its base), then the start and the goal
// pseudo-node. The visited map and the record storage are sized from the
// active tiles whenever the search is made (at each rebuild), so any
// number of tiles and entrances up to 65,535 nodes is searched.
//
// Costs are 32-bit fixed point (16384 a unit); products and sums are made
// in 64 bits and saturate at 0x7fffffff.
//
// Ownership: the cost provider belongs to its request record (it owns its
// two graph modifiers); the one search belongs to the world grid and is
// made again at every rebuild. Threads: the simulation thread. Failures:
// a start or goal without patch or node fails the provider, and the
// request is answered not found.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "nav/a_star_search.h"
#include "nav/path_requests.h"

class HighLevelGraph;
class NavMeshCostModifier;
class Patch;
class TerrainGraphCostModifier;
struct EntranceNode;
struct TileNavData;

// 1 / sqrt(x) from the bit pattern 0x5f375a86 and two Newton steps.
f32 FastInvSqrt(f32 x);
// The estimate of a node at planar distance squared `d2` from the goal:
// trunc(16384 x FastInvSqrt(max(d2, 1))).
s32 HighLevelEstimate(f32 d2);

class HLGCostModifier : public PathResultListener {
public:
  HLGCostModifier(bool ignoreObstructions, f32 radius, f32 preferredClearance);
  ~HLGCostModifier() override;
  HLGCostModifier(const HLGCostModifier&) = delete;
  HLGCostModifier& operator=(const HLGCostModifier&) = delete;

  // Cancels the sub-searches and forgets everything they found.
  void Reset();
  // Files the cost sub-searches of a route from start to goal.
  void BeginCostSubSearches(const vec3& start, const vec3& goal);
  void OnGraphPathResult(const GraphPathResult& result) override;
  // The cost of the step from n to m (m == n: through n's portal to its
  // twin); false where the step cannot be made.
  bool GetHighLevelEdgeCost(const EntranceNode* from, const EntranceNode* to, s32* cost) const;

  bool HasStarted() const { return m_started; }
  bool IsDirect() const { return m_direct; }
  bool HasFailed() const { return m_failed; }
  bool IsPending() const { return m_pendingStart > 0 || m_pendingGoal > 0; }
  bool IgnoresObstructions() const { return m_ignoreObstructions; }
  f32 GetRadius() const { return m_radius; }
  f32 GetPreferredClearance() const { return m_preferredClearance; }
  u32 GetStartNode() const { return m_startNode; }
  u32 GetGoalNode() const { return m_goalNode; }
  u32 GetStartPatch() const { return m_startPatch; }
  u32 GetGoalPatch() const { return m_goalPatch; }
  const vec3& GetStart() const { return m_start; }
  const vec3& GetGoal() const { return m_goal; }
  const Array<s32>& GetStartCosts() const { return m_startCosts; }
  const Array<s32>& GetGoalCosts() const { return m_goalCosts; }
  // Copies of the modifiers of each graph kind (the caller owns them).
  NavGraphCostModifier* CloneTerrainModifier() const;
  NavGraphCostModifier* CloneNavMeshModifier() const;

private:
  // The obstruction factor of a segment in a patch: 1, 4 or -1.
  s32 SegmentFactor(const Patch* patch, const vec3& from, const vec3& to) const;
  void FileSide(Patch* patch, bool startSide);

  u32 m_startNode = 0xffffffffu;
  u32 m_startPatch = 0xffffffffu;
  u32 m_goalNode = 0xffffffffu;
  u32 m_goalPatch = 0xffffffffu;
  vec3 m_start;
  vec3 m_goal;
  f32 m_radius;
  f32 m_preferredClearance;
  s32 m_radiusUnits;
  s32 m_preferredUnits;
  bool m_ignoreObstructions;
  bool m_started = false;
  bool m_direct = false;
  bool m_failed = false;
  InlineArray<s32, 8> m_startCosts{kMEMTAG_HLG};
  InlineArray<s32, 8> m_goalCosts{kMEMTAG_HLG};
  InlineArray<s16, 8> m_startMultipliers{kMEMTAG_HLG};
  InlineArray<s16, 8> m_goalMultipliers{kMEMTAG_HLG};
  s32 m_pendingStart = 0;
  s32 m_pendingGoal = 0;
  TerrainGraphCostModifier* m_terrainModifier;
  NavMeshCostModifier* m_navMeshModifier;
};

// What the high-level instance of the search keeps: the node numbering of
// the active tiles and the two ends of the current route.
struct HLGSearchState {
  vec2 goalXZ;
  Patch* startPatch = nullptr;
  Patch* goalPatch = nullptr;
  u32 startGraphNode = 0;
  u32 goalGraphNode = 0;
  vec3 startPosition;
  vec3 goalPosition;
  // Per active tile, the id of its entrance slot 0.
  Array<u32> base{kMEMTAG_HLG};
  Array<TileNavData*> tiles{kMEMTAG_HLG};
  // Per node id, the tile's place in `tiles`.
  Array<u16> nodeTile{kMEMTAG_HLG};
  u32 total = 0;
};

template <>
struct AStarTraits<HighLevelGraph> {
  using Context = HLGCostModifier;
  using InstanceData = HLGSearchState;
};

template <>
bool AStarSearch<HighLevelGraph>::PushStart();
template <>
void AStarSearch<HighLevelGraph>::Expand(AStarRecord* record);
template <>
void AStarSearch<HighLevelGraph>::BeginInstance();
template <>
s32 AStarSearch<HighLevelGraph>::Estimate(u32 node) const;
extern template class AStarSearch<HighLevelGraph>;

class HLGSearch : public AStarSearch<HighLevelGraph> {
public:
  static constexpr s32 kMaxExpansions = 4096;

  // Numbers the entrances of the given tiles (their active order).
  static HLGSearch* Create(const Array<TileNavData*>& active);
  ~HLGSearch() override = default;

  u32 StartId() const { return m_instance.total; }
  u32 GoalId() const { return m_instance.total + 1; }
  // The entrance of a node id; null for the pseudo-nodes and free slots.
  EntranceNode* EntranceOf(u32 id) const;
  // The node id of an entrance handle among the numbered tiles, or -1.
  u32 IdOf(u32 handle) const;
  const HLGSearchState& State() const { return m_instance; }
  HLGSearchState& State() { return m_instance; }
  HLGCostModifier* GetCosts() const { return GetContext(); }
  // Direct case: the start record straight to a goal record at `cost`.
  void FinishDirect(s32 cost);

private:
  HLGSearch(u32 visitedEntries);
};

// The start and goal pseudo-nodes (patch null, index 254 and 255).
const EntranceNode* HighLevelStartNode();
const EntranceNode* HighLevelGoalNode();

// The world grid's search; null between a clear and the next rebuild.
HLGSearch* GetHighLevelSearch();
void CreateHighLevelSearch();
void DeleteHighLevelSearch();

// Begins the route search of a provider whose sub-searches are answered;
// false when no route can be planned.
bool BeginHighLevelSearch(const vec3& start, const vec3& goal, HLGSearch* search, HLGCostModifier* costs);
