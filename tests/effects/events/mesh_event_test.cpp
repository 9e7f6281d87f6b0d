/*
 * Checks a mesh event from creation to deletion: which attribute sets its lifetime, how the fades
 * and Release move its state and alpha, and how its curves drive the entity. A test plays a
 * one-event effect, calls Start and then Update with chosen steps, and reads the results from the
 * instance and from the mesh component on its entity. Two clocks matter throughout: the event's
 * lifetime ends the mesh, while the Lifetime attribute paces the curves.
 */
#include "effects/events/mesh_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/co_render_mesh.h"
#include "object/entity/co_transform.h"
#include "render/scene/mesh_instance.h"
#include "tests/effects/events/event_world.h"

namespace {

class MeshEventTest : public EventWorldTest {
protected:
  // Leaves the instance unstarted, so a test can edit the event or read the lifetime before
  // calling Start. The attributes are pasted between the event's braces.
  MeshEventInstance* PlayMesh(const std::string& name, const std::string& attributes, f32 durationScale = 1.0f) {
    EffectInstance* effect = Play(name, "Effect{SortedTimeline=[MeshEvent{" + attributes + "}];}", durationScale);
    return FirstEvent<MeshEventInstance>(effect);
  }
  // Gives null when the entity handle does not resolve. An entity whose deletion is merely queued
  // still resolves, so the alpha of a finished mesh can be read.
  static CoRenderMesh* MeshOf(MeshEventInstance* mesh) {
    Entity* entity = mesh->meshEntity.Get();
    return entity != nullptr ? entity->GetComponent<CoRenderMesh>() : nullptr;
  }
};

}  // namespace

// With both split times at 1 the first segment spans the whole phase range, and an equal minimum
// and maximum go with a constant curve.
TEST_F(MeshEventTest, DefaultCurvesCoverTheWholeRangeWithTheirConstants) {
  MeshEvent event;
  EXPECT_EQ(event.OffsetX.Evaluate(0.5f, 1.0f), 0.0f);
  EXPECT_EQ(event.Scale.Evaluate(1.0f, 1.0f), 1.0f);
  EXPECT_EQ(event.Transparency.rows[0].w, 1.0f) << "first split time";
  EXPECT_EQ(event.Transparency.rows[1].w, 1.0f) << "second split time";
  EXPECT_EQ(event.ColorG.rows[2].w, 1.0f) << "minimum";
  EXPECT_EQ(event.ColorG.rows[3].w, 1.0f) << "maximum";
  EXPECT_EQ(event.CustomScalar[7].rows[3].w, 0.0f);
}

// A nonzero EventLifetime is settled at creation and Start keeps it: 6 * 0.5 = 3, while negative
// values skip the scale, so -3 stays -3 at scale 2. Without one the lifetime is 0 until Start
// takes Lifetime unscaled, giving 2 and not 1.
TEST_F(MeshEventTest, TheLifetimeComesFromEventLifetimeScaledOrFromLifetimeUnscaled) {
  const struct {
    const char* attributes;
    f32 durationScale;
    f32 created;  // after CreateInstance
    f32 started;  // after Start
  } cases[] = {
      {"Lifetime=2;", 0.5f, 0.0f, 2.0f},
      {"Lifetime=2;EventLifetime=6;", 0.5f, 3.0f, 3.0f},
      {"Lifetime=2;EventLifetime=-1;", 0.5f, -1.0f, -1.0f},
      {"Lifetime=2;EventLifetime=-3;", 2.0f, -3.0f, -3.0f},
  };
  int n = 0;
  for (const auto& c : cases) {
    MeshEventInstance* mesh = PlayMesh("Fx/Mesh/Life" + std::to_string(n++), c.attributes, c.durationScale);
    ASSERT_NE(mesh, nullptr) << c.attributes;
    EXPECT_EQ(mesh->lifetime, c.created) << c.attributes;
    mesh->Start();
    EXPECT_EQ(mesh->lifetime, c.started) << c.attributes;
  }
}

TEST_F(MeshEventTest, StartMakesTheEntityShowingAtOnceAndDefaultsEndInTheSameUpdate) {
  MeshEventInstance* mesh = PlayMesh("Fx/Mesh/Start", "Lifetime=1;");
  mesh->Start();
  Entity* entity = mesh->meshEntity.Get();
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity->GetPrototypeName(), Name::Intern("MeshEvent"));
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Terrain));
  ASSERT_NE(MeshOf(mesh), nullptr);
  EXPECT_FALSE(MeshOf(mesh)->HasFlag(MeshInstance::kFlagFadeEnabled));
  EXPECT_EQ(mesh->state, kEFS_Playing);

  MeshEventInstance* plain = PlayMesh("Fx/Mesh/Plain", "");
  plain->Start();
  EXPECT_EQ(plain->state, kEFS_Finished) << "lifetime 0 is at most elapsed 0";
  EXPECT_TRUE(plain->meshEntity.Get()->IsDeleteQueued());
}

// Alpha follows the elapsed time after the step. At 3 the remaining 1 s equals the fade-out and
// the state is still playing; at 3.5 it is releasing with alpha (4 - 3.5) / 1 = 0.5, and at 4 it
// finishes.
TEST_F(MeshEventTest, TheFadeOutWindowReportsReleasingAndTheEndDeletesTheMesh) {
  MeshEventInstance* mesh = PlayMesh("Fx/Mesh/Fade", "Lifetime=4;FadeInTime=1;FadeOutTime=1;");
  mesh->Start();
  const struct {
    f32 dt;
    s32 state;
    f32 alpha;
  } steps[] = {{0.5f, kEFS_Playing, 0.5f}, {0.5f, kEFS_Playing, 1.0f}, {2.0f, kEFS_Playing, 1.0f},
               {0.5f, kEFS_Releasing, 0.5f}, {0.5f, kEFS_Finished, 0.0f}};
  for (const auto& step : steps) {
    EXPECT_EQ(mesh->Update(step.dt), step.state) << "elapsed " << mesh->elapsed;
    EXPECT_FLOAT_EQ(MeshOf(mesh)->GetAlpha(), step.alpha) << "elapsed " << mesh->elapsed;
  }
  EXPECT_TRUE(mesh->meshEntity.Get()->IsDeleteQueued());
}

TEST_F(MeshEventTest, ReleaseEndsAnUnboundedMeshOverItsFadeAndJumpsAFiniteOneToItsFade) {
  MeshEventInstance* held = PlayMesh("Fx/Mesh/Held", "Lifetime=2;EventLifetime=-1;FadeOutTime=1;");
  held->Start();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(held->Update(1.0f), kEFS_Playing);
  // Releasing an unbounded mesh gives it an end: 10 s elapsed plus the 1 s fade-out makes a
  // lifetime of 11.
  held->Release();
  EXPECT_EQ(held->lifetime, 11.0f);
  EXPECT_EQ(held->state, kEFS_Releasing);
  held->Update(0.5f);
  EXPECT_FLOAT_EQ(MeshOf(held)->GetAlpha(), 0.5f);
  EXPECT_EQ(held->Update(0.5f), kEFS_Finished);

  MeshEventInstance* finite = PlayMesh("Fx/Mesh/Jump", "Lifetime=5;FadeOutTime=1;");
  finite->Start();
  finite->Update(1.0f);
  finite->Release();
  EXPECT_EQ(finite->elapsed, 4.0f) << "the curves jump forward by 3 s";
  finite->Release();
  EXPECT_EQ(finite->elapsed, 4.0f) << "a second release does nothing";
}

TEST_F(MeshEventTest, TheCurvesDrivePlacementScaleTintAndScalarsOnTheirLoopingClock) {
  MeshEventInstance* mesh = PlayMesh("Fx/Mesh/Curves", "Lifetime=2;EventLifetime=10;Position=<0,1,0>;");
  auto* event = static_cast<MeshEvent*>(mesh->GetEvent());
  ASSERT_NE(event, nullptr);
  event->OffsetX.SetLinear(0.0f, 4.0f, 0.0f, 0.0f);
  event->Scale.SetLinear(1.0f, 3.0f, 0.0f, 0.0f);
  event->ColorR.SetLinear(1.0f, 0.0f, 0.0f, 0.0f);
  event->CustomScalar[3].SetLinear(0.0f, 8.0f, 0.0f, 0.0f);
  mesh->SetUserVector(vec3(2, 5, 5));
  mesh->SetColor(Color{1.0f, 1.0f, 1.0f, 0.5f});
  mesh->Start();
  // The curves run on Lifetime, not EventLifetime: 2.5 / 2 = 1.25, which wraps to 0.25. The scale
  // curve then gives 1 + 0.25 * 2 = 1.5 and red gives 1 - 0.25 = 0.75.
  mesh->Update(2.5f);  // phase 0.25 of the second loop
  CoRenderMesh* component = MeshOf(mesh);
  EXPECT_FLOAT_EQ(component->instance.scale, 2.0f * 1.5f) << "only the user vector's x counts";
  EXPECT_FLOAT_EQ(component->GetAlpha(), 0.5f);
  EXPECT_FLOAT_EQ(mesh->tint.r, 0.75f);
  EXPECT_FLOAT_EQ(mesh->customScalars[3], 2.0f);
  EXPECT_FLOAT_EQ(component->tint.r, 0.75f) << "the mesh draws with the tint";
  EXPECT_FLOAT_EQ(component->customShaderScalars[3], 2.0f) << "and with the scalars";
  const vec3 at = mesh->meshEntity.Get()->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_FLOAT_EQ(at.x, 1.0f);
  EXPECT_FLOAT_EQ(at.y, 1.0f) << "the event's own position";
}

// EventLifetime keeps the mesh alive while Lifetime is 0, so a plain division for the phase would
// be 1 / 0. The curves are held at their start, which gives the offset's first value, 2.
TEST_F(MeshEventTest, AZeroLifetimeSamplesTheCurvesAtTheirStart) {
  MeshEventInstance* mesh = PlayMesh("Fx/Mesh/Zero", "EventLifetime=5;");
  auto* event = static_cast<MeshEvent*>(mesh->GetEvent());
  event->OffsetZ.SetLinear(2.0f, 6.0f, 0.0f, 0.0f);
  mesh->Start();
  mesh->Update(1.0f);
  const vec3 at = mesh->meshEntity.Get()->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_EQ(at.z, 2.0f);
  EXPECT_TRUE(std::isfinite(MeshOf(mesh)->GetAlpha()));
}
