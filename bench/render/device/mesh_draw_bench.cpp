// DrawMesh of 1,000 meshes of four subsets each (two materials shared by
// every mesh, so most subsets find their material already bound) on the
// null device, against a plain loop issuing the same device calls per
// subset (declaration, stream, indices, the world matrix's constants, the
// cull state, the draw) with nothing decided; the aim is a ratio of at
// most 1.3.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/core/paired_bench.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"

namespace {

// Builds a small renderer on the null device and times the same 4,000 subset draws two ways. The
// setup object installs the null API, loads one effect, makes the meshes and opens a scene that
// stays open until it is destroyed. The benchmark then runs DrawMesh and a hand-written call loop
// over those meshes, both sending to the one device and clearing its log after each run.
constexpr u32 kBenchMeshes = 1000;
constexpr f32 kBenchTriangle[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr u16 kBenchIndices[3] = {0, 1, 2};

struct MeshBenchSetup {
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
  gfx::NullDevice* device = nullptr;
  std::vector<Mesh*> meshes;
  Material materials[2];

  MeshBenchSetup() {
    RegisterMaterialType();
    RegisterMeshTypes();
    // Has to come before GraphicsManager::Create, so that the device is made by the null API and
    // LastDevice can return it.
    gfx::UseNullApi(gfx::NullConfig());
    s32 width = 64, height = 64;
    graphics = GraphicsManager::Create(&width, &height, 0, nullptr);
    device = gfx::LastNullApi()->LastDevice();
    ShaderNames::AddPredefined();
    EffectFileWriter writer;
    const u16 world = u16(writer.AddParameter("g_mModelToCamWorld", kSVT_Float, 4));
    EffectFileWriter::Technique mesh;
    mesh.name = "RenderMesh";
    RenderStates defaults;
    defaults.SetDefaults();
    std::memcpy(mesh.states, defaults.words, sizeof(defaults.words));
    // Binds the four-register matrix at vertex register 0, the same place the baseline loop writes
    // its four constants.
    mesh.vertex = {{world, 0}};
    writer.AddTechnique(mesh);
    const std::vector<u8> file = writer.Write();
    graphics->GetEffectLibrary()->LoadFile(file.data(), file.size());
    graphics->GetEffectLibrary()->EnterTechniques();
    context = graphics->CreateRenderContext();
    for (u32 m = 0; m < kBenchMeshes; ++m) {
      Mesh* made = graphics->AddProceduralMesh();
      // The material reference is ((s / 2) << 4) | 1, which gives 1 for subsets 0 and 1 and 17 for
      // subsets 2 and 3. The material therefore changes only at every second subset.
      for (u32 s = 0; s < 4; ++s)
        made->AddSubset({}, vec3(), 0, RsRef<Material>(s32(((s / 2) << 4) | 1)), {kBenchTriangle, 3, kVERTTYPE_Position},
                        {kBenchIndices, 3, 0, 2});
      meshes.push_back(made);
    }
    device->BeginScene();
  }
  // Runs in reverse of the setup: the scene ends and the meshes go while the graphics manager
  // still exists, and the API factory is reset last.
  ~MeshBenchSetup() {
    device->EndScene();
    for (Mesh* mesh : meshes) MeshRsMgr::Destroy(mesh);
    DestroyGraphicsManager();
    gfx::SetApiFactory(nullptr);
  }
};

void BM_DrawMeshAgainstPlainCalls(benchmark::State& state) {
  MeshBenchSetup setup;
  // DrawParams keeps a pointer to this array, so the array must outlive every run.
  const Material* materials[2] = {&setup.materials[0], &setup.materials[1]};
  DrawParams params;
  params.materials = materials;
  params.materialCount = 2;
  gfx::Device* device = setup.device;
  const mat4 world = mat4::Identity();
  RunPairedBenchmark(
      state, f64(kBenchMeshes),
      [&] {
        for (const Mesh* mesh : setup.meshes) setup.context->DrawMesh(*mesh, params);
        // Cleared within the run, so the log does not grow from one run to the next; the baseline
        // does the same.
        setup.device->ClearLog();
      },
      [&] {
        for (const Mesh* mesh : setup.meshes)
          for (const MeshSubset* subset : mesh->subsets) {
            device->SetVertexShaderConstantF(0, &world.m[0][0], 4);
            device->SetVertexDeclaration(subset->declaration->Device());
            // A stride of 12 bytes is one position of three floats.
            device->SetStreamSource(0, subset->streams[0]->Buffer()->buffer, 0, 12);
            device->SetIndices(subset->indices->DeviceBuffer());
            device->SetRenderState(22, 2);
            device->DrawIndexedPrimitive(4, 0, 0, 3, 0, 1);
          }
        setup.device->ClearLog();
      });
}
BENCHMARK(BM_DrawMeshAgainstPlainCalls)->UseManualTime();

}  // namespace
