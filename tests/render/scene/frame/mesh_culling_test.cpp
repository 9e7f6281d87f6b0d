/*
 * Checks how mesh instances are culled, given a level of detail and turned into snapshots for a
 * frame. The free functions come first: screen share, range fractions and fades. The fixture then
 * sends one instance through the dynamic path, which works out size, fade and level itself, and
 * through the static path, which takes level and distances from a prepared record. A null snapshot
 * means the instance is not drawn, and its level request and drawn flag have to follow. Sizes and
 * distances are also kept as integer keys in steps of 1/16384.
 */
#include "render/scene/frame/mesh_culling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/scene/frame/render_snapshot.h"
#include "render/scene/scene_frame.h"
#include "tests/render/scene/scene_resources.h"

namespace {

constexpr f32 kWideScreen = 1.183595f;  // 45 degrees at 16:9

// A frame whose culling view sits at the origin with the 16:9 lens, and an
// instance of a loaded three-level set whose meshes are loaded.
class MeshCullingTest : public SceneResourceTest {
protected:
  void SetUp() override {
    SceneResourceTest::SetUp();
    view.sizeFactor = kWideScreen;
    view.forward = {0, 0, -1};
    ref = AddSet({{}, {}, {}}, &set);
    for (u32 i = 0; i < 3; ++i) set->lods[i].Mesh = AddObject<Mesh>(new Mesh());
    set->lodCount = 3;
    // This lies beyond the last level, 2, so no level is hidden unless a test lowers it.
    set->maxVisibleLOD = 4;
    instance.SetMeshSet(ref);
    PlaceAt({0, 0, -10}, 1.0f);
  }
  void TearDown() override {
    // The frame goes before the base fixture is torn down, so its snapshots do not outlive the
    // scene's resources.
    frame.reset();
    SetVisualTypeDefinitions(nullptr);  // a failed test may leave its table installed
    SceneResourceTest::TearDown();
  }
  // Sphere, matrix and box are moved together because culling goes by the sphere and sorting by
  // the box. The translation is in row 3, as vectors are rows.
  void PlaceAt(const vec3& centre, f32 radius) {
    instance.worldSphere.centre = centre;
    instance.worldSphere.radius = radius;
    instance.worldMatrix = mat4::Identity();
    instance.worldMatrix.m[3][0] = centre.x;
    instance.worldMatrix.m[3][1] = centre.y;
    instance.worldMatrix.m[3][2] = centre.z;
    instance.worldBox = Box3(centre - vec3(radius, radius, radius), centre + vec3(radius, radius, radius));
  }
  // Returns null when the instance is culled. The first false is the hide switch, so only culling
  // or the level choice can reject it here.
  DynamicMeshSnapshot* Add(bool castShadow = false, MeshInstance* parent = nullptr) {
    RenderMeshSource source;
    source.instance = &instance;
    source.parent = parent;
    return frame->AddDynamicMesh(source, false, true, castShadow, 0, view, demand);
  }

  std::unique_ptr<SceneFrame> frame{new SceneFrame()};
  SceneView view;
  MeshSet* set = nullptr;
  RsRef<MeshSet> ref;
  MeshInstance instance;
  Array<TextureSet* const*> demand;
};

}  // namespace

TEST(MeshCulling, ScreenDiagonalFractionCoversTheScreenShareOfASphere) {
  struct Case {
    f32 distance, radius;
    f32 share;
    s64 key;
  };
  // The first case is 1.183595 / √(100 - 1) = 0.118955. Times 16384 that is 1948.96, and the key
  // is 1948 because the fraction is cut off, not rounded. At distance 1 the square root would be
  // 0, so the share is held at 1.
  const Case cases[] = {
      {10.0f, 1.0f, 0.118955f, 1948},
      {100.0f, 1.0f, 0.011836f, 193},
      {0.5f, 1.0f, 1.0f, 16384},  // the camera inside the sphere
      {1.0f, 1.0f, 1.0f, 16384},
      {10.0f, 0.0f, 0.0f, 0},
      {10.0f, -1.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    const f32 share = ScreenDiagonalFraction(c.distance, c.radius, kWideScreen);
    EXPECT_NEAR(share, c.share, 1e-6f) << c.distance << " " << c.radius;
    EXPECT_EQ(ToFixedKey(share), c.key) << c.distance << " " << c.radius;
  }
}

TEST(MeshCulling, DegenerateRangesGiveOneBillionBySignBeforeSaturation) {
  EXPECT_EQ(RangeFraction(5.0f, 3.0f, 3.0f), 1e9f);
  // In f32, 3 + 1e-8 rounds back to 3, so this range is empty as well. The sign comes from which
  // side of the start the value lies on.
  EXPECT_EQ(RangeFraction(1.0f, 3.0f, 3.0f + 1e-8f), -1e9f);
  EXPECT_EQ(RangeFraction(4.0f, 2.0f, 6.0f), 0.5f);
  // NaN becomes 0, so a broken number fades an instance out and does not leave it fully drawn.
  EXPECT_EQ(SaturateFraction(std::numeric_limits<f32>::quiet_NaN()), 0.0f);
  EXPECT_EQ(SaturateFraction(-2.0f), 0.0f);
  EXPECT_EQ(SaturateFraction(1e9f), 1.0f);
  // Diagonal ranges run from the share where fading starts down to the one
  // where the instance is gone. A degenerate distance range culls
  // everything beyond it and nothing before it.
  const vec2 diagonal{0.002f, 0.001f};
  EXPECT_EQ(CullingFade(0.1f, 50.0f, 1.0f, diagonal, {40, 40}), 0.0f);
  EXPECT_EQ(CullingFade(0.1f, 30.0f, 1.0f, diagonal, {40, 40}), 1.0f);
  // Each range is tried while the other one is at full: 45 is halfway through 40 to 50, and 0.0015
  // is halfway from 0.002 down to 0.001.
  EXPECT_FLOAT_EQ(CullingFade(0.1f, 45.0f, 1.0f, diagonal, {40, 50}), 0.5f);
  EXPECT_FLOAT_EQ(CullingFade(0.0015f, 10.0f, 1.0f, diagonal, {40, 50}), 0.5f);
  EXPECT_EQ(CullingFade(0.0005f, 10.0f, 1.0f, diagonal, {40, 50}), 0.0f);
  // Full shader detail near, none far.
  EXPECT_EQ(ShaderLODFactor(0.5f, 10.0f, 1.0f, {0.02f, 0.005f}, {40, 80}), 1.0f);
  EXPECT_FLOAT_EQ(ShaderLODFactor(0.5f, 60.0f, 1.0f, {0.02f, 0.005f}, {40, 80}), 0.5f);
  EXPECT_EQ(ShaderLODFactor(0.5f, 90.0f, 1.0f, {0.02f, 0.005f}, {40, 80}), 0.0f);
}

TEST_F(MeshCullingTest, AVisibleInstanceBecomesASnapshotWithItsKeysAndLevel) {
  DynamicMeshSnapshot* snapshot = Add();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(frame->dynamicMeshes.Count(), 1u);
  EXPECT_EQ(snapshot->projectedSizeKey, 1948);
  EXPECT_EQ(snapshot->distanceKey, ToFixedKey(10.0f));
  EXPECT_EQ(snapshot->lodCount, 3u);
  EXPECT_EQ(snapshot->alpha, 1.0f);
  EXPECT_TRUE(snapshot->nearCamera);
  EXPECT_EQ(snapshot->flags & kSNAP_Lit, kSNAP_Lit);
}

TEST_F(MeshCullingTest, WithTheCullingSwitchOffEveryInstanceIsWhole) {
  VisualTypeDefinitions table;
  table.VisualTypeDefs[kVT_Default].DiagonalCullingRange = {0.002f, 0.001f};
  // The instance is 10 away, well past 2. Its screen share of about 0.119 is far above 0.002, so
  // distance alone culls it.
  table.VisualTypeDefs[kVT_Default].DistanceCullingRange = {1.0f, 2.0f};
  table.PostLoad();
  SetVisualTypeDefinitions(&table);
  EXPECT_EQ(Add(), nullptr) << "culled by distance";
  // The table stays installed, so the full alpha comes from the switch and not from different
  // ranges.
  frame->options.detailCulling = 0;
  DynamicMeshSnapshot* snapshot = Add();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->alpha, 1.0f);
}

TEST_F(MeshCullingTest, AForcedLevelWinsAndOneBeyondTheMaximumHides) {
  frame->forcedLOD = 2;
  DynamicMeshSnapshot* snapshot = Add();
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->chosenLOD, 2);
  // The forced level 2 is now above the maximum. It is not lowered to 1; the instance is dropped
  // and its drawn flag cleared.
  set->maxVisibleLOD = 1;
  EXPECT_EQ(Add(), nullptr);
  EXPECT_FALSE(instance.drawn);
}

TEST_F(MeshCullingTest, AChildSortsJustBehindItsParent) {
  MeshInstance parent;
  parent.SetMeshSet(ref);
  // Sharing the instance's sphere and box leaves the child's offset as the only source of a
  // difference in distance.
  parent.worldSphere = instance.worldSphere;
  parent.worldBox = instance.worldBox;
  DynamicMeshSnapshot* alone = Add();
  instance.flags |= MeshInstance::kFlagFollowsParent;
  DynamicMeshSnapshot* child = Add(false, &parent);
  ASSERT_NE(alone, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->flags & kSNAP_FollowsParent, kSNAP_FollowsParent);
  // The offset is 2 / 16384, two whole key steps, so the order survives the conversion to integer
  // keys.
  EXPECT_FLOAT_EQ(child->sortDistance - alone->sortDistance, 0.00012207031f);
  EXPECT_EQ(child->sortKey - alone->sortKey, 2);
}

TEST_F(MeshCullingTest, TheSortKeyFollowsTheSnapshotsOwnBlendingFlags) {
  // The box spans (-1, -1, -11)..(1, 1, -9): its centre lies 10 along the
  // view, its far corner (1, 1, -11) sqrt(123) away.
  const f32 centre = 10.0f, corner = std::sqrt(123.0f);
  struct Case {
    u32 flags;
    bool drawn;
    f32 distance;
  };
  const Case cases[] = {
      {0, true, centre},
      {kSNAP_Blended, true, corner},
      {kSNAP_CutOut, true, corner},
      {kSNAP_AlphaBelowOne, true, corner},  // faded though its materials are opaque
      {kSNAP_AlphaBelowOne | kSNAP_SortByCentre, true, centre},
      {kSNAP_Blended, false, -1.0f},  // not drawn in colour: untouched
  };
  for (const Case& c : cases) {
    // A new snapshot for each case keeps flags from one case out of the next.
    DynamicMeshSnapshot* snapshot = Add();
    ASSERT_NE(snapshot, nullptr);
    snapshot->flags |= c.flags;
    snapshot->visible = c.drawn;
    // No real distance is negative, so -1 shows whether ComputeSortKey wrote anything.
    snapshot->sortDistance = -1.0f;
    snapshot->ComputeSortKey(view, instance);
    EXPECT_NEAR(snapshot->sortDistance, c.distance, 1e-5f) << std::hex << c.flags << " " << c.drawn;
    if (c.drawn) {
      EXPECT_EQ(snapshot->sortKey, ToFixedKey(c.distance)) << std::hex << c.flags;
    }
  }
  // The instance's own flags no longer decide it.
  instance.flags |= 0x1u;
  DynamicMeshSnapshot* snapshot = Add();
  ASSERT_NE(snapshot, nullptr);
  // The flag is cleared on the snapshot while the instance keeps its own. Falling back to the
  // centre distance proves which of the two is read.
  snapshot->flags &= ~kSNAP_Blended;
  snapshot->ComputeSortKey(view, instance);
  EXPECT_NEAR(snapshot->sortDistance, centre, 1e-5f);
}

TEST_F(MeshCullingTest, OnlyInstancesFromSizeKey81CastShadows) {
  // Radius r at distance d gives key 80 or 81 for the wide lens.
  struct Case {
    f32 distance;
    bool casts;
  };
  // share = r × k / √(d² − r²); key 81 ↔ share ≥ 0.00494385.
  for (const Case& c : {Case{239.0f, true}, Case{241.0f, false}}) {
    PlaceAt({0, 0, -c.distance}, 1.0f);
    DynamicMeshSnapshot* snapshot = Add(true);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->projectedSizeKey, c.casts ? 81 : 80);
    EXPECT_EQ(snapshot->shadowRecord != nullptr, c.casts);
  }
}

TEST_F(MeshCullingTest, InstancesWithNonFiniteNumbersAreCulled) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    vec3 centre;
    f32 radius;
  };
  const Case cases[] = {{{nan, 0, -10}, 1.0f}, {{0, inf, -10}, 1.0f}, {{0, 0, -10}, nan}, {{0, 0, -10}, inf}};
  for (const Case& c : cases) {
    PlaceAt(c.centre, c.radius);
    EXPECT_EQ(Add(), nullptr) << c.centre.x << " " << c.centre.y << " " << c.radius;
  }
  EXPECT_EQ(frame->dynamicMeshes.Count(), 0u);
  StaticMeshRecord record;
  record.flags = kSTATIC_Colour;
  record.lod = 0;
  // Unlike the dynamic path, the static one still returns a snapshot, but an invisible one.
  // Converting NaN to an integer is undefined in C++, so the key is set to the largest value,
  // which sorts behind all finite distances.
  record.distance = nan;
  StaticMeshSnapshot* snapshot = frame->AddStaticMesh(record, instance, demand);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_FALSE(snapshot->visible);
  EXPECT_EQ(snapshot->distanceKey, INT64_MAX);
}

TEST_F(MeshCullingTest, AStaticRecordBeyondTheSetsLevelsDrawsItsLastLevel) {
  StaticMeshRecord record;
  record.flags = kSTATIC_Colour;
  // The set has levels 0 to 2, so 5 is lowered to 2, both in the snapshot and in the request left
  // on the instance.
  record.lod = 5;
  record.distance = 12.0f;
  record.sortDistance = 13.0f;
  StaticMeshSnapshot* snapshot = frame->AddStaticMesh(record, instance, demand);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->lod, 2u);
  EXPECT_EQ(instance.GetRequestedLOD(), 2);
  // The key comes from the record's sort distance of 13, not from its distance of 12.
  EXPECT_EQ(snapshot->sortKey, ToFixedKey(13.0f));
  // A negative level means there is nothing to draw, and the earlier request for level 2 is
  // withdrawn.
  record.lod = -1;
  EXPECT_EQ(frame->AddStaticMesh(record, instance, demand), nullptr);
  EXPECT_EQ(instance.GetRequestedLOD(), -1);
}

TEST_F(MeshCullingTest, HidingReleasesTheLevelRequest) {
  // A request has to exist first, otherwise the -1 below would prove nothing.
  instance.SetLOD(1);
  RenderMeshSource source;
  source.instance = &instance;
  EXPECT_EQ(frame->AddDynamicMesh(source, true, true, false, 0, view, demand), nullptr);
  EXPECT_EQ(instance.GetRequestedLOD(), -1);
  EXPECT_FALSE(instance.drawn);
}
