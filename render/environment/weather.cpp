/*
 * Connects the Weather record and its inner records to reflection, text reading and writing, and
 * the resource system. Table functions fill an attribute list for each record, pairing a name with
 * a byte offset or a getter and setter, and then copy default values from a freshly built record.
 * RegisterWeatherType runs first: it registers the enum names, builds the Weather list and hands
 * the descriptor, list and text functions to the registry. After that GetWeather turns a handle
 * into an object through the instance table, using the same descriptor.
 */
#include "render/environment/weather.h"

#include <cmath>

#include "effects/effect_ref.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/ocean_data.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"

namespace {

RsObjectManager<Weather> g_weatherManager;

// The record's size in the stored 32-bit layout; it seeds the type hash of
// every weather name.
constexpr u32 kWeatherObjectSize = 772;

// The registry, RsTypeOf<Weather> and GetWeather all use the address of this one object, so the
// type must not be described by a second copy.
RsTypeDescriptor g_weatherDescriptor{"Weather",
                                     "Weather,Wethr",
                                     "A complete description of the atmospherics at a particular time of day",
                                     kWeatherObjectSize,
                                     kRSC_Game,
                                     0,
                                     0,
                                     kRSK_Text,
                                     &g_weatherManager};

// Below this the post depth control is taken as "no depth control" (1e9).
constexpr f32 kPostDepthEpsilon = 1.1920929e-7f;
// Serves on both sides of the reciprocal: the getter returns it when the stored inverse is near
// zero, and the setter stores it when the given value is near zero.
constexpr f32 kPostDepthFar = 1e9f;
// Floor for SunScale, which keeps its stored reciprocal finite and at most about 1000.
constexpr f32 kMinSunScale = 0.001f;

// Describes a member of type T that lies offset bytes from the start of the record the list
// belongs to. T has to match the member's real type, because the offset is a bare number that
// carries no type with it.
template <class T>
Attribute* AddWeatherAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// Every plain value attribute gets the value of a new record as its default.
template <class R>
void TakeWeatherDefaults(Array<Attribute*>& list) {
  // One default-built record for each type R, made on first use and kept from then on. Its
  // constructor runs, so defaults set in a constructor body count as well as member initialisers.
  // Only attributes already in the list are visited, which is why each table calls this last.
  static const R fresh;
  for (Attribute* attribute : list)
    if ((attribute->Flags & kATTR_Plain) != 0) attribute->ToAny(attribute->Default, &fresh);
}

// Describes one light, with offsets counted from the light itself. The same list therefore fits
// both the SunLight and the SkyLight of a Weather.
void RsaLightTable(Array<Attribute*>& list) {
  using L = RSALight;
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(L, Color), "Color");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, Intensity), "Intensity");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(L, SpecularIntensity), "SpecularIntensity");
  // Gradient goes through its getter and setter, which do no more than copy the handle; the other
  // light values are reached by offset.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<RsRef<Texture>, L>("Gradient", &L::GetGradient, &L::SetGradient));
  TakeWeatherDefaults<L>(list);
}

// The fog fields at `base` (0 in the fog record, its offset in a Weather).
template <class Owner>
void WeatherFogFields(Array<Attribute*>& list, s32 base) {
  using F = FogSettings;
  // Each offset is taken inside FogSettings and then shifted by base. Passing the wrong base would
  // make every entry address some other member of the owner. The entries do not follow member
  // order (brightness comes before density here), which does not affect access since each carries
  // its own offset.
  AddWeatherAttribute<vec3>(list, base + KW_ATTRIBUTE_OFFSET(F, FogColor), "FogColor");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(F, FogBrightness), "FogBrightness");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(F, FogDensity), "FogDensity");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(F, FogHeightMinDensity), "FogHeightMinDensity");
  AddWeatherAttribute<Range<f32>>(list, base + KW_ATTRIBUTE_OFFSET(F, FogRange), "FogRange");
  AddWeatherAttribute<Range<f32>>(list, base + KW_ATTRIBUTE_OFFSET(F, FogHeightFade), "FogHeightFade");
}

// The post fields at `base`, PostDepthControl through Owner's accessors.
template <class Owner>
void WeatherPostFields(Array<Attribute*>& list, s32 base) {
  using P = PostSettings;
  // These entries address the post record directly, so a value set through them is stored as
  // given, with no clamping or conversion. PostDepthControl further down is the exception.
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, Exposure), "Exposure");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, WhitePoint), "WhitePoint");
  AddWeatherAttribute<vec2>(list, base + KW_ATTRIBUTE_OFFSET(P, BloomRangeDelta), "BloomRangeDelta");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, BloomStrengthDelta), "BloomStrengthDelta");
  AddWeatherAttribute<vec4>(list, base + KW_ATTRIBUTE_OFFSET(P, BloomColorMask), "BloomColorMask");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, DOFBlurMultiplier), "DOFBlurMultiplier");
  AddWeatherAttribute<vec2>(list, base + KW_ATTRIBUTE_OFFSET(P, DOFPlaneOffsets), "DOFPlaneOffsets");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, Saturation), "Saturation");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, Brightness), "Brightness");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, Contrast), "Contrast");
  AddWeatherAttribute<vec3>(list, base + KW_ATTRIBUTE_OFFSET(P, PostColor), "PostColor");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, PostIntensity), "PostIntensity");
  AddWeatherAttribute<vec3>(list, base + KW_ATTRIBUTE_OFFSET(P, PostColorBalance), "PostColorBalance");
  // The stored member is the reciprocal, so an offset entry would expose the wrong number: a
  // control of 4 is held as 0.25. The accessor is called on the whole Owner, which is why the
  // function is a template: PostSettings converts the value itself, while Weather forwards to its
  // Post member.
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, Owner>(
                         "PostDepthControl", &Owner::GetPostDepthControl, &Owner::SetPostDepthControl));
  AddWeatherAttribute<RsRef<Texture>>(list, base + KW_ATTRIBUTE_OFFSET(P, PostNoiseTexture), "PostNoiseTexture");
  AddWeatherAttribute<vec2>(list, base + KW_ATTRIBUTE_OFFSET(P, PostNoiseTiling), "PostNoiseTiling");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, PostNoiseIntensity), "PostNoiseIntensity");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, LensReflectionStrength), "LensReflectionStrength");
  AddWeatherAttribute<RsRef<Texture>>(list, base + KW_ATTRIBUTE_OFFSET(P, PostVignetteTexture),
                                      "PostVignetteTexture");
  AddWeatherAttribute<vec3>(list, base + KW_ATTRIBUTE_OFFSET(P, CelOutlineColor), "CelOutlineColor");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, CelOutlineMaterialStrength),
                           "CelOutlineMaterialStrength");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, CelOutlineNormalStrength), "CelOutlineNormalStrength");
  AddWeatherAttribute<vec2>(list, base + KW_ATTRIBUTE_OFFSET(P, CelOutlineCosineRange), "CelOutlineCosineRange");
  AddWeatherAttribute<vec2>(list, base + KW_ATTRIBUTE_OFFSET(P, CelOutlineDepthRange), "CelOutlineDepthRange");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, SkyStrengthMultiplier), "SkyStrengthMultiplier");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, SunStrengthMultiplier), "SunStrengthMultiplier");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(P, SHStrengthMultiplier), "SHStrengthMultiplier");
}

// The quality scales at base: 0 when the list belongs to PerfSettings, the offset of Perf when it
// belongs to a Weather. A new quality value added here appears in both lists.
template <class Owner>
void WeatherPerfFields(Array<Attribute*>& list, s32 base) {
  using Q = PerfSettings;
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(Q, DetailCullingScale), "DetailCullingScale");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(Q, ShaderLODScale), "ShaderLODScale");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(Q, ShadowRangeScale), "ShadowRangeScale");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(Q, AmbMeshDensityScale), "AmbMeshDensityScale");
  AddWeatherAttribute<f32>(list, base + KW_ATTRIBUTE_OFFSET(Q, FarZPlane), "FarZPlane");
}

// Describes one element of a Weather's WorldSpaceEffects. The offsets count from the start of the
// element, not from the Weather that holds the array.
void WsWeatherEffectTable(Array<Attribute*>& list) {
  using E = WSWeatherEffect;
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(E, Effect), "Effect");
  AddWeatherAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(E, TriggerInterval), "TriggerInterval");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, Position), "Position");
  AddWeatherAttribute<Euler>(list, KW_ATTRIBUTE_OFFSET(E, Orientation), "Orientation");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(E, Color), "Color");
  TakeWeatherDefaults<E>(list);
}

// Builds the full Weather list. Most entries are plain offsets into the record; SunScale and
// PostDepthControl use accessors. The fog, post and quality records are added twice, once whole
// and once field by field, so a name added to one of them must not clash with a name used
// elsewhere in this table.
void WeatherTable(Array<Attribute*>& list) {
  using W = Weather;
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SunDeclination), "SunDeclination");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SunRotation), "SunRotation");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, SkyColorZenith), "SkyColorZenith");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkyIntensityZenith), "SkyIntensityZenith");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, SkyColorHorizon), "SkyColorHorizon");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkyIntensityHorizon), "SkyIntensityHorizon");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkyBoxFogAmount), "SkyBoxFogAmount");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkyDitherScale), "SkyDitherScale");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkyDitherStrength), "SkyDitherStrength");
  AddWeatherAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(W, SunTexture), "SunTexture");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SunIntensity), "SunIntensity");
  // The record holds sunScaleInverse, so the name SunScale must go through the accessors: 4 given
  // here is stored as 0.25 and read back as 4.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<f32, W>("SunScale", &W::GetSunScale, &W::SetSunScale));
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, SunColor), "SunColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, HorizonFogAngle), "HorizonFogAngle");
  // Both lights are listed as whole RSALight records and their fields are not repeated at this
  // level. Sun and sky would otherwise both claim names such as Color and Intensity.
  AddWeatherAttribute<RSALight>(list, KW_ATTRIBUTE_OFFSET(W, SunLight), "SunLight");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SunSpecularShadowFactor), "SunSpecularShadowFactor");
  AddWeatherAttribute<RSALight>(list, KW_ATTRIBUTE_OFFSET(W, SkyLight), "SkyLight");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SkySpecularShadowFactor), "SkySpecularShadowFactor");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, RimLightColor), "RimLightColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, RimLightIntensity), "RimLightIntensity");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, RimLightWidth), "RimLightWidth");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, RimLightShadowFactor), "RimLightShadowFactor");
  AddWeatherAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(W, RampLightTexture), "RampLightTexture");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, RampLightColor), "RampLightColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, RampLightIntensity), "RampLightIntensity");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, RampLightDirection), "RampLightDirection");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, LocalLightCelThreshold), "LocalLightCelThreshold");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, LocalLightCelIntensity), "LocalLightCelIntensity");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, ShadowMapStrength), "ShadowMapStrength");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SoftShadowStrength), "SoftShadowStrength");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, ShadowColor), "ShadowColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, TerrainAOStrength), "TerrainAOStrength");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SSAOSampleWidth), "SSAOSampleWidth");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SSAOSampleDepth), "SSAOSampleDepth");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SSAOSampleCutoff), "SSAOSampleCutoff");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SSAOSampleCutoffDepthSlope), "SSAOSampleCutoffDepthSlope");
  AddWeatherAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(W, CloudShadowTexture), "CloudShadowTexture");
  AddWeatherAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(W, CloudShadowStrength), "CloudShadowStrength");
  AddWeatherAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(W, CloudShadowExtent), "CloudShadowExtent");
  AddWeatherAttribute<vec4>(list, KW_ATTRIBUTE_OFFSET(W, CloudShadowVelocity), "CloudShadowVelocity");
  // The environment entries come late in the list although their members sit near the start of the
  // record. The offsets alone decide where a value goes, so the two orders may differ.
  AddWeatherAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(W, EnvironmentMap), "EnvironmentMap");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, EnvironmentMapColor), "EnvironmentMapColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, EnvironmentMapIntensity), "EnvironmentMapIntensity");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, EnvironmentMapShadowFactor), "EnvironmentMapShadowFactor");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, AverageEnvironmentColor), "AverageEnvironmentColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, AverageEnvironmentIntensity), "AverageEnvironmentIntensity");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, AverageLightColor), "AverageLightColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, AverageLightIntensity), "AverageLightIntensity");
  // The attribute is named after the record type, while the member is called Fog. This entry and
  // the field entries that follow address the same memory, so a change through either is seen
  // through the other.
  AddWeatherAttribute<FogSettings>(list, KW_ATTRIBUTE_OFFSET(W, Fog), "FogSettings");
  WeatherFogFields<W>(list, KW_ATTRIBUTE_OFFSET(W, Fog));
  AddWeatherAttribute<PostSettings>(list, KW_ATTRIBUTE_OFFSET(W, Post), "PostSettings");
  // The defaults taken at the end of this table come from a Weather, whose constructor clears the
  // bloom deltas. The same field names in the PostSettings list take their defaults from a
  // standalone record, where the deltas are 0.95, 10 and 0.75.
  WeatherPostFields<W>(list, KW_ATTRIBUTE_OFFSET(W, Post));
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(W, SolarEffect), "SolarEffect");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, SolarEffectDistance), "SolarEffectDistance");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(W, SolarEffectColor), "SolarEffectColor");
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(W, LunarEffect), "LunarEffect");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, LunarEffectDistance), "LunarEffectDistance");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(W, LunarEffectColor), "LunarEffectColor");
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(W, SkyEffect), "SkyEffect");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(W, SkyEffectColor), "SkyEffectColor");
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(W, PrecipitationEffect), "PrecipitationEffect");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(W, PrecipitationEffectColor), "PrecipitationEffectColor");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, PrecipitationEffectVelocityScale),
                           "PrecipitationEffectVelocityScale");
  AddWeatherAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(W, SnapPrecipitationToGround), "SnapPrecipitationToGround");
  AddWeatherAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(W, RandomEffect), "RandomEffect");
  AddWeatherAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(W, RandomEffectDistance), "RandomEffectDistance");
  AddWeatherAttribute<Range<f32>>(list, KW_ATTRIBUTE_OFFSET(W, RandomEffectInterval), "RandomEffectInterval");
  AddWeatherAttribute<Color>(list, KW_ATTRIBUTE_OFFSET(W, RandomEffectColor), "RandomEffectColor");
  // The array belongs to the Weather, and its elements are described by WsWeatherEffectTable
  // rather than by entries here.
  AddWeatherAttribute<Array<WSWeatherEffect>>(list, KW_ATTRIBUTE_OFFSET(W, WorldSpaceEffects), "WorldSpaceEffects");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, WindDirection), "WindDirection");
  AddWeatherAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(W, WindDirectionRandomScale), "WindDirectionRandomScale");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, WindDirectionRandomRate), "WindDirectionRandomRate");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, WindStrength), "WindStrength");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, WindStrengthRandomScale), "WindStrengthRandomScale");
  AddWeatherAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(W, WindStrengthRandomRate), "WindStrengthRandomRate");
  // A handle to a separate resource, not an inner record: the ocean's values are not part of the
  // Weather, and its descriptor is looked up by name.
  AddWeatherAttribute<RsRef<OceanData>>(list, KW_ATTRIBUTE_OFFSET(W, OceanData), "OceanData");
  AddWeatherAttribute<PerfSettings>(list, KW_ATTRIBUTE_OFFSET(W, Perf), "PerfSettings");
  WeatherPerfFields<W>(list, KW_ATTRIBUTE_OFFSET(W, Perf));
  AddWeatherAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(W, Tags), "Tags");
  // Has to stay behind the last entry: an attribute added after this call would be left without
  // the default of a new Weather.
  TakeWeatherDefaults<W>(list);
}

}  // namespace

// The static initialiser runs once, even when several threads make the first call together, and
// the names are registered before any caller receives the key. Later calls only return the stored
// key.
EnumTypeKey TypesOfWeatherEnum() {
  static const EnumTypeKey key = [] {
    const EnumTypeKey type = EnumKeyOf<TypesOfWeather>();
    EnumRegistry::Register(type, "kWEATHER_Default", kWEATHER_Default);
    EnumRegistry::Register(type, "kWEATHER_Rain", kWEATHER_Rain);
    EnumRegistry::Register(type, "kWEATHER_RainStorm", kWEATHER_RainStorm);
    EnumRegistry::Register(type, "kWEATHER_Snow", kWEATHER_Snow);
    EnumRegistry::Register(type, "kWEATHER_SnowStorm", kWEATHER_SnowStorm);
    EnumRegistry::Register(type, "kWEATHER_IntroVista", kWEATHER_IntroVista);
    // Invalid is registered by name like the others but has the value -1, so a value obtained from
    // a name must be checked before it indexes an array of kNumWeatherTypes entries. The values
    // come from the enum, not from the order of these calls.
    EnumRegistry::Register(type, "kWEATHER_Invalid", kWEATHER_Invalid);
    EnumRegistry::Register(type, "kWEATHER_Vortex", kWEATHER_Vortex);
    return type;
  }();
  return key;
}

Array<Attribute*>* RSALight::GetAttributes() { return ClassAttributeList<RSALight>(&RsaLightTable); }

// The shared field function needs a base, so a small lambda supplies 0 and then takes the defaults
// from a standalone FogSettings.
Array<Attribute*>* FogSettings::GetAttributes() {
  return ClassAttributeList<FogSettings>([](Array<Attribute*>& list) {
    WeatherFogFields<FogSettings>(list, 0);
    TakeWeatherDefaults<FogSettings>(list);
  });
}

// Uses PostSettings as the owner, so PostDepthControl calls the record's own accessors instead of
// going through a Weather.
Array<Attribute*>* PostSettings::GetAttributes() {
  return ClassAttributeList<PostSettings>([](Array<Attribute*>& list) {
    WeatherPostFields<PostSettings>(list, 0);
    TakeWeatherDefaults<PostSettings>(list);
  });
}

Array<Attribute*>* PerfSettings::GetAttributes() {
  return ClassAttributeList<PerfSettings>([](Array<Attribute*>& list) {
    WeatherPerfFields<PerfSettings>(list, 0);
    TakeWeatherDefaults<PerfSettings>(list);
  });
}

Array<Attribute*>* WSWeatherEffect::GetAttributes() {
  return ClassAttributeList<WSWeatherEffect>(&WsWeatherEffectTable);
}

// The Weather list covers the inner records' fields as well, so WeatherTable has to be kept in
// step with them only through the shared field functions.
Array<Attribute*>* Weather::GetAttributes() { return ClassAttributeList<Weather>(&WeatherTable); }

// Used on a Weather's inner record, this also brings back the standalone bloom deltas, (0.95, 10)
// and 0.75, in place of the zeros the Weather constructor set.
void PostSettings::SetDefaults() {
  // The whole-record assignment below would drop both textures, so their handles are held here and
  // put back afterwards. A further texture member that should survive needs the same two steps.
  const RsRef<Texture> vignette = PostVignetteTexture;
  const RsRef<Texture> noise = PostNoiseTexture;
  *this = PostSettings();
  PostVignetteTexture = vignette;
  PostNoiseTexture = noise;
}

void PostSettings::ClearForBlend() {
  // The bloom deltas stay, so that the weathers' deltas add to them, and so
  // do the textures.
  SetDefaults();
  // Weighted values are meant to be summed from zero: a quarter of exposure 1 plus three quarters
  // of exposure 2 gives 1.75, while starting from the default of 1 would give 2.75. Saturation,
  // Brightness and DOFPlaneOffsets have no line because their defaults are already zero. A new
  // blended field with a non-zero default needs one.
  Exposure = 0;
  WhitePoint = 0;
  BloomColorMask = vec4(0, 0, 0, 0);
  Contrast = 0;
  PostColorBalance = vec3(0, 0, 0);
  // Clears the stored reciprocal directly. SetPostDepthControl(0) would store 1e9 instead, which
  // is no neutral start for a sum. Until something is added, the control reads as 1e9.
  postDepthControlInverse = 0;
  SkyStrengthMultiplier = 0;
  SunStrengthMultiplier = 0;
  SHStrengthMultiplier = 0;
  PostColor = vec3(0, 0, 0);
  PostIntensity = 0;
  LensReflectionStrength = 0;
  DOFBlurMultiplier = 0;
  PostNoiseTiling = vec2(0, 0);
  PostNoiseIntensity = 0;
  CelOutlineColor = vec3(0, 0, 0);
  CelOutlineMaterialStrength = 0;
  CelOutlineNormalStrength = 0;
  CelOutlineCosineRange = vec2(0, 0);
  CelOutlineDepthRange = vec2(0, 0);
}

f32 PostSettings::GetPostDepthControl() const {
  // The inverse is compared by magnitude, so negative controls keep their sign. An inverse of 0.5
  // gives 2, while 0 gives 1e9 rather than a division by zero. Any control beyond about 8.4
  // million has an inverse below the limit and therefore also reads back as 1e9.
  return std::fabs(postDepthControlInverse) >= kPostDepthEpsilon ? 1.0f / postDepthControlInverse : kPostDepthFar;
}

void PostSettings::SetPostDepthControl(f32 value) {
  // Mirrors the getter: 4 is stored as 0.25 and -2 as -0.5. A value too close to zero, or one that
  // is not a number, fails the comparison and stores 1e9 as the inverse, which then reads back as
  // 1e-9.
  postDepthControlInverse = std::fabs(value) >= kPostDepthEpsilon ? 1.0f / value : kPostDepthFar;
}

// The two arrays are given their memory tag here; the remaining members start from the
// initialisers in the class. This constructor also shapes the attribute defaults, since those are
// read from a default-built Weather.
Weather::Weather() : WorldSpaceEffects(kMEMTAG_GameRsrc), Tags(kMEMTAG_GameRsrc) {
  // A weather adds no bloom of its own to the renderer's defaults.
  Post.BloomRangeDelta = vec2(0, 0);
  Post.BloomStrengthDelta = 0;
}

// Writing the test as "greater than" sends zero, negative values and not-a-number to the floor. A
// scale of 2 is stored as 0.5; a scale of 0 is stored as about 1000 and reads back as about 0.001.
void Weather::SetSunScale(f32 value) { sunScaleInverse = 1.0f / (value > kMinSunScale ? value : kMinSunScale); }

// Returns the file's own descriptor, so it is non-null even before registration, unlike types
// whose descriptor is looked up by name.
RsTypeDescriptor* RsTypeOf<Weather>::Descriptor() { return &g_weatherDescriptor; }

// The untyped signature lets the registry keep this as a plain function pointer. The template
// argument restores the type, so object must really point to a Weather.
void WriteWeatherText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<Weather>(object, stream);
}
void ReadWeatherText(void** object, InputDataStream& stream) { ReadRecordResourceText<Weather>(object, stream); }

// The result points at the instance the resource system owns, so callers must not delete it.
Weather* GetWeather(RsRef<Weather> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The order matters: the table is tested for null before its row count is read, and the row is
  // checked against that count before it is used for the look-up.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The cast relies on passing the Weather descriptor with the row, and leaves a null result null.
  // With the blocking priority the call can last as long as the load does.
  return static_cast<Weather*>(
      GetResourceInstance(table, handle.Row(), &g_weatherDescriptor, kRsPriority_Blocking, false, true, false));
}

// The guard is an ordinary bool without a lock, so registration relies on calls not overlapping,
// as at start-up.
void RegisterWeatherType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // No entry in WeatherTable uses this enum; the call makes its names available to other users as
  // soon as the type is registered.
  TypesOfWeatherEnum();
  // Compiled blocks find the lists by type: build them now.
  Weather::GetAttributes();
  // Comes last, so the attribute list already exists when the registry learns of the type and of
  // its list, writer and reader functions.
  Rs_DescriptorRegistry::Register(&g_weatherDescriptor, &Weather::GetAttributes, &WriteWeatherText,
                                  &ReadWeatherText);
}
