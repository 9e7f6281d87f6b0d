// A camera on an entity of a game world with a real physics world (no
// gravity), for the tests that cast into static geometry; the bodies a test
// adds leave the world at the end.
#pragma once

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/co_camera.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"

namespace cameratest {

class CameraPhysicsTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoCamera::GetStaticType();
    CoPhysics::GetStaticType();
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    camera = static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject());
    cameraEntity->AddComponent(camera);
    cameraEntity->SetWorld(&world);
    camera->SetRenderSize(1280, 720);
  }
  void TearDown() override {
    delete cameraEntity;
    FlushDestroyedComponents();
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
  // A static body of the shape at the position, kept for the tear-down.
  btRigidBody* NewBody(btCollisionShape* shape, const vec3& at) {
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shape, btVector3(0, 0, 0))));
    btRigidBody* body = bodies.back().get();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
    return body;
  }

  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  SimWorld world{WORLD_Game, &physics};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  Entity* cameraEntity = new Entity();
  CoCamera* camera = nullptr;
};

}  // namespace cameratest
