// Placing, attaching and querying one TileNavData, and its region updates.
#include <cmath>

#include "nav/high_level_graph.h"
#include "nav/nav_mesh_graph.h"
#include "nav/patch.h"
#include "nav/path_queries.h"
#include "nav/terrain_cell_graph.h"
#include "nav/tile_nav_data.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// Indexed by (dx + 1) + 3 * (dz + 1): offset (1, 0) reads entry 5 and gives slot 2, and the centre
// (0, 0) gives -1.
constexpr s32 kTileSlotTable[9] = {7, 0, 1, 6, -1, 2, 5, 4, 3};
constexpr f32 kRegionPreferredClearance = 20.0f;

bool TileCellPassable(const u8* cells, u32 cell) { return (cells[cell] & kTerrainClassMask) < kTerrainBlocked; }

// A box keeps its lowest x and z in x and y, and its highest in z and w. Touching counts: a block
// at x = 0 overlaps a box that begins at x = 32.
bool BlockOverlaps(const TerrainPatch& patch, const vec4& box) {
  const vec3& at = patch.GetTerrainGraph()->GetOrigin();
  return at.x + 32.0f >= box.x && box.z >= at.x && at.z + 32.0f >= box.y && box.w >= at.z;
}

template <class Visit>
void ForEachPatch(TileNavData& tile, Visit visit) {
  for (u32 k = 0; k < tile.terrainPatchCount; ++k) visit(static_cast<Patch&>(tile.terrainPatches[k]));
  for (u32 i = 0; i < tile.navMeshPatchCount; ++i) visit(static_cast<Patch&>(tile.navMeshPatches[i]));
}

PhysicsWorld* RegionPhysicsWorld() {
  SimulationManager* manager = SimulationManager::Get();
  SimWorld* game = manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
  return game != nullptr ? game->GetPhysicsWorld() : nullptr;
}

// The set of patches a region update works on, kept in id order.
class RegionPatchSet {
public:
  bool Contains(const TerrainPatch* patch) const { return m_patches.Find(const_cast<TerrainPatch*>(patch)) >= 0; }
  // Sinks the new patch to its place by id: 5 added to 3, 7 gives 3, 5, 7. Duplicates are not
  // caught here, so callers ask Contains first.
  void Add(TerrainPatch* patch) {
    m_patches.PushBack(patch);
    for (u32 i = m_patches.Count() - 1; i > 0 && m_patches[i - 1]->GetId() > patch->GetId(); --i) {
      TerrainPatch* swap = m_patches[i - 1];
      m_patches[i - 1] = m_patches[i];
      m_patches[i] = swap;
    }
  }
  const Array<TerrainPatch*>& Patches() const { return m_patches; }

private:
  Array<TerrainPatch*> m_patches{kMEMTAG_HLG};
};

// One run [a, b] of the border between `first` and `second`. `near` and
// `far` give the facing cells of a row (or column).
template <class Near, class Far>
void LinkRun(TerrainPatch& first, TerrainPatch& second, bool alongX, u32 a, u32 b, Near near, Far far,
             const TerrainGraphCostModifier& modifier) {
  const TerrainGraph* firstGraph = first.GetTerrainGraph();
  const TerrainGraph* secondGraph = second.GetTerrainGraph();
  auto crossing = [&](u32 row) {
    s32 nearCost = 0, farCost = 0;
    modifier.GetNodeCost(firstGraph, near(row), &nearCost);
    modifier.GetNodeCost(secondGraph, far(row), &farCost);
    return f64(nearCost) + f64(farCost);
  };
  // The middle row is the first candidate, and another row replaces it only when cheaper by more
  // than 0.001. A run of even cost thus keeps its entrance in the middle: rows 4 to 11 give row 7.
  u32 best = a + (b - a) / 2;
  f64 bestCost = crossing(best);
  for (u32 row = a; row < b; ++row) {
    const f64 cost = crossing(row);
    if (cost < bestCost - 0.001) {
      best = row;
      bestCost = cost;
    }
  }
  auto middle = [&](u32 row) {
    vec3 p, q;
    firstGraph->GetNodePosition(&p, near(row));
    secondGraph->GetNodePosition(&q, far(row));
    return (p + q) * 0.5f;
  };
  // Both ends are moved half a unit outwards below, so that even a run of a single row, where
  // start and end coincide, gets a span one unit long.
  vec3 start = middle(a), end = middle(b);
  // Along the border: Z for neighbours along X, X for neighbours along Z.
  if (alongX) {
    start.z -= 0.5f;
    end.z += 0.5f;
  } else {
    start.x -= 0.5f;
    end.x += 0.5f;
  }
  auto add = [&](TerrainPatch& own, u32 cell, u32 side, const TerrainPatch& other) {
    EntranceNode* node = own.AddEntrance(cell);
    if (node == nullptr || node->index >= kEntranceStartIndex) return;
    // Each side subtracts its own tile's origin, as the two patches may lie in different tiles.
    const vec3& origin = own.GetTile()->worldOrigin;
    EntranceLink* link = own.GetTile()->FindLink(node->handle);
    if (link != nullptr) link->Init(*node, &own, side, other.GetId(), start - origin, end - origin);
  };
  // Sides are neighbour slots: 2 faces 6 along X, and 4 faces 0 along Z.
  add(first, near(best), alongX ? 2 : 4, second);
  add(second, far(best), alongX ? 6 : 0, first);
}

// Links two neighbouring patches along their shared border: west and east
// (alongX) or lower and upper.
void LinkAcross(TerrainPatch& first, TerrainPatch& second, bool alongX, const TerrainGraphCostModifier& modifier) {
  // The facing cells at border index i. For i = 2 they are 95 and 64 along X (columns 31 and 0),
  // or 994 and 2 along Z (rows 31 and 0).
  auto near = [alongX](u32 i) { return alongX ? i * 32 + 31 : 992 + i; };
  auto far = [alongX](u32 i) { return alongX ? i * 32 : i; };
  const u8* firstCells = first.GetTerrainGraph()->GetCells();
  const u8* secondCells = second.GetTerrainGraph()->GetCells();
  auto open = [&](u32 i) { return TileCellPassable(firstCells, near(i)) && TileCellPassable(secondCells, far(i)); };
  u32 row = 0;
  // A run starts at rows 0 to 30 only and may reach row 31.
  while (row < 31) {
    if (!open(row)) {
      ++row;
      continue;
    }
    u32 last = row;
    while (last + 1 <= 31 && open(last + 1)) ++last;
    // Each unbroken stretch becomes one run: open rows 3 to 7 and 10 to 12 give [3, 7] and [10,
    // 12].
    LinkRun(first, second, alongX, row, last, near, far, modifier);
    row = last + 1;
  }
}

}  // namespace

s32 TileNavData::NeighbourSlot(s32 dx, s32 dz) {
  if (dx < -1 || dx > 1 || dz < -1 || dz > 1) return -1;
  return kTileSlotTable[(dx + 1) + 3 * (dz + 1)];
}

// Works from each graph's local origin, so a tile can be placed again without offsets adding up.
// Link spans are stored relative to worldOrigin and need no change here.
void TileNavData::Place(const vec3& origin, s32 cellX, s32 cellZ) {
  worldOrigin = origin;
  cellOffsetX = cellX;
  cellOffsetZ = cellZ;
  for (u32 i = 0; i < navMeshPatchCount; ++i)
    navMeshGraphs[i].SetOrigin(navMeshGraphs[i].GetLocalOrigin() + origin);
  for (u32 k = 0; k < terrainPatchCount; ++k) {
    TerrainGraph& graph = terrainGraphs[k];
    graph.SetOrigin(graph.GetLocalOrigin() + origin);
    const TerrainPatch& patch = terrainPatches[k];
    // Block column 3 in a tile at cell 64 starts at cell 160. The sum is cut to 16 bits, so it
    // must lie within -32768 to 32767.
    graph.SetCellPosition(s16(32 * s32(patch.GetColumn()) + cellX), s16(32 * s32(patch.GetRow()) + cellZ));
  }
}

// The neighbour slots must be filled in before this call. The tile's own patches connect first,
// then those of each ready neighbour connect towards this tile. A neighbour that is not ready is
// skipped, as its own Attach makes its connections.
void TileNavData::Attach() {
  owner = HighLevelGraph::GetSearchHolder();
  LockTerrainShape();
  ForEachPatch(*this, [](Patch& patch) { patch.ConnectLinks(nullptr); });
  for (TileNavData* neighbour : neighbours) {
    if (neighbour == nullptr || !neighbour->IsReady()) continue;
    ForEachPatch(*neighbour, [this](Patch& patch) { patch.ConnectLinks(this); });
  }
}

void TileNavData::Detach() {
  for (s32 slot = 0; slot < 8; ++slot) {
    TileNavData* neighbour = neighbours[slot];
    if (neighbour == nullptr) continue;
    // Both ways: the neighbour's entrances stop leading here, and ours
    // stop leading into the neighbour.
    ForEachPatch(*neighbour, [this](Patch& patch) { patch.DisconnectLinks(this); });
    ForEachPatch(*this, [neighbour](Patch& patch) { patch.DisconnectLinks(neighbour); });
    // Cleared only when it names this tile, since the neighbour's slot may hold another one.
    TileNavData*& back = neighbour->neighbours[OppositeSlot(slot)];
    if (back == this) back = nullptr;
    neighbours[slot] = nullptr;
  }
  // Cleared last, so the tile counts as ready until its links are gone. Detach does not unlock the
  // terrain shape.
  owner = nullptr;
}

// Folds the position into the next tile and goes on from there. In a tile 4 blocks wide, bx = -1
// becomes 3 in the neighbour at -X, and bx = 5 becomes 1 in the one at +X. The size used is that
// of the tile being left, so neighbours are taken to have equal block counts. A position off both
// edges goes through the diagonal neighbour.
TerrainPatch* TileNavData::FindBlockPatch(s32 bx, s32 bz) const {
  const TileNavData* tile = this;
  while (tile != nullptr) {
    const s32 wide = s32(tile->blocksX), deep = s32(tile->blocksZ);
    if (bx >= 0 && bx < wide && bz >= 0 && bz < deep) return tile->blockGrid[bz * wide + bx];
    s32 dx = 0, dz = 0;
    if (bx < 0) {
      bx += wide;
      dx = -1;
    } else if (bx >= wide) {
      bx -= wide;
      dx = 1;
    }
    if (bz < 0) {
      bz += deep;
      dz = -1;
    } else if (bz >= deep) {
      bz -= deep;
      dz = 1;
    }
    // A tile without blocks folds nothing: stop rather than walk forever.
    if (wide == 0 || deep == 0) return nullptr;
    // At least one of dx and dz is non-zero here, because a position inside the tile has already
    // returned, so the slot is never -1.
    tile = tile->neighbours[NeighbourSlot(dx, dz)];
  }
  return nullptr;
}

TerrainPatch* TileNavData::PatchAtPoint(const vec3& point) const {
  const s64 tx = s64(WorldCellX(point.x)) - cellOffsetX;
  const s64 tz = s64(WorldCellZ(point.z)) - cellOffsetZ;
  // Negative offsets are refused before dividing: -5 / 32 is 0 in C++ and would land in block 0.
  if (tx < 0 || tz < 0 || blockGrid == nullptr) return nullptr;
  const s64 bx = tx / 32, bz = tz / 32;
  if (bx >= s64(blocksX) || bz >= s64(blocksZ)) return nullptr;
  return blockGrid[bz * blocksX + bx];
}

Patch* TileNavData::FindPatchAtCell(s32 cx, s32 cz, const vec3& point) const {
  const s64 tx = s64(cx) - cellOffsetX, tz = s64(cz) - cellOffsetZ;
  if (tx >= 0 && tz >= 0 && blockGrid != nullptr && tx / 32 < s64(blocksX) && tz / 32 < s64(blocksZ)) {
    TerrainPatch* terrain = blockGrid[(tz / 32) * blocksX + tx / 32];
    if (terrain != nullptr) {
      Patch* mesh = terrain->FindNavMeshPatchAt(point);
      return mesh != nullptr ? mesh : terrain;
    }
  }
  return FindNavMeshPatchAt(point);
}

// Takes the row cz before the column cx, the reverse of FindPatchAtCell. The patch is written even
// when the result is false.
bool TileNavData::LocateCell(s32 cz, s32 cx, const vec3& point, Patch** patch, u32* node) const {
  Patch* found = FindPatchAtCell(cx, cz, point);
  *patch = found;
  if (found == nullptr || found->GetGraph() == nullptr) return false;
  if (found->GetGraph()->IsNavMesh()) return found->GetGraph()->FindNode(point, node);
  const TerrainGraph* graph = static_cast<const TerrainGraph*>(found->GetGraph());
  const TerrainPatch* terrain = static_cast<const TerrainPatch*>(found);
  // A cell before the block wraps to a large unsigned number, so the single test against 32
  // catches both sides.
  const u32 dx = u32(s64(cx) - (s64(cellOffsetX) + 32 * s64(terrain->GetColumn())));
  const u32 dz = u32(s64(cz) - (s64(cellOffsetZ) + 32 * s64(terrain->GetRow())));
  (void)graph;
  if (dx >= 32 || dz >= 32) return false;
  *node = dz * 32 + dx;
  return true;
}

void TileNavData::CollectRegionPatches(Array<u32>& handles, const vec4* boxes, u32 count) const {
  if (keepShape || count == 0) return;
  // The hull of all boxes is a quick first test. It can also cover blocks that lie between the
  // boxes, so a hit is tested against the single boxes as well.
  vec4 all = boxes[0];
  for (u32 i = 1; i < count; ++i) {
    all.x = std::fmin(all.x, boxes[i].x);
    all.y = std::fmin(all.y, boxes[i].y);
    all.z = std::fmax(all.z, boxes[i].z);
    all.w = std::fmax(all.w, boxes[i].w);
  }
  for (u32 k = 0; k < terrainPatchCount; ++k) {
    const TerrainPatch& patch = terrainPatches[k];
    if (!BlockOverlaps(patch, all)) continue;
    for (u32 i = 0; i < count; ++i) {
      if (!BlockOverlaps(patch, boxes[i])) continue;
      if (handles.Find(patch.GetId()) < 0) handles.PushBack(patch.GetId());
      break;
    }
  }
}

void TileNavData::StampNavMeshBorders(const NavMeshPatch& patch) {
  const NavMeshGraph* graph = static_cast<const NavMeshGraph*>(patch.GetGraph());
  const vec3& at = graph->GetOrigin();
  auto stamp = [this](f32 x, f32 z) {
    const TerrainPatch* terrain = PatchAtPoint(vec3(x, 0, z));
    if (terrain == nullptr) return;
    const u32 column = u32(WorldCellX(x) - cellOffsetX) % 32, row = u32(WorldCellZ(z) - cellOffsetZ) % 32;
    u8& cell = terrain->GetTerrainGraph()->GetCells()[row * 32 + column];
    cell = u8((cell & kTerrainSlopeMask) | kTerrainHandOver | 29);
  };
  for (u32 t = 0; t < graph->GetNodeCount(); ++t) {
    const NavMeshTriangle& triangle = graph->GetTriangle(t);
    for (u32 j = 0; j < 3; ++j) {
      if (triangle.edges[j].exit != 1) continue;
      const vec3 start = graph->GetVertices()[triangle.vertices[j]] + at;
      const vec3 end = graph->GetVertices()[triangle.vertices[(j + 1) % 3]] + at;
      const vec3 d = end - start;
      const f32 length = d.Length();
      const f32 u = length < 0.00001f ? 1.0f : 1.0f / length;
      // Bounded: an edge of data never needs more than a tile's width of
      // samples, and a non-finite length stamps its start only.
      const f32 samples = std::isfinite(length) ? std::floor(length) * 10.0f + 1.0f : 1.0f;
      // An edge 3 units long takes 31 samples 0.1 apart. The limit is tested before the cast,
      // because converting a float beyond the range of u32 is undefined.
      const u32 n = samples < 1e6f ? u32(samples) : 1000000u;
      f32 x = start.x, z = start.z;
      for (u32 i = 0; i < n; ++i) {
        stamp(x, z);
        stamp(x + 0.5f * u * d.z, z + 0.5f * u * d.x);
        stamp(x - 0.5f * u * d.z, z - 0.5f * u * d.x);
        x += 0.1f * d.x * u;
        z += 0.1f * d.z * u;
      }
    }
  }
}

// Works in passes: cells, hand-over stamps, obstacles, clearance, entrances, then costs and links.
// The later passes also look at neighbouring patches, so each must finish for the whole set before
// the next begins; they cannot be merged into one loop per patch.
void TileNavData::UpdatePathRegions(const vec4* boxes, u32 count) {
  Array<u32> ids{kMEMTAG_HLG};
  CollectRegionPatches(ids, boxes, count);
  if (ids.IsEmpty()) return;
  Array<TerrainPatch*> mapped{kMEMTAG_HLG};
  for (u32 id : ids) {
    const u32 entry = NavHandleSlot(id);
    if (entry < blocksX * blocksZ && blockGrid[entry] != nullptr) mapped.PushBack(blockGrid[entry]);
  }
  const f32 water = GetWorldGrid().waterHeight;
  for (TerrainPatch* patch : mapped) patch->GetTerrainGraph()->BuildCells(water);

  // The stamps go on after BuildCells has made the cells anew, and before clearance is computed
  // from them. Offset (0, 0) has slot -1 and is passed over.
  for (s32 dx = -1; dx <= 1; ++dx) {
    for (s32 dz = -1; dz <= 1; ++dz) {
      const s32 slot = NeighbourSlot(dx, dz);
      const TileNavData* neighbour = slot >= 0 ? neighbours[slot] : nullptr;
      if (neighbour == nullptr) continue;
      for (u32 i = 0; i < neighbour->navMeshPatchCount; ++i) StampNavMeshBorders(neighbour->navMeshPatches[i]);
    }
  }

  PhysicsWorld* physics = RegionPhysicsWorld();
  RegionPatchSet set;
  for (TerrainPatch* patch : mapped) {
    if (set.Contains(patch)) continue;
    set.Add(patch);
    patch->GetTerrainGraph()->TestCellsAgainstPhysics(physics, terrainEntity);
  }
  // Adds the blocks around each changed one, across tile borders too; one changed block with all
  // its neighbours present gives a set of 9. The added patches keep their cells and have only
  // their clearance redone.
  for (TerrainPatch* patch : mapped) {
    TileNavData* tile = patch->GetTile();
    for (s32 dx = -1; dx <= 1; ++dx) {
      for (s32 dz = -1; dz <= 1; ++dz) {
        TerrainPatch* around =
            tile->FindBlockPatch(s32(patch->GetColumn()) + dx, s32(patch->GetRow()) + dz);
        if (around == nullptr || set.Contains(around)) continue;
        around->GetTerrainGraph()->ResetClearance();
        set.Add(around);
      }
    }
  }
  Array<const TerrainGraph*> filter{kMEMTAG_HLG};
  for (TerrainPatch* patch : set.Patches()) filter.PushBack(patch->GetTerrainGraph());
  for (TerrainPatch* patch : set.Patches()) patch->GetTerrainGraph()->ComputeClearance(&filter);

  const TerrainGraphCostModifier modifier(0.0f, kRegionPreferredClearance);
  // Looks only towards +X and +Z, so a border inside the set is handled once. Old entrances are
  // removed from both sides first, or they would stay next to the new ones. Borders to patches
  // outside the set are left alone.
  for (TerrainPatch* patch : set.Patches()) {
    TileNavData* tile = patch->GetTile();
    const s32 bx = s32(patch->GetColumn()), bz = s32(patch->GetRow());
    TerrainPatch* east = tile->FindBlockPatch(bx + 1, bz);
    if (east != nullptr && set.Contains(east)) {
      patch->RemoveEntrancesOnSide(2);
      east->RemoveEntrancesOnSide(6);
      LinkAcross(*patch, *east, true, modifier);
    }
    TerrainPatch* south = tile->FindBlockPatch(bx, bz + 1);
    if (south != nullptr && set.Contains(south)) {
      patch->RemoveEntrancesOnSide(4);
      south->RemoveEntrancesOnSide(0);
      LinkAcross(*patch, *south, false, modifier);
    }
  }
  // Waits until all borders are done, because linking one patch also changes the entrances of its
  // neighbour.
  for (TerrainPatch* patch : set.Patches()) {
    // Removing and adding entrances can shift the list, so each gets its position as index again;
    // the index is a u8 and holds 0 to 255.
    for (u32 i = 0; i < patch->GetEntrances().Count(); ++i)
      if (EntranceNode* node = patch->GetEntrance(i)) node->index = u8(i);
    patch->RefreshEntranceClearances();
    patch->ComputeCostTable();
    patch->ConnectLinks(nullptr);
  }
}
