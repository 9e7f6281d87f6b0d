// Light components placed in the level: CoPointLight and CoProjectedLight,
// both a CoLight, made from a light placement's blocks (the common block
// every light has, then the point-light or the projected-light block).
//
// The lighting renderer is not built yet: the components hold their blocks
// and a projected light remembers that a parameter changed since the
// renderer last took it.
//
// Ownership: the entity owns the component. Threads: the thread that steps
// the worlds. Failures: none.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "object/entity/component.h"

class Texture;

// The projected light's texture reference (the member keeps its name).
using ProjectedLightTextureRef = RsRef<Texture>;

struct LightCommonBlock {
  f32 Position[3] = {0, 0, 0};
  f32 Color[3] = {0, 0, 0};
  u32 reserved[3] = {0, 0, 0};
  f32 Brightness = 0;
  f32 FlickerRate = 0;
  f32 FlickerScale = 0;
  f32 ShadowAttenuation = 0;
  f32 SpecularIntensity = 0;
  u8 AllowSubtractiveBlend = 0;
  u8 AffectStaticOnly = 0;
};

struct PointLightBlock {
  f32 InnerColor[3] = {0, 0, 0};
  f32 InnerBrightness = 0;
  f32 InnerRadius = 0;
  f32 OuterRadius = 0;  // also called Radius
};

struct ProjectedLightBlock {
  ProjectedLightTextureRef Texture;
  f32 ProjectionVector[3] = {0, 0, 0};
  f32 UpVector[3] = {0, 0, 0};
  f32 Diameter = 0;
  f32 FarDistance = 0;
  f32 NearDistance = 0;
  f32 FadeInDistance = 0;
  f32 FieldOfView = 0;
  u32 reserved = 0;
};

class CoLight : public Component {
public:
  static constexpr const char* kTypeName = "CoLight";
  // "CoLight": parent Component, no factory (only its kinds are made).
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  LightCommonBlock common;

protected:
  CoLight() = default;
};

class CoPointLight : public CoLight {
public:
  static constexpr const char* kTypeName = "CoPointLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPointLight();
  void SetBlocks(const PointLightBlock& pointBlock, const LightCommonBlock& commonBlock);

  PointLightBlock point;
};

class CoProjectedLight : public CoLight {
public:
  static constexpr const char* kTypeName = "CoProjectedLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoProjectedLight();
  // Takes both blocks and marks the light for an update.
  void SetBlocks(const LightCommonBlock& commonBlock, const ProjectedLightBlock& projectedBlock);

  ProjectedLightBlock projected;
  u8 needsUpdate = 0;
};
