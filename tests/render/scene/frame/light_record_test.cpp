/*
 * Checks how lights become plain records for a frame and how those records become shader values. A
 * point light is filled into a record, its distance is then updated for a viewpoint, and a
 * null-terminated list of records is packed into the four slots an object has. Projected lights
 * only have their attenuation range checked.
 */
#include "render/scene/frame/light_record.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

#include "render/environment/co_light.h"

namespace {

// The light sits at (10, 0, 0) with radius 5, and its green inner colour differs from the outer
// one so that tests can tell which was used. The caller owns the result.
CoPointLight* MakePointLight(f32 brightness, f32 innerRadius, bool subtractive) {
  LightParams common;
  common.Position = {10.0f, 0.0f, 0.0f};
  common.Color = {1.0f, 0.5f, 0.25f};
  common.Brightness = brightness;
  common.ShadowAttenuation = 0.3f;
  common.SpecularIntensity = 0.6f;
  common.AllowSubtractiveBlend = subtractive;
  PointLightParams point;
  point.InnerColor = {0.0f, 1.0f, 0.0f};
  point.InnerBrightness = 4.0f;
  point.InnerRadius = innerRadius;
  point.Radius = 5.0f;
  auto* light = new CoPointLight(point, common);
  // Without an owner the light stands at its own position.
  light->FrameUpdate(0.0f);
  return light;
}

void ExpectLightVec(const vec3& a, const vec3& b) {
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
}

}  // namespace

TEST(LightRecord, AUniformPointLightTakesItsOuterValuesInside) {
  std::unique_ptr<CoPointLight> light(MakePointLight(2.0f, 0.0f, false));
  light->tint = {1.0f, 2.0f, 1.0f};
  light->flickerValue = 1.0f;
  light->intensityScale = 0.5f;
  PointLightRecord record;
  FillPointLightRecord(*light, record);
  // The tint multiplies by channel, so green becomes 0.5 × 2 = 1.
  ExpectLightVec(record.colour, {1.0f, 1.0f, 0.25f});
  EXPECT_FLOAT_EQ(record.intensity, 1.5f);
  // An inner radius of 0 means there is no inner zone: the configured green and brightness 4 are
  // replaced by the outer values.
  ExpectLightVec(record.innerColour, record.colour);
  EXPECT_EQ(record.innerIntensity, record.intensity);
  ExpectLightVec(record.worldBox.min, {5, -5, -5});
  ExpectLightVec(record.worldBox.max, {15, 5, 5});
  // A filled record reads as very far away until UpdateDistance has measured it.
  EXPECT_EQ(record.distance, 1e9f);
  EXPECT_FLOAT_EQ(record.shadowing, 0.3f);
}

TEST(LightRecord, NegativeBrightnessIsItsMagnitudeUnlessTheLightMaySubtract) {
  struct Case {
    bool subtractive;
    f32 intensity, inner;
  };
  for (const Case& c : {Case{false, 3.0f, 4.0f}, Case{true, -3.0f, 4.0f}}) {
    std::unique_ptr<CoPointLight> light(MakePointLight(-3.0f, 1.0f, c.subtractive));
    PointLightRecord record;
    FillPointLightRecord(*light, record);
    EXPECT_EQ(record.intensity, c.intensity);
    EXPECT_EQ(record.innerIntensity, c.inner);
    ExpectLightVec(record.innerColour, {0, 1, 0});
  }
}

TEST(LightRecord, DistanceIsMeasuredFromTheOuterSphere) {
  PointLightRecord record;
  record.position = {0, 0, 0};
  record.outerRadius = 5.0f;
  // A weight other than 1 shows that the update resets it.
  record.weight = 0.25f;
  record.UpdateDistance({0, 0, 3});
  EXPECT_EQ(record.distance, 0.0f);
  EXPECT_EQ(record.distanceKey, 0);
  EXPECT_EQ(record.weight, 1.0f);
  // 7.5 - 5 leaves 2.5, and the key counts steps of 1/16384: 2.5 × 16384 = 40960. Inside the
  // sphere the distance stops at 0 and does not go negative.
  record.UpdateDistance({0, 7.5f, 0});
  EXPECT_EQ(record.distance, 2.5f);
  EXPECT_EQ(record.distanceKey, 40960);
}

TEST(LightRecord, AnObjectTakesAtMostFourPointLights) {
  PointLightRecord lights[5];
  for (u32 i = 0; i < 5; ++i) {
    lights[i].position = {f32(i), 0, 0};
    lights[i].colour = {1, 1, 1};
    lights[i].intensity = -2.0f;
    lights[i].innerColour = {1, 1, 1};
    lights[i].innerIntensity = 3.0f;
    lights[i].innerRadius = -1.0f;
    lights[i].outerRadius = 4.0f;
  }
  const PointLightRecord* two[3] = {&lights[0], &lights[1], nullptr};
  ObjectPointLights out;
  ComputeObjectPointLights(two, {0, 0, -10}, out);
  EXPECT_EQ(out.count, 2u);
  // The given vector is added to the light's position, not subtracted: (1, 0, 0) + (0, 0, -10).
  ExpectLightVec(out.position[1], {1, 0, -10});
  // The outer colour uses the magnitude of -2. The inner colour is what remains of the inner 3
  // after the outer 2.
  ExpectLightVec(out.colour[0], {2, 2, 2});
  ExpectLightVec(out.innerColour[0], {1, 1, 1});
  // The negative inner radius is raised to 0 and its inverse is held at a finite 100000. The delta
  // is then 4 - 0, giving 0.25.
  EXPECT_EQ(out.innerRadius[0], 0.0f);
  EXPECT_FLOAT_EQ(out.inverseInnerRadius[0], 100000.0f);
  EXPECT_FLOAT_EQ(out.inverseRadiusDelta[0], 0.25f);
  EXPECT_EQ(out.outerRadius[2], 0.0f);
  // The first four in list order are kept and the fifth is ignored.
  const PointLightRecord* five[6] = {&lights[0], &lights[1], &lights[2], &lights[3], &lights[4], nullptr};
  ComputeObjectPointLights(five, {0, 0, 0}, out);
  EXPECT_EQ(out.count, 4u);
  ExpectLightVec(out.position[3], {3, 0, 0});
  const PointLightRecord* none[1] = {nullptr};
  ComputeObjectPointLights(none, {0, 0, 0}, out);
  EXPECT_EQ(out.count, 0u);
}

TEST(LightRecord, ProjectedAttenuationKeepsTheNearPlaneBeforeTheFarPlane) {
  ProjectedLightRecord record;
  EXPECT_EQ(record.nearDistance, 1000.0f);
  EXPECT_EQ(record.farDistance, 1000.0f);
  f32 a[4];
  ProjectedLightAttenuation(record, a);
  // Near and far start out equal, which would divide by zero, so near is moved 0.1 in front of
  // far.
  EXPECT_FLOAT_EQ(a[0], 999.9f);
  EXPECT_TRUE(std::isfinite(a[1]));
  EXPECT_EQ(a[2], 1.0f);
  record.nearDistance = 10.0f;
  record.farDistance = 20.0f;
  record.fadeInDistance = 0.0f;
  ProjectedLightAttenuation(record, a);
  EXPECT_EQ(a[0], 10.0f);
  // A valid range is left alone: 1 / (20 - 10) = 0.1. A fade-in distance of 0 gives 10000 instead
  // of infinity.
  EXPECT_FLOAT_EQ(a[1], 0.1f);
  EXPECT_EQ(a[2], 10000.0f);
}
