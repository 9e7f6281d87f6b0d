/*
 * Runs the terrain grid's cell test against a real Bullet world: boxes are placed over single
 * cells, TestCellsAgainstPhysics is called, and the low bits of the cells show which were blocked.
 * The cases cover heights above and below the ground, layers and flags that must not block, and a
 * shifted physics frame. The hit collector and the inside test are also checked alone, so a
 * failure can be narrowed down.
 */
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nav/all_pathing_ray_hit_collector.h"
#include "nav/terrain_cell_graph.h"
#include "object/entity/entity.h"
#include "physics/co_physics.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/collision_filter_bullet.h"
#include "physics/physics_tile_client.h"
#include "physics/physics_world.h"
#include "tests/physics/shifted_frame_client.h"
#include "tests/support/collision_matrix_environment.h"

namespace {

using ShiftedFrame = physicstest::ShiftedFrameClient;

// A game world's physics without gravity, a flat patch of walkable cells
// at the world origin, and thin boxes standing over single cells.
struct PhysicsPatch {
  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  u8 cells[1024];
  TerrainGraph graph{vec3(), cells, 0, 0};
  // Bodies point at these shapes, so the shapes are declared first and destroyed after them, and
  // both go before the physics world.
  std::vector<std::unique_ptr<btBoxShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<Entity*> entities;

  PhysicsPatch() {
    std::memset(cells, 29, sizeof(cells));
    TerrainGraph::SetWorldGridOrigin(vec3());
    graph.SetCellPosition(0, 0);
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  }
  // Entities go first, and the flush runs while the bodies their components hold still exist. The
  // bodies then leave the world before the vector frees them.
  ~PhysicsPatch() {
    for (Entity* entity : entities) delete entity;
    FlushDestroyedComponents();
    for (auto& body : bodies) physics.RemoveRigidBody(body.get());
  }
  // A static box over the centre of cell (column, row), from `bottom` to
  // `top` (in the physics frame, which `shift` moves).
  btRigidBody* Box(s32 column, s32 row, f32 bottom, f32 top, u32 word = kLAYER_Fixed, vec3 shift = vec3()) {
    // Half sizes of 0.4 keep the box inside its one-unit cell, and the mass of 0 below makes the
    // body static. Box(5, 5, 4.9f, 6.9f) gets half height 1 and its centre at (5.5, 5.9, 5.5).
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.4f, (top - bottom) / 2, 0.4f)));
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shapes.back().get(), btVector3(0, 0, 0))));
    btRigidBody* body = bodies.back().get();
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(),
                                        btVector3(f32(column) + 0.5f - shift.x, (bottom + top) / 2 - shift.y,
                                                  f32(row) + 0.5f - shift.z)));
    physics.GetDynamicsWorld()->addRigidBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    return body;
  }
  // An entity whose CoPhysics carries such a box.
  Entity* OwnedBox(s32 column, s32 row, f32 bottom, f32 top, u32 word) {
    btRigidBody* body = Box(column, row, bottom, top, word);
    // Box has already added the body; it is taken out again because it is to enter the world
    // through the component's AddToWorld, and a body must not be in the world twice.
    physics.GetDynamicsWorld()->removeRigidBody(body);
    auto* entity = new Entity();
    entities.push_back(entity);
    auto* component = new CoPhysics(word);
    entity->AddComponent(component);
    component->SetWorldPosition(vec3(f32(column) + 0.5f, (bottom + top) / 2, f32(row) + 0.5f));
    component->SetBody(body, CollisionWordGroupHalf(word), CollisionWordMaskHalf(word));
    component->AddToWorld(&physics, false);
    return entity;
  }
  // An entity with a rigid-body component (its default box of half size 1)
  // centred 3 above cell (column, row).
  Entity* RigidBody(s32 column, s32 row, bool fixed) {
    auto* entity = new Entity();
    entities.push_back(entity);
    auto* component = new CoPhysicsRigidBody();
    entity->AddComponent(component);
    component->SetFixed(fixed);
    // With half size 1 the box spans heights 2 to 4 and reaches half a unit into the cells beside
    // its own, so the tests leave free columns around it.
    component->SetWorldPosition(vec3(f32(column) + 0.5f, 3, f32(row) + 0.5f));
    component->AddToWorld(&physics, false);
    component->ApplyPendingChanges();
    return entity;
  }
  // Only the low five bits count; 30 and 31 both mean blocked.
  bool Blocked(s32 column, s32 row) const { return (cells[row * 32 + column] & 31) >= 30; }
};

TEST(TerrainPhysics, HitsUpToFiveAboveTheGroundOrABodyAroundItBlockTheCell) {
  PhysicsPatch patch;
  patch.Box(5, 5, 4.9f, 6.9f);     // its underside just below 5: the upward ray blocks
  patch.Box(8, 5, 5.1f, 7.1f);     // just above 5: the cell stays open
  patch.Box(11, 5, -10, 10);       // around the ground point: neither ray, the inside test
  patch.Box(14, 5, -4, -2);        // under the ground
  patch.Box(17, 5, -3, 3);         // its top 3 above: the downward ray blocks
  patch.Box(20, 5, 1, 3);          // low overhang
  patch.graph.TestCellsAgainstPhysics(&patch.physics, nullptr);
  EXPECT_TRUE(patch.Blocked(5, 5));
  EXPECT_FALSE(patch.Blocked(8, 5));
  EXPECT_TRUE(patch.Blocked(11, 5));
  EXPECT_FALSE(patch.Blocked(14, 5));
  EXPECT_TRUE(patch.Blocked(17, 5));
  EXPECT_TRUE(patch.Blocked(20, 5));
  EXPECT_EQ(patch.graph.CountWalkableCells(), 1024 - 4);
}

TEST(TerrainPhysics, MovingThingsAndTheIgnoredEntityDoNotBlock) {
  PhysicsPatch patch;
  Entity* ignored = patch.OwnedBox(2, 2, 1, 3, kLAYER_Fixed);
  patch.OwnedBox(6, 2, 1, 3, kLAYER_Fixed);
  patch.OwnedBox(10, 2, 1, 3, kLAYER_Character);
  patch.OwnedBox(14, 2, 1, 3, kLAYER_AI);
  patch.RigidBody(18, 2, false);
  patch.RigidBody(24, 2, true);
  // The box is on the fixed layer, which blocks at column 6, so only the flag can keep this cell
  // open.
  PhysicsWorld::SetObjectFlags(patch.Box(28, 2, 1, 3), 0x800);
  patch.graph.TestCellsAgainstPhysics(&patch.physics, ignored);
  EXPECT_FALSE(patch.Blocked(2, 2)) << "the ignored entity";
  EXPECT_TRUE(patch.Blocked(6, 2)) << "a fixed body";
  EXPECT_FALSE(patch.Blocked(10, 2)) << "a character";
  EXPECT_FALSE(patch.Blocked(14, 2)) << "an AI agent";
  EXPECT_FALSE(patch.Blocked(18, 2)) << "a dynamic rigid body";
  EXPECT_TRUE(patch.Blocked(24, 2)) << "a fixed rigid body";
  EXPECT_FALSE(patch.Blocked(28, 2)) << "a trigger region's body";
}

TEST(TerrainPhysics, RaysRunInThePhysicsFrameWhenTheOriginFloats) {
  PhysicsPatch patch;
  ShiftedFrame frame;
  frame.offset = vec3(300, 0, -200);
  patch.physics.SetTileClient(&frame);
  // The box stands at the cell's centre less the offset, at x 7.5 - 300 = -292.5 and z 9.5 + 200 =
  // 209.5. Rays cast at the unshifted cell would miss it.
  patch.Box(7, 9, 1, 3, kLAYER_Fixed, frame.offset);
  patch.graph.TestCellsAgainstPhysics(&patch.physics, nullptr);
  EXPECT_TRUE(patch.Blocked(7, 9));
  EXPECT_EQ(patch.graph.CountWalkableCells(), 1023);
  // The frame is destroyed before the patch, so the world must not keep a pointer to it during its
  // teardown.
  patch.physics.SetTileClient(nullptr);
}

TEST(TerrainPhysics, TheCollectorKeepsSixteenHitsAndEndsTheRayThere) {
  PhysicsPatch patch;
  for (s32 i = 0; i < 20; ++i) patch.Box(3, 3, 10.0f + 2 * f32(i), 10.5f + 2 * f32(i));
  KWAllPathingRayHitCollector collector(&patch.physics);
  collector.CastRay(vec3(3.5f, -512, 3.5f), vec3(3.5f, 512, 3.5f));
  ASSERT_EQ(collector.GetHits().Count(), 16u);
  for (KWAllPathingRayHitCollector::Hit& hit : collector.GetHits()) {
    EXPECT_EQ(hit.heightLimit, 5.0f);
    EXPECT_NEAR(hit.normal.y, -1.0f, 1e-4f) << "the undersides face the upward ray";
  }
  // Nothing is collected through a world without dynamics.
  PhysicsWorld wrapper;
  KWAllPathingRayHitCollector none(&wrapper);
  none.CastRay(vec3(3.5f, -512, 3.5f), vec3(3.5f, 512, 3.5f));
  EXPECT_EQ(none.GetHits().Count(), 0u);
}

// Heights are relative to the ground point at 0; `upward` holds undersides and `downward` tops. In
// the cases without ties the point is inside when the nearest surface below it is an underside or
// the nearest one above it is a top: {-10} with {10} is inside, while {-4} with {-2} is not, as
// the top at -2 closes the box below. Heights 0.001 apart count as a tie.
TEST(TerrainPhysics, TheInsideTestMergesBothListsWithAlternatingTieDrops) {
  struct Case {
    const char* what;
    std::vector<f32> upward, downward;
    bool inside;
  };
  const Case cases[] = {
      {"nothing hit", {}, {}, false},
      {"a box around the point", {-10}, {10}, true},
      {"a box under the point", {-4}, {-2}, false},
      {"a box over the point", {6}, {8}, false},
      {"only an underside below", {-3}, {}, true},
      {"only a top above", {}, {3}, true},
      {"between a box below and a box above", {-10, 1}, {10, -1}, false},
      {"a box under and a box over", {-4, 6}, {-2, 8}, false},
      {"a first tie below drops the downward height", {-1}, {-1.001f}, true},
      {"the next tie drops the upward one", {-2, -1}, {-1.001f, -2.001f}, false},
  };
  for (const Case& c : cases) {
    Array<f32> upward(kMEMTAG_TitleMisc), downward(kMEMTAG_TitleMisc);
    for (f32 h : c.upward) upward.PushBack(h);
    for (f32 h : c.downward) downward.PushBack(h);
    EXPECT_EQ(TerrainGraph::IsInsideBody(upward, downward), c.inside) << c.what;
  }
}

}  // namespace
