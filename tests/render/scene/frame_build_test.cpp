// The frame build: the environment overrides and their weighted blend, the
// quality gating, the far plane, the occluders and the camera-less build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "object/curves/attribute_modifier.h"
#include "render/environment/weather.h"
#include "render/scene/frame/occluder_selection.h"
#include "render/scene/quality_options.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/test_camera.h"

namespace {

// A modifier adding `value` to a float attribute, weighted.
std::unique_ptr<FloatAttributeModifier> Adding(const char* attribute, f32 value) {
  auto modifier = std::make_unique<FloatAttributeModifier>();
  // The attribute is given by name only and looked up when the override is added, so a misspelt
  // name shows up as a modifier that binds to nothing.
  modifier->AttributeName = Name::Intern(attribute);
  modifier->ModifierMode = kAMM_Add;
  modifier->Value = value;
  return modifier;
}

// The far plane test builds its expected projection from the same 640 by 480, 0.5 and 60 degrees,
// so the two have to change together.
SceneViewCamera TestCamera(f32 farPlane = 500.0f) { return PerspectiveTestCamera(640, 480, 0.5f, farPlane, 60.0f); }

// The scene graph is given a plain function to ask, which cannot carry state of its own, so the
// answer lives in a global. SetUp clears it because a test may leave it set.
bool g_cameraOverride = false;
bool CameraOverrideActive() { return g_cameraOverride; }

// Gives each test a new scene graph and keeps the modifiers and their lists as members. TearDown
// runs before members are destroyed, so everything handed to the graph outlives it.
class FrameBuildTest : public ::testing::Test {
protected:
  void SetUp() override {
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
    g_cameraOverride = false;
    scene->SetCameraOverrideQuery(&CameraOverrideActive);
  }
  void TearDown() override { DestroySceneGraph(); }
  // Builds a frame with the test camera; the frame.
  SceneFrame& Build(const SceneViewCamera* camera) {
    // The order matters: preparing comes before the build frame is fetched, and the reset before
    // it is filled. The result refers to the graph's own frame, so read or copy its values before
    // building again.
    scene->PrepareBuildFrame();
    scene->GetBuildFrame()->Reset();
    scene->BuildFrame(camera);
    return *scene->GetBuildFrame();
  }
  // One list of one modifier.
  Array<AttributeModifier*>& List(const char* attribute, f32 value) {
    // Modifiers and arrays are allocated one by one, so the returned reference stays valid when
    // later calls grow the vectors. Some tests call this three times within one argument list.
    modifiers.push_back(Adding(attribute, value));
    lists.push_back(std::make_unique<Array<AttributeModifier*>>());
    lists.back()->PushBack(modifiers.back().get());
    return *lists.back();
  }

  SceneGraph* scene = nullptr;
  std::vector<std::unique_ptr<FloatAttributeModifier>> modifiers;
  std::vector<std::unique_ptr<Array<AttributeModifier*>>> lists;
};

// The weight counts twice: it scales the modifier and then sets the override's share in the blend.
// The newer override takes a share of 0.7 and gives 0.7 x 0.7 = 0.49. The older one also asks for
// 0.7 but only 0.3 is left, so it gives 0.7 x 0.3 = 0.21 on top of the default brightness of 1.
TEST_F(FrameBuildTest, NewerOverridesTakeTheirWeightFirstAndOlderOnesWhatIsLeft) {
  PoolHandle older, newer;
  scene->AddEnvironmentOverride(nullptr, nullptr, &List("FogBrightness", 1.0f), older, 0.7f, false);
  scene->AddEnvironmentOverride(nullptr, nullptr, &List("FogDensity", 1.0f), newer, 0.7f, false);
  const SceneViewCamera camera = TestCamera();
  SceneFrame& frame = Build(&camera);
  EXPECT_NEAR(frame.lighting.Fog.FogDensity, 0.49f, 1e-6f) << "0.7 x 0.7";
  EXPECT_NEAR(frame.lighting.Fog.FogBrightness, 1.0f + 0.21f, 1e-6f) << "0.7 x 0.3";
  EXPECT_EQ(scene->GetLightingEnvironment().Fog.FogDensity, 0.0f) << "only the frame's copy changes";
}

TEST_F(FrameBuildTest, UnderACameraOverrideOnlyExemptOverridesApplyPostButAllApplyFogAndPerf) {
  PoolHandle plain, exempt;
  // The three lists go in as performance, post and fog. The weights 0.25 and 0.5 add up to less
  // than 1, so neither override is cut short and each contributes its weight squared.
  scene->AddEnvironmentOverride(&List("ShaderLODScale", 1.0f), &List("Exposure", 1.0f), &List("FogDensity", 1.0f),
                                plain, 0.25f, false);
  scene->AddEnvironmentOverride(nullptr, &List("Saturation", 1.0f), nullptr, exempt, 0.5f, true);
  const SceneViewCamera camera = TestCamera();
  struct Case {
    bool cameraOverride;
    // With the camera override on, exposure falls back to its default of 1 because the plain
    // override is skipped for post values. Saturation stays at 0.5 x 0.5 = 0.25, since its
    // override was added as exempt.
    f32 exposure, saturation;
  } cases[] = {{false, 1.0f + 0.25f * 0.25f, 0.25f}, {true, 1.0f, 0.25f}};
  for (const Case& c : cases) {
    g_cameraOverride = c.cameraOverride;
    SceneFrame& frame = Build(&camera);
    EXPECT_NEAR(frame.lighting.Post.Exposure, c.exposure, 1e-6f) << c.cameraOverride;
    EXPECT_NEAR(frame.lighting.Post.Saturation, c.saturation, 1e-6f) << c.cameraOverride;
    EXPECT_NEAR(frame.lighting.Fog.FogDensity, 0.25f * 0.25f, 1e-6f) << c.cameraOverride;
    EXPECT_NEAR(frame.lighting.Perf.ShaderLODScale, 1.0f + 0.25f * 0.25f, 1e-6f) << c.cameraOverride;
  }
}

TEST_F(FrameBuildTest, EmptyListsCreateNothingAndStaleHandlesRemoveNothing) {
  PoolHandle handle;
  Array<AttributeModifier*> empty;
  // With two empty lists and one null there is nothing to apply, so no override is made.
  scene->AddEnvironmentOverride(&empty, &empty, nullptr, handle, 1.0f, false);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
  EXPECT_EQ(handle.pool, nullptr) << "the handle is not touched";

  scene->AddEnvironmentOverride(nullptr, nullptr, &List("FogDensity", 1.0f), handle, 1.0f, false);
  // Kept from before the second add, which replaces the override and so makes this copy stale.
  const PoolHandle first = handle;
  // Adding again through the same handle replaces the override.
  scene->AddEnvironmentOverride(nullptr, nullptr, &List("FogDensity", 2.0f), handle, 1.0f, false);
  ASSERT_EQ(scene->GetEnvironmentOverrides().Count(), 1u);
  PoolHandle stale = first;
  scene->RemoveEnvironmentOverride(stale);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 1u) << "a stale handle removes nothing";
  scene->RemoveEnvironmentOverride(handle);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
}

TEST_F(FrameBuildTest, ModifiersThatCannotBindChangeNothing) {
  PoolHandle handle;
  scene->AddEnvironmentOverride(nullptr, nullptr, &List("NoSuchFogValue", 5.0f), handle, 1.0f, false);
  ASSERT_EQ(scene->GetEnvironmentOverrides().Count(), 1u);
  // The override itself exists, since its list was not empty, but the modifier with the unknown
  // name was left out of the bound ones.
  EXPECT_EQ(scene->GetEnvironmentOverrides()[0]->fog.Count(), 0u);
  const SceneViewCamera camera = TestCamera();
  SceneFrame& frame = Build(&camera);
  EXPECT_EQ(frame.lighting.Fog.FogDensity, 0.0f);
}

// The render view takes the nearer of the camera's far plane and FarZPlane, while the culling view
// keeps the camera's: 800 leaves 500 in place, 200 shortens it.
TEST_F(FrameBuildTest, TheFarZPlaneShortensOnlyTheRenderViewAndOnlyWhenNearer) {
  const SceneViewCamera camera = TestCamera(500.0f);
  struct Case {
    f32 farZ, renderFar;
  } cases[] = {{1e9f, 500.0f}, {800.0f, 500.0f}, {200.0f, 200.0f}};
  for (const Case& c : cases) {
    scene->GetLightingEnvironment().Perf.FarZPlane = c.farZ;
    SceneFrame& frame = Build(&camera);
    EXPECT_EQ(frame.renderView.farPlane, c.renderFar) << c.farZ;
    EXPECT_EQ(frame.cullingView.farPlane, 500.0f) << c.farZ;
    // These two matrix entries hold the depth terms that depend on the far plane, so they show
    // that the projection was rebuilt and not just the number changed.
    const mat4 expected = mat4::Perspective(60.0f, 640.0f / 480.0f, 0.5f, c.renderFar);
    EXPECT_FLOAT_EQ(frame.renderView.projection.m[2][2], expected.m[2][2]) << c.farZ;
    EXPECT_FLOAT_EQ(frame.renderView.projection.m[3][2], expected.m[3][2]) << c.farZ;
  }
}

TEST_F(FrameBuildTest, WithoutACameraTheWorldIsOffAndTheBuildEndsAfterTheCopy) {
  const u32 serial = scene->GetFrameSerial();
  SceneFrame& frame = Build(nullptr);
  EXPECT_EQ(frame.options.worldRendering, 0);
  // A build without a camera does not use up a serial; the next one with a camera gets the
  // following number.
  EXPECT_EQ(scene->GetFrameSerial(), serial);
  const SceneViewCamera camera = TestCamera();
  EXPECT_EQ(Build(&camera).serial, serial + 1);
  // With no simulation world to supply a time step, the frame time is one thirtieth of a second.
  EXPECT_NEAR(Build(&camera).frameTime, 0.033333335f, 1e-9f) << "no simulation world";
}

TEST_F(FrameBuildTest, TheFrameStartsWithTheDefaultEnvironmentRecords) {
  const SceneViewCamera camera = TestCamera();
  SceneFrame& frame = Build(&camera);
  const FogSettings& fog = frame.lighting.Fog;
  EXPECT_EQ(fog.FogColor, vec3(1, 1, 1));
  EXPECT_EQ(fog.FogRange.min, 500.0f);
  EXPECT_EQ(fog.FogRange.max, 1000.0f);
  EXPECT_EQ(fog.FogHeightFade.min, 500.0f);
  EXPECT_EQ(fog.FogHeightFade.max, 600.0f);
  EXPECT_EQ(frame.lighting.Perf.FarZPlane, 1e9f);
  // The first five values are the ones a camera's depth of field may replace; the table needs at
  // least kShadingConstantCount entries.
  const f32 shading[] = {2.5f, 450, 8, 0.5f, 1.5f, 2.2f, 2.2f, 13, 1.001f, 0.004f, 0.005f};
  for (u32 i = 0; i < kShadingConstantCount; ++i) EXPECT_EQ(frame.shadingConstants[i], shading[i]) << i;
}

// Switching the world off clears particles, ocean, second view occluders, switch4 and sky but
// leaves bloom and fog density. Reduced quality clears all the listed ones except sky. Level 50
// clears only particles, while 49 and 101 clear nothing, so the level acts within a band and not
// as a plain minimum.
TEST(QualityOptionsGating, TheWorldReducedQualityAndLevelSwitchesClearTheFramesCopy) {
  struct Case {
    const char* what;
    u8 world, reduced;
    s32 level;
    u8 particles, ocean, bloom, fogDensity, secondView, fifth, sky;
  } cases[] = {
      {"defaults", 1, 0, 0, 1, 1, 1, 1, 1, 1, 1},       {"world off", 0, 0, 0, 0, 0, 1, 1, 0, 0, 0},
      {"reduced", 1, 1, 0, 0, 0, 0, 0, 0, 0, 1},        {"level 50", 1, 0, 50, 0, 1, 1, 1, 1, 1, 1},
      {"level 49", 1, 0, 49, 1, 1, 1, 1, 1, 1, 1},      {"level 101", 1, 0, 101, 1, 1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    // New for each row, because the gating writes its results into the same two objects.
    QualityOptions quality;
    RenderOptions options;
    options.worldRendering = c.world;
    quality.reducedQuality = c.reduced;
    quality.qualityLevel = c.level;
    GateFrameQualityOptions(quality, options, false);
    EXPECT_EQ(quality.particleRenderRequests, c.particles) << c.what;
    EXPECT_EQ(quality.ocean, c.ocean) << c.what;
    EXPECT_EQ(quality.bloom, c.bloom) << c.what;
    EXPECT_EQ(quality.fogDensity, c.fogDensity) << c.what;
    EXPECT_EQ(quality.secondViewOccluders, c.secondView) << c.what;
    EXPECT_EQ(options.switch4, c.fifth) << c.what;
    EXPECT_EQ(options.sky, c.sky) << c.what;
  }
  QualityOptions quality;
  RenderOptions options;
  // The last argument alone clears switch15; both option sets hold their defaults here.
  GateFrameQualityOptions(quality, options, true);
  EXPECT_EQ(options.switch15, 0) << "terrain levels frozen";
}

OrientedBox3 BoxAt(f32 x) {
  OrientedBox3 box;
  box.transform = mat4::Identity();
  // The translation sits in the fourth row of the matrix; other tests move the box in y and z
  // through the same row.
  box.transform.m[3][0] = x;
  box.halfExtents = vec3(1, 1, 1);
  return box;
}

// The scores run from 0.10 to 0.21 and fill all twelve places. An offer of 0.09 is refused, and
// one of 0.5 pushes out id 0, which held the lowest score.
TEST(OccluderSelection, TwelveAreKeptByScoreAndWeakOrBrokenOnesAreDropped) {
  OccluderCandidates candidates;
  for (u32 i = 0; i < 12; ++i) EXPECT_TRUE(candidates.Offer(BoxAt(f32(i)), i, 0.1f + 0.01f * f32(i)));
  EXPECT_FALSE(candidates.Offer(BoxAt(20), 20, 0.09f)) << "below every kept one";
  EXPECT_TRUE(candidates.Offer(BoxAt(21), 21, 0.5f)) << "replaces the lowest";
  EXPECT_EQ(candidates.Count(), 12u);
  bool lowestGone = true, newKept = false;
  // Searches by id, so the test does not depend on the place a replaced candidate is stored in.
  for (u32 i = 0; i < candidates.Count(); ++i) {
    lowestGone = lowestGone && candidates[i].id != 0;
    newKept = newKept || candidates[i].id == 21;
  }
  EXPECT_TRUE(lowestGone);
  EXPECT_TRUE(newKept);
  OccluderCandidates few;
  // This set is empty, so a refusal comes from the score or the box and not from lack of room.
  EXPECT_FALSE(few.Offer(BoxAt(0), 1, 0.049f));
  // Every ordered comparison with NaN is false, so a check that only asks whether the score is too
  // low would let it in.
  EXPECT_FALSE(few.Offer(BoxAt(0), 2, std::nanf("")));
  OrientedBox3 broken = BoxAt(0);
  broken.transform.m[3][1] = INFINITY;
  EXPECT_FALSE(few.Offer(broken, 3, 0.5f));
  EXPECT_EQ(few.Count(), 0u);
}

TEST(OccluderSelection, CoverageIsTheScreenDiagonalShareOfTheBoxBounds) {
  // A box filling the screen and more covers 1; one far away little.
  const mat4 clip = mat4::Perspective(90.0f, 1.0f, 0.5f, 1000.0f);
  OrientedBox3 huge = BoxAt(0);
  huge.transform.m[3][2] = -10.0f;
  // The near face, 9 units away, projects to about 11 times the half screen, so the bounds must be
  // clamped to the screen to give exactly 1.
  huge.halfExtents = vec3(100, 100, 1);
  EXPECT_FLOAT_EQ(OccluderScreenCoverage(huge, clip), 1.0f);
  OrientedBox3 small = BoxAt(0);
  small.transform.m[3][2] = -100.0f;
  // At 90 degrees the half screen at depth 100 is 100 units, so the box spans -0.01 to 0.01 and is
  // 0.02 wide and high. The near face is at 99, and the tolerance absorbs that difference.
  EXPECT_NEAR(OccluderScreenCoverage(small, clip), std::sqrt(0.02f * 0.02f * 2.0f) * kCoverageScale, 1e-3f);
}

TEST(OccluderSelection, TheFogOccluderSitsWhereTheFogReachesOne256th) {
  FogSettings fog;
  fog.FogDensity = 0.1f;
  fog.FogRange = {500.0f, 1000.0f};
  fog.FogHeightFade = {50.0f, 600.0f};
  // The view through the fog falls to 1/256 after ln(256) / 0.1 = 55.45 units, counted from the
  // start of the fog range at 500.
  EXPECT_NEAR(FogOccluderDistance(fog), 555.451775f, 1e-3f);
  SceneView view;
  view.position = vec3(0, 50, 0);
  view.forward = vec3(0, 0, -1);
  view.farPlane = 900.0f;
  view.unitWidth = 1.0f;
  OrientedBox3 box;
  ASSERT_TRUE(FogOccluderBox(fog, view, 900.0f, box));
  // The box's near face lies at the fog distance (camera at the fade start).
  EXPECT_NEAR(-box.transform.m[3][2] - box.halfExtents.z, 555.451775f, 1e-2f);
  EXPECT_NEAR(box.transform.m[3][1], -50.0f, 1e-4f);
  EXPECT_FALSE(FogOccluderBox(fog, view, 500.0f, box)) << "the view ends before the fog is thick";
  // The same sum would give about 611, still inside the 900 of the view, so this refusal comes
  // from the density alone.
  fog.FogDensity = 0.05f;
  EXPECT_FALSE(FogOccluderBox(fog, view, 900.0f, box)) << "too thin";
}

}  // namespace

namespace {

TEST_F(FrameBuildTest, TheCamerasDepthOfFieldReplacesTheFramesOnlyWithItsSwitchOn) {
  SceneViewCamera camera = TestCamera();
  const f32 lens[5] = {1, 2, 3, 4, 5};
  std::copy(lens, lens + 5, camera.depthOfField);
  EXPECT_EQ(Build(&camera).shadingConstants[0], 2.5f) << "off by default";
  // Set on the scene graph's options, so it stays on for the builds that follow.
  scene->GetQualityOptions().cameraDepthOfField = 1;
  SceneFrame& frame = Build(&camera);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(frame.shadingConstants[i], lens[i]) << i;
  EXPECT_EQ(frame.shadingConstants[5], 2.2f);
  // The switch is still on here; the default returns because reduced quality overrules it in the
  // gating.
  scene->GetQualityOptions().reducedQuality = 1;
  EXPECT_EQ(Build(&camera).shadingConstants[0], 2.5f) << "gated by reduced quality";
}

}  // namespace
