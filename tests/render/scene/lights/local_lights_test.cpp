// The frame's local lights: which lights a frame keeps, how the point
// lights are indexed, how the per-snapshot choice is split into jobs, and
// what binding and clearing leave in the shader constants.
#include "render/scene/lights/local_lights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/containers/quad_tree.h"
#include "core/threads/task_dispatcher.h"
#include "core/threads/worker_pool.h"
#include "render/environment/co_light.h"
#include "render/scene/frame/light_record.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/scene/lights/snapshot_lights.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/lights/light_device_fixture.h"

namespace {

// Exercises the path of a local light from the component to the shader: admission by AddLight,
// indexing by BuildLightTree, choice per snapshot by ComputeLocalLights and AssignLocalLights,
// then binding or drawing as volumes. A snapshot refers to its lights by index into the frame's
// arrays, with -1 for an unused slot, so those arrays must keep their order between choice and
// binding. A pending flag marks snapshots that still wait for the choice, and choosing clears it.
// With a dispatcher the choice runs in jobs, so its results may be read only after Finish. The
// tests on LightDeviceTest read the constants back from a null device.
std::unique_ptr<CoPointLight> MakeLocalPointLight(const vec3& position, f32 radius, f32 brightness = 1.0f) {
  LightParams common;
  common.Brightness = brightness;
  PointLightParams point;
  point.Radius = radius;
  auto light = std::make_unique<CoPointLight>(point, common);
  light->worldPosition = position;
  return light;
}

// Makes a record that goes straight into the frame's array, past the checks in AddLight. An
// intensity of 1 matters to the volume tests, where a light of almost no intensity is not drawn.
PointLightRecord LightTestPointAt(const vec3& position, f32 radius) {
  PointLightRecord light;
  light.position = position;
  light.outerRadius = radius;
  light.intensity = 1.0f;
  light.colour = {1, 1, 1};
  return light;
}

// The second argument is half the edge length: a half of 1 around x = 5 spans 4 to 6.
Box3 LightTestBox(const vec3& centre, f32 half) {
  return Box3(centre - vec3(half, half, half), centre + vec3(half, half, half));
}

// The frustum of an orthographic view from the origin along +z, 2 x half
// wide and high and half deep.
Frustum LightTestBoxFrustum(f32 half) {
  // Inverting the projection maps the clip-space corners back into the view's space. With a half
  // of 5 the volume is 10 wide, 10 high and 5 deep, and a box of half 1 around (1, 0, 0) meets it.
  return Frustum::ComputeCorners(mat4::Inverse(mat4::Orthographic(2.0f * half, 2.0f * half, half)));
}

}  // namespace

TEST(LocalLights, AFrameWithoutLightsClearsTheLitFlagAndStartsNoJob) {
  ThreadPool pool(1, nullptr, nullptr, nullptr, "Render");
  TaskDispatcher dispatcher(0, 0, 3, &pool);
  SceneFrame frame;
  frame.localLights.dispatcher = &dispatcher;
  // Meshes of both kinds are present, so the absence of jobs below can only come from the absence
  // of lights.
  for (int i = 0; i < 3; ++i) {
    frame.staticMeshes.PushBack(frame.NewStaticMeshSnapshot());
    frame.dynamicMeshes.PushBack(frame.NewDynamicMeshSnapshot());
  }
  frame.ComputeLocalLights();
  EXPECT_EQ(frame.localLights.JobCount(), 0u);
  EXPECT_EQ(dispatcher.TaskCount(), 0u);
  for (RenderSnapshot* s : frame.staticMeshes) EXPECT_EQ(s->flags & kSNAP_Lit, 0u);
  for (RenderSnapshot* s : frame.dynamicMeshes) EXPECT_EQ(s->flags & kSNAP_Lit, 0u);
}

TEST(LocalLights, SnapshotsAreLitInJobsOfSixtyFour) {
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render");
  TaskDispatcher dispatcher(0, 0, 3, &pool);
  SceneFrame frame;
  frame.localLights.dispatcher = &dispatcher;
  frame.ReserveLights(1, 0);
  frame.pointLights.PushBack(LightTestPointAt({0, 0, 0}, 10.0f));
  // The tree is filled from the frame's point lights, so the light has to be pushed before this
  // call.
  frame.BuildLightTree();
  for (u32 i = 0; i < 130; ++i) {
    StaticMeshSnapshot* s = frame.NewStaticMeshSnapshot();
    ASSERT_NE(s, nullptr);
    // Every other snapshot within the light's reach.
    s->worldBox = LightTestBox({i % 2 == 0 ? 5.0f : 50.0f, 0, 0}, 1.0f);
    // An opaque snapshot takes no local light at all, so without this flag even those within reach
    // would stay unlit.
    s->flags |= kSNAP_Blended;
    frame.staticMeshes.PushBack(s);
  }
  frame.ComputeLocalLights();
  // 130 snapshots split into 64, 64 and a remainder of 2. The capacity is larger than the count:
  // 130 / 64 is 2 in integer division, plus 4 gives 6.
  ASSERT_EQ(frame.localLights.JobCount(), 3u);
  EXPECT_EQ(frame.localLights.JobCapacity(), 130u / 64u + 4u);
  EXPECT_EQ(frame.localLights.JobSnapshotCount(0), 64u);
  EXPECT_EQ(frame.localLights.JobSnapshotCount(1), 64u);
  EXPECT_EQ(frame.localLights.JobSnapshotCount(2), 2u);
  // The jobs write the flags and light lists on the pool's threads, so the snapshots may be read
  // only after this wait. The job counts above are already fixed when ComputeLocalLights returns.
  dispatcher.Finish(true);
  for (u32 i = 0; i < 130; ++i) {
    const StaticMeshSnapshot& s = *frame.staticMeshes[i];
    // Even snapshots span x 4 to 6, so their near face is 4 from the light and inside its radius
    // of 10. Odd ones begin at x 49 and are out of reach.
    EXPECT_EQ((s.flags & kSNAP_LocalLights) != 0, i % 2 == 0) << i;
    EXPECT_EQ(s.lights.point[0], i % 2 == 0 ? 0 : -1) << i;
    EXPECT_EQ(s.flags & kLIGHTS_Pending, 0u);
  }
  // The jobs go with the frame's reset.
  frame.Reset();
  EXPECT_EQ(frame.localLights.JobCount(), 0u);
}

TEST(LocalLights, WithoutADispatcherTheLightsAreChosenInline) {
  SceneFrame frame;
  frame.pointLights.PushBack(LightTestPointAt({0, 0, 0}, 10.0f));
  DynamicMeshSnapshot* s = frame.NewDynamicMeshSnapshot();
  s->worldBox = LightTestBox({3, 0, 0}, 1.0f);
  s->flags |= kSNAP_Blended;
  frame.dynamicMeshes.PushBack(s);
  frame.ComputeLocalLights();
  EXPECT_EQ(frame.localLights.JobCount(), 0u);
  // No wait is needed here, since the choice was made before ComputeLocalLights returned.
  EXPECT_NE(s->flags & kSNAP_LocalLights, 0u);
  EXPECT_EQ(s->flags & kLIGHTS_Pending, 0u) << "chosen once";
  // Both switches off: nothing is chosen.
  DynamicMeshSnapshot* other = frame.NewDynamicMeshSnapshot();
  frame.dynamicMeshes.PushBack(other);
  frame.localLights.pointLightsOn = frame.localLights.projectedLightsOn = false;
  frame.ComputeLocalLights();
  // Pending is the flag that tells the difference: this opaque snapshot would get no light even if
  // it were examined, but examining it would clear the flag.
  EXPECT_NE(other->flags & kLIGHTS_Pending, 0u);
}

// A snapshot waiting for its lights that takes local light (blended).
StaticMeshSnapshot& PendingSnapshot(StaticMeshSnapshot& snapshot, const Box3& box, u32 extra = kSNAP_Blended) {
  // The word is assigned, not merged, so nothing but the extra flags decides which lights the
  // snapshot may take. Passing 0 gives an opaque one.
  snapshot.flags = kSNAP_Constructed | kLIGHTS_Pending | extra;
  snapshot.worldBox = box;
  return snapshot;
}

TEST(LocalLights, TheSphereReachesTheBoxByStagesAndATouchingLightCounts) {
  // The box spans (0..2, 0..2, 0..2); the light stands beside it.
  const Box3 box(vec3(0, 0, 0), vec3(2, 2, 2));
  struct Case {
    const char* what;
    vec3 position;
    f32 radius;
    bool reaches;
  };
  // Every ordered comparison with a NaN is false, so the reach test has to be phrased so that a
  // false comparison means out of reach.
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  // The squared gaps to the box add up axis by axis against the squared radius. For the light at
  // (3, 4, 1) with radius 1.5 the limit is 2.25: x adds 1 and still passes, y adds 4 and the sum
  // of 5 fails. At (3, 3, 3) x and y give 2, which passes, and z brings it to 3, which fails. A
  // sum equal to the limit counts as reached, as with a gap of 3 and a radius of 3.
  const Case cases[] = {
      {"inside", {1, 1, 1}, 0.0f, true},
      {"touching along x", {5, 1, 1}, 3.0f, true},
      {"short along x", {5, 1, 1}, 2.999f, false},
      {"x alone reaches, x and y do not", {3, 4, 1}, 1.5f, false},
      {"x and y reach, z does not", {3, 3, 3}, 1.5f, false},
      {"all three touching (1 + 1 + 1 = 3)", {3, 3, 3}, std::sqrt(3.0f), true},
      {"below on y only", {1, -4, 1}, 4.0f, true},
      {"radius not a number", {1, 1, 1}, nan, false},
      {"radius infinite", {50, 1, 1}, inf, true},
      {"position not a number", {nan, 1, 1}, 100.0f, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PointLightReachesBox(c.position, c.radius, box), c.reaches) << c.what;
  EXPECT_FALSE(PointLightReachesBox(vec3(1, 1, 1), 5.0f, Box3(vec3(nan, 0, 0), vec3(2, 2, 2))))
      << "a box that is not a number is reached by nothing";
}

TEST(LocalLights, TheListKeepsFourLightsByPriorityThenSecondaryOrder) {
  struct Light {
    s32 priority, secondary;
  };
  struct Case {
    const char* what;
    std::vector<Light> lights;  // examined in this order (no grid)
    // Indices into this case's lights in slot order, with -1 for a slot left unused.
    s32 expected[4];
  };
  // Priority outranks the secondary order, so in the case with {0, 9} that light goes ahead of all
  // those of priority 1. With five equal priorities the secondaries 4, 0, 3, 1, 2 sort to lights
  // 1, 3, 4, 2, and light 0 with its 4 falls off the end. A light with equal keys is placed ahead
  // of the earlier one, so three equal lights build up as 0, then 1 0, then 2 1 0.
  const Case cases[] = {
      {"ascending priority, whatever the order examined", {{3, 0}, {1, 0}, {2, 0}}, {1, 2, 0, -1}},
      {"equal priority by secondary order", {{0, 5}, {0, 1}, {0, 3}}, {1, 2, 0, -1}},
      {"five equal priorities: the four lowest secondaries stay", {{0, 4}, {0, 0}, {0, 3}, {0, 1}, {0, 2}},
       {1, 3, 4, 2}},
      {"equal keys: the later examined goes first", {{0, 0}, {0, 0}, {0, 0}}, {2, 1, 0, -1}},
      {"a fifth of higher priority is dropped", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {9, 0}}, {0, 1, 2, 3}},
      {"a fifth of lower priority pushes the last off", {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 9}}, {4, 0, 1, 2}},
      {"negative priorities come first", {{0, 0}, {-5, 0}}, {1, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    std::vector<PointLightRecord> records;
    for (const Light& l : c.lights) {
      // All lights share one place and radius and reach the box, which leaves the two sort keys as
      // the only difference.
      PointLightRecord record = LightTestPointAt({0, 0, 0}, 10.0f);
      record.priority = l.priority;
      record.secondaryOrder = l.secondary;
      records.push_back(record);
    }
    StaticMeshSnapshot snapshot;
    PendingSnapshot(snapshot, LightTestBox({1, 0, 0}, 1.0f));
    // The last argument is the grid. Null makes the lights come in array order, on which the
    // result for equal keys depends.
    EXPECT_TRUE(AssignLocalLights(snapshot, records.data(), u32(records.size()), nullptr, 0, nullptr)) << c.what;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(snapshot.lights.point[k], c.expected[k]) << c.what << " slot " << k;
  }
}

TEST(LocalLights, TheFlagsDecideWhetherAndWhichLightsAreChosen) {
  PointLightRecord lights[2] = {LightTestPointAt({0, 0, 0}, 10.0f), LightTestPointAt({1, 0, 0}, 10.0f)};
  // A static-only light is meant for snapshots flagged static, so the cases without that flag must
  // pass it over although it reaches the box.
  lights[1].staticOnly = true;
  lights[1].priority = -1;  // ahead of light 0 when it is taken
  ProjectedLightRecord projected[2];
  projected[0].staticOnly = true;
  projected[0].frustum = LightTestBoxFrustum(5.0f);
  projected[1].frustum = LightTestBoxFrustum(5.0f);
  // The row number is a marker that can be recognised in the snapshot later. The static-only light
  // before it is given no texture.
  projected[1].texture = RsRef<Texture>::FromRow(7);
  struct Case {
    const char* what;
    u32 flags;
    s32 point0, point1, projected;
    bool found;
  };
  // In the last case both point lights qualify, and light 1 with priority -1 goes ahead of light
  // 0, giving 1, 0. Both projected lights qualify too, and the earlier one, index 0, is taken. In
  // the other blended cases the static-only lights drop out, leaving point light 0 and projected
  // light 1.
  const Case cases[] = {
      {"opaque: no local light", 0, -1, -1, -1, false},
      {"blended", kSNAP_Blended, 0, -1, 1, true},
      {"cut-out", kSNAP_CutOut, 0, -1, 1, true},
      {"fading", kSNAP_AlphaBelowOne, 0, -1, 1, true},
      {"forward-lit material: point lights only", kLIGHTS_ReceivesForward, 0, -1, -1, true},
      {"blended and static: the static-only lights too", kSNAP_Blended | kSNAP_Static, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    StaticMeshSnapshot snapshot;
    PendingSnapshot(snapshot, LightTestBox({1, 0, 0}, 1.0f), c.flags);
    EXPECT_EQ(AssignLocalLights(snapshot, lights, 2, projected, 2, nullptr), c.found) << c.what;
    EXPECT_EQ(snapshot.lights.point[0], c.point0) << c.what;
    EXPECT_EQ(snapshot.lights.point[1], c.point1) << c.what;
    EXPECT_EQ(snapshot.lights.projected[0], c.projected) << c.what;
    if (c.projected == 1) {
      // The second word carries the row of the light's texture, not another light index, so the 7
      // set above has to come back.
      EXPECT_EQ(snapshot.lights.projected[1], 7) << c.what;
    }
    EXPECT_EQ((snapshot.flags & kLIGHTS_Found) != 0, c.found) << c.what;
    EXPECT_EQ(snapshot.flags & kLIGHTS_Pending, 0u) << c.what << ": no longer pending";
  }
  // Not pending: the earlier answer and lists stay, whatever the lights.
  StaticMeshSnapshot kept;
  kept.flags = kSNAP_Constructed | kSNAP_Blended | kLIGHTS_Found;
  // Only two lights exist, so a 5 cannot have been chosen here. It can only have survived from
  // before the call.
  kept.lights.point[0] = 5;
  EXPECT_TRUE(AssignLocalLights(kept, lights, 0, nullptr, 0, nullptr));
  EXPECT_EQ(kept.lights.point[0], 5);
  // For a snapshot that is not pending the return value just repeats the found flag. With the flag
  // cleared the answer is false, although the lights passed next would reach it.
  kept.flags &= ~kLIGHTS_Found;
  EXPECT_FALSE(AssignLocalLights(kept, lights, 2, projected, 2, nullptr));
  EXPECT_EQ(kept.lights.point[0], 5);
}

TEST(LocalLights, TheGridOffersTheCandidatesAndAFarLightIsNotTaken) {
  // Lights along a row 3 apart; the box around x = 9.5 (8.5 to 10.5).
  std::vector<PointLightRecord> lights;
  // With a radius of 2.5, light 2 at x = 6 ends exactly at the box's face at 8.5, and touching
  // counts. Light 4 at 12 begins at 9.5, inside the box. Light 1 ends at 5.5 and light 5 begins at
  // 12.5, so both miss.
  for (int i = 0; i < 7; ++i) lights.push_back(LightTestPointAt({f32(i) * 3.0f, 0, 0}, 2.5f));
  QuadTree tree(kMEMTAG_SceneGraph, -512.0f, -512.0f, 1024.0f, 5);
  // The tree stores each light's index in the shape of a pointer. Light 0 therefore appears as a
  // null item, and null must not be read as "no item".
  for (u32 i = 0; i < lights.size(); ++i)
    tree.UpdateItem(lights[i].position.x, lights[i].position.z, reinterpret_cast<void*>(uintptr_t(i)),
                    lights[i].outerRadius, QuadTree::kNoNode);
  // The grid only narrows down the candidates, so the chosen lights have to be the same with it
  // and without it.
  for (const QuadTree* grid : {static_cast<const QuadTree*>(&tree), static_cast<const QuadTree*>(nullptr)}) {
    StaticMeshSnapshot snapshot;
    PendingSnapshot(snapshot, LightTestBox({9.5f, 0, 0}, 1.0f));
    EXPECT_TRUE(AssignLocalLights(snapshot, lights.data(), u32(lights.size()), nullptr, 0, grid));
    // Lights 2, 3 and 4 (x 6, 9, 12) reach it; 1 and 5 (x 3 and 15) do not.
    std::vector<s32> taken(snapshot.lights.point, snapshot.lights.point + 4);
    // All keys are equal, so the slot order follows the order of examination, which may differ
    // between the grid and the array. Sorting removes that difference and moves the unused -1 to
    // the front.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<s32>{-1, 2, 3, 4})) << (grid != nullptr ? "grid" : "every light");
  }
}

TEST(LocalLights, TheLightTreeCoversAThousandUnitsAroundTheView) {
  SceneFrame frame;
  // The view is placed far from the origin to show that the tree follows it. With a side of 1024
  // the square runs from x 1488 to 2512 and from z -3512 to -2488, so the light at x = 2600 is
  // outside.
  frame.cullingView.position = {2000.0f, 0.0f, -3000.0f};
  frame.pointLights.PushBack(LightTestPointAt({2000.0f, 0, -3000.0f}, 1.0f));
  // Outside the square around the view: kept at the root.
  frame.pointLights.PushBack(LightTestPointAt({2600.0f, 0, -3000.0f}, 1.0f));
  frame.BuildLightTree();
  // This pointer is still read after the rebuild and after the reset, so both have to empty the
  // tree in place rather than free it.
  const QuadTree* tree = frame.localLights.tree;
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->SizeFixed(), 1024 * QuadTree::kFixedOne);
  EXPECT_EQ(tree->Depth(), 5);
  // Node 0 is the root, and the single item in it is index 1, the light outside the square.
  ASSERT_EQ(tree->Items(0).Count(), 1u);
  EXPECT_EQ(tree->Items(0)[0], reinterpret_cast<void*>(uintptr_t(1)));
  Array<void*> found;
  tree->QueryCircle(2000.0f, -3000.0f, 0.5f, found);
  // Only the presence of light 0 is checked, as the query may return other candidates too.
  bool hasNear = false;
  for (void* item : found) hasNear |= item == nullptr;  // light 0
  EXPECT_TRUE(hasNear);
  // A rebuild (the same frame or the next) starts from an empty tree.
  frame.BuildLightTree();
  // Counting over all nodes shows whether the first build left something behind: two lights built
  // twice would otherwise give four items.
  u32 items = 0;
  for (u32 node = 0; node < tree->NodeCount(); ++node) items += tree->Items(u16(node)).Count();
  EXPECT_EQ(items, 2u);
  frame.Reset();
  items = 0;
  for (u32 node = 0; node < tree->NodeCount(); ++node) items += tree->Items(u16(node)).Count();
  EXPECT_EQ(items, 0u);
}

TEST(LocalLights, VisibilityVolumesKeepOnlyTheLightsThatMeetThem) {
  struct Case {
    bool volumes;
    vec3 position;
    bool kept;
  };
  // The volume spans -10 to 10. At x = 12 the light's sphere covers 9 to 15 and overlaps it by 1.
  // At 13 it covers 10 to 16 and shares only the face, which is not enough. Without volumes
  // nothing is rejected, however far away.
  const Case cases[] = {
      {false, {5000, 0, 0}, true},
      {true, {0, 0, 0}, true},
      {true, {12, 0, 0}, true},    // its sphere (radius 3) reaches into the volume
      {true, {13, 0, 0}, false},   // touches the volume's face only
      {true, {50, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SceneFrame frame;
    if (c.volumes) {
      // The four regions are the same box, so a light meets all of them or none.
      for (int i = 0; i < 4; ++i) frame.visibilityRegions.PushBack(LightTestBox({0, 0, 0}, 10.0f));
    }
    auto light = MakeLocalPointLight(c.position, 3.0f);
    // AddLight answers null for a light it leaves out, and the count confirms that no record was
    // stored.
    EXPECT_EQ(frame.AddLight(light.get()) != nullptr, c.kept) << c.position.x;
    EXPECT_EQ(frame.pointLights.Count(), c.kept ? 1u : 0u);
  }
}

TEST(LocalLights, LightsWithValuesThatAreNotNumbersAreLeftOut) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  struct Case {
    vec3 position;
    f32 radius;
    f32 brightness;
  };
  // Each case spoils one value and keeps the others valid, so the refusal can only come from that
  // value. An infinite radius is refused here although PointLightReachesBox accepts one.
  const Case cases[] = {{{nan, 0, 0}, 1, 1}, {{0, inf, 0}, 1, 1}, {{0, 0, 0}, nan, 1}, {{0, 0, 0}, inf, 1},
                        {{0, 0, 0}, 1, nan}, {{0, 0, 0}, 1, -inf}};
  for (const Case& c : cases) {
    SceneFrame frame;
    auto light = MakeLocalPointLight(c.position, c.radius, c.brightness);
    EXPECT_EQ(frame.AddLight(light.get()), nullptr);
    EXPECT_TRUE(frame.pointLights.IsEmpty());
  }
  SceneFrame frame;
  // A null light is answered in the same way as one with bad values.
  EXPECT_EQ(frame.AddLight(nullptr), nullptr);
}

TEST(LocalLights, ProjectedLightsWithOneTextureMergeWhenTheyAlmostCoincide) {
  struct Case {
    f32 apart;
    bool same;
  };
  // The two distances bracket the tolerance, which lies somewhere between 0.05 and 0.2.
  for (const Case& c : {Case{0.05f, true}, Case{0.2f, false}}) {
    ProjectedLightRecord a, b;
    a.colour = b.colour = {1, 1, 1};
    b.position = {c.apart, 0, 0};
    EXPECT_EQ(ProjectedLightsMatch(a, b), c.same) << c.apart;
  }
  ProjectedLightRecord a, b;
  b.farDistance = a.farDistance - 5.0f;  // a shorter range is no match either
  // Both argument orders are tried, because a one-sided comparison of the ranges would accept one
  // of them.
  EXPECT_FALSE(ProjectedLightsMatch(a, b));
  EXPECT_FALSE(ProjectedLightsMatch(b, a));
}

TEST(LocalLights, AProjectedLightWithoutAResidentTextureWaitsForIt) {
  SceneFrame frame;
  LightParams common;
  ProjectedLightParams block;
  block.FarDistance = 10.0f;
  CoProjectedLight light(common, block);
  light.FrameUpdate(0.0f);
  // No texture at all, and a texture that is not loaded: both left out.
  EXPECT_EQ(frame.AddLight(&light), nullptr);
  // A valid reference is not enough: the row it names has to hold a loaded texture.
  light.Texture = RsRef<Texture>::FromRow(3);
  EXPECT_EQ(frame.AddLight(&light), nullptr);
  EXPECT_TRUE(frame.projectedLights.IsEmpty());
}

TEST(LocalLights, ProjectedVolumeAttenuation) {
  struct Case {
    f32 nearDistance, farDistance, fadeIn, diameter, cone;
    f32 expected[4];
  };
  // Half of the 60 degree cone, turned into radians, gives a tangent of about 0.577.
  const f32 t = std::tan(60.0f * 0.5f * 0.017453292f);
  // The four values are the near distance, 1 / (far - near), 1 / fade-in and a cone term. With
  // near and far both 10, near is pulled back to 9.9 so that the division is by 0.1 and not by
  // zero. In the second case 1 / (12 - 2) is 0.1, and the diameter of 2 extends the far distance
  // by about 1.732, so the cone term is 13.732 x 0.577, about 7.93. A cone of zero or below gives
  // 0.
  const Case cases[] = {
      {10, 10, 1, 2, 0, {9.9f, 1.0f / 0.1f, 1.0f, 0.0f}},
      {2, 12, 0.0001f, 2, 60, {2, 0.1f, 10000.0f, (12 + 2 / t * 0.5f) * t}},
      {2, 12, 4, 0, -5, {2, 0.1f, 0.25f, 0}},
  };
  for (const Case& c : cases) {
    ProjectedLightRecord light;
    light.nearDistance = c.nearDistance;
    light.farDistance = c.farDistance;
    light.fadeInDistance = c.fadeIn;
    light.diameter = c.diameter;
    light.coneAngle = c.cone;
    f32 out[4];
    ProjectedLightVolumeAttenuation(light, out);
    // The tolerance grows with the expected value, and the small constant leaves some room where
    // that value is zero.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-3f * std::fabs(c.expected[i]) + 1e-5f) << i;
  }
}

TEST(LocalLights, LightVolumesDrawStaticOnlyLightsFirstWithTheirTechniques) {
  SceneFrame frame;
  PointLightRecord dynamicLight = LightTestPointAt({1, 2, 3}, 4.0f);
  dynamicLight.specularIntensity = 0.5f;
  PointLightRecord staticLight = LightTestPointAt({0, 0, 0}, 1.0f);
  staticLight.staticOnly = true;
  staticLight.intensity = -2.0f;  // subtracting
  PointLightRecord faint = LightTestPointAt({0, 0, 0}, 1.0f);
  // Both intensities are tiny and one is negative, so they must be judged by magnitude for the
  // light to be dropped.
  faint.intensity = 0.0005f;
  faint.innerIntensity = -0.0009f;
  PointLightRecord innerOnly = faint;
  // One intensity of sufficient size is enough to have the light drawn, even if the main one is
  // negligible.
  innerOnly.innerIntensity = 0.5f;
  frame.pointLights.PushBack(dynamicLight);
  frame.pointLights.PushBack(staticLight);
  frame.pointLights.PushBack(faint);
  frame.pointLights.PushBack(innerOnly);
  Array<LightVolumeDraw> draws;
  ListLightVolumeDraws(frame, {-1, -2, -3}, draws);
  ASSERT_EQ(draws.Count(), 6u);
  struct Expect {
    u32 light;
    const char* technique;
    bool binds, noCull;
    s32 blend;
  };
  // Three of the four lights remain, each with a stencil draw followed by a lighting draw, and the
  // static-only light comes first although it was pushed second. The stencil draw is the one that
  // binds the light, so the pair must stay in this order. Light 0 alone has a specular intensity
  // set and gets the technique with specular. The subtracting light uses blend 6 where the others
  // use 4.
  const Expect expected[] = {
      {1, "RenderDeferredLightStencilStaticOnly", true, true, 0},
      {1, "RenderDeferredPointLightNoSpecular", false, false, 6},
      {0, "RenderDeferredLightStencil", true, true, 0},
      {0, "RenderDeferredPointLight", false, false, 4},
      {3, "RenderDeferredLightStencil", true, true, 0},
      {3, "RenderDeferredPointLightNoSpecular", false, false, 4},
  };
  for (u32 i = 0; i < draws.Count(); ++i) {
    EXPECT_EQ(draws[i].light, expected[i].light) << i;
    EXPECT_STREQ(draws[i].technique, expected[i].technique) << i;
    EXPECT_EQ(draws[i].bindsLight, expected[i].binds) << i;
    EXPECT_EQ(draws[i].noCull, expected[i].noCull) << i;
    EXPECT_EQ(draws[i].blend, expected[i].blend) << i;
  }
  // The unit-diameter volume scaled to the light's reach, in cam-world
  // space.
  EXPECT_FLOAT_EQ(draws[2].matrix.m[0][0], 8.0f);
  // The translation is the light's position plus the offset passed in: (1, 2, 3) + (-1, -2, -3) =
  // 0. The scale above is the diameter, twice the radius of 4.
  EXPECT_FLOAT_EQ(draws[2].matrix.m[3][0], 0.0f);
  EXPECT_FLOAT_EQ(draws[2].matrix.m[3][1], 0.0f);
  EXPECT_FLOAT_EQ(draws[2].matrix.m[3][2], 0.0f);
}

TEST(LocalLights, AProjectedLightVolumeNeedsItsTexture) {
  SceneFrame frame;
  ProjectedLightRecord light;
  light.intensity = 1.0f;
  light.texture = RsRef<Texture>::FromRow(5);  // not loaded
  // The record is pushed directly because AddLight would refuse it, so the listing has to check
  // the texture by itself.
  frame.projectedLights.PushBack(light);
  Array<LightVolumeDraw> draws;
  ListLightVolumeDraws(frame, {0, 0, 0}, draws);
  EXPECT_TRUE(draws.IsEmpty());
}

// --- binding ------------------------------------------------------------------------------

TEST_F(LightDeviceTest, ClearingPointLightsSwitchesEveryLocalLightOff) {
  SceneFrame frame;
  const PointLightRecord light = LightTestPointAt({1, 1, 1}, 2.0f);
  // No count is passed along, so the null entry marks the end of the list.
  const PointLightRecord* list[2] = {&light, nullptr};
  SetObjectPointLights(*context, list);
  ASSERT_TRUE(BoolOf(kSV_g_bPointLightA));
  // A stale value is planted to show that clearing resets the cache. If it stayed, a later bind of
  // the same set would be skipped as unchanged while the constants are switched off.
  for (s32& word : frame.localLights.cachedSet) word = 3;
  EXPECT_EQ(frame.ClearPointLights(*context), -1);
  for (u32 var : {kSV_g_bPointLightA, kSV_g_bPointLightB, kSV_g_bPointLightC, kSV_g_bPointLightD, kSV_g_bProjectedLight})
    EXPECT_FALSE(BoolOf(var)) << var;
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(FloatOf(kSV_g_vPointLightColorA, i), 0.0f);
    EXPECT_EQ(FloatOf(kSV_g_vPointLightInnerColorA, i), 0.0f);
    EXPECT_EQ(FloatOf(kSV_g_vProjectedLightColor, i), 0.0f);
  }
  // The sampler is given the black default rather than null, so it still has a texture bound.
  EXPECT_EQ(Param(kSV_g_samProjectedLight).texture, &black);
  // The context's draw state keeps its own copy of the switches, which has to agree with the
  // constants.
  EXPECT_EQ(context->drawState.bPointLightA, 0u);
  EXPECT_EQ(context->drawState.bProjectedLight, 0u);
  for (s32 word : frame.localLights.cachedSet) EXPECT_EQ(word, -1);
}

TEST_F(LightDeviceTest, BindingNeedsTheLocalLightFlagAndSkipsAnUnchangedSet) {
  SceneFrame frame;
  frame.pointLights.PushBack(LightTestPointAt({1, 2, 3}, 2.0f));
  frame.pointLights.PushBack(LightTestPointAt({4, 5, 6}, 2.0f));
  StaticMeshSnapshot snapshot;
  // The order is reversed on purpose: slot A takes light 1 and slot B light 0, so the position
  // read back shows that the snapshot's list decides and not the frame's array.
  snapshot.lights.point[0] = 1;
  snapshot.lights.point[1] = 0;
  // Without the flag the lights are switched off.
  snapshot.flags &= ~kSNAP_LocalLights;
  EXPECT_FALSE(frame.BindSnapshotLights(snapshot, *context));
  EXPECT_FALSE(BoolOf(kSV_g_bPointLightA));
  snapshot.flags |= kSNAP_LocalLights;
  // True means that lights were bound by this call. False covers both a missing flag and an
  // unchanged set, so it does not tell whether lights are on.
  EXPECT_TRUE(frame.BindSnapshotLights(snapshot, *context));
  EXPECT_TRUE(BoolOf(kSV_g_bPointLightA));
  EXPECT_TRUE(BoolOf(kSV_g_bPointLightB));
  EXPECT_FALSE(BoolOf(kSV_g_bPointLightC));
  EXPECT_EQ(FloatOf(kSV_g_vPointLightPosA, 0), 4.0f);
  EXPECT_EQ(frame.localLights.cachedSet[0], 1);
  EXPECT_EQ(frame.localLights.cachedSet[1], 0);
  EXPECT_EQ(frame.localLights.cachedSet[4], -1);
  // The same set again binds nothing.
  EXPECT_FALSE(frame.BindSnapshotLights(snapshot, *context));
  // Another set is bound.
  snapshot.lights.point[0] = 0;
  snapshot.lights.point[1] = -1;
  EXPECT_TRUE(frame.BindSnapshotLights(snapshot, *context));
  EXPECT_EQ(FloatOf(kSV_g_vPointLightPosA, 0), 1.0f);
  // The new set is smaller, so the slot it no longer uses has to be switched off explicitly or
  // light 0 would shine twice.
  EXPECT_FALSE(BoolOf(kSV_g_bPointLightB));
}

TEST_F(LightDeviceTest, LightVolumesDrawTwicePerLightWithTheirConstants) {
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  SceneFrame frame;
  frame.lighting.LocalLightCelThreshold = {0.1f, 0.2f, 0.3f};
  frame.lighting.LocalLightCelIntensity = {0.4f, 0.5f, 0.6f};
  PointLightRecord subtracting = LightTestPointAt({0, 0, 0}, 1.0f);
  subtracting.intensity = -1.0f;
  frame.pointLights.PushBack(subtracting);
  const u32 before = Draws();
  frame.DrawLightVolumes(*context);
  // The single light takes one stencil draw and one lighting draw.
  EXPECT_EQ(Draws(), before + 2);
  EXPECT_TRUE(BoolOf(kSV_g_bPointLightA));
  EXPECT_FLOAT_EQ(FloatOf(kSV_g_vCelShadingThreshold, 1), 0.2f);
  // A subtracting light gets a cel intensity of zero, while the threshold is still taken from the
  // frame's lighting.
  EXPECT_EQ(FloatOf(kSV_g_vCelShadingIntensity, 1), 0.0f);
  // The same light now adds, so the intensity has to be written anew and not left at the zero of
  // the previous draw.
  frame.pointLights[0].intensity = 1.0f;
  frame.DrawLightVolumes(*context);
  EXPECT_FLOAT_EQ(FloatOf(kSV_g_vCelShadingIntensity, 1), 0.5f);
  // Drawing a point light volume leaves all four components of the projected light's attenuation
  // at zero.
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(FloatOf(kSV_g_vProjectedLightAttenuation, i), 0.0f);
  DestroySceneGraph();
}
