// The zipline's end-point lookup over 10,000 transforms: the game world's
// per-type list of transforms gathered and searched by owner name (what a
// zipline does every tick until it finds its end point), against a plain
// scan by owner name of the same transforms held in an array, in the same
// binary. The end point is the last transform, so both walk everything.
// Reported per lookup; the ratio shows what gathering the list costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/core/paired_bench.h"
#include "game/interaction/co_zipline.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_world.h"

namespace {

constexpr int kZiplineTransforms = 10000;

struct ZiplineEndPointBenchSetup {
  SimWorld* world = nullptr;
  std::vector<Component*> plain;
  Name endPoint;

  ZiplineEndPointBenchSetup() {
    world = new SimWorld(WORLD_FX);
    world->Init();
    endPoint = Name::Intern("ZiplineBenchEnd");
    const Name filler = Name::Intern("ZiplineBenchPost");
    for (int i = 0; i < kZiplineTransforms; ++i) {
      auto* entity = new Entity();
      entity->SetWorld(world);
      entity->SetName(i + 1 == kZiplineTransforms ? endPoint : filler);
      auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
      transform->SetWorldPosition(vec3(f32(i % 100), 0, f32(i / 100)));
      plain.push_back(transform);
    }
  }
  ~ZiplineEndPointBenchSetup() {
    delete world;
    FlushDestroyedComponents();
  }

  CoTransform* FromWorldList() {
    InlineArray<Component*, 1024> transforms;
    world->GetComponentsOfType(CoTransform::GetStaticType(), transforms);
    return FindZiplineEndPoint(transforms, endPoint);
  }
  CoTransform* FromPlainScan() {
    for (Component* component : plain)
      if (component->GetOwner()->GetName() == endPoint) return static_cast<CoTransform*>(component);
    return nullptr;
  }
};

ZiplineEndPointBenchSetup& ZiplineEndPointBench() {
  static ZiplineEndPointBenchSetup setup;
  return setup;
}

void BM_ZiplineEndPointLookupVersusPlainScan(benchmark::State& state) {
  ZiplineEndPointBenchSetup& setup = ZiplineEndPointBench();
  if (setup.FromWorldList() == nullptr || setup.FromWorldList() != setup.FromPlainScan()) {
    state.SkipWithError("the two lookups disagree");
    return;
  }
  RunPairedBenchmark(
      state, 1.0, [&] { benchmark::DoNotOptimize(setup.FromWorldList()); },
      [&] { benchmark::DoNotOptimize(setup.FromPlainScan()); });
}
BENCHMARK(BM_ZiplineEndPointLookupVersusPlainScan)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
