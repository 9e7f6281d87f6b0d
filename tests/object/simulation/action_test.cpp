/*
 * Runs small trees of actions step by step and checks the order of their calls, their status and
 * their deletion. A parent takes over the children queued on it: Tick updates the parent and then
 * runs its queue from the head, and a child that is done is popped and deleted. Scripted actions
 * write each call to one shared log, which the tests compare with the expected order. The last
 * tests run SleepAction under a plain parent to count the steps it takes. Children therefore have
 * to come from new, and a pointer to one is dead once it has been popped.
 */
#include "object/simulation/action.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/sleep_action.h"

namespace {

// Global because an action also logs its own deletion, so the entries must outlive it.
std::vector<std::string> g_actionLog;

// An action whose answers are set by the test and which logs its calls.
class ScriptedAction : public Action {
public:
  static constexpr const char* kTypeName = "ActionTestScripted";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ScriptedAction>(&Action::GetStaticType, &ClassFactory<ScriptedAction>,
                                            &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }

  // The tests create these actions directly and not through the record's factory, so the
  // constructor has to store the record itself.
  explicit ScriptedAction(const char* tag = "?", s32 update = kSTATUS_Succeeded) : tag(tag), update(update) {
    Type = GetStaticType();
  }
  // This body runs before the base class's destructor, so a deleted parent appears in the log
  // ahead of the children still in its queue.
  ~ScriptedAction() override {
    g_actionLog.push_back(tag + ".deleted");
    if (deletions != nullptr) ++*deletions;
  }

  void Start() override { g_actionLog.push_back(tag + ".start"); }
  void Stop() override { g_actionLog.push_back(tag + ".stop"); }
  s32 Update(f32) override {
    g_actionLog.push_back(tag + ".update");
    return update;
  }
  // Called when the queue is empty. Without keepsRunning even an action whose update says Running
  // gets the base class's answer, which ends it as succeeded.
  s32 OnChildrenDone(f32 dt) override {
    g_actionLog.push_back(tag + ".childrenDone");
    return update == kSTATUS_Running && keepsRunning ? kSTATUS_Running : Action::OnChildrenDone(dt);
  }
  // True makes the failure of a child the failure of this action. False lets the queue go on with
  // the next child.
  bool OnChildFailed(Action*) override { return failsWithChild; }

  std::string tag;
  s32 update;
  bool failsWithChild = true;
  // A running action whose queue is empty stays running.
  bool keepsRunning = false;
  // Lets a test learn of the deletion without touching the deleted action. The counter must
  // outlive the action.
  int* deletions = nullptr;
};

class ActionTest : public ::testing::Test {
protected:
  // Actions destroyed at the end of the previous test may still have written to the log.
  void SetUp() override { g_actionLog.clear(); }
};

TEST_F(ActionTest, ThreeChildrenThatSucceedRunInOneStepThenTheParentsChildrenAreDone) {
  auto* parent = new ScriptedAction("p", Action::kSTATUS_Running);
  parent->QueueChild(new ScriptedAction("a"));
  parent->QueueChild(new ScriptedAction("b"));
  parent->QueueChild(new ScriptedAction("c"));

  // The test ticks the parent directly, so the log has no "p.start". Each child that succeeds
  // makes room for the next within the same step.
  EXPECT_EQ(parent->Tick(1.0f / 30), Action::kSTATUS_Succeeded);
  // A succeeded child is popped through Abort, so it sees Stop before it goes.
  std::vector<std::string> expected = {"p.update", "a.start", "a.update", "a.stop", "a.deleted",
                                       "b.start",  "b.update", "b.stop", "b.deleted", "c.start",
                                       "c.update", "c.stop",   "c.deleted", "p.childrenDone"};
  EXPECT_EQ(g_actionLog, expected);
  EXPECT_TRUE(parent->IsQueueEmpty());
  delete parent;
}

TEST_F(ActionTest, ARunningChildBlocksTheChildrenBehindIt) {
  Action parent;
  auto* a = new ScriptedAction("a", Action::kSTATUS_Running);
  // Without this the empty queue of a would end it in its first step, and b would get its turn.
  a->keepsRunning = true;
  parent.QueueChild(a);
  auto* b = new ScriptedAction("b");
  parent.QueueChild(b);

  for (int step = 0; step < 3; ++step) EXPECT_EQ(parent.Tick(1.0f / 30), Action::kSTATUS_Running);
  EXPECT_EQ(b->GetStatus(), Action::kSTATUS_NotStarted);
  EXPECT_EQ(parent.GetActiveChild()->GetStatus(), Action::kSTATUS_Running);
}

TEST_F(ActionTest, ClearingTheQueueFinishesTheRunningHeadAndDeletesTheRestWithoutStop) {
  Action parent;
  auto* head = new ScriptedAction("head", Action::kSTATUS_Running);
  auto* inner = new ScriptedAction("inner", Action::kSTATUS_Running);
  inner->keepsRunning = true;
  // The running inner child is what keeps head running, since head itself does not have
  // keepsRunning set.
  head->QueueChild(inner);
  parent.QueueChild(head);
  parent.QueueChild(new ScriptedAction("next"));
  parent.QueueChild(new ScriptedAction("last"));
  parent.Tick(1.0f / 30);
  g_actionLog.clear();

  // The running head stays in the queue as finished and is not deleted here, so the pointer can
  // still be used below. The next run of the queue removes it.
  parent.ClearQueue();
  EXPECT_EQ(head->GetStatus(), Action::kSTATUS_Finished);
  EXPECT_EQ(parent.GetFirstChild(), head);
  EXPECT_EQ(parent.GetLastChild(), head);
  EXPECT_EQ(head->GetNext(), nullptr);
  // The head stops, its own queue is cleared (its running child stopped and
  // kept), the ones behind it are deleted as they are.
  std::vector<std::string> expected = {"head.stop", "inner.stop", "next.deleted", "last.deleted"};
  EXPECT_EQ(g_actionLog, expected);

  g_actionLog.clear();
  // The log shows only deletions this time: head and inner were stopped by the clearing and are
  // not stopped again.
  EXPECT_EQ(parent.RunChildren(1.0f / 30), Action::kSTATUS_Succeeded);
  EXPECT_TRUE(parent.IsQueueEmpty());
  EXPECT_EQ(g_actionLog, (std::vector<std::string>{"head.deleted", "inner.deleted"}));
}

TEST_F(ActionTest, ClearingTheQueueOfANotStartedHeadOnlyMarksItFinished) {
  Action parent;
  auto* head = new ScriptedAction("head");
  parent.QueueChild(head);
  parent.ClearQueue();
  EXPECT_EQ(head->GetStatus(), Action::kSTATUS_Finished);
  // The head never started, so there is nothing to stop, and it is not deleted yet either.
  EXPECT_TRUE(g_actionLog.empty());
  EXPECT_EQ(parent.GetActiveChild(), nullptr);
}

TEST_F(ActionTest, AChildsFailurePropagatesUpToTheRootWithTheDefaultAnswer) {
  Action root;
  auto* parent = new ScriptedAction("p", Action::kSTATUS_Running);
  parent->QueueChild(new ScriptedAction("bad", Action::kSTATUS_Failed));
  parent->QueueChild(new ScriptedAction("second"));
  int parentDeleted = 0;
  // The parent is deleted within the tick, so its end is counted in a local variable.
  parent->deletions = &parentDeleted;
  root.QueueChild(parent);

  // The child fails, the parent answers true and fails too, and the plain root's default answer
  // passes the failure on as the result of the tick.
  EXPECT_EQ(root.Tick(1.0f / 30), Action::kSTATUS_Failed);
  EXPECT_EQ(parentDeleted, 1);
  EXPECT_TRUE(root.IsQueueEmpty());
  for (const std::string& line : g_actionLog) EXPECT_NE(line, "second.update");
}

TEST_F(ActionTest, AFailedChildIsRemovedAndTheQueueGoesOnWhenTheParentIgnoresIt) {
  auto* parent = new ScriptedAction("p", Action::kSTATUS_Running);
  parent->failsWithChild = false;
  parent->QueueChild(new ScriptedAction("bad", Action::kSTATUS_Failed));
  auto* second = new ScriptedAction("second", Action::kSTATUS_Running);
  second->keepsRunning = true;
  parent->QueueChild(second);

  // The failed head ended this step's run; the next child starts next step.
  EXPECT_EQ(parent->RunChildren(1.0f / 30), Action::kSTATUS_Succeeded);
  EXPECT_EQ(parent->GetFirstChild(), second);
  // RunChildren was called directly, without a tick, and leaves the parent's own status alone.
  EXPECT_EQ(parent->GetStatus(), Action::kSTATUS_NotStarted);
  EXPECT_EQ(parent->RunChildren(1.0f / 30), Action::kSTATUS_Running);
  EXPECT_EQ(second->GetStatus(), Action::kSTATUS_Running);
  delete parent;
}

TEST_F(ActionTest, PoppingAStartedHeadStopsItButANotStartedOneIsOnlyDeleted) {
  Action parent;
  auto* started = new ScriptedAction("started", Action::kSTATUS_Running);
  started->keepsRunning = true;
  parent.QueueChild(started);
  parent.QueueChild(new ScriptedAction("waiting"));
  parent.Tick(1.0f / 30);
  g_actionLog.clear();
  parent.PopHead();
  // The first call has made the waiting child the head. It never started, so its deletion is
  // logged without a stop.
  parent.PopHead();
  EXPECT_EQ(g_actionLog, (std::vector<std::string>{"started.stop", "started.deleted", "waiting.deleted"}));
  EXPECT_TRUE(parent.IsQueueEmpty());
  EXPECT_EQ(parent.GetLastChild(), nullptr);
}

TEST_F(ActionTest, QueuedChildrenTakeTheParentsOwnerAndTheActionsAreReflected) {
  Action parent;
  // A made-up address that belongs to no component. The test only compares it and must not follow
  // it.
  auto* owner = reinterpret_cast<Component*>(uintptr_t(0x1000));
  // Set before the child is queued, because queueing is what hands the owner on.
  parent.SetOwner(owner);
  auto* child = new ScriptedAction("c");
  parent.QueueChild(child);
  EXPECT_EQ(child->GetOwner(), owner);
  EXPECT_EQ(child->GetPrevious(), nullptr);
  EXPECT_TRUE(IsA(SleepAction::GetStaticType(), Action::GetStaticType()));
  EXPECT_EQ(Action::GetStaticType()->MemTag, u32(kMEMTAG_Entity));
  // The parent lets go of the made-up owner before its destructor runs.
  parent.SetOwner(nullptr);
}

// Runs a sleep under a parent until it is popped; the number of parent
// ticks it took.
int TicksUntilSleepFinishes(SleepAction* sleep, f32 dt) {
  // The parent takes over the sleep and deletes it when it is popped, so the caller must not use
  // the pointer after a finished run.
  Action parent;
  parent.QueueChild(sleep);
  // The limit turns a sleep that never ends into a result of -1 instead of a test that hangs.
  for (int tick = 1; tick <= 1000; ++tick) {
    parent.Tick(dt);
    if (parent.IsQueueEmpty()) return tick;
  }
  return -1;
}

TEST_F(ActionTest, SleepFinishesWhenItsTimeDropsBelowZeroOrItsTicksRunOut) {
  struct Case {
    const char* name;
    f32 seconds;
    s32 ticks;
    f32 dt;
    int expectedTicks;
  };
  // Reaching zero does not end a sleep, only going below it. So 1 s in steps of 0.25 takes five
  // ticks and not four, and three allowed ticks end on the fourth. With 0.05 s and steps of 1/30
  // about 0.017 is left after one tick and less than zero after two, long before the ten ticks are
  // used up.
  const Case cases[] = {
      {"one second at 0.25 s", 1.0f, -1, 0.25f, 5},      // 0.75 0.5 0.25 0 -0.25
      {"three ticks, no time", -1.0f, 3, 1.0f / 30, 4},
      {"time runs out before the ticks", 0.05f, 10, 1.0f / 30, 2},
      {"zero seconds", 0.0f, -1, 1.0f / 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sleep = new SleepAction(c.seconds);
    sleep->SetTicksLeft(c.ticks);
    EXPECT_EQ(TicksUntilSleepFinishes(sleep, c.dt), c.expectedTicks);
  }
}

TEST_F(ActionTest, SleepWithoutLimitsRunsUntilCleared) {
  Action parent;
  auto* sleep = new SleepAction(-1.0f);
  parent.QueueChild(sleep);
  for (int tick = 0; tick < 50; ++tick) EXPECT_EQ(parent.Tick(1.0f), Action::kSTATUS_Running);
  // Clearing only marks the running sleep as finished. It takes the next tick to remove it from
  // the queue.
  parent.ClearQueue();
  parent.Tick(1.0f);
  EXPECT_TRUE(parent.IsQueueEmpty());
}

TEST_F(ActionTest, SleepReflectsItsCountersAndOneMadeByNameEndsAtOnce) {
  struct Row {
    const char* name;
    const char* description;
  } rows[] = {
      {"Time", "Amount of time to sleep, in seconds.  -1 for infinite"},
      {"Frames", "Amount of time to sleep, in frames.  -1 for infinite"},
  };
  for (const Row& row : rows) {
    const Attribute* found = nullptr;
    for (const Attribute* a : *SleepAction::GetAttributes())
      if (std::strcmp(a->Name.Text(), row.name) == 0) found = a;
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_STREQ(found->Description, row.description);
  }
  // Makes sure that the record exists before the lookup by name, since records are built and
  // entered on first use.
  SleepAction::GetStaticType();
  RTTIType* type = RTTIType::FindByName(Name::Intern("SleepAction"));
  ASSERT_NE(type, nullptr);
  auto* made = static_cast<SleepAction*>(type->CreateObject());
  ASSERT_NE(made, nullptr);
  // An action made by name starts with both counters at 0 and not at -1, so it is not endless: the
  // first tick ends it.
  EXPECT_EQ(made->GetTimeLeft(), 0.0f);
  EXPECT_EQ(made->GetTicksLeft(), 0);
  // Also disposes of the created action, which the helper's parent deletes.
  EXPECT_EQ(TicksUntilSleepFinishes(made, 1.0f / 30), 1);
}

}  // namespace
