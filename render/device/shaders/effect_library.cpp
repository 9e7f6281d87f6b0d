/*
 * Merges compiled effect files into one set of sampler states, parameters and techniques. Load
 * resolves names to blobs and hands their bytes to LoadFile, which copies the data, checks it in
 * full and only then changes the library, so a refused file leaves no trace in the tables. The
 * stored records point into the copies held by m_files, and bindings are rewritten from file
 * indices to library indices. EnterTechniques must run after loading, since both name lookups read
 * the table it fills.
 */
#include "render/device/shaders/effect_library.h"

#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_load_report.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_file.h"
#include "resource/types/blob.h"
#include "platform/gfx/shader_compile_message.h"
#include "render/device/shaders/shader_names.h"

namespace {

// A name must end inside its field.
bool Terminated(const char* name, size_t field) { return std::memchr(name, '\0', field) != nullptr; }

// Whether `count` entries from `first` lie inside a table of `size`.
bool FitsTable(u64 first, u64 count, u64 size) { return first + count <= size; }

// The registers a constant binding of this type may reach: the vertex
// side sends booleans, floats and integers by type and nothing else; the
// pixel side sends floats, and every other type as a boolean.
u32 RegisterLimit(u32 type, bool vertex) {
  // The result is an exclusive end: a binding passes when its register plus its reach is no
  // greater. Types the vertex side does not send have no device range, so they get the widest
  // value here.
  if (type == 1) return vertex ? gfx::kMaxVertexFloatRegisters : gfx::kMaxPixelFloatRegisters;
  if (type == 0 || !vertex) return gfx::kMaxBoolRegisters;
  if (type == 3) return gfx::kMaxIntRegisters;
  return 0xFFFF;
}

// Says why a file is refused (when the caller asks) and refuses it.
bool Refuse(const char** why, const char* reason) {
  // The callers pass string literals, so the pointer stays valid after the file's data is gone.
  if (why != nullptr) *why = reason;
  return false;
}

}  // namespace

// The shaders are held as plain pointers, so they have to be released by hand; the data blocks
// would free themselves.
EffectLibrary::~EffectLibrary() { Release(); }

void EffectLibrary::Load(const std::vector<std::string>& names) {
  // Direct LoadFile calls leave their names in these maps, so they are emptied before loading as
  // well as after. Techniques and parameters already in the library stay, and this load adds to
  // them.
  m_failedFiles.clear();
  m_samplerStateByName.clear();
  m_parameterByName.clear();
  std::vector<s32> handles;
  for (const std::string& name : names) {
    // A set low bit marks a handle that resolved; the row in the instance table is the handle
    // shifted right by 4.
    s32 handle = ResolveBlobId(name.c_str());
    if ((handle & 1) == 0) handle = ResolveBlobId(("d:\\" + name).c_str());
    if ((handle & 1) == 0) continue;
    // The reference is held until all files are read, and is paired with the Release loop at the
    // end.
    RsHandle::AddRef(handle);
    handles.push_back(handle);
  }
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (s32 handle : handles) {
    const u32 row = u32(handle) >> 4;
    if (table == nullptr || row >= table->GetRowCount()) continue;
    const Blob* blob = static_cast<const Blob*>(
        GetResourceInstance(table, row, RsTypeOf<Blob>::Descriptor(), kRsPriority_Blocking, false, true, false));
    // This reason stands when there is no blob; LoadFile replaces it when it refuses the bytes.
    const char* why = "its data could not be read";
    if (blob != nullptr && LoadFile(blob->bytes, blob->size, &why)) continue;
    // One line names the file that is left out, its pack and what is wrong.
    const char* name = table->GetResourceName(row);
    RsFile* file = table->GetFile(row);
    RsLoadReport report("Effect file", name != nullptr ? name : "", file != nullptr ? file->GetPath() : nullptr);
    Rs_NoteLoadFault("%s", why);
    report.Failed();
    m_failedFiles.emplace_back(name != nullptr ? name : "");
  }
  // The library keeps copies; the blobs need not stay resident.
  for (s32 handle : handles) RsHandle::Release(handle);
  m_samplerStateByName.clear();
  m_parameterByName.clear();
}

bool EffectLibrary::LoadFile(const u8* bytes, size_t size, const char** why) {
  // Checking the size first also keeps the subtraction below from wrapping around.
  if (bytes == nullptr || size < kEffectHeaderSize) return Refuse(why, "the header is cut short");
  EffectFileHeader header;
  std::memcpy(&header, bytes, kEffectHeaderSize);
  if (header.magic != kEffectMagic || header.version != kEffectVersion)
    return Refuse(why, "not a compiled effect file of version 1");
  if (header.dataSize > size - kEffectHeaderSize) return Refuse(why, "the data runs past the end of the file");

  // Every region must fit the data before anything is taken from it.
  const u64 S = header.samplerStateCount, P = header.parameterCount, T = header.techniqueCount;
  // The counts are widened to 64 bits so that the products and sums below cannot overflow. Starts
  // can only grow from region to region, so comparing codeStart with the data size covers all the
  // tables. With 1 sampler state, 2 parameters, 1 technique and 3, 0 and 1 bindings, the
  // parameters start at 300, the techniques at 828, the tables at 1132, 1156 and 1156, and the
  // code at 1164.
  const u64 counts[3] = {header.bindingCounts[0], header.bindingCounts[1], header.bindingCounts[2]};
  const u64 samplerStart = 0;
  const u64 parameterStart = samplerStart + S * sizeof(SamplerStateEntry);
  const u64 techniqueStart = parameterStart + P * sizeof(EffectParameter);
  u64 tableStart[3];
  tableStart[0] = techniqueStart + T * sizeof(TechniqueEntry);
  tableStart[1] = tableStart[0] + counts[0] * sizeof(ShaderBinding);
  tableStart[2] = tableStart[1] + counts[1] * sizeof(ShaderBinding);
  const u64 codeStart = tableStart[2] + counts[2] * sizeof(ShaderBinding);
  if (codeStart > header.dataSize) return Refuse(why, "its tables do not fit the data");
  const u64 codeSize = header.dataSize - codeStart;

  // The library needs its own copy because entries are edited in place below and the blob is
  // released after Load. On a refusal the unique_ptr frees it.
  std::unique_ptr<u8[]> data(new u8[header.dataSize > 0 ? header.dataSize : 1]);
  std::memcpy(data.get(), bytes + kEffectHeaderSize, header.dataSize);
  // The entry sizes are all multiples of 4, so every table start is aligned for the u32 fields
  // read through these pointers.
  auto* samplers = reinterpret_cast<SamplerStateEntry*>(data.get() + samplerStart);
  auto* parameters = reinterpret_cast<EffectParameter*>(data.get() + parameterStart);
  auto* techniques = reinterpret_cast<TechniqueEntry*>(data.get() + techniqueStart);
  ShaderBinding* tables[3];
  for (int t = 0; t < 3; ++t) tables[t] = reinterpret_cast<ShaderBinding*>(data.get() + tableStart[t]);
  const u8* code = data.get() + codeStart;

  for (u64 i = 0; i < S; ++i)
    if (!Terminated(samplers[i].name, sizeof(samplers[i].name)))
      return Refuse(why, "a sampler state's name has no end");
  for (u64 i = 0; i < P; ++i)
    if (!Terminated(parameters[i].name, sizeof(parameters[i].name)))
      return Refuse(why, "a parameter's name has no end");
  for (u64 i = 0; i < T; ++i) {
    const TechniqueEntry& entry = techniques[i];
    if (!Terminated(entry.name, sizeof(entry.name))) return Refuse(why, "a technique's name has no end");
    const u64 firsts[3] = {entry.firstVertexBinding, entry.firstPixelBinding, entry.firstSamplerBinding};
    const u64 lengths[3] = {entry.vertexBindingCount, entry.pixelBindingCount, entry.samplerBindingCount};
    for (int t = 0; t < 3; ++t) {
      // An empty run must still start within its table or exactly at its end, because a pointer is
      // formed from it later.
      if (!FitsTable(firsts[t], lengths[t], counts[t]))
        return Refuse(why, "a technique's bindings run past their table");
      for (u64 b = 0; b < lengths[t]; ++b) {
        const ShaderBinding& binding = tables[t][firsts[t] + b];
        // This has to come before the parameter is read, as the index is taken straight from the
        // file.
        if (binding.parameter >= P) return Refuse(why, "a binding names a parameter the file does not have");
        const EffectParameter& parameter = parameters[binding.parameter];
        if (t == 2) {
          if (binding.reg >= gfx::kMaxSamplerStages)
            return Refuse(why, "a sampler binding's stage is past the device's");
        } else {
          // Floats take registerCount registers, and so do integers on the vertex side; the rest
          // count as one. A float parameter of 4 registers bound at 10 reaches 14, so it needs a
          // limit of at least 14.
          const bool wide = parameter.type == 1 || (parameter.type == 3 && t == 0);
          const u32 reach = wide ? parameter.registerCount : 1;
          if (u32(binding.reg) + reach > RegisterLimit(parameter.type, t == 0))
            return Refuse(why, "a constant binding's registers are past the device's");
        }
      }
    }
    if ((entry.vertexShader != kNoShaderOffset && entry.vertexShader >= codeSize) ||
        (entry.pixelShader != kNoShaderOffset && entry.pixelShader >= codeSize))
      return Refuse(why, "a technique's shader lies outside the byte code");
  }

  // Sampler states and parameters: the first entry of a name wins.
  for (u64 i = 0; i < S; ++i) {
    // The size is read before the push, so a new name maps to the slot its entry is about to take.
    // The library changes from here on, so all refusals must stay above.
    if (m_samplerStateByName.emplace(samplers[i].name, u32(m_samplerStates.size())).second)
      m_samplerStates.push_back(&samplers[i]);
  }
  // Maps this file's parameter indices to library indices. If the library holds 10 parameters, and
  // the file brings one already known at 3 and then a new one, this becomes {3, 10}.
  std::vector<u16> libraryIndex(P);
  for (u64 i = 0; i < P; ++i) {
    EffectParameter& parameter = parameters[i];
    const auto inserted = m_parameterByName.emplace(parameter.name, u32(m_parameters.size()));
    libraryIndex[i] = u16(inserted.first->second);
    if (!inserted.second) continue;
    parameter.cacheIndex = 0xFFFF;
    // Type 2 parameters find their sampler state by name, which is why the sampler states are
    // entered first.
    if (parameter.type == 2) {
      const auto found = m_samplerStateByName.find(parameter.name);
      parameter.samplerState = found != m_samplerStateByName.end() ? s16(found->second) : s16(-1);
    }
    m_parameters.push_back(&parameter);
  }

  // Techniques that name the same shader record of a file share one
  // shader, so switching between them keeps the device's shader.
  std::unordered_map<u64, gfx::Shader*> madeShaders;

  // Techniques, with their bindings rewritten to library indices (each
  // binding once, however many techniques share it).
  for (int t = 0; t < 3; ++t)
    for (u64 b = 0; b < counts[t]; ++b) {
      // Bindings outside every technique's run were not checked above, so an index past the file's
      // parameters becomes 0xFFFF instead of reading beyond libraryIndex. Going by table matters
      // because a second pass would take a library index for a file index: with {3, 10}, 0 becomes
      // 3, and then 0xFFFF.
      ShaderBinding& binding = tables[t][b];
      binding.parameter = binding.parameter < P ? libraryIndex[binding.parameter] : u16(0xFFFF);
    }
  for (u64 i = 0; i < T; ++i) {
    TechniqueEntry& entry = techniques[i];
    CompiledTechnique technique{};
    technique.entry = &entry;
    technique.stateBlock = entry.states;
    technique.vertexBindings = tables[0] + entry.firstVertexBinding;
    technique.pixelBindings = tables[1] + entry.firstPixelBinding;
    technique.samplerBindings = tables[2] + entry.firstSamplerBinding;
    technique.vertexBindingCount = entry.vertexBindingCount;
    technique.pixelBindingCount = entry.pixelBindingCount;
    technique.samplerBindingCount = entry.samplerBindingCount;
    technique.samplerMask = entry.samplerMask;
    technique.vertexShader =
        ShaderAt(gfx::kSHADER_Vertex, code, u32(codeSize), entry.vertexShader, entry.name, madeShaders);
    technique.pixelShader =
        ShaderAt(gfx::kSHADER_Pixel, code, u32(codeSize), entry.pixelShader, entry.name, madeShaders);
    m_techniques.push_back(technique);
  }
  // Moving the unique_ptr leaves the block where it is, so the pointers stored above stay valid,
  // also when m_files grows.
  m_files.push_back(File{header, std::move(data)});
  return true;
}

gfx::Shader* EffectLibrary::ShaderAt(u32 stage, const u8* code, u32 codeSize, u32 offset, const char* technique,
                                     std::unordered_map<u64, gfx::Shader*>& made) {
  // Without a device the file still loads, and its techniques simply have null shaders.
  if (m_device == nullptr || offset == kNoShaderOffset) return nullptr;
  // The stage goes in the upper 32 bits, so one offset used for both stages gives two entries.
  const u64 key = (u64(stage) << 32) | offset;
  const auto found = made.find(key);
  if (found != made.end()) return found->second;
  gfx::Shader* shader = nullptr;
  m_device->CreateShader(stage, code, codeSize, offset, &shader);
  // A shader that does not compile leaves its technique undrawn: say which
  // and why (once, for the first technique that names it).
  const char* message = shader == nullptr ? gfx::GetShaderCompileMessage() : "";
  if (message != nullptr && message[0] != '\0')
    Log::Print(kLOGCHAN_2, kLOG_Warning, "effects: the %s shader of technique \"%s\" did not compile: %s",
               stage == gfx::kSHADER_Vertex ? "vertex" : "pixel", technique, message);
  // A null result is stored too, so a failed shader is neither compiled nor reported again for
  // other techniques of this file.
  made.emplace(key, shader);
  // Techniques share the pointer without owning it; this list holds one entry per created shader,
  // so Release lets go of each once.
  if (shader != nullptr) m_shaders.push_back(shader);
  return shader;
}

void EffectLibrary::EnterTechniques() {
  for (u32 i = 0; i < m_techniques.size(); ++i) {
    const ShaderId* id = InternShaderName(m_techniques[i].entry->name, false);
    // When two techniques give the same id the later index replaces the earlier, unlike
    // parameters, where the first entry stays.
    if (id != nullptr) m_techniqueTable[id] = s32(i);
  }
}

s32 EffectLibrary::FindTechnique(const ShaderId* id) const {
  const s32 index = LookUpTechnique(id);
  return index >= 0 ? index : 0;
}

s32 EffectLibrary::LookUpTechnique(const ShaderId* id) const {
  // Before EnterTechniques has run the table is empty, and any name gives -1.
  const auto found = m_techniqueTable.find(id);
  return found != m_techniqueTable.end() ? found->second : -1;
}

// The lists that point into the files' data are emptied before the blocks are freed. A second call
// finds nothing left to release, so the destructor may follow an explicit Release. The device and
// the list of failed files are kept.
void EffectLibrary::Release() {
  m_techniqueTable.clear();
  for (gfx::Shader* shader : m_shaders) shader->Release();
  m_shaders.clear();
  m_techniques.clear();
  m_samplerStates.clear();
  m_parameters.clear();
  m_files.clear();
  m_samplerStateByName.clear();
  m_parameterByName.clear();
}
