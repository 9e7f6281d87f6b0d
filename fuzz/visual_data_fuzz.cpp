// libFuzzer target: the visual-type table and mesh-set readers over
// arbitrary text. The first byte picks the form (even: a
// VisualTypeDefinitions block, odd: a MeshSet block), the rest is the
// text: keyed and positional rows, enum names, fixed arrays, the level
// cache with nested records, bounds and their scale. Nothing may crash or
// read past the text; a mesh set never reports more than five levels. What
// loads must write and its text must read back to the same values (within
// the text reader's decimal rounding), twice over.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "render/scene/mesh_set.h"
#include "render/scene/visual_type.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void VisualDataFuzzQuiet(void*, int, int, const char*) {}

template <class T>
std::string Write(RsTypeDescriptor* type, const T& object) {
  TextOutputDataStream out;
  type->WriteText(&object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

template <class T>
T* Read(RsTypeDescriptor* type, const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  type->ReadText(&object, in);
  return static_cast<T*>(object);
}

template <class T>
void Free(T* object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
}

// The text reader's decimal conversion may land an ulp or so off, so
// numbers that come back are compared with a small relative tolerance.
bool Near(f32 a, f32 b) {
  if (a == b || (a != a && b != b)) return true;
  const f32 scale = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return std::fabs(a - b) <= scale * 1e-5f;
}

bool Same(const VisualTypeDefinitions& a, const VisualTypeDefinitions& b) {
  for (int i = 0; i < kVT_Count; ++i) {
    const VisualTypeDefinition& x = a.VisualTypeDefs[i];
    const VisualTypeDefinition& y = b.VisualTypeDefs[i];
    const f32 xs[] = {x.DiagonalCullingRange.x, x.DiagonalCullingRange.y, x.DistanceCullingRange.x,
                      x.DistanceCullingRange.y, x.DiagonalShaderLODRange.x, x.DiagonalShaderLODRange.y,
                      x.DistanceShaderLODRange.x, x.DistanceShaderLODRange.y};
    const f32 ys[] = {y.DiagonalCullingRange.x, y.DiagonalCullingRange.y, y.DistanceCullingRange.x,
                      y.DistanceCullingRange.y, y.DiagonalShaderLODRange.x, y.DiagonalShaderLODRange.y,
                      y.DistanceShaderLODRange.x, y.DistanceShaderLODRange.y};
    for (int k = 0; k < 8; ++k)
      if (!Near(xs[k], ys[k])) return false;
    for (int k = 0; k < 4; ++k)
      if (!Near(x.DiagonalLODThresholds[k], y.DiagonalLODThresholds[k]) ||
          !Near(x.DistanceLODThresholds[k], y.DistanceLODThresholds[k]))
        return false;
  }
  return true;
}

bool Same(const MeshSet& a, const MeshSet& b) {
  if (a.lodCount != b.lodCount || a.visualType != b.visualType || a.maxVisibleLOD != b.maxVisibleLOD ||
      a.blendShapeLOD != b.blendShapeLOD || a.hasFoliageSubsets != b.hasFoliageSubsets)
    return false;
  for (int i = 0; i < kMaxLODs; ++i)
    if (a.lods[i].Flags != b.lods[i].Flags || a.lods[i].MaxJoint != b.lods[i].MaxJoint ||
        a.lods[i].Materials.Count() != b.lods[i].Materials.Count() || a.lods[i].Mesh != b.lods[i].Mesh)
      return false;
  return Near(a.mipConstantUV0, b.mipConstantUV0) && Near(a.boundingSphere.radius, b.boundingSphere.radius);
}

// Loads, writes, reads back and writes again: each text read gives an
// object as sound as the first and the same in substance.
template <class T>
void RoundTrip(RsTypeDescriptor* type, const std::string& text, bool (*sound)(const T&)) {
  T* loaded = Read<T>(type, text);
  if (loaded == nullptr) return;
  if (!sound(*loaded)) std::abort();
  T* again = Read<T>(type, Write(type, *loaded));
  if (again == nullptr || !sound(*again) || !Same(*loaded, *again)) std::abort();
  T* third = Read<T>(type, Write(type, *again));
  if (third == nullptr || !Same(*again, *third)) std::abort();
  Free(third);
  Free(again);
  Free(loaded);
}

bool SoundTable(const VisualTypeDefinitions& table) {
  for (const VisualTypeDefinition& row : table.VisualTypeDefs)
    for (int k = 0; k < 4; ++k)
      if (row.DiagonalLODThresholds[k] < 0.00001f) return false;  // post-load raised these to 1
  return table.SelectLOD(kVT_Invalid, 0, 0) >= 0 && table.SelectLOD(kVT_Count, INT64_MAX, INT64_MIN) <= 4;
}

bool SoundSet(const MeshSet& set) { return set.lodCount <= kMaxLODs; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&VisualDataFuzzQuiet, nullptr);
    RegisterVisualTypeDefinitionsType();
    RegisterMeshSetType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if ((data[0] & 1) == 0)
    RoundTrip<VisualTypeDefinitions>(VisualTypeDefinitionsDescriptor(), text, &SoundTable);
  else
    RoundTrip<MeshSet>(MeshSetTypeDescriptor(), text, &SoundSet);
  return 0;
}
