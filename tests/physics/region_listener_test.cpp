/*
 * Drives trigger regions through whole physics steps and checks which entities they list and what
 * they tell their subscribers. A scene supplies the world and named entities with box bodies, and
 * a region watches them through a ghost object in the same world. Each step runs the listeners'
 * pre-step, the simulation and the post-step, where entries and exits collected from the
 * broadphase go out as one call. The current overlap list is separate: it is rebuilt on request
 * when something has made it dirty. Regions must go before the scene and the shape they use.
 */
#include "physics/region_listener.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/collision_filter_bullet.h"
#include "physics/notify_ghost.h"
#include "physics/physics_listener.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "tests/physics/shifted_frame_client.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

// A game world without gravity and named entities carrying boxes.
struct RegionScene {
  // Declared first and so destroyed last, after the bodies and the shape that its objects refer
  // to.
  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  // Only for the entities' names.
  std::unique_ptr<SimWorld> names = std::make_unique<SimWorld>(WORLD_Game);
  btBoxShape shape{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<Entity*> entities;

  RegionScene() {
    // Sets the shape's user word to 0; a shape fresh from the library starts with all bits set.
    AdoptNewShape(&shape);
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  }
  ~RegionScene() {
    // Entities and components are destroyed in two deferred flushes. Both run while the bodies and
    // both worlds still exist, since entities and components refer to them.
    for (Entity* entity : entities) entity->QueueDelete();
    names->FlushDeletions();
    FlushDestroyedComponents();
    names.reset();
    // Bodies from ExtraBody were added behind the component's back and are still in the world
    // here, while one that a test took out has no broadphase handle and is skipped.
    for (auto& body : bodies)
      if (body->getBroadphaseHandle() != nullptr) physics.GetDynamicsWorld()->removeRigidBody(body.get());
  }
  // An entity named `name` whose CoPhysics carries a character box at `at`.
  Entity* Named(const char* name, const vec3& at) {
    auto* entity = new Entity();
    entities.push_back(entity);
    entity->SetWorld(names.get());
    entity->SetName(Name::Intern(name));
    auto* component = new CoPhysics();
    entity->AddComponent(component);
    // The position is set before the body is handed over and added, so component and body agree
    // from the start.
    component->SetWorldPosition(at);
    component->SetBody(Body(at), CollisionWordGroupHalf(kLAYER_Character), CollisionWordMaskHalf(kLAYER_Character));
    component->AddToWorld(&physics, false);
    return entity;
  }
  // A second body of the entity, added straight to the world.
  btRigidBody* ExtraBody(Entity* owner, const vec3& at) {
    btRigidBody* body = Body(at);
    // The pointer is stored as void*, which forgets its type, so it is converted to the Component
    // base first and can be read back as exactly that.
    body->setUserPointer(static_cast<Component*>(owner->GetComponent<CoPhysics>()));
    physics.GetDynamicsWorld()->addRigidBody(body, CollisionWordGroupHalf(kLAYER_Character),
                                             CollisionWordMaskHalf(kLAYER_Character));
    return body;
  }
  btRigidBody* Body(const vec3& at) {
    // A mass of 0 makes the body static, so it stays where a test puts it, and without a motion
    // state its transform is set directly.
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape, btVector3(0, 0, 0))));
    btRigidBody* body = bodies.back().get();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    return body;
  }
  void Move(Entity* entity, const vec3& to) {
    btCollisionObject* body = entity->GetComponent<CoPhysics>()->GetBody();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(to.x, to.y, to.z)));
    // Writing the transform does not by itself move the body's box in the broadphase, so the box
    // is updated here at once.
    physics.GetDynamicsWorld()->updateSingleAabb(body);
  }
  void Step() {
    // The order matters: regions place their ghosts before the world looks for pairs, and report
    // only after it has found them.
    RunPhysicsListenersPreStep();
    physics.Step(1.0f / 30.0f);
    RunPhysicsListenersPostStep();
  }
};

// Records what the region tells, one line per call ("+a,b -c").
struct Recorder : PhysicsListener::Subscriber {
  std::vector<std::string> calls;
  static std::string Names(const Array<EntityInfo>& list) {
    std::string out;
    for (const EntityInfo& info : list) {
      Entity* entity = const_cast<EntityRef&>(info.entity).Get();
      if (!out.empty()) out += ",";
      // A reference whose entity is already gone is recorded as "?" instead of being followed.
      out += entity != nullptr ? entity->GetName().Text() : "?";
    }
    return out;
  }
  void OnRegionChanged(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override {
    calls.push_back("+" + Names(entered) + " -" + Names(exited));
  }
};

std::unique_ptr<RegionListener> SphereRegion(PhysicsWorld* physics, btSphereShape* sphere, const vec3& at) {
  mat4 transform = mat4::Identity();
  transform.m[3][0] = at.x;
  transform.m[3][1] = at.y;
  transform.m[3][2] = at.z;
  // The last argument is the permission to stay registered outside the world, withheld here.
  return std::make_unique<RegionListener>(0, kQUERY_Character, transform, sphere, physics, 0, false);
}

// A sphere region of radius 3 at the origin of a scene, heard by a
// recorder for as long as the test runs.
struct HeardRegion : testing::Test {
  RegionScene scene;
  btSphereShape sphere{3};
  // Declared after the scene and the sphere, so the region is destroyed while both still exist.
  std::unique_ptr<RegionListener> region = SphereRegion(&scene.physics, &sphere, vec3());
  Recorder recorder;

  HeardRegion() { region->AddSubscriber(&recorder); }
  // The recorder is destroyed before the region, so it has to be unsubscribed here or the region
  // would keep a dangling pointer.
  ~HeardRegion() override { region->RemoveSubscriber(&recorder); }
};

}  // namespace

TEST(RegionListener, TheGhostCarriesTheRegionFlagsAndPointsAtItsRegion) {
  RegionScene scene;
  btSphereShape sphere(2);
  auto plain = SphereRegion(&scene.physics, &sphere, vec3());
  mat4 at = mat4::Identity();
  RegionListener outside(0, kQUERY_Character, at, &sphere, &scene.physics, 0, true);
  RegionListener box(&scene.physics, Box3(vec3(-1, -1, -1), vec3(1, 1, 1)));
  EXPECT_EQ(PhysicsWorld::GetObjectFlags(plain->GetGhost()), 0x880u);
  // The outside permission shows up as one more bit, 0x8000, on top of the plain region's 0x880.
  EXPECT_EQ(PhysicsWorld::GetObjectFlags(outside.GetGhost()), 0x8880u);
  EXPECT_NE(plain->GetGhost()->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE, 0);
  // The stored pointer is that of the base class, so the region is converted to the base before
  // comparing.
  EXPECT_EQ(GetRegionListener(plain->GetGhost()), static_cast<PhysicsRegionListener*>(plain.get()));
  EXPECT_EQ(box.GetCollisionWord(), 25u);
  EXPECT_TRUE(plain->IsRegistered());
  EXPECT_EQ(plain->GetGhost()->getBroadphaseHandle()->m_collisionFilterMask, s32(kQUERY_Character));
}

TEST_F(HeardRegion, EntriesReachTheSubscribersInDescendingNameOrder) {
  // A step with nothing in reach makes no call, which is why one call is expected after the next
  // step.
  scene.Step();
  Entity* b = scene.Named("b", vec3(0, 0, 0));
  Entity* a = scene.Named("a", vec3(1, 0, 0));
  scene.Named("c", vec3(0, 1, 0));
  scene.Step();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "+c,b,a -");
  scene.Move(a, vec3(40, 0, 0));
  scene.Move(b, vec3(50, 0, 0));
  // The broadphase lets go of ended pairs over a few steps.
  for (int i = 0; i < 20 && recorder.calls.size() < 2; ++i) scene.Step();
  ASSERT_EQ(recorder.calls.size(), 2u);
  // Both exits may arrive together or b's first. The loop stops at the second call, so an exit of
  // a that comes later is not waited for.
  EXPECT_TRUE(recorder.calls[1] == "+ -b,a" || recorder.calls[1] == "+ -b") << recorder.calls[1];
}

TEST_F(HeardRegion, AnEntityThatComesAndGoesWithinOneStepIsReportedNeitherWay) {
  Entity* passer = scene.Named("passer", vec3(40, 0, 0));
  scene.Step();
  btBroadphaseProxy* proxy = passer->GetComponent<CoPhysics>()->GetBody()->getBroadphaseHandle();
  ASSERT_NE(proxy, nullptr);
  // At x = 40 the entity is far from the sphere, so the world makes no pair. The ghost's own
  // callbacks are called by hand to put an entry and an exit between two reports.
  region->GetGhost()->addOverlappingObjectInternal(proxy);
  region->GetGhost()->removeOverlappingObjectInternal(proxy, scene.physics.GetDynamicsWorld()->getDispatcher());
  region->PostStep();
  EXPECT_TRUE(recorder.calls.empty());
  region->SetQuiet(true);
  region->GetGhost()->addOverlappingObjectInternal(proxy);
  region->PostStep();
  EXPECT_TRUE(recorder.calls.empty()) << "a quiet region tells nobody";
  // Undoes the second manual entry, since the broadphase has no such pair that it could end
  // itself.
  region->GetGhost()->removeOverlappingObjectInternal(proxy, scene.physics.GetDynamicsWorld()->getDispatcher());
}

TEST(RegionListener, TheOverlapListHoldsEachTouchingEntityOnceSortedByNameHash) {
  RegionScene scene;
  btSphereShape sphere(3);
  auto region = SphereRegion(&scene.physics, &sphere, vec3());
  Entity* compound = scene.Named("compound", vec3(1, 0, 0));
  // Two bodies with the same component both touch the sphere, yet the entity may appear only once.
  scene.ExtraBody(compound, vec3(-1, 0, 0));
  std::vector<Entity*> named;
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) named.push_back(scene.Named(name, vec3(0, 1.5f, 0)));
  // The box starts at 2.7 on both axes, below the sphere's reach of 3, but its nearest corner is
  // about 3.8 away from the centre.
  scene.Named("nearby", vec3(3.2f, 3.2f, 0));  // its box overlaps the sphere's box, not the sphere
  scene.Step();
  const Array<EntityInfo>& list = region->RefreshOverlaps();
  ASSERT_EQ(list.Count(), 5u);
  for (u32 i = 1; i < list.Count(); ++i) {
    Entity* before = const_cast<EntityRef&>(list[i - 1].entity).Get();
    Entity* after = const_cast<EntityRef&>(list[i].entity).Get();
    // Equal hashes are allowed to sit side by side. Sorting brings duplicates of an entity
    // together, so comparing neighbours is enough to find them.
    EXPECT_GE(before->GetName().Hash(), after->GetName().Hash()) << i;
    EXPECT_NE(before, after);
  }
  EXPECT_FALSE(region->IsDirty());
}

TEST(RegionListener, ABoxRegionCountsItsBoxBySizeAndRebuildsOnlyWhenDirty) {
  RegionScene scene;
  RegionListener region(&scene.physics, Box3(vec3(2, 0, 0), vec3(4, 2, 2)));
  // Only the size of 2 on each axis is kept from the box. Its old centre of (3, 1, 1) is dropped,
  // so at x = 10 it spans 9 to 11 and in y it spans -1 to 1.
  region.SetRegionPosition(vec3(10, 0, 0));
  region.PreStep();
  vec3 lo, hi;
  region.GetRegionBox(lo, hi);
  EXPECT_NEAR(lo.x, 9, 0.05f);
  EXPECT_NEAR(hi.x, 11, 0.05f);
  EXPECT_NEAR(lo.y, -1, 0.05f);
  Entity* inside = scene.Named("inside", vec3(10, 0, 0));
  scene.Step();
  ASSERT_EQ(region.RefreshOverlaps().Count(), 1u);
  EXPECT_EQ(const_cast<EntityRef&>(region.GetCurrentOverlaps()[0].entity).Get(), inside);
  EXPECT_FALSE(region.IsDirty());
  // Removing the body ends the pair, which makes the list dirty again.
  scene.physics.GetDynamicsWorld()->removeRigidBody(btRigidBody::upcast(inside->GetComponent<CoPhysics>()->GetBody()));
  EXPECT_TRUE(region.IsDirty());
  EXPECT_EQ(region.RefreshOverlaps().Count(), 0u);
}

TEST_F(HeardRegion, DisablingEmptiesTheListWithoutExitsAndEnablingReportsAnew) {
  scene.Named("x", vec3(0, 0, 0));
  scene.Step();
  ASSERT_EQ(region->RefreshOverlaps().Count(), 1u);
  // Forgets the first entry, so that whatever is recorded from here on comes from disabling or
  // enabling.
  recorder.calls.clear();
  region->SetEnabled(false);
  EXPECT_FALSE(region->IsRegistered());
  EXPECT_EQ(region->GetCurrentOverlaps().Count(), 0u);
  scene.Step();
  EXPECT_TRUE(recorder.calls.empty()) << "no exit";
  EXPECT_EQ(region->RefreshOverlaps().Count(), 0u);
  // The body never moved, but the region registers afresh and therefore reports it as a new entry.
  region->SetEnabled(true);
  scene.Step();
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"+x -"});
  EXPECT_EQ(region->RefreshOverlaps().Count(), 1u);
}

namespace {

// A client whose world ends at x = 20 and that keeps what it tracks.
struct EdgeClient : physicstest::ShiftedFrameClient {
  std::vector<btCollisionObject*> tracked;
  bool IsBoxInsideWorld(const vec3&, const vec3& boxMax) const override { return boxMax.x < 20; }
  void TrackObject(btCollisionObject* body, const vec3&, const vec3&, PhysicsWorld* world) override {
    u32 filter = 0;
    // An object may be handed over before it was ever in the broadphase, and then there is nothing
    // to take out. Otherwise the region is told first, while its ghost is still registered.
    if (PhysicsWorld::HasBroadphaseEntry(body)) {
      GetRegionListener(body)->OnLeftWorld();
      world->TakeOutObject(body, &filter);
    }
    tracked.push_back(body);
  }
  // std::erase returns how many entries it removed, so the answer is true only for an object that
  // was tracked.
  bool UntrackObject(const void* key) override { return std::erase(tracked, key) != 0; }
};

}  // namespace

TEST(RegionListener, ARegionLeavingTheWorldWithoutPermissionSeesNothingUntilReturned) {
  RegionScene scene;
  EdgeClient client;
  scene.physics.SetTileClient(&client);
  btSphereShape sphere(2);
  auto region = SphereRegion(&scene.physics, &sphere, vec3());
  scene.Named("far", vec3(30, 0, 0));
  scene.Step();
  // With a radius of 2 the sphere's box reaches x = 32, beyond the client's edge at 20.
  region->SetRegionPosition(vec3(30, 0, 0));
  scene.Step();
  EXPECT_FALSE(region->IsRegistered());
  EXPECT_EQ(client.tracked.size(), 1u);
  EXPECT_EQ(region->RefreshOverlaps().Count(), 0u);
  // Returning takes two calls: the region learns that it is back, then the world registers the
  // ghost again under the region's own word.
  region->OnReturnedToWorld();
  scene.physics.ReturnObject(region->GetGhost(), region->GetCollisionWord());
  scene.Step();
  EXPECT_EQ(region->RefreshOverlaps().Count(), 1u);
  mat4 at = mat4::Identity();
  at.m[3][0] = 30;
  RegionListener allowed(0, kQUERY_Character, at, &sphere, &scene.physics, 0, true);
  EXPECT_TRUE(allowed.IsRegistered()) << "with the outside permission";
  region.reset();
  // The client is destroyed before the scene, so the world must let go of it first.
  scene.physics.SetTileClient(nullptr);
}

TEST_F(HeardRegion, WithUpdateIntervalTwoARegionWorksOneStepInThree) {
  region->SetUpdateInterval(2);
  Entity* mover = scene.Named("mover", vec3(0, 0, 0));
  std::vector<size_t> reported;
  // Steps one to three go in, out, in and leave one entry; steps four to six go out, in, out and
  // leave one exit.
  for (int step = 0; step < 6; ++step) {
    // In on even steps, out on odd ones.
    scene.Move(mover, step % 2 == 0 ? vec3(0, 0, 0) : vec3(40, 0, 0));
    scene.Step();
    reported.push_back(recorder.calls.size());
  }
    // Working steps are the third and the sixth; the lists wait in between,
  // and an in-and-out pair in between cancels out.
  EXPECT_EQ(reported, (std::vector<size_t>{0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"+mover -", "+ -mover"}));
}

TEST(RegionListener, TheGhostFollowsItsEntityOnlyWhenItsTransformChanged) {
  RegionScene scene;
  btSphereShape sphere(1);
  auto region = SphereRegion(&scene.physics, &sphere, vec3());
  Entity* carrier = scene.Named("carrier", vec3(5, 0, 0));
  // Attaching moves the ghost to the entity at once, without waiting for a pre-step.
  region->AttachToEntity(carrier);
  EXPECT_NEAR(region->GetGhost()->getWorldTransform().getOrigin().x(), 5, 1e-5f);
  // Moved behind the region's back: without a new change stamp it stays.
  region->SetTranslation(vec3(0, 0, 0));
  region->PreStep();
  EXPECT_NEAR(region->GetTransform().m[3][0], 0, 1e-5f);
  // Setting the position through the component gives it a new change stamp, so the next pre-step
  // copies it to the ghost.
  carrier->GetComponent<CoPhysics>()->SetWorldPosition(vec3(7, 0, 0));
  region->PreStep();
  EXPECT_NEAR(region->GetGhost()->getWorldTransform().getOrigin().x(), 7, 1e-5f);
  EXPECT_FALSE(region->IsTransformChanged());
}

TEST(PhysicsListeners, TheWalkGoesFromLastToFirstAndSurvivesRemovalsDuringACall) {
  struct Probe : PhysicsListener {
    Probe(std::vector<int>* log, int id) : log(log), id(id) { RegisterPhysicsListener(this); }
    ~Probe() override { UnregisterPhysicsListener(this); }
    void PreStep() override {
      log->push_back(id);
      if (victim != nullptr) UnregisterPhysicsListener(victim);
    }
    std::vector<int>* log;
    int id;
    PhysicsListener* victim = nullptr;
  };
  // The listener list is shared by the whole process, so the final count is compared with what was
  // there before.
  const u32 before = GetPhysicsListenerCount();
  std::vector<int> log;
  Probe a(&log, 1), b(&log, 2), c(&log, 3);
  // Registered last, c is called first and leaves the list while the walk stands on it; b and a
  // must still get their turn. Its destructor unregisters it once more, which has to be harmless.
  c.victim = &c;  // removes itself
  RunPhysicsListenersPreStep();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(GetPhysicsListenerCount(), before + 2);
}
