// Bound attribute modifiers against a plain loop: 1,000 modifiers (a float
// and a vec3 one on each of 500 records, replace mode with a sine) are
// updated and applied per frame; the plain loop computes the same values
// and writes them straight into the same records. The ratio of the two
// (modifiers within 5x of the plain loop) is the number that matters.
// Also: AttributeCurve::SetKeys for 5, 10 and 20 keys (load-time cost).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "object/curves/attribute_curve.h"
#include "object/curves/attribute_modifier.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace {

struct ModifierBenchRecord {
  static constexpr const char* kTypeName = "ModifierBenchRecord";
  static Array<Attribute*>* GetAttributes();
  f32 Brightness = 0;
  vec3 Tint;
};

void ModifierBenchTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(ModifierBenchRecord, Brightness), "Brightness"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<vec3>(KW_ATTRIBUTE_OFFSET(ModifierBenchRecord, Tint), "Tint"));
}

// The modifiers pick their targets by the strings registered in the table above, so a renamed
// attribute must change there too.
Array<Attribute*>* ModifierBenchRecord::GetAttributes() {
  return ClassAttributeList<ModifierBenchRecord>(&ModifierBenchTable);
}

constexpr int kModifierBenchRecords = 500;
constexpr f32 kModifierBenchStep = 1.0f / 60.0f;

void BM_BoundModifiersUpdateAndApply(benchmark::State& state) {
  std::vector<ModifierBenchRecord> records(kModifierBenchRecords);
  // Two entries per record: the float modifier of record i at 2 * i, the vec3 one at 2 * i + 1.
  // The timed loop indexes by this layout, so the push order must stay.
  std::vector<std::unique_ptr<AttributeModifier>> bound;
  FloatAttributeModifier f;
  f.AttributeName = Name::Intern("Brightness");
  f.AnimationMode = kAAM_Sin;
  f.Rate = 90;
  f.Value = 1;
  f.Scale = 0.5f;
  Vec3AttributeModifier v;
  v.AttributeName = Name::Intern("Tint");
  v.AnimationMode = kAAM_Sin;
  v.Rate = 90;
  v.Value = vec3(1, 2, 3);
  v.Scale = vec3(0.5f, 0.5f, 0.5f);
  for (int i = 0; i < kModifierBenchRecords; ++i) {
    // Bind gets the attribute list and not a record, so f and v serve as templates for 500 bound
    // modifiers each; the record arrives later as Apply's base pointer.
    bound.emplace_back(f.Bind(*ModifierBenchRecord::GetAttributes()));
    bound.emplace_back(v.Bind(*ModifierBenchRecord::GetAttributes()));
  }
  for (auto _ : state) {
    for (int i = 0; i < kModifierBenchRecords; ++i) {
      void* base = &records[size_t(i)];
      for (int k = 0; k < 2; ++k) {
        AttributeModifier* m = bound[size_t(2 * i + k)].get();
        m->Update(kModifierBenchStep);
        m->weight = 1;
        m->Apply(base);
      }
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kModifierBenchRecords);
}
BENCHMARK(BM_BoundModifiersUpdateAndApply);

void BM_PlainLoopWritesTheSameValues(benchmark::State& state) {
  std::vector<ModifierBenchRecord> records(kModifierBenchRecords);
  // Phases are kept per value, laid out like the modifiers above: 2 * i for Brightness, 2 * i + 1
  // for Tint.
  std::vector<f32> phases(2 * kModifierBenchRecords, 0.0f);
  for (auto _ : state) {
    for (int i = 0; i < kModifierBenchRecords; ++i) {
      f32& pf = phases[size_t(2 * i)];
      // The phase is in degrees and gains 90 / 60 = 1.5 per pass. After 60 passes it is about 90,
      // the sine about 1, and Brightness 1 + 0.5 * 1 = 1.5.
      pf += 90 * kModifierBenchStep;
      const f32 ff = f32(std::sin(double(pf) * 0.017453292));
      records[size_t(i)].Brightness = 1 + 0.5f * ff;
      f32& pv = phases[size_t(2 * i + 1)];
      pv += 90 * kModifierBenchStep;
      // Equal to ff, since both phases start at zero and take the same steps, but computed anew so
      // that the loop pays one sine per modifier.
      const f32 fv = f32(std::sin(double(pv) * 0.017453292));
      records[size_t(i)].Tint = vec3(1 + 0.5f * fv, 2 + 0.5f * fv, 3 + 0.5f * fv);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * kModifierBenchRecords);
}
BENCHMARK(BM_PlainLoopWritesTheSameValues);

void BM_SetKeys(benchmark::State& state) {
  const int n = int(state.range(0));
  Array<CurveKeyframe> keys;
  // The first field runs evenly from 0 to 1: 5 keys give 0, 0.25, 0.5, 0.75, 1. Dividing by n - 1
  // needs at least two keys.
  for (int i = 0; i < n; ++i)
    keys.PushBack({f32(i) / f32(n - 1), std::sin(f32(i)), std::cos(f32(i)), 0.1f * f32(i % 3)});
  AttributeCurve curve;
  for (auto _ : state) {
    curve.SetKeys(keys);
    benchmark::DoNotOptimize(&curve);
  }
}
BENCHMARK(BM_SetKeys)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
