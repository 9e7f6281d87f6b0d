/*
 * Checks what becomes of bodies that leave the box of a physics world, and how a physics component
 * passes moves and impulses on to its body. A recording tile client stands in for the tile
 * manager: it notes each request and takes the bodies out, so the tests can compare the calls with
 * the state of the world. During a step the departures are only collected, and they are handled
 * once the step is over. Further tests cover shifting the origin, the hooks that report the
 * player's position, and suspended partition updates. The hooks are global, so each test that
 * installs them also removes them.
 */
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/bounded_broadphase.h"
#include "physics/co_dummy_physics.h"
#include "physics/co_physics.h"
#include "physics/entity_partition.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"

namespace {

// Records what the physics layer asks of the tile manager. The frame is
// shifted by `offset`; boxes are inside while `inside` says so.
struct BoundsTestClient : PhysicsTileClient {
  // A local position is the world position minus this, so with x = 100 a world x of 103 becomes 3.
  vec3 offset{0, 0, 0};
  bool inside = true;
  std::vector<std::string> calls;
  std::vector<const void*> subjects;
  std::vector<vec3> viewer;

  void SetViewerPosition(const vec3& position) override { viewer.push_back(position); }
  vec3 WorldToLocal(const vec3& p) const override { return p - offset; }
  vec3 LocalToWorld(const vec3& p) const override { return p + offset; }
  bool IsBoxInsideWorld(const vec3&, const vec3&) const override { return inside; }
  // The body really leaves the world here, so a test can tell a tracked body by its missing
  // broadphase handle. The filter is required by the call and not used afterwards.
  void TrackObject(btCollisionObject* body, const vec3&, const vec3&, PhysicsWorld* world) override {
    Note("track", body);
    u32 filter = 0;
    world->TakeOutObject(body, &filter);
  }
  // Only the entity is noted, while its bodies are taken out through its component. The list of
  // removed bodies is dropped, since no test wakes the entity again.
  void SleepEntity(Entity* entity, btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {
    Note("sleep", entity);
    Array<btCollisionObject*> bodies;
    auto* physics = static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
    if (physics != nullptr) physics->RemoveBodiesFromWorld(bodies);
  }
  bool UntrackObject(const void* key) override {
    Note("untrack", key);
    return false;
  }
  bool CheckTrackedObjects(btCollisionObject* body) override {
    Note("check", body);
    return false;
  }
  // Both lists grow together, so the subject at an index belongs to the call at the same index.
  void Note(const char* what, const void* subject) {
    calls.push_back(what);
    subjects.push_back(subject);
  }
};

// A physics box 20 wide around the origin without gravity, its bodies
// unit boxes, and entities that own some of them.
struct BoundsTestScene {
  PhysicsWorld physics{vec3(-10, -10, -10), vec3(10, 10, 10), 0};
  BoundsTestClient client;
  // All bodies share this one shape. It is declared before them and the world before both, so the
  // bodies are destroyed first and the shape outlives its users.
  btBoxShape shape{btVector3(0.5f, 0.5f, 0.5f)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<Entity*> entities;

  BoundsTestScene() {
    // Without gravity a body moves only by the velocity a test gives it.
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    physics.SetTileClient(&client);
  }
  // Entities go first because their components point at the bodies. The bodies then leave the
  // world before their memory is freed. Some were already taken out by a test, so RemoveRigidBody
  // has to accept those too.
  ~BoundsTestScene() {
    for (Entity* entity : entities) delete entity;
    FlushDestroyedComponents();
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
  // A body at `at` moving at `velocity`, with the library's collision
  // flags and the game flags.
  btRigidBody* Body(const vec3& at, const vec3& velocity, int flags = 0, u32 gameFlags = 0) {
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    // Bullet treats a mass of zero as static. The others weigh 1, which makes an impulse equal to
    // the change in speed.
    const btScalar mass = (flags & btCollisionObject::CF_STATIC_OBJECT) != 0 ? 0 : 1;
    auto body =
        std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, &shape, inertia));
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(at.x, at.y, at.z));
    // There is no motion state to supply a start transform, so it is set on the body itself.
    body->setWorldTransform(transform);
    body->setLinearVelocity(btVector3(velocity.x, velocity.y, velocity.z));
    // Bodies at rest would otherwise be put to sleep by Bullet and drop out of the simulation.
    body->setActivationState(DISABLE_DEACTIVATION);
    // The flags are added to those Bullet has set already, such as the static flag it derives from
    // zero mass.
    body->setCollisionFlags(body->getCollisionFlags() | flags);
    PhysicsWorld::SetObjectFlags(body.get(), gameFlags);
    bodies.push_back(std::move(body));
    return bodies.back().get();
  }
  Entity* NewEntity(bool maySleep) {
    auto* entity = new Entity();
    // The persistent flag is what decides whether an entity may sleep outside the box or gets
    // queued for deletion.
    entity->SetPersistent(maySleep);
    entities.push_back(entity);
    return entity;
  }
  // An entity carried by a CoPhysics with its own body, added to the world.
  Entity* PhysicalEntity(const vec3& at, const vec3& velocity, bool maySleep, btRigidBody** body = nullptr) {
    Entity* entity = NewEntity(maySleep);
    auto* component = new CoPhysics();
    entity->AddComponent(component);
    component->SetWorldPosition(at);
    // The body starts at the unconverted position. Adding the component to the world is expected
    // to leave it in the physics frame, which matters once a test sets the client's offset.
    btRigidBody* carried = Body(at, velocity);
    component->SetBody(carried);
    component->AddToWorld(&physics);
    if (body != nullptr) *body = carried;
    return entity;
  }
};

vec3 BoundsTestOrigin(const btCollisionObject* body) {
  const btVector3& origin = body->getWorldTransform().getOrigin();
  return vec3(origin.x(), origin.y(), origin.z());
}

}  // namespace

// Each row states the whole outcome: which request the client gets, and whether the owner ends up
// queued for deletion. A body for which the client is asked must be out of the world and stopped,
// and in the other rows it must still be there.
TEST(PhysicsBounds, ABodyReportedOutsideIsHandledByItsFlagsKindOwnerAndTheTileClient) {
  enum Owner { kNoOwner, kMayNotLeave, kMayLeave, kAlreadyQueued };
  struct Case {
    const char* what;
    int flags;
    u32 gameFlags;
    bool ghost;
    Owner owner;
    bool client;
    const char* call;  // what the tile client is asked, "" for nothing
    bool deleteQueued;
  } cases[] = {
      {"static, allowed outside", btCollisionObject::CF_STATIC_OBJECT, 0x8000, false, kNoOwner, true, "", false},
      {"kinematic, allowed outside", btCollisionObject::CF_KINEMATIC_OBJECT, 0x8000, false, kNoOwner, true, "",
       false},
      {"dynamic, allowed outside", 0, 0x8000, false, kNoOwner, true, "track", false},
      {"a ghost", 0, 0x200, true, kMayLeave, true, "", false},
      {"owner may not leave", 0, 0, false, kMayNotLeave, true, "", true},
      {"owner may not leave, bare", 0, 0x20000, false, kMayNotLeave, true, "", true},
      {"owner queued already", 0, 0, false, kAlreadyQueued, true, "", true},
      {"owner may leave", 0, 0, false, kMayLeave, true, "sleep", false},
      {"owner may leave, no tile client", 0, 0, false, kMayLeave, false, "", false},
      {"owner may leave, bare", 0, 0x20000, false, kMayLeave, true, "track", false},
      {"no owner", 0, 0, false, kNoOwner, true, "track", false},
      {"no owner, no tile client", 0, 0, false, kNoOwner, false, "", false},
  };
  for (const Case& c : cases) {
    BoundsTestScene scene;
    if (!c.client) scene.physics.SetTileClient(nullptr);
    const vec3 outside(30, 0, 0);
    btCollisionObject* object = nullptr;
    btGhostObject ghost;
    Entity* entity = nullptr;
    if (c.owner != kNoOwner) {
      // The owner that is queued already would otherwise be allowed to leave. Its row expects no
      // sleep request, so being queued has to take precedence over that permission.
      entity = scene.NewEntity(c.owner != kMayNotLeave);
      if (c.owner == kAlreadyQueued) entity->QueueDelete();
    }
    CoPhysics* component = nullptr;
    if (c.ghost) {
      ghost.setCollisionShape(&scene.shape);
      PhysicsWorld::SetObjectFlags(&ghost, c.gameFlags);
      object = &ghost;
    } else {
      // The speed of 5 gives the later check for zero velocity something to detect.
      btRigidBody* body = scene.Body(outside, vec3(5, 0, 0), c.flags, c.gameFlags);
      object = body;
    }
    if (entity != nullptr) {
      component = new CoPhysics();
      entity->AddComponent(component);
      component->SetWorldPosition(outside);
      component->SetBody(object);
      component->AddToWorld(&scene.physics, false);
    } else {
      // The body is put straight into Bullet's world, outside the box, so that the direct report
      // below is what gets tested.
      scene.physics.GetDynamicsWorld()->addCollisionObject(object, 1, 0xFFFF);
    }

    // No step is running, so the report is handled at once and its effects can be read on the next
    // lines.
    scene.physics.OutOfBounds(object);

    const std::string call = c.call;
    EXPECT_EQ(scene.client.calls, call.empty() ? std::vector<std::string>{} : std::vector<std::string>{call})
        << c.what;
    if (entity != nullptr) {
      EXPECT_EQ(entity->IsDeleteQueued(), c.deleteQueued) << c.what;
    }
    if (!call.empty()) {
      EXPECT_EQ(object->getBroadphaseHandle(), nullptr) << c.what << ": taken out";
      // The upcast gives a rigid body in these rows, because the ghost's row expects no call.
      EXPECT_EQ(btRigidBody::upcast(object)->getLinearVelocity(), btVector3(0, 0, 0)) << c.what;
    } else {
      EXPECT_NE(object->getBroadphaseHandle(), nullptr) << c.what << ": stays";
    }
    // The ghost lives on this loop's stack and is destroyed before the scene, so it must leave the
    // world first.
    if (c.ghost) scene.physics.GetDynamicsWorld()->removeCollisionObject(&ghost);
    if (component != nullptr && object->getBroadphaseHandle() != nullptr)
      scene.physics.GetDynamicsWorld()->removeCollisionObject(object);
    // The scene deletes the entity later, and by then a ghost is gone. Clearing the pointer keeps
    // the component from touching it.
    if (component != nullptr) component->SetBody(nullptr);
  }
}

TEST(PhysicsBounds, BodiesLeavingDuringAStepAreHandledAfterItInTheOrderTheyWereReported) {
  BoundsTestScene scene;
  const vec3 out(600, 0, 0);  // 20 units in one step of 1/30 s
  btRigidBody* bare = scene.Body(vec3(0, 0, 0), out);
  btRigidBody* staying = scene.Body(vec3(0, 2, 0), vec3(30, 0, 0));
  // The two entities enter the world here, before the loop below adds the bare body. That order
  // gives the sleep request first and the track request second.
  Entity* sleeper = scene.PhysicalEntity(vec3(0, -2, 0), out, true);
  btRigidBody* doomedBody = nullptr;
  Entity* doomed = scene.PhysicalEntity(vec3(0, -4, 0), out, false, &doomedBody);
  for (btRigidBody* body : {bare, staying}) scene.physics.AddRigidBody(body, 1, 0xFFFF);

  scene.physics.Step(1.0f / 30.0f);

  // The entity that may not leave is queued without any request to the client, yet it counts among
  // the three bodies out of bounds below.
  const std::vector<std::string> expected = {"sleep", "track"};
  EXPECT_EQ(scene.client.calls, expected);
  ASSERT_EQ(scene.client.subjects.size(), 2u);
  EXPECT_EQ(scene.client.subjects[0], sleeper);
  EXPECT_EQ(scene.client.subjects[1], bare);
  EXPECT_TRUE(doomed->IsDeleteQueued());
  EXPECT_NE(doomedBody->getBroadphaseHandle(), nullptr) << "the deletion takes it out";
  EXPECT_NE(staying->getBroadphaseHandle(), nullptr);
  EXPECT_EQ(scene.physics.GetStepCount(), 1u);
  EXPECT_EQ(scene.physics.GetOutOfBoundsCount(), 3u);
}

// The limits belong to the box: a proxy reaching exactly 10 is inside and one at 10.001 is not.
// Three updates outside give three reports, so a report does not depend on the proxy having just
// crossed the edge.
TEST(BoundedBroadphase, AProxyTouchingTheBoundsIsInsideAndOneOutsideIsReportedAtEveryUpdate) {
  struct Recorder : btBoundedDbvtBroadphase::BroadphaseCallback {
    void OutOfBounds(btBroadphaseProxy* proxy) override { reports.push_back(proxy); }
    std::vector<btBroadphaseProxy*> reports;
  };
  struct Case {
    btVector3 lo, hi;
    bool reported;
  } cases[] = {
      {btVector3(-10, -10, -10), btVector3(10, 10, 10), false},
      {btVector3(9, 9, 9), btVector3(10, 10, 10), false},
      {btVector3(-10.001f, 0, 0), btVector3(0, 1, 1), true},
      {btVector3(0, 0, 0), btVector3(1, 10.001f, 1), true},
      {btVector3(0, 0, -10.5f), btVector3(1, 1, 1), true},
      {btVector3(0, 0, 0), btVector3(10.5f, 1, 1), true},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    btBoundedDbvtBroadphase broadphase(btVector3(-10, -10, -10), btVector3(10, 10, 10), nullptr);
    broadphase.SetCallback(&recorder);
    btCollisionObject object;
    // The proxy is created well inside, so the reports can only come from the updates.
    btBroadphaseProxy* proxy =
        broadphase.createProxy(btVector3(0, 0, 0), btVector3(1, 1, 1), BOX_SHAPE_PROXYTYPE, &object, 1, 1, nullptr);
    for (int update = 0; update < 3; ++update) broadphase.setAabb(proxy, c.lo, c.hi, nullptr);
    EXPECT_EQ(recorder.reports.size(), c.reported ? 3u : 0u) << c.lo.x() << " " << c.hi.y();
    btVector3 lo, hi;
    broadphase.getBroadphaseAabb(lo, hi);
    EXPECT_EQ(lo, btVector3(-10, -10, -10)) << "the fixed box, not the trees' extent";
    EXPECT_EQ(hi, btVector3(10, 10, 10));
    broadphase.destroyProxy(proxy, nullptr);
  }
}

TEST(PhysicsBounds, WithoutATileClientNothingLeavesTheWorld) {
  BoundsTestScene scene;
  scene.physics.SetTileClient(nullptr);
  // At 600 units a second one step carries it 20 units, well past the limit of 10.
  btRigidBody* body = scene.Body(vec3(0, 0, 0), vec3(600, 0, 0));
  scene.physics.AddRigidBody(body, 1, 0xFFFF);
  scene.physics.Step(1.0f / 30.0f);
  EXPECT_TRUE(scene.physics.ContainsRigidBody(body));
  // What a step noted without a client is not handed over later.
  scene.physics.SetTileClient(&scene.client);
  // The body is stopped and put back inside, so a call in the next step could only stem from the
  // earlier departure.
  body->setLinearVelocity(btVector3(0, 0, 0));
  btTransform transform = body->getWorldTransform();
  transform.setOrigin(btVector3(0, 0, 0));
  body->setWorldTransform(transform);
  scene.physics.Step(1.0f / 30.0f);
  EXPECT_TRUE(scene.client.calls.empty());
}

TEST(PhysicsBounds, AShiftMovesEveryBoxAndListsExactlyThoseNowOutsideInWorldOrder) {
  BoundsTestScene scene;
  // With a client attached, a step would take out the bodies that an earlier shift left outside.
  scene.physics.SetTileClient(nullptr);
  // A scattered crowd, so that the broadphase's trees have depth.
  std::vector<btRigidBody*> crowd;
  for (int i = 0; i < 60; ++i) {
    // The remainders spread the centres over -9 to 9, -8 to 8 and -6 to 6, so the unit boxes all
    // start inside. Body 5, for example, starts at (5, -4, 3).
    const vec3 at(f32((i * 37) % 19) - 9.0f, f32((i * 11) % 17) - 8.0f, f32((i * 7) % 13) - 6.0f);
    crowd.push_back(scene.Body(at, vec3(0, 0, 0)));
    scene.physics.AddRigidBody(crowd.back(), 1, 0xFFFF);
  }
  scene.physics.Step(1.0f / 30.0f);
  btBroadphaseInterface* broadphase = scene.physics.GetDynamicsWorld()->getBroadphase();
  // The shifts add up, because the bodies are not put back between rounds.
  for (const vec3& delta : {vec3(4.5f, 0, 0), vec3(-3, 2, -5), vec3(-6, -2, 5)}) {
    std::vector<btVector3> before;
    for (btRigidBody* body : crowd) {
      btVector3 lo, hi;
      broadphase->getAabb(body->getBroadphaseHandle(), lo, hi);
      before.push_back(lo);
    }
    std::vector<btCollisionObject*> outside;
    // This moves the broadphase's boxes and fills the list of those now outside. The bodies follow
    // in a separate call at the end of the round.
    const vec3 applied = scene.physics.ShiftOrigin(delta, outside);
    EXPECT_EQ(applied.x, delta.x);
    std::vector<btCollisionObject*> expected;
    for (size_t i = 0; i < crowd.size(); ++i) {
      btVector3 lo, hi;
      broadphase->getAabb(crowd[i]->getBroadphaseHandle(), lo, hi);
      EXPECT_NEAR(lo.x(), before[i].x() + delta.x, 1e-4f);
      EXPECT_NEAR(lo.z(), before[i].z() + delta.z, 1e-4f);
      // The comparisons are strict, in line with the rule that touching the limit is inside. The
      // crowd is walked in the order it was added, which is the order the result has to keep.
      if (lo.x() < -10 || lo.y() < -10 || lo.z() < -10 || hi.x() > 10 || hi.y() > 10 || hi.z() > 10)
        expected.push_back(crowd[i]);
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(outside, expected);
    // The same delta must reach the bodies, or they would no longer lie where the broadphase has
    // their boxes and the ray below could miss.
    scene.physics.ShiftCollisionObjects(delta);
  }
  // The broadphase and the bodies agree: a ray at a body's new place finds it.
  const btVector3 at = crowd[5]->getWorldTransform().getOrigin();
  // All hits are collected because other bodies may lie between the start, 30 units away, and the
  // target.
  btCollisionWorld::AllHitsRayResultCallback ray(at + btVector3(0, 0, 30), at);
  scene.physics.GetDynamicsWorld()->rayTest(at + btVector3(0, 0, 30), at, ray);
  EXPECT_GE(ray.m_collisionObjects.findLinearSearch(crowd[5]), 0);
  // Bullet's linear search returns the array's size when it finds nothing, so this is the check
  // that proves the hit.
  EXPECT_LT(ray.m_collisionObjects.findLinearSearch(crowd[5]), ray.m_collisionObjects.size());
}

namespace {

struct BoundsTestSession : SessionHooks {
  // An index of -1 stands for no local player, even while a player entity is set.
  s32 localIndex = -1;
  Entity* player = nullptr;
  s32 GetLocalPlayerIndex() override { return localIndex; }
  u32 GetPlayerCount() override { return player != nullptr ? 1 : 0; }
  Entity* GetPlayerEntity(u32 index) override { return index == 0 ? player : nullptr; }
};

}  // namespace

TEST(PhysicsBounds, TheGameWorldsStepEndTellsTheClientWhereTheLocalPlayerIs) {
  BoundsTestScene scene;
  // The last argument sets this world apart from the scene's, which passes 0. It gets the same
  // client, so a wrong report from it would show up in the same list.
  PhysicsWorld fx(vec3(-10, -10, -10), vec3(10, 10, 10), 1);
  fx.SetTileClient(&scene.client);
  Entity* player = scene.NewEntity(true);
  auto* transform = new CoTransform();
  player->AddComponent(transform);
  transform->SetWorldPosition(vec3(250, 3, -40));
  BoundsTestSession session;
  session.player = player;
  SetSessionHooks(&session);
  InstallPhysicsHooks();

  // Of the three calls only the last has both a local player and the right world, so exactly one
  // position may be recorded.
  GetPhysicsHooks().EndStepUpdate(&scene.physics);  // no local player yet
  session.localIndex = 0;
  GetPhysicsHooks().EndStepUpdate(&fx);  // not the game world
  GetPhysicsHooks().EndStepUpdate(&scene.physics);

  // The hooks are cleared before the first assertion. A failed ASSERT leaves the function at once,
  // and the global pointer would then refer to a dead session.
  RemovePhysicsHooks();
  SetSessionHooks(nullptr);
  ASSERT_EQ(scene.client.viewer.size(), 1u);
  EXPECT_EQ(scene.client.viewer[0].x, 250.0f);
  EXPECT_EQ(scene.client.viewer[0].y, 3.0f);
  EXPECT_EQ(scene.client.viewer[0].z, -40.0f);
}

TEST(CoPhysics, AMoveReachesTheBodyInThePhysicsFrameWhenChangesAreApplied) {
  BoundsTestScene scene;
  scene.client.offset = vec3(100, 0, 200);
  btRigidBody* body = nullptr;
  Entity* entity = scene.PhysicalEntity(vec3(103, 1, 198), vec3(0, 0, 0), true, &body);
  auto* component = static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
  // The entity stands at (103, 1, 198) and the frame is shifted by (100, 0, 200), so the body
  // belongs at x = 3 and z = -2.
  EXPECT_EQ(BoundsTestOrigin(body).x, 3.0f);
  EXPECT_EQ(BoundsTestOrigin(body).z, -2.0f);
  EXPECT_FALSE(component->HasPendingChanges());

  component->SetWorldPosition(vec3(95, 1, 205));
  EXPECT_TRUE(component->HasPendingChanges());
  EXPECT_EQ(BoundsTestOrigin(body).x, 3.0f);  // pending until applied
  InstallPhysicsHooks();
  GetPhysicsHooks().ApplyPendingChanges(component);
  RemovePhysicsHooks();
  EXPECT_FALSE(component->HasPendingChanges());
  // The new place, (95, 1, 205), maps to x = 95 - 100 = -5 and z = 205 - 200 = 5.
  EXPECT_EQ(BoundsTestOrigin(body).x, -5.0f);
  EXPECT_EQ(BoundsTestOrigin(body).z, 5.0f);
  // A body in the world and inside the box has nothing to ask the tile
  // manager for.
  EXPECT_TRUE(scene.client.calls.empty());
}

TEST(CoPhysics, PendingImpulsesAndSpinReachTheBodyOnce) {
  BoundsTestScene scene;
  btRigidBody* body = nullptr;
  Entity* entity = scene.PhysicalEntity(vec3(0, 0, 0), vec3(0, 0, 0), true, &body);
  auto* component = static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
  // The impulse acts at the body's centre and so adds no spin of its own. With a mass of 1 it
  // gives a speed of 2.
  component->AddImpulseAtPoint(vec3(2, 0, 0), vec3(0, 0, 0));
  component->SetAngularVelocity(vec3(0, 3, 0));
  component->ApplyPendingChanges();
  EXPECT_FLOAT_EQ(body->getLinearVelocity().x(), 2.0f);
  EXPECT_FLOAT_EQ(body->getAngularVelocity().y(), 3.0f);
  EXPECT_FALSE(component->HasPendingChanges());
  // A second apply must find nothing left. If the impulse were kept, the speed would become 4.
  component->ApplyPendingChanges();
  EXPECT_FLOAT_EQ(body->getLinearVelocity().x(), 2.0f);
}

// An entity that may not sleep gets its body added even outside the box, and the client is not
// asked to do anything.
TEST(CoPhysics, ABodyOutsideTheBoxIsNotAddedAndItsEntitySleepsWhenItMay) {
  struct Case {
    bool inside, maySleep, added;
    const char* call;
  } cases[] = {
      {true, true, true, nullptr},
      {false, true, false, "sleep"},
      {false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    BoundsTestScene scene;
    // The answer has to be in place before the entity is built, because adding it to the world is
    // when the box is checked.
    scene.client.inside = c.inside;
    btRigidBody* body = nullptr;
    Entity* entity = scene.PhysicalEntity(vec3(1, 1, 1), vec3(0, 0, 0), c.maySleep, &body);
    EXPECT_EQ(body->getBroadphaseHandle() != nullptr, c.added) << c.inside << c.maySleep;
    ASSERT_EQ(scene.client.calls.size(), c.call != nullptr ? 1u : 0u);
    if (c.call != nullptr) {
      EXPECT_EQ(scene.client.calls[0], c.call);
      EXPECT_EQ(scene.client.subjects[0], entity);
    }
  }
}

TEST(CoPhysics, RemovingItTakesTheBodyOutAndLetsTheTileManagerForgetIt) {
  BoundsTestScene scene;
  btRigidBody* body = nullptr;
  Entity* entity = scene.PhysicalEntity(vec3(1, 1, 1), vec3(0, 0, 0), true, &body);
  auto* component = static_cast<CoPhysics*>(entity->GetComponentOfType(CoPhysics::GetStaticType()));
  entity->DestroyComponent(component);
  EXPECT_EQ(body->getBroadphaseHandle(), nullptr);
  // The client is asked twice, since it may know the entity from a sleep request or the body from
  // a track request.
  const std::vector<std::string> expected = {"untrack", "untrack"};
  EXPECT_EQ(scene.client.calls, expected);
  EXPECT_EQ(scene.client.subjects[0], entity);
  EXPECT_EQ(scene.client.subjects[1], body);
}

TEST(EntityPartition, UpdatesWaitWhileSuspendedAndRunWhenResumed) {
  InstallPhysicsHooks();
  PhysicsHooks& hooks = GetPhysicsHooks();
  EntityPartition* partition = hooks.CreatePartition(10, 20, 300);
  ASSERT_NE(partition, nullptr);
  // Without a dispatcher the queued update runs at once, which the count shows.
  hooks.QueuePartitionUpdate(partition, nullptr);
  EXPECT_EQ(partition->GetUpdateCount(), 1u);
  partition->SetSuspended(true);
  hooks.QueuePartitionUpdate(partition, nullptr);
  // Two requests while suspended leave a single owed update, so the count goes from 1 to 2 after
  // resuming and not to 3.
  hooks.QueuePartitionUpdate(partition, nullptr);
  EXPECT_EQ(partition->GetUpdateCount(), 1u);
  EXPECT_TRUE(partition->HasPendingUpdate());
  partition->SetSuspended(false);
  partition->UpdateSerial();
  EXPECT_EQ(partition->GetUpdateCount(), 2u);
  EXPECT_FALSE(partition->HasPendingUpdate());
  // The position has three coordinates and the partition keeps a flat centre, so only the first
  // and the last are checked.
  hooks.RecentrePartition(partition, -5, 0, 7);
  EXPECT_EQ(partition->GetCentreX(), -5.0f);
  EXPECT_EQ(partition->GetCentreZ(), 7.0f);
  // The partition goes back through the hooks that created it, so this has to come before they are
  // removed.
  hooks.DestroyPartition(partition);
  RemovePhysicsHooks();
}
