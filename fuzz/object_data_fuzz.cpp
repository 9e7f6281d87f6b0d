// libFuzzer target: the placed-object data loader over arbitrary bytes, as
// the resource system hands them to the manager (version word first).
// Nothing may crash, read past a buffer or allocate more than the bytes
// announce; an object that loads must write, and the written bytes must
// load again and write to the same bytes. Whatever loads is also built
// into an object cache, which then prepares one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/prototype/prototype.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_frame.h"
#include "resource/names/rs_cache_helper.h"
#include "world/objects/object_data.h"

namespace {

void ObjdFuzzQuiet(void*, int, int, const char*) {}

void ObjdFuzzBuildCache(const ObjectData& data) {
  const s32 id[2] = {0, 0};
  ObjectCache* cache = new ObjectCache(id, vec3(0.0f, 0.0f, 0.0f), &data, 0);
  if (cache == nullptr) return;
  // Every call builds at least one batch, so this ends.
  while (!cache->Build()) {
  }
  SceneFrame frame;
  Array<TextureSet* const*> demand;
  cache->PrepareFrame(frame, frame.cullingView, demand);
  cache->FinishFrame(frame, demand);
  frame.Reset();
  cache->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    RegisterBuiltinPrototypes();
    Log::AddListener(&ObjdFuzzQuiet, nullptr);
    return true;
  }();
  (void)started;
  if (size > (1u << 20)) return 0;
  RsCacheHelper references(-16);
  ObjectData* loaded = LoadObjectDataFromMemory(data, u32(size), references);
  if (loaded == nullptr) return 0;
  ObjdFuzzBuildCache(*loaded);
  Array<u8> first(kMEMTAG_Level);
  if (!WriteObjectDataToBytes(*loaded, references, first)) std::abort();
  ObjectData* again = LoadObjectDataFromMemory(first.Data(), first.Count(), references);
  if (again == nullptr) std::abort();
  if (again->PlacementCount() != loaded->PlacementCount()) std::abort();
  Array<u8> second(kMEMTAG_Level);
  if (!WriteObjectDataToBytes(*again, references, second)) std::abort();
  if (second.Count() != first.Count() || std::memcmp(second.Data(), first.Data(), first.Count()) != 0) std::abort();
  DestroyObjectData(again);
  DestroyObjectData(loaded);
  return 0;
}
