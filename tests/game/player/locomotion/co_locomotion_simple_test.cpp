#include "game/player/locomotion/co_locomotion_simple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/game/player/locomotion/locomotion_world.h"

using locomotiontest::kDt;
using locomotiontest::LocomotionWorld;

TEST(CoLocomotionSimple, AsksTheBodyForTheStatesSpeedAtTheThrottleAndTurnsItToTheRequest) {
  LocomotionWorld scene;
  CoPhysicsCharacter* body = nullptr;
  Entity* entity = scene.Character(vec3(0, 0.01f, 0), &body);
  body->SetMaxGroundSpeed(4.0f);
  auto* locomotion =
      static_cast<CoLocomotionSimple*>(entity->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  ASSERT_NE(locomotion, nullptr);
  EXPECT_EQ(locomotion->MaxAngularVelocity, 10000.0f);
  scene.Run(2);
  EXPECT_FLOAT_EQ(locomotion->GetMaxSpeed(0.5f), 2.0f) << "on the ground: MaxGroundSpeed × throttle";

  // Half throttle along +X with a facing request toward -Z.
  locomotion->SetMoveInput(vec3(0.5f, 0.3f, 0));
  s32 slot = -1;
  locomotion->PushDirectionRequest(slot, vec3(0, 0, -1), 1);
  scene.Run(2);
  // A character body keeps velocity requests without moving by them (it
  // walks by root motion); the request is what this class is for.
  EXPECT_NEAR(body->m_requestedVelocity.x, 2.0f, 1e-3f) << "the horizontal direction at half of 4";
  EXPECT_NEAR(body->m_requestedVelocity.y, 0.0f, 1e-6f);
  const vec3 facing = quat::Rotate(body->GetWorldRotation(), vec3(0, 0, 1));
  EXPECT_NEAR(facing.z, -1.0f, 1e-3f);

  locomotion->SetMoveInput(vec3(0, 0, 3));
  scene.Run(1);
  EXPECT_NEAR(body->m_requestedVelocity.z, 4.0f, 1e-3f) << "a full input is a full throttle";
  locomotion->Halt();
  scene.Run(1);
  EXPECT_EQ(body->m_requestedVelocity, vec3(0, 0, 0));
}

TEST(CoLocomotionSimple, WithoutACharacterBodyTheMaximumSpeedIsZero) {
  auto entity = std::make_unique<Entity>();
  auto* locomotion =
      static_cast<CoLocomotionSimple*>(entity->AddComponentOfType(CoLocomotionSimple::GetStaticType()));
  EXPECT_EQ(locomotion->GetMaxSpeed(1.0f), 0.0f);
  locomotion->SetMoveInput(vec3(1, 0, 0));
  locomotion->Update(kDt);  // no body: nothing to move, nothing breaks
  entity.reset();
  FlushDestroyedComponents();
}
