/*
 * Exercises the physics world on small height fields: which worlds take bodies, where a downward
 * ray finds the ground, how 16-bit samples become heights and normals, who owns bodies, and how
 * the hooks create and step worlds. Each test holds its shape itself, so the shape outlives the
 * body built on it. A body is normally added, queried, removed and then deleted, in that order;
 * one test leaves it inside on purpose.
 */
#include "physics/physics_world.h"

#include <gtest/gtest.h>

#include "tests/support/collision_matrix_environment.h"

#include <cmath>
#include <memory>

#include "core/memory/memory.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "physics/co_dummy_physics.h"
#include "physics/physics_hooks_adapter.h"
#include "physics/rigid_body.h"
#include "physics/sampled_height_field_shape.h"

namespace {

const vec3 kPhysicsTestMin(-300, -1030, -300);
const vec3 kPhysicsTestMax(300, 1030, 300);

// A side x side sample grid from a function of (column, row), handed over
// to a shape of (side + 1) x (side + 1) points.
template <class F>
KWSampledHeightFieldShape* MakePhysicsTestShape(u32 side, f32 heightScale, f32 cellSize, F sample) {
  // The buffer is one row and one column smaller than the point grid announced to Create, because
  // the shape supplies its last row and column of points itself.
  auto* samples = static_cast<u16*>(MemAlloc(side * side * sizeof(u16), 16, kMEMTAG_TitleMisc));
  // Both start at the opposite end of the range, so the first sample sets both.
  u16 lo = 0xFFFF, hi = 0;
  for (u32 row = 0; row < side; ++row)
    for (u32 column = 0; column < side; ++column) {
      const u16 s = sample(column, row);
      samples[row * side + column] = s;
      lo = s < lo ? s : lo;
      hi = s > hi ? s : hi;
    }
  // The extremes are converted with the same rule as a sample, s / 65535 * heightScale, so the
  // shape's height range fits its surface exactly.
  KWSampledHeightFieldShape* shape = KWSampledHeightFieldShape::Create(
      samples, side + 1, side + 1, heightScale, lo / 65535.0f * heightScale, hi / 65535.0f * heightScale);
  if (shape != nullptr) shape->SetCellSize(cellSize, cellSize);
  return shape;
}

TEST(PhysicsWorld, OnlyTheGameWorldSimulatesBodies) {
  PhysicsWorld game(kPhysicsTestMin, kPhysicsTestMax, 0);
  PhysicsWorld arena(kPhysicsTestMin, kPhysicsTestMax, 3);
  EXPECT_TRUE(game.HasDynamics());
  EXPECT_FALSE(arena.HasDynamics());
  EXPECT_EQ(arena.GetBoundsMin(), kPhysicsTestMin);
  EXPECT_EQ(arena.GetBoundsMax(), kPhysicsTestMax);

  std::unique_ptr<KWSampledHeightFieldShape> shape(MakePhysicsTestShape(4, 10, 1, [](u32, u32) { return u16(0); }));
  btRigidBody* body = CreateStaticRigidBody(BodyTransform(), shape->GetCollisionShape());
  EXPECT_EQ(GetRigidBodyCollisionFlags(body) & 0x8001u, 0x8001u);
  EXPECT_FALSE(arena.AddRigidBody(body, 0, 10));
  ASSERT_TRUE(game.AddRigidBody(body, 0, 10));
  EXPECT_FALSE(game.AddRigidBody(body, 0, 10)) << "a body enters a world once";
  // Neither expected value is -1, so a filter that was never written would show.
  s32 group = -1, mask = -1;
  ASSERT_TRUE(game.GetRigidBodyFilter(body, &group, &mask));
  EXPECT_EQ(group, 0);
  EXPECT_EQ(mask, 10);
  EXPECT_EQ(game.GetRigidBodyCount(), 1u);
  game.Step(1.0f / 30.0f);
  EXPECT_FALSE(game.IsStepping());
  game.RemoveRigidBody(body);
  EXPECT_FALSE(game.ContainsRigidBody(body));
  EXPECT_EQ(game.GetRigidBodyCount(), 0u);
  DeleteRigidBody(body);
}

TEST(PhysicsWorld, AWorldLeftWithBodiesLetsTheirOwnersDeleteThemLater) {
  std::unique_ptr<KWSampledHeightFieldShape> shape(MakePhysicsTestShape(4, 10, 1, [](u32, u32) { return u16(0); }));
  btRigidBody* body = CreateStaticRigidBody(BodyTransform(), shape->GetCollisionShape());
  {
    PhysicsWorld game(kPhysicsTestMin, kPhysicsTestMax, 0);
    // The world is destroyed at the end of this block with the body still inside, so the delete
    // below must not reach back into it.
    ASSERT_TRUE(game.AddRigidBody(body, 0, 10));
  }
  DeleteRigidBody(body);
}

// Without tiles the ground below a point is what a ray finds down to 0: the
// surface the shape's own sampling gives, over the whole 16-bit range
// (samples above 32767 too).
TEST(PhysicsWorld, GroundHeightFollowsTheHeightfieldSurface) {
  constexpr u32 kSide = 16;
  constexpr f32 kScale = 200.0f;
  // The largest sample is 15 * 4000 + 15 * 300 = 64500, so nothing wraps in 16 bits.
  std::unique_ptr<KWSampledHeightFieldShape> shape(MakePhysicsTestShape(
      kSide, kScale, 2.0f, [](u32 column, u32 row) { return u16(column * 4000 + row * 300); }));
  ASSERT_NE(shape, nullptr);
  EXPECT_FLOAT_EQ(shape->GetPointHeight(15, 0), 60000 / 65535.0f * kScale);
  // The body is centred on the middle of the height range, its lowest
  // point just above 0.
  const vec3 origin(10, (shape->GetMinHeight() + shape->GetMaxHeight()) * 0.5f + 1, -4);
  // The heights run from 0 to about 196.8, so the body sits at y = 99.4 and its lowest sample ends
  // up at y = 1.
  btRigidBody* body = CreateStaticRigidBody(BodyTransform::FromRotation(quat::Identity(), origin),
                                            shape->GetCollisionShape());
  PhysicsWorld game(kPhysicsTestMin, kPhysicsTestMax, 0);
  ASSERT_TRUE(game.AddRigidBody(body, 0, kLAYER_Fixed));

  const struct {
    f32 x, z;
  } points[] = {{10, -4}, {10.3f, -3.1f}, {2.5f, -11}, {17.9f, 3.2f}, {0.1f, 2}};
  for (const auto& p : points) {
    f32 height = 0;
    ASSERT_TRUE(game.GetGroundHeight(vec3(p.x, 500, p.z), &height, false, kQUERY_Static)) << p.x << "," << p.z;
    // The offset from the body is divided by the cell size and half the grid is added. For x =
    // 17.9 that is 7.9 / 2 + 8 = 11.95, just short of column 12.
    const f32 row = (p.z - origin.z) / shape->GetCellSizeZ() + f32(shape->GetRows() / 2);
    const f32 column = (p.x - origin.x) / shape->GetCellSizeX() + f32(shape->GetColumns() / 2);
    // SampleHeight measures from the lowest sample while the body's origin lies in the middle of
    // the range, so half the range is taken off. It takes the row first, unlike GetPointHeight,
    // which takes the column first.
    const f32 expected = origin.y + shape->SampleHeight(row, column) - (shape->GetMaxHeight() - shape->GetMinHeight()) / 2;
    EXPECT_NEAR(height, expected, 0.01f) << p.x << "," << p.z;
    EXPECT_FALSE(game.GetGroundHeight(vec3(p.x, 500, p.z), &height, true, kQUERY_Static)) << "terrain only";
    // A query that finds nothing still writes the height: it becomes the y the ray started from.
    EXPECT_EQ(height, 500.0f);
    EXPECT_FALSE(game.GetGroundHeight(vec3(p.x, 500, p.z), &height, false, kQUERY_AllMoving)) << "not seen";
  }
  f32 height = 0;
  EXPECT_FALSE(game.GetGroundHeight(vec3(100, 500, 100), &height, false, kQUERY_Static)) << "off the shape";
  EXPECT_EQ(height, 500.0f);
  game.RemoveRigidBody(body);
  DeleteRigidBody(body);
}

TEST(SampledHeightFieldShape, HeightsAndNormalsFollowTheSamplesAndBadGridsAreRefused) {
  // The samples are 1, 2, 11 and 12, and the scale of 65535 makes each height equal to its sample.
  std::unique_ptr<KWSampledHeightFieldShape> shape(
      MakePhysicsTestShape(2, 65535, 1, [](u32 column, u32 row) { return u16(1 + column + 10 * row); }));
  EXPECT_FLOAT_EQ(shape->GetPointHeight(1, 1), 12);
  // Without neighbours the stitched column and row repeat the first ones.
  EXPECT_FLOAT_EQ(shape->GetPointHeight(2, 1), 11);
  EXPECT_FLOAT_EQ(shape->GetPointHeight(1, 2), 2);
  EXPECT_FLOAT_EQ(shape->GetPointHeight(5, 5), 1);
  vec3 normal;
  // Row 0, column 0.5 lies halfway between samples 1 and 2; less the minimum of 1, that gives 1.5
  // - 1 = 0.5.
  EXPECT_FLOAT_EQ(shape->SampleHeightAndNormal(0, 0.5f, &normal), 0.5f);
  // Rising by 1 a cell along x and by 10 along z.
  const f32 length = std::sqrt(102.0f);
  // The upward normal of a slope is (-dx, 1, -dz) before normalizing, here (-1, 1, -10), whose
  // squared length is 1 + 1 + 100 = 102.
  EXPECT_NEAR(normal.x, -1 / length, 1e-5f);
  EXPECT_NEAR(normal.y, 1 / length, 1e-5f);
  EXPECT_NEAR(normal.z, -10 / length, 1e-5f);
  EXPECT_EQ(shape->GetUserFlags(), 0);
  shape->SetUserFlags(KWSampledHeightFieldShape::kTerrainUserFlag);
  EXPECT_EQ(shape->GetUserFlags(), KWSampledHeightFieldShape::kTerrainUserFlag);

  u16 one = 0;
  EXPECT_EQ(KWSampledHeightFieldShape::Create(&one, 1, 5, 1, 0, 0), nullptr) << "no row of samples";
  EXPECT_EQ(KWSampledHeightFieldShape::Create(&one, 5, 1, 1, 0, 0), nullptr) << "no column of samples";
  EXPECT_EQ(KWSampledHeightFieldShape::Create(nullptr, 5, 5, 1, 0, 0), nullptr);
}

TEST(CoDummyPhysics, OwnsItsBodiesUntilCleared) {
  std::unique_ptr<KWSampledHeightFieldShape> shape(MakePhysicsTestShape(2, 1, 1, [](u32, u32) { return u16(0); }));
  btRigidBody* a = CreateStaticRigidBody(BodyTransform(), shape->GetCollisionShape());
  btRigidBody* b = CreateStaticRigidBody(BodyTransform(), shape->GetCollisionShape());
  {
    CoDummyPhysics holder;
    holder.AddBody(a);
    holder.AddBody(b);
    EXPECT_EQ(holder.GetBodyCount(), 2u);
    EXPECT_EQ(GetRigidBodyOwner(a), &holder);
    // Clearing takes the owner off the bodies without deleting them. That is why b can be added
    // again below, which gives the destructor a body to let go of.
    holder.ClearBodies();
    EXPECT_EQ(holder.GetBodyCount(), 0u);
    EXPECT_EQ(GetRigidBodyOwner(a), nullptr);
    holder.AddBody(b);
  }
  EXPECT_EQ(GetRigidBodyOwner(b), nullptr) << "a destroyed holder leaves no owner behind";
  DeleteRigidBody(a);
  DeleteRigidBody(b);
}

TEST(PhysicsHooksAdapter, GivesTheGameWorldDynamicsAndHandsOutTheTileManager) {
  InstallPhysicsHooks();
  PhysicsHooks& hooks = GetPhysicsHooks();
  const f32 lo[3] = {-1, -2, -3}, hi[3] = {1, 2, 3};
  PhysicsWorld* game = hooks.CreateWorld(lo, hi, 0);
  PhysicsWorld* arena = hooks.CreateWorld(lo, hi, 3);
  ASSERT_NE(game, nullptr);
  ASSERT_NE(arena, nullptr);
  EXPECT_TRUE(game->HasDynamics());
  EXPECT_FALSE(arena->HasDynamics());
  EXPECT_EQ(game->GetBoundsMax(), vec3(1, 2, 3));
  EXPECT_EQ(hooks.GetTileManager(game), nullptr);
  int tiles = 0;
  game->SetTileManager(reinterpret_cast<TileManager*>(&tiles));
  EXPECT_EQ(hooks.GetTileManager(game), &tiles);
  hooks.StepWorld(game, 1.0f / 30.0f);
  EXPECT_FALSE(hooks.IsStepping(game));
  // Worlds go back through the hooks that made them, while those are still installed.
  hooks.DestroyWorld(game);
  hooks.DestroyWorld(arena);
  RemovePhysicsHooks();
}

}  // namespace
