// The scene graph's lighting environment: its defaults, the preparation for
// a blend, the sun matrices, and what the scene graph keeps beside it (the
// saved sun direction, the default ocean, clump pins).
#include "render/scene/lighting_environment.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/scalar.h"
#include "render/scene/scene_graph.h"

namespace {

// Compares each component within 1e-6 rather than exactly, because the sun vectors come out of
// rotations whose sines and cosines are rounded. The label tells apart the several vectors one
// test checks.
void ExpectSunVector(const vec3& actual, const vec3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

}  // namespace

TEST(LightingEnvironment, StartsAtThePlainWeatherValuesWithFirstTextureWeightOne) {
  const LightingEnvironment environment;
  EXPECT_FALSE(environment.valid);
  for (const TextureBlendGroup* group : {&environment.SunLightGradient, &environment.SkyLightGradient,
                                         &environment.EnvironmentMap, &environment.SunTexture}) {
    EXPECT_EQ(group->weights[0], 1.0f);
    // The first weight carries the whole blend, so the four weights add up to 1 even though no
    // texture is set yet.
    EXPECT_EQ(group->weights[1] + group->weights[2] + group->weights[3], 0.0f);
    for (const RsRef<Texture>& texture : group->textures) EXPECT_FALSE(texture.IsValid());
  }
  EXPECT_EQ(environment.SunDeclination, 30.0f);
  EXPECT_EQ(environment.SunRotation, -90.0f);
  EXPECT_EQ(environment.RimLightShadowFactor, 0.5f);
  EXPECT_EQ(environment.globalLightScale, 1.0f);
  EXPECT_FLOAT_EQ(environment.Post.BloomRangeDelta.x, 0.95f);
  EXPECT_EQ(environment.Perf.FarZPlane, 1e9f);
  EXPECT_EQ(environment.Fog.FogRange.max, 1000.0f);
  EXPECT_EQ(environment.shadowDirection.y, -1.0f);
  EXPECT_EQ(environment.ocean.WaveHeight, 0.0f);
}

TEST(LightingEnvironment, SetDefaultsKeepsTheRampAndCloudShadowTextures) {
  LightingEnvironment environment;
  environment.RampLightTexture = RsRef<Texture>(0x21);
  environment.CloudShadowTexture = RsRef<Texture>(0x31);
  // This texture and the intensity of 7 differ from the defaults, so the checks below show that
  // the reset really ran and did not simply leave everything alone.
  environment.SunTexture.textures[0] = RsRef<Texture>(0x41);
  environment.SunIntensity = 7;
  environment.valid = true;
  environment.SetDefaults();
  EXPECT_EQ(environment.RampLightTexture.Handle(), 0x21);
  EXPECT_EQ(environment.CloudShadowTexture.Handle(), 0x31);
  EXPECT_FALSE(environment.SunTexture.textures[0].IsValid());
  EXPECT_EQ(environment.SunIntensity, 1.0f);
  EXPECT_FALSE(environment.valid);
}

TEST(LightingEnvironment, ClearForBlendZeroesBlendedValuesButKeepsTheBloomDeltas) {
  LightingEnvironment environment;
  // A new environment already has this flag false. Raising it first makes the later check prove
  // that the clear lowers it.
  environment.valid = true;
  environment.Post.PostNoiseTexture = RsRef<Texture>(0x11);
  environment.ClearForBlend();
  EXPECT_FALSE(environment.valid);
  for (const TextureBlendGroup* group : {&environment.SunLightGradient, &environment.SkyLightGradient,
                                         &environment.EnvironmentMap, &environment.SunTexture})
    for (u32 i = 0; i < TextureBlendGroup::kCount; ++i) EXPECT_EQ(group->weights[i], 0.0f);
  struct Case {
    const char* name;
    f32 value;
  };
  // The array copies the values as it is built, so it has to stand after ClearForBlend; built
  // earlier, it would hold the defaults, such as a declination of 30.
  const Case zeroed[] = {
      {"SunLight.Intensity", environment.SunLight.Intensity},
      {"SkyLight.Color.x", environment.SkyLight.Color.x},
      {"SunDeclination", environment.SunDeclination},
      {"SunScale", environment.SunScale},
      {"globalLightScale", environment.globalLightScale},
      {"SSAOSampleDepth", environment.SSAOSampleDepth},
      {"CloudShadowExtent.y", environment.CloudShadowExtent.y},
      {"Exposure", environment.Post.Exposure},
      {"PostDepthControl stored", environment.Post.postDepthControlInverse},
      {"CelOutlineDepthRange.y", environment.Post.CelOutlineDepthRange.y},
  };
  for (const Case& c : zeroed) EXPECT_EQ(c.value, 0.0f) << c.name;
  EXPECT_FLOAT_EQ(environment.Post.BloomRangeDelta.x, 0.95f);
  EXPECT_FLOAT_EQ(environment.Post.BloomStrengthDelta, 0.75f);
  EXPECT_EQ(environment.Post.PostNoiseTexture.Handle(), 0x11);
}

TEST(SunMatrix, PlainFormUsesTheFoldedAngleAndVisualsTheClockAngle) {
  LightingEnvironment environment;
  environment.SunDeclination = 0;
  environment.SunRotation = 0;
  // The two angles are set 90 degrees apart so that each function shows which one it reads:
  // ComputeSunMatrix the sun angle, ComputeSunVisualsMatrix the clock angle.
  environment.sunAngle = 90;
  environment.clockAngle = 0;
  const mat4 noon = ComputeSunMatrix(environment);
  // Row 2 is the direction the light travels. At angle 0 it is +z, and a sweep of 90 degrees about
  // x brings it to straight down, while the up row swings round to +z.
  ExpectSunVector(noon.Row3(2), vec3(0, -1, 0), "noon direction");
  ExpectSunVector(noon.Row3(1), vec3(0, 0, 1), "noon up");
  const mat4 visuals = ComputeSunVisualsMatrix(environment);
  ExpectSunVector(visuals.Row3(2), vec3(0, 0, 1), "visuals at the clock angle 0");

  // The sweep comes first, then the declination's tilt and the turn: the
  // same matrices, applied in that order.
  environment.SunDeclination = 30;
  environment.SunRotation = -90;
  const mat4 turned = ComputeSunMatrix(environment);
  // Vectors are rows here, so the leftmost matrix acts first. Swapping factors would give another
  // sun path, since rotations about different axes do not commute.
  const mat4 expected = (mat4::RotationX(90) * mat4::RotationZ(30)) * mat4::RotationY(-90);
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      EXPECT_FLOAT_EQ(turned.m[row][column], expected.m[row][column]) << row << "," << column;
  EXPECT_NEAR(turned.Row3(2).Length(), 1.0f, 1e-6f);
}

TEST(SunMatrix, ATurnedSunKeepsItsHeightAndShinesFromWhereItsTurnAndHeightPoint) {
  // Without declination the angle is the sun's height above the horizon
  // whatever the turn, and the light travels away from the point of the
  // sky that atan2 of the turn and height name (the sun in the sky at
  // -direction): a cutscene's "pointing to the sun" vector comes back.
  struct Case {
    vec3 towardSun;
  };
  // The vectors are not unit length on purpose: both angles depend only on ratios, and the length
  // is divided out before comparing.
  const Case cases[] = {{{1, 1, 0}}, {{-2, 0.5f, 1}}, {{0.3f, 2, -1}}, {{0, 1, 1}}};
  for (const Case& c : cases) {
    const vec3 d = c.towardSun;
    LightingEnvironment environment;
    environment.SunDeclination = 0;
    // Both components are negated because the turn follows the light's heading, not the sun's
    // place. For (1, 1, 0) the turn is -90 and the height 45, giving light along (-0.707, -0.707,
    // 0).
    environment.SunRotation = std::atan2(-d.x, -d.z) * Math::kRadToDeg;
    environment.sunAngle = std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * Math::kRadToDeg;
    const vec3 direction = ComputeSunMatrix(environment).Row3(2);
    const vec3 light = d.Normalized() * -1.0f;
    EXPECT_NEAR(direction.x, light.x, 1e-5f);
    EXPECT_NEAR(direction.y, light.y, 1e-5f);
    EXPECT_NEAR(direction.z, light.z, 1e-5f);
    // A turn about y leaves the y component alone, so its arcsine gives the height back. The
    // tolerance is in degrees, hence wider than for the components.
    EXPECT_NEAR(std::asin(-direction.y) * Math::kRadToDeg, environment.sunAngle, 1e-3f);
  }
  // The sample morning: tilted 25 degrees and turned -90, the 40 degree
  // sun still shines downwards, from +X.
  LightingEnvironment morning;
  morning.SunDeclination = 25;
  morning.SunRotation = -90;
  morning.sunAngle = 40;
  const vec3 direction = ComputeSunMatrix(morning).Row3(2);
  // The sweep gives (0, -0.643, 0.766); the tilt shrinks y to -0.643 * cos 25 = -0.583, and the
  // turn carries the 0.766 from z to -x. Both bounds sit just inside these values.
  EXPECT_LT(direction.y, -0.5f);
  EXPECT_LT(direction.x, -0.7f);
}

TEST(SceneGraphEnvironment, BuildingAFrameSavesItsSunDirection) {
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  ExpectSunVector(scene->GetSavedSunDirection(), vec3(0, 0, 1), "before any frame");
  // Writing to the environment does not touch the saved direction; it changes only once the frame
  // is built, as the checks on either side show.
  scene->GetLightingEnvironment().sunDirection = vec3(0, -1, 0);
  ExpectSunVector(scene->GetSavedSunDirection(), vec3(0, 0, 1), "before the frame is built");
  scene->PrepareBuildFrame();
  scene->BuildFrame(nullptr);
  ExpectSunVector(scene->GetSavedSunDirection(), vec3(0, -1, 0), "after the frame");

  EXPECT_FALSE(scene->GetOceanRef().IsValid());
  EXPECT_EQ(scene->GetOceanData(), nullptr);
  scene->SetOcean(RsRef<OceanData>(0x71));
  EXPECT_EQ(scene->GetOceanRef().Handle(), 0x71);
  // The graph is released by hand, as nothing in the test's scope owns it.
  DestroySceneGraph();
}
