// libFuzzer target: arbitrary bytes loaded as a compiled effect file on
// the null device; a parameter cache is built over what loaded and every
// technique is applied twice. Nothing may crash, read past the bytes or
// ask the device for a register or stage it does not have, and every
// shader is released with the library.
// Also builds: render/device
// fuzz-extra-source: platform/gfx/null_gfx.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/gfx/null_gfx.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/shader_vars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gfx::PresentParameters parameters{};
  parameters.backBufferWidth = 64;
  parameters.backBufferHeight = 64;
  auto* device = new gfx::NullDevice(gfx::NullConfig(), parameters);
  {
    EffectLibrary library(device);
    if (library.LoadFile(data, size)) {
      ShaderParameterCache cache(&library, device);
      const f32 value[4] = {1, 2, 3, 4};
      for (u32 i = 0; i < kSV_Count; ++i) {
        cache.SetVec4(GetShaderVar(i), value);
        cache.SetBool(GetShaderVar(i), true);
      }
      device->BeginScene();
      for (u32 t = 0; t < library.TechniqueCount(); ++t) {
        cache.SetTechnique(&library.Technique(t));
        cache.Apply();
        cache.Apply();
        device->ClearLog();
      }
      device->EndScene();
      if (device->Errors() != 0) std::abort();
    }
  }
  if (device->LiveShaders() != 0) std::abort();
  device->Release();
  return 0;
}
