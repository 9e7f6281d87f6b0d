/*
 * Plans a route between two world points with an A* search over patch entrances.
 * BeginCostSubSearches first files cost searches inside the two end patches, and OnGraphPathResult
 * stores the answers by entrance index, with -1 for no way through. Once none is pending,
 * BeginHighLevelSearch copies the ends into the search and starts it, and Expand asks
 * GetHighLevelEdgeCost for the price of each step. The search numbers the entrances of the tiles
 * active when it is created, so its ids hold only for that set.
 */
#include "nav/route_planning.h"

#include <cstring>

#include "nav/high_level_graph.h"
#include "nav/nav_mesh_search.h"
#include "nav/navigation_graph.h"
#include "nav/patch.h"
#include "nav/path_obstruction.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"

namespace {

HLGSearch* g_search = nullptr;

// The start and goal pseudo-nodes every search shares.
EntranceNode MakePseudoNode(u8 index) {
  EntranceNode node;
  node.clearance = -1;
  node.graphNode = 0xffff;
  node.index = index;
  return node;
}
const EntranceNode g_startNode = MakePseudoNode(kEntranceStartIndex);
const EntranceNode g_goalNode = MakePseudoNode(kEntranceGoalIndex);

// Relies on the goal index lying above the start index and on real entrances staying below both.
bool IsPseudo(const EntranceNode* node) { return node->index >= kEntranceStartIndex; }


// The patch under a world point, through the world grid.
Patch* PatchUnder(const vec3& point) {
  const s32 cx = WorldCellX(point.x), cz = WorldCellZ(point.z);
  TileNavData* tile = TileAtCell(cx, cz);
  return tile != nullptr ? tile->FindPatchAtCell(cx, cz, point) : nullptr;
}

bool ValidNodeAt(const Patch* patch, const vec3& point, u32* node) {
  NavigationGraph* graph = patch->GetGraph();
  return graph != nullptr && graph->FindNode(point, node) && graph->IsValidNode(*node);
}

vec2 NodeXZ(const EntranceNode& node) {
  vec2 xz;
  node.patch->GetGraph()->GetNodePositionXZ(&xz, node.graphNode);
  return xz;
}

}  // namespace

// Needs a positive x. Halving and subtracting the bits roughly halves and negates the exponent,
// and each Newton step sharpens that guess: for x = 4 it goes from about 0.483 to 0.499 and then
// to 0.500.
f32 FastInvSqrt(f32 x) {
  u32 bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  bits = 0x5f375a86u - (bits >> 1);
  f32 y = 0;
  std::memcpy(&y, &bits, sizeof y);
  const f32 half = 0.5f * x;
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  return y;
}

// The floor of 1 keeps a squared distance of 0 out of the bit trick and caps the estimate at about
// 16384.
s32 HighLevelEstimate(f32 d2) { return NavTruncate(16384.0f * FastInvSqrt(d2 > 1.0f ? d2 : 1.0f)); }

// --- Cost provider ------------------------------------------------------------

HLGCostModifier::HLGCostModifier(bool ignoreObstructions, f32 radius, f32 preferredClearance)
    : m_radius(radius),
      m_preferredClearance(preferredClearance),
      m_radiusUnits(NavTruncate(radius * 16384.0f)),
      m_preferredUnits(NavTruncate(preferredClearance * 16384.0f)),
      m_ignoreObstructions(ignoreObstructions),
      m_terrainModifier(new TerrainGraphCostModifier(radius, preferredClearance)),
      m_navMeshModifier(new NavMeshCostModifier(radius, preferredClearance)) {}

HLGCostModifier::~HLGCostModifier() {
  // Filed requests name this object as their listener, so they must be withdrawn before it goes.
  if (IsPending()) CancelPathRequests(this);
  delete m_terrainModifier;
  delete m_navMeshModifier;
}

NavGraphCostModifier* HLGCostModifier::CloneTerrainModifier() const {
  return m_terrainModifier != nullptr ? m_terrainModifier->Clone() : nullptr;
}

NavGraphCostModifier* HLGCostModifier::CloneNavMeshModifier() const {
  return m_navMeshModifier != nullptr ? m_navMeshModifier->Clone() : nullptr;
}

void HLGCostModifier::Reset() {
  // Cancelling comes first so that no answer for the old route is counted towards the next one.
  // The radius settings and both modifiers survive, which lets the provider be used again.
  CancelPathRequests(this);
  m_startNode = m_startPatch = m_goalNode = m_goalPatch = kNavNoHandle;
  m_started = m_direct = m_failed = false;
  m_startCosts.SetCount(0);
  m_goalCosts.SetCount(0);
  m_startMultipliers.SetCount(0);
  m_goalMultipliers.SetCount(0);
  m_pendingStart = m_pendingGoal = 0;
}

s32 HLGCostModifier::SegmentFactor(const Patch* patch, const vec3& from, const vec3& to) const {
  if (m_ignoreObstructions || !patch->HasObstructions()) return 1;
  // The segment is passed as origin x and z followed by its extent in x and z. The result
  // multiplies a sub-search cost, which is why the unobstructed answer above is 1 and not 0.
  return patch->TestSegment(vec4(from.x, from.z, to.x - from.x, to.z - from.z));
}

void HLGCostModifier::FileSide(Patch* patch, bool startSide) {
  // Arrays indexed by the entrances' index bytes, which removals leave
  // with gaps.
  u32 size = 0;
  // Finds the highest index in use plus one: entrances 0, 2 and 5 give six slots. Slots 1, 3 and 4
  // keep the -1 set below, as do entrances that are blocked or get no request.
  for (u32 i = 0; i < patch->GetEntrances().Count(); ++i)
    if (const EntranceNode* e = patch->GetEntrance(i); e != nullptr && !IsPseudo(e) && u32(e->index) + 1 > size)
      size = u32(e->index) + 1;
  Array<s32>& costs = startSide ? m_startCosts : m_goalCosts;
  Array<s16>& multipliers = startSide ? m_startMultipliers : m_goalMultipliers;
  costs.SetCount(size);
  multipliers.SetCount(size);
  for (u32 i = 0; i < size; ++i) {
    costs[i] = -1;
    multipliers[i] = -1;
  }
  NavigationGraph* graph = patch->GetGraph();
  for (u32 i = 0; i < patch->GetEntrances().Count(); ++i) {
    const EntranceNode* e = patch->GetEntrance(i);
    if (e == nullptr || IsPseudo(e)) continue;
    vec2 xz;
    graph->GetNodePositionXZ(&xz, e->graphNode);
    const vec3 at(xz.x, 0.0f, xz.y);
    const s32 factor = startSide ? SegmentFactor(patch, m_start, at) : SegmentFactor(patch, at, m_goal);
    multipliers[e->index] = s16(factor);
    if (factor == -1) continue;
    // Each request gets its own copy of the modifier; it is deleted here only if the request is
    // refused.
    NavGraphCostModifier* modifier = graph->CloneCostModifier(this);
    // The search runs in travel direction, from the start to the entrance or from the entrance to
    // the goal. The entrance index goes along as user data and leads the answer back to its slot.
    const s32 id = startSide ? RequestGraphCost(this, patch->GetId(), m_startNode, e->graphNode, m_start, at,
                                                modifier, e->index)
                             : RequestGraphCost(this, patch->GetId(), e->graphNode, m_goalNode, at, m_goal,
                                                modifier, e->index);
    // A full queue leaves this entrance unreachable from here.
    if (id < 0) {
      delete modifier;
      continue;
    }
    ++(startSide ? m_pendingStart : m_pendingGoal);
  }
}

// Expects both pending counts to be zero, as after Reset, because FileSide adds to them. The ends
// are stored only once both have a patch and a valid node.
void HLGCostModifier::BeginCostSubSearches(const vec3& start, const vec3& goal) {
  m_started = true;
  m_failed = m_direct = false;
  Patch* startPatch = PatchUnder(start);
  Patch* goalPatch = PatchUnder(goal);
  u32 startNode = 0, goalNode = 0;
  if (startPatch == nullptr || goalPatch == nullptr || !ValidNodeAt(startPatch, start, &startNode) ||
      !ValidNodeAt(goalPatch, goal, &goalNode)) {
    m_failed = true;
    return;
  }
  m_start = start;
  m_goal = goal;
  m_startNode = startNode;
  m_goalNode = goalNode;
  m_startPatch = startPatch->GetId();
  m_goalPatch = goalPatch->GetId();

  if (startPatch == goalPatch) {
    const s32 factor = SegmentFactor(startPatch, start, goal);
    // A clear or merely slowed segment needs one search, whose answer goes to goal slot 0. A
    // blocked one falls through to the entrance searches, so the route may leave the patch and
    // come back.
    if (factor != -1) {
      m_goalCosts.SetCount(1);
      m_goalCosts[0] = -1;
      m_goalMultipliers.SetCount(1);
      m_goalMultipliers[0] = s16(factor);
      m_direct = true;
      NavGraphCostModifier* modifier = startPatch->GetGraph()->CloneCostModifier(this);
      if (RequestGraphCost(this, m_startPatch, startNode, goalNode, start, goal, modifier, 0) < 0) {
        delete modifier;
        m_failed = true;
        return;
      }
      m_pendingGoal = 1;
      return;
    }
  }
  // The start side must be filed first: OnGraphPathResult credits answers to it until its count
  // reaches zero.
  FileSide(startPatch, true);
  FileSide(goalPatch, false);
}

void HLGCostModifier::OnGraphPathResult(const GraphPathResult& result) {
  const u32 i = u32(result.userData);
  // The result does not say which side it belongs to, so answers must arrive in filing order. With
  // three start and two goal requests, the first three fill m_startCosts and the rest m_goalCosts.
  // The count drops even for an index out of range, so waiting still ends.
  if (m_pendingStart > 0) {
    if (i < m_startCosts.Count())
      m_startCosts[i] = result.found ? AStarAddCost(s64(m_startMultipliers[i]) * result.value, 0) : -1;
    --m_pendingStart;
    return;
  }
  if (m_pendingGoal <= 0) return;
  if (i < m_goalCosts.Count())
    m_goalCosts[i] = result.found ? AStarAddCost(s64(m_goalMultipliers[i]) * result.value, 0) : -1;
  // Only the direct search is the sole way to the goal; elsewhere a missing answer just closes one
  // entrance.
  if (!result.found && m_direct) m_failed = true;
  --m_pendingGoal;
}

bool HLGCostModifier::GetHighLevelEdgeCost(const EntranceNode* from, const EntranceNode* to, s32* cost) const {
  if (IsPseudo(to)) {
    if (IsPseudo(from) || from->index >= m_goalCosts.Count()) return false;
    *cost = m_goalCosts[from->index];
    return *cost >= 0;
  }
  if (IsPseudo(from)) {
    if (to->index >= m_startCosts.Count()) return false;
    *cost = m_startCosts[to->index];
    return *cost >= 0;
  }
  const Patch* patch = from->patch;
  const s32* table = m_ignoreObstructions ? patch->GetBaseCostTable() : patch->GetActiveCostTable();
  const u32 at = Patch::CostIndex(to->index, from->index);
  if (table == nullptr || at >= patch->GetCostTableCount()) return false;
  s64 value = table[at];
  if (value < 0) return false;
  const EntranceNode* other = to;
  // The table's diagonal cell holds the step through the entrance's own portal, so the far side to
  // measure is the twin.
  if (to == from) {
    other = FindEntranceByHandle(from->twin);
    if (other == nullptr) return false;
  }
  // The narrower end decides. Below the agent's radius the step is refused, so in the branch
  // further down the preferred value exceeds the radius and the divisor is positive.
  const s64 e = from->clearance < other->clearance ? from->clearance : other->clearance;
  if (e < m_radiusUnits) return false;
  if (e < m_preferredUnits) {
    // A passage exactly as wide as the agent costs five times its table
    // cost.
    const s64 q = ((s64(m_preferredUnits) - e) * 64) / (s64(m_preferredUnits) - m_radiusUnits);
    // q falls from 64 at the radius towards 0 at the preferred clearance. Halfway between them q
    // is 32, so a table cost of 1000 grows by 1000 * 32 / 16 = 2000 to 3000.
    value += (value * q) >> 4;
  }
  *cost = AStarAddCost(value, 0);
  return true;
}

// --- The search ---------------------------------------------------------------

template <>
void AStarSearch<HighLevelGraph>::BeginInstance() {
  // Cached once per route for Estimate. It is cleared first so that the previous goal cannot
  // linger when the patch has no graph.
  m_instance.goalXZ = vec2();
  if (m_instance.goalPatch != nullptr && m_instance.goalPatch->GetGraph() != nullptr)
    m_instance.goalPatch->GetGraph()->GetNodePositionXZ(&m_instance.goalXZ, m_instance.goalGraphNode);
}

template <>
bool AStarSearch<HighLevelGraph>::PushStart() {
  if (m_instance.startPatch == nullptr || m_instance.goalPatch == nullptr) return false;
  return CreateRecord(m_instance.total, nullptr, 0) != nullptr;
}

template <>
s32 AStarSearch<HighLevelGraph>::Estimate(u32 node) const {
  const EntranceNode* entrance = static_cast<const HLGSearch*>(this)->EntranceOf(node);
  // The pseudo-nodes have no entrance and are estimated at 0.
  if (entrance == nullptr) return 0;
  const vec2 xz = NodeXZ(*entrance);
  const f32 dx = xz.x - m_instance.goalXZ.x, dz = xz.y - m_instance.goalXZ.y;
  return HighLevelEstimate(dx * dx + dz * dz);
}

// Offers every step out of a record: to the other entrances of its patch, through its own portal
// to the twin, and to the goal if the patch is the goal's. The start record has no patch of its
// own and borrows the start patch.
template <>
void AStarSearch<HighLevelGraph>::Expand(AStarRecord* record) {
  const HLGSearch* self = static_cast<const HLGSearch*>(this);
  const HLGCostModifier* costs = m_context;
  if (costs == nullptr) return;
  const bool fromStart = record->node == m_instance.total;
  const EntranceNode* from = fromStart ? &g_startNode : self->EntranceOf(record->node);
  if (from == nullptr) return;
  const Patch* patch = fromStart ? m_instance.startPatch : from->patch;
  if (patch == nullptr) return;
  for (u32 i = 0; i < patch->GetEntrances().Count(); ++i) {
    const EntranceNode* to = patch->GetEntrance(i);
    if (to == nullptr || to->patch == nullptr || IsPseudo(to)) continue;
    s32 cost = 0;
    if (!costs->GetHighLevelEdgeCost(from, to, &cost)) continue;
    // The node itself stands for the step through its portal.
    const u32 target = to == from ? self->IdOf(from->twin) : self->IdOf(to->handle);
    // The far side of the portal may lie in a tile that was not numbered; the route cannot
    // continue there.
    if (target == kNavNoHandle) continue;
    Relax(record, target, cost);
  }
  // From the start pseudo-node this adds nothing, since the edge cost refuses a step between two
  // pseudo-nodes; FinishDirect covers that case.
  if (patch == m_instance.goalPatch) {
    s32 cost = 0;
    if (costs->GetHighLevelEdgeCost(from, &g_goalNode, &cost)) Relax(record, m_instance.total + 1, cost);
  }
}

template class AStarSearch<HighLevelGraph>;

HLGSearch::HLGSearch(u32 visitedEntries)
    : AStarSearch<HighLevelGraph>(nullptr, nullptr, kMaxExpansions, s32(visitedEntries), visitedEntries) {}

// Three tiles with 3, 5 and 2 entrances get the bases 0, 3 and 8, so ids 3 to 7 are the second
// tile's, the start is 10 and the goal 11.
HLGSearch* HLGSearch::Create(const Array<TileNavData*>& active) {
  u64 total = 0;
  for (TileNavData* tile : active) total += tile->entrances.Count();
  // Two pseudo-nodes after the entrances; the visited map counts 65,535
  // records at most.
  if (total > 65533) total = 65533;
  HLGSearch* search = new HLGSearch(u32(total) + 2);
  HLGSearchState& state = search->m_instance;
  state.total = u32(total);
  state.tiles.Reserve(active.Count());
  state.base.Reserve(active.Count() + 1);
  state.nodeTile.SetCount(u32(total));
  u32 next = 0;
  for (u32 t = 0; t < active.Count(); ++t) {
    state.tiles.PushBack(active[t]);
    state.base.PushBack(next);
    const u32 count = active[t]->entrances.Count();
    for (u32 s = 0; s < count && next < total; ++s) state.nodeTile[next++] = u16(t);
  }
  // A closing base lets IdOf take each tile's numbered size as the difference of two neighbours,
  // also for the last tile and for one cut short by the limit.
  state.base.PushBack(next);
  return search;
}

EntranceNode* HLGSearch::EntranceOf(u32 id) const {
  const HLGSearchState& state = m_instance;
  if (id >= state.total) return nullptr;
  const u32 t = state.nodeTile[id];
  TileNavData* tile = state.tiles[t];
  const u32 slot = id - state.base[t];
  // Checked against the pool's present size, which may differ from the size at numbering.
  if (slot >= tile->entrances.Count()) return nullptr;
  EntranceNode* node = &tile->entrances[slot];
  return node->patch != nullptr ? node : nullptr;
}

// The inverse of EntranceOf. The tile must still hold the same place in the active order as when
// it was numbered, and the slot must lie in the numbered range; otherwise the entrance has no id
// in this search.
u32 HLGSearch::IdOf(u32 handle) const {
  if (handle == kNavNoHandle) return kNavNoHandle;
  const HLGSearchState& state = m_instance;
  TileNavData* tile = HighLevelGraph::GetTileNavData(NavHandleTile(handle));
  if (tile == nullptr || tile->activeIndex < 0 || u32(tile->activeIndex) >= state.tiles.Count() ||
      state.tiles[u32(tile->activeIndex)] != tile)
    return kNavNoHandle;
  const u32 t = u32(tile->activeIndex);
  const u32 slot = NavHandleSlot(handle);
  if (slot >= state.base[t + 1] - state.base[t]) return kNavNoHandle;
  return state.base[t] + slot;
}

void HLGSearch::FinishDirect(s32 cost) {
  if (m_open.IsEmpty()) return;
  // Expects the start record alone in the open list. The goal record is made as its child, which
  // gives the two-node path that becomes a single leg, and the second Pop takes the goal back out
  // of the list.
  AStarRecord* start = Pop();
  AStarRecord* goal = CreateRecord(GoalId(), start, cost);
  if (goal == nullptr) {
    Finish(false);
    return;
  }
  Pop();
  m_goalRecord = goal;
  Finish(true);
}

// Both nodes have static storage, so legs may keep these pointers after the search is deleted.
const EntranceNode* HighLevelStartNode() { return &g_startNode; }
const EntranceNode* HighLevelGoalNode() { return &g_goalNode; }

HLGSearch* GetHighLevelSearch() { return g_search; }

void CreateHighLevelSearch() {
  DeleteHighLevelSearch();
  g_search = HLGSearch::Create(GetWorldGrid().active);
}

void DeleteHighLevelSearch() {
  delete g_search;
  g_search = nullptr;
}

bool BeginHighLevelSearch(const vec3& start, const vec3& goal, HLGSearch* search, HLGCostModifier* costs) {
  if (search == nullptr || costs == nullptr || costs->HasFailed()) return false;
  HLGSearchState& state = search->State();
  state.startPosition = start;
  state.goalPosition = goal;
  // The provider keeps handles while its sub-searches run, so the patches are looked up again
  // here. All of the state must be filled before Begin, because PushStart and BeginInstance read
  // it.
  state.startPatch = FindPatchByHandle(costs->GetStartPatch());
  state.goalPatch = FindPatchByHandle(costs->GetGoalPatch());
  state.startGraphNode = costs->GetStartNode();
  state.goalGraphNode = costs->GetGoalNode();
  if (!search->Begin(search->StartId(), search->GoalId(), costs)) return false;
  if (costs->IsDirect()) {
    // Without a usable direct cost the search is reset, so that it does not stay begun with only
    // its start record.
    if (costs->GetGoalCosts().IsEmpty() || costs->GetGoalCosts()[0] == -1) {
      search->Reset();
      return false;
    }
    search->FinishDirect(costs->GetGoalCosts()[0]);
  }
  return true;
}
