#include "tools/kwfx/kwfx.h"

#include <fstream>
#include <sstream>

#include "effect_fixture.h"
#include "render/device/shaders/shader_parameter_cache.h"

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

TEST_F(KwfxTest, MistakesInADescriptionNameTheirLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"parameter g_vNoSuchThing float 1\n", "line 1: g_vNoSuchThing is not a shader variable"},
      {"vertex a.vert\n", "line 1: vertex outside a technique"},
      {"technique T\nbogus\n", "line 2: unknown keyword bogus"},
      {"technique T\npconst g_vImageClearColor 0\n", "line 2: g_vImageClearColor is not a parameter of this file"},
      {"technique T\nvertex missing.vert\n", "cannot read missing.vert"},
  };
  for (const auto& c : cases) {
    std::vector<u8> file;
    std::string error;
    EXPECT_FALSE(CompileEffect(c.first, KW_SHADER_SOURCES, file, error)) << c.first;
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
