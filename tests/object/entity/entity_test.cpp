/*
 * Checks how an entity attaches, finds and gives up its components, and how deletion is put off.
 * Attaching fills cached slots for well-known classes and a lookup sorted by type record, then
 * runs callbacks in a fixed order; removing undoes the bookkeeping. The test components append
 * tagged events to the shared list behind Events(), so order is compared as text and tests clear
 * the list after their setup. QueueDelete and DestroyComponent leave objects in memory until a
 * flush. A component taken off with RemoveComponent belongs to the caller again.
 */
#include "object/entity/entity.h"

#include <gtest/gtest.h>

#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/simulation/state_machine.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

using Strings = std::vector<std::string>;

class EntityTest : public ObjectModelTest {};

TEST_F(EntityTest, PhysicsCharacterFillsPhysicsAndTransformSlotsAndIsFoundUnderEveryAncestor) {
  Entity* e = NewEntity();
  auto* body = Make<TestPhysicsCharacter>("body");
  e->AddComponent(body);

  // One component fills both slots because its class has the physics class and the transform class
  // among its ancestors.
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Physics), body);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Transform), body);
  EXPECT_EQ(e->GetComponentOfType(TestPhysicsCharacter::GetStaticType()), body);
  EXPECT_EQ(e->GetComponentOfType(TestPhysics::GetStaticType()), body);
  EXPECT_EQ(e->GetComponentOfType(CoTransform::GetStaticType()), body);
  // The shared base isn't a key of the lookup, since every component would match it.
  EXPECT_EQ(e->GetComponentOfType(Component::GetStaticType()), nullptr);
  // The name is that of a class, here an ancestor's; the tag given to Make plays no part.
  EXPECT_EQ(e->GetComponentByName(N("CoPhysics")), body);
  EXPECT_EQ(e->GetComponentByName(N("NoSuchClass")), nullptr);
  EXPECT_EQ(e->GetComponent<TestPhysicsCharacter>(), body);  // read from the slot
  EXPECT_EQ(e->GetComponent<CoTransform>(), body);           // from the transform slot
  // One pair for each class below Component: TestPhysicsCharacter, TestPhysics and CoTransform.
  EXPECT_EQ(e->GetTypeLookup().Count(), 3u);

  // All three pairs and both slots have to go together, because the component is deleted below and
  // a leftover would lead to freed memory.
  e->RemoveComponent(body);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Physics), nullptr);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Transform), nullptr);
  EXPECT_EQ(e->GetComponentOfType(CoTransform::GetStaticType()), nullptr);
  EXPECT_EQ(e->GetTypeLookup().Count(), 0u);
  EXPECT_EQ(body->GetOwner(), nullptr);
  delete body;
}

TEST_F(EntityTest, EachWellKnownClassFillsOnlyItsOwnSlot) {
  struct Case {
    RTTIType* type;
    int slot;  // -1: none
  };
  const Case cases[] = {
      {TestTransform::GetStaticType(), kSLOT_Transform},
      {TestTeam::GetStaticType(), kSLOT_Team},
      {TestController::GetStaticType(), kSLOT_Controller},
      {TestSkeleton::GetStaticType(), kSLOT_Skeleton},
      {TestGameplay::GetStaticType(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->Name.Text());
    Entity* e = NewEntity();
    Component* component = e->AddComponentOfType(c.type);
    ASSERT_NE(component, nullptr);
    // Looks at every slot, so that a component filling a second one is noticed too. For
    // TestGameplay the expected slot is -1, which equals no index, so all of them must be null.
    for (int slot = 0; slot < kSLOT_Count; ++slot)
      EXPECT_EQ(e->GetCachedComponent(EntitySlot(slot)), slot == c.slot ? component : nullptr);
    // The slot is emptied at once, although the component itself is deleted only at a later flush.
    e->DestroyComponent(component);
    for (int slot = 0; slot < kSLOT_Count; ++slot)
      EXPECT_EQ(e->GetCachedComponent(EntitySlot(slot)), nullptr);
  }
}

// Registered only by the test below, after other components were attached,
// as a subsystem registered late in a long process would be.
class LateInventory : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "CoInventory";
  static constexpr EntitySlot kEntitySlot = kSLOT_Inventory;
  // The first call registers the class, so nothing may call this before the test below has checked
  // that the name is still unknown.
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<LateInventory>(&Component::GetStaticType, &ClassFactory<LateInventory>,
                                           &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
};

TEST_F(EntityTest, AWellKnownClassRegisteredAfterTheFirstAttachStillFillsItsSlot) {
  Entity* early = NewEntity();
  // An attach has to happen before the class is registered. If the entity code settled its
  // well-known classes at that moment for good, CoInventory would be missed and its slot would
  // stay empty.
  early->AddComponentOfType(TestTeam::GetStaticType());
  ASSERT_EQ(RTTIType::FindByName(N("CoInventory")), nullptr);

  Entity* e = NewEntity();
  Component* inventory = e->AddComponentOfType(LateInventory::GetStaticType());
  ASSERT_NE(inventory, nullptr);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Inventory), inventory);
  EXPECT_EQ(e->GetComponent<LateInventory>(), inventory);
}

TEST_F(EntityTest, RemovingAnEarlierComponentOfAKindLeavesTheLaterOneInTheSlot) {
  Entity* e = NewEntity();
  auto* first = Make<TestTeam>("first");
  auto* second = Make<TestTeam>("second");
  e->AddComponent(first);
  e->AddComponent(second);
  // With two components of a kind, the slot holds the one attached last.
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Team), second);

  // Removal empties a slot only if it holds the component being removed, and first lost the slot
  // when second arrived.
  e->DestroyComponent(first);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Team), second);
  e->DestroyComponent(second);
  EXPECT_EQ(e->GetCachedComponent(kSLOT_Team), nullptr);
}

TEST_F(EntityTest, TypeLookupIsSortedByRecordAddressWithTheNewestFirstAmongEqualKeys) {
  Entity* e = NewEntity();
  auto* a = Make<TestTeam>("a");
  auto* body = Make<TestPhysicsCharacter>("body");
  auto* b = Make<TestTeam>("b");
  e->AddComponent(a);
  e->AddComponent(body);
  e->AddComponent(b);

  const Array<ComponentTypePair>& lookup = e->GetTypeLookup();
  // One pair each for a and b, and three for body, which is listed under its own class and two
  // ancestors.
  ASSERT_EQ(lookup.Count(), 5u);
  // The addresses are compared as integers because the language leaves the order of pointers to
  // unrelated objects unspecified.
  for (u32 i = 1; i < lookup.Count(); ++i)
    EXPECT_LE(reinterpret_cast<uintptr_t>(lookup[i - 1].type), reinterpret_cast<uintptr_t>(lookup[i].type));
  // Stays -1 until the first match, so it ends as the lowest index among the equal keys.
  s32 firstTeam = -1;
  for (u32 i = 0; i < lookup.Count(); ++i)
    if (lookup[i].type == TestTeam::GetStaticType() && firstTeam < 0) firstTeam = s32(i);
  ASSERT_GE(firstTeam, 0);
  EXPECT_EQ(lookup[u32(firstTeam)].component, b);
  EXPECT_EQ(lookup[u32(firstTeam) + 1].component, a);
  // A lookup by type may land on either of two equal keys, so callers can't rely on getting the
  // newest.
  Component* found = e->GetComponentOfType(TestTeam::GetStaticType());
  EXPECT_TRUE(found == a || found == b);
}

TEST_F(EntityTest, AddingRunsAttachedThenPeerAddedBothWaysThenPostConstructionOfEveryComponent) {
  Entity* e = NewEntity();
  e->AddComponent(Make<TestGameplay>("A"));
  Events().clear();
  e->AddComponent(Make<TestTeam>("B"));
  // B hears that it is attached, then each side hears of the other, the older component first.
  // Post-construction then runs over the whole list, so A gets the call although it was attached
  // before: a component has to cope with more than one.
  EXPECT_EQ(Events(), (Strings{"B.attached", "A.peerAdded:B", "B.peerAdded:A", "A.post", "B.post"}));
}

TEST_F(EntityTest, UnderConstructionNoPostConstructionRunsUntilConstructionEnds) {
  Entity* e = NewEntity();
  // True opens construction and false closes it. While it is open, the attach and peer callbacks
  // still run and just post-construction waits.
  e->EndConstruction(true);
  e->AddComponent(Make<TestGameplay>("A"));
  e->AddComponent(Make<TestTeam>("B"));
  for (const std::string& event : Events()) EXPECT_EQ(event.find(".post"), std::string::npos) << event;

  Events().clear();
  e->EndConstruction(false);
  EXPECT_EQ(Events(), (Strings{"A.post", "B.post"}));
  Events().clear();
  // Nothing is open any more, so the second close must not run post-construction again.
  e->EndConstruction(false);
  EXPECT_TRUE(Events().empty());
}

TEST_F(EntityTest, RemovingFromTheMiddleRunsPeerRemovedBothWaysAndMovesTheLastIntoTheGap) {
  Entity* e = NewEntity();
  auto* a = Make<TestGameplay>("A");
  auto* b = Make<TestTeam>("B");
  auto* c = Make<TestSkeleton>("C");
  e->AddComponent(a);
  e->AddComponent(b);
  e->AddComponent(c);
  Events().clear();

  e->RemoveComponent(b);
  // The remaining components are visited in list order. Each hears of B first, then B hears of it,
  // and B's own detached call comes last.
  EXPECT_EQ(Events(), (Strings{"A.peerRemoved:B", "B.peerRemoved:A", "C.peerRemoved:B",
                               "B.peerRemoved:C", "B.detached"}));
  ASSERT_EQ(e->GetComponentCount(), 2u);
  // C moved from index 2 to index 1. Filling the gap from the end doesn't keep the order, so an
  // index isn't valid across a removal.
  EXPECT_EQ(e->GetComponentAt(0), a);
  EXPECT_EQ(e->GetComponentAt(1), c);
  delete b;
}

TEST_F(EntityTest, ComponentsEnterTheWorldUnlessTheEntitySleepsAndLeaveWithTheWorld) {
  Entity* e = NewEntity();
  auto* awake = Make<TestGameplay>("awake");
  e->AddComponent(awake);
  // Find gives an index, here 0 for the first entry, and a negative number when the component
  // isn't listed.
  EXPECT_EQ(world->GetOtherComponents().Find(awake), 0);

  // Suspended before the attach, the entity doesn't register the new component with the world.
  // That happens when the entity next enters it.
  e->SetSimulationSuspended(true);
  auto* asleep = Make<TestGameplay>("asleep");
  e->AddComponent(asleep);
  EXPECT_LT(world->GetOtherComponents().Find(asleep), 0);

  e->SetWorld(nullptr);
  EXPECT_EQ(world->GetOtherComponents().Count(), 0u);
  EXPECT_EQ(e->GetEntryStep(), 0u);
  e->SetWorld(world);  // entering registers every component, asleep or not
  EXPECT_EQ(world->GetOtherComponents().Count(), 2u);
}

TEST_F(EntityTest, CanAddComponentOfTypeRefusesASecondComponentUnderTheSameTopClass) {
  Entity* e = NewEntity();
  e->AddComponent(Make<TestTransform>("T"));
  // Physics and transform components share the top class CoTransform, so having one rules out the
  // other. A team component sits under a class of its own.
  EXPECT_FALSE(e->CanAddComponentOfType(TestPhysics::GetStaticType()));
  EXPECT_FALSE(e->CanAddComponentOfType(TestTransform::GetStaticType()));
  EXPECT_TRUE(e->CanAddComponentOfType(TestTeam::GetStaticType()));
  // This asks just whether the top class is already taken, so even a class that is no component
  // passes. AddComponentOfType is what turns such a class down.
  EXPECT_TRUE(e->CanAddComponentOfType(Entity::GetStaticType()));
}

TEST_F(EntityTest, ComponentsAreCreatedOnlyForComponentClassesWithFactories) {
  Entity* e = NewEntity();
  // Two different reasons to refuse: Entity can be created but is no component, and Component has
  // no factory.
  EXPECT_EQ(e->AddComponentOfType(Entity::GetStaticType()), nullptr);
  EXPECT_EQ(e->AddComponentOfType(Component::GetStaticType()), nullptr);
  EXPECT_EQ(e->GetComponentCount(), 0u);

  // Creating by name gives a component without an owner, which the caller has to delete or attach.
  Component* team = CreateComponentByName(N("CoTeam"));
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->GetType(), TestTeam::GetStaticType());
  EXPECT_EQ(team->GetOwner(), nullptr);
  delete team;
  EXPECT_EQ(CreateComponentByName(N("Entity")), nullptr);
  EXPECT_EQ(CreateComponentByName(N("Component")), nullptr);
  EXPECT_EQ(CreateComponentByName(N("NoSuchClass")), nullptr);
}

TEST_F(EntityTest, AComponentAttachedElsewhereOrQueuedForDestructionIsNotAttached) {
  Entity* a = NewEntity();
  Entity* b = NewEntity();
  auto* c = Make<TestGameplay>("c");
  a->AddComponent(c);
  // The attach is ignored and the first owner keeps the component; moving it would take a
  // RemoveComponent first.
  b->AddComponent(c);
  EXPECT_EQ(c->GetOwner(), a);
  EXPECT_EQ(b->GetComponentCount(), 0u);

  // Destroying detaches c at once, so it has no owner here. Its queued state alone keeps b from
  // taking an object that the next flush will delete.
  a->DestroyComponent(c);
  b->AddComponent(c);
  EXPECT_EQ(b->GetComponentCount(), 0u);
  EXPECT_EQ(c->GetOwner(), nullptr);
}

struct ExitingState : KW::State {
  static constexpr const char* kTypeName = "EntityTestExitingState";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ExitingState>(&KW::State::GetStaticType, &ClassFactory<ExitingState>,
                                          &RTTIObject::GetAttributes, kMEMTAG_Entity);
  }
  // Writes to the same list as the components, so that the exit can be ordered against the detach.
  void Exit() override { Events().push_back("state.exit"); }
};

TEST_F(EntityTest, DestroyComponentStopsItsStateMachineAndDeletesItOnlyAtTheFlush) {
  Entity* e = NewEntity();
  int deletions = 0;
  auto* c = Make<TestGameplay>("c");
  // The component reports its destruction through this pointer, so the flush has to come before
  // the local variable goes out of scope.
  c->deletions = &deletions;
  c->AddState(static_cast<KW::State*>(ExitingState::GetStaticType()->CreateObject()));
  c->GetStateMachine()->SetState(N("EntityTestExitingState"));
  e->AddComponent(c);
  Events().clear();

  e->DestroyComponent(c);
  e->DestroyComponent(c);  // not attached any more: nothing
  // The current state is left before the component is told that it is detached. The second
  // DestroyComponent adds no event.
  EXPECT_EQ(Events(), (Strings{"state.exit", "c.detached"}));
  EXPECT_EQ(c->GetStateMachine()->GetCurrentState(), nullptr);
  EXPECT_TRUE(c->IsDestroyQueued());
  EXPECT_EQ(deletions, 0);
  world->FlushDeletions();
  EXPECT_EQ(deletions, 1);
}

TEST_F(EntityTest, RemoveAllComponentsExceptKeepsOneAtTheFrontAndQueuesTheRest) {
  Entity* e = NewEntity();
  int deletions = 0;
  RecordingComponent* made[4] = {Make<TestGameplay>("0"), Make<TestTeam>("1"), Make<TestSkeleton>("2"),
                                 Make<TestController>("3")};
  for (RecordingComponent* c : made) {
    c->deletions = &deletions;
    e->AddComponent(c);
  }
  // The kept component starts at index 2 and must end at index 0, while the other three are queued
  // rather than deleted.
  e->RemoveAllComponentsExcept(made[2]);
  ASSERT_EQ(e->GetComponentCount(), 1u);
  EXPECT_EQ(e->GetComponentAt(0), made[2]);
  EXPECT_EQ(GetDeferredDestroyCount(), 3u);
  // The queue of destroyed components can be emptied without a world. The world's FlushDeletions
  // empties it too, as other tests here rely on.
  FlushDestroyedComponents();
  EXPECT_EQ(deletions, 3);
  // The kept one is deleted with the world after this frame has gone.
  made[2]->deletions = nullptr;
}

TEST_F(EntityTest, QueueDeleteQueuesOnceAndTheEntityLivesUntilTheWorldFlushes) {
  Entity* e = NewEntity();
  int deletions = 0;
  auto* c = Make<TestGameplay>("c");
  c->deletions = &deletions;
  e->AddComponent(c);
  EntityRef ref = EntityRef::FromEntity(e);

  e->QueueDelete();
  // Must not queue the entity again, or the flush would delete it twice.
  e->QueueDelete();
  EXPECT_EQ(world->GetPendingDeletions().Count(), 1u);
  // A queued entity still resolves through its references and keeps its components until the
  // flush.
  EXPECT_EQ(ref.Get(), e);
  EXPECT_EQ(e->GetComponentAt(0), c);

  world->FlushDeletions();
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(deletions, 1);
  // The component was deleted together with its entity in one flush, so nothing is left waiting in
  // the component queue.
  EXPECT_EQ(GetDeferredDestroyCount(), 0u);
}

// A component that, while a message is delivered, queues its entity for
// deletion and destroys a peer: both stay usable until the world flushes.
class SelfDestructing : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "EntityTestSelfDestructing";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<SelfDestructing>(&Component::GetStaticType, &ClassFactory<SelfDestructing>,
                                             &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  // Set by the test before the message is sent; must be attached to the same entity.
  Component* victim = nullptr;
  // The owner is used again after it has queued itself, which works because queueing doesn't
  // delete it. DestroyComponent then shortens the component list while the message is still being
  // delivered.
  void HandleMessage(Message* message) override {
    RecordingComponent::HandleMessage(message);
    GetOwner()->QueueDelete();
    GetOwner()->DestroyComponent(victim);
  }
};

TEST_F(EntityTest, NothingIsDeletedWhileComponentsAreWorkingOnlyAtTheNextFlush) {
  Entity* e = NewEntity();
  int deletions = 0;
  auto* victim = Make<TestTeam>("victim");
  victim->deletions = &deletions;
  auto* actor = static_cast<SelfDestructing*>(SelfDestructing::GetStaticType()->CreateObject());
  actor->tag = "actor";
  actor->deletions = &deletions;
  actor->victim = victim;
  e->AddComponent(actor);
  e->AddComponent(victim);
  Events().clear();

  Message* message = static_cast<Message*>(DummyMessage::GetStaticType()->CreateObject());
  SendMessage(&message, e);
  // The victim is already off the entity, but neither object has been deleted, so code still
  // running in them keeps valid memory.
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(victim->GetOwner(), nullptr);
  EXPECT_EQ(e->GetComponentCount(), 1u);

  world->FlushDeletions();
  // One is the victim from the component queue, the other the actor, which goes with its entity.
  EXPECT_EQ(deletions, 2);
}

TEST_F(EntityTest, CreateWithoutADomainGivesNull) {
  // A domain is required: a valid prototype and world don't make up for a null one.
  EXPECT_EQ(Entity::Create(N("Candy"), world, nullptr), nullptr);
  Entity* e = Entity::Create(N("Candy"), world, GetKnownDomain(kKD_Terrain));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetDomain(), GetKnownDomain(kKD_Terrain));
  EXPECT_EQ(e->GetWorld(), world);
  EXPECT_EQ(e->GetPrototypeName(), N("Candy"));
  EXPECT_EQ(e->GetType(), Entity::GetStaticType());
}

TEST_F(EntityTest, ListenersAreAddedOnceAndRemovedByMovingTheLastIntoTheGap) {
  Entity* e = NewEntity();
  RTTIObject a, b, c;
  e->AddListener(&a);
  e->AddListener(&b);
  e->AddListener(&a);
  e->AddListener(&c);
  // The second AddListener for a is ignored, so there are three listeners and not four.
  ASSERT_EQ(e->GetListeners().Count(), 3u);
  e->RemoveListener(&a);
  ASSERT_EQ(e->GetListeners().Count(), 2u);
  // c moved from index 2 into the place of a, so listeners don't keep the order in which they were
  // added.
  EXPECT_EQ(e->GetListeners()[0], &c);
  EXPECT_EQ(e->GetListeners()[1], &b);
}

TEST(EntityConstruction, StartsUnnamedReleasedPersistentWithTheClassNameAsPrototype) {
  Entity* e = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetPrototypeName(), N("Entity"));
  EXPECT_TRUE(e->GetName().IsEmpty());
  EXPECT_TRUE(e->IsUnnamed());
  EXPECT_TRUE(e->IsReleased());
  EXPECT_TRUE(e->IsPersistent());
  EXPECT_FALSE(e->IsDeleteQueued());
  EXPECT_EQ(e->GetPlacementId(), -1);
  // The handle row is taken during construction, before the entity enters a world.
  EXPECT_GE(e->GetHandle(), 0);
  EXPECT_EQ(g_memTagStats[kMEMTAG_Entity].count.load() > 0, true);
  e->QueueDelete();  // in no world: only marked
  EXPECT_TRUE(e->IsDeleteQueued());
  // No world will flush this entity, so the test deletes it itself.
  delete e;
}

}  // namespace
}  // namespace objtest
