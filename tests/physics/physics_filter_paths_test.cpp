// The two paths where the library would otherwise apply its own
// group-and-mask test next to ours: the CCD sweep of a fast body and each
// pair-caching ghost's own pair cache. Each follows CollisionTest for a
// pair only one of the two tests accepts, both ways, on real worlds.
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "physics/collision_filter_bullet.h"
#include "physics/filtered_dynamics_world.h"
#include "physics/physics_world.h"

namespace {

// The library's stock pair test over the two words' proxy halves.
bool StockAccepts(u32 a, u32 b) {
  return (CollisionWordGroupHalf(a) & CollisionWordMaskHalf(b)) != 0 &&
         (CollisionWordGroupHalf(b) & CollisionWordMaskHalf(a)) != 0;
}

struct DisagreeingPair {
  const char* what;
  u32 fixed;   // the wall's or the ghost's word
  u32 moving;  // the fast body's or the overlapping body's word
  bool ours;
};

// Stock refuses the first (a fixed word's group half is 0) and accepts the
// second (every bit set); ours decides the other way (the table lets
// characters meet fixed geometry; one group whose part is its link).
const DisagreeingPair kDisagreeingPairs[] = {
    {"a character against fixed geometry", kLAYER_Fixed, kLAYER_Character, true},
    {"all bits on both", 0xFFFFFFFFu, 0xFFFFFFFFu, false},
};

// A world without gravity, a thin wall at x = 5 and a small fast ball
// with CCD from the origin along +x: ten units in one step.
struct CcdScene {
  explicit CcdScene(btDiscreteDynamicsWorld* world) : world(world) {}
  ~CcdScene() {
    for (auto& body : bodies) world->removeRigidBody(body.get());
  }
  btRigidBody* Add(btCollisionShape* shape, const btVector3& at, f32 mass, u32 word) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    bodies.push_back(
        std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(mass, nullptr, shape, inertia)));
    btRigidBody* body = bodies.back().get();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
    world->addRigidBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    return body;
  }
  // Where the ball is after one 1/30 s step.
  f32 Shoot(u32 wallWord, u32 ballWord) {
    world->setGravity(btVector3(0, 0, 0));
    Add(&wall, btVector3(5, 0, 0), 0, wallWord);
    btRigidBody* ball = Add(&sphere, btVector3(0, 0, 0), 1, ballWord);
    ball->setCcdMotionThreshold(0.1f);
    ball->setCcdSweptSphereRadius(0.2f);
    ball->setLinearVelocity(btVector3(300, 0, 0));
    ball->setActivationState(DISABLE_DEACTIVATION);
    world->stepSimulation(1.0f / 30.0f, 1, 1.0f / 30.0f);
    return ball->getWorldTransform().getOrigin().x();
  }

  btDiscreteDynamicsWorld* world;
  btBoxShape wall{btVector3(0.05f, 4, 4)};
  btSphereShape sphere{0.2f};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

// The library's own world, with our overlap filter on its pair cache.
struct LibraryWorld {
  LibraryWorld() { broadphase.getOverlappingPairCache()->setOverlapFilterCallback(&GetCollisionOverlapFilter()); }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
};

}  // namespace

TEST(PhysicsFilterPaths, AFastBodysSweepStopsAtExactlyTheObjectsTheCollisionTestPairsItWith) {
  for (const DisagreeingPair& c : kDisagreeingPairs) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CollisionTest(c.fixed, c.moving, GetCollisionMatrix()), c.ours);
    ASSERT_NE(StockAccepts(c.fixed, c.moving), c.ours);

    PhysicsWorld physics(vec3(-500, -500, -500), vec3(500, 500, 500), 0);
    ASSERT_NE(physics.GetDynamicsWorld(), nullptr);
    CcdScene ours(physics.GetDynamicsWorld());
    const f32 x = ours.Shoot(c.fixed, c.moving);
    if (c.ours) {
      EXPECT_LT(x, 5.0f) << "the sweep stops the ball at the wall";
    } else {
      EXPECT_GT(x, 9.0f) << "the ball passes what it does not collide with";
    }
  }
  // The fault this mends: the library's world sweeps with its stock test
  // first, so the pair only ours accepts tunnels there.
  const DisagreeingPair& onlyOurs = kDisagreeingPairs[0];
  LibraryWorld library;
  CcdScene stock(&library.world);
  EXPECT_GT(stock.Shoot(onlyOurs.fixed, onlyOurs.moving), 9.0f);
}

TEST(PhysicsFilterPaths, AGhostsOwnPairCacheKeepsExactlyThePairsTheCollisionTestAccepts) {
  btBoxShape box(btVector3(1, 1, 1));
  for (const DisagreeingPair& c : kDisagreeingPairs) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(StockAccepts(c.fixed, c.moving), c.ours);

    // In a world: the ghost overlaps a body and the world's cache reports
    // the pair to the ghost's.
    PhysicsWorld physics(vec3(-500, -500, -500), vec3(500, 500, 500), 0);
    btDiscreteDynamicsWorld* world = physics.GetDynamicsWorld();
    ASSERT_NE(world, nullptr);
    KWPairCachingGhostObject ghost;
    btPairCachingGhostObject stockGhost;
    // Apart from each other, each overlapping the body between them.
    ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 0)));
    stockGhost.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(3, 0, 0)));
    for (btPairCachingGhostObject* g : {static_cast<btPairCachingGhostObject*>(&ghost), &stockGhost}) {
      g->setCollisionShape(&box);
      g->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE);
      world->addCollisionObject(g, CollisionWordGroupHalf(c.fixed), CollisionWordMaskHalf(c.fixed));
    }
    btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &box));
    body.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(1.5f, 0, 0)));
    world->addRigidBody(&body, CollisionWordGroupHalf(c.moving), CollisionWordMaskHalf(c.moving));
    world->performDiscreteCollisionDetection();
    EXPECT_EQ(ghost.getOverlappingPairCache()->getNumOverlappingPairs(), c.ours ? 1 : 0);
    EXPECT_EQ(ghost.getNumOverlappingObjects(), c.ours ? 1 : 0);
    if (c.ours) {
      // The library's ghost drops the pair its world's filter let through.
      EXPECT_EQ(stockGhost.getOverlappingPairCache()->getNumOverlappingPairs(), 0);
    }

    // The ghost's cache asked directly, each proxy first: a pair only the
    // stock test accepts is refused there too, not only by the world.
    btBroadphaseProxy* ghostProxy = ghost.getBroadphaseHandle();
    btBroadphaseProxy* bodyProxy = body.getBroadphaseHandle();
    EXPECT_EQ(ghost.getOverlappingPairCache()->needsBroadphaseCollision(ghostProxy, bodyProxy), c.ours);
    EXPECT_EQ(ghost.getOverlappingPairCache()->needsBroadphaseCollision(bodyProxy, ghostProxy), c.ours);

    world->removeRigidBody(&body);
    world->removeCollisionObject(&ghost);
    world->removeCollisionObject(&stockGhost);
  }
}
