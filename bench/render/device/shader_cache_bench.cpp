// Draws through the render context's two caches on the null device: per
// draw, 1, 10 or 50 of a technique's 50 vertex constants change, then
// ShaderParameterCache::Apply and RenderStateCache::Apply run; the
// baseline sends every constant and every state of the block each draw,
// as a renderer without caches would. With one constant changed the
// caches should win by at least three times (ratio at most 0.33).
//
// Permutation choice: SelectPermutation for a RenderMesh draw whose
// features repeat (nothing mirrored changed, so the draw state's cache
// answers) against one lookup in a std::unordered_map<uint64_t, int>; the
// aim is a ratio of at most 1. A second case writes a mirrored field
// before every choice, so the field tests and mask ORs build the key
// again each time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/core/paired_bench.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/shader_names.h"

namespace {

constexpr u32 kBenchConstants = 50;

struct ShaderBenchSetup {
  gfx::NullDevice* device;
  std::unique_ptr<EffectLibrary> library;
  std::unique_ptr<RenderContext> context;
  std::vector<u32> vars;

  ShaderBenchSetup() {
    gfx::PresentParameters parameters{};
    parameters.backBufferWidth = 64;
    parameters.backBufferHeight = 64;
    device = new gfx::NullDevice(gfx::NullConfig(), parameters);
    EffectFileWriter writer;
    EffectFileWriter::Technique unused, draw;
    unused.name = "BenchUnused";
    draw.name = "BenchDraw";
    RenderStates defaults;
    defaults.SetDefaults();
    std::memcpy(draw.states, defaults.words, sizeof(defaults.words));
    // Fifty one-register float variables from the table, on registers 0..49.
    for (u32 i = 0; vars.size() < kBenchConstants && i < kSV_Count; ++i) {
      const ShaderVar& var = GetShaderVar(i);
      if (var.type != kSVT_Float) continue;
      const u16 parameter = u16(writer.AddParameter(var.name, kSVT_Float, 1));
      draw.vertex.push_back({parameter, u16(vars.size())});
      vars.push_back(i);
    }
    draw.vertexShader = writer.AddCode({1, 2, 3, 4});
    draw.pixelShader = writer.AddCode({5, 6, 7, 8});
    writer.AddTechnique(unused);
    writer.AddTechnique(draw);
    const std::vector<u8> file = writer.Write();
    library = std::make_unique<EffectLibrary>(device);
    library->LoadFile(file.data(), file.size());
    library->EnterTechniques();
    context = std::make_unique<RenderContext>(device, library.get(), 0x10, nullptr);
    context->SetTechnique(InternShaderName("BenchDraw", true));
    context->SelectTechnique();
    device->BeginScene();
  }
  ~ShaderBenchSetup() {
    device->EndScene();
    context.reset();
    library.reset();
    device->Release();
  }
};

void BM_ApplyChangedConstants(benchmark::State& state) {
  ShaderBenchSetup setup;
  const u32 changed = u32(state.range(0));
  f32 value[4] = {0, 0, 0, 1};
  const CompiledTechnique& technique = setup.library->Technique(1);
  RunPairedBenchmark(
      state, 1.0,
      [&] {
        value[0] += 1.0f;
        for (u32 i = 0; i < changed; ++i) setup.context->SetShaderVec4(GetShaderVar(setup.vars[i]), value);
        setup.context->Parameters().Apply();
        setup.context->States().Apply();
        setup.device->ClearLog();
      },
      [&] {
        value[0] += 1.0f;
        for (u32 i = 0; i < changed; ++i) setup.context->SetShaderVec4(GetShaderVar(setup.vars[i]), value);
        gfx::Device* device = setup.device;
        device->SetVertexShader(technique.vertexShader);
        device->SetPixelShader(technique.pixelShader);
        for (u32 b = 0; b < technique.vertexBindingCount; ++b) {
          const ShaderParameter& entry = setup.context->Parameters().Entry(technique.vertexBindings[b].cacheIndex);
          device->SetVertexShaderConstantF(technique.vertexBindings[b].reg, reinterpret_cast<const f32*>(entry.storage),
                                           1);
        }
        static constexpr u32 kStates[] = {57, 22, 15, 8,  27, 25, 24, 19, 20, 171, 168, 7,   14,
                                          23, 52, 58, 59, 56, 55, 53, 54, 185, 189, 188, 186, 187};
        for (u32 s : kStates) device->SetRenderState(s, setup.context->States().requested.words[0]);
        setup.device->ClearLog();
      });
}
BENCHMARK(BM_ApplyChangedConstants)->Arg(1)->Arg(10)->Arg(50)->UseManualTime();

// A RenderMesh choice for a skinned material with a specular colour
// against one unordered_map lookup of its key, a hundred of each a run
// (so the clock's own cost does not dominate); `touch` writes a mirrored
// field before every choice, so that the key is built from the fields.
void RunSelectionBenchmark(benchmark::State& state, bool touch) {
  UberShaderTable table;
  BuildBuiltinUberShaders(table);
  CloseBranchMasks(table, 0x10);
  for (auto& slot : table.slots)
    if (slot) slot->BuildPermutations(0, 0xFFFFFFFFu, 0, nullptr);
  DrawState draw{};
  draw.selectedShaderId = 0xFFFFFFFFu;
  draw.bSkinning = 1;
  draw.vSpecularColor[0] = 1.0f;
  draw.vTransparencyFloats[0] = 1.0f;
  std::unordered_map<uint64_t, int> map;
  for (const auto& entry : table.slots[0]->table.Entries()) map.emplace(entry.first, entry.second + 1);
  const uint64_t key = (uint64_t(1) << 23) | (uint64_t(1) << 24);
  int sink = 0;
  RunPairedBenchmark(
      state, 100.0,
      [&] {
        for (int i = 0; i < 100; ++i) {
          if (touch) draw.Touch();
          sink += SelectPermutation(0, nullptr, draw, table.slots[0].get());
        }
      },
      [&] {
        for (int i = 0; i < 100; ++i) {
          const auto found = map.find(key + uint64_t(sink & 0));
          sink += found != map.end() ? found->second : 0;
        }
      });
  benchmark::DoNotOptimize(sink);
}

void BM_SelectPermutationRepeatedKey(benchmark::State& state) { RunSelectionBenchmark(state, false); }
BENCHMARK(BM_SelectPermutationRepeatedKey)->UseManualTime();

void BM_SelectPermutationRebuiltKey(benchmark::State& state) { RunSelectionBenchmark(state, true); }
BENCHMARK(BM_SelectPermutationRebuiltKey)->UseManualTime();

}  // namespace
