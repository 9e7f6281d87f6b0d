/*
 * These tests drive composite blend nodes with scripted children that log each call they receive.
 * They follow a composite through its life: weights scale what the children are advanced with, the
 * first input decides how long the whole lives, and joint claims visit the inputs from heaviest to
 * lightest. Binding, flushing and deletion pass down to the children, which the composite owns.
 * Cloning takes two steps, since Clone yields an empty composite and CopyStateTo then fills it.
 */
#include "anim/blend/blend_node_blend_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/anim/blend/scripted_node.h"

namespace {

using animtest::NodeLog;
using animtest::ScriptedNode;

// A scripted node that records when it is asked for its joints and
// answers as told.
class ClaimingNode : public ScriptedNode {
public:
  ClaimingNode(NodeLog* log_, std::vector<std::string>* asked_, const char* name_, bool covers_)
      : ScriptedNode(log_, name_), asked(asked_), covers(covers_) {}
  // Logs the question before answering, so refusals are recorded too. The joint array is ignored,
  // which lets the tests pass null.
  bool ClaimJoints(u8*) override {
    asked->push_back(name);
    return covers;
  }
  // Shared by all nodes of one case and not owned, so it must outlive them.
  std::vector<std::string>* asked;
  bool covers;
};

TEST(BlendBase, EachInputAdvancesWithItsWeightTimesTheNodeWeight) {
  NodeLog log;
  auto* a = new ScriptedNode(&log, "a");
  auto* b = new ScriptedNode(&log, "b");
  BlendNode_CrossFade fade(a, b);
  EXPECT_EQ(fade.kind, BlendNode::kKind_Composite);
  EXPECT_FLOAT_EQ(fade.inputs[0].weight, 0.0f) << "the creator sets the weights";
  fade.inputs[0].weight = 0.3f;
  fade.inputs[1].weight = 0.7f;
  // Each child gets the node's weight times its own input's: 0.5 * 0.3 = 0.15 and 0.5 * 0.7 =
  // 0.35.
  EXPECT_TRUE(fade.Advance(0.5f, 0.1f));
  EXPECT_FLOAT_EQ(a->lastWeight, 0.15f);
  EXPECT_FLOAT_EQ(b->lastWeight, 0.35f);
  EXPECT_EQ(log.advances, (std::vector<std::string>{"a", "b"}));
}

TEST(BlendBase, TheCompositeLivesExactlyAsLongAsItsFirstInput) {
  NodeLog log;
  BlendNode_Overlap empty;
  EXPECT_TRUE(empty.Advance(1.0f, 0.1f)) << "no inputs: alive";
  EXPECT_FLOAT_EQ(empty.GetPhase(), 1.0f);
  EXPECT_FALSE(empty.ClaimJoints(nullptr));

  BlendNode_Overlap overlap;
  auto* first = new ScriptedNode(&log, "first");
  auto* second = new ScriptedNode(&log, "second");
  // The first child answers true to one advance and false to the next; the second is left running
  // to show that it has no say.
  first->aliveFor = 1;
  overlap.AddChild(first);
  overlap.AddChild(second);
  EXPECT_TRUE(overlap.Advance(1.0f, 0.1f));
  EXPECT_FALSE(overlap.Advance(1.0f, 0.1f)) << "the second input still plays";
  EXPECT_EQ(log.advances.size(), 4u) << "every input advances even once the first has ended";
}

TEST(BlendBase, JointClaimsGoToTheLargerInputWeightFirst) {
  struct Case {
    const char* what;
    std::vector<f32> weights;
    std::vector<bool> covers;
    // The inputs expected to be asked, in order. The list ends at the first one that covers, as
    // later inputs must not be asked.
    std::vector<std::string> asked;
    bool result;
  };
  // In the last row inputs 1 and 2 tie at 0.3. Input 1 is asked first and refuses, input 2 covers,
  // and inputs 3 (0.2) and 0 (0.1) are never reached.
  const Case cases[] = {
      {"one input", {0.2f}, {false}, {"0"}, false},
      {"two, the second heavier", {0.3f, 0.7f}, {false, false}, {"1", "0"}, false},
      {"two, a tie goes to input 0", {0.5f, 0.5f}, {true, false}, {"0"}, true},
      {"two, the first covers all", {0.9f, 0.1f}, {true, true}, {"0"}, true},
      {"three by repeated maximum", {0.2f, 0.6f, 0.4f}, {false, false, false}, {"1", "2", "0"}, false},
      {"three, earliest among equals", {0.5f, 0.2f, 0.5f}, {false, false, true}, {"0", "2"}, true},
      {"four, stops at the first cover", {0.1f, 0.3f, 0.3f, 0.2f}, {false, false, true, false}, {"1", "2"}, true},
  };
  for (const Case& c : cases) {
    NodeLog log;
    // Declared before the composite, as the log is, so that both are still there when the
    // composite deletes its nodes.
    std::vector<std::string> asked;
    BlendNode_Overlap overlap;
    for (size_t i = 0; i < c.weights.size(); ++i) {
      overlap.AddChild(new ClaimingNode(&log, &asked, std::to_string(i).c_str(), c.covers[i]));
      // Set after AddChild, which gives a new input the weight 1.
      overlap.inputs[u32(i)].weight = c.weights[i];
    }
    EXPECT_EQ(overlap.ClaimJoints(nullptr), c.result) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

TEST(BlendBase, ChildrenAreBoundWithTheCompositeAndOnAdditionWhenItIsBound) {
  NodeLog log;
  auto* overlap = new BlendNode_Overlap();
  overlap->AddChild(new ScriptedNode(&log));
  EXPECT_EQ(log.binds, 0) << "unbound: added without binding";
  auto* fakeSkeleton = reinterpret_cast<Skeleton*>(overlap);  // never dereferenced
  overlap->Bind(fakeSkeleton);
  EXPECT_EQ(log.binds, 1);
  auto* late = new ScriptedNode(&log);
  // The composite is already bound, so the late child must be bound within this call and to the
  // same skeleton.
  overlap->AddChild(late);
  EXPECT_EQ(log.binds, 2);
  EXPECT_EQ(late->skeleton, fakeSkeleton);
  EXPECT_FLOAT_EQ(overlap->inputs[1].weight, 1.0f);
  overlap->FlushEvents();
  EXPECT_EQ(log.flushes, 2);
  overlap->Unbind();
  EXPECT_EQ(log.unbinds, 2);
  // The composite is on the heap so that its deletion can be observed while the log is still in
  // scope.
  delete overlap;
  EXPECT_EQ(log.deleted, 2) << "the composite owns its children";
}

TEST(BlendBase, ACloneIsAPlainCompositeThatCopyStateToFills) {
  NodeLog log;
  BlendNode_CrossFade source(new ScriptedNode(&log, "a"), new ScriptedNode(&log, "b"));
  source.inputs[0].weight = 0.25f;
  source.inputs[1].weight = 0.75f;
  auto* unclonable = new ScriptedNode(&log, "c");
  // Placed last so that the null entry it leaves can be checked without shifting the two inputs
  // that do get cloned.
  unclonable->clonable = false;
  source.AddInput(unclonable, 0.5f);

  BlendNode* clone = source.Clone(nullptr);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(dynamic_cast<BlendNode_CrossFade*>(clone), nullptr) << "a plain BlendNode_BlendBase";
  auto* copy = static_cast<BlendNode_BlendBase*>(clone);
  EXPECT_TRUE(copy->inputs.IsEmpty());
  EXPECT_TRUE(source.CopyStateTo(nullptr, copy));
  ASSERT_EQ(copy->inputs.Count(), 3u);
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_NE(copy->inputs[i].node, nullptr);
    // The clone keeps its source's id, which ties each copied input to the one it came from.
    EXPECT_EQ(copy->inputs[i].node->id, source.inputs[i].node->id);
    EXPECT_TRUE(copy->inputs[i].node->isClone);
    EXPECT_FLOAT_EQ(copy->inputs[i].weight, source.inputs[i].weight);
    EXPECT_EQ(static_cast<ScriptedNode*>(copy->inputs[i].node)->copies, 1);
  }
  EXPECT_EQ(copy->inputs[2].node, nullptr) << "a child that cannot be cloned leaves a null entry";
  // A second copy with the same count reuses the clones.
  EXPECT_TRUE(source.CopyStateTo(nullptr, copy));
  // A count of 2 on the same child shows that its state was copied again; a freshly made clone
  // would stand at 1.
  EXPECT_EQ(static_cast<ScriptedNode*>(copy->inputs[0].node)->copies, 2);
  delete clone;
  EXPECT_EQ(log.liveClones, 0);
}

}  // namespace
