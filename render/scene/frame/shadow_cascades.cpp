/*
 * Fits three shadow cascades to the camera's view, draws their casters into the bands of one atlas
 * and composes the screen's shadow mask. SetupShadowCascades must run first: it picks the split
 * distances and builds one cascade per split plus one over the full range, and later steps do
 * nothing with the maps until it sets `ready`. DrawFrameShadows then drives the drawing:
 * DrawShadowMaps gathers casters against the full cascade, sorts them into bands and draws them,
 * the scene depth pass follows, and DrawShadowMask combines the result. Depths and sizes are
 * compared as integer keys.
 */
#include "render/scene/frame/shadow_cascades.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "platform/gfx/gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/frame_pass_clock.h"
#include "render/scene/frame/frame_pass_hooks.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"

namespace {

constexpr f32 kShadowEpsilon = 1.1920929e-7f;
// Keys per unit, for distances and for size shares alike: a depth of 26 becomes 425984.
constexpr f32 kKeyScale = 16384.0f;

// Guards g_tuning only. SetupShadowCascades takes a copy, so a change made during a frame shows
// from the next setup on.
std::mutex g_tuningLock;
ShadowTuning g_tuning;

// The box views without world 0 keep their shadows in.
const Box3 kFixedShadowBox{vec3(-15.0f, -2.0f, -15.0f), vec3(15.0f, 12.0f, 15.0f)};

// Truncates towards zero. The value must be finite, since converting NaN or an out-of-range float
// to an integer is undefined.
s64 Key(f32 value) { return s64(value * kKeyScale); }

mat4 ClipTranslation(f32 x, f32 y) {
  mat4 m = mat4::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

// The light's view: x right, y up, z back along the sun (a light looks
// along its -Z like a camera), origin at `origin`.
mat4 LightView(const vec3& right, const vec3& up, const vec3& direction, const vec3& origin) {
  mat4 m = mat4::Identity();
  const vec3 back(-direction.x, -direction.y, -direction.z);
  const vec3 axes[3] = {right, up, back};
  // Each axis fills a column, so a row-vector point p comes out as dot(axis, p − origin). Points
  // further along the sun's direction get a more negative z.
  for (int column = 0; column < 3; ++column) {
    m.m[0][column] = (&axes[column].x)[0];
    m.m[1][column] = (&axes[column].x)[1];
    m.m[2][column] = (&axes[column].x)[2];
    m.m[3][column] = -vec3::Dot(axes[column], origin);
  }
  return m;
}

void SetShadowVec4(RenderContext& context, u32 var, f32 x, f32 y, f32 z, f32 w) {
  const f32 values[4] = {x, y, z, w};
  context.SetShaderVec4(GetShaderVar(var), values);
}

void SetShadowVec3(RenderContext& context, u32 var, const vec3& v) {
  const f32 values[3] = {v.x, v.y, v.z};
  context.SetShaderVec3(GetShaderVar(var), values);
}

}  // namespace

ShadowTuning GetShadowTuning() {
  std::lock_guard<std::mutex> lock(g_tuningLock);
  return g_tuning;
}

void SetShadowTuning(const ShadowTuning& tuning) {
  std::lock_guard<std::mutex> lock(g_tuningLock);
  g_tuning = tuning;
}

ShadowSplits ChooseShadowSplits(bool drawsWorld0, f32 fieldOfView, const vec3& cameraPosition,
                                const vec3& viewDirection) {
  ShadowSplits s;
  // Takes the three near distances, the three far distances and the fade. In each set below a band
  // ends where the next begins.
  auto set = [&s](f32 n0, f32 n1, f32 n2, f32 f0, f32 f1, f32 f2, f32 fade) {
    s.nearDist[0] = n0;
    s.nearDist[1] = n1;
    s.nearDist[2] = n2;
    s.farDist[0] = f0;
    s.farDist[1] = f1;
    s.farDist[2] = f2;
    s.fade = fade;
  };
  // A narrow, zoomed view pushes the bands out: nothing nearer than 14 units is covered, and the
  // atlas texels go to the distance from 14 to 60.
  if (drawsWorld0 && fieldOfView < 25.0f) {
    set(14, 26, 40, 26, 40, 60, 4.0f);
  } else if (drawsWorld0) {
    set(0.1f, 8, 25, 8, 25, 70, 0.2f);
  } else {
    // The bands are fitted to the fixed box as seen from the camera. From (0, 5, 40) looking along
    // −Z, the eye clamps to (0, 5, 15), so l = 25; the point 100 units ahead clamps to (0, 5,
    // −15), so m = 55. The bands are then 25 to 40, 40 to 55 and 55 to 85. Inside the box l falls
    // to its floor of 0.1.
    vec3 camera, ahead;
    Box3::ClampPoint(camera, cameraPosition, kFixedShadowBox);
    const vec3 point = cameraPosition + viewDirection * 100.0f;
    Box3::ClampPoint(ahead, point, kFixedShadowBox);
    const f32 l = std::max((camera - cameraPosition).Length(), 0.1f);
    const f32 m = (ahead - cameraPosition).Length();
    // When the camera looks away from the box, m can be as small as l; the extra unit keeps the
    // first two bands from having no length.
    const f32 o = std::max(l + 1.0f, m);
    set(l, (o + l) / 2.0f, o, (o + l) / 2.0f, o, o + 30.0f, 0.2f);
  }
  return s;
}

ShadowCascade BuildShadowCascade(const SceneView& view, const vec3& sunDirection, f32 start, f32 end,
                                 const ShadowTuning& tuning) {
  ShadowCascade cascade;
  cascade.start = start;
  cascade.end = end;
  // The slice is measured from the near plane, not from the eye: a start of 8 with a near plane of
  // 0.1 gives 7.9.
  const f32 nearDistance = std::max(start - view.nearPlane, 0.0f);
  // A band shorter than one unit is fitted as if it were one unit long, while `end` above keeps
  // the value it was given.
  const f32 length = std::max(end - start, 1.0f);
  const Frustum slice = Frustum::Slice(view.worldFrustum, nearDistance, length);

  const vec3 direction = vec3::SafeNormalize(sunDirection);
  // With the sun within about 8 degrees of vertical, its cross product with the y axis nearly
  // vanishes and would give no usable right vector, so the x axis stands in.
  const vec3 upGuess = std::fabs(direction.y) > 0.99f ? vec3(1, 0, 0) : vec3(0, 1, 0);
  const vec3 right = vec3::Cross(direction, upGuess).Normalized();
  const vec3 up = vec3::Cross(right, direction).Normalized();

  vec3 centre;
  f32 width = 0.0f, height = 0.0f, depth = 0.0f;
  if (tuning.stable) {
    // A sphere around the slice: its size does not change as the camera
    // turns, so the shadow texels do not swim.
    const vec3 nearCentre = (slice.corners[4] + slice.corners[5] + slice.corners[6] + slice.corners[7]) * 0.25f;
    const vec3 farCentre = (slice.corners[0] + slice.corners[1] + slice.corners[2] + slice.corners[3]) * 0.25f;
    // One near and one far corner are enough: in a symmetric frustum the four corners of an end
    // lie equally far from any point on the line between the end centres.
    auto radiusAt = [&](const vec3& c) {
      return std::max((slice.corners[4] - c).Length(), (slice.corners[0] - c).Length());
    };
    // Looks along the slice's axis for the centre with the smallest radius. t is the middle of
    // [lo, hi]; each step tries the two quarter points and keeps the half around the better one,
    // so ten steps narrow the range from 1 to 1/1024. `best` holds the smallest radius met.
    f32 lo = 0.0f, hi = 1.0f, t = 0.5f;
    f32 best = radiusAt(vec3::Lerp(nearCentre, farCentre, t));
    for (int i = 0; i < 10; ++i) {
      const f32 a = (lo + t) * 0.5f, b = (t + hi) * 0.5f;
      const f32 ra = radiusAt(vec3::Lerp(nearCentre, farCentre, a));
      const f32 rb = radiusAt(vec3::Lerp(nearCentre, farCentre, b));
      if (ra < rb) {
        hi = t;
        t = a;
        best = std::min(best, ra);
      } else {
        lo = t;
        t = b;
        best = std::min(best, rb);
      }
    }
    centre = vec3::Lerp(nearCentre, farCentre, t);
    width = height = depth = 2.0f * best;
  } else {
    // With the origin at zero this only rotates, so the box below is measured along the light's
    // axes.
    const mat4 basis = LightView(right, up, direction, vec3(0, 0, 0));
    // Starts inside out, so that the first corner sets both ends.
    Box3 box(vec3(1e30f, 1e30f, 1e30f), vec3(-1e30f, -1e30f, -1e30f));
    for (const vec3& corner : slice.corners) Box3::ExpandByPoint(box, mat4::TransformPoint3(basis, corner));
    vec3 extent = box.max - box.min;
    // Whole units let the size change only in steps as the camera moves: 23.2 and 23.9 both give
    // 24.
    if (tuning.rounding) extent = vec3(std::ceil(extent.x), std::ceil(extent.y), std::ceil(extent.z));
    const vec3 mid = (box.min + box.max) * 0.5f;
    // Back from light space (x right, y up, z back along the sun).
    centre = right * mid.x + up * mid.y - direction * mid.z;
    width = extent.x;
    height = extent.y;
    depth = extent.z;
  }
  // Half the depth back towards the sun, so the volume runs from z = 0 to z = −depth in the
  // light's view.
  const vec3 origin = centre - direction * (depth * 0.5f);
  mat4 projection = mat4::Identity();
  projection.m[0][0] = 2.0f / std::max(width, 1e-5f);
  projection.m[1][1] = 2.0f / std::max(height, 1e-5f);
  // Maps that range to 0 to 1: for a depth of 20 the scale is −0.05 and z = −20 becomes 1. The
  // limits on the three divisors keep an empty volume from dividing by zero.
  projection.m[2][2] = 1.0f / std::min(-depth, -1e-5f);
  const mat4 world = LightView(right, up, direction, origin) * projection;
  // Takes camera-relative positions, the space casters are drawn in; `world` takes world
  // positions.
  mat4 camWorld = view.camWorldToWorld * world;
  if (tuning.stable || tuning.snapping) {
    // The coordinate origin lands on a texel corner of the band.
    const vec4 p = mat4::TransformPoint(camWorld, vec3(0, 0, 0));
    const f32 inverseW = std::fabs(p.w) < kShadowEpsilon ? 1e9f : 1.0f / p.w;
    const f32 x = p.x * inverseW, y = p.y * inverseW;
    const f32 half = f32(kShadowBandSize) / 2.0f;
    // Rounds the projected point to a whole texel and shifts the cascade by the difference. If a
    // band were 1024 pixels wide, half would be 512; x = 0.3 is then 153.6 texels, rounds to 154,
    // and the shift is about 0.0008.
    camWorld = camWorld * ClipTranslation(std::floor(half * x + 0.5f) / half - x, std::floor(half * y + 0.5f) / half - y);
  }
  cascade.viewProjection = camWorld;
  // Rebuilt from the shifted matrix rather than taken from `world`, so that the frustum casters
  // are tested against matches the one they are drawn with.
  cascade.worldViewProjection = view.worldToCamWorld * camWorld;
  cascade.frustum = Frustum::ComputeCorners(mat4::Inverse(cascade.worldViewProjection));
  cascade.depth = depth;
  // Twice a radius times this is the share of the band a sphere covers: radius 0.5 in a cascade 25
  // units wide gives 0.04.
  cascade.texelScale = 1.0f / std::max(std::min(width, height), 1e-5f);
  cascade.origin = origin;
  Plane planes[Frustum::kMaxShadowPlanes];
  const int count = Frustum::ShadowCasterPlanes(slice, direction, planes);
  for (int i = 0; i < count; ++i) {
    // World to camera-relative space, normalised unless degenerate.
    Plane plane = planes[i];
    // Moving the origin to the eye adds normal · eye to d: the plane x = 10 (d = −10) seen from an
    // eye at x = 4 gets d = −6.
    plane.d += vec3::Dot(plane.normal, view.position);
    const f32 n = plane.normal.Length();
    if (n >= 1e-5f) {
      plane.normal = plane.normal * (1.0f / n);
      plane.d /= n;
    }
    cascade.planes[i] = plane;
  }
  cascade.planeCount = u32(std::max(count, 0));
  return cascade;
}

void SetupShadowCascades(ShadowSetup& setup, const SceneView& view, bool drawsWorld0) {
  // Cleared first, so that the early return leaves no cascades of an earlier frame marked as
  // usable.
  setup.ready = false;
  if (view.fieldOfView == 0.0f) return;
  setup.tuning = GetShadowTuning();
  const ShadowTuning& tuning = setup.tuning;
  setup.splits = ChooseShadowSplits(drawsWorld0, view.fieldOfView, view.position, view.forward);
  const f32 factor = setup.rangeFactor;
  // A factor that is zero, negative, infinite or not a number is ignored. A factor of 2 turns the
  // bands 0.1–8, 8–25 and 25–70 into 0.2–16, 16–50 and 50–140.
  if (factor != 1.0f && std::isfinite(factor) && factor > 0.0f) {
    for (u32 i = 0; i < kShadowCascades; ++i) {
      setup.splits.nearDist[i] *= factor;
      setup.splits.farDist[i] *= factor;
    }
  }
  const ShadowSplits& s = setup.splits;
  for (u32 i = 0; i < kShadowCascades; ++i)
    setup.cascades[i] =
        BuildShadowCascade(view, setup.sunDirection, std::max(s.nearDist[i], view.nearPlane), s.farDist[i], tuning);
  // The extra last entry spans all three bands; GatherShadowCasterCapsule rejects a caster against
  // it once, before any test per band.
  setup.cascades[kShadowCascades] = BuildShadowCascade(view, setup.sunDirection, s.nearDist[0], s.farDist[2], tuning);
  // Adds to the position already in the setup, so the caller has to set it afresh before each
  // call.
  setup.sunPosition = setup.sunPosition + setup.sunDirection * tuning.sunPositionFactor;
  setup.ready = true;
}

vec4 ComputeShadowFade(const ShadowSplits& splits, f32 fadeFraction) {
  // The last stretch of the third band, over which shadows fade. With far distances 25 and 70 and
  // a fraction of 0.2, f is 9, and depth × x − y rises from 0 at 61 to 1 at 70. The fraction must
  // not be 0, as f is divided by.
  const f32 f = (splits.farDist[2] - splits.farDist[1]) * fadeFraction;
  return vec4(1.0f / f, (splits.farDist[2] - f) / f, splits.nearDist[0], splits.fade);
}

bool GatherShadowCasterCapsule(ShadowCasterRecord& capsule, SceneFrame& frame) {
  const ShadowSetup& setup = frame.shadows;
  if (!setup.ready) return false;
  // `always` skips the owner tests. Otherwise a caster without an owner, or whose owner draws with
  // an alpha below 1, is left out.
  if (capsule.always == 0) {
    const u32 flags = capsule.owner != nullptr ? capsule.owner->flags : 0u;
    if ((flags & kSNAP_Constructed) == 0 || (flags & kSNAP_AlphaBelowOne) != 0) return false;
  }
  const vec3 first = capsule.centre;
  const vec3 second = capsule.centre + capsule.direction * capsule.length;
  const f32 r = capsule.radius;
  // A capsule that is not a number anywhere would pass the plane tests.
  if (!first.IsFinite() || !second.IsFinite() || !std::isfinite(r)) return false;
  const ShadowCascade& full = setup.cascades[kShadowCascades];
  if (!Frustum::TestCapsule(full.frustum, Capsule{first, second, r})) return false;
  // The camera's view axis: depth = -(a . p + b) = forward . (p - eye),
  // the measure the cascade slices are cut in.
  const SceneView& view = frame.cullingView;
  const vec3 a = -view.forward;
  const f32 b = vec3::Dot(view.forward, view.position);
  const f32 e1 = -(vec3::Dot(a, first) + b);
  const f32 e2 = -(vec3::Dot(a, second) + b);
  // The capsule's depth range, widened by its radius. Parts behind the eye are held to 0, so both
  // keys stay non-negative.
  const f32 nearDepth = std::max(std::min(e1, e2) - r, 0.0f);
  const f32 farDepth = std::max(std::max(e1, e2) + r, 0.0f);
  capsule.nearDepth = Key(nearDepth);
  capsule.farDepth = Key(farDepth);
  const vec4 inShadowView = mat4::TransformPoint(full.worldViewProjection, first);
  capsule.viewDepth = inShadowView.z;
  // Multiplied in double, since a float holds only about seven digits: a depth of 0.25 becomes
  // 250000.
  capsule.sortKey = s64(f64(capsule.viewDepth) * 1000000.0);
  // The capsule's diameter as a share of each band, at most 1. A share of 0.04 gives the key 655,
  // which ShadowCasterInCascade holds against kShadowMinSizeKey.
  for (u32 k = 0; k < kShadowCascades; ++k)
    capsule.cascadeSize[k] = Key(std::clamp(setup.cascades[k].texelScale * r * 2.0f, 0.0f, 1.0f));
  // The list holds a pointer, so the record must stay alive and in place until the frame's shadows
  // are drawn.
  frame.shadowCapsules.PushBack(&capsule);
  return true;
}

void GatherFrameShadowCasters(SceneFrame& frame) {
  // Emptied first, as the list is rebuilt for each atlas drawing and would otherwise hold casters
  // twice.
  frame.shadowCapsules.SetCount(0);
  auto gather = [&](auto& snapshots) {
    for (MeshSnapshot* mesh : snapshots)
      if (auto* caster = static_cast<ShadowCasterRecord*>(mesh->shadowRecord)) GatherShadowCasterCapsule(*caster, frame);
  };
  gather(frame.dynamicMeshes);
  gather(frame.staticMeshes);
}

// Needs the keys GatherShadowCasterCapsule stored. The integer tests come before the costlier
// capsule test. A caster across a split passes for both bands: depths 7 to 9 fall in 0.1–8 and in
// 8–25.
bool ShadowCasterInCascade(const ShadowCasterRecord& caster, const ShadowSetup& setup, u32 cascade) {
  const ShadowCascade& c = setup.cascades[cascade];
  if (caster.farDepth < Key(c.start) || caster.nearDepth > Key(c.end)) return false;
  if (caster.cascadeSize[cascade] < kShadowMinSizeKey) return false;
  const Capsule capsule{caster.centre, caster.centre + caster.direction * caster.length, caster.radius};
  return Frustum::TestCapsule(c.frustum, capsule);
}

f32 ShadowDepthOffset(u32 cascade, f32 base, f32 depth) {
  // Further bands have coarser texels, so the bias grows by half with each; dividing by the depth
  // turns it into the band's 0 to 1 range. Cascade 2 with base 0.01 and depth 50 gives 2.25 × 0.01
  // / 50 = 0.00045.
  return std::pow(1.5f, f32(cascade)) * base / std::max(depth, 1e-5f);
}

f32 ShadowBiasBase(const ShadowSetup& setup) {
  // The wide filter's bias takes precedence over the quality choice.
  if (setup.wide) return setup.tuning.wideBias;
  return setup.qualityBias ? setup.tuning.bias : setup.tuning.lowBias;
}

void SetShadowConstants(RenderContext& context, const ShadowSetup& setup) {
  const ShadowSplits& s = setup.splits;
  const f32 nearDist[3] = {s.nearDist[0], s.nearDist[1], s.nearDist[2]};
  const f32 farDist[3] = {s.farDist[0], s.farDist[1], s.farDist[2]};
  context.SetShaderVec3(GetShaderVar(kSV_g_vShadowNearDist), nearDist);
  context.SetShaderVec3(GetShaderVar(kSV_g_vShadowFarDist), farDist);
  const vec4 fade = ComputeShadowFade(s, setup.tuning.fadeFraction);
  SetShadowVec4(context, kSV_g_vShadowFade, fade.x, fade.y, fade.z, fade.w);
  context.SetShaderFloat(GetShaderVar(kSV_g_fShadowMapStrength), setup.strength);
  SetShadowVec3(context, kSV_g_vShadowColor, setup.colour);
}

void DrawShadowMaps(RenderContext& context, SceneFrame& frame, const ShadowSetup& setup, Texture* atlas,
                    Texture* atlasDepth, u32 drawn[kShadowCascades], u8* cleanBands) {
  // Returns before any state changes, leaving `cleanBands` and the atlas as they were.
  if (atlas == nullptr || !setup.ready || setup.strength == 0.0f) return;
  MarkFramePass("shadow atlas");
  // The casters of the cascades, with their keys, once per drawing.
  if (setup.shadowsOn) GatherFrameShadowCasters(frame);
  ShaderParameterCache& cache = context.Parameters();
  // Saved here and put back at the end, along with the techniques, the depth offset and the
  // projection, since the passes that follow use the same context.
  const u8 anisotropy = cache.AnisotropyCap();
  cache.SetAnisotropyCap(1);
  const f32 atlasHeight = f32(atlas->height);
  static constexpr u32 kViewToShadow[3] = {kSV_g_mViewToShadowTexture0, kSV_g_mViewToShadowTexture1,
                                           kSV_g_mViewToShadowTexture2};
  static constexpr u32 kCamWorldToShadow[3] = {kSV_g_mCamWorldToShadowTexture0, kSV_g_mCamWorldToShadowTexture1,
                                               kSV_g_mCamWorldToShadowTexture2};
  // The setup is const, so the texture matrices go into local copies and reach the shaders only as
  // constants.
  ShadowCascade cascades[kShadowCascades];
  for (u32 i = 0; i < kShadowCascades; ++i) {
    cascades[i] = setup.cascades[i];
    // Clip to the cascade's band of the atlas (texture y grows downwards).
    mat4 toTexture = mat4::Identity();
    // Cascade 0 lies at the bottom of the atlas and cascade 2 at the top. In an atlas three bands
    // high, cascade 0 gets a y scale of −1/6 and an offset of 5/6, so clip y from 1 to −1 covers
    // texture y from 2/3 to 1.
    toTexture.m[0][0] = 0.5f;
    toTexture.m[1][1] = -0.5f * f32(kShadowBandSize) / atlasHeight;
    toTexture.m[3][0] = 0.5f;
    toTexture.m[3][1] = (0.5f * f32(kShadowBandSize) + f32((2 - i) * kShadowBandSize)) / atlasHeight;
    cascades[i].camWorldToShadowTexture = cascades[i].viewProjection * toTexture;
    cascades[i].viewToShadowTexture = frame.renderView.viewToCamWorld * cascades[i].camWorldToShadowTexture;
    context.SetShaderMatrix(GetShaderVar(kViewToShadow[i]), cascades[i].viewToShadowTexture);
    context.SetShaderMatrix(GetShaderVar(kCamWorldToShadow[i]), cascades[i].camWorldToShadowTexture);
  }
  SetShadowVec3(context, kSV_g_vShadowDirection, setup.sunDirection);
  context.SetShaderTexture(GetShaderVar(kSV_g_samShadowMapAtlas), atlas);
  SetShadowConstants(context, setup);
  const ShaderId* savedForced = context.forcedTechnique;
  const ShaderId* savedCurrent = context.currentTechnique;
  context.forcedTechnique = GetPredefinedShaderId(kSHADER_RenderMesh);
  context.SetShaderBool(GetShaderVar(kSV_g_bShadowCastDepthAsColor), true);
  const f32 base = ShadowBiasBase(setup);
  gfx::Device* device = GraphicsManager::Get() != nullptr ? GraphicsManager::Get()->GetGfxDevice() : nullptr;
  // The camera's projection, which the casters' draws replace.
  const mat4 cameraProjection = context.baseProjection;
  const f32 cameraDepthOffset = context.depthOffset;

  // The bands that get casters this frame; with `cleanBands` (bit i: band
  // i holds nothing but the clear, as its last clear left it) a band that
  // gets none and is still clean keeps its clear, and only the others are
  // cleared.
  u32 casters[kShadowCascades] = {};
  if (setup.shadowsOn)
    for (const ShadowCasterRecord* caster : frame.shadowCapsules)
      for (u32 i = 0; i < kShadowCascades; ++i)
        if (caster->owner != nullptr && ShadowCasterInCascade(*caster, setup, i)) ++casters[i];
  bool clear[kShadowCascades];
  for (u32 i = 0; i < kShadowCascades; ++i)
    clear[i] = cleanBands == nullptr || casters[i] != 0 || (*cleanBands & (1u << i)) == 0;
  // The device clears colour (to white: no caster), depth (to 1: its
  // range is not reversed) and stencil together, within the viewport:
  // the whole atlas at once when every band needs it, else band by band,
  // before the first band's casters, so that no clear wipes another
  // band's casters. That clear leaves a band as a band's "ImageClear"
  // pass would; only without it (no device or no depth) do the bands get
  // that pass.
  context.SetRenderTarget(atlas, atlasDepth, false);
  const bool deviceClears = device != nullptr && atlasDepth != nullptr;
  const f32 white[4] = {1, 1, 1, 1};
  context.SetShaderVec4(GetShaderVar(kSV_g_vImageClearColor), white);
  if (deviceClears) {
    if (clear[0] && clear[1] && clear[2]) {
      const gfx::Viewport whole{0, 0, u32(atlas->width), u32(atlas->height), 0.0f, 1.0f};
      device->SetViewport(&whole);
      device->Clear(0xFFFFFFFFu);
    } else {
      for (u32 i = 0; i < kShadowCascades; ++i) {
        if (!clear[i]) continue;
        const gfx::Viewport band{0, (2 - i) * kShadowBandSize, kShadowBandSize, kShadowBandSize, 0.0f, 1.0f};
        device->SetViewport(&band);
        device->Clear(0xFFFFFFFFu);
      }
    }
  }
  for (u32 i = 0; i < kShadowCascades; ++i) {
    const ShadowCascade& cascade = cascades[i];
    context.SetRenderTarget(atlas, atlasDepth, false);
    const u32 top = (2 - i) * kShadowBandSize;
    if (!deviceClears && clear[i]) {
      // The band's rectangle in pixels of the whole atlas: the pass draws
      // with the atlas's viewport, the casters after it with the band's.
      const gfx::Viewport whole{0, 0, u32(atlas->width), u32(atlas->height), 0.0f, 1.0f};
      if (device != nullptr) device->SetViewport(&whole);
      const f32 band[4] = {0.0f, f32(top) / atlasHeight, 1.0f, f32(top + kShadowBandSize) / atlasHeight};
      const Texture* source = context.DefaultTexture(kDEFTEX_White);
      context.DrawFullscreenPass(source != nullptr ? source : atlas, atlas, "ImageClear", nullptr, band, nullptr);
      // The pass may have rebound the atlas: the casters draw into the band.
      context.SetRenderTarget(atlas, atlasDepth, false);
    }
    const gfx::Viewport viewport{0, top, kShadowBandSize, kShadowBandSize, 0.0f, 1.0f};
    if (device != nullptr) {
      device->SetViewport(&viewport);
      // Left, top, right, bottom: keeps a band's casters out of its neighbours.
      const gfx::Rect rect{0, s32(top), s32(kShadowBandSize), s32(top + kShadowBandSize)};
      device->SetScissorRect(&rect);
    }
    context.SetDepthOffset(ShadowDepthOffset(i, base, cascade.depth));
    // Casters are drawn with the ordinary camera projection constant, which holds the cascade's
    // matrix until it is restored after the loop.
    context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), cascade.viewProjection);
    if (setup.shadowsOn && casters[i] != 0) {
      for (const ShadowCasterRecord* caster : frame.shadowCapsules) {
        if (caster->owner == nullptr || !ShadowCasterInCascade(*caster, setup, i)) continue;
        // Fresh parameters for each caster, so nothing one draw fills in carries over to the next.
        DrawParams params;
        params.shadowPass = true;
        caster->owner->DrawDepth(context, frame, params);
        // Adds to the caller's counts, which are not reset here.
        if (drawn != nullptr) ++drawn[i];
      }
    }
    context.SetDepthOffset(0.0f);
  }
  // Each band without casters now holds just a clear, whether made in this call or kept from
  // before; the others must be cleared next time.
  if (cleanBands != nullptr) {
    *cleanBands = 0;
    for (u32 i = 0; i < kShadowCascades; ++i)
      if (casters[i] == 0) *cleanBands |= u8(1u << i);
  }
  context.SetShaderBool(GetShaderVar(kSV_g_bShadowCastDepthAsColor), false);
  context.forcedTechnique = savedForced;
  context.currentTechnique = savedCurrent;
  context.depthOffset = cameraDepthOffset;
  context.SetShaderMatrix(GetShaderVar(kSV_g_mCamWorldToProject), cameraProjection);
  cache.SetAnisotropyCap(anisotropy);
}

void DrawShadowMask(RenderContext& context, const ShadowSetup& setup, Texture* mask, const SceneFrame* frame) {
  if (mask == nullptr) return;
  // Keeps whichever depth target is bound, so the caller must have bound one of the mask's size;
  // DrawFrameShadows binds the scene depth for this.
  context.SetRenderTarget(mask, context.DepthTarget(), false);
  const Texture* white = context.DefaultTexture(kDEFTEX_White);
  const Texture* source = white != nullptr ? white : mask;
  // The mask starts as the cloud shadow or as plain white, and the passes below draw over it, so
  // this has to come first.
  if (setup.cloudShadow) {
    context.DrawFullscreenPass(source, mask, "RenderCloudShadow", nullptr, nullptr, nullptr);
  } else {
    const f32 clear[4] = {1, 1, 1, 1};
    ClearTargetColour(context, mask, clear);
  }
  // At zero strength the atlas was not drawn, so its passes are skipped; clouds, ambient occlusion
  // and soft shadows can still fill the mask.
  if (setup.strength != 0.0f) {
    context.SetShaderInt(GetShaderVar(kSV_g_iCurrentShadowMapIndex), 2);
    MarkFramePass("shadow stencil");
    context.DrawFullscreenPass(source, mask, "ImageShadowGenerateStencil", nullptr, nullptr, nullptr);
    context.SetShaderInt(GetShaderVar(kSV_g_iCurrentShadowMapIndex), 0);
    MarkFramePass("shadow overlay");
    context.DrawFullscreenPass(source, mask, setup.wide ? "ImageShadowOverlayWide" : "ImageShadowOverlay", nullptr,
                               nullptr, nullptr);
  }
  if (setup.ambientOcclusion && setup.ambientOcclusionStrength > 0.0f)
    context.DrawFullscreenPass(source, mask, "RenderSSAO", nullptr, nullptr, nullptr);
  if (frame != nullptr && frame->softShadows.Count() != 0) {
    // Bound again because the full-screen passes may have changed the target.
    context.SetRenderTarget(mask, context.DepthTarget(), false);
    for (const SoftShadowRecord* shadow : frame->softShadows) DrawDeferredSoftShadow(*shadow, context, *frame);
  }
}

bool DrawFrameShadows(RenderContext& context, SceneFrame& frame, SceneTargets& targets, Texture* atlas,
                      Texture* atlasDepth, u32 drawn[kShadowCascades], u8* cleanBands) {
  const ShadowSetup& shadows = frame.shadows;
  if (shadows.ready && shadows.strength != 0.0f)
    DrawShadowMaps(context, frame, shadows, atlas, atlasDepth, drawn, cleanBands);
  // The screen depth the mask rebuilds each pixel's position from.
  MarkFramePass("depth pre-pass");
  // Runs with or without shadows. It has to precede the mask, whose passes read the screen depth
  // bound just below.
  frame.DrawDepthPass(context, targets.GetTarget(kTARGET_DepthColour), targets.GetTarget(kTARGET_Depth));
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepth), targets.GetTarget(kTARGET_ScreenDepth));
  context.SetShaderTexture(GetShaderVar(kSV_g_samScreenDepthColor), targets.GetTarget(kTARGET_ScreenDepthColour));
  Texture* mask = targets.GetTarget(kTARGET_ShadowOverlay);
  const bool masked = shadows.ready && mask != nullptr;
  if (masked) {
    // The mask is drawn beside the scene depth: the atlas's depth, still
    // bound, is of another size.
    context.SetRenderTarget(targets.GetTarget(kTARGET_SceneColour), targets.GetTarget(kTARGET_Depth), false);
    // Set again because DrawShadowMaps, which also sets them, is skipped at zero strength and
    // returns early without an atlas.
    SetShadowConstants(context, shadows);
    MarkFramePass("shadow mask");
    DrawShadowMask(context, shadows, mask, &frame);
    context.SetShaderTexture(GetShaderVar(kSV_g_samShadowOverlay), mask);
  }
  // The lit passes dim the sun by the mask only where one was composed.
  context.SetShaderBool(GetShaderVar(kSV_g_bShadowOverlay), masked);
  return masked;
}
