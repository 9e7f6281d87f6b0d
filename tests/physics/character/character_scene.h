// Physics scenes for the character tests: a game physics world with static
// boxes (ground, walls, steps, slopes) and dynamic boxes, each box owned by
// a plain physics component of its own entity so that pushes land
// somewhere visible.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

namespace charactertest {

constexpr f32 kDt = 1.0f / 30.0f;
constexpr u32 kStaticWord = u32(kLAYER_Fixed);
constexpr u32 kDynamicWord = u32(kLAYER_Dressing);

struct CharacterScene {
  PhysicsWorld physics{vec3(-50, -50, -50), vec3(50, 50, 50), 0};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<Entity>> owners;

  ~CharacterScene() {
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
    owners.clear();
    FlushDestroyedComponents();
  }

  btDiscreteDynamicsWorld* Dynamics() { return physics.GetDynamicsWorld(); }

  // A box of the half extents at the centre, turned about z by `angle`
  // radians; mass 0 makes it static. The body's component is returned.
  CoPhysics* Box(const vec3& half, const vec3& centre, f32 mass = 0.0f, f32 angle = 0.0f) {
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(half.x, half.y, half.z)));
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shapes.back()->calculateLocalInertia(mass, inertia);
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(centre.x, centre.y, centre.z));
    t.setRotation(btQuaternion(btVector3(0, 0, 1), angle));
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), inertia);
    info.m_startWorldTransform = t;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    btRigidBody* body = bodies.back().get();
    const u32 word = mass > 0 ? kDynamicWord : kStaticWord;
    if (mass > 0) {
      body->setGravity(btVector3(0, 0, 0));
      body->setActivationState(DISABLE_DEACTIVATION);
    }
    owners.push_back(std::make_unique<Entity>());
    auto* component = new CoPhysics(word);
    owners.back()->AddComponent(component);
    component->SetWorldPosition(centre);
    component->SetBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    physics.AddRigidBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    return component;
  }

  // The ground: a wide static slab whose top is y = 0.
  void Ground() { Box(vec3(20, 1, 20), vec3(0, -1, 0)); }
};

}  // namespace charactertest
