/*
 * Drives the scheduling of render component updates and of particle draw requests with fake
 * components and hand-set cameras, then reads back what the tasks wrote. Components are split into
 * tasks of at most 32, each with one result byte per component, and an unseen character's skeleton
 * level is written through a pointer the component lends. Particle systems go in tasks of at most
 * 16, and each task counts the systems it accepted. The tests share one frame, whose culling view,
 * visibility regions and occluders decide the outcome and so must be set before a schedule call.
 * The last test takes the same path through a whole scene graph build.
 */
#include "render/scene/frame/render_mesh_tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/math/frustum.h"
#include "core/math/occluder.h"
#include "object/entity/component.h"
#include "object/reflection/rtti_type.h"
#include "render/environment/particle_system_instance.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_frame.h"

namespace {

// A component at a place in front of the camera, with a skeleton word.
class FakeRenderComponent : public RenderComponent {
public:
  // Bounds are centred on the given point with a reach of 1 on each axis, and the capsule runs 2
  // units down from it. The flag marks these bounds as present.
  explicit FakeRenderComponent(const vec3& at) {
    worldSphere.centre = at;
    worldSphere.radius = 1.0f;
    worldBox = Box3(at - vec3(1, 1, 1), at + vec3(1, 1, 1));
    sweptCapsule = {at, at + vec3(0, -2, 0), 1.0f};
    flags = kFlagHasBounds;
  }
  void BeginFrame() override { ++begun; }
  // Counts its calls, which is how the tests see that a transform was followed even when no task
  // was made.
  bool SyncTransform() override {
    ++synced;
    return false;
  }
  bool IsVisible() const override { return visible; }
  bool HasLiveParent() const override { return liveParent; }
  // With zero levels there is no skeleton and the answer is null. Otherwise the caller gets the
  // address of animationLOD and writes the chosen level straight into it.
  u8* GetSkeletonAnimationLOD(u32& levels) override {
    levels = skeletonLevels;
    return skeletonLevels != 0 ? &animationLOD : nullptr;
  }
  // The instance is lent, not handed over: it is a member, so the source is valid only as long as
  // the component.
  RenderMeshSource GetMeshSource() override {
    RenderMeshSource source;
    source.instance = &instance;
    return source;
  }

  u32 begun = 0;
  u32 synced = 0;
  bool visible = true;
  bool liveParent = false;
  u32 skeletonLevels = 0;
  u8 animationLOD = 0;
  MeshInstance instance;
};

// The same, as a render mesh component the scene graph lists.
class ListedRenderMesh : public Component, public FakeRenderComponent {
public:
  static constexpr const char* kTypeName = "CoRenderMesh";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ListedRenderMesh>(&Component::GetStaticType, nullptr, nullptr, kMEMTAG_Entity);
  }
  // Type is set by hand after the bases are built, so the object reports the listed render mesh
  // type and not plain Component.
  explicit ListedRenderMesh(const vec3& at) : FakeRenderComponent(at) { Type = GetStaticType(); }
};

// The camera sits at the origin and looks down -z with a 90 degree view from 1 to 5000. A point at
// z = -20 is therefore seen, and one at positive z lies behind it.
class RenderMeshTaskTest : public ::testing::Test {
protected:
  void SetUp() override {
    frame->cullingView.position = vec3(0, 0, 0);
    frame->cullingView.sizeFactor = 1.0f;
    frame->cullingView.worldFrustum = Frustum::ComputeCorners(mat4::PerspectiveInverse(90.0f, 1.0f, 1.0f, 5000.0f));
  }
  // Members are destroyed in reverse order, so the frame would outlive the components. Resetting
  // it here empties it while they still exist.
  void TearDown() override { frame->Reset(); }
  // The list holds plain pointers and owned keeps the objects alive. Each object has its own
  // allocation, so its address stays good when the vector grows.
  FakeRenderComponent* Add(const vec3& at) {
    owned.emplace_back(new FakeRenderComponent(at));
    components.PushBack(owned.back().get());
    return owned.back().get();
  }

  std::unique_ptr<SceneFrame> frame{new SceneFrame()};
  std::vector<std::unique_ptr<FakeRenderComponent>> owned;
  Array<RenderComponent*> components;
};

}  // namespace

TEST_F(RenderMeshTaskTest, SixtyFiveComponentsMakeTasksOf32And32And1) {
  for (u32 i = 0; i < 65; ++i) Add(vec3(0, 0, -20.0f - f32(i)));
  u32 count = 0;
  RenderMeshUpdateTask* tasks = ScheduleRenderMeshUpdates(frame.get(), components, count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(tasks[0].count, 32u);
  EXPECT_EQ(tasks[1].count, 32u);
  EXPECT_EQ(tasks[2].count, 1u);
  // Tasks point into the caller's array instead of copying it: the third starts at 2 x 32 = 64.
  // The array must stay unchanged while the tasks are in use.
  EXPECT_EQ(tasks[2].components, components.Data() + 64);
  for (const auto& c : owned) {
    EXPECT_EQ(c->begun, 1u);
    EXPECT_EQ(c->synced, 1u);
  }
  // Without a frame the transforms still follow, and no task is made.
  EXPECT_EQ(ScheduleRenderMeshUpdates(nullptr, components, count), nullptr);
  // The count still held 3 from the first call, so 0 shows that it is written on this path too.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(owned[0]->synced, 2u);
}

TEST_F(RenderMeshTaskTest, ResultsCarryLevelShadowAndVisibilityOrTheCulledMark) {
  FakeRenderComponent* seen = Add(vec3(0, 0, -20));
  FakeRenderComponent* caster = Add(vec3(0, 0, -20));
  caster->flags |= RenderComponent::kFlagCastsShadows;
  FakeRenderComponent* hidden = Add(vec3(0, 0, -20));
  hidden->visible = false;
  FakeRenderComponent* behind = Add(vec3(0, 0, 50));
  FakeRenderComponent* outside = Add(vec3(300, 0, -20));
  (void)seen;
  (void)behind;
  (void)outside;
  // The region reaches 100 on each axis, so only the component at x = 300 misses it and gets the
  // culled mark. The one at z = 50 is inside the region but behind the camera and gets a plain 0.
  frame->visibilityRegions.PushBack(Box3(vec3(-100, -100, -100), vec3(100, 100, 100)));
  u32 count = 0;
  RenderMeshUpdateTask* tasks = ScheduleRenderMeshUpdates(frame.get(), components, count);
  ASSERT_EQ(count, 1u);
  const u8* r = tasks[0].results;
  // Bit 0x01 stands for visible and 0x02 for casting a shadow, so the caster reads 0x03. A
  // component that reports itself invisible gets neither.
  EXPECT_EQ(r[0], 0x01);
  EXPECT_EQ(r[1], 0x03);
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(r[3], 0x00);
  EXPECT_EQ(r[4], kRenderResultCulled);
}

TEST_F(RenderMeshTaskTest, AnUnseenSkinnedCharacterAnimatesAtItsCoarsestLevel) {
  struct Case {
    u32 meshLevels, skeletonLevels;
    bool liveParent;
    u8 expected;
  };
  // The coarsest level is the smaller of the two counts less one: min(3, 4) - 1 = 2, min(3, 2) - 1
  // = 1, min(1, 4) - 1 = 0. With a live parent that level is not applied, and the byte reads its
  // starting 0.
  const Case cases[] = {{3, 4, false, 2}, {3, 2, false, 1}, {1, 4, false, 0}, {3, 4, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.meshLevels << " " << c.skeletonLevels << " " << c.liveParent);
    // Empties the list so that each case schedules just its own character. Earlier ones stay in
    // owned until the fixture goes.
    components.SetCount(0);
    FakeRenderComponent* character = Add(vec3(0, 0, 50));  // behind the camera
    character->meshSetLODCount = c.meshLevels;
    character->skeletonLevels = c.skeletonLevels;
    character->liveParent = c.liveParent;
    u32 count = 0;
    ScheduleRenderMeshUpdates(frame.get(), components, count);
    EXPECT_EQ(character->animationLOD, c.expected);
    frame->Reset();
  }
}

TEST_F(RenderMeshTaskTest, ParticleRequestsComeInTasksOf16AndAddTheDrawnSystems) {
  std::vector<std::unique_ptr<ParticleSystemInstance>> systems;
  Array<ParticleSystemInstance*> list;
  // 40 systems split into 16, 16 and 8. Only the even ones are set up to be drawn, which makes 20
  // in all and 8 in the first task.
  for (u32 i = 0; i < 40; ++i) {
    systems.emplace_back(new ParticleSystemInstance());
    ParticleSystemInstance& system = *systems.back();
    if (i % 2 == 0) {
      // Emitting, with one particle at the camera and the usual fades.
      system.State = kPSS_Emitting;
      system.LiveCount = 1;
      system.DistanceFadeStart = 300.0f;
      system.DistanceFadeEnd = 350.0f;
      system.SizeFadeStart = 2.0f;
      system.SizeFadeEnd = 3.0f;
      // Both boxes get the same value. It lies between z = -0.6 and -0.4, in the middle of the
      // view set below.
      system.Bounds = system.PublishedBounds = Box3(vec3(-0.1f, -0.1f, -0.6f), vec3(0.1f, 0.1f, -0.4f));
    }
    list.PushBack(&system);
  }
  // The unit clip volume, looking down -z, as the camera's view.
  mat4 lookDown = mat4::Identity();
  // Device depth 0 to 1 becomes z 0 to -1, so the view covers x and y from -1 to 1 in front of the
  // origin.
  lookDown.m[2][2] = -1.0f;
  frame->cullingView.worldFrustum = Frustum::ComputeCorners(lookDown);
  u32 count = 0;
  ParticleRequestRenderTask* tasks = ScheduleParticleRenderRequests(*frame, list, count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(tasks[0].count, 16u);
  EXPECT_EQ(tasks[2].count, 8u);
  EXPECT_EQ(tasks[0].acceptedCount, 8u);
  for (u32 i = 0; i < 40; ++i) EXPECT_EQ(systems[i]->Visible, i % 2 == 0 ? 1u : 0u) << i;

  // The frame's occlusion data: systems outside every visibility region,
  // or hidden by an occluder, are not drawn.
  auto acceptedNow = [&] {
    u32 accepted = 0;
    ParticleRequestRenderTask* again = ScheduleParticleRenderRequests(*frame, list, count);
    // A task holds only its own total, so the sum has to run over all of them. The shared count
    // was just rewritten by the schedule call.
    for (u32 t = 0; t < count; ++t) accepted += again[t].acceptedCount;
    return accepted;
  };
  frame->visibilityRegions.PushBack(Box3(vec3(5.0f, 5.0f, 5.0f), vec3(6.0f, 6.0f, 6.0f)));
  EXPECT_EQ(acceptedNow(), 0u);
  // One touched region is enough: the first still misses every box, and this one covers only the
  // part of each with x and y up to 0.
  frame->visibilityRegions.PushBack(Box3(vec3(-1.0f, -1.0f, -1.0f), vec3(0.0f, 0.0f, 0.0f)));
  EXPECT_EQ(acceptedNow(), 20u);
  // An occluder whose planes leave everything inside hides every box.
  Occluder everything;
  // With a zero normal the position drops out of the plane equation. The lowest f32 as distance
  // then puts every point on the same side of every plane.
  for (Plane& plane : everything.planes) plane = Plane{vec3(), -3.4028235e38f};
  frame->occluders.PushBack(everything);
  EXPECT_EQ(acceptedNow(), 0u);
  // Empty lists switch these tests off instead of hiding everything, so the count returns to 20.
  frame->occluders.SetCount(0);
  frame->visibilityRegions.SetCount(0);
  EXPECT_EQ(acceptedNow(), 20u);
}

TEST_F(RenderMeshTaskTest, BuildingAFrameRunsTheTasksOfTheSceneGraphsComponents) {
  SceneGraph* scene = CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  ListedRenderMesh character(vec3(0, 0, 50));
  character.meshSetLODCount = 3;
  character.skeletonLevels = 4;
  scene->AddRenderMesh(&character);
  // Has to run before BuildFrame, once the component has been added.
  scene->PrepareBuildFrame();
  // A build without a camera ends before the tasks; the default camera's
  // views are the frame's own defaults.
  const SceneViewCamera camera;
  scene->BuildFrame(&camera);
  EXPECT_EQ(character.synced, 1u);
  // The finish step ran before the build returned.
  EXPECT_EQ(character.animationLOD, 2);
  // The character lives on the stack, so it is taken off the scene's list before the scene is
  // destroyed and before it goes out of scope itself.
  scene->RemoveRenderMesh(&character);
  DestroySceneGraph();
}
