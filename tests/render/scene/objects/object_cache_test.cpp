/*
 * Checks how an object cache packs placed meshes and trees into instance lists of limited size and
 * what it then hands to a frame. A test fills an ObjectData, gets a cache from NewCache and calls
 * Build until it returns true. PrepareFrame and FinishFrame then run against the fixture's frame,
 * view and demand, and the outcome is read from list records, list order and the frame's static
 * mesh count. Tests that render several frames reset the frame between them, because its count
 * would otherwise add up. The final test tries the occluder volumes alone, without a cache.
 */
#include "render/scene/objects/object_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/math/occluder.h"
#include "tests/render/scene/objects/object_cache_fixture.h"

namespace {

using ObjectCacheBuild = ObjectCacheTest;
using ObjectCacheFrame = ObjectCacheTest;

// Returns instance counts in list order, so one vector comparison checks both how many lists exist
// and how far each was filled.
std::vector<u32> ListSizes(const ObjectCache& cache, bool foliage) {
  std::vector<u32> sizes;
  if (foliage)
    for (const auto* list : cache.GetFoliageLists()) sizes.push_back(list->GetCount());
  else
    for (const auto* list : cache.GetMeshLists()) sizes.push_back(list->GetCount());
  return sizes;
}

}  // namespace

TEST_F(ObjectCacheBuild, PlacementsOfOneTypeFillListsOf107MeshesOr85Trees) {
  ObjectData data;
  AddMeshes(data, 3, 200);
  AddTrees(data, 3, 200);
  ObjectCache* cache = NewCache(data);
  EXPECT_FALSE(cache->IsBuilt());
  EXPECT_TRUE(cache->Build());
  EXPECT_TRUE(cache->IsBuilt());
  // A new list starts only when the previous one is full: 107 + 93 = 200 meshes, and below 85 + 85
  // + 30 = 200 trees.
  EXPECT_EQ(ListSizes(*cache, false), (std::vector<u32>{107, 93}));
  EXPECT_EQ(ListSizes(*cache, true), (std::vector<u32>{85, 85, 30}));
  for (const auto* list : cache->GetMeshLists()) EXPECT_EQ(list->GetVisualType(), 3u);
  // The cache bounds hold every list's box.
  const Box3& bounds = cache->GetBounds();
  for (const auto* list : cache->GetMeshLists()) {
    EXPECT_LE(bounds.min.x, list->GetBox().min.x);
    EXPECT_GE(bounds.max.z, list->GetBox().max.z);
  }
  // A built cache builds nothing more.
  EXPECT_TRUE(cache->Build());
  // 200 meshes plus 200 trees. A second Build that started over would have doubled the count.
  EXPECT_EQ(cache->GetInstanceCount(), 400u);
  cache->Release();
}

// Builds a cache around a single placement for each row of the table. A rejected placement leaves
// no instance behind, yet the build still succeeds.
TEST_F(ObjectCacheBuild, EachPlacementIsAcceptedOrRejectedByItsNumbersAndMeshSet) {
  MeshSet* empty = nullptr;
  const RsRef<MeshSet> noLevels = AddSet({}, &empty);
  MeshSet* unloaded = nullptr;
  const RsRef<MeshSet> invalidMesh = AddSet({{}}, &unloaded);
  // The level stays in the set and only its mesh reference is cleared, which sets this case apart
  // from a set that has no levels.
  unloaded->lods[0].Mesh = RsRef<Mesh>();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* name;
    f32 scale;
    u32 placementFlags;
    vec3 position;
    RsRef<MeshSet> meshSet;
    bool built;
    // Bits in flagsSet must all be present in the built instance and bits in flagsClear must all
    // be absent. Rejected cases leave both at 0 because no instance is inspected.
    u32 flagsSet;
    u32 flagsClear;
  };
  const Case cases[] = {
      {"scale 0", 0.0f, 0, {0, 0, -20}, set, false, 0, 0},
      {"tiny scale", 1e-5f, 0, {0, 0, -20}, set, false, 0, 0},
      {"infinite scale", std::numeric_limits<f32>::infinity(), 0, {0, 0, -20}, set, false, 0, 0},
      {"non-finite position", 1.0f, 0, {nan, 0, -20}, set, false, 0, 0},
      {"unit scale", 1.0f, 0, {0, 0, -20}, set, true, MeshInstance::kFlagUnitScale, MeshInstance::kFlagPlacement},
      {"casts shadows", 2.0f, 1, {0, 0, -20}, set, true, MeshInstance::kFlagPlacement, MeshInstance::kFlagUnitScale},
      {"no mesh set", 1.0f, 0, {0, 0, -20}, RsRef<MeshSet>(), false, 0, 0},
      {"set without levels", 1.0f, 0, {0, 0, -20}, noLevels, false, 0, 0},
      {"invalid first mesh", 1.0f, 0, {0, 0, -20}, invalidMesh, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectData data;
    // AddDefault returns the index of the first new placement, which is used at once to reach it.
    MeshPlacement& placement = data.meshes[5][data.meshes[5].AddDefault(1)];
    Place(placement.header, c.position, c.scale, c.placementFlags);
    placement.meshSet = c.meshSet;
    ObjectCache* cache = NewCache(data);
    // Skipping an unusable placement is not an unfinished build, so true is expected for rejected
    // cases as well.
    EXPECT_TRUE(cache->Build());
    // An assertion, not an expectation, because the block below reads instance 0 of list 0 and
    // needs it to exist.
    ASSERT_EQ(cache->GetInstanceCount(), c.built ? 1u : 0u);
    if (c.built) {
      const MeshInstance& instance = cache->GetMeshLists()[0]->GetInstance(0);
      EXPECT_EQ(instance.flags & c.flagsSet, c.flagsSet);
      EXPECT_EQ(instance.flags & c.flagsClear, 0u);
      EXPECT_EQ(instance.visualType, 5);
      // The inverse is stored beside the scale and must match it: scale 2 needs 0.5.
      EXPECT_FLOAT_EQ(instance.scale * instance.inverseScale, 1.0f);
      EXPECT_FLOAT_EQ(instance.worldMatrix.m[0][0], c.scale);
      // Translation sits in the fourth row of the matrix, so m[3][2] is the z of -20 that the
      // accepted cases were placed at.
      EXPECT_FLOAT_EQ(instance.worldMatrix.m[3][2], -20.0f);
    }
    cache->Release();
  }
}

// Wind set on the placement has to reach the instance's simulation values during the build;
// vector[2] becomes windDirection.z.
TEST_F(ObjectCacheBuild, TreesKeepTheWindTheyWerePlacedWith) {
  ObjectData data;
  AddTrees(data, 0, 1);
  data.trees[0][0].wind.LeafFlutter = 2.5f;
  data.trees[0][0].wind.vector[2] = 0.5f;
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  const FoliageMeshInstance& tree = cache->GetFoliageLists()[0]->GetInstance(0);
  EXPECT_FLOAT_EQ(tree.sim.LeafFlutter, 2.5f);
  EXPECT_FLOAT_EQ(tree.sim.windDirection.z, 0.5f);
  cache->Release();
}

// Four Build calls are needed under the slow clock: 107 meshes of type 2, its other 43 meshes, its
// 10 trees, then the 5 meshes of type 9. After each call the resume position must name the next
// placement not yet taken.
TEST_F(ObjectCacheBuild, AnInterruptedBuildResumesAtTheSameTypeAndPlacement) {
  ObjectData data;
  AddMeshes(data, 2, 150);
  AddTrees(data, 2, 10);
  AddMeshes(data, 9, 5);
  ObjectCache* cache = NewCache(data);
  // 0.02 s a clock read: one batch fits into a pass, the second check is
  // past the budget.
  UseClock(0.02);
  EXPECT_FALSE(cache->Build());
  EXPECT_TRUE(cache->IsSuspended());
  EXPECT_EQ(cache->GetResumeType(), 2u);
  // The first full list took placements 0 to 106, so work continues at 107.
  EXPECT_EQ(cache->GetResumeMesh(), 107u);
  EXPECT_EQ(ListSizes(*cache, false), (std::vector<u32>{107}));
  // Frames ignore the cache while it builds.
  cache->PrepareFrame(*frame, view, demand);
  cache->FinishFrame(*frame, demand);
  EXPECT_EQ(frame->staticMeshes.Count(), 0u);

  EXPECT_FALSE(cache->Build());
  EXPECT_EQ(cache->GetResumeType(), 2u);
  // 107 + 43 = 150 uses up the meshes of type 2, but its trees have not been started. The type
  // therefore stays at 2 with the foliage index at 0.
  EXPECT_EQ(cache->GetResumeMesh(), 150u);
  EXPECT_EQ(cache->GetResumeFoliage(), 0u);
  EXPECT_EQ(ListSizes(*cache, false), (std::vector<u32>{107, 43}));

  EXPECT_FALSE(cache->Build());
  // With the trees done, the position moves past the types that have no placements to type 9, and
  // the mesh index starts again from 0.
  EXPECT_EQ(cache->GetResumeType(), 9u);
  EXPECT_EQ(cache->GetResumeMesh(), 0u);
  EXPECT_EQ(ListSizes(*cache, true), (std::vector<u32>{10}));

  // Nothing is left after these five meshes, so the call reports completion and the suspended
  // state ends.
  EXPECT_TRUE(cache->Build());
  EXPECT_FALSE(cache->IsSuspended());
  ASSERT_EQ(ListSizes(*cache, false), (std::vector<u32>{107, 43, 5}));
  EXPECT_EQ(cache->GetMeshLists()[2]->GetVisualType(), 9u);
  cache->Release();
}

// The margin of 100 belongs to the culling box alone; the list's own box stays tight. Three
// visible instances must give three accepted records and three static meshes.
TEST_F(ObjectCacheFrame, ListsCullWithABoxGrownBy100AndVisibleInstancesBecomeSnapshots) {
  ObjectData data;
  AddMeshes(data, 4, 3);
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  const auto* list = cache->GetMeshLists()[0];
  EXPECT_FLOAT_EQ(list->GetCullingBox().min.x, list->GetBox().min.x - 100.0f);
  EXPECT_FLOAT_EQ(list->GetCullingBox().max.y, list->GetBox().max.y + 100.0f);
  cache->PrepareFrame(*frame, view, demand);
  EXPECT_EQ(list->GetAcceptedCount(), 3u);
  EXPECT_EQ(frame->staticMeshes.Count(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    const InstanceVisibility& record = list->GetRecord(i);
    EXPECT_EQ(record.flags & InstanceVisibility::kVisible, InstanceVisibility::kVisible);
    // 0xFF is the level of a record that was not accepted, so an accepted one must hold something
    // else.
    EXPECT_NE(record.lod, 0xFF);
    EXPECT_GT(record.screenSize, 0.0f);
  }
  cache->FinishFrame(*frame, demand);
  // No instance was dropped, so finishing the frame adds nothing to the three.
  EXPECT_EQ(frame->staticMeshes.Count(), 3u);
  frame->Reset();
  cache->Release();
}

TEST_F(ObjectCacheFrame, FadeGrowsByAThirtiethEachFrameUpToOne) {
  ObjectData data;
  AddMeshes(data, 4, 1);
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  const auto* list = cache->GetMeshLists()[0];
  // Frame 15 expects a fade of 0.5 and frame 30 reaches 1. The last ten frames check that the
  // value stays there.
  for (u32 n = 1; n <= 40; ++n) {
    cache->PrepareFrame(*frame, view, demand);
    const f32 expected = std::min(f32(n) * 0.033333335f, 1.0f);
    EXPECT_NEAR(list->GetRecord(0).fade, expected, 1e-5f) << n;
    frame->Reset();
  }
  cache->Release();
}

TEST_F(ObjectCacheFrame, AcceptedInstancesComeFirstAndTheFinishHandsOverTheRest) {
  ObjectData data;
  AddMeshes(data, 4, 2);
  // One behind the camera, between the two in front.
  MeshPlacement& behind = data.meshes[4][data.meshes[4].AddDefault(1)];
  Place(behind.header, vec3(0, 0, 200));
  behind.meshSet = set;
  // Exchanging the headers moves the placement behind the camera to index 1. The accepted
  // instances are then not already adjacent, and the list has to reorder them.
  std::swap(data.meshes[4][1].header, data.meshes[4][2].header);
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  auto* list = cache->GetMeshLists()[0];
  cache->PrepareFrame(*frame, view, demand);
  ASSERT_EQ(list->GetAcceptedCount(), 2u);
  // The order holds accepted indices first, 0 and 2, then the dropped 1. The accepted count of 2
  // marks where the second group starts.
  EXPECT_EQ(list->GetOrder()[0], 0);
  EXPECT_EQ(list->GetOrder()[1], 2);
  EXPECT_EQ(list->GetOrder()[2], 1);
  // A dropped record carries fixed values, level 0xFF and distance 1e9, in place of measured ones.
  EXPECT_EQ(list->GetRecord(1).lod, 0xFF);
  EXPECT_EQ(list->GetRecord(1).distance, 1e9f);
  EXPECT_EQ(frame->staticMeshes.Count(), 2u);
  // The dropped one goes through the frame too, which releases its level.
  list->GetInstance(1).SetLOD(0);
  cache->FinishFrame(*frame, demand);
  // -1 means that no level is requested any more. The static mesh count below stays at 2, so
  // passing through the frame did not draw the instance.
  EXPECT_EQ(list->GetInstance(1).GetRequestedLOD(), -1);
  EXPECT_EQ(frame->staticMeshes.Count(), 2u);
  frame->Reset();
  cache->Release();
}

TEST_F(ObjectCacheFrame, AListOutsideEveryVisibilityRegionAddsNothing) {
  ObjectData data;
  AddMeshes(data, 4, 5);
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  // An empty region list restricts nothing, as the other tests show. Once a region is present, a
  // list must touch one to be considered, and this box lies far from the instances.
  frame->visibilityRegions.PushBack(Box3(vec3(500, 0, 500), vec3(600, 10, 600)));
  cache->PrepareFrame(*frame, view, demand);
  cache->FinishFrame(*frame, demand);
  EXPECT_EQ(frame->staticMeshes.Count(), 0u);
  EXPECT_EQ(cache->GetMeshLists()[0]->GetAcceptedCount(), 5u);  // culled whole: nothing handed over
  // A region around them lets them through.
  frame->Reset();
  frame->visibilityRegions.PushBack(Box3(vec3(-50, -10, -100), vec3(50, 10, 0)));
  cache->PrepareFrame(*frame, view, demand);
  EXPECT_EQ(frame->staticMeshes.Count(), 5u);
  frame->Reset();
  cache->Release();
}

TEST_F(ObjectCacheFrame, AnOccluderHidesTheInstancesBehindIt) {
  ObjectData data;
  AddMeshes(data, 4, 1, -300.0f);
  ObjectCache* cache = NewCache(data);
  ASSERT_TRUE(cache->Build());
  // A wall between the camera and the instance, far wider than it.
  OrientedBox3 wall;
  wall.transform = mat4::Identity();
  wall.transform.m[3][0] = -10.0f;
  wall.transform.m[3][2] = -100.0f;
  // With its centre at x -10 and z -100, the wall covers x from -210 to 190, y from -200 to 200
  // and z from -101 to -99.
  wall.halfExtents = vec3(200, 200, 1);
  Occluder occluder;
  // The planes hold for one eye position only, so they are built from the same view that
  // PrepareFrame receives.
  ASSERT_TRUE(BuildOccluderPlanes(wall, view.position, occluder));
  frame->occluders.PushBack(occluder);
  cache->PrepareFrame(*frame, view, demand);
  EXPECT_EQ(frame->staticMeshes.Count(), 0u);
  frame->Reset();
  cache->Release();
}

TEST(Occluders, ABoxBehindTheOccluderIsHiddenAndOneStraddlingItIsNot) {
  OrientedBox3 wall;
  wall.transform = mat4::Identity();
  wall.transform.m[3][2] = -10.0f;
  // Seen from the origin, the wall covers x and y from -5 to 5 with its near face at z -9.5. At
  // depth 28 its shadow reaches about 5 / 9.5 * 28 = 14.7, so a box from -1 to 1 is hidden and one
  // from 4 to 40 sticks out.
  wall.halfExtents = vec3(5, 5, 0.5f);
  Occluder occluder;
  ASSERT_TRUE(BuildOccluderPlanes(wall, vec3(0, 0, 0), occluder));
  EXPECT_TRUE(Occluder::HidesBox(occluder, Box3(vec3(-1, -1, -30), vec3(1, 1, -28))));
  EXPECT_FALSE(Occluder::HidesBox(occluder, Box3(vec3(4, -1, -30), vec3(40, 1, -28))));
  Capsule behind{vec3(0, 0, -20), vec3(0, 1, -25), 0.5f};
  // At depth 20 the shadow ends near x 10.5, far short of the capsule's end at 60.
  Capsule beside{vec3(0, 0, -20), vec3(60, 0, -20), 0.5f};
  EXPECT_TRUE(Occluder::HidesCapsule(occluder, behind));
  EXPECT_FALSE(Occluder::HidesCapsule(occluder, beside));
  // An eye inside the box yields no volume, and the list skips nothing.
  Occluder none;
  // The eye is at the centre of the wall here.
  EXPECT_FALSE(BuildOccluderPlanes(wall, vec3(0, 0, -10), none));
  EXPECT_FALSE(AnyOccluderHidesBox(nullptr, 0, Box3(vec3(-1, -1, -30), vec3(1, 1, -28))));
}
