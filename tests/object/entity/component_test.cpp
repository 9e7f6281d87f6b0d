/*
 * Exercises three behaviours of components: deferred destruction, ownership of states, and the
 * choice of random generator. QueueDestroy only puts a component in a queue, and
 * FlushDestroyedComponents later deletes it, so the tests compare the queue count with a deletion
 * counter before and after the flush. The state test follows states from AddState and SetStates
 * into the component's machine, and the last test moves an entity out of its world and back.
 */
#include "object/entity/component.h"

#include <gtest/gtest.h>

#include "core/random/random.h"
#include "object/simulation/state_machine.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

// Queues another component for destruction from its destructor.
class Chaining : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "ComponentTestChaining";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<Chaining>(&Component::GetStaticType, &ClassFactory<Chaining>,
                                      &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  Component* next = nullptr;
  // When a flush deletes this component, the body runs in the middle of that flush, so next joins
  // the queue while it is being emptied.
  ~Chaining() override {
    if (next != nullptr) next->QueueDestroy();
  }
};

TEST(Component, QueuedTwiceIsDeletedOnce) {
  int deletions = 0;
  auto* c = Make<TestGameplay>();
  c->deletions = &deletions;
  c->QueueDestroy();
  c->QueueDestroy();
  EXPECT_EQ(GetDeferredDestroyCount(), 1u);
  FlushDestroyedComponents();
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(GetDeferredDestroyCount(), 0u);
}

TEST(Component, OneQueuedWhileAnotherIsDeletedGoesInALaterRoundOfTheSameFlush) {
  int deletions = 0;
  auto* first = static_cast<Chaining*>(Chaining::GetStaticType()->CreateObject());
  auto* second = Make<TestGameplay>();
  first->deletions = &deletions;
  second->deletions = &deletions;
  first->next = second;
  first->QueueDestroy();
  FlushDestroyedComponents();
  // Only first was queued by the test. Its destructor queued second, and the count of 2 with an
  // empty queue shows that one flush call keeps going until nothing is left.
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(GetDeferredDestroyCount(), 0u);
}

struct CountingState : KW::State {
  static constexpr const char* kTypeName = "ComponentTestCountingState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<CountingState>(&KW::State::GetStaticType, &ClassFactory<CountingState>,
                                           &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }
  // Static counters outlive the states they count, and they keep their values between tests, so a
  // test has to zero them first.
  static inline int exits = 0;
  static inline int deletions = 0;
  void Exit() override { ++exits; }
  ~CountingState() override { ++deletions; }
};

KW::State* NewCountingState() {
  return static_cast<KW::State*>(CountingState::GetStaticType()->CreateObject());
}

TEST(Component, SetStatesReplacesTheStatesAndAnEmptyListLeavesAnEmptyMachine) {
  CountingState::exits = CountingState::deletions = 0;
  auto* c = Make<TestGameplay>();
  EXPECT_EQ(c->GetStates().Count(), 0u);
  c->AddState(NewCountingState());
  StateMachine* machine = c->GetStateMachine();
  ASSERT_NE(machine, nullptr);
  machine->SetState(N("ComponentTestCountingState"));

  Array<KW::State*> replacement;
  replacement.PushBack(NewCountingState());
  replacement.PushBack(NewCountingState());
  c->SetStates(replacement);
  // Only the state made current above is exited and deleted; the two replacements have never been
  // entered.
  EXPECT_EQ(CountingState::exits, 1);
  EXPECT_EQ(CountingState::deletions, 1);
  EXPECT_EQ(c->GetStateMachine(), machine);
  EXPECT_EQ(machine->GetCurrentState(), nullptr);
  Array<KW::State*> states = c->GetStates();
  ASSERT_EQ(states.Count(), 2u);
  EXPECT_EQ(states[0], replacement[0]);
  EXPECT_EQ(states[0]->GetOwner(), c);
  EXPECT_EQ(states[1]->GetMachine(), machine);

  c->SetStates(Array<KW::State*>());
  // One deletion from the first replacement plus the two states dropped here makes 3.
  EXPECT_EQ(CountingState::deletions, 3);
  EXPECT_NE(c->GetStateMachine(), nullptr);
  EXPECT_EQ(c->GetStates().Count(), 0u);
  EXPECT_EQ(c->GetStateMachine()->GetCurrentState(), nullptr);
  delete c;
}

class ComponentInWorld : public ObjectModelTest {};

TEST_F(ComponentInWorld, DrawsFromItsWorldsGeneratorOrTheProcessWideOneWithoutAWorld) {
  Entity* a = NewEntity();
  Entity* b = NewEntity();
  auto* ca = Make<TestGameplay>();
  auto* cb = Make<TestTeam>();
  a->AddComponent(ca);
  b->AddComponent(cb);
  EXPECT_EQ(&ca->GetRandom(), &world->GetRandom());
  EXPECT_EQ(&cb->GetRandom(), &world->GetRandom());

  Random expected;
  u32 first = expected.Next();
  u32 second = expected.Next();
  // A default-constructed Random yields the same sequence as the world's unused generator. Draws
  // by the two components are consecutive values of that one sequence, not two equal first values.
  EXPECT_EQ(ca->GetRandom().Next(), first);
  EXPECT_EQ(cb->GetRandom().Next(), second);

  a->SetWorld(nullptr);
  EXPECT_EQ(&ca->GetRandom(), &GlobalRandom(1));
  auto* loose = Make<TestGameplay>();
  EXPECT_EQ(&loose->GetRandom(), &GlobalRandom(1));
  delete loose;
  a->SetWorld(world);
}

}  // namespace
}  // namespace objtest
