#include "render/scene/scene_graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(SceneGraphDeviceLock, IsRecursiveAndOutlivesTheSceneGraph) {
  // A message box on another thread takes the lock while a scene graph
  // exists; the scene graph goes; the release must still fit the take.
  ASSERT_NE(CreateSceneGraph(5), nullptr);
  std::atomic<int> stage{0};
  std::thread box([&] {
    AcquireSceneDevice();
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    ReleaseSceneDevice();
    stage = 3;
  });
  while (stage.load() != 1) std::this_thread::yield();
  DestroySceneGraph();
  stage = 2;
  while (stage.load() != 3) std::this_thread::yield();
  box.join();

  // The owner may take it again inside its own hold.
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  scene->AcquireDevice();
  RebuildSceneTargets();
  scene->ReleaseDevice();
  EXPECT_EQ(scene->GetTargets().GetRebuildCount(), 1u);
  DestroySceneGraph();
}

TEST(SceneGraphFrames, APendingFrameWaitsForTheRenderThread) {
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(CreateSceneGraph(5), nullptr);
  scene->BeginFrame();
  scene->FinishFrame(nullptr);
  scene->MakePending();
  // No render thread yet: the frame stays pending.
  EXPECT_FALSE(scene->WaitForPendingFrame(5));
  scene->StartRenderThread();
  EXPECT_FALSE(scene->HasPendingFrame());
  EXPECT_EQ(scene->GetFramesTaken(), 1u);
  EXPECT_TRUE(scene->WaitForPendingFrame(5));
  DestroySceneGraph();
}

TEST(SceneGraphGamma, StartsNeutralAndKeepsWhatTheProfileSets) {
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetGamma(), 1.0f);
  scene->SetGamma(2.0f * 0.75f);
  scene->BeginFrame();
  scene->FinishFrame(nullptr);
  EXPECT_EQ(scene->GetGamma(), 1.5f);
  DestroySceneGraph();
}

TEST(SceneGraphEnvironmentOverrides, AHandleHoldsOneOverrideAndLetsItGoOnce) {
  SceneGraph* scene = CreateSceneGraph(5);
  ASSERT_NE(scene, nullptr);
  Array<AttributeModifier*> perf(kMEMTAG_SceneGraph), post(kMEMTAG_SceneGraph), fog(kMEMTAG_SceneGraph);
  PoolHandle first, second;
  scene->AddEnvironmentOverride(&perf, &post, &fog, first, 0.25f, true);
  scene->AddEnvironmentOverride(nullptr, &post, nullptr, second, 1.0f, false);
  ASSERT_EQ(scene->GetEnvironmentOverrides().Count(), 2u);
  EnvironmentOverride* held = scene->ResolveEnvironmentOverride(first);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->perf, &perf) << "the lists are the caller's, not copies";
  EXPECT_EQ(held->fog, &fog);
  EXPECT_TRUE(held->flag);
  // The blend is rewritten through the handle.
  held->blend = 0.75f;
  EXPECT_EQ(scene->GetEnvironmentOverrides()[0]->blend, 0.75f);

  // Adding through a handle that holds one replaces it.
  const PoolHandle old = first;
  scene->AddEnvironmentOverride(&perf, nullptr, nullptr, first, 0.5f, false);
  EXPECT_EQ(scene->ResolveEnvironmentOverride(old), nullptr);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 2u);

  scene->RemoveEnvironmentOverride(second);
  EXPECT_EQ(second.pool, nullptr) << "the handle is reset";
  PoolHandle stale = old;
  scene->RemoveEnvironmentOverride(stale);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 1u) << "a stale handle removes nothing";
  EXPECT_EQ(scene->GetEnvironmentOverrides()[0]->blend, 0.5f);
  // The scene graph frees what is left.
  DestroySceneGraph();
}
