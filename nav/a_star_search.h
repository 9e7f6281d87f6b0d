// AStarSearch<Graph>: the one best-first search of the navigation code.
//
// The template owns the search records, the open list (a binary min-heap on
// f with stored heap indexes) and the visited map (one 16-bit entry per
// graph node: record index + 1, 0 for a node not reached). Each graph kind
// supplies, as explicit specialisations of the members below, how the
// start record is made (PushStart), how a popped record is expanded
// (Expand), the estimate added to g (Estimate, 0 unless specialised),
// what Begin prepares for it (BeginInstance, nothing unless specialised)
// and which visited-map entry a node owns (VisitedSlot, the node itself
// unless specialised; an entry past the map refuses the node).
// AStarTraits<Graph> names the context type the instance consults for
// costs and the instance's own data.
//
// Tie rules, which make every result repeatable: a record rises above
// parents of equal f, so among equal f the newest pushed or improved record
// is taken first; sifting down takes the left child on ties. The goal
// counts only when popped. Passing the maximum number of expansions
// finishes the search as not found, even when the goal was next.
//
// Costs are 32-bit fixed point (16384 a unit); sums are made in 64 bits
// and saturate at the 32-bit limits rather than wrap into "no way".
//
// Storage for the node budget is reserved at construction and never
// shrinks: nothing is allocated while a search runs. Every instance's node
// budget covers the nodes its graph can hand out, and the visited map holds
// at most 65,535 records.
//
// Ownership: the graph is borrowed; the default context is owned and
// deleted with the search. Threads: one thread at a time per search object;
// no locking inside. Failures: an unusable start or goal, an empty open
// list or too many expansions finish the search as not found; nothing is
// logged.
#pragma once

#include <cstring>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/types.h"

// One record per graph node reached.
struct AStarRecord {
  u32 node;
  AStarRecord* parent;
  s32 g;
  s32 f;
  // Position in the open list, -1 while not in it.
  s32 heapIndex;
};

// a + b in 64 bits, saturated to the 32-bit range.
inline s32 AStarAddCost(s64 a, s64 b) {
  const s64 sum = a + b;
  if (sum > 0x7fffffff) return 0x7fffffff;
  if (sum < -s64(0x80000000)) return s32(0x80000000u);
  return s32(sum);
}

constexpr s32 kAStarIdle = 0;
constexpr s32 kAStarRunning = 1;
constexpr s32 kAStarFinished = 2;

// Per graph kind: `Context`, the object consulted for costs, and
// `InstanceData`, what the instance keeps of its own.
template <class Graph>
struct AStarTraits;

template <class Graph>
class AStarSearch {
public:
  using Context = typename AStarTraits<Graph>::Context;
  using InstanceData = typename AStarTraits<Graph>::InstanceData;

  // `visitedEntries` is the size of the visited map (a node indexes it
  // directly); the budget must cover every node the graph hands out.
  AStarSearch(Graph* graph, Context* defaultContext, s32 maxExpansions, s32 nodeBudget, u32 visitedEntries);
  virtual ~AStarSearch();
  AStarSearch(const AStarSearch&) = delete;
  AStarSearch& operator=(const AStarSearch&) = delete;

  virtual s32 GetState() const;
  // Reset, Begin, then Run without limit while running; the found flag.
  virtual bool Search(u32 start, u32 goal, Context* context);
  virtual void Reset();
  // True when the start record was pushed.
  virtual bool Begin(u32 start, u32 goal, Context* context);
  // Expands up to `budget` records (0: no limit) and writes the rest of the
  // budget back; true once the search has finished. A search that is not
  // running is left as it is.
  virtual bool Run(s32& budget);
  // Start to goal, built on the first call after a found search and kept
  // until Reset; empty when not found.
  virtual const Array<AStarRecord*>& GetPath();
  virtual bool WasFound() const;
  virtual s32 GetPathCost() const;
  virtual s32 GetReservedWord() const;
  virtual void Finish(bool found);
  virtual bool PushStart();

  Graph* GetGraph() const { return m_graph; }
  void SetGraph(Graph* graph) { m_graph = graph; }
  Context* GetContext() const { return m_context; }
  Context* GetDefaultContext() const { return m_defaultContext; }
  u32 GetStart() const { return m_start; }
  u32 GetGoal() const { return m_goal; }
  s32 GetMaxExpansions() const { return m_maxExpansions; }
  s32 GetNodeBudget() const { return m_nodeBudget; }
  s32 GetExpansionCount() const { return m_expansions; }
  u32 GetRecordCount() const { return m_records.Count(); }
  // The record of a node in the current search, or null.
  const AStarRecord* FindRecord(u32 node) const {
    const u32 slot = VisitedSlot(node);
    return slot < m_visitedEntries && m_visited[slot] != 0 ? &m_records[m_visited[slot] - 1u] : nullptr;
  }

protected:
  // A new record for `node` (f = g + estimate), pushed on the open list;
  // null when the budget is spent (which a proper budget never allows).
  AStarRecord* CreateRecord(u32 node, AStarRecord* parent, s32 g);
  // The step to `node` from `record` at cost `step`: creates, improves or
  // leaves the node's record.
  void Relax(AStarRecord* record, u32 node, s64 step);
  void Push(AStarRecord* record);
  AStarRecord* Pop();
  void SiftUp(s32 index);
  void SiftDown(s32 index);
  // Pops one record; true when it was the goal.
  bool ExpandOne();

  // Takes over `entries` (a MemAlloc block of `count` 16-bit entries) as
  // the visited map, freeing the one it had.
  void AdoptVisitedMap(u16* entries, u32 count) {
    MemDelete(m_visited);
    m_visited = entries;
    m_visitedEntries = entries != nullptr ? count : 0;
  }

  // Per graph kind.
  u32 VisitedSlot(u32 node) const;
  void BeginInstance();
  void Expand(AStarRecord* record);
  s32 Estimate(u32 node) const;

  Graph* m_graph;
  Context* m_defaultContext;
  Context* m_context = nullptr;
  s32 m_maxExpansions;
  s32 m_nodeBudget;
  u32 m_start = 0;
  u32 m_goal = 0;
  Array<AStarRecord*> m_path{kMEMTAG_GraphSearch};
  AStarRecord* m_goalRecord = nullptr;
  s32 m_state = kAStarIdle;
  bool m_found = false;
  InstanceData m_instance{};
  u16* m_visited = nullptr;
  u32 m_visitedEntries;
  s32 m_reserved = 0;
  Array<AStarRecord> m_records{kMEMTAG_GraphSearch};
  Array<AStarRecord*> m_open{kMEMTAG_GraphSearch};
  s32 m_expansions = 0;
};

// --- Template body --------------------------------------------------------

template <class Graph>
AStarSearch<Graph>::AStarSearch(Graph* graph, Context* defaultContext, s32 maxExpansions, s32 nodeBudget,
                                u32 visitedEntries)
    : m_graph(graph),
      m_defaultContext(defaultContext),
      m_maxExpansions(maxExpansions),
      m_nodeBudget(nodeBudget < 0 ? 0 : (nodeBudget > 65535 ? 65535 : nodeBudget)),
      m_visitedEntries(visitedEntries) {
  const u32 budget = u32(m_nodeBudget);
  m_records.Reserve(budget);
  m_open.Reserve(budget);
  m_path.Reserve(budget);
  m_records.SetKeepCapacity(true);
  m_open.SetKeepCapacity(true);
  m_path.SetKeepCapacity(true);
  if (m_visitedEntries > 0) {
    m_visited = static_cast<u16*>(MemNew(size_t(m_visitedEntries) * sizeof(u16), kMEMTAG_GraphSearch));
    if (m_visited == nullptr) m_visitedEntries = 0;
  }
}

template <class Graph>
AStarSearch<Graph>::~AStarSearch() {
  if (m_state == kAStarRunning) Finish(false);
  m_path.Free();
  m_goalRecord = nullptr;
  MemDelete(m_visited);
  delete m_defaultContext;
  m_records.Free();
  m_open.Free();
}

template <class Graph>
s32 AStarSearch<Graph>::GetState() const {
  return m_state;
}

template <class Graph>
bool AStarSearch<Graph>::Search(u32 start, u32 goal, Context* context) {
  Reset();
  Begin(start, goal, context);
  if (m_state == kAStarRunning) {
    s32 unlimited = 0;
    Run(unlimited);
  }
  return m_found;
}

template <class Graph>
void AStarSearch<Graph>::Reset() {
  if (m_state == kAStarRunning) Finish(false);
  if (m_state == kAStarFinished) {
    m_path.SetCount(0);
    m_goalRecord = nullptr;
  }
  m_records.SetCount(0);
  m_open.SetCount(0);
  m_state = kAStarIdle;
  m_context = nullptr;
}

template <class Graph>
bool AStarSearch<Graph>::Begin(u32 start, u32 goal, Context* context) {
  if (m_state != kAStarIdle) Reset();
  m_start = start;
  m_goal = goal;
  m_state = kAStarRunning;
  m_found = false;
  m_context = context != nullptr ? context : m_defaultContext;
  BeginInstance();
  if (m_visitedEntries > 0) std::memset(m_visited, 0, size_t(m_visitedEntries) * sizeof(u16));
  m_records.SetCount(0);
  m_open.SetCount(0);
  m_expansions = 0;
  if (PushStart()) return true;
  Finish(false);
  return false;
}

template <class Graph>
bool AStarSearch<Graph>::Run(s32& budget) {
  if (m_state != kAStarRunning) return m_state == kAStarFinished;
  s32 n = budget;
  if (!m_open.IsEmpty()) {
    while (budget == 0 || n > 0) {
      ++m_expansions;
      --n;
      if (m_expansions > m_maxExpansions) {
        Finish(false);
        break;
      }
      if (ExpandOne()) break;
      if (m_open.IsEmpty()) break;
    }
    if (!m_open.IsEmpty()) {
      budget = n;
      return m_state == kAStarFinished;
    }
  }
  if (m_state != kAStarFinished) Finish(false);
  budget = n;
  return m_state == kAStarFinished;
}

template <class Graph>
const Array<AStarRecord*>& AStarSearch<Graph>::GetPath() {
  if (m_path.IsEmpty() && m_goalRecord != nullptr) {
    u32 length = 0;
    for (AStarRecord* r = m_goalRecord; r != nullptr; r = r->parent) ++length;
    m_path.SetCount(length);
    if (m_path.Count() == length) {
      u32 i = length;
      for (AStarRecord* r = m_goalRecord; r != nullptr; r = r->parent) m_path[--i] = r;
    }
  }
  return m_path;
}

template <class Graph>
bool AStarSearch<Graph>::WasFound() const {
  return m_found;
}

template <class Graph>
s32 AStarSearch<Graph>::GetPathCost() const {
  return m_goalRecord != nullptr ? m_goalRecord->g : 0;
}

template <class Graph>
s32 AStarSearch<Graph>::GetReservedWord() const {
  return m_reserved;
}

template <class Graph>
void AStarSearch<Graph>::Finish(bool found) {
  m_state = kAStarFinished;
  m_found = found;
}

template <class Graph>
AStarRecord* AStarSearch<Graph>::CreateRecord(u32 node, AStarRecord* parent, s32 g) {
  const u32 index = m_records.Count();
  // Records are addressed by pointer: they must never move, so a record
  // past the reserved budget (or past the visited map) is not made.
  const u32 slot = VisitedSlot(node);
  if (index >= m_records.Capacity() || index >= 65535u || slot >= m_visitedEntries) return nullptr;
  m_records.AddCount(1);
  AStarRecord* record = &m_records[index];
  record->node = node;
  record->parent = parent;
  record->g = g;
  record->f = AStarAddCost(g, Estimate(node));
  record->heapIndex = -1;
  m_visited[slot] = u16(index + 1);
  Push(record);
  return record;
}

template <class Graph>
void AStarSearch<Graph>::Relax(AStarRecord* record, u32 node, s64 step) {
  const s32 g = AStarAddCost(record->g, step);
  const u32 slot = VisitedSlot(node);
  if (slot >= m_visitedEntries) return;
  const u16 entry = m_visited[slot];
  if (entry == 0) {
    CreateRecord(node, record, g);
    return;
  }
  AStarRecord* known = &m_records[entry - 1u];
  if (g >= known->g) return;
  known->f = AStarAddCost(known->f, s64(g) - s64(known->g));
  known->g = g;
  known->parent = record;
  if (known->heapIndex < 0) {
    Push(known);
    return;
  }
  const s32 at = known->heapIndex;
  SiftUp(at);
  if (known->heapIndex == at) SiftDown(at);
}

template <class Graph>
void AStarSearch<Graph>::Push(AStarRecord* record) {
  const u32 index = m_open.Count();
  if (index >= m_open.Capacity()) return;
  record->heapIndex = s32(index);
  m_open.AddCount(1);
  m_open[index] = record;
  SiftUp(s32(index));
}

template <class Graph>
AStarRecord* AStarSearch<Graph>::Pop() {
  AStarRecord* top = m_open[0];
  top->heapIndex = -1;
  const u32 count = m_open.Count();
  if (count == 1) {
    m_open.SetCount(0);
    return top;
  }
  AStarRecord* last = m_open[count - 1];
  last->heapIndex = 0;
  m_open[0] = last;
  m_open.SetCount(count - 1);
  SiftDown(0);
  return top;
}

template <class Graph>
void AStarSearch<Graph>::SiftUp(s32 index) {
  AStarRecord** heap = m_open.Data();
  AStarRecord* moving = heap[index];
  while (index > 0) {
    const s32 parent = (index - 1) / 2;
    if (heap[parent]->f < moving->f) break;
    heap[index] = heap[parent];
    heap[index]->heapIndex = index;
    index = parent;
  }
  heap[index] = moving;
  moving->heapIndex = index;
}

template <class Graph>
void AStarSearch<Graph>::SiftDown(s32 index) {
  AStarRecord** heap = m_open.Data();
  const s32 count = s32(m_open.Count());
  AStarRecord* moving = heap[index];
  s32 child = 2 * index + 1;
  while (child < count) {
    if (child + 1 < count && heap[child + 1]->f < heap[child]->f) ++child;
    heap[index] = heap[child];
    heap[index]->heapIndex = index;
    index = child;
    child = 2 * child + 1;
  }
  heap[index] = moving;
  moving->heapIndex = index;
  SiftUp(index);
}

template <class Graph>
bool AStarSearch<Graph>::ExpandOne() {
  AStarRecord* record = Pop();
  if (record->node == m_goal) {
    m_goalRecord = record;
    Finish(true);
    return true;
  }
  Expand(record);
  return false;
}

template <class Graph>
u32 AStarSearch<Graph>::VisitedSlot(u32 node) const {
  return node;
}

template <class Graph>
void AStarSearch<Graph>::BeginInstance() {}

template <class Graph>
s32 AStarSearch<Graph>::Estimate(u32 node) const {
  (void)node;
  return 0;
}
