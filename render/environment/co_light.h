// Light components: CoLight, the base every local light has, and its two
// kinds, CoPointLight and CoProjectedLight. Each holds its plain parameter
// record (LightParams, and PointLightParams or ProjectedLightParams) as a
// second base, so placed lights are made straight from the records of a
// level and prototypes fill the same fields through attributes.
//
// While attached to an entity a light is registered with the scene graph
// (through the LightRegistry it installs). For every frame it builds, the
// scene graph calls FrameUpdate on each registered light, in list order,
// then IsVisible on the enabled lights of the worlds it draws, and copies
// the visible ones into the frame's light records; the components never
// touch the renderer.
//
// FrameUpdate only reads the game's state: the owner's transform is read
// without refreshing its cache (a light that refreshed it would change the
// transform's dirty flags and change counts at moments that depend on
// which frames the machine had time to build, and the simulation reads
// them), and the flicker and the projected light's geometry are the
// light's own. The flicker phase drawn at attach comes from the program's
// global generator, so it is part of the simulation's sequence.
//
// Ownership: the entity owns the component; the cached transform is the
// owner's. Threads: the thread that steps the worlds and builds frames.
// Failures: a light whose values are not finite answers not visible.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/entity/component.h"

class CoTransform;
class SceneFrame;
class Texture;
struct ShaderId;

// The values every local light has. In a placed-light record it takes 60
// bytes: three vectors, five floats and the two flags at 56 and 57.
struct LightParams {
  vec3 Position{0.0f, 0.0f, 0.0f};
  vec3 Color{1.0f, 1.0f, 1.0f};
  // A second colour multiplied into Color (effect light events write it).
  vec3 tint{1.0f, 1.0f, 1.0f};
  f32 Brightness = 1.0f;
  // Noise units per second; 0 or less: no flicker.
  f32 FlickerRate = 0.0f;
  f32 FlickerScale = 0.0f;
  f32 ShadowAttenuation = 1.0f;
  f32 SpecularIntensity = 0.0f;
  bool AllowSubtractiveBlend = false;
  bool AffectStaticOnly = false;
};

// The point light's zones: in a placed-light record 24 bytes.
struct PointLightParams {
  vec3 InnerColor{1.0f, 1.0f, 1.0f};
  f32 InnerBrightness = 1.0f;
  // 0 or less: no inner zone of its own.
  f32 InnerRadius = 0.0f;
  f32 Radius = 1.0f;
};

// The projected light's projection: in a placed-light record 52 bytes
// (the texture, the two vectors, five floats and the shader).
struct ProjectedLightParams {
  RsRef<::Texture> Texture;
  vec3 ProjectionVector{0.0f, -1.0f, 0.0f};
  vec3 UpVector{0.0f, 0.0f, -1.0f};
  f32 Diameter = 1.0f;
  f32 FarDistance = 1000.0f;
  f32 NearDistance = 1000.0f;
  f32 FadeInDistance = 1.0f;
  // Degrees; below 1e-5 the projection is orthographic.
  f32 FieldOfView = 0.0f;
  // The technique the renderer draws the light with (none: its own).
  ShaderId* shader = nullptr;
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

// The noise light flicker reads (the process-wide one-dimensional
// generator started from 12345).
f32 LightFlickerNoise(f32 u);

class CoLight : public Component, public LightParams {
public:
  static constexpr const char* kTypeName = "CoLight";
  // World type not known yet.
  static constexpr u8 kUnknownWorldType = 4;
  // "CoLight": parent Component, no factory (only its kinds are made).
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // Draws the flicker phase from the global generator and registers.
  void OnAttached() override;
  void OnDetached() override;
  // Forgets the cached transform when it leaves.
  void OnPeerRemoved(Component* peer) override;
  // Caches the owner's transform.
  void OnPostConstruction() override;

  // The world type (from the owner's world while unknown), the flicker and
  // the world position, for a frame time step of dt seconds.
  virtual void FrameUpdate(f32 dt);
  // Whether the light shows in the frame; only called for enabled lights.
  virtual bool IsVisible(const SceneFrame& frame) const = 0;

  // (Brightness + flicker) × intensity scale, its magnitude unless the
  // light may subtract.
  f32 Intensity() const { return IntensityOf(Brightness); }
  f32 IntensityOf(f32 brightness) const;
  // Color × tint.
  vec3 TintedColor() const { return {Color.x * tint.x, Color.y * tint.y, Color.z * tint.z}; }

  CoTransform* transform = nullptr;
  u8 worldType = kUnknownWorldType;
  bool enabled = true;
  // Written by effect light events (their brightness times their fade).
  f32 intensityScale = 1.0f;
  f32 flickerPhase = 0.0f;
  f32 flickerTime = 0.0f;
  f32 flickerValue = 0.0f;
  vec3 worldPosition{0.0f, 0.0f, 0.0f};

protected:
  CoLight() = default;
  explicit CoLight(const LightParams& params) : LightParams(params) {}
  // The owner's transform, or null.
  CoTransform* OwnerTransform() const;
  // Enabled, a non-zero finite intensity and a finite world position.
  bool ShowsAtAll() const;
};

class CoPointLight : public CoLight, public PointLightParams {
public:
  static constexpr const char* kTypeName = "CoPointLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoPointLight();
  // A placed light: both records whole, every light field at its start.
  CoPointLight(const PointLightParams& point, const LightParams& common);

  void FrameUpdate(f32 dt) override;
  bool IsVisible(const SceneFrame& frame) const override;

  // OuterRadius is a second name of Radius.
  f32 GetOuterRadius() const { return Radius; }
  void SetOuterRadius(const f32& radius) { Radius = radius; }

  // 2 × Radius on the diagonal, the world position in row 4.
  mat4 volumeMatrix = mat4::Identity();
};

class CoProjectedLight : public CoLight, public ProjectedLightParams {
public:
  static constexpr const char* kTypeName = "CoProjectedLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoProjectedLight();
  // A placed light: both records whole, every light field at its start,
  // the geometry to be built.
  CoProjectedLight(const LightParams& common, const ProjectedLightParams& projected);

  // HideMessage (or derived) switches the light off, UnhideMessage on.
  void HandleMessage(Message* message) override;
  void OnPeerRemoved(Component* peer) override;
  void OnPostConstruction() override;
  // The base's part, then the geometry when it changed or the owner's
  // transform chain moved.
  void FrameUpdate(f32 dt) override;
  bool IsVisible(const SceneFrame& frame) const override;

  // The attributes: the shader by name, and the geometry setters that mark
  // the light for a rebuild.
  String GetShaderName() const;
  void SetShaderName(const String& name);
  vec3 GetProjectionVector() const { return ProjectionVector; }
  void SetProjectionVector(const vec3& v) { ProjectionVector = v, dirty = true; }
  vec3 GetUpVector() const { return UpVector; }
  void SetUpVector(const vec3& v) { UpVector = v, dirty = true; }
  f32 GetDiameter() const { return Diameter; }
  void SetDiameter(const f32& v) { Diameter = v, dirty = true; }
  f32 GetFarDistance() const { return FarDistance; }
  void SetFarDistance(const f32& v) { FarDistance = v, dirty = true; }
  f32 GetNearDistance() const { return NearDistance; }
  void SetNearDistance(const f32& v) { NearDistance = v, dirty = true; }
  f32 GetFieldOfView() const { return FieldOfView; }
  void SetFieldOfView(const f32& v) { FieldOfView = v, dirty = true; }

  // Rebuilds the geometry below from the current values.
  void RebuildGeometry();
  // Camera distances at which a projected light is no longer drawn.
  static constexpr f32 kCullDistance = 220.0f;

  // The owner transform's change stamp at the last rebuild.
  u64 changeStamp = 0;
  bool dirty = true;
  vec3 worldUp{0.0f, 0.0f, -1.0f};
  vec3 worldDirection{0.0f, -1.0f, 0.0f};
  // Rows: right × s, up × s, direction × d, the centre (s, d: the
  // diameter and far distance, or 2 and far + apex offset for a cone).
  mat4 volumeMatrix = mat4::Identity();
  // World position to projected texture coordinates.
  mat4 textureMatrix = mat4::Identity();
  // The inverse of the view-projection the frustum was made from (the
  // renderer lays its unit volume over the frustum with it).
  mat4 clipToWorld = mat4::Identity();
  Box3 bounds;
  Frustum frustum;
  // How many geometry rebuilds the light made (the benchmark's check).
  u32 rebuilds = 0;
};
