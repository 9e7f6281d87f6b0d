/*
 * Changes the screen fade, clock, climate, weather and weather effects for a playing cutscene.
 * Each command acts once, in Start, and those that undo their change do so in the destructor,
 * guarded by the started flag. The climate and weather commands save the value in force just
 * before replacing it, so they unwind properly only when destroyed in reverse order of starting.
 * Where the manager they need does not exist they do nothing.
 */
#include "cutscene/cutscene_climate_commands.h"

#include "app/script/script_host.h"
#include "core/time/timer.h"
#include "effects/effect.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "object/values/compound_value_kinds.h"
#include "render/scene/scene_targets.h"
#include "world/climate/climate.h"
#include "world/climate/climate_manager.h"

// ---- CcScreenFade ----

void CcScreenFade::OwnAttributes(Array<Attribute*>& list) {
  using C = CcScreenFade;
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, FadeUp), "FadeUp"), "Boolean:bool",
                           "Whether to fade up from black or down to black.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RestoreAtEnd), "RestoreAtEnd"),
                           "Boolean:bool", "Whether to undo the fade at the end of the cutscene.");
}

void CcScreenFade::Start() {
  // The argument asks for a fade to black, hence the negation: FadeUp false passes true.
  if (SceneTargets* targets = SceneTargets::Get()) targets->SetAlphaFadeout(!FadeUp);
}

CcScreenFade::~CcScreenFade() {
  if (!started || !RestoreAtEnd) return;
  // FadeUp without the negation is the opposite of what Start asked for.
  if (SceneTargets* targets = SceneTargets::Get()) targets->SetAlphaFadeout(FadeUp);
}

// ---- CcSetTimeOfDay ----

TimeOfDay CutsceneTimeOfDay(const vec3& hoursMinutesSeconds) {
  // Fractions are dropped, not carried: 7.9 hours and 30.5 minutes give 7 and 30. A value of -1
  // becomes 4,294,967,295, which is 15 modulo 24.
  const u32 hours = u32(ScriptNumberToInt32(f64(hoursMinutesSeconds.x)));
  const u32 minutes = u32(ScriptNumberToInt32(f64(hoursMinutesSeconds.y)));
  // Set takes minutes before hours; both are u32, so swapped arguments would still compile.
  return TimeOfDay::Set(minutes, hours, hoursMinutesSeconds.z);
}

void CcSetTimeOfDay::OwnAttributes(Array<Attribute*>& list) {
  AddGroupActorPseudoAttribute(list);
  DescribeCommandAttribute(
      AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(CcSetTimeOfDay, TimeOfDay), "TimeOfDay"),
      "Vector3:vec3:vec3(0.f,0.f,0.f)", "Time of day to apply (hours, minutes, seconds)");
}

void CcSetTimeOfDay::Start() {
  // Inside this class TimeOfDay names the vec3 member and hides the type, so the free function
  // does the conversion.
  if (ClimateManager* climate = ClimateManager::Get()) climate->SetTimeOfDay(CutsceneTimeOfDay(TimeOfDay));
}

// ---- CcOverrideClimate ----

void CcOverrideClimate::OwnAttributes(Array<Attribute*>& list) {
  using C = CcOverrideClimate;
  AddGroupActorPseudoAttribute(list);
  DescribeCommandAttribute(AddReferenceAttribute<RsRef<::Climate>>(list, KW_ATTRIBUTE_OFFSET(C, Climate), "Climate"),
                           "Filename:RsRef<Climate>", "Climate file to activate");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Weight), "Weight"),
                           "Numeric:float:1.0f", "Weight applied to this climate");
}

// The saved layer is left out, as it belongs to the run of one command. A new attribute has to be
// added to this list by hand to reach the copies.
CcOverrideClimate::CcOverrideClimate(const CcOverrideClimate& other)
    : CutsceneCommandClass(other), Climate(other.Climate), Weight(other.Weight) {}

void CcOverrideClimate::Start() {
  ClimateManager* climate = ClimateManager::Get();
  if (climate == nullptr) return;
  // With no override layer, an empty handle and weight 0 are saved, and giving those back removes
  // the layer again. If A starts and then B, B saves A's layer, so destroying B brings back A and
  // destroying A the original.
  savedClimate = climate->override != nullptr ? climate->override->climate : RsRef<::Climate>();
  savedWeight = climate->override != nullptr ? climate->override->weight : 0.0f;
  climate->SetOverrideClimate(Climate, Weight);
}

CcOverrideClimate::~CcOverrideClimate() {
  // Without this test, a command that never started would push its empty saved handle and remove a
  // layer set by someone else.
  if (!started) return;
  if (ClimateManager* climate = ClimateManager::Get()) climate->SetOverrideClimate(savedClimate, savedWeight);
}

// ---- CcForceWeather ----

void CcForceWeather::OwnAttributes(Array<Attribute*>& list) {
  AddGroupActorPseudoAttribute(list);
  DescribeCommandAttribute(
      AddReferenceAttribute<TypesOfWeather>(list, KW_ATTRIBUTE_OFFSET(CcForceWeather, WeatherType), "WeatherType"),
      "String:TypesOfWeather:kWEATHER_Default", nullptr);
}

void CcForceWeather::Start() {
  ClimateManager* climate = ClimateManager::Get();
  if (climate == nullptr) return;
  // Must be read before ForceWeather replaces it.
  savedType = climate->forcedWeather;
  climate->ForceWeather(s32(WeatherType));
}

CcForceWeather::~CcForceWeather() {
  if (!started) return;
  if (ClimateManager* climate = ClimateManager::Get()) climate->ForceWeather(savedType);
}

// ---- CcSetWeatherEffects ----

void CcSetWeatherEffects::OwnAttributes(Array<Attribute*>& list) {
  using C = CcSetWeatherEffects;
  AddGroupActorPseudoAttribute(list);
  DescribeCommandAttribute(
      AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, PrecipitationEffect), "PrecipitationEffect"),
      "Filename:RsRef<Effect>", "Effect to use if OverridePrecipitation is true");
  DescribeCommandAttribute(AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, RandomEffect), "RandomEffect"),
                           "Filename:RsRef<Effect>", "Effect to use if OverrideRandom is true");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, OverridePrecipitation), "OverridePrecipitation"),
      "Boolean:bool:false", "If true, PrecipitationEffect will override the weather-specified precipitation");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, OverrideRandom), "OverrideRandom"),
                           "Boolean:bool:false", "If true, RandomEffect will override the weather-specified random effect");
}

void CcSetWeatherEffects::Start() {
  ClimateManager* climate = ClimateManager::Get();
  if (climate == nullptr) return;
  // Both switches are written even when false. As cutscene mode holds overrideRandomEffect at true
  // with no effect, a command with OverrideRandom false lets the weather's own random effects play
  // again.
  climate->overridePrecipitation = OverridePrecipitation;
  climate->precipitationOverride = PrecipitationEffect;
  climate->overrideRandomEffect = OverrideRandom;
  climate->randomEffectOverride = RandomEffect;
}

CcSetWeatherEffects::~CcSetWeatherEffects() {
  if (!started) return;
  ClimateManager* climate = ClimateManager::Get();
  if (climate == nullptr) return;
  // Back to what cutscene mode holds: no precipitation override, random
  // effects suppressed. Leaving cutscene mode clears both afterwards.
  climate->overridePrecipitation = false;
  climate->precipitationOverride = RsRef<Effect>();
  // True with the empty handle below is what suppresses random effects. Nothing is saved in Start,
  // so ending one of two overlapping commands gives the mode's values, not those of the other
  // command.
  climate->overrideRandomEffect = true;
  climate->randomEffectOverride = RsRef<Effect>();
}
