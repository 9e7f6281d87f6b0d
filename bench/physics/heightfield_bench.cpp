// A stitched terrain tile against the library's own heightfield over the
// same heights (33 x 33 sticks, the east and south neighbours connected,
// the library's shape given the samples with the stitched column and row
// written out):
// - 1024 rays down and across the tile (rayTestSingle with the library's
//   ClosestRayResultCallback): goal within 1.3x;
// - 256 sphere contact tests (contactPairTest) over the tile: goal within
//   1.3x;
// - KWSampledHeightFieldShape::GetHeight at 4096 points against a plain
//   loop interpolating the same triangles over an array of floats: goal
//   within 2x.
#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/memory/memory.h"
#include "physics/sampled_height_field_shape.h"

namespace {

constexpr u32 kBenchTileSide = 32;  // samples; 33 sticks
constexpr f32 kBenchHeightScale = 200.0f;

// Depends only on the global column and row, so tiles built with different offsets continue one
// height pattern across their seams. The modulo keeps the result between 32768 and 32768 + 4095 *
// 3 = 45053, which fits a u16; column 1, row 0 gives 32768 + 977 * 3 = 35699.
u16 BenchSample(u32 column, u32 row) { return u16(0x8000 + ((column * 977u + row * 631u) % 4096u) * 3u); }

// The buffer holds 32 x 32 samples while Create is told 33 x 33 sticks: the last column and row
// have no samples here and come from connected neighbours.
std::unique_ptr<KWSampledHeightFieldShape> BenchTile(u32 columnOffset, u32 rowOffset) {
  auto* samples = static_cast<u16*>(MemAlloc(kBenchTileSide * kBenchTileSide * sizeof(u16), 16, kMEMTAG_TitleMisc));
  for (u32 row = 0; row < kBenchTileSide; ++row)
    for (u32 column = 0; column < kBenchTileSide; ++column)
      samples[row * kBenchTileSide + column] = BenchSample(column + columnOffset, row + rowOffset);
  return std::unique_ptr<KWSampledHeightFieldShape>(KWSampledHeightFieldShape::Create(
      samples, kBenchTileSide + 1, kBenchTileSide + 1, kBenchHeightScale, 0, kBenchHeightScale));
}

// The stitched tile and its neighbours, and the library's heightfield over
// the 33 x 33 heights the stitched tile answers.
struct HeightfieldPair {
  std::unique_ptr<KWSampledHeightFieldShape> tile = BenchTile(0, 0);
  std::unique_ptr<KWSampledHeightFieldShape> east = BenchTile(kBenchTileSide, 0);
  std::unique_ptr<KWSampledHeightFieldShape> south = BenchTile(0, kBenchTileSide);
  std::unique_ptr<KWSampledHeightFieldShape> corner = BenchTile(kBenchTileSide, kBenchTileSide);
  // Declared before the library's shape because btHeightfieldTerrainShape keeps a pointer to the
  // heights instead of copying them. Members are destroyed in reverse order, so the samples
  // outlive the shape; resizing this vector later would leave the shape with a stale pointer.
  std::vector<s16> plainSamples;
  std::unique_ptr<btHeightfieldTerrainShape> plain;
  btCollisionObject ours;
  btCollisionObject theirs;

  HeightfieldPair() {
    // The neighbours have to be connected before the loop below reads column 32 and row 32, since
    // those heights belong to them. The corner tile supplies the single stick at (32, 32).
    tile->SetEastNeighbor(east.get());
    tile->SetSouthNeighbor(south.get());
    tile->SetSouthEastNeighbor(corner.get());
    const u32 sticks = kBenchTileSide + 1;
    plainSamples.resize(sticks * sticks);
    for (u32 row = 0; row < sticks; ++row)
      for (u32 column = 0; column < sticks; ++column)
        plainSamples[row * sticks + column] = s16(s32(tile->GetRawHeight(s32(column), s32(row))));
    const f32 shift = 32768 * tile->GetRawHeightScale();
    // Bullet multiplies each PHY_SHORT sample by the height scale and centres the shape vertically
    // on the middle of the given minimum and maximum. These two bounds therefore also decide where
    // the surface lies, not just its box; up axis 1 is y.
    plain = std::make_unique<btHeightfieldTerrainShape>(s32(sticks), s32(sticks), plainSamples.data(),
                                                         tile->GetRawHeightScale(), -shift, kBenchHeightScale - shift,
                                                         1, PHY_SHORT, false);
    btTransform place;
    place.setIdentity();
    ours.setCollisionShape(tile->GetCollisionShape());
    ours.setWorldTransform(place);
    theirs.setCollisionShape(plain.get());
    theirs.setWorldTransform(place);
  }
};

void CastRays(btCollisionObject& object, const std::vector<btVector3>& from, const std::vector<btVector3>& to) {
  btTransform fromT, toT;
  fromT.setIdentity();
  toT.setIdentity();
  for (size_t i = 0; i < from.size(); ++i) {
    fromT.setOrigin(from[i]);
    toT.setOrigin(to[i]);
    // A new callback for each ray, because it keeps the closest fraction found so far and a reused
    // one would reject farther hits of later rays.
    btCollisionWorld::ClosestRayResultCallback hit(from[i], to[i]);
    btCollisionWorld::rayTestSingle(fromT, toT, &object, object.getCollisionShape(), object.getWorldTransform(), hit);
    benchmark::DoNotOptimize(hit.m_closestHitFraction);
  }
}

void BM_StitchedTileRaysVersusLibraryHeightfield(benchmark::State& state) {
  HeightfieldPair pair;
  std::vector<btVector3> from, to;
  // Starts form a 32 x 32 grid inside the tile's -16 to 16 extent. Odd rays cross to the mirrored
  // x and two in three halve their z, so only every sixth is vertical: ray 1 runs from (-14.7,
  // -15.3) to (14.7, -7.65) in x and z.
  for (u32 i = 0; i < 1024; ++i) {
    const f32 x = f32(i % 32) - 15.7f;
    const f32 z = f32(i / 32) - 15.3f;
    from.emplace_back(x, 300, z);
    to.emplace_back(i % 2 == 0 ? x : -x, -300, i % 3 == 0 ? z : z * 0.5f);
  }
  RunPairedBenchmark(state, 1024.0, [&] { CastRays(pair.ours, from, to); }, [&] { CastRays(pair.theirs, from, to); });
}
BENCHMARK(BM_StitchedTileRaysVersusLibraryHeightfield)->UseManualTime();

struct CountContacts : btCollisionWorld::ContactResultCallback {
  int count = 0;
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    ++count;
    return 0;
  }
};

void BM_StitchedTileContactsVersusLibraryHeightfield(benchmark::State& state) {
  HeightfieldPair pair;
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  // Serves only to run contactPairTest, which takes both objects directly, so neither the probes
  // nor the ground are added to it.
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btSphereShape ball(0.6f);
  std::vector<btCollisionObject> probes(256);
  for (u32 i = 0; i < probes.size(); ++i) {
    btTransform place;
    place.setIdentity();
    const f32 x = f32(i % 16) * 2 - 15.5f;
    const f32 z = f32(i / 16) * 2 - 15.5f;
    // SampleHeight takes z first and measures from the tile's corner, hence the + 16; subtracting
    // half the height scale moves the answer to the centred shape. The ball's centre then sits 0.3
    // above the ground with a radius of 0.6, so it overlaps the surface. Probe 17 is at x = z =
    // -13.5 and samples at 2.5, 2.5.
    const f32 ground = pair.tile->SampleHeight(z + 16, x + 16) - kBenchHeightScale / 2;
    place.setOrigin(btVector3(x, ground + 0.3f, z));
    probes[i].setCollisionShape(&ball);
    probes[i].setWorldTransform(place);
  }
  auto run = [&](btCollisionObject& ground) {
    CountContacts touch;
    for (btCollisionObject& probe : probes) world.contactPairTest(&probe, &ground, touch);
    benchmark::DoNotOptimize(touch.count);
  };
  RunPairedBenchmark(state, f64(probes.size()), [&] { run(pair.ours); }, [&] { run(pair.theirs); });
}
BENCHMARK(BM_StitchedTileContactsVersusLibraryHeightfield)->UseManualTime();

void BM_GetHeightVersusPlainInterpolation(benchmark::State& state) {
  HeightfieldPair pair;
  const u32 sticks = kBenchTileSide + 1;
  std::vector<f32> heights(sticks * sticks);
  for (u32 i = 0; i < heights.size(); ++i) heights[i] = f32(pair.plainSamples[i]) * pair.tile->GetRawHeightScale();
  struct Point {
    s32 row, column;
    f32 fx, fz;
  };
  std::vector<Point> points;
  // Rows and columns stay within 0 to 31, so the baseline's reads of the next row and column end
  // at stick 32, the last one. Both fractions stay below 1. Point 5 is row 3, column 1, fx 5/17,
  // fz 5/11.
  for (u32 i = 0; i < 4096; ++i)
    points.push_back({s32((i * 7u) % kBenchTileSide), s32((i * 13u) % kBenchTileSide), f32(i % 17) / 17.0f,
                      f32(i % 11) / 11.0f});
  RunPairedBenchmark(
      state, 4096.0,
      [&] {
        f32 sum = 0;
        for (const Point& p : points) sum += pair.tile->GetHeight(p.row, p.column, p.fx, p.fz);
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        f32 sum = 0;
        for (const Point& p : points) {
          const f32* row = &heights[u32(p.row) * sticks + u32(p.column)];
          const f32 a = row[0], b = row[1], c = row[sticks], d = row[sticks + 1];
          // The cell is split along the diagonal from b to c, and both formulas agree on it. With
          // a = 0, b = 10, c = 20, d = 40 and fx = fz = 0.75, the sum exceeds 1 and the result is
          // 10 - 0.25 * 20 + 0.75 * 30 = 27.5.
          sum += p.fx + p.fz > 1 ? b + (p.fx - 1) * (d - c) + p.fz * (d - b) : a + p.fx * (b - a) + p.fz * (c - a);
        }
        benchmark::DoNotOptimize(sum);
      });
}
BENCHMARK(BM_GetHeightVersusPlainInterpolation)->UseManualTime();

}  // namespace
