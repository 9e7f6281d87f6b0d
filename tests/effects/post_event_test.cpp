// Post-processing events: their environment override, its weight over time,
// distance and facing, and how the event ends.
#include <gtest/gtest.h>

#include "effects/post_event.h"
#include "object/curves/attribute_modifier.h"
#include "render/scene/scene_graph.h"

namespace {

Transform Origin() { return Transform{vec3(0, 0, 0), quat::Identity()}; }

AttributeModifier* PostTestModifier(const char* attribute) {
  auto* modifier = new FloatAttributeModifier();
  modifier->AttributeName = Name::Intern(attribute);
  modifier->ModifierMode = kAMM_Add;
  modifier->Value = 1.0f;
  return modifier;
}

// Gives the tests a scene and an event with one post and one fog modifier, enough for it to apply.
// Tests set the event's fields before constructing an instance from it.
class PostEvents : public ::testing::Test {
protected:
  void SetUp() override {
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
    event.PostModifiers.PushBack(PostTestModifier("Exposure"));
    event.FogModifiers.PushBack(PostTestModifier("FogDensity"));
  }
  // Instances are locals of the test body, so their destructors, which remove overrides from the
  // scene, run before the scene is destroyed here.
  void TearDown() override { DestroySceneGraph(); }
  f32 Weight(const PostEventInstance& instance) {
    const EnvironmentOverride* found = scene->ResolveEnvironmentOverride(instance.GetOverride());
    // Weights run from 0 to 1, so -1 marks an override that is gone and cannot be mistaken for a
    // faded one.
    return found != nullptr ? found->blend : -1.0f;
  }

  SceneGraph* scene = nullptr;
  PostEvent event;
};

TEST_F(PostEvents, StartingRegistersAnExemptOverrideOfWeightZero) {
  PostEventInstance instance(event, 1.0f, Origin());
  EXPECT_EQ(instance.GetState(), PostEventInstance::kWaiting);
  EXPECT_EQ(instance.StartWith(nullptr), PostEventInstance::kApplying);
  const EnvironmentOverride* found = scene->ResolveEnvironmentOverride(instance.GetOverride());
  ASSERT_NE(found, nullptr);
  // The weight stays zero until the first update, even though this event sets no fade-in.
  EXPECT_EQ(found->blend, 0.0f);
  EXPECT_TRUE(found->cameraExempt);
  EXPECT_EQ(found->post.Count(), 1u);
  EXPECT_EQ(found->fog.Count(), 1u);
  EXPECT_EQ(found->perf.Count(), 0u);
}

TEST_F(PostEvents, TheWeightFadesInHoldsFadesOutAndTheOverrideGoesAfterTheEnd) {
  event.Duration = 2.0f;
  event.FadeInTime = 0.5f;
  event.FadeOutTime = 0.5f;
  PostEventInstance instance(event, 1.0f, Origin());
  ASSERT_EQ(instance.StartWith(nullptr), PostEventInstance::kApplying);
  // The weight comes from the elapsed time before the step is added: the second update sees 0.25
  // and gives 0.25 / 0.5 = 0.5, the eighth sees 1.75 and gives (2 - 1.75) / 0.5 = 0.5. At exactly
  // 2 the event still applies with weight 0, and its override is removed by the update after that.
  const f32 expected[] = {0, 0.5f, 1, 1, 1, 1, 1, 0.5f, 0};
  for (f32 weight : expected) {
    const f32 elapsed = instance.GetElapsed();
    EXPECT_EQ(instance.UpdateWith(0.25f, nullptr), PostEventInstance::kApplying) << elapsed;
    EXPECT_NEAR(Weight(instance), weight, 1e-6f) << elapsed;
  }
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 1u);
  EXPECT_EQ(instance.UpdateWith(0.25f, nullptr), PostEventInstance::kEnded) << "elapsed is past 2";
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
}

TEST_F(PostEvents, StartTestsEndTheEventBeforeItAppliesAnything) {
  auto outsideView = [](const void*, const vec3&, f32) { return false; };
  auto insideView = [](const void*, const vec3&, f32) { return true; };
  struct Case {
    const char* what;
    f32 duration;
    Range<f32> distance, facing;
    f32 cameraZ;
    bool (*inView)(const void*, const vec3&, f32);
    s32 state;
  } cases[] = {
      {"no tests", 2, {0, 0}, {-1, -1}, 100, outsideView, PostEventInstance::kApplying},
      {"near enough", 2, {5, 50}, {-1, -1}, 49, insideView, PostEventInstance::kApplying},
      {"at the far distance", 2, {5, 50}, {-1, -1}, 50, insideView, PostEventInstance::kEnded},
      {"out of view", 2, {0, 0}, {0, 1}, 10, outsideView, PostEventInstance::kEnded},
      {"in view", 2, {0, 0}, {0, 1}, 10, insideView, PostEventInstance::kApplying},
      {"unbounded skips the tests", -1, {5, 50}, {0, 1}, 100, outsideView, PostEventInstance::kApplying},
  };
  for (const Case& c : cases) {
    event.Duration = c.duration;
    event.Distance = c.distance;
    event.FacingRange = c.facing;
    PostEventCamera camera;
    camera.position = vec3(0, 0, c.cameraZ);
    camera.sphereInView = c.inView;
    // The instance is scoped to one pass of the loop, and its destructor removes its override, so
    // the count below starts from zero for the next case.
    PostEventInstance instance(event, 1.0f, Origin());
    EXPECT_EQ(instance.StartWith(&camera), c.state) << c.what;
    EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), c.state == PostEventInstance::kApplying ? 1u : 0u) << c.what;
  }
}

TEST_F(PostEvents, EmptyListsEndTheEventAtItsStart) {
  PostEvent empty;
  PostEventInstance instance(empty, 1.0f, Origin());
  EXPECT_EQ(instance.StartWith(nullptr), PostEventInstance::kEnded);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
}

TEST_F(PostEvents, DistanceAndFacingWeakenTheWeight) {
  event.Duration = -1.0f;
  event.Distance = {10.0f, 30.0f};
  event.FacingRange = {0.0f, 1.0f};
  PostEventInstance instance(event, 1.0f, Origin());
  ASSERT_EQ(instance.StartWith(nullptr), PostEventInstance::kApplying);
  struct Case {
    f32 cameraZ, zAxis, weight;
  } cases[] = {
      {5, 1, 1.0f},        // nearer than the range, facing it squarely
      {20, 1, 0.5f},       // half way through the distance range
      {40, 1, 0.0f},       // beyond it
      {20, -1, 0.0f},      // turned away
  };
  for (const Case& c : cases) {
    PostEventCamera camera;
    camera.position = vec3(0, 0, c.cameraZ);
    camera.zAxis = vec3(0, 0, c.zAxis);
    instance.UpdateWith(0.1f, &camera);
    EXPECT_NEAR(Weight(instance), c.weight, 1e-4f) << c.cameraZ << " " << c.zAxis;
  }
}

TEST_F(PostEvents, AnOverrideRemovedByOthersEndsTheEventAndStopRemovesItsOwn) {
  event.Duration = -1.0f;
  PostEventInstance taken(event, 1.0f, Origin());
  ASSERT_EQ(taken.StartWith(nullptr), PostEventInstance::kApplying);
  PoolHandle handle = taken.GetOverride();
  // The instance is not told of the removal; it finds out at its next update, when its override no
  // longer resolves.
  scene->RemoveEnvironmentOverride(handle);
  EXPECT_EQ(taken.UpdateWith(0.1f, nullptr), PostEventInstance::kEnded);

  PostEventInstance stopped(event, 1.0f, Origin());
  ASSERT_EQ(stopped.StartWith(nullptr), PostEventInstance::kApplying);
  stopped.Stop();
  EXPECT_EQ(stopped.GetState(), PostEventInstance::kEnded);
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u);
  {
    // This one is neither stopped nor ended, so the closing brace tests the destructor alone.
    PostEventInstance dropped(event, 1.0f, Origin());
    ASSERT_EQ(dropped.StartWith(nullptr), PostEventInstance::kApplying);
  }
  EXPECT_EQ(scene->GetEnvironmentOverrides().Count(), 0u) << "the destructor removes it";
}

TEST_F(PostEvents, ReleasingAnUnboundedEventStartsItsFadeOut) {
  event.Duration = -1.0f;
  event.FadeInTime = 0.5f;
  event.FadeOutTime = 1.0f;
  PostEventInstance instance(event, 2.0f, Origin());
  EXPECT_TRUE(instance.IsUnbounded());
  ASSERT_EQ(instance.StartWith(nullptr), PostEventInstance::kApplying);
  instance.UpdateWith(5.0f, nullptr);
  // Release turns the event into a bounded one of fade-in plus fade-out, 0.5 + 1 = 1.5, and moves
  // the elapsed time back from 5 to 0.5, where the fade-out begins. Left at 5 it would be past the
  // new end and the light would cut off without a fade. The effect's scale of 2 is not applied to
  // this new duration.
  instance.Release();
  EXPECT_FALSE(instance.IsUnbounded());
  EXPECT_FLOAT_EQ(instance.GetDuration(), 1.5f);
  EXPECT_FLOAT_EQ(instance.GetElapsed(), 0.5f);
  instance.UpdateWith(0.5f, nullptr);
  EXPECT_FLOAT_EQ(Weight(instance), 1.0f);
  // The update now sees an elapsed time of 1, so the weight is (1.5 - 1) / 1 = 0.5.
  instance.UpdateWith(0.5f, nullptr);
  EXPECT_FLOAT_EQ(Weight(instance), 0.5f);
  // A bounded event's duration scales with the effect's.
  event.Duration = 2.0f;
  EXPECT_FLOAT_EQ(PostEventInstance(event, 1.5f, Origin()).GetDuration(), 3.0f);
}

}  // namespace
