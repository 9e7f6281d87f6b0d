// OceanData: how the ocean surface of a level looks (waves, normal maps,
// foam, refraction, depth attenuation, colours), a resource of its own
// ("OceanData", extension "Ocean") that levels and weathers name, and the
// value in which the climate blends oceans and the scene graph keeps the
// current one.
//
// Height belongs to whoever holds the record: it is never written, copied
// (Assign) or cleared, and starts at 0.
//
// Ownership: the resource system owns each loaded OceanData
// (RsObjectManager, memory tag Game Rsrc); embedded records live with their
// holder. Threads: loaded where the resource system builds text objects,
// read afterwards. Failures: the text reader counts errors in the stream.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "render/device/texture_ref.h"
#include "render/environment/tile_render_refs.h"

class Attribute;
class InputDataStream;
class OutputDataStream;

class OceanData {
public:
  static constexpr const char* kTypeName = "OceanData";
  static Array<Attribute*>* GetAttributes();

  // Empty texture references, every number 0.
  OceanData() { Clear(); }

  // Every number but Height to 0; Height and the textures stay.
  void Clear();
  // Every field but Height from source into target; texture handles are
  // copied as plain handles.
  static void Assign(const OceanData& source, OceanData& target);

  f32 Height = 0;
  f32 WaveHeight;
  f32 WaveNormalIntensity;
  vec4 WaveData0;
  vec4 WaveData1;
  vec4 WaveData2;
  vec4 WaveData3;
  vec3 WaveCenter;
  f32 EnvironmentMapIntensity;
  f32 RefractionIntensity;
  f32 SpecularIntensity;
  f32 Fresnel;
  f32 SoftScale;
  RsRef<Texture> NormalMapTexture;
  vec2 NormalMapIntensity;
  vec2 NormalMapTile;
  vec2 NormalMapScroll;
  vec2 NormalMapTurbulenceRate;
  vec2 NormalMapTurbulenceIntensity;
  RsRef<Texture> FoamTexture;
  vec3 FoamIntensity;
  vec3 FoamTile;
  vec3 FoamScroll;
  vec3 FoamTurbulenceRate;
  vec3 FoamTurbulenceIntensity;
  RsRef<Texture> DepthTexture;
  f32 ParallaxIntensity;
  vec2 AttenuationDistance;
  vec2 AttenuationAngle;
  f32 ShoreFoamSoftMult;
  f32 LeadingEdgeFoamSoftMult;
  f32 TransparencySoftMult;
  f32 RefractionSoftMult;
  f32 WaveHeightModPower;
  f32 WaveHeightBoost;
  f32 ShoreFoamIntensity;
  f32 MacroFoamIntensity;
  vec3 DeepColor;
  vec3 ShallowColor;
};

// The number fields after Height, in order, for code that mixes oceans
// field by field (the climate's blend): each entry is the float offset
// from the start of the record and the float count.
struct OceanNumberRun {
  u32 offset;
  u32 count;
};
const OceanNumberRun* OceanNumberRuns(u32& runCount);

// "OceanData" block; a missing record is the stream's null value.
void WriteOceanDataText(const void* object, OutputDataStream& stream);
// Reads into *object when it is given; otherwise yields none for the null
// value and else a new cleared record filled from the block.
void ReadOceanDataText(void** object, InputDataStream& stream);

// The loaded ocean of a handle, loading it with the blocking priority when
// needed; null for an invalid handle or a failed load.
OceanData* GetOceanData(RsRef<OceanData> handle);

// Registers the resource type "OceanData"; a second call does nothing.
void RegisterOceanDataType();
