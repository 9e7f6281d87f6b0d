/*
 * Keeps path requests in two fixed arrays of one static service, works on them and hands the
 * outcomes to listeners. High-level records take turns on a single shared search, while graph
 * records are grouped by patch into tasks that refer to them by array index. Because of those
 * indexes, graph records are only appended while jobs may run, and each pass that moves them waits
 * for the jobs first. Cancelling marks a record; its slot is given back when a later compaction
 * removes it.
 */
#include "nav/path_requests.h"

#include <atomic>

#include "core/log/log.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/thread.h"
#include "core/threads/worker_pool.h"
#include "nav/high_level_graph.h"
#include "nav/nav_graph_search.h"
#include "nav/navigation_graph.h"
#include "nav/patch.h"
#include "nav/path_obstruction.h"
#include "nav/path_regions.h"
#include "nav/route_legs.h"
#include "nav/route_planning.h"
#include "nav/terrain_graph_search.h"
#include "platform/thread.h"

namespace {

// Plain assignment copies the raw pointers, so whoever moves a record must reset the source, as
// CompactHighLevel does, or two records would own the same legs and costs.
struct HighLevelRequest {
  PathResultListener* listener = nullptr;
  s32 id = 0;
  vec3 start;
  vec3 goal;
  HLGCostModifier* costs = nullptr;
  s32 reserved = 0;
  bool done = false;
  bool found = false;
  bool cancelled = false;
  Array<PathLeg*>* legs = nullptr;
  s32 cost = -1;
};

// The atomic flag rules out plain assignment, so records are filled field by field and moved with
// MoveFrom.
struct GraphRequest {
  PathResultListener* listener = nullptr;
  s32 id = 0;
  u32 graph = kNavNoHandle;
  vec3 start;
  vec3 goal;
  u32 startNode = 0;
  u32 goalNode = 0;
  NavGraphCostModifier* modifier = nullptr;
  s32 userData = 0;
  bool costOnly = false;
  // Written by the worker that runs the request.
  bool done = false;
  bool found = false;
  // Set by the simulation thread while a job may read it.
  std::atomic<u8> cancelled{0};
  GraphPath* path = nullptr;
  s32 value = -1;
  // Nodes looked up when filed: a request whose nodes were not found
  // stays done whatever happens to the graphs.
  bool nodesMissing = false;

  // Takes over the modifier and path and nulls them in the source, so a later compaction cannot
  // delete them twice. The relaxed flag copy suffices because records move only after the jobs are
  // done.
  void MoveFrom(GraphRequest& other) {
    listener = other.listener;
    id = other.id;
    graph = other.graph;
    start = other.start;
    goal = other.goal;
    startNode = other.startNode;
    goalNode = other.goalNode;
    modifier = other.modifier;
    userData = other.userData;
    costOnly = other.costOnly;
    done = other.done;
    found = other.found;
    cancelled.store(other.cancelled.load(std::memory_order_relaxed), std::memory_order_relaxed);
    path = other.path;
    value = other.value;
    nodesMissing = other.nodesMissing;
    other.modifier = nullptr;
    other.path = nullptr;
  }
  bool IsCancelled() const { return cancelled.load(std::memory_order_acquire) != 0; }
};

void RunGraphRequest(GraphRequest& request);

// A batch of requests on one patch's graph. It holds positions in the service's graph array, which
// stay valid only until the next compaction.
class NavGraphTask : public TaskDispatcher::ThreadTask {
public:
  void Run(ThreadPool* pool) override;
  // Free for the next dispatch.
  void Complete(TaskDispatcher*) override { dispatcher = nullptr; }

  u32 graph = kNavNoHandle;
  u32 count = 0;
  u32 indexes[kRequestsPerNavGraphTask] = {};
};

struct PathService {
  // Storage for the queue limits, never moved while jobs run.
  HighLevelRequest highLevel[kMaxHighLevelRequests];
  u32 highLevelCount = 0;
  GraphRequest graph[kMaxGraphRequests];
  u32 graphCount = 0;
  s32 counter = 0;
  // Index of the high-level record whose unfinished search occupies the shared search object, or
  // -1. Compaction must keep it pointing at the same record.
  s32 inProgress = -1;
  bool started = false;
  ThreadPool* pool = nullptr;
  TaskDispatcher* dispatcher = nullptr;
  NavGraphTask tasks[kMaxNavGraphTasks];
  u32 taskCount = 0;
};

PathService& Service() {
  static PathService service;
  return service;
}

bool g_disabled = false;

void NavGraphTask::Run(ThreadPool* pool) {
  PathService& s = Service();
  for (u32 i = 0; i < count; ++i) RunGraphRequest(s.graph[indexes[i]]);
  ReleaseDependents(pool);
  // The release store comes after the results are written, so a thread that reads the flag with
  // acquire also sees them.
  done.store(1, std::memory_order_release);
}

void RunGraphRequest(GraphRequest& request) {
  // A cancelled record stays not done; nobody waits for its answer, and compaction or delivery
  // discards it.
  if (request.IsCancelled()) return;
  // The handle is resolved here and not at filing, so a patch that has gone in the meantime gives
  // a not-found answer.
  Patch* patch = FindPatchByHandle(request.graph);
  NavigationGraph* graph = patch != nullptr ? patch->GetGraph() : nullptr;
  NavGraphSearch* search = graph != nullptr ? graph->AcquireSearch() : nullptr;
  if (search == nullptr) {
    request.done = true;
    request.found = false;
    request.value = -1;
    return;
  }
  if (request.costOnly) {
    s32 cost = -1;
    request.found = search->FindPathCost(request.startNode, request.goalNode, request.start, request.goal,
                                         request.modifier, &cost);
    request.value = request.found ? cost : -1;
    request.done = true;
  } else {
    search->BeginPath(request.startNode, request.goalNode, request.start, request.goal, request.modifier);
    // To completion: the graph's own expansion maximum bounds the search.
    s32 unlimited = 0;
    search->Run(unlimited);
    request.done = true;
    request.found = search->WasFound();
    request.path = request.found ? search->BuildPath() : nullptr;
    // A search that succeeded but gave no path object counts as not found, so a listener told
    // "found" for a path request has a path.
    if (request.found && request.path == nullptr) request.found = false;
    request.value = request.found ? search->GetResultValue() : -1;
  }
  // Released last, since the path and the result value are read from the search.
  graph->ReleaseSearch(search);
}

// Frees the legs only; the cost provider is deleted by CompactHighLevel when the record itself
// goes.
void FreeHighLevel(HighLevelRequest& r) {
  FreePathLegs(r.legs);
  r.legs = nullptr;
}

// Removes every record the predicate names, keeping the others in order;
// frees what they own.
template <class Pred>
void CompactHighLevel(PathService& s, Pred remove) {
  // The write position never passes the read position. With records 0 and 1 removed, record 3
  // moves to slot 1, and inProgress changes from 3 to 1 with it, so its search can resume next
  // tick.
  u32 out = 0;
  for (u32 i = 0; i < s.highLevelCount; ++i) {
    HighLevelRequest& r = s.highLevel[i];
    if (remove(r, i)) {
      FreeHighLevel(r);
      delete r.costs;
      r = HighLevelRequest();
      if (s.inProgress == s32(i)) s.inProgress = -1;
      continue;
    }
    if (s.inProgress == s32(i)) s.inProgress = s32(out);
    if (out != i) {
      s.highLevel[out] = r;
      r = HighLevelRequest();
    }
    ++out;
  }
  s.highLevelCount = out;
}

template <class Pred>
void CompactGraph(PathService& s, Pred remove) {
  // Calls the predicate exactly once per record, in array order; DeliverGraphResults counts on
  // this to know the index. Jobs must be finished, as tasks hold the old positions.
  u32 out = 0;
  for (u32 i = 0; i < s.graphCount; ++i) {
    GraphRequest& r = s.graph[i];
    if (remove(r)) {
      delete r.path;
      r.path = nullptr;
      delete r.modifier;
      r.modifier = nullptr;
      continue;
    }
    if (out != i) s.graph[out].MoveFrom(r);
    ++out;
  }
  s.graphCount = out;
}

s32 NextId(PathService& s) { return ++s.counter; }

void WorkerStarted(ThreadPool*, void*) {
  if (!plat::SetCurrentThreadIdleScheduling())
    Log::Print(kLOGCHAN_0, kLOG_Warning, "Path: idle scheduling refused; the path workers keep their priority");
}

bool GraphGone(const GraphRequest& r) { return FindPatchByHandle(r.graph) == nullptr; }

}  // namespace

// The budget grows with the queue: 128 queued give 512 steps, 129 give 33 * 16 = 528 and 192 give
// 96 * 16 = 1536. From 193 on the result is 0, which lifts the limit.
s32 HighLevelStepBudget(u32 queued) {
  if (queued <= 128) return 512;
  if (queued <= 192) return s32(queued - 96) * 16;
  return 0;
}

// Gives 16 up to 32 queued, then one more for every two: 40 queued give 16 + 8 / 2 = 20, and 96
// give 48. Above 32, a high-level queue of 193 or more lifts the limit as well.
s32 GraphDispatchLimit(u32 graphQueued, u32 highLevelQueued) {
  if (graphQueued <= 32) return 16;
  if (graphQueued <= 96 && highLevelQueued < 193) return 16 + s32(graphQueued - 32) / 2;
  return 0;
}

void SetPathFindingDisabled(bool disabled) { g_disabled = disabled; }
bool IsPathFindingDisabled() { return g_disabled; }
bool IsPathSystemStarted() { return Service().started; }
u32 GetQueuedHighLevelRequestCount() { return Service().highLevelCount; }
u32 GetQueuedGraphRequestCount() { return Service().graphCount; }

s32 RequestHighLevelPath(PathResultListener* listener, const vec3& start, const vec3& goal, HLGCostModifier* costs) {
  PathService& s = Service();
  // Checked before the provider is touched, so a refused caller gets it back unchanged.
  if (s.highLevelCount >= kMaxHighLevelRequests) return -1;
  if (costs != nullptr) costs->Reset();
  HighLevelRequest& r = s.highLevel[s.highLevelCount++];
  r = HighLevelRequest();
  r.listener = listener;
  r.id = NextId(s);
  r.start = start;
  r.goal = goal;
  if (g_disabled) {
    r.done = true;
    delete costs;
  } else {
    r.costs = costs;
  }
  return r.id;
}

// Shared end of both graph request kinds. A record filed as done has its modifier deleted at once,
// because no search will use it; the answer still waits its turn in the queue.
static s32 FileGraphRequest(PathResultListener* listener, u32 patch, u32 startNode, u32 goalNode, bool nodesFound,
                            const vec3& start, const vec3& goal, NavGraphCostModifier* modifier, s32 userData,
                            bool costOnly) {
  PathService& s = Service();
  if (s.graphCount >= kMaxGraphRequests) return -1;
  GraphRequest& r = s.graph[s.graphCount++];
  r.listener = listener;
  r.id = NextId(s);
  r.graph = patch;
  r.start = start;
  r.goal = goal;
  r.startNode = startNode;
  r.goalNode = goalNode;
  r.userData = userData;
  r.costOnly = costOnly;
  r.cancelled.store(0, std::memory_order_relaxed);
  r.path = nullptr;
  r.value = -1;
  r.found = false;
  r.nodesMissing = !nodesFound;
  r.done = g_disabled || !nodesFound;
  if (r.done) {
    delete modifier;
    r.modifier = nullptr;
  } else {
    r.modifier = modifier;
  }
  return r.id;
}

s32 RequestGraphPath(PathResultListener* listener, u32 patch, const vec3& start, const vec3& goal,
                     NavGraphCostModifier* modifier) {
  // Tested before the node lookups to save their work when the queue is full; FileGraphRequest
  // tests again for callers that come straight to it.
  if (Service().graphCount >= kMaxGraphRequests) return -1;
  Patch* found = FindPatchByHandle(patch);
  NavigationGraph* graph = found != nullptr ? found->GetGraph() : nullptr;
  u32 startNode = 0, goalNode = 0;
  // Both ends must lie on the graph. If the start has no node, the goal is not looked up.
  const bool nodes = graph != nullptr && graph->FindNode(start, &startNode) && graph->FindNode(goal, &goalNode);
  return FileGraphRequest(listener, patch, startNode, goalNode, nodes, start, goal, modifier, 0, false);
}

s32 RequestGraphCost(PathResultListener* listener, u32 patch, u32 startNode, u32 goalNode, const vec3& start,
                     const vec3& goal, NavGraphCostModifier* modifier, s32 userData) {
  // Passes the nodes as found without looking them up, so the caller must supply nodes of this
  // patch's graph.
  return FileGraphRequest(listener, patch, startNode, goalNode, true, start, goal, modifier, userData, true);
}

s32 CancelPathRequests(PathResultListener* listener) {
  PathService& s = Service();
  if (!s.started || g_disabled) return 0;
  s32 marked = 0;
  for (u32 i = 0; i < s.highLevelCount; ++i) {
    HighLevelRequest& r = s.highLevel[i];
    if (r.listener != listener || r.cancelled) continue;
    r.cancelled = true;
    ++marked;
    // The shared search is working for this record, so it is reset and let go; otherwise the next
    // pass would take it for a search to resume.
    if (s.inProgress == s32(i)) {
      if (HLGSearch* search = GetHighLevelSearch()) search->Reset();
      s.inProgress = -1;
    }
  }
  for (u32 i = 0; i < s.graphCount; ++i) {
    GraphRequest& r = s.graph[i];
    if (r.listener != listener || r.IsCancelled()) continue;
    // A worker may be running this request right now. It tests the flag only before starting, so a
    // running search goes on to its end and its result is dropped later.
    r.cancelled.store(1, std::memory_order_release);
    ++marked;
  }
  return marked;
}

void WaitForPathJobs() {
  PathService& s = Service();
  // Without a dispatcher the requests ran inline, so there is nothing to wait for.
  if (s.dispatcher == nullptr) return;
  while (s.dispatcher->TaskCount() > 0) s.dispatcher->Finish(true);
}

// Makes work done on the old graph run again. High-level records already done keep their result,
// and graph records keep their modifier for the second run. No job may be running, since this
// changes fields that workers write.
void RequeuePathRequests() {
  PathService& s = Service();
  if (s.inProgress >= 0) {
    if (HLGSearch* search = GetHighLevelSearch()) search->Reset();
    s.inProgress = -1;
  }
  for (u32 i = 0; i < s.highLevelCount; ++i) {
    HighLevelRequest& r = s.highLevel[i];
    if (r.costs != nullptr && !r.done) r.costs->Reset();
  }
  for (u32 i = 0; i < s.graphCount; ++i) {
    GraphRequest& r = s.graph[i];
    // Requests whose nodes were not found have no valid nodes to search between, so they stay
    // done.
    if (!r.done || r.IsCancelled() || r.nodesMissing) continue;
    delete r.path;
    r.path = nullptr;
    r.done = false;
    r.found = false;
    r.value = -1;
  }
}

// Advances the high-level queue in filing order, each record passing through sub-searches, waiting
// and the search itself. The pass ends at the first record that must wait, so a later one cannot
// take the shared search ahead of it.
void ProcessHighLevelRequests() {
  PathService& s = Service();
  CompactHighLevel(s, [](const HighLevelRequest& r, u32) { return r.cancelled; });
  const s32 initial = HighLevelStepBudget(s.highLevelCount);
  const bool unlimited = initial == 0;
  s32 budget = initial;
  bool startedThisTick = false;
  HLGSearch* search = GetHighLevelSearch();
  for (u32 i = 0; i < s.highLevelCount && (unlimited || budget > 0); ++i) {
    HighLevelRequest& r = s.highLevel[i];
    if (r.done || r.cancelled) continue;
    // A search left unfinished by the last tick goes on where it stopped, skipping the setup
    // below.
    const bool resume = s.inProgress == s32(i) && search != nullptr;
    s.inProgress = -1;
    if (!resume) {
      HLGCostModifier* costs = r.costs;
      if (costs == nullptr || search == nullptr) {
        // Nothing to plan with (no provider, or no search object between a
        // clear and the next rebuild): not found.
        r.done = true;
        continue;
      }
      if (!costs->HasStarted()) {
        // With more than 64 graph requests queued no further sub-searches begin; this record tries
        // again next tick.
        if (s.graphCount > 64) break;
        costs->BeginCostSubSearches(r.start, r.goal);
        startedThisTick = true;
        // Moving on lets several records begin their sub-searches in the same pass.
        continue;
      }
      // Once a record has begun its sub-searches in this pass, later ones may begin theirs but not
      // their search, which keeps the order.
      if (costs->IsPending() || startedThisTick) break;
      // The end patches may have gone while the sub-searches ran, so they are looked up again
      // before the search begins.
      if (FindPatchByHandle(costs->GetStartPatch()) == nullptr || FindPatchByHandle(costs->GetGoalPatch()) == nullptr ||
          !BeginHighLevelSearch(r.start, r.goal, search, costs)) {
        r.done = true;
        continue;
      }
    }
    if (search->GetState() == kAStarRunning) {
      s32 run = unlimited ? 0 : budget;
      search->Run(run);
      // Run leaves the unused steps in its argument, and the following records share them.
      if (!unlimited) budget = run;
    }
    if (search->GetState() != kAStarFinished) {
      s.inProgress = s32(i);
      break;
    }
    r.done = true;
    r.found = search->WasFound();
    if (r.found) {
      r.cost = search->GetPathCost();
      // The legs are built before the reset below, which frees the search for the next record.
      r.legs = BuildHighLevelPath(search);
    }
    search->Reset();
  }
}

void DispatchGraphRequests() {
  PathService& s = Service();
  // Must come first: compaction moves records and the task array is refilled, and running jobs use
  // both.
  WaitForPathJobs();
  CompactGraph(s, [](const GraphRequest& r) { return r.IsCancelled(); });
  s.taskCount = 0;
  const s32 limit = GraphDispatchLimit(s.graphCount, s.highLevelCount);
  s32 counted = 0;
  for (u32 i = 0; i < s.graphCount; ++i) {
    GraphRequest& r = s.graph[i];
    // Marked done here, so the request is answered as not found instead of blocking the queue.
    if (GraphGone(r)) {
      r.done = true;
      r.found = false;
      r.value = -1;
    } else if (!r.done && !r.IsCancelled()) {
      NavGraphTask* task = nullptr;
      // Searched from the newest task back, because older tasks for the same graph are already
      // full. Seven requests on one graph make a task of five and a task of two.
      for (u32 t = s.taskCount; t-- > 0;) {
        if (s.tasks[t].graph == r.graph) {
          task = &s.tasks[t];
          break;
        }
      }
      if (task == nullptr || task->count >= kRequestsPerNavGraphTask) {
        // Requests left without a task stay not done and are picked up by the next dispatch.
        if (s.taskCount >= kMaxNavGraphTasks) break;
        task = &s.tasks[s.taskCount++];
        task->graph = r.graph;
        task->count = 0;
      }
      task->indexes[task->count++] = i;
    }
    // Done records count too, so the limit covers a stretch at the front of the queue and not a
    // number of searches.
    ++counted;
    if (limit > 0 && counted >= limit) break;
  }
  if (s.taskCount == 0) return;
  if (s.dispatcher == nullptr) {
    for (u32 t = 0; t < s.taskCount; ++t)
      for (u32 k = 0; k < s.tasks[t].count; ++k) RunGraphRequest(s.graph[s.tasks[t].indexes[k]]);
    return;
  }
  // The tasks live in the static service, so they outlast this call while workers run them.
  s.dispatcher->AddTasks(s32(s.taskCount), &s.tasks[0], sizeof(NavGraphTask));
}

// Answers from the front and stops at the first unfinished request, even if later ones are done,
// to keep filing order. Answered records stay in place until the walk ends, so requests filed by a
// listener are appended behind them and the references stay valid.
void DeliverGraphResults() {
  PathService& s = Service();
  WaitForPathJobs();
  // Disabled: requests are kept as done and never answered.
  if (g_disabled) return;
  u32 walked = 0;
  for (; walked < s.graphCount; ++walked) {
    GraphRequest& r = s.graph[walked];
    if (!r.done && GraphGone(r)) {
      r.done = true;
      r.found = false;
      r.value = -1;
    }
    if (r.IsCancelled()) {
      delete r.path;
      r.path = nullptr;
      continue;
    }
    if (!r.done) break;
    GraphPathResult result;
    result.listener = r.listener;
    result.requestId = r.id;
    result.path = r.path;
    result.value = r.value;
    result.userData = r.userData;
    result.found = r.found;
    // Ownership has passed to the result; clearing it here keeps the compaction below from
    // deleting the listener's path.
    r.path = nullptr;
    // The listener may file (or cancel) requests while it hears this one.
    if (r.listener != nullptr) r.listener->OnGraphPathResult(result);
    else delete result.path;
  }
  const u32 end = walked;
  // The predicate does not get an index, so it counts its own calls: the first `end` records were
  // walked and go, along with any cancelled later ones.
  u32 index = 0;
  CompactGraph(s, [&index, end](const GraphRequest& r) {
    const bool remove = index++ < end || r.IsCancelled();
    return remove;
  });
}

// Works like DeliverGraphResults but needs no wait, since workers do not touch these records.
// Compaction shifts inProgress, so a search under way survives the removal of answered records.
void DeliverHighLevelResults() {
  PathService& s = Service();
  if (g_disabled) return;
  u32 walked = 0;
  for (; walked < s.highLevelCount; ++walked) {
    HighLevelRequest& r = s.highLevel[walked];
    if (r.cancelled) {
      FreeHighLevel(r);
      continue;
    }
    if (!r.done) break;
    HighLevelPathResult result;
    result.listener = r.listener;
    result.requestId = r.id;
    result.legs = r.legs;
    result.cost = r.found ? r.cost : -1;
    result.found = r.found;
    r.legs = nullptr;
    if (r.listener != nullptr) r.listener->OnHighLevelPathResult(result);
    else FreePathLegs(result.legs);
  }
  const u32 end = walked;
  CompactHighLevel(s, [end](const HighLevelRequest& r, u32 i) { return i < end || r.cancelled; });
}

// Obstructions and regions go first, so this tick's searches begin after those changes. While
// updates are suspended, high-level answers that are already done still go out.
void UpdatePathService() {
  PathService& s = Service();
  if (s.started && !g_disabled && !AreNavigationUpdatesSuspended()) {
    GetPathObstructionSet().Update();
    TakePendingPathRegions();
    ProcessHighLevelRequests();
    DispatchGraphRequests();
  }
  DeliverHighLevelResults();
}

void StartPathSystem(s32 workers) {
  PathService& s = Service();
  // A second start changes nothing; the worker count of the first stays in force.
  if (s.started) return;
  s.counter = 0;
  s.inProgress = -1;
  if (workers > 0) {
    s.pool = new ThreadPool(workers, &WorkerStarted, nullptr, nullptr, "Path", ThreadPool::kDefaultGroupCount,
                            Thread::kPriorityIdle);
    if (s.pool != nullptr) // Batches of one: every dispatch goes to the workers at once, all
    // its tasks in one submission.
    s.dispatcher = new TaskDispatcher(0, 0, 1, s.pool);
  }
  s.started = true;
}

// Drops whatever is still queued without answering its listeners. The search is reset before the
// cost providers it may be using are deleted.
void StopPathSystem() {
  PathService& s = Service();
  if (!s.started) return;
  WaitForPathJobs();
  if (HLGSearch* search = GetHighLevelSearch()) search->Reset();
  s.inProgress = -1;
  GetPathObstructionSet().Update();
  CompactHighLevel(s, [](const HighLevelRequest&, u32) { return true; });
  CompactGraph(s, [](const GraphRequest&) { return true; });
  s.taskCount = 0;
  s.counter = 0;
  s.started = false;
  // The dispatcher was built on the pool, so it goes first; the pooled searches are freed last,
  // when no worker is left to use them.
  delete s.dispatcher;
  s.dispatcher = nullptr;
  if (s.pool != nullptr) {
    s.pool->Shutdown();
    delete s.pool;
    s.pool = nullptr;
  }
  FreePooledTerrainSearches();
}
