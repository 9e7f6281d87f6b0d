// The blend of the climate layers into the scene graph's lighting
// environment: weights from the top down, texture entries, the ramp light,
// fog in exponential space, FarZPlane, cloud shadow, ocean and the sun.
#include "world/climate/climate_blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/scene/lighting_environment.h"
#include "tests/world/climate/climate_test_support.h"

namespace {

// Builds stacks of climate layers from small all-day climates and compares the lighting
// environment they blend into with values worked out by hand. Stack fixes the clock, sets the
// default climate, pushes the others on top and evaluates; the tests then read Environment() and
// each layer's effectiveWeight. Texture handles are written straight into the loaded weather
// records, so this has to happen before the evaluation that copies them. A test that builds
// several stacks calls ResetClimates between them, because pushed layers stay in the manager after
// Stack returns. The last test checks the sun's angle function on its own.
class ClimateBlendTest : public ClimateWorldTest {
protected:
  // Start and end are both midnight, which makes the period span the whole clock. With one weather
  // at chance 1, the layer shows that weather whatever the time, and no transition disturbs the
  // weights.
  RsRef<Climate> AllDay(const std::string& name, const std::string& weather) {
    return AddClimate(name, Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref(weather) + "];WeatherChances=[1];"));
  }
  // The default layer plays `base`; every further climate is pushed with
  // its weight. Returns the layers from the bottom up.
  std::vector<ClimateLayer*> Stack(const std::string& base, std::initializer_list<std::pair<std::string, f32>> pushed) {
    climate->SetTimeOfDay(At(12));
    climate->SetDefaultClimate(AllDay("Base" + base, base));
    std::vector<ClimateLayer*> layers{climate->GetDefaultLayer()};
    for (const auto& [weather, weight] : pushed) {
      PoolHandle handle;
      // The layer count in the name keeps two pushes of the same weather apart. The handle may go
      // out of scope after this iteration: it refers to the layer but does not keep it alive.
      climate->PushClimate(handle, AllDay("On" + weather + std::to_string(layers.size()), weather), weight);
      layers.push_back(climate->Resolve(handle));
    }
    // Evaluated once more after the last push, so that the environment and the effective weights
    // belong to the complete stack.
    climate->Evaluate(0.0f);
    return layers;
  }
  // Any valid texture handle will do: the blend only copies handles.
  static RsRef<Texture> TextureNumber(u32 n) { return RsRef<Texture>::FromRow(1000 + n); }
};

// Four units in the last place of x (of the smallest normal float at 0).
f32 BlendFourUlps(f32 x) {
  // Magnitudes up to 1e-30 are measured at 1e-30, which leaves an expected 0 with a tiny tolerance
  // above zero. For x = 1 the spacing is about 1.19e-7 and the result about 4.8e-7.
  const f32 a = std::fabs(x) > 1e-30f ? std::fabs(x) : 1e-30f;
  return 4.0f * (std::nextafter(a, INFINITY) - a);
}

// A layer fills two neighbouring entries, the current weather's and the next one's. Their sum is
// the layer's share whatever its transition, so `first` is 0 for the uppermost layer's pair and 2
// for the one below.
f32 BlendEntrySum(const TextureBlendGroup& group, u32 first) { return group.weights[first] + group.weights[first + 1]; }

}  // namespace

TEST_F(ClimateBlendTest, OneLayerInItsPeriodReproducesItsWeather) {
  const RsRef<Weather> dusk = AddWeather(
      "Dusk", "SunDeclination=12;SkyColorZenith=<0.25,0.5,0.75>;SunScale=4;FogDensity=0.75;FogRange=<10,20>;"
              "Exposure=1.5;BloomColorMask=<0.1,0.2,0.3,0.4>;PostDepthControl=2;ShadowRangeScale=0.5;FarZPlane=4000;"
              "RampLightColor=<1,0.5,0.25>;RampLightIntensity=2;RampLightDirection=<0,-1,0>;");
  Loaded(dusk).SunTexture = TextureNumber(1);
  Loaded(dusk).SunLight.Gradient = TextureNumber(2);
  Stack("Dusk", {});
  const Weather& w = Loaded(dusk);
  const LightingEnvironment& env = Environment();
  EXPECT_TRUE(env.valid);
  EXPECT_EQ(climate->GetDefaultLayer()->effectiveWeight, 1.0f);
  EXPECT_FLOAT_EQ(env.SunDeclination, 12.0f);
  EXPECT_FLOAT_EQ(env.SkyColorZenith.y, 0.5f);
  // The environment's SunScale receives the weather's derived sunScaleInverse, not the 4 written
  // in the text. The post depth control below is compared with its derived inverse in the same
  // way.
  EXPECT_FLOAT_EQ(env.SunScale, w.sunScaleInverse);
  EXPECT_FLOAT_EQ(env.Fog.FogDensity, 0.75f);
  EXPECT_FLOAT_EQ(env.Fog.FogRange.max, 20.0f);
  EXPECT_FLOAT_EQ(env.Post.Exposure, 1.5f);
  EXPECT_FLOAT_EQ(env.Post.BloomColorMask.w, 0.4f);
  EXPECT_FLOAT_EQ(env.Post.postDepthControlInverse, w.Post.postDepthControlInverse);
  EXPECT_FLOAT_EQ(env.Perf.ShadowRangeScale, 0.5f);
  // FarZPlane starts at 1 and 4000 lies above that, so the weather's value comes through exactly.
  EXPECT_EQ(env.Perf.FarZPlane, 4000.0f);
  // The ramp colour arrives already multiplied by its intensity: green is 0.5 * 2 = 1.
  EXPECT_FLOAT_EQ(env.RampLightColor.y, 1.0f);
  EXPECT_EQ(env.RampLightDirection.y, -1.0f);
  EXPECT_EQ(env.SunTexture.textures[0], TextureNumber(1));
  // Outside a transition the current weather's entry has the full weight and the next weather's
  // has none. Entry 2 would belong to a second layer and stays at 0.
  EXPECT_EQ(env.SunTexture.weights[0], 1.0f);
  EXPECT_EQ(env.SunTexture.weights[1], 0.0f);
  EXPECT_EQ(env.SunLightGradient.textures[0], TextureNumber(2));
  EXPECT_EQ(env.SunTexture.weights[2], 0.0f);
}

// The top layer takes its weight first and the default layer gets what is left. Pushed at 0.3,
// High leaves 0.7 for Low, so the sun intensity is 0.7 * 10 + 0.3 * 20 = 13. A full layer leaves
// nothing for those below it.
TEST_F(ClimateBlendTest, LayersShareTheWeightFromTheTopDown) {
  AddWeather("Low", "SunIntensity=10;RimLightColor=<1,1,1>;FarZPlane=0.5;");
  AddWeather("High", "SunIntensity=20;RimLightColor=<0,0,0>;FarZPlane=0.25;");
  AddWeather("Top", "SunIntensity=40;FarZPlane=0.75;");
  struct Case {
    const char* name;
    f32 pushedWeight;
    bool third;
    // Ordered from the bottom up like the result of Stack. The -1 marks an absent third layer and
    // is not compared, since the loop ends at layers.size().
    f32 effective[3];
    f32 sunIntensity;
    // Texture entries run the other way, from the top down: 0 and 1 belong to the uppermost layer,
    // 2 and 3 to the next one below.
    f32 entries01, entries23;
  };
  const Case cases[] = {
      {"default under 0.3", 0.3f, false, {0.7f, 0.3f, -1}, 0.7f * 10 + 0.3f * 20, 0.3f, 0.7f},
      {"default under 1", 1.0f, false, {0.0f, 1.0f, -1}, 20.0f, 1.0f, 0.0f},
      {"three full layers", 1.0f, true, {0.0f, 0.0f, 1.0f}, 40.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the layers pushed for the previous case would still lie in the stack and take
    // their share of the weight.
    climate->ResetClimates();
    const auto layers = c.third ? Stack("Low", {{"High", c.pushedWeight}, {"Top", 1.0f}})
                                : Stack("Low", {{"High", c.pushedWeight}});
    const LightingEnvironment& env = Environment();
    for (size_t i = 0; i < layers.size(); ++i) EXPECT_FLOAT_EQ(layers[i]->effectiveWeight, c.effective[i]) << i;
    EXPECT_FLOAT_EQ(env.SunIntensity, c.sunIntensity);
    EXPECT_FLOAT_EQ(BlendEntrySum(env.SunTexture, 0), c.entries01);
    EXPECT_FLOAT_EQ(BlendEntrySum(env.SunTexture, 2), c.entries23);
    // All below 1: FarZPlane keeps its start.
    EXPECT_EQ(env.Perf.FarZPlane, 1.0f);
  }
}

TEST_F(ClimateBlendTest, LayersWithoutWeightContributeNotEvenTheirRampLight) {
  const RsRef<Weather> bottom = AddWeather("Bottom", "RampLightIntensity=3;");
  const RsRef<Weather> top = AddWeather("Top", "RampLightIntensity=5;");
  Loaded(bottom).RampLightTexture = TextureNumber(7);
  Loaded(top).RampLightTexture = TextureNumber(8);
  Stack("Bottom", {{"Top", 1.0f}});
  EXPECT_EQ(Environment().RampLightTexture, TextureNumber(8));
  // The intensity 5 multiplies an unset ramp colour whose red is 1. Bottom has an effective weight
  // of 0 here, so its 3 must not show.
  EXPECT_FLOAT_EQ(Environment().RampLightColor.x, 5.0f);
  // With weight left over, the lowest contributing layer's ramp light wins.
  climate->ResetClimates();
  // Both layers now hold 0.5. The ramp light is chosen and not mixed, so the result is Bottom's 3
  // and not the average of 4.
  Stack("Bottom", {{"Top", 0.5f}});
  EXPECT_EQ(Environment().RampLightTexture, TextureNumber(7));
  EXPECT_FLOAT_EQ(Environment().RampLightColor.x, 3.0f);
}

// The broken layer still reports the 0.5 it was pushed with, but that share is not taken from the
// remainder. The default layer therefore gets the full 1 and its sun intensity of 8 arrives
// undimmed.
TEST_F(ClimateBlendTest, ALayerWhoseWeatherDoesNotResolveUsesNoWeight) {
  AddWeather("Below", "SunIntensity=8;");
  const RsRef<Climate> broken =
      AddClimate("Broken", Period("0:0:0", "0:0:0", "PossibleWeather=[@Weathers/Missing];WeatherChances=[1];"));
  climate->SetTimeOfDay(At(12));
  climate->SetDefaultClimate(AllDay("Base", "Below"));
  PoolHandle handle;
  climate->PushClimate(handle, broken, 0.5f);
  climate->Evaluate(0.0f);
  const LightingEnvironment& env = Environment();
  EXPECT_FLOAT_EQ(climate->Resolve(handle)->effectiveWeight, 0.5f);
  EXPECT_FLOAT_EQ(climate->GetDefaultLayer()->effectiveWeight, 1.0f);
  EXPECT_FLOAT_EQ(env.SunIntensity, 8.0f);
  // The unresolved layer still occupies the first pair of entries, with weights of 0, so the
  // default layer's textures land in the second pair.
  EXPECT_FLOAT_EQ(BlendEntrySum(env.SunTexture, 0), 0.0f);
  EXPECT_FLOAT_EQ(BlendEntrySum(env.SunTexture, 2), 1.0f);
}

TEST_F(ClimateBlendTest, FogDensitiesMixInExponentialSpaceAndDoNotOverflow) {
  struct Case {
    f32 low, high, pushedWeight;
  };
  // The second case gives ln(0.3 * e^0.5 + 0.7 * e^2), about 1.73, where a linear mix would give
  // 1.55. In the third the sum is about 0.21 and is raised to 1, so the density is 0. The last two
  // have exponentials beyond the range of a single-precision float.
  const Case cases[] = {
      {0.0f, 0.0f, 0.5f}, {2.0f, 0.5f, 0.3f}, {-3.0f, -1.0f, 0.5f}, {100.0f, 95.0f, 0.5f}, {0.0f, 120.0f, 1.0f},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " under " << c.high << " at " << c.pushedWeight);
    // Each case gets weather names of its own, so no case picks up the densities of an earlier
    // one.
    const std::string tag = std::to_string(++n);
    AddWeather("FogLow" + tag, "FogDensity=" + std::to_string(c.low) + ";");
    AddWeather("FogHigh" + tag, "FogDensity=" + std::to_string(c.high) + ";");
    climate->ResetClimates();
    Stack("FogLow" + tag, {{"FogHigh" + tag, c.pushedWeight}});
    // Computed in double precision, where e^120 still fits, so the reference cannot overflow as a
    // single-precision sum would.
    const f64 sum = f64(c.pushedWeight) * std::exp(f64(c.high)) + f64(1.0f - c.pushedWeight) * std::exp(f64(c.low));
    const f32 expected = f32(std::log(sum > 1.0 ? sum : 1.0));
    EXPECT_TRUE(std::isfinite(Environment().Fog.FogDensity));
    EXPECT_NEAR(Environment().Fog.FogDensity, expected, BlendFourUlps(expected));
  }
}

TEST_F(ClimateBlendTest, SunAngleFollowsTheClockFoldedIntoItsArc) {
  struct Case {
    u32 hours, minutes;
    f32 clockAngle, sunAngle;
  };
  // The clock angle gains 15 degrees an hour and is 0 at 6:00. For the sun's angle a negative
  // value changes sign, one above 180 becomes 360 minus itself, and the result is held between 40
  // and 140: 23:00 gives 255, then 105, while 5:00 gives -15, then 15, raised to 40.
  const Case cases[] = {
      {12, 0, 90, 90}, {5, 0, -15, 40}, {18, 0, 180, 140}, {23, 0, 255, 105},
      {0, 0, -90, 90}, {6, 0, 0, 40},   {15, 0, 135, 135}, {2, 0, -60, 60},
  };
  AddWeather("Plain");
  climate->SetDefaultClimate(AllDay("Plain", "Plain"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hours << ":" << c.minutes);
    climate->SetTimeOfDay(At(c.hours, c.minutes));
    // Setting the time does not evaluate anything, so the angles would still be those of the
    // previous case without this call.
    climate->Evaluate(0.0f);
    // 1/240 in single precision leaves a few millionths of a degree.
    EXPECT_NEAR(Environment().clockAngle, c.clockAngle, 1e-4f);
    EXPECT_NEAR(Environment().sunAngle, c.sunAngle, 1e-4f);
    // The sun's frame is the scene's sun matrix of the blended angles.
    const mat4 sun = ComputeSunMatrix(Environment());
    // Row 2 of the matrix is the sun's direction and row 1 its up vector. Exact equality holds
    // only if the blend builds them from the same angles it publishes.
    EXPECT_EQ(Environment().sunDirection.y, sun.m[2][1]);
    EXPECT_EQ(Environment().sunUp.z, sun.m[1][2]);
  }
}

TEST_F(ClimateBlendTest, TopMostCloudShadowTextureWinsMixedByTransitionOnly) {
  const RsRef<Weather> low = AddWeather("LowCloud", "CloudShadowStrength=<0.2,0.4>;");
  const RsRef<Weather> high = AddWeather("HighCloud", "CloudShadowStrength=<0.6,0.8>;");
  AddWeather("Clearest", "CloudShadowStrength=<0.9,0.9>;");
  Loaded(low).CloudShadowTexture = TextureNumber(3);
  Loaded(high).CloudShadowTexture = TextureNumber(4);
  // Clearest lies on top but has no texture, so the search goes on down to HighCloud. Its strength
  // arrives as 0.6 and 0.8, not scaled by the layer's weight of 0.3 and not mixed with the 0.9
  // above it.
  Stack("LowCloud", {{"HighCloud", 0.3f}, {"Clearest", 0.2f}});
  EXPECT_EQ(Environment().CloudShadowTexture, TextureNumber(4));
  EXPECT_FLOAT_EQ(Environment().CloudShadowStrength.x, 0.6f);
  EXPECT_FLOAT_EQ(Environment().CloudShadowStrength.y, 0.8f);
}

TEST_F(ClimateBlendTest, OceanIsMixedOverTheDefaultOceanWhoseTexturesAndHeightStay) {
  const RsRef<OceanData> level = AddOcean("Level", "Height=12;WaveHeight=2;Fresnel=0.5;");
  const RsRef<OceanData> stormy = AddOcean("Stormy", "WaveHeight=6;Fresnel=0.25;");
  ASSERT_NE(GetOceanData(level), nullptr);
  GetOceanData(level)->NormalMapTexture = TextureNumber(5);
  GetOceanData(level)->FoamTexture = TextureNumber(6);
  ASSERT_NE(GetOceanData(stormy), nullptr);
  AddWeather("Calm");
  AddWeather("Storm", "OceanData=@Oceans/Stormy;");
  scene->SetOcean(level);

  // Calm names no ocean, so its 0.75 share uses the scene's default, Level. The wave height is
  // 0.75 * 2 + 0.25 * 6 = 3 and Fresnel is 0.375 + 0.0625 = 0.4375.
  Stack("Calm", {{"Storm", 0.25f}});
  const OceanData& ocean = Environment().ocean;
  EXPECT_FLOAT_EQ(ocean.WaveHeight, 0.75f * 2.0f + 0.25f * 6.0f);
  EXPECT_FLOAT_EQ(ocean.Fresnel, 0.75f * 0.5f + 0.25f * 0.25f);
  // Level's height of 12 is not carried into the blended record, whereas its two textures are.
  EXPECT_EQ(ocean.Height, 0.0f);
  EXPECT_EQ(ocean.NormalMapTexture, TextureNumber(5));
  EXPECT_EQ(ocean.FoamTexture, TextureNumber(6));

  // Without a default ocean the record stays cleared.
  scene->SetOcean(RsRef<OceanData>());
  climate->Evaluate(0.0f);
  EXPECT_EQ(Environment().ocean.WaveHeight, 0.0f);
}

TEST_F(ClimateBlendTest, NoPeriodAnywhereGivesTheEnvironmentDefaults) {
  AddWeather("Heavy", "SunIntensity=30;");
  climate->SetDefaultClimate(AllDay("Heavy", "Heavy"));
  // Shows that the environment was valid with an intensity of 30 before the change, so the checks
  // below cannot pass on untouched values. Setting the default climate evaluates by itself.
  ASSERT_TRUE(Environment().valid);
  climate->SetDefaultClimate(AddClimate("NoPeriods", ""));
  LightingEnvironment defaults;
  defaults.SetDefaults();
  EXPECT_FALSE(Environment().valid);
  EXPECT_EQ(Environment().SunIntensity, defaults.SunIntensity);
  EXPECT_EQ(Environment().Perf.FarZPlane, defaults.Perf.FarZPlane);
}

TEST_F(ClimateBlendTest, TransitionMixesTheCurrentAndNextWeathersAndTheirTextures) {
  const RsRef<Weather> day = AddWeather("Day", "SunIntensity=10;");
  const RsRef<Weather> night = AddWeather("Night", "SunIntensity=2;");
  Loaded(day).EnvironmentMap = TextureNumber(10);
  Loaded(night).EnvironmentMap = TextureNumber(11);
  climate->SetDefaultClimate(AddClimate(
      "Cycle", Period("6:0:0", "18:0:0", "PossibleWeather=[" + Ref("Day") + "];WeatherChances=[1];") + "," +
                   Period("20:0:0", "4:0:0", "PossibleWeather=[" + Ref("Night") + "];WeatherChances=[1];")));
  // The gap between the periods runs from 18:00 to 20:00, so 18:30 is 30 of 120 minutes into it
  // and the transition is 0.25. The intensity is then 7.5 + 0.5 = 8.
  climate->SetTimeOfDay(At(18, 30));
  climate->Evaluate(0.0f);
  ASSERT_FLOAT_EQ(climate->GetDefaultLayer()->transition, 0.25f);
  const LightingEnvironment& env = Environment();
  EXPECT_FLOAT_EQ(env.SunIntensity, 0.75f * 10.0f + 0.25f * 2.0f);
  EXPECT_EQ(env.EnvironmentMap.textures[0], TextureNumber(10));
  EXPECT_FLOAT_EQ(env.EnvironmentMap.weights[0], 0.75f);
  EXPECT_EQ(env.EnvironmentMap.textures[1], TextureNumber(11));
  EXPECT_FLOAT_EQ(env.EnvironmentMap.weights[1], 0.25f);
}

TEST(ClimateSunAngle, FoldsTheClockAngleIntoTheSunsArc) {
  struct Case {
    f32 seconds, clockAngle, sunAngle;
  };
  // The clock angle is seconds / 240 - 90, for example 12000 / 240 - 90 = -40. The four middle
  // rows are the corners of the arc: the sun rests at 40 from 3:20 to 8:40 and at 140 from 15:20
  // to 20:40. The last row is one second before midnight, where 360 - 269.9958 gives 90.0042.
  const Case cases[] = {
      {0, -90, 90}, {12000, -40, 40}, {31200, 40, 40}, {55200, 140, 140}, {74400, 220, 140}, {86399, 269.995834f, 90.004166f},
  };
  for (const Case& c : cases) {
    f32 clock = 0;
    EXPECT_NEAR(SunAngleOfDay(c.seconds, &clock), c.sunAngle, 1e-4f) << c.seconds;
    EXPECT_NEAR(clock, c.clockAngle, 1e-4f) << c.seconds;
  }
}
