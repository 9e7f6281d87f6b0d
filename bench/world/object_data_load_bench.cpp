// Loading placed-object data from memory: the engine's loader over a
// 10,000-placement object data against a plain loop that decodes the same
// placement headers field by field from the same buffer. The loader also
// checks tags and counts, reads each record's mesh-set reference and
// value, and builds the object's arrays; the ratio says what that costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "resource/names/rs_cache_helper.h"
#include "world/objects/object_data.h"

namespace {

constexpr u32 kBenchPlacements = 10000;
// Version, 'objd', the vector, 'prot' and its count, 'mesh' and its count.
constexpr u32 kBenchFirstRecord = 36;
constexpr u32 kBenchRecordSize = 48;

std::vector<u8> BenchObjectDataBytes() {
  ObjectData* data = CreateObjectData();
  data->meshes[0].SetCount(kBenchPlacements);
  for (u32 i = 0; i < kBenchPlacements; ++i) {
    PlacementHeader& h = data->meshes[0][i].header;
    h.position[0] = f32(i);
    h.position[2] = f32(i % 97);
    h.placementId = i;
    h.flags = i & 1;
  }
  RsCacheHelper references(-16);
  Array<u8> bytes(kMEMTAG_Level);
  WriteObjectDataToBytes(*data, references, bytes);
  DestroyObjectData(data);
  return std::vector<u8>(bytes.begin(), bytes.end());
}

u32 BenchU32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }
f32 BenchF32(const u8* p) {
  const u32 bits = BenchU32(p);
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

void BM_ObjectDataLoadVersusHeaderLoop(benchmark::State& state) {
  const std::vector<u8> bytes = BenchObjectDataBytes();
  std::vector<PlacementHeader> headers(kBenchPlacements);
  RsCacheHelper references(-16);
  RunPairedBenchmark(
      state, kBenchPlacements,
      [&] {
        ObjectData* data = LoadObjectDataFromMemory(bytes.data(), u32(bytes.size()), references);
        benchmark::DoNotOptimize(data);
        DestroyObjectData(data);
      },
      [&] {
        const u8* p = bytes.data() + kBenchFirstRecord;
        for (u32 i = 0; i < kBenchPlacements; ++i, p += kBenchRecordSize) {
          PlacementHeader& h = headers[i];
          for (u32 k = 0; k < 3; ++k) h.position[k] = BenchF32(p + 4 * k);
          for (u32 k = 0; k < 4; ++k) h.rotation[k] = BenchF32(p + 12 + 4 * k);
          h.scale = BenchF32(p + 28);
          h.placementId = BenchU32(p + 32);
          h.flags = BenchU32(p + 36);
        }
        benchmark::DoNotOptimize(headers.data());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_ObjectDataLoadVersusHeaderLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
