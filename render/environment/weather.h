// Weather: the resource that describes the atmosphere at one time of day
// ("Weather", extension "Wethr"): sun and sky, the directional sun and sky
// lights, rim, ramp and cel light values, shadows and occlusion, cloud
// shadows, environment map and average light colours, fog, post-processing,
// the effects spawned around the viewer, wind, the ocean and quality scales.
// It is plain data: the climate reads it and blends it, nothing here
// evaluates it.
//
// The records are plain structures with attribute lists of their own. The
// fog, post and quality values sit in inner records (FogSettings,
// PostSettings, PerfSettings) that the Weather's attribute list reaches both
// as a whole and field by field, so a text that names both ends with the
// later entry. SunScale and PostDepthControl are kept as reciprocals and
// reached through getters and setters.
//
// TypesOfWeather names the seven weather kinds; arrays indexed by it have
// seven entries.
//
// Ownership: the resource system owns each loaded Weather (RsObjectManager,
// memory tag Game Rsrc); a Weather owns its WorldSpaceEffects and Tags.
// Threads: loaded where the resource system builds text objects, read
// afterwards. Failures: the text reader counts errors in the stream; a
// failed load yields no object.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/types.h"
#include "render/device/texture_ref.h"
#include "render/environment/tile_render_refs.h"

class Attribute;
class Effect;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

enum TypesOfWeather : s32 {
  kWEATHER_Invalid = -1,
  kWEATHER_Default = 0,
  kWEATHER_Rain = 1,
  kWEATHER_RainStorm = 2,
  kWEATHER_Snow = 3,
  kWEATHER_SnowStorm = 4,
  kWEATHER_IntroVista = 5,
  kWEATHER_Vortex = 6,
};
constexpr u32 kNumWeatherTypes = 7;

KW_TYPE_NAME(TypesOfWeather, "TypesOfWeather");

// The enum registry's key of TypesOfWeather, its names registered on the
// first call.
EnumTypeKey TypesOfWeatherEnum();

// A directional light of a Weather.
struct RSALight {
  static constexpr const char* kTypeName = "RSALight";
  static Array<Attribute*>* GetAttributes();

  vec3 Color{1, 1, 1};
  f32 Intensity = 1;
  f32 SpecularIntensity = 1;
  RsRef<Texture> Gradient;

  RsRef<Texture> GetGradient() const { return Gradient; }
  void SetGradient(RsRef<Texture> gradient) { Gradient = gradient; }
};

struct FogSettings {
  static constexpr const char* kTypeName = "FogSettings";
  static Array<Attribute*>* GetAttributes();

  vec3 FogColor{1, 1, 1};
  f32 FogDensity = 0;
  f32 FogHeightMinDensity = 0;
  f32 FogBrightness = 1;
  Range<f32> FogRange{500, 1000};
  Range<f32> FogHeightFade{500, 600};
};

struct PostSettings {
  static constexpr const char* kTypeName = "PostSettings";
  static Array<Attribute*>* GetAttributes();

  // The defaults of a post record on its own (a Weather's inner record has
  // no bloom deltas); the textures are left as they were.
  void SetDefaults();
  // The defaults, then every value zeroed for a blend to add into, except
  // the bloom deltas (BloomRangeDelta, BloomStrengthDelta), which the
  // weathers' deltas add to, and the textures.
  void ClearForBlend();

  f32 GetPostDepthControl() const;
  void SetPostDepthControl(f32 value);

  f32 Exposure = 1;
  f32 WhitePoint = 1;
  vec2 BloomRangeDelta{0.95f, 10};
  f32 BloomStrengthDelta = 0.75f;
  vec4 BloomColorMask{1, 1, 1, 1};
  f32 Saturation = 0;
  f32 Brightness = 0;
  f32 Contrast = 1;
  vec3 PostColorBalance{0, 0, 0};
  f32 postDepthControlInverse = 1;  // 1 / PostDepthControl
  f32 SkyStrengthMultiplier = 1;
  f32 SunStrengthMultiplier = 1;
  f32 SHStrengthMultiplier = 1;
  vec3 PostColor{1, 1, 1};
  f32 PostIntensity = 1;
  f32 LensReflectionStrength = 0.055f;
  f32 DOFBlurMultiplier = 1;
  vec2 DOFPlaneOffsets{0, 0};
  RsRef<Texture> PostVignetteTexture;
  RsRef<Texture> PostNoiseTexture;
  vec2 PostNoiseTiling{7.623f, 4.123f};
  f32 PostNoiseIntensity = 0;
  vec3 CelOutlineColor{0, 0, 0};
  f32 CelOutlineMaterialStrength = 0;
  f32 CelOutlineNormalStrength = 0;
  vec2 CelOutlineCosineRange{0.2f, 0.6f};
  vec2 CelOutlineDepthRange{1000, 2000};
};

struct PerfSettings {
  static constexpr const char* kTypeName = "PerfSettings";
  static Array<Attribute*>* GetAttributes();

  f32 DetailCullingScale = 1;
  f32 ShaderLODScale = 1;
  f32 ShadowRangeScale = 1;
  f32 AmbMeshDensityScale = 1;
  f32 FarZPlane = 1e9f;
};

// One effect a Weather starts somewhere in the world at random intervals.
struct WSWeatherEffect {
  static constexpr const char* kTypeName = "WSWeatherEffect";
  static Array<Attribute*>* GetAttributes();

  RsRef<::Effect> Effect;
  Range<f32> TriggerInterval{0, 0};
  vec3 Position{0, 0, 0};
  Euler Orientation{0, 0, 0};
  ::Color Color{1, 1, 1, 1};
};

struct Weather {
  static constexpr const char* kTypeName = "Weather";
  static Array<Attribute*>* GetAttributes();

  Weather();

  // Kept as 1 / max(x, 0.001).
  f32 GetSunScale() const { return 1.0f / sunScaleInverse; }
  void SetSunScale(f32 value);
  f32 GetPostDepthControl() const { return Post.GetPostDepthControl(); }
  void SetPostDepthControl(f32 value) { Post.SetPostDepthControl(value); }

  // Sky and sun shape.
  f32 SunDeclination = 30;
  f32 SunRotation = -90;
  vec3 SkyColorZenith{1, 1, 1};
  f32 SkyIntensityZenith = 1;
  vec3 SkyColorHorizon{1, 1, 1};
  f32 SkyIntensityHorizon = 1;
  f32 SkyBoxFogAmount = 1;
  f32 SkyDitherScale = 0;
  f32 SkyDitherStrength = 0;
  // Environment.
  RsRef<Texture> EnvironmentMap;
  vec3 EnvironmentMapColor{1, 1, 1};
  f32 EnvironmentMapIntensity = 0;
  f32 EnvironmentMapShadowFactor = 0.5f;
  vec3 AverageEnvironmentColor{1, 1, 1};
  f32 AverageEnvironmentIntensity = 1;
  vec3 AverageLightColor{1, 1, 1};
  f32 AverageLightIntensity = 1;
  // Sun disc.
  RsRef<Texture> SunTexture;
  vec3 SunColor{1, 1, 1};
  f32 SunIntensity = 1;
  f32 sunScaleInverse = 1;  // 1 / SunScale
  f32 HorizonFogAngle = 0;
  // Lights.
  RSALight SunLight;
  f32 SunSpecularShadowFactor = 1;
  RSALight SkyLight;
  f32 SkySpecularShadowFactor = 0;
  vec3 RimLightColor{1, 1, 1};
  f32 RimLightIntensity = 0;
  f32 RimLightWidth = 1;
  f32 RimLightShadowFactor = 0.5f;
  RsRef<Texture> RampLightTexture;
  vec3 RampLightColor{1, 1, 1};
  f32 RampLightIntensity = 1;
  vec3 RampLightDirection{0, 0, 0};
  vec3 LocalLightCelThreshold{0, 0.3f, 0.8f};
  vec3 LocalLightCelIntensity{0, 0.15f, 0.4f};
  // Shadows and occlusion.
  f32 ShadowMapStrength = 0;
  f32 SoftShadowStrength = 0.5f;
  vec3 ShadowColor{0, 0, 0};
  f32 TerrainAOStrength = 0.6f;
  f32 SSAOSampleWidth = 1;
  f32 SSAOSampleDepth = 0.28f;
  f32 SSAOSampleCutoff = 0.33f;
  f32 SSAOSampleCutoffDepthSlope = 0.025f;
  RsRef<Texture> CloudShadowTexture;
  vec2 CloudShadowStrength{0, 0};
  vec2 CloudShadowExtent{1, 1};
  vec4 CloudShadowVelocity{0, 0, 0, 0};
  FogSettings Fog;
  PostSettings Post;
  // Effects.
  RsRef<Effect> SolarEffect;
  f32 SolarEffectDistance = 1;
  Color SolarEffectColor{1, 1, 1, 1};
  RsRef<Effect> LunarEffect;
  f32 LunarEffectDistance = 1;
  Color LunarEffectColor{1, 1, 1, 1};
  RsRef<Effect> SkyEffect;
  Color SkyEffectColor{1, 1, 1, 1};
  RsRef<Effect> PrecipitationEffect;
  Color PrecipitationEffectColor{1, 1, 1, 1};
  f32 PrecipitationEffectVelocityScale = 0;
  bool SnapPrecipitationToGround = false;
  RsRef<Effect> RandomEffect;
  Range<f32> RandomEffectDistance{0, 0};
  Range<f32> RandomEffectInterval{0, 0};
  Color RandomEffectColor{1, 1, 1, 1};
  Array<WSWeatherEffect> WorldSpaceEffects;
  // Wind.
  vec3 WindDirection{0, 0, 1};
  vec3 WindDirectionRandomScale{0, 0, 0};
  f32 WindDirectionRandomRate = 0;
  f32 WindStrength = 0;
  f32 WindStrengthRandomScale = 0;
  f32 WindStrengthRandomRate = 0;
  RsRef<::OceanData> OceanData;
  PerfSettings Perf;
  Array<Name> Tags;
};

template <>
struct RsTypeOf<Weather> {
  static RsTypeDescriptor* Descriptor();
};

// The "Weather" block of a Weather; a missing one is the stream's null
// value.
void WriteWeatherText(const void* object, OutputDataStream& stream);
// Reads into *object when it is given; otherwise yields none for the null
// value and else a new default Weather filled from the block.
void ReadWeatherText(void** object, InputDataStream& stream);

// The loaded Weather of a handle, loading it with the blocking priority
// when needed; null for an invalid handle or a failed load.
Weather* GetWeather(RsRef<Weather> handle);

// Registers TypesOfWeather and the resource type "Weather"; a second call
// does nothing. The program registers it with the other environment types,
// after "OceanData" (RegisterEnvironmentTypes).
void RegisterWeatherType();
