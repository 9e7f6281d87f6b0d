// A game world with Bullet physics for the locomotion tests: a ground slab
// whose top is y = 0 and characters on it, each an entity with a
// CoPhysicsCharacter that starts on the ground.
#pragma once

#include <btBulletDynamicsCommon.h>

#include <memory>

#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/collision_filter.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/physics_world.h"
#include "tests/support/collision_matrix_environment.h"

namespace locomotiontest {

constexpr f32 kDt = 1.0f / 30.0f;

struct LocomotionWorld {
  std::unique_ptr<SimWorld> world;
  PhysicsWorld* physics;
  btBoxShape groundShape{btVector3(40, 1, 40)};
  std::unique_ptr<btRigidBody> ground;

  LocomotionWorld() {
    InstallPhysicsHooks();
    physics = new PhysicsWorld(vec3(-100, -50, -100), vec3(100, 50, 100), 0);
    world = std::make_unique<SimWorld>(WORLD_Game, physics);
    world->Init();
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(0, -1, 0));
    ground = std::make_unique<btRigidBody>(0.0f, nullptr, &groundShape);
    ground->setWorldTransform(t);
    physics->AddRigidBody(ground.get(), 0, s32(kLAYER_Fixed));
  }
  ~LocomotionWorld() {
    physics->RemoveRigidBody(ground.get());
    world.reset();
    FlushDestroyedComponents();
    RemovePhysicsHooks();
  }
  // An entity of the world with a character body standing at `at`.
  Entity* Character(const vec3& at, CoPhysicsCharacter** body = nullptr) {
    auto* entity = new Entity();
    entity->SetWorld(world.get());
    auto* character = new CoPhysicsCharacter();
    character->InitialState = Name::Intern("PhysOnGround", kNAME_Copy);
    character->SetWorldPosition(at);
    entity->AddComponent(character);
    if (body != nullptr) *body = character;
    return entity;
  }
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) world->Tick(kDt);
  }
};

}  // namespace locomotiontest
