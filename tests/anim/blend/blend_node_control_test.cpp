/*
 * Checks how a clip-playing blend node keeps its clock, binds to a skeleton's joints, claims them,
 * fires events and copies itself. The clock tests need no skeleton: they set fields, call Advance,
 * and read back the time, the loop count and the returned alive flag. Tests of events share a
 * skeleton and a log and follow one path: Bind, Advance, a claim over the skeleton, Unbind. The
 * step has to come before the claim, because events fire for the stretch of clip that the step
 * covered.
 */
#include "anim/blend/blend_node_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anim/skeleton.h"
#include "tests/anim/blend/anim_runtime_fixture.h"

namespace {

using animtest::AnimRecipe;
using animtest::EventLog;

class ControlNode : public animtest::AnimRuntimeTest {};

// Records what the node passes on a loop. The returned bool decides whether the node wraps: true
// sends the clock back to the start of the loop, false lets it play on past that point.
struct CountingLoop : BlendNode_Control::LoopListener {
  bool OnLoop(BlendNode_Control*, f32 overshoot, bool windowFlag) override {
    overshoots.push_back(overshoot);
    flags.push_back(windowFlag);
    // The old count is compared, so keepFor = 0 declines the very first call. A declined call
    // still counts.
    return calls++ < keepFor;
  }
  int keepFor = 1000;
  int calls = 0;
  std::vector<f32> overshoots;
  std::vector<bool> flags;
};

TEST_F(ControlNode, IdsComeFromOneCounterIncrementedBeforeUse) {
  const RsRef<AnimResource> anim = AddAnim(AnimRecipe{});
  BlendNode_Control a(anim, false);
  BlendNode_Control b(anim, false);
  EXPECT_GE(a.id, 1);
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(a.kind, BlendNode::kKind_Clip);
  EXPECT_EQ(a.priority, 2);
  EXPECT_STREQ(a.jointSetName.Text(), "Root");
  EXPECT_FLOAT_EQ(a.loopEnd, 1.0f) << "no window: the whole clip";
  EXPECT_FALSE(a.hasLoopWindow);
}

TEST_F(ControlNode, AdvanceRunsTheClockByTheRules) {
  const RsRef<AnimResource> whole = AddAnim(AnimRecipe{});
  AnimRecipe windowed;
  windowed.windows = {{0.2f, 0.6f}};
  const RsRef<AnimResource> window = AddAnim(windowed);
  AnimRecipe empty;
  empty.windows = {{0.5f, 0.5f}};
  const RsRef<AnimResource> emptyWindow = AddAnim(empty);
  AnimRecipe zero;
  zero.length = 0;
  const RsRef<AnimResource> zeroLength = AddAnim(zero);

  struct Step {
    f32 weight;
    f32 dt;
  };
  struct Case {
    const char* what;
    RsRef<AnimResource> anim;
    bool looping, loopInWindow, skipFirst, holdAtEnd, listener;
    int listenerKeeps;
    f32 rate, start;
    std::vector<Step> steps;
    // Expected values after the last step only: loops is the count for that one step, and alive is
    // what the last Advance returned. loopCalls is the total over every step.
    f32 time, prevTime;
    s32 loops;
    bool alive, playing;
    int loopCalls;
  };
  // The default clip lasts 1 s. A plain loop keeps the remainder: 0.9 + 0.3 = 1.2 wraps to 0.2,
  // and 3.5 from 0 wraps three times to 0.5. A window wraps to its own start: 0.5 + 0.2 = 0.7 is
  // 0.1 past 0.6, so the clock lands on 0.2 + 0.1 = 0.3. Without a wrap the clock is held to the
  // clip, so 0.7 + 0.4 gives 1.0.
  const Case cases[] = {
      {"the first advance with a time step is skipped", whole, false, false, true, false, false, 0, 1, 0,
       {{1, 0.5f}}, 0, 0, 0, true, true, 0},
      {"the step after it runs", whole, false, false, true, false, false, 0, 1, 0, {{1, 0.5f}, {1, 0.25f}}, 0.25f,
       0, 0, true, true, 0},
      {"looping wraps from the end to 0", whole, true, false, false, false, true, 1000, 1, 0.9f, {{1, 0.3f}}, 0.2f,
       0.9f, 1, true, true, 1},
      {"three wraps in one step, counted without a listener", whole, true, false, false, false, false, 0, 1, 0,
       {{1, 3.5f}}, 0.5f, 0, 3, true, true, 0},
      {"a window wraps from its end to its start", window, false, true, false, false, true, 1000, 1, 0.5f,
       {{1, 0.2f}}, 0.3f, 0.5f, 1, true, true, 1},
      {"a declining listener lets the window play on", window, false, true, false, false, true, 0, 1, 0.5f,
       {{1, 0.2f}}, 0.7f, 0.5f, 0, true, true, 1},
      {"and the clip then ends", window, false, true, false, false, true, 0, 1, 0.5f, {{1, 0.2f}, {1, 0.4f}}, 1.0f,
       0.7f, 0, false, false, 1},
      {"reverse play ends at 0", whole, false, false, false, false, false, 0, -1, 0.5f, {{1, 0.5f}}, 0, 0.5f, 0,
       false, false, 0},
      {"reverse play never wraps and a looping node stays alive", whole, true, false, false, false, true, 1000, -1,
       0.5f, {{1, 0.75f}}, 0, 0.5f, 0, true, true, 0},
      {"holdAtEnd keeps an ended node alive", whole, false, false, false, true, false, 0, 1, 0.5f, {{1, 0.75f}},
       1.0f, 0.5f, 0, true, false, 0},
      {"a window of no length never wraps and ends as the clip does", emptyWindow, false, true, false, false, true,
       1000, 1, 0.4f, {{1, 0.3f}, {1, 0.5f}}, 1.0f, 0.7f, 0, false, false, 0},
      {"a looping clip of no length ends at once", zeroLength, true, false, false, false, true, 1000, 1, 0,
       {{1, 0.1f}}, 0, 0, 0, false, false, 0},
      {"weight 0 still runs the clock", whole, false, false, false, false, false, 0, 1, 0, {{0, 0.25f}}, 0.25f, 0,
       0, true, true, 0},
  };
  for (const Case& c : cases) {
    BlendNode_Control node(c.anim, c.looping, Name(), 0, c.skipFirst);
    CountingLoop loop;
    loop.keepFor = c.listenerKeeps;
    if (c.listener) node.loopListener = &loop;
    node.loopInWindow = c.loopInWindow;
    node.holdAtEnd = c.holdAtEnd;
    node.rate = c.rate;
    node.time = c.start;
    bool alive = true;
    for (const Step& step : c.steps) alive = node.Advance(step.weight, step.dt);
    EXPECT_NEAR(node.time, c.time, 1e-5f) << c.what;
    EXPECT_NEAR(node.prevTime, c.prevTime, 1e-5f) << c.what;
    EXPECT_EQ(node.loopsThisStep, c.loops) << c.what;
    EXPECT_EQ(alive, c.alive) << c.what;
    EXPECT_EQ(node.playing != 0, c.playing) << c.what;
    EXPECT_EQ(loop.calls, c.loopCalls) << c.what;
  }
}

TEST_F(ControlNode, ALoopListenerHearsTheOvershootInRealTimeAndTheWindowFlag) {
  AnimRecipe recipe;
  recipe.windows = {{0.25f, 0.5f}};
  BlendNode_Control node(AddAnim(recipe), false);
  CountingLoop loop;
  node.loopListener = &loop;
  node.loopInWindow = 1;
  node.rate = 2;
  node.time = 0.4f;
  node.Advance(1, 0.1f);  // t = 0.6: 0.1 past the end, 0.05 s of real time
  ASSERT_EQ(loop.overshoots.size(), 1u);
  EXPECT_NEAR(loop.overshoots[0], 0.05f, 1e-6f);
  EXPECT_TRUE(loop.flags[0]);
  // The clock keeps the overshoot in clip time, 0.25 + 0.1 = 0.35; only the value given to the
  // listener is divided by the rate of 2.
  EXPECT_NEAR(node.time, 0.35f, 1e-6f);
}

TEST_F(ControlNode, AHiddenNodeJumpsToItsPendingPhaseWhenItShowsAgain) {
  AnimRecipe recipe;
  recipe.length = 2;
  recipe.windows = {{0.0f, 0.5f}};
  BlendNode_Control node(AddAnim(recipe), false);
  node.loopInWindow = 1;
  node.SetPhaseOnActivate(0.5f);  // pending time 1
  EXPECT_TRUE(node.notifyWhenHidden);
  node.Advance(0, 0.1f);
  EXPECT_NEAR(node.time, 0.1f, 1e-6f) << "not hidden before: no jump";
  EXPECT_TRUE(node.wasHidden);
  // The clock goes from 0.1 to 1.0 and then adds the step. Time 1 lies beyond the window's end at
  // 0.5, so with loopInWindow still set the node would be due to wrap straight back.
  node.Advance(1, 0.1f);
  EXPECT_NEAR(node.time, 1.1f, 1e-6f) << "jumped to 1, then ran";
  EXPECT_FALSE(node.loopInWindow) << "a jump past the window leaves it";
  EXPECT_FALSE(node.wasHidden);
  node.Advance(1, 0.1f);
  EXPECT_NEAR(node.time, 1.2f, 1e-6f) << "visible: no further jump";
}

TEST_F(ControlNode, BindBuildsThePairsExtraJointsAndLevelTables) {
  const RsRef<Rig> rigRef = AddRig();
  Skeleton skeleton(rigRef);
  AnimRecipe recipe;
  recipe.tracks = {0, 1, 3, 6};
  const RsRef<AnimResource> anim = AddAnim(recipe);

  BlendNode_Control node(anim, false);
  // Bind sorts the set's joints into two lists: (track, joint) pairs for those the clip animates,
  // and extraJoints for the rest. Track 2 drives joint 3, which gives the pair 2, 3.
  node.Bind(&skeleton);
  EXPECT_EQ(node.claimLevel, 2);
  EXPECT_EQ(node.claimJointCount, 3);
  const std::vector<u8> pairs(node.pairs.begin(), node.pairs.end());
  EXPECT_EQ(pairs, (std::vector<u8>{0, 0, 1, 1, 2, 3, 3, 6}));
  const std::vector<u8> extra(node.extraJoints.begin(), node.extraJoints.end());
  EXPECT_EQ(extra, (std::vector<u8>{2, 4, 5}));
  struct Level {
    u8 pairs, extra, tracks;
  };
  // The rig's levels keep its first 7, 5 and 3 joints. At level 1, joints 0 to 4 leave the pairs
  // for 0, 1 and 3 and the extras 2 and 4. One count per level is enough because both lists ascend
  // by joint, so a level uses the front of each.
  const Level levels[] = {{4, 3, 4}, {3, 2, 3}, {2, 1, 2}};
  for (u32 l = 0; l < 3; ++l) {
    EXPECT_EQ(node.lodPairCount[l], levels[l].pairs) << l;
    EXPECT_EQ(node.lodExtraCount[l], levels[l].extra) << l;
    EXPECT_EQ(node.lodTrackLimit[l], levels[l].tracks) << l;
  }

  BlendNode_Control arm(anim, false, Name::Intern("arm"));
  arm.Bind(&skeleton);
  EXPECT_EQ(std::vector<u8>(arm.pairs.begin(), arm.pairs.end()), (std::vector<u8>{2, 3}));
  EXPECT_EQ(std::vector<u8>(arm.extraJoints.begin(), arm.extraJoints.end()), (std::vector<u8>{4}));
  EXPECT_EQ(arm.lodPairCount[2], 0);

  BlendNode_Control masked(anim, false);
  Array<Name> names;
  // The names resolve to joints 4, 1, none and 1. Only the spine has a track, so it makes two
  // equal pairs and the hand becomes an extra joint.
  for (const char* name : {"hand", "spine", "tail", "spine"}) names.PushBack(Name::Intern(name));
  masked.SetJointMask(names);
  masked.Bind(&skeleton);
  EXPECT_EQ(std::vector<u8>(masked.pairs.begin(), masked.pairs.end()), (std::vector<u8>{1, 1, 1, 1}))
      << "sorted, the duplicate kept, the unknown name skipped";
  EXPECT_EQ(std::vector<u8>(masked.extraJoints.begin(), masked.extraJoints.end()), (std::vector<u8>{4}));

  BlendNode_Control unknown(anim, false, Name::Intern("tail"));
  unknown.Bind(&skeleton);
  EXPECT_TRUE(unknown.pairs.IsEmpty());
  EXPECT_TRUE(unknown.extraJoints.IsEmpty()) << "an unknown joint set animates nothing";
  for (BlendNode_Control* n : {&node, &arm, &masked, &unknown}) n->Unbind();
}

class ControlNodeEvents : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    rig = AddRig();
    skeleton = std::make_unique<Skeleton>(rig);
  }
  void TearDown() override {
    // Left to the member's destructor, the skeleton would go only after the base class had torn
    // down, so it is released first.
    skeleton.reset();
    AnimRuntimeTest::TearDown();
  }
  // One evaluation's claim by the nodes in order, then the listeners.
  void Claim(std::initializer_list<BlendNode*> nodes) {
    for (BlendNode* node : nodes) skeleton->AddToClaimList(node);
    // The nodes must be on the claim list before the coverage pass runs. Clearing the lists
    // afterwards keeps a later call from meeting nodes of this one, which may be locals that are
    // gone by then.
    skeleton->RunCoveragePass();
    skeleton->ClearUpdateLists();
    skeleton->RunPoseListeners(nullptr, 0.1f);
  }
  RsRef<AnimResource> EventAnim() {
    AnimRecipe recipe;
    recipe.tracks = {0, 1, 2, 3, 4, 5, 6};
    recipe.events = {{0.0f, "", "start"}, {0.5f, "spine", "mid"}, {1.0f, "", "end"}};
    recipe.log = &log;
    return AddAnim(recipe);
  }

  RsRef<Rig> rig;
  std::unique_ptr<Skeleton> skeleton;
  EventLog log;
};

TEST_F(ControlNodeEvents, EventsFireOncePerPassedWindow) {
  struct Case {
    const char* what;
    bool looping;
    f32 rate, start, dt;
    std::vector<std::string> lines;
  };
  // A passed span includes its start and excludes its end, so the event at 1 is not reached even
  // when looping. From 0.25, 3 s of looping covers 0.25 to 1, then 0 to 1 twice, then 0 to 0.25:
  // mid, start, mid, start, mid, start. All fires are logged before the updates, and those before
  // the ends.
  const Case cases[] = {
      {"an event at 0 fires on the first advance", false, 1, 0, 0.25f, {"fire start", "update start", "end start"}},
      {"an event at the clip's length never fires", false, 1, 0.75f, 0.5f, {}},
      {"three wraps: the event of every window", true, 1, 0.25f, 3.0f,
       {"fire mid", "fire start", "fire mid", "fire start", "fire mid", "fire start", "update mid", "update start",
        "update mid", "update start", "update mid", "update start", "end mid", "end start", "end mid", "end start",
        "end mid", "end start"}},
      {"a clock running backwards collects nothing", true, -1, 0.75f, 0.5f, {}},
  };
  const RsRef<AnimResource> anim = EventAnim();
  for (const Case& c : cases) {
    log.lines.clear();
    BlendNode_Control node(anim, c.looping);
    node.rate = c.rate;
    node.time = c.start;
    node.Bind(skeleton.get());
    node.Advance(1, c.dt);
    Claim({&node});
    EXPECT_EQ(log.lines, c.lines) << c.what;
    node.Unbind();
  }
}

TEST_F(ControlNodeEvents, AnEventFiresOnlyThroughTheFirstNodeToClaimItsJoint) {
  // The started event must outlast both claims; otherwise the end line below could come from the
  // event running out rather than from the lost joint.
  log.updatesAlive = 100;
  const RsRef<AnimResource> anim = EventAnim();
  BlendNode_Control high(anim, false);
  BlendNode_Control low(anim, false);
  high.Bind(skeleton.get());
  low.Bind(skeleton.get());
  high.Advance(1, 0.1f);
  low.Advance(1, 0.1f);
  Claim({&high, &low});
  EXPECT_EQ(log.lines, (std::vector<std::string>{"fire start", "update start"}));
  EXPECT_EQ(high.pendingEvents.Count(), 1u);
  EXPECT_TRUE(low.pendingEvents.IsEmpty());

  // The other node now claims first: the running instance of the node that
  // lost the joint ends.
  log.lines.clear();
  // From 0.1 to 0.2 no event is passed, so nothing new can fire. The start event that low missed
  // is dropped, not kept for when it wins the joint.
  high.Advance(1, 0.1f);
  low.Advance(1, 0.1f);
  Claim({&low, &high});
  EXPECT_EQ(log.lines, (std::vector<std::string>{"end start"}));
  EXPECT_TRUE(high.pendingEvents.IsEmpty());

  // An unbound node ends what it started.
  BlendNode_Control again(anim, false);
  again.Bind(skeleton.get());
  again.Advance(1, 0.1f);
  Claim({&again});
  log.lines.clear();
  again.Unbind();
  skeleton->RunPoseListeners(nullptr, 0.1f);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"end start"}));
  high.Unbind();
  low.Unbind();
}

TEST_F(ControlNodeEvents, ANodeWithoutEventsClaimsItsJointsAndSaysWhetherItCoversAll) {
  const RsRef<AnimResource> anim = AddAnim(AnimRecipe{});
  BlendNode_Control all(anim, false);
  BlendNode_Control spine(anim, false, Name::Intern("spine"));
  all.Bind(skeleton.get());
  spine.Bind(skeleton.get());
  // Indexed by joint number, with a slot for each u8 value. Both calls share it, so the second
  // finds joints 1 and 2 taken and adds joint 0. Joint 3 stays 0 because the claim level stops
  // after three joints.
  u8 claimed[256] = {};
  EXPECT_FALSE(spine.ClaimJoints(claimed));
  EXPECT_EQ(std::vector<u8>(claimed, claimed + 4), (std::vector<u8>{0, 1, 1, 0})) << "joints 1 and 2 at level 2";
  EXPECT_TRUE(all.ClaimJoints(claimed));
  EXPECT_EQ(std::vector<u8>(claimed, claimed + 4), (std::vector<u8>{1, 1, 1, 0}));
  all.Unbind();
  spine.Unbind();
}

// A map that knows one clip.
struct OneClipMap : AnimRemap {
  // Leaves `to` untouched when the key is unknown. A known key may still map to an empty
  // reference; Clone makes nothing in either case.
  bool Find(RsRef<AnimResource> from, RsRef<AnimResource>& to) const override {
    if (from != key) return false;
    to = value;
    return true;
  }
  RsRef<AnimResource> key, value;
};

TEST_F(ControlNodeEvents, OnlyUnmaskedRootNodesAreCopied) {
  const RsRef<AnimResource> anim = AddAnim(AnimRecipe{});
  const RsRef<AnimResource> other = AddAnim(AnimRecipe{});
  BlendNode_Control source(anim, true, Name(), 3, true);
  source.time = 0.4f;
  source.prevTime = 0.3f;
  source.weight = 0.8f;

  std::unique_ptr<BlendNode> plain(source.Clone(nullptr));
  ASSERT_NE(plain, nullptr);
  auto* copy = static_cast<BlendNode_Control*>(plain.get());
  EXPECT_EQ(copy->animation, anim);
  EXPECT_TRUE(copy->looping);
  EXPECT_EQ(copy->rootMotionFlags, 3u);
  EXPECT_TRUE(copy->skipFirstAdvance);
  // Clone carries over the settings given at construction; the running clock is checked only once
  // CopyStateTo has moved it.
  EXPECT_TRUE(source.CopyStateTo(nullptr, copy));
  EXPECT_FLOAT_EQ(copy->time, 0.4f);

  OneClipMap map;
  map.key = anim;
  map.value = other;
  std::unique_ptr<BlendNode> mapped(source.Clone(&map));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(static_cast<BlendNode_Control*>(mapped.get())->animation, other);
  map.value = RsRef<AnimResource>();
  EXPECT_EQ(source.Clone(&map), nullptr) << "mapped to nothing";
  map.key = other;
  EXPECT_EQ(source.Clone(&map), nullptr) << "missing from the map";

  BlendNode_Control spine(anim, false, Name::Intern("spine"));
  BlendNode_Control masked(anim, false);
  Array<Name> names;
  names.PushBack(Name::Intern("Root"));
  masked.SetJointMask(names);
  for (BlendNode_Control* n : {&spine, &masked}) {
    EXPECT_EQ(n->Clone(nullptr), nullptr);
    EXPECT_EQ(n->CloneForSkeleton(skeleton.get(), nullptr, 1), nullptr);
  }

  // This copy follows its source: it keeps the id, which SyncFrom goes by, and gives up looping
  // and root motion. The weight asked for, 2.0, is cut to the source's 0.8.
  std::unique_ptr<BlendNode> follower(source.CloneForSkeleton(skeleton.get(), nullptr, 2.0f));
  ASSERT_NE(follower, nullptr);
  auto* synced = static_cast<BlendNode_Control*>(follower.get());
  EXPECT_EQ(synced->id, source.id);
  EXPECT_FALSE(synced->looping);
  EXPECT_EQ(synced->rootMotionFlags, 0u);
  EXPECT_EQ(synced->skeleton, skeleton.get());
  EXPECT_FLOAT_EQ(synced->time, 0.4f);
  EXPECT_FLOAT_EQ(synced->prevTime, 0.3f);
  EXPECT_FLOAT_EQ(synced->weight, 0.8f) << "held to the source's weight";
  EXPECT_FALSE(synced->SyncFrom(*copy, 1)) << "another id";
  synced->Unbind();
}

}  // namespace
