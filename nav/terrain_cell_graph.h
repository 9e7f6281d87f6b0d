// TerrainGraph: the NavigationGraph of one terrain patch, 32 x 32 cells of
// one world unit on the tile's heightfield, each cell a node with four
// edges (0: row - 1, 1: column + 1, 2: row + 1, 3: column - 1). A cell is
// one byte: bits 0-4 its clearance class (0-29 the whole cells to the
// nearest blocked cell, 30 blocked by the rebuild, 31 stored as blocked),
// bits 5-6 its slope class, bit 7 the hand-over flag (no clearance needed,
// a direct path ends there successfully). Cells are numbered
// row * 32 + column, columns along +x and rows along +z.
//
// TerrainGraphCostModifier turns an agent's radius and preferred clearance
// into a minimum class and a cost per class.
//
// On load the tile rebuilds the bytes: BuildCells (slope and water),
// TestCellsAgainstPhysics (ray tests through the physics world, then
// RemoveIsolatedCells), ComputeClearance.
//
// Across the patch border (GetNeighbourPatch, GetCellAcrossBorder) a graph
// reaches the blocks of its tile and of the tile's neighbours through its
// patch; a graph without a patch knows only its own square.
//
// Idle searches of every terrain graph wait in one shared pool under one
// lock (nav/terrain_graph_search.h); AcquireSearch and ReleaseSearch may run
// on any thread at once.
//
// Ownership: the cell bytes belong to the tile; the heightfield shape is
// the tile's. Threads: bytes change only on the simulation thread while
// the tile loads. Failures: none beyond the answers below; without a
// heightfield heights are 0 and every cell is flat.
#pragma once

#include "core/containers/array.h"
#include "nav/navigation_graph.h"

class KWSampledHeightFieldShape;
class PhysicsWorld;
class TerrainGraph;

constexpr u32 kTerrainGraphSide = 32;
constexpr u32 kTerrainGraphCells = kTerrainGraphSide * kTerrainGraphSide;
constexpr u8 kTerrainClassMask = 0x1f;
constexpr u8 kTerrainSlopeMask = 0x60;
constexpr u8 kTerrainHandOver = 0x80;
// The class of a cell the rebuild blocked, and of one stored as blocked.
constexpr u32 kTerrainBlocked = 30;
constexpr u32 kTerrainStoredBlocked = 31;

class TerrainGraphCostModifier : public NavGraphCostModifier {
public:
  TerrainGraphCostModifier(f32 radius, f32 preferredClearance);

  bool GetNodeCost(const NavigationGraph* graph, u32 node, s32* cost) const override;
  bool GetEdgeCost(const NavigationGraph* graph, u32 node, u32 edge, s32* cost) const override;
  NavGraphCostModifier* Clone() const override;

  // The cost of a cell byte: slope cost + class cost; false below the
  // minimum class, otherwise whether the class is walkable.
  bool GetCellCost(u8 cell, s32* cost) const;
  u32 GetMinimumClass() const { return m_minimumClass; }
  u32 GetPreferredClass() const { return m_preferredClass; }
  s32 GetClassCost(u32 cls) const { return m_classCosts[cls & kTerrainClassMask]; }

  // Modifier allocations carry the "Title Misc" tag.
  static void* operator new(size_t size);
  static void operator delete(void* block);

private:
  u32 m_minimumClass;
  u32 m_preferredClass;
  f32 m_radius;
  f32 m_preferredClearance;
  s32 m_classCosts[32];
};

// The search template's modifier (radius 0, preferred clearance 8) and the
// patch-table one (radius 1, preferred clearance 8).
const TerrainGraphCostModifier& GetTerrainSearchModifier();
const TerrainGraphCostModifier& GetTerrainPatchTableModifier();

// The slope cost of slope classes 0 to 3.
s32 TerrainSlopeCost(u8 cell);

class TerrainGraph : public NavigationGraph {
public:
  // `localOrigin` is (column offset, 0, row offset) within the tile;
  // `cells` the patch's 1024 bytes.
  TerrainGraph(const vec3& localOrigin, u8* cells, u32 columnOffset, u32 rowOffset);

  // The world grid origin of the level's navigation cells.
  static void SetWorldGridOrigin(const vec3& origin);
  static const vec3& GetWorldGridOrigin();

  // Placement: the world origin of the patch corner and the corner's cell
  // in the level's navigation cell grid.
  void SetOrigin(const vec3& origin) { m_origin = origin; }
  void SetCellPosition(s16 cellX, s16 cellZ) {
    m_cellX = cellX;
    m_cellZ = cellZ;
  }
  const vec3& GetOrigin() const { return m_origin; }
  const vec3& GetLocalOrigin() const { return m_localOrigin; }
  // The tile's heightfield (until the tile hands it over itself).
  void SetHeightfield(const KWSampledHeightFieldShape* heightfield) { m_heightfield = heightfield; }
  const u8* GetCells() const { return m_cells; }
  u8* GetCells() { return m_cells; }

  u32 GetNodeCount() const override { return kTerrainGraphCells; }
  u32 GetEdgeCount(u32 node) const override;
  bool HasEdge(u32 node, u32 edge) const override;
  u32 GetNeighbour(u32 node, u32 edge) const override;
  s32 GetEdgeCost(u32 node, u32 edge) const override;
  s32 GetNodeCost(u32 node) const override;
  bool IsValidNode(u32 node) const override;
  bool IsNavMesh() const override { return false; }
  // A search from the pool all terrain graphs share (nav/terrain_graph_search.h),
  // pointed at this graph, or a new one; null when out of memory.
  NavGraphSearch* AcquireSearch() override;
  // Resets the search and returns it to the shared pool.
  void ReleaseSearch(NavGraphSearch* search) override;
  NavGraphCostModifier* CreateCostModifier(f32 radius, f32 preferredClearance) override;
  s32 GetClearanceAt(u32 node, const vec3& point) const override;
  bool GetWallDistance(f32 x, f32 y, f32 z, u32 node, s32* distance, vec2* toward) const override;
  u32 GetNodeAtXZ(f32 x, f32 z) const override;
  bool FindNodeAtXZ(f32 x, f32 z, u32* node) const override;
  u32 GetNodeAt(const vec3& point) const override;
  bool FindNode(const vec3& point, u32* node) const override;
  bool NodeContains(u32 node, const vec3& point) const override;
  vec3 GetNodePosition(vec3* out, u32 node) const override;
  vec3 ProjectToNode(vec3* out, u32 node, const vec3& point) const override;
  f32 GetHeightAt(u32 node, const vec3& point) const override;
  bool HasClearance(f32 x, f32 y, f32 z, f32 radius, u32 node) const override;
  bool TraceDirectPath(const vec3& start, const vec3& end, Entity* mover, s32* cost, vec3* stop) const override;
  u32 GetChecksum() const override;

  // Blocks a walkable cell without the hand-over flag (class 30).
  void BlockCell(u32 node);
  // One packed colour per cell inside the image (pitch in bytes): red for
  // blocked cells, blue for hand-over cells, grey by cost otherwise.
  void WriteCostImage(u32* pixels, u32 pitch, u32 width, u32 height) const;

  // The load-time rebuild.
  void BuildCells(f32 waterHeight);
  // Clearance classes from every blocked cell outward; with a filter, walks
  // enter only the neighbouring patches in it.
  void ComputeClearance(const Array<const TerrainGraph*>* filter = nullptr);
  void ResetClearance();
  void RemoveIsolatedCells();
  // Blocks the cells a body stands in or hangs low over (hits of
  // `ignored` do not count), then removes isolated cells.
  void TestCellsAgainstPhysics(PhysicsWorld* world, Entity* ignored);
  s32 CountWalkableCells();
  u32 CountWalkableNeighbours(u32 node) const;

  // The patch at (dx, dz) from this one and, for a column or row one step
  // outside the square, the neighbouring patch's graph and cell there.
  const TerrainGraph* GetNeighbourPatch(s32 dx, s32 dz) const;
  bool GetCellAcrossBorder(s32 column, s32 row, const TerrainGraph** graph, u32* node) const;

  // The slope class a heightfield normal's up component gives (4: too
  // steep, the cell is blocked).
  static u32 SlopeClassOf(f32 normalY);
  // The inside test of the physics rebuild over the heights of the upward
  // and downward ray hits (relative to the cell's ground point).
  static bool IsInsideBody(Array<f32>& upward, Array<f32>& downward);

private:
  static u32 ClassOf(u8 cell) { return cell & kTerrainClassMask; }
  static bool Walkable(u8 cell) { return ClassOf(cell) < kTerrainBlocked; }
  f32 CellHeight(u32 node) const;
  // The graph under a world point (this one when the point lies on it).
  const TerrainGraph* GraphAt(const vec3& point) const;
  void Walk(const TerrainGraph* graph, s32 column, s32 row, s32 blockedColumn, s32 blockedRow, u32 direction,
            const Array<const TerrainGraph*>* filter) const;

  const KWSampledHeightFieldShape* m_heightfield = nullptr;
  vec3 m_origin;
  vec3 m_localOrigin;
  s16 m_cellX = -1;
  s16 m_cellZ = -1;
  u8* m_cells;
  s32 m_walkableCount = -1;
  u32 m_columnOffset;
  u32 m_rowOffset;
};
