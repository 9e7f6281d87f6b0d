// FootGroundProbe: how the foot IK node finds the ground under a foot: one
// ray against static geometry, in world space. The animation library
// declares it; the physics subsystem installs its answer at start-up (a
// closest-hit ray of the game world's physics world with the static
// query), since physics builds on animation and not the other way round.
// Without an installed probe every ray misses, so feet are never moved to
// the ground and plants are judged from the animation alone.
//
// The slot borrows the probe; the installer keeps it alive until it
// installs another one or null. Threads: install from the main thread
// while no world steps; rays are cast from the skeletons' procedural pass
// on the simulation thread. Failures: a miss answers false and leaves the
// outputs alone.
#pragma once

#include "core/math/vector.h"

class FootGroundProbe {
public:
  virtual ~FootGroundProbe() = default;
  // The closest static surface between the points: where and its normal.
  virtual bool CastStatic(const vec3& from, const vec3& to, vec3* point, vec3* normal) = 0;
};

void SetFootGroundProbe(FootGroundProbe* probe);
// The installed probe, or null.
FootGroundProbe* GetFootGroundProbe();
