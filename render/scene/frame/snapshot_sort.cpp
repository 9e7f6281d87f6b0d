/*
 * Sorts snapshot pointers by key and deals an already sorted list out to the pass lists. The split
 * compares no keys: its forward walk gives the opaque lists their order and its backward walk the
 * others, so the colour list must be sorted first. Entries are appended and nothing is emptied
 * here.
 */
#include "render/scene/frame/snapshot_sort.h"

#include "render/scene/frame/render_snapshot.h"

namespace {

struct SnapshotSortKey {
  s64 operator()(const RenderSnapshot* snapshot) const { return snapshot->sortKey; }
};

constexpr u32 kSplitOpaqueMask = kSNAP_Constructed | kSNAP_AlphaBelowOne;
constexpr u32 kSplitBlendedMask = kSNAP_Blended | kSNAP_CutOut | kSNAP_AlphaBelowOne;
constexpr u32 kSplitPass16 = 0x4;
constexpr u32 kSplitSceneCopy = 0x8;
constexpr u32 kSplitDecalReserve = 64;
constexpr u32 kSplitPass16Reserve = 128;

void ReserveAtLeast(Array<RenderSnapshot*>& list, u32 count) {
  if (list.Capacity() < count) list.Reserve(count);
}

}  // namespace

void SortSnapshotsByKey(RenderSnapshot** items, u32 count, RenderSnapshot** scratch) {
  if (items == nullptr || scratch == nullptr || count < 2) return;
  snapshot_sort::MergeSort(items, count, scratch, SnapshotSortKey{});
}

void SplitSnapshotColourList(const Array<RenderSnapshot*>& colour, u32 dynamicCount, const ColourListSplit& out) {
  ReserveAtLeast(*out.staticOpaque, colour.Count() / 2);
  ReserveAtLeast(*out.dynamicOpaque, dynamicCount / 2);
  ReserveAtLeast(*out.blended, dynamicCount / 2);
  ReserveAtLeast(*out.decals, kSplitDecalReserve);
  ReserveAtLeast(*out.pass16, kSplitPass16Reserve);
  // Opaque near to far.
  for (RenderSnapshot* snapshot : colour) {
    // One comparison makes two tests, constructed set and alpha-below-one clear: 0x01 passes, 0x20
    // and 0x21 do not.
    if ((snapshot->flags & kSplitOpaqueMask) != kSNAP_Constructed) continue;
    if (snapshot->flags & kSNAP_Static)
      out.staticOpaque->PushBack(snapshot);
    else
      out.dynamicOpaque->PushBack(snapshot);
  }
  // Everything drawn over the opaque scene far to near.
  for (u32 i = colour.Count(); i-- > 0;) {
    RenderSnapshot* snapshot = colour[i];
    const u32 flags = snapshot->flags;
    if (flags & kSNAP_Decal) {
      out.decals->PushBack(snapshot);
      continue;
    }
    // These three tests are independent, so a snapshot can join several lists: flags 0x0E match
    // 0x02, 0x4 and 0x8 and land in all three.
    if (flags & kSplitBlendedMask) out.blended->PushBack(snapshot);
    if (flags & kSplitPass16) out.pass16->PushBack(snapshot);
    if (flags & kSplitSceneCopy) out.sceneCopy->PushBack(snapshot);
  }
}
