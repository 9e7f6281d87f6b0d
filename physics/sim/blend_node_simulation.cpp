/*
 * Lists the particle joints of the simulation's chains when bound, then on each pass lets
 * ConsumeBlendFactors work on one share per listed joint. The shares run parallel to the joint
 * list, so both are sized together in Bind.
 */
#include "physics/sim/blend_node_simulation.h"

#include "physics/sim/co_simulation.h"

BlendNode_Simulation::BlendNode_Simulation(CoSimulation* owner) : simulation(owner) {}

void BlendNode_Simulation::Bind(Skeleton* target) {
  BlendNode_Procedural::Bind(target);
  Array<u8> list{kMEMTAG_PhysicsRuntime};
  if (simulation != nullptr)
    for (const CoSimulation::Chain& chain : simulation->GetChains())
      for (u32 k = 1; k < chain.particleJoints.Count(); ++k) list.PushBack(chain.particleJoints[k]);
  SetJoints(list.Data(), list.Count());
  jointShares.SetCount(list.Count());
  for (f32& share : jointShares) share = 0;
}

void BlendNode_Simulation::Unbind() {
  jointShares.Free();
  BlendNode_Procedural::Unbind();
}

void BlendNode_Simulation::Apply(f32* claimed, Skeleton* target) {
  // Clearing comes before the early return, so a pass without claimed weights leaves zeros, not
  // the last pass's shares.
  for (f32& share : jointShares) share = 0;
  if (claimed == nullptr || jointShares.IsEmpty()) return;
  ConsumeBlendFactors(*this, claimed, jointShares.Count(), LevelJointCount(target), jointShares.Data());
}
