/*
 * Drives the scene graph as the game thread does and checks the counters, lists and device log
 * that result. A frame is prepared, built, given its snapshots and submitted into one pending
 * slot, from which the render thread takes, draws and destroys it. Tests without that thread
 * inspect the frames directly; tests with it poll, because the counters move on another thread.
 * Ownership of the graphics device is the other shared state, passed between threads by acquire
 * and release. CreateSceneGraph refuses a second graph while one exists, so a test destroys its
 * own before the next begins.
 */
#include "render/scene/scene_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/task_dispatcher.h"
#include "core/threads/thread.h"
#include "core/threads/worker_pool.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "platform/gfx/null_gfx.h"
#include "platform/thread.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_format.h"
#include "render/environment/co_light.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/frame/render_snapshot.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/scene/test_camera.h"

// Reaches the render thread's own members the tests need to see.
class SceneGraphTestAccess {
public:
  static Thread* RenderThread(SceneGraph& scene) { return scene.m_renderThread; }
  // Makes the scene graph take the thread with this id for its render thread, without starting
  // one. The caller has to store another value again before the graph is used as normal.
  static void PretendRenderThread(SceneGraph& scene, s64 id) { scene.m_renderThreadId.store(id); }
  // Feeds one latency straight into the ring, so the median can be tested with chosen numbers and
  // no frames.
  static void RecordLatency(SceneGraph& scene, f32 seconds) { scene.RecordLatency(seconds); }
};

namespace {

const f32 kWhite[4] = {1, 1, 1, 1};

// Polls `done` for up to five seconds; the render thread needs a pass or
// two, which is milliseconds.
template <class Done>
bool Eventually(Done done) {
  // The steady clock does not jump when the system time is changed. The limit is looked at only
  // after `done` has failed, so the condition is tried at least once, and once more after the last
  // sleep.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The game thread's part of one frame.
void SubmitOneFrame(SceneGraph& scene) {
  // The order is fixed: the build slot must exist before BuildFrame fills it, and the snapshots
  // are taken under the frame-finish lock before SubmitFrame empties the slot. The null camera
  // means that the frame takes no serial.
  scene.PrepareBuildFrame();
  scene.BuildFrame(nullptr);
  scene.LockFrameFinish();
  scene.PrepareSnapshots();
  scene.UnlockFrameFinish();
  scene.SubmitFrame();
}

// A host whose hand-off is the scene graph's, as the game's is.
struct SceneHost : GraphicsHost {
  // Acquire and release go through the free functions, so a device request made through the
  // graphics manager ends up in the same hand-off the tests call on the scene graph. Sleep returns
  // at once, so waits through the host cost no time.
  void AcquireDevice() override { AcquireSceneDevice(); }
  void ReleaseDevice() override { ReleaseSceneDevice(); }
  void Sleep(u32) override {}
};

// A scene graph over a graphics manager on the recording null device,
// whose calls from a thread that does not hold the device count as errors.
class SceneGraphDevice : public ::testing::Test {
protected:
  // The host and the null API are installed before the manager is created, and the scene graph
  // comes last; TearDown takes them apart in the reverse order. A failed assertion here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    SetGraphicsHost(&host);
    gfx::UseNullApi(config);
    s32 w = 320, h = 200;
    ASSERT_NE(GraphicsManager::Create(&w, &h, 0, &window), nullptr);
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    // One test destroys the scene graph itself before this runs, so the call has to do no harm
    // when there is none left.
    DestroySceneGraph();
    DestroyGraphicsManager();
    SetGraphicsHost(nullptr);
    gfx::SetApiFactory(nullptr);
  }
  // Valid only between the manager's creation in SetUp and its destruction in TearDown, as it
  // dereferences the last device without a check.
  gfx::NullDevice& Device() { return *gfx::LastNullApi()->LastDevice(); }

  gfx::NullConfig config;
  // Registered by address in SetUp, so it has to live in the fixture and be unregistered before
  // the fixture goes.
  SceneHost host;
  GraphicsWindowDesc window;
  // Not owned through this pointer: DestroySceneGraph frees the object. A test that calls it early
  // sets the pointer to null.
  SceneGraph* scene = nullptr;
};

}  // namespace

// --- frames on the game thread ------------------------------------------------------

TEST(SceneGraphFrames, WaitingWithoutTriesPollsOnceAndSkipsTheFrame) {
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(CreateSceneGraph(5), nullptr);
  // With nothing pending there is nothing to wait for, so this succeeds and counts no skip.
  EXPECT_TRUE(scene->WaitForPendingFrame(0));
  SubmitOneFrame(*scene);
  // No render thread: the frame stays pending.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(scene->WaitForPendingFrame(0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(scene->WaitForPendingFrame(3));
  // A failed wait counts one skip however many tries it was given: the calls with 0 and with 3
  // tries make 2, not 3 or 4.
  EXPECT_EQ(scene->GetFramesSkipped(), 2u);
  EXPECT_TRUE(scene->HasPendingFrame());

  // With frame replacement the pending frame goes at once.
  scene->GetRenderOptions().frameReplacement = 1;
  EXPECT_TRUE(scene->WaitForPendingFrame(0));
  EXPECT_FALSE(scene->HasPendingFrame());
  // A replaced frame counts as destroyed, not as skipped, which is why the skip count below is
  // still 2.
  EXPECT_EQ(scene->GetFramesDestroyed(), 1u);
  EXPECT_EQ(scene->GetFramesSkipped(), 2u);
  DestroySceneGraph();
}

class FakeSoftShadow : public SoftShadowSource {
public:
  bool visible = true;
  u32 entries = 2;
  mutable u32 updates = 0;
  void UpdateSpheres() override { ++updates; }
  bool IsVisible(const SceneFrame&) const override { return visible; }
  u32 GetSphereCount() const override { return entries; }
  void GetSphere(u32 index, SoftShadowRecord* record) const override {
    // The index goes into x so that a record can be traced back to the entry it was made from.
    record->sphere = vec4(f32(index), 2.0f, 3.0f, 0.5f);
    record->strength = 0.75f;
  }
};

TEST(SceneGraphFrames, SoftShadowsAreGatheredFromVisibleSourcesWhileTheyAreOn) {
  SceneGraph* scene = CreateSceneGraph(0);
  ASSERT_NE(scene, nullptr);
  FakeSoftShadow shown, hidden;
  hidden.visible = false;
  scene->AddSoftShadow(&shown);
  scene->AddSoftShadow(&hidden);
  // A failed assertion below must not leave the stack sources registered.
  struct Unregister {
    // Declared after the two sources, so its destructor runs while they still exist. It empties
    // the list first, because the graph holds their addresses, and then destroys the graph.
    SceneGraph* scene;
    ~Unregister() {
      scene->GetSoftShadows().SetCount(0);
      DestroySceneGraph();
    }
  } unregister{scene};
  CoTransform eye;
  SceneViewCamera camera = PerspectiveTestCamera(640, 480, 0.5f, 500.0f, 60.0f);
  camera.transform = &eye;
  struct Case {
    const char* what;
    u8 option, world;
    f32 strength;
    bool withCamera;
    u32 records;
  };
  // The first row has every condition met and yields 2 records, both from `shown`, as `hidden`
  // also has 2 entries but adds none. The other rows each turn off one condition, and any one of
  // them is enough to leave the list empty.
  const Case cases[] = {{"on", 1, 1, 0.5f, true, 2},
                        {"option off", 0, 1, 0.5f, true, 0},
                        {"no strength", 1, 1, 0.0f, true, 0},
                        {"world off", 1, 0, 0.5f, true, 0},
                        {"no camera", 1, 1, 0.5f, false, 0}};
  for (const Case& c : cases) {
    scene->GetRenderOptions().softShadows = c.option;
    scene->GetRenderOptions().worldRendering = c.world;
    scene->GetLightingEnvironment().SoftShadowStrength = c.strength;
    scene->PrepareBuildFrame();
    scene->BuildFrame(c.withCamera ? &camera : nullptr);
    SceneFrame* frame = scene->GetBuildFrame();
    ASSERT_EQ(frame->softShadows.Count(), c.records) << c.what;
    if (c.records != 0) {
      EXPECT_EQ(frame->softShadows[1]->sphere.x, 1.0f);
      EXPECT_EQ(frame->softShadows[1]->strength, 0.75f);
    }
    // Nothing submits this frame, so the test empties it itself before the next case builds.
    frame->Reset();
  }
  // After five builds the count is still 1: the four cases with a condition off stop before
  // UpdateSpheres is called on any source.
  EXPECT_EQ(shown.updates, 1u);
  EXPECT_EQ(hidden.updates, 1u) << "updated, then found not visible";
}

TEST(SceneGraphFrames, SubmittingOverAPendingFrameDestroysIt) {
  SceneGraph* scene = CreateSceneGraph(0);
  SubmitOneFrame(*scene);
  SubmitOneFrame(*scene);
  SubmitOneFrame(*scene);
  // The first submission finds the pending slot empty; the second and third each push out the
  // frame before them, which makes 2. The last one stays pending and the build slot is left empty.
  EXPECT_EQ(scene->GetFramesDestroyed(), 2u);
  EXPECT_TRUE(scene->HasPendingFrame());
  EXPECT_EQ(scene->GetBuildFrame(), nullptr);
  DestroySceneGraph();
}

TEST(SceneGraphFrames, SerialsStartAfterBeefAndCountTheirWraps) {
  SceneGraph* scene = CreateSceneGraph(0);
  // Only a frame with a camera takes a serial.
  const SceneViewCamera camera;
  scene->PrepareBuildFrame();
  scene->BuildFrame(&camera);
  // The first serial is one past 0xBEEF, so the counter is raised before it is handed out.
  EXPECT_EQ(scene->GetBuildFrame()->serial, 0xBEF0u);
  // This sets the last serial used, not the next. The following builds therefore get 0xFFFFFFFF,
  // then 0 with the wrap count raised to 1, then 1 with the count unchanged.
  scene->SetFrameSerial(0xFFFFFFFEu);
  struct Case {
    u32 serial;
    u32 wraps;
  } cases[] = {{0xFFFFFFFFu, 0}, {0u, 1}, {1u, 1}};
  for (const Case& c : cases) {
    // The same build slot is built again without being submitted, and a new serial is taken each
    // time.
    scene->BuildFrame(&camera);
    EXPECT_EQ(scene->GetBuildFrame()->serial, c.serial);
    EXPECT_EQ(scene->GetBuildFrame()->wrapCount, c.wraps);
  }
  EXPECT_EQ(scene->GetSerialWrapCount(), 1u);
  DestroySceneGraph();
}

TEST(SceneGraphFrames, AFrameCopiesTheSettingsAndDispatchersItWasBuiltWith) {
  SceneGraph* scene = CreateSceneGraph(0);
  scene->GetRenderOptions().oceanLevel = 3.0f;
  scene->GetLightingEnvironment().globalLightScale = 0.5f;
  scene->SetGamma(0.75f);
  scene->PrepareBuildFrame();
  scene->BuildFrame(nullptr);
  // Changed after the build, so these values must not show in the frame. A frame that referred to
  // the live settings would let the render thread see them change halfway through a drawing.
  scene->GetRenderOptions().oceanLevel = 4.0f;
  // The player moves the brightness while the render thread draws it.
  scene->SetGamma(1.5f);
  const SceneFrame* frame = scene->GetBuildFrame();
  EXPECT_EQ(frame->options.oceanLevel, 3.0f);
  EXPECT_EQ(frame->lighting.globalLightScale, 0.5f);
  EXPECT_EQ(frame->displayGamma, 0.75f);
  // Third, first, second, and an empty fourth slot.
  EXPECT_EQ(frame->dispatchers[0], scene->GetDispatcher(2));
  EXPECT_EQ(frame->dispatchers[1], scene->GetDispatcher(0));
  EXPECT_EQ(frame->dispatchers[2], scene->GetDispatcher(1));
  EXPECT_EQ(frame->dispatchers[3], nullptr);
  DestroySceneGraph();
}

TEST(SceneGraphFrames, TheSkyClearTakesTheFogColourUnderTheGlobalLightScale) {
  SceneFrame frame;
  frame.lighting.Fog.FogColor = vec3(0.5f, 2.0f, -1.0f);
  frame.lighting.globalLightScale = 0.8f;
  f32 colour[4];
  frame.GetClearColor(colour);
  // The colour is scaled first and then clamped to 0..1: 0.5 * 0.8 gives 0.4, 2.0 * 0.8 = 1.6 is
  // cut to 1, and -1.0 * 0.8 = -0.8 is raised to 0. The alpha is 1 whatever the fog.
  EXPECT_FLOAT_EQ(colour[0], 0.4f);
  EXPECT_FLOAT_EQ(colour[1], 1.0f);
  EXPECT_FLOAT_EQ(colour[2], 0.0f);
  EXPECT_FLOAT_EQ(colour[3], 1.0f);
  // Without the sky the render options' clear colour is used as it is.
  frame.options.sky = 0;
  frame.options.clearColor[0] = 0.25f;
  frame.options.clearColor[3] = 0.5f;
  frame.GetClearColor(colour);
  // The light scale of 0.8 is still set but not applied here; it would have given 0.2.
  EXPECT_FLOAT_EQ(colour[0], 0.25f);
  EXPECT_FLOAT_EQ(colour[3], 0.5f);
}

// --- draw channels --------------------------------------------------------------------------

TEST(SceneGraphDrawChannels, StepDrawingSurvivesTwoBuildsAndUpdateDrawingOneUpdate) {
  SceneGraph* scene = CreateSceneGraph(0);
  // No render thread takes the frames here, so replacement lets the wait in the second round drop
  // the first round's frame and succeed.
  scene->GetRenderOptions().frameReplacement = 1;
  // The world step clears channel 1 and selects it.
  GetSceneHooks().ClearDrawLists(1);
  scene->DrawText("step", nullptr, kWhite, 0, 0);
  // The update clears channel 0 and selects it.
  scene->ClearDrawLists(0);
  scene->SetDrawChannel(0);
  scene->DrawText("update", nullptr, kWhite, 0, 0);
  for (int build = 0; build < 2; ++build) {
    ASSERT_TRUE(scene->WaitForPendingFrame(0));
    scene->PrepareBuildFrame();
    scene->SetDrawChannel(0);
    scene->BuildFrame(nullptr);
    scene->PrepareSnapshots();
    const TextDrawList& texts = scene->GetBuildFrame()->texts;
    // The first build gathers "update" from channel 0 and then "step" from channel 1. Clearing
    // channel 0 at the end of the round removes "update" alone, so the second build finds one
    // text, and "step" is the last entry both times.
    ASSERT_EQ(texts.Count(), build == 0 ? 2u : 1u) << build;
    EXPECT_EQ(texts.Get(texts.Count() - 1).text, "step") << build;
    scene->SubmitFrame();
    // The next update.
    scene->ClearDrawLists(0);
  }
  DestroySceneGraph();
}

TEST(SceneGraphDrawChannels, ThreadsMayDrawIntoOneChannelAtOnce) {
  SceneGraph* scene = CreateSceneGraph(0);
  constexpr int kEach = 2000;
  auto draw = [scene] {
    for (int i = 0; i < kEach; ++i) scene->DrawText("x", nullptr, kWhite, f32(i), 0);
  };
  std::thread first(draw), second(draw);
  first.join();
  second.join();
  // Two threads add 2000 texts each, so both the list and the item counter must reach exactly
  // 4000. An append or a count lost to a race would show as a smaller number.
  EXPECT_EQ(scene->GetTextDrawList(0).Count(), u32(2 * kEach));
  EXPECT_EQ(scene->GetFrameItemCount(), u32(2 * kEach));
  DestroySceneGraph();
}

// --- components -----------------------------------------------------------------------------

namespace {

// Meets both conditions for the render mesh list: it has the class name the scene graph looks for
// and it implements the render interface. The interface methods give the least they can, as no
// test here draws it.
class TestRenderMesh : public Component, public RenderComponent {
public:
  static constexpr const char* kTypeName = "CoRenderMesh";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestRenderMesh>(&Component::GetStaticType, nullptr, nullptr, kMEMTAG_Entity);
  }
  // Base constructors run first, so in a derived class the last constructor to assign Type wins
  // and the object ends up with its own type record.
  TestRenderMesh() { Type = GetStaticType(); }
  bool SyncTransform() override { return false; }
  bool IsVisible() const override { return false; }
  RenderMeshSource GetMeshSource() override { return {}; }
};

// Of the class by name, but not a render component.
class TestBareRenderMesh : public Component {
public:
  static constexpr const char* kTypeName = "CoRenderMesh";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestBareRenderMesh>(&Component::GetStaticType, nullptr, nullptr, kMEMTAG_Entity);
  }
  TestBareRenderMesh() { Type = GetStaticType(); }
};

// Its own name differs, but its record names TestRenderMesh as the parent, so it can be recognised
// as a render mesh only through the inheritance chain.
class TestSkinnedMesh : public TestRenderMesh {
public:
  static constexpr const char* kTypeName = "CoTestSkinnedMesh";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestSkinnedMesh>(&TestRenderMesh::GetStaticType, nullptr, nullptr, kMEMTAG_Entity);
  }
  TestSkinnedMesh() { Type = GetStaticType(); }
};

// Has a type of its own below the point light, to tell a test for the exact class from one that
// accepts derived classes.
class TestPointLight : public CoPointLight {
public:
  static constexpr const char* kTypeName = "CoTestPointLight";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TestPointLight>(&CoPointLight::GetStaticType, nullptr, nullptr, kMEMTAG_Entity);
  }
  TestPointLight() { Type = GetStaticType(); }
};

}  // namespace

TEST(SceneGraphComponents, RenderMeshesAndLightCountsTakeOnlyTheirClasses) {
  SceneGraph* scene = CreateSceneGraph(0);
  TestRenderMesh mesh;
  TestSkinnedMesh skinned;
  TestBareRenderMesh bare;
  CoPointLight point;
  scene->AddRenderMesh(&mesh);
  scene->AddRenderMesh(&skinned);
  scene->AddRenderMesh(&bare);
  scene->AddRenderMesh(&point);
  scene->AddRenderMesh(nullptr);
  // Five calls leave two entries. `bare` has the class name but no render interface, `point` is of
  // another class, and null is ignored.
  EXPECT_EQ(scene->GetRenderMeshes().Count(), 2u);
  scene->RemoveRenderMesh(&skinned);
  ASSERT_EQ(scene->GetRenderMeshes().Count(), 1u);
  // The list holds the interface part of the object, which with two base classes need not have the
  // same address as the object itself, hence the cast before comparing.
  EXPECT_EQ(scene->GetRenderMeshes()[0], static_cast<RenderComponent*>(&mesh));

  CoProjectedLight projected;
  TestPointLight derived;
  scene->AddLight(&point);
  scene->AddLight(&projected);
  scene->AddLight(&derived);
  // A light of a derived class is listed but not counted: three lights are in the list, yet the
  // point count is 1. Removing `derived` below must for the same reason leave that count alone.
  EXPECT_EQ(scene->GetLights().Count(), 3u);
  EXPECT_EQ(scene->GetPointLightCount(), 1u);
  EXPECT_EQ(scene->GetProjectedLightCount(), 1u);
  scene->RemoveLight(&derived);
  EXPECT_EQ(scene->GetPointLightCount(), 1u);
  scene->RemoveLight(&point);
  scene->RemoveLight(&point);  // no longer listed: the count stays
  scene->RemoveLight(&projected);
  EXPECT_EQ(scene->GetPointLightCount(), 0u);
  EXPECT_EQ(scene->GetProjectedLightCount(), 0u);
  EXPECT_EQ(scene->GetLights().Count(), 0u);
  DestroySceneGraph();
}

TEST(SceneGraphComponents, LightsAreListedFromAttachmentToRemoval) {
  SceneGraph* scene = CreateSceneGraph(0);
  Entity entity;
  CoPointLight point;
  CoProjectedLight projected;
  // AddLight is not called here: attaching the component to an entity is what puts the light in
  // the list, and detaching it takes it out.
  entity.AddComponent(&point);
  entity.AddComponent(&projected);
  EXPECT_EQ(scene->GetPointLightCount(), 1u);
  EXPECT_EQ(scene->GetProjectedLightCount(), 1u);
  entity.RemoveComponent(&point);
  entity.RemoveComponent(&projected);
  EXPECT_EQ(scene->GetLights().Count(), 0u);
  DestroySceneGraph();
  // Without a scene graph nothing is listed anywhere.
  entity.AddComponent(&point);
  entity.RemoveComponent(&point);
}

TEST(SceneGraphComponents, APlacedLightShinesFromWhereItsOwnerStandsTurnedByItsTurn) {
  // A lamp's light sits 3.5 up and 1 aside from its post; the post stands
  // at (20, 0, 1) turned half round about Y. Without a transform the
  // light's own position is taken as a world position.
  struct Case {
    const char* what;
    bool withTransform;
    vec3 expected;
  };
  // The half turn about Y takes the offset (1, 3.5, 0) to (-1, 3.5, 0), and adding the post's (20,
  // 0, 1) gives (19, 3.5, 1). If the rotation were left out, x would be 21.
  const Case cases[] = {{"placed and turned", true, {19.0f, 3.5f, 1.0f}}, {"no transform", false, {1.0f, 3.5f, 0.0f}}};
  for (const Case& c : cases) {
    Entity entity;
    CoTransform transform;
    if (c.withTransform) {
      entity.AddComponent(&transform);
      transform.SetWorldTransform(vec3(20.0f, 0.0f, 1.0f), quat::FromEulerDegrees(Euler(0.0f, 180.0f, 0.0f)));
    }
    CoPointLight light;
    light.Position = vec3(1.0f, 3.5f, 0.0f);
    entity.AddComponent(&light);
    light.FrameUpdate(0.0f);
    EXPECT_NEAR(light.worldPosition.x, c.expected.x, 1e-4f) << c.what;
    EXPECT_NEAR(light.worldPosition.y, c.expected.y, 1e-4f) << c.what;
    EXPECT_NEAR(light.worldPosition.z, c.expected.z, 1e-4f) << c.what;
    // The fourth row of the matrix holds the translation. It is compared exactly, since it must be
    // the same value and not one worked out a second time.
    EXPECT_EQ(light.volumeMatrix.m[3][0], light.worldPosition.x) << c.what;
    EXPECT_EQ(light.volumeMatrix.m[3][2], light.worldPosition.z) << c.what;
    // The components are destroyed before the entity, as they are declared after it, so they are
    // detached first and the entity is not left with pointers to dead objects.
    entity.RemoveComponent(&light);
    if (c.withTransform) entity.RemoveComponent(&transform);
  }
}

// --- what the scene graph makes ------------------------------------------------------------

TEST_F(SceneGraphDevice, MakesTheRenderPoolItsDispatchersAndTheShadowAtlas) {
  ThreadPool* pool = scene->GetRenderPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_STREQ(pool->Name(), "Render");
  EXPECT_EQ(pool->WorkerCount(), 2);
  // The columns are group, queue and batch size, in the order they are checked below. The groups
  // are not the same as the indices: the third dispatcher is in group 3 and the fourth in group 4.
  const int expected[SceneGraph::kDispatcherCount][3] = {{0, 0, 3}, {1, 1, 3}, {3, 1, 8}, {4, 1, 0}};
  for (u32 i = 0; i < SceneGraph::kDispatcherCount; ++i) {
    const TaskDispatcher* dispatcher = scene->GetDispatcher(i);
    ASSERT_NE(dispatcher, nullptr) << i;
    EXPECT_EQ(dispatcher->Group(), expected[i][0]) << i;
    EXPECT_EQ(dispatcher->Queue(), expected[i][1]) << i;
    EXPECT_EQ(dispatcher->BatchSize(), expected[i][2]) << i;
    EXPECT_EQ(dispatcher->Pool(), pool) << i;
  }
  const Texture* atlas = scene->GetShadowMap();
  const Texture* depth = scene->GetShadowDepth();
  ASSERT_NE(atlas, nullptr);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(atlas->width, 1024);
  EXPECT_EQ(atlas->height, 3072);
  EXPECT_EQ(u32(atlas->format), u32(kTEXFMT_R32F));
  EXPECT_EQ(depth->height, 3072);
  EXPECT_EQ(u32(depth->format), u32(kTEXFMT_D24S8));
}

// --- the render thread ------------------------------------------------------------------------

TEST_F(SceneGraphDevice, TheRenderThreadDrawsAndPresentsSubmittedFrames) {
  scene->StartRenderThread();
  Thread* thread = SceneGraphTestAccess::RenderThread(*scene);
  ASSERT_NE(thread, nullptr);
  EXPECT_STREQ(thread->Name(), "Render Thread");
  EXPECT_EQ(thread->StackSize(), 0x20000u);
  EXPECT_EQ(thread->PriorityIndex(), Thread::kPriorityNormal);
  // The game thread gave the device up.
  EXPECT_FALSE(GraphicsManager::Get()->IsDeviceOwner());

  scene->DrawText("hello", nullptr, kWhite, 0, 0);
  SubmitOneFrame(*scene);
  // Presenting comes before the frame is finished with, so the test then waits for the idle state
  // as well. The destroyed and latency counts could still be behind if they were read after the
  // first wait.
  ASSERT_TRUE(Eventually([&] { return scene->GetFramesPresented() == 1; }));
  ASSERT_TRUE(Eventually([&] { return scene->IsIdle(); }));
  EXPECT_EQ(scene->GetFramesDrawn(), 1u);
  EXPECT_EQ(scene->GetFramesDestroyed(), 1u);
  EXPECT_EQ(scene->GetLatencyCount(), 1u);

  // After the stop the device belongs to this thread again and the render thread no longer changes
  // its counters, so the device is examined from here on.
  scene->StopRenderThread();
  EXPECT_FALSE(scene->IsRenderThreadRunning());
  EXPECT_TRUE(GraphicsManager::Get()->IsDeviceOwner());
  EXPECT_EQ(Device().Presents(), 1u);
  EXPECT_EQ(GraphicsManager::Get()->frameCount, 1u);
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, AFrameWithoutWorldOrInterfaceIsDrawnButNotPresented) {
  scene->GetRenderOptions().worldRendering = 0;
  scene->GetRenderOptions().userInterface = 0;
  scene->StartRenderThread();
  SubmitOneFrame(*scene);
  // Waits for the destroyed count, because the presented count does not move for such a frame and
  // waiting for it would run into the time limit.
  ASSERT_TRUE(Eventually([&] { return scene->GetFramesDestroyed() == 1; }));
  scene->StopRenderThread();
  EXPECT_EQ(scene->GetFramesDrawn(), 1u);
  EXPECT_EQ(scene->GetFramesPresented(), 0u);
  EXPECT_EQ(Device().Presents(), 0u);
  EXPECT_EQ(GraphicsManager::Get()->frameCount, 0u);
}

TEST_F(SceneGraphDevice, FramesWithoutTheWorldLogOnlyTheirOwnOverlayPasses) {
  scene->GetRenderOptions().worldRendering = 0;
  RegisterTextureType();
  auto table = std::make_unique<Rs_InstanceMgr>();
  Texture* image = new Texture();
  const s32 handle =
      RsRef<Texture>::FromRow(table->AddExternalInstance(RsTypeOf<Texture>::Descriptor(), image)).Handle();
  // The test owns the texture: its hold keeps the row loaded when the
  // overlay lets go of its pin.
  RsHandle::AddRef(handle);
  // A full-screen image: one pass each frame.
  SceneTargets& targets = scene->GetTargets();
  targets.SetOverlayImage(handle, 10.0f);
  scene->StartRenderThread();
  for (u32 frame = 1; frame <= 3; ++frame) {
    SubmitOneFrame(*scene);
    // Each frame is finished before the next is submitted; otherwise a submission could replace a
    // pending frame and fewer than three would be drawn.
    ASSERT_TRUE(Eventually([&] { return scene->GetFramesDestroyed() == frame; }));
  }
  scene->StopRenderThread();
  // Three frames with one pass each leave one entry, so the log starts afresh with each frame. If
  // it only grew, there would be three.
  EXPECT_EQ(targets.GetPassLog().size(), 1u);
  // The order matters: the overlay gives up the image first, then the table that lists the texture
  // goes, and the texture itself is deleted last.
  targets.SetOverlayImage(-16, 0.0f);
  table.reset();
  delete image;
}

TEST_F(SceneGraphDevice, ASecondSceneGraphBorrowsTheTargetsAndLeavesThemToTheFirst) {
  SceneTargets* shared = &scene->GetTargets();
  {
    // Constructed directly, because CreateSceneGraph returns null while the fixture's graph
    // exists.
    SceneGraph second(0);
    EXPECT_EQ(&second.GetTargets(), shared);
  }
  EXPECT_EQ(SceneTargets::Get(), shared) << "the borrower left the targets alone";
  EXPECT_NE(shared->GetTarget(kTARGET_SceneColour), nullptr);
  DestroySceneGraph();
  scene = nullptr;
  EXPECT_EQ(SceneTargets::Get(), nullptr) << "the owner freed them";
}

TEST(SceneGraphPost, ThePlayersBloomAndFxaaOptionsChooseThePostChain) {
  struct Case {
    u8 bloomSwitch, bloom, fxaa;
    bool expectBloom, expectFilter;
  };
  // Bloom needs both the switch and the bloom option, so the second and third rows, with one of
  // them off, have none. The edge filter follows the FXAA option alone.
  const Case cases[] = {{1, 1, 1, true, true}, {1, 0, 1, false, true}, {0, 1, 0, false, false}, {1, 1, 0, true, false}};
  for (const Case& c : cases) {
    RenderOptions options;
    options.brightnessBloom = c.bloomSwitch;
    options.bloom = c.bloom;
    options.fxaa = c.fxaa;
    const PostChainOptions post = ChoosePostChainOptions(options);
    EXPECT_EQ(post.bloom, c.expectBloom) << int(c.bloomSwitch) << int(c.bloom) << int(c.fxaa);
    EXPECT_EQ(post.edgeFilter, c.expectFilter) << int(c.bloomSwitch) << int(c.bloom) << int(c.fxaa);
    EXPECT_TRUE(post.postProcessing);
  }
}

TEST(SceneGraphPost, UntouchedOptionsDrawBloomAndTheEdgeFilter) {
  const PostChainOptions post = ChoosePostChainOptions(RenderOptions());
  EXPECT_TRUE(post.bloom);
  EXPECT_TRUE(post.edgeFilter);
}

TEST_F(SceneGraphDevice, SubmittingWhileTheDeviceIsLostKeepsBothSlots) {
  SubmitOneFrame(*scene);
  // With the device present, the next submission would destroy the pending frame and count 1.
  // While it is lost, SubmitFrame leaves the build frame where it is, the pending frame in place
  // and the count at 0.
  GraphicsManager::Get()->MarkDeviceLost();
  scene->PrepareBuildFrame();
  SceneFrame* built = scene->GetBuildFrame();
  scene->SubmitFrame();
  EXPECT_EQ(scene->GetBuildFrame(), built);
  EXPECT_TRUE(scene->HasPendingFrame());
  EXPECT_EQ(scene->GetFramesDestroyed(), 0u);
}

TEST_F(SceneGraphDevice, ANestedHoldIsOneGrantAndOnlyTheLastReleaseGivesItBack) {
  GraphicsManager* graphics = GraphicsManager::Get();
  // Without a render thread the hand-off does nothing.
  scene->AcquireDevice();
  scene->ReleaseDevice();
  EXPECT_EQ(scene->GetDeviceGrantCount(), 0u);

  scene->StartRenderThread();
  scene->AcquireDevice();
  EXPECT_TRUE(graphics->IsDeviceOwner());
  scene->AcquireDevice();
  // The second acquire by the same thread deepens the hold without asking the render thread again,
  // so there is one grant for two acquires. The first release below only undoes that depth.
  EXPECT_EQ(scene->GetDeviceGrantCount(), 1u);
  scene->ReleaseDevice();
  EXPECT_TRUE(graphics->IsDeviceOwner());
  const u32 passes = scene->GetRenderPassCount();
  scene->ReleaseDevice();
  EXPECT_FALSE(graphics->IsDeviceOwner());
  // A release by a thread that holds nothing changes nothing.
  scene->ReleaseDevice();
  // More than `passes + 1`, so that a pass already under way when the count was read is not
  // enough. The render loop has to have gone on after the device came back and after the surplus
  // release.
  ASSERT_TRUE(Eventually([&] { return scene->GetRenderPassCount() > passes + 1; }));
  EXPECT_EQ(scene->GetDeviceGrantCount(), 1u);
  scene->StopRenderThread();
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, TheRenderThreadsOwnAcquireReturnsAtOnceAndCountsNothing) {
  // This thread stands for the render thread: its hand-off calls must
  // neither wait for a grant nor count.
  SceneGraphTestAccess::PretendRenderThread(*scene, s64(plat::CurrentThreadId()));
  // Two acquires and one release do not balance, which is harmless here: calls from the render
  // thread are not counted, so no hold is left behind.
  scene->AcquireDevice();
  scene->AcquireDevice();
  scene->ReleaseDevice();
  EXPECT_EQ(scene->GetDeviceGrantCount(), 0u);
  EXPECT_TRUE(GraphicsManager::Get()->IsDeviceOwner());
  // Ends the pretence before TearDown, so that its calls do not come from a thread the graph takes
  // for its render thread.
  SceneGraphTestAccess::PretendRenderThread(*scene, -1);
}

TEST_F(SceneGraphDevice, RequestsAreServedOneAtATimeAndAFrameWaitsForTheRelease) {
  scene->StartRenderThread();
  ASSERT_TRUE(Eventually([&] { return scene->GetRenderPassCount() > 0; }));
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> owned{0};
  auto borrow = [&] {
    scene->AcquireDevice();
    // fetch_add gives the value before the addition, so anything but 0 means that another thread
    // was inside at the same moment. The sleep below keeps the device long enough for such an
    // overlap to happen.
    if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
    if (GraphicsManager::Get()->IsDeviceOwner()) owned.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counted down before the release. The other thread may be granted the device as soon as it is
    // released, and would otherwise see this holder and report an overlap that did not happen.
    holders.fetch_sub(1);
    scene->ReleaseDevice();
  };
  std::thread first(borrow), second(borrow);
  first.join();
  second.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(owned.load(), 2);
  EXPECT_EQ(scene->GetDeviceGrantCount(), 2u);

  // A frame submitted while the game thread holds the device is drawn once
  // it gives it back.
  scene->AcquireDevice();
  SubmitOneFrame(*scene);
  // Gives the render thread time for many passes, so that a frame wrongly drawn during the hold
  // would show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(scene->GetFramesDrawn(), 0u);
  EXPECT_TRUE(scene->HasPendingFrame());
  scene->ReleaseDevice();
  ASSERT_TRUE(Eventually([&] { return scene->GetFramesDrawn() == 1; }));
  scene->StopRenderThread();
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, StoppingReleasesTheGameThreadsHoldFirst) {
  GraphicsManager* graphics = GraphicsManager::Get();
  scene->StartRenderThread();
  graphics->HoldDeviceForMainThread();
  EXPECT_TRUE(graphics->MainThreadHoldsDevice());
  EXPECT_TRUE(graphics->IsDeviceOwner());
  scene->StopRenderThread();
  EXPECT_FALSE(graphics->MainThreadHoldsDevice());
  // This thread owns the device before and after the stop, but for different reasons: first
  // through its hold, then because the stopped render thread has handed the device back.
  EXPECT_TRUE(graphics->IsDeviceOwner());
  // Later calls are no-ops.
  scene->StopRenderThread();
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, ThreadsBorrowTheDeviceOverAndOverWhileFramesFlow) {
  scene->StartRenderThread();
  constexpr int kThreads = 3;
  constexpr int kRounds = 1000;
  std::atomic<bool> done{false};
  std::vector<std::thread> borrowers;
  for (int t = 0; t < kThreads; ++t)
    borrowers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        scene->AcquireDevice();
        // A device call checks that this thread holds it.
        GraphicsManager::Get()->GetGfxDevice()->SetRenderState(7, u32(i));
        scene->ReleaseDevice();
      }
    });
  std::thread frames([&] {
    while (!done.load()) {
      // One try only, so that the loop soon looks at `done` again when the render thread is
      // behind. Submitting only after a successful wait keeps frames from replacing one another.
      if (scene->WaitForPendingFrame(1)) {
        scene->DrawText("frame", nullptr, kWhite, 0, 0);
        SubmitOneFrame(*scene);
      }
    }
  });
  for (std::thread& borrower : borrowers) borrower.join();
  // Set after the borrowers have finished, so frames keep coming for as long as they compete for
  // the device. This thread's frames are joined before the stop, so nothing is submitted during
  // it.
  done = true;
  frames.join();
  scene->StopRenderThread();
  // Each round is one acquire that is not nested, so 3 threads of 1000 rounds make exactly 3000
  // grants. Drawing frames adds none.
  EXPECT_EQ(scene->GetDeviceGrantCount(), u32(kThreads * kRounds));
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, AutoSwapCyclesTheDeviceAndIsJoinedWhenItGoes) {
  scene->StartRenderThread();
  {
    AutoSwap swap;
    ASSERT_NE(swap.GetThread(), nullptr);
    EXPECT_STREQ(swap.GetThread()->Name(), "AutoSwap");
    EXPECT_EQ(swap.GetThread()->StackSize(), 0x20000u);
    ASSERT_TRUE(Eventually([&] { return swap.GetCycles() >= 3; }));
    EXPECT_GE(scene->GetDeviceGrantCount(), 3u);
  }
  // Read after the scope has joined the swap thread. If that thread were still running, its next
  // cycles would raise the count during the sleep below.
  const u32 grants = scene->GetDeviceGrantCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(scene->GetDeviceGrantCount(), grants);
  scene->StopRenderThread();
  EXPECT_EQ(Device().Errors(), 0u);
}

TEST_F(SceneGraphDevice, IsIdleOnlyWithNothingPendingAndNothingDrawn) {
  EXPECT_TRUE(scene->IsIdle());
  SubmitOneFrame(*scene);
  // A pending frame alone makes the graph busy, even though no render thread exists yet to draw
  // it.
  EXPECT_FALSE(scene->IsIdle());
  scene->StartRenderThread();
  EXPECT_TRUE(Eventually([&] { return scene->IsIdle(); }));
  EXPECT_TRUE(GetSceneHooks().IsRenderIdle());
  scene->StopRenderThread();
}

// --- latency, vsync and the resource pool watch ---------------------------------------

TEST(SceneGraphLatency, TheRingKeepsTheLastSixteenAndGivesTheirMedian) {
  SceneGraph* scene = CreateSceneGraph(0);
  EXPECT_EQ(scene->GetMedianLatency(), 0.0f);
  SceneGraphTestAccess::RecordLatency(*scene, -1.0f);  // not positive: not kept
  for (int i = 1; i <= 20; ++i) SceneGraphTestAccess::RecordLatency(*scene, f32(i));
  // Twenty values go in and the count stops at 16, the oldest being overwritten. With an even
  // number the median is the mean of the middle two, here 12 and 13.
  EXPECT_EQ(scene->GetLatencyCount(), 16u);
  // 5 .. 20 remain.
  EXPECT_FLOAT_EQ(scene->GetMedianLatency(), 12.5f);
  DestroySceneGraph();
}

TEST(AdaptiveVSync, FastRunsSwitchItOnAndSlowRunsOff) {
  struct Case {
    const char* what;
    f32 frameMs;
    int frames;
    bool before;
    bool after;
    bool allowed;
  } cases[] = {
      {"fast frames past 200 ms", 33.333332f, 7, false, true, true},
      {"200 ms of fast frames are not enough", 20.0f, 10, false, false, true},
      {"fast frames without permission", 10.0f, 30, false, false, false},
      {"2,001 ms of slow frames", 40.0f, 51, true, false, true},
      {"slow frames up to 2,000 ms", 40.0f, 50, true, true, true},
      {"frames between the limits", 33.4f, 200, true, true, true},
      {"frames between the limits with vsync off", 33.4f, 200, false, false, true},
  };
  // A run must exceed its limit, not just reach it: 7 frames of 33.33 ms make 233 ms and switch
  // vsync on, while 10 of 20 ms make 200 and do not. For the slow run, 51 frames of 40 ms make
  // 2040 ms and switch it off, while 50 make 2000 and do not. At 33.4 ms a frame counts for
  // neither run, so 200 of them change nothing.
  for (const Case& c : cases) {
    AdaptiveVSync vsync;
    bool on = c.before;
    for (int i = 0; i < c.frames; ++i) vsync.Update(c.frameMs, c.allowed, &on);
    EXPECT_EQ(on, c.after) << c.what;
  }
  // A frame between the limits leaves both runs as they were.
  AdaptiveVSync vsync;
  bool on = false;
  vsync.Update(30.0f, true, &on);
  vsync.Update(33.45f, true, &on);
  EXPECT_EQ(vsync.fastMs, 30.0f);
  vsync.Update(40.0f, true, &on);
  // A slow frame ends the fast run at once and starts its own at 40 ms, whereas the 33.45 ms frame
  // before it left the 30 ms standing.
  EXPECT_EQ(vsync.fastMs, 0.0f);
  EXPECT_EQ(vsync.slowMs, 40.0f);
}

TEST(RenderThreadBudget, OnlyAFullyFadedScreenIsLoadingMode) {
  // The fade has to equal 1 exactly for the budget of 1000. Values just below and just above it
  // both get the ordinary 100.
  const struct {
    f32 fade;
    u32 unloads;
  } cases[] = {{1.0f, 1000}, {0.99999f, 100}, {0.0f, 100}, {1.0001f, 100}};
  for (const auto& c : cases) EXPECT_EQ(RenderThreadUnloadBudget(c.fade), c.unloads) << c.fade;
}

TEST(ResourcePoolWatch, ASixthPassWithoutProgressCompletesTheRequests) {
  ResourcePoolWatch watch;
  const u8 compact = ResourcePoolWatch::kCompact;
  const u8 complete = ResourcePoolWatch::kCompleteRequests | ResourcePoolWatch::kCompact;
  // Outstanding work and the same request count, pass after pass.
  const u8 expected[] = {compact, compact, 0, 0, 0, complete, compact};
  // sizeof gives the number of passes because the elements are one byte each. Passes 1 and 2
  // compact, 3 to 5 do nothing, and 6 completes the requests and restarts the count, so pass 7
  // compacts again.
  for (size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(watch.Pass(0, true), expected[i]) << "pass " << i + 1;
  // Progress or no work starts the count again.
  EXPECT_EQ(watch.Pass(0, true), compact);
  // A request count that has changed from 0 to 1 is progress and sets the stalls to 0. The last
  // call repeats the 1 but reports no outstanding work, which has the same effect.
  EXPECT_EQ(watch.Pass(1, true), compact);
  EXPECT_EQ(watch.stalls, 0u);
  EXPECT_EQ(watch.Pass(1, false), compact);
  EXPECT_EQ(watch.stalls, 0u);
}

// --- a frame drawn again ------------------------------------------------------------------

TEST_F(SceneGraphDevice, AFrameDrawnAgainGetsOnlyItsFrameConstantsBeforeTheScene) {
  SceneViewCamera camera = PerspectiveTestCamera(320, 200, 0.5f, 500.0f, 60.0f);
  scene->PrepareBuildFrame();
  scene->BuildFrame(&camera);
  scene->PrepareSnapshots();
  // The frame stays in the build slot and is not submitted: RedrawFrame draws it on this thread,
  // which owns the device as no render thread was started.
  SceneFrame& frame = *scene->GetBuildFrame();
  ASSERT_TRUE(frame.DrawsWorld());
  std::vector<std::string> logs[2];
  const vec3 fogColours[2] = {vec3(1, 1, 1), vec3(0.25f, 0.5f, 0.75f)};
  for (u32 draw = 0; draw < 2; ++draw) {
    // The fog colour is changed between the drawings so that constants left over from the first
    // would show as a wrong value in the second.
    frame.lighting.Fog.FogColor = fogColours[draw];
    Device().ClearLog();
    scene->RedrawFrame(frame);
    logs[draw] = Device().Log();
    // The frame constants are set each time.
    EXPECT_FLOAT_EQ(scene->GetRenderContext()->lighting.fogColor[2], fogColours[draw].z) << draw;
  }
  EXPECT_EQ(frame.timesDrawn, 2u);
  EXPECT_EQ(Device().Presents(), 2u);
  auto clears = [](const std::vector<std::string>& log) {
    // rfind with position 0 can match only at the start of the line, so this is a test for the
    // prefix.
    return std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("Clear", 0) == 0; });
  };
  // The sky clears to the fog colour each time; only the first drawing
  // also lays the depth.
  EXPECT_GT(clears(logs[0]), 0) << "the depth pass clears the depth";
  EXPECT_LT(clears(logs[1]), clears(logs[0])) << "no depth pass the second time";
  // Everything the second drawing does, the first did too, in that order
  // (a clear's colour aside: the fog colour changed in between).
  for (std::vector<std::string>& log : logs)
    for (std::string& line : log)
      if (line.rfind("Clear", 0) == 0) line = "Clear";
  // Checks that the second log is a subsequence of the first. The search goes on from just past
  // the last match, so order and repeats count: from A B C, the lines A C pass, but C A or A A
  // fail.
  auto at = logs[0].begin();
  for (const std::string& line : logs[1]) {
    at = std::find(at, logs[0].end(), line);
    ASSERT_NE(at, logs[0].end()) << line;
    ++at;
  }
  EXPECT_LT(logs[1].size(), logs[0].size());
  EXPECT_EQ(Device().Errors(), 0u);
}
