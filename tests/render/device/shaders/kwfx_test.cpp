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

// Where the byte-code region of a compiled file starts: after the header,
// the sampler states, parameters, techniques and the three binding tables.
u32 CodeStart(const std::vector<u8>& file) {
  u32 counts[6];
  std::memcpy(counts, file.data() + 8, sizeof(counts));
  return 52 + 304 * counts[0] + 300 * counts[1] + 264 * counts[2] + 8 * (counts[3] + counts[4] + counts[5]);
}

std::vector<u8> CompileFile(const char* name) {
  std::vector<u8> file;
  std::string error;
  EXPECT_TRUE(CompileEffect(ReadSource(name), KW_SHADER_SOURCES, file, error)) << name << ": " << error;
  return file;
}

using KwfxTest = EffectTest;

TEST_F(KwfxTest, ImageEffectsCompileWithRegisterAliasesAndSharedSources) {
  const std::vector<u8> file = CompileFile("Image.fx");
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  std::vector<std::string> names;
  for (u32 i = 0; i < Library().TechniqueCount(); ++i) names.push_back(Library().Technique(i).entry->name);
  EXPECT_EQ(names, (std::vector<std::string>{"ImageClear", "ImageCopy", "ImageSpriteCopy", "ImageSpriteCopyRotated",
                                             "ImageCubeMapBlend"}));
  const CompiledTechnique& clear = Library().Technique(0);
  const CompiledTechnique& copy = Library().Technique(1);
  // Both techniques use one vertex shader record; the defines name the
  // registers.
  EXPECT_EQ(clear.entry->vertexShader, copy.entry->vertexShader);
  EXPECT_EQ(clear.vertexShader, copy.vertexShader);
  const u32 codeStart = CodeStart(file);
  u16 stage = 0;
  const std::string pixel = RecordText(file, codeStart, clear.entry->pixelShader, &stage);
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(pixel.rfind("#define g_vImageClearColor pc[0]\n", 0), 0u);
  EXPECT_NE(pixel.find("kwColor = g_vImageClearColor"), std::string::npos);
  EXPECT_EQ(RecordText(file, codeStart, copy.entry->pixelShader, &stage).rfind("#define g_samSourceA kw_s0\n", 0), 0u);
  EXPECT_EQ(copy.samplerMask, 1u);
  EXPECT_EQ(clear.entry->states[10], 0u);
  // A matrix is indexed by register; cube samplers name their stage's
  // cube sampler.
  const std::string rotated = RecordText(file, codeStart, Library().Technique(3).entry->vertexShader, &stage);
  EXPECT_NE(rotated.find("#define g_mBlitRotation(i) vc[4 + (i)]\n"), std::string::npos);
  const std::string blend = RecordText(file, codeStart, Library().Technique(4).entry->pixelShader, &stage);
  EXPECT_NE(blend.find("#define g_samSourceDCubemap kw_c3\n"), std::string::npos);
  EXPECT_EQ(Library().Technique(4).samplerMask, 0xFu);

  // The clear colour reaches pixel register 0.
  ShaderParameterCache cache(&Library(), device);
  const f32 colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  cache.SetVec4(GetShaderVar(kSV_g_vImageClearColor), colour);
  cache.SetTechnique(&clear);
  cache.Apply();
  EXPECT_EQ(device->PixelConstants()[1], 0.5f);
  EXPECT_EQ(device->Errors(), 0u);
}

// An uber technique over the image sources (any GLSL does for the file),
// or over `pixel` in `folder`. `before` goes first (technique 0 is never
// found by name).
std::vector<u8> CompileUber(const char* name, const char* before = "", const char* pixel = "ImageClear.frag",
                            const std::string& folder = KW_SHADER_SOURCES) {
  const std::string description = std::string(before) + "parameter g_vImageClearColor float 1\ntechnique " + name +
                                   "\nvertex ImageFullScreen.vert\npixel " + pixel +
                                   "\npconst g_vImageClearColor 0\nuber\n";
  std::vector<u8> file;
  std::string error;
  EXPECT_TRUE(CompileEffect(description, folder, file, error)) << error;
  return file;
}

TEST_F(KwfxTest, AnUberTechniqueIsWrittenWithEveryPermutationAndTheBranchDefinesItsSourcesTest) {
  // A pixel source that tests two of the ribbon's three branches.
  const std::string folder = ::testing::TempDir();
  std::ofstream(folder + "/Ribbon.frag") << "void main() {\n#ifdef BRANCH_Anm\n  kwColor = vec4(1.0);\n#endif\n"
                                            "#ifdef BRANCH_Uvd\n  kwColor = vec4(0.5);\n#endif\n}\n";
  std::ofstream(folder + "/ImageFullScreen.vert") << ReadSource("ImageFullScreen.vert");
  const std::vector<u8> file = CompileUber("RenderRibbonAdvanced", "", "Ribbon.frag", folder);
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  ASSERT_EQ(Library().TechniqueCount(), 9u);
  std::vector<std::string> names;
  for (u32 i = 0; i < 9; ++i) names.push_back(Library().Technique(i).entry->name);
  EXPECT_EQ(names, (std::vector<std::string>{"RenderRibbonAdvanced", "RenderRibbonAdvanced_Anm",
                                             "RenderRibbonAdvanced_Anm_Blm", "RenderRibbonAdvanced_Anm_Blm_Uvd",
                                             "RenderRibbonAdvanced_Anm_Uvd", "RenderRibbonAdvanced_Blm",
                                             "RenderRibbonAdvanced_Blm_Uvd", "RenderRibbonAdvanced_Dbg",
                                             "RenderRibbonAdvanced_Uvd"}));
  const u32 codeStart = CodeStart(file);
  u16 stage = 0;
  const std::string pixel = RecordText(file, codeStart, Library().Technique(4).entry->pixelShader, &stage);
  EXPECT_EQ(pixel.rfind("#define BRANCH_Anm 1\n#define BRANCH_Uvd 1\n#define g_vImageClearColor pc[0]\n", 0), 0u);
  // The vertex source tests no branch: every permutation shares the base
  // technique's vertex record; _Anm_Blm_Uvd differs from _Anm_Uvd only in
  // a branch the pixel source does not test.
  for (u32 i = 1; i < 9; ++i) EXPECT_EQ(Library().Technique(i).entry->vertexShader, Library().Technique(0).entry->vertexShader);
  EXPECT_EQ(Library().Technique(3).entry->pixelShader, Library().Technique(4).entry->pixelShader);
  EXPECT_NE(Library().Technique(1).entry->pixelShader, Library().Technique(4).entry->pixelShader);
  // The base technique has no branch defines.
  const std::string base = RecordText(file, codeStart, Library().Technique(0).entry->pixelShader, &stage);
  EXPECT_EQ(base.rfind("#define g_vImageClearColor", 0), 0u);
}

TEST_F(KwfxTest, TheMeshAndSkyEffectsHoldTheirTechniquesAndPermutations) {
  const std::vector<u8> mesh = CompileFile("Mesh.fx");
  ASSERT_TRUE(Library().LoadFile(mesh.data(), mesh.size()));
  // RenderMesh, its 2,114 permutations, then the debug mesh.
  ASSERT_EQ(Library().TechniqueCount(), 1u + 2114u + 1u);
  EXPECT_STREQ(Library().Technique(0).entry->name, "RenderMesh");
  EXPECT_STREQ(Library().Technique(2115).entry->name, "RenderDebugMesh");
  const std::vector<u8> sky = CompileFile("Sky.fx");
  ASSERT_TRUE(Library().LoadFile(sky.data(), sky.size()));
  ASSERT_EQ(Library().TechniqueCount(), 2116u + 2u);
  EXPECT_STREQ(Library().Technique(2116).entry->name, "RenderSkyBox");
  EXPECT_STREQ(Library().Technique(2117).entry->name, "RenderSkyBox_Lrp");
  u16 stage = 0;
  const std::string lerp = RecordText(sky, CodeStart(sky), Library().Technique(2117).entry->pixelShader, &stage);
  EXPECT_EQ(lerp.rfind("#define BRANCH_Lrp 1\n", 0), 0u);
  // The sky is drawn without writing depth.
  EXPECT_EQ(Library().Technique(2116).entry->states[11], 0u);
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
      {"parameter g_samSourceA texture 1\ntechnique T\ntexture g_samSourceA 0 volume\n",
       "line 3: unknown sampler kind volume"},
  };
  for (const auto& c : cases) {
    std::vector<u8> file;
    std::string error;
    EXPECT_FALSE(CompileEffect(c.first, KW_SHADER_SOURCES, file, error)) << c.first;
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
