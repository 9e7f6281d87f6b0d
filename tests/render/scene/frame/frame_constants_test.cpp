// The frame-wide post, fog and FXAA values and the environment blend
// coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/random/random.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/environment/weather.h"
#include "render/scene/frame/frame_constants.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/device/device_fixture.h"

namespace {

TEST(FrameConstants, NeutralColourSettingsGiveTheIdentityAndTheFullRange) {
  PostSettings post;
  post.SetDefaults();
  // Neutral is 0 for saturation and brightness but 1 for contrast. A contrast of 0 would pull all
  // colours to mid grey instead of leaving them alone.
  post.Saturation = 0;
  post.Contrast = 1;
  post.Brightness = 0;
  const PostConstants c = ComputePostConstants(post, 1.0f, 0.0f, false, 1.0f);
  const mat4 identity = mat4::Identity();
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.colorControls.m[r][k], identity.m[r][k], 1e-5f) << r << "," << k;
  EXPECT_EQ(c.colorControlsRange[0], 0.0f);
  EXPECT_EQ(c.colorControlsRange[1], 1.0f);
}

TEST(FrameConstants, ContrastAndBrightnessMoveAboutMidGrey) {
  // The arguments are saturation, contrast and brightness. With saturation neutral each channel
  // becomes (c - 0.5) × 2 + 0.5 + 0.1.
  const mat4 m = ComputeColorControls(0.0f, 2.0f, 0.1f);
  // Row vectors: grey 0.5 stays 0.5 under contrast, then brightness adds.
  const vec4 grey = mat4::TransformPoint(m, vec3(0.5f, 0.5f, 0.5f));
  EXPECT_NEAR(grey.x, 0.6f, 1e-5f);
  // White gives 0.5 × 2 + 0.5 + 0.1 = 1.6, so the matrix does not clamp its result to 1.
  const vec4 white = mat4::TransformPoint(m, vec3(1.0f, 1.0f, 1.0f));
  EXPECT_NEAR(white.x, 1.6f, 1e-5f);
}

TEST(FrameConstants, PostScaleWhitePointAndGamma) {
  PostSettings post;
  post.SetDefaults();
  // A white point of zero is raised to 1e-5, which keeps the quotient below finite: 2 × 0.7 / 1e-5
  // = 140000.
  post.WhitePoint = 0.0f;
  post.Exposure = 2.0f;
  const PostConstants c = ComputePostConstants(post, 0.35f, 0.0f, false, 1.0f);
  EXPECT_FLOAT_EQ(c.a, 0.5f);
  EXPECT_FLOAT_EQ(c.k, 0.7f);
  EXPECT_EQ(c.whitePoint, 1e-5f);
  EXPECT_FLOAT_EQ(c.expOverWhitePoint, 2.0f * 0.7f / 1e-5f);
  // The last argument is not the divisor itself: 1 gives an exponent of 1/1.1 and 2 gives 1/1.6.
  EXPECT_FLOAT_EQ(c.outputGamma, 1.0f / 1.1f);
  EXPECT_FLOAT_EQ(ComputePostConstants(post, 1.0f, 0.0f, false, 2.0f).outputGamma, 1.0f / 1.6f);
}

TEST(FrameConstants, TheFadeCurveDependsOnTheFadeDirection) {
  PostSettings post;
  post.SetDefaults();
  // The same progress of 0.25 gives 0.5 in one direction and about 0.165 in the other, so the flag
  // picks the curve and not just its sign.
  EXPECT_FLOAT_EQ(ComputePostConstants(post, 1.0f, 0.25f, true, 1.0f).f, 0.5f);
  EXPECT_FLOAT_EQ(ComputePostConstants(post, 1.0f, 0.25f, false, 1.0f).f, std::pow(0.25f, 1.3f));
  EXPECT_EQ(ComputePostConstants(post, 1.0f, 1.0f, false, 1.0f).colorScale.x, 0.0f) << "black at full fade";
}

TEST(FrameConstants, FxaaValuesForTheTargetSize) {
  const FxaaConstants f = ComputeFxaaConstants(1280.0f, 720.0f);
  // Offsets are fractions of the target, x over the width and y over the height. The signs matter
  // as much as the sizes, since the components of one vector point to opposite sides of the pixel.
  EXPECT_FLOAT_EQ(f.rcpFrameOpt[0], -0.5f / 1280.0f);
  EXPECT_FLOAT_EQ(f.rcpFrameOpt[3], 0.5f / 720.0f);
  EXPECT_FLOAT_EQ(f.rcpFrameOpt2[1], -2.0f / 720.0f);
  EXPECT_FLOAT_EQ(f.rcpFrame360Opt2[0], 8.0f / 1280.0f);
  EXPECT_FLOAT_EQ(f.rcpFrame360Opt2[3], -4.0f / 720.0f);
  EXPECT_EQ(f.qualitySubpix, 0.75f);
  EXPECT_EQ(f.qualityEdgeThreshold, 0.166f);
  EXPECT_EQ(f.qualityEdgeThresholdMin, 0.0833f);
  EXPECT_EQ(f.consoleEdgeSharpness, 8.0f);
  EXPECT_EQ(f.consoleEdgeThreshold, 0.125f);
  EXPECT_EQ(f.consoleEdgeThresholdMin, 0.05f);
}

TEST(FrameConstants, RangesAndTilingAvoidDividingByNothing) {
  struct Case {
    f32 start, end, reciprocal;
  };
  // A proper range gives 1 / (end - start). An empty one and a reversed one both give 0, so a
  // product with the reciprocal stays finite and never changes sign. Start and end themselves pass
  // through unchanged.
  const Case cases[] = {{500, 1000, 1.0f / 500.0f}, {500, 500, 0.0f}, {600, 500, 0.0f}};
  for (const Case& c : cases) {
    const vec4 range = ComputeRangeConstant(c.start, c.end, 0.25f);
    EXPECT_EQ(range.x, c.start);
    EXPECT_EQ(range.y, c.end);
    EXPECT_FLOAT_EQ(range.z, c.reciprocal);
    EXPECT_EQ(range.w, 0.25f);
  }
  EXPECT_EQ(ComputeCloudTiling(0.0f), 1e9f);
  // The plain reciprocal of 1e-8 would be 1e8. Getting 1e9 shows that inputs close to zero take a
  // fixed value and are not merely capped.
  EXPECT_EQ(ComputeCloudTiling(1e-8f), 1e9f);
  EXPECT_FLOAT_EQ(ComputeCloudTiling(4.0f), 0.25f);
}

TEST(FrameConstants, LightCoefficientsBlendWithTheDefaultBlockForMissingOnes) {
  // Only the weights are set, so both slots lack a texture and fall back to the default block,
  // which has 1 first and 0 after it: 0.25 × 1 + 0.75 × 1 = 1.
  TextureBlendGroup group;
  group.weights[0] = 0.25f;
  group.weights[1] = 0.75f;
  f32 out[8];
  BlendLightCoefficients(group, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f) << "two default blocks weighted to 1";
  for (int i = 1; i < 8; ++i) EXPECT_EQ(out[i], 0.0f);
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need a device get a
// suite name of their own.
class FrameConstantsDevice : public DeviceTest {};

TEST_F(FrameConstantsDevice, APreviousEnvironmentMapIsKeptOnlyWhileItsTextureIsResident) {
  ASSERT_NE(Make(64, 64), nullptr);
  RegisterTextureType();
  // The table is held by pointer so that the test can destroy it halfway and make the texture's
  // row disappear.
  auto table = std::make_unique<Rs_InstanceMgr>();
  // The test keeps ownership of the image and deletes it at the end, after the frame that refers
  // to it has gone out of scope.
  Texture* image = new Texture();
  const u32 row = table->AddExternalInstance(RsTypeOf<Texture>::Descriptor(), image);
  RenderContext* context = GraphicsManager::Get()->CreateRenderContext();
  const Texture* black = GraphicsManager::Get()->GetDefaultTexture(kDEFTEX_Black);
  {
    SceneFrame frame;
    TextureBlendGroup& environment = frame.lighting.EnvironmentMap;
    environment.textures[0] = RsRef<Texture>::FromRow(row);
    environment.weights[0] = 1.0f;
    // One loaded texture at full weight is handed back as it is, with no blended copy made.
    EXPECT_EQ(BlendEnvironmentMaps(*context, frame, nullptr, nullptr).texture, image);
    // A group waiting for a texture that has not loaded keeps the last map.
    environment.weights[0] = 0.5f;
    // The second slot now has weight but no texture, which makes the group not ready.
    environment.weights[1] = 0.5f;
    const EnvironmentBlendResult waiting = BlendEnvironmentMaps(*context, frame, nullptr, nullptr);
    EXPECT_FALSE(waiting.ready);
    EXPECT_EQ(waiting.texture, image);
    // Once the texture has gone it is not bound again.
    table.reset();
    EXPECT_EQ(BlendEnvironmentMaps(*context, frame, nullptr, nullptr).texture, black);
    EXPECT_EQ(context->defaultEnvironmentMap, black);
  }
  delete image;
}

TEST_F(FrameConstantsDevice, ThePostNoiseLeavesTheLockstepGeneratorAlone) {
  ASSERT_NE(Make(64, 64), nullptr);
  RenderContext* context = GraphicsManager::Get()->CreateRenderContext();
  SceneFrame frame;
  // This must be a copy. GlobalRandom returns the live generator, and a reference would compare it
  // with itself.
  const Random before = GlobalRandom(0);
  SetPostConstants(*context, frame, FrameConstantInputs());
  SetPostConstants(*context, frame, FrameConstantInputs());
  const Random& after = GlobalRandom(0);
  EXPECT_EQ(after.GetIndex(), before.GetIndex());
  // The index alone could match although the state words had been rewritten, so both are compared.
  EXPECT_EQ(std::memcmp(after.GetState(), before.GetState(), sizeof(u32) * Random::kStateSize), 0);
}

}  // namespace
