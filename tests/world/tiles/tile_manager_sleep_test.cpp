/*
 * Exercises how a tile manager puts physics bodies to sleep and wakes them as the world origin
 * shifts under a fixed physics box. The fixture wires a tile manager to a game world's physics as
 * its client, and a message hook logs the sleep and wake messages that the tests then count. Tests
 * place static bodies, push them out of the box by a shift, a teleport or a direct call, and check
 * the tracking record, the owner's suspension, the tick list and the broadphase together. Body
 * transforms are in local coordinates, which differ from world positions once the origin has
 * moved.
 */
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_dummy_physics.h"
#include "physics/co_physics.h"
#include "physics/entity_partition.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "world/tiles/tile_manager.h"

namespace {

// Every SimulationStatusMessage sent, as (entity, status).
std::vector<std::pair<const RTTIObject*, s32>> g_sleepTestStatus;

// Other message types are ignored, so the list size counts sleep and wake notices alone.
void SleepTestRecordStatus(Message* message, RTTIObject* target) {
  if (IsA(message->GetType(), SimulationStatusMessage::GetStaticType()))
    g_sleepTestStatus.emplace_back(target, static_cast<SimulationStatusMessage*>(message)->m_asleep);
}

// The entity must carry a CoPhysics, since callers dereference the result unchecked.
CoPhysics* SleepTestPhysicsOf(Entity* entity) {
  return static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
}

// The game world of a headless simulation with a physics box 120 wide, a
// tile manager of 100-unit tiles following the viewer, and entities whose
// CoPhysics bodies a shift of one tile pushes out of the box.
class TileSleepTest : public ::testing::Test {
protected:
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    InstallPhysicsHooks();
    manager.Init();
    const f32 boundsMin[3] = {-60, -60, -60};
    const f32 boundsMax[3] = {60, 60, 60};
    // Bounds go in before CreateWorlds. A body at x = 45 fits within 60, and one tile of 100 moves
    // it to 145, well outside.
    manager.SetPhysicsBounds(boundsMin, boundsMax);
    manager.CreateWorlds();
    SimulationManager::SetGlobal(&manager);
    game = manager.GetWorld(WORLD_Game);
    physics = game->GetPhysicsWorld();
    tiles = std::make_unique<TileManager>(1, vec3(100, 50, 100), nullptr, 1, 1);
    tiles->SetPhysicsWorld(physics);
    physics->SetTileClient(tiles.get());
    domain = std::make_unique<Domain>(Name::Intern("TileSleepTest", kNAME_Static));
    // The list is a global that outlives each fixture, so it is emptied, and the hook goes in last
    // to keep setup traffic out of the counts.
    g_sleepTestStatus.clear();
    SetMessageHook(&SleepTestRecordStatus);
  }
  void TearDown() override {
    SetMessageHook(nullptr);
    // Physics holds a raw pointer to the tile manager, so it is detached before the manager is
    // destroyed.
    physics->SetTileClient(nullptr);
    tiles.reset();
    domain.reset();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    RemovePhysicsHooks();
    SimWorld::SetGameWorldWorkerCount(2);
  }

  // Mass 0 makes the body static in Bullet, so a step never moves it. There is no motion state,
  // hence the transform is set directly. The fixture keeps ownership and hands out a raw pointer,
  // which stays valid when the vector grows.
  btRigidBody* NewBody(const vec3& at) {
    auto body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape));
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(at.x, at.y, at.z));
    body->setWorldTransform(transform);
    bodies.push_back(std::move(body));
    return bodies.back().get();
  }
  Entity* NewEntity(bool maySleep) {
    Entity* entity = Entity::Create(Name::Intern("SleepTestEntity", kNAME_Static), game, domain.get());
    // Persistence decides what happens on leaving the box: a persistent entity is put to sleep,
    // while one that is not gets queued for deletion unless something exempts it.
    entity->SetPersistent(maySleep);
    return entity;
  }
  // An entity in the game world carried by a CoPhysics body at `at`.
  Entity* PhysicalEntity(const vec3& at, bool maySleep) {
    Entity* entity = NewEntity(maySleep);
    auto* component = new CoPhysics();
    entity->AddComponent(component);
    component->SetWorldPosition(at);
    // Group 3 and mask 0x1F are distinctive values that a test reads back after waking, to show
    // the filter survived the body's removal.
    component->SetBody(NewBody(at), 3, 0x1F);
    component->AddToWorld(physics);
    return entity;
  }
  bool Ticking(Entity* entity) const {
    // Find gives a negative index when the component is not in the list.
    return game->GetTypeList(SimWorld::kLIST_Physics).Find(SleepTestPhysicsOf(entity)) >= 0;
  }
  // Bullet sets the broadphase handle when an object is added to a world and clears it on removal,
  // so the handle shows membership.
  bool InWorld(Entity* entity) const { return SleepTestPhysicsOf(entity)->GetBody()->getBroadphaseHandle() != nullptr; }

  LvSimulationManager manager;
  SimWorld* game = nullptr;
  PhysicsWorld* physics = nullptr;
  std::unique_ptr<TileManager> tiles;
  std::unique_ptr<Domain> domain;
  btBoxShape shape{btVector3(1, 1, 1)};
  // Declared after the shape, so the bodies, which point at it, are destroyed first.
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

}  // namespace

TEST_F(TileSleepTest, AnEntityThatMaySleepIsToldOnceWhenItLeavesAndOnceWhenItReturns) {
  Entity* sleeper = PhysicalEntity(vec3(45, 0, 0), true);
  ASSERT_TRUE(InWorld(sleeper));
  ASSERT_TRUE(Ticking(sleeper));

  tiles->ShiftOrigin(-1, 0);  // +100 in x: out of the box
  ASSERT_EQ(g_sleepTestStatus.size(), 1u);
  EXPECT_EQ(g_sleepTestStatus[0], std::make_pair(static_cast<const RTTIObject*>(sleeper), 1));
  EXPECT_FALSE(InWorld(sleeper));
  EXPECT_FALSE(Ticking(sleeper));
  EXPECT_TRUE(sleeper->IsSimulationSuspended());
  const TrackedObject* record = tiles->FindTracked(sleeper);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entity.GetHandle(), sleeper->GetHandle());
  EXPECT_EQ(record->filter, 0u);  // the component keeps its own
  // The box is recorded in world coordinates: centre 45 minus half-extent 1 gives 44, where the
  // local value would be 144.
  EXPECT_NEAR(record->boxMin.x, 44, 1e-3f);

  // A second shift further away and the step's callback do not tell it again.
  tiles->ShiftOrigin(-2, 0);
  physics->Step(1.0f / 30.0f);
  EXPECT_EQ(g_sleepTestStatus.size(), 1u);

  // With the offset back at zero, local and world coordinates agree again, and x = 45 lies inside
  // the box that is woken.
  tiles->ShiftOrigin(0, 0);
  tiles->WakeTrackedInBox(vec3(-60, -60, -60), vec3(60, 60, 60));
  ASSERT_EQ(g_sleepTestStatus.size(), 2u);
  EXPECT_EQ(g_sleepTestStatus[1], std::make_pair(static_cast<const RTTIObject*>(sleeper), 0));
  EXPECT_TRUE(InWorld(sleeper));
  EXPECT_TRUE(Ticking(sleeper));
  EXPECT_FALSE(sleeper->IsSimulationSuspended());
  s32 group = 0, mask = 0;
  ASSERT_TRUE(physics->GetRigidBodyFilter(static_cast<btRigidBody*>(SleepTestPhysicsOf(sleeper)->GetBody()), &group,
                                          &mask));
  EXPECT_EQ(group, 3);
  EXPECT_EQ(mask, 0x1F);
  EXPECT_NEAR(tiles->LocalToWorld(vec3(SleepTestPhysicsOf(sleeper)->GetBody()->getWorldTransform().getOrigin().x(),
                                       0, 0))
                  .x,
              45, 1e-3f);
}

TEST_F(TileSleepTest, OwnersAreSleptDeletedOrLeftAloneByTheirFlagsAndComponents) {
  Entity* sleeper = PhysicalEntity(vec3(45, 0, 0), true);
  Entity* doomed = PhysicalEntity(vec3(45, 0, 5), false);
  Entity* flaggedAsBare = PhysicalEntity(vec3(45, 0, 10), true);
  btCollisionObject* bareBody = SleepTestPhysicsOf(flaggedAsBare)->GetBody();
  PhysicsWorld::SetObjectFlags(bareBody, 0x20000);
  Entity* staticPlacement = PhysicalEntity(vec3(45, 0, 15), false);
  btCollisionObject* placedBody = SleepTestPhysicsOf(staticPlacement)->GetBody();
  // Flag 0x8000 exempts this entity: it is not persistent, just like the doomed one, yet it is
  // neither deleted nor taken out.
  PhysicsWorld::SetObjectFlags(placedBody, 0x8000);
  // Static bodies of a scope belong to its CoDummyPhysics.
  Entity* scope = NewEntity(false);
  auto* dummy = new CoDummyPhysics();
  scope->AddComponent(dummy);
  btRigidBody* scopeBody = NewBody(vec3(45, 0, 20));
  dummy->AddBody(scopeBody);
  // The test adds this body to physics itself, so it also has to take it out again at the end.
  physics->AddRigidBody(scopeBody, 1, 0xFFFF);
  // An entity already on its way out is not taken out.
  Entity* leaving = PhysicalEntity(vec3(45, 0, 25), false);
  leaving->QueueDelete();

  tiles->ShiftOrigin(-1, 0);
  EXPECT_NE(tiles->FindTracked(sleeper), nullptr);
  EXPECT_TRUE(doomed->IsDeleteQueued());
  // Deletion is only queued at this point, so the body is still in the world.
  EXPECT_TRUE(InWorld(doomed));
  // Flag 0x20000 makes it a bare body: tracked under the body, owner awake.
  EXPECT_NE(tiles->FindTracked(bareBody), nullptr);
  EXPECT_EQ(tiles->FindTracked(flaggedAsBare), nullptr);
  EXPECT_FALSE(flaggedAsBare->IsSimulationSuspended());
  EXPECT_FALSE(staticPlacement->IsDeleteQueued());
  EXPECT_TRUE(InWorld(staticPlacement));
  EXPECT_FALSE(scope->IsDeleteQueued());
  EXPECT_NE(scopeBody->getBroadphaseHandle(), nullptr);
  EXPECT_TRUE(InWorld(leaving));
  // The two records are the sleeper, keyed by entity, and the bare body, keyed by the body.
  EXPECT_EQ(tiles->GetTrackedCount(), 2u);
  ASSERT_EQ(g_sleepTestStatus.size(), 1u);
  EXPECT_EQ(g_sleepTestStatus[0].first, sleeper);
  dummy->ClearBodies();
  physics->RemoveRigidBody(scopeBody);
}

TEST_F(TileSleepTest, UntrackingASleepingEntityWakesItWithoutReturningItsBody) {
  Entity* sleeper = PhysicalEntity(vec3(45, 0, 0), true);
  tiles->ShiftOrigin(-1, 0);
  ASSERT_TRUE(sleeper->IsSimulationSuspended());

  // The first call drops the record and wakes the entity; the second finds no record and returns
  // false.
  EXPECT_TRUE(tiles->UntrackObject(sleeper));
  EXPECT_FALSE(tiles->UntrackObject(sleeper));
  EXPECT_FALSE(sleeper->IsSimulationSuspended());
  EXPECT_TRUE(Ticking(sleeper));
  EXPECT_FALSE(InWorld(sleeper));
  ASSERT_EQ(g_sleepTestStatus.size(), 2u);
  EXPECT_EQ(g_sleepTestStatus[1].second, 0);
}

TEST_F(TileSleepTest, AnEntityBeingDeletedIsToldButNotKept) {
  Entity* leaving = PhysicalEntity(vec3(0, 0, 0), true);
  leaving->QueueDelete();
  // Calling SleepEntity directly needs no shift, so the body can sit inside the box.
  tiles->SleepEntity(leaving, SleepTestPhysicsOf(leaving)->GetBody(), vec3(), vec3(), nullptr);
  EXPECT_EQ(tiles->GetTrackedCount(), 0u);
  ASSERT_EQ(g_sleepTestStatus.size(), 1u);
  EXPECT_EQ(g_sleepTestStatus[0].second, 1);
  EXPECT_TRUE(InWorld(leaving));

  // A tracked entity found being deleted at wake time stays asleep; its
  // record goes all the same.
  Entity* sleeper = PhysicalEntity(vec3(0, 0, 5), true);
  tiles->SleepEntity(sleeper, SleepTestPhysicsOf(sleeper)->GetBody(), vec3(), vec3(), nullptr);
  ASSERT_EQ(tiles->GetTrackedCount(), 1u);
  sleeper->QueueDelete();
  tiles->WakeTrackedInBox(vec3(-60, -60, -60), vec3(60, 60, 60));
  EXPECT_EQ(tiles->GetTrackedCount(), 0u);
  EXPECT_TRUE(sleeper->IsSimulationSuspended());
  // Both messages are sleep notices, one for each entity; the dropped record sent no wake notice.
  EXPECT_EQ(g_sleepTestStatus.size(), 2u);
}

TEST_F(TileSleepTest, AMoveBackInsideReturnsASleepingEntityOnItsNextPendingChanges) {
  Entity* sleeper = PhysicalEntity(vec3(45, 0, 0), true);
  tiles->ShiftOrigin(-1, 0);
  ASSERT_TRUE(sleeper->IsSimulationSuspended());
  CoPhysics* component = SleepTestPhysicsOf(sleeper);
  component->SetWorldPosition(vec3(-120, 0, 0));  // local -20: inside
  // No step runs here, so the pending move is applied by hand. That alone brings the body back,
  // without a call to WakeTrackedInBox.
  component->ApplyPendingChanges();
  EXPECT_EQ(tiles->GetTrackedCount(), 0u);
  EXPECT_TRUE(InWorld(sleeper));
  EXPECT_NEAR(component->GetBody()->getWorldTransform().getOrigin().x(), -20, 1e-3f);
  EXPECT_EQ(g_sleepTestStatus.size(), 2u);
}

TEST_F(TileSleepTest, BodiesLeavingDuringAGameWorldStepAreTrackedOrPutToSleep) {
  Entity* sleeper = PhysicalEntity(vec3(0, 0, 0), true);
  btRigidBody* bare = NewBody(vec3(0, 0, 10));
  physics->AddRigidBody(bare, 1, 0xFFFF);
  // Teleported out between two steps (static bodies: the step refreshes
  // only active ones, so the move updates their boxes); the step handles
  // what was reported.
  for (btCollisionObject* body : {SleepTestPhysicsOf(sleeper)->GetBody(), static_cast<btCollisionObject*>(bare)}) {
    btTransform transform = body->getWorldTransform();
    // Adding 80 in z puts the bodies at 80 and 90, both beyond the limit of 60.
    transform.setOrigin(transform.getOrigin() + btVector3(0, 0, 80));
    body->setWorldTransform(transform);
    physics->GetDynamicsWorld()->updateSingleAabb(body);
  }
  EXPECT_FALSE(sleeper->IsSimulationSuspended()) << "not while the world may be walking its bodies";
  physics->Step(1.0f / 30.0f);
  EXPECT_TRUE(sleeper->IsSimulationSuspended());
  EXPECT_NE(tiles->FindTracked(sleeper), nullptr);
  EXPECT_NE(tiles->FindTracked(bare), nullptr);
  // Neither body is left in the world: the sleeping entity's and the bare one were both removed.
  EXPECT_EQ(physics->GetRigidBodyCount(), 0u);
}

TEST_F(TileSleepTest, TheRecentreBracketAppliesPendingMovesAndHoldsThePartitionUpdate) {
  // The result tells whether there was a partition to suspend.
  EXPECT_FALSE(tiles->SuspendEntityPartition());  // no partition yet
  game->CreatePartition(0, 0, 0, 1, 100);
  ASSERT_NE(game->GetEntityPartition(), nullptr);
  Entity* mover = PhysicalEntity(vec3(0, 0, 0), true);
  SleepTestPhysicsOf(mover)->SetWorldPosition(vec3(7, 0, 0));

  EXPECT_TRUE(tiles->SuspendEntityPartition());
  // Moves the body to the position set above without a physics step.
  tiles->ApplyPendingPhysicsChanges();
  EXPECT_NEAR(SleepTestPhysicsOf(mover)->GetBody()->getWorldTransform().getOrigin().x(), 7, 1e-3f);
  EntityPartition* partition = game->GetEntityPartition();
  // Read after the suspension, so the comparisons below cover just the update queued next.
  const u32 before = partition->GetUpdateCount();
  GetPhysicsHooks().QueuePartitionUpdate(partition, nullptr);
  EXPECT_EQ(partition->GetUpdateCount(), before);
  // The update held back during the suspension runs here, raising the count by exactly one.
  tiles->ResumeEntityPartition();
  EXPECT_FALSE(partition->IsSuspended());
  EXPECT_EQ(partition->GetUpdateCount(), before + 1);
}
