// Light records: the frame's copy of one point or projected light, filled
// on the game thread from the light component while the frame is built,
// and the per-object light constants the render thread sets from the
// lights chosen for an object (at most four point lights, named A to D in
// the mesh effects, and one projected light).
//
// Records live in the frame's two light arrays and die with the frame.
// Threads: Fill* and UpdateDistance on the game thread; the Set* functions
// on the render thread with the context they are given.
// Failures: none. A projected light whose texture is not loaded sets
// nothing; negative radii count as 0 and tiny ones are held to 0.00001 for
// their reciprocals.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/types.h"

class CoLight;
class SceneFrame;
class CoPointLight;
class CoProjectedLight;
class RenderContext;
class Texture;

struct LightRecord {
  vec3 colour{0.0f, 0.0f, 0.0f};
  f32 intensity = 0.0f;
  f32 shadowing = 0.0f;
  f32 specularIntensity = 0.0f;
  f32 distance = 1e9f;
  f32 weight = 1.0f;
  s64 distanceKey = s64(1e9 * 16384.0);
  bool subtractive = false;
  bool staticOnly = false;
  vec3 position{0.0f, 0.0f, 0.0f};
};

struct PointLightRecord : LightRecord {
  // The order of the light choice: lower priority first, then lower
  // secondary order. No light component ranks itself, so every priority
  // is 0 and the secondary order is the light's distance from the camera
  // in whole units (UpdateDistance): the lights nearest the viewer win.
  s32 priority = 0;
  s32 secondaryOrder = 0;
  vec3 innerColour{0.0f, 0.0f, 0.0f};
  f32 innerIntensity = 0.0f;
  f32 innerRadius = 0.0f;
  f32 outerRadius = 0.0f;
  Box3 worldBox;
  mat4 worldMatrix = mat4::Identity();

  // distance = max(|p − position| − outer radius, 0), its key, weight 1,
  // and the secondary order (the whole units of the distance, held to the
  // 32-bit range).
  void UpdateDistance(const vec3& p);
};

struct ProjectedLightRecord : LightRecord {
  RsRef<Texture> texture;
  // The light's direction and image up in the world.
  vec3 projection{0.0f, -1.0f, 0.0f};
  vec3 upVector{0.0f, 0.0f, -1.0f};
  f32 diameter = 1.0f;
  f32 farDistance = 1000.0f;
  f32 nearDistance = 1000.0f;
  f32 fadeInDistance = 1.0f;
  // The light's field of view in degrees (0: orthographic).
  f32 coneAngle = 0.0f;
  // World positions to projected texture coordinates.
  mat4 textureMatrix = mat4::Identity();
  // The light's own volume matrix (right, up and direction rows scaled,
  // the centre in row 4).
  mat4 lightVolume = mat4::Identity();
  // The light's bounds and frustum.
  Box3 worldBox;
  Frustum frustum;
  // The matrix that lays the unit box of the scene graph's volume mesh
  // over the frustum, and the light's own volume technique (null: the
  // frame's).
  mat4 volumeMatrix = mat4::Identity();
  const char* technique = nullptr;
};

// The records from a light: the common part (colour × tint, the intensity
// rule, shadowing, specular, flags, world position), a point light's zones
// (the inner zone the outer one when it has none), volume and box, and a
// projected light's projection and derived geometry.
void FillLightRecord(const CoLight& light, LightRecord& record);
void FillPointLightRecord(const CoPointLight& light, PointLightRecord& record);
void FillProjectedLightRecord(const CoProjectedLight& light, ProjectedLightRecord& record);

// The point-light constants of one object, as SetObjectPointLights writes
// them: per light its camera-relative position, outer colour and inner
// colour term; the packed radius, shadowing and specular vectors (zero
// for slots without a light).
struct ObjectPointLights {
  u32 count = 0;
  vec3 position[4];
  vec3 colour[4];
  vec3 innerColour[4];
  f32 innerRadius[4] = {};
  f32 inverseInnerRadius[4] = {};
  f32 outerRadius[4] = {};
  f32 inverseRadiusDelta[4] = {};
  f32 shadowing[4] = {};
  f32 specularIntensity[4] = {};
};
// The first four lights of a null-ended list; `cameraOffset` is added to
// their positions.
void ComputeObjectPointLights(const PointLightRecord* const* lights, const vec3& cameraOffset,
                              ObjectPointLights& out);
// (near, 1 / (far − near), 1 / fade-in distance, 0), the near distance
// pulled to far − 0.1 when it is not below the far one and the fade-in
// reciprocal 10000 at or below 0.0001.
void ProjectedLightAttenuation(const ProjectedLightRecord& light, f32 out[4]);

// Sets the point-light variables for the next object from a null-ended
// list; how many lights were set (0 to 4).
u32 SetObjectPointLights(RenderContext& context, const PointLightRecord* const* lights);
// Sets the projected-light variables from the first record of a null-ended
// list; 1 when a light was set.
u32 SetObjectProjectedLight(RenderContext& context, const ProjectedLightRecord* const* lights);

// The texture bound to g_samProjectedLight when an object has no
// projected light (the context's default; null binds nothing).
void SetDefaultProjectedLightTexture(const Texture* texture);

// One sphere of a soft contact shadow, copied into the frame: the sphere
// (centre, radius), its bounding sphere (centre, reach of the shadow), the
// shadow's strength and its vertical stretch.
struct SoftShadowRecord {
  vec4 sphere{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 bound{0.0f, 0.0f, 0.0f, 0.0f};
  f32 strength = 0.0f;
  f32 yScale = 1.0f;
};

// What the scene graph asks of a soft contact shadow's component (the
// soft-shadow component, made of spheres): once per built frame with a
// camera, UpdateSpheres moves the spheres to their current places, then
// IsVisible tests them against that frame; a visible one's
// GetSphereCount spheres (0 while it is hidden) are each filled into a
// record by GetSphere. The soft-shadow component (CoSoftShadow) is the
// program's source.
class SoftShadowSource {
public:
  virtual ~SoftShadowSource() = default;
  virtual void UpdateSpheres() = 0;
  virtual bool IsVisible(const SceneFrame& frame) const = 0;
  virtual u32 GetSphereCount() const = 0;
  virtual void GetSphere(u32 index, SoftShadowRecord* record) const = 0;
};

// Draws one soft shadow over the finished scene: the scene graph's debug
// sphere scaled to the shadow's diameter at its camera-relative centre with
// the technique "RenderDeferredSoftShadow", after setting the soft-shadow
// variables; with the bounding sphere inside the frame's view, back faces
// are drawn and compared against the scene's depth. Nothing is drawn
// without a scene graph and its sphere.
void DrawDeferredSoftShadow(const SoftShadowRecord& shadow, RenderContext& context, const SceneFrame& frame);
