// Sorting the frame's draw lists and splitting the colour list into the
// pass lists.
//
// SortSnapshotsByKey orders snapshots by their signed 64-bit sort key,
// smallest first: a merge sort whose merge is stable (on equal keys the
// element of the left run goes first); runs shorter than seven elements
// are selection-sorted, which may reorder equal keys inside such a run.
// The scratch array needs room for `count` pointers; it is only written.
// SortCastersByKey is the same sort over any record with a signed 64-bit
// key: fewer than 16 are selection-sorted in place, otherwise the scratch
// lives on the stack when it needs less than 1,024 bytes and on the heap
// above (a refused allocation leaves the list unsorted after the
// out-of-memory handler).
//
// SplitColourList fills the opaque, blended, decal, pass-16 and scene-copy
// lists from an already sorted colour list (see the function).
//
// Pure functions of their arguments; no locks. A null scratch array sorts
// nothing.
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/types.h"

class RenderSnapshot;

namespace snapshot_sort {

// Selection sort: for each place the first smallest key of the rest is
// swapped to it.
template <class T, class Key>
void SelectionSort(T** items, u32 count, Key key) {
  for (u32 i = 0; i + 1 < count; ++i) {
    u32 smallest = i;
    for (u32 j = i + 1; j < count; ++j)
      if (key(items[j]) < key(items[smallest])) smallest = j;
    if (smallest != i) {
      T* held = items[i];
      items[i] = items[smallest];
      items[smallest] = held;
    }
  }
}

// Merges the sorted runs [a, a + na) and [b, b + nb) into `out`; the left
// run wins ties.
template <class T, class Key>
void MergeRuns(T* const* a, u32 na, T* const* b, u32 nb, T** out, Key key) {
  u32 i = 0, j = 0, k = 0;
  while (i < na && j < nb) out[k++] = key(b[j]) < key(a[i]) ? b[j++] : a[i++];
  while (i < na) out[k++] = a[i++];
  while (j < nb) out[k++] = b[j++];
}

template <class T, class Key>
void MergeSort(T** items, u32 count, T** scratch, Key key) {
  if (count < 7) {
    SelectionSort(items, count, key);
    return;
  }
  const u32 half = count / 2;
  const u32 rest = count - half;
  const u32 q0 = half / 2, q1 = half - q0;
  const u32 q2 = rest / 2, q3 = rest - q2;
  // Each quarter sorts with the scratch room of its own range.
  MergeSort(items, q0, scratch, key);
  MergeSort(items + q0, q1, scratch + q0, key);
  MergeSort(items + half, q2, scratch + half, key);
  MergeSort(items + half + q2, q3, scratch + half + q2, key);
  MergeRuns(items, q0, items + q0, q1, scratch, key);
  MergeRuns(items + half, q2, items + half + q2, q3, scratch + half, key);
  MergeRuns(scratch, half, scratch + half, rest, items, key);
}

}  // namespace snapshot_sort

// The snapshots by ascending sort key (scratch: room for `count`).
void SortSnapshotsByKey(RenderSnapshot** items, u32 count, RenderSnapshot** scratch);

// Casters (or any record) by ascending key; see the contract above.
template <class T, class Key>
void SortCastersByKey(T** items, u32 count, Key key) {
  constexpr u32 kInPlaceBelow = 16;
  constexpr size_t kStackBytes = 1024;
  if (count < kInPlaceBelow) {
    snapshot_sort::SelectionSort(items, count, key);
    return;
  }
  const size_t bytes = size_t(count) * sizeof(T*);
  if (bytes < kStackBytes) {
    T* stack[kStackBytes / sizeof(T*)];
    snapshot_sort::MergeSort(items, count, stack, key);
    return;
  }
  // MemNew calls the out-of-memory handler when it fails.
  T** heap = static_cast<T**>(MemNew(bytes, kMEMTAG_Container));
  if (heap == nullptr) return;
  snapshot_sort::MergeSort(items, count, heap, key);
  MemDelete(heap);
}

// The pass lists a sorted colour list splits into.
struct ColourListSplit {
  Array<RenderSnapshot*>* staticOpaque;
  Array<RenderSnapshot*>* dynamicOpaque;
  Array<RenderSnapshot*>* blended;
  Array<RenderSnapshot*>* pass16;
  Array<RenderSnapshot*>* sceneCopy;
  Array<RenderSnapshot*>* decals;
};

// Reserves room (static opaque: half the colour list; dynamic opaque and
// blended: half `dynamicCount` each; decals 64; pass-16 128), then: forward
// over the colour list, flags & 0x21 == 1 go to the static opaque list with
// 0x40, else to the dynamic opaque list; backward (far to near), a decal
// (0x20000) goes to the decal list only; any other snapshot joins the
// blended list with any of 0x32, the pass-16 list with 0x4 and the
// scene-copy list with 0x8.
void SplitSnapshotColourList(const Array<RenderSnapshot*>& colour, u32 dynamicCount, const ColourListSplit& out);
