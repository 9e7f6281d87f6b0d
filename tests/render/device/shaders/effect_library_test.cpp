/*
 * Checks how the bytes of an effect file become techniques, parameters, sampler states and
 * shaders, and how shader names and shader variables are looked up. The library tests build a file
 * in memory with EffectFileWriter, pass it to LoadFile and read the result back through the
 * library's counts and indices, while the fixture's device reports live shaders and errors. Loads
 * add up in one library until Release, so an index depends on what was loaded before. Finding a
 * technique by its name also takes EnterTechniques after the load. The name tests work on the
 * shared ShaderNames table, the last one on the shader variable table.
 */
#include "render/device/shaders/effect_library.h"

#include <cstddef>
#include <functional>
#include <tuple>

#include "effect_fixture.h"

namespace {

// A file of two techniques over two parameters and one sampler state:
// "ImageClear" (both shaders) and "NoShaders" (none).
std::vector<u8> TwoTechniqueFile() {
  EffectFileWriter writer;
  writer.AddSamplerState(MakeSamplerState("g_samSourceA"));
  // The writer returns indices within the file: colour is 0 and source is 1. Bindings carry these
  // numbers, not names.
  const u16 colour = u16(writer.AddParameter("g_vImageClearColor", kSVT_Float, 1));
  const u16 source = u16(writer.AddParameter("g_samSourceA", kSVT_Texture, 1));
  EffectFileWriter::Technique clear;
  clear.name = "ImageClear";
  clear.vertexShader = writer.AddCode(Code("vs"));
  clear.pixelShader = writer.AddCode(Code("ps"));
  // A binding pairs a parameter index with a register: parameter 0 goes to pixel register 3.
  clear.pixel = {{colour, 3}};
  clear.samplers = {{source, 0}};
  writer.AddTechnique(clear);
  EffectFileWriter::Technique bare;
  bare.name = "NoShaders";
  // Gives the file a second pixel binding although this technique has no shaders. The damage cases
  // below count on two 8-byte entries here when they step over them to the sampler bindings.
  bare.pixel = {{colour, 5}};
  writer.AddTechnique(bare);
  return writer.Write();
}

// Overwrites four bytes in the host's byte order. The caller must keep offset + 4 within the
// vector, as nothing here checks it.
void Put32(std::vector<u8>& bytes, size_t offset, u32 value) { std::memcpy(&bytes[offset], &value, 4); }

using EffectLibraryTest = EffectTest;

TEST_F(EffectLibraryTest, LoadsTechniquesParametersAndSamplerStatesOfAWrittenFile) {
  const std::vector<u8> file = TwoTechniqueFile();
  // The header's magic, version and data size.
  EXPECT_EQ(std::vector<u8>(file.begin(), file.begin() + 8), (std::vector<u8>{0x62, 0x73, 0x66, 0x64, 1, 0, 0, 0}));
  // The size field at byte 40 counts what follows the 52-byte header, not the whole file.
  u32 dataSize;
  std::memcpy(&dataSize, &file[40], 4);
  EXPECT_EQ(dataSize, file.size() - 52);

  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  EXPECT_EQ(Library().TechniqueCount(), 2u);
  EXPECT_EQ(Library().ParameterCount(), 2u);
  EXPECT_EQ(Library().SamplerStateCount(), 1u);
  // The texture parameter found the sampler state of its name; the float
  // one has none.
  EXPECT_EQ(Library().Parameter(1).samplerState, 0);
  const CompiledTechnique& clear = Library().Technique(0);
  EXPECT_STREQ(clear.entry->name, "ImageClear");
  EXPECT_NE(clear.vertexShader, nullptr);
  EXPECT_NE(clear.pixelShader, nullptr);
  EXPECT_EQ(clear.pixelBindings[0].reg, 3);
  const CompiledTechnique& bare = Library().Technique(1);
  EXPECT_EQ(bare.vertexShader, nullptr);
  EXPECT_EQ(bare.pixelShader, nullptr);
  // Both live shaders belong to ImageClear; NoShaders created none.
  EXPECT_EQ(device->LiveShaders(), 2u);
  EXPECT_EQ(device->Errors(), 0u);
}

TEST_F(EffectLibraryTest, EveryTechniqueIsFoundByNameTechniqueZeroToo) {
  EffectFileWriter writer;
  EffectFileWriter::Technique first;
  first.name = "LibraryTestFirstTechnique";  // no built-in name: interned only when entered
  writer.AddTechnique(first);
  EffectFileWriter::Technique second;
  second.name = "LibraryTestSecondTechnique";
  writer.AddTechnique(second);
  const std::vector<u8> file = writer.Write();
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  // Must come before the lookups: it interns the two test names, and until then
  // FindInternedShaderName has no entry to return for them.
  Library().EnterTechniques();
  const ShaderId* zero = FindInternedShaderName("LibraryTestFirstTechnique");
  ASSERT_NE(zero, nullptr);
  // LookUpTechnique answers -1 for a missing name, so 0 here can only mean the first technique.
  // FindTechnique further down answers 0 in both cases.
  EXPECT_EQ(Library().LookUpTechnique(zero), 0);
  EXPECT_EQ(Library().LookUpTechnique(FindInternedShaderName("LibraryTestSecondTechnique")), 1);
  EXPECT_EQ(Library().LookUpTechnique(InternShaderName("Missing", true)), -1) << "missing is told from technique 0";
  EXPECT_EQ(Library().LookUpTechnique(nullptr), -1);
  // The permutation tables' form keeps 0 for "none".
  EXPECT_EQ(Library().FindTechnique(zero), 0);
  EXPECT_EQ(Library().FindTechnique(InternShaderName("Missing", true)), 0);
  EXPECT_EQ(Library().FindTechnique(nullptr), 0);
}

TEST_F(EffectLibraryTest, ParametersAndSamplerStatesOfTheSameNameAreSharedFirstFileWins) {
  EffectFileWriter second;
  second.AddSamplerState(MakeSamplerState("g_samSourceB"));
  second.AddSamplerState(MakeSamplerState("g_samSourceA", 16));
  const u16 other = u16(second.AddParameter("g_vImageBlendColor", kSVT_Float, 1));
  // Index 1 in this file, but the first file already brought this name in as library parameter 0.
  // Only g_vImageBlendColor is new and becomes 2, so the total is 2 + 2 - 1 = 3.
  const u16 colour = u16(second.AddParameter("g_vImageClearColor", kSVT_Float, 1));
  EffectFileWriter::Technique copy;
  copy.name = "ImageCopy";
  copy.pixel = {{other, 0}, {colour, 1}};
  second.AddTechnique(copy);
  const std::vector<u8> a = TwoTechniqueFile(), b = second.Write();
  ASSERT_TRUE(Library().LoadFile(a.data(), a.size()));
  ASSERT_TRUE(Library().LoadFile(b.data(), b.size()));
  EXPECT_EQ(Library().ParameterCount(), 3u);
  EXPECT_EQ(Library().SamplerStateCount(), 2u);
  // The first file's state has stayed; the second file's g_samSourceA would have given 16.
  EXPECT_EQ(Library().SamplerState(0)->maxAnisotropy, 1u);
  // The second file's bindings point at library indices.
  const CompiledTechnique& copied = Library().Technique(2);
  EXPECT_EQ(copied.pixelBindings[0].parameter, 2);
  EXPECT_EQ(copied.pixelBindings[1].parameter, 0);
}

TEST_F(EffectLibraryTest, TechniquesNamingTheSameShaderRecordShareOneShader) {
  EffectFileWriter writer;
  EffectFileWriter::Technique a, b;
  a.name = "A";
  b.name = "B";
  a.vertexShader = b.vertexShader = writer.AddCode(Code("shared vs"));
  // Adding identical code again yields the same record, which is what lets two techniques share
  // it.
  EXPECT_EQ(writer.AddCode(Code("shared vs")), a.vertexShader);
  a.pixelShader = writer.AddCode(Code("ps a"));
  b.pixelShader = writer.AddCode(Code("ps b"));
  writer.AddTechnique(a);
  writer.AddTechnique(b);
  const std::vector<u8> file = writer.Write();
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  EXPECT_EQ(Library().Technique(0).vertexShader, Library().Technique(1).vertexShader);
  EXPECT_NE(Library().Technique(0).pixelShader, Library().Technique(1).pixelShader);
  // One shared vertex shader and two pixel shaders, not the four that the techniques name between
  // them.
  EXPECT_EQ(device->LiveShaders(), 3u);
}

TEST_F(EffectLibraryTest, DamagedFilesAreSkippedWholeAndTheOthersStillLoad) {
  const std::vector<u8> good = TwoTechniqueFile();
  // Offsets in the file: header 52, one sampler state (300), two
  // parameters (264 each), then the techniques (304 each), then the
  // binding tables.
  const size_t parameters = 52 + 300, techniques = parameters + 2 * 264;
  // Pairs a label for failure messages with a function that spoils one spot of a good file. The
  // parameters start at byte 352, the techniques at 880 and 1184, and the bindings at 1488. The
  // two pixel bindings take 16 bytes, so the sampler binding is at 1504 and its stage at 1506. The
  // file has parameters 0 and 1, which makes 2 the first index it lacks.
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> damage;
  } cases[] = {
      {"short header", [](std::vector<u8>& f) { f.resize(51); }},
      {"wrong magic", [](std::vector<u8>& f) { f[0] = 'x'; }},
      {"version 2", [](std::vector<u8>& f) { Put32(f, 4, 2); }},
      {"data size above the file", [](std::vector<u8>& f) { Put32(f, 40, u32(f.size())); }},
      {"regions past the data", [](std::vector<u8>& f) { Put32(f, 8, 1000); }},
      {"binding count past its table", [&](std::vector<u8>& f) { f[techniques + 304 + 297] = 9; }},
      {"first binding past its table", [&](std::vector<u8>& f) { Put32(f, techniques + 288, 7); }},
      {"vertex shader past the byte code", [&](std::vector<u8>& f) { Put32(f, techniques + 128, 4096); }},
      {"pixel shader past the byte code", [&](std::vector<u8>& f) { Put32(f, techniques + 136, 4096); }},
      {"technique name without its end", [&](std::vector<u8>& f) { std::memset(&f[techniques], 'a', 128); }},
      {"parameter name without its end", [&](std::vector<u8>& f) { std::memset(&f[parameters], 'a', 256); }},
      {"sampler-state name without its end", [](std::vector<u8>& f) { std::memset(&f[52], 'a', 256); }},
      {"binding of a parameter the file lacks",
       [&](std::vector<u8>& f) { f[techniques + 2 * 304] = 2; }},
      {"float register past the pixel registers",
       [&](std::vector<u8>& f) { f[techniques + 2 * 304 + 2] = 224; }},
      {"sampler stage 16", [&](std::vector<u8>& f) { f[techniques + 2 * 304 + 2 * 8 + 2] = 16; }},
  };
  for (const Case& c : cases) {
    // A fresh copy, so that damage from one case doesn't carry over into the next.
    std::vector<u8> bad = good;
    c.damage(bad);
    // Drops the good file loaded at the end of the previous round; otherwise the count of 0 after
    // the failed load could not hold.
    Library().Release();
    EXPECT_FALSE(Library().LoadFile(bad.data(), bad.size())) << c.what;
    EXPECT_EQ(Library().TechniqueCount(), 0u) << c.what;
    // Loaded without a Release in between, to show that the rejected file left nothing behind that
    // would disturb or add to a later load.
    EXPECT_TRUE(Library().LoadFile(good.data(), good.size())) << c.what;
    EXPECT_EQ(Library().TechniqueCount(), 2u) << c.what;
  }
  EXPECT_EQ(device->Errors(), 0u);
}

TEST_F(EffectLibraryTest, ReleaseForgetsEverythingAndReleasesTheShaders) {
  const std::vector<u8> file = TwoTechniqueFile();
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  Library().EnterTechniques();
  Library().Release();
  EXPECT_EQ(Library().TechniqueCount(), 0u);
  EXPECT_EQ(Library().ParameterCount(), 0u);
  EXPECT_EQ(Library().SamplerStateCount(), 0u);
  EXPECT_EQ(Library().FileCount(), 0u);
  // NoShaders was technique 1, so 0 does mean "none" here. With ImageClear, technique 0, the
  // answer would be the same before and after Release.
  EXPECT_EQ(Library().FindTechnique(InternShaderName("NoShaders", true)), 0);
  EXPECT_EQ(device->LiveShaders(), 0u);
}

using ShaderNamesTest = EffectTest;

TEST_F(ShaderNamesTest, PredefinedNamesHaveTheirFixedIds) {
  const std::pair<const char*, u32> cases[] = {{"RenderMesh", 0},       {"RenderStream", 7},
                                               {"ImageCopy", 58},       {"ImageClear", 71},
                                               {"ImageCubeMapBlend", 72}, {"RenderSkyBox", 115},
                                               {"BinkAlpha", 119}};
  for (const auto& c : cases) {
    const ShaderId* id = InternShaderName(c.first, false);
    ASSERT_NE(id, nullptr) << c.first;
    EXPECT_EQ(id->id, c.second) << c.first;
    // Interning a predefined name hands back the table's own entry, so ids can be compared by
    // pointer.
    EXPECT_EQ(id, GetPredefinedShaderId(c.second)) << c.first;
  }
  // The predefined ids run from 0 to 119, and the lookups above added no entry.
  EXPECT_EQ(ShaderNames::Count(), 120u);
}

TEST_F(ShaderNamesTest, NewNamesCountFrom240AndResetRestoresThePredefined) {
  EXPECT_EQ(InternShaderName("", false), nullptr);
  EXPECT_EQ(InternShaderName(nullptr, false), nullptr);
  // Empty and null names are refused without taking up an entry. The count also relies on no names
  // being left over from an earlier test.
  EXPECT_EQ(ShaderNames::Count(), 120u);
  std::string text = "RenderMesh_Skn_Spc";
  const ShaderId* first = InternShaderName(text.c_str(), false);
  text[0] = 'X';  // the table keeps its own copy
  // The first new id is 240 although the table holds only 120 names, so an id can't be derived
  // from Count().
  EXPECT_EQ(first->id, 240u);
  EXPECT_STREQ(first->name, "RenderMesh_Skn_Spc");
  EXPECT_EQ(InternShaderName("RenderMesh_Spc", false)->id, 241u);
  EXPECT_EQ(InternShaderName("RenderMesh_Skn_Spc", false), first);
  // Drops the added names and restarts their numbering, so 240 is given out again below. An id
  // kept from before a Reset may then stand for another name.
  ShaderNames::Reset();
  EXPECT_EQ(ShaderNames::Count(), 120u);
  EXPECT_EQ(FindInternedShaderName("RenderMesh_Spc"), nullptr);
  EXPECT_EQ(InternShaderName("Another", false)->id, 240u);
}

// Needs no fixture, as it uses neither library nor device. In these cases g_m, g_v and g_av go
// with float, g_sam with texture, g_i and g_e with int, and g_b with bool.
TEST(ShaderVars, TableHas398VariablesInOrderWithTypesFromTheirPrefixes) {
  const std::tuple<u32, const char*, u32> cases[] = {
      {0, "g_mModelToCamWorld", kSVT_Float}, {76, "g_vScreenSize", kSVT_Float},
      {239, "g_samAlbedo", kSVT_Texture},    {331, "g_avSkinningMatrices", kSVT_Float},
      {397, "g_vDebugColor", kSVT_Float},    {19, "g_iQTMaterialCount", kSVT_Int},
      {61, "g_bMacroTexture", kSVT_Bool},    {221, "g_eUVDisplacementType", kSVT_Int},
  };
  for (const auto& [index, name, type] : cases) {
    EXPECT_STREQ(GetShaderVar(index).name, name);
    EXPECT_EQ(GetShaderVar(index).index, index);
    EXPECT_EQ(GetShaderVar(index).type, type) << name;
    EXPECT_EQ(FindShaderVar(name), &GetShaderVar(index));
  }
  EXPECT_EQ(FindShaderVar("g_vNotAVariable"), nullptr);
  // The 46 mirrored variables, in DrawState order.
  std::vector<u32> mirrored;
  // A mirror of 0 marks a variable without a DrawState field, so the mirror numbers start at 1 and
  // end at 46.
  for (u32 i = 0; i < kSV_Count; ++i)
    if (GetShaderVar(i).mirror != 0) mirrored.push_back(GetShaderVar(i).mirror);
  ASSERT_EQ(mirrored.size(), 46u);
  EXPECT_EQ(GetShaderVar(kSV_g_fBlendTexelRatio).mirror, 1u);
  EXPECT_EQ(GetShaderVar(kSV_g_bDebug).mirror, 46u);
  // The mirror number is the key to the field's description, whose offset must match the real
  // struct layout.
  EXPECT_EQ(GetDrawStateField(GetShaderVar(kSV_g_bSkinning).mirror).offset, offsetof(DrawState, bSkinning));
}

}  // namespace
