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
#include "core/math/mat4.h"
#include "core/math/vector.h"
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

class CoLight;

// Where lights go while they are attached to an entity: the scene graph
// installs itself (it lies above this layer); without one nothing is
// registered.
class LightRegistry {
public:
  virtual ~LightRegistry() = default;
  virtual void AddLight(CoLight* light) = 0;
  virtual void RemoveLight(CoLight* light) = 0;
};
void SetLightRegistry(LightRegistry* registry);

class CoLight : public Component {
public:
  static constexpr const char* kTypeName = "CoLight";
  // "CoLight": parent Component, no factory (only its kinds are made).
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The blocks' position as the light's world position and matrix.
  void PlaceAtBlockPosition();
  // The blocks' position carried into the world by the owner's transform
  // (turned by its rotation, moved by its position), as a placed light
  // stands where its placement put it; without an owner or a transform the
  // position is taken as a world position. The scene graph calls it for
  // every light each frame it builds.
  void FollowOwner();
  // Registered with the light registry from attachment to removal.
  void OnAttached() override;
  void OnDetached() override;

  LightCommonBlock common;
  // What flicker and fades change while the light runs: a colour factor
  // per channel, an offset to the brightness and a scale of the result.
  vec3 colourFactor{1.0f, 1.0f, 1.0f};
  f32 brightnessOffset = 0.0f;
  f32 intensityScale = 1.0f;
  vec3 worldPosition{0.0f, 0.0f, 0.0f};
  mat4 worldMatrix = mat4::Identity();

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
  // The light's view and projection, and its world-to-texture matrix
  // followed by two more of its own.
  mat4 view = mat4::Identity();
  mat4 projection = mat4::Identity();
  mat4 lightMatrices[3] = {mat4::Identity(), mat4::Identity(), mat4::Identity()};
};
