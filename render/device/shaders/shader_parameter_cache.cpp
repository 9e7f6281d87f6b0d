/*
 * Keeps a CPU-side copy of shader variable values and of what the device was last given, and sends
 * the difference before a draw. Build links the effect library's parameters and bindings to
 * entries by index, so that Apply needs no name lookups. Setters compare bits and mark entries
 * dirty; SetTechnique only records a choice; Apply then sets shaders, constants and samplers in
 * that order. An entry is skipped when its stamp equals the stage's generation, its register is
 * the same and it is not dirty, so raising a generation is enough to invalidate a whole stage.
 */
#include "render/device/shaders/shader_parameter_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/log/log.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/texture.h"

namespace {

// The device's shaders are unknown after a reset: no real shader has this
// address.
gfx::Shader* const kUnknownShader = reinterpret_cast<gfx::Shader*>(~std::uintptr_t(0));

// Any changed bit of the words, folded to 16 bits (non-zero exactly when
// something changed).
u16 ChangedBits(const u32* old, const u32* now, u32 count) {
  // Works on raw bits, not on float values: going from 0.0f to 1.0f gives 0x3F800000, which folds
  // to 0x3F80, and 0.0f to -0.0f also counts as a change. Folding the high half down keeps a
  // change there from being lost in the 16-bit result.
  u32 diff = 0;
  for (u32 i = 0; i < count; ++i) diff |= old[i] ^ now[i];
  return u16((diff | (diff >> 16)) & 0xFFFF);
}

gfx::Surface* DeviceTextureOf(const Texture* texture) { return texture != nullptr ? texture->DeviceSurface() : nullptr; }

// A constant list's registers past the device's are not sent.
u32 FitRegisters(u32 reg, u32 count, u32 limit) { return reg >= limit ? 0 : std::min(count, limit - reg); }

}  // namespace

ShaderParameterCache::ShaderParameterCache(EffectLibrary* library, gfx::Device* device)
    : m_library(library), m_device(device), m_vertexShader(nullptr), m_pixelShader(nullptr) {
  Build();
}

ShaderParameterCache::~ShaderParameterCache() = default;

void ShaderParameterCache::Build() {
  EffectLibrary& library = *m_library;
  u32 registers = 0;
  for (u32 i = 0; i < library.ParameterCount(); ++i) {
    const EffectParameter& parameter = library.Parameter(i);
    if (parameter.type == kSVT_Float || parameter.type == kSVT_Int) registers += parameter.registerCount;
  }
  m_valueBlockSize = registers * 16;
  // Four words a register, zeroed, plus four spare words that m_valueBlockSize leaves out: 10
  // registers give a size of 160 bytes and an array of 44 words. The sum includes parameters with
  // unknown names, so the storage handed out below never exceeds it.
  m_valueBlock.reset(new u32[size_t(registers) * 4 + 4]());

  m_entries.reset(new ShaderParameter[kSV_Count]);
  for (u32 i = 0; i < kSV_Count; ++i) {
    ShaderParameter& entry = m_entries[i];
    entry = ShaderParameter{};
    entry.name = GetShaderVar(i).name;
    // Entries that no library parameter claims keep this type and a null storage, which makes the
    // setters return false for them.
    entry.type = u8(kSVT_Unused);
    entry.lastVertexRegister = kNoRegister;
    entry.lastPixelRegister = kNoRegister;
    // Generations start at 1 and count up, so -1 matches neither and the first Apply that uses the
    // entry sends it.
    entry.vertexStamp = -1;
    entry.pixelStamp = -1;
  }

  u32 next = 0;
  for (u32 i = 0; i < library.ParameterCount(); ++i) {
    EffectParameter& parameter = library.Parameter(i);
    const ShaderVar* var = FindShaderVar(parameter.name);
    if (var == nullptr) {
      // 0xFFFF lies above kSV_Count, so Apply's range check passes over bindings that carry it.
      parameter.cacheIndex = 0xFFFF;
      Log::Print(kLOGCHAN_Render, kLOG_Warning, "shader parameter %s is not a known shader variable; its bindings are skipped",
                 parameter.name);
      continue;
    }
    parameter.cacheIndex = u16(var->index);
    ShaderParameter& entry = m_entries[var->index];
    // The type comes from the compiled effect, not from the variable table; SetBool and Apply go
    // by this one.
    entry.type = parameter.type;
    entry.registerCount = parameter.registerCount;
    if (parameter.type == kSVT_Float || parameter.type == kSVT_Int) {
      entry.storage = m_valueBlock.get() + size_t(next) * 4;
      next += parameter.registerCount;
    }
  }

  // Has to follow the parameter pass, because it copies the cacheIndex stored there. It writes
  // into the library's own binding lists, so the indices live in the techniques that Apply later
  // reads.
  for (u32 t = 0; t < library.TechniqueCount(); ++t) {
    CompiledTechnique& technique = library.Technique(t);
    ShaderBinding* lists[3] = {technique.vertexBindings, technique.pixelBindings, technique.samplerBindings};
    const u32 counts[3] = {technique.vertexBindingCount, technique.pixelBindingCount, technique.samplerBindingCount};
    for (int l = 0; l < 3; ++l)
      for (u32 b = 0; b < counts[l]; ++b) {
        ShaderBinding& binding = lists[l][b];
        if (binding.parameter >= library.ParameterCount()) {
          binding.cacheIndex = 0xFFFF;
          continue;
        }
        const EffectParameter& parameter = library.Parameter(binding.parameter);
        binding.cacheIndex = parameter.cacheIndex;
        binding.samplerState = u16(parameter.samplerState);
      }
  }
}

void ShaderParameterCache::Reset() {
  // Null would not do here: a technique with a null shader would compare equal and the device
  // would never be told.
  m_vertexShader = kUnknownShader;
  m_pixelShader = kUnknownShader;
  ++m_pixelGeneration;
  ++m_vertexGeneration;
  m_shadersBound = false;
  // Treats all 16 stages as possibly occupied, so the next Apply with a technique also clears
  // those the technique does not use. The slots below become unknown, which stops UnbindSlot from
  // skipping them.
  m_boundStages = 0xFFFF;
  for (SamplerBinding& slot : m_slots) slot = SamplerBinding{};
  for (u32 i = 0; i < kSV_Count; ++i) {
    m_entries[i].vertexDirty |= 1;
    m_entries[i].pixelDirty |= 1;
  }
}

// Makes no device call. Switching from A to B and back to A before an Apply costs just a
// comparison of A's shaders, which then match.
void ShaderParameterCache::SetTechnique(const CompiledTechnique* technique) {
  if (technique != m_technique) m_shadersBound = false;
  m_technique = technique;
}

void ShaderParameterCache::Apply() {
  const CompiledTechnique* technique = m_technique;
  if (technique == nullptr) return;
  if (!m_shadersBound) {
    if (technique->vertexShader != m_vertexShader) {
      // Makes the vertex stamps out of date, so constants are sent again for the new shader. Two
      // techniques that share a vertex shader do not reach this, and their unchanged constants are
      // not resent.
      ++m_vertexGeneration;
      m_vertexShader = technique->vertexShader;
      m_device->SetVertexShader(technique->vertexShader);
    }
    if (technique->pixelShader != m_pixelShader) {
      ++m_pixelGeneration;
      m_pixelShader = technique->pixelShader;
      m_device->SetPixelShader(technique->pixelShader);
    }
    m_shadersBound = true;
  }

  for (u32 b = 0; b < technique->vertexBindingCount; ++b) {
    const ShaderBinding& binding = technique->vertexBindings[b];
    if (binding.cacheIndex >= kSV_Count) continue;
    ShaderParameter& e = m_entries[binding.cacheIndex];
    const u32 r = binding.reg;
    if (e.vertexStamp == m_vertexGeneration && e.lastVertexRegister == r && e.vertexDirty == 0) continue;
    // Registers are checked against the entry's own type: a parameter
    // whose name an earlier file took may differ from the binding's.
    if (e.type == kSVT_Bool) {
      const s32 value = s32(e.boolean);
      if (r < gfx::kMaxBoolRegisters) m_device->SetVertexShaderConstantB(r, &value, 1);
    } else if (e.type == kSVT_Float && e.storage != nullptr) {
      // Cuts the list at the device limit: if the limit were 256, ten registers starting at 250
      // would send six, and a start at 256 or beyond would send none.
      const u32 count = FitRegisters(r, e.registerCount, gfx::kMaxVertexFloatRegisters);
      if (count > 0) m_device->SetVertexShaderConstantF(r, reinterpret_cast<const f32*>(e.storage), count);
    } else if (e.type == kSVT_Int && e.storage != nullptr) {
      const u32 count = FitRegisters(r, e.registerCount, gfx::kMaxIntRegisters);
      if (count > 0) m_device->SetVertexShaderConstantI(r, reinterpret_cast<const s32*>(e.storage), count);
    }
    // Recorded even when no register fitted, so the same binding is not tried again until the
    // shader, the register or the value changes.
    e.lastVertexRegister = u16(r);
    e.vertexStamp = m_vertexGeneration;
    e.vertexDirty = 0;
  }

  for (u32 b = 0; b < technique->pixelBindingCount; ++b) {
    const ShaderBinding& binding = technique->pixelBindings[b];
    if (binding.cacheIndex >= kSV_Count) continue;
    ShaderParameter& e = m_entries[binding.cacheIndex];
    const u32 r = binding.reg;
    if (e.pixelStamp == m_pixelGeneration && e.lastPixelRegister == r && e.pixelDirty == 0) continue;
    if (e.type == kSVT_Float) {
      const u32 count = FitRegisters(r, e.registerCount, gfx::kMaxPixelFloatRegisters);
      if (count > 0 && e.storage != nullptr)
        m_device->SetPixelShaderConstantF(r, reinterpret_cast<const f32*>(e.storage), count);
    } else if (r < gfx::kMaxBoolRegisters) {
      const s32 value = s32(e.boolean);
      m_device->SetPixelShaderConstantB(r, &value, 1);
    }
    e.lastPixelRegister = u16(r);
    e.pixelStamp = m_pixelGeneration;
    e.pixelDirty = 0;
  }

  for (u32 b = 0; b < technique->samplerBindingCount; ++b) {
    const ShaderBinding& binding = technique->samplerBindings[b];
    if (binding.cacheIndex >= kSV_Count || binding.reg >= gfx::kMaxSamplerStages) continue;
    ShaderParameter& e = m_entries[binding.cacheIndex];
    const u32 s = binding.reg;
    // Samplers share the pixel stamp, register and dirty fields, so a new pixel shader revisits
    // each of its textures. BindSampler then drops the calls whose slot already matches.
    if (e.pixelStamp == m_pixelGeneration && e.lastPixelRegister == s && e.pixelDirty == 0) continue;
    BindSampler(s, m_library->SamplerState(binding.samplerState), e.texture);
    e.lastPixelRegister = u16(s);
    e.pixelStamp = m_pixelGeneration;
    e.pixelDirty = 0;
  }

  // Clears stages left over from an earlier technique. With stages 0 to 2 bound (0x7) and a mask
  // of 0x3, only stage 2 is unbound. A stage in the mask whose texture is null keeps the two
  // values different, but the loop then finds nothing to do for it.
  if (technique->samplerMask != m_boundStages) {
    for (u32 stage = 0; stage < gfx::kMaxSamplerStages; ++stage) {
      const u32 bit = 1u << stage;
      if ((m_boundStages & bit) == 0 || (technique->samplerMask & bit) != 0) continue;
      UnbindSlot(stage);
    }
  }
}

// Unbinds a stage unless it is known to be empty already.
void ShaderParameterCache::UnbindSlot(u32 stage) {
  SamplerBinding& slot = m_slots[stage];
  if (!(slot.known && slot.texture == nullptr && slot.samplerState == nullptr)) m_device->SetTexture(stage, nullptr);
  // Forgetting the sampler state means the next texture bound here has its states sent again.
  slot = SamplerBinding{true, nullptr, nullptr, nullptr};
  m_boundStages &= ~(1u << stage);
}

// Compares texture and sampler state separately, so a new texture with the same state costs one
// SetTexture, and a new state on the same texture sends just the states. A null texture empties
// the stage and ignores the state.
void ShaderParameterCache::BindSampler(u32 stage, const SamplerStateEntry* state, const Texture* texture) {
  SamplerBinding& slot = m_slots[stage];
  if (slot.known && slot.texture == texture && slot.samplerState == state) return;
  if (texture == nullptr) {
    m_device->SetTexture(stage, nullptr);
    slot = SamplerBinding{true, nullptr, nullptr, nullptr};
    m_boundStages &= ~(1u << stage);
    return;
  }
  gfx::Surface* deviceTexture = DeviceTextureOf(texture);
  // Compares surfaces, not Texture objects: two textures with the same device surface need no
  // call.
  if (deviceTexture != slot.deviceTexture) m_device->SetTexture(stage, deviceTexture);
  // A null state leaves the device's sampler states as they are.
  if (state != slot.samplerState && state != nullptr) {
    // The smaller of the two wins: with the default cap of 8, a state asking for 16 gets 8 and one
    // asking for 4 keeps 4.
    const u32 anisotropy = state->maxAnisotropy < m_anisotropyCap ? state->maxAnisotropy : m_anisotropyCap;
    m_device->SetSamplerState(stage, gfx::kSAMP_ADDRESSU, state->addressU);
    m_device->SetSamplerState(stage, gfx::kSAMP_ADDRESSV, state->addressV);
    m_device->SetSamplerState(stage, gfx::kSAMP_ADDRESSW, state->addressW);
    m_device->SetSamplerState(stage, gfx::kSAMP_BORDERCOLOR, state->borderColor);
    m_device->SetSamplerState(stage, gfx::kSAMP_MAGFILTER, state->magFilter);
    m_device->SetSamplerState(stage, gfx::kSAMP_MINFILTER, state->minFilter);
    m_device->SetSamplerState(stage, gfx::kSAMP_MIPFILTER, state->mipFilter);
    m_device->SetSamplerState(stage, gfx::kSAMP_MIPMAPLODBIAS, state->mipMapLodBias);
    m_device->SetSamplerState(stage, gfx::kSAMP_MAXMIPLEVEL, state->maxMipLevel);
    m_device->SetSamplerState(stage, gfx::kSAMP_MAXANISOTROPY, anisotropy);
    m_device->SetSamplerState(stage, gfx::kSAMP_SRGBTEXTURE, state->srgbTexture);
  }
  slot = SamplerBinding{true, state, deviceTexture, texture};
  m_boundStages |= 1u << stage;
}

// Drops every texture pointer from entries and slots and empties the device stages; numeric and
// boolean values stay. Textures must be set again before they can be bound.
void ShaderParameterCache::ReleaseTextures() {
  for (u32 i = 0; i < kSV_Count; ++i) {
    ShaderParameter& e = m_entries[i];
    if (e.type != kSVT_Texture) continue;
    e.texture = nullptr;
    e.pixelDirty = 1;
  }
  // With the slots unknown and all stages marked, the next Apply clears the unused stages once
  // more instead of relying on this state.
  m_boundStages = 0xFFFF;
  for (u32 stage = 0; stage < gfx::kMaxSamplerStages; ++stage) {
    m_slots[stage] = SamplerBinding{};
    m_device->SetTexture(stage, nullptr);
  }
}

// Slots and entries recognise a texture by its address. If a pointer to a destroyed texture stayed
// here, a new texture at the same address would look already bound. Several entries may hold the
// same texture, so the loop does not stop at the first match.
void ShaderParameterCache::ForgetTexture(const Texture* texture) {
  if (texture == nullptr) return;
  for (u32 i = 0; i < kSV_Count; ++i) {
    ShaderParameter& e = m_entries[i];
    if (e.type != kSVT_Texture || e.texture != texture) continue;
    e.texture = nullptr;
    e.pixelDirty = 1;
  }
  for (u32 stage = 0; stage < gfx::kMaxSamplerStages; ++stage)
    if (m_slots[stage].texture == texture) UnbindSlot(stage);
}

bool ShaderParameterCache::SetBool(const ShaderVar& var, bool value) {
  ShaderParameter& e = m_entries[var.index];
  // An effect may declare the variable as a float; the value then goes into the first word of its
  // storage as 1.0 or 0.0.
  if (e.type == kSVT_Float) {
    const f32 number = value ? 1.0f : 0.0f;
    u32 word;
    std::memcpy(&word, &number, 4);
    return SetWords(var, &word, 1);
  }
  if (e.type != kSVT_Bool) return false;
  const u32 now = value ? 1u : 0u;
  if (e.boolean == now) return false;
  e.boolean = now;
  e.vertexDirty |= 1;
  e.pixelDirty |= 1;
  return true;
}

// Copies only if some bit differs, and ORs the changed bits into both stages' dirty words. A count
// of 0 changes nothing and returns false; a short list leaves the remaining words as they were. An
// entry of four registers takes at most 16 words.
bool ShaderParameterCache::SetWords(const ShaderVar& var, const u32* words, u32 count) {
  ShaderParameter& e = m_entries[var.index];
  if (e.storage == nullptr || words == nullptr) return false;
  // Never more than the entry's registers hold.
  count = std::min(count, u32(e.registerCount) * 4);
  const u16 changed = ChangedBits(e.storage, words, count);
  if (changed == 0) return false;
  std::memcpy(e.storage, words, size_t(count) * 4);
  e.vertexDirty |= changed;
  e.pixelDirty |= changed;
  return true;
}

bool ShaderParameterCache::SetFloat(const ShaderVar& var, f32 value) {
  u32 word;
  // Copies the bits without converting the number, so 1.0f is stored as 0x3F800000.
  std::memcpy(&word, &value, 4);
  return SetWords(var, &word, 1);
}

// Writes the first three words; the fourth word of the register keeps its value.
bool ShaderParameterCache::SetVec3(const ShaderVar& var, const f32* value) {
  u32 words[3];
  std::memcpy(words, value, sizeof(words));
  return SetWords(var, words, 3);
}

bool ShaderParameterCache::SetVec4(const ShaderVar& var, const f32* value) {
  u32 words[4];
  std::memcpy(words, value, sizeof(words));
  return SetWords(var, words, 4);
}

// Keeps the pointer without owning the texture. Null is a valid value and makes the next Apply
// that uses the entry empty its stage.
bool ShaderParameterCache::SetTexture(const ShaderVar& var, const Texture* texture) {
  ShaderParameter& e = m_entries[var.index];
  if (e.type != kSVT_Texture || e.texture == texture) return false;
  e.texture = texture;
  e.vertexDirty |= 1;
  e.pixelDirty |= 1;
  return true;
}

// A write through Entry() bypasses the setters' comparison, so this mark is what makes Apply send
// it. For a texture, BindSampler still skips the device calls if the slot already holds the same
// texture and state.
void ShaderParameterCache::MarkDirty(const ShaderVar& var) {
  m_entries[var.index].vertexDirty |= 1;
  m_entries[var.index].pixelDirty |= 1;
}
