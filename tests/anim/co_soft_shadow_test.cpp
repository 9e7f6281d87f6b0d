// The soft contact shadow: its attributes, how its spheres are sized once,
// how they follow the joints, when they are seen, hiding, its place in the
// scene graph's list, and what a built frame takes of it.
#include "anim/co_soft_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/skeleton.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/render/scene/test_camera.h"

namespace {

// Asking for the type during static initialisation has it registered before the first test builds
// an entity.
const RTTIType* const g_softShadowSkeletonType = CoSkeleton::GetStaticType();

// Holds one world without workers, one scene graph and the entities that tests add. Spheres change
// only when a test calls UpdateSpheres or builds a frame, so each check knows which of the two it
// is looking at.
class SoftShadowTest : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    InstallPoseHooks();
    rig = AddRig();
    SimWorld::SetGameWorldWorkerCount(0);
    world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    world->Init();
    // The static count is put back once the world is initialised, so the zero applies to this
    // world alone.
    SimWorld::SetGameWorldWorkerCount(2);
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
  }
  // Entities go first: detaching a shadow takes it out of the scene graph's list, so the scene
  // graph must still exist at that point. The world and the hooks follow once nothing uses them.
  void TearDown() override {
    for (Entity* entity : entities) delete entity;
    entities.clear();
    DestroySceneGraph();
    world.reset();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  // An entity at `position` with (when asked) a skeleton on the test rig
  // and a soft shadow on `joints`, added last as a prototype adds it.
  CoSoftShadow* Shadowed(const vec3& position, std::vector<const char*> joints, bool skeleton = true,
                         bool transform = true) {
    auto* entity = new Entity();
    entities.push_back(entity);
    entity->SetWorld(world.get());
    if (transform) {
      auto* t = new CoTransform();
      entity->AddComponent(t);
      // The transform is placed before the later components are added, so they attach to an entity
      // that is already where it belongs.
      t->SetWorldPosition(position);
    }
    if (skeleton) {
      auto* s = new CoSkeleton();
      s->Rig = rig;
      entity->AddComponent(s);
    }
    auto* shadow = new CoSoftShadow();
    // The joints must be listed before AddComponent, because attaching fixes the number of spheres
    // and later additions do not change it.
    for (const char* joint : joints) shadow->AttachJoints.PushBack(Name::Intern(joint));
    entity->AddComponent(shadow);
    return shadow;
  }
  // Asks the root skeleton for the joint in world space, giving an expected position that does not
  // come from the shadow's own code. An unknown name fails the test here.
  vec3 JointPosition(CoSoftShadow* shadow, const char* joint) {
    Transform out;
    Skeleton* top = shadow->GetOwner()->GetComponent<CoSkeleton>()->GetRootSkeletonObject();
    EXPECT_TRUE(top->GetJointWorldTransformByName(Name::Intern(joint), out)) << joint;
    return out.position;
  }
  // The camera at the origin looking down -z, 60 degrees high.
  SceneFrame& Build() {
    SceneViewCamera camera = PerspectiveTestCamera(640, 480, 0.5f, 500.0f, 60.0f);
    // The corners are derived from the inverse projection, so they have to be computed after the
    // camera is set up and before the frame is built.
    camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
    scene->PrepareBuildFrame();
    // The frame is emptied between preparing and building, so its records come from this build
    // alone. The returned frame belongs to the scene graph, and the tests finish reading one
    // before they build the next.
    scene->GetBuildFrame()->Reset();
    scene->BuildFrame(&camera);
    return *scene->GetBuildFrame();
  }

  RsRef<Rig> rig;
  std::unique_ptr<SimWorld> world;
  SceneGraph* scene = nullptr;
  std::vector<Entity*> entities;
};

// Compares the centre only. The radius in w is checked separately, since it is fixed at attaching
// while the centre moves.
void ExpectCentre(const vec4& sphere, const vec3& centre, const char* what) {
  EXPECT_NEAR(sphere.x, centre.x, 1e-5f) << what;
  EXPECT_NEAR(sphere.y, centre.y, 1e-5f) << what;
  EXPECT_NEAR(sphere.z, centre.z, 1e-5f) << what;
}

TEST(SoftShadowAttributes, SixAttributesWithTheirDefaultsAndDescriptions) {
  const Array<Attribute*>& list = *CoSoftShadow::GetAttributes();
  struct Expected {
    const char* name;
    const char* description;
  };
  const Expected expected[] = {
      {"Strength", "A value between 0 and 1 controlling the intensity of the shadow effect."},
      {"Radius", "The radius of the shadow-casting sphere or region shadow."},
      {"AnimScale", "The degree to which shadow spheres track their associated joints in x, y, and z."},
      {"YScale", "Vertically scales the shadow spheres into ellipsoids."},
      {"YOffset", "Vertically offsets the shadow spheres with respect to their animated positions."},
      {"AttachJoints", "The array of joints for which shadow spheres should be rendered."},
  };
  // The list also holds what Component declares, so the count is taken relative to that; a seventh
  // attribute or a missing one fails.
  ASSERT_EQ(list.Count(), Component::GetAttributes()->Count() + 6);
  for (const Expected& e : expected) {
    // Stays at -1 when the name is not found, which the assertion below turns into a failure
    // before the value is used as an index.
    s32 at = -1;
    for (u32 i = 0; i < list.Count(); ++i)
      if (std::strcmp(list[i]->Name.Text(), e.name) == 0) at = s32(i);
    ASSERT_GE(at, 0) << e.name;
    ASSERT_NE(list[u32(at)]->Description, nullptr) << e.name;
    EXPECT_STREQ(list[u32(at)]->Description, e.description);
  }
  CoSoftShadow shadow;
  EXPECT_EQ(shadow.Strength, 0.5f);
  EXPECT_EQ(shadow.Radius, 0.3f);
  EXPECT_EQ(shadow.AnimScale.x, 1.0f);
  EXPECT_EQ(shadow.AnimScale.y, 1.0f);
  EXPECT_EQ(shadow.AnimScale.z, 1.0f);
  EXPECT_EQ(shadow.YScale, 1.0f);
  EXPECT_EQ(shadow.YOffset, 0.0f);
  EXPECT_EQ(shadow.AttachJoints.Count(), 0u);
  EXPECT_EQ(shadow.GetType(), CoSoftShadow::GetStaticType());
  EXPECT_STREQ(CoSoftShadow::GetStaticType()->Parent->Name.Text(), "Component");
}

// One sphere is made per joint, but at least one, so a shadow without joints still has a sphere at
// its entity. The bound radius is three times the sphere's: 0.3 gives 0.9.
TEST_F(SoftShadowTest, TheSpheresAreSizedOnceFromTheJointsAndTheRadius) {
  struct Case {
    std::vector<const char*> joints;
    u32 spheres;
  };
  const Case cases[] = {{{}, 1}, {{"foot"}, 1}, {{"foot", "hand"}, 2}, {{"foot", "hand", "head"}, 3}};
  for (const Case& c : cases) {
    CoSoftShadow* shadow = Shadowed(vec3(0, 0, 0), c.joints);
    ASSERT_EQ(shadow->Spheres().Count(), c.spheres) << c.joints.size();
    ASSERT_EQ(shadow->BoundSpheres().Count(), c.spheres);
    for (u32 i = 0; i < c.spheres; ++i) {
      EXPECT_EQ(shadow->Spheres()[i].w, 0.3f);
      EXPECT_FLOAT_EQ(shadow->BoundSpheres()[i].w, 0.9f);
    }
  }
  // Later changes, and the hooks another component brings, leave them.
  CoSoftShadow* shadow = Shadowed(vec3(0, 0, 0), {"foot"});
  // If any of the following calls sized the spheres again, there would be three of them with
  // radius 2 and bound radius 6. The count of 1 and the 0.3 and 0.9 show that the first sizing
  // holds.
  shadow->Radius = 2.0f;
  shadow->AttachJoints.PushBack(Name::Intern("hand"));
  shadow->AttachJoints.PushBack(Name::Intern("head"));
  shadow->GetOwner()->AddComponent(new CoTransform());
  shadow->OnPostConstruction();
  ASSERT_EQ(shadow->Spheres().Count(), 1u);
  EXPECT_EQ(shadow->Spheres()[0].w, 0.3f);
  EXPECT_FLOAT_EQ(shadow->BoundSpheres()[0].w, 0.9f);
}

// The centre is the entity's position plus the scaled way to the joint, axis by axis, with the
// offset added to y. With a y scale of 0, a base height of 2 and an offset of 0.25, the centre
// lies at y = 2.25 whatever the joint's height.
TEST_F(SoftShadowTest, SpheresFollowTheirJointsByTheAnimScaleAndTheOffset) {
  const vec3 base(10, 2, -3);
  struct Case {
    const char* what;
    std::vector<const char*> joints;
    vec3 scale;
    f32 offset;
    bool skeleton;
  };
  const Case cases[] = {
      {"one joint, followed fully", {"foot"}, vec3(1, 1, 1), 0.0f, true},
      {"horizontally only", {"foot", "hand"}, vec3(1, 0, 1), 0.25f, true},
      {"half way", {"hand", "head"}, vec3(0.5f, 0.5f, 0.5f), -0.1f, true},
      {"an unknown joint stays at the entity", {"NoSuchJoint", "foot"}, vec3(1, 1, 1), 0.5f, true},
      {"no skeleton: at the entity", {"foot", "hand"}, vec3(1, 1, 1), 0.5f, false},
  };
  for (const Case& c : cases) {
    CoSoftShadow* shadow = Shadowed(base, c.joints, c.skeleton);
    // AnimScale and YOffset are set after attaching and still count, unlike Radius, because they
    // are read on each update.
    shadow->AnimScale = c.scale;
    shadow->YOffset = c.offset;
    shadow->UpdateSpheres();
    for (u32 i = 0; i < c.joints.size(); ++i) {
      // An unknown joint, or an entity without a skeleton, leaves this at the base, so only the
      // offset acts: y = 2 + 0.5 = 2.5.
      vec3 p = base;
      if (c.skeleton && std::strcmp(c.joints[i], "NoSuchJoint") != 0) {
        const vec3 joint = JointPosition(shadow, c.joints[i]);
        p = base + vec3(c.scale.x * (joint.x - base.x), c.scale.y * (joint.y - base.y), c.scale.z * (joint.z - base.z));
        // If joint and entity coincided, every scale would give the same centre and the case would
        // prove nothing.
        EXPECT_GT((joint - base).Length(), 0.1f) << "the joint lies away from the entity";
      }
      const vec3 centre(p.x, p.y + c.offset, p.z);
      ExpectCentre(shadow->Spheres()[i], centre, c.what);
      ExpectCentre(shadow->BoundSpheres()[i], centre, c.what);
      EXPECT_EQ(shadow->Spheres()[i].w, 0.3f) << c.what;
    }
  }
  // Without a transform nothing moves.
  CoSoftShadow* loose = Shadowed(base, {"foot"}, false, false);
  loose->UpdateSpheres();
  ExpectCentre(loose->Spheres()[0], vec3(0, 0, 0), "no transform");
}

// Hiding acts on the reported count alone. The sphere array keeps its size and goes on following
// the entity, so the shadow is in the right place as soon as it is shown again.
TEST_F(SoftShadowTest, HidingLeavesNoSpheresButKeepsThemUpdated) {
  CoSoftShadow* shadow = Shadowed(vec3(1, 0, 0), {"foot", "hand"});
  EXPECT_EQ(shadow->GetSphereCount(), 2u);
  HideMessage hide;
  shadow->HandleMessage(&hide);
  EXPECT_EQ(shadow->GetSphereCount(), 0u);
  shadow->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(vec3(5, 0, 0));
  shadow->UpdateSpheres();
  // The spheres had not been updated before this, so x was still 0; any other value shows that the
  // update ran despite the hiding.
  EXPECT_NE(shadow->Spheres()[0].x, 0.0f) << "still moved while hidden";
  UnhideMessage unhide;
  shadow->HandleMessage(&unhide);
  EXPECT_EQ(shadow->GetSphereCount(), 2u);
  SoftShadowRecord record;
  // Strength and YScale are read when the record is filled, so changes made after attaching reach
  // it, while the two radii stay as first sized.
  shadow->Strength = 0.7f;
  shadow->YScale = 2.0f;
  shadow->GetSphere(1, &record);
  EXPECT_EQ(record.sphere.w, 0.3f);
  EXPECT_FLOAT_EQ(record.bound.w, 0.9f);
  EXPECT_EQ(record.strength, 0.7f);
  EXPECT_EQ(record.yScale, 2.0f);
}

// Each shadow enters the scene graph's list on attaching. Removal takes out the first matching
// entry and moves the others up without reordering them.
TEST_F(SoftShadowTest, AttachingListsItAndDetachingRemovesTheFirstKeepingTheOrder) {
  CoSoftShadow* a = Shadowed(vec3(0, 0, 0), {});
  CoSoftShadow* b = Shadowed(vec3(0, 0, 0), {});
  CoSoftShadow* c = Shadowed(vec3(0, 0, 0), {});
  Array<SoftShadowSource*>& list = scene->GetSoftShadows();
  ASSERT_EQ(list.Count(), 3u);
  // A stray second entry of a is left for its own detach.
  list.PushBack(a);
  // The list goes from a, b, c, a to b, c, a: just the first a is removed.
  a->GetOwner()->DestroyComponent(a);
  // Completes the pending destruction before the list is examined.
  FlushDestroyedComponents();
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0], static_cast<SoftShadowSource*>(b));
  EXPECT_EQ(list[1], static_cast<SoftShadowSource*>(c));
  // The leftover entry is compared by address only and not followed, as its component has been
  // destroyed.
  EXPECT_EQ(list[2], static_cast<SoftShadowSource*>(a));
  // Cuts off the stray entry, so that teardown finds only shadows that still exist.
  list.SetCount(2);
}

TEST_F(SoftShadowTest, ItIsSeenWhenABoundSphereReachesIntoTheView) {
  struct Case {
    const char* what;
    vec3 position;
    f32 radius;
    bool visible;
  };
  // The view's right edge at depth 20 lies near x = 20 x tan(30) x 4/3 =
  // 15.4: a sphere of 0.3 at x 16 is outside, its bound sphere (0.9)
  // reaches in.
  const Case cases[] = {
      {"ahead", vec3(0, 0, -20), 0.3f, true},
      {"just outside, bound sphere reaching in", vec3(16.0f, 0, -20), 0.3f, true},
      {"far outside", vec3(40, 0, -20), 0.3f, false},
      {"behind the camera", vec3(0, 0, 20), 0.3f, false},
      {"radius not a number", vec3(0, 0, -20), NAN, false},
  };
  // IsVisible needs the culling view of a built frame. No shadow exists yet, so this build touches
  // none of the cases.
  Build();  // a frame to test against
  // A radius that is not a number makes every comparison false, so a test written to reject
  // spheres could let it through; the last case demands that it counts as not seen.
  for (const Case& c : cases) {
    CoSoftShadow* shadow = new CoSoftShadow();
    // Set before AddComponent, because the radius is taken over once on attaching. This is why the
    // entity is built by hand here and not through Shadowed.
    shadow->Radius = c.radius;
    auto* entity = new Entity();
    entities.push_back(entity);
    entity->SetWorld(world.get());
    auto* t = new CoTransform();
    entity->AddComponent(t);
    t->SetWorldPosition(c.position);
    entity->AddComponent(shadow);
    // The frame was built before this shadow existed, so its spheres have to be moved to the
    // entity by hand before the test.
    shadow->UpdateSpheres();
    const SceneFrame& frame = *scene->GetBuildFrame();
    EXPECT_EQ(shadow->IsVisible(frame), c.visible) << c.what;
    // The sphere itself would not be seen in the second case.
    if (std::strcmp(c.what, "just outside, bound sphere reaching in") == 0) {
      // The centre is 16 - 15.4 = 0.6 beyond the edge sideways, about 0.48 measured square to the
      // slanted plane. That is more than 0.3 but less than 0.9, so the bound sphere alone decides
      // the case.
      EXPECT_FALSE(Frustum::TestSphere(frame.cullingView.worldFrustum, c.position, c.radius));
    }
  }
}

// Compares three shadows, one in view, one behind the camera and one hidden, first with the
// weather's strength at zero and then above it.
TEST_F(SoftShadowTest, AFrameTakesTheSpheresOfVisibleShadowsOnlyWhileTheWeatherHasSoftShadows) {
  CoSoftShadow* seen = Shadowed(vec3(0, 0, -20), {"foot", "hand"});
  seen->Strength = 0.8f;
  CoSoftShadow* unseen = Shadowed(vec3(0, 0, 40), {});
  CoSoftShadow* hidden = Shadowed(vec3(1, 0, -20), {});
  HideMessage hide;
  hidden->HandleMessage(&hide);
  // At zero the build skips soft shadows altogether: no records are taken and the spheres are not
  // even moved, so they still lie at the origin although the entity is at z = -20.
  scene->GetLightingEnvironment().SoftShadowStrength = 0.0f;
  SceneFrame& none = Build();
  EXPECT_EQ(none.softShadows.Count(), 0u);
  ExpectCentre(seen->Spheres()[0], vec3(0, 0, 0), "not updated without soft shadows in the weather");

  scene->GetLightingEnvironment().SoftShadowStrength = 0.5f;
  SceneFrame& frame = Build();
  // All three shadows are updated this time, but the one behind the camera and the hidden one add
  // no records, which leaves the two spheres of the first.
  ASSERT_EQ(frame.softShadows.Count(), 2u) << "the two spheres of the visible one";
  for (u32 i = 0; i < 2; ++i) {
    const SoftShadowRecord& record = *frame.softShadows[i];
    EXPECT_EQ(record.sphere.x, seen->Spheres()[i].x);
    EXPECT_EQ(record.sphere.w, 0.3f);
    EXPECT_FLOAT_EQ(record.bound.w, 0.9f);
    // The record carries the component's own 0.8; the weather's 0.5 is not multiplied in here.
    EXPECT_EQ(record.strength, 0.8f);
    EXPECT_EQ(record.yScale, 1.0f);
  }
  // A shadow without joints has its single sphere at the entity, so the expected centre is simply
  // the entity's position.
  ExpectCentre(unseen->Spheres()[0], vec3(0, 0, 40), "updated though not seen");
  ExpectCentre(hidden->Spheres()[0], vec3(1, 0, -20), "updated though hidden");
}

}  // namespace
