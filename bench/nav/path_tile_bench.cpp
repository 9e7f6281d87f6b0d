// Loading a path tile from memory (PathTileManager::Load: 16 terrain
// blocks and 10 nav meshes of 8 x 8 unit squares, no entrances) against a
// memcpy of the same bytes: the load should reach at least 200 MB/s
// (counter MB_per_s; the ratio counter compares it with the copy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "nav/nav_mesh_graph.h"
#include "nav/path_tile_data.h"
#include "nav/patch.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/names/rs_cache_helper.h"
#include "tests/nav/nav_search_fixtures.h"

namespace {

constexpr u32 kBenchBlocksSide = 4;
constexpr u32 kBenchMeshes = 10;

// Writes one tile in the order PathTileManager::Load takes it back: header, terrain blocks,
// meshes, high-level section, end tag. Writer and reader both pass false to their EndianStream, so
// the two ends treat the words alike. A field added, dropped or moved here shifts all that follow
// it.
std::vector<u8> BenchTileBytes() {
  Array<u8> bytes{kMEMTAG_HLG};
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  // Four blocks of 32 cells a side give 128 samples each way.
  const u32 id = 16 * 32 + 16, samples = kBenchBlocksSide * 32;
  for (u32 word : {kPathTileHeaderTag, kPathTileMarker, id, 0u, 0u, 0u}) out.WriteU32(word);
  for (f32 value : {0.0f, 0.0f, 0.0f}) out.WriteF32(value);
  out.WriteU32(samples);
  out.WriteU32(samples);
  out.WriteString(nullptr);
  out.WriteString(nullptr);
  out.WriteU32(kPathTileBlocksTag);
  out.WriteU32(kBenchBlocksSide * kBenchBlocksSide);
  std::vector<u8> cells(1024);
  for (u32 bz = 0; bz < kBenchBlocksSide; ++bz) {
    for (u32 bx = 0; bx < kBenchBlocksSide; ++bx) {
      // The remainder keeps values within 0 to 29 and varies them by block: i = 5 in block (1, 2)
      // gives 38 % 30 = 8.
      for (u32 i = 0; i < 1024; ++i) cells[i] = u8((i * 7 + bx + bz) % 30);
      out.WriteU32(bx);
      out.WriteU32(bz);
      out.Transfer(cells.data(), 1024);
    }
  }
  out.WriteU32(kBenchMeshes);
  for (u32 i = 0; i < kBenchMeshes; ++i) GridMesh(8, 8)->Write(out);
  out.WriteU32(kPathTileHighLevelTag);
  out.WriteU32(0);
  const u32 patches = kBenchBlocksSide * kBenchBlocksSide;
  // Patches take handle indices 0 to 15; the meshes below continue from 16 to 25.
  for (u32 k = 0; k < patches; ++k) {
    out.WriteU32(NavHandle(id, k));
    out.WriteU32(0);
    out.WriteU32(0);
  }
  for (u32 i = 0; i < kBenchMeshes; ++i) {
    out.WriteU32(NavHandle(id, patches + i));
    out.WriteU32(0);
  }
  for (u32 i = 0; i < patches + kBenchMeshes; ++i) out.WriteU32(0);
  out.WriteU32(kPathTileEndTag);
  return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Count());
}

void BM_PathTileLoadVersusMemcpy(benchmark::State& state) {
  const std::vector<u8> bytes = BenchTileBytes();
  std::vector<u8> copy(bytes.size());
  bool loaded = true;
  RunPairedBenchmark(
      state, 1.0,
      [&] {
        // Each pass needs a fresh reader to start again at the first byte. Destroying the tile is
        // part of the pass too.
        MemReader reader(bytes.data(), s32(bytes.size()));
        EndianStream in(reader, false);
        RsCacheHelper loader(-16);
        PathTileData* tile = PathTileManager::Load(in, loader);
        // One failed load keeps this false for the rest of the run.
        loaded = loaded && tile != nullptr;
        PathTileManager::Destroy(tile);
      },
      [&] {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
      });
  if (!loaded) state.SkipWithError("the tile did not load");
  // ours_ns exists only after the paired run. With one item per pass it stands for a whole load:
  // 50,000 bytes in 100,000 ns would give 500 MB/s.
  const double seconds = state.counters["ours_ns"] * 1e-9;
  state.counters["MB_per_s"] = seconds > 0 ? f64(bytes.size()) / seconds / 1e6 : 0;
  state.counters["bytes"] = f64(bytes.size());
}
BENCHMARK(BM_PathTileLoadVersusMemcpy)->UseManualTime();

}  // namespace
