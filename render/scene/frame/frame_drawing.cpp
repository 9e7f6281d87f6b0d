// The frame's pass sequencing on the render thread: sorting the draw lists
// and splitting the colour list into the pass lists.
#include "core/memory/memory.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/snapshot_sort.h"
#include "render/scene/scene_frame.h"

void SceneFrame::SortDrawLists() {
  Array<RenderSnapshot*>* lists[] = {&drawLists[kDRAW_Colour], &drawLists[kDRAW_Depth], &drawLists[kDRAW_Sky]};
  u32 largest = 0;
  for (Array<RenderSnapshot*>* list : lists) largest = list->Count() > largest ? list->Count() : largest;
  if (largest < 2) return;
  // MemNew calls the out-of-memory handler when it fails.
  auto** scratch = static_cast<RenderSnapshot**>(MemNew(size_t(largest + 1) * sizeof(RenderSnapshot*), kMEMTAG_SceneGraph));
  if (scratch == nullptr) return;
  for (Array<RenderSnapshot*>* list : lists)
    if (list->Count() >= 2) SortSnapshotsByKey(list->Data(), list->Count(), scratch);
  MemDelete(scratch);
}

void SceneFrame::SplitColourList() {
  ColourListSplit split{&drawLists[kDRAW_StaticOpaque], &drawLists[kDRAW_DynamicOpaque], &drawLists[kDRAW_Blended],
                        &drawLists[kDRAW_Pass16],       &drawLists[kDRAW_SceneCopy],     &drawLists[kDRAW_Decals]};
  SplitSnapshotColourList(drawLists[kDRAW_Colour], dynamicMeshes.Count(), split);
}
