#include "nav/tile_nav_data.h"

#include "nav/patch.h"

EntranceNode* TileNavData::AllocateEntranceSlot(u32* handle) {
  u32 slot = 0;
  if (!freeEntranceSlots.IsEmpty()) {
    slot = freeEntranceSlots.Back();
    freeEntranceSlots.PopBack();
  } else {
    slot = entrances.Count();
    if (slot > 0xfffff) return nullptr;
    entrances.PushBack(EntranceNode());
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
