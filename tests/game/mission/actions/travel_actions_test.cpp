// The actions that move riders and play cutscenes: a ramp-up move, the
// zipline ride in its stages, and a cutscene played and waited for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/audio/test_audio.h"

#include "cutscene/cutscene.h"
#include "resource/handles/rs_handle.h"
#include "effects/co_render_mesh.h"
#include "game/mission/actions/play_cutscene_action.h"
#include "game/mission/actions/ramp_up_action.h"
#include "game/mission/actions/zipline_action.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/game/mission/dialog/dialog_action_fixture.h"
#include "tests/game/half_second_cutscene.h"


namespace {

using dialogtest::kStep;

// Puts a cutscene manager on top of the dialogue world: it is created after the base set-up has
// made the world and destroyed before the base takes the world down.
class TravelActions : public dialogtest::DialogWorldTest {
protected:
  void RegisterTypes() override {
    DialogWorldTest::RegisterTypes();
    RegisterCutsceneType();
  }
  void SetUp() override {
    DialogWorldTest::SetUp();
    // The returned types are dropped; the calls are made for their effect, since the first use of
    // an action's type registers it.
    PlayCutsceneAction::GetStaticType();
    ZiplineAction::GetStaticType();
    RampUpAction::GetStaticType();
    CutsceneManager::Create();
    cutscenes = CutsceneManager::Get();
  }
  void TearDown() override {
    // Goes first, while the world still stands: the base tear-down then deletes the remaining
    // entities, steps the world twice and shuts the simulation manager down.
    CutsceneManager::Destroy();
    DialogWorldTest::TearDown();
  }

  // Writes a one-object text file under the name with ".Ctsn", indexes it as a cutscene, then
  // looks it up by the bare name. A failed indexing is reported but does not stop the test, so a
  // caller that needs the cutscene checks the handle itself.
  RsRef<Cutscene> CutsceneResource(const std::string& name) {
    const std::string text = "1 Cutscene{Name=" + name + ";" + kHalfSecond + "}";
    // The file starts with the text's length as four raw bytes in the machine's own order; the
    // count covers the text and not these four bytes.
    const u32 count = u32(text.size());
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    EXPECT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr) << name;
    return Cutscene::FindByName(name.c_str());
  }

  // A bare entity with a transform, without voice or skeleton, placed at that point. The fixture
  // keeps a reference to it and deletes it at tear-down if the test has not.
  Entity* Mover(const vec3& at) {
    Entity* entity = Character(false, false);
    entity->GetComponent<CoTransform>()->SetWorldPosition(at);
    return entity;
  }
  static vec3 At(Entity* entity) { return entity->GetComponent<CoTransform>()->GetWorldPosition(); }

  // Borrowed from the manager's own Get; it points at a live manager from SetUp until TearDown
  // destroys it.
  CutsceneManager* cutscenes = nullptr;
};

TEST_F(TravelActions, ARampUpTakesTwiceTheDistanceOverTheTopSpeedAndEndsExactlyOnItsTarget) {
  Entity* mover = Mover(vec3(0, 0, 0));
  // 10 units at a top speed of 5 take 2 * 10 / 5 = 4 s, which is 120 steps.
  Queue(mover)->QueueAction(new RampUpAction(vec3(10, 0, 0), mover, 5.0f));
  // Uniform acceleration: after half the time a quarter of the way.
  Tick(60);
  // The speed grows by 5 / 4 = 1.25 a second, so after 2 s the mover has gone 0.5 * 1.25 * 2 * 2 =
  // 2.5 units.
  EXPECT_NEAR(At(mover).x, 2.5f, 0.1f);
  // Reaching the limit gives -1, which would make the total 59 steps, about 2 s, and fail the
  // check below.
  const int ticks = 60 + StepsUntilIdle(mover, 200);
  EXPECT_NEAR(ticks * kStep, 4.0f, 2 * kStep);
  // Compared exactly: the last step has to land on the target itself, not on a sum of small moves
  // that comes near it.
  EXPECT_EQ(At(mover).x, 10.0f);
  EXPECT_EQ(At(mover).y, 0.0f);
}

// Speeds and lengths with no time to spread the move over: the mover is put
// on the target at once instead of dividing by zero.
TEST_F(TravelActions, ARampUpWithoutAPositiveSpeedOrADistanceFinishesAtItsTargetAtOnce) {
  struct Case {
    const char* what;
    vec3 from;
    f32 speed;
  };
  // Not-a-number has a case of its own because every ordered comparison with it is false, so a
  // plain test for "zero or less" would let it through.
  const Case cases[] = {
      {"zero speed", vec3(0, 0, 0), 0.0f},
      {"negative speed", vec3(0, 0, 0), -3.0f},
      {"speed not a number", vec3(0, 0, 0), std::numeric_limits<f32>::quiet_NaN()},
      {"zero distance", vec3(4, 1, 2), 5.0f},
  };
  for (const Case& c : cases) {
    Entity* mover = Mover(c.from);
    Queue(mover)->QueueAction(new RampUpAction(vec3(4, 1, 2), mover, c.speed));
    // One step means the action finished in its first update, with no ramp in between.
    EXPECT_EQ(StepsUntilIdle(mover, 5), 1) << c.what;
    const vec3 at = At(mover);
    EXPECT_TRUE(at.x == 4.0f && at.y == 1.0f && at.z == 2.0f) << c.what;
  }
}

TEST_F(TravelActions, ARampUpWhoseMoverIsDeletedEndsInsteadOfMovingIt) {
  // The queue sits on a second entity, so it outlives the mover and can still be asked whether the
  // action ended.
  Entity* queue = Mover(vec3(0, 0, 0));
  Entity* mover = Mover(vec3(0, 0, 0));
  Queue(queue)->QueueAction(new RampUpAction(vec3(10, 0, 0), mover, 5.0f));
  Tick(3);
  // Three of the 120 steps have run, so an end right after this comes from the deletion and not
  // from arriving.
  mover->QueueDelete();
  EXPECT_EQ(StepsUntilIdle(queue, 3), 1);
}

TEST_F(TravelActions, AZiplineRideRampsOverItsFractionThenRidesTheRestAtSpeed) {
  // Has to exist before the ride starts its sound, and lasts until the end of the test body, past
  // the last question about that sound.
  TestAudio audio({{"SFX_DLC/Interactions/ZipLine", 1.0f, true}});
  Entity* rider = Mover(vec3(-1, 0, 0));
  Entity* queue = Mover(vec3(0, 0, 0));
  // Starts 3 units above the rider: the rider stays at its own height.
  auto* ride = new ZiplineAction(RsRef<AnimResource>(), RsRef<AnimResource>(), RsRef<AnimResource>(), vec3(0, 3, 0),
                                 vec3(20, 0, 0), quat::FromEulerDegrees(Euler(0, 90, 0)), 10.0f, 0.25f, 0.0f, 1.0f,
                                 rider);
  Queue(queue)->QueueAction(ride);
  Tick();
  // The rider already has the ride's rotation after the first step, before it has reached the
  // start.
  EXPECT_NEAR(quat::ToEulerDegrees(rider->GetComponent<CoTransform>()->GetWorldRotation()).y, 90.0f, 1e-3f);
  EXPECT_EQ(ride->start.y, 0.0f);
  // The mount align (0.2 s) brings the rider onto the start.
  int ticks = 1;
  // The step limit turns a ramp that is not queued into a failed assertion instead of an endless
  // loop.
  while (!ride->rampQueued && ticks < 30) {
    Tick();
    ++ticks;
  }
  ASSERT_TRUE(ride->rampQueued);
  // A quarter of the 20 units from start to end: 0 + 0.25 * 20 = 5.
  EXPECT_NEAR(ride->rampEnd.x, 5.0f, 1e-4f);
  // Copied out because it is needed after the queue has gone idle, when the action is no longer
  // read.
  const PoolHandle sound = ride->zipSound;
  EXPECT_TRUE(IsSoundPlaying(sound));
  while (!ride->travelQueued && ticks < 200) {
    Tick();
    ++ticks;
  }
  ASSERT_TRUE(ride->travelQueued);
  // The remaining 20 - 5 = 15 units at 10 a second, less a hundred-thousandth of a second.
  EXPECT_EQ(ride->travelTime, 15.0f / 10.0f - 1e-5f);
  // The ride's first step follows the ramp in the same tick.
  EXPECT_NEAR(At(rider).x, 5.0f + 10.0f * kStep, 1e-3f);
  // Counting from here leaves the mount and the ramp out of the measured time.
  const int rideStart = ticks;
  // Without a dismount animation the action ends right after the ride,
  // and the zip sound with it.
  ticks += StepsUntilIdle(queue, 200);
  // 1.5 s is 45 steps, with two and a half allowed either way. A timed-out wait adds -1 and fails
  // this too.
  EXPECT_NEAR((ticks - rideStart) * kStep, 1.5f, 2.5f * kStep);
  EXPECT_NEAR(At(rider).x, 20.0f, 1e-4f);
  EXPECT_FALSE(IsSoundPlaying(sound));
}

TEST_F(TravelActions, AZiplineWithoutSpeedPutsTheRiderOnTheEndAtOnceAfterTheMount) {
  Entity* rider = Mover(vec3(0, 0, 0));
  Queue(rider)->QueueAction(new ZiplineAction(RsRef<AnimResource>(), RsRef<AnimResource>(), RsRef<AnimResource>(),
                                              vec3(0, 0, 0), vec3(20, 0, 0), quat::Identity(), 0.0f, 0.25f, 0.0f,
                                              1.0f, rider));
  // Greater than zero also rules out the -1 of a timed-out wait; the exact count is left open
  // because the mount align takes its own steps.
  EXPECT_GT(StepsUntilIdle(rider, 30), 0);
  EXPECT_NEAR(At(rider).x, 20.0f, 1e-4f);
}

TEST_F(TravelActions, AZiplineWhoseRiderIsDeletedMidRideEndsAndStopsItsSound) {
  TestAudio audio({{"SFX_DLC/Interactions/ZipLine", 1.0f, true}});
  Entity* rider = Mover(vec3(0, 0, 0));
  Entity* queue = Mover(vec3(0, 0, 0));
  auto* ride = new ZiplineAction(RsRef<AnimResource>(), RsRef<AnimResource>(), RsRef<AnimResource>(), vec3(0, 0, 0),
                                 vec3(20, 0, 0), quat::Identity(), 10.0f, 0.25f, 0.0f, 1.0f, rider);
  Queue(queue)->QueueAction(ride);
  // Ten steps are a third of a second, past the 0.2 s mount align and into the ramp.
  Tick(10);
  ASSERT_TRUE(ride->rampQueued);
  const PoolHandle sound = ride->zipSound;
  rider->QueueDelete();
  EXPECT_EQ(StepsUntilIdle(queue, 3), 1);
  EXPECT_FALSE(IsSoundPlaying(sound));
}

TEST_F(TravelActions, ACutsceneActionHidesTheNonActorsBindsByPrototypeAndIsDoneAfterTheCutsceneEnds) {
  Entity* stand = Mover(vec3(0, 0, 0));
  Entity* actor = Mover(vec3(0, 0, 0));
  actor->SetPrototypeName(dialogtest::N("Guide"));
  actor->AddComponentOfType(CoRenderMesh::GetStaticType());
  // Three kinds of binding: a prototype name that the actor has, one that no entity here has, and
  // an empty one.
  Array<CutsceneActorBinding> bindings;
  bindings.PushBack(CutsceneActorBinding{dialogtest::N("Host"), dialogtest::N("Guide"), 0});
  bindings.PushBack(CutsceneActorBinding{dialogtest::N("Nobody"), dialogtest::N("Missing"), 0});
  bindings.PushBack(CutsceneActorBinding{dialogtest::N("Unbound"), Name(), 0});
  const RsRef<Cutscene> scene = CutsceneResource("Scene");
  ASSERT_TRUE(scene.IsValid());
  ASSERT_NE(scene.Get(), nullptr);
  auto* action = new PlayCutsceneAction(scene, vec3(1, 2, 3),
                                        quat::FromEulerDegrees(Euler(0, 45, 0)), bindings);
  Queue(stand)->QueueAction(action);
  Tick();
  // Asked for after the first step, because the action starts its cutscene in an update and not
  // when it is queued.
  CutsceneRef* ref = action->GetCutscene();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetPlayCopy()->hiddenTypes.Count(), 9u);
  EXPECT_EQ(ref->GetPlayCopy()->hiddenTypes[0], dialogtest::N("Unit"));
  EXPECT_EQ(ref->GetPlayCopy()->hiddenTypes[8], dialogtest::N("NPC"));
  EXPECT_TRUE(ref->GetPlayCopy()->CutsceneMode);
  EXPECT_EQ(ref->GetPlayCopy()->namedActors.Find(dialogtest::N("Host")), actor);
  EXPECT_EQ(ref->GetPlayCopy()->namedActors.Find(dialogtest::N("Nobody")), nullptr);
  // Contains asks about the key itself: a binding with an empty prototype name adds no entry at
  // all.
  EXPECT_FALSE(ref->GetPlayCopy()->namedActors.Contains(dialogtest::N("Unbound")));
  // Moving the local zero point through the origin matrix gives its translation, so x is the 1 of
  // (1, 2, 3).
  EXPECT_EQ(mat4::TransformPoint3(ref->GetPlayCopy()->origin, vec3(0, 0, 0)).x, 1.0f);
  EXPECT_NEAR(quat::ToEulerDegrees(ref->GetPlayCopy()->originRotation).y, 45.0f, 1e-3f);
  EXPECT_TRUE(cutscenes->IsPlaying(ref));
  EXPECT_EQ(cutscenes->GetListenerCount(), 1u);
  // The manager ends the play; the next update finds it over.
  cutscenes->StopCutscene(ref, true);
  EXPECT_TRUE(Queue(stand)->HasActiveAction());
  Tick();
  EXPECT_FALSE(Queue(stand)->HasActiveAction());
}

TEST_F(TravelActions, ACutsceneActionWithoutHidingEmptiesTheListAndStoppingItLeavesTheCutscenePlaying) {
  Entity* stand = Mover(vec3(0, 0, 0));
  auto* action = new PlayCutsceneAction(CutsceneResource("Scene"), vec3(0, 0, 0), quat::Identity(),
                                        Array<CutsceneActorBinding>());
  // Set before the action is queued, because its first update fills the play copy from it.
  action->hideNonActors = false;
  Queue(stand)->QueueAction(action);
  Tick();
  CutsceneRef* ref = action->GetCutscene();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetPlayCopy()->hiddenTypes.Count(), 0u);
  EXPECT_FALSE(ref->GetPlayCopy()->CutsceneMode);
  // Stops the action from outside while the cutscene runs. The action must take its listener off
  // the manager, yet leave the play alone.
  stand->GetComponent<CoActionQueue>()->GetStateMachine()->GetRootAction().ClearQueue();
  Tick();
  EXPECT_EQ(cutscenes->GetListenerCount(), 0u);
  EXPECT_TRUE(cutscenes->IsPlaying(ref));
}

TEST_F(TravelActions, ACutsceneActionWithoutACutsceneEndsAtItsFirstUpdate) {
  Entity* stand = Mover(vec3(0, 0, 0));
  Queue(stand)->QueueAction(
      new PlayCutsceneAction(RsRef<Cutscene>(), vec3(0, 0, 0), quat::Identity(), Array<CutsceneActorBinding>()));
  EXPECT_EQ(StepsUntilIdle(stand, 3), 1);
  EXPECT_EQ(cutscenes->GetPlayListCount(), 0u);
  // One made by type name is the same.
  auto* byName = static_cast<Action*>(PlayCutsceneAction::GetStaticType()->CreateObject());
  ASSERT_NE(byName, nullptr);
  Queue(stand)->QueueAction(byName);
  EXPECT_EQ(StepsUntilIdle(stand, 3), 1);
}

}  // namespace
