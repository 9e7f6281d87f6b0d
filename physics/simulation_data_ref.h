// SimulationData: the resource type of chain-simulation settings as stances
// and placements name them (RsRef<SimulationData>). The chain simulation
// registers the type "SimulationData" when it builds those resources; until
// then a reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while the
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class SimulationData;

KW_TYPE_NAME(SimulationData, "SimulationData");

template <>
struct RsTypeOf<SimulationData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("SimulationData"); }
};
