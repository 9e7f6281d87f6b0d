// The path request service: movement code files requests here and hears
// the answers later through a PathResultListener, never searching itself.
//
// Two first-in, first-out queues: high-level requests (a route between two
// world positions over every loaded patch, worked on the simulation thread
// within a step budget, nav/route_planning.h) and graph requests (a path,
// or only its cost, between two nodes of one patch's graph, run as
// NavGraphTask jobs on the "Path" pool between ticks). Answers reach their
// listeners on the simulation thread strictly in filing order; a cancelled
// request is never answered and its result is freed.
//
// Request ids come from one counter for both kinds (1 after each start). A
// full queue (256 high-level, 128 graph requests) refuses with -1 and the
// caller keeps its cost provider or modifier; otherwise the record owns it.
// While "bDisablePathFinding" is set requests are accepted as done and
// never answered, and cancelling returns 0.
//
// Each graph request runs to completion in its job (its graph's expansion
// maximum bounds it), so a long search cannot hold up later answers.
//
// Ownership: results pass to the listener (legs array and legs, GraphPath).
// Threads: everything here belongs to the simulation thread; workers read
// their records and write only the results of the records in their task.
// Failures: not found answers; nothing is logged but a refused idle
// scheduling of the workers.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class GraphPath;
class HLGCostModifier;
class NavGraphCostModifier;
struct PathLeg;

struct HighLevelPathResult {
  class PathResultListener* listener = nullptr;
  s32 requestId = 0;
  // Ownership passes to the listener; null when not found.
  Array<PathLeg*>* legs = nullptr;
  s32 cost = -1;
  s32 reserved = 0;
  bool found = false;
};

struct GraphPathResult {
  class PathResultListener* listener = nullptr;
  s32 requestId = 0;
  // Ownership passes to the listener; null for cost requests and failures.
  GraphPath* path = nullptr;
  // Cost requests: the cost; path requests: 1 when found; -1 not found.
  s32 value = -1;
  s32 userData = 0;
  bool found = false;
};

class PathResultListener {
public:
  virtual ~PathResultListener() = default;
  virtual void OnHighLevelPathResult(const HighLevelPathResult& result) { (void)result; }
  virtual void OnGraphPathResult(const GraphPathResult& result) { (void)result; }
};

constexpr u32 kMaxHighLevelRequests = 256;
constexpr u32 kMaxGraphRequests = 128;
constexpr u32 kMaxNavGraphTasks = 64;
constexpr u32 kRequestsPerNavGraphTask = 5;

// -1 when full. The cost provider is reset and owned by the record.
s32 RequestHighLevelPath(PathResultListener* listener, const vec3& start, const vec3& goal, HLGCostModifier* costs);
// -1 when full. The modifier is owned by the record (deleted at once when
// a node is not found: the request is then queued done and not found).
s32 RequestGraphPath(PathResultListener* listener, u32 patch, const vec3& start, const vec3& goal,
                     NavGraphCostModifier* modifier);
s32 RequestGraphCost(PathResultListener* listener, u32 patch, u32 startNode, u32 goalNode, const vec3& start,
                     const vec3& goal, NavGraphCostModifier* modifier, s32 userData);
// Marks every not yet cancelled request of the listener cancelled; how many.
s32 CancelPathRequests(PathResultListener* listener);

// Starts the service with the "Path" pool of `workers` threads at idle
// priority; with 0 workers every graph request runs inline at dispatch.
void StartPathSystem(s32 workers = 2);
void StopPathSystem();
bool IsPathSystemStarted();

// The tick's phases, in the order the game world calls them.
void DeliverGraphResults();
void ProcessHighLevelRequests();
void DispatchGraphRequests();
void DeliverHighLevelResults();
// What the game world's tick does last: while started, enabled and not
// suspended, the obstructions, the pending path regions (nav/path_regions.h),
// the high-level searches and the dispatch; then the high-level answers.
void UpdatePathService();

// Blocks until no path job runs.
void WaitForPathJobs();
// After a graph change: every high-level request starts over from its
// sub-searches and done graph requests run again.
void RequeuePathRequests();

// "bDisablePathFinding": copied when the service starts; every position
// counts as pathable while set.
void SetPathFindingDisabled(bool disabled);
bool IsPathFindingDisabled();

// Counters for tests and the benchmark.
u32 GetQueuedHighLevelRequestCount();
u32 GetQueuedGraphRequestCount();
// The budgets of a tick for the given queue lengths (0: unlimited).
s32 HighLevelStepBudget(u32 highLevelQueued);
s32 GraphDispatchLimit(u32 graphQueued, u32 highLevelQueued);
