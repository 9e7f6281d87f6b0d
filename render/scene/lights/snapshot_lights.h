// SnapshotLights: the local lights chosen for one render snapshot: up to
// four point lights and one projected light, named by their indices in
// the frame's light arrays (-1 where there is none), as the frame's light
// jobs leave them for the snapshot's draw. The projected light is a pair:
// its index and the row of its texture.
//
// Plain value inside the snapshot; written by one light job, read by the
// render thread after the jobs are finished. Whether the choice is still
// to be made and whether it found any light are snapshot flag bits.
#pragma once

#include "core/types.h"

struct SnapshotLights {
  s32 point[4] = {-1, -1, -1, -1};
  s32 projected[2] = {-1, -1};
};
