// libFuzzer target: the terrain tile render records from damaged data. The
// first byte picks the form: 'D' an AmbMeshDefinition as text, 'R' an
// RndTileDataTxt as text, 'Q' a QuadTileRsManager::QuadTileTxtData as
// text, 'P' a tool-step parameter record as text (its block names the
// class); 'a', 'r' and 'q' the compiled bytes of an AmbTileData,
// RndTileData or QuadTileData, built through the type's manager on a
// graphics manager of the recording null device. Nothing may crash, hang or
// read past a block; a compiled object that loads is written again, loaded
// again and written again, and the two writes are the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "fuzz/fuzz_bytes.h"
#include "object/reflection/object_text.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "platform/gfx/null_gfx.h"
#include "render/device/graphics_host.h"
#include "render/device/graphics_manager.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/environment/amb_tile_data.h"
#include "render/environment/quad_tile_data.h"
#include "render/environment/rnd_tile_data.h"
#include "resource/files/mem_file.h"
#include "resource/loose/munge_params_registry.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_munge_params.h"

namespace {

void EnvironmentFuzzQuiet(void*, int, int, const char*) {}

struct EnvironmentFuzzHost : GraphicsHost {
  bool IsQuitting() override { return false; }
  bool IsActive() override { return true; }
  void PumpMessages() override {}
  void Sleep(u32) override {}
  void AcquireDevice() override {}
  void ReleaseDevice() override {}
  void OnDisplayChanged() override {}
  s32* WindowedOption() override { return nullptr; }
  void SaveOptions() override {}
  void FatalStop(const char*, int) override {}
};

template <class T>
void EnvironmentFuzzText(const uint8_t* data, size_t size) {
  TextInputDataStream in(reinterpret_cast<const char*>(data), size);
  T* record = nullptr;
  if (ReadRecordText(in, record) && record != nullptr) {
    record->~T();
    MemFree(record);
  }
}

// The compiled object through its manager, written again and compared.
template <class T, class Manager>
void EnvironmentFuzzCompiled(Manager& manager, const RsTypeDescriptor* type, const uint8_t* data, size_t size) {
  RsCacheHelper helper(-16);
  MemFile file("fuzz", const_cast<uint8_t*>(data), u32(size), u32(size), false, false);
  Array<MemFile*> mains;
  mains.PushBack(&file);
  void* object = manager.Construct(helper, type, nullptr, nullptr, mains, nullptr);
  if (object == nullptr) return;
  (void)manager.GetMemorySize(object);
  Array<u8> once;
  {
    ArrayWriter writer(once);
    EndianStream out(writer, false);
    if (!Manager::WriteCompiled(out, helper, *static_cast<T*>(object))) std::abort();
  }
  manager.DestroyObject(type, object);
  MemFile again("fuzz again", once.Data(), once.Count(), once.Count(), false, false);
  Array<MemFile*> againMains;
  againMains.PushBack(&again);
  void* back = manager.Construct(helper, type, nullptr, nullptr, againMains, nullptr);
  if (back == nullptr) std::abort();
  Array<u8> twice;
  {
    ArrayWriter writer(twice);
    EndianStream out(writer, false);
    if (!Manager::WriteCompiled(out, helper, *static_cast<T*>(back))) std::abort();
  }
  manager.DestroyObject(type, back);
  if (!SameFuzzBytes(once, twice)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GraphicsManager* graphics = [] {
    Log::AddListener(&EnvironmentFuzzQuiet, nullptr);
    RegisterResourceTypes();
    RegisterMeshTypes();
    RegisterTileRenderTypes();
    static EnvironmentFuzzHost host;
    SetGraphicsHost(&host);
    static gfx::NullConfig config;
    gfx::UseNullApi(config);
    static s32 width = 64;
    static s32 height = 64;
    static GraphicsWindowDesc window;
    return GraphicsManager::Create(&width, &height, kDISPLAY_BareDevice, &window);
  }();
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  static AmbMeshRsManager ambient;
  static RndRsManager render;
  static QuadTileRsManager quad;
  switch (data[0]) {
    case 'D':
      EnvironmentFuzzText<AmbMeshDefinition>(body, length);
      break;
    case 'R':
      EnvironmentFuzzText<RndTileDataTxt>(body, length);
      break;
    case 'Q':
      EnvironmentFuzzText<QuadTileRsManager::QuadTileTxtData>(body, length);
      break;
    case 'P': {
      RsMungeParams* params = nullptr;
      ReadMungeParamsText(reinterpret_cast<const char*>(body), u32(length), &params);
      delete params;
      break;
    }
    case 'a':
      EnvironmentFuzzCompiled<AmbTileData>(ambient, AmbTileDataTypeDescriptor(), body, length);
      break;
    case 'r':
      EnvironmentFuzzCompiled<RndTileData>(render, RndTileDataTypeDescriptor(), body, length);
      break;
    case 'q':
      EnvironmentFuzzCompiled<QuadTileData>(quad, QuadTileDataTypeDescriptor(), body, length);
      break;
    default:
      break;
  }
  if (graphics != nullptr) graphics->FlushDeferredReleases();
  return 0;
}
