/*
 * Exercises BlendStack, which sorts blend nodes into layers by priority, fades them and disposes
 * of them. The tests add scripted nodes, move time with fixed Update steps, and read the layer
 * entries and a NodeLog that a test's nodes share. A node given to AddNode is deleted on removal
 * unless its delete listener answers false, so its raw pointer is good only while the node is in
 * the stack. Completion is reported separately, by NotifyCompleted after Update. The last test
 * mixes these operations at random from fixed seeds and checks invariants after each update.
 */
#include "anim/blend/blend_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "tests/anim/blend/scripted_node.h"

namespace {

using animtest::NodeLog;
using animtest::ScriptedNode;

// The easing the stack is expected to apply to a linear fade weight. 0 and 1 map to themselves;
// 0.2 becomes 0.12 - 0.016 = 0.104.
f32 Smooth(f32 w) { return 3 * w * w - 2 * w * w * w; }

TEST(BlendStack, AddingANodeSetsItsStartWeightByTheBlendIn) {
  BlendStack stack;
  // A negative start weight leaves the choice to the blend-in: none starts at full weight, a real
  // one at 0. The rate is one over the blend-in time, so 0.1 seconds gives 10 per second. A time
  // of 1e-6 counts as none and gives weight 1 and rate 1, not a rate of a million.
  struct Case {
    f32 blendIn;
    f32 startWeight;
    f32 weight;
    f32 rate;
  };
  const Case cases[] = {{0.0f, -1.0f, 1.0f, 1.0f},  {0.1f, -1.0f, 0.0f, 10.0f}, {0.1f, 0.5f, 0.5f, 10.0f},
                        {0.0f, 3.0f, 1.0f, 1.0f},   {1e-6f, -1.0f, 1.0f, 1.0f}, {0.5f, 0.0f, 0.0f, 2.0f}};
  NodeLog log;
  for (const Case& c : cases) {
    auto* node = new ScriptedNode(&log);
    const s32 index = stack.AddNode(kAP_Idle, node, c.blendIn, 0.1f, c.startWeight);
    const BlendEntry& entry = stack.GetLayer(kAP_Idle)->entries[u32(index)];
    EXPECT_EQ(entry.fadeWeight, c.weight) << c.blendIn << " " << c.startWeight;
    EXPECT_FLOAT_EQ(entry.fadeRate, c.rate) << c.blendIn;
    EXPECT_FALSE(entry.fadingOut);
    EXPECT_EQ(node->priority, kAP_Idle);
    EXPECT_EQ(node->layerIndex, kAP_Idle);
    EXPECT_EQ(node->entryIndex, index);
    // c refers into the array, so the pointer difference is the index of the case: after case i
    // there must have been i + 1 binds, one for each AddNode.
    EXPECT_EQ(log.binds, &c - cases + 1);
  }
  // Only kAP_Idle was used, yet three layers exist: the stack grows up to and including the layer
  // of the priority it is given.
  EXPECT_EQ(stack.GetLayerCount(), 3);
}

TEST(BlendStack, ThePriorityPicksOneOfTwentyTwoLayersAndNothingBeyond) {
  BlendStack stack;
  NodeLog log;
  EXPECT_EQ(stack.AddNode(kAP_Gib, new ScriptedNode(&log), 0, 0, -1), 0);
  EXPECT_EQ(stack.GetLayerCount(), 22);

  animtest::KeepingListener keeper;
  // This node is a local variable, so the listener has to refuse its deletion; otherwise the stack
  // would call delete on memory that never came from new.
  ScriptedNode kept(&log);
  kept.deleteListener = &keeper;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(stack.AddNode(22, new ScriptedNode(&log), 0, 0, -1), -1);
  EXPECT_EQ(stack.AddNode(-1, &kept, 0, 0, -1), -1);
  const std::string output = ::testing::internal::GetCapturedStderr();
  // Both refusals together may print one line at most, so a caller that repeats a bad priority
  // does not flood the log.
  EXPECT_LE(std::count(output.begin(), output.end(), '\n'), 1) << "logged once";
  EXPECT_EQ(log.deleted, 1) << "the refused node is disposed of";
  EXPECT_EQ(keeper.asked, 1) << "unless its listener keeps it";
  EXPECT_EQ(stack.GetLayerCount(), 22);
  EXPECT_EQ(log.binds, 1);
}

TEST(BlendStack, StoppingAtOnceRemovesAndAVacatedLastEntryIsReused) {
  BlendStack stack;
  NodeLog log;
  auto* a = new ScriptedNode(&log);
  auto* b = new ScriptedNode(&log);
  animtest::KeepingListener keeper;
  ScriptedNode kept(&log);
  kept.deleteListener = &keeper;
  stack.AddNode(kAP_Idle, a, 0, 0, -1);
  stack.AddNode(kAP_Idle, b, 0, 0, -1);
  // With no blend-out the removal happens inside the call, without an Update. The pointer b
  // dangles from here on.
  stack.StopNode(b, 0);
  EXPECT_EQ(log.unbinds, 1);
  EXPECT_EQ(log.deleted, 1);
  // The slot stays in the array with a null node, so code that walks the entries has to test for
  // null.
  EXPECT_EQ(stack.GetLayer(kAP_Idle)->entries[1].node, nullptr);
  EXPECT_EQ(stack.AddNode(kAP_Idle, &kept, 0, 0, -1), 1) << "the vacated last entry";
  // A blend-out this short is treated like 0: the node leaves at once instead of fading over the
  // next update.
  stack.StopNode(&kept, 1e-5f);
  EXPECT_EQ(keeper.asked, 1);
  EXPECT_EQ(log.deleted, 1) << "the listener keeps the object";
  // Removal resets the node's own layer index, which marks it as outside the stack; asking for its
  // weight then gives 0.
  EXPECT_EQ(kept.layerIndex, -1);
  EXPECT_EQ(stack.GetNodeWeight(&kept), 0.0f);
  stack.StopNode(&kept, 0);  // no longer in the stack: nothing
  EXPECT_EQ(keeper.asked, 1);
  EXPECT_EQ(stack.GetNodeWeight(a), 1.0f);
}

TEST(BlendStack, ANewNodeFadesInOverTheOlderOneWhichGoesWhenFullyCovered) {
  BlendStack stack;
  NodeLog log;
  auto* old = new ScriptedNode(&log);
  auto* young = new ScriptedNode(&log);
  stack.AddNode(kAP_Movement, old, 0, 0.2f, -1);
  // A blend-in of 0.5 seconds is a rate of 2 per second, so each 0.1 second update adds 0.2 and
  // the fifth one reaches 1.
  stack.AddNode(kAP_Movement, young, 0.5f, 0.2f, -1);
  for (int step = 1; step <= 5; ++step) {
    stack.Update(nullptr, 0.1f);
    const f32 w = std::min(0.2f * f32(step), 1.0f);
    EXPECT_NEAR(stack.GetNodeWeight(young), w, 1e-5f) << step;
    EXPECT_NEAR(young->lastWeight, Smooth(w), 1e-5f) << step;
    // The older node receives what the newer one leaves: at step 2 the linear weight is 0.4, the
    // eased one 0.352, and the older node gets 0.648. On step 5 it has been deleted, so its
    // pointer must not be read.
    if (step < 5) {
      EXPECT_NEAR(old->lastWeight, 1 - Smooth(w), 1e-5f) << step;
      EXPECT_EQ(log.deleted, 0) << step;
    }
  }
  EXPECT_EQ(log.deleted, 1) << "covered fully: removed on the step the newer one reached full weight";
  EXPECT_EQ(stack.GetLayer(kAP_Movement)->entries.Count(), 1u);
  // Dropping the older entry closes the gap, and the stack has to write the new position back into
  // the node that moved.
  EXPECT_EQ(young->entryIndex, 0);
}

TEST(BlendStack, FadesStepFromTheTopLayerDown) {
  BlendStack stack;
  NodeLog log;
  stack.AddNode(kAP_Breathe, new ScriptedNode(&log, "low"), 0, 0, -1);
  stack.AddNode(kAP_Gesture, new ScriptedNode(&log, "high"), 0, 0, -1);
  // The blend-in keeps this node from covering "high" within the single update. At full weight it
  // would push "high" out, and the order inside the layer could not be seen.
  stack.AddNode(kAP_Gesture, new ScriptedNode(&log, "higher"), 0.5f, 0, -1);
  stack.Update(nullptr, 0.1f);
  EXPECT_EQ(log.advances, (std::vector<std::string>{"high", "higher", "low"}));
}

TEST(BlendStack, AFinishedNodeFadesOutAndItsListenerIsToldOnceAfterTheUpdate) {
  BlendStack stack;
  NodeLog log;
  animtest::CompleteCounter counter;
  auto* node = new ScriptedNode(&log);
  node->completeListener = &counter;
  // The first Advance answers true and the second false, so the node ends in the second update.
  node->aliveFor = 1;
  stack.AddNode(kAP_Gesture, node, 0, 0.2f, -1);
  stack.Update(nullptr, 0.1f);
  EXPECT_EQ(stack.GetCompletedCount(), 0);
  stack.Update(nullptr, 0.1f);  // the node reports its end
  EXPECT_EQ(stack.GetCompletedCount(), 1);
  EXPECT_EQ(counter.told, 0) << "not during the update";
  stack.NotifyCompleted();
  EXPECT_EQ(counter.told, 1);
  EXPECT_EQ(stack.GetCompletedCount(), 0);
  // The fade starts with the update after the one that reported the end: 0.1 of 0.2 seconds leaves
  // half the weight.
  stack.Update(nullptr, 0.1f);
  EXPECT_NEAR(stack.GetNodeWeight(node), 0.5f, 1e-5f) << "fading with its own blend-out time";
  stack.Update(nullptr, 0.1f);
  stack.NotifyCompleted();
  EXPECT_EQ(counter.told, 1) << "told once while it fades";
  stack.Update(nullptr, 0.1f);
  EXPECT_EQ(log.deleted, 1);
}

TEST(BlendStack, AHeldFadeStopsAtZeroAndKeepsItsEntry) {
  BlendStack stack;
  NodeLog log;
  auto* node = new ScriptedNode(&log);
  stack.AddNode(kAP_Movement, node, 0, 0.2f, -1);
  // A negative direction fades towards 0 but, unlike StopNode, leaves the node in its entry, so it
  // can be faded in again later.
  stack.FadeNode(node, 0.2f, -1);
  for (int i = 0; i < 5; ++i) stack.Update(nullptr, 0.1f);
  EXPECT_EQ(stack.GetNodeWeight(node), 0.0f);
  EXPECT_EQ(log.deleted, 0);
  EXPECT_TRUE(log.flushes > 0) << "a node fading out ends its events";
  // A fade time of 0 sets the weight inside the call; no Update is needed before reading it.
  stack.FadeNode(node, 0, 1);
  EXPECT_EQ(stack.GetNodeWeight(node), 1.0f);
  stack.FadeNode(node, 0, -1);
  EXPECT_EQ(stack.GetNodeWeight(node), 0.0f);
}

TEST(BlendStack, LayerCountChangesReleaseTheDroppedLayers) {
  BlendStack stack;
  NodeLog log;
  stack.AddNode(kAP_Overlay, new ScriptedNode(&log), 0, 0, -1);
  stack.AddNode(kAP_Idle, new ScriptedNode(&log), 0, 0, -1);
  stack.SetLayerCount(4);
  EXPECT_EQ(log.deleted, 1);
  EXPECT_EQ(stack.GetLayerCount(), 4);
  // Only the kAP_Idle node is left. The iterator passes over the empty layers and hands out that
  // one node with its layer number.
  BlendStack::EntryIterator it(stack);
  BlendNode* node = nullptr;
  f32 weight = 0;
  s32 layer = -1;
  ASSERT_TRUE(it.Next(node, weight, layer));
  EXPECT_EQ(layer, kAP_Idle);
  EXPECT_FALSE(it.Next(node, weight, layer));
}

TEST(BlendStack, AMirroredLayerCopiesReusesAndGivesUpAfterTwoFailures) {
  BlendStack master;
  BlendStack follower;
  NodeLog log;
  auto* walk = new ScriptedNode(&log, "walk");
  auto* broken = new ScriptedNode(&log, "broken");
  // Makes Clone return null, which drives the mirroring into its retry and then into the
  // copyFailed mark.
  broken->clonable = false;
  master.AddNode(kAP_Movement, walk, 0, 0.3f, -1);
  master.AddNode(kAP_Movement, broken, 0, 0.3f, 0.5f);
  MirrorContext context;
  follower.MirrorLayer(kAP_Movement, master, context);
  const BlendLayer* layer = follower.GetLayer(kAP_Movement);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->entries.Count(), 2u);
  auto* copy = static_cast<ScriptedNode*>(layer->entries[0].node);
  ASSERT_NE(copy, nullptr);
  // ScriptedNode takes a fresh id in its constructor and its Clone does not set isClone, so both
  // values checked here are put in place by the code that mirrors.
  EXPECT_EQ(copy->id, walk->id);
  EXPECT_TRUE(copy->isClone);
  EXPECT_EQ(copy->copies, 1);
  EXPECT_EQ(layer->entries[0].blendOutTime, 0.3f);
  EXPECT_EQ(layer->entries[1].node, nullptr);
  EXPECT_TRUE(layer->entries[1].copyFailed);
  EXPECT_EQ(broken->cloneCalls, 2) << "retried once";

  follower.MirrorLayer(kAP_Movement, master, context);
  EXPECT_EQ(layer->entries[0].node, copy) << "the clone of the same id is reused";
  EXPECT_EQ(copy->copies, 2);

  master.StopNode(broken, 0);
  master.StopNode(walk, 0);
  follower.MirrorLayer(kAP_Movement, master, context);
  EXPECT_EQ(layer->entries[0].node, nullptr) << "a vacated source entry clears the copy";

  BlendStack empty;
  follower.MirrorLayer(kAP_Movement, empty, context);
  EXPECT_TRUE(follower.GetLayer(kAP_Movement)->entries.IsEmpty());
  // Clones are left out of log.deleted and counted here instead; 0 proves that the follower
  // destroyed the ones it made.
  EXPECT_EQ(log.liveClones, 0);
}


// Adds, stops, fades and removes nodes across the layers for thousands of
// steps, checking after each update that no node is both live and parked,
// that weights stay within 0..1, and that every listener hears once.
TEST(BlendStack, RandomTrafficKeepsTheStackSoundAndTellsEveryListenerOnce) {
  struct Tracker : BlendNode::DeleteListener, BlendNode::CompleteListener {
    bool OnDelete(BlendNode* node) override {
      ++asked[node->id];
      live.erase(node->id);
      // One node in four is kept by the tracker and three go back to the stack for deletion, so
      // both answers of the listener are exercised.
      const bool keep = rng() % 4 == 0;
      if (keep) kept.emplace_back(static_cast<ScriptedNode*>(node));
      return !keep;
    }
    void OnComplete(BlendNode* node) override { ++told[node->id]; }
    std::mt19937 rng{77};
    std::map<s32, int> asked;
    std::map<s32, int> told;
    std::map<s32, BlendNode*> live;
    std::vector<std::unique_ptr<ScriptedNode>> kept;
  };
  // The order matters on the way out: locals are destroyed in reverse, and the nodes kept by the
  // tracker still write to the log in their destructors.
  NodeLog log;
  Tracker tracker;
  BlendStack stack;
  std::mt19937 rng(2026);
  auto pick = [&]() -> BlendNode* {
    if (tracker.live.empty()) return nullptr;
    auto it = tracker.live.begin();
    // The map is ordered by id, so the choice does not depend on heap addresses and a failing step
    // can be reproduced.
    std::advance(it, rng() % tracker.live.size());
    return it->second;
  };
  for (int step = 0; step < 4000; ++step) {
    const int ops = int(rng() % 4);
    for (int op = 0; op < ops; ++op) {
      switch (rng() % 5) {
        case 0:
        case 1: {
          auto* node = new ScriptedNode(&log);
          node->deleteListener = &tracker;
          node->completeListener = rng() % 2 ? &tracker : nullptr;
          node->aliveFor = rng() % 3 == 0 ? -1 : int(rng() % 40);
          // Registered before AddNode, so that a deletion during that call would already find the
          // id to erase.
          tracker.live[node->id] = node;
          const f32 blendIn = rng() % 3 == 0 ? 0.0f : f32(rng() % 5) * 0.1f;
          const f32 blendOut = rng() % 3 == 0 ? 0.0f : f32(rng() % 5) * 0.1f;
          const f32 initial = rng() % 2 ? -1.0f : f32(rng() % 11) * 0.1f;
          stack.AddNode(s32(rng() % 22), node, blendIn, blendOut, initial);
          break;
        }
        case 2:
          if (BlendNode* node = pick()) stack.StopNode(node, rng() % 2 ? 0.0f : 0.3f);
          break;
        case 3:
          if (BlendNode* node = pick()) stack.FadeNode(node, f32(rng() % 3) * 0.2f, rng() % 2 ? 1.0f : -1.0f);
          break;
        default:
          if (BlendNode* node = pick()) stack.RemoveNode(node);
          break;
      }
    }
    stack.Update(nullptr, 1.0f / 30.0f);
    for (s32 p = 0; p < stack.GetLayerCount(); ++p) {
      const BlendLayer& layer = *stack.GetLayer(p);
      for (const BlendEntry& entry : layer.entries) {
        ASSERT_GE(entry.fadeWeight, 0.0f) << step;
        ASSERT_LE(entry.fadeWeight, 1.0f) << step;
        ASSERT_GE(entry.effectiveWeight, 0.0f) << step;
        ASSERT_LE(entry.effectiveWeight, 1.0f) << step;
        if (entry.node != nullptr) {
          ASSERT_EQ(tracker.live.count(entry.node->id), 1u) << step;
        }
      }
      // Entries in spare may still hold a node awaiting removal while Update runs, but by its end
      // each of them must have been dealt with.
      for (const BlendEntry& entry : layer.spare) ASSERT_EQ(entry.nodeToRemove, nullptr) << "parked and still there";
    }
    stack.NotifyCompleted();
  }
  // Dropping all layers releases whatever is left, so each node ever added must by now have passed
  // through OnDelete.
  stack.SetLayerCount(0);
  EXPECT_TRUE(tracker.live.empty());
  for (const auto& [id, count] : tracker.asked) ASSERT_EQ(count, 1) << id;
  for (const auto& [id, count] : tracker.told) ASSERT_EQ(count, 1) << id;
  // These bounds keep the test from passing on idle traffic. About 1.5 operations a step over 4000
  // steps, two in five of them adds, make roughly 2400 nodes.
  EXPECT_GT(tracker.told.size(), 50u);
  EXPECT_GT(tracker.asked.size(), 2000u);
}

}  // namespace
