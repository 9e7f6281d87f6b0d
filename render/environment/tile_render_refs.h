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
#include "core/types.h"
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

// What the tile render kinds did since start-up, for the closing report:
// objects each manager created and destroyed, the memory estimates of the
// destroyed ones (taken just before they went) with the largest of them,
// and the GPU buffers tile tear-down handed back to the graphics manager.
// How often a record is loaded again follows the loader threads (a tile
// that streams back in before its records went keeps them); the largest
// estimate does not. Written on the thread that owns the kinds, read from
// any thread.
enum TileRenderKind : u32 { kTileRenderAmbient = 0, kTileRenderTerrain = 1, kTileRenderQuad = 2, kTileRenderKinds = 3 };
struct TileRenderCounts {
  u32 created[kTileRenderKinds] = {};
  u32 destroyed[kTileRenderKinds] = {};
  u64 destroyedBytes[kTileRenderKinds] = {};
  u32 largestBytes[kTileRenderKinds] = {};
  u32 buffersReturned = 0;
};
TileRenderCounts GetTileRenderCounts();
void CountTileRenderCreated(TileRenderKind kind);
void CountTileRenderDestroyed(TileRenderKind kind, u32 memoryEstimate);
void CountTileRenderBufferReturned();
