// What skinning reads of the chains the secondary simulation runs (hair,
// cloth, ragdolls): one ChainRecord per simulated chain and the simulation
// state it points at. The chain simulation fills them; the pose's skinning
// pass only reads them, so both are plain records here.
//
// Particle k of the state belongs to entry k of the record's joint list.
// Directions and positions are model-space four-float values (the fourth
// lane unused). Ownership: the simulation owns both; a record's state must
// outlive the skinning call that reads it. Threads: read by the skinning
// job after the simulation step has ended.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

struct ChainSimState {
  Array<vec4> positions{kMEMTAG_VerletSim};
  Array<vec4> simulatedDirections{kMEMTAG_VerletSim};
  Array<vec4> restDirections{kMEMTAG_VerletSim};
  // With sub-chains the joint list after its first entry is cut into runs
  // of these counts.
  u32 subChainCount = 0;
  Array<u32> subChainCounts{kMEMTAG_VerletSim};
};

struct ChainRecord {
  const ChainSimState* state = nullptr;
  u8 firstJoint = 0;
  Array<u8> joints{kMEMTAG_VerletSim};
  u8 jointed = 0;   // rotations follow the segments joint by joint
  u8 anchored = 0;  // the first entry is fixed to its parent
  f32 weight = 0;
};

// Its joint list moves with it.
template <>
struct IsRelocatable<ChainRecord> : std::true_type {};
