// Shadow cascades: split distances, cascade projections and snapping,
// the fade constant, caster selection by keys and the depth bias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/math/bounds.h"
#include "core/math/frustum.h"
#include "core/math/mat4.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/scene_frame.h"
#include "tests/render/scene/test_camera.h"

namespace {

// Builds a 1280 x 720 view with the far plane at 1000. The eye is placed through the camera's
// offset, so no transform is needed.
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
  // Exactly 25 degrees already takes the wide set, so the narrow one is for angles below that. In
  // both sets a cascade starts where the one before it ends.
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
  // The middle split is the midpoint of the outer two: (15 + 0.1) / 2 = 7.55.
  EXPECT_FLOAT_EQ(inside.nearDist[1], (15.0f + 0.1f) / 2.0f);
  EXPECT_FLOAT_EQ(inside.farDist[2], 45.0f);
  EXPECT_EQ(inside.fade, 0.2f);
  // Outside: the distance to the box.
  const ShadowSplits outside = ChooseShadowSplits(false, 60.0f, vec3(0, 0, -25), vec3(0, 0, 1));
  // From z = -25 looking along +Z the box is 10 away, which puts its near face at z = -15.
  EXPECT_FLOAT_EQ(outside.nearDist[0], 10.0f);
}

TEST(ShadowCascades, WorldZeroNarrowViewCoversItsSplitsAndTheFullRange) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0.3f, -1.0f, 0.2f);
  const SceneView view = MakeView(20.0f, 0.5f);
  SetupShadowCascades(setup, view, true);
  ASSERT_TRUE(setup.ready);
  // The first three rows are the splits. The fourth is an extra cascade over the whole range, from
  // the first start to the last end, which the other tests reach as cascades[kShadowCascades].
  const f32 expected[4][2] = {{14, 26}, {26, 40}, {40, 60}, {14, 60}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(setup.cascades[i].start, expected[i][0]) << i;
    EXPECT_EQ(setup.cascades[i].end, expected[i][1]) << i;
  }
}

TEST(ShadowCascades, TheRangeFactorScalesEverySplitAndOneOrAnUnusableFactorKeepsThem) {
  // Zero, negative, NaN and infinite factors count as 1. A factor of 5 is taken as it is, so there
  // is no upper limit at or below that.
  struct Case {
    f32 factor;
    f32 scale;
  } cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {5.0f, 5.0f}, {0.0f, 1.0f}, {-1.0f, 1.0f},
               {std::nanf(""), 1.0f}, {INFINITY, 1.0f}};
  const SceneView view = MakeView(20.0f, 0.5f);
  ShadowSetup plain;
  plain.sunDirection = vec3(0.3f, -1.0f, 0.2f);
  SetupShadowCascades(plain, view, true);
  for (const Case& c : cases) {
    ShadowSetup setup;
    // The sun and the view are the same as in the plain setup, so the factor is the only thing
    // that can change the result.
    setup.sunDirection = plain.sunDirection;
    setup.rangeFactor = c.factor;
    SetupShadowCascades(setup, view, true);
    ASSERT_TRUE(setup.ready) << c.factor;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(setup.splits.nearDist[i], plain.splits.nearDist[i] * c.scale) << c.factor << " " << i;
      EXPECT_EQ(setup.splits.farDist[i], plain.splits.farDist[i] * c.scale) << c.factor << " " << i;
    }
    EXPECT_EQ(setup.cascades[kShadowCascades].end, plain.cascades[kShadowCascades].end * c.scale) << c.factor;
    // With a scale of 1 the matrix must match to the last bit too, so an unusable factor may not
    // leave a trace in the projection.
    if (c.scale == 1.0f)
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(setup.cascades[0].worldViewProjection.m[r][k], plain.cascades[0].worldViewProjection.m[r][k])
              << c.factor;
  }
}

TEST(ShadowCascades, WithoutWorldZeroTheFirstCascadeStartsAtTheNearPlane) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0, -1, 0.1f);
  SetupShadowCascades(setup, MakeView(60.0f, 0.5f), false);
  // The start is the larger of the near plane and 0.1: a near plane of 0.5 wins here, while 0.05
  // below is raised to 0.1. The second call reuses the setup and must replace the first result.
  EXPECT_EQ(setup.cascades[0].start, 0.5f);
  SetupShadowCascades(setup, MakeView(60.0f, 0.05f), false);
  EXPECT_FLOAT_EQ(setup.cascades[0].start, 0.1f);
}

TEST(ShadowCascades, AViewWithoutFieldOfViewSetsNothingUp) {
  ShadowSetup setup;
  // A default view has no lens to fit cascades to. The ready flag is how a caller learns that the
  // setup holds nothing to draw with.
  SetupShadowCascades(setup, SceneView(), true);
  EXPECT_FALSE(setup.ready);
}

TEST(ShadowCascades, StableCascadesPutTheCameraOnATexelCorner) {
  ShadowSetup setup;
  setup.sunDirection = vec3(0.4f, -1.0f, 0.3f);
  // The eye is put at an uneven position so that a whole texel cannot come about by chance.
  // Without snapping, shadow edges would shimmer as the camera moves.
  SetupShadowCascades(setup, MakeView(60.0f, 0.5f, vec3(3.3f, 1.7f, -8.9f)), true);
  for (u32 i = 0; i < kShadowCascades; ++i) {
    // The origin stands for the camera, since the cascade matrices take camera-relative positions.
    const vec4 p = mat4::TransformPoint(setup.cascades[i].viewProjection, vec3(0, 0, 0));
    // Clip space is 2 wide, so a factor of 512 counts in texels of a map 1024 across. A texel
    // corner is then a whole number, and the checks below measure the distance to the nearest one.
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
  // The last cascade runs from 25 to 70 and the fade takes 0.3 of it, 13.5. Then x = 1 / 13.5 and
  // y = 56.5 / 13.5 = 4.185185, so depth * x - y rises from 0 at 56.5 to 1 at 70.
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
  // Depths and sizes are fixed-point keys in which 16384 stands for 1. The record is filled in by
  // hand here, so only the selection is tested. Depths 48 to 53 lie inside cascade 2, which covers
  // 40 to 60.
  caster.nearDepth = s64(48.0f * 16384.0f);
  caster.farDepth = s64(53.0f * 16384.0f);
  caster.cascadeSize[0] = caster.cascadeSize[1] = caster.cascadeSize[2] = 16384;
  EXPECT_TRUE(ShadowCasterInCascade(caster, setup, 2));
  EXPECT_FALSE(ShadowCasterInCascade(caster, setup, 0)) << "50 is past cascade 0's range";
  // The limit in cascade 2 lies between these neighbouring keys: 80, about 0.0049 of the cascade,
  // is too small and 81 is drawn.
  caster.cascadeSize[2] = 80;
  EXPECT_FALSE(ShadowCasterInCascade(caster, setup, 2));
  caster.cascadeSize[2] = 81;
  EXPECT_TRUE(ShadowCasterInCascade(caster, setup, 2));
}

// A frame looking down +z from the origin with its cascades set up for a
// sun straight overhead, and a caster owned by a drawn, opaque snapshot.
struct CapsuleFrame {
  CapsuleFrame() {
    // The view comes first because the cascades are fitted to it, and the sun must also be set
    // before the setup call reads it.
    frame.cullingView = MakeView(60.0f, 0.1f);
    frame.shadows.sunDirection = vec3(0, -1, 0);
    SetupShadowCascades(frame.shadows, frame.cullingView, true);
    owner.flags = kSNAP_Constructed;
  }
  ShadowCasterRecord Caster(const vec3& centre, f32 radius, f32 length) {
    ShadowCasterRecord caster;
    caster.centre = centre;
    caster.radius = radius;
    caster.direction = vec3(0, -1, 0);
    caster.length = length;
    // The record points at this frame's own owner, so a test can change the owner's flags after
    // making the caster, and the caster must not be used once the frame is gone.
    caster.owner = &owner;
    return caster;
  }
  SceneFrame frame;
  StaticMeshSnapshot owner;
};

TEST(ShadowCascades, ACapsulesDepthsSortKeyAndSizesAreComputedFromItsEnds) {
  CapsuleFrame f;
  ASSERT_TRUE(f.frame.shadows.ready);
  const SceneView& view = f.frame.cullingView;
  // Ends 10 and 10 ahead (the sweep goes straight down), radius 1.5: near
  // 8.5, far 11.5 along the view.
  ShadowCasterRecord caster = f.Caster(view.position + view.forward * 10.0f, 1.5f, 4.0f);
  ASSERT_TRUE(GatherShadowCasterCapsule(caster, f.frame));
  // The distance is computed as a float and not written as 10 because the keys are compared
  // exactly. With 10 they are 8.5 x 16384 = 139264 and 11.5 x 16384 = 188416.
  const f32 d = vec3::Dot(caster.centre - view.position, view.forward);
  EXPECT_EQ(caster.nearDepth, s64((d - 1.5f) * 16384.0f));
  EXPECT_EQ(caster.farDepth, s64((d + 1.5f) * 16384.0f));
  // The depth is taken in the extra full-range cascade, so that casters of different cascades
  // share one scale and their sort keys can be compared.
  const f32 z = mat4::TransformPoint(f.frame.shadows.cascades[kShadowCascades].worldViewProjection, caster.centre).z;
  EXPECT_FLOAT_EQ(caster.viewDepth, z);
  // The depth is widened to f64 before the multiplication; in f32 the product could round to a
  // different integer.
  EXPECT_EQ(caster.sortKey, s64(f64(z) * 1000000.0));
  for (u32 k = 0; k < kShadowCascades; ++k) {
    // 3 is the diameter, twice the radius of 1.5. The length of 4 adds nothing to the size. The
    // clamp keeps the key between 0 and 16384.
    const f32 size = std::clamp(f.frame.shadows.cascades[k].texelScale * 3.0f, 0.0f, 1.0f);
    EXPECT_EQ(caster.cascadeSize[k], s64(size * 16384.0f)) << k;
  }
  ASSERT_EQ(f.frame.shadowCapsules.Count(), 1u);
  // The list holds the record's address and not a copy, so a record has to stay in place for as
  // long as the frame's list is read.
  EXPECT_EQ(f.frame.shadowCapsules[0], &caster);
  // A caster larger than a whole cascade is held to 1.
  ShadowCasterRecord huge = f.Caster(view.position + view.forward * 10.0f, 1000.0f, 0.0f);
  ASSERT_TRUE(GatherShadowCasterCapsule(huge, f.frame));
  EXPECT_EQ(huge.cascadeSize[0], 16384);
}

TEST(ShadowCascades, ACapsuleEndingBehindTheCameraGetsDepthsHeldAtZero) {
  CapsuleFrame f;
  // A shadow frustum that holds everything (every point lies 1 inside each
  // plane), so that only the depths are tested here.
  for (Plane& plane : f.frame.shadows.cascades[kShadowCascades].frustum.planes) {
    plane.normal = vec3(0, 0, 0);
    plane.d = -1.0f;
  }
  const SceneView& view = f.frame.cullingView;
  const vec3 eye = view.position;
  const vec3 ahead = view.forward;
  struct Case {
    const char* what;
    vec3 first;
    vec3 sweep;  // direction x length
    f32 radius;
    f32 nearDepth, farDepth;
  };
  // The sweep runs from the first end. Both behind: ends at -5 and -6 with radius 3 reach from -9
  // to -2, so both depths are 0. One behind: ends at 10 and -20 with radius 1 reach from -21 to
  // 11. The last one reaches from -12 to 2.
  const Case cases[] = {
      {"both ends behind", eye - ahead * 5.0f, -ahead * 1.0f, 3.0f, 0.0f, 0.0f},
      {"one end behind", eye + ahead * 10.0f, -ahead * 30.0f, 1.0f, 0.0f, 11.0f},
      {"just reaching in front", eye - ahead * 5.0f, vec3(0, 0, 0), 7.0f, 0.0f, 2.0f},
  };
  for (const Case& c : cases) {
    ShadowCasterRecord caster = f.Caster(c.first, c.radius, 1.0f);
    // The whole sweep is put in the direction and the length is 1, so the product of the two is
    // the sweep of the table.
    caster.direction = c.sweep;
    ASSERT_TRUE(GatherShadowCasterCapsule(caster, f.frame)) << c.what;
    EXPECT_EQ(caster.nearDepth, s64(c.nearDepth * 16384.0f)) << c.what;
    // The far depth goes through more rounding than a held zero, so it may be off by 2 steps of 1
    // / 16384.
    EXPECT_NEAR(f64(caster.farDepth), f64(c.farDepth * 16384.0f), 2.0) << c.what;
  }
}

TEST(ShadowCascades, OnlyDrawnOpaqueOwnersAreGatheredUnlessAlways) {
  struct Case {
    const char* what;
    u32 flags;
    bool always;
    bool gathered;
  };
  const Case cases[] = {
      {"constructed and opaque", kSNAP_Constructed, false, true},
      {"fading", kSNAP_Constructed | kSNAP_AlphaBelowOne, false, false},
      {"not constructed", 0, false, false},
      {"fading but always", kSNAP_Constructed | kSNAP_AlphaBelowOne, true, true},
  };
  for (const Case& c : cases) {
    // A new frame for each case, so that the capsule count starts at 0.
    CapsuleFrame f;
    f.owner.flags = c.flags;
    const SceneView& view = f.frame.cullingView;
    ShadowCasterRecord caster = f.Caster(view.position + view.forward * 10.0f, 1.0f, 2.0f);
    // The always flag overrides the fading check: the same flags are refused in the second case
    // and gathered in the fourth.
    caster.always = c.always ? 1 : 0;
    EXPECT_EQ(GatherShadowCasterCapsule(caster, f.frame), c.gathered) << c.what;
    EXPECT_EQ(f.frame.shadowCapsules.Count(), c.gathered ? 1u : 0u) << c.what;
  }
  // Outside the shadow frustum, or not a number: left out.
  CapsuleFrame f;
  const SceneView& view = f.frame.cullingView;
  ShadowCasterRecord far = f.Caster(view.position + vec3(5000.0f, 0, 0), 1.0f, 2.0f);
  EXPECT_FALSE(GatherShadowCasterCapsule(far, f.frame));
  // Comparisons with NaN are false, so a test that only asks whether the sphere lies outside a
  // plane would let this caster through.
  ShadowCasterRecord broken = f.Caster(view.position + view.forward * 10.0f, NAN, 2.0f);
  EXPECT_FALSE(GatherShadowCasterCapsule(broken, f.frame));
  EXPECT_EQ(f.frame.shadowCapsules.Count(), 0u);
}

TEST(ShadowCascades, DepthBiasByModeAndCascade) {
  ShadowSetup setup;
  EXPECT_EQ(ShadowBiasBase(setup), 0.26f);
  setup.qualityBias = false;
  EXPECT_EQ(ShadowBiasBase(setup), 0.22f);
  // Wide wins over the 0.22 set just above, as qualityBias is still false here.
  setup.wide = true;
  EXPECT_EQ(ShadowBiasBase(setup), 0.1f);
  EXPECT_FLOAT_EQ(ShadowDepthOffset(0, 0.26f, 2.0f), 0.13f);
  // Cascade 0 gets 0.26 / 2 = 0.13, and cascade 2 gets 2.25 times that, 0.2925.
  EXPECT_FLOAT_EQ(ShadowDepthOffset(2, 0.26f, 2.0f), 2.25f * 0.13f);
}

TEST(ShadowCascades, AFrameKeepsTheTuningItWasSetUpWith) {
  // The tuning is shared by the whole program, so the old values are kept and put back. That
  // happens before the first ASSERT, which would leave the test early and let the changed values
  // reach later tests.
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
  // The setup must carry its own copy of the tuning; reading the shared one here would give the
  // restored bias.
  EXPECT_EQ(ShadowBiasBase(setup), 0.5f);
  EXPECT_EQ(setup.tuning.fadeFraction, 0.25f);
  EXPECT_EQ(GetShadowTuning().bias, saved.bias);
}

TEST(Box3Clamp, EachCoordinateIsHeldIntoTheBox) {
  const Box3 box(vec3(-1, 0, 2), vec3(1, 3, 4));
  vec3 out;
  // The axes are independent: x is raised from -5 to -1, y stays at 1 because it is inside, and z
  // is lowered from 9 to 4.
  Box3::ClampPoint(out, vec3(-5, 1, 9), box);
  EXPECT_EQ(out.x, -1.0f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, 4.0f);
}

}  // namespace
