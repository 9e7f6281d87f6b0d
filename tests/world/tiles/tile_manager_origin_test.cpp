/*
 * Checks how a TileManager moves the physics frame when its centre tile changes, using real Bullet
 * bodies in a PhysicsWorld. The first scene rests a box on a floor and compares bodies, cached
 * contacts and a ground query before and after a shift, converting local positions with
 * LocalToWorld. The second uses a small physics box, so that a shift of one tile pushes bodies
 * outside it and into the manager's tracking list, from which they are checked, forgotten or woken
 * again. In both, the world must be handed over with SetPhysicsWorld before ShiftOrigin can move
 * anything in it.
 */
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "tests/support/collision_matrix_environment.h"

#include <memory>
#include <string>
#include <vector>

#include "object/entity/component.h"
#include "physics/physics_region_listener.h"
#include "physics/physics_world.h"
#include "world/tiles/tile_manager.h"

namespace {

// One column is 100 units in x and one row 100 units in z, so the expected offsets below are the
// tile numbers times 100.
const vec3 kOriginTestTile(100, 50, 100);

// A resting box on a static floor, stepped until Bullet caches contacts.
struct OriginShiftScene {
  // Members are destroyed in reverse order, so the bodies go first, then the shapes they point to,
  // and the physics world last.
  PhysicsWorld physics{vec3(-300, -300, -300), vec3(300, 300, 300), 0};
  btBoxShape floorShape{btVector3(50, 1, 50)};
  btBoxShape boxShape{btVector3(1, 1, 1)};
  std::unique_ptr<btRigidBody> floor;
  std::unique_ptr<btRigidBody> box;

  OriginShiftScene() {
    btTransform at;
    at.setIdentity();
    at.setOrigin(btVector3(0, -1, 0));
    // Mass 0 makes this a static body in Bullet. Centred at y -1 with a half height of 1, its top
    // surface lies at y 0.
    floor = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &floorShape));
    floor->setWorldTransform(at);
    // The box has a half height of 1, so a centre at 0.99 puts its underside at -0.01. That slight
    // overlap with the floor gives contact points from the start instead of after a fall.
    at.setOrigin(btVector3(3, 0.99f, 4));
    btVector3 inertia;
    boxShape.calculateLocalInertia(1, inertia);
    box = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(1, nullptr, &boxShape, inertia));
    box->setWorldTransform(at);
    // Without this Bullet could put the resting box to sleep.
    box->setActivationState(DISABLE_DEACTIVATION);
    physics.AddRigidBody(floor.get(), 0, kLAYER_Fixed);
    physics.AddRigidBody(box.get(), 0, kLAYER_Character);
    for (int i = 0; i < 3; ++i) physics.Step(1.0f / 30.0f);
  }
  // The bodies leave the world while they still exist; the members are only destroyed after this
  // body has run.
  ~OriginShiftScene() {
    physics.RemoveRigidBody(box.get());
    physics.RemoveRigidBody(floor.get());
  }

  // Returns the points by value, so a list taken before a shift keeps its old coordinates while
  // Bullet's own manifolds change.
  std::vector<btManifoldPoint> ContactPoints() const {
    std::vector<btManifoldPoint> points;
    btDispatcher* dispatcher = physics.GetDynamicsWorld()->getDispatcher();
    for (int m = 0; m < dispatcher->getNumManifolds(); ++m) {
      btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
      for (int c = 0; c < manifold->getNumContacts(); ++c) points.push_back(manifold->getContactPoint(c));
    }
    return points;
  }
};

vec3 OriginTestVec(const btVector3& v) { return vec3(v.x(), v.y(), v.z()); }

void ExpectOriginTestNear(const vec3& actual, const vec3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f);
  EXPECT_NEAR(actual.y, expected.y, 1e-3f);
  EXPECT_NEAR(actual.z, expected.z, 1e-3f);
}

}  // namespace

TEST(TileManagerOrigin, ShiftMovesBodiesAndContactsButKeepsWorldPositions) {
  OriginShiftScene scene;
  // Taken in the unshifted frame, where local and world coordinates are the same, so these points
  // serve directly as the expected world positions.
  const std::vector<btManifoldPoint> before = scene.ContactPoints();
  ASSERT_FALSE(before.empty());
  const vec3 boxWorld = OriginTestVec(scene.box->getWorldTransform().getOrigin());
  const vec3 floorWorld = OriginTestVec(scene.floor->getWorldTransform().getOrigin());

  TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);
  // Each pair holds the new centre tile and the offset expected for it. Centres are absolute, not
  // steps: going from (1, 2) to (-2, 1) must give -200 in x, which is -2 times 100, and not a sum
  // with the earlier 100.
  const vec3 shifts[][2] = {{vec3(1, 0, 2), vec3(100, 0, 200)}, {vec3(-2, 0, 1), vec3(-200, 0, 100)}};
  for (const auto& shift : shifts) {
    const s32 column = s32(shift[0].x), row = s32(shift[0].z);
    tiles.ShiftOrigin(column, row);
    ExpectOriginTestNear(tiles.GetOriginOffset(), shift[1]);
    EXPECT_EQ(tiles.GetCentreColumn(), column);
    EXPECT_EQ(tiles.GetCentreRow(), row);
    // At offset 100 the box's local x is about 3 - 100 = -97, and LocalToWorld has to bring it
    // back to 3.
    ExpectOriginTestNear(tiles.LocalToWorld(OriginTestVec(scene.box->getWorldTransform().getOrigin())), boxWorld);
    ExpectOriginTestNear(tiles.LocalToWorld(OriginTestVec(scene.floor->getWorldTransform().getOrigin())), floorWorld);
    const std::vector<btManifoldPoint> after = scene.ContactPoints();
    ASSERT_EQ(after.size(), before.size());
    // Points are matched by index, so this also relies on the shift leaving the order of manifolds
    // and of their points unchanged.
    for (size_t i = 0; i < after.size(); ++i) {
      ExpectOriginTestNear(tiles.LocalToWorld(OriginTestVec(after[i].m_positionWorldOnA)),
                           OriginTestVec(before[i].m_positionWorldOnA));
      ExpectOriginTestNear(tiles.LocalToWorld(OriginTestVec(after[i].m_positionWorldOnB)),
                           OriginTestVec(before[i].m_positionWorldOnB));
    }
  }
  // Queries in world coordinates still find the box through the
  // broadphase in the new frame.
  scene.physics.SetTileClient(&tiles);
  f32 height = 0;
  // The query starts at y 10, above the box, and must report the box's top, one half height above
  // its centre, rather than the floor below it.
  ASSERT_TRUE(scene.physics.GetGroundHeight(vec3(boxWorld.x, 10, boxWorld.z), &height, false, kQUERY_All));
  EXPECT_NEAR(height, boxWorld.y + 1.0f, 0.02f);
  // The manager is declared after the scene and so is destroyed first; the physics world must not
  // keep a pointer to it.
  scene.physics.SetTileClient(nullptr);
  // The box keeps resting on the floor in the new frame.
  scene.physics.Step(1.0f / 30.0f);
  const vec3 stepped = tiles.LocalToWorld(OriginTestVec(scene.box->getWorldTransform().getOrigin()));
  EXPECT_NEAR(stepped.x, boxWorld.x, 0.01f);
  EXPECT_NEAR(stepped.y, boxWorld.y, 0.01f);
  EXPECT_NEAR(stepped.z, boxWorld.z, 0.01f);
}

TEST(TileManagerOrigin, OnlyTheFollowingModeMovesTheOrigin) {
  OriginShiftScene scene;
  const vec3 boxLocal = OriginTestVec(scene.box->getWorldTransform().getOrigin());
  TileManager tiles(0, kOriginTestTile, nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);
  // With 0 as the first constructor argument the centre tile still follows the call, but the
  // offset stays zero and the bodies keep their local positions.
  tiles.ShiftOrigin(3, -2);
  ExpectOriginTestNear(tiles.GetOriginOffset(), vec3(0, 0, 0));
  EXPECT_EQ(tiles.GetCentreColumn(), 3);
  EXPECT_EQ(tiles.GetCentreRow(), -2);
  ExpectOriginTestNear(OriginTestVec(scene.box->getWorldTransform().getOrigin()), boxLocal);
}

TEST(TileManagerOrigin, BoxInsideWorldNeedsAMarginOfAnEighth) {
  PhysicsWorld physics(vec3(-10, -10, -10), vec3(10, 10, 10), 0);
  TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
  EXPECT_FALSE(tiles.IsBoxInsideWorld(vec3(0, 0, 0), vec3(1, 1, 1)));  // no physics world
  tiles.SetPhysicsWorld(&physics);
  tiles.ShiftOrigin(1, 0);  // bounds in world coordinates: x 90..110
  // The margin is 0.125 on each side: 90.125 is just inside the lower x bound of 90, while 90.1 is
  // too close. The same holds at 110 and, on the unshifted y and z axes, at 10 and -10. The last
  // case would fit the physics box in local coordinates, so it fails only because the box is taken
  // as world coordinates.
  struct Case {
    vec3 lo, hi;
    bool inside;
  } cases[] = {
      {vec3(90.125f, -9.875f, -9.875f), vec3(109.875f, 9.875f, 9.875f), true},
      {vec3(90.1f, 0, 0), vec3(91, 1, 1), false},
      {vec3(100, 0, 0), vec3(109.9f, 1, 1), false},
      {vec3(100, -9.9f, 0), vec3(101, 1, 1), false},
      {vec3(100, 0, 0), vec3(101, 1, 9.9f), false},
      {vec3(-5, 0, 0), vec3(5, 1, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(tiles.IsBoxInsideWorld(c.lo, c.hi), c.inside) << c.lo.x << " " << c.hi.x;
}

namespace {

// Bodies around the origin of a physics box 120 wide, to be pushed out by
// a shift of one 100-unit tile.
struct OutOfBoundsScene {
  PhysicsWorld physics{vec3(-60, -60, -60), vec3(60, 60, 60), 0};
  btBoxShape shape{btVector3(1, 1, 1)};
  std::vector<std::unique_ptr<btRigidBody>> bodies;

  // Every body has mass 0, so none moves except through a shift. The returned pointer is borrowed:
  // the scene's list keeps ownership.
  btRigidBody* Add(const vec3& at, u32 flags, s32 group, s32 mask) {
    auto body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape));
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(at.x, at.y, at.z));
    body->setWorldTransform(transform);
    // The library's flags (static 1, kinematic 2) and the game's apart.
    body->setCollisionFlags(int(flags & 0xFFu));
    // The flag word is split at the low byte. For 0x8001 Bullet receives 1 and the game's flags
    // receive 0x8000.
    PhysicsWorld::SetObjectFlags(body.get(), flags & ~0xFFu);
    physics.AddRigidBody(body.get(), group, mask);
    bodies.push_back(std::move(body));
    return bodies.back().get();
  }
  ~OutOfBoundsScene() {
    // Tests may end with bodies still out of the world, so this removal also runs for bodies the
    // world no longer holds.
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
  f32 WorldX(const TileManager& tiles, const btRigidBody* body) const {
    return tiles.LocalToWorld(OriginTestVec(body->getWorldTransform().getOrigin())).x;
  }
};

}  // namespace

TEST(TileManagerOrigin, BareBodyLeavingTheBoxIsTrackedAndComesBackWithItsFilter) {
  OutOfBoundsScene scene;
  // Moving the centre to column -1 takes local x from 45 to 145, beyond the bound of 60. The body
  // at -50 ends at 50 and stays inside. The two flagged bodies also land at 145, but their flags
  // keep them in the world and off the tracking list.
  btRigidBody* bare = scene.Add(vec3(45, 0, 0), 0, 2, 0xF3);
  btRigidBody* placed = scene.Add(vec3(45, 0, 5), 0x8001, 1, 0xFFFF);
  btRigidBody* never = scene.Add(vec3(45, 0, 10), 0x2000, 1, 0xFFFF);
  btRigidBody* staying = scene.Add(vec3(-50, 0, 0), 0, 1, 0xFFFF);
  TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);

  tiles.ShiftOrigin(-1, 0);  // everything moves +100 in x
  EXPECT_EQ(tiles.GetTrackedCount(), 1u);
  EXPECT_FALSE(scene.physics.ContainsRigidBody(bare));
  EXPECT_TRUE(scene.physics.ContainsRigidBody(placed));
  EXPECT_TRUE(scene.physics.ContainsRigidBody(never));
  EXPECT_TRUE(scene.physics.ContainsRigidBody(staying));
  const TrackedObject* record = tiles.FindTracked(bare);
  ASSERT_NE(record, nullptr);
  // The filter packs the group into the upper 16 bits and the mask into the lower 16: group 2 and
  // mask 0xF3 give 0x000200F3.
  EXPECT_EQ(record->filter, 0x000200F3u);
  // A bare body belongs to no entity, which the record shows as handle -1.
  EXPECT_EQ(record->entity.GetHandle(), -1);
  // The record keeps world coordinates. The body's centre is 45 with a half width of 1, so the box
  // runs from 44 to 46 although the local position is now 145.
  EXPECT_NEAR(record->boxMin.x, 44, 1e-3f);
  EXPECT_NEAR(record->boxMax.x, 46, 1e-3f);
  EXPECT_NEAR(scene.WorldX(tiles, bare), 45, 1e-3f);

  // Back at the old centre the tracked bodies moved along with the frame.
  tiles.ShiftOrigin(0, 0);
  EXPECT_NEAR(scene.WorldX(tiles, bare), 45, 1e-3f);
  EXPECT_FALSE(tiles.CheckTrackedObjects(placed));
  // The shift back moved the body but did not return it; this call does, and drops its record. It
  // gives false for a body that was never tracked and, on the second call, for one already
  // returned.
  EXPECT_TRUE(tiles.CheckTrackedObjects(bare));
  EXPECT_FALSE(tiles.CheckTrackedObjects(bare));
  s32 group = 0, mask = 0;
  // The body must rejoin with the group and mask it had on leaving, which are unpacked from the
  // record's filter.
  ASSERT_TRUE(scene.physics.GetRigidBodyFilter(bare, &group, &mask));
  EXPECT_EQ(group, 2);
  EXPECT_EQ(mask, 0xF3);
  EXPECT_EQ(tiles.GetTrackedCount(), 0u);
}

TEST(TileManagerOrigin, UntrackingForgetsWithoutReturningTheBody) {
  OutOfBoundsScene scene;
  btRigidBody* bare = scene.Add(vec3(45, 0, 0), 0, 1, 0xFFFF);
  TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);
  tiles.ShiftOrigin(-1, 0);
  ASSERT_NE(tiles.FindTracked(bare), nullptr);
  // Drops the record only, so a second call finds nothing and the body remains outside the physics
  // world.
  EXPECT_TRUE(tiles.UntrackObject(bare));
  EXPECT_FALSE(tiles.UntrackObject(bare));
  EXPECT_EQ(tiles.GetTrackedCount(), 0u);
  EXPECT_FALSE(scene.physics.ContainsRigidBody(bare));
}

TEST(TileManagerOrigin, WakingInABoxReturnsBodiesInTrackingOrder) {
  OutOfBoundsScene scene;
  TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
  tiles.SetPhysicsWorld(&scene.physics);
  std::vector<btRigidBody*> order;
  // The z values are deliberately unsorted, so tracking order cannot be confused with an order by
  // position.
  for (f32 z : {30.0f, -30.0f, 0.0f, 20.0f}) order.push_back(scene.Add(vec3(45, 0, z), 0, 1, 0xFFFF));
  btRigidBody* far = scene.Add(vec3(-500, 0, 0), 0, 1, 0xFFFF);
  // The box arguments carry no real bounds. The wake below still tells the far body from the
  // others, so it must go by each body's own extent.
  for (btRigidBody* body : order) tiles.TrackObject(body, vec3(), vec3(), &scene.physics);
  tiles.TrackObject(far, vec3(), vec3(), &scene.physics);
  EXPECT_EQ(tiles.GetTrackedCount(), 5u);
  // Tracking a body takes it out of the physics world straight away, whether or not it lies within
  // the world's bounds.
  EXPECT_EQ(scene.physics.GetRigidBodyCount(), 0u);

  tiles.WakeTrackedInBox(vec3(-60, -60, -60), vec3(60, 60, 60));
  EXPECT_EQ(tiles.GetTrackedCount(), 1u);
  ASSERT_NE(tiles.FindTracked(far), nullptr);
  // Bullet appends to this array as objects are added, so once it was empty its order is the order
  // in which the bodies were returned.
  const btCollisionObjectArray& objects = scene.physics.GetDynamicsWorld()->getCollisionObjectArray();
  ASSERT_EQ(objects.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(objects[i], order[size_t(i)]);
}

namespace {

// A trigger region's component: its ghost body leaves with the box.
struct OriginTestRegion : PhysicsRegionListener {
  std::vector<std::string> calls;
  void GetRegionBox(vec3& boxMin, vec3& boxMax) override {
    calls.push_back("box");
    // Differs on purpose from the ghost's own shape, which spans 144 to 146 after the shift, so
    // the record reveals which of the two boxes was used.
    boxMin = vec3(140, -1, -1);
    boxMax = vec3(150, 1, 1);
  }
  void OnLeftWorld() override { calls.push_back("suspend"); }
  void OnReturnedToWorld() override { calls.push_back("resume"); }
};

}  // namespace

TEST(TileManagerOrigin, ARegionsGhostIsTrackedWithItsListenerSuspendedAndResumed) {
  // With flag 0x800 the listener is asked for its box before it is suspended; with 0x1000 it is
  // only suspended.
  struct Case {
    int flag;
    std::vector<std::string> leaving;
  } cases[] = {{0x800, {"box", "suspend"}}, {0x1000, {"suspend"}}};
  for (const Case& c : cases) {
    OutOfBoundsScene scene;
    OriginTestRegion region;
    btGhostObject ghost;
    ghost.setCollisionShape(&scene.shape);
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(45, 0, 0));
    ghost.setWorldTransform(transform);
    ghost.setCollisionFlags(ghost.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    PhysicsWorld::SetObjectFlags(&ghost, u32(c.flag));
    // The cast to the listener type comes first because a void pointer must be read back as the
    // same type it was stored from.
    ghost.setUserPointer(static_cast<PhysicsRegionListener*>(&region));
    scene.physics.GetDynamicsWorld()->addCollisionObject(&ghost, 4, 0x3);
    TileManager tiles(1, kOriginTestTile, nullptr, 1, 1);
    tiles.SetPhysicsWorld(&scene.physics);

    tiles.ShiftOrigin(-1, 0);
    const TrackedObject* record = tiles.FindTracked(&ghost);
    ASSERT_NE(record, nullptr) << c.flag;
    EXPECT_EQ(region.calls, c.leaving);
    // Bullet clears the broadphase handle when an object is removed, so null here means the ghost
    // has left the world.
    EXPECT_EQ(ghost.getBroadphaseHandle(), nullptr);
    EXPECT_EQ(record->filter, 0x00040003u);
    EXPECT_NEAR(record->boxMin.x, 44, 1e-3f);  // the shape's box wins over the region's

    tiles.ShiftOrigin(0, 0);
    // The shift alone does not bring the ghost back. At offset zero its box lies within -60 to 60
    // again, so the wake returns it and resumes the listener.
    tiles.WakeTrackedInBox(vec3(-60, -60, -60), vec3(60, 60, 60));
    EXPECT_EQ(region.calls.back(), "resume");
    ASSERT_NE(ghost.getBroadphaseHandle(), nullptr);
    EXPECT_EQ(ghost.getBroadphaseHandle()->m_collisionFilterGroup, 4);
    // The scene's destructor only removes bodies made by Add. This ghost is destroyed before the
    // scene and has to be taken out by hand.
    scene.physics.GetDynamicsWorld()->removeCollisionObject(&ghost);
  }
}
