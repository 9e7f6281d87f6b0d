// libFuzzer target: the binary "mesh" record over arbitrary bytes, read on
// the null device. The first byte picks the byte order (bit 0:
// big-endian); the rest is the record. Nothing may crash, read past the
// bytes or draw past a buffer; what loads is drawn (normal and depth
// draws, with no materials known) and written back, and the written
// record must read and write again to the same bytes. A refused record
// leaves no mesh and no buffer behind.
// Also builds: render/device
// fuzz-extra-source: platform/gfx/null_gfx.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_bytes.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/render_context.h"
#include "render/device/shaders/shader_names.h"
#include "resource/names/rs_cache_helper.h"

namespace {

struct MeshRecordFuzzState {
  GraphicsManager* graphics = nullptr;
  RenderContext* context = nullptr;
};

MeshRecordFuzzState& MeshRecordFuzzDevice() {
  static MeshRecordFuzzState state = [] {
    MeshRecordFuzzState made;
    RegisterMaterialType();
    RegisterMeshTypes();
    gfx::UseNullApi(gfx::NullConfig());
    s32 width = 1280, height = 720;
    made.graphics = GraphicsManager::Create(&width, &height, kDISPLAY_BareDevice, nullptr);
    if (made.graphics != nullptr) {
      ShaderNames::AddPredefined();
      made.context = made.graphics->CreateRenderContext();
      gfx::LastNullApi()->LastDevice()->BeginScene();
    }
    return made;
  }();
  return state;
}

Mesh* MeshRecordFuzzRead(const u8* data, size_t size, bool bigEndian) {
  MemReader reader(data, s32(size));
  EndianStream in(reader, bigEndian);
  RsCacheHelper helper(-16);
  return MeshRsMgr::Load(-16, in, helper);
}

void MeshRecordFuzzWrite(const Mesh& mesh, Array<u8>& bytes, bool bigEndian) {
  ArrayWriter writer(bytes);
  EndianStream out(writer, bigEndian);
  RsCacheHelper helper(-16);
  if (!mesh.Write(out, helper)) std::abort();
}

void MeshRecordFuzzDraw(RenderContext& context, const Mesh& mesh) {
  // Names no resolver knows read as invalid handles: no material draws.
  const Material* none[4] = {};
  DrawParams params;
  params.materials = none;
  params.materialCount = 4;
  context.DrawMesh(mesh, params);
  params.useMaterials = false;
  context.DrawMeshDepth(mesh, params);
  context.DrawMeshWithTechnique(mesh, "RenderDebugMesh", mat4::Identity(), false, true, false, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  MeshRecordFuzzState& state = MeshRecordFuzzDevice();
  if (state.graphics == nullptr || state.context == nullptr) std::abort();
  GraphicsManager& graphics = *state.graphics;
  const u32 streams = graphics.LiveVertexStreams();
  const u32 buffers = graphics.LiveIndexBuffers();
  const bool bigEndian = (data[0] & 1) != 0;
  Mesh* first = MeshRecordFuzzRead(data + 1, size - 1, bigEndian);
  if (first == nullptr) {
    if (graphics.ProceduralMeshCount() != 0 || graphics.LiveVertexStreams() != streams ||
        graphics.LiveIndexBuffers() != buffers)
      std::abort();
    return 0;
  }
  MeshRecordFuzzDraw(*state.context, *first);
  Array<u8> once;
  MeshRecordFuzzWrite(*first, once, bigEndian);
  Mesh* second = MeshRecordFuzzRead(once.Data(), once.Count(), bigEndian);
  if (second == nullptr) std::abort();
  Array<u8> twice;
  MeshRecordFuzzWrite(*second, twice, bigEndian);
  if (!SameFuzzBytes(once, twice)) std::abort();
  MeshRsMgr::Destroy(first);
  MeshRsMgr::Destroy(second);
  graphics.FlushDeferredReleases();
  gfx::NullDevice* device = gfx::LastNullApi()->LastDevice();
  if (device->Errors() != 0) std::abort();
  device->ClearLog();
  return 0;
}
