// Patch: one walkable unit of a path tile, a terrain patch (32 x 32 cells)
// or a nav-mesh patch, owning its share of the high-level graph: entrance
// nodes on its borders, each with a link to its twin entrance on the
// other side of the portal, and the triangular table of travel costs
// between its entrances.
//
// Handles of patches and entrances are (tile unique id << 20) | slot, -1
// for none. A patch's slot counts the tile's terrain block grid first (row
// by row) and then its nav meshes in load order; an entrance's slot is its
// place in the tile's entrance pool, where its link takes the same slot.
//
// Cost table: for n entrances n(n+1)/2 signed entries; entrances a and b
// (by index byte) meet at max(max+1)/2 + min; the diagonal is the cost of
// stepping through the entrance's portal (0x8000 after ComputeCostTable);
// -1 is no path inside the patch.
//
// Binary forms (32-bit words through the stream's byte order): the patch
// record (id, entrance count, {slot, graph node} per entrance; a terrain
// patch adds its covering nav-mesh handles) and the link block (per
// entrance: side, far patch, portal start and end, owning patch id; then
// the cost table). Reading refuses (false) records whose slots, nodes,
// patches or table sizes do not fit the tile.
//
// Ownership: the tile owns patches, graphs and the entrance and link pools;
// a patch owns its cost tables and entrance list. Threads: changed on the
// simulation thread only, while no search reads the patch; ComputeCostTable
// takes a search from the graph's locked pool.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class EndianStream;
class NavMeshGraph;
class NavigationGraph;
class NavGraphCostModifier;
class Patch;
class PathObstruction;
class TerrainGraph;
struct PatchCostOverlay;
struct TileNavData;

constexpr u32 kNavNoHandle = 0xffffffffu;
// Index bytes of the high-level search's start and goal records.
constexpr u8 kEntranceStartIndex = 254;
constexpr u8 kEntranceGoalIndex = 255;
// The cost of stepping through a portal.
constexpr s32 kPortalCost = 0x8000;

inline u32 NavHandle(u32 tile, u32 slot) { return (tile << 20) | (slot & 0xfffff); }
inline u32 NavHandleTile(u32 handle) { return handle >> 20; }
inline u32 NavHandleSlot(u32 handle) { return handle & 0xfffff; }
// The resolved patch of a handle among the loaded tiles, or null.
Patch* FindPatchByHandle(u32 handle);
// The live entrance of a handle among the loaded tiles, or null.
struct EntranceNode;
EntranceNode* FindEntranceByHandle(u32 handle);

struct EntranceNode {
  Patch* patch = nullptr;
  u32 handle = kNavNoHandle;
  u32 twin = kNavNoHandle;
  s32 clearance = 0;
  u16 graphNode = 0;
  u8 index = 0;

  // The clearance at the entrance, shifted left by 14: a nav-mesh
  // triangle's stored clearance (truncated, clamped to 0..131071) or a
  // terrain cell's class (0 for blocked cells).
  void ComputeClearance();
};

struct EntranceLink {
  Patch* patch = nullptr;
  // 0, 2, 4 or 6: towards -Z, +X, +Z or -X.
  u32 side = 0;
  u32 farPatch = kNavNoHandle;
  // Relative to the origin of the owning patch's tile.
  vec3 portalStart;
  vec3 portalEnd;
  // Where the entrance lies on the portal, 0 at the start, 1 at the end.
  f32 along = 0;
  u32 entrance = kNavNoHandle;

  void Init(const EntranceNode& node, Patch* own, u32 sideCode, u32 farPatchHandle, const vec3& start,
            const vec3& end);
  // The link of the far patch (or of `patch` when it is not this link's
  // own) describing the same portal: its far patch is this link's patch
  // and both ends agree within an L1 distance of 0.001, start with start.
  static EntranceLink* FindTwin(const Patch* patch, const EntranceLink& link);
  // Sets this side's twin when the twin is found and its tile is ready.
  void Connect();
};

class Patch {
public:
  Patch(u32 id, TileNavData* tile, NavigationGraph* graph);
  virtual ~Patch();
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;

  // World box (xmin, zmin, xmax, zmax).
  virtual vec4 GetBounds() const = 0;
  // The node just beyond the portal's side at the point; -1 where none.
  virtual u32 FindBorderNode(const EntranceLink& link, const vec3& point) const = 0;
  // `writtenSlot` maps each entrance slot of the tile to the slot the
  // written tile gives it (the tile's writer leaves unclaimed slots out).
  virtual bool Write(EndianStream& stream, const Array<u32>& writtenSlot) const;
  virtual bool Read(EndianStream& stream);
  virtual bool WriteLinks(EndianStream& stream) const;
  virtual bool ReadLinks(EndianStream& stream);
  virtual void ComputeCostTable() = 0;
  virtual void DebugDraw() const {}

  EntranceNode* AddEntrance(u32 graphNode);
  // Connect for the entrances whose far patch lies in `tile` (all when null).
  void ConnectLinks(const TileNavData* tile);
  // Clears the twins' links back to the same selection.
  void DisconnectLinks(const TileNavData* tile);
  // Removes the entrances of one side, giving their slots back; the other
  // entrances keep their index bytes.
  void RemoveEntrancesOnSide(u32 side);
  void RefreshEntranceClearances();

  // Path obstructions (nav/path_obstruction.h): overlays of the entrance
  // pairs an obstruction comes near, and the segment test routes use.
  void AddObstruction(PathObstruction* obstruction);
  void RemoveObstruction(PathObstruction* obstruction);
  // On unloading: forgets every obstruction and overlay.
  void ClearObstructions();
  void ApplyOverlay(const PatchCostOverlay& overlay);
  // The active table from the base table and every overlay again.
  void RebuildOverlays();
  // 1 without an obstruction within 4 ahead of the segment {x, z, dx, dz};
  // -1 as soon as a hard one is, else 4 when a soft one is.
  s32 TestSegment(const vec4& segment) const;
  bool HasObstructions() const { return m_obstructions != nullptr && !m_obstructions->IsEmpty(); }
  u32 GetOverlayCount() const;

  u32 GetId() const { return m_id; }
  void SetId(u32 id) { m_id = id; }
  TileNavData* GetTile() const { return m_tile; }
  NavigationGraph* GetGraph() const { return m_graph; }
  const Array<u32>& GetEntrances() const { return m_entrances; }
  EntranceNode* GetEntrance(u32 position) const;
  EntranceLink* GetLink(u32 position) const;
  const s32* GetActiveCostTable() const { return m_activeTable; }
  const s32* GetBaseCostTable() const { return m_baseTable; }
  u32 GetCostTableCount() const { return m_tableCount; }
  // The active table's entry of two index bytes; -1 outside the table.
  s32 GetCost(u32 a, u32 b) const;
  static u32 CostIndex(u32 a, u32 b) { return a > b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

protected:
  // The table from searches with the given modifier (null: each search's
  // own default).
  void ComputeCostTableWith(const NavGraphCostModifier* modifier);
  void FreeCostTables();
  bool AllocateCostTable(u32 count);
  void FreeObstructionLists();

  u32 m_id;
  TileNavData* m_tile;
  NavigationGraph* m_graph;
  s32* m_activeTable = nullptr;
  s32* m_baseTable = nullptr;
  u32 m_tableCount = 0;
  InlineArray<u32, 6> m_entrances{kMEMTAG_HLG};
  Array<PathObstruction*>* m_obstructions = nullptr;
  Array<PatchCostOverlay>* m_overlays = nullptr;
};

class TerrainPatch : public Patch {
public:
  TerrainPatch(u32 id, TileNavData* tile, TerrainGraph* graph, u32 column, u32 row);

  vec4 GetBounds() const override;
  u32 FindBorderNode(const EntranceLink& link, const vec3& point) const override;
  bool Write(EndianStream& stream, const Array<u32>& writtenSlot) const override;
  bool Read(EndianStream& stream) override;
  // With the patch-table modifier: radius 1, preferred clearance 8.
  void ComputeCostTable() override;

  // Of the covering nav-mesh patches of loaded tiles, the one lying highest
  // at the point above the terrain less 1; null when none does.
  Patch* FindNavMeshPatchAt(const vec3& point) const;

  TerrainGraph* GetTerrainGraph() const;
  u32 GetColumn() const { return m_column; }
  u32 GetRow() const { return m_row; }
  Array<u32>& GetCoveringNavMeshes() { return m_covering; }

private:
  u32 m_column;
  u32 m_row;
  Array<u32> m_covering{kMEMTAG_HLG};
};

class NavMeshPatch : public Patch {
public:
  NavMeshPatch(u32 id, TileNavData* tile, NavMeshGraph* graph);

  vec4 GetBounds() const override;
  u32 FindBorderNode(const EntranceLink& link, const vec3& point) const override;
  // With each search's default modifier.
  void ComputeCostTable() override;
};
