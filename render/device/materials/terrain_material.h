// TerrainMaterial: one layer of terrain surface: diffuse and normal
// textures, colours, specular response, ambient-occlusion and normal
// strengths, and the physical material footsteps and impacts report for
// ground of that layer. A resource of the type "TerrainMaterial"
// (extension "TMtrl"), stored as attribute text; it shares the specular
// power rule of Material.
//
// Ownership: the resource system owns loaded terrain materials (memory tag
// "Game Rsrc"). Threads: written while built, read afterwards.
// Failures: an unknown "PhysicsMaterial" name fails the read with the enum
// registry's message.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "physics/collision_filter.h"
#include "render/device/texture_ref.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

class TerrainMaterial {
public:
  static constexpr const char* kTypeName = "TerrainMaterial";
  static Array<Attribute*>* GetAttributes();

  TerrainMaterial();

  void SetRoughness(f32 r);
  f32 GetRoughness() const { return roughness; }
  void SetEnvironmentMapIntensity(f32 v);
  f32 GetEnvironmentMapIntensity() const { return environmentMapIntensity; }

  RsRef<Texture> diffuseTexture;
  RsRef<Texture> normalTexture;
  vec3 diffuseColor{1, 1, 1};
  vec3 specularColor{0, 0, 0};
  vec3 glossMask{0.3f, 0.59f, 0.11f};
  f32 specularIntensity = 1.0f;
  f32 roughness = 0.03f;
  f32 environmentMapIntensity = 0;
  f32 aoStrength = 1.0f;
  f32 normalScale = 1.0f;
  f32 normalLODScale = 1.0f;
  PhysicalMaterialType physicsMaterial = kPMT_Dirt;
  f32 specularPower = 1.0f / 0.03f;
  f32 specularLevel = 0.75f;
  s32 specularLevelIndex = 6;
  u8 hasEnvironmentMap = 0;
};

void WriteTerrainMaterialText(const void* object, OutputDataStream& stream);
void ReadTerrainMaterialText(void** object, InputDataStream& stream);

// Registers "TerrainMaterial"; later calls do nothing.
void RegisterTerrainMaterialType();
RsTypeDescriptor* TerrainMaterialTypeDescriptor();

template <>
struct RsTypeOf<TerrainMaterial> {
  static RsTypeDescriptor* Descriptor() { return TerrainMaterialTypeDescriptor(); }
};
