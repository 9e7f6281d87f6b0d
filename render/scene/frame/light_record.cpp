/*
 * Copies light components into per-frame records and turns those records into shader variables for
 * a draw. The fill functions come first: a point light's UpdateDistance reads the position and
 * outer radius they store, and the setters multiply colour by the record's weight. Point lights go
 * through a packed structure of up to four entries, while a projected light is written straight to
 * the context, one per object. Light and shadow positions are shifted by the fourth row of the
 * context's camera matrix before they reach the shaders. The default projected texture is the one
 * piece of state shared between calls.
 */
#include "render/scene/frame/light_record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "core/math/frustum.h"
#include "core/math/scalar.h"
#include "render/device/meshes/mesh.h"
#include "render/device/shaders/shader_names.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/visual_type.h"
#include "resource/handles/rs_handle.h"

namespace {

// Bound when an object has no projected light; null until SetDefaultProjectedLightTexture is
// called.
const Texture* g_defaultProjectedTexture = nullptr;

// Lower limit for the radii used as divisors, so a reciprocal never exceeds about 100000 and a
// zero radius gives no infinity.
constexpr f32 kSmallRadius = 0.00001f;

}  // namespace

// Fills the part shared by both kinds of light. The derived fill functions call it first because
// they build on its results.
void FillLightRecord(const CoLight& light, LightRecord& record) {
  record.colour = light.TintedColor();
  record.intensity = light.Intensity();
  record.shadowing = light.ShadowAttenuation;
  record.specularIntensity = light.SpecularIntensity;
  // The light starts out very far away at full weight. For a point light, UpdateDistance replaces
  // these values; distanceKey is always derived from distance, so the two must change together.
  record.distance = 1e9f;
  record.weight = 1.0f;
  record.distanceKey = ToFixedKey(1e9f);
  record.subtractive = light.AllowSubtractiveBlend;
  record.staticOnly = light.AffectStaticOnly;
  record.position = light.worldPosition;
}

void FillPointLightRecord(const CoPointLight& light, PointLightRecord& record) {
  FillLightRecord(light, record);
  record.innerRadius = light.InnerRadius;
  record.outerRadius = light.Radius;
  record.worldMatrix = light.volumeMatrix;
  // The box is the cube around the outer sphere: a light at x = 10 with radius 4 spans 6 to 14. It
  // needs record.position, already set by FillLightRecord.
  const vec3 reach(light.Radius, light.Radius, light.Radius);
  record.worldBox = Box3(record.position - reach, record.position + reach);
  if (light.InnerRadius > 0.0f) {
    record.innerColour = light.InnerColor;
    record.innerIntensity = light.IntensityOf(light.InnerBrightness);
  } else {
    // A uniform light: the inside is the outside.
    record.innerColour = record.colour;
    // With equal inner and outer values, the difference stored by ComputeObjectPointLights comes
    // out as zero.
    record.innerIntensity = record.intensity;
  }
}

void FillProjectedLightRecord(const CoProjectedLight& light, ProjectedLightRecord& record) {
  FillLightRecord(light, record);
  record.texture = light.Texture;
  record.projection = light.worldDirection;
  record.upVector = light.worldUp;
  record.diameter = light.Diameter;
  record.farDistance = light.FarDistance;
  record.nearDistance = light.NearDistance;
  record.fadeInDistance = light.FadeInDistance;
  record.coneAngle = light.FieldOfView;
  record.textureMatrix = light.textureMatrix;
  record.lightVolume = light.volumeMatrix;
  record.worldBox = light.bounds;
  record.frustum = light.frustum;
  // The unit box of the scene graph's volume mesh (x, y in [-0.5, 0.5],
  // z in [-0.5, 0.5]) onto the light's clip volume (x, y in [-1, 1], z in
  // [0, 1]), carried into the world by the light's own inverse.
  mat4 unitToClip = mat4::Identity();
  // Vectors are rows here, so the translation sits in row 3 and the left matrix applies first. A
  // corner at x = 0.5, z = -0.5 becomes x = 1, z = 0, and z = 0.5 becomes 1.
  unitToClip.m[0][0] = 2.0f;
  unitToClip.m[1][1] = 2.0f;
  unitToClip.m[3][2] = 0.5f;
  record.volumeMatrix = unitToClip * light.clipToWorld;
  record.technique = light.shader != nullptr ? light.shader->name : nullptr;
}

// Measures from p to the surface of the outer sphere, with zero for a point inside. At 12.5 units
// from the centre of a light of radius 5, distance is 7.5 and secondaryOrder 7. Any earlier weight
// is reset to 1, so a fade has to be applied after this call.
void PointLightRecord::UpdateDistance(const vec3& p) {
  distance = std::max((p - position).Length() - outerRadius, 0.0f);
  distanceKey = ToFixedKey(distance);
  weight = 1.0f;
  // Converting a float beyond the s32 range is undefined in C++, so distances from the largest
  // float below 2^31 upwards take INT32_MAX instead.
  secondaryOrder = distance < 2147483520.0f ? s32(distance) : INT32_MAX;
}

// The list ends at its first null entry or after four lights, so a full list of four needs no
// terminator; a null list gives a count of zero.
void ComputeObjectPointLights(const PointLightRecord* const* lights, const vec3& cameraOffset,
                              ObjectPointLights& out) {
  out = ObjectPointLights();
  // k is a reference to out.count, so the loop itself leaves the number of lights written.
  for (u32& k = out.count; k < 4 && lights != nullptr && lights[k] != nullptr; ++k) {
    const PointLightRecord& light = *lights[k];
    out.position[k] = light.position + cameraOffset;
    out.colour[k] = light.colour * (std::fabs(light.intensity) * light.weight);
    // Stored as the difference from the outer colour, not as a colour of its own: inner 5 over
    // outer 2 gives 3, and a centre darker than the rim gives a negative value. The sign of either
    // intensity is dropped by fabs.
    out.innerColour[k] = light.innerColour * (std::fabs(light.innerIntensity) * light.weight) - out.colour[k];
    const f32 r0 = std::max(light.innerRadius, 0.0f);
    const f32 r1 = std::max(light.outerRadius, 0.0f);
    out.innerRadius[k] = r0;
    out.inverseInnerRadius[k] = 1.0f / std::max(r0, kSmallRadius);
    out.outerRadius[k] = r1;
    // Inner 2 and outer 6 give 0.25. An inner radius at or beyond the outer one falls back to
    // kSmallRadius.
    out.inverseRadiusDelta[k] = 1.0f / std::max(r1 - r0, kSmallRadius);
    out.shadowing[k] = light.shadowing;
    out.specularIntensity[k] = light.specularIntensity;
  }
}

u32 SetObjectPointLights(RenderContext& context, const PointLightRecord* const* lights) {
  static constexpr u32 kPos[4] = {kSV_g_vPointLightPosA, kSV_g_vPointLightPosB, kSV_g_vPointLightPosC,
                                  kSV_g_vPointLightPosD};
  static constexpr u32 kColour[4] = {kSV_g_vPointLightColorA, kSV_g_vPointLightColorB, kSV_g_vPointLightColorC,
                                     kSV_g_vPointLightColorD};
  static constexpr u32 kInner[4] = {kSV_g_vPointLightInnerColorA, kSV_g_vPointLightInnerColorB,
                                    kSV_g_vPointLightInnerColorC, kSV_g_vPointLightInnerColorD};
  static constexpr u32 kOn[4] = {kSV_g_bPointLightA, kSV_g_bPointLightB, kSV_g_bPointLightC, kSV_g_bPointLightD};
  ObjectPointLights c;
  ComputeObjectPointLights(lights, context.cameraWorld.Row3(3), c);
  for (u32 k = 0; k < c.count; ++k) {
    context.SetShaderVec3(GetShaderVar(kPos[k]), &c.position[k].x);
    context.SetShaderVec3(GetShaderVar(kColour[k]), &c.colour[k].x);
    context.SetShaderVec3(GetShaderVar(kInner[k]), &c.innerColour[k].x);
    context.SetShaderBool(GetShaderVar(kOn[k]), true);
  }
  if (c.count == 0) {
    context.SetShaderBool(GetShaderVar(kSV_g_bPointLightA), false);
    return 0;
  }
  // Clears only the flag after the last light: with two lights A and B are true, C is false, and D
  // keeps its previous value.
  if (c.count < 4) context.SetShaderBool(GetShaderVar(kOn[c.count]), false);
  // Each of these vectors holds one property, with component k belonging to light k, in the same
  // order as the A to D variables.
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightInnerRadius), c.innerRadius);
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightInvInnerRadius), c.inverseInnerRadius);
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightOuterRadius), c.outerRadius);
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightInvRadiusDelta), c.inverseRadiusDelta);
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightShadowing), c.shadowing);
  context.SetShaderVec4(GetShaderVar(kSV_g_vPointLightSpecularIntensity), c.specularIntensity);
  return c.count;
}

// Packs the near distance, the reciprocal of the near-to-far range and the reciprocal of the
// fade-in distance. Near 2, far 10 and fade-in 0.5 give 2, 0.125 and 2.
void ProjectedLightAttenuation(const ProjectedLightRecord& light, f32 out[4]) {
  // A near distance at or past the far one would divide by zero or turn
  // the range over: it is pulled in to a tenth before the far distance.
  const f32 nearUsed = light.nearDistance >= light.farDistance ? light.farDistance - 0.1f : light.nearDistance;
  out[0] = nearUsed;
  out[1] = 1.0f / (light.farDistance - nearUsed);
  // The cap equals the reciprocal at the threshold, 1 / 0.0001, so the value does not jump there,
  // and a zero fade-in distance is allowed.
  out[2] = light.fadeInDistance <= 0.0001f ? 10000.0f : 1.0f / light.fadeInDistance;
  out[3] = 0.0f;
}

// Uses only the first entry of the list. Returns 1 when a light was written and 0 otherwise.
u32 SetObjectProjectedLight(RenderContext& context, const ProjectedLightRecord* const* lights) {
  const ProjectedLightRecord* light = lights != nullptr ? lights[0] : nullptr;
  if (light == nullptr) {
    static constexpr f32 kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    context.SetShaderTexture(GetShaderVar(kSV_g_samProjectedLight), g_defaultProjectedTexture);
    context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightColor), kZero);
    context.SetShaderBool(GetShaderVar(kSV_g_bProjectedLight), false);
    return 0;
  }
  const Texture* texture = light->texture.GetIfLoaded();
  if (texture == nullptr) return 0;
  const vec3 colour = light->colour * (std::fabs(light->intensity) * light->weight);
  f32 attenuation[4];
  ProjectedLightAttenuation(*light, attenuation);
  const vec3 position = light->position + context.cameraWorld.Row3(3);
  const f32 colour4[4] = {colour.x, colour.y, colour.z, 0.0f};
  context.SetShaderTexture(GetShaderVar(kSV_g_samProjectedLight), texture);
  // Takes a camera-relative point to world space first, then into the light's texture space.
  context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProjectedLight),
                          context.camWorldToWorld * light->textureMatrix);
  context.SetShaderVec3(GetShaderVar(kSV_g_vProjectedLightPos), &position.x);
  context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightColor), colour4);
  context.SetShaderVec3(GetShaderVar(kSV_g_vProjectedLightDir), &light->projection.x);
  context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightAttenuation), attenuation);
  context.SetShaderBool(GetShaderVar(kSV_g_bProjectedLight), true);
  context.SetShaderFloat(GetShaderVar(kSV_g_fProjectedLightShadowing), light->shadowing);
  context.SetShaderFloat(GetShaderVar(kSV_g_fProjectedLightSpecularIntensity), light->specularIntensity);
  return 1;
}

// Keeps only the pointer, so the texture must stay alive for as long as objects without a
// projected light are drawn.
void SetDefaultProjectedLightTexture(const Texture* texture) { g_defaultProjectedTexture = texture; }

namespace {

// n / x, or 1e9 for an x too close to zero.
f32 GuardedQuotient(f32 n, f32 x) { return std::fabs(x) < Math::kDivisionGuard ? Math::kLarge : n / x; }

}  // namespace

// Draws one soft shadow as a sphere mesh around shadow.sphere; without a scene graph or its debug
// sphere nothing is drawn.
void DrawDeferredSoftShadow(const SoftShadowRecord& shadow, RenderContext& context, const SceneFrame& frame) {
  SceneGraph* scene = SceneGraph::Get();
  const Mesh* sphere = scene != nullptr ? scene->GetDebugSphere() : nullptr;
  if (sphere == nullptr) return;
  const f32 r = shadow.sphere.w;
  const vec3 centre(shadow.sphere.x, shadow.sphere.y, shadow.sphere.z);
  const vec3 relative = centre + context.cameraWorld.Row3(3);
  // The debug sphere encloses a sphere of unit diameter.
  mat4 model = mat4::Identity();
  // The mesh's unit diameter means a radius of 0.5, so r = 3 needs a scale of 6.
  for (int i = 0; i < 3; ++i) model.m[i][i] = 2.0f * r;
  model.m[3][0] = relative.x;
  model.m[3][1] = relative.y;
  model.m[3][2] = relative.z;
  const SceneView& view = frame.renderView;
  context.SetShaderMatrix(GetShaderVar(kSV_g_mModelToCamWorld), model);
  context.SetShaderMatrix(GetShaderVar(kSV_g_mViewToSoftShadow),
                          mat4::Inverse(model) * (view.viewToCamWorld * view.camWorldToWorld));
  const f32 sphereValues[4] = {relative.x, relative.y, relative.z, shadow.yScale};
  context.SetShaderVec4(GetShaderVar(kSV_g_vSoftShadowSphere), sphereValues);
  // The strength grows with the square of the radius: r = 2 multiplies it by 4 and makes the last
  // value 1. The guarded quotients keep a zero radius from producing infinity.
  const f32 params[4] = {frame.lighting.SoftShadowStrength * shadow.strength * r * r, GuardedQuotient(1.0f, shadow.bound.w),
                         r, GuardedQuotient(2.0f, r)};
  context.SetShaderVec4(GetShaderVar(kSV_g_vSoftShadowParams), params);
  // Tests shadow.bound, a separate sphere from the one drawn, and leaves it unshifted because the
  // frustum is in world space.
  const bool inside =
      Frustum::TestSphere(frame.cullingView.worldFrustum, vec3(shadow.bound.x, shadow.bound.y, shadow.bound.z),
                          shadow.bound.w);
  context.DrawMeshWithTechnique(*sphere, "RenderDeferredSoftShadow", model, false, inside, inside, 0);
}
