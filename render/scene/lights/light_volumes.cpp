// The deferred light volumes: every local light drawn once more over the
// finished opaque scene, first marked into the stencil, then shaded where
// the mark is.
#include <algorithm>
#include <cmath>

#include "core/math/frustum.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/lights/local_lights.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"

namespace {

// Compared with absolute values, so a light of intensity -2 passes as one of 2 does. The test is a
// strict less-than: exactly 0.001 is still drawn.
constexpr f32 kLightVolumeMinIntensity = 0.001f;
// At or below this, zero and negative values included, a light without a technique of its own
// takes a NoSpecular one.
constexpr f32 kLightVolumeMinSpecular = 1e-5f;
// The blend selectors of the shading draw: subtracting for negative
// lights, adding otherwise.
constexpr s32 kLightVolumeBlendAdd = 4;
constexpr s32 kLightVolumeBlendSubtract = 6;

// m followed by the move into cam-world space (the eye at the origin).
mat4 LightVolumeViewRelative(const mat4& m, const vec3& cameraOffset) {
  mat4 toCamWorld = mat4::Identity();
  toCamWorld.m[3][0] = cameraOffset.x;
  toCamWorld.m[3][1] = cameraOffset.y;
  toCamWorld.m[3][2] = cameraOffset.z;
  // Row vectors: m acts first and the move last, so the offset is neither scaled nor turned by m.
  // A volume at (1, 2, 3) with offset (10, 0, 0) ends at (11, 2, 3).
  return m * toCamWorld;
}

// The scene graph's volume sphere encloses a sphere of unit diameter: the
// light's matrix, its axes scaled to the light's reach, placed at the
// light.
mat4 PointLightVolumeMatrix(const PointLightRecord& light) {
  mat4 placed = light.worldMatrix;
  // A negative radius counts as 0, which collapses the volume to a point instead of turning it
  // inside out.
  const f32 diameter = 2.0f * std::max(light.outerRadius, 0.0f);
  for (int row = 0; row < 3; ++row) {
    // Each axis is normalised before scaling, so scale already in the light's matrix doesn't
    // change its reach. With outerRadius 5, the row (0, 2, 0) has length 2 and becomes (0, 10, 0).
    const f32 length = placed.Row3(row).Length();
    for (int column = 0; column < 3; ++column) {
      // A degenerate axis falls back to the world's.
      const f32 unit = length > 0.0f ? placed.m[row][column] / length : (row == column ? 1.0f : 0.0f);
      placed.m[row][column] = unit * diameter;
    }
  }
  placed.m[3][0] = light.position.x;
  placed.m[3][1] = light.position.y;
  placed.m[3][2] = light.position.z;
  return placed;
}

// Appends the stencil draw and then its shading draw. The two must stay adjacent and in this
// order: only the first binds the light's constants, and the second shades with whatever is bound
// at that moment.
void AddLightVolumePair(Array<LightVolumeDraw>& out, bool projected, u32 index, bool staticOnlySweep,
                        const char* shading, const mat4& matrix, bool inside, f32 intensity) {
  LightVolumeDraw stencil;
  stencil.projected = projected;
  stencil.light = index;
  stencil.bindsLight = true;
  stencil.technique = staticOnlySweep ? "RenderDeferredLightStencilStaticOnly" : "RenderDeferredLightStencil";
  stencil.matrix = matrix;
  stencil.noCull = true;
  stencil.mirrored = false;
  stencil.depthCompare = inside;
  stencil.blend = 0;
  out.PushBack(stencil);
  // The copy carries over the light's index, its kind and the matrix, so both draws cover exactly
  // the same volume.
  LightVolumeDraw light = stencil;
  light.bindsLight = false;
  light.technique = shading;
  light.noCull = false;
  light.mirrored = inside;
  light.depthCompare = inside;
  // Intensity -2 selects subtracting; 0 and above selects adding. A point light of intensity 0 can
  // still get here through its innerIntensity.
  light.blend = intensity < 0.0f ? kLightVolumeBlendSubtract : kLightVolumeBlendAdd;
  out.PushBack(light);
}

// A negative light gets a cel intensity of zero but keeps the frame's threshold. Both are set for
// every light, so nothing carries over from the one before.
void SetLightVolumeCelConstants(RenderContext& context, const SceneFrame& frame, f32 intensity) {
  static constexpr f32 kZero[3] = {0.0f, 0.0f, 0.0f};
  const vec3& threshold = frame.lighting.LocalLightCelThreshold;
  const vec3& celIntensity = frame.lighting.LocalLightCelIntensity;
  context.SetShaderVec3(GetShaderVar(kSV_g_vCelShadingThreshold), &threshold.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vCelShadingIntensity), intensity < 0.0f ? kZero : &celIntensity.x);
}

}  // namespace

// Refills out with two draws per light kept. The static-only lights come first, then the others,
// and within each sweep point lights precede projected ones. With point lights P0 (not
// static-only) and P1 (static-only) and a static-only projected light J0, the order is P1, J0, P0.
void ListLightVolumeDraws(const SceneFrame& frame, const vec3& cameraOffset, Array<LightVolumeDraw>& out) {
  out.SetCount(0);
  const Frustum& viewLight = frame.cullingView.lightFrustum;
  for (int sweep = 0; sweep < 2; ++sweep) {
    const bool staticOnlySweep = sweep == 0;
    for (u32 i = 0; i < frame.pointLights.Count(); ++i) {
      const PointLightRecord& light = frame.pointLights[i];
      if (light.staticOnly != staticOnlySweep) continue;
      // Skipped only when both intensities are negligible: 0.0005 with an innerIntensity of 0.5 is
      // still drawn.
      if (std::fabs(light.intensity) < kLightVolumeMinIntensity &&
          std::fabs(light.innerIntensity) < kLightVolumeMinIntensity)
        continue;
      const bool inside = Frustum::TestSphere(viewLight, light.position, light.outerRadius);
      const char* shading = light.specularIntensity <= kLightVolumeMinSpecular ? "RenderDeferredPointLightNoSpecular"
                                                                              : "RenderDeferredPointLight";
      AddLightVolumePair(out, false, i, staticOnlySweep, shading,
                         LightVolumeViewRelative(PointLightVolumeMatrix(light), cameraOffset), inside, light.intensity);
    }
    for (u32 i = 0; i < frame.projectedLights.Count(); ++i) {
      const ProjectedLightRecord& light = frame.projectedLights[i];
      if (light.staticOnly != staticOnlySweep) continue;
      if (std::fabs(light.intensity) < kLightVolumeMinIntensity) continue;
      // Without its texture the light has nothing to project this frame.
      if (light.texture.GetIfLoaded() == nullptr) continue;
      const bool inside = Frustum::TestFrustum(light.frustum, viewLight);
      // A technique set on the light wins whatever its specular intensity; the specular test
      // decides only without one.
      const char* shading = light.technique != nullptr ? light.technique
                            : light.specularIntensity <= kLightVolumeMinSpecular
                                ? "RenderDeferredProjectedLightNoSpecular"
                                : "RenderDeferredProjectedLight";
      AddLightVolumePair(out, true, i, staticOnlySweep, shading,
                         LightVolumeViewRelative(light.volumeMatrix, cameraOffset), inside, light.intensity);
    }
  }
}

// The listed draws hold indices into this frame's pointLights and projectedLights, so neither
// array may change until the loop ends.
void SceneFrame::DrawLightVolumes(RenderContext& context) {
  SceneGraph* scene = SceneGraph::Get();
  const Mesh* sphere = scene != nullptr ? scene->GetDebugSphere() : nullptr;
  const Mesh* box = scene != nullptr ? scene->GetDebugBox() : nullptr;
  Array<LightVolumeDraw> draws(kMEMTAG_SceneGraph);
  ListLightVolumeDraws(*this, context.cameraWorld.Row3(3), draws);
  static constexpr f32 kDirect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (const LightVolumeDraw& draw : draws) {
    const Mesh* mesh = draw.projected ? box : sphere;
    // Both draws of a pair use the same mesh, so a missing one drops the whole pair and never
    // leaves a shading draw without its bindings.
    if (mesh == nullptr) continue;
    if (draw.bindsLight && !draw.projected) {
      const PointLightRecord& light = pointLights[draw.light];
      const PointLightRecord* alone[2] = {&light, nullptr};
      SetObjectPointLights(context, alone);
      // Zeros replace the attenuation that an earlier projected light may have left in this shared
      // variable.
      context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightAttenuation), kDirect);
      SetLightVolumeCelConstants(context, *this, light.intensity);
    } else if (draw.bindsLight) {
      const ProjectedLightRecord& light = projectedLights[draw.light];
      const ProjectedLightRecord* alone[2] = {&light, nullptr};
      SetObjectProjectedLight(context, alone);
      context.SetShaderTexture(GetShaderVar(kSV_g_samProjectedLightWrap), light.texture.GetIfLoaded());
      f32 attenuation[4];
      ProjectedLightVolumeAttenuation(light, attenuation);
      context.SetShaderVec4(GetShaderVar(kSV_g_vProjectedLightAttenuation), attenuation);
      SetLightVolumeCelConstants(context, *this, light.intensity);
    }
    // Runs for both draws of a pair; the shading draw arrives here directly, with the constants
    // its stencil draw set one iteration earlier.
    context.DrawMeshWithTechnique(*mesh, draw.technique, draw.matrix, draw.noCull, draw.mirrored, draw.depthCompare,
                                  draw.blend);
  }
}
