// The commands that set the world's mood: the screen fade, the clock, the
// climate override, forced weather and weather effects, and the six
// lighting overrides hooked after every climate blend. Climates, weathers,
// the scene graph and the climate manager are real (the climate tests'
// fixture); plays come from cutscene texts, ticked through the manager.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_climate_commands.h"
#include "cutscene/cutscene_climate_overrides.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "object/reflection/attribute.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_targets.h"
#include "tests/support/log_capture.h"
#include "tests/world/climate/climate_test_support.h"

namespace {

// Fixture that sets a cutscene manager on top of the real climate world. Tests take one of two
// routes: StartAsTimeline runs a single command whose scope decides when it is undone, while Play
// parses a cutscene text and the manager's ticks start and tear down its commands. Either way the
// effects are read back from the shared climate object, the lighting environment or the scene
// targets.
class ClimateCommands : public ClimateWorldTest {
protected:
  void RegisterTypes() override {
    ClimateWorldTest::RegisterTypes();
    RegisterCutsceneType();
  }
  void SetUp() override {
    // The base fixture comes first, because the weather added next goes into its world and AllDay
    // later refers to that weather by name. TearDown runs the other way round, so the manager goes
    // while the climate world still stands.
    ClimateWorldTest::SetUp();
    clear = AddWeather("Clear");
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    CutsceneManager::Destroy();
    ClimateWorldTest::TearDown();
  }
  RsRef<Climate> AllDay(const std::string& name) {
    // One period with equal start and end times, and Clear as the single possible weather with
    // chance 1, so no other weather can be drawn from this climate.
    return AddClimate(name, Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Clear") + "];WeatherChances=[1];"));
  }
  // Wraps the command list in a minimal cutscene text, creates the cutscene and starts it. Nothing
  // is ticked yet, so the caller decides how far the play runs. Separate commands with commas
  // inside the string.
  CutsceneRef* Play(const std::string& commands) {
    const std::string text = "Cutscene{Name=Mood;Timeline=CutsceneTimeline{Commands=[" + commands + "];};}";
    CutsceneRef* ref = manager->CreateCutsceneFromText(text.c_str());
    // EXPECT, not ASSERT, since a gtest ASSERT cannot be used in a function that returns a value.
    // On failure the null goes back to the caller, which has to stop on it.
    EXPECT_NE(ref, nullptr) << text;
    if (ref != nullptr) manager->StartCutscene(ref);
    return ref;
  }
  // Ticks at 1/30 s until the clock of the play passes `seconds`.
  void TickFor(f32 seconds) {
    // Adding 0.5 rounds to the nearest whole tick: 0.2 s gives 6 ticks and 0.4 s gives 12. Calls
    // add up, so 0.4 s followed by 0.2 s leaves the play at about 0.6 s.
    for (u32 i = 0; i < u32(seconds * 30.0f + 0.5f); ++i) manager->Tick(1.0f / 30.0f);
  }
  void TickUntilGone(CutsceneRef* ref) {
    // A negative state means the manager no longer runs the play. The limit of 900 ticks, 30 s of
    // play time, keeps a cutscene that never ends from hanging the test.
    for (u32 i = 0; i < 900 && manager->GetState(ref) >= 0; ++i) manager->Tick(1.0f / 30.0f);
  }
  template <class C>
  static C* Command(CutsceneRef* ref, u32 nth = 0) {
    // Searches the play copy, whose commands are the ones that get started, and matches the exact
    // type, not derived ones. The && evaluates nth-- only for a matching type, so nth counts
    // commands of class C alone: nth 1 skips one match and returns the second. Null when there are
    // too few.
    for (CutsceneCommand* command : ref->GetPlayCopy()->Timeline->GetCommands())
      if (command->GetType() == C::GetStaticType() && nth-- == 0) return static_cast<C*>(command);
    return nullptr;
  }
  // Find gives the index of the hook in the climate's list, so a negative result means the command
  // is not registered at present.
  bool Hooked(CutsceneClimateCheat* command) const { return climate->hooks.Find(command->GetHook()) >= 0; }

  RsRef<Weather> clear;
  CutsceneManager* manager = nullptr;
};

// A command run as a timeline runs it: started flag, then Start.
template <class C>
void StartAsTimeline(C& command) {
  // Set by hand because no timeline is there to do it. The commands' destructors give back what
  // Start changed only for a command that was started; the tests below also destroy commands that
  // never came through here and expect the world untouched.
  command.started = true;
  command.Start();
}

}  // namespace

// ---- Attributes ----

TEST_F(ClimateCommands, AttributesCarryTheirHintsDefaultsAndTheGroupsActorName) {
  // The hint is one string with parts divided by colons: the kind of value, its type and, in some
  // rows, a default. It is compared as text, so 2.0f and 2.f would count as different.
  struct Case {
    RTTIType* type;
    const char* attribute;
    const char* hint;
  } cases[] = {
      {CcSetTimeOfDay::GetStaticType(), "TimeOfDay", "Vector3:vec3:vec3(0.f,0.f,0.f)"},
      {CcForceWeather::GetStaticType(), "WeatherType", "String:TypesOfWeather:kWEATHER_Default"},
      {CcOverrideClimate::GetStaticType(), "Climate", "Filename:RsRef<Climate>"},
      {CcSetWeatherEffects::GetStaticType(), "OverrideRandom", "Boolean:bool:false"},
      {CcScreenFade::GetStaticType(), "RestoreAtEnd", "Boolean:bool"},
      {CcOverrideRimParams::GetStaticType(), "SpecularIntensityMax", "Numeric:float:2.0f"},
      {CcOverrideSunDirection::GetStaticType(), "Direction", "Vector3:vec3:vec3(0, 1, 0)"},
      {CcOverrideFogSettings::GetStaticType(), "ReplacePrevious", "Boolean:bool"},
      // The group commands' fourth pseudo-attribute.
      {CcSetTimeOfDay::GetStaticType(), "ActorName", "ControllingActor"},
      {CcSetWeatherEffects::GetStaticType(), "ActorName", "ControllingActor"},
      {CcOverridePostEffects::GetStaticType(), "ActorName", "ControllingActor"},
  };
  for (const Case& c : cases) {
    Attribute* attribute = FindAttribute(Name::Intern(c.attribute), *c.type->GetAttributes());
    ASSERT_NE(attribute, nullptr) << c.type->Name.Text() << "." << c.attribute;
    EXPECT_STREQ(attribute->TypeHint, c.hint) << c.type->Name.Text() << "." << c.attribute;
  }
  Attribute* actor = FindAttribute(Name::Intern("ActorName"), *CcOverrideClimate::GetStaticType()->GetAttributes());
  ASSERT_NE(actor, nullptr);
  // The group's actor name is listed like an attribute but carries the read-only flag and has no
  // description text.
  EXPECT_NE(actor->Flags & kATTR_ReadOnly, 0u);
  EXPECT_EQ(actor->Description, nullptr);
  // The global fade has no actor name; the sun direction cannot replace.
  EXPECT_EQ(FindAttribute(Name::Intern("ActorName"), *CcScreenFade::GetStaticType()->GetAttributes()), nullptr);
  EXPECT_EQ(FindAttribute(Name::Intern("ReplacePrevious"), *CcOverrideSunDirection::GetStaticType()->GetAttributes()),
            nullptr);
  // No type record of the shared base: the overrides' parent is the command.
  EXPECT_EQ(CcOverrideFogSettings::GetStaticType()->Parent, CutsceneCommand::GetStaticType());
  // The constructed values are checked apart from the hint strings, as nothing here ties the two
  // together. Rim and sun share the field name but not the default: 2 against 10.
  EXPECT_EQ(CcOverrideRimParams().SpecularIntensityMax, 2.0f);
  EXPECT_EQ(CcOverrideSunParams().SpecularIntensityMax, 10.0f);
}

TEST_F(ClimateCommands, WeatherTypesReadByNameAndAnUnknownNameFailsTheRead) {
  CutsceneRef* ref = Play("CcForceWeather{StartTime=0;GroupID=0;WeatherType=kWEATHER_SnowStorm;}");
  ASSERT_NE(ref, nullptr);
  CcForceWeather* command = Command<CcForceWeather>(ref);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->WeatherType, kWEATHER_SnowStorm);
  CcForceWeather* clone = static_cast<CcForceWeather*>(command->Clone());
  EXPECT_EQ(clone->WeatherType, kWEATHER_SnowStorm);
  // -1 stands for no forced weather, the same value climate->forcedWeather holds when nothing
  // forces it. A clone therefore begins with nothing saved.
  EXPECT_EQ(clone->savedType, -1);
  // The clone belongs to the caller. It was never started, so deleting it writes nothing to the
  // climate.
  delete clone;

  // An unknown name is reported by the enum registry and reads as 0.
  LogCapture log;
  const char* text =
      "Cutscene{Name=Bad;Timeline=CutsceneTimeline{Commands=[CcForceWeather{StartTime=0;GroupID=0;"
      "WeatherType=kWEATHER_Hail;}];};}";
  CutsceneRef* bad = manager->CreateCutsceneFromText(text);
  EXPECT_EQ(log.CountContaining("Unknown enum name 'kWEATHER_Hail'"), 1);
  // Either outcome of the creation is accepted. The firm demands are the single log line and, if a
  // cutscene does come back, a command holding the default weather.
  if (bad != nullptr) {
    CcForceWeather* read = Command<CcForceWeather>(bad);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->WeatherType, kWEATHER_Default);
  }
}

// ---- Fade and clock ----

TEST_F(ClimateCommands, TheFadeRunsToBlackOrBackAndIsUndoneAtTheEndOnlyWhenAsked) {
  SceneTargets* targets = SceneTargets::Get();
  // The targets are a shared instance that may already exist, so they are created only when there
  // are none.
  if (targets == nullptr) targets = CreateSceneTargets(0);
  ASSERT_NE(targets, nullptr);
  struct Case {
    bool fadeUp, restore, started;
    bool onAfterStart;
    f32 rateAfterStart;
    bool onAfterEnd;
  } cases[] = {
      {false, true, true, true, 2.0f, false},    // black, then back up at the end
      {false, false, true, true, 2.0f, true},    // stays black
      {true, true, true, false, -0.8f, true},    // clears, then black again
      {true, false, true, false, -0.8f, false},  // stays clear
  };
  for (const Case& c : cases) {
    // Puts the targets in the very state the fade leads to: on for a fade to black, off for a fade
    // up. In the first row the fade is thus on before Start and off after the end, which shows
    // that RestoreAtEnd runs the opposite fade and does not recall an earlier state.
    targets->SetAlphaFadeout(!c.fadeUp);
    {
      // The inner scope ends the command's life before the last check, since the undoing happens
      // in its destructor.
      CcScreenFade fade;
      fade.FadeUp = c.fadeUp;
      fade.RestoreAtEnd = c.restore;
      StartAsTimeline(fade);
      EXPECT_EQ(targets->IsFadeOn(), c.onAfterStart) << c.fadeUp << c.restore;
      EXPECT_EQ(targets->GetRate(), c.rateAfterStart) << c.fadeUp << c.restore;
      // Done straight after Start, with no update: the targets carry the fade on by themselves.
      // Being done does not trigger the restore.
      EXPECT_TRUE(fade.IsDone());
    }
    EXPECT_EQ(targets->IsFadeOn(), c.onAfterEnd) << c.fadeUp << c.restore;
  }
  // Never started: the destructor leaves the fade alone.
  targets->SetAlphaFadeout(true);
  {
    CcScreenFade fade;
    fade.RestoreAtEnd = true;
  }
  EXPECT_TRUE(targets->IsFadeOn());
}

// Hours and minutes lose their fraction, pass through an unsigned 32-bit value and then carry
// over. 25 h 70 min becomes 1 h the next day plus 1 h 10 min, so 2:10. For -1 the hours are
// 4294967295, which leaves 15 when divided by 24. Seconds keep their fraction, as 30.5 shows.
TEST_F(ClimateCommands, ClockValuesAreTruncatedWrappedThroughThirtyTwoBitsAndNormalised) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    vec3 value;
    u32 hours, minutes;
    f32 seconds;
  } cases[] = {
      {{25.0f, 70.0f, 30.5f}, 2, 10, 30.5f},
      {{6.9f, 0.0f, 0.0f}, 6, 0, 0.0f},
      {{19.0f, 30.0f, 0.0f}, 19, 30, 0.0f},
      {{-1.0f, 0.0f, 0.0f}, 15, 0, 0.0f},  // 0xFFFFFFFF hours
      {{-0.9f, 59.9f, 59.0f}, 0, 59, 59.0f},
      {{nan, 5.0f, 0.0f}, 0, 5, 0.0f},
      {{1e20f, 0.0f, 0.0f}, 15, 0, 0.0f},  // saturated, then its low 32 bits
  };
  for (const Case& c : cases) {
    CcSetTimeOfDay command;
    command.TimeOfDay = c.value;
    StartAsTimeline(command);
    const TimeOfDay& clock = climate->GetTimeOfDay();
    EXPECT_EQ(clock.hours, c.hours) << c.value.x << " " << c.value.y << " " << c.value.z;
    EXPECT_EQ(clock.minutes, c.minutes) << c.value.x << " " << c.value.y << " " << c.value.z;
    EXPECT_EQ(clock.seconds, c.seconds) << c.value.x << " " << c.value.y << " " << c.value.z;
  }
}

// ---- Climate override, forced weather, weather effects ----

TEST_F(ClimateCommands, ClimateOverridesSaveAndUnwindInReverse) {
  const RsRef<Climate> dusk = AllDay("Dusk");
  const RsRef<Climate> storm = AllDay("Storm");
  // Two overrides over none: the second restores the first, the first
  // removes the layer.
  {
    CcOverrideClimate first;
    first.Climate = dusk;
    first.Weight = 0.5f;
    StartAsTimeline(first);
    ASSERT_NE(climate->override, nullptr);
    // Weight 0 and an invalid climate are the record of there having been no layer, which is why
    // the first command's destructor removes the layer instead of setting one.
    EXPECT_EQ(first.savedWeight, 0.0f);
    EXPECT_FALSE(first.savedClimate.IsValid());
    {
      // Nested so that the second command dies first. Each command saves what it found at its own
      // Start, so the values unwind correctly only in reverse order of starting.
      CcOverrideClimate second;
      second.Climate = storm;
      second.Weight = 0.25f;
      StartAsTimeline(second);
      EXPECT_EQ(climate->override->climate, storm);
      EXPECT_EQ(climate->override->weight, 0.25f);
    }
    ASSERT_NE(climate->override, nullptr);
    EXPECT_EQ(climate->override->climate, dusk);
    EXPECT_EQ(climate->override->weight, 0.5f);
  }
  EXPECT_EQ(climate->override, nullptr);

  // The same climate keeps the layer's weight; an invalid one removes the
  // layer until the destructor restores it.
  climate->SetOverrideClimate(dusk, 0.75f);
  {
    // Asks for weight 0.1 on the climate that is already the override; the layer stays at 0.75.
    CcOverrideClimate same;
    same.Climate = dusk;
    same.Weight = 0.1f;
    StartAsTimeline(same);
    EXPECT_EQ(climate->override->weight, 0.75f);
    // Its climate is left invalid. At the end of the scope C++ destroys this command before
    // `same`, so it puts back dusk at 0.75 first, and `same` then gives back the same pair it had
    // saved.
    CcOverrideClimate none;
    StartAsTimeline(none);
    EXPECT_EQ(climate->override, nullptr);
  }
  ASSERT_NE(climate->override, nullptr);
  EXPECT_EQ(climate->override->climate, dusk);
  EXPECT_EQ(climate->override->weight, 0.75f);

  // Not started: nothing given back.
  { CcOverrideClimate idle; }
  EXPECT_EQ(climate->override->climate, dusk);
}

TEST_F(ClimateCommands, ForcedWeatherIsSavedAndRestored) {
  {
    CcForceWeather rain;
    rain.WeatherType = kWEATHER_Rain;
    StartAsTimeline(rain);
    EXPECT_EQ(climate->forcedWeather, kWEATHER_Rain);
    EXPECT_EQ(rain.savedType, -1);
    {
      // Starts while rain is forced, so it saves rain and not -1; its end must bring rain back,
      // and only the outer command's end clears the forcing.
      CcForceWeather snow;
      snow.WeatherType = kWEATHER_Snow;
      StartAsTimeline(snow);
      EXPECT_EQ(climate->forcedWeather, kWEATHER_Snow);
    }
    EXPECT_EQ(climate->forcedWeather, kWEATHER_Rain);
  }
  EXPECT_EQ(climate->forcedWeather, -1);
}

TEST_F(ClimateCommands, WeatherEffectsAreWrittenAndGiveBackCutsceneModesSuppression) {
  const RsRef<Effect> drizzle = RsRef<Effect>::FromRow(7);
  // Both flags false still lifts the suppression of random effects.
  climate->overrideRandomEffect = true;
  {
    // The effect is set but its flag is left false. Start writes all four climate fields
    // regardless, so the precipitation effect arrives although its override stays off.
    CcSetWeatherEffects effects;
    effects.PrecipitationEffect = drizzle;
    StartAsTimeline(effects);
    EXPECT_FALSE(climate->overridePrecipitation);
    EXPECT_EQ(climate->precipitationOverride, drizzle);
    EXPECT_FALSE(climate->overrideRandomEffect);
    EXPECT_FALSE(climate->randomEffectOverride.IsValid());
  }
  EXPECT_FALSE(climate->overridePrecipitation);
  EXPECT_FALSE(climate->precipitationOverride.IsValid());
  EXPECT_TRUE(climate->overrideRandomEffect);
  EXPECT_FALSE(climate->randomEffectOverride.IsValid());

  {
    // Begins from what the first block left: random effects overridden with no effect set, which
    // is how they are suppressed. After the scope the flag is still true and only the effect is
    // cleared, so the suppression is back.
    CcSetWeatherEffects effects;
    effects.OverridePrecipitation = true;
    effects.RandomEffect = drizzle;
    effects.OverrideRandom = true;
    StartAsTimeline(effects);
    EXPECT_TRUE(climate->overridePrecipitation);
    EXPECT_TRUE(climate->overrideRandomEffect);
    EXPECT_EQ(climate->randomEffectOverride, drizzle);
  }
  EXPECT_TRUE(climate->overrideRandomEffect);
  EXPECT_FALSE(climate->randomEffectOverride.IsValid());
}

TEST_F(ClimateCommands, APlayAppliesItsClimateCommandsAndTheTeardownGivesThemBack) {
  const RsRef<Climate> dusk = AllDay("Dusk");
  // The null command at 0.5 s keeps the play going beyond the first tick. Without a later command
  // the overrides could already be given back when they are checked.
  CutsceneRef* ref = Play(
      "CcSetTimeOfDay{StartTime=0;GroupID=0;TimeOfDay=<19,30,0>;},"
      "CcOverrideClimate{StartTime=0;GroupID=0;Climate=@Climates/Dusk;Weight=0.5;},"
      "CcForceWeather{StartTime=0;GroupID=0;WeatherType=kWEATHER_Rain;},"
      "CcNullCommand{StartTime=0.5;GroupID=0;}");
  ASSERT_NE(ref, nullptr);
  manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(climate->GetTimeOfDay().hours, 19u);
  EXPECT_EQ(climate->GetTimeOfDay().minutes, 30u);
  ASSERT_NE(climate->override, nullptr);
  EXPECT_EQ(climate->override->climate, dusk);
  EXPECT_EQ(climate->forcedWeather, kWEATHER_Rain);
  TickUntilGone(ref);
  EXPECT_EQ(climate->override, nullptr);
  EXPECT_EQ(climate->forcedWeather, -1);
  // The clock is not given back.
  EXPECT_EQ(climate->GetTimeOfDay().hours, 19u);
}

// ---- Lighting overrides: the edits ----

TEST_F(ClimateCommands, LightClampsTakeTheMinimumFirstSoAnInvertedPairGivesTheMaximum) {
  // Each value is first raised to the minimum, then cut to the maximum. With minimum 3 and maximum
  // 1, a value of 0.5 goes up to 3 and down to 1, and 5 also ends at 1. Clamping in the other
  // order would give 3.
  struct Case {
    f32 value, minimum, maximum, expected;
  } cases[] = {
      {0.5f, 0.0f, 10.0f, 0.5f}, {-1.0f, 0.0f, 10.0f, 0.0f}, {12.0f, 0.0f, 10.0f, 10.0f},
      {0.5f, 2.0f, 2.0f, 2.0f},  {0.5f, 3.0f, 1.0f, 1.0f},   {5.0f, 3.0f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(CutsceneClamp(c.value, c.minimum, c.maximum), c.expected) << c.value;

  LightingEnvironment environment;
  environment.SunLight.Intensity = 3.0f;
  environment.SunLight.SpecularIntensity = 0.4f;
  environment.SunSpecularShadowFactor = 0.7f;
  environment.SkyLight.Intensity = 0.2f;
  environment.RimLightIntensity = 0.3f;
  environment.RimLightWidth = 5.0f;
  environment.RimLightShadowFactor = 0.6f;
  // A copy taken before any edit, because ApplyOverride changes the environment in place.
  const LightingEnvironment before = environment;
  // The defaults leave typical values alone (the rim width is limited to 2).
  CcOverrideSunParams sun;
  sun.ApplyOverride(environment);
  CcOverrideSkyParams sky;
  sky.ApplyOverride(environment);
  EXPECT_EQ(environment.SunLight.Intensity, before.SunLight.Intensity);
  EXPECT_EQ(environment.SunLight.SpecularIntensity, before.SunLight.SpecularIntensity);
  EXPECT_EQ(environment.SunSpecularShadowFactor, before.SunSpecularShadowFactor);
  EXPECT_EQ(environment.SkyLight.Intensity, before.SkyLight.Intensity);
  CcOverrideRimParams rim;
  rim.ApplyOverride(environment);
  EXPECT_EQ(environment.RimLightIntensity, 0.3f);
  EXPECT_EQ(environment.RimLightWidth, 2.0f);
  EXPECT_EQ(environment.RimLightShadowFactor, 0.6f);
  // A fixed intensity.
  environment.SkySpecularShadowFactor = 0.5f;
  // Equal limits pin the value: the intensity of 3 becomes 2 whatever the blend produced. Raising
  // just the minimum, as for the sky shadow factor, lifts 0.5 to 0.9.
  sun.IntensityMin = sun.IntensityMax = 2.0f;
  sky.SpecularShadowFactorMin = 0.9f;
  sun.ApplyOverride(environment);
  sky.ApplyOverride(environment);
  EXPECT_EQ(environment.SunLight.Intensity, 2.0f);
  EXPECT_EQ(environment.SkySpecularShadowFactor, 0.9f);
}

TEST_F(ClimateCommands, PostEffectsScaleOffsetClampAndReplaceInOrder) {
  LightingEnvironment environment;
  // A reference into the environment, so the checks at the end see what both overrides wrote.
  PostSettings& post = environment.Post;
  post.BloomStrengthDelta = 0.5f;
  post.BloomRangeDelta = {0.9f, 10.0f};
  post.DOFPlaneOffsets = {1.0f, 2.0f};
  post.DOFBlurMultiplier = 1.5f;
  post.Brightness = 3.0f;
  post.Contrast = -1.0f;
  post.Saturation = 0.25f;
  CcOverridePostEffects first;
  // The multipliers of successive commands build on each other: bloom goes from 0.5 to 1 here and
  // to 3 with the second command. The blur goes from 1.5 to 3 and stays there, since the second
  // command's default multiplier is neutral.
  first.BloomStrengthMultiplier = 2.0f;
  // A single number added to the x part of the range alone: 0.9 becomes 0.95 and y keeps its 10.
  first.BloomRangeDelta = 0.05f;
  first.DOFNearPlaneOffset = 0.5f;
  first.DOFFarPlaneOffset = -1.0f;
  first.DOFBlurMultiplier = 2.0f;
  first.ImageSaturationMin = 0.5f;
  first.PostColorBalance = {0.1f, 0.2f, 0.3f};
  first.PostColorBalanceEnabled = true;
  first.PostColor = {0.0f, 0.0f, 0.0f};  // not enabled: stays
  // Apart from the bloom multiplier this one holds defaults. They must not undo the first command:
  // the offsets, the raised saturation and the replaced colour balance all survive it.
  CcOverridePostEffects second;
  second.BloomStrengthMultiplier = 3.0f;
  first.ApplyOverride(environment);
  second.ApplyOverride(environment);
  EXPECT_FLOAT_EQ(post.BloomStrengthDelta, 3.0f);  // 6x
  EXPECT_FLOAT_EQ(post.BloomRangeDelta.x, 0.95f);
  EXPECT_EQ(post.BloomRangeDelta.y, 10.0f);
  EXPECT_EQ(post.DOFPlaneOffsets, vec2(1.5f, 1.0f));
  EXPECT_EQ(post.DOFBlurMultiplier, 3.0f);
  // No limits were set for brightness or contrast, so the defaults do this: 3 is cut to 1 and -1
  // is raised to 0.
  EXPECT_EQ(post.Brightness, 1.0f);
  EXPECT_EQ(post.Contrast, 0.0f);
  EXPECT_EQ(post.Saturation, 0.5f);
  EXPECT_EQ(post.PostColor, vec3(1.0f, 1.0f, 1.0f));
  EXPECT_EQ(post.PostColorBalance, vec3(0.1f, 0.2f, 0.3f));
}

TEST_F(ClimateCommands, FogIsReplacedClampedAndThenLightenedOrDarkened) {
  struct Case {
    f32 delta;
    vec3 expected;
  } cases[] = {
      {0.5f, {0.6f, 0.7f, 0.8f}},  {-0.5f, {0.1f, 0.2f, 0.3f}}, {0.0f, {0.2f, 0.4f, 0.6f}},
      {2.0f, {1.0f, 1.0f, 1.0f}},  {-3.0f, {0.0f, 0.0f, 0.0f}}, {1.0f, {1.0f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    // A positive delta moves each channel towards 1 by that share of the remaining distance: 0.2 +
    // 0.8 * 0.5 = 0.6. A negative one scales it towards 0: 0.2 * 0.5 = 0.1. Deltas beyond 1 or -1
    // act like full white or full black, so channels stay within 0 to 1.
    const vec3 got = CcOverrideFogSettings::ApplyLightness({0.2f, 0.4f, 0.6f}, c.delta);
    EXPECT_NEAR(got.x, c.expected.x, 1e-6f) << c.delta;
    EXPECT_NEAR(got.y, c.expected.y, 1e-6f) << c.delta;
    EXPECT_NEAR(got.z, c.expected.z, 1e-6f) << c.delta;
  }

  LightingEnvironment environment;
  FogSettings& fog = environment.Fog;
  fog.FogColor = {0.2f, 0.4f, 0.6f};
  fog.FogDensity = 0.9f;
  fog.FogRange = {500.0f, 1000.0f};
  fog.FogHeightFade = {500.0f, 600.0f};
  fog.FogHeightMinDensity = 0.0f;
  // With no part enabled, colour and range pass through, but density is still limited: 0.9 falls
  // to the default maximum of 0.4.
  CcOverrideFogSettings plain;
  plain.ApplyOverride(environment);
  EXPECT_EQ(fog.FogColor, vec3(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(fog.FogDensity, 0.4f);
  EXPECT_EQ(fog.FogRange.min, 500.0f);
  CcOverrideFogSettings all;
  // Enables the three replaceable parts without giving distances or heights, so the range 0 to
  // 5000 and the fade 10 to 400 checked below are the command's own defaults.
  all.ColorEnabled = all.DistanceEnabled = all.HeightFadeEnabled = true;
  all.Color = {0.4f, 0.4f, 0.4f};
  // Above the default maximum of 0.4: the density is raised to 0.5 and then cut back to 0.4.
  all.DensityMin = 0.5f;
  all.LightnessDelta = -0.5f;  // applies to the replaced colour
  all.ApplyOverride(environment);
  EXPECT_EQ(fog.FogColor, vec3(0.2f, 0.2f, 0.2f));
  EXPECT_EQ(fog.FogRange.min, 0.0f);
  EXPECT_EQ(fog.FogRange.max, 5000.0f);
  EXPECT_EQ(fog.FogHeightFade.min, 10.0f);
  EXPECT_EQ(fog.FogHeightFade.max, 400.0f);
  EXPECT_EQ(fog.FogHeightMinDensity, 1.0f);
  EXPECT_EQ(fog.FogDensity, 0.4f);  // the minimum above the maximum
}

TEST_F(ClimateCommands, TheSunDirectionSetsTheAnglesAndRebuildsTheSunVectors) {
  // The rows agree with a rotation of atan2(-x, -z) in degrees and an elevation taken from y
  // against the horizontal length, so (1, 1, 0) gives -90 and 45. When x and z are both close to
  // zero no rotation can be told, and the sun goes overhead with rotation 0 and elevation 90,
  // whatever the sign of y.
  struct Case {
    vec3 direction;
    f32 rotation, elevation;
  } cases[] = {
      {{1.0f, 1.0f, 0.0f}, -90.0f, 45.0f},
      {{0.0f, 0.0f, -1.0f}, 0.0f, 0.0f},
      {{0.0f, 1.0f, 0.0f}, 0.0f, 90.0f},
      {{0.0f, 0.0f, 0.0f}, 0.0f, 90.0f},
      {{0.000001f, -1.0f, 0.000001f}, 0.0f, 90.0f},  // straight down: overhead
      {{0.0f, -1.0f, 1.0f}, -180.0f, -45.0f},  // atan2(-0, -1)
  };
  const vec3 lastDrawn(0.3f, 0.4f, 0.5f);
  for (const Case& c : cases) {
    LightingEnvironment environment;
    // Not zero on purpose, so that the check below proves PlaceSun resets it.
    environment.SunDeclination = 30.0f;
    CcOverrideSunDirection::PlaceSun(environment, c.direction, lastDrawn);
    EXPECT_NEAR(environment.SunRotation, c.rotation, 1e-4f) << c.direction.x << c.direction.y << c.direction.z;
    EXPECT_NEAR(environment.sunAngle, c.elevation, 1e-4f) << c.direction.x << c.direction.y << c.direction.z;
    EXPECT_EQ(environment.clockAngle, environment.sunAngle);
    EXPECT_EQ(environment.SunDeclination, 0.0f);
    // Computed afresh from the angles just written. The stored direction and up must equal rows 2
    // and 1 of this matrix, which would fail if the angles changed without the vectors being
    // rebuilt.
    const mat4 sun = ComputeSunMatrix(environment);
    EXPECT_EQ(environment.sunDirection, vec3(sun.m[2][0], sun.m[2][1], sun.m[2][2]));
    EXPECT_EQ(environment.sunUp, vec3(sun.m[1][0], sun.m[1][1], sun.m[1][2]));
    EXPECT_EQ(environment.previousSunDirection, lastDrawn);
  }
}

// ---- Lighting overrides: registration ----

TEST_F(ClimateCommands, OverridesHookAfterTheBlendAndTheNextUpdateAfterReleaseIsPlain) {
  // Fog A at 0.1 s for its shot only; the second shot starts at 0.5 s.
  CutsceneRef* ref = Play(
      "CcStartShot{StartTime=0;GroupID=0;},"
      "CcOverrideFogSettings{StartTime=0.1;GroupID=0;CurrentShotOnly=true;DensityMin=0.3;DensityMax=0.3;},"
      "CcStartShot{StartTime=0.5;GroupID=0;},"
      "CcNullCommand{StartTime=1;GroupID=0;}");
  ASSERT_NE(ref, nullptr);
  CcOverrideFogSettings* fog = Command<CcOverrideFogSettings>(ref);
  ASSERT_NE(fog, nullptr);
  // A zero step runs the blend and the hooks without moving time on, giving the density before any
  // override.
  climate->Update(0.0f);
  const f32 plain = Environment().Fog.FogDensity;
  // If the climate already had 0.3, the later checks would pass without the override doing
  // anything.
  ASSERT_NE(plain, 0.3f);
  TickFor(0.2f);
  // The command is done as soon as it has started, yet it stays hooked. The hook's life depends on
  // the shot and the play, not on IsDone.
  EXPECT_TRUE(fog->IsDone());
  EXPECT_TRUE(Hooked(fog));
  EXPECT_EQ(fog->GetRegistrationCount(), 1);
  climate->Update(0.0f);
  EXPECT_EQ(Environment().Fog.FogDensity, 0.3f);
  // Takes the play to about 0.6 s, beyond the second shot at 0.5 s, which releases the override
  // because it is for its own shot only.
  TickFor(0.4f);
  EXPECT_FALSE(Hooked(fog));
  EXPECT_EQ(fog->GetRegistrationCount(), 0);
  climate->Update(0.0f);
  // Nothing restores the fog explicitly. Every update blends the environment anew, so dropping the
  // hook is enough to get the plain value back.
  EXPECT_EQ(Environment().Fog.FogDensity, plain);
  TickUntilGone(ref);
  EXPECT_EQ(climate->hooks.Count(), 0u);
}

// The checks fall at about 0.4 s, when both fog commands have started, and at 0.6 s, after the
// shot change at 0.5 s. A replacing command at 0.3 s unhooks the one from 0.1 s; it comes back at
// the shot change only if the replacer was for its shot alone. With both at 0.1 s neither is
// earlier, so both stay hooked.
TEST_F(ClimateCommands, ReplacePreviousSuspendsStrictlyEarlierCommandsOfItsClassUntilItsShotEnds) {
  struct Case {
    const char* name;
    const char* secondTime;
    bool currentShotOnly;
    bool firstHookedWhileSecond;
    bool firstHookedAfterShot;
  } cases[] = {
      {"released with its shot", "0.3", true, false, true},
      {"held to the end", "0.3", false, false, false},
      {"same start time", "0.1", true, true, true},
  };
  for (const Case& c : cases) {
    const std::string second = std::string("CcOverrideFogSettings{StartTime=") + c.secondTime +
                               ";GroupID=0;ReplacePrevious=true;CurrentShotOnly=" +
                               (c.currentShotOnly ? "true" : "false") + ";LightnessDelta=0.5;}";
    CutsceneRef* ref = Play(
        "CcStartShot{StartTime=0;GroupID=0;},"
        "CcOverrideFogSettings{StartTime=0.1;GroupID=0;LightnessDelta=-0.5;},"
        "CcOverrideSunParams{StartTime=0.1;GroupID=0;}," +
        second +
        ",CcStartShot{StartTime=0.5;GroupID=0;},"
        "CcNullCommand{StartTime=1;GroupID=0;}");
    ASSERT_NE(ref, nullptr);
    CcOverrideFogSettings* first = Command<CcOverrideFogSettings>(ref, 0);
    CcOverrideFogSettings* later = Command<CcOverrideFogSettings>(ref, 1);
    CcOverrideSunParams* other = Command<CcOverrideSunParams>(ref);
    // Checking the second match is enough for both fog pointers, since a second one cannot be
    // found without a first.
    ASSERT_NE(later, nullptr);
    if (first->LightnessDelta != -0.5f) std::swap(first, later);  // equal times keep text order
    TickFor(0.4f);
    EXPECT_EQ(Hooked(first), c.firstHookedWhileSecond) << c.name;
    EXPECT_TRUE(Hooked(later)) << c.name;
    EXPECT_TRUE(Hooked(other)) << c.name;  // another class is never suspended
    TickFor(0.2f);
    EXPECT_EQ(Hooked(first), c.firstHookedAfterShot) << c.name;
    // True for the first row alone, the one case where the earlier command was unhooked and then
    // hooked again. It now runs after the sun override it used to precede or follow in the list.
    if (c.currentShotOnly && c.firstHookedAfterShot && std::string(c.secondTime) == "0.3") {
      // Registered again at the end of the list.
      EXPECT_EQ(climate->hooks[climate->hooks.Count() - 1], first->GetHook()) << c.name;
    }
    TickUntilGone(ref);
    EXPECT_EQ(climate->hooks.Count(), 0u) << c.name;
  }
}

TEST_F(ClimateCommands, ASkippedOverrideHooksNothingAndTakesNothingOver) {
  CcOverrideFogSettings fog;
  // Must be set before Start, which is where the command would register its hook.
  fog.skipping = true;
  fog.CurrentShotOnly = true;
  StartAsTimeline(fog);
  EXPECT_EQ(fog.GetRegistrationCount(), 0);
  EXPECT_EQ(climate->hooks.Count(), 0u);
  // Leaving the shot with nothing registered must not push the count below zero.
  fog.LeaveShot();
  EXPECT_EQ(fog.GetRegistrationCount(), 0);
  // A clone starts unregistered and copies the switches.
  CcOverrideFogSettings live;
  live.CurrentShotOnly = true;
  live.LightnessDelta = 0.25f;
  StartAsTimeline(live);
  EXPECT_EQ(climate->hooks.Count(), 1u);
  // Cloned while the original is hooked. The registration is not copied, so deleting the clone
  // must leave the original's hook in the list, which the last check confirms.
  CutsceneCommand* clone = live.Clone();
  auto* copy = static_cast<CcOverrideFogSettings*>(clone);
  EXPECT_EQ(copy->GetRegistrationCount(), 0);
  EXPECT_TRUE(copy->CurrentShotOnly);
  EXPECT_EQ(copy->LightnessDelta, 0.25f);
  delete clone;
  EXPECT_EQ(climate->hooks.Count(), 1u);
}
