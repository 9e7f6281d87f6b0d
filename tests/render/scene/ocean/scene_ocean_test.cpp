// The ocean's geometry helpers and its draw on the recording null device.
#include "render/scene/ocean/scene_ocean.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/mat4.h"
#include "render/environment/ocean_data.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/resources/scene_meshes.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/lights/light_device_fixture.h"

namespace {

// A camera at (0, height, 0) pitched down by `pitch` degrees, looking
// along +z, with a 60 degree field of view.
SceneView OceanTestView(f32 height, f32 pitch) {
  SceneViewCamera camera;
  camera.width = 320;
  camera.height = 180;
  camera.nearPlane = 0.5f;
  camera.farPlane = 1000.0f;
  camera.fieldOfView = 60.0f;
  // The order of these steps matters: the inverse needs the projection, the frustum corners need
  // the inverse, and Build needs the filled camera.
  camera.projection = mat4::Perspective(60.0f, 320.0f / 180.0f, 0.5f, 1000.0f);
  camera.inverseProjection = mat4::Inverse(camera.projection);
  camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
  camera.offsetPosition = {0, height, 0};
  camera.offsetRotation = quat::FromAxisAngle({{1, 0, 0}, -pitch});
  SceneView view;
  view.Build(camera);
  // Guards the sign convention of the pitch for the tests that use this view: a positive pitch
  // must turn the forward vector below the horizon, and a negative one must not.
  EXPECT_EQ(view.forward.y < 0.0f, pitch > 0.0f);
  return view;
}

}  // namespace

TEST(Ocean, ASegmentCrossesThePlaneOnlyStrictlyBetweenItsEnds) {
  struct Case {
    vec3 a, b;
    bool hit;
    vec3 point;
  };
  // The first segment falls from 10 to -10 and meets height 0 halfway, which gives x = 4 / 2 = 2
  // and z = 8 / 2 = 4. Touching the plane with an end does not count as a crossing.
  const Case cases[] = {
      {{0, 10, 0}, {4, -10, 8}, true, {2, 0, 4}},
      {{0, 10, 0}, {0, 0, 0}, false, {}},  // ends on the plane
      {{0, 10, 0}, {0, 5, 0}, false, {}},
      {{0, 3, 0}, {5, 3, 0}, false, {}},   // along a plane above
      {{0, 0, 0}, {5, 0, 0}, false, {}},   // in the plane: no number
  };
  for (const Case& c : cases) {
    // The point is compared only on a hit, with w expected to be 1. On a miss its content is left
    // unchecked.
    vec4 out(9, 9, 9, 9);
    EXPECT_EQ(IntersectSegmentWithPlane(c.a, c.b, 0.0f, out), c.hit);
    if (c.hit) {
      EXPECT_FLOAT_EQ(out.x, c.point.x);
      EXPECT_FLOAT_EQ(out.y, c.point.y);
      EXPECT_FLOAT_EQ(out.z, c.point.z);
      EXPECT_EQ(out.w, 1.0f);
    }
  }
}

TEST(Ocean, TheViewPyramidMeetsThePlaneInFourPointsOnlyWhenItLooksDown) {
  vec4 points[4];
  // The eye is 40 above the plane and looks down. The points may be off by 1e-3 in height because
  // they come out of floating-point view geometry.
  EXPECT_TRUE(IntersectFrustumWithPlane(OceanTestView(50.0f, 30.0f), 10.0f, points));
  for (const vec4& p : points) EXPECT_NEAR(p.y, 10.0f, 1e-3f);
  // From the same height but pitched upwards, the pyramid does not give four points.
  EXPECT_FALSE(IntersectFrustumWithPlane(OceanTestView(50.0f, -30.0f), 10.0f, points));
  // At height 5 the eye is already below the plane at 10, so looking down leads away from it.
  EXPECT_FALSE(IntersectFrustumWithPlane(OceanTestView(5.0f, 30.0f), 10.0f, points));
}

// The steps 20, 10, 5, 2 and 1 add up to 38. Going up from 40 gives 78 and going down gives 2, and
// the expected splits, 79 and 3, are each one more than that.
TEST(Ocean, TheRowSplitHalvesFromRowForty) {
  f32 rows[kOceanGridSize];
  for (u32 j = 0; j < kOceanGridSize; ++j) rows[j] = OceanRowCoordinate(j);
  const SceneView view = OceanTestView(50.0f, 30.0f);
  // Both points lie on the plane at height 10, straight ahead of the camera, from z 10 out to z
  // 900.
  const vec4 nearMid(0, 10, 10, 1);
  const vec4 farMid(0, 10, 900, 1);
  OceanData ocean;
  ocean.AttenuationDistance = {0.0f, 1e6f};
  // Never past the distance: the index climbs 20, 10, 5, 2 and 1.
  EXPECT_EQ(FindOceanRowSplit(nearMid, farMid, view, rows, ocean), 79u);
  // At a distance of 0 the rows tried count as past it, so the steps lead down instead of up.
  ocean.AttenuationDistance = {0.0f, 0.0f};
  EXPECT_EQ(FindOceanRowSplit(nearMid, farMid, view, rows, ocean), 3u);
}

// A row takes 79 * 6 = 474 indices, and 79 rows make 37446. A split at row 10 therefore falls at
// index 4740. The range behind the split comes first and may use the simple technique, while the
// rows before it use the full one. A split at 0 or 79 leaves a single range.
TEST(Ocean, TheRowSplitChoosesTheTechniquesOfBothRanges) {
  struct Case {
    u32 split;
    bool simple;
    u32 draws;
    OceanDrawRange first, second;
  };
  const Case cases[] = {
      {0, true, 1, {0, 37446, "RenderOceanSimple"}, {}},
      {79, true, 1, {0, 37446, "RenderOcean"}, {}},
      {10, true, 2, {4740, 37446 - 4740, "RenderOceanSimple"}, {0, 4740, "RenderOcean"}},
      {10, false, 2, {4740, 37446 - 4740, "RenderOcean"}, {0, 4740, "RenderOcean"}},
      {0, false, 1, {0, 37446, "RenderOcean"}, {}},
  };
  for (const Case& c : cases) {
    OceanDrawRange out[2];
    ASSERT_EQ(OceanDrawRanges(c.split, c.simple, out), c.draws);
    const OceanDrawRange* expected[2] = {&c.first, &c.second};
    // Only the ranges that were reported are compared, since a single draw has no second range.
    for (u32 i = 0; i < c.draws; ++i) {
      EXPECT_EQ(out[i].firstIndex, expected[i]->firstIndex) << c.split;
      EXPECT_EQ(out[i].indexCount, expected[i]->indexCount) << c.split;
      EXPECT_STREQ(out[i].technique, expected[i]->technique) << c.split;
    }
  }
}

TEST(Ocean, WaveAndAttenuationConstants) {
  OceanData ocean;
  ocean.WaveHeight = 2.0f;
  ocean.WaveNormalIntensity = 4.0f;
  ocean.WaveData0 = vec4(1, 2, 0.5f, 10);
  ocean.WaveData1 = vec4(3, 4, 0.25f, 20);
  ocean.WaveData2 = vec4(5, 6, 0.25f, 30);
  ocean.WaveData3 = vec4(7, 8, 0.0f, 40);
  ocean.AttenuationDistance = {100.0f, 200.0f};
  ocean.AttenuationAngle = {60.0f, 0.0f};
  OceanConstants c;
  ComputeOceanConstants(ocean, c);
  // The divisor 1.001 equals the sum of the four z values, 0.5 + 0.25 + 0.25 + 0, plus 0.001.
  EXPECT_FLOAT_EQ(c.waveScale, 2.0f / 1.001f);
  // Each direction array packs the x and y of two waves, waves 0 and 1 in the first and waves 2
  // and 3 in the second. The speeds are the four w values.
  const f32 dir0[4] = {1, 2, 3, 4}, dir1[4] = {5, 6, 7, 8}, speed[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.waveDir0[i], dir0[i]);
    EXPECT_EQ(c.waveDir1[i], dir1[i]);
    EXPECT_EQ(c.waveSpeed[i], speed[i]);
  }
  // The distances come out at 95 percent of their input, 100 to 95 and 200 to 190. The angles are
  // in degrees and come out as cosines: 60 gives 0.5 and 0 gives 1.
  EXPECT_FLOAT_EQ(c.attenuation[0], 95.0f);
  EXPECT_FLOAT_EQ(c.attenuation[1], 190.0f);
  EXPECT_NEAR(c.attenuation[2], 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(c.attenuation[3], 1.0f);
  EXPECT_FLOAT_EQ(c.constants[1], 0.25f);
}

// The first case meets every condition, and each later case changes exactly one of them, so a
// wrong result points at the condition that failed.
TEST_F(LightDeviceTest, TheOceanDrawsOnlyWhenEveryConditionHolds) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  struct Case {
    bool reference;
    s32 techniqueIndex;
    f32 height;
    f32 pitch;
    bool depthOnly;
    bool draws;
  };
  const Case cases[] = {
      {true, 0, 50.0f, 30.0f, false, true},
      {false, 0, 50.0f, 30.0f, false, false},
      {true, 101, 50.0f, 30.0f, false, false},
      {true, 0, 10.4f, 30.0f, false, false},   // not above near plane + level + waves
      {true, 0, 50.0f, -30.0f, false, false},  // looking up
      {true, 0, 50.0f, 30.0f, true, false},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    frame.options.oceanLevel = 10.0f;
    // Without waves the limit is near plane 0.5 + level 10 = 10.5, which the case at height 10.4
    // just misses.
    frame.lighting.ocean.WaveHeight = 0.0f;
    frame.lighting.ocean.AttenuationDistance = {0.0f, 1e6f};
    frame.cullingView = OceanTestView(c.height, c.pitch);
    if (c.reference) frame.oceanState.reference = RsRef<OceanData>::FromRow(2);
    context->techniqueIndex = c.techniqueIndex;
    // 5 is a marker: a drawn ocean overwrites it with -1, and a skipped one must leave it alone.
    frame.localLights.cachedSet[0] = 5;
    // The device's draw count keeps running across the cases, so each case compares against its
    // own starting value.
    const u32 before = Draws();
    frame.DrawOcean(*context, c.depthOnly);
    // The context is shared by the cases, so the index is put back before the next one.
    context->techniqueIndex = 0;
    EXPECT_EQ(Draws() > before, c.draws) << c.height << " " << c.pitch;
    // A drawn ocean ends with the local lights off.
    EXPECT_EQ(frame.localLights.cachedSet[0], c.draws ? -1 : 5);
  }
  DestroySceneGraph();
}
