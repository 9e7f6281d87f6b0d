#include "tools/kwfx/kwfx.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <sstream>

#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/shaders/uber_shader.h"

namespace {

void Put(std::vector<u8>& out, const void* data, size_t size) {
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

void Pad(std::vector<u8>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

struct PendingTechnique {
  EffectFileWriter::Technique technique;
  std::string vertexFile, pixelFile;
  std::string vertexDefines, pixelDefines;
  bool uber = false;
};

// The permutations of a built-in uber shader, in name order: each name
// with its branches' macro names ("BRANCH_Skn").
std::vector<std::pair<std::string, std::vector<std::string>>> UberPermutations(const UberShader& uber) {
  std::vector<std::pair<std::string, std::vector<std::string>>> permutations;
  for (const auto& entry : uber.table.Entries()) {
    u32 positions = 0;
    std::vector<std::string> branches;
    for (u32 p = 0; p < uber.BranchCount(); ++p) {
      if ((entry.first & uber.Branch(p).ownBit) == 0) continue;
      positions |= 1u << p;
      branches.push_back(std::string("BRANCH_") + (uber.Branch(p).Branch->suffix + 1));
    }
    permutations.emplace_back(uber.AppendBranchSuffixes(positions), branches);
  }
  std::sort(permutations.begin(), permutations.end());
  return permutations;
}

// The "#define" lines of the branches a shader source tests: a branch the
// source never names changes nothing in it, so permutations that differ
// only there share one shader record.
std::string BranchDefines(const std::vector<std::string>& branches, const std::string& source) {
  std::string defines;
  for (const std::string& branch : branches) {
    for (size_t at = source.find(branch); at != std::string::npos; at = source.find(branch, at + 1)) {
      const size_t end = at + branch.size();
      const bool whole = end == source.size() || !(std::isalnum(u8(source[end])) || source[end] == '_');
      if (!whole) continue;
      defines += "#define " + branch + " 1\n";
      break;
    }
  }
  return defines;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

}  // namespace

bool CompileEffect(const std::string& description, const std::string& sourceFolder, std::vector<u8>& out,
                   std::string& error) {
  EffectFileWriter writer;
  std::map<std::string, u16> parameters;
  std::map<std::string, u8> parameterTypes;
  std::map<std::string, u32> parameterRegisters;
  std::vector<PendingTechnique> techniques;
  std::istringstream lines(description);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (keyword == "sampler") {
      SamplerStateEntry entry{};
      std::string name;
      u32 v[11];
      if (!(words >> name)) return fail("sampler without a name");
      for (u32& value : v)
        if (!(words >> value)) return fail("sampler " + name + " needs eleven values");
      std::strncpy(entry.name, name.c_str(), sizeof(entry.name) - 1);
      entry.addressU = v[0];
      entry.addressV = v[1];
      entry.addressW = v[2];
      entry.borderColor = v[3];
      entry.magFilter = v[4];
      entry.minFilter = v[5];
      entry.mipFilter = v[6];
      entry.mipMapLodBias = v[7];
      entry.maxMipLevel = v[8];
      entry.maxAnisotropy = v[9];
      entry.srgbTexture = u8(v[10]);
      writer.AddSamplerState(entry);
    } else if (keyword == "parameter") {
      std::string name, type;
      u32 registers = 0;
      if (!(words >> name >> type >> registers)) return fail("parameter needs a name, a type and a register count");
      if (FindShaderVar(name.c_str()) == nullptr) return fail(name + " is not a shader variable");
      const std::map<std::string, u8> types = {{"bool", 0}, {"float", 1}, {"texture", 2}, {"int", 3}};
      const auto found = types.find(type);
      if (found == types.end()) return fail("unknown parameter type " + type);
      if (registers == 0 || registers > 255) return fail("register count out of range");
      parameters[name] = u16(writer.AddParameter(name, found->second, u8(registers)));
      parameterTypes[name] = found->second;
      parameterRegisters[name] = registers;
    } else if (keyword == "technique") {
      PendingTechnique pending;
      if (!(words >> pending.technique.name)) return fail("technique without a name");
      RenderStates defaults;
      defaults.SetDefaults();
      std::memcpy(pending.technique.states, defaults.words, sizeof(defaults.words));
      techniques.push_back(pending);
    } else {
      if (techniques.empty()) return fail(keyword + " outside a technique");
      PendingTechnique& t = techniques.back();
      if (keyword == "vertex") {
        if (!(words >> t.vertexFile)) return fail("vertex without a file");
      } else if (keyword == "pixel") {
        if (!(words >> t.pixelFile)) return fail("pixel without a file");
      } else if (keyword == "uber") {
        const ShaderId* id = FindShaderId(t.technique.name.c_str());
        UberShaderTable builtins;
        BuildBuiltinUberShaders(builtins);
        if (id == nullptr || id->id >= kSHADER_PredefinedCount || builtins.slots[id->id] == nullptr)
          return fail(t.technique.name + " is not a built-in uber shader");
        t.uber = true;
      } else if (keyword == "state") {
        u32 word = 0, value = 0;
        if (!(words >> word >> value) || word >= kRenderStateWords) return fail("state needs a word below 35 and a value");
        t.technique.states[word] = value;
      } else if (keyword == "vconst" || keyword == "pconst" || keyword == "texture") {
        std::string name, kind;
        u32 reg = 0;
        if (!(words >> name >> reg)) return fail(keyword + " needs a parameter and a register");
        const bool cube = keyword == "texture" && (words >> kind) && kind == "cube";
        if (!kind.empty() && !cube) return fail("unknown sampler kind " + kind);
        const auto found = parameters.find(name);
        if (found == parameters.end()) return fail(name + " is not a parameter of this file");
        const u8 type = parameterTypes[name];
        const EffectFileWriter::Binding binding{found->second, u16(reg)};
        char define[160];
        if (keyword == "texture") {
          if (reg >= 16) return fail("sampler stage past 15");
          t.technique.samplers.push_back(binding);
          t.technique.samplerMask = u16(t.technique.samplerMask | (1u << reg));
          std::snprintf(define, sizeof(define), "#define %s kw_%c%u\n", name.c_str(), cube ? 'c' : 's', reg);
          t.pixelDefines += define;
        } else {
          const bool vertex = keyword == "vconst";
          const char* block = vertex ? "vc" : "pc";
          (vertex ? t.technique.vertex : t.technique.pixel).push_back(binding);
          if (type == 1 && parameterRegisters[name] > 1)
            std::snprintf(define, sizeof(define), "#define %s(i) %s[%u + (i)]\n", name.c_str(), block, reg);
          else if (type == 1) std::snprintf(define, sizeof(define), "#define %s %s[%u]\n", name.c_str(), block, reg);
          else std::snprintf(define, sizeof(define), "#define %s (%s[%u].x != 0)\n", name.c_str(), vertex ? "vb" : "pb", reg);
          (vertex ? t.vertexDefines : t.pixelDefines) += define;
        }
      } else {
        return fail("unknown keyword " + keyword);
      }
    }
  }

  // The byte code: one source record per file, one shader record per
  // (stage, source, defines).
  std::map<std::string, u32> sourceOffsets;
  std::map<std::string, std::string> sourceTexts;
  auto source = [&](const std::string& file, u32& offset) {
    const auto found = sourceOffsets.find(file);
    if (found != sourceOffsets.end()) return offset = found->second, true;
    std::string& text = sourceTexts[file];
    if (!ReadFile(sourceFolder + "/" + file, text)) return false;
    std::vector<u8> record;
    const u32 tag = kSourceRecordTag, length = u32(text.size());
    Put(record, &tag, 4);
    Put(record, &length, 4);
    Put(record, text.data(), text.size());
    Pad(record);
    offset = writer.AddCode(record);
    sourceOffsets[file] = offset;
    return true;
  };
  auto shader = [&](u16 stage, u32 sourceOffset, const std::string& defines) {
    std::vector<u8> record;
    const u32 tag = kShaderRecordTag, length = u32(defines.size());
    const u16 language = kShaderLanguageGlsl330;
    Put(record, &tag, 4);
    Put(record, &stage, 2);
    Put(record, &language, 2);
    Put(record, &sourceOffset, 4);
    Put(record, &length, 4);
    Put(record, defines.data(), defines.size());
    Pad(record);
    return writer.AddCode(record);
  };
  // One technique with its shaders, the branch defines before the
  // register aliases.
  auto add = [&](const PendingTechnique& t, const std::string& name, const std::vector<std::string>& branches) {
    EffectFileWriter::Technique technique = t.technique;
    technique.name = name;
    u32 offset = 0;
    if (!t.vertexFile.empty()) {
      if (!source(t.vertexFile, offset)) return error = "cannot read " + t.vertexFile, false;
      technique.vertexShader =
          shader(1, offset, BranchDefines(branches, sourceTexts[t.vertexFile]) + t.vertexDefines);
    }
    if (!t.pixelFile.empty()) {
      if (!source(t.pixelFile, offset)) return error = "cannot read " + t.pixelFile, false;
      technique.pixelShader = shader(2, offset, BranchDefines(branches, sourceTexts[t.pixelFile]) + t.pixelDefines);
    }
    writer.AddTechnique(technique);
    return true;
  };
  std::unique_ptr<UberShaderTable> ubers;
  for (PendingTechnique& t : techniques) {
    if (!add(t, t.technique.name, {})) return false;
    if (!t.uber) continue;
    if (ubers == nullptr) {
      ubers = std::make_unique<UberShaderTable>();
      BuildBuiltinUberShaders(*ubers);
      CloseBranchMasks(*ubers, 0x10);
    }
    UberShader& uber = *ubers->slots[FindShaderId(t.technique.name.c_str())->id];
    if (uber.table.Count() == 0) uber.BuildPermutations(0, 0xFFFFFFFFu, 0, nullptr);
    for (const auto& permutation : UberPermutations(uber))
      if (!add(t, permutation.first, permutation.second)) return false;
  }
  out = writer.Write();
  return true;
}
