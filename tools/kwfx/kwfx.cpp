/*
 * Turns an effect description into a compiled effect file in two passes. The first reads the lines
 * in order, hands samplers and parameters to the writer at once, and collects techniques, state
 * blocks and shader names. The second reads the GLSL sources, adds source and shader records to
 * the code region and writes each technique, followed by the permutations of those marked "uber".
 * Techniques wait for the second pass because a branch may name a state block or shader that the
 * description defines further down.
 */
#include "tools/kwfx/kwfx.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "render/device/render_context.h"
#include "render/device/shaders/effect_file_writer.h"
#include "render/device/shaders/shader_names.h"
#include "render/device/shaders/shader_vars.h"
#include "render/device/shaders/uber_shader.h"

namespace {

// Appends raw bytes in the machine's own byte order. An empty block returns early, so memcpy is
// not handed the null pointer an empty source may have.
void Put(std::vector<u8>& out, const void* data, size_t size) {
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

// Rounds a record up to a multiple of four bytes with zeros. The length fields are taken before
// this, so they count the real text without the padding.
void Pad(std::vector<u8>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// What a binding line needs to know about a declared parameter: the index goes into the binding,
// while type and register count choose the form of the "#define".
struct Parameter {
  u16 index;  // in this file
  u8 type;
  u32 registers;
};

// The 35 render-state words of a technique or a named state block.
struct StateWords {
  u32 words[kRenderStateWords];
};

// Starting point for techniques and state blocks alike, so a description lists only the words that
// differ from the engine's defaults.
StateWords DefaultStateWords() {
  RenderStates defaults;
  defaults.SetDefaults();
  StateWords states;
  std::memcpy(states.words, defaults.words, sizeof(states.words));
  return states;
}

// A technique as parsed so far. Its shader offsets are filled in only on the copy that is written,
// once the records exist.
struct PendingTechnique {
  EffectFileWriter::Technique technique;
  std::string vertexFile, pixelFile;
  std::string vertexDefines, pixelDefines;
  int uberLine = 0;  // the "uber" line; 0 for a plain technique
};

// A GLSL file: its source record and which branch macros its text tests,
// each looked up once however many permutations ask.
struct Source {
  // Where the writer placed the source record; each shader record made from this file stores it.
  u32 offset = 0;
  std::string text;
  std::map<std::string, bool> tested;

  // A macro is tested where its name appears not followed by another
  // identifier character.
  bool Tests(const std::string& macro) {
    // The answer is kept per macro, so the text is searched once. "BRANCH_Skn" is not found in
    // "BRANCH_Skn2", but a mention inside a GLSL comment does count.
    const auto found = tested.find(macro);
    if (found != tested.end()) return found->second;
    bool named = false;
    for (size_t at = text.find(macro); at != std::string::npos && !named; at = text.find(macro, at + 1)) {
      const size_t end = at + macro.size();
      // The end-of-text test comes first to keep the index in range, and the cast keeps bytes
      // above 127 within what isalnum accepts.
      named = end == text.size() || !(std::isalnum(u8(text[end])) || text[end] == '_');
    }
    tested.emplace(macro, named);
    return named;
  }
};

// What one branch of an uber shader changes in its permutations.
struct BranchOverride {
  // Null pointers and a false "modifies" mean the branch leaves that part alone. The pointers lead
  // into CompileEffect's maps, whose entries do not move when others are added.
  std::string macro;  // "BRANCH_Skn"
  const StateWords* stateBlock = nullptr;
  bool modifies = false;
  u32 modifierWord = 0, modifierValue = 0;
  const std::string* vertexFile = nullptr;
  const std::string* pixelFile = nullptr;
  u64 vertexRequirements = 0, vertexExclusions = 0, pixelRequirements = 0, pixelExclusions = 0;
};

// The render states a modifier can name, by their words.
struct NamedWord {
  const char* name;
  u32 word;
};
// Names match exactly, including case. Words 21 to 25, 27 to 29 and 34 have no name here, so a
// modifier cannot set them; a "state" line can, by number.
constexpr NamedWord kStateNames[] = {
    {"FillMode", 0},          {"CullMode", 1},           {"AlphaTestEnable", 2},   {"AlphaBlendEnable", 3},
    {"AlphaFunc", 4},         {"AlphaRef", 5},           {"SrcBlend", 6},          {"DestBlend", 7},
    {"BlendOp", 8},           {"ColorWriteEnable", 9},   {"ZEnable", 10},          {"ZWriteEnable", 11},
    {"ZFunc", 12},            {"StencilEnable", 13},     {"StencilRef", 14},       {"StencilMask", 15},
    {"StencilWriteMask", 16}, {"StencilFunc", 17},       {"StencilPass", 18},      {"StencilFail", 19},
    {"StencilZFail", 20},     {"TwoSidedStencilMode", 26}, {"CCW_StencilFunc", 30}, {"CCW_StencilPass", 31},
    {"CCW_StencilFail", 32},  {"CCW_StencilZFail", 33},
};
// Comparison functions, the values a modifier may give by name.
constexpr NamedWord kCompareNames[] = {{"Never", 1},   {"Less", 2},     {"Equal", 3},        {"LessEqual", 4},
                                       {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}};

// A branch's text, or null where the branch keeps its uber shader's.
const char* Named(const String& text) { return text.CStr()[0] != '\0' ? text.CStr() : nullptr; }

// Strips spaces and tabs at both ends. An all-blank text gives an empty string, which
// ParseModifier rejects as a value.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "ZFunc = LessEqual" or "ColorWriteEnable = 0" into a word and its value.
bool ParseModifier(const std::string& text, u32& word, u32& value) {
  // "ZFunc = LessEqual" gives word 12 and value 4; "ColorWriteEnable = 0" gives word 9 and value
  // 0. On failure the word may already be set, so callers must not use the outputs after false.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = Trim(text.substr(0, equals)), given = Trim(text.substr(equals + 1));
  const NamedWord* state = std::find_if(std::begin(kStateNames), std::end(kStateNames),
                                        [&](const NamedWord& n) { return name == n.name; });
  if (state == std::end(kStateNames) || given.empty()) return false;
  word = state->word;
  const NamedWord* named = std::find_if(std::begin(kCompareNames), std::end(kCompareNames),
                                        [&](const NamedWord& n) { return given == n.name; });
  // Comparison names are tried before numbers and are accepted for any state, not just the ones
  // ending in "Func".
  if (named != std::end(kCompareNames)) return value = named->word, true;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. The first character must
  // be a digit, because strtoul would take "-1" and wrap it to a huge number.
  const unsigned long number = std::strtoul(given.c_str(), &end, 0);
  if (*end != '\0' || !std::isdigit(u8(given[0])) || number > 0xFFFFFFFFul) return false;
  value = u32(number);
  return true;
}

// The permutations of a built-in uber shader, in name order: each name
// with its branch positions.
std::vector<std::pair<std::string, u32>> UberPermutations(const UberShader& uber) {
  // Turns each table key into a mask of branch positions, so branches 0 and 2 give binary 101, or
  // 5. Sorting by name makes the output order independent of the table's own order.
  std::vector<std::pair<std::string, u32>> permutations;
  for (const auto& entry : uber.table.Entries()) {
    u32 positions = 0;
    for (u32 p = 0; p < uber.BranchCount(); ++p)
      if ((entry.first & uber.Branch(p).ownBit) != 0) positions |= 1u << p;
    permutations.emplace_back(uber.AppendBranchSuffixes(positions), positions);
  }
  std::sort(permutations.begin(), permutations.end());
  return permutations;
}

// Binary mode keeps the bytes as stored, so the same source gives the same record on every
// platform. An empty file succeeds with empty text; only a failed open returns false.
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
  std::map<std::string, Parameter> parameters;
  std::map<std::string, StateWords> stateBlocks;
  std::map<std::string, std::string> shaderFiles;
  std::vector<PendingTechnique> techniques;
  // Where `state` lines go: the last state block until a technique starts.
  StateWords* stateBlock = nullptr;
  std::unique_ptr<UberShaderTable> ubers;
  // Builds the table on the first "uber" line, so other descriptions never pay for it. Both passes
  // then use the same instance.
  auto builtinUbers = [&]() -> UberShaderTable& {
    if (ubers == nullptr) {
      ubers = std::make_unique<UberShaderTable>();
      BuildBuiltinUberShaders(*ubers);
      CloseBranchMasks(*ubers, 0x10);
    }
    return *ubers;
  };
  std::istringstream lines(description);
  std::string line;
  // Blank and comment lines are counted too, so the number in a message matches the one an editor
  // shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    // Returns false so that "return fail(...)" sets the message and leaves CompileEffect in one
    // step.
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // Bounds the word before using it as an index: 34 is the last valid one. A repeated word
    // overwrites the earlier value.
    auto readState = [&](u32* states) {
      u32 word = 0, value = 0;
      if (!(words >> word >> value) || word >= kRenderStateWords) return false;
      states[word] = value;
      return true;
    };
    if (keyword == "sampler") {
      SamplerStateEntry entry{};
      std::string name;
      u32 v[11];
      if (!(words >> name)) return fail("sampler without a name");
      for (u32& value : v)
        if (!(words >> value)) return fail("sampler " + name + " needs eleven values");
      // The entry was zeroed and one byte is held back, so the name stays terminated; a longer
      // name is cut to fit.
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
      // The count is stored in one byte, hence 255 as the upper limit.
      if (registers == 0 || registers > 255) return fail("register count out of range");
      // Bindings look the name up while parsing, so a parameter line must come before the lines
      // that bind it.
      parameters[name] = {u16(writer.AddParameter(name, found->second, u8(registers))), found->second, registers};
    } else if (keyword == "stateblock") {
      std::string name;
      if (!(words >> name)) return fail("stateblock without a name");
      const auto added = stateBlocks.emplace(name, DefaultStateWords());
      if (!added.second) return fail("state block " + name + " is defined twice");
      // Adding further blocks does not move a map's entries, so this pointer stays valid until the
      // next block or technique replaces it.
      stateBlock = &added.first->second;
    } else if (keyword == "shader") {
      std::string name, file;
      if (!(words >> name >> file)) return fail("shader needs a name and a file");
      if (!shaderFiles.emplace(name, file).second) return fail("shader " + name + " is defined twice");
    } else if (keyword == "technique") {
      PendingTechnique pending;
      if (!(words >> pending.technique.name)) return fail("technique without a name");
      const StateWords defaults = DefaultStateWords();
      std::memcpy(pending.technique.states, defaults.words, sizeof(defaults.words));
      techniques.push_back(pending);
      // Closes any open state block, so the "state" lines that follow change this technique.
      stateBlock = nullptr;
    } else if (stateBlock != nullptr) {
      // An open block takes only "state" lines, even when a technique came before it. Sampler,
      // parameter and shader lines are handled above and leave the block open.
      if (keyword != "state") return fail(keyword + " outside a technique");
      if (!readState(stateBlock->words)) return fail("state needs a word below 35 and a value");
    } else {
      if (techniques.empty()) return fail(keyword + " outside a technique");
      PendingTechnique& t = techniques.back();
      if (keyword == "vertex") {
        if (!(words >> t.vertexFile)) return fail("vertex without a file");
      } else if (keyword == "pixel") {
        if (!(words >> t.pixelFile)) return fail("pixel without a file");
      } else if (keyword == "define") {
        std::string name, value;
        if (!(words >> name >> value)) return fail("define needs a name and a value");
        // Added to both stages, so a different value here gives the technique its own vertex and
        // pixel shader records.
        const std::string define = "#define " + name + " " + value + "\n";
        t.vertexDefines += define;
        t.pixelDefines += define;
      } else if (keyword == "uber") {
        // The id is checked against null and the predefined range before it indexes the slots. The
        // second pass relies on this and looks the slot up again without checks.
        const ShaderId* id = FindShaderId(t.technique.name.c_str());
        if (id == nullptr || id->id >= kSHADER_PredefinedCount || builtinUbers().slots[id->id] == nullptr)
          return fail(t.technique.name + " is not a built-in uber shader");
        // Serves as the flag for writing permutations and as the line named in errors found later,
        // when parsing is over.
        t.uberLine = number;
      } else if (keyword == "state") {
        if (!readState(t.technique.states)) return fail("state needs a word below 35 and a value");
      } else if (keyword == "vconst" || keyword == "pconst" || keyword == "texture") {
        std::string name, kind;
        u32 reg = 0;
        if (!(words >> name >> reg)) return fail(keyword + " needs a parameter and a register");
        // Only texture lines read a kind. Where none is given the string stays empty, which passes
        // the next check and means a 2D sampler.
        const bool cube = keyword == "texture" && (words >> kind) && kind == "cube";
        if (!kind.empty() && !cube) return fail("unknown sampler kind " + kind);
        const auto found = parameters.find(name);
        if (found == parameters.end()) return fail(name + " is not a parameter of this file");
        const Parameter& parameter = found->second;
        const EffectFileWriter::Binding binding{parameter.index, u16(reg)};
        char define[160];
        if (keyword == "texture") {
          // The sampler mask has 16 bits, one per stage. Stage 3 sets bit 0x8 and is named
          // "kw_s3", or "kw_c3" for a cube.
          if (reg >= 16) return fail("sampler stage past 15");
          t.technique.samplers.push_back(binding);
          t.technique.samplerMask = u16(t.technique.samplerMask | (1u << reg));
          std::snprintf(define, sizeof(define), "#define %s kw_%c%u\n", name.c_str(), cube ? 'c' : 's', reg);
          t.pixelDefines += define;
        } else {
          // Float parameters read the "vc" or "pc" array. Other types read "vb" or "pb" and become
          // a truth test, so a bool at pixel register 2 turns into "(pb[2].x != 0)".
          const bool vertex = keyword == "vconst";
          const char* block = vertex ? "vc" : "pc";
          (vertex ? t.technique.vertex : t.technique.pixel).push_back(binding);
          if (parameter.type == 1 && parameter.registers > 1)
            std::snprintf(define, sizeof(define), "#define %s(i) %s[%u + (i)]\n", name.c_str(), block, reg);
          else if (parameter.type == 1)
            std::snprintf(define, sizeof(define), "#define %s %s[%u]\n", name.c_str(), block, reg);
          else
            std::snprintf(define, sizeof(define), "#define %s (%s[%u].x != 0)\n", name.c_str(), vertex ? "vb" : "pb",
                          reg);
          (vertex ? t.vertexDefines : t.pixelDefines) += define;
        }
      } else {
        return fail("unknown keyword " + keyword);
      }
    }
  }

  // The byte code: one source record per file, one shader record per
  // (stage, source, defines).
  std::map<std::string, Source> sources;
  // Reads and records a file on its first use, then returns the cached entry, whose address stays
  // valid as more are added. Null means the file could not be opened.
  auto source = [&](const std::string& file) -> Source* {
    const auto found = sources.find(file);
    if (found != sources.end()) return &found->second;
    Source read;
    if (!ReadFile(sourceFolder + "/" + file, read.text)) return nullptr;
    std::vector<u8> record;
    const u32 tag = kSourceRecordTag, length = u32(read.text.size());
    Put(record, &tag, 4);
    Put(record, &length, 4);
    Put(record, read.text.data(), read.text.size());
    // Tag and length take 8 bytes, so a 10-byte text makes 18 and is padded to 20.
    Pad(record);
    read.offset = writer.AddCode(record);
    return &sources.emplace(file, std::move(read)).first->second;
  };
  // Needs the source's offset, so the source record has to be added first. Equal stage, source and
  // defines make identical bytes, which is what lets techniques share one record.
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
  // The "#define" lines of the chosen branches the source tests, in
  // position order: a branch the source never names changes nothing in
  // it, so permutations that differ only there share one shader record.
  auto branchDefines = [](Source& from, const std::vector<BranchOverride>& branches, u32 positions) {
    // With positions 5 and a source that tests only branch 2, the result is that one line; branch
    // 0 adds nothing.
    std::string defines;
    for (u32 p = 0; p < branches.size(); ++p)
      if (((positions >> p) & 1) != 0 && from.Tests(branches[p].macro))
        defines += "#define " + branches[p].macro + " 1\n";
    return defines;
  };
  // One technique with its shaders, the branch defines before the
  // register aliases.
  auto add = [&](const PendingTechnique& t, const std::string& name, const StateWords& states,
                 const std::string& vertexFile, const std::string& pixelFile,
                 const std::vector<BranchOverride>& branches, u32 positions) {
    // Works on a copy, so bindings and the sampler mask carry over to each permutation while the
    // pending technique stays as parsed.
    EffectFileWriter::Technique technique = t.technique;
    technique.name = name;
    std::memcpy(technique.states, states.words, sizeof(states.words));
    // A technique may lack a stage; an empty file name leaves that shader field at its default.
    if (!vertexFile.empty()) {
      Source* from = source(vertexFile);
      // The comma sets the message first and then returns false.
      if (from == nullptr) return error = "cannot read " + vertexFile, false;
      technique.vertexShader = shader(1, from->offset, branchDefines(*from, branches, positions) + t.vertexDefines);
    }
    if (!pixelFile.empty()) {
      Source* from = source(pixelFile);
      if (from == nullptr) return error = "cannot read " + pixelFile, false;
      technique.pixelShader = shader(2, from->offset, branchDefines(*from, branches, positions) + t.pixelDefines);
    }
    writer.AddTechnique(technique);
    return true;
  };
  // What each branch of an uber shader names, found in this description.
  auto resolve = [&](const PendingTechnique& t, const UberShader& uber, std::vector<BranchOverride>& branches) {
    // Parsing is over by now, so messages point to the "uber" line instead of the current one.
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(t.uberLine) + ": " + why;
      return false;
    };
    for (u32 p = 0; p < uber.BranchCount(); ++p) {
      const UberShaderBranch& from = uber.Branch(p);
      // Each branch gets an entry, even one that overrides nothing, so that index p here matches
      // bit p of the positions. The reference holds only for this round, since the next
      // emplace_back may move the entries.
      BranchOverride& branch = branches.emplace_back();
      const char* suffix = from.Branch != nullptr ? from.Branch->suffix : "";
      // Drops the suffix's first character: "_Skn" becomes "BRANCH_Skn".
      branch.macro = std::string("BRANCH_") + (suffix[0] != '\0' ? suffix + 1 : "");
      const std::string of = std::string(" (branch ") + suffix + ")";
      if (const char* name = Named(from.StateBlock)) {
        const auto found = stateBlocks.find(name);
        if (found == stateBlocks.end()) return fail(std::string("no state block ") + name + of);
        branch.stateBlock = &found->second;
      }
      if (const char* modifier = Named(from.Modifier)) {
        if (!ParseModifier(modifier, branch.modifierWord, branch.modifierValue))
          return fail(std::string("modifier \"") + modifier + "\" names no render state and value" + of);
        branch.modifies = true;
      }
      // Pairs each stage's shader name with the field it fills, so one loop does the lookup for
      // both.
      const std::pair<const String*, const std::string**> files[2] = {{&from.VertexShader, &branch.vertexFile},
                                                                       {&from.PixelShader, &branch.pixelFile}};
      for (const auto& file : files) {
        const char* name = Named(*file.first);
        if (name == nullptr) continue;
        const auto found = shaderFiles.find(name);
        if (found == shaderFiles.end()) return fail(std::string("no shader ") + name + of);
        *file.second = &found->second;
      }
      branch.vertexRequirements = from._VertexShaderRequirements;
      branch.vertexExclusions = from._VertexShaderExclusions;
      branch.pixelRequirements = from._PixelShaderRequirements;
      branch.pixelExclusions = from._PixelShaderExclusions;
    }
    return true;
  };
  // Writes the plain technique first, then its permutations by name. The plain one passes no
  // branches, so it gets no "BRANCH_" lines.
  for (PendingTechnique& t : techniques) {
    StateWords own;
    std::memcpy(own.words, t.technique.states, sizeof(own.words));
    if (!add(t, t.technique.name, own, t.vertexFile, t.pixelFile, {}, 0)) return false;
    if (t.uberLine == 0) continue;
    UberShader& uber = *builtinUbers().slots[FindShaderId(t.technique.name.c_str())->id];
    // Two techniques may share an uber shader's table, so permutations are built only while it is
    // empty.
    if (uber.table.Count() == 0) uber.BuildPermutations(0, 0xFFFFFFFFu, 0, nullptr);
    std::vector<BranchOverride> branches;
    if (!resolve(t, uber, branches)) return false;
    for (const auto& permutation : UberPermutations(uber)) {
      // The branches in position order: the last state block named
      // replaces the technique's own states, then every modifier applies
      // over it; the last shader whose branch's requirements are on and
      // exclusions off replaces the technique's.
      const u32 positions = permutation.second;
      // Requirements and exclusions are masks over this key, not over the positions, so the two
      // must not be swapped.
      const u64 key = uber.KeyOfPositions(positions);
      StateWords states = own;
      std::string vertexFile = t.vertexFile, pixelFile = t.pixelFile;
      for (u32 p = 0; p < branches.size(); ++p) {
        if (((positions >> p) & 1) == 0) continue;
        const BranchOverride& branch = branches[p];
        // Replaces all 35 words, including any the technique set itself; nothing is merged.
        if (branch.stateBlock != nullptr) states = *branch.stateBlock;
        // The required bits must all be on and no excluded bit may be. Zero masks pass for every
        // permutation.
        if (branch.vertexFile != nullptr && (key & branch.vertexRequirements) == branch.vertexRequirements &&
            (key & branch.vertexExclusions) == 0)
          vertexFile = *branch.vertexFile;
        if (branch.pixelFile != nullptr && (key & branch.pixelRequirements) == branch.pixelRequirements &&
            (key & branch.pixelExclusions) == 0)
          pixelFile = *branch.pixelFile;
      }
      // A separate loop, because a block named by branch 3 would otherwise wipe out a modifier
      // from branch 1. Where two modifiers set the same word, the higher position wins.
      for (u32 p = 0; p < branches.size(); ++p)
        if (((positions >> p) & 1) != 0 && branches[p].modifies)
          states.words[branches[p].modifierWord] = branches[p].modifierValue;
      if (!add(t, permutation.first, states, vertexFile, pixelFile, branches, positions)) return false;
    }
  }
  // The output is assigned only here, so a failed compile leaves the caller's bytes as they were.
  out = writer.Write();
  return true;
}
