// Blending climate layers: BlendClimates over 1, 3 and 8 resident layers
// (each with two loaded weathers in transition, weights that leave every
// layer a share) against a plain loop doing the same weighted sums,
// out += g * (u * a + t * b), over float arrays of the same size. The blend
// also fetches each weather from the instance table, resets the
// environment, mixes fog in exponential space, fills the texture entries
// and builds the sun's matrix; the ratio says what that costs.
//
// After the runs, one evaluation of eight layers is checked to allocate
// nothing (memory tag statistics before and after).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/memory/memory.h"
#include "render/environment/ocean_data.h"
#include "render/environment/weather.h"
#include "render/scene/lighting_environment.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_manager.h"
#include "world/climate/climate.h"
#include "world/climate/climate_blend.h"
#include "world/climate/climate_manager.h"

namespace {

// The float values one layer mixes by weight (every weighted Weather
// attribute, component by component).
constexpr u32 kBenchBlendedFloats = 118;
constexpr u32 kBenchMaxLayers = 8;

struct ClimateBenchSetup {
  Rs_InstanceMgr* table = nullptr;
  std::vector<ClimateLayer*> layers;

  ClimateBenchSetup() {
    RegisterResourceTypes();
    RegisterOceanDataType();
    RegisterWeatherType();
    RegisterClimateType();
    table = new Rs_InstanceMgr();
    table->Reset();
    const RsTypeDescriptor* type = RsTypeOf<Weather>::Descriptor();
    for (u32 i = 0; i < kBenchMaxLayers; ++i) {
      ClimateLayer* layer = new ClimateLayer(0);
      for (u32 k = 0; k < 2; ++k) {
        Weather* weather = static_cast<Weather*>(type->Manager->CreateObject(type));
        weather->SunIntensity = f32(i + k);
        weather->Fog.FogDensity = 0.1f * f32(i + k);
        const RsRef<Weather> ref = RsRef<Weather>::FromRow(table->AddExternalInstance(type, weather));
        (k == 0 ? layer->currentWeather : layer->nextWeather) = ref;
      }
      layer->transition = 0.3f;
      layer->weight = 1.0f / f32(kBenchMaxLayers);
      layers.push_back(layer);
    }
  }
  ~ClimateBenchSetup() {
    for (ClimateLayer* layer : layers) {
      // The weathers belong to the table.
      layer->currentWeather.Reset();
      layer->nextWeather.Reset();
      delete layer;
    }
    table->Shutdown();
    delete table;
  }
};

ClimateBenchSetup& ClimateBench() {
  static ClimateBenchSetup setup;
  return setup;
}

void BM_BlendClimatesVersusWeightedSums(benchmark::State& state) {
  const u32 count = u32(state.range(0));
  ClimateBenchSetup& setup = ClimateBench();
  LightingEnvironment environment;
  const vec3 saved{0, 0, 1};
  std::vector<f32> a(kBenchBlendedFloats * count), b(kBenchBlendedFloats * count), out(kBenchBlendedFloats);
  for (u32 i = 0; i < a.size(); ++i) {
    a[i] = f32(i % 7);
    b[i] = f32(i % 5);
  }
  RunPairedBenchmark(
      state, 1.0,
      [&] {
        BlendClimates(setup.layers.data(), count, 43200.0f, environment, nullptr, saved);
        benchmark::DoNotOptimize(&environment);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memset(out.data(), 0, out.size() * sizeof(f32));
        const f32 g = 1.0f / f32(kBenchMaxLayers), t = 0.3f, u = 1.0f - t;
        for (u32 layer = 0; layer < count; ++layer) {
          const f32* pa = a.data() + layer * kBenchBlendedFloats;
          const f32* pb = b.data() + layer * kBenchBlendedFloats;
          for (u32 k = 0; k < kBenchBlendedFloats; ++k) out[k] += g * (u * pa[k] + t * pb[k]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
}
BENCHMARK(BM_BlendClimatesVersusWeightedSums)->Arg(1)->Arg(3)->Arg(8)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // One blend of eight layers through the manager's own path.
  ClimateBenchSetup& setup = ClimateBench();
  LightingEnvironment environment;
  const MemTagSnapshot before = TakeMemTagSnapshot();
  BlendClimates(setup.layers.data(), kBenchMaxLayers, 43200.0f, environment, nullptr, vec3{0, 0, 1});
  const MemTagSnapshot after = TakeMemTagSnapshot();
  bool same = true;
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) same = same && before.count[tag] == after.count[tag];
  std::printf("climate blend of %u layers: %s\n", kBenchMaxLayers, same ? "no allocation" : "ALLOCATED");
  benchmark::Shutdown();
  return same ? 0 : 1;
}
