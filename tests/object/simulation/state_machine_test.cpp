/*
 * Checks how a component's state machine switches, updates and selects among its states. The
 * fixture gives one component three states, and most tests drive them by name, by type or by
 * priority, then call Update on the machine. States and test actions append to one shared log, so
 * a test proves the order of calls by comparing the whole log with an expected list. Behaviour
 * such as priority or refusal to exit is set through public fields on the state objects.
 */
#include "object/simulation/state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/entity/component.h"
#include "object/simulation/sleep_action.h"
#include "tests/object/object_test_support.h"

namespace {

// Shared by all states and actions here. SetUp empties it, and several tests empty it again after
// the first SetState so that the enter entry does not appear in their expected list.
std::vector<std::string> g_stateLog;

// An action that logs its updates and answers `result`.
class LoggedAction : public Action {
public:
  // Inside the initialiser list the name tag means the parameter, so the move takes from the
  // argument and not from the member.
  explicit LoggedAction(std::string tag, s32 result) : tag(std::move(tag)), result(result) {}
  s32 Update(f32) override {
    g_stateLog.push_back(tag + ".update");
    return result;
  }
  // Gives the same answer as Update but logs nothing, so the log holds one entry for each Update
  // call only.
  s32 OnChildrenDone(f32) override { return result; }
  std::string tag;
  s32 result;
};

// The states' behaviour is set per object; the classes differ only in
// their names, which is how a machine tells states apart.
class TestState : public KW::State {
public:
  void Enter() override { g_stateLog.push_back(Tag() + ".enter"); }
  void Exit() override {
    // Exit comes before the queue is cleared.
    g_stateLog.push_back(Tag() + (GetMachine()->GetRootAction().IsQueueEmpty() ? ".exit" : ".exit(queue)"));
  }
  void Update(f32) override {
    g_stateLog.push_back(Tag() + ".update");
    // The pointer is reset after queueing, so a second Update does not queue the same object
    // again.
    if (queueOnUpdate != nullptr) {
      QueueAction(queueOnUpdate);
      queueOnUpdate = nullptr;
    }
  }
  void PostUpdate(f32) override { g_stateLog.push_back(Tag() + ".post"); }
  // Counting the calls lets a test see that a selection took place even when it leaves the same
  // state current.
  f32 GetPriority() override {
    ++priorityAsked;
    return priority;
  }
  bool CanExit() override { return canExit; }

  // Reads the name from the runtime type record, so log entries carry the name of the class whose
  // constructor set Type last.
  std::string Tag() const { return GetType()->Name.Text(); }

  f32 priority = 0.0f;
  bool canExit = true;
  int priorityAsked = 0;
  Action* queueOnUpdate = nullptr;
};

// Defines a state class with its own type record below Base. Its constructor runs after Base's and
// overwrites Type, so the object reports the most derived class.
#define KW_TEST_STATE(Class, Base, Name)                                                            \
  class Class : public Base {                                                                       \
  public:                                                                                           \
    static constexpr const char* kTypeName = Name;                                                  \
    static RTTIType* GetStaticType() {                                                              \
      return StaticTypeRecord<Class>(&Base::GetStaticType, &ClassFactory<Class>,                    \
                                     &RTTIObject::GetAttributes, kMEMTAG_Entity);                   \
    }                                                                                               \
    Class() { Type = GetStaticType(); }                                                             \
  };

// Common reflected parent of the three concrete states, used to search by base class. TestState
// has no record of its own, so the parent given here is KW::State.
class StateBase : public TestState {
public:
  static constexpr const char* kTypeName = "SmTestBase";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<StateBase>(&KW::State::GetStaticType, &ClassFactory<StateBase>,
                                       &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }
  StateBase() { Type = GetStaticType(); }
};
KW_TEST_STATE(StateA, StateBase, "SmTestA")
KW_TEST_STATE(StateB, StateBase, "SmTestB")
KW_TEST_STATE(StateC, StateBase, "SmTestC")

class SmComponent : public Component {
public:
  static constexpr const char* kTypeName = "SmTestComponent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<SmComponent>(&Component::GetStaticType, &ClassFactory<SmComponent>,
                                         &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  SmComponent() { Type = GetStaticType(); }
};

using objtest::N;

class StateMachineTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_stateLog.clear();
    component = new SmComponent();
    a = new StateA();
    b = new StateB();
    c = new StateC();
    // The order of adding matters: a, b, c is the order that decides priority ties and which state
    // a search by base class returns.
    component->AddState(a);
    component->AddState(b);
    component->AddState(c);
    machine = component->GetStateMachine();
  }
  // Deletes the component alone; the tests do not delete the states given to AddState themselves.
  void TearDown() override { delete component; }

  SmComponent* component = nullptr;
  StateMachine* machine = nullptr;
  StateA* a = nullptr;
  StateB* b = nullptr;
  StateC* c = nullptr;
};

TEST_F(StateMachineTest, StatesBelongToTheComponentsMachine) {
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(a->GetMachine(), machine);
  EXPECT_EQ(a->GetOwner(), component);
  EXPECT_EQ(machine->GetRootAction().GetOwner(), component);
  EXPECT_EQ(machine->GetCurrentState(), nullptr);
}

TEST_F(StateMachineTest, SwitchingExitsTheOldStateBeforeClearingItsQueueThenEntersTheNewOne) {
  machine->SetState(N("SmTestA"));
  // Nothing updates this action. It only has to sit in the queue so that the exit of SmTestA logs
  // the queue suffix.
  a->QueueAction(new SleepAction(-1.0f));
  machine->SetState(N("SmTestB"));
  EXPECT_EQ(g_stateLog, (std::vector<std::string>{"SmTestA.enter", "SmTestA.exit(queue)", "SmTestB.enter"}));
  EXPECT_EQ(machine->GetCurrentState(), b);
  // States look at the machine's one root queue, so an action left over from SmTestA would show up
  // here as active for b.
  EXPECT_FALSE(b->HasActiveAction());
}

TEST_F(StateMachineTest, SettingTheCurrentStateAgainKeepsItsQueue) {
  machine->SetState(N("SmTestA"));
  auto* action = new SleepAction(-1.0f);
  a->QueueAction(action);
  // With the enter entry gone, any exit or enter caused by the second SetState would make the log
  // non-empty.
  g_stateLog.clear();
  machine->SetState(N("SmTestA"));
  EXPECT_TRUE(g_stateLog.empty());
  EXPECT_EQ(machine->GetRootAction().GetFirstChild(), action);
  EXPECT_EQ(action->GetStatus(), Action::kSTATUS_NotStarted);
}

TEST_F(StateMachineTest, AnUnknownNameLeavesTheMachineWithoutACurrentState) {
  // The failed lookup still exits SmTestA, and the update that follows must cope with having no
  // current state and return 0.
  machine->SetState(N("SmTestA"));
  machine->SetState(N("SmTestNoSuchState"));
  EXPECT_EQ(machine->GetCurrentState(), nullptr);
  EXPECT_EQ(g_stateLog.back(), "SmTestA.exit");
  EXPECT_EQ(machine->Update(0.1f), 0);
}

TEST_F(StateMachineTest, SwitchingByTypeFindsAStateByItsBaseClass) {
  // FindState wants the exact name, while FindStateOfKind also accepts derived classes. All three
  // states derive from SmTestBase, and a is returned as the first one added.
  EXPECT_EQ(machine->FindState(N("SmTestBase")), nullptr);
  EXPECT_EQ(machine->FindStateOfKind(N("SmTestBase")), a);
  EXPECT_EQ(machine->FindStateOfKind(N("SmTestC")), c);
  machine->SetStateByType(N("SmTestBase"));
  EXPECT_EQ(machine->GetCurrentState(), a);
}

TEST_F(StateMachineTest, ALockedMachineIgnoresSwitchesButStillUpdatesItsStateAndActions) {
  machine->SetState(N("SmTestA"));
  machine->SetLocked(true);
  machine->SetState(N("SmTestB"));
  // With 5 against 0 for the others, b would win the selection if the lock did not block it.
  b->priority = 5.0f;
  machine->SelectByPriority();
  EXPECT_EQ(machine->GetCurrentState(), a);

  a->QueueAction(new LoggedAction("act", Action::kSTATUS_Running));
  g_stateLog.clear();
  // The running action's result comes back as the result of the machine's Update, and no post
  // entry is logged while it runs.
  EXPECT_EQ(machine->Update(0.1f), Action::kSTATUS_Running);
  EXPECT_EQ(g_stateLog, (std::vector<std::string>{"SmTestA.update", "act.update"}));
}

TEST_F(StateMachineTest, PrioritySelectionPicksTheHighestAndTheEarlierStateOnTies) {
  struct Case {
    f32 priorities[3];
    int expected;  // index of the state made current, -1 none
  };
  // Priorities are for a, b, c in that order. In the third row b reaches 4 first and c, being only
  // equal, does not replace it, so index 1 is expected.
  const Case cases[] = {
      {{1.0f, 3.0f, 2.0f}, 1},
      {{2.0f, 2.0f, 2.0f}, 0},
      {{0.0f, 4.0f, 4.0f}, 1},
      {{-1.0f, -1.0f, -2.0f}, -1},  // -1 or less is never chosen
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.priorities[0] << " " << k.priorities[1] << " " << k.priorities[2]);
    // Drops the state chosen by the previous row, so that the last row can expect no current
    // state.
    machine->Stop();
    TestState* states[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) states[i]->priority = k.priorities[i];
    machine->SelectByPriority();
    EXPECT_EQ(machine->GetCurrentState(), k.expected < 0 ? nullptr : states[k.expected]);
    if (k.expected >= 0) {
      EXPECT_EQ(machine->GetCurrentPriority(), k.priorities[k.expected]);
    }
  }
}

TEST_F(StateMachineTest, AStateThatCannotExitKeepsTheMachineUntilItAllowsTheRetriedSelection) {
  machine->SetState(N("SmTestA"));
  a->canExit = false;
  b->priority = 1.0f;
  // b wins with 1 against 0, but a refuses to exit, so the machine keeps a and remembers that a
  // selection is due.
  machine->SelectByPriority();
  EXPECT_EQ(machine->GetCurrentState(), a);
  EXPECT_TRUE(machine->IsReselectPending());

  machine->Update(0.1f);  // still refused: nothing asked, still pending
  EXPECT_EQ(machine->GetCurrentState(), a);
  EXPECT_TRUE(machine->IsReselectPending());

  a->canExit = true;
  machine->Update(0.1f);
  EXPECT_EQ(machine->GetCurrentState(), b);
  EXPECT_FALSE(machine->IsReselectPending());
}

// Four updates of 0.125 make one interval of 0.5. The first update selects at once, then updates 5
// and 9 do. These step sizes are exact in binary, so no rounding shifts the count.
TEST_F(StateMachineTest, TimedReselectionRunsEveryIntervalOfUpdates) {
  machine->SetTimedReselect(0.5f);
  std::vector<int> selections;
  for (int update = 1; update <= 12; ++update) {
    int before = a->priorityAsked;
    machine->Update(0.125f);
    if (a->priorityAsked != before) selections.push_back(update);
  }
  EXPECT_EQ(selections, (std::vector<int>{1, 5, 9}));
  // A switch by name ends it.
  machine->SetState(N("SmTestB"));
  EXPECT_FALSE(machine->IsTimedReselect());
  int before = a->priorityAsked;
  // Eight updates cover two full intervals, enough to show a timer that was still running.
  for (int update = 0; update < 8; ++update) machine->Update(0.125f);
  EXPECT_EQ(a->priorityAsked, before);
}

// The state's Update runs before the queue is processed, so an action it queues is updated in that
// same call.
TEST_F(StateMachineTest, AnActionQueuedInUpdateRunsInTheSameStep) {
  machine->SetState(N("SmTestA"));
  a->queueOnUpdate = new LoggedAction("act", Action::kSTATUS_Running);
  g_stateLog.clear();
  machine->Update(0.1f);
  EXPECT_EQ(g_stateLog, (std::vector<std::string>{"SmTestA.update", "act.update"}));
}

TEST_F(StateMachineTest, AnActionThatCompletesIsNotTickedAgainAfterPostUpdate) {
  machine->SetState(N("SmTestA"));
  a->QueueAction(new LoggedAction("act", Action::kSTATUS_Succeeded));
  g_stateLog.clear();
  machine->Update(0.1f);
  // The action appears once: after it succeeds the state gets PostUpdate, and the action is not
  // updated again in this step.
  EXPECT_EQ(g_stateLog, (std::vector<std::string>{"SmTestA.update", "act.update", "SmTestA.post"}));
  EXPECT_TRUE(machine->GetRootAction().IsQueueEmpty());
}

TEST_F(StateMachineTest, RunningActionAndActiveActionSeeTheRootQueue) {
  machine->SetState(N("SmTestA"));
  auto* first = new LoggedAction("first", Action::kSTATUS_Running);
  a->QueueAction(first);
  // An action counts as active once queued, but as running only after an Update has started it.
  EXPECT_TRUE(a->HasActiveAction());
  EXPECT_EQ(a->GetRunningAction(), nullptr);  // not started yet
  machine->Update(0.1f);
  EXPECT_EQ(a->GetRunningAction(), first);
  machine->GetRootAction().ClearQueue();
  EXPECT_FALSE(a->HasActiveAction());
}

TEST(StateMachine, CreateStateByNameMakesOnlyStates) {
  // Builds the type record first, because this test has no fixture to create a StateA and the
  // lookup by name needs a registered record.
  StateA::GetStaticType();
  KW::State* state = CreateStateByName(N("SmTestA"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->GetType(), StateA::GetStaticType());
  delete state;
  // With the record registered, the null result below shows that a known type that is not a state
  // is refused, not merely an unknown name.
  SmComponent::GetStaticType();
  EXPECT_EQ(CreateStateByName(N("SmTestComponent")), nullptr);
  EXPECT_EQ(CreateStateByName(N("SmTestNoSuchState")), nullptr);
}

}  // namespace
