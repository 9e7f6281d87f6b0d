// Gives a test program the collision table that the simulation's start-up
// builds in the game: physics worlds made directly by tests need it. Include
// it from one source file of a test program; the table is built before the
// first test and freed after the last (unless someone else built one).
#pragma once

#include <gtest/gtest.h>

#include "physics/collision_filter.h"

class CollisionMatrixEnvironment : public testing::Environment {
public:
  void SetUp() override {
    if (GetCollisionMatrix() == nullptr) m_table = BuildCollisionMatrix();
  }
  void TearDown() override { FreeCollisionMatrix(&m_table); }

private:
  u32* m_table = nullptr;
};

inline testing::Environment* const g_collisionMatrixEnvironment =
    testing::AddGlobalTestEnvironment(new CollisionMatrixEnvironment);
