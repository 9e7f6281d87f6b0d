// HairSim: the solver of a hair or cloth chain: one root particle and
// strands of particles hanging from it in one VerletSim. Finalize pins the
// root fully and each strand's first particle by half, links each strand's
// particles by a stick chain that may shrink to 95 % of its rest length,
// and draws the flutter phases; every step the hair forces flutter the
// strands with the owner's motion and with time, straighten each segment
// toward the one before, and pull the strands toward their rest shape.
//
// Particle 0 is the root; strand 0 holds particles 1 to strandSizes[0],
// each next strand starts where the previous one ends. The strand rest
// records and the strand sizes share one block (tag 29), the flutter
// phases and offsets another. Ownership, threads and failures as
// VerletSim; the flutter phases come from the process-wide generator when
// Finalize runs on the world thread, and are not part of the lockstep
// state.
#pragma once

#include "core/containers/array.h"
#include "physics/sim/verlet_sim.h"

class HairSim : public VerletSim {
public:
  // Strand sizes that add up to more than the particles after the root
  // are cut at the last strand that fits.
  HairSim(const vec3* points, u32 count, const Array<s32>& sizes, const vec3& position, const quat& rotation);

  void Finalize() override;

  f32 restShrink = 0.05f;
};
