// Two measures of the particle data, each against a plain way of doing
// the same work, reported as the ratio ours / baseline.
//
// BM_CurveEvaluate: 10 million AttributeCurve::Evaluate calls with the
// powers of t computed once and shared, against the same fourth-degree
// polynomial and its spread written inline without the choice of segment.
// The aim is a ratio of at most 1.5.
//
// BM_ParticleSystemLoad: 100 particle systems loaded from the compiled
// form, against reading the same systems from their text. The aim is a
// ratio of at most 1/5 (the compiled form at least five times faster).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/core/paired_bench.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr u32 kEvaluations = 10000000;
constexpr u32 kSystems = 100;

AttributeCurve BenchCurve() {
  Array<CurveKeyframe> keys;
  keys.PushBack({0.0f, 1.0f, 0.5f, 0.2f});
  keys.PushBack({0.3f, 2.0f, 0.0f, 0.1f});
  keys.PushBack({0.7f, 0.5f, -1.0f, 0.3f});
  keys.PushBack({1.0f, 1.5f, 0.0f, 0.0f});
  AttributeCurve curve;
  curve.SetKeys(keys);
  return curve;
}

void BM_CurveEvaluate(benchmark::State& state) {
  const AttributeCurve curve = BenchCurve();
  // The baseline's coefficients: the first segment's, decoded once.
  f32 c[5], d[5];
  for (u32 k = 0; k < 5; ++k) {
    c[k] = curve.rows[k].x;
    d[k] = AttributeCurve::DecodeVariance(curve.variance[AttributeCurve::VarianceWord(0, k)]);
  }
  constexpr f32 kStep = 1.0f / f32(kEvaluations);
  RunPairedBenchmark(
      state, double(kEvaluations),
      [&] {
        f32 sum = 0.0f, t = 0.0f;
        for (u32 i = 0; i < kEvaluations; ++i) {
          const f32 t2 = t * t;
          sum += AttributeCurve::Evaluate(curve, t, t2, t2 * t, t2 * t2, 0.5f);
          t += kStep;
        }
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        f32 sum = 0.0f, t = 0.0f;
        for (u32 i = 0; i < kEvaluations; ++i) {
          const f32 t2 = t * t, t3 = t2 * t, t4 = t2 * t2;
          const f32 p = c[0] + c[1] * t + c[2] * t2 + c[3] * t3 + c[4] * t4;
          const f32 v = d[0] + d[1] * t + d[2] * t2 + d[3] * t3 + d[4] * t4;
          sum += p + 0.5f * v;
          t += kStep;
        }
        benchmark::DoNotOptimize(sum);
      });
  state.counters["evaluations"] = double(kEvaluations);
}
BENCHMARK(BM_CurveEvaluate)->UseManualTime()->Iterations(6);

void BM_ParticleSystemLoad(benchmark::State& state) {
  RegisterParticleSystemType();
  const RsTypeDescriptor* type = RsTypeOf<ParticleSystemData>::Descriptor();
  RsCacheHelper helper(-16);
  std::vector<std::string> texts;
  std::vector<Array<u8>> firsts(kSystems), seconds(kSystems);
  for (u32 i = 0; i < kSystems; ++i) {
    ParticleSystemData data;
    data.SetShaderName("RenderParticleAdvanced");
    data.Duration = 1.0f + f32(i) * 0.01f;
    data.ParticleRate = BenchCurve();
    data.ParticleLifetime.SetLinear(1.0f, 2.0f, 0.25f, 0.5f);
    data.ScaleX = BenchCurve();
    data.ColorR.SetLinear(1.0f, 0.0f, 0.0f, 0.0f);
    data.DeriveValues();
    TextOutputDataStream out;
    type->WriteText(&data, out);
    texts.emplace_back(out.CopyText().CStr());
    WriteParticleSystemBinary(data, false, helper, firsts[i], seconds[i]);
  }
  RunPairedBenchmark(
      state, double(kSystems),
      [&] {
        for (u32 i = 0; i < kSystems; ++i) {
          ParticleSystemData* loaded = LoadParticleSystemBinary(firsts[i].Data(), firsts[i].Count(),
                                                                seconds[i].Data(), seconds[i].Count(), helper);
          benchmark::DoNotOptimize(loaded);
          delete loaded;
        }
      },
      [&] {
        for (u32 i = 0; i < kSystems; ++i) {
          void* object = nullptr;
          TextInputDataStream in(texts[i].c_str(), texts[i].size());
          type->ReadText(&object, in);
          benchmark::DoNotOptimize(object);
          delete static_cast<ParticleSystemData*>(object);
        }
      });
  state.counters["systems"] = double(kSystems);
}
BENCHMARK(BM_ParticleSystemLoad)->UseManualTime()->Iterations(20);

}  // namespace
