#include "render/scene/lights/volume_tests.h"

#include <gtest/gtest.h>

namespace {

// A shadow volume holding the box from lo to hi: six planes whose inner
// side is positive (n·p + d ≥ 0 inside), three that keep everything.
Occluder ShadowVolumeBetween(const vec3& lo, const vec3& hi) {
  Occluder v;
  const vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const f32 ds[6] = {-lo.x, hi.x, -lo.y, hi.y, -lo.z, hi.z};
  for (int i = 0; i < 6; ++i) {
    v.planes[i].normal = normals[i];
    v.planes[i].d = ds[i];
  }
  for (int i = 6; i < kOccluderPlaneCount; ++i) {
    v.planes[i].normal = {0, 0, 0};
    v.planes[i].d = 0.0f;
  }
  return v;
}

}  // namespace

TEST(VolumeTests, VisibilityVolumesNeedAStrictOverlap) {
  const Box3 volumes[4] = {Box3({0, 0, 0}, {10, 10, 10}), Box3({0, 0, 0}, {10, 10, 10}),
                           Box3({0, 0, 0}, {10, 10, 10}), Box3({0, 0, 0}, {10, 10, 10})};
  struct Case {
    Box3 box;
    bool in;
  };
  const Case cases[] = {
      {Box3({5, 5, 5}, {6, 6, 6}), true},
      {Box3({-5, -5, -5}, {0.5f, 0.5f, 0.5f}), true},
      {Box3({10, 0, 0}, {12, 5, 5}), false},  // shares the face x = 10
      {Box3({-2, 0, 0}, {0, 5, 5}), false},   // shares the face x = 0
      {Box3({20, 20, 20}, {21, 21, 21}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(BoxInVisibilityVolumes(volumes, 4, c.box), c.in) << c.box.min.x;
  // No volumes: everything is visible.
  EXPECT_TRUE(BoxInVisibilityVolumes(nullptr, 0, Box3({1e6f, 0, 0}, {1e6f, 1, 1})));
}

TEST(VolumeTests, ShadowVolumesAreTouchedFromTheInnerSideOfAllNinePlanes) {
  const Occluder volumes[2] = {ShadowVolumeBetween({100, 100, 100}, {101, 101, 101}), ShadowVolumeBetween({0, 0, 0}, {10, 10, 10})};
  struct Case {
    Box3 box;
    bool touches;
  };
  const Case cases[] = {
      {Box3({2, 2, 2}, {3, 3, 3}), true},
      {Box3({-5, -5, -5}, {0, 0, 0}), true},  // touching a corner counts
      {Box3({-5, 2, 2}, {-0.1f, 3, 3}), false},
      {Box3({11, 2, 2}, {12, 3, 3}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(BoxInAnyVolume(volumes, 2, c.box), c.touches) << c.box.min.x;
  EXPECT_TRUE(SphereInAnyVolume(volumes, 2, {-1, 5, 5}, 1.0f));
  EXPECT_FALSE(SphereInAnyVolume(volumes, 2, {-1.5f, 5, 5}, 1.0f));
  EXPECT_TRUE(SphereInAnyVolume(volumes, 2, {100.5f, 100.5f, 100.5f}, 0.1f));
  EXPECT_FALSE(BoxInAnyVolume(volumes, 0, Box3({2, 2, 2}, {3, 3, 3})));
  // A ninth plane that cuts everything away leaves nothing touched.
  Occluder closed = volumes[1];
  closed.planes[8].normal = {0, 1, 0};
  closed.planes[8].d = -50.0f;
  EXPECT_FALSE(BoxInAnyVolume(&closed, 1, Box3({2, 2, 2}, {3, 3, 3})));
  EXPECT_FALSE(SphereInAnyVolume(&closed, 1, {5, 5, 5}, 1.0f));
}
