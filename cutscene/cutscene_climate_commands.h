// The commands that change the whole world's mood while a cutscene plays:
//   CcScreenFade         fades the screen to black (FadeUp false, 0.5 s) or
//                        back (FadeUp true, 1.25 s) without waiting; with
//                        RestoreAtEnd its destructor starts the opposite
//                        fade, else the screen stays as it was left;
//   CcSetTimeOfDay       sets the climate's clock (hours and minutes
//                        truncated towards zero, seconds as they are) and
//                        gives nothing back;
//   CcOverrideClimate    puts its climate on the climate's override layer
//                        with its weight (the same climate keeps the
//                        layer's weight) and gives the saved layer back;
//   CcForceWeather       forces a weather type and gives the saved one
//                        back;
//   CcSetWeatherEffects  replaces the weathers' precipitation and random
//                        effects; its destructor writes back the values
//                        cutscene mode holds (random effects suppressed).
// All are instant and ignore the skipping flag (a skip applies them too).
// What they give back they give in their destructors, which the timeline
// runs last command first, so overrides of one setting unwind in reverse.
// A command whose timeline is torn down before it started gives nothing.
//
// Threads: main thread. Failures: without a climate manager or scene
// targets nothing happens; a climate that does not resolve removes the
// override layer until the destructor restores the saved one.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "cutscene/cutscene_command.h"
#include "core/time/timer.h"
#include "render/environment/weather.h"

class Climate;
class Effect;

class CcScreenFade : public CutsceneCommandClass<CcScreenFade, kCC_ScreenFade> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  ~CcScreenFade() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  bool FadeUp = false;
  bool RestoreAtEnd = false;
};

// Clock values from data become integers through 32 bits: truncated towards
// zero with NaN and out-of-range values saturated, then wrapped to their
// low 32 bits (so -1 hours is 15:00 once taken modulo a day).
TimeOfDay CutsceneTimeOfDay(const vec3& hoursMinutesSeconds);

class CcSetTimeOfDay : public CutsceneCommandClass<CcSetTimeOfDay, kCC_SetTimeOfDay> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  // Hours, minutes, seconds.
  vec3 TimeOfDay{0.0f, 0.0f, 0.0f};
};

class CcOverrideClimate : public CutsceneCommandClass<CcOverrideClimate, kCC_OverrideClimate> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcOverrideClimate() = default;
  // Copies the attributes; the saved override starts empty.
  CcOverrideClimate(const CcOverrideClimate& other);
  ~CcOverrideClimate() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  RsRef<::Climate> Climate;
  f32 Weight = 1.0f;
  RsRef<::Climate> savedClimate;
  f32 savedWeight = 0.0f;
};

class CcForceWeather : public CutsceneCommandClass<CcForceWeather, kCC_ForceWeather> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcForceWeather() = default;
  CcForceWeather(const CcForceWeather& other) : CutsceneCommandClass(other), WeatherType(other.WeatherType) {}
  ~CcForceWeather() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  TypesOfWeather WeatherType = kWEATHER_Default;
  s32 savedType = kWEATHER_Invalid;
};

class CcSetWeatherEffects : public CutsceneCommandClass<CcSetWeatherEffects, kCC_SetWeatherEffects> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  ~CcSetWeatherEffects() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  RsRef<Effect> PrecipitationEffect;
  RsRef<Effect> RandomEffect;
  bool OverridePrecipitation = false;
  bool OverrideRandom = false;
};
