#include "physics/shapes/stitched_heightfield_shape.h"

#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/memory/memory.h"
#include "physics/sampled_height_field_shape.h"

namespace {

// A tile of side x side samples from f(column, row), its shape built with
// side + 1 sticks each way and unit cells.
template <class F>
std::unique_ptr<KWSampledHeightFieldShape> MakeTile(u32 side, f32 heightScale, F f) {
  auto* samples = static_cast<u16*>(MemAlloc(u64(side) * side * sizeof(u16), 16, kMEMTAG_TitleMisc));
  for (u32 row = 0; row < side; ++row)
    for (u32 column = 0; column < side; ++column) samples[row * side + column] = f(column, row);
  return std::unique_ptr<KWSampledHeightFieldShape>(
      KWSampledHeightFieldShape::Create(samples, side + 1, side + 1, heightScale, 0, heightScale));
}

s32 Raw(const KWSampledHeightFieldShape& shape, s32 x, s32 y) { return s32(shape.GetRawHeight(x, y)); }

TEST(StitchedHeightfield, ConstructionReducesTheSticksAndSizesTheStitchTable) {
  auto tile = MakeTile(32, 1.0f, [](u32, u32) { return u16(0); });
  ASSERT_NE(tile, nullptr);
  const btStitchedHeightfieldShape* shape = tile->GetStitchedShape();
  EXPECT_EQ(shape->GetSampleWidth(), 32);
  EXPECT_EQ(shape->GetSampleLength(), 32);
  EXPECT_EQ(shape->GetStitchOffsets().size(), 66);
  EXPECT_EQ(shape->GetScaledStitchOffsets().size(), 66);
  EXPECT_EQ(shape->GetStitchState(), btStitchedHeightfieldShape::kStitchConstructed);
  EXPECT_EQ(shape->GetRawHeightScale(), 1.5259022e-05f);
  EXPECT_EQ(shape->getShapeType(), btStitchedHeightfieldShape::kShapeType);
  EXPECT_STREQ(shape->getName(), "STITCHEDHEIGHTFIELD");
  EXPECT_EQ(tile->GetColumns(), 33u);
  EXPECT_EQ(tile->GetRows(), 33u);
}

TEST(StitchedHeightfield, RawHeightsReadSignedSamplesAndStitchEntriesInFourCases) {
  // Samples 0x8000 + (column + 4 row) - 100: signed -100 + column + 4 row.
  auto tile = MakeTile(3, 1.0f, [](u32 c, u32 r) { return u16(0x8000 + c + 4 * r - 100); });
  auto east = MakeTile(3, 1.0f, [](u32 c, u32 r) { return u16(0x8000 + c + 4 * r + 1000); });
  auto south = MakeTile(3, 1.0f, [](u32 c, u32 r) { return u16(0x8000 + c + 4 * r - 2000); });
  auto corner = MakeTile(3, 1.0f, [](u32, u32) { return u16(0); });
  EXPECT_EQ(Raw(*tile, 1, 2), -100 + 1 + 8) << "interior";
  EXPECT_EQ(Raw(*tile, 3, 2), -100 + 8) << "unconnected east edge repeats column 0";
  EXPECT_EQ(Raw(*tile, 2, 3), -100 + 2) << "unconnected south edge repeats row 0";
  EXPECT_EQ(Raw(*tile, 3, 3), -100) << "unconnected corner repeats the first sample";

  tile->SetEastNeighbor(east.get());
  tile->SetSouthNeighbor(south.get());
  tile->SetSouthEastNeighbor(corner.get());
  for (s32 y = 0; y < 3; ++y) EXPECT_EQ(Raw(*tile, 3, y), Raw(*east, 0, y)) << y;
  for (s32 x = 0; x < 3; ++x) EXPECT_EQ(Raw(*tile, x, 3), Raw(*south, x, 0)) << x;
  EXPECT_EQ(Raw(*tile, 3, 3), -32768) << "the corner is the south-east tile's first sample";
  EXPECT_EQ(tile->GetSouthEastNeighbor(), corner.get());
  // The float table follows the raw one.
  const btStitchedHeightfieldShape* shape = tile->GetStitchedShape();
  EXPECT_FLOAT_EQ(shape->GetScaledStitchOffsets()[1], 1100 * shape->GetRawHeightScale());
}

TEST(StitchedHeightfield, EdgeDeltasWrapAsThirtyTwoBitSums) {
  auto low = MakeTile(2, 1.0f, [](u32, u32) { return u16(0); });       // signed -32768
  auto high = MakeTile(2, 1.0f, [](u32, u32) { return u16(0xFFFF); });  // signed 32767
  low->SetEastNeighbor(high.get());
  EXPECT_EQ(low->GetStitchedShape()->GetStitchOffsets()[1], 65535u);
  EXPECT_EQ(Raw(*low, 2, 0), 32767);
  high->SetEastNeighbor(low.get());
  EXPECT_EQ(high->GetStitchedShape()->GetStitchOffsets()[1], u32(-65535));
  EXPECT_EQ(Raw(*high, 2, 1), -32768);
}

TEST(StitchedHeightfield, SettersSkipTheCurrentNeighbourAndDisconnectingKeepsTheEdge) {
  auto tile = MakeTile(2, 1.0f, [](u32, u32) { return u16(0x8000); });
  auto east = MakeTile(2, 1.0f, [](u32, u32) { return u16(0x8000 + 10); });
  tile->SetEastNeighbor(east.get());
  EXPECT_EQ(Raw(*tile, 2, 0), 10);
  EXPECT_EQ(tile->GetEastNeighbor(), east.get());
  // The neighbour changes; setting it again does not recompute the edge.
  const_cast<s16*>(east->GetStitchedShape()->GetSamples())[0] = 50;
  tile->SetEastNeighbor(east.get());
  EXPECT_EQ(Raw(*tile, 2, 0), 10);
  tile->SetEastNeighbor(nullptr);
  EXPECT_EQ(tile->GetEastNeighbor(), nullptr);
  EXPECT_EQ(Raw(*tile, 2, 0), 10) << "the last deltas stay";
  tile->SetEastNeighbor(east.get());
  EXPECT_EQ(Raw(*tile, 2, 0), 50) << "reconnecting recomputes";
  EXPECT_EQ(tile->GetStitchedShape()->GetStitchState() & 0x70u, 0u) << "tiles never own neighbours";
}

TEST(StitchedHeightfield, AnOwnedNeighbourGoesWithItsShapeAndOwnershipFollowsTheLastCall) {
  auto tile = MakeTile(2, 1.0f, [](u32, u32) { return u16(0); });
  btStitchedHeightfieldShape* shape = tile->GetStitchedShape();
  auto* owned = new btStitchedHeightfieldShape(3, 3, nullptr, 1.0f, 0, 1, 1, PHY_SHORT, false);
  shape->SetSouthNeighbor(owned, true);
  EXPECT_EQ(shape->GetStitchState() & btStitchedHeightfieldShape::kStitchOwnsSouth,
            btStitchedHeightfieldShape::kStitchOwnsSouth);
  auto* borrowed = new btStitchedHeightfieldShape(3, 3, nullptr, 1.0f, 0, 1, 1, PHY_SHORT, false);
  shape->SetSouthEastNeighbor(borrowed, false);
  EXPECT_EQ(shape->GetStitchState() & btStitchedHeightfieldShape::kStitchOwnsSouthEast, 0u);
  shape->SetSouthEastNeighbor(nullptr, true);
  EXPECT_EQ(shape->GetStitchState() & btStitchedHeightfieldShape::kStitchOwnsSouthEast, 0u) << "null owns nothing";
  delete borrowed;
  // A shape without samples reads 0 everywhere and offers no triangle.
  EXPECT_EQ(owned->GetRawHeight(1, 1), 0u);
  struct CountTriangles : btTriangleCallback {
    int count = 0;
    void processTriangle(btVector3*, int, int) override { ++count; }
  } triangles;
  owned->processAllTriangles(&triangles, btVector3(-10, -10, -10), btVector3(10, 10, 10));
  EXPECT_EQ(triangles.count, 0);
  btCollisionObject object;
  object.setCollisionShape(owned);
  btTransform from, to;
  from.setIdentity();
  to.setIdentity();
  from.setOrigin(btVector3(0.2f, 5, 0.3f));
  to.setOrigin(btVector3(0.2f, -5, 0.3f));
  btCollisionWorld::ClosestRayResultCallback hit(from.getOrigin(), to.getOrigin());
  btCollisionWorld::rayTestSingle(from, to, &object, owned, object.getWorldTransform(), hit);
  EXPECT_FALSE(hit.hasHit());
  tile->GetStitchedShape()->processAllTriangles(&triangles, btVector3(-10, -10, -10), btVector3(10, 10, 10));
  EXPECT_EQ(triangles.count, 8) << "a 2 x 2 tile has four cells of two triangles";
  // `owned` is deleted with the tile (the leak checker watches).
}

TEST(StitchedHeightfield, HeightSplitsTheCellAtTheDiagonal) {
  // Corners a = 0, b = 100, c = 300, d = 1000 raw units.
  auto tile = MakeTile(2, 65535.0f, [](u32 c, u32 r) { return u16(0x8000 + (c == 0 ? (r == 0 ? 0 : 300) : (r == 0 ? 100 : 1000))); });
  const f32 unit = tile->GetRawHeightScale();
  struct Case {
    f32 fx, fz, raw;
  } cases[] = {{0, 0, 0}, {0.5f, 0.5f, 200}, {0.25f, 0.75f, 250}, {1, 1, 1000}, {0.75f, 0.75f, 100 + -0.25f * 700 + 0.75f * 900}};
  for (const Case& c : cases) {
    vec3 normal;
    const f32 height = tile->GetHeightAndNormal(0, 0, c.fx, c.fz, normal);
    EXPECT_NEAR(height, c.raw * unit, 1e-3f) << c.fx << "," << c.fz;
    EXPECT_FLOAT_EQ(tile->GetHeight(0, 0, c.fx, c.fz), height);
    EXPECT_GT(normal.y, 0.0f);
  }
  // The last cell reads its far corners through the stitch table: with no
  // neighbour the corner repeats the first sample, the edges column 0 and
  // row 0.
  EXPECT_NEAR(tile->GetHeight(1, 1, 0, 0), 1000 * unit, 1e-3f);
  EXPECT_NEAR(tile->GetHeight(1, 1, 1, 1), 0, 1e-3f);
  EXPECT_NEAR(tile->GetHeight(1, 1, 1, 0), 300 * unit, 1e-3f);
  EXPECT_NEAR(tile->GetHeight(1, 1, 0, 1), 100 * unit, 1e-3f);
  vec3 normal;
  tile->GetHeightAndNormal(0, 0, 0.2f, 0.2f, normal);
  const vec3 expected = vec3(-100 * unit, 1, -300 * unit) / vec3(-100 * unit, 1, -300 * unit).Length();
  EXPECT_NEAR(normal.x, expected.x, 1e-6f);
  EXPECT_NEAR(normal.z, expected.z, 1e-6f);
}

// Every cell of a tile wider than long, stitched to three neighbours,
// answers exactly the interpolation of its four stitched raw heights:
// cells of the tile's own samples (read straight) and cells on the stitched
// column and row (read through the table) alike.
TEST(StitchedHeightfield, EveryCellInterpolatesItsStitchedCornersExactly) {
  constexpr u32 kWidth = 5, kLength = 3;
  auto make = [](u32 seed) {
    auto* samples = static_cast<u16*>(MemAlloc(kWidth * kLength * sizeof(u16), 16, kMEMTAG_TitleMisc));
    for (u32 i = 0; i < kWidth * kLength; ++i) samples[i] = u16(0x8000 + (i * 7919u + seed * 104729u) % 20000u - 10000);
    return std::unique_ptr<KWSampledHeightFieldShape>(
        KWSampledHeightFieldShape::Create(samples, kLength + 1, kWidth + 1, 150.0f, 0, 150.0f));
  };
  auto tile = make(1), east = make(2), south = make(3), corner = make(4);
  tile->SetEastNeighbor(east.get());
  tile->SetSouthNeighbor(south.get());
  tile->SetSouthEastNeighbor(corner.get());
  ASSERT_EQ(tile->GetColumns(), kWidth + 1);
  const f32 unit = tile->GetRawHeightScale();
  auto v = [&](s32 x, s32 y) { return f32(Raw(*tile, x, y)) * unit; };
  const f32 fractions[][2] = {{0, 0}, {0.3f, 0.2f}, {0.5f, 0.5f}, {0.9f, 0.6f}, {1, 1}, {0.05f, 0.99f}};
  for (s32 row = 0; row < s32(kLength); ++row)
    for (s32 column = 0; column < s32(kWidth); ++column)
      for (const auto& f : fractions) {
        const f32 fx = f[0], fz = f[1];
        const f32 a = v(column, row), b = v(column + 1, row), c = v(column, row + 1), d = v(column + 1, row + 1);
        const f32 expected = fx + fz > 1 ? b + (fx - 1) * (d - c) + fz * (d - b) : a + fx * (b - a) + fz * (c - a);
        EXPECT_EQ(tile->GetHeight(row, column, fx, fz), expected) << column << "," << row << " at " << fx << "," << fz;
      }
}

TEST(StitchedHeightfield, CellSummariesAverageUnsignedHeightsAndTakeTheSteeperTriangle) {
  auto flat = MakeTile(2, 200.0f, [](u32, u32) { return u16(40000); });
  EXPECT_EQ(flat->GetCellSlopeCosine(0, 0), 1.0f);
  EXPECT_NEAR(flat->GetCellAverageHeight(0, 0), 40000 / 65535.0f * 200, 1e-3f);
  // Low samples stay positive heights (they are negative raw values).
  auto low = MakeTile(2, 65535.0f, [](u32 c, u32 r) { return u16(c * 4 + r * 8); });
  EXPECT_NEAR(low->GetCellAverageHeight(0, 0), 6, 1e-3f) << "(0 + 4 + 8 + 12) / 4";
  // One raw unit = one metre: a rise of 3 over the first triangle, 0 over the second.
  auto slope = MakeTile(2, 65535.0f, [](u32 c, u32 r) { return u16(c == 0 && r == 0 ? 3 : 0); });
  EXPECT_NEAR(slope->GetCellSlopeCosine(0, 0), 1 / std::sqrt(18.0f + 1), 1e-3f);
}

// Two tiles side by side in a collision world: a ray down over the west
// tile's last cell hits the surface that ends on the east tile's heights,
// and a sphere resting there touches it.
TEST(StitchedHeightfield, RaysAndContactsReachTheStitchedColumnAndRow) {
  constexpr u32 kSide = 8;
  auto west = MakeTile(kSide, 200.0f, [](u32, u32) { return u16(10000); });
  auto east = MakeTile(kSide, 200.0f, [](u32, u32) { return u16(30000); });
  west->SetEastNeighbor(east.get());
  west->SetSouthNeighbor(west.get());
  const f32 low = 10000 / 65535.0f * 200;
  const f32 high = 30000 / 65535.0f * 200;

  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btCollisionObject ground;
  ground.setCollisionShape(west->GetCollisionShape());
  // The body sits on the middle of the (shifted) height range.
  const f32 middle = west->GetStitchedShape()->GetLocalOriginY();
  btTransform place;
  place.setIdentity();
  place.setOrigin(btVector3(0, middle + 32768 * west->GetRawHeightScale(), 0));
  ground.setWorldTransform(place);
  world.addCollisionObject(&ground);
  world.updateAabbs();

  // Grid column i lies at x = i - side / 2: the last cell spans 3 .. 4; in
  // the last row the east edge still rises to the east tile, the corner
  // (no south-east tile) repeats the first sample.
  struct Case {
    f32 x, z, height;
  } cases[] = {{-3.7f, 0.3f, low}, {-3.3f, -2.6f, low}, {2.4f, 1.2f, low}, {3.25f, 0.5f, low + 0.25f * (high - low)},
               {3.75f, -1.5f, low + 0.75f * (high - low)}, {3.3f, 3.6f, low + 0.3f * (high - low)}};
  for (const Case& c : cases) {
    btCollisionWorld::ClosestRayResultCallback hit(btVector3(c.x, 500, c.z), btVector3(c.x, -500, c.z));
    world.rayTest(hit.m_rayFromWorld, hit.m_rayToWorld, hit);
    ASSERT_TRUE(hit.hasHit()) << c.x << "," << c.z;
    EXPECT_NEAR(hit.m_hitPointWorld.getY(), c.height, 1e-3f) << c.x << "," << c.z;
  }

  btSphereShape ball(0.2f);
  btCollisionObject probe;
  probe.setCollisionShape(&ball);
  place.setOrigin(btVector3(3.9f, low + 0.9f * (high - low) + 0.1f, 0.5f));
  probe.setWorldTransform(place);
  struct Touch : btCollisionWorld::ContactResultCallback {
    int count = 0;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      ++count;
      return 0;
    }
  } touch;
  world.contactPairTest(&probe, &ground, touch);
  EXPECT_GT(touch.count, 0) << "the stitched cell collides";
  world.removeCollisionObject(&ground);
}

}  // namespace

// A shape read from a bundle stores no heights: it answers none until it
// takes the tile's samples, then answers as a shape built over them; it
// takes them once, and only as many as its grid holds.
TEST(StitchedHeightfield, ALoadedShapeTakesTheTilesSamplesOnce) {
  constexpr u32 kSide = 4;
  auto sample = [](u32 c, u32 r) { return u16(0x8000 + c * 300 + r * 1100); };
  auto built = MakeTile(kSide, 200, sample);
  const f32 shift = 32768 * built->GetRawHeightScale();
  std::unique_ptr<KWSampledHeightFieldShape> loaded(KWSampledHeightFieldShape::CreateLoaded(
      new btStitchedHeightfieldShape(kSide + 1, kSide + 1, nullptr, 200, -shift, 200 - shift, 1, PHY_SHORT, false)));
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->HasSamples());
  EXPECT_EQ(loaded->GetHeight(1, 1, 0.5f, 0.5f), 0.0f);

  std::vector<u16> samples;
  for (u32 r = 0; r < kSide; ++r)
    for (u32 c = 0; c < kSide; ++c) samples.push_back(sample(c, r));
  EXPECT_FALSE(loaded->TakeHeightSamples(samples.data(), samples.size() - 1)) << "a count unlike the grid's";
  EXPECT_FALSE(loaded->HasSamples());
  ASSERT_TRUE(loaded->TakeHeightSamples(samples.data(), samples.size()));
  EXPECT_EQ(samples[5], sample(1, 1)) << "the tile's block is left as it was";
  EXPECT_FALSE(loaded->TakeHeightSamples(samples.data(), samples.size())) << "only once";
  for (s32 row = 0; row <= s32(kSide); ++row)
    for (s32 column = 0; column <= s32(kSide); ++column)
      EXPECT_EQ(loaded->GetRawHeight(column, row), built->GetRawHeight(column, row)) << column << "," << row;
  for (s32 cell = 0; cell < s32(kSide); ++cell)
    EXPECT_FLOAT_EQ(loaded->GetHeight(cell, cell, 0.25f, 0.5f), built->GetHeight(cell, cell, 0.25f, 0.5f)) << cell;
}
