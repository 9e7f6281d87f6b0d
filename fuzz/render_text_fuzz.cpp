// libFuzzer target: arbitrary attribute text read as a Material (first
// byte even) or a TerrainMaterial (odd); the rest is the text. Nothing may
// crash or leak; what was read is written, read again and written again,
// and the two writes must agree.
// Also builds: render/device physics
// fuzz-pkg-config: bullet
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "fuzz/fuzz_text.h"
#include "render/device/materials/material.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/shaders/shader_names.h"

namespace {

void RenderTextQuiet(void*, int, int, const char*) {}

template <class T>
std::string Written(const T& object, void (*write)(const void*, OutputDataStream&)) {
  TextOutputDataStream out;
  write(&object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

template <class T>
void Fuzz(const std::string& text, void (*read)(void**, InputDataStream&),
          void (*write)(const void*, OutputDataStream&)) {
  T first;
  void* target = &first;
  TextInputDataStream in(text.c_str(), text.size());
  read(&target, in);
  const std::string once = Written(first, write);
  T second;
  target = &second;
  TextInputDataStream again(once.c_str(), once.size());
  read(&target, again);
  if (Written(second, write) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&RenderTextQuiet, nullptr);
    ShaderNames::AddPredefined();
    RegisterMaterialType();
    RegisterTerrainMaterialType();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if (data[0] % 2 == 0)
    Fuzz<Material>(text, &ReadMaterialText, &WriteMaterialText);
  else
    Fuzz<TerrainMaterial>(text, &ReadTerrainMaterialText, &WriteTerrainMaterialText);
  return 0;
}
