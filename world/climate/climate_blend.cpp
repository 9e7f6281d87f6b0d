/*
 * Mixes the weathers of a stack of climate layers into one lighting environment and its ocean. The
 * last layer is the top one, and the weighted pass walks down from it, giving each layer a share
 * until the shares reach 1. Within a layer the current and next weather are mixed by the
 * transition, and the result is added to the target, which therefore has to be cleared first.
 * Values that cannot be summed, such as textures, are picked from particular layers. The sun's
 * frame comes last because it is computed from the finished environment.
 */
#include "world/climate/climate_blend.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "render/environment/ocean_data.h"
#include "render/environment/weather.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "world/climate/climate_manager.h"

namespace {

static_assert(std::is_trivially_copyable_v<FogSettings> && std::is_trivially_copyable_v<PostSettings> &&
                  std::is_trivially_copyable_v<PerfSettings>,
              "the blend clears these records bytewise");

// The float nearest 1/240: degrees of sun travel per second of the day.
constexpr f32 kSunDegreesPerSecond = 0.004166667f;

// One layer's part in the weighted pass: its two weathers, the transition
// split (u = 1 - t) and its share g.
struct ClimateBlendTerm {
  // References, so both weathers must be non-null and outlive the term; BlendClimates tests each
  // pair before building one.
  const Weather& w0;
  const Weather& w1;
  f32 u;
  f32 t;
  f32 g;

  f32 Lerp(f32 a, f32 b) const { return u * a + t * b; }
  // Adds to what is there, so the target must start at 0. With g = 0.25, t = 0.5 and values 2 and
  // 4, the layer adds 0.25 * 3 = 0.75.
  void Add(f32& out, f32 a, f32 b) const { out += g * Lerp(a, b); }
  void Add(vec2& out, const vec2& a, const vec2& b) const {
    Add(out.x, a.x, b.x);
    Add(out.y, a.y, b.y);
  }
  void Add(vec3& out, const vec3& a, const vec3& b) const {
    Add(out.x, a.x, b.x);
    Add(out.y, a.y, b.y);
    Add(out.z, a.z, b.z);
  }
  void Add(vec4& out, const vec4& a, const vec4& b) const {
    Add(out.x, a.x, b.x);
    Add(out.y, a.y, b.y);
    Add(out.z, a.z, b.z);
    Add(out.w, a.w, b.w);
  }
  void Add(Range<f32>& out, const Range<f32>& a, const Range<f32>& b) const {
    Add(out.min, a.min, b.min);
    Add(out.max, a.max, b.max);
  }
};

// Every value the layers mix by weight.
#define KW_BLEND(field) term.Add(env.field, a.field, b.field)
// Covers the values that mix linearly. A new weather field that should blend needs a line here,
// and its target must be cleared at the start of BlendClimates. Fog density, the far plane, the
// ramp light and the textures follow other rules and are handled there.
void AddWeightedWeathers(LightingEnvironment& env, const ClimateBlendTerm term) {
  const Weather& a = term.w0;
  const Weather& b = term.w1;
  KW_BLEND(SunDeclination);
  KW_BLEND(SunRotation);
  KW_BLEND(SkyColorZenith);
  KW_BLEND(SkyIntensityZenith);
  KW_BLEND(SkyColorHorizon);
  KW_BLEND(SkyIntensityHorizon);
  KW_BLEND(SkyBoxFogAmount);
  KW_BLEND(SkyDitherScale);
  KW_BLEND(SkyDitherStrength);
  KW_BLEND(SunIntensity);
  // Written out because the two sides have different names: the blended value is the weathers'
  // inverse scale.
  term.Add(env.SunScale, a.sunScaleInverse, b.sunScaleInverse);
  KW_BLEND(SunColor);
  KW_BLEND(HorizonFogAngle);
  KW_BLEND(SunLight.Color);
  KW_BLEND(SunLight.Intensity);
  KW_BLEND(SunLight.SpecularIntensity);
  KW_BLEND(SunSpecularShadowFactor);
  KW_BLEND(SkyLight.Color);
  KW_BLEND(SkyLight.Intensity);
  KW_BLEND(SkyLight.SpecularIntensity);
  KW_BLEND(SkySpecularShadowFactor);
  KW_BLEND(RimLightColor);
  KW_BLEND(RimLightIntensity);
  KW_BLEND(RimLightWidth);
  KW_BLEND(RimLightShadowFactor);
  KW_BLEND(LocalLightCelThreshold);
  KW_BLEND(LocalLightCelIntensity);
  KW_BLEND(ShadowMapStrength);
  KW_BLEND(SoftShadowStrength);
  KW_BLEND(ShadowColor);
  KW_BLEND(TerrainAOStrength);
  KW_BLEND(SSAOSampleWidth);
  KW_BLEND(SSAOSampleDepth);
  KW_BLEND(SSAOSampleCutoff);
  KW_BLEND(SSAOSampleCutoffDepthSlope);
  KW_BLEND(EnvironmentMapColor);
  KW_BLEND(EnvironmentMapIntensity);
  KW_BLEND(EnvironmentMapShadowFactor);
  KW_BLEND(AverageEnvironmentColor);
  KW_BLEND(AverageEnvironmentIntensity);
  KW_BLEND(AverageLightColor);
  KW_BLEND(AverageLightIntensity);
  term.Add(env.Fog.FogColor, a.Fog.FogColor, b.Fog.FogColor);
  term.Add(env.Fog.FogBrightness, a.Fog.FogBrightness, b.Fog.FogBrightness);
  term.Add(env.Fog.FogHeightMinDensity, a.Fog.FogHeightMinDensity, b.Fog.FogHeightMinDensity);
  term.Add(env.Fog.FogRange, a.Fog.FogRange, b.Fog.FogRange);
  term.Add(env.Fog.FogHeightFade, a.Fog.FogHeightFade, b.Fog.FogHeightFade);
  KW_BLEND(Post.Exposure);
  KW_BLEND(Post.WhitePoint);
  KW_BLEND(Post.BloomRangeDelta);
  KW_BLEND(Post.BloomStrengthDelta);
  KW_BLEND(Post.BloomColorMask);
  KW_BLEND(Post.DOFBlurMultiplier);
  KW_BLEND(Post.DOFPlaneOffsets);
  KW_BLEND(Post.Saturation);
  KW_BLEND(Post.Brightness);
  KW_BLEND(Post.Contrast);
  KW_BLEND(Post.PostColor);
  KW_BLEND(Post.PostIntensity);
  KW_BLEND(Post.PostColorBalance);
  KW_BLEND(Post.postDepthControlInverse);
  KW_BLEND(Post.PostNoiseTiling);
  KW_BLEND(Post.PostNoiseIntensity);
  KW_BLEND(Post.LensReflectionStrength);
  KW_BLEND(Post.CelOutlineColor);
  KW_BLEND(Post.CelOutlineMaterialStrength);
  KW_BLEND(Post.CelOutlineNormalStrength);
  KW_BLEND(Post.CelOutlineCosineRange);
  KW_BLEND(Post.CelOutlineDepthRange);
  KW_BLEND(Post.SkyStrengthMultiplier);
  KW_BLEND(Post.SunStrengthMultiplier);
  KW_BLEND(Post.SHStrengthMultiplier);
  KW_BLEND(Perf.DetailCullingScale);
  KW_BLEND(Perf.ShaderLODScale);
  KW_BLEND(Perf.ShadowRangeScale);
  KW_BLEND(Perf.AmbMeshDensityScale);
}
#undef KW_BLEND

// Entries 0/1 (first = 0) or 2/3 (first = 2) of a texture blend group.
void SetBlendTextures(TextureBlendGroup& group, u32 first, RsRef<Texture> t0, f32 w0, RsRef<Texture> t1, f32 w1) {
  group.textures[first] = t0;
  group.weights[first] = w0;
  group.textures[first + 1] = t1;
  group.weights[first + 1] = w1;
}

// Textures cannot be added up, so each group lists up to four of them with their weights: the
// current and next weather of the top layer, then those of the layer below it. Weights are stored,
// not summed, and deeper layers supply no entries.
void SetBlendTextureEntries(LightingEnvironment& env, const Weather& a, const Weather& b, u32 first, f32 w0, f32 w1) {
  SetBlendTextures(env.SunLightGradient, first, a.SunLight.Gradient, w0, b.SunLight.Gradient, w1);
  SetBlendTextures(env.SkyLightGradient, first, a.SkyLight.Gradient, w0, b.SkyLight.Gradient, w1);
  SetBlendTextures(env.EnvironmentMap, first, a.EnvironmentMap, w0, b.EnvironmentMap, w1);
  SetBlendTextures(env.SunTexture, first, a.SunTexture, w0, b.SunTexture, w1);
}

// The weather's own ocean when it names one that is loaded, else the
// level's.
const OceanData& BlendOceanOf(const Weather& weather, const OceanData& fallback) {
  // An ocean that is named but not yet loaded is not waited for; the level's ocean is used until
  // it is there.
  if (weather.OceanData.IsValid() && weather.OceanData.IsLoaded())
    if (const OceanData* own = GetOceanData(weather.OceanData)) return *own;
  return fallback;
}

// Treats the records as arrays of floats and mixes just the runs listed for them. Offsets count
// floats, so a run with offset 4 and count 3 covers floats 4, 5 and 6. A run must not cover a
// texture reference, which would be mixed as if it were a number.
void AddBlendOcean(OceanData& out, const OceanData& o0, const OceanData& o1, const ClimateBlendTerm& term) {
  u32 runCount = 0;
  const OceanNumberRun* runs = OceanNumberRuns(runCount);
  f32* target = reinterpret_cast<f32*>(&out);
  const f32* a = reinterpret_cast<const f32*>(&o0);
  const f32* b = reinterpret_cast<const f32*>(&o1);
  for (u32 r = 0; r < runCount; ++r)
    for (u32 k = runs[r].offset, end = runs[r].offset + runs[r].count; k < end; ++k) term.Add(target[k], a[k], b[k]);
}

}  // namespace

f32 SunAngleOfDay(f32 secondsOfDay, f32* clockAngle) {
  // A full day of 86400 s is 360 degrees, so the angle runs from -90 at midnight through 90 at
  // noon towards 270. The caller can get this plain angle through clockAngle.
  const f32 angle = secondsOfDay * kSunDegreesPerSecond - 90.0f;
  if (clockAngle != nullptr) *clockAngle = angle;
  // Folds the clock angle into 40 to 140 without a jump. It falls from 90 at midnight to 40 at
  // 03:20, stays there until 08:40, climbs to 140 at 15:20, stays until 20:40 and returns to 90 by
  // midnight.
  if (angle < -40.0f) return -angle;
  if (angle < 40.0f) return 40.0f;
  if (angle <= 140.0f) return angle;
  if (angle <= 220.0f) return 140.0f;
  return 360.0f - angle;
}

// Besides filling env, this stores each layer's share in effectiveWeight. With a count of 0 the
// loops are skipped, the fog density becomes 0 and the ocean is a plain copy of the default, if
// there is one.
void BlendClimates(ClimateLayer* const* layers, u32 count, f32 secondsOfDay, LightingEnvironment& env,
                   const OceanData* defaultOcean, const vec3& savedSunDirection) {
  // 1. Reset, keeping the light scale the climate does not compute.
  const f32 lightScale = env.globalLightScale;
  env.ClearForBlend();
  env.globalLightScale = lightScale;
  // Fog, post-processing and quality values start from 0 (the post
  // textures stay), FarZPlane from 1.
  const RsRef<Texture> vignette = env.Post.PostVignetteTexture;
  // The bytewise clear of Post below wipes these two references, and zero bytes are not the null
  // reference (-16). They are put back afterwards and stay if the top layer contributes nothing.
  const RsRef<Texture> noise = env.Post.PostNoiseTexture;
  std::memset(static_cast<void*>(&env.Fog), 0, sizeof env.Fog);
  std::memset(static_cast<void*>(&env.Post), 0, sizeof env.Post);
  std::memset(static_cast<void*>(&env.Perf), 0, sizeof env.Perf);
  env.Post.PostVignetteTexture = vignette;
  env.Post.PostNoiseTexture = noise;
  env.Perf.FarZPlane = 1.0f;
  env.ocean.Clear();
  // Summed in double: e^density overflows a float from about 88 on.
  f64 fogSum = 0.0;

  // 2. The sun from the clock.
  env.sunAngle = SunAngleOfDay(secondsOfDay, &env.clockAngle);

  // Each layer's two weathers, fetched once (room for eight layers).
  InlineArray<const Weather*, 2 * ClimateManager::kInlineLayers> weathers(kMEMTAG_Container);
  // Slot 2 * i holds layer i's current weather and slot 2 * i + 1 its next one. Either may be
  // null, so both passes below test the pair before using it.
  weathers.SetCount(2 * count);
  for (u32 i = 0; i < count; ++i) {
    const Weather* w0 = GetWeather(layers[i]->currentWeather);
    const Weather* w1 = GetWeather(layers[i]->nextWeather);
    weathers[2 * i] = w0;
    weathers[2 * i + 1] = w1;
  }

  // 3. Cloud shadow: the top-most layer whose current weather has a
  // cloud-shadow texture supplies it, mixed by transition only.
  env.CloudShadowTexture = RsRef<Texture>();
  // The test comes before the decrement, so the unsigned index runs from count - 1 down to 0 and a
  // count of 0 is skipped.
  for (u32 i = count; i-- > 0 && !env.CloudShadowTexture.IsValid();) {
    const Weather* w0 = weathers[2 * i];
    const Weather* w1 = weathers[2 * i + 1];
    if (w0 == nullptr || w1 == nullptr) continue;
    const f32 t = layers[i]->transition;
    // A share of 1 makes the term a plain mix of the two weathers, whatever the layer's weight.
    const ClimateBlendTerm term{*w0, *w1, 1.0f - t, t, 1.0f};
    env.CloudShadowTexture = w0->CloudShadowTexture;
    // Reset on each try, because a layer passed over for lack of a texture has already added its
    // values.
    env.CloudShadowStrength = {};
    env.CloudShadowExtent = {};
    env.CloudShadowVelocity = {};
    term.Add(env.CloudShadowStrength, w0->CloudShadowStrength, w1->CloudShadowStrength);
    term.Add(env.CloudShadowExtent, w0->CloudShadowExtent, w1->CloudShadowExtent);
    term.Add(env.CloudShadowVelocity, w0->CloudShadowVelocity, w1->CloudShadowVelocity);
  }

  // 4. The weighted pass, from the top down.
  f32 used = 0.0f;
  bool oceanBlended = false;
  for (u32 i = count; i-- > 0;) {
    ClimateLayer& layer = *layers[i];
    // Each layer gets its weight or what is left, whichever is smaller. For weights 1.0, 0.5 and
    // 0.25 from bottom to top, the top takes 0.25, the middle 0.5 and the bottom the remaining
    // 0.25.
    const f32 free = 1.0f - used;
    const f32 g = layer.weight < free ? layer.weight : free;
    // The tolerance absorbs rounding in the summed shares. The loop goes on instead of stopping,
    // so that every layer below also has its old effectiveWeight reset to 0.
    if (std::fabs(used - 1.0f) <= 0.00001f) {
      layer.effectiveWeight = 0.0f;
      continue;
    }
    layer.effectiveWeight = g;
    const Weather* w0 = weathers[2 * i];
    const Weather* w1 = weathers[2 * i + 1];
    // A layer with a missing weather keeps the share just stored but does not add to used, so the
    // layers below can still fill that part.
    if (w0 == nullptr || w1 == nullptr) continue;
    const f32 t = layer.transition;
    const f32 u = 1.0f - t;
    const ClimateBlendTerm term{*w0, *w1, u, t, g};
    AddWeightedWeathers(env, term);
    if (i == count - 1) SetBlendTextureEntries(env, *w0, *w1, 0, u * g, t * g);
    // The second layer takes all that is left, not just its share, because deeper layers have no
    // entries. With 0.25 used by the top layer, the four weights still sum to 1. Writing i + 2
    // avoids the unsigned wrap of count - 2 when there is one layer.
    if (i + 2 == count) SetBlendTextureEntries(env, *w0, *w1, 2, u * free, t * free);
    // The ramp light is overwritten, not mixed, so the lowest contributing layer decides it.
    env.RampLightTexture = w0->RampLightTexture;
    env.RampLightColor = {w0->RampLightColor.x * w0->RampLightIntensity, w0->RampLightColor.y * w0->RampLightIntensity,
                          w0->RampLightColor.z * w0->RampLightIntensity};
    env.RampLightDirection = w0->RampLightDirection;
    // Densities are averaged as exponentials, so the denser weather dominates. Equal parts of 0
    // and 2 give (1 + 7.389) / 2 = 4.195, whose logarithm is about 1.43 instead of the plain mean
    // of 1.
    fogSum += f64(g) * (f64(u) * std::exp(f64(w0->Fog.FogDensity)) + f64(t) * std::exp(f64(w1->Fog.FogDensity)));
    if (i == count - 1) {
      env.Post.PostVignetteTexture = w0->Post.PostVignetteTexture;
      env.Post.PostNoiseTexture = w0->Post.PostNoiseTexture;
    }
    // The far plane is the largest of the contributing weathers, not a weighted mean, so a layer
    // with a small share counts in full.
    if (w0->Perf.FarZPlane > env.Perf.FarZPlane) env.Perf.FarZPlane = w0->Perf.FarZPlane;
    if (w1->Perf.FarZPlane > env.Perf.FarZPlane) env.Perf.FarZPlane = w1->Perf.FarZPlane;
    env.valid = true;
    if (defaultOcean != nullptr) {
      AddBlendOcean(env.ocean, BlendOceanOf(*w0, *defaultOcean), BlendOceanOf(*w1, *defaultOcean), term);
      oceanBlended = true;
    }
    used += g;
  }

  // 5. Fog density back from exponential space.
  env.Fog.FogDensity = f32(std::log(fogSum > 1.0 ? fogSum : 1.0));

  // 6. The ocean's textures are always the level's.
  if (defaultOcean != nullptr) {
    // The blend summed only numbers, so the texture references are still to be filled in. Without
    // any blended layer the whole record is copied instead.
    if (oceanBlended) {
      env.ocean.NormalMapTexture = defaultOcean->NormalMapTexture;
      env.ocean.FoamTexture = defaultOcean->FoamTexture;
      env.ocean.DepthTexture = defaultOcean->DepthTexture;
    } else {
      OceanData::Assign(*defaultOcean, env.ocean);
    }
  }

  // 7. The sun's frame.
  const mat4 sun = ComputeSunMatrix(env);
  // Row 2 of the matrix is the sun's direction and row 1 its up vector.
  env.sunDirection = {sun.m[2][0], sun.m[2][1], sun.m[2][2]};
  env.sunUp = {sun.m[1][0], sun.m[1][1], sun.m[1][2]};
  env.previousSunDirection = savedSunDirection;
}

// Runs the same blend on the scene's own lighting environment, with the scene's ocean as the
// default one.
void BlendClimates(ClimateLayer* const* layers, u32 count, f32 secondsOfDay, SceneGraph& scene) {
  BlendClimates(layers, count, secondsOfDay, scene.GetLightingEnvironment(), scene.GetOceanData(),
                scene.GetSavedSunDirection());
}
