#include "tools/kwfx/kwfx.h"

#include <fstream>
#include <sstream>

#include "effect_fixture.h"
#include "render/device/shaders/shader_parameter_cache.h"
#include "render/device/shaders/uber_shader.h"

namespace {

std::string ReadSource(const char* name) {
  std::ifstream in(std::string(KW_SHADER_SOURCES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of the shader record at `offset` of a technique's byte code:
// its defines followed by its source.
std::string RecordText(const std::vector<u8>& file, u32 codeStart, u32 offset, u16* stage) {
  const u8* record = file.data() + codeStart + offset;
  u32 tag, sourceOffset, definesLength;
  std::memcpy(&tag, record, 4);
  EXPECT_EQ(tag, kShaderRecordTag);
  std::memcpy(stage, record + 4, 2);
  u16 language;
  std::memcpy(&language, record + 6, 2);
  EXPECT_EQ(language, kShaderLanguageGlsl330);
  std::memcpy(&sourceOffset, record + 8, 4);
  std::memcpy(&definesLength, record + 12, 4);
  const u8* source = file.data() + codeStart + sourceOffset;
  std::memcpy(&tag, source, 4);
  EXPECT_EQ(tag, kSourceRecordTag);
  u32 length;
  std::memcpy(&length, source + 4, 4);
  return std::string(reinterpret_cast<const char*>(record + 16), definesLength) +
         std::string(reinterpret_cast<const char*>(source + 8), length);
}

using KwfxTest = EffectTest;

TEST_F(KwfxTest, ImageEffectsCompileWithRegisterAliasesAndSharedSources) {
  std::vector<u8> file;
  std::string error;
  ASSERT_TRUE(CompileEffect(ReadSource("Image.fx"), KW_SHADER_SOURCES, file, error)) << error;
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  ASSERT_EQ(Library().TechniqueCount(), 2u);
  const CompiledTechnique& clear = Library().Technique(0);
  const CompiledTechnique& copy = Library().Technique(1);
  EXPECT_STREQ(clear.entry->name, "ImageClear");
  EXPECT_STREQ(copy.entry->name, "ImageCopy");
  // Both techniques use one vertex shader record; the defines name the
  // registers.
  EXPECT_EQ(clear.entry->vertexShader, copy.entry->vertexShader);
  EXPECT_EQ(clear.vertexShader, copy.vertexShader);
  const u32 codeStart = 52 + 300 + 2 * 264 + 2 * 304 + 2 * 8;
  u16 stage = 0;
  const std::string pixel = RecordText(file, codeStart, clear.entry->pixelShader, &stage);
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(pixel.rfind("#define g_vImageClearColor pc[0]\n", 0), 0u);
  EXPECT_NE(pixel.find("kwColor = g_vImageClearColor"), std::string::npos);
  EXPECT_EQ(RecordText(file, codeStart, copy.entry->pixelShader, &stage).rfind("#define g_samSourceA kw_s0\n", 0), 0u);
  EXPECT_EQ(copy.samplerMask, 1u);
  EXPECT_EQ(clear.entry->states[10], 0u);

  // The clear colour reaches pixel register 0.
  ShaderParameterCache cache(&Library(), device);
  const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  cache.SetVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  cache.SetTechnique(&clear);
  cache.Apply();
  EXPECT_EQ(device->PixelConstants()[1], 0.5f);
  EXPECT_EQ(device->Errors(), 0u);
}

// An uber technique over the image sources (any GLSL does for the file).
// `before` goes first (technique 0 is never found by name).
std::vector<u8> CompileUber(const char* name, const char* before = "") {
  const std::string description = std::string(before) + "parameter g_vImageClearColor float 1\ntechnique " + name +
                                   "\nvertex ImageFullScreen.vert\npixel ImageClear.frag\npconst g_vImageClearColor 0\n"
                                   "uber\n";
  std::vector<u8> file;
  std::string error;
  EXPECT_TRUE(CompileEffect(description, KW_SHADER_SOURCES, file, error)) << error;
  return file;
}

TEST_F(KwfxTest, AnUberTechniqueIsWrittenWithEveryPermutationAndItsBranchDefines) {
  const std::vector<u8> file = CompileUber("RenderRibbonAdvanced");
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  ASSERT_EQ(Library().TechniqueCount(), 9u);
  std::vector<std::string> names;
  for (u32 i = 0; i < 9; ++i) names.push_back(Library().Technique(i).entry->name);
  EXPECT_EQ(names, (std::vector<std::string>{"RenderRibbonAdvanced", "RenderRibbonAdvanced_Anm",
                                             "RenderRibbonAdvanced_Anm_Blm", "RenderRibbonAdvanced_Anm_Blm_Uvd",
                                             "RenderRibbonAdvanced_Anm_Uvd", "RenderRibbonAdvanced_Blm",
                                             "RenderRibbonAdvanced_Blm_Uvd", "RenderRibbonAdvanced_Dbg",
                                             "RenderRibbonAdvanced_Uvd"}));
  const u32 codeStart = 52 + 264 + 9 * 304 + 9 * 8;
  u16 stage = 0;
  const std::string pixel = RecordText(file, codeStart, Library().Technique(4).entry->pixelShader, &stage);
  EXPECT_EQ(pixel.rfind("#define BRANCH_Anm 1\n#define BRANCH_Uvd 1\n#define g_vImageClearColor pc[0]\n", 0), 0u);
  const std::string vertex = RecordText(file, codeStart, Library().Technique(4).entry->vertexShader, &stage);
  EXPECT_EQ(vertex.rfind("#define BRANCH_Anm 1\n#define BRANCH_Uvd 1\n", 0), 0u);
  // The base technique has no branch defines.
  const std::string base = RecordText(file, codeStart, Library().Technique(0).entry->pixelShader, &stage);
  EXPECT_EQ(base.rfind("#define g_vImageClearColor", 0), 0u);
}

TEST_F(KwfxTest, RenderMeshPermutationsCoverBothEnumerations) {
  const std::vector<u8> file = CompileUber("RenderMesh", "technique Unused\n");
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  Library().EnterTechniques();
  EXPECT_EQ(Library().TechniqueCount(), 2u + 2114u);
  for (u32 flags : {0x10u, 0u}) {
    UberShaderTable table;
    BuildBuiltinUberShaders(table);
    CloseBranchMasks(table, flags);
    BuildAllPermutations(table, &Library());
    const auto entries = table.slots[0]->table.Entries();
    EXPECT_EQ(entries.size(), flags != 0 ? 2114u : 366u);
    u32 found = 0;
    for (const auto& entry : entries)
      if (entry.second > 0) ++found;
    EXPECT_EQ(found, entries.size()) << flags;
  }
}

TEST_F(KwfxTest, MistakesInADescriptionNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"parameter g_vNoSuchThing float 1\n", "line 1: g_vNoSuchThing is not a shader variable"},
      {"vertex a.vert\n", "line 1: vertex outside a technique"},
      {"technique T\nbogus\n", "line 2: unknown keyword bogus"},
      {"technique T\npconst g_vImageClearColor 0\n", "line 2: g_vImageClearColor is not a parameter of this file"},
      {"technique T\nvertex missing.vert\n", "cannot read missing.vert"},
      {"technique ImageClear\nuber\n", "line 2: ImageClear is not a built-in uber shader"},
  };
  for (const auto& c : cases) {
    std::vector<u8> file;
    std::string error;
    EXPECT_FALSE(CompileEffect(c.first, KW_SHADER_SOURCES, file, error)) << c.first;
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
