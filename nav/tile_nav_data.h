// TileNavData: the runtime navigation content of one path tile, as far as
// patches use it: the tile's identity and place, its neighbours, its
// terrain patches and their block grid, its nav-mesh patches, the pools of
// entrance nodes and links (one slot each per entrance, removed slots
// reused first) and the list of patches path obstructions overlay. Loading
// the tile's data, placing and attaching it build on this.
//
// The owner word doubles as the ready flag: a tile is ready for use while
// attached (non-null).
//
// Ownership: the tile owns patches, graphs and pools (the loader allocates
// and frees them). Threads: the simulation thread; path searches read it
// between changes. Failures: a slot that cannot be had is null.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "nav/patch.h"

class NavMeshPatch;
class TerrainPatch;
class NavMeshGraph;
class TerrainGraph;

struct TileNavData {
  // The high-level graph's search holder while attached; null otherwise.
  void* owner = nullptr;
  u32 uniqueId = 0;
  s32 cellOffsetX = -1;
  s32 cellOffsetZ = -1;
  s32 activeIndex = -1;
  vec3 worldOrigin;
  // By direction slot, clockwise from -Z (nav/terrain_graph.h).
  TileNavData* neighbours[8] = {};
  u32 blocksX = 0;
  u32 blocksZ = 0;
  u32 terrainPatchCount = 0;
  TerrainPatch* terrainPatches = nullptr;
  TerrainGraph* terrainGraphs = nullptr;
  // blocksX x blocksZ entries, bz x blocksX + bx; null for a block not stored.
  TerrainPatch** blockGrid = nullptr;
  u32 navMeshPatchCount = 0;
  NavMeshPatch* navMeshPatches = nullptr;
  NavMeshGraph* navMeshGraphs = nullptr;
  Array<EntranceNode> entrances{kMEMTAG_HLG};
  Array<EntranceLink> links{kMEMTAG_HLG};
  Array<u32> freeEntranceSlots{kMEMTAG_HLG};
  Array<Patch*> obstructedPatches{kMEMTAG_Container};

  bool IsReady() const { return owner != nullptr; }
  // The last free slot, else a new one at the end of both pools; the
  // record with its handle, or null when the pools cannot grow.
  EntranceNode* AllocateEntranceSlot(u32* handle);
  // The patch of a slot (block grid first, then nav meshes), or null.
  Patch* FindPatch(u32 slot) const;
  // This tile's entrance or link of a handle, or null when the handle
  // names another tile or a slot beyond the pools.
  EntranceNode* FindEntrance(u32 handle);
  EntranceLink* FindLink(u32 handle);
};
