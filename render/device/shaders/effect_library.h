// EffectLibrary: the techniques, shader parameters and sampler states of
// the compiled effect files ("bsfd", ".fxo"), loaded into one library the
// graphics manager owns, and the table from technique names (ShaderId,
// shader_names.h) to technique indices.
//
// File layout (little-endian): a 52-byte header (magic "bsfd", version 1,
// technique, sampler-state and parameter counts, three binding-table
// counts, the size of the data after the header at offset 40), then the
// sampler-state entries (300 bytes), parameter entries (264), technique
// entries (304), the three binding tables (8 bytes an entry) and the
// shader byte code, addressed by offsets from its start.
//
// A file is taken whole or not at all: a short header, a wrong magic or
// version, data larger than the file, regions that do not fit the data,
// a technique whose bindings run past their table or whose shader offsets
// lie outside the byte code, a binding naming a parameter the file does
// not have or a register or stage past the device's, or a name without its
// terminator skips the file, and the other files still load; Load logs
// one WARN naming a skipped file, its pack and what is wrong with it.
//
// Ownership: the library owns each file's data block; the records point
// into it and live until Release. Shaders are the device's objects, made
// when a file loads and released with the library.
// Threads: the thread holding the device.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "platform/gfx/gfx.h"

struct ShaderId;

constexpr u32 kEffectMagic = 0x64667362u;  // "bsfd"
constexpr u32 kEffectVersion = 1;
constexpr u32 kEffectHeaderSize = 52;
constexpr u32 kNoShaderOffset = 0xFFFFFFFFu;

struct EffectFileHeader {
  u32 magic;
  u32 version;
  u32 techniqueCount;
  u32 samplerStateCount;
  u32 parameterCount;
  u32 bindingCounts[3];
  u32 unused0[2];
  u32 dataSize;
  u32 unused1[2];
};
static_assert(sizeof(EffectFileHeader) == kEffectHeaderSize);

// A sampler state of a compiled effect: the name of the sampler parameter
// it belongs to and the sampler states applied with it.
struct SamplerStateEntry {
  char name[256];
  u32 addressU;
  u32 addressV;
  u32 addressW;
  u32 borderColor;
  u32 magFilter;
  u32 minFilter;
  u32 mipFilter;
  u32 mipMapLodBias;
  u32 maxMipLevel;
  u32 maxAnisotropy;
  u8 unused0;
  u8 srgbTexture;
  u8 unused1[2];
};
static_assert(sizeof(SamplerStateEntry) == 300);

struct EffectParameter {
  char name[256];
  // kSVT_ (shader_vars.h).
  u8 type;
  u8 registerCount;
  u8 unused[2];
  // The parameter's ShaderVar index, filled by the parameter cache; 0xFFFF
  // for a name the program does not know.
  u16 cacheIndex;
  // The library's sampler state of the same name, -1 for none.
  s16 samplerState;
};
static_assert(sizeof(EffectParameter) == 264);

// The 35 render-state words of a technique (render_states.h reads them).
constexpr u32 kRenderStateWords = 35;

struct TechniqueEntry {
  char name[128];
  u32 vertexShader;
  u32 unused0;
  u32 pixelShader;
  u32 unused1;
  u32 states[kRenderStateWords];
  u32 firstVertexBinding;
  u32 firstPixelBinding;
  u16 samplerMask;
  u16 firstSamplerBinding;
  u8 vertexBindingCount;
  u8 pixelBindingCount;
  u8 samplerBindingCount;
  u8 unused2[5];
};
static_assert(sizeof(TechniqueEntry) == 304);

// A binding of a technique: a parameter (library index once loaded) and
// the register or sampler stage it goes to; the cache index and sampler
// state are filled by the parameter cache.
struct ShaderBinding {
  u16 parameter;
  u16 reg;
  u16 cacheIndex;
  u16 samplerState;
};
static_assert(sizeof(ShaderBinding) == 8);

struct CompiledTechnique {
  TechniqueEntry* entry;
  const u32* stateBlock;
  gfx::Shader* vertexShader;
  gfx::Shader* pixelShader;
  ShaderBinding* vertexBindings;
  ShaderBinding* pixelBindings;
  ShaderBinding* samplerBindings;
  u8 vertexBindingCount;
  u8 pixelBindingCount;
  u8 samplerBindingCount;
  u32 samplerMask;
};

class EffectLibrary {
public:
  explicit EffectLibrary(gfx::Device* device) : m_device(device) {}
  ~EffectLibrary();
  EffectLibrary(const EffectLibrary&) = delete;
  EffectLibrary& operator=(const EffectLibrary&) = delete;

  // Loads the blobs of these resource names in order (each resolved as it
  // is, else under "d:\\"); names that resolve to nothing are skipped.
  void Load(const std::vector<std::string>& names);
  // Adds one file's bytes; false when the file was skipped.
  // `why` (when given) receives what is wrong with a refused file.
  bool LoadFile(const u8* bytes, size_t size, const char** why = nullptr);
  // Enters every technique under its interned name, technique 0 too.
  void EnterTechniques();
  // Forgets everything and releases the shaders (storage is kept).
  void Release();

  // The technique index of a name, 0 when it has none: the form the
  // permutation tables keep, where 0 stands for "no technique".
  s32 FindTechnique(const ShaderId* id) const;
  // The technique index of a name, -1 when it has none: technique 0 is
  // found like any other.
  s32 LookUpTechnique(const ShaderId* id) const;

  u32 TechniqueCount() const { return u32(m_techniques.size()); }
  u32 ParameterCount() const { return u32(m_parameters.size()); }
  u32 SamplerStateCount() const { return u32(m_samplerStates.size()); }
  u32 FileCount() const { return u32(m_files.size()); }
  // The files of the last Load that were found but refused.
  const std::vector<std::string>& FailedFiles() const { return m_failedFiles; }
  CompiledTechnique& Technique(u32 index) { return m_techniques[index]; }
  const CompiledTechnique& Technique(u32 index) const { return m_techniques[index]; }
  EffectParameter& Parameter(u32 index) { return *m_parameters[index]; }
  const EffectParameter& Parameter(u32 index) const { return *m_parameters[index]; }
  const SamplerStateEntry* SamplerState(u32 index) const {
    return index < m_samplerStates.size() ? m_samplerStates[index] : nullptr;
  }
  gfx::Device* Device() const { return m_device; }

private:
  struct File {
    EffectFileHeader header;
    std::unique_ptr<u8[]> data;
  };

  gfx::Shader* ShaderAt(u32 stage, const u8* code, u32 codeSize, u32 offset, const char* technique,
                        std::unordered_map<u64, gfx::Shader*>& made);

  gfx::Device* m_device;
  std::vector<gfx::Shader*> m_shaders;
  std::vector<CompiledTechnique> m_techniques;
  std::vector<SamplerStateEntry*> m_samplerStates;
  std::vector<EffectParameter*> m_parameters;
  std::vector<File> m_files;
  std::vector<std::string> m_failedFiles;
  std::unordered_map<const ShaderId*, s32> m_techniqueTable;
  // Names already taken during the current Load (first file wins).
  std::unordered_map<std::string, u32> m_samplerStateByName;
  std::unordered_map<std::string, u32> m_parameterByName;
};

// The effect files in load order and their resource-name format.
constexpr const char* kEffectFiles[] = {"Custom.fxo",   "Debug.fxo",  "Image.fxo", "Mesh.fxo",
                                        "Particle.fxo", "Shadow.fxo", "Sky.fxo",   "Workspace.fxo"};
constexpr const char* kEffectNameFormat = "Win/Shaders/%s";
