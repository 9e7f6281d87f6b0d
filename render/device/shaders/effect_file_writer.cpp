/*
 * Gathers sampler states, parameters, techniques and byte code, then lays them out as one effect
 * file in memory. The Add calls return the index or offset that later entries refer to: a
 * technique's bindings hold parameter indices, and its shader fields hold offsets from AddCode, so
 * those come first. Write flattens the techniques' binding lists into three shared tables and puts
 * the header in front. It leaves the writer unchanged, so more can be added and written again.
 */
#include "render/device/shaders/effect_file_writer.h"

#include <cstring>

namespace {

template <size_t N>
void CopyEntryName(char (&field)[N], const std::string& name) {
  // Clearing the whole field leaves a terminator after the copy, which stops at N - 1 characters:
  // a 256-byte field keeps at most 255. EffectLibrary::LoadFile refuses a name without one.
  std::memset(field, 0, N);
  std::memcpy(field, name.data(), name.size() < N - 1 ? name.size() : N - 1);
}

template <class T>
void AppendRecord(std::vector<u8>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

}  // namespace

u32 EffectFileWriter::AddSamplerState(const SamplerStateEntry& entry) {
  m_samplers.push_back(entry);
  return u32(m_samplers.size() - 1);
}

u32 EffectFileWriter::AddParameter(const std::string& name, u8 type, u8 registerCount) {
  EffectParameter parameter{};
  CopyEntryName(parameter.name, name);
  parameter.type = type;
  parameter.registerCount = registerCount;
  // LoadFile sets the cache index again, but looks up a sampler state just for type 2, so other
  // parameters keep this -1.
  parameter.cacheIndex = 0xFFFF;
  parameter.samplerState = -1;
  m_parameters.push_back(parameter);
  return u32(m_parameters.size() - 1);
}

u32 EffectFileWriter::AddTechnique(const Technique& technique) {
  m_techniques.push_back(technique);
  return u32(m_techniques.size() - 1);
}

u32 EffectFileWriter::AddCode(const std::vector<u8>& bytes) {
  // The string holds the full length, zero bytes included, so records that differ after a zero
  // stay apart.
  std::string key(bytes.size(), '\0');
  if (!bytes.empty()) std::memcpy(key.data(), bytes.data(), bytes.size());
  const auto found = m_codeRecords.find(key);
  if (found != m_codeRecords.end()) return found->second;
  // Padding after a record keeps the next offset a multiple of 4: a 6-byte record at 0 fills up to
  // 8, where the next one starts. The key leaves the padding out.
  const u32 offset = u32(m_code.size());
  m_code.insert(m_code.end(), bytes.begin(), bytes.end());
  while (m_code.size() % 4 != 0) m_code.push_back(0);
  m_codeRecords.emplace(std::move(key), offset);
  return offset;
}

std::vector<u8> EffectFileWriter::Write() const {
  std::vector<TechniqueEntry> entries;
  std::vector<ShaderBinding> tables[3];
  for (const Technique& technique : m_techniques) {
    TechniqueEntry entry{};
    CopyEntryName(entry.name, technique.name);
    entry.vertexShader = technique.vertexShader;
    entry.pixelShader = technique.pixelShader;
    std::memcpy(entry.states, technique.states, sizeof(entry.states));
    entry.samplerMask = technique.samplerMask;
    const std::vector<Binding>* lists[3] = {&technique.vertex, &technique.pixel, &technique.samplers};
    u32* firsts[2] = {&entry.firstVertexBinding, &entry.firstPixelBinding};
    u8* counts[3] = {&entry.vertexBindingCount, &entry.pixelBindingCount, &entry.samplerBindingCount};
    for (int t = 0; t < 3; ++t) {
      // The table's size before appending is where this technique's run starts: after a technique
      // with 2 vertex bindings, the next one's run starts at 2.
      const u32 first = u32(tables[t].size());
      if (t < 2) *firsts[t] = first;
      else entry.firstSamplerBinding = u16(first);
      *counts[t] = u8(lists[t]->size());
      for (const Binding& b : *lists[t]) tables[t].push_back(ShaderBinding{b.parameter, b.reg, 0, 0});
    }
    entries.push_back(entry);
  }

  std::vector<u8> data;
  // LoadFile computes the region starts from the counts alone, so this order must match the one it
  // assumes.
  for (const SamplerStateEntry& s : m_samplers) AppendRecord(data, s);
  for (const EffectParameter& p : m_parameters) AppendRecord(data, p);
  for (const TechniqueEntry& e : entries) AppendRecord(data, e);
  for (const auto& table : tables)
    for (const ShaderBinding& b : table) AppendRecord(data, b);
  if (!m_code.empty()) {
    const size_t at = data.size();
    data.resize(at + m_code.size());
    std::memcpy(data.data() + at, m_code.data(), m_code.size());
  }

  EffectFileHeader header{};
  header.magic = kEffectMagic;
  header.version = kEffectVersion;
  header.techniqueCount = u32(entries.size());
  header.samplerStateCount = u32(m_samplers.size());
  header.parameterCount = u32(m_parameters.size());
  for (int t = 0; t < 3; ++t) header.bindingCounts[t] = u32(tables[t].size());
  header.dataSize = u32(data.size());
  std::vector<u8> out(sizeof(header) + data.size());
  std::memcpy(out.data(), &header, sizeof(header));
  if (!data.empty()) std::memcpy(out.data() + sizeof(header), data.data(), data.size());
  return out;
}
