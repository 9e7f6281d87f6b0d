/*
 * Draws the water as a grid fitted to what the camera sees of a horizontal plane.
 * SceneFrame::DrawOcean cuts the culling view's pyramid with the plane at the water level and at
 * the wave heights above and below it, takes the screen rectangle around the widened points, and
 * casts its corners back onto the plane. Those corners and the constants packed by
 * ComputeOceanConstants go to the shader variables before anything is drawn. FindOceanRowSplit and
 * OceanDrawRanges then turn the distance limit into one or two index ranges of the same grid,
 * drawn with their own techniques.
 */
#include "render/scene/ocean/scene_ocean.h"

#include <algorithm>
#include <cmath>

#include "core/math/mat4.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/environment/ocean_data.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/texture_set.h"
#include "resource/handles/rs_handle.h"

bool IntersectSegmentWithPlane(const vec3& a, const vec3& b, f32 height, vec4& out) {
  // t runs from b (0) to a (1): with a.y = 10, b.y = -30 and height 0 it is 30 / 40 = 0.75. The
  // test below is written negated so that a NaN from 0 / 0 fails it as well.
  const f32 t = (height - b.y) / (a.y - b.y);
  // A segment along the plane gives no number here, and no point.
  if (!(t > 0.0f && t < 1.0f)) return false;
  // y is interpolated like the other axes, so it equals the height only up to rounding.
  out = vec4(b.x + t * (a.x - b.x), b.y + t * (a.y - b.y), b.z + t * (a.z - b.z), 1.0f);
  return true;
}

// Points are stored in the order in which their edges are found, not in order around the outline.
// On false, the entries found so far have already been written, so the caller must discard them.
bool IntersectFrustumWithPlane(const SceneView& view, f32 height, vec4 out[4]) {
  const vec3& e = view.position;
  const vec3* c = view.worldFrustum.corners;
  // The edges from the eye to the far corners and along the far plane, in
  // the order that finds the water's far-reaching corners first.
  const vec3* const segments[8][2] = {{&c[2], &e},    {&c[3], &e},    {&c[2], &c[0]}, {&c[3], &c[1]},
                                      {&c[0], &e},    {&c[1], &e},    {&c[3], &c[2]}, {&c[1], &c[0]}};
  u32 found = 0;
  for (const auto& segment : segments) {
    // Stopping at four also keeps the next write inside out, since there are eight edges to try.
    if (found == 4) break;
    if (IntersectSegmentWithPlane(*segment[0], *segment[1], height, out[found])) ++found;
  }
  // With just one far corner on the other side of the plane, three edges cross it and the result
  // is false.
  return found == 4;
}

// The search takes lower rows as the nearer ones: a row past the distance moves the index down, a
// row within it moves the index up. The curve value weighs the near midpoint, so 1 is the near
// edge and 0 the far edge.
u32 FindOceanRowSplit(const vec4& nearMidpoint, const vec4& farMidpoint, const SceneView& view, const f32* rowCurve,
                      const OceanData& ocean) {
  u32 index = 40;
  u32 step = 40;
  // The steps are 20, 10, 5, 2 and 1, 38 in all, so the index ends between 2 and 78 and the result
  // lies between 3 and 79. The last step is not followed by a read, so the curve is read at 3 to
  // 77 at the widest.
  while (step > 1) {
    step /= 2;
    const f32 c = rowCurve[index];
    vec4 p((1.0f - c) * farMidpoint.x + c * nearMidpoint.x, (1.0f - c) * farMidpoint.y + c * nearMidpoint.y,
           (1.0f - c) * farMidpoint.z + c * nearMidpoint.z, (1.0f - c) * farMidpoint.w + c * nearMidpoint.w);
    // A zero w cannot be divided by; the plain coordinates are used then. DrawOcean passes
    // midpoints with w = 1, for which the division changes nothing.
    const vec3 point = p.w != 0.0f ? vec3(p.x / p.w, p.y / p.w, p.z / p.w) : p.Xyz();
    if ((point - view.position).Length() - ocean.AttenuationDistance.y > 0.0f)
      index -= step;
    else
      index += step;
  }
  return std::min(index + 1, kOceanRowCount);
}

u32 OceanDrawRanges(u32 rowSplit, bool simpleFarRows, OceanDrawRange out[2]) {
  // The split is clamped so that the ranges stay inside the index buffer. A split of 30 gives 30 *
  // 474 = 14220: the far draw takes the 23226 indices from there on, the near draw the first
  // 14220.
  const u32 first = std::min(rowSplit, kOceanRowCount) * kOceanIndicesPerRow;
  u32 n = 0;
  // The far range is left out at a split of 79 and the near range at 0, so no empty draw is
  // returned and at least one range comes out.
  if (first < kOceanIndexCount)
    out[n++] = {first, kOceanIndexCount - first, simpleFarRows ? "RenderOceanSimple" : "RenderOcean"};
  if (first > 0) out[n++] = {0, first, "RenderOcean"};
  return n;
}

void ComputeOceanConstants(const OceanData& o, OceanConstants& out) {
  // In a wave record x and y are the direction, z the weight and w the speed. Two directions share
  // one shader vector: waves 0 and 1 in waveDir0, waves 2 and 3 in waveDir1.
  const vec4* waves[4] = {&o.WaveData0, &o.WaveData1, &o.WaveData2, &o.WaveData3};
  for (u32 i = 0; i < 2; ++i) {
    f32* dir = i == 0 ? out.waveDir0 : out.waveDir1;
    dir[0] = waves[2 * i]->x;
    dir[1] = waves[2 * i]->y;
    dir[2] = waves[2 * i + 1]->x;
    dir[3] = waves[2 * i + 1]->y;
  }
  f32 weights = 0.0f;
  for (u32 i = 0; i < 4; ++i) {
    out.waveWeight[i] = waves[i]->z;
    out.waveSpeed[i] = waves[i]->w;
    weights += waves[i]->z;
  }
  out.waveCenter[0] = o.WaveCenter.x;
  out.waveCenter[1] = o.WaveCenter.y;
  out.waveCenter[2] = o.WaveCenter.z;
  // Dividing by the summed weights keeps the total height independent of how the weights are
  // scaled: height 2 with four weights of 0.5 gives 2 / 2.001, about 1. The 0.001 avoids a
  // division by zero when the weights are all zero.
  out.waveScale = o.WaveHeight / (weights + 0.001f);
  const f32 constants[4] = {o.WaveHeight, 1.0f / o.WaveNormalIntensity, o.ParallaxIntensity, 0.0f};
  const f32 lighting[4] = {o.RefractionIntensity, o.SpecularIntensity, o.Fresnel, o.SoftScale};
  constexpr f32 kDegrees = 0.017453292f;
  // Distances are cut to 95 %, while FindOceanRowSplit compares with the full one: a far distance
  // of 1000 reaches the shader as 950. Angles are given in degrees and passed as cosines (60
  // becomes 0.5), so a larger angle gives a smaller value.
  const f32 attenuation[4] = {o.AttenuationDistance.x * 0.95f, o.AttenuationDistance.y * 0.95f,
                              std::cos(o.AttenuationAngle.x * kDegrees), std::cos(o.AttenuationAngle.y * kDegrees)};
  const f32 waveConstants[4] = {o.WaveHeightModPower, o.WaveHeightBoost, o.ShoreFoamIntensity, o.MacroFoamIntensity};
  const f32 softness[4] = {o.ShoreFoamSoftMult, o.LeadingEdgeFoamSoftMult, o.TransparencySoftMult,
                           o.RefractionSoftMult};
  std::copy(constants, constants + 4, out.constants);
  std::copy(lighting, lighting + 4, out.lighting);
  std::copy(attenuation, attenuation + 4, out.attenuation);
  std::copy(waveConstants, waveConstants + 4, out.waves);
  std::copy(softness, softness + 4, out.softness);
}

namespace {

// Per axis (x and z) the candidate farther from the centre.
void WidenOceanPoint(vec4& point, const vec4& candidate, const vec3& centre) {
  // The axes are decided separately, so the result can mix both points: around centre 0, point
  // (10, 5) and candidate (12, 3) give (12, 5). y and w stay the point's own.
  if (std::fabs(candidate.x - centre.x) > std::fabs(point.x - centre.x)) point.x = candidate.x;
  if (std::fabs(candidate.z - centre.z) > std::fabs(point.z - centre.z)) point.z = candidate.z;
}

// The water point seen through a screen position: the ray from the eye
// through the far plane at that position, cut with the plane; where the
// ray does not come down to the water within the view (above the horizon)
// the far point is dropped onto the plane instead, which still reaches as
// far as the view does.
vec4 OceanCornerThroughScreen(const mat4& clipToWorld, const vec3& eye, f32 x, f32 y, f32 height) {
  const vec3 farPoint = ProjectPoint(clipToWorld, vec3(x, y, 1.0f));
  const vec3 direction = farPoint - eye;
  if (direction.y != 0.0f) {
    // The fraction of the way from the eye to the far point: an eye 20 above the water and a ray
    // falling by 80 give 0.25. Above 1 the water lies beyond the far plane, and below 0 it is
    // behind the eye.
    const f32 t = (height - eye.y) / direction.y;
    if (t > 0.0f && t <= 1.0f) {
      const vec3 hit = eye + direction * t;
      return vec4(hit.x, height, hit.z, 1.0f);
    }
  }
  return vec4(farPoint.x, height, farPoint.z, 1.0f);
}

}  // namespace

void SceneFrame::DrawOcean(RenderContext& context, bool depthOnly) {
  const OceanData& ocean = lighting.ocean;
  const f32 level = options.oceanLevel;
  SceneGraph* scene = SceneGraph::Get();
  Mesh* grid = scene != nullptr ? scene->GetOceanGrid() : nullptr;
  const f32* rows = scene != nullptr ? scene->GetOceanRows() : nullptr;
  const SceneView& view = cullingView;
  if (!oceanState.reference.IsValid() || context.techniqueIndex == 101 || grid == nullptr) return;
  // The eye must clear the highest wave by more than the near distance: with level 0, wave height
  // 2 and near distance 0.1 it has to be above 2.1.
  if (!(view.position.y > view.nearPlane + level + ocean.WaveHeight)) return;
  vec4 points[4];
  if (!IntersectFrustumWithPlane(view, level, points)) return;
  // The waves lift and lower the surface: the patch is widened to what the
  // view sees of the highest and the lowest water.
  vec3 centre(0.0f, 0.0f, 0.0f);
  // The centre is taken before any widening, so that both wave heights are measured against the
  // same point.
  for (const vec4& p : points) centre = centre + p.Xyz() * 0.25f;
  for (f32 height : {level + ocean.WaveHeight, level - ocean.WaveHeight}) {
    vec4 other[4];
    if (!IntersectFrustumWithPlane(view, height, other)) continue;
    // Points are paired by index, which relies on both searches trying the edges in the same fixed
    // order.
    for (u32 i = 0; i < 4; ++i) WidenOceanPoint(points[i], other[i], centre);
  }
  // This return comes before the first shader variable is set, so a depth-only call leaves the
  // context as it was.
  if (depthOnly) return;

  // The screen rectangle the patch covers, held to the screen.
  f32 minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  for (const vec4& p : points) {
    const vec3 clip = ProjectPoint(view.worldToClip, p.Xyz());
    minX = std::min(minX, clip.x);
    maxX = std::max(maxX, clip.x);
    minY = std::min(minY, clip.y);
    maxY = std::max(maxY, clip.y);
  }
  // The widened points can project outside the screen; without the clamp grid rows and columns
  // would be spent on water that is not visible.
  minX = std::clamp(minX, -1.0f, 1.0f);
  maxX = std::clamp(maxX, -1.0f, 1.0f);
  minY = std::clamp(minY, -1.0f, 1.0f);
  maxY = std::clamp(maxY, -1.0f, 1.0f);
  const mat4 clipToWorld = mat4::Inverse(view.worldToClip);
  // Near edge first (the bottom of the screen), then the far edge.
  const vec4 corners[4] = {OceanCornerThroughScreen(clipToWorld, view.position, minX, minY, level),
                           OceanCornerThroughScreen(clipToWorld, view.position, maxX, minY, level),
                           OceanCornerThroughScreen(clipToWorld, view.position, minX, maxY, level),
                           OceanCornerThroughScreen(clipToWorld, view.position, maxX, maxY, level)};
  static constexpr u32 kCornerVars[4] = {kSV_g_vOceanCorner0, kSV_g_vOceanCorner1, kSV_g_vOceanCorner2,
                                         kSV_g_vOceanCorner3};
  // Corners 0 and 1 are the near edge, 2 and 3 the far edge; the midpoints further down depend on
  // this order.
  for (u32 i = 0; i < 4; ++i) context.SetShaderVec4(GetShaderVar(kCornerVars[i]), corners[i].Data());

  OceanConstants c;
  ComputeOceanConstants(ocean, c);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanWaveDir0), c.waveDir0);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanWaveDir1), c.waveDir1);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanWaveSpeed), c.waveSpeed);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanWaveWeight), c.waveWeight);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanWaveCenter), c.waveCenter);
  context.SetShaderFloat(GetShaderVar(kSV_g_fOceanWaveScale), c.waveScale);
  // These vectors go straight from the record: the pointer to x is read as two or three
  // consecutive floats.
  context.SetShaderVec2(GetShaderVar(kSV_g_vOceanNormalMapIntensity), &ocean.NormalMapIntensity.x);
  context.SetShaderVec2(GetShaderVar(kSV_g_vOceanNormalMapTile), &ocean.NormalMapTile.x);
  context.SetShaderVec2(GetShaderVar(kSV_g_vOceanNormalMapScroll), &ocean.NormalMapScroll.x);
  context.SetShaderVec2(GetShaderVar(kSV_g_vOceanNormalMapTurbulenceRate), &ocean.NormalMapTurbulenceRate.x);
  context.SetShaderVec2(GetShaderVar(kSV_g_vOceanNormalMapTurbulenceIntensity),
                        &ocean.NormalMapTurbulenceIntensity.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanFoamIntensity), &ocean.FoamIntensity.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanFoamTile), &ocean.FoamTile.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanFoamScroll), &ocean.FoamScroll.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanFoamTurbulenceRate), &ocean.FoamTurbulenceRate.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanFoamTurbulenceIntensity), &ocean.FoamTurbulenceIntensity.x);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanConstants), c.constants);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanLightingConstants), c.lighting);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanAttenuationConstants), c.attenuation);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanWaveConstants), c.waves);
  context.SetShaderVec4(GetShaderVar(kSV_g_vOceanSoftnessConstants), c.softness);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanDeepColor), &ocean.DeepColor.x);
  context.SetShaderVec3(GetShaderVar(kSV_g_vOceanShallowColor), &ocean.ShallowColor.x);

  context.passMask = 0xFFFFFFFFu;
  InlineArray<Material*, 16> materials(kMEMTAG_SceneGraph);
  ResolveMaterials(grid->materials, materials);
  // Only the grid's first material is set up. Without one the draws still go out, but no technique
  // is chosen for them.
  Material* material = materials.IsEmpty() ? nullptr : materials[0];
  if (material != nullptr) {
    material->environmentMapIntensity = ocean.EnvironmentMapIntensity;
    material->Update();
    material->textures[0] = ocean.NormalMapTexture;
    material->textures[1] = ocean.DepthTexture;
    material->textures[2] = ocean.FoamTexture;
  }

  const vec4 nearMidpoint((corners[0].x + corners[1].x) * 0.5f, level, (corners[0].z + corners[1].z) * 0.5f, 1.0f);
  const vec4 farMidpoint((corners[2].x + corners[3].x) * 0.5f, level, (corners[2].z + corners[3].z) * 0.5f, 1.0f);
  // Without a row curve the split is 0, and the whole grid becomes a single far draw.
  const u32 split = rows != nullptr ? FindOceanRowSplit(nearMidpoint, farMidpoint, view, rows, ocean) : 0;
  OceanDrawRange ranges[2];
  const u32 draws = OceanDrawRanges(split, oceanState.simpleFarRows, ranges);
  for (u32 i = 0; i < draws; ++i) {
    // Both ranges share one material, so its shader has to be switched before the draw that uses
    // it.
    if (material != nullptr) material->SetShader(InternShaderName(ranges[i].technique, true));
    DrawParams params;
    params.materials = materials.Data();
    params.materialCount = materials.Count();
    params.firstIndex = ranges[i].firstIndex;
    params.indexCount = ranges[i].indexCount;
    context.DrawMesh(*grid, params);
  }
  ClearPointLights(context);
}
