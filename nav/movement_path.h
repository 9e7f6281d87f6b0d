// MovementPath: the smooth curve an agent's navigation follows, a doubly
// linked chain of PathNodes with a cubic Hermite curve through them,
// measured by distance along the path. The path-following actions
// (nav/nav_core_actions.h) read points, directions and progress from it;
// CoNavigation hands it the agent's position every step (SetPosition),
// and progress only ever moves forward.
//
// SpecificPath is made from a list of points given up front (two or more:
// built and committed at once; fewer: empty and never built).
// ReferencePath is made from a high-level route's legs: its nodes are
// readied at once but committed only as graph-path requests, filed for
// the same-patch gaps within 100 units ahead of the agent, come back and
// are inserted between their nodes. A failed request, a leg without a
// patch or a patch unloaded on the way aborts the owner's move.
//
// A node is usable once ready (segment fields computed) and committed
// (nothing will be inserted before it); the path is built once every node
// is. Queries beyond a node that is not ready answer false (Try..., the
// direction) or stay on the built part (GetPointAtDistance).
//
// Ownership: whoever creates a path deletes it (the state or action that
// built it); deleting cancels its requests and clears the owner's
// CurrentPath when it is that one. Nodes carry memory tag 3, the request
// list tag 61. Threads: the thread that steps the worlds (results reach
// the path from the per-step delivery there); movement tasks only read.
// Failures: a node that cannot be allocated calls the out-of-memory
// handler.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "nav/path_requests.h"

class CoNavigation;
class GraphPath;
struct PathLeg;

struct PathNode {
  f32 distance = -1.0f;
  vec3 position{0, 0, 0};
  vec3 tangent{0, 0, 0};
  PathNode* prev = nullptr;
  PathNode* next = nullptr;
  s32 patchHandle = -1;
  s32 graphNode = -1;
  bool committed = false;
  bool ready = false;
  vec3 direction{0, 0, 0};
  f32 length = 0.0f;
  f32 inverseLength = 0.0f;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};

struct PendingGraphRequest {
  s32 requestId = -1;
  s32 routeRequestId = -1;
  PathNode* from = nullptr;
  PathNode* to = nullptr;
  bool done = false;
};

class MovementPath : public PathResultListener {
public:
  ~MovementPath() override;
  void OnHighLevelPathResult(const HighLevelPathResult& result) override;
  void OnGraphPathResult(const GraphPathResult& result) override;
  // The agent stands at `position`: progress is projected forward.
  virtual void SetPosition(const vec3& position);
  // Inserts a found graph path between the request's nodes and frees it.
  virtual void InsertGraphPath(s32 requestId, GraphPath* path) = 0;
  // Walks the nodes; draws nothing in this build.
  virtual void DebugWalk() const = 0;

  // --- Queries ---
  f32 GetCurrentDistance() const;
  vec3 GetPointAtDistance(f32 d) const;
  bool TryGetPointAtDistance(f32 d, vec3& out) const;
  // Not normalised: the chord over one unit around d.
  bool GetDirectionAtDistance(f32 d, vec3& out) const;
  PathNode* LocateNode(PathNode* hint, bool committedOnly, f32 d, bool* ok) const;
  bool GetNearestPoint(const vec3& position, vec3& out) const;

  CoNavigation* GetOwner() const { return m_owner; }
  bool IsComplete() const { return m_complete; }
  bool IsBuilt() const { return m_built; }
  PathNode* GetFirst() const { return m_first; }
  PathNode* GetLast() const { return m_last; }
  PathNode* GetLastCommitted() const { return m_lastCommitted; }
  PathNode* GetCurrent() const { return m_current; }
  s32 GetNodeCount() const { return m_nodeCount; }
  f32 GetOffset() const { return m_offset; }
  f32 GetLength() const { return m_length; }
  const vec3& GetPosition() const { return m_position; }
  const Array<PendingGraphRequest>& GetPendingRequests() const { return m_pending; }

  // The curve between a node and its next at parameter t, and its
  // derivative; a node without a next gives its position and zero.
  static vec3 CurvePoint(const PathNode* node, f32 t);
  static vec3 CurveDerivative(const PathNode* node, f32 t);

  // Projection of a position on the path (no hint: over the whole chain;
  // window 0: none); null when the winning node is not ready.
  PathNode* Project(const vec3& position, PathNode* hint, f32 window, f32 floor, f32* offset) const;

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Navigation); }
  static void operator delete(void* block) { MemDelete(block); }

protected:
  explicit MovementPath(CoNavigation* owner);

  PathNode* AppendNode(const vec3& position, s32 patchHandle, s32 graphNode);
  PathNode* InsertNodeAfter(PathNode* after, const vec3& position, s32 patchHandle, s32 graphNode);
  void RemoveNode(PathNode* node);
  // Segment fields, ready flag, tangent and the next distance of the
  // nodes from `from` up to, not including, `to` (null: to the end).
  void ReadyRange(PathNode* from, PathNode* to);
  void FinishLastNode();
  void CommitUpTo(PathNode* target);
  // The owner's state reports the move aborted and the owner goes idle.
  void AbortMove();
  // The points of `path` between the request's nodes, split where a
  // straight walk would not do.
  void InsertGraphPoints(PathNode* from, const GraphPath& path);

  CoNavigation* m_owner;
  bool m_complete = false;
  bool m_built = false;
  PathNode* m_first = nullptr;
  PathNode* m_last = nullptr;
  s32 m_nodeCount = 0;
  PathNode* m_lastCommitted = nullptr;
  f32 m_offset = 0.0f;
  PathNode* m_current = nullptr;
  vec3 m_position{0, 0, 0};
  f32 m_length = -1.0f;
  Array<PendingGraphRequest> m_pending{kMEMTAG_Container};

private:
  // The node covering distance d, walking from `start` over ready nodes.
  PathNode* Walk(PathNode* start, f32 d, bool committedOnly, bool* ok) const;
  void InsertRange(const GraphPath& path, s32 s, s32 e, PathNode** after);
};

class SpecificPath : public MovementPath {
public:
  SpecificPath(CoNavigation* owner, const Array<vec3>& points);
  void InsertGraphPath(s32 requestId, GraphPath* path) override;
  void DebugWalk() const override;
  // Appended uncommitted and not ready.
  void AddPoint(const vec3& position);
};

class ReferencePath : public MovementPath {
public:
  // Takes the legs (freed with the path).
  ReferencePath(CoNavigation* owner, s32 routeRequestId, Array<PathLeg*>* legs);
  ~ReferencePath() override;
  void SetPosition(const vec3& position) override;
  void InsertGraphPath(s32 requestId, GraphPath* path) override;
  void DebugWalk() const override;

  PathNode* GetCursor() const { return m_cursor; }
  s32 GetLegIndex() const { return m_legIndex; }
  s32 GetRouteRequestId() const { return m_routeRequestId; }
  const Array<PathLeg*>* GetLegs() const { return m_legs; }

  // How far ahead of the agent gaps are requested.
  static constexpr f32 kRefineAhead = 100.0f;

private:
  void Refine();
  void Commit();

  PathNode* m_cursor = nullptr;
  s32 m_legIndex = 0;
  s32 m_routeRequestId = -1;
  Array<PathLeg*>* m_legs = nullptr;
};
