/*
 * Loads, stores and frees the navigation content of one path tile, and hands out and resolves
 * slots in its entrance pools. ReadBlocks comes first and builds the patches and the block grid;
 * ReadHighLevel then reads entrances and links for the patches already there. WriteBlocks and
 * WriteHighLevel leave out the same blocks and keep the same order, since the second chunk is
 * matched to the patches by position alone. The patch counts grow as patches are built, so
 * ReleaseContents can clean up after a read that stopped halfway.
 */
#include "nav/tile_nav_data.h"

#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "nav/nav_mesh_graph.h"
#include "nav/patch.h"
#include "nav/terrain_cell_graph.h"
#include "object/stream/endian_stream.h"
#include "resource/instances/rs_load_report.h"

EntranceNode* TileNavData::AllocateEntranceSlot(u32* handle) {
  u32 slot = 0;
  if (!freeEntranceSlots.IsEmpty()) {
    slot = freeEntranceSlots.Back();
    freeEntranceSlots.PopBack();
  } else {
    slot = entrances.Count();
    // A handle has 20 bits for the slot, so 0xfffff is the last one.
    if (slot > 0xfffff) return nullptr;
    entrances.PushBack(EntranceNode());
    // A failed growth shows as an unchanged count. When the link cannot be added the entrance is
    // taken back, so that both pools keep the same length and one slot number serves both. The
    // handle stays unwritten on failure.
    if (entrances.Count() == slot) return nullptr;
    links.PushBack(EntranceLink());
    if (links.Count() == slot) {
      entrances.PopBack();
      return nullptr;
    }
  }
  *handle = NavHandle(uniqueId, slot);
  return &entrances[slot];
}

// With a 4 x 4 grid, slots 0 to 15 are grid entries and slot 16 is the first nav mesh.
Patch* TileNavData::FindPatch(u32 slot) const {
  const u64 blocks = u64(blocksX) * blocksZ;
  if (slot < blocks) return blockGrid != nullptr ? static_cast<Patch*>(blockGrid[slot]) : nullptr;
  const u64 mesh = slot - blocks;
  return mesh < navMeshPatchCount ? static_cast<Patch*>(&navMeshPatches[mesh]) : nullptr;
}

EntranceNode* TileNavData::FindEntrance(u32 handle) {
  if (handle == kNavNoHandle || NavHandleTile(handle) != uniqueId) return nullptr;
  const u32 slot = NavHandleSlot(handle);
  return slot < entrances.Count() ? &entrances[slot] : nullptr;
}

EntranceLink* TileNavData::FindLink(u32 handle) {
  if (handle == kNavNoHandle || NavHandleTile(handle) != uniqueId) return nullptr;
  const u32 slot = NavHandleSlot(handle);
  return slot < links.Count() ? &links[slot] : nullptr;
}

// --- The tile's chunks ------------------------------------------------------

namespace {

constexpr u32 kBlockRecordBytes = 8 + kTerrainGraphCells;

// The reason goes into the one warning that names the tile's resource.
bool TileFault(const char* fault) {
  Rs_NoteLoadFault("%s", fault);
  return false;
}

// Both writers must use this same test, or the block records and the patch records would no longer
// pair up on loading.
bool TileBlockHasPassableCell(const u8* cells) {
  for (u32 i = 0; i < kTerrainGraphCells; ++i)
    if ((cells[i] & kTerrainClassMask) < kTerrainBlocked) return true;
  return false;
}

// A patch's handle keeps 20 bits for its slot (block grid entries first,
// then the nav meshes): a tile never holds more.
constexpr u64 kTileSlots = u64(1) << 20;

// Gives raw memory in which the caller constructs the elements. The result is null for a count of
// 0, for one above 2^30, and when memory runs out.
template <class T>
T* TileAllocate(u64 count, u32 tag) {
  if (count == 0 || count > kTileSlots * kTerrainGraphCells) return nullptr;
  void* block = MemNew(size_t(count) * sizeof(T), tag);
  if (block == nullptr) CallOutOfMemoryHandler();
  return static_cast<T*>(block);
}

}  // namespace

// The tile must hold no content yet, as the pointers are overwritten, and its id, origin and block
// counts must be set. After a false return the part already built stays in place for
// ReleaseContents.
bool TileNavData::ReadBlocks(EndianStream& in) {
  u32 count = 0;
  if (in.ReadU32(count) != 1) return TileFault("the block count is cut short");
  const u64 gridSize = u64(blocksX) * blocksZ;
  // The sample counts come from the header: a grid beyond the handles'
  // reach is refused before anything is allocated for it.
  if (gridSize > kTileSlots) return TileFault("the block grid is larger than a tile holds");
  if (count > gridSize) return TileFault("more blocks than the block grid holds");
  // Checked before allocating, so that a damaged count cannot ask for memory the stream does not
  // back: 10 blocks need 10 * 1032 bytes.
  if (!NavStreamHolds(in, count, kBlockRecordBytes)) return TileFault("the blocks do not fit the bytes left");

  if (gridSize > 0) {
    blockGrid = TileAllocate<TerrainPatch*>(gridSize, kMEMTAG_HLG);
    if (blockGrid == nullptr) return false;
    // Null marks a block that is not stored, and the test for a repeated block depends on it.
    for (u64 i = 0; i < gridSize; ++i) blockGrid[i] = nullptr;
  }
  if (count > 0) {
    blockCells = TileAllocate<u8>(u64(count) * kTerrainGraphCells, kMEMTAG_TerrainGraph);
    terrainPatches = TileAllocate<TerrainPatch>(count, kMEMTAG_HLG);
    terrainGraphs = TileAllocate<TerrainGraph>(count, kMEMTAG_TerrainGraph);
    if (blockCells == nullptr || terrainPatches == nullptr || terrainGraphs == nullptr) return false;
    blockCellsSize = count * kTerrainGraphCells;
  }
  for (u32 k = 0; k < count; ++k) {
    u32 bx = 0, bz = 0;
    if (in.ReadU32(bx) != 1 || in.ReadU32(bz) != 1) return TileFault("a block record is cut short");
    if (bx >= blocksX || bz >= blocksZ) return TileFault("a block lies outside the block grid");
    // With blocksX = 4, block (1, 2) has entry 9. The entry is also the slot in the patch's
    // handle, which FindPatch turns back into the patch.
    const u64 entry = u64(bz) * blocksX + bx;
    if (blockGrid[entry] != nullptr) return TileFault("a block is stored twice");
    u8* cells = blockCells + size_t(k) * kTerrainGraphCells;
    const vec3 local(f32(32 * bx), 0.0f, f32(32 * bz));
    TerrainGraph* graph = ::new (&terrainGraphs[k]) TerrainGraph(local, cells, bx << 5, bz << 5);
    TerrainPatch* patch = ::new (&terrainPatches[k]) TerrainPatch(NavHandle(uniqueId, u32(entry)), this, graph, bx, bz);
    // Raised as soon as both objects exist and before the cells are read, so that a short read
    // still gets this pair destroyed.
    terrainPatchCount = k + 1;
    graph->SetOrigin(local + worldOrigin);
    graph->SetCellPosition(-1, -1);
    graph->SetPatch(patch);
    blockGrid[entry] = patch;
    if (in.Transfer(cells, kTerrainGraphCells) != kTerrainGraphCells) return TileFault("a block's cells are cut short");
  }

  u32 meshes = 0;
  if (in.ReadU32(meshes) != 1) return TileFault("the nav-mesh count is cut short");
  if (!NavStreamHolds(in, meshes, 4)) return TileFault("the nav meshes do not fit the bytes left");
  // Grid entries and nav meshes share the 20-bit slots, empty grid entries included.
  if (gridSize + meshes > kTileSlots) return TileFault("more nav meshes than a tile holds");
  if (meshes > 0) {
    navMeshPatches = TileAllocate<NavMeshPatch>(meshes, kMEMTAG_HLG);
    navMeshGraphs = TileAllocate<NavMeshGraph>(meshes, kMEMTAG_TerrainGraph);
    if (navMeshPatches == nullptr || navMeshGraphs == nullptr) return false;
  }
  for (u32 i = 0; i < meshes; ++i) {
    NavMeshGraph* graph = ::new (&navMeshGraphs[i]) NavMeshGraph();
    NavMeshPatch* patch = ::new (&navMeshPatches[i]) NavMeshPatch(i, this, graph);
    navMeshPatchCount = i + 1;
    // The record replaces the origin: place the graph after reading it.
    if (!graph->Read(in)) return false;
    graph->SetOrigin(graph->GetLocalOrigin() + worldOrigin);
    graph->SetPatch(patch);
  }
  return true;
}

bool TileNavData::WriteBlocks(EndianStream& out) const {
  u32 stored = 0;
  for (u32 k = 0; k < terrainPatchCount; ++k)
    if (TileBlockHasPassableCell(terrainGraphs[k].GetCells())) ++stored;
  bool ok = out.WriteU32(stored) == 1;
  // Walks the grid and not the patch array, which may be in another order. The count written above
  // still holds, because each patch has exactly one grid entry.
  for (u32 bz = 0; ok && bz < blocksZ; ++bz) {
    for (u32 bx = 0; ok && bx < blocksX; ++bx) {
      const TerrainPatch* patch = blockGrid[bz * blocksX + bx];
      if (patch == nullptr || !TileBlockHasPassableCell(patch->GetTerrainGraph()->GetCells())) continue;
      ok = out.WriteU32(bx) == 1 && out.WriteU32(bz) == 1 &&
           out.Transfer(const_cast<u8*>(patch->GetTerrainGraph()->GetCells()), kTerrainGraphCells) ==
               kTerrainGraphCells;
    }
  }
  ok = ok && out.WriteU32(navMeshPatchCount) == 1;
  for (u32 i = 0; ok && i < navMeshPatchCount; ++i) ok = navMeshGraphs[i].Write(out);
  return ok;
}

bool TileNavData::ReadHighLevel(EndianStream& in) {
  u32 count = 0;
  if (in.ReadU32(count) != 1) return TileFault("the entrance count is cut short");
  if (count > 0x100000 || !NavStreamHolds(in, count, 4)) return TileFault("the entrances do not fit the bytes left");
  entrances.SetCount(count);
  links.SetCount(count);
  if (entrances.Count() != count || links.Count() != count) return false;
  // Patches are read in array order, which matches the stored order because WriteBlocks wrote the
  // blocks in grid order.
  for (u32 k = 0; k < terrainPatchCount; ++k)
    if (!terrainPatches[k].Read(in)) return TileFault("a terrain patch record does not fit the tile");
  for (u32 i = 0; i < navMeshPatchCount; ++i)
    if (!navMeshPatches[i].Read(in)) return TileFault("a nav-mesh patch record does not fit the tile");
  auto readLinks = [&](Patch& patch) {
    if (!patch.ReadLinks(in)) return false;
    // The patch's entrances were read in the loops above. Three of them ask for 3 * 4 / 2 = 6
    // table entries, and a table of another size is refused.
    const u32 n = patch.GetEntrances().Count();
    return patch.GetCostTableCount() == n * (n + 1) / 2;
  };
  for (u32 k = 0; k < terrainPatchCount; ++k)
    if (!readLinks(terrainPatches[k])) return TileFault("a terrain patch's links do not fit the tile");
  for (u32 i = 0; i < navMeshPatchCount; ++i)
    if (!readLinks(navMeshPatches[i])) return TileFault("a nav-mesh patch's links do not fit the tile");
  return true;
}

bool TileNavData::WriteHighLevel(EndianStream& out) const {
  // Block order, as WriteBlocks stores the blocks.
  Array<const Patch*> order{kMEMTAG_HLG};
  for (u64 entry = 0; entry < u64(blocksX) * blocksZ; ++entry) {
    const TerrainPatch* patch = blockGrid[entry];
    if (patch != nullptr && TileBlockHasPassableCell(patch->GetTerrainGraph()->GetCells())) order.PushBack(patch);
  }
  for (u32 i = 0; i < navMeshPatchCount; ++i) order.PushBack(&navMeshPatches[i]);
  // Only the entrances of the written patches are written, their slots
  // closed up in the same order: a slot freed at run time (or one of a
  // patch left out) holds nothing that loads, and a pool with such holes
  // would be larger than the bytes that follow it allow on the next load.
  // A pool without holes keeps its numbers.
  constexpr u32 kUnwritten = ~0u;
  Array<u32> writtenSlot{kMEMTAG_HLG};
  writtenSlot.SetCount(entrances.Count());
  if (writtenSlot.Count() != entrances.Count()) return false;
  for (u32& slot : writtenSlot) slot = kUnwritten;
  // This pass marks the slots in use with 0, and the next numbers them in ascending order: with
  // slots 0, 2 and 4 in use they become 0, 1 and 2, and written ends at 3.
  for (const Patch* patch : order)
    for (u32 handle : patch->GetEntrances())
      if (NavHandleSlot(handle) < writtenSlot.Count()) writtenSlot[NavHandleSlot(handle)] = 0;
  u32 written = 0;
  for (u32& slot : writtenSlot)
    if (slot != kUnwritten) slot = written++;
  bool ok = out.WriteU32(written) == 1;
  for (u32 i = 0; ok && i < order.Count(); ++i) ok = order[i]->Write(out, writtenSlot);
  // A loop of its own, because ReadHighLevel takes all patch records before the first link block.
  for (u32 i = 0; ok && i < order.Count(); ++i) ok = order[i]->WriteLinks(out);
  return ok;
}

// Leaves owner and neighbours as they are: an attached tile must go through Detach first, which
// still needs the patches.
void TileNavData::ReleaseContents() {
  for (u32 k = 0; k < terrainPatchCount; ++k) {
    // Placement new built these objects, so the destructors are called by hand, each patch before
    // the graph it was made with.
    terrainPatches[k].~TerrainPatch();
    terrainGraphs[k].~TerrainGraph();
  }
  for (u32 i = 0; i < navMeshPatchCount; ++i) {
    navMeshPatches[i].~NavMeshPatch();
    navMeshGraphs[i].~NavMeshGraph();
  }
  if (terrainPatches != nullptr) MemFree(terrainPatches);
  if (terrainGraphs != nullptr) MemFree(terrainGraphs);
  if (blockGrid != nullptr) MemFree(blockGrid);
  if (navMeshPatches != nullptr) MemFree(navMeshPatches);
  if (navMeshGraphs != nullptr) MemFree(navMeshGraphs);
  if (blockCells != nullptr) MemFree(blockCells);
  terrainPatches = nullptr;
  terrainGraphs = nullptr;
  blockGrid = nullptr;
  navMeshPatches = nullptr;
  navMeshGraphs = nullptr;
  blockCells = nullptr;
  // With null pointers and zero counts, a second call finds no blocks or meshes to free.
  terrainPatchCount = navMeshPatchCount = blockCellsSize = 0;
  if (!keepShape) UnlockTerrainShape();
  entrances.Free();
  links.Free();
  freeEntranceSlots.Free();
  obstructedPatches.Free();
}
