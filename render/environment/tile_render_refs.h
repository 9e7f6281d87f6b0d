// The render resource types that level and tile data name by handle: the
// terrain's ambient scatter ("AmbTileData") and render data
// ("RndTileData"), the quad-tile detail levels ("QuadTileData") and the
// level's ocean settings ("OceanData"), looked up by name. Until their
// types are registered (RegisterTileRenderTypes, at start-up before any
// thread runs) a reference reads as the invalid handle.
//
// Threads: any (a registry look-up). Failures: null descriptor while a
// type is not registered.
#pragma once

#include "core/containers/rs_ref.h"
#include "object/reflection/type_identity.h"
#include "resource/types/rs_descriptor_registry.h"

class AmbTileData;
class RndTileData;
class QuadTileData;
class OceanData;

KW_TYPE_NAME(AmbTileData, "AmbTileData");
KW_TYPE_NAME(RndTileData, "RndTileData");
KW_TYPE_NAME(QuadTileData, "QuadTileData");
KW_TYPE_NAME(OceanData, "OceanData");

template <>
struct RsTypeOf<AmbTileData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("AmbTileData"); }
};
template <>
struct RsTypeOf<RndTileData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("RndTileData"); }
};
template <>
struct RsTypeOf<QuadTileData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("QuadTileData"); }
};
template <>
struct RsTypeOf<OceanData> {
  static RsTypeDescriptor* Descriptor() { return Rs_DescriptorRegistry::FindByName("OceanData"); }
};

// Registers "AmbMeshDefinition", "AmbTileData", "RndTileData" and
// "QuadTileData" with their managers, and the tool steps' parameter
// records, so that they exist before any parameter block is read. Later
// calls do nothing.
void RegisterTileRenderTypes();
