// The light components' per-frame work: FrameUpdate and IsVisible of 2,000
// lights on placed entities (half of them flickering, a tenth projected),
// against a plain loop doing the same noise lookups and sphere tests over
// float arrays. While nothing moves the lights allocate nothing and no
// projected light rebuilds its geometry; the aim is a ratio of at most 2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/core/paired_bench.h"
#include "bench/support/allocation_count.h"
#include "core/math/frustum.h"
#include "core/math/quat.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "render/environment/co_light.h"
#include "render/scene/scene_frame.h"

namespace {

constexpr u32 kBenchLightCount = 2000;
constexpr f32 kBenchStep = 1.0f / 60.0f;

struct PlacedLight {
  Entity entity;
  CoTransform transform;
  std::unique_ptr<CoLight> light;
};

void BM_LightFrameUpdateVsPlainLoop(benchmark::State& state) {
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> place(-150.0f, 150.0f);
  std::vector<std::unique_ptr<PlacedLight>> placed;
  // The plain loop's arrays: phase, time, rate, scale, brightness, position
  // and radius per light.
  std::vector<f32> phase(kBenchLightCount), time(kBenchLightCount), rate(kBenchLightCount),
      scale(kBenchLightCount), brightness(kBenchLightCount), radius(kBenchLightCount), value(kBenchLightCount);
  std::vector<vec3> position(kBenchLightCount);
  for (u32 i = 0; i < kBenchLightCount; ++i) {
    auto entry = std::make_unique<PlacedLight>();
    LightParams common;
    common.Position = vec3(0.0f, 3.0f, 0.0f);
    if (i % 2 == 0) {
      common.FlickerRate = 1.5f;
      common.FlickerScale = 0.2f;
    }
    if (i % 10 == 0) {
      ProjectedLightParams projected;
      projected.FieldOfView = 50.0f;
      projected.Diameter = 2.0f;
      projected.FarDistance = 12.0f;
      entry->light = std::make_unique<CoProjectedLight>(common, projected);
    } else {
      PointLightParams point;
      point.Radius = 8.0f;
      entry->light = std::make_unique<CoPointLight>(point, common);
    }
    entry->entity.AddComponent(&entry->transform);
    entry->transform.SetWorldTransform(vec3(place(random), 0.0f, place(random)), quat::Identity());
    entry->entity.AddComponent(entry->light.get());
    phase[i] = entry->light->flickerPhase;
    rate[i] = common.FlickerRate;
    scale[i] = common.FlickerScale;
    brightness[i] = common.Brightness;
    radius[i] = 8.0f;
    position[i] = entry->transform.GetWorldPosition() + common.Position;
    placed.push_back(std::move(entry));
  }
  SceneFrame frame;
  const vec3 eye(0.0f, 20.0f, 120.0f);
  const mat4 view = mat4::LookAt(eye, vec3(0.0f, 0.0f, 0.0f), vec3(0.0f, 1.0f, 0.0f));
  frame.cullingView.worldFrustum =
      Frustum::ComputeCorners(mat4::Inverse(view * mat4::Perspective(60.0f, 1.5f, 0.5f, 1000.0f)));
  frame.cullingView.position = eye;
  // The first update builds every projected light once.
  for (auto& entry : placed) entry->light->FrameUpdate(kBenchStep);
  u32 rebuildsBefore = 0;
  for (auto& entry : placed)
    if (auto* projected = dynamic_cast<CoProjectedLight*>(entry->light.get())) rebuildsBefore += projected->rebuilds;

  u32 visibleOurs = 0, visiblePlain = 0;
  // Counted around the lights' own runs only (the benchmark's counters are
  // heap blocks of its own).
  std::int64_t allocations = 0;
  RunPairedBenchmark(
      state, kBenchLightCount,
      [&] {
        u32 visible = 0;
        StartCountingAllocations();
        for (auto& entry : placed) {
          entry->light->FrameUpdate(kBenchStep);
          visible += entry->light->IsVisible(frame) ? 1 : 0;
        }
        const std::int64_t counted = StopCountingAllocations();
        allocations = counted < 0 || allocations < 0 ? -1 : allocations + counted;
        visibleOurs = visible;
      },
      [&] {
        u32 visible = 0;
        for (u32 i = 0; i < kBenchLightCount; ++i) {
          if (rate[i] > 0.0f) {
            time[i] += rate[i] * kBenchStep;
            value[i] = LightFlickerNoise(phase[i] + time[i]) * scale[i];
          }
          const f32 x = value[i] + brightness[i];
          if (x != 0.0f && Frustum::TestSphere(frame.cullingView.worldFrustum, position[i], radius[i])) ++visible;
        }
        visiblePlain = visible;
        benchmark::DoNotOptimize(value.data());
      });
  u32 rebuildsAfter = 0;
  for (auto& entry : placed)
    if (auto* projected = dynamic_cast<CoProjectedLight*>(entry->light.get())) rebuildsAfter += projected->rebuilds;
  state.counters["allocations"] = double(allocations);
  state.counters["rebuilds_while_still"] = rebuildsAfter - rebuildsBefore;
  state.counters["visible"] = visibleOurs;
  state.counters["visible_plain"] = visiblePlain;
  state.SetLabel(AllocationVerdict(allocations));
  for (auto& entry : placed) {
    entry->entity.RemoveComponent(entry->light.get());
    entry->entity.RemoveComponent(&entry->transform);
  }
}

}  // namespace

BENCHMARK(BM_LightFrameUpdateVsPlainLoop)->UseManualTime()->Iterations(200);
