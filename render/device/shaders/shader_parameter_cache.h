// ShaderParameterCache: one per render context. It holds the current
// value of every one of the 398 shader variables (shader_vars.h) and
// sends to the device, just before a draw (Apply), only what changed: the
// current technique's shaders, its vertex and pixel constants, and its
// textures with their sampler states.
//
// Values are written at any time by the setters (the render context's
// shader-variable setters go through them); a setter that changes any bit
// marks the variable dirty for both shader stages. Generations and stamps
// make a shader change resend every constant of the new technique without
// walking all 398 entries.
//
// A library parameter whose name is not one of the 398 variables gets no
// entry: its bindings are skipped and Build warns once for it.
//
// Ownership: the cache owns its entries and value block; it points at the
// effect library and device (not owned), which outlive it.
// Threads: the thread holding the device; no lock of its own.
#pragma once

#include <memory>

#include "core/types.h"
#include "platform/gfx/gfx.h"

class EffectLibrary;
class Texture;
struct CompiledTechnique;
struct SamplerStateEntry;
struct ShaderVar;

// No register or stage yet.
constexpr u16 kNoRegister = 0xFFFF;

struct ShaderParameter {
  const char* name;
  // kSVT_ of the library's parameter, kSVT_Unused when no effect uses it.
  u8 type;
  u8 registerCount;
  u16 lastVertexRegister;
  u16 lastPixelRegister;
  u16 vertexDirty;
  u16 pixelDirty;
  s32 vertexStamp;
  s32 pixelStamp;
  // Boolean: the value; float and integer: 16 bytes a register in the
  // value block; texture: the texture (null for none).
  u32 boolean;
  u32* storage;
  const Texture* texture;
};

struct SamplerBinding {
  bool known;
  const SamplerStateEntry* samplerState;
  gfx::Surface* deviceTexture;
  const Texture* texture;
};

class ShaderParameterCache {
public:
  ShaderParameterCache(EffectLibrary* library, gfx::Device* device);
  ~ShaderParameterCache();
  ShaderParameterCache(const ShaderParameterCache&) = delete;
  ShaderParameterCache& operator=(const ShaderParameterCache&) = delete;

  // Sizes the value block and maps the library's parameters and bindings
  // onto the 398 entries.
  void Build();
  // Forgets every device state: the next Apply sends everything.
  void Reset();
  // Makes a technique current (null for none); a different one has its
  // shaders compared again by the next Apply.
  void SetTechnique(const CompiledTechnique* technique);
  const CompiledTechnique* CurrentTechnique() const { return m_technique; }
  void Apply();
  void ReleaseTextures();
  void ForgetTexture(const Texture* texture);

  // --- setters: false when nothing changed or the entry has no storage ---
  bool SetBool(const ShaderVar& var, bool value);
  // Copies `words` 32-bit words (at most the entry's registers hold).
  bool SetWords(const ShaderVar& var, const u32* words, u32 count);
  bool SetFloat(const ShaderVar& var, f32 value);
  bool SetVec3(const ShaderVar& var, const f32* value);
  bool SetVec4(const ShaderVar& var, const f32* value);
  bool SetTexture(const ShaderVar& var, const Texture* texture);
  // Marks an entry dirty for both stages.
  void MarkDirty(const ShaderVar& var);

  ShaderParameter& Entry(u32 index) { return m_entries[index]; }
  const ShaderParameter& Entry(u32 index) const { return m_entries[index]; }
  u32 ValueBlockSize() const { return m_valueBlockSize; }
  u32 BoundStageMask() const { return m_boundStages; }
  const SamplerBinding& Slot(u32 stage) const { return m_slots[stage]; }
  s32 VertexGeneration() const { return m_vertexGeneration; }
  s32 PixelGeneration() const { return m_pixelGeneration; }
  void SetAnisotropyCap(u8 cap) { m_anisotropyCap = cap; }
  u8 AnisotropyCap() const { return m_anisotropyCap; }
  EffectLibrary* Library() const { return m_library; }

private:
  void BindSampler(u32 stage, const SamplerStateEntry* state, const Texture* texture);
  void UnbindSlot(u32 stage);

  EffectLibrary* m_library;
  gfx::Device* m_device;
  const CompiledTechnique* m_technique = nullptr;
  bool m_shadersBound = false;
  gfx::Shader* m_vertexShader;
  gfx::Shader* m_pixelShader;
  std::unique_ptr<ShaderParameter[]> m_entries;
  s32 m_pixelGeneration = 1;
  s32 m_vertexGeneration = 1;
  std::unique_ptr<u32[]> m_valueBlock;
  u32 m_valueBlockSize = 0;
  SamplerBinding m_slots[16] = {};
  u32 m_boundStages = 0;
  u8 m_anisotropyCap = 8;
};
