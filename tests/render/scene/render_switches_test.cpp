// The render switch block's layout and defaults, foliage instances, and the
// near-point and occluder tests the scene shares.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "core/math/occluder.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/quality_options.h"
#include "render/scene/scene_frame.h"
#include "tests/render/scene/scene_resources.h"

namespace {

// Every byte of the block after construction, in order: the 72 switches
// and the values between them.
struct SwitchRun {
  // Byte offset of the run's first switch; character i of the run is checked against the byte at
  // offset + i.
  size_t offset;
  const char* bytes;  // one character per switch
};

// Builds a volume whose inside is the negative side of each plane, where dot(normal, point) + d is
// below zero.
Occluder SlabHiding(f32 xMin, f32 xMax) {
  // Everything with xMin < x < xMax, |y| < 10 and |z| < 10 lies inside.
  Occluder volume;
  const vec3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  // Each limit is a distance along its outward normal, hence -xMin for the plane facing -x. With
  // xMin 0 and xMax 5, a point at x = 2 gives -2 + 0 = -2 and 2 - 5 = -3, both inside.
  const f32 limits[6] = {-xMin, xMax, 10, 10, 10, 10};
  for (u32 i = 0; i < u32(kOccluderPlaneCount); ++i) {
    volume.planes[i].normal = i < 6 ? normals[i] : vec3(0, 0, 0);
    // Planes past the sixth have a zero normal, so their result is d for any point. The hugely
    // negative d puts every point inside, and these planes never decide the outcome.
    volume.planes[i].d = i < 6 ? -limits[i] : -3.4028235e38f;
  }
  return volume;
}

}  // namespace

TEST(RenderSwitches, TheBlockHoldsTheSwitchesAndValuesInOrderWithTheirDefaults) {
  const QualityOptions block;
  const u8* bytes = reinterpret_cast<const u8*>(&block);
  // The gaps between runs hold the wider values, which are checked by name further down. The run
  // lengths 27, 5, 4, 3, 21, 11 and 1 add up to the 72 switches.
  const SwitchRun runs[] = {
      {0, "111111101001100010010000000"},
      {32, "11101"},
      {44, "0000"},
      {60, "101"},
      {68, "111100011100000010101"},
      {116, "11011010000"},
      {140, "0"},
  };
  u32 switches = 0;
  for (const SwitchRun& run : runs)
    for (size_t i = 0; run.bytes[i] != 0; ++i, ++switches)
      EXPECT_EQ(bytes[run.offset + i], run.bytes[i] - '0') << "switch " << switches + 1;
  EXPECT_EQ(switches, 72u);
  EXPECT_EQ(block.countA, 8);
  EXPECT_EQ(block.forcedLOD, -1);
  for (u32 c : block.valuesC) EXPECT_EQ(c, 0u);
  EXPECT_EQ(block.qualityLevel, 0);
  for (const vec3* v : {&block.vectorE1, &block.vectorE2, &block.vectorE3}) {
    EXPECT_EQ(v->x, 0.0f);
    EXPECT_EQ(v->y, 0.0f);
    EXPECT_EQ(v->z, 0.0f);
  }
  // The named switches sit where the scene graph reads them.
  EXPECT_EQ(offsetof(QualityOptions, reducedQuality), 7u);
  // These offsets tie names to the runs above: 36 is the last switch of the run at 32, and 88 is
  // the last of the 21 switches that start at 68.
  EXPECT_EQ(offsetof(QualityOptions, levelOfDetail), 36u);
  EXPECT_EQ(offsetof(QualityOptions, localLights), 68u);
  EXPECT_EQ(offsetof(QualityOptions, colourCorrection), 88u);
}

TEST(RenderSwitches, ACopyTakesTheWholeBlock) {
  QualityOptions source;
  // The changed fields are of different kinds and spread over the block, so a copy that stops
  // early or skips a kind shows up.
  source.switch72 = 1;
  source.vectorE3 = vec3(1, 2, 3);
  source.valuesC[2] = 9;
  source.countA = 3;
  const QualityOptions copy = source;
  // The byte comparison also covers any bytes between the fields, so the copy has to reproduce
  // those too.
  EXPECT_EQ(std::memcmp(&copy, &source, sizeof copy), 0);
}

// Gives these tests their own suite name on top of the shared resource set-up.
class VisibilityTest : public SceneResourceTest {};

TEST_F(VisibilityTest, AFoliageInstanceIsAMeshInstanceWithTheFoliageComponentsDefaults) {
  const FoliageInstance foliage;
  // Looks at the base part through a reference, to see what building the foliage instance leaves
  // in the inherited fields.
  const MeshInstance& base = foliage;
  EXPECT_EQ(base.flags, 0x500000u);
  EXPECT_EQ(base.GetCurrentLOD(), -1);
  EXPECT_FALSE(base.GetMeshSet().IsValid());
  const FoliageInstance::SimParams& p = foliage.params;
  const f32 values[17] = {p.windDirection.x,
                          p.windDirection.y,
                          p.windDirection.z,
                          p.WindResponseMag,
                          p.BranchWindResponseMag,
                          p.WindResponseFreq.x,
                          p.WindResponseFreq.y,
                          p.BranchFlutter,
                          p.LeafFlutter,
                          p.BranchFreq,
                          p.LeafFreq,
                          p.BranchBendRange.x,
                          p.BranchBendRange.y,
                          p.LeafBendRange.x,
                          p.LeafBendRange.y,
                          p.BranchWavelength,
                          p.LeafWavelength};
  // Same order as the list above; the two arrays are matched by index alone.
  const f32 expected[17] = {1, 0, 0, 1.0f, 0.3f, 0.4f, 0.9f, 1.0f, 1.5f, 0.5f, 1.0f, -1, 1, -0.2f, 0, 0.1f, 1.0f};
  for (u32 i = 0; i < 17; ++i) EXPECT_EQ(values[i], expected[i]) << i;
  // A field added to the parameters stops the build here until both lists cover it.
  static_assert(sizeof(FoliageInstance::SimParams) == 17 * sizeof(f32), "seventeen floats");
}

TEST_F(VisibilityTest, APointIsNearOnlyWithBothFlagsAndInsideTheMarginedRadius) {
  // The radius is 10 and the limit lies at 210, so the margin is 200 and the comparison is strict.
  // The diagonal rows show that true distance counts: (120, 0, 120) is about 169.7 away and near,
  // while (150, 0, 150) is about 212.1 away and not near, although each coordinate is below 210.
  struct Case {
    const char* what;
    u32 flags;
    vec3 point;
    bool near;
  } cases[] = {
      {"just inside", 0x30000u, {209.9f, 0, 0}, true},
      {"on the edge", 0x30000u, {210, 0, 0}, false},
      {"only 0x20000", 0x20000u, {0, 0, 0}, false},
      {"only 0x10000", 0x10000u, {0, 0, 0}, false},
      {"diagonal inside", 0x30000u, {120, 0, 120}, true},
      {"diagonal outside", 0x30000u, {150, 0, 150}, false},
  };
  for (const Case& c : cases) {
    MeshInstance instance;
    // Near needs both bits, 0x10000 and 0x20000; either one alone fails even for a point at the
    // centre.
    instance.flags = c.flags;
    instance.worldSphere.centre = vec3(0, 0, 0);
    instance.worldSphere.radius = 10;
    EXPECT_EQ(instance.IsNearPoint(c.point), c.near) << c.what;
  }
}

TEST(OccluderVolumes, ABoxIsOccludedOnlyWhenSomeVolumeHoldsItInsideAllNinePlanes) {
  SceneFrame frame;
  const Box3 box(vec3(2, -1, -1), vec3(3, 1, 1));
  EXPECT_FALSE(frame.IsBoxOccluded(box)) << "no volumes: everything is visible";
  frame.occluders.PushBack(SlabHiding(10, 20));
  // The box spans x from 2 to 3, wholly outside the 10 to 20 slab.
  EXPECT_FALSE(frame.IsBoxOccluded(box));
  frame.occluders.PushBack(SlabHiding(0, 5));
  EXPECT_TRUE(frame.IsBoxOccluded(box)) << "the second volume holds it";
  // A ninth plane that cuts the box makes that volume let it through.
  frame.occluders[1].planes[8].normal = vec3(0, 1, 0);
  // The plane now keeps only y < 0 inside. The box reaching from y = -1 to 1 crosses it, while the
  // one ending at -0.5 below stays hidden.
  frame.occluders[1].planes[8].d = 0;
  EXPECT_FALSE(frame.IsBoxOccluded(box));
  EXPECT_TRUE(frame.IsBoxOccluded(Box3(vec3(2, -1, -1), vec3(3, -0.5f, 1))));
}
