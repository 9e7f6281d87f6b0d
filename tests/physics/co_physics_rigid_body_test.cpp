/*
 * Attaches rigid-body components to entities of a real physics world and checks the library body
 * each one builds: mass, friction, shape, swept sphere, static state and velocities. The fixture
 * writes a resource to memory and loads it back, so the tests see what a loaded bundle gives.
 * Attaching a component builds its body from the values set so far, which is why creation-time
 * values go in first and later setter calls exercise a live body. Attached entities are kept in a
 * list and deleted before the world they belong to.
 */
#include "physics/co_physics_rigid_body.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "object/entity/entity.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_rigid_body.h"
#include "physics/physics_world.h"
#include "physics/shapes/collision_shapes.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tests/support/log_capture.h"

namespace {

// A rigid-body resource written by our writer and loaded as a bundle.
struct BodyBundle {
  // WriteToMemory fills these along with the bytes, and ConstructFromMemory needs both from the
  // same write.
  u32 params[3] = {};
  Array<u8> bytes{kMEMTAG_TitleMisc};
};

// The type is registered before its descriptor's manager is read. The fixture registers it as
// well, so registration has to bear being repeated.
RsBundleManagerBase& BodyManager() {
  RegisterPhysicsRigidBodyType();
  return *static_cast<RsBundleManagerBase*>(RsTypeOf<PhysicsRigidBody>::Descriptor()->Manager);
}

// The physics world is handed to the SimWorld and is not deleted here. Tests add bodies through
// Attach, which also notes the entity for TearDown.
class RigidBodyTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterPhysicsRigidBodyType();
    RegisterRigidBodyComponentTypes();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-100, -100, -100), vec3(100, 100, 100), 0);
    world = std::make_unique<SimWorld>(WORLD_Game, physics);
  }
  void TearDown() override {
    // Entities go while the world still exists, each flushed in turn. Destroyed components are
    // then flushed before the world is reset, and the hooks are removed last because the steps
    // above may still call them.
    for (Entity* entity : entities) {
      entity->QueueDelete();
      world->FlushDeletions();
    }
    FlushDestroyedComponents();
    world.reset();
    RemovePhysicsHooks();
    ResourceFolderTest::TearDown();
  }

  // A crate-like resource: a box of half extents (0.5, 1, 2), mass 20,
  // friction 0.6, restitution 0.25, its centre of mass `centre`.
  RsRef<PhysicsRigidBody> Resource(const vec3& centre = vec3(0, 0, 0)) {
    // The box lives on the stack and the source only points at it for the write. The source is
    // declared later, so it is destroyed first, while its shape pointer is still valid.
    btBoxShape box(btVector3(0.5f, 1, 2));
    AdoptNewShape(&box);
    PhysicsRigidBody source;
    source.m_params.fMass = 20;
    source.m_params.fFriction = 0.6f;
    source.m_params.fRestitution = 0.25f;
    // Three different values let a test tell the axes apart: about z the inertia is 8, so the
    // library body should hold an inverse of 1/8.
    source.m_params.vInertiaTensor = vec3(2, 4, 8);
    source.m_params.vCenterOfMass = centre;
    source.m_pBtShape = &box;
    BodyBundle bundle;
    EXPECT_TRUE(BodyManager().WriteToMemory(&source, bundle.params, bundle.bytes));
    auto* loaded = static_cast<PhysicsRigidBody*>(
        BodyManager().ConstructFromMemory(bundle.params, bundle.bytes.Data(), bundle.bytes.Count()));
    EXPECT_NE(loaded, nullptr);
    // The loaded object enters the table as an external instance, so components receive an
    // ordinary typed reference, as they would for a resource loaded from a file.
    return RsRef<PhysicsRigidBody>::FromRow(table->AddExternalInstance(RsTypeOf<PhysicsRigidBody>::Descriptor(), loaded));
  }

  // T chooses the component class through its static type. The default friction of 0 leaves the
  // resource's friction in place, and the default position is 10 units up.
  template <class T = CoPhysicsRigidBody>
  T* Attach(RsRef<PhysicsRigidBody> resource, u32 layer = kLAYER_Dressing, f32 scale = 1.0f, f32 friction = 0,
            const vec3& at = vec3(0, 10, 0)) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    auto* body = static_cast<T*>(T::GetStaticType()->CreateObject());
    body->SetCollisionLayer(CollisionLayer(layer));
    body->SetRigidBodyResource(resource);
    body->SetUniformScale(scale);
    body->SetFriction(friction);
    body->SetWorldPosition(at);
    // This builds the body, so layer, resource, scale, friction and position must all be set by
    // now. A value set later takes the path for a live body, where a friction of 0, for one, means
    // something else.
    entity->AddComponent(body);
    entities.push_back(entity);
    return body;
  }

  PhysicsWorld* physics = nullptr;
  std::unique_ptr<SimWorld> world;
  std::vector<Entity*> entities;
};

}  // namespace

TEST_F(RigidBodyTest, WithoutAResourceTheBodyIsABoxOfMassOneHundredAndFrictionATenth) {
  CoPhysicsRigidBody* body = Attach(RsRef<PhysicsRigidBody>());
  btRigidBody* rigid = body->GetRigidBody();
  ASSERT_NE(rigid, nullptr);
  EXPECT_TRUE(body->IsBodyInWorld());
  EXPECT_FLOAT_EQ(body->GetMass(), 100.0f);
  EXPECT_FLOAT_EQ(rigid->getFriction(), 0.1f);
  EXPECT_FLOAT_EQ(rigid->getRestitution(), 0.0f);
  ASSERT_EQ(rigid->getCollisionShape()->getShapeType(), int(kSHAPE_Box));
  const btVector3 half = static_cast<const btBoxShape*>(rigid->getCollisionShape())->getHalfExtentsWithMargin();
  EXPECT_FLOAT_EQ(half.x(), 1.0f);
  EXPECT_FLOAT_EQ(half.z(), 1.0f);
  EXPECT_EQ(rigid->getCcdMotionThreshold(), 0.0f) << "the box gets no sweep";
  EXPECT_FLOAT_EQ(rigid->getWorldTransform().getOrigin().y(), 10.0f);
  EXPECT_EQ(body->GetDefaultMaterial(), kPMT_Dirt);
}

TEST_F(RigidBodyTest, AResourceGivesMassPropertiesASweptSphereAndItsCentreOfMass) {
  const RsRef<PhysicsRigidBody> crate = Resource(vec3(0, 0.5f, 0));
  CoPhysicsRigidBody* body = Attach(crate);
  btRigidBody* rigid = body->GetRigidBody();
  ASSERT_NE(rigid, nullptr);
  EXPECT_FLOAT_EQ(body->GetMass(), 20.0f);
  EXPECT_FLOAT_EQ(rigid->getFriction(), 0.6f);
  EXPECT_FLOAT_EQ(rigid->getRestitution(), 0.25f);
  EXPECT_FLOAT_EQ(rigid->getInvInertiaDiagLocal().z(), 1.0f / 8);
  // The largest extent of the box (4 along z, margin included) and a fifth.
  EXPECT_NEAR(rigid->getCcdMotionThreshold(), 4.0f, 1e-5f);
  EXPECT_NEAR(rigid->getCcdSweptSphereRadius(), 0.8f, 1e-5f);
  // The centre-of-mass offset is a member of the default motion state and not of the base
  // interface, so the cast must succeed before it can be read.
  auto* motion = dynamic_cast<btDefaultMotionState*>(rigid->getMotionState());
  ASSERT_NE(motion, nullptr);
  EXPECT_FLOAT_EQ(motion->m_centerOfMassOffset.getOrigin().y(), 0.5f);
  // Moved to the origin, then back to the saved centre.
  body->SetCenterOfMassAtOrigin(true);
  EXPECT_FLOAT_EQ(motion->m_centerOfMassOffset.getOrigin().y(), 0.0f);
  body->SetCenterOfMassAtOrigin(false);
  EXPECT_FLOAT_EQ(motion->m_centerOfMassOffset.getOrigin().y(), 0.5f);
}

TEST_F(RigidBodyTest, FixedBodiesAndStaticLayersAreStaticAndLeaveTheMovingList) {
  const RsRef<PhysicsRigidBody> crate = Resource();
  struct Case {
    const char* what;
    u32 layer;
    bool fixed;
    bool isStatic;
  };
  const Case cases[] = {{"dressing", kLAYER_Dressing, false, false},  {"fixed", kLAYER_Dressing, true, true},
                        {"player only", kLAYER_LVPlayerOnly, false, true}, {"fixed layer", kLAYER_Fixed, false, true},
                        {"fixed physical", kLAYER_FixedPhysicalOnly, false, true},
                        {"building", kLAYER_Building, false, true}};
  btDiscreteDynamicsWorld* dynamics = physics->GetDynamicsWorld();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoPhysicsRigidBody* body = Attach(crate, c.layer);
    // Counted after the attach, so that only SetFixed can change it. Bodies from earlier cases
    // stay in the world, which makes a fixed total useless here.
    const int moving = dynamics->getNonStaticRigidBodies().size();
    body->SetFixed(c.fixed);
    EXPECT_EQ(body->IsStatic(), c.isStatic);
    EXPECT_EQ(body->IsOnGround(), c.isStatic);
    EXPECT_EQ(body->GetRigidBody()->isStaticObject(), c.isStatic);
    // The search returns the list's size when it finds nothing, so an index below the size means
    // the body is in the list.
    EXPECT_EQ(dynamics->getNonStaticRigidBodies().findLinearSearch(body->GetRigidBody()) <
                  dynamics->getNonStaticRigidBodies().size(),
              !c.isStatic);
    if (c.fixed) {
      EXPECT_EQ(dynamics->getNonStaticRigidBodies().size(), moving - 1) << "it left the list";
      body->SetFixed(false);
      EXPECT_EQ(dynamics->getNonStaticRigidBodies().size(), moving) << "and came back";
    }
  }
  // This class is static from the start, without a call to SetFixed.
  CoPhysicsFixedRigidBody* fixed = Attach<CoPhysicsFixedRigidBody>(crate);
  EXPECT_TRUE(fixed->IsStatic());
  EXPECT_TRUE(fixed->GetRigidBody()->isStaticObject());
  CoPhysicsRigidBody* keyframed = Attach(crate);
  keyframed->SetKeyframed(true);
  EXPECT_TRUE(keyframed->GetRigidBody()->isKinematicObject());
}

TEST_F(RigidBodyTest, MassAndFrictionOverridesFollowTheirRules) {
  const RsRef<PhysicsRigidBody> crate = Resource();
  CoPhysicsRigidBody* body = Attach(crate);
  body->SetMass(40);
  EXPECT_FLOAT_EQ(body->GetMass(), 40.0f);
  // Inertia scales with the mass: 8 x 40 / 20 about z.
  EXPECT_FLOAT_EQ(body->GetRigidBody()->getInvInertiaDiagLocal().z(), 1.0f / 16);
  // In the library a mass of 0 makes a body static. Here it only drops the override, so the mass
  // goes from 40 back to the resource's 20, or to 100 without a resource.
  body->SetMass(0);
  EXPECT_FLOAT_EQ(body->GetMass(), 20.0f) << "0 gives the resource's mass back";
  CoPhysicsRigidBody* none = Attach(RsRef<PhysicsRigidBody>());
  none->SetMass(7);
  none->SetMass(0);
  EXPECT_FLOAT_EQ(none->GetMass(), 100.0f);
  CoPhysicsRigidBody* keyframed = Attach(crate);
  keyframed->SetKeyframed(true);
  keyframed->SetMass(55);
  EXPECT_FLOAT_EQ(keyframed->GetMass(), 20.0f) << "a keyframed body keeps its mass";
  EXPECT_FLOAT_EQ(keyframed->GetMassAttribute(), 20.0f);

  EXPECT_FLOAT_EQ(body->GetRigidBody()->getFriction(), 0.6f) << "a friction of 0 at creation keeps the resource's";
  body->SetFriction(0.3f);
  body->SetFriction(0);
  EXPECT_FLOAT_EQ(body->GetRigidBody()->getFriction(), 0.0f) << "on a live body 0 is applied";
  CoPhysicsRigidBody* slippery = Attach(crate, kLAYER_Dressing, 1.0f, 0.05f);
  EXPECT_FLOAT_EQ(slippery->GetRigidBody()->getFriction(), 0.05f);
}

TEST_F(RigidBodyTest, AScaledCopyIsMadeOnlyBeyondAHundredthAndReleasedExactlyOnce) {
  const RsRef<PhysicsRigidBody> crate = Resource();
  const btCollisionShape* own = GetPhysicsRigidBody(crate)->m_pBtShape;
  // A scale of 1.005 is within a hundredth of 1, so the body shares the resource's own shape. At
  // 1.02 it gets a copy that it has to release itself.
  CoPhysicsRigidBody* near = Attach(crate, kLAYER_Dressing, 1.005f);
  EXPECT_EQ(near->GetBodyShape(), own);
  EXPECT_FALSE(near->OwnsScaledShape());

  CoPhysicsRigidBody* body = Attach(crate, kLAYER_Dressing, 1.02f);
  ASSERT_TRUE(body->OwnsScaledShape());
  EXPECT_NE(body->GetBodyShape(), own);
  EXPECT_NE(GetShapeUserWord(body->GetBodyShape()) & kShapeOwnedFlag, 0u);
  // Back to 1: the copy goes and the resource's shape carries the body.
  body->SetUniformScale(1.0f);
  EXPECT_FALSE(body->OwnsScaledShape());
  EXPECT_EQ(body->GetBodyShape(), own);

  // A rebuild that cannot be done (no resource any more) leaves the body
  // on its copy whatever the scale says: the copy still goes with it.
  body->SetUniformScale(2.0f);
  ASSERT_TRUE(body->OwnsScaledShape());
  body->SetRigidBodyResource(RsRef<PhysicsRigidBody>());
  body->SetUniformScale(1.0f);
  EXPECT_TRUE(body->OwnsScaledShape());
  EXPECT_NE(body->GetBodyShape(), own);

  // The engine's hook scales rigid bodies only.
  GetPhysicsHooks().SetRigidBodyScale(near, 3.0f);
  // This body shared the resource's shape at 1.005. The hook's scale of 3 is past the limit, so it
  // now owns a copy.
  EXPECT_FLOAT_EQ(near->GetUniformScale(), 3.0f);
  EXPECT_TRUE(near->OwnsScaledShape());
}

TEST_F(RigidBodyTest, ARebuildKeepsPlaceAndVelocitiesUnlessTheBodyIsStatic) {
  const RsRef<PhysicsRigidBody> crate = Resource();
  CoPhysicsRigidBody* moving = Attach(crate, kLAYER_Dressing, 1.0f, 0, vec3(3, 4, 5));
  moving->GetRigidBody()->setLinearVelocity(btVector3(1, 2, 3));
  // The new scale forces a rebuild. The library body is fetched again for each check, since a
  // pointer taken before the rebuild may belong to the body that was replaced.
  moving->SetUniformScale(1.5f);
  EXPECT_TRUE(moving->IsBodyInWorld());
  EXPECT_FLOAT_EQ(moving->GetRigidBody()->getLinearVelocity().z(), 3.0f);
  EXPECT_FLOAT_EQ(moving->GetRigidBody()->getWorldTransform().getOrigin().x(), 3.0f);
  CoPhysicsRigidBody* fixed = Attach<CoPhysicsFixedRigidBody>(crate);
  // Set directly on the library body, so a rebuild that copied velocities would carry the 3 along
  // z over. Reading 0 afterwards shows that a static body's velocity is dropped.
  fixed->GetRigidBody()->setLinearVelocity(btVector3(1, 2, 3));
  fixed->SetUniformScale(1.5f);
  EXPECT_FLOAT_EQ(fixed->GetRigidBody()->getLinearVelocity().z(), 0.0f);
  EXPECT_TRUE(fixed->GetRigidBody()->isStaticObject());
}
