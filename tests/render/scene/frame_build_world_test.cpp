// The frame build against a simulation world: the includers' boxes, the
// shadow occluders chosen from the sun, and the viewer's player values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/occluder.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/environment/co_includer.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/test_camera.h"

namespace {

// The camera stands at the origin and looks along negative z, so objects placed at negative z are
// in front of it.
SceneViewCamera WorldTestCamera() { return PerspectiveTestCamera(640, 480, 0.5f, 500.0f, 60.0f); }

// Sets up a game world and a scene graph for each test. The manager is made global before the
// graph is created, and the graph is destroyed before the manager is withdrawn and shut down.
class FrameBuildWorld : public ::testing::Test {
protected:
  void SetUp() override {
    // A static setting, made before the world is constructed; TearDown puts it back to 2 so that
    // later tests in the same program do not inherit it.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    DestroySceneGraph();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    // Destroyed components wait in a queue until flushed, so this comes after the shutdown to take
    // in what that destroys.
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // The transform is added and placed first, so an includer, occluder or light added afterwards
  // joins an entity that already has its world position.
  Entity* Place(const vec3& position) {
    Entity* entity = Entity::Create(Name::Intern("FrameBuildWorldProto", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(position);
    return entity;
  }
  CoIncluder* Includer(const vec3& position, const vec3& halfExtents) {
    auto* includer = static_cast<CoIncluder*>(Place(position)->AddComponentOfType(CoIncluder::GetStaticType()));
    // The extents are local to the entity: half extents of 0.5 at x = 10 give a world box from 9.5
    // to 10.5.
    includer->OBB.halfExtents = halfExtents;
    return includer;
  }
  SceneFrame& Build() {
    SceneViewCamera camera = WorldTestCamera();
    // The camera's own frustum, so that what it sees is culled as seen.
    camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
    // Settings, environment and components changed before this point take effect in the frame. The
    // returned reference is to the graph's own frame, so copy what must survive another build.
    scene->PrepareBuildFrame();
    scene->GetBuildFrame()->Reset();
    scene->BuildFrame(&camera);
    return *scene->GetBuildFrame();
  }

  SimulationManager manager;
  SceneGraph* scene = nullptr;
};

void ExpectBox(const Box3& box, const vec3& min, const vec3& max, const char* what) {
  EXPECT_NEAR(box.min.x, min.x, 1e-5f) << what;
  EXPECT_NEAR(box.min.y, min.y, 1e-5f) << what;
  EXPECT_NEAR(box.min.z, min.z, 1e-5f) << what;
  EXPECT_NEAR(box.max.x, max.x, 1e-5f) << what;
  EXPECT_NEAR(box.max.y, max.y, 1e-5f) << what;
  EXPECT_NEAR(box.max.z, max.z, 1e-5f) << what;
}

// Attaching the component is what lists it and destroying it takes it out at once, without a
// flush.
TEST_F(FrameBuildWorld, IncludersAreListedWhileAttached) {
  CoIncluder* includer = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
  EXPECT_EQ(scene->GetIncluders().Count(), 1u);
  EXPECT_TRUE(includer->Active);
  includer->GetOwner()->DestroyComponent(includer);
  EXPECT_EQ(scene->GetIncluders().Count(), 0u);
}

TEST_F(FrameBuildWorld, WithoutIncludersNothingIsRestricted) {
  SceneFrame& frame = Build();
  EXPECT_EQ(frame.includerCount, 0u);
  EXPECT_EQ(frame.includerBoxes, nullptr);
  EXPECT_EQ(frame.visibilityRegions.Count(), 0u);
}

TEST_F(FrameBuildWorld, IncluderBoxesAreWorldBoxesPaddedToFourWithTheFirstRepeated) {
  // The default unit cube under the entity's transform, then four more.
  Place(vec3(0, 0, 0));  // an entity without an includer adds nothing
  Includer(vec3(10, 0, 0), vec3(0.5f, 0.5f, 0.5f));
  // The last of these stands at y = 40 with half extents 1, 2, 3, which gives y from 38 to 42 and
  // z from -3 to 3 for the fifth box.
  for (int i = 1; i <= 4; ++i) Includer(vec3(0, f32(i) * 10, 0), vec3(1, 2, 3));
  SceneFrame& frame = Build();
  // The count covers the real boxes only; the array behind it goes on to eight, with the first box
  // repeated.
  ASSERT_EQ(frame.includerCount, 5u);
  ASSERT_NE(frame.includerBoxes, nullptr);
  ExpectBox(frame.includerBoxes[0], vec3(9.5f, -0.5f, -0.5f), vec3(10.5f, 0.5f, 0.5f), "first");
  ExpectBox(frame.includerBoxes[4], vec3(-1, 38, -3), vec3(1, 42, 3), "fifth");
  for (u32 i = 5; i < 8; ++i) ExpectBox(frame.includerBoxes[i], vec3(9.5f, -0.5f, -0.5f), vec3(10.5f, 0.5f, 0.5f), "tail");
  // The culling reads the same boxes.
  ASSERT_EQ(frame.visibilityRegions.Count(), 5u);
  // The box reaches from 10 to 11 and the first region ends at 10.5, so a partial overlap is
  // enough.
  EXPECT_TRUE(InAnyVisibilityRegion(frame.visibilityRegions, Box3(vec3(10, 0, 0), vec3(11, 1, 1))));
  EXPECT_FALSE(InAnyVisibilityRegion(frame.visibilityRegions, Box3(vec3(100, 0, 0), vec3(101, 1, 1))));
}

TEST_F(FrameBuildWorld, IncludersAreLeftOutWhenSwitchedOffHiddenOrNotFinite) {
  struct Case {
    const char* what;
    bool switchedOff, worldHidden, broken;
  } cases[] = {
      {"switched off", true, false, false},
      {"world hidden", false, true, false},
      {"not finite", false, false, true},
  };
  for (const Case& c : cases) {
    CoIncluder* includer = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
    // One NaN extent is enough to leave the includer out of both the box array and the culling
    // regions.
    if (c.broken) includer->OBB.halfExtents.y = NAN;
    // Both switches are written anew in each row, so no row inherits the setting of the one
    // before.
    scene->GetQualityOptions().includersOff = c.switchedOff ? 1 : 0;
    scene->GetRenderOptions().SetWorldVisible(0, !c.worldHidden);
    SceneFrame& frame = Build();
    EXPECT_EQ(frame.includerCount, 0u) << c.what;
    EXPECT_EQ(frame.visibilityRegions.Count(), 0u) << c.what;
    // Without this the next row would build with the includers of the earlier rows as well.
    includer->GetOwner()->DestroyComponent(includer);
  }
}

TEST_F(FrameBuildWorld, ShadowOccludersAreChosenAsTheSunSeesThem) {
  // The sun straight overhead; a wide slab 20 units up over a caster that
  // stands in front of the camera. The slab hides the caster from the sun,
  // not from the camera.
  scene->GetLightingEnvironment().sunDirection = vec3(0, -1, 0);
  Entity* slab = Place(vec3(0, 20, -30));
  auto* occluder = static_cast<CoOccluder*>(slab->AddComponentOfType(CoOccluder::GetStaticType()));
  const f32 matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Placed at (0, 20, -30), the slab covers x from -20 to 20 and z from -50 to -10. The caster
  // below it lies well inside that area, and the second box, from x = 40, lies outside it.
  const f32 half[3] = {20, 0.5f, 20};
  occluder->SetBox(matrix, half);
  // An occluder starts out as an object occluder, so the flag has to be cleared for the camera's
  // list to stay empty.
  occluder->ObjectOccluder = false;
  occluder->ShadowOccluder = true;
  SceneFrame& frame = Build();
  ASSERT_TRUE(frame.shadows.ready);
  // The sun direction points down from the sun, so the eye is moved 1000 units the opposite way.
  EXPECT_NEAR(frame.shadowView.position.y, 1000.0f, 1e-3f) << "the eye stands towards the sun";
  ASSERT_EQ(frame.shadowOccluders.Count(), 1u);
  EXPECT_EQ(frame.occluders.Count(), 0u) << "not an object occluder";
  const Box3 caster(vec3(-1, 0, -31), vec3(1, 2, -29));
  EXPECT_TRUE(AnyOccluderHidesBox(frame.shadowOccluders.Data(), frame.shadowOccluders.Count(), caster));
  const Box3 besides(vec3(40, 0, -31), vec3(42, 2, -29));
  EXPECT_FALSE(AnyOccluderHidesBox(frame.shadowOccluders.Data(), frame.shadowOccluders.Count(), besides));
}

TEST_F(FrameBuildWorld, TheFrameKeepsThePlayersValuesAndItsDistanceFromTheCamera) {
  // The camera position given here differs from the frame's camera on purpose: from (7, 7, 7) the
  // player would be about 8.6 away, while from the origin the distance is 5.
  SceneGraph::ReferencePositions positions;
  positions.camera = vec3(7, 7, 7);
  positions.player = vec3(3, 0, 4);
  positions.playerVelocity = vec3(1, 2, 3);
  positions.playerRadius = 0.75f;
  scene->SetReferencePositions(positions);
  SceneFrame& frame = Build();
  EXPECT_EQ(frame.playerPosition, vec3(3, 0, 4));
  EXPECT_EQ(frame.playerVelocity, vec3(1, 2, 3));
  EXPECT_EQ(frame.playerRadius, 0.75f);
  EXPECT_FLOAT_EQ(frame.playerDistance, 5.0f) << "from the frame's camera at the origin";
}

}  // namespace

TEST_F(FrameBuildWorld, EveryLightIsUpdatedAndOnlyTheVisibleEnabledOnesReachTheFrame) {
  // Before the camera, switched off, and behind the camera: all three are
  // updated (their world type resolved), one reaches the frame and the
  // visibility test keeps one out (the switched-off one is not asked).
  struct Case {
    vec3 position;
    bool enabled;
  };
  // The first light is in front of the camera, the second in the same place but switched off, the
  // third behind the camera.
  const Case cases[] = {{{0, 0, -20}, true}, {{0, 0, -20}, false}, {{0, 0, 50}, true}};
  std::vector<CoPointLight*> lights;
  for (const Case& c : cases) {
    auto* light = static_cast<CoPointLight*>(Place(c.position)->AddComponentOfType(CoPointLight::GetStaticType()));
    ASSERT_NE(light, nullptr);
    light->Radius = 2.0f;
    light->enabled = c.enabled;
    lights.push_back(light);
  }
  SceneFrame& frame = Build();
  // The world type is set even on the two lights that do not reach the frame, so updating comes
  // before any light is dropped.
  for (CoPointLight* light : lights) EXPECT_EQ(light->worldType, u8(WORLD_Game));
  ASSERT_EQ(frame.pointLights.Count(), 1u);
  EXPECT_NEAR(frame.pointLights[0].position.z, -20.0f, 1e-4f);
  EXPECT_EQ(scene->GetLastVisibleLightCount(), 1u);
  // Counts only lights that failed the visibility test: the one behind the camera. The disabled
  // one is dropped without being tested.
  EXPECT_EQ(scene->GetLastLightsKeptOut(), 1u);
  // A world whose rendering is off offers none of its lights.
  scene->GetRenderOptions().SetWorldVisible(0, false);
  SceneFrame& hidden = Build();
  EXPECT_EQ(hidden.pointLights.Count(), 0u);
  // With its world hidden no light is offered, so none can be counted as kept out either.
  EXPECT_EQ(scene->GetLastLightsKeptOut(), 0u);
  scene->GetRenderOptions().SetWorldVisible(0, true);
}

TEST_F(FrameBuildWorld, OccludersStartAsAUnitCubeHidingFromTheCameraWithTheirTexts) {
  // Built without an entity, so the values below are the constructor's own defaults.
  CoOccluder occluder;
  EXPECT_TRUE(occluder.ObjectOccluder);
  EXPECT_FALSE(occluder.ShadowOccluder);
  EXPECT_EQ(occluder.OBB.halfExtents.x, 0.5f);
  EXPECT_EQ(occluder.OBB.halfExtents.z, 0.5f);
  EXPECT_EQ(occluder.OBB.transform.m[0][0], 1.0f);
  EXPECT_EQ(occluder.OBB.transform.m[3][0], 0.0f);
  const Array<Attribute*>& list = *CoOccluder::GetAttributes();
  // Counted relative to Component, so a new attribute in the base class does not break the test;
  // the list includes the inherited ones.
  ASSERT_EQ(list.Count(), Component::GetAttributes()->Count() + 3);
  // Compares the text of the names and returns null when nothing matches, which is why each use is
  // followed by an assertion.
  auto find = [](const Array<Attribute*>& attributes, const char* name) -> const Attribute* {
    for (const Attribute* attribute : attributes)
      if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
    return nullptr;
  };
  struct Expected {
    const char* name;
    const char* description;
    bool hasDefault;
  };
  const Expected expected[] = {
      {"OBB", nullptr, false},
      {"ObjectOccluder", "Defines if the object should occlude objects behind it, from the camera's perspective", true},
      {"ShadowOccluder", "Defines if the object should occlude shadow casters behind it, from the sun's perspective",
       true},
  };
  for (const Expected& e : expected) {
    const Attribute* attribute = find(list, e.name);
    ASSERT_NE(attribute, nullptr) << e.name;
    // A missing description is a null pointer and not an empty text, so it needs its own check.
    if (e.description != nullptr) {
      EXPECT_STREQ(attribute->Description, e.description);
    } else {
      EXPECT_EQ(attribute->Description, nullptr);
    }
    EXPECT_EQ(!attribute->Default.IsEmpty(), e.hasDefault) << e.name;
  }
  const Array<Attribute*>& includer = *CoIncluder::GetAttributes();
  ASSERT_EQ(includer.Count(), Component::GetAttributes()->Count() + 2);
  ASSERT_NE(find(includer, "OBB"), nullptr);
  ASSERT_NE(find(includer, "Active"), nullptr);
  EXPECT_EQ(find(includer, "Active")->Description, nullptr);
}

// A flag restricts an occluder to its pass, but with neither flag set it serves both, just as with
// both set.
TEST_F(FrameBuildWorld, EachPassTakesTheOccludersOfItsFlagAndThoseWithNeither) {
  // The sun straight overhead; a wide slab 20 units up in front of the
  // camera, large in both views.
  scene->GetLightingEnvironment().sunDirection = vec3(0, -1, 0);
  struct Case {
    const char* what;
    bool objects, shadows;
    u32 cameraPass, sunPass;
  };
  const Case cases[] = {
      {"neither flag: both passes", false, false, 1, 1},
      {"camera only", true, false, 1, 0},
      {"sun only", false, true, 0, 1},
      {"both", true, true, 1, 1},
  };
  for (const Case& c : cases) {
    Entity* slab = Place(vec3(0, 0, -12));
    auto* occluder = static_cast<CoOccluder*>(slab->AddComponentOfType(CoOccluder::GetStaticType()));
    // The slab is 40 wide, 40 high and 1 thick, 12 units in front of the camera: broad from the
    // camera, and a strip of 40 by 1 from above.
    occluder->OBB.halfExtents = vec3(20, 20, 0.5f);
    occluder->ObjectOccluder = c.objects;
    occluder->ShadowOccluder = c.shadows;
    SceneFrame& frame = Build();
    ASSERT_TRUE(frame.shadows.ready);
    EXPECT_EQ(frame.occluders.Count(), c.cameraPass) << c.what;
    EXPECT_EQ(frame.shadowOccluders.Count(), c.sunPass) << c.what;
    // Removed before the next row, since the counts are for one occluder alone and leftovers would
    // add to them.
    slab->DestroyComponent(occluder);
    FlushDestroyedComponents();
  }
}

// Three includers with equal boxes are told apart by address only. Removal has to close the gap by
// shifting: moving the last entry into the hole would leave c before b.
TEST_F(FrameBuildWorld, DetachingAVolumeRemovesItsFirstEntryAndKeepsTheOthersInOrder) {
  CoIncluder* a = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
  CoIncluder* b = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
  CoIncluder* c = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
  Array<Component*>& includers = scene->GetIncluders();
  a->GetOwner()->DestroyComponent(a);
  ASSERT_EQ(includers.Count(), 2u);
  EXPECT_EQ(includers[0], b);
  EXPECT_EQ(includers[1], c);
  Entity* first = Place(vec3(0, 0, 0));
  Entity* second = Place(vec3(0, 0, 0));
  Component* o1 = first->AddComponentOfType(CoOccluder::GetStaticType());
  Component* o2 = second->AddComponentOfType(CoOccluder::GetStaticType());
  Component* o3 = Place(vec3(0, 0, 0))->AddComponentOfType(CoOccluder::GetStaticType());
  Array<Component*>& occluders = scene->GetOccluders();
  ASSERT_EQ(occluders.Count(), 3u);
  // Takes the middle entry this time, so the one before it must stay and the one after it must
  // move up.
  second->DestroyComponent(o2);
  ASSERT_EQ(occluders.Count(), 2u);
  EXPECT_EQ(occluders[0], o1);
  EXPECT_EQ(occluders[1], o3);
  FlushDestroyedComponents();
}

TEST_F(FrameBuildWorld, AnInactiveIncluderStillRestrictsTheFrame) {
  CoIncluder* includer = Includer(vec3(0, 0, 0), vec3(1, 1, 1));
  // Active does not decide whether an includer counts; being attached does, as long as the
  // switches and the finite check let it through.
  includer->Active = false;
  SceneFrame& frame = Build();
  EXPECT_EQ(frame.includerCount, 1u);
}

// The factor stays set on the scene graph and is applied anew in each build.
TEST_F(FrameBuildWorld, EachFrameScalesItsShadowSplitsByTheShadowRangeFactor) {
  scene->GetLightingEnvironment().sunDirection = vec3(0, -1, 0);
  // Copied by value, because the next build writes into the graph's frames again.
  const ShadowSplits plain = Build().shadows.splits;
  scene->SetShadowRangeFactor(0.5f);
  const ShadowSetup& halved = Build().shadows;
  ASSERT_TRUE(halved.ready);
  for (int i = 0; i < 3; ++i) {
    // Halving a float is exact, so plain equality can be used without a tolerance.
    EXPECT_EQ(halved.splits.nearDist[i], plain.nearDist[i] * 0.5f) << i;
    EXPECT_EQ(halved.splits.farDist[i], plain.farDist[i] * 0.5f) << i;
  }
  scene->SetShadowRangeFactor(1.0f);
  // Back at a factor of 1 the first distance returns, which shows that the scaling does not build
  // up from frame to frame.
  EXPECT_EQ(Build().shadows.splits.farDist[2], plain.farDist[2]);
}
