// The frame's environment blend: 20 overrides of 10 bound modifiers each
// (4 post, 3 fog, 3 quality; weights of 0.05, so that every override keeps
// a share and all of them apply) laid over a frame's three records by
// SceneGraph::ApplyEnvironment, against the same bound modifiers advanced
// and applied straight onto three plain records with no budgets. Both
// start each run from the climate's records. The aim is a ratio of at most
// 1.5.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/core/paired_bench.h"
#include "object/curves/attribute_modifier.h"
#include "render/environment/weather.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"

namespace {

// Twenty overrides at 0.05 add up to a total weight of about 1 (20 * 0.05). Changing either
// constant alone moves that sum.
constexpr u32 kBenchOverrides = 20;
constexpr f32 kBenchOverrideWeight = 0.05f;
constexpr f32 kBenchFrameStep = 1.0f / 30.0f;

// M must have a Value that a V can be assigned to. The modifier comes from new and the caller owns
// it.
template <class M, class V>
AttributeModifier* BenchModifier(const char* attribute, AttributeModifierMode mode, AttributeAnimationMode animation,
                                 const V& value) {
  auto* modifier = new M();
  modifier->AttributeName = Name::Intern(attribute);
  modifier->ModifierMode = mode;
  modifier->AnimationMode = animation;
  modifier->Rate = 45.0f;
  modifier->Value = value;
  return modifier;
}

// Both sides work on the modifiers held by the scene's overrides: one through ApplyEnvironment,
// the other by walking the same entries directly. Each run therefore advances animation state that
// the other side also uses.
void BM_EnvironmentOverridesVsPlainModifiers(benchmark::State& state) {
  SceneGraph* scene = CreateSceneGraph(0);
  if (scene == nullptr) {
    state.SkipWithError("no scene graph");
    return;
  }
  Array<AttributeModifier*> post, fog, perf;
  // Four post, three fog and three perf modifiers make the 10 per override that the item count
  // below assumes; adding one here means changing that factor too.
  post.PushBack(BenchModifier<FloatAttributeModifier>("Exposure", kAMM_Mul, kAAM_Sin, 0.1f));
  post.PushBack(BenchModifier<FloatAttributeModifier>("BloomStrengthDelta", kAMM_Add, kAAM_Constant, 0.5f));
  post.PushBack(BenchModifier<Vec3AttributeModifier>("PostColor", kAMM_Replace, kAAM_Constant, vec3(1, 0.9f, 0.8f)));
  post.PushBack(BenchModifier<Vec4AttributeModifier>("BloomColorMask", kAMM_Alpha, kAAM_FadeIn, vec4(1, 1, 0, 1)));
  fog.PushBack(BenchModifier<Vec3AttributeModifier>("FogColor", kAMM_Replace, kAAM_Sin, vec3(0.5f, 0.5f, 0.6f)));
  fog.PushBack(BenchModifier<FloatAttributeModifier>("FogDensity", kAMM_Add, kAAM_Constant, 0.01f));
  fog.PushBack(BenchModifier<FloatAttributeModifier>("FogBrightness", kAMM_Mul, kAAM_Constant, 0.5f));
  perf.PushBack(BenchModifier<FloatAttributeModifier>("ShadowRangeScale", kAMM_Mul, kAAM_Constant, 0.8f));
  perf.PushBack(BenchModifier<FloatAttributeModifier>("FarZPlane", kAMM_Replace, kAAM_Constant, 800.0f));
  perf.PushBack(BenchModifier<FloatAttributeModifier>("ShaderLODScale", kAMM_Add, kAAM_Constant, 0.1f));
  std::vector<PoolHandle> handles(kBenchOverrides);
  for (PoolHandle& handle : handles)
    scene->AddEnvironmentOverride(&perf, &post, &fog, handle, kBenchOverrideWeight, false);
  const Array<EnvironmentOverride*>& overrides = scene->GetEnvironmentOverrides();
  // Counted from the override entries, not assumed: if every modifier is bound, this is 20 * 10 =
  // 200, so a different bound_modifiers counter shows that the item count does not match the work.
  u32 bound = 0;
  for (const EnvironmentOverride* entry : overrides) bound += entry->post.Count() + entry->fog.Count() + entry->perf.Count();

  scene->PrepareBuildFrame();
  SceneFrame* frame = scene->GetBuildFrame();
  const LightingEnvironment& climate = scene->GetLightingEnvironment();
  PostSettings plainPost;
  FogSettings plainFog;
  PerfSettings plainPerf;
  // The record is untyped, so the caller must pair each list with the record its modifiers were
  // bound for. The weight is set before Apply on every pass, whatever value the modifier held.
  auto applyList = [](Array<AttributeModifier*>& list, f32 step, void* record) {
    for (AttributeModifier* modifier : list) {
      modifier->Update(step);
      modifier->weight = kBenchOverrideWeight;
      modifier->Apply(record);
    }
  };
  RunPairedBenchmark(
      state, kBenchOverrides * 10.0,
      [&] {
        // Without this reset, results would build up from run to run, as the Add and Mul modifiers
        // would work on their own earlier output.
        frame->lighting.Post = climate.Post;
        frame->lighting.Fog = climate.Fog;
        frame->lighting.Perf = climate.Perf;
        scene->ApplyEnvironment(kBenchFrameStep, *frame);
        benchmark::DoNotOptimize(&frame->lighting);
      },
      [&] {
        plainPost = climate.Post;
        plainFog = climate.Fog;
        plainPerf = climate.Perf;
        // Walks from the last override to the first; testing before the decrement ends the
        // unsigned count after index 0 and skips an empty list.
        for (u32 i = overrides.Count(); i-- > 0;) {
          EnvironmentOverride& entry = *overrides[i];
          // Only the post list follows kBenchFrameStep; fog and perf advance by a fixed 0.033.
          applyList(entry.post, kBenchFrameStep, &plainPost);
          applyList(entry.fog, 0.033f, &plainFog);
          applyList(entry.perf, 0.033f, &plainPerf);
        }
        benchmark::DoNotOptimize(&plainPost);
        benchmark::DoNotOptimize(&plainFog);
        benchmark::DoNotOptimize(&plainPerf);
      });
  state.counters["bound_modifiers"] = bound;
  // Overrides are removed while the scene still exists, before the source modifiers are deleted.
  for (PoolHandle& handle : handles) scene->RemoveEnvironmentOverride(handle);
  for (Array<AttributeModifier*>* list : {&post, &fog, &perf})
    for (AttributeModifier* modifier : *list) delete modifier;
  DestroySceneGraph();
}

}  // namespace

BENCHMARK(BM_EnvironmentOverridesVsPlainModifiers)->UseManualTime()->Iterations(20000);
