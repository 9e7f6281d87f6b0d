// CcActorPlayAnim on a real blend stack: the fixture's actor and a 2 s
// clip written by the clip encoder whose root walks 1 m a second along z.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "core/log/log.h"
#include "cutscene/cutscene.h"
#include "cutscene/actors/actor_anim_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "object/entity/co_transform.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_simulation.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/cutscene/actors/actor_fixture.h"

namespace {

using actortest::kStep;

// 61 frames at 30 a second: a 2 s clip whose root moves 1 m a second.
kwanim::ClipSource WalkSource() {
  // The 61 frames are samples at both ends of 60 intervals, so the clip lasts 60 / 30 = 2 s and
  // must agree with the recipe's length in SetUp.
  kwanim::ClipSource s;
  s.frameRate = 30;
  s.frameCount = 61;
  s.joints.resize(3);
  for (u32 j = 0; j < 3; ++j) {
    s.joints[j].name = "joint" + std::to_string(j);
    // The joints get one key per channel, so only the root arrays filled below change from frame
    // to frame.
    s.joints[j].rotation = {quat::Identity()};
    s.joints[j].translation = {{0.0f, 0.25f * f32(j), 0.0f}};
    s.joints[j].scale = {{1, 1, 1}};
  }
  for (u32 k = 0; k < s.frameCount; ++k) {
    // Frame 60 gives z = 60 / 30 = 2 m, the full walk that the cases expect as root motion.
    s.rootTranslation.push_back({0.0f, 0.0f, f32(k) / 30.0f});
    s.rootRotation.push_back(quat::Identity());
  }
  return s;
}

// Gives each test the 2 s walk clip and a way to build a command that plays it on the fixture's
// actor.
class ActorAnimation : public actortest::CutsceneActorTest {
protected:
  void SetUp() override {
    CutsceneActorTest::SetUp();
    source = WalkSource();
    animtest::AnimRecipe recipe;
    recipe.length = 2.0f;
    recipe.tracks = {0, 1, 2};
    // The recipe takes a pointer, so the source is filled first and kept as a member that outlives
    // SetUp.
    recipe.source = &source;
    walk = AddAnim(recipe);
  }

  BlendStack* Stack() { return Skel()->GetRootSkeleton(); }
  f32 Z() { return actor->GetComponent<CoTransform>()->GetWorldPosition().z; }

  // Returns a command that has only its actor and clip. The tests set the other fields before
  // Prepare, because the total duration and root translation are derived from them there.
  std::unique_ptr<CcActorPlayAnim> Command() {
    auto command = std::make_unique<CcActorPlayAnim>();
    command->ActorName = Name::Intern("Vessa");
    command->Animation = walk;
    return command;
  }

  RsRef<AnimResource> walk;
  kwanim::ClipSource source;
};

// One row of the table: the settings given to the command first, then what Prepare, play, End and
// destruction must yield.
struct AnimCase {
  const char* name;
  bool loop;
  // Counted in frames at 30 a second: 75 frames make the 2.5 s duration of the row that loops for
  // a time.
  f32 loopFrames;
  bool hold;
  // Ease times are in frames as well, so 15 is half a second.
  f32 easeIn;
  f32 easeOut;
  f32 speed;
  const char* startJoint;
  s32 priorityIndex;
  bool facial;
  bool skipping;
  // Prepare.
  f32 duration;
  // The root translation Prepare totals up. The rows that ease, loop without a set length or are
  // facial expect 0.
  f32 rootZ;
  // During play: the layer (-1: nothing on the stack), the node's rate,
  // root-motion mode and keep-after-end flag (body clips only).
  s32 layer;
  f32 rate;
  // In the rows that put a body clip on the stack this is 3 where rootZ is not zero and 0 where it
  // is, so the two columns must be changed together.
  u32 mode;
  bool keptAfterEnd;
  // At End: "parked", "removed", "playing" or "none"; where the actor
  // stands along z.
  const char* atEnd;
  // Measured from the origin, because the actor is put back there before each row.
  f32 endZ;
  // Whether the node is still on the stack once the command is destroyed.
  bool leftOnStack;
};

// Each row prepares one command and plays a clone of it, then checks the clip's node during play,
// after End and after destruction. All rows share one actor and one blend stack, so a row has to
// clean up after itself.
TEST_F(ActorAnimation, EachKindOfClipPlaysEndsAndLeavesTheStackAsItsCaseSays) {
  const AnimCase cases[] = {
      // name                 loop  frames hold   in   out  speed joint  pi facial skip   dur  root layer rate mode kept   end        z     left
      {"one-shot body",       false, 0,  false, 0,   0,   1.0f, "",    0, false, false, 2.0f, 2.0f, 17, 1.0f, 3, true,  "parked",  2.0f, false},
      {"held one-shot",       false, 0,  true,  0,   0,   1.0f, "",    0, false, false, 2.0f, 2.0f, 17, 1.0f, 3, true,  "parked",  2.0f, true},
            // A clip from the spine leaves the root to the layers below it: the
      // actor moves only by what remains of the clip at End.
      {"from a start joint",  false, 0,  false, 0,   0,   1.0f, "spine", 0, false, false, 2.0f, 2.0f, 18, 1.0f, 3, false, "parked", 0.0f, false},
      {"priority index 1",    false, 0,  false, 0,   0,   1.0f, "spine", 1, false, false, 2.0f, 2.0f, 19, 1.0f, 3, false, "parked", 0.0f, false},
      {"easing out",          false, 0,  false, 0,   15,  1.0f, "",    0, false, false, 2.0f, 0.0f, 17, 1.0f, 0, true,  "removed", 0.0f, false},
      {"easing in only",      false, 0,  false, 15,  0,   1.0f, "",    0, false, false, 2.0f, 0.0f, 17, 1.0f, 0, true,  "parked",  0.0f, false},
      {"looping for a time",  true,  75, false, 0,   0,   1.0f, "",    0, false, false, 2.5f, 0.5f, 17, 1.0f, 3, false, "removed", 4.0f, false},
      // Loops on past End, but not past the command: a node left behind
      // would call a deleted command back.
      {"looping forever",     true,  0,  false, 0,   0,   1.0f, "",    0, false, false, 0.0f, 0.0f, 17, 1.0f, 0, false, "playing", 0.0f, false},
      {"facial",              false, 0,  false, 0,   0,   1.0f, "",    0, true,  false, 2.0f, 0.0f, 20, 1.0f, 0, false, "none",    0.0f, false},
      {"held facial",         false, 0,  true,  0,   0,   1.0f, "",    0, true,  false, 2.0f, 0.0f, 20, 1.0f, 0, false, "none",    0.0f, true},
      {"skipped one-shot",    false, 0,  false, 0,   0,   1.0f, "",    0, false, true,  2.0f, 2.0f, -1, 0.0f, 0, false, "none",    2.0f, false},
      {"skipped facial",      false, 0,  false, 0,   0,   1.0f, "",    0, true,  true,  2.0f, 0.0f, -1, 0.0f, 0, false, "none",    0.0f, false},
      {"skipped held pose",   false, 0,  true,  0,   0,   1.0f, "",    0, false, true,  2.0f, 2.0f, 17, 1.0f, 3, true,  "parked",  2.0f, true},
      {"double speed",        false, 0,  false, 0,   0,   2.0f, "",    0, false, false, 1.0f, 2.0f, 17, 2.0f, 3, true,  "parked",  2.0f, false},
      {"zero speed",          false, 0,  false, 0,   0,   0.0f, "",    0, false, false, 2.0f, 2.0f, 17, 1.0f, 3, true,  "parked",  2.0f, false},
      {"negative speed",      false, 0,  false, 0,   0,  -3.0f, "",    0, false, false, 2.0f, 2.0f, 17, 1.0f, 3, true,  "parked",  2.0f, false},
  };
  for (const AnimCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset the distance walked in one row would be added to the endZ of the next.
    actor->GetComponent<CoTransform>()->SetWorldTransform(vec3(0, 0, 0), quat::Identity());
    auto command = Command();
    command->ShouldLoop = c.loop;
    command->LoopingPlaybackDuration = c.loopFrames;
    command->HoldLastFrame = c.hold;
    command->EaseInTime = c.easeIn;
    command->EaseOutTime = c.easeOut;
    command->PlaybackSpeed = c.speed;
    command->PriorityAnimStartJoint = Name::Intern(c.startJoint);
    command->PriorityIndex = c.priorityIndex;
    command->FacialAnimation = c.facial;
    // Must come after the fields are set. At double speed the 2 s clip gives 1 s, while speeds of
    // 0 and -3 are expected to count as 1 and give 2 s.
    command->Prepare();
    EXPECT_NEAR(command->TotalDuration, c.duration, 1e-5f);
    EXPECT_NEAR(command->TotalRootTranslation.z, c.rootZ, 0.01f);

    // The clone is what gets played, which shows that the values Prepare derived travel with the
    // copy. The original is never started.
    std::unique_ptr<CcActorPlayAnim> clone(static_cast<CcActorPlayAnim*>(command->Clone()));
    ASSERT_NE(clone, nullptr);
    EXPECT_FLOAT_EQ(clone->TotalDuration, command->TotalDuration);
    // Set before Begin, so that Start already sees it.
    clone->skipping = c.skipping;
    // When Begin returns true it has already called End.
    const bool endedAtOnce = Begin(*clone);
    BlendNode* top = clone->GetTopNode();
    if (c.layer < 0) {
      EXPECT_EQ(top, nullptr);
    } else {
      ASSERT_NE(top, nullptr);
      EXPECT_EQ(top->layerIndex, c.layer);
      EXPECT_TRUE(Stack()->LayerHasNodes(c.layer));
      // A missing clip node is accepted for facial rows alone; a body clip without one fails in
      // the else branch.
      if (BlendNode_Control* clip = clone->GetClipNode()) {
        EXPECT_FLOAT_EQ(clip->rate, c.rate);
        EXPECT_EQ(clip->rootMotionFlags, c.mode);
        EXPECT_EQ(clip->holdAtEnd != 0, c.keptAfterEnd);
      } else {
        EXPECT_TRUE(c.facial);
      }
    }
    // Stepping a command that ended in Begin would update it after its end and could call End a
    // second time.
    if (!endedAtOnce) RunToEnd(*clone);
    // Copied into a string so that the comparisons below look at the characters and not at
    // pointers. A row with "none" matches no branch and gets no check of its node here.
    const std::string end = c.atEnd;
    if (end == "parked") {
      ASSERT_NE(clone->GetClipNode(), nullptr);
      // Parked means the node is still there with its time at the clip's full length.
      EXPECT_FLOAT_EQ(clone->GetClipNode()->time, clone->GetClipNode()->GetLength());
      EXPECT_EQ(clone->GetClipNode()->wasHidden, 0);
    } else if (end == "removed") {
      EXPECT_EQ(clone->GetTopNode(), nullptr);
      // The layer was emptied after the previous row, so no nodes here means that this row's node
      // has gone.
      EXPECT_FALSE(Stack()->LayerHasNodes(c.layer));
    } else if (end == "playing") {
      EXPECT_TRUE(Stack()->LayerHasNodes(c.layer));
    }
    EXPECT_NEAR(Z(), c.endZ, 0.1f);

    // Destruction is part of what is tested: a node may outlive End and still have to leave the
    // stack now. Only the two held kinds of clip may stay.
    clone.reset();
    // -1 is not a layer, so rows that played nothing look at the cinematic layer instead.
    const s32 layer = c.layer < 0 ? kAP_Cinematic : c.layer;
    EXPECT_EQ(Stack()->LayerHasNodes(layer), c.leftOnStack);
    // What a case leaves behind must not reach the next one.
    if (BlendLayer* left = Stack()->GetLayer(layer)) left->StopAll(0.0f);
    // Runs before the next row resets the transform, so a movement caused by this update is wiped
    // out too.
    AnimateActor();
  }
}

TEST_F(ActorAnimation, AClipLoopedForWholeLoopsCarriesNoRootMotion) {
  // 90 frames of a 2 s clip at 2/3 speed end exactly at a loop's end.
  auto command = Command();
  // The clip time covered is 3 s * 2/3 = 2 s, one whole loop with nothing left over. In the 75
  // frame row of the table, 2.5 s leave 0.5 s and so 0.5 m.
  command->ShouldLoop = true;
  command->LoopingPlaybackDuration = 90.0f;
  command->PlaybackSpeed = 2.0f / 3.0f;
  command->Prepare();
  // The duration is playing time, 90 / 30 = 3 s, and is not scaled by the speed.
  EXPECT_FLOAT_EQ(command->TotalDuration, 3.0f);
  // Compared exactly: 2/3 has no exact float value, so a remainder taken without care could leave
  // a sliver of motion or nearly a whole loop's 2 m.
  EXPECT_EQ(command->TotalRootTranslation.z, 0.0f);
}

// Steps the command by hand to read the node's weight after every step, from full weight down to
// nothing.
TEST_F(ActorAnimation, EaseOutFadesFromTheFirstStepInsideItsWindowAndReaimsEveryStep) {
  auto command = Command();
  command->EaseOutTime = 15.0f;
  command->Prepare();
  ASSERT_FALSE(Begin(*command));
  BlendNode* top = command->GetTopNode();
  // -1 stands for no fade seen yet, so only the first step with a weight below 1 is recorded.
  int firstFade = -1;
  f32 previous = 1.0f;
  int step = 1;
  for (; step <= 60; ++step) {
    // Leaves before the weight is read, because End takes the node off the stack in this step and
    // top must not be used after that. previous therefore keeps the weight of step 59.
    if (Step(*command)) break;
    const f32 weight = Stack()->GetNodeWeight(top);
    if (firstFade < 0 && weight < 1.0f) firstFade = step;
    // Equal weights are allowed, since the weight stays at 1 until the window opens; a rise is
    // not.
    EXPECT_LE(weight, previous) << "step " << step;
    previous = weight;
  }
  // 15 frames (with the 0.001 slack) remain first after 45 steps.
  EXPECT_EQ(firstFade, 45);
  EXPECT_EQ(previous, 0.0f) << "faded out before its end";
  // 2 s at 30 steps a second. If the command never ended, the loop would leave step at 61.
  EXPECT_EQ(step, 60);
  EXPECT_EQ(command->GetTopNode(), nullptr) << "removed at End";
}

TEST_F(ActorAnimation, AnAbsolutelyPositionedActorIsPlacedFromItsCapturedRootPlusTheWholeMotion) {
  actor->GetComponent<CoTransform>()->SetWorldTransform(vec3(5, 0, 0), quat::Identity());
  // Both skeleton calls come after the actor is placed and before Begin, so the root at x = 5 is
  // in place when the command starts.
  Skel()->SyncTransform(true);
  Skel()->SetRootMotionDrive(true);
  auto command = Command();
  command->skipping = true;
  command->Prepare();
  ASSERT_FALSE(Begin(*command));
  // The actor is elsewhere when the clip ends: the captured root decides.
  actor->GetComponent<CoTransform>()->SetWorldTransform(vec3(9, 0, 9), quat::Identity());
  // Update is called directly, not through Step, so that the skeleton is not animated and End
  // waits for the explicit call below. 60 steps of 1/30 s cover the 2 s clip.
  for (int step = 0; step < 60; ++step) command->Update(kStep);
  ASSERT_TRUE(command->IsDone());
  command->End();
  const vec3 at = actor->GetComponent<CoTransform>()->GetWorldPosition();
  // The captured root (5, 0, 0) plus the motion (0, 0, 2) gives (5, 0, 2). Starting from where the
  // actor stands at the end would give (9, 0, 11).
  EXPECT_NEAR(at.x, 5.0f, 1e-4f);
  EXPECT_NEAR(at.z, 2.0f, 0.01f);
}

TEST_F(ActorAnimation, NothingPlaysForAMissingActorOrClipYetTheCommandLastsItsDuration) {
  // The first pass has a valid clip but no such actor, the second has the actor but an empty clip
  // reference.
  for (const char* name : {"Nobody", "Vessa"}) {
    SCOPED_TRACE(name);
    auto command = Command();
    command->ActorName = Name::Intern(name);
    if (std::string(name) == "Vessa") command->Animation = RsRef<AnimResource>();
    // Set by hand, as Prepare is not called here. 1 s makes the 30 steps expected below.
    command->TotalDuration = 1.0f;
    ASSERT_FALSE(Begin(*command));
    EXPECT_EQ(command->GetTopNode(), nullptr);
    EXPECT_EQ(RunToEnd(*command), 30);
    EXPECT_EQ(Z(), 0.0f);
  }
}

TEST_F(ActorAnimation, TheActorsSimulationIsResetAroundTheClip) {
  auto* simulation = new CoSimulation();
  actor->AddComponent(simulation);
  auto command = Command();
  command->Prepare();
  ASSERT_FALSE(Begin(*command));
  EXPECT_GE(simulation->restartCounter, 3);
  // Cleared so that the second check sees only what is asked for after Start; the 3 or more left
  // from Start would satisfy it by themselves.
  simulation->restartCounter = 0;
  RunToEnd(*command);
  EXPECT_GE(simulation->restartCounter, 2);
}

TEST_F(ActorAnimation, PreloadHoldsOneReferenceUntilTheShotEndsOrTheCommandDies) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // Counts are compared with this starting value, since the clip may already be referenced by
  // others.
  const u32 before = instances->GetRefCount(walk.Row());
  {
    auto command = Command();
    EXPECT_TRUE(command->Preload(1.0f, false));
    EXPECT_TRUE(command->Preload(0.5f, true));
    EXPECT_EQ(instances->GetRefCount(walk.Row()), before + 1) << "one reference, however many calls";
    command->LeaveShot();
    EXPECT_EQ(instances->GetRefCount(walk.Row()), before);
    // A second LeaveShot has nothing to give back. Without that rule it would drop a reference
    // held by someone else.
    command->LeaveShot();
    EXPECT_EQ(instances->GetRefCount(walk.Row()), before);
    // Takes the reference again, so that the end of this block leaves one for the destructor to
    // release.
    EXPECT_TRUE(command->Preload(0.0f, false));
  }
  EXPECT_EQ(instances->GetRefCount(walk.Row()), before) << "the destructor drops what LeaveShot did not";

  CcActorPlayAnim none;
  EXPECT_TRUE(none.Preload(0.0f, true)) << "no clip: ready at once";
  EXPECT_FALSE(none.HoldsPreloadReference());
}

TEST_F(ActorAnimation, NonFiniteSpeedsAndEaseTimesCountAsTheirDefaultsWithOneWarning) {
  int warnings = 0;
  // A lambda without captures converts to a plain function pointer, so the counter is reached
  // through the context argument.
  const Log::ListenerFn count = [](void* context, int, int severity, const char*) {
    if (severity == kLOG_Warning) ++*static_cast<int*>(context);
  };
  Log::AddListener(count, &warnings);
  auto command = Command();
  command->PlaybackSpeed = std::nanf("");
  command->EaseInTime = INFINITY;
  command->EaseOutTime = -INFINITY;
  command->Prepare();
  // Removed with the same pair it was added with, before the local counter goes out of scope.
  Log::RemoveListener(&warnings, count);
  // Three bad fields in one command give a single warning.
  EXPECT_EQ(warnings, 1);
  // Prepare writes the defaults back into the fields, so later readers find finite values.
  EXPECT_FLOAT_EQ(command->PlaybackSpeed, 1.0f);
  EXPECT_EQ(command->EaseInTime, 0.0f);
  EXPECT_EQ(command->EaseOutTime, 0.0f);
  EXPECT_FLOAT_EQ(command->TotalDuration, 2.0f);
  // The full 2 m also shows that the ease times were taken as 0, since a clip that eases carries
  // no total.
  EXPECT_NEAR(command->TotalRootTranslation.z, 2.0f, 0.01f);
}

}  // namespace
