/*
 * Turns a frame's lighting, fog and post settings into shader variables and into the render
 * context's light block. SetFrameConstants drives the work: it sends the player and camera values,
 * calls the lighting, post and fog setters, then binds the frame-wide textures. The arithmetic
 * sits in the Compute functions, which take plain values and touch no context.
 * BlendEnvironmentMaps runs apart from that path: it picks or blends the environment cube, draws
 * the ambient cube, and puts the caller's render targets back. It also stores the chosen map in
 * the context, so a later call whose textures are not loaded yet can go on using it.
 */
#include "render/scene/frame/frame_constants.h"

#include <algorithm>
#include <cmath>

#include "core/math/quat.h"
#include "core/random/random.h"
#include "render/device/graphics_manager.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "render/environment/weather.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"

namespace {

// The gap between 1.0f and the next float (FLT_EPSILON). ComputeCloudTiling treats an extent of
// smaller magnitude as zero.
constexpr f32 kEpsilon = 1.1920929e-7f;
// The scene colour's expansion when it is not a high-dynamic-range target.
f32 g_screenTargetExpand = 1.2f;

const ShaderVar& Var(u32 index) { return GetShaderVar(index); }

// Unpacks the vector into consecutive floats, the form the context's setter takes, so nothing here
// depends on how vec3 is laid out.
void SetVec3(RenderContext& context, u32 var, const vec3& v) {
  const f32 values[3] = {v.x, v.y, v.z};
  context.SetShaderVec3(Var(var), values);
}

void SetVec4(RenderContext& context, u32 var, f32 x, f32 y, f32 z, f32 w) {
  const f32 values[4] = {x, y, z, w};
  context.SetShaderVec4(Var(var), values);
}

void SetVec2(RenderContext& context, u32 var, f32 x, f32 y) {
  const f32 values[2] = {x, y};
  context.SetShaderVec2(Var(var), values);
}

// The result can be null even for a default, when there is no graphics manager; callers pass it on
// as it is.
const Texture* DefaultTexture(u32 index) {
  GraphicsManager* graphics = GraphicsManager::Get();
  return graphics != nullptr ? graphics->GetDefaultTexture(index) : nullptr;
}

// The texture of a reference when it is loaded, else the default (a valid
// reference is asked to load at priority 1 meanwhile).
const Texture* TextureOr(const RsRef<Texture>& reference, u32 fallback) {
  // An invalid reference has nothing to load, so it leaves before the request below.
  if (!reference.IsValid()) return DefaultTexture(fallback);
  if (const Texture* texture = reference.GetIfLoaded()) return texture;
  reference.RequestLoadWithPriority(1);
  return DefaultTexture(fallback);
}

vec3 Scaled(const vec3& v, f32 s) { return vec3(v.x * s, v.y * s, v.z * s); }

void CopyColour(f32 out[3], const vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

mat4 Diagonal(f32 x, f32 y, f32 z, f32 w) {
  mat4 m = mat4::Zero();
  m.m[0][0] = x;
  m.m[1][1] = y;
  m.m[2][2] = z;
  m.m[3][3] = w;
  return m;
}

// The offset sits in row 3 because vectors are rows here: in v * M that row is what gets added to
// the position.
mat4 Translation(f32 x, f32 y, f32 z) {
  mat4 m = mat4::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// The rotation of the shortest arc from unit `a` to the direction of `b`.
mat4 ShortestArc(const vec3& a, const vec3& b) {
  // Only `b` is normalized; `a` must already have unit length, or the dot product below is not the
  // cosine of the angle.
  const vec3 to = b.Normalized();
  const vec3 axis = vec3::Cross(a, to);
  // The cross product has length sin(t) and the last term is 1 + cos(t); normalized, these are the
  // sine and cosine of half the angle, so no trigonometric call is needed. Opposite vectors would
  // give a zero quaternion. The pair used in this file is far from that: its dot product is about
  // 0.16.
  const quat q = quat::Normalize({axis.x, axis.y, axis.z, 1.0f + vec3::Dot(a, to)});
  return mat4::FromQuatPosition(q, vec3(0, 0, 0));
}

// The post noise's jitter. Its own generator: the global ones belong to
// the main thread, and the first of them is the lockstep generator whose
// state the match checksums; draws from the render thread would race with
// the simulation and make the checksums follow how many frames were drawn.
Random& PostNoiseRandom() {
  // Built on the first call and kept, so each frame continues the sequence where the last one
  // stopped.
  static Random random;
  return random;
}

}  // namespace

// Builds three matrices and multiplies them in the order they apply to a row vector. Saturation 0,
// contrast 1 and brightness 0 together give the identity, up to rounding.
mat4 ComputeColorControls(f32 saturation, f32 contrast, f32 brightness) {
  const mat4 j = Diagonal(0.3f, 0.59f, 0.11f, 1.0f);
  // The reciprocals of the weights above (1 / 0.3 = 3.3333, 1 / 0.59 = 1.6949, 1 / 0.11 = 9.0909).
  // Both lines have to change together, or a neutral saturation would tint the picture.
  const mat4 jInverse = Diagonal(3.3333333f, 1.6949153f, 9.090909f, 1.0f);
  const mat4 r = ShortestArc(vec3(0, 0, 1), vec3(0.3f, 0.59f, 0.11f));
  mat4 rT;
  // The inverse of a rotation is its transpose, so this undoes `r` without a general matrix
  // inversion.
  mat4::Transpose(rT, r);
  // Saturation is an offset from neutral: 0 gives a factor of 1, -1 gives 0. The clamp keeps lower
  // values from turning the factor negative, which would flip the colours.
  const f32 s = std::max(saturation + 1.0f, 0.0f);
  const mat4 sat = j * r * Diagonal(s, s, 1.0f, 1.0f) * rT * jInverse;
  // Scales around mid grey: with contrast 2, a channel at 0.75 becomes (0.75 - 0.5) * 2 + 0.5 =
  // 1.0, while 0.5 stays where it is.
  const mat4 con = Translation(-0.5f, -0.5f, -0.5f) * Diagonal(contrast, contrast, contrast, 1.0f) *
                   Translation(0.5f, 0.5f, 0.5f);
  const mat4 bri = Translation(brightness, brightness, brightness);
  return sat * con * bri;
}

vec4 ComputeRangeConstant(f32 start, f32 end, f32 w) {
  const f32 length = end - start;
  // For a range of 10 to 60 the third value is 1 / 50 = 0.02. The test also catches a reversed
  // range, which would otherwise yield a negative factor.
  return vec4(start, end, length > 0.0f ? 1.0f / length : 0.0f, w);
}

// The magnitude is tested but the signed extent is divided, so -50 gives -0.02. The large finite
// value stands in for the infinity a zero extent would produce.
f32 ComputeCloudTiling(f32 extent) { return std::fabs(extent) < kEpsilon ? 1e9f : 1.0f / extent; }

PostConstants ComputePostConstants(const PostSettings& post, f32 postScale, f32 fadeAlpha, bool softCurve,
                                   f32 displayGamma) {
  PostConstants c;
  // `k` and `a` split the post scale at 0.7: above it `k` follows the scale and `a` stays at 1;
  // below it `k` holds at 0.7 and `a` falls in proportion. A scale of 0.35 gives k = 0.7 and a =
  // 0.5.
  c.k = std::max(postScale, 0.7f);
  c.a = std::clamp(postScale * 1.4285715f, 0.0f, 1.0f);
  // Both curves keep 0 at 0 and 1 at 1 and differ between: an alpha of 0.25 becomes 0.5 on the
  // soft curve and about 0.16 on the other. The alpha must not be negative, since a fractional
  // power of it would be NaN.
  c.f = std::pow(fadeAlpha, softCurve ? 0.5f : 1.3f);
  // The floor protects the division for `expOverWhitePoint`, and the bloom cutoff uses the same
  // floored value.
  c.whitePoint = std::max(post.WhitePoint, 1e-5f);
  // The constants add up to 0.5 * gamma + 0.6: a display gamma of 0.8 gives exactly 1 and 2.2
  // gives about 0.59.
  c.outputGamma = 1.0f / (displayGamma * 0.5f + 1.0f - 0.4f);
  c.expOverWhitePoint = post.Exposure * c.k / c.whitePoint;
  c.bloomCutoffMin = post.BloomRangeDelta.x * c.whitePoint;
  // A full fade (f = 1) takes the scale to 0, and so does a post scale of 0 through `a`. With f =
  // 0.5 and a = 0.5 a quarter of the post intensity is left.
  const f32 scale = (1.0f - c.f) * post.PostIntensity * c.a;
  c.colorScale = Scaled(post.PostColor, scale);
  c.colorControls = ComputeColorControls(post.Saturation, post.Contrast, post.Brightness);
  // The pair is where the unit range, shifted by the brightness, still overlaps 0 to 1: brightness
  // 0.2 gives 0.2 to 1, and -0.2 gives 0 to 0.8.
  c.colorControlsRange[0] = std::max(post.Brightness, 0.0f);
  c.colorControlsRange[1] = std::min(post.Brightness + 1.0f, 1.0f);
  return c;
}

// Width and height must not be 0, since both are divisors; SetPostConstants checks this first. The
// quality and edge fields keep the defaults from their declaration.
FxaaConstants ComputeFxaaConstants(f32 width, f32 height) {
  FxaaConstants c;
  const f32 w = width, h = height;
  // Offsets in texture coordinates, measured in texels: half a texel here, two in the next array,
  // then 8 and -4 with the signs the other way round. For a width of 1280 the half texel is about
  // 0.00039.
  const f32 opt[4] = {-0.5f / w, -0.5f / h, 0.5f / w, 0.5f / h};
  const f32 opt2[4] = {-2.0f / w, -2.0f / h, 2.0f / w, 2.0f / h};
  const f32 opt360[4] = {8.0f / w, 8.0f / h, -4.0f / w, -4.0f / h};
  std::copy(opt, opt + 4, c.rcpFrameOpt);
  std::copy(opt2, opt2 + 4, c.rcpFrameOpt2);
  std::copy(opt360, opt360 + 4, c.rcpFrame360Opt2);
  return c;
}

// Results go to two places: colours that belong to the context's light block are copied there, and
// the rest are set directly as shader variables. Needs the camera matrix already in the context,
// for the cloud offset.
void SetLightingConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs) {
  const LightingEnvironment& l = frame.lighting;
  const f32 s = l.globalLightScale;
  const PostSettings& p = l.Post;
  const vec3 sunDiffuse = Scaled(l.SunLight.Color, l.SunLight.Intensity * s * p.SunStrengthMultiplier);
  CopyColour(context.lighting.sunDiffuse, sunDiffuse);
  // Starts from the diffuse colour already scaled, so the global light scale and the sun
  // multiplier reach the highlight once and need not be applied again.
  CopyColour(context.lighting.sunSpecular, Scaled(sunDiffuse, l.SunLight.SpecularIntensity));
  CopyColour(context.lighting.skyColor, Scaled(l.SkyLight.Color, l.SkyLight.Intensity * s * p.SkyStrengthMultiplier));
  SetVec2(context, kSV_g_vRSALightOffset, 0.001953125f, 0.0625f);

  const mat4 sun = ComputeSunMatrix(l);
  // The negated third row of the sun matrix. It is also the fallback for the ramp light below.
  const vec3 sunDirection(-sun.m[2][0], -sun.m[2][1], -sun.m[2][2]);
  SetVec4(context, kSV_g_vSunLightDir, sunDirection.x, sunDirection.y, sunDirection.z, l.SunSpecularShadowFactor);

  context.SetShaderTexture(Var(kSV_g_samRampLight), TextureOr(l.RampLightTexture, kDEFTEX_White));
  SetVec2(context, kSV_g_vRampLightOffset, 0.001953125f, 0.0625f);
  SetVec3(context, kSV_g_vRampLightColor, l.RampLightColor);
  const vec3& ramp = l.RampLightDirection;
  // A zero or tiny vector has no usable direction, so the largest component is tested before
  // normalizing; under 1e-5 the ramp light takes the sun's direction.
  const f32 largest = std::max({std::fabs(ramp.x), std::fabs(ramp.y), std::fabs(ramp.z)});
  vec3 rampDirection = sunDirection;
  if (largest >= 1e-5f) {
    rampDirection = vec3::SafeNormalize(ramp);
  }
  SetVec3(context, kSV_g_vRampLightDirection, rampDirection);
  SetVec3(context, kSV_g_vAverageLightColor, Scaled(l.AverageLightColor, l.AverageLightIntensity));

  CopyColour(context.lighting.environmentTint, Scaled(l.EnvironmentMapColor, l.EnvironmentMapIntensity));
  CopyColour(context.lighting.defaultEnvironmentTint,
             Scaled(l.AverageEnvironmentColor, l.AverageEnvironmentIntensity));
  CopyColour(context.lighting.rimColor, Scaled(l.RimLightColor, l.RimLightIntensity));
  context.lighting.rimWidthFactor = l.RimLightWidth;
  context.SetShaderFloat(Var(kSV_g_fEnvironmentMapShadowFactor), l.EnvironmentMapShadowFactor);
  context.SetShaderFloat(Var(kSV_g_fRimLightShadowFactor), l.RimLightShadowFactor);

  // The size stays 0 without targets, and each axis then sends 0 instead of dividing by it.
  // Otherwise the sample width becomes texture units: 4 over 1280 pixels is 0.003125.
  u32 w = 0, h = 0;
  if (inputs.targets != nullptr) inputs.targets->GetSize(true, &w, &h);
  SetVec2(context, kSV_g_vSSAOSampleToTexture, w ? l.SSAOSampleWidth / f32(w) : 0.0f,
          h ? l.SSAOSampleWidth / f32(h) : 0.0f);
  context.SetShaderFloat(Var(kSV_g_fSSAOSampleDepth), l.SSAOSampleDepth);
  context.SetShaderFloat(Var(kSV_g_fSSAOSampleCutoff), l.SSAOSampleCutoff);
  context.SetShaderFloat(Var(kSV_g_fSSAOSampleCutoffDepthSlope), l.SSAOSampleCutoffDepthSlope);

  // The cloud shadow: null while its texture loads, White without one.
  const Texture* cloud = l.CloudShadowTexture.IsValid() ? l.CloudShadowTexture.GetIfLoaded()
                                                        : DefaultTexture(kDEFTEX_White);
  SetVec2(context, kSV_g_vCloudShadowStrength, l.CloudShadowStrength.x * 0.75f, l.CloudShadowStrength.y * 0.75f);
  SetVec2(context, kSV_g_vCloudShadowTiling, ComputeCloudTiling(l.CloudShadowExtent.x),
          ComputeCloudTiling(l.CloudShadowExtent.y));
  const f32 t = frame.worldTime;
  const vec4& c = l.CloudShadowVelocity;
  const f32 ox = context.cameraWorld.m[3][0], oz = context.cameraWorld.m[3][2];
  // The velocity holds two separate drifts, (x, y) and (z, w). Each is multiplied by the world
  // time and shifted by the camera's world x and z, taken from the matrix's translation row.
  SetVec4(context, kSV_g_vCloudShadowWorldOffset, t * c.x + ox, t * c.y + oz, t * c.z + ox, t * c.w + oz);
  context.SetShaderTexture(Var(kSV_g_samCloudShadow), cloud);
}

void SetPostConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs) {
  const PostSettings& p = frame.lighting.Post;
  const SceneTargets* targets = inputs.targets;
  // Without targets the alpha is 0, which the fade curve leaves at 0, so the colour scale is not
  // darkened by a fade.
  const f32 alpha = targets != nullptr ? targets->GetAlpha() : 0.0f;
  const bool soft = targets != nullptr && targets->UsesSoftFadeCurve();
  const PostConstants c =
      ComputePostConstants(p, frame.renderView.cameraPostScale, alpha, soft, inputs.displayGamma);
  context.SetShaderFloat(Var(kSV_g_fOutputGamma), c.outputGamma);
  context.SetShaderFloat(Var(kSV_g_fExpOverWhitePoint), c.expOverWhitePoint);
  context.SetShaderBool(Var(kSV_g_bHDRTargetsEnabled),
                        targets != nullptr && targets->IsHighDynamicRange() && !targets->IsFallback());
  context.SetShaderFloat(Var(kSV_g_fBloomCutoffMin), c.bloomCutoffMin);
  context.SetShaderFloat(Var(kSV_g_fBloomStrength), p.BloomStrengthDelta);
  const f32 bloomColor[4] = {p.BloomColorMask.x, p.BloomColorMask.y, p.BloomColorMask.z, p.BloomColorMask.w};
  context.SetShaderVec4(Var(kSV_g_vBloomColor), bloomColor);
  SetVec4(context, kSV_g_vColorControls, p.PostNoiseIntensity, p.Saturation, p.Brightness, p.Contrast);
  SetVec3(context, kSV_g_vColorScale, c.colorScale);
  // The fourth balance value is not among the settings: 0.
  SetVec4(context, kSV_g_vColorBalance, p.PostColorBalance.x, p.PostColorBalance.y, p.PostColorBalance.z, 0.0f);
  context.SetShaderMatrix(Var(kSV_g_mColorControls), c.colorControls);
  SetVec2(context, kSV_g_vColorControlsRange, c.colorControlsRange[0], c.colorControlsRange[1]);
  context.SetShaderTexture(Var(kSV_g_samPostNoise), TextureOr(p.PostNoiseTexture, kDEFTEX_Gray));
  context.SetShaderTexture(Var(kSV_g_samPostVignette), TextureOr(p.PostVignetteTexture, kDEFTEX_White));
  // Both numbers are drawn into locals because C++ does not fix the order in which call arguments
  // are evaluated; drawing them inside the call could swap them between compilers.
  Random& random = PostNoiseRandom();
  const f32 r1 = Random::ToUnit(random.Next());
  const f32 r2 = Random::ToUnit(random.Next());
  SetVec4(context, kSV_g_vPostNoiseTiling, p.PostNoiseTiling.x, p.PostNoiseTiling.y, r2, r1);

  u32 w = 0, h = 0;
  if (targets != nullptr) targets->GetSize(true, &w, &h);
  // ComputeFxaaConstants divides by both sizes. For an empty target the FXAA variables are simply
  // not written.
  if (w != 0 && h != 0) {
    const FxaaConstants f = ComputeFxaaConstants(f32(w), f32(h));
    context.SetShaderVec4(Var(kSV_g_vFXAAConsoleRcpFrameOpt), f.rcpFrameOpt);
    context.SetShaderVec4(Var(kSV_g_vFXAAConsoleRcpFrameOpt2), f.rcpFrameOpt2);
    context.SetShaderVec4(Var(kSV_g_vFXAAConsole360RcpFrameOpt2), f.rcpFrame360Opt2);
    context.SetShaderFloat(Var(kSV_g_fFXAAQualitySubpix), f.qualitySubpix);
    context.SetShaderFloat(Var(kSV_g_fFXAAQualityEdgeThreshold), f.qualityEdgeThreshold);
    context.SetShaderFloat(Var(kSV_g_fFXAAQualityEdgeThresholdMin), f.qualityEdgeThresholdMin);
    context.SetShaderFloat(Var(kSV_g_fFXAAConsoleEdgeSharpness), f.consoleEdgeSharpness);
    context.SetShaderFloat(Var(kSV_g_fFXAAConsoleEdgeThreshold), f.consoleEdgeThreshold);
    context.SetShaderFloat(Var(kSV_g_fFXAAConsoleEdgeThresholdMin), f.consoleEdgeThresholdMin);
  }
}

void SetFogConstants(RenderContext& context, const SceneFrame& frame, const FrameConstantInputs& inputs) {
  const FogSettings& fog = frame.lighting.Fog;
  CopyColour(context.lighting.fogColor, Scaled(fog.FogColor, fog.FogBrightness * frame.lighting.globalLightScale));
  // The quality switch zeroes just the density in the fourth component; the range and the height
  // fade are still sent.
  const f32 density = inputs.fogDensity ? fog.FogDensity : 0.0f;
  const vec4 range = ComputeRangeConstant(fog.FogRange.min, fog.FogRange.max, density);
  SetVec4(context, kSV_g_vFogRange, range.x, range.y, range.z, range.w);
  const vec4 height = ComputeRangeConstant(fog.FogHeightFade.min, fog.FogHeightFade.max, fog.FogHeightMinDensity);
  SetVec4(context, kSV_g_vFogHeightFade, height.x, height.y, height.z, height.w);
}

void SetFrameConstants(RenderContext& context, SceneFrame& frame, const FrameConstantInputs& inputs) {
  // Sent relative to the view position: a player at x = 10 seen from x = 8 becomes 2.
  const vec3 player = inputs.playerPosition - frame.renderView.position;
  SetVec3(context, kSV_g_vPlayerPos, player);
  SetVec3(context, kSV_g_vPlayerVelocity, inputs.playerVelocity);
  context.SetShaderFloat(Var(kSV_g_fPlayerRadius), inputs.playerRadius);
  // Goes before the lighting step, which reads `cameraWorld` from the context.
  frame.SetCameraConstants(context);
  SetLightingConstants(context, frame, inputs);
  SetPostConstants(context, frame, inputs);
  SetFogConstants(context, frame, inputs);
  SetVec3(context, kSV_g_vOcclusionStrength, vec3(1, 1, 1));

  context.SetShaderTexture(Var(kSV_g_samShadowOverlay), inputs.shadowOverlay);
  context.SetShaderTexture(Var(kSV_g_samShadowMapAtlas), inputs.shadowAtlas);
  const Texture* scene = inputs.targets != nullptr ? inputs.targets->GetTarget(kTARGET_SceneColour) : nullptr;
  if (scene != nullptr) {
    // A 16-bit float target needs no expansion and sends (1, 1). Other formats send the factor
    // with its reciprocal, 1.2 and about 0.833, so that the two cancel.
    const f32 x = scene->format == kTEXFMT_A16B16G16R16F ? 1.0f : g_screenTargetExpand;
    SetVec2(context, kSV_g_vScreenTargetExpand, x, 1.0f / x);
  }
  context.SetShaderFloat(Var(kSV_g_fWorldTime), frame.worldTime);
  context.SetShaderBool(Var(kSV_g_bBloomBranch), false);
}

namespace {

// A texture with weight 0 does not hold the group back, so a ready group may still contain
// unloaded textures, and a group whose weights are all 0 counts as ready.
bool GroupReady(const TextureBlendGroup& group) {
  for (u32 i = 0; i < TextureBlendGroup::kCount; ++i)
    if (group.weights[i] != 0.0f && group.textures[i].GetIfLoaded() == nullptr) return false;
  return true;
}

const Texture* GroupTexture(const TextureBlendGroup& group, u32 i) {
  const Texture* texture = group.textures[i].GetIfLoaded();
  return texture != nullptr ? texture : DefaultTexture(kDEFTEX_White);
}

}  // namespace

// The environment cube and the ambient cube are decided independently: either can be unready while
// the other is updated. The function has a single exit, so the saved targets are restored on each
// path.
EnvironmentBlendResult BlendEnvironmentMaps(RenderContext& context, const SceneFrame& frame, Texture* cube,
                                            Texture* ambient) {
  Texture* saved[4] = {context.ColourTarget(0), context.ColourTarget(1), context.ColourTarget(2),
                       context.ColourTarget(3)};
  Texture* savedDepth = context.DepthTarget();
  const LightingEnvironment& l = frame.lighting;
  EnvironmentBlendResult result;

  // The environment cube: a dominant weight uses its texture as it is.
  const TextureBlendGroup& environment = l.EnvironmentMap;
  result.ready = GroupReady(environment);
  if (result.ready) {
    RsRef<Texture> source;
    // A weight above 0.99999 means the other textures add next to nothing, so that texture is used
    // directly and the blend pass is saved. Its reference is kept beside the pointer for the
    // bookkeeping below.
    for (u32 i = 0; i < TextureBlendGroup::kCount && result.texture == nullptr; ++i) {
      if (!(environment.weights[i] > 0.99999f)) continue;
      result.texture = environment.textures[i].GetIfLoaded();
      source = environment.textures[i];
    }
    // Reached with no dominant weight. If `cube` is null as well, the map stays null although the
    // group is ready.
    if (result.texture == nullptr && cube != nullptr) {
      CubeBlendSource sources[4];
      for (u32 i = 0; i < 4; ++i) {
        sources[i].texture = environment.textures[i].GetIfLoaded();
        const f32 w = environment.weights[i];
        // The same weight in the three channels scales a source evenly, without tinting it. The
        // texture may be null here where its weight is 0.
        sources[i].colour[0] = sources[i].colour[1] = sources[i].colour[2] = w;
      }
      context.BlendCubeMaps(sources, cube);
      result.texture = cube;
      result.blended = true;
      source.Reset();
    }
    context.defaultEnvironmentMap = result.texture;
    // The reference tells a later call what the pointer was: valid for a loaded texture, empty for
    // the blended cube, which is no loaded resource. Changing one without the other would break
    // the branch below.
    context.defaultEnvironmentResource = result.texture != nullptr ? source : RsRef<Texture>();
  } else {
    // The previous map only while it is still there: a loaded texture
    // while its resource is resident, the cube while it is the scene's.
    const Texture* previous = context.defaultEnvironmentMap;
    // A reference that no longer resolves means the stored pointer may be stale, so the pointer is
    // never used on its own: it is either fetched again through the reference or compared with the
    // current `cube`.
    const RsRef<Texture> source = context.defaultEnvironmentResource;
    const Texture* kept = nullptr;
    if (source.IsValid())
      kept = source.GetIfLoaded();
    else if (previous != nullptr && previous == cube)
      kept = cube;
    if (kept == nullptr) {
      kept = DefaultTexture(kDEFTEX_Black);
      // With the reference cleared and black stored as the map, later unready calls arrive at
      // black again until the group is ready.
      context.defaultEnvironmentResource.Reset();
    }
    context.defaultEnvironmentMap = kept;
    result.texture = kept;
  }

  // The ambient light cube: sky gradients into colour, sun into alpha.
  if (ambient != nullptr && GroupReady(l.SunLightGradient) && GroupReady(l.SkyLightGradient)) {
    GraphicsManager* graphics = GraphicsManager::Get();
    // One scratch face serves the six sides: each is drawn into it and then copied into its side
    // of the cube. Without a scratch target the loop does not run and `ambientDrawn` stays false.
    Texture* face = graphics != nullptr ? graphics->GetScratchTarget(ambient, 0) : nullptr;
    static constexpr u32 kSources[4] = {kSV_g_samSourceA, kSV_g_samSourceB, kSV_g_samSourceC, kSV_g_samSourceD};
    for (u32 f = 0; f < 6 && face != nullptr; ++f) {
      context.SetRenderTarget(face, nullptr, false);
      for (const TextureBlendGroup* group : {&l.SkyLightGradient, &l.SunLightGradient}) {
        context.SetShaderVec4(Var(kSV_g_vImageBlendWeight), group->weights);
        for (u32 i = 0; i < 4; ++i) context.SetShaderTexture(Var(kSources[i]), GroupTexture(*group, i));
        context.DrawFullscreenPass(GroupTexture(*group, 0), face,
                                   group == &l.SkyLightGradient ? "ImageBlend" : "ImageBlendToAlpha", nullptr,
                                   nullptr, nullptr);
      }
      context.CopyToTextureFace(ambient, 0, f);
    }
    result.ambientDrawn = face != nullptr;
    // Outside the face loop because this is plain arithmetic on stored coefficients; it needs no
    // render target.
    BlendLightCoefficients(l.SkyLightGradient, result.skyCoefficients);
    BlendLightCoefficients(l.SunLightGradient, result.sunCoefficients);
  }
  // Bound even when nothing was drawn in this call, so the cube's earlier contents stay in use
  // while the gradients load.
  context.SetShaderTexture(Var(kSV_g_samRSALight), ambient);
  context.SetRenderTargets(saved, savedDepth, false);
  return result;
}

void BlendLightCoefficients(const TextureBlendGroup& group, f32 out[8]) {
  // The loop adds onto `out`, so it has to start from zero. Weights are used as given and not
  // normalized: weights 0.25 and 0.75 on values 2 and 4 give 0.5 + 3 = 3.5.
  std::fill(out, out + kTextureCoefficientCount, 0.0f);
  for (u32 i = 0; i < TextureBlendGroup::kCount; ++i) {
    const Texture* texture = group.textures[i].GetIfLoaded();
    const f32* block = texture != nullptr && texture->coefficients != nullptr ? texture->coefficients
                                                                              : kDefaultTextureCoefficients;
    for (u32 k = 0; k < kTextureCoefficientCount; ++k) out[k] += block[k] * group.weights[i];
  }
}
