// BlendNode_Simulation: the procedural node a CoSimulation keeps in its
// owner's blend stack while active. Its joints are the particle joints of
// every chain but each chain's first; at its layer it takes part in the
// per-joint weight sharing and records its share of each joint
// (jointShares). It writes no joint transform: the simulated joints reach
// the skinned pose through the chain records.
//
// Ownership: the blend stack owns the node (animation tag 23); the
// component is only referenced and is told, as the node's delete listener,
// when the stack deletes it. Threads: Bind and Unbind on the thread that
// adds or removes it, Apply in the skeleton's procedural pass.
#pragma once

#include "anim/blend/blend_node_procedural.h"
#include "core/containers/array.h"

class CoSimulation;

class BlendNode_Simulation : public BlendNode_Procedural {
public:
  explicit BlendNode_Simulation(CoSimulation* owner);

  void Bind(Skeleton* target) override;
  void Unbind() override;
  void Apply(f32* claimed, Skeleton* target) override;

  CoSimulation* simulation = nullptr;
  Array<f32> jointShares{kMEMTAG_PhysicsRuntime};
};
