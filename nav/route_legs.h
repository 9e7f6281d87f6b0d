// Route legs: what a high-level route becomes for its requester, one leg
// per patch crossed, naming the patch, the graph nodes and positions where
// the route enters and leaves it and the part of the route cost spent
// inside (crossing links count in the total but in no leg).
//
// The crossings between legs are smoothed: first moved onto straight
// lines across runs of at most five portals (never a portal of side code 8
// or 9, never within 0.001 of a portal end), then each moved from the
// straightened point towards its own entrance in unit samples while the
// two patches' border nodes there cost no more than the entrances do.
//
// Ownership: the receiver owns the array and the legs (FreePathLegs frees
// both). Threads: the simulation thread. Failures: null when the search
// found no route.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class HLGSearch;
struct EntranceNode;

struct PathLeg {
  u32 patch = 0xffffffffu;
  const EntranceNode* fromEntrance = nullptr;
  const EntranceNode* toEntrance = nullptr;
  s32 fromNode = -1;
  s32 toNode = -1;
  vec3 fromPosition;
  vec3 toPosition;
  s32 cost = 0;

  static void* operator new(size_t size);
  static void operator delete(void* block);
};

Array<PathLeg*>* BuildHighLevelPath(HLGSearch* search);
void FreePathLegs(Array<PathLeg*>* legs);
