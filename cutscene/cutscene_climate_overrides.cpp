/*
 * Lets cutscene commands alter the scene's lighting by rewriting the LightingEnvironment from a
 * climate update hook. Start registers the command, its hook then calls the command's own
 * ApplyOverride, and LeaveShot withdraws commands meant for one shot only. A signed registration
 * count decides whether the hook is attached, and commands with ReplacePrevious lower and raise
 * that count on earlier commands of their type. Most overrides clamp, scale or shift the values
 * they find instead of setting them, so commands active together build on each other's results.
 */
#include "cutscene/cutscene_climate_overrides.h"

#include <cmath>

#include "core/math/mat4.h"
#include "cutscene/cutscene_helpers.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"

namespace {

// 180 divided by pi; turns the radians of atan2 into the degrees the environment stores.
constexpr f32 kDegreesPerRadian = 57.29577951308232f;

void AddOverrideFloat(Array<Attribute*>& list, s32 offset, const char* name, const char* hint, const char* text) {
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, offset, name), hint, text);
}

// The limits of sun, sky and rim; texts[i] describes the i-th pair's
// maximum and texts[i + 3] its minimum.
template <class C>
void AddLightLimits(Array<Attribute*>& list, const char* specularMaxHint, const char* const (&texts)[6]) {
  // Offsets are taken on the concrete class C because the limits are inherited, and their place
  // depends on the layout of C. Only the hint for the specular maximum varies between callers: 2.0
  // for rim, 10.0 for sun and sky.
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, IntensityMax), "IntensityMax", "Numeric:float:10.0f", texts[0]);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, IntensityMin), "IntensityMin", "Numeric:float:0.0f", texts[3]);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularIntensityMax), "SpecularIntensityMax", specularMaxHint, texts[1]);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularIntensityMin), "SpecularIntensityMin", "Numeric:float:0.0f", texts[4]);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularShadowFactorMax), "SpecularShadowFactorMax", "Numeric:float:1.0f",
           texts[2]);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, SpecularShadowFactorMin), "SpecularShadowFactorMin", "Numeric:float:0.0f",
           texts[5]);
}

template <class C>
void AddSwitches(Array<Attribute*>& list, bool withReplacePrevious) {
  // An offset of -1 tells AddSwitchAttributes to leave ReplacePrevious out of the list.
  CutsceneClimateCheat::AddSwitchAttributes(list, KW_ATTRIBUTE_OFFSET(C, CurrentShotOnly),
                                            withReplacePrevious ? KW_ATTRIBUTE_OFFSET(C, ReplacePrevious) : -1);
}

void ClampTriple(const CutsceneLightLimits& limits, f32& intensity, f32& second, f32& third) {
  // Limits leave a value inside them alone: with 0 and 10, an intensity of 4 stays 4 and 12
  // becomes 10. Equal limits pin the value, whatever the weather supplies.
  intensity = CutsceneClamp(intensity, limits.IntensityMin, limits.IntensityMax);
  second = CutsceneClamp(second, limits.SpecularIntensityMin, limits.SpecularIntensityMax);
  third = CutsceneClamp(third, limits.SpecularShadowFactorMin, limits.SpecularShadowFactorMax);
}

}  // namespace

// ---- The shared base ----

void CutsceneClimateCheat::AddSwitchAttributes(Array<Attribute*>& list, s32 currentShotOnly, s32 replacePrevious) {
  AddGroupActorPseudoAttribute(list);
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, currentShotOnly, "CurrentShotOnly"), "Boolean:bool",
                           "If true, restores original values at the end of this shot");
  // Zero is a valid offset, so only negative ones mean "no attribute".
  if (replacePrevious >= 0)
    DescribeCommandAttribute(AddReferenceAttribute<bool>(list, replacePrevious, "ReplacePrevious"), "Boolean:bool",
                             "If true, temporarily disables previous commands of the same type");
}

void CutsceneClimateCheat::Hook::Update(f32) {
  // The scene is looked up on each update, so an update without one is simply skipped. The hook
  // refers back to its command and must therefore be off the manager's list before the command is
  // gone.
  if (SceneGraph* scene = SceneGraph::Get()) m_owner.ApplyOverride(scene->GetLightingEnvironment());
}

void CutsceneClimateCheat::AddRegistration() {
  // Only the step from 0 to 1 attaches the hook. The count may be negative: if a command has left
  // its shot (0) and a later one replaces it (-1), the later one leaving brings it back to 0, and
  // the hook rightly stays off.
  if (++registrations != 1) return;
  if (ClimateManager* climate = ClimateManager::Get()) climate->AddUpdateHook(&m_hook);
}

void CutsceneClimateCheat::RemoveRegistration() {
  // Only the step from 1 to 0 detaches the hook. When two commands both replace an earlier one,
  // its count goes 1, 0, -1, and both must leave before it reaches 1 and acts again.
  if (--registrations != 0) return;
  if (ClimateManager* climate = ClimateManager::Get()) climate->RemoveUpdateHook(&m_hook);
}

void CutsceneClimateCheat::FindEarlier(Array<CutsceneCommand*>& out) const {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  Array<CutsceneCommand*> found{kMEMTAG_Container};
  helpers->FindCommandsOfType(GetType(), found);
  // The comparison is strict, so commands with the same StartTime do not replace each other.
  // Whether an earlier command is active is not asked; its count takes care of that.
  for (CutsceneCommand* command : found)
    if (command != this && command->StartTime < StartTime) out.PushBack(command);
}

void CutsceneClimateCheat::Start() {
  // A skipped cutscene applies no lighting override.
  if (skipping) return;
  // Kept apart from started: a command started while skipping took no registration, and LeaveShot
  // must not give one back for it.
  applied = true;
  if (ReplacePrevious) {
    Array<CutsceneCommand*> earlier{kMEMTAG_Container};
    FindEarlier(earlier);
    // The cast relies on FindEarlier returning only commands of this command's own type, all of
    // which derive from this base.
    for (CutsceneCommand* command : earlier) static_cast<CutsceneClimateCheat*>(command)->RemoveRegistration();
  }
  AddRegistration();
}

void CutsceneClimateCheat::LeaveShot() {
  // Without CurrentShotOnly the override outlasts the shot, and the commands it replaced stay
  // replaced as well.
  if (!CurrentShotOnly || !applied) return;
  RemoveRegistration();
  if (!ReplacePrevious) return;
  Array<CutsceneCommand*> earlier{kMEMTAG_Container};
  // Searched anew instead of remembered from Start; the counts balance only if the same commands
  // are found, so StartTime must not change in between.
  FindEarlier(earlier);
  // Gives back the one registration that Start took from each of them.
  for (CutsceneCommand* command : earlier) static_cast<CutsceneClimateCheat*>(command)->AddRegistration();
}

// ---- Sun direction ----

void CcOverrideSunDirection::OwnAttributes(Array<Attribute*>& list) {
  // Passes false because this command has no ReplacePrevious attribute; it sets the direction
  // outright, so of several active ones the last to run wins.
  AddSwitches<CcOverrideSunDirection>(list, false);
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(CcOverrideSunDirection, Direction), "Direction"),
      "Vector3:vec3:vec3(0, 1, 0)", "A vector (of any length) pointing from the origin to the sun");
}

void CcOverrideSunDirection::PlaceSun(LightingEnvironment& environment, const vec3& direction,
                                      const vec3& lastDrawnDirection) {
  // With almost no horizontal part there is no heading to compute, so rotation is set to 0 and the
  // sun placed at 90 degrees. The zero vector ends up here as well.
  if (std::fabs(direction.x) < 1e-5f && std::fabs(direction.z) < 1e-5f) {
    environment.SunRotation = 0.0f;
    environment.SunDeclination = 0.0f;
    environment.sunAngle = 90.0f;
    environment.clockAngle = 90.0f;
  } else {
    // Only ratios of the components matter, so the length cancels out. For (1, 1, 0) the rotation
    // is atan2(-1, 0), or -90 degrees, and the elevation below is atan2(1, 1), or 45 degrees; (2,
    // 2, 0) gives the same.
    environment.SunRotation = std::atan2(-direction.x, -direction.z) * kDegreesPerRadian;
    environment.SunDeclination = 0.0f;
    const f32 elevation =
        std::atan2(direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z)) * kDegreesPerRadian;
    environment.sunAngle = elevation;
    environment.clockAngle = elevation;
  }
  // The vectors as the climate blend builds them from the angles.
  const mat4 sun = ComputeSunMatrix(environment);
  // ComputeSunMatrix reads the angles from the environment, so they have to be written before it
  // is called. Row 2 of its result is the direction and row 1 the up vector.
  environment.sunDirection = {sun.m[2][0], sun.m[2][1], sun.m[2][2]};
  environment.sunUp = {sun.m[1][0], sun.m[1][1], sun.m[1][2]};
  environment.previousSunDirection = lastDrawnDirection;
}

void CcOverrideSunDirection::ApplyOverride(LightingEnvironment& environment) {
  SceneGraph* scene = SceneGraph::Get();
  // Without a scene graph the environment's own previous direction is passed in and written back,
  // so it stays as it was.
  PlaceSun(environment, Direction, scene != nullptr ? scene->GetSavedSunDirection() : environment.previousSunDirection);
}

// ---- Sun, sky and rim ----

void CcOverrideSunParams::OwnAttributes(Array<Attribute*>& list) {
  // The order matters: AddLightLimits takes entries 0 to 2 as the maxima and 3 to 5 as the minima
  // of the same three values.
  static const char* const kTexts[6] = {
      "Maximum value for sun intensity",          "Maximum value for sun specular intensity",
      "Maximum value for sun specular shadow factor", "Minimum value for sun intensity",
      "Minimum value for sun specular intensity", "Minimum value for sun specular shadow factor"};
  AddSwitches<CcOverrideSunParams>(list, true);
  AddLightLimits<CcOverrideSunParams>(list, "Numeric:float:10.0f", kTexts);
}

void CcOverrideSunParams::ApplyOverride(LightingEnvironment& environment) {
  // The environment's fields are passed by reference and clamped in place.
  ClampTriple(*this, environment.SunLight.Intensity, environment.SunLight.SpecularIntensity,
              environment.SunSpecularShadowFactor);
}

void CcOverrideSkyParams::OwnAttributes(Array<Attribute*>& list) {
  static const char* const kTexts[6] = {
      "Maximum value for sky intensity",          "Maximum value for sky specular intensity",
      "Maximum value for sky specular shadow factor", "Minimum value for sky intensity",
      "Minimum value for sky specular intensity", "Minimum value for sky specular shadow factor"};
  AddSwitches<CcOverrideSkyParams>(list, true);
  AddLightLimits<CcOverrideSkyParams>(list, "Numeric:float:10.0f", kTexts);
}

void CcOverrideSkyParams::ApplyOverride(LightingEnvironment& environment) {
  ClampTriple(*this, environment.SkyLight.Intensity, environment.SkyLight.SpecularIntensity,
              environment.SkySpecularShadowFactor);
}

void CcOverrideRimParams::OwnAttributes(Array<Attribute*>& list) {
  static const char* const kTexts[6] = {
      "Maximum value for rim lighting intensity", "Maximum value for rim lighting width",
      "Maximum value for rim lighting shadow factor", "Minimum value for rim lighting intensity",
      "Minimum value for rim lighting width",     "Minimum value for rim lighting shadow factor"};
  AddSwitches<CcOverrideRimParams>(list, true);
  AddLightLimits<CcOverrideRimParams>(list, "Numeric:float:2.0f", kTexts);
}

void CcOverrideRimParams::ApplyOverride(LightingEnvironment& environment) {
  // The limits are shared with sun and sky, so here the pair named SpecularIntensity bounds the
  // rim's width, and SpecularShadowFactor its shadow factor.
  ClampTriple(*this, environment.RimLightIntensity, environment.RimLightWidth, environment.RimLightShadowFactor);
}

// ---- Post effects ----

void CcOverridePostEffects::OwnAttributes(Array<Attribute*>& list) {
  using C = CcOverridePostEffects;
  AddSwitches<C>(list, true);
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, BloomRangeDelta), "BloomRangeDelta", "Numeric:float:0.0f",
           "Modifies the low-end intensity cutoff for light bloom");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, BloomStrengthMultiplier), "BloomStrengthMultiplier", "Numeric:float:1.0f",
           "Modifies the overall strength of the bloom effect");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, DOFBlurMultiplier), "DOFBlurMultiplier", "Numeric:float:1.0f",
           "Modifies the blur radius used for Depth of Field");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, DOFNearPlaneOffset), "DOFNearPlaneOffset", "Numeric:float:0.0f",
           "Modifies the near plane used for Depth of Field");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, DOFFarPlaneOffset), "DOFFarPlaneOffset", "Numeric:float:0.0f",
           "Modifies the far plane used for Depth of Field");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageBrightnessMin), "ImageBrightnessMin", "Numeric:float:-1.0f",
           "Minimum value for post-processing brightness (additive)");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageBrightnessMax), "ImageBrightnessMax", "Numeric:float:1.0f",
           "Maximum value for post-processing brightness (additive)");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageContrastMin), "ImageContrastMin", "Numeric:float:0.0f",
           "Minimum value for post-processing contrast");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageContrastMax), "ImageContrastMax", "Numeric:float:2.0f",
           "Maximum value for post-processing contrast");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageSaturationMin), "ImageSaturationMin", "Numeric:float:-1.0f",
           "Minimum value for post-processing saturation");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, ImageSaturationMax), "ImageSaturationMax", "Numeric:float:1.0f",
           "Maximum value for post-processing saturation");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, PostColor), "PostColor"),
                           "Vector3:vec3:vec3(1.0f,1.0f,1.0f)", "Override weather PostColor if PostColorEnabled is true");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, PostColorBalance), "PostColorBalance"),
      "Vector3:vec3:vec3(0.0f,0.0f,0.0f)", "Override weather PostColorBalance if PostColorBalanceEnabled is true");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, PostColorEnabled), "PostColorEnabled"),
      "Boolean:bool:false", "Enables the PostColor color override");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, PostColorBalanceEnabled), "PostColorBalanceEnabled"),
      "Boolean:bool:false", "Enables the PostColorBalance color override");
}

void CcOverridePostEffects::ApplyOverride(LightingEnvironment& environment) {
  PostSettings& post = environment.Post;
  // Scales the value already there: 0.5 with a multiplier of 2 becomes 1, while 0 stays 0 whatever
  // the multiplier. Products and sums like these would pile up if the same values came through
  // twice, so they count on the climate filling the environment afresh before the hooks run.
  post.BloomStrengthDelta *= BloomStrengthMultiplier;
  post.BloomRangeDelta.x += BloomRangeDelta;
  // The near plane's offset is in x and the far plane's in y; both add to what the weather set.
  post.DOFPlaneOffsets.x += DOFNearPlaneOffset;
  post.DOFPlaneOffsets.y += DOFFarPlaneOffset;
  post.DOFBlurMultiplier *= DOFBlurMultiplier;
  // Brightness, contrast and saturation are only kept within limits, so a weather already inside
  // them looks unchanged.
  post.Brightness = CutsceneClamp(post.Brightness, ImageBrightnessMin, ImageBrightnessMax);
  post.Contrast = CutsceneClamp(post.Contrast, ImageContrastMin, ImageContrastMax);
  post.Saturation = CutsceneClamp(post.Saturation, ImageSaturationMin, ImageSaturationMax);
  // Colours are replaced outright, not blended; with its switch off, the weather's colour stays.
  if (PostColorEnabled) post.PostColor = PostColor;
  if (PostColorBalanceEnabled) post.PostColorBalance = PostColorBalance;
}

// ---- Fog ----

void CcOverrideFogSettings::OwnAttributes(Array<Attribute*>& list) {
  using C = CcOverrideFogSettings;
  AddSwitches<C>(list, true);
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Color), "Color"),
                           "Vector3:vec3:vec3(1.0f,1.0f,1.0f)", "Override fog color if ColorEnabled is true");
  DescribeCommandAttribute(AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, DistanceRange), "DistanceRange"),
                           "Vector2:vec2:vec2(0.0f,5000.0f)", "Override fog distance range if DistanceEnabled is true");
  DescribeCommandAttribute(
      AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, HeightFadeRange), "HeightFadeRange"),
      "Vector2:vec2:vec2(10.0f,400.0f)", "Override fog height-fade range if HeightFadeEnabled is true");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, HeightFadeMinStrength), "HeightFadeMinStrength", "Numeric:float:1.0f",
           "Override fog height-fade minimum strength if HeightFadeEnabled is true");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, DensityMax), "DensityMax", "Numeric:float:0.4f",
           "Maximum value for fog density constant");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, DensityMin), "DensityMin", "Numeric:float:0.0f",
           "Minimum value for fog density constant");
  AddOverrideFloat(list, KW_ATTRIBUTE_OFFSET(C, LightnessDelta), "LightnessDelta", "Numeric:float:0.0f",
           "Adjust fog lightness (-1.0 = black fog, 0.0 = no change, +1.0 = white fog)");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ColorEnabled), "ColorEnabled"),
                           "Boolean:bool:false", "Enables the Color override");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, DistanceEnabled), "DistanceEnabled"),
                           "Boolean:bool:false", "Enables the DistanceRange override");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, HeightFadeEnabled), "HeightFadeEnabled"),
      "Boolean:bool:false", "Enables the HeightFadeRange and HeightFadeMinStrength overrides");
}

vec3 CcOverrideFogSettings::ApplyLightness(const vec3& colour, f32 delta) {
  if (delta > 0.0f) {
    // Blends towards white: 0.4 with a delta of 0.5 gives 0.4 * 0.5 + 0.5 = 0.7. The cap at 1
    // keeps larger deltas from overshooting white; 1.5 would give 1.3.
    const f32 d = delta < 1.0f ? delta : 1.0f;
    return {colour.x * (1.0f - d) + d, colour.y * (1.0f - d) + d, colour.z * (1.0f - d) + d};
  }
  // Scales towards black: 0.4 with a delta of -0.25 gives 0.4 * 0.75 = 0.3, and a delta of 0
  // changes nothing. The floor at 0 keeps deltas below -1 from producing negative colours.
  const f32 scale = delta + 1.0f > 0.0f ? delta + 1.0f : 0.0f;
  return {colour.x * scale, colour.y * scale, colour.z * scale};
}

void CcOverrideFogSettings::ApplyOverride(LightingEnvironment& environment) {
  FogSettings& fog = environment.Fog;
  // Has to come before the lightness step at the end, which is meant to act on the overriding
  // colour too.
  if (ColorEnabled) fog.FogColor = Color;
  if (DistanceEnabled) fog.FogRange = {DistanceRange.x, DistanceRange.y};
  // One switch governs both the fade range and the minimum strength.
  if (HeightFadeEnabled) {
    fog.FogHeightFade = {HeightFadeRange.x, HeightFadeRange.y};
    fog.FogHeightMinDensity = HeightFadeMinStrength;
  }
  // Density has no switch: with DensityMax at 0.4, a weather's 0.6 drops to 0.4 even when the
  // three switches are off. The lightness below has none either, but a delta of 0 leaves the
  // colour alone.
  fog.FogDensity = CutsceneClamp(fog.FogDensity, DensityMin, DensityMax);
  fog.FogColor = ApplyLightness(fog.FogColor, LightnessDelta);
}
