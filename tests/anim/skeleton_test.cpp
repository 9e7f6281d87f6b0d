/*
 * Drives a skeleton by hand and checks what an evaluation hands on: joint weights, sampling jobs,
 * procedural nodes, morphs and pose listeners. A blend node is bound, then advanced with a weight
 * so that it reports itself active, and Evaluate weighs it against the other active nodes. The
 * first group of tests does this node by node; the second lets a BlendStack do it over whole
 * steps. The active lists are cleared by ClearUpdateLists, which has to come between two steps on
 * the same skeleton.
 */
#include "anim/skeleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_node_procedural.h"
#include "anim/blend/blend_stack.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/anim/clip/clip_test_support.h"

namespace {

using animtest::AnimRecipe;

// A procedural node that claims a fixed weight on its first joint and
// records the order it is applied in.
class OrderedNode : public BlendNode_Procedural {
public:
  // The order doubles as the index of the joint claimed, so one number decides both the place in
  // the queue and whether the node fits the level.
  OrderedNode(std::vector<int>* applied_, int tag_, u8 order_) : applied(applied_), tag(tag_) { order = order_; }
  bool Advance(f32 weight, f32) override {
    // A node that is unbound, or whose weight is at or below the minimum, does not report itself
    // and so takes no part in the step.
    if (skeleton != nullptr && weight > kMinBlendWeight) skeleton->ReportActive(this, priority, weight);
    return true;
  }
  bool ClaimProceduralWeights(f32, u32 levelJointCount, const f32*, f32* claimed) override {
    // Order 6 in a level of five joints is refused here, before it can index past the level; the
    // false return keeps the node out of the queue.
    if (order >= levelJointCount) return false;
    claimed[order] += 0.25f;
    return true;
  }
  void Apply(f32*, Skeleton*) override { applied->push_back(tag); }
  std::vector<int>* applied;
  int tag;
};

class SkeletonEval : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    rig = AddRig();
    skeleton = std::make_unique<Skeleton>(rig);
    AnimRecipe recipe;
    recipe.tracks = {0, 1, 2, 3, 4, 5, 6};
    anim = AddAnim(recipe);
  }
  void TearDown() override {
    // Deleting a node unbinds it first, so the nodes must go while the skeleton they are bound to
    // still exists.
    nodes.clear();
    skeleton.reset();
    AnimRuntimeTest::TearDown();
  }
  // Binds a new looping-clip node and advances it once by zero time, which is enough to make it
  // active for the next Evaluate. The fixture keeps ownership; the returned pointer stays good
  // when the vector grows, since only the owning pointers move.
  BlendNode_Control* Play(s32 priority, f32 weight, const char* jointSet = "Root") {
    nodes.emplace_back(new BlendNode_Control(anim, true, Name::Intern(jointSet)));
    BlendNode_Control* node = nodes.back().get();
    node->priority = priority;
    node->Bind(skeleton.get());
    node->Advance(weight, 0);
    return node;
  }

  struct Unbinder {
    void operator()(BlendNode_Control* node) const {
      node->Unbind();
      delete node;
    }
  };
  RsRef<Rig> rig;
  RsRef<AnimResource> anim;
  std::unique_ptr<Skeleton> skeleton;
  std::vector<std::unique_ptr<BlendNode_Control, Unbinder>> nodes;
};

TEST_F(SkeletonEval, WithNothingActiveTheBindPoseFillsEveryJoint) {
  skeleton->Evaluate(0.1f, nullptr);
  const Rig& r = *skeleton->GetRig();
  for (u32 j = 0; j < r.jointCount; ++j) {
    EXPECT_FLOAT_EQ(skeleton->GetReferenceWeights()[j], 1.0f) << j;
    EXPECT_TRUE(animtest::NearJoint(skeleton->GetPose().Locals()[j], r.bindPose[j])) << j;
    EXPECT_EQ(skeleton->GetPose().Flags()[j], 0x02) << j;
  }
  EXPECT_FLOAT_EQ(skeleton->GetReferencePoseMax(), 1.0f);
  EXPECT_EQ(skeleton->GetRootMotionValid(), 0);
}

TEST_F(SkeletonEval, BaseLayerNodesAreScaledToCoverTheBody) {
  BlendNode_Control* a = Play(kAP_Breathe, 0.3f);
  BlendNode_Control* b = Play(kAP_Breathe, 0.2f);
  // The two weights add up to 0.3 + 0.2 = 0.5, and Evaluate divides by that sum: 0.3 / 0.5 = 0.6
  // and 0.2 / 0.5 = 0.4. Together they make 1, which leaves the bind pose no share.
  EXPECT_FLOAT_EQ(skeleton->GetBaseLayerWeight(), 0.5f);
  skeleton->Evaluate(0, nullptr);
  EXPECT_NEAR(a->pairWeights[0], 0.6f, 1e-6f);
  EXPECT_NEAR(b->pairWeights[0], 0.4f, 1e-6f);
  EXPECT_NEAR(skeleton->GetReferencePoseMax(), 0.0f, 1e-6f) << "nothing left for the bind pose";
  ASSERT_EQ(skeleton->GetSamplingJobs().Count(), 2u);
  // One pair for each of the seven tracks in the recipe.
  EXPECT_EQ(skeleton->GetSamplingJobs()[0].pairCount, 7);
  EXPECT_NEAR(skeleton->GetSamplingJobs()[0].morphFactor, 0.6f, 1e-6f);
}

TEST_F(SkeletonEval, AFullHighNodeEndsTheWalkAndHidesTheNodesBelowIt) {
  BlendNode_Control* top = Play(kAP_Gesture, 1.0f);
  BlendNode_Control* spine = Play(kAP_Idle, 1.0f, "spine");
  BlendNode_Control* under = Play(kAP_Idle, 0.5f);
  // Both lower nodes ask to be told when they are hidden; their wasHidden flags are what the
  // checks below read.
  spine->notifyWhenHidden = 1;
  under->notifyWhenHidden = 1;
  skeleton->Evaluate(0, nullptr);
  EXPECT_EQ(skeleton->GetNeededNodeCount(), 1u);
  EXPECT_TRUE(spine->wasHidden);
  EXPECT_TRUE(under->wasHidden);
  EXPECT_FALSE(top->wasHidden);
  EXPECT_EQ(skeleton->GetSamplingJobs().Count(), 1u) << "the walk stopped at the covering node";

  // Drops the three nodes of the first half from the active lists. They stay bound, but are not
  // advanced again, so only the two nodes played next count.
  skeleton->ClearUpdateLists();
  for (BlendNode_Control* n : {top, spine, under}) n->wasHidden = 0;
  Play(kAP_Gesture, 1.0f, "arm");  // covers joints 3 and 4 only
  Play(kAP_Idle, 1.0f);
  skeleton->Evaluate(0, nullptr);
  EXPECT_EQ(skeleton->GetNeededNodeCount(), 2u) << "the coarsest level needs the second node too";
}

TEST_F(SkeletonEval, ProceduralNodesAreQueuedByOrderEarlierFirstAmongEquals) {
  std::vector<int> applied;
  std::vector<std::unique_ptr<OrderedNode>> procedural;
  // Tags are the positions in this array. Sorted by order they give tag 1 (order 0), tag 3 (order
  // 1), then tags 0 and 2, which share order 2 and keep the sequence they were reported in. Tag 4
  // wants joint 6 and is refused.
  const u8 orders[] = {2, 0, 2, 1, 6};
  for (int i = 0; i < 5; ++i) {
    procedural.emplace_back(new OrderedNode(&applied, i, orders[i]));
    procedural.back()->Bind(skeleton.get());
    procedural.back()->Advance(1, 0);
  }
  skeleton->SetRequestedLevel(1);  // five joints: the node on joint 6 stays out
  skeleton->Evaluate(0, nullptr);
  // Tags 0 and 2 each add 0.25 to joint 2, and the sum is kept.
  EXPECT_FLOAT_EQ(skeleton->GetClaimedWeights()[2], 0.5f);
  EXPECT_TRUE(skeleton->RunProceduralNodes());
  EXPECT_EQ(applied, (std::vector<int>{1, 3, 0, 2}));
  EXPECT_FALSE(skeleton->RunProceduralNodes()) << "the list is emptied";
}

TEST_F(SkeletonEval, TheMorphLimitZeroesMorphsAboveItsLevel) {
  Play(kAP_Idle, 1.0f);
  // The weights are written through this pointer before Evaluate and read through it afterwards,
  // so the zeroing has to happen in place.
  f32* morphs = skeleton->GetMorphWeights();
  ASSERT_EQ(skeleton->GetMorphWeightCount(), 4u) << "two channels rounded up to four";
  morphs[0] = morphs[1] = 0.5f;
  // The limit is level 0 and the step asks for level 1, which lies above it, so the morphs are
  // dropped.
  skeleton->SetMorphLevelLimit(0);
  skeleton->SetRequestedLevel(1);
  skeleton->Evaluate(0, nullptr);
  EXPECT_EQ(morphs[0], 0.0f);
  EXPECT_EQ(morphs[1], 0.0f);
  EXPECT_EQ(skeleton->GetPose().GetSecondCount(), 5);
}

class SkeletonClips : public animtest::AnimRuntimeTest {};

// Compares raw bytes rather than values within a tolerance: spreading the work over threads must
// not change even the last bit of a pose or of the root displacement.
TEST_F(SkeletonClips, TheSamePoolAndInlineStepsGiveTheSameBits) {
  const kwanim::ClipSource source = cliptest::MakeSource();
  AnimRecipe recipe;
  // N frames span N - 1 intervals: 31 frames at 30 per second last one second. A single frame has
  // no length.
  recipe.length = source.frameCount > 1 ? f32(source.frameCount - 1) / source.frameRate : 0;
  recipe.tracks = {0, 1, 2, 3, 4, 5};
  recipe.source = &source;
  const RsRef<Rig> rig = AddRig();
  const RsRef<AnimResource> anim = AddAnim(recipe);

  // Plays the same 40 steps on a fresh skeleton and stack, and appends eight transforms a step to
  // bits: seven joints and the root. A null pool means no dispatcher, so the update runs inline.
  auto run = [&](ThreadPool* pool, std::vector<u8>& bits) {
    TaskDispatcher* dispatcher = pool != nullptr ? new TaskDispatcher(1, 1, 6, pool) : nullptr;
    Skeleton skeleton(rig);
    BlendStack stack(&skeleton);
    auto* walk = new BlendNode_Control(anim, true, Name(), kRMF_Rotation | kRMF_Translation);
    auto* breathe = new BlendNode_Control(anim, true, Name::Intern("spine"));
    breathe->rate = 0.5f;
    stack.AddNode(kAP_Movement, walk, 0.3f, 0.2f, -1);
    stack.AddNode(kAP_Breathe, breathe, 0, 0.2f, 0.4f);
    for (int step = 0; step < 40; ++step) {
      // Stopping the walk partway brings its fade-out into the comparison as well.
      if (step == 25) stack.StopNode(walk, 0.2f);
      // Active nodes add to the base layer weight, so it has to start each step at zero.
      skeleton.ClearBaseLayerWeight();
      stack.Update(dispatcher, 1.0f / 30.0f);
      // The pose may be read only once the dispatched work is done.
      if (dispatcher != nullptr) dispatcher->Finish(true);
      const auto* locals = reinterpret_cast<const u8*>(skeleton.GetPose().Locals());
      bits.insert(bits.end(), locals, locals + sizeof(JointTransform) * 7);
      const auto* root = reinterpret_cast<const u8*>(&skeleton.GetRootDisplacement());
      bits.insert(bits.end(), root, root + sizeof(JointTransform));
      skeleton.ClearUpdateLists();
    }
    delete dispatcher;
  };
  std::vector<u8> inlineBits;
  std::vector<u8> pooledBits;
  run(nullptr, inlineBits);
  // Workers with scratch memory, as the worlds' pools have.
  auto start = [](ThreadPool*, void*) { ScratchBlock::Create(); };
  auto exit = [](ThreadPool*, void*) { ScratchBlock::Release(); };
  auto* pool = new ThreadPool(2, start, exit, nullptr, "Sim", 2, 3);
  run(pool, pooledBits);
  delete pool;
  ASSERT_EQ(inlineBits.size(), pooledBits.size());
  EXPECT_TRUE(inlineBits == pooledBits);
}

TEST_F(SkeletonClips, PoseListenersFireUpdateAndEndWithTheSlotMovingOn) {
  animtest::EventLog log;
  // The listener lives through one update, so the second run below ends it.
  log.updatesAlive = 1;
  AnimRecipe recipe;
  recipe.events = {{0.0f, "", "step"}};
  recipe.log = &log;
  const RsRef<Rig> rig = AddRig();
  Skeleton skeleton(rig);
  BlendStack stack(&skeleton);
  stack.AddNode(kAP_Idle, new BlendNode_Control(AddAnim(recipe), false), 0, 0, -1);
  stack.Update(nullptr, 0.1f);
  EXPECT_TRUE(skeleton.HasPoseListeners());
  // Taken while the listener still holds slot 0, to compare with the word after the slot is freed.
  const u32 generation = skeleton.GetPoseListeners().GenerationWord(0);
  skeleton.RunPoseListeners(nullptr, 0.1f);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"fire step", "update step"}));
  skeleton.RunPoseListeners(nullptr, 0.1f);
  EXPECT_EQ(log.lines.back(), "end step");
  EXPECT_EQ(skeleton.GetPoseListeners().LiveCount(), 0);
  // The mask leaves the top bit out of the comparison, and lets the count wrap from 0x7FFFFFFF to
  // 0.
  EXPECT_EQ(skeleton.GetPoseListeners().GenerationWord(0) & 0x7FFFFFFFu, (generation + 1) & 0x7FFFFFFFu);
  skeleton.ClearUpdateLists();
}

}  // namespace
