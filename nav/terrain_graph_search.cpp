/*
 * Runs A* searches inside one terrain patch by supplying the terrain-specific steps of the shared
 * search template, and lends search objects from a locked pool. A caller gets a search from
 * TerrainGraph::AcquireSearch, asks it for a path or a cost, and gives it back through
 * ReleaseSearch. Estimate depends on the goal and line data that BeginInstance stores in
 * m_instance, so both must agree on its scale. Terrain graphs share the pool, which is why a
 * reused search is pointed at the asking graph before it is handed out.
 */
#include "nav/terrain_graph_search.h"

#include "core/math/scalar.h"
#include "core/memory/memory.h"
#include "platform/sync.h"

namespace {

constexpr s32 kTerrainLineCap = 131072;

s64 TerrainAbs(s64 v) { return v < 0 ? -v : v; }

// The one pool of idle terrain searches that every terrain graph shares.
struct TerrainSearchPool {
  plat::CriticalSection lock;
  Array<TerrainGraphSearch*> searches{kMEMTAG_TitleMisc};

  TerrainSearchPool() { plat::InitializeCriticalSection(&lock, 0); }
  ~TerrainSearchPool() {
    FreeSearches();
    plat::DeleteCriticalSection(&lock);
  }
  // Takes no lock: FreePooledTerrainSearches calls it with the lock held, the destructor without.
  void FreeSearches() {
    for (TerrainGraphSearch* search : searches) delete search;
    searches.Free();
  }
};

TerrainSearchPool& GetTerrainSearchPool() {
  static TerrainSearchPool pool;
  return pool;
}

}  // namespace

// --- Template instance ------------------------------------------------------

template <>
void AStarSearch<TerrainGraph>::BeginInstance() {
  TerrainSearchEstimate& e = m_instance;
  // A cell beyond the patch counts as cell 0 here, which keeps the numbers in range; PushStart
  // refuses such a search.
  const u32 start = m_start < kTerrainGraphCells ? m_start : 0;
  const u32 goal = m_goal < kTerrainGraphCells ? m_goal : 0;
  e.goalColumn = s32(goal % kTerrainGraphSide);
  e.goalRow = s32(goal / kTerrainGraphSide);
  e.dy = s64(e.goalRow) - s64(start / kTerrainGraphSide);
  e.dx = s64(start % kTerrainGraphSide) - s64(e.goalColumn);
  // Distinct cells are at least one apart, so length is never 0; equal cells leave dx and dy at 0
  // and the line term with them. Start (0, 0) and goal (4, 0) give dx = -4 and length 4, so dx
  // becomes -4 * 131072 / 16 = -32768.
  if (start != goal) {
    const s64 length = s64(Math::IntSqrt(u32(e.dx * e.dx + e.dy * e.dy)));
    e.dy = e.dy * kTerrainLineCap / (4 * length);
    e.dx = e.dx * kTerrainLineCap / (4 * length);
  }
}

template <>
s32 AStarSearch<TerrainGraph>::Estimate(u32 node) const {
  const TerrainSearchEstimate& e = m_instance;
  const s64 column = s64(node % kTerrainGraphSide) - e.goalColumn;
  const s64 row = s64(node / kTerrainGraphSide) - e.goalRow;
  // A cross product with the scaled direction, so it measures distance from the line, not distance
  // to the goal. For the line from (0, 0) to (4, 0), a cell one row off gives 32768 and one four
  // rows off reaches the cap.
  s64 line = TerrainAbs(e.dx * row + e.dy * column);
  if (line > kTerrainLineCap) line = kTerrainLineCap;
  return AStarAddCost((TerrainAbs(row) + TerrainAbs(column)) * kNavCostUnit, line);
}

template <>
bool AStarSearch<TerrainGraph>::PushStart() {
  if (m_start >= kTerrainGraphCells || m_goal >= kTerrainGraphCells || m_context == nullptr) return false;
  const u8* cells = m_graph->GetCells();
  s32 g = 0, goalCost = 0;
  if (!m_context->GetCellCost(cells[m_start], &g)) return false;
  // The goal's cost is asked for just to refuse a goal that cannot be entered; the value itself is
  // not used.
  if (!m_context->GetNodeCost(m_graph, m_goal, &goalCost)) return false;
  return CreateRecord(m_start, nullptr, g) != nullptr;
}

template <>
void AStarSearch<TerrainGraph>::Expand(AStarRecord* record) {
  static constexpr s32 kOffsets[4] = {-32, 1, 32, -1};
  const TerrainGraphCostModifier& modifier = *m_context;
  const u8* cells = m_graph->GetCells();
  const u32 a = record->node;
  const u32 column = a % kTerrainGraphSide, row = a / kTerrainGraphSide;
  // Same order as kOffsets. Without these tests cell 31 plus 1 would give cell 32, which is column
  // 0 of the next row, and cell 0 minus 32 would wrap to a huge index.
  const bool allowed[4] = {row > 0, column < kTerrainGraphSide - 1, row < kTerrainGraphSide - 1, column > 0};
  for (u32 i = 0; i < 4; ++i) {
    if (!allowed[i]) continue;
    const u32 b = u32(s32(a) + kOffsets[i]);
    s32 cost = 0;
    if (!modifier.GetCellCost(cells[b], &cost)) continue;
    Relax(record, b, s64(kNavCostUnit) + cost);
  }
}

template class AStarSearch<TerrainGraph>;

// --- Search -----------------------------------------------------------------

TerrainGraphSearch::TerrainGraphSearch(TerrainGraphCostModifier* modifier, TerrainGraph* graph)
    : NavGraphSearchOf(graph, modifier, kMaxExpansions, kNodeBudget, kTerrainGraphCells) {}

// Because this is noexcept, a null result makes the new expression skip the constructor and yield
// null, which AcquireSearch relies on.
void* TerrainGraphSearch::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void TerrainGraphSearch::operator delete(void* block) { MemDelete(block); }

void TerrainGraphSearch::BeginPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                                   const NavGraphCostModifier* modifier) {
  m_startPosition = startPosition;
  m_goalPosition = goalPosition;
  // A terrain graph makes terrain modifiers; no other kind is passed here.
  m_search.Begin(start, goal, static_cast<const TerrainGraphCostModifier*>(modifier));
}

GraphPath* TerrainGraphSearch::FindPath(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                                        const NavGraphCostModifier* modifier) {
  m_startPosition = startPosition;
  m_goalPosition = goalPosition;
  m_search.Search(start, goal, static_cast<const TerrainGraphCostModifier*>(modifier));
  return BuildPath();
}

bool TerrainGraphSearch::FindPathCost(u32 start, u32 goal, const vec3& startPosition, const vec3& goalPosition,
                                      const NavGraphCostModifier* modifier, s32* cost) {
  const TerrainGraphCostModifier* terrain = static_cast<const TerrainGraphCostModifier*>(modifier);
  const TerrainGraphCostModifier* used = terrain != nullptr ? terrain : m_search.GetDefaultContext();
  vec3 from = startPosition, to = goalPosition;
  if (used != nullptr && start < kTerrainGraphCells && goal < kTerrainGraphCells) {
    // Search from the cheaper end: the cost of a pair is then the same
    // whichever end asks.
    const u8* cells = m_search.GetGraph()->GetCells();
    s32 startCost = 0, goalCost = 0;
    if (used->GetCellCost(cells[start], &startCost) && used->GetNodeCost(m_search.GetGraph(), goal, &goalCost) &&
        startCost < goalCost) {
      // With a cost of 10 at the start and 50 at the goal, the search runs from the cell of cost
      // 50. The positions swap too, so that each stays with its cell.
      const u32 node = start;
      start = goal;
      goal = node;
      from = goalPosition;
      to = startPosition;
    }
  }
  m_startPosition = from;
  m_goalPosition = to;
  const bool found = m_search.Search(start, goal, terrain);
  if (found) *cost = m_search.GetPathCost();
  return found;
}

// --- Shared pool ------------------------------------------------------------

NavGraphSearch* TerrainGraph::AcquireSearch() {
  TerrainSearchPool& pool = GetTerrainSearchPool();
  {
    plat::CriticalSectionLock lock(&pool.lock);
    if (!pool.searches.IsEmpty()) {
      TerrainGraphSearch* search = pool.searches.Back();
      pool.searches.PopBack();
      // Released searches were reset on their way into the pool.
      search->SetGraph(this);
      return search;
    }
  }
  TerrainGraphCostModifier* modifier = static_cast<TerrainGraphCostModifier*>(GetTerrainSearchModifier().Clone());
  TerrainGraphSearch* search = modifier != nullptr ? new TerrainGraphSearch(modifier, this) : nullptr;
  // The constructor never ran, so the modifier still belongs to this function; deleting null is
  // harmless when the clone failed.
  if (search == nullptr) delete modifier;
  return search;
}

// Takes only a terrain search, and each loan must be given back once: a second release would put
// the search in the pool twice and lend it to two callers.
void TerrainGraph::ReleaseSearch(NavGraphSearch* search) {
  if (search == nullptr) return;
  TerrainSearchPool& pool = GetTerrainSearchPool();
  plat::CriticalSectionLock lock(&pool.lock);
  search->Reset();
  pool.searches.PushBack(static_cast<TerrainGraphSearch*>(search));
}

u32 GetPooledTerrainSearchCount() {
  TerrainSearchPool& pool = GetTerrainSearchPool();
  plat::CriticalSectionLock lock(&pool.lock);
  return pool.searches.Count();
}

void FreePooledTerrainSearches() {
  TerrainSearchPool& pool = GetTerrainSearchPool();
  plat::CriticalSectionLock lock(&pool.lock);
  pool.FreeSearches();
}
