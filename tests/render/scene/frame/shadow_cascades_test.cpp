// Shadow cascades: split distances, cascade projections and snapping,
// the fade constant, caster selection by keys and the depth bias.
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/bounds.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/scene_frame.h"
#include "tests/render/scene/test_camera.h"

namespace {

SceneView MakeView(f32 fieldOfView, f32 nearPlane, const vec3& position = vec3(0, 0, 0)) {
  SceneViewCamera camera = PerspectiveTestCamera(1280, 720, nearPlane, 1000.0f, fieldOfView);
  camera.offsetPosition = position;
  SceneView view;
  view.Build(camera);
  return view;
}

TEST(ShadowSplits, ByWorldAndFieldOfView) {
  struct Case {
    const char* what;
    bool world0;
    f32 fov;
    ShadowSplits expected;
  };
  const Case cases[] = {
      {"narrow", true, 20.0f, {{14, 26, 40}, {26, 40, 60}, 4.0f}},
      {"25 degrees", true, 25.0f, {{0.1f, 8, 25}, {8, 25, 70}, 0.2f}},
      {"wide", true, 60.0f, {{0.1f, 8, 25}, {8, 25, 70}, 0.2f}},
  };
  for (const Case& c : cases) {
    const ShadowSplits s = ChooseShadowSplits(c.world0, c.fov, vec3(0, 0, 0), vec3(0, 0, 1));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.nearDist[i], c.expected.nearDist[i]) << c.what << i;
      EXPECT_EQ(s.farDist[i], c.expected.farDist[i]) << c.what << i;
    }
    EXPECT_EQ(s.fade, c.expected.fade) << c.what;
  }
}

TEST(ShadowSplits, WithoutWorldZeroTheFixedBoxSetsTheRange) {
  // Inside the box: l = 0.1; the point 100 ahead is held at z = 15.
  const ShadowSplits inside = ChooseShadowSplits(false, 60.0f, vec3(0, 0, 0), vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(inside.nearDist[0], 0.1f);
  EXPECT_FLOAT_EQ(inside.nearDist[2], 15.0f);
  EXPECT_FLOAT_EQ(inside.nearDist[1], (15.0f + 0.1f) / 2.0f);
  EXPECT_FLOAT_EQ(inside.farDist[2], 45.0f);
  EXPECT_EQ(inside.fade, 0.2f);
  // Outside: the distance to the box.
  const ShadowSplits outside = ChooseShadowSplits(false, 60.0f, vec3(0, 0, -25), vec3(0, 0, 1));
  EXPECT_FLOAT_EQ(outside.nearDist[0], 10.0f);
}

TEST(ShadowCascades, WorldZeroNarrowViewCoversItsSplitsAndTheFullRange) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0.3f, -1.0f, 0.2f);
  const SceneView view = MakeView(20.0f, 0.5f);
  SetupShadowCascades(setup, view, true);
  ASSERT_TRUE(setup.ready);
  const f32 expected[4][2] = {{14, 26}, {26, 40}, {40, 60}, {14, 60}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(setup.cascades[i].start, expected[i][0]) << i;
    EXPECT_EQ(setup.cascades[i].end, expected[i][1]) << i;
  }
}

TEST(ShadowCascades, WithoutWorldZeroTheFirstCascadeStartsAtTheNearPlane) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0, -1, 0.1f);
  SetupShadowCascades(setup, MakeView(60.0f, 0.5f), false);
  EXPECT_EQ(setup.cascades[0].start, 0.5f);
  SetupShadowCascades(setup, MakeView(60.0f, 0.05f), false);
  EXPECT_FLOAT_EQ(setup.cascades[0].start, 0.1f);
}

TEST(ShadowCascades, AViewWithoutFieldOfViewSetsNothingUp) {
  ShadowSetup setup;
  SetupShadowCascades(setup, SceneView(), true);
  EXPECT_FALSE(setup.ready);
}

TEST(ShadowCascades, StableCascadesPutTheCameraOnATexelCorner) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0.4f, -1.0f, 0.3f);
  SetupShadowCascades(setup, MakeView(60.0f, 0.5f, vec3(3.3f, 1.7f, -8.9f)), true);
  for (u32 i = 0; i < kShadowCascades; ++i) {
    const vec4 p = mat4::TransformPoint(setup.cascades[i].viewProjection, vec3(0, 0, 0));
    const f32 x = p.x / p.w * 512.0f, y = p.y / p.w * 512.0f;
    EXPECT_NEAR(x, std::round(x), 2e-3f) << i;
    EXPECT_NEAR(y, std::round(y), 2e-3f) << i;
    EXPECT_GT(setup.cascades[i].depth, 0.0f);
    EXPECT_GT(setup.cascades[i].texelScale, 0.0f);
  }
}

TEST(ShadowCascades, FadeConstantOfTheWideSplits) {
  ShadowSplits splits = ChooseShadowSplits(true, 60.0f, vec3(0, 0, 0), vec3(0, 0, 1));
  const vec4 fade = ComputeShadowFade(splits, 0.3f);
  EXPECT_NEAR(fade.x, 0.0740741f, 1e-6f);
  EXPECT_NEAR(fade.y, 4.185185f, 1e-5f);
  EXPECT_FLOAT_EQ(fade.z, 0.1f);
  EXPECT_FLOAT_EQ(fade.w, 0.2f);
}

TEST(ShadowCascades, ACasterBelowTheSizeKeyIsNotDrawnThere) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0, -1, 0.2f);
  const SceneView view = MakeView(20.0f, 0.5f);
  SetupShadowCascades(setup, view, true);
  ShadowCasterRecord caster;
  caster.centre = view.position + view.forward * 50.0f;
  caster.radius = 1.0f;
  caster.direction = setup.sunDirection;
  caster.length = 2.0f;
  ShadowCasterKeys keys = ComputeShadowCasterKeys(caster, view, setup);
  EXPECT_TRUE(ShadowCasterInCascade(caster, keys, setup, 2));
  EXPECT_FALSE(ShadowCasterInCascade(caster, keys, setup, 0)) << "50 is past cascade 0's range";
  keys.size[2] = 80;
  EXPECT_FALSE(ShadowCasterInCascade(caster, keys, setup, 2));
  keys.size[2] = 81;
  EXPECT_TRUE(ShadowCasterInCascade(caster, keys, setup, 2));
}

TEST(ShadowCascades, DepthBiasByModeAndCascade) {
  ShadowSetup setup;
  EXPECT_EQ(ShadowBiasBase(setup), 0.26f);
  setup.qualityBias = false;
  EXPECT_EQ(ShadowBiasBase(setup), 0.22f);
  setup.wide = true;
  EXPECT_EQ(ShadowBiasBase(setup), 0.1f);
  EXPECT_FLOAT_EQ(ShadowDepthOffset(0, 0.26f, 2.0f), 0.13f);
  EXPECT_FLOAT_EQ(ShadowDepthOffset(2, 0.26f, 2.0f), 2.25f * 0.13f);
}

TEST(ShadowCascades, AFrameKeepsTheTuningItWasSetUpWith) {
  const ShadowTuning saved = GetShadowTuning();
  ShadowTuning changed = saved;
  changed.bias = 0.5f;
  changed.fadeFraction = 0.25f;
  SetShadowTuning(changed);
  ShadowSetup setup;
  SetupShadowCascades(setup, MakeView(60.0f, 0.1f), true);
  // Changed again while the render thread would draw the frame.
  SetShadowTuning(saved);
  ASSERT_TRUE(setup.ready);
  EXPECT_EQ(ShadowBiasBase(setup), 0.5f);
  EXPECT_EQ(setup.tuning.fadeFraction, 0.25f);
  EXPECT_EQ(GetShadowTuning().bias, saved.bias);
}

TEST(Box3Clamp, EachCoordinateIsHeldIntoTheBox) {
  const Box3 box(vec3(-1, 0, 2), vec3(1, 3, 4));
  vec3 out;
  Box3::ClampPoint(out, vec3(-5, 1, 9), box);
  EXPECT_EQ(out.x, -1.0f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, 4.0f);
}

}  // namespace
