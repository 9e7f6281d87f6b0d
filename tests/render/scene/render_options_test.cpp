/*
 * Checks the value rules of two render settings records: what a fresh RenderOptions holds, which
 * setter calls it clamps or refuses, and how PostSettings reacts to a blend clear and to a new
 * depth control. Each test builds its own records on the stack, so the order of the tests does not
 * matter. Values are compared exactly, except for one reciprocal whose rounding may show.
 */
#include "render/scene/render_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/environment/weather.h"

TEST(RenderOptions, AFreshRecordDrawsEverythingAtFullDetail) {
  const RenderOptions options;
  EXPECT_EQ(options.worldRendering, 1);
  EXPECT_EQ(options.userInterface, 1);
  EXPECT_EQ(options.sky, 1);
  EXPECT_EQ(options.frameReplacement, 0);
  EXPECT_EQ(options.interfaceSuppression, 0);
  EXPECT_EQ(options.lodByVisualType, 1);
  EXPECT_EQ(options.detailCulling, 1);
  EXPECT_EQ(options.fullDetailCount, 0);
  for (s32 world = 0; world < kRenderWorldCount; ++world) EXPECT_TRUE(options.IsWorldVisible(world)) << world;
  for (s32 type = 0; type < kVisualTypeTuningCount; ++type) {
    EXPECT_EQ(options.cullingScale[type], 1.0f) << type;
    EXPECT_EQ(options.meshLOD[type], 1) << type;
  }
  for (f32 factor : options.scaleFactors) EXPECT_EQ(factor, 1.0f);
  EXPECT_EQ(options.oceanLevel, 10.0f);
  EXPECT_EQ(options.clearColor[0], 0.0f);
  EXPECT_EQ(options.clearColor[3], 1.0f);
  EXPECT_EQ(options.displayGammaOffset, 0.0f);
  EXPECT_EQ(options.name.Count(), 0u);
}

TEST(RenderOptions, SettersHoldScriptScalesAtTwoAndRefuseWhatTheyCannotHold) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the NaN row makes its own
    // NaN instead of using the local above.
    bool (*set)(RenderOptions&);
    bool accepted;
  } cases[] = {
      {"detail scale 5", [](RenderOptions& o) { return o.SetDetailCullingScale(5.0f); }, true},
      {"shadow scale NaN", [](RenderOptions& o) { return o.SetShadowScale(std::nanf("")); }, false},
      {"culling scale of type 14", [](RenderOptions& o) { return o.SetCullingScaleForType(14, 2.0f); }, false},
      {"culling scale of type -1", [](RenderOptions& o) { return o.SetCullingScaleForType(-1, 2.0f); }, false},
      {"LOD of type 14", [](RenderOptions& o) { return o.SetMeshLODForType(14, false); }, false},
      {"world 8", [](RenderOptions& o) { return o.SetWorldVisible(8, false); }, false},
  };
  for (const Case& c : cases) {
    // A new record for each row keeps an accepted value from reaching the next case.
    RenderOptions options;
    EXPECT_EQ(c.set(options), c.accepted) << c.what;
  }
  RenderOptions options;
  EXPECT_TRUE(options.SetDetailCullingScale(5.0f));
  // True means accepted, not stored unchanged: 5.0 is clamped and reads back as 2.0.
  EXPECT_EQ(options.DetailCullingScale(), 2.0f);
  EXPECT_TRUE(options.SetShadowScale(0.25f));
  EXPECT_EQ(options.ShadowScale(), 0.25f);
  EXPECT_FALSE(options.SetShadowScale(inf));
  EXPECT_FALSE(options.SetCullingScaleForType(3, nan));
  // A refused call leaves the old value: 0.25 survives the infinity, and type 3 keeps its default
  // 1.0 after the NaN.
  EXPECT_EQ(options.ShadowScale(), 0.25f);
  EXPECT_EQ(options.cullingScale[3], 1.0f);
  EXPECT_FALSE(options.IsWorldVisible(-1));
}

TEST(PostSettings, ClearForBlendKeepsTheBloomDeltasAndTheDepthControlStoresItsReciprocal) {
  PostSettings post;
  post.Exposure = 3.0f;
  // The texture handle must survive the clear, while the exposure set above must drop to zero.
  post.PostNoiseTexture = RsRef<Texture>(0x51);
  post.ClearForBlend();
  EXPECT_EQ(post.BloomRangeDelta.x, 0.95f);
  EXPECT_EQ(post.BloomRangeDelta.y, 10.0f);
  EXPECT_EQ(post.BloomStrengthDelta, 0.75f);
  EXPECT_EQ(post.Exposure, 0.0f);
  EXPECT_EQ(post.Contrast, 0.0f);
  EXPECT_EQ(post.PostNoiseTexture.Handle(), 0x51);

  post.SetPostDepthControl(0.0f);
  // The reciprocal of zero is held at 1e9, so the getter returns about 1e-9 and not 0. For 4.0 the
  // stored 0.25 inverts back exactly.
  EXPECT_EQ(post.postDepthControlInverse, 1e9f);
  EXPECT_FLOAT_EQ(post.GetPostDepthControl(), 1e-9f);
  post.SetPostDepthControl(4.0f);
  EXPECT_EQ(post.postDepthControlInverse, 0.25f);
  EXPECT_EQ(post.GetPostDepthControl(), 4.0f);
}
