/*
 * Keeps a chain of nodes joined by cubic curves and answers which point lies at a distance along
 * it and how far an agent has come. Nodes are linked first, then ReadyRange measures them front to
 * back, and CommitUpTo marks the part that is settled. Distance queries use Walk to find the node
 * and EvaluateAt to place the point, while SetPosition uses Project to move the shared progress
 * pair m_current and m_offset. ReferencePath then refines itself ahead of the agent: it files
 * graph requests, and their results come back through OnGraphPathResult to be inserted and
 * committed.
 */
#include "nav/movement_path.h"

#include <algorithm>
#include <cmath>

#include "nav/co_navigation.h"
#include "nav/nav_graph_search.h"
#include "nav/navigation_graph.h"
#include "nav/navigation_states.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/route_legs.h"

namespace {

// Segments shorter than this keep their unnormalised difference as the
// direction.
constexpr f32 kMinSegmentLength = 1e-5f;
// The inverse length of the last node.
constexpr f32 kLastInverseLength = 1e9f;
// Squared distance between a graph range's ends above which it is split.
constexpr f32 kSplitDistanceSquared = 2048.0f;
// Half the chord over which the path direction is measured.
constexpr f32 kDirectionHalfSpan = 0.5f;

// The direction a node's offset is measured along: its own, the previous
// node's at the last node; null with neither.
const vec3* MeasureDirection(const PathNode* node) {
  if (node->next != nullptr) return &node->direction;
  if (node->prev != nullptr) return &node->prev->direction;
  return nullptr;
}

// Signed and unclamped: below 0 the position lies behind the node, above the node's length it lies
// past the segment. Project steers by both cases.
f32 ProjectOn(const PathNode* node, const vec3& position) {
  const vec3* direction = MeasureDirection(node);
  return direction != nullptr ? vec3::Dot(position - node->position, *direction) : 0.0f;
}

void ComputeSegment(PathNode* node) {
  const vec3 d = node->next->position - node->position;
  node->length = d.Length();
  node->direction = node->length >= kMinSegmentLength ? d * (1.0f / node->length) : d;
  // A zero-length segment (two equal points) is walked over in no
  // distance: its parameter stays 0 instead of becoming 0 * infinity.
  node->inverseLength = node->length > 0.0f ? 1.0f / node->length : 0.0f;
}

// A missing neighbour counts as a zero vector. Bias 1 gives the incoming difference alone, -1 the
// outgoing one and 0 their average, which is why the first node passes -1 and the last one 1.
void ComputeTangent(PathNode* node, f32 bias) {
  const vec3 in = node->prev != nullptr ? node->position - node->prev->position : vec3(0, 0, 0);
  const vec3 out = node->next != nullptr ? node->next->position - node->position : vec3(0, 0, 0);
  node->tangent = in * ((1.0f + bias) * 0.5f) + out * ((1.0f - bias) * 0.5f);
}

// Leans the tangent toward the shorter neighbouring segment.
f32 InnerBias(f32 previousLength, f32 length) {
  // The result lies between -1 and 1. With lengths 2 and 8 it is 1 - 2/8 = 0.75, so ComputeTangent
  // weighs the incoming difference 0.875 and the outgoing one 0.125; with 8 and 2 it is -0.75 and
  // the weights swap.
  if (previousLength < length) return 1.0f - previousLength / length;
  if (previousLength <= 0.0f) return 0.0f;
  return length / previousLength - 1.0f;
}

bool Passable(const PathNode* node, bool committedOnly) {
  return node->ready && (!committedOnly || node->committed);
}

}  // namespace

void* PathNode::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void PathNode::operator delete(void* block) { MemDelete(block); }

// --- Curve ---------------------------------------------------------------------------

vec3 MovementPath::CurvePoint(const PathNode* node, f32 t) {
  if (node->next == nullptr) return node->position;
  const f32 t2 = t * t, t3 = t2 * t;
  // At t = 0 the weights are 1, 0, 0, 0 and at t = 1 they are 0, 1, 0, 0, so the curve passes
  // through both nodes.
  return node->position * (2.0f * t3 - 3.0f * t2 + 1.0f) + node->next->position * (3.0f * t2 - 2.0f * t3) +
         node->tangent * (t3 - 2.0f * t2 + t) + node->next->tangent * (t3 - t2);
}

vec3 MovementPath::CurveDerivative(const PathNode* node, f32 t) {
  if (node->next == nullptr) return vec3(0, 0, 0);
  const f32 t2 = t * t;
  return (node->position - node->next->position) * (6.0f * t2 - 6.0f * t) +
         node->tangent * (3.0f * t2 - 4.0f * t + 1.0f) + node->next->tangent * (3.0f * t2 - 2.0f * t);
}

namespace {

// The curve point `x` past the node, with the one-step correction of the
// distance-to-parameter mapping.
vec3 EvaluateAt(const PathNode* node, f32 x) {
  if (node->next == nullptr) return node->position;
  // Stays on the node's own segment: beyond it the cubic runs off.
  if (node->ready) x = std::clamp(x, 0.0f, node->length);
  const f32 t0 = x * node->inverseLength;
  const vec3 guess = MovementPath::CurvePoint(node, t0);
  // The guess is projected on the chord and the shortfall is added. With length 10 and x = 4, t0
  // is 0.4; a guess projecting to 3.5 gives t = 0.4 + 0.5 * 0.1 = 0.45.
  const f32 t = t0 + (x - ProjectOn(node, guess)) * node->inverseLength;
  return MovementPath::CurvePoint(node, t);
}

}  // namespace

// --- MovementPath ----------------------------------------------------------------------

MovementPath::MovementPath(CoNavigation* owner) : m_owner(owner) {}

MovementPath::~MovementPath() {
  // Requests go first, since they hold this object as their listener and their results would reach
  // into the nodes freed below.
  CancelPathRequests(this);
  if (m_owner != nullptr && m_owner->GetCurrentPath() == this) m_owner->SetCurrentPath(nullptr);
  for (PathNode* node = m_first; node != nullptr;) {
    PathNode* next = node->next;
    delete node;
    node = next;
  }
}

void MovementPath::OnHighLevelPathResult(const HighLevelPathResult&) {}

void MovementPath::OnGraphPathResult(const GraphPathResult& result) {
  if (!result.found || result.path == nullptr) {
    delete result.path;
    // Last: the move's end may delete this path.
    AbortMove();
    return;
  }
  InsertGraphPath(result.requestId, result.path);
}

void MovementPath::AbortMove() {
  // Copied to a local because either call below may end in this path's destructor; no member is
  // read after them.
  CoNavigation* owner = m_owner;
  if (owner == nullptr) return;
  if (CoNavigation::BaseState* state = owner->GetCurrentState()) state->SendAborted();
  owner->SwitchToIdle();
}

PathNode* MovementPath::AppendNode(const vec3& position, s32 patchHandle, s32 graphNode) {
  return InsertNodeAfter(m_last, position, patchHandle, graphNode);
}

// Links the node in and nothing more: it is neither ready nor committed, and the segment fields
// and distances around it are stale until ReadyRange passes over them. A null `after` means the
// head, which also serves AppendNode on an empty chain. On a failed allocation the chain is
// unchanged.
PathNode* MovementPath::InsertNodeAfter(PathNode* after, const vec3& position, s32 patchHandle, s32 graphNode) {
  auto* node = new PathNode();
  if (node == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  node->position = position;
  node->patchHandle = patchHandle;
  node->graphNode = graphNode;
  if (after == nullptr) {
    node->next = m_first;
    if (m_first != nullptr) m_first->prev = node;
    m_first = node;
    node->distance = 0.0f;
  } else {
    node->prev = after;
    node->next = after->next;
    if (after->next != nullptr) after->next->prev = node;
    after->next = node;
  }
  if (node->next == nullptr) m_last = node;
  ++m_nodeCount;
  return node;
}

// Moves the first, last, current and last committed pointers off the node before freeing it.
// Pending requests and a subclass's cursor are not looked at, so the caller must make sure none of
// them will follow the node afterwards.
void MovementPath::RemoveNode(PathNode* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (m_first == node) m_first = node->next;
  if (m_last == node) m_last = node->prev;
  if (m_current == node) {
    m_current = node->next != nullptr ? node->next : node->prev;
    m_offset = 0.0f;
  }
  if (m_lastCommitted == node) m_lastCommitted = node->prev;
  --m_nodeCount;
  delete node;
}

// Must run front to back: distances are running sums (segments of 3 and 4 give 0, 3, 7) and the
// tangent bias reads the previous node's length. The distance of `from` has to be right
// beforehand. `to` gets its distance but no segment fields, and a node without a next is left to
// FinishLastNode.
void MovementPath::ReadyRange(PathNode* from, PathNode* to) {
  for (PathNode* node = from; node != nullptr && node != to && node->next != nullptr; node = node->next) {
    ComputeSegment(node);
    node->ready = true;
    const f32 bias = node->prev == nullptr ? -1.0f : InnerBias(node->prev->length, node->length);
    ComputeTangent(node, bias);
    node->next->distance = node->distance + node->length;
  }
}

void MovementPath::FinishLastNode() {
  PathNode* last = m_last;
  if (last == nullptr) return;
  last->direction = last->prev != nullptr ? last->prev->direction : vec3(0, 0, 0);
  last->length = 0.0f;
  last->inverseLength = kLastInverseLength;
  last->ready = true;
  ComputeTangent(last, last->prev != nullptr ? 1.0f : -1.0f);
}

void MovementPath::CommitUpTo(PathNode* target) {
  if (target == nullptr) return;
  // Starts at the node already committed, not after it: points inserted behind it change its own
  // segment, so it is measured again along with the distances up to the target.
  PathNode* start = m_lastCommitted != nullptr ? m_lastCommitted : m_first;
  for (PathNode* node = start; node != nullptr; node = node->next) {
    node->committed = true;
    if (node == target) break;
  }
  m_lastCommitted = target;
  ReadyRange(start, target);
  if (m_lastCommitted == m_last && m_complete) {
    FinishLastNode();
    m_built = true;
  }
}

// --- Queries ------------------------------------------------------------------------------

f32 MovementPath::GetCurrentDistance() const {
  // The distance of an uncommitted node can still change through insertions before it, so it does
  // not count as progress.
  if (m_current == nullptr || !m_current->committed) return 0.0f;
  return m_current->distance + m_offset;
}

// Steps forward while the next node is usable and d has reached it, then back while d lies before
// the node. With nodes at 0, 3 and 7, d = 3 gives the second node, and a negative d ends at the
// first. `ok` turns false on an empty chain, or when d lies past the usable part with an unusable
// node ahead; past the end of a fully ready chain it stays true.
PathNode* MovementPath::Walk(PathNode* start, f32 d, bool committedOnly, bool* ok) const {
  PathNode* node = start;
  if (node == nullptr || (committedOnly && !node->committed)) node = m_first;
  if (ok != nullptr) *ok = node != nullptr;
  if (node == nullptr) return nullptr;
  while (node->next != nullptr && Passable(node->next, committedOnly) && d >= node->next->distance)
    node = node->next;
  while (node->prev != nullptr && d < node->distance) node = node->prev;
  if (ok != nullptr && node->next != nullptr && !Passable(node->next, committedOnly)) {
    const f32 end = node->ready ? node->distance + node->length : node->distance;
    if (d > end) *ok = false;
  }
  return node;
}

PathNode* MovementPath::LocateNode(PathNode* hint, bool committedOnly, f32 d, bool* ok) const {
  return Walk(hint, d, committedOnly, ok);
}

vec3 MovementPath::GetPointAtDistance(f32 d) const {
  const PathNode* node = Walk(m_current, d, false, nullptr);
  return node != nullptr ? EvaluateAt(node, d - node->distance) : vec3(0, 0, 0);
}

bool MovementPath::TryGetPointAtDistance(f32 d, vec3& out) const {
  bool ok = false;
  const PathNode* node = Walk(m_current, d, false, &ok);
  if (!ok) return false;
  out = EvaluateAt(node, d - node->distance);
  return true;
}

bool MovementPath::GetDirectionAtDistance(f32 d, vec3& out) const {
  if (m_last == nullptr) return false;
  vec3 ahead, behind;
  if (!TryGetPointAtDistance(std::min(d + kDirectionHalfSpan, m_last->distance), ahead)) return false;
  if (!TryGetPointAtDistance(std::max(d - kDirectionHalfSpan, 0.0f), behind)) return false;
  out = ahead - behind;
  return true;
}

bool MovementPath::GetNearestPoint(const vec3& position, vec3& out) const {
  f32 offset = 0.0f;
  const PathNode* node = Project(position, nullptr, 0.0f, 0.0f, &offset);
  if (node == nullptr) return false;
  out = EvaluateAt(node, offset);
  return node->committed && node->ready;
}

// Finds a segment by projecting on straight chords, pushes the result up to `floor`, and with a
// window compares it with nearby segments by actual distance. The walks start at the hint, so with
// one given, a path that comes back near itself is not searched as a whole.
PathNode* MovementPath::Project(const vec3& position, PathNode* hint, f32 window, f32 floor, f32* offset) const {
  *offset = 0.0f;
  if (m_first == nullptr) return nullptr;
  // 1. The start node.
  PathNode* node = hint;
  if (node == nullptr) {
    node = m_first;
    PathNode* end = m_lastCommitted;
    if (end != nullptr && end != m_first) {
      const vec3 chord = end->position - m_first->position;
      const f32 chordLength = chord.Length();
      if (chordLength > 0.0f) {
        // The share of the straight chord is scaled to path distance to pick a starting node: on a
        // chord of 10 with 15 units of path, 4 along the chord starts the search at 6.
        const f32 along = vec3::Dot(position - m_first->position, chord) / chordLength;
        if (along > chordLength)
          node = end->prev;
        else if (along >= 0.0f)
          node = Walk(m_first, along * end->distance / chordLength, false, nullptr);
      }
    }
  }
  // 2. Onto a ready node, never the last one.
  while (node != nullptr && !node->ready) node = node->prev;
  if (node == nullptr) return m_first;
  if (node == m_last && node->prev != nullptr) node = node->prev;
  // 3.-5. The segment that holds the projection.
  f32 d = ProjectOn(node, position);
  while (d >= node->length && node->next != nullptr && node->next->ready) {
    const f32 ahead = ProjectOn(node->next, position);
    // Outside a corner a position can be past the end of one segment and still before the start of
    // the next. Staying here lets the clamp in step 7 put it on the corner.
    if (ahead < 0.0f) break;
    node = node->next;
    d = ahead;
  }
  while (d < 0.0f && node->prev != nullptr && node->prev->ready) {
    const f32 behind = ProjectOn(node->prev, position);
    if (behind > node->prev->length) break;
    node = node->prev;
    d = behind;
  }
  // 6. Never behind the floor.
  f32 p = node->distance + d;
  if (floor > p) {
    bool ok = false;
    PathNode* at = Walk(node, floor, false, &ok);
    if (ok && at != nullptr) {
      node = at;
      d = std::max(ProjectOn(node, position), floor - node->distance);
      p = node->distance + d;
    }
  }
  // 7.
  d = std::clamp(d, 0.0f, node->length);
  // 8. The candidates within the window: the strictly nearest segment.
  PathNode* best = node;
  f32 bestOffset = d;
  if (window > 0.0f) {
    PathNode* from = Walk(node, std::max(p - window, floor), false, nullptr);
    PathNode* to = Walk(node, std::max(p + window, floor), false, nullptr);
    if (from == node && from->prev != nullptr) from = from->prev;
    if (to == node && to->next != nullptr && to->next->ready) to = to->next;
    const vec3 own = node->position + node->direction * d;
    f32 bestDistance = (own - position).LengthSquared();
    for (PathNode* candidate = from; candidate != nullptr; candidate = candidate->next) {
      // A segment that ends behind the floor would move progress back.
      if (candidate != node && candidate->distance + candidate->length >= floor) {
        f32 along = 0.0f;
        vec3 point = candidate->position;
        if (candidate->next != nullptr) {
          along = std::clamp(vec3::Dot(position - candidate->position, candidate->direction), 0.0f,
                             candidate->length);
          point = candidate->position + candidate->direction * along;
        }
        const f32 distance = (point - position).LengthSquared();
        if (distance < bestDistance) {
          bestDistance = distance;
          best = candidate;
          bestOffset = along;
        }
      }
      if (candidate == to) break;
    }
    // A candidate that holds the floor keeps progress at it.
    if (best->distance <= floor && floor <= best->distance + best->length)
      bestOffset = std::max(bestOffset, floor - best->distance);
  }
  // 9.
  if (!best->ready) return nullptr;
  *offset = bestOffset;
  return best;
}

void MovementPath::SetPosition(const vec3& position) {
  m_position = position;
  if (m_first == m_last) {
    m_current = m_first;
    m_offset = 0.0f;
    return;
  }
  f32 offset = 0.0f;
  // The old progress is the floor, which keeps it from running backward, and the window of 10 lets
  // it move to a nearer segment close by. A null result leaves the old progress in place.
  PathNode* node = Project(position, m_current, 10.0f, GetCurrentDistance(), &offset);
  if (node == nullptr) return;
  m_current = node;
  m_offset = offset;
}

void MovementPath::InsertGraphPoints(PathNode* from, const GraphPath& path) {
  const NavigationGraph* graph = path.GetGraph();
  if (graph == nullptr || !graph->IsUsable() || path.Count() < 2) return;
  PathNode* after = from;
  InsertRange(path, 0, path.Count() - 1, &after);
}

// Bisects the range and adds the middle point, working left half, middle, right half so that
// `after` advances in path order. The end points are not inserted, as the request's nodes stand
// for them. If every range splits, points 0 to 8 add 2, 4 and 6; a range with at most one inner
// point ends the recursion.
void MovementPath::InsertRange(const GraphPath& path, s32 s, s32 e, PathNode** after) {
  if (e - s <= 2) return;
  const GraphPathPoint* points = path.Points();
  bool split = (points[e].position - points[s].position).LengthSquared() > kSplitDistanceSquared;
  if (!split && !IsPathFindingDisabled()) {
    s32 cost = 0;
    vec3 stop;
    Entity* mover = m_owner != nullptr ? m_owner->GetOwner() : nullptr;
    const bool straight = TraceAlongGraph(points[s].position, points[e].position, mover, &cost, &stop, 0);
    // Splits when the straight walk is cut short or costs over twice the path's own cost between
    // the ends: for 100 along the path, 200 is accepted and 201 is not.
    split = !straight || s64(cost) > 2 * (s64(points[e].cost) - s64(points[s].cost));
  }
  if (!split) return;
  const s32 m = s + (e - s) / 2;
  InsertRange(path, s, m, after);
  PathNode* node = InsertNodeAfter(*after, points[m].position, (*after)->patchHandle, points[m].node);
  if (node == nullptr) return;
  *after = node;
  InsertRange(path, m, e, after);
}

// --- SpecificPath ----------------------------------------------------------------------

SpecificPath::SpecificPath(CoNavigation* owner, const Array<vec3>& points) : MovementPath(owner) {
  if (points.Count() < 2) return;
  for (const vec3& point : points)
    if (AppendNode(point, -1, -1) == nullptr) return;
  for (PathNode* node = m_first; node != nullptr; node = node->next) node->committed = true;
  m_lastCommitted = m_last;
  // The last node gets its distance but is not readied. Walk therefore stops on the segment before
  // it, whose end equals that distance, so a query at the full length still succeeds and one past
  // it fails.
  ReadyRange(m_first, m_last);
  m_length = m_last->distance;
  m_built = true;
}

void SpecificPath::InsertGraphPath(s32, GraphPath* path) { delete path; }

void SpecificPath::DebugWalk() const {
  for (const PathNode* node = m_first; node != nullptr; node = node->next) {
  }
}

void SpecificPath::AddPoint(const vec3& position) { AppendNode(position, -1, -1); }

// --- ReferencePath ---------------------------------------------------------------------

ReferencePath::ReferencePath(CoNavigation* owner, s32 routeRequestId, Array<PathLeg*>* legs)
    : MovementPath(owner), m_routeRequestId(routeRequestId), m_legs(legs) {
  if (legs != nullptr) {
    for (const PathLeg* leg : *legs) {
      if (leg == nullptr) continue;
      const s32 patch = s32(leg->patch);
      // A leg between two different graph nodes adds two path nodes with the same patch handle,
      // the pattern Refine recognises as a gap. A leg that stays on one node adds a single one.
      if (leg->fromNode != leg->toNode && AppendNode(leg->fromPosition, patch, leg->fromNode) == nullptr) break;
      if (AppendNode(leg->toPosition, patch, leg->toNode) == nullptr) break;
    }
  }
  m_complete = true;
  if (m_first == nullptr) return;
  m_first->committed = true;
  m_lastCommitted = m_first;
  ReadyRange(m_first, nullptr);
  FinishLastNode();
  m_built = m_first == m_last;
  m_cursor = m_first == m_last ? nullptr : m_first;
  m_current = m_first;
  m_offset = 0.0f;
}

ReferencePath::~ReferencePath() {
  FreePathLegs(m_legs);
  m_legs = nullptr;
}

void ReferencePath::SetPosition(const vec3& position) {
  MovementPath::SetPosition(position);
  // Comes after the projection because it reads the new progress, and last because an abort inside
  // it may delete this path.
  Refine();
}

// Handles one leg per turn and moves m_cursor and m_legIndex on together; the cursor is the first
// node not yet dealt with. With progress at 30, a cursor at 129 is handled and one at 130 has to
// wait.
void ReferencePath::Refine() {
  const s32 legCount = m_legs != nullptr ? s32(m_legs->Count()) : 0;
  while (m_cursor != nullptr && GetCurrentDistance() + kRefineAhead > m_cursor->distance) {
    if (m_legIndex >= legCount) break;
    const PathLeg* leg = (*m_legs)[u32(m_legIndex)];
    if (leg == nullptr || leg->patch == kNavNoHandle || FindPatchByHandle(leg->patch) == nullptr) {
      // Last: the move's end may delete this path.
      AbortMove();
      return;
    }
    PathNode* cursor = m_cursor;
    PathNode* successor = cursor->next;
    if (successor != nullptr && successor->patchHandle == cursor->patchHandle &&
        successor->graphNode != cursor->graphNode) {
      Patch* patch = FindPatchByHandle(u32(cursor->patchHandle));
      NavigationGraph* graph = patch != nullptr ? patch->GetGraph() : nullptr;
      NavGraphCostModifier* modifier = graph != nullptr ? graph->CreateCostModifierForAgent(m_owner) : nullptr;
      const s32 id = RequestGraphPath(this, u32(cursor->patchHandle), cursor->position, successor->position, modifier);
      if (id < 0) {
        // A full queue keeps no modifier and will never answer: the leg is
        // asked for again on a later refinement.
        delete modifier;
        break;
      }
      PendingGraphRequest request;
      request.requestId = id;
      request.routeRequestId = m_routeRequestId;
      request.from = cursor;
      request.to = successor;
      m_pending.PushBack(request);
      m_cursor = successor->next;
    } else {
      m_cursor = successor;
      Commit();
    }
    ++m_legIndex;
    if (m_cursor == nullptr) break;
  }
}

// Commits up to the node before the first unanswered gap, or with none open up to the node before
// the cursor. If the second of two gaps is filled first, its points are in the chain but stay
// uncommitted until the first is filled too.
void ReferencePath::Commit() {
  PathNode* target = nullptr;
  bool pending = false;
  for (const PendingGraphRequest& request : m_pending) {
    if (request.done) continue;
    target = request.from->prev;
    pending = true;
    break;
  }
  if (!pending) target = m_cursor != nullptr ? m_cursor->prev : m_last;
  if (target == nullptr || target == m_lastCommitted) return;
  CommitUpTo(target);
}

void ReferencePath::InsertGraphPath(s32 requestId, GraphPath* path) {
  PendingGraphRequest* request = nullptr;
  for (PendingGraphRequest& candidate : m_pending)
    if (candidate.requestId == requestId && !candidate.done) request = &candidate;
  if (request == nullptr) {
    delete path;
    return;
  }
  PathNode* from = request->from;
  InsertGraphPoints(from, *path);
  if (from->prev != nullptr) RemoveNode(from);
  // Has to precede Commit, which reads `from` of the first open request, and the node of this one
  // may just have been deleted.
  request->done = true;
  Commit();
  delete path;
}

void ReferencePath::DebugWalk() const {
  for (const PathNode* node = m_first; node != nullptr; node = node->next) {
  }
}
