// EffectFileWriter: builds a compiled effect file ("bsfd", effect_library.h)
// in memory from sampler states, parameters and techniques with their
// bindings and shader byte code. The effect compiler (tools/kwfx) and the
// tests write their files with it.
//
// Byte code is appended as opaque records; equal records share one
// offset. Names longer than their fields are cut to fit.
// Threads: any; one writer per thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "render/device/shaders/effect_library.h"

class EffectFileWriter {
public:
  struct Binding {
    u16 parameter;  // index among this file's parameters
    u16 reg;        // register, or sampler stage
  };
  struct Technique {
    std::string name;
    u32 vertexShader = kNoShaderOffset;
    u32 pixelShader = kNoShaderOffset;
    u32 states[kRenderStateWords] = {};
    u16 samplerMask = 0;
    std::vector<Binding> vertex;
    std::vector<Binding> pixel;
    std::vector<Binding> samplers;
  };

  // Indices in this file.
  u32 AddSamplerState(const SamplerStateEntry& entry);
  u32 AddParameter(const std::string& name, u8 type, u8 registerCount);
  u32 AddTechnique(const Technique& technique);
  // The offset of these bytes in the byte-code region (shared when equal).
  u32 AddCode(const std::vector<u8>& bytes);

  std::vector<u8> Write() const;

private:
  std::vector<SamplerStateEntry> m_samplers;
  std::vector<EffectParameter> m_parameters;
  std::vector<Technique> m_techniques;
  std::vector<u8> m_code;
  // Each record's bytes (as a string) to its offset.
  std::unordered_map<std::string, u32> m_codeRecords;
};
