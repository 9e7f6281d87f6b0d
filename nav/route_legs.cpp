/*
 * Turns the record chain of a finished high-level search into heap-allocated legs, then tightens
 * the crossings between them. BuildHighLevelPath copies the records into route nodes, drops those
 * merely passed inside one patch and pairs the rest into legs. Smooth then lays one point per leg
 * boundary and slides the points along their portals, and Refine uses them as targets when it
 * picks new border nodes. The points are scratch data: smoothing changes nodes and positions in
 * the legs, while each leg keeps the cost the search gave it.
 */
#include "nav/route_legs.h"

#include <cmath>

#include "core/memory/memory.h"
#include "nav/navigation_graph.h"
#include "nav/patch.h"
#include "nav/route_planning.h"
#include "nav/tile_nav_data.h"

namespace {

// A node that cannot be costed counts 1000 units.
constexpr s64 kUncostedNode = 16384000;
// A straight line passes at most five crossings between its ends.
constexpr u32 kMaxStraightSpan = 6;

// One bend of the route during smoothing; fraction runs from 0 at portalStart to 1 at portalEnd.
// The two route ends have no link and serve as anchors that never move.
struct Crossing {
  const EntranceLink* link = nullptr;
  f32 fraction = 0.0f;
  vec3 position;
};

struct RouteNode {
  const EntranceNode* entrance;
  const Patch* patch;
  s32 g;
};

vec3 NodePosition(const Patch* patch, u32 node) {
  vec3 position;
  patch->GetGraph()->GetNodePosition(&position, node);
  return position;
}

const EntranceLink* LinkOf(const EntranceNode* entrance) {
  if (entrance == nullptr || entrance->patch == nullptr) return nullptr;
  return entrance->patch->GetTile()->FindLink(entrance->handle);
}

// Portal ends are relative to the tile, so its world origin is added. Ends at x = 2 and x = 6 with
// fraction 0.25 give x = 3 plus the origin.
vec3 PortalPoint(const EntranceLink& link, f32 fraction) {
  const vec3 origin = link.patch->GetTile()->worldOrigin;
  return link.portalStart + (link.portalEnd - link.portalStart) * fraction + origin;
}

f32 PlanarDistance(const vec3& a, const vec3& b) {
  const f32 dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The fraction along the portal of crossing `j` where the line through a
// and e meets it; false where it may not move.
bool LineMeetsPortal(const Crossing& crossing, const vec3& a, const vec3& e, f32* fraction) {
  const EntranceLink* link = crossing.link;
  if (link == nullptr || link->side == 8 || link->side == 9) return false;
  const vec3 origin = link->patch->GetTile()->worldOrigin;
  const f32 sx = link->portalStart.x + origin.x, sz = link->portalStart.z + origin.z;
  f32 dx = link->portalEnd.x + origin.x - sx, dz = link->portalEnd.z + origin.z - sz;
  const f32 length = std::sqrt(dx * dx + dz * dz);
  if (length >= 0.00001f) {
    dx /= length;
    dz /= length;
  }
  const f32 ux = e.x - a.x, uz = e.z - a.z;
  const f32 cross = dx * uz - dz * ux;
  // The cross product vanishes when the line runs parallel to the portal or a and e coincide in
  // plan; there is then no single meeting point to divide out.
  if (std::fabs(cross) <= 0.00001f) return false;
  // s is the distance along the portal, whose direction now has length 1. For a portal from (0, 0)
  // to (4, 0) in x and z, a at (1, -1) and e at (3, 1), cross is 2 and s is (2 + 2) / 2 = 2, so
  // the fraction is 0.5.
  const f32 s = ((a.x - sx) * uz - (a.z - sz) * ux) / cross;
  if (!(s >= 0.001f && s <= length - 0.001f)) return false;
  *fraction = s / length;
  return true;
}

// Straightens the crossings between a and e; tries the longer line a to
// e + 1 first and moves the points only when that one fails.
bool StraightenLevel(Array<Crossing>& points, u32 a, u32 e) {
  // Ends the recursion at the last point or past the longest span. The span limit also keeps the
  // index j - a - 1 inside kept.
  if (e >= points.Count() || e - a > kMaxStraightSpan) return false;
  f32 kept[kMaxStraightSpan] = {};
  for (u32 j = a + 1; j < e; ++j)
    if (!LineMeetsPortal(points[j], points[a].position, points[e].position, &kept[j - a - 1])) return false;
  // Nothing has moved yet, so each longer line is tested against the same points. If spans 2 and 3
  // pass and span 4 fails, the call for span 3 writes its two points and the call for span 2
  // returns without writing.
  if (StraightenLevel(points, a, e + 1)) return true;
  for (u32 j = a + 1; j < e; ++j) {
    points[j].fraction = kept[j - a - 1];
    points[j].position = PortalPoint(*points[j].link, points[j].fraction);
  }
  return true;
}

s64 NodeCostOr(const NavGraphCostModifier* modifier, const NavigationGraph* graph, u32 node) {
  s32 cost = 0;
  if (modifier == nullptr || !modifier->GetNodeCost(graph, node, &cost)) return kUncostedNode;
  return cost;
}

void Refine(Array<PathLeg*>& legs, const Array<Crossing>& points, const HLGCostModifier* costs) {
  vec3 previous = legs[0]->fromPosition;
  for (u32 j = 1; j < legs.Count(); ++j) {
    PathLeg& before = *legs[j - 1];
    PathLeg& after = *legs[j];
    const Patch* patchA = before.toEntrance->patch;
    const Patch* patchB = after.fromEntrance->patch;
    const EntranceLink* linkA = LinkOf(before.toEntrance);
    const EntranceLink* linkB = LinkOf(after.fromEntrance);
    // Leaves before the modifiers are cloned, so there is nothing to free; previous stays at the
    // last crossing handled.
    if (patchA == nullptr || patchB == nullptr || linkA == nullptr || linkB == nullptr) continue;
    NavigationGraph* graphA = patchA->GetGraph();
    NavigationGraph* graphB = patchB->GetGraph();
    NavGraphCostModifier* modA = graphA->CloneCostModifier(costs);
    NavGraphCostModifier* modB = graphB->CloneCostModifier(costs);
    const vec3 own = PortalPoint(*linkA, linkA->along);
    const f64 reference = f64(NodeCostOr(modA, graphA, u32(before.toNode)) + NodeCostOr(modB, graphB, u32(after.fromNode))) /
                          16384.0 * PlanarDistance(previous, own);
    const vec3 point = points[j].position;
    const vec3 toward = own - point;
    const f32 distance = std::sqrt(toward.x * toward.x + toward.y * toward.y + toward.z * toward.z);
    // One sample per unit, from the straightened point and stopping short of the entrance: a
    // distance of 5.5 gives 4 samples, at 0, 1, 2 and 3 units. Under 2 units the entrance nodes
    // stay.
    const s32 samples = distance >= 2.0f ? NavTruncate(distance) - 1 : 0;
    const vec3 step = distance > 0.0f ? toward * (1.0f / distance) : vec3(0, 0, 0);
    vec3 next = own;
    for (s32 k = 0; k < samples; ++k) {
      const vec3 sample = point + step * f32(k);
      const u32 nodeA = patchA->FindBorderNode(*linkA, sample);
      const u32 nodeB = patchB->FindBorderNode(*linkB, sample);
      if (nodeA == kNavNoHandle || nodeB == kNavNoHandle) continue;
      s32 costA = 0, costB = 0;
      if (modA == nullptr || modB == nullptr || !modA->GetNodeCost(graphA, nodeA, &costA) ||
          !modB->GetNodeCost(graphB, nodeB, &costB))
        continue;
      const f64 candidate = f64(s64(costA) + costB) / 16384.0 * PlanarDistance(previous, sample);
      // The first sample that costs no more wins, so a tie favours the point nearest the straight
      // line. Both legs then change together to keep the two sides of the crossing matched.
      if (candidate > reference) continue;
      before.toNode = s32(nodeA);
      before.toPosition = NodePosition(patchA, nodeA);
      after.fromNode = s32(nodeB);
      after.fromPosition = NodePosition(patchB, nodeB);
      next = sample;
      break;
    }
    // The next crossing is weighed by its distance from the point chosen here, so legs must be
    // handled in route order.
    previous = next;
    delete modA;
    delete modB;
  }
}

void Smooth(Array<PathLeg*>& legs, const HLGCostModifier* costs) {
  Array<Crossing> points{kMEMTAG_HLG};
  points.SetCount(legs.Count() + 1);
  points[0] = Crossing();
  points[0].position = legs[0]->fromPosition;
  for (u32 j = 1; j < legs.Count(); ++j) {
    Crossing& crossing = points[j];
    crossing = Crossing();
    crossing.link = LinkOf(legs[j - 1]->toEntrance);
    if (crossing.link == nullptr) continue;
    crossing.fraction = crossing.link->along;
    crossing.position = PortalPoint(*crossing.link, crossing.fraction);
  }
  points[legs.Count()] = Crossing();
  points[legs.Count()].position = legs.Back()->toPosition;
  // Works front to back: one pass may move point a + 1, which is then the anchor of the next pass.
  for (u32 a = 0; a + 2 < points.Count(); ++a) StraightenLevel(points, a, a + 2);
  Refine(legs, points, costs);
}

PathLeg* MakeLeg(const Patch* patch, const EntranceNode* from, const EntranceNode* to, s32 fromNode, s32 toNode,
                 const vec3& fromPosition, const vec3& toPosition, s32 cost) {
  PathLeg* leg = new PathLeg();
  leg->patch = patch != nullptr ? patch->GetId() : kNavNoHandle;
  leg->fromEntrance = from;
  leg->toEntrance = to;
  leg->fromNode = fromNode;
  leg->toNode = toNode;
  leg->fromPosition = fromPosition;
  leg->toPosition = toPosition;
  leg->cost = cost;
  return leg;
}

}  // namespace

void* PathLeg::operator new(size_t size) { return MemNew(size, kMEMTAG_HLG); }
void PathLeg::operator delete(void* block) { MemDelete(block); }

void FreePathLegs(Array<PathLeg*>* legs) {
  if (legs == nullptr) return;
  for (PathLeg* leg : *legs) delete leg;
  delete legs;
}

Array<PathLeg*>* BuildHighLevelPath(HLGSearch* search) {
  if (search == nullptr || !search->WasFound()) return nullptr;
  const HLGSearchState& state = search->State();
  const Array<AStarRecord*>& records = search->GetPath();
  if (records.Count() < 2) return nullptr;

  Array<RouteNode> nodes{kMEMTAG_HLG};
  nodes.Reserve(records.Count());
  for (const AStarRecord* record : records) {
    RouteNode node;
    node.g = record->g;
    if (record->node == search->StartId()) {
      node.entrance = HighLevelStartNode();
      node.patch = state.startPatch;
    } else if (record->node == search->GoalId()) {
      node.entrance = HighLevelGoalNode();
      node.patch = state.goalPatch;
    } else {
      node.entrance = search->EntranceOf(record->node);
      // No leg has been allocated yet, so this exit has nothing to clean up.
      if (node.entrance == nullptr) return nullptr;
      node.patch = node.entrance->patch;
    }
    nodes.PushBack(node);
  }
  // Each patch visit becomes one leg: an entrance between two nodes of
  // one patch is only passed through.
  for (u32 i = 0; i + 2 < nodes.Count();) {
    // i stays put after a removal, so a longer run shrinks to its two ends. Patches A A A B B
    // become A A B B; the nodes on both sides of a portal remain.
    if (nodes[i].patch == nodes[i + 2].patch)
      nodes.RemoveAt(i + 1);
    else
      ++i;
  }

  Array<PathLeg*>* legs = new Array<PathLeg*>(kMEMTAG_HLG);
  const u32 count = nodes.Count();
  const RouteNode& goal = nodes[count - 1];
  // Start and goal in one patch end here, whether joined directly or by way of an entrance dropped
  // above. There is no crossing to smooth.
  if (count == 2) {
    legs->PushBack(MakeLeg(state.startPatch, nodes[0].entrance, goal.entrance, s32(state.startGraphNode),
                           s32(state.goalGraphNode), state.startPosition, state.goalPosition, goal.g));
    return legs;
  }
  const RouteNode& first = nodes[1];
  legs->PushBack(MakeLeg(state.startPatch, nodes[0].entrance, first.entrance, s32(state.startGraphNode),
                         first.entrance->graphNode, state.startPosition,
                         NodePosition(first.patch, first.entrance->graphNode), first.g));
  u32 k = 2;
  // The inner nodes pair up as entry and exit. With six nodes the loop makes one leg from 2 to 3
  // and leaves k at 4 for the last leg.
  for (; k + 2 < count; k += 2) {
    const RouteNode& from = nodes[k];
    const RouteNode& to = nodes[k + 1];
    legs->PushBack(MakeLeg(from.patch, from.entrance, to.entrance, from.entrance->graphNode, to.entrance->graphNode,
                           NodePosition(from.patch, from.entrance->graphNode),
                           NodePosition(to.patch, to.entrance->graphNode), s32(s64(to.g) - from.g)));
  }
  // An odd count makes k overshoot: with three nodes it is set back from 2 to 1, so the node that
  // ended the previous leg also begins the last one.
  if (k > count - 2) k = count - 2;
  const RouteNode& last = nodes[k];
  legs->PushBack(MakeLeg(state.goalPatch, last.entrance, goal.entrance, last.entrance->graphNode,
                         s32(state.goalGraphNode), NodePosition(last.patch, last.entrance->graphNode),
                         state.goalPosition, s32(s64(goal.g) - last.g)));
  Smooth(*legs, search->GetCosts());
  return legs;
}
