// TileNavData: the runtime navigation content of one path tile: the
// tile's identity and place, its neighbours, its terrain patches (one per
// stored 32 x 32 block) and their block grid, its nav-mesh patches, the
// cell bytes of every stored block in one buffer, the pools of entrance
// nodes and links (one slot each per entrance, removed slots reused first)
// and the list of patches path obstructions overlay.
//
// The "pLLG" chunk of a path tile (ReadBlocks, WriteBlocks): B, then per
// block bx, bz and its 1024 cell bytes, then M and M nav-mesh records. The
// "pHLG" chunk (ReadHighLevel, WriteHighLevel): N, the entrance pool's
// size, then the patch record of every patch and then the link block of
// every patch, terrain patches first. Blocks, records and links are all
// written in block order, so a tile reads back whatever order its blocks
// were stored in; blocks without a passable cell are not written.
//
// The owner word doubles as the ready flag: a tile is ready for use while
// attached (non-null).
//
// Ownership: what ReadBlocks allocates (patches, graphs, grid, cells) the
// tile frees in ReleaseContents, which the path tile's manager calls; a
// tile assembled by hand keeps its own. Threads: loaded on the resource
// thread, then the simulation thread; path searches read it between
// changes. Failures: a slot that cannot be had is null; a chunk that does
// not fit the tile is refused (false, one ERROR line).
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "nav/patch.h"

class NavMeshPatch;
class TerrainPatch;
class NavMeshGraph;
class TerrainGraph;
class Entity;
class PathTileData;
struct CollisionShape;
struct Heightfield;

struct TileNavData {
  // The high-level graph's search holder while attached; null otherwise.
  void* owner = nullptr;
  u32 uniqueId = 0;
  s32 cellOffsetX = -1;
  s32 cellOffsetZ = -1;
  s32 activeIndex = -1;
  // Stored and carried; nothing in navigation reads it.
  vec3 tileVector;
  RsRef<CollisionShape> terrainShape;
  RsRef<Heightfield> heightfield;
  // The owning resource's reference (null for a tile not loaded by row).
  RsRef<PathTileData> ownRef;
  // The world-side terrain tile that registered this data, and its entity
  // (whose own bodies region updates do not count as obstacles).
  void* terrainTile = nullptr;
  Entity* terrainEntity = nullptr;
  // The terrain shape object once locked (LockTerrainShape).
  CollisionShape* lockedShape = nullptr;
  vec3 worldOrigin;
  // Set: region updates skip the tile and the locked shape stays locked.
  bool keepShape = false;
  // By direction slot, clockwise from -Z (nav/terrain_graph.h).
  TileNavData* neighbours[8] = {};
  u32 blocksX = 0;
  u32 blocksZ = 0;
  u32 sampleCountX = 0;
  u32 sampleCountZ = 0;
  u32 terrainPatchCount = 0;
  TerrainPatch* terrainPatches = nullptr;
  TerrainGraph* terrainGraphs = nullptr;
  // blocksX x blocksZ entries, bz x blocksX + bx; null for a block not stored.
  TerrainPatch** blockGrid = nullptr;
  u32 navMeshPatchCount = 0;
  NavMeshPatch* navMeshPatches = nullptr;
  NavMeshGraph* navMeshGraphs = nullptr;
  // terrainPatchCount x 1024 bytes, block after block.
  u8* blockCells = nullptr;
  u32 blockCellsSize = 0;
  Array<EntranceNode> entrances{kMEMTAG_HLG};
  Array<EntranceLink> links{kMEMTAG_HLG};
  Array<u32> freeEntranceSlots{kMEMTAG_HLG};
  Array<Patch*> obstructedPatches{kMEMTAG_Container};

  bool IsReady() const { return owner != nullptr; }
  bool HasGraphData() const { return terrainPatchCount + navMeshPatchCount > 0; }

  // The neighbour slot of an offset (dx, dz in -1..1), -1 for (0, 0);
  // slots run clockwise from -Z, and the opposite of s is (s + 4) mod 8.
  static s32 NeighbourSlot(s32 dx, s32 dz);
  static s32 OppositeSlot(s32 slot) { return (slot + 4) % 8; }

  // Placement: the world origin and the tile's first global cell; moves
  // every graph with it.
  void Place(const vec3& origin, s32 cellX, s32 cellZ);
  // Makes the tile searchable and connects its links both ways with the
  // attached neighbours; Detach undoes it and clears all eight slots.
  void Attach();
  void Detach();
  // The covering nav-mesh patch or the terrain patch at a global cell;
  // outside the block grid or in an empty block, the nav mesh over the
  // point among all active tiles.
  Patch* FindPatchAtCell(s32 cx, s32 cz, const vec3& point) const;
  // The patch and its graph's node at a global cell; false when none.
  bool LocateCell(s32 cz, s32 cx, const vec3& point, Patch** patch, u32* node) const;
  // The terrain patch of block (bx, bz) relative to this tile, walking
  // across neighbours; null where a neighbour or block is missing.
  TerrainPatch* FindBlockPatch(s32 bx, s32 bz) const;
  TerrainPatch* PatchAtPoint(const vec3& point) const;
  // Appends each terrain patch whose block overlaps any box, once; nothing
  // with the keep-shape flag or no boxes.
  void CollectRegionPatches(Array<u32>& handles, const vec4* boxes, u32 count) const;
  // Re-evaluates the cells and the entrances between blocks inside the
  // boxes.
  void UpdatePathRegions(const vec4* boxes, u32 count);
  // Marks the cells where the patch's mesh hands over to this tile's
  // ground (class 29 with the hand-over flag).
  void StampNavMeshBorders(const NavMeshPatch& patch);
  // The last free slot, else a new one at the end of both pools; the
  // record with its handle, or null when the pools cannot grow.
  EntranceNode* AllocateEntranceSlot(u32* handle);
  // The patch of a slot (block grid first, then nav meshes), or null.
  Patch* FindPatch(u32 slot) const;
  // This tile's entrance or link of a handle, or null when the handle
  // names another tile or a slot beyond the pools.
  EntranceNode* FindEntrance(u32 handle);
  EntranceLink* FindLink(u32 handle);

  bool ReadBlocks(EndianStream& stream);
  bool WriteBlocks(EndianStream& stream) const;
  bool ReadHighLevel(EndianStream& stream);
  bool WriteHighLevel(EndianStream& stream) const;
  // Frees what ReadBlocks allocated and unlocks the shape (unless kept).
  void ReleaseContents();
  // Locks the terrain shape once and binds it to the heightfield; nothing
  // when locked already or a reference is null.
  void LockTerrainShape();
  void UnlockTerrainShape();
};
