// Walking the viewer over a 64 x 64-tile level: the tile manager's per-step
// entry, SetViewerPosition, against a plain loop of as many tile-table
// look-ups (the least a step can do: find the tile under the viewer).
//
// - steady: the viewer moves inside the centre tile, within the 20 units
//   that keep the side flags, so the window stays; the step finds its tile,
//   checks for a re-centre and walks the grid for tiles to populate.
// - re-centre: every step crosses into the next tile (the walk runs there
//   and back along a row), so the window moves, slots are made, streamed in
//   and removed, and the origin shifts.
// - mode 0: the window is locked and every step also unloads the tiles'
//   unused object data (UnloadTileResources).
// The level is the manager's tile table only: the tiles have no records,
// so no tile objects, heightfields or placed objects are made.
#include <benchmark/benchmark.h>

#include "bench/core/paired_bench.h"
#include "world/tiles/tile_manager.h"

namespace {

constexpr s32 kWalkBenchTiles = 64;  // the level's side in tiles
constexpr f32 kWalkBenchTileSize = 100.0f;
constexpr int kWalkBenchStepsPerRun = 1000;

// A manager over the level with its viewer at the middle tile's centre and
// the window placed there.
struct WalkBenchLevel {
  TileManager tiles{1, vec3(kWalkBenchTileSize, 200, kWalkBenchTileSize), nullptr, 1, 2};
  s32 centre = kWalkBenchTiles / 2;

  explicit WalkBenchLevel(s32 mode) {
    const vec3 start(f32(centre) * kWalkBenchTileSize, 0, f32(centre) * kWalkBenchTileSize);
    tiles.StartAt(start);
    tiles.SetViewerPosition(start);
    if (mode == 0) tiles.SetMode(0);
  }

  vec3 TileCentre(s32 column, s32 row) const {
    return vec3(f32(column) * kWalkBenchTileSize, 0, f32(row) * kWalkBenchTileSize);
  }
};

// The baseline: one tile-table look-up a step, of the tile under a viewer
// moving like the benchmarked one.
s32 WalkBenchLookups(TileManager& tiles, const vec3* positions, int count) {
  s32 found = 0;
  for (int i = 0; i < count; ++i) {
    const s32 column = s32(positions[i].x / kWalkBenchTileSize + 0.5f);
    const s32 row = s32(positions[i].z / kWalkBenchTileSize + 0.5f);
    if (tiles.GetSlots().Find(TileManager::TileKey(column, row)) != nullptr) ++found;
  }
  benchmark::DoNotOptimize(found);
  return found;
}

void BM_TileWalkSteadyStepVersusTileLookups(benchmark::State& state) {
  WalkBenchLevel level(1);
  vec3 positions[kWalkBenchStepsPerRun];
  const vec3 middle = level.TileCentre(level.centre, level.centre);
  for (int i = 0; i < kWalkBenchStepsPerRun; ++i)
    positions[i] = middle + vec3(f32(i % 31) * 0.5f - 7.5f, 0, f32(i % 17) * 0.5f - 4.0f);
  const u32 recentres = level.tiles.GetRecentreCount();
  RunPairedBenchmark(
      state, kWalkBenchStepsPerRun,
      [&] {
        for (const vec3& p : positions) level.tiles.SetViewerPosition(p);
        benchmark::ClobberMemory();
      },
      [&] { WalkBenchLookups(level.tiles, positions, kWalkBenchStepsPerRun); });
  state.counters["recentres"] = level.tiles.GetRecentreCount() - recentres;
  state.counters["slots"] = level.tiles.GetSlotCount();
}
BENCHMARK(BM_TileWalkSteadyStepVersusTileLookups)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every step crosses a border: there and back along the middle row.
void BM_TileWalkRecentreStepVersusTileLookups(benchmark::State& state) {
  WalkBenchLevel level(1);
  constexpr int kRecentreSteps = 16;
  vec3 positions[kRecentreSteps];
  for (int i = 0; i < kRecentreSteps; ++i) {
    const s32 leg = i < kRecentreSteps / 2 ? i + 1 : kRecentreSteps - i - 1;
    positions[i] = level.TileCentre(level.centre + leg, level.centre);
  }
  const u32 recentres = level.tiles.GetRecentreCount();
  RunPairedBenchmark(
      state, kRecentreSteps,
      [&] {
        for (const vec3& p : positions) level.tiles.SetViewerPosition(p);
        benchmark::ClobberMemory();
      },
      [&] { WalkBenchLookups(level.tiles, positions, kRecentreSteps); });
  // Both halves of a paired run step the viewer: what moved the window
  // per step of ours.
  const f64 steps = f64(state.iterations()) * f64(kRecentreSteps);
  state.counters["recentres_per_step"] = steps > 0 ? f64(level.tiles.GetRecentreCount() - recentres) / steps : 0.0;
  state.counters["slots"] = level.tiles.GetSlotCount();
}
BENCHMARK(BM_TileWalkRecentreStepVersusTileLookups)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Locked: the window stays wherever the viewer goes, and every step unloads
// the tiles' unused object data.
void BM_TileWalkModeZeroStepVersusTileLookups(benchmark::State& state) {
  WalkBenchLevel level(0);
  vec3 positions[kWalkBenchStepsPerRun];
  for (int i = 0; i < kWalkBenchStepsPerRun; ++i)
    positions[i] = level.TileCentre(i % kWalkBenchTiles, (i / kWalkBenchTiles) % kWalkBenchTiles);
  RunPairedBenchmark(
      state, kWalkBenchStepsPerRun,
      [&] {
        for (const vec3& p : positions) level.tiles.SetViewerPosition(p);
        benchmark::ClobberMemory();
      },
      [&] { WalkBenchLookups(level.tiles, positions, kWalkBenchStepsPerRun); });
  state.counters["mode"] = level.tiles.GetMode();
  state.counters["slots"] = level.tiles.GetSlotCount();
}
BENCHMARK(BM_TileWalkModeZeroStepVersusTileLookups)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
