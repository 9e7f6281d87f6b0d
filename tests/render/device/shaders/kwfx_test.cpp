#include "tools/kwfx/kwfx.h"

#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include "effect_fixture.h"
#include "render/device/render_context.h"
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
                                             "ImageCubeMapBlend", "ImageBloomFilterLDR", "ImageBoxFilter4",
                                             "ImageDiamondFilter4", "ImageMax", "ImageDownsampleDepth",
                                             "ImageAddToneMapLDR", "ImageAddToneMapLDRColor",
                                             "ImageAddToneMapLDRLuminance", "ImageAddToneMapLDRColorLuminance",
                                             "ImageFXAAFilter", "ImageAlphaToColor", "ImageShadowGenerateStencil",
                                             "ImageShadowOverlay", "ImageShadowOverlayWide"}));
  ASSERT_EQ(names.size(), 19u);
  // The shadow mask: the stencil pass writes no colour, the overlays
  // multiply the mask by their lit share (zero, source colour), read the
  // screen depth and the atlas on stages 0 and 1, and test depth (greater,
  // no write) against their quad past the shadows' reach.
  EXPECT_EQ(Library().Technique(16).entry->states[9], 0u);
  for (u32 overlay : {17u, 18u}) {
    EXPECT_EQ(Library().Technique(overlay).entry->states[3], 1u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).entry->states[6], 1u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).entry->states[7], 3u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).samplerMask, 3u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).entry->states[10], 1u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).entry->states[11], 0u) << overlay;
    EXPECT_EQ(Library().Technique(overlay).entry->states[12], 5u) << overlay;
  }
  // The wide overlay is the overlay's source under its own box width.
  u16 overlayStage = 0;
  const std::string overlay = RecordText(file, CodeStart(file), Library().Technique(17).entry->pixelShader, &overlayStage);
  const std::string wide = RecordText(file, CodeStart(file), Library().Technique(18).entry->pixelShader, &overlayStage);
  EXPECT_EQ(overlay.find("#define KW_SHADOW_WIDTH 3\n"), std::string::npos);
  EXPECT_NE(wide.find("#define KW_SHADOW_WIDTH 3\n"), std::string::npos);
  EXPECT_EQ(overlay.substr(overlay.find("// The sun's shadow")), wide.substr(wide.find("// The sun's shadow")));
  // The two-source passes sample source B on stage 1; the depth
  // downsampling writes depth alone, every texel passing.
  EXPECT_EQ(Library().Technique(8).samplerMask, 3u);
  EXPECT_EQ(Library().Technique(9).entry->states[9], 0u);
  EXPECT_EQ(Library().Technique(9).entry->states[11], 1u);
  EXPECT_EQ(Library().Technique(9).entry->states[12], 8u);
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

// What RenderMesh's branches name, over the image sources; technique 0
// goes first.
constexpr const char* kMeshBranchNames =
    "technique Unused\nstateblock DefaultStateBlock\nstateblock AlphaBlendStateBlock\n"
    "stateblock BloomStateBlock\nshader RenderMeshVSDepth ImageFullScreen.vert\n"
    "shader RenderMeshPSDepth ImageClear.frag\n";

// The techniques of a loaded library by name.
std::map<std::string, const CompiledTechnique*> ByName(const EffectLibrary& library) {
  std::map<std::string, const CompiledTechnique*> techniques;
  for (u32 i = 0; i < library.TechniqueCount(); ++i)
    techniques[library.Technique(i).entry->name] = &library.Technique(i);
  return techniques;
}

TEST_F(KwfxTest, AnUberTechniqueIsWrittenWithEveryPermutationAndTheBranchDefinesItsSourcesTest) {
  // A pixel source that tests two of the ribbon's three branches.
  const std::string folder = ::testing::TempDir();
  std::ofstream(folder + "/Ribbon.frag") << "void main() {\n#ifdef BRANCH_Anm\n  kwColor = vec4(1.0);\n#endif\n"
                                            "#ifdef BRANCH_Uvd\n  kwColor = vec4(0.5);\n#endif\n}\n";
  std::ofstream(folder + "/ImageFullScreen.vert") << ReadSource("ImageFullScreen.vert");
  // Its bloom and displacement branches name a state block and a pixel shader.
  const char* named = "stateblock ParticleBloomStateBlock\nshader RibbonAdvancedPSVPOS Ribbon.frag\n";
  const std::vector<u8> file = CompileUber("RenderRibbonAdvanced", named, "Ribbon.frag", folder);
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
  // RenderMesh, its 2,114 permutations, then the debug mesh, the decal,
  // the two ocean techniques, the six light-volume techniques, the soft
  // contact shadow and the rest of the standard table (wireframe, light
  // shapes).
  ASSERT_EQ(Library().TechniqueCount(), 1u + 2114u + 2u + 2u + 6u + 1u + 3u);
  EXPECT_STREQ(Library().Technique(0).entry->name, "RenderMesh");
  EXPECT_STREQ(Library().Technique(2115).entry->name, "RenderDebugMesh");
  EXPECT_STREQ(Library().Technique(2116).entry->name, "RenderDecal");
  EXPECT_STREQ(Library().Technique(2117).entry->name, "RenderOcean");
  EXPECT_STREQ(Library().Technique(2118).entry->name, "RenderOceanSimple");
  EXPECT_STREQ(Library().Technique(2119).entry->name, "RenderDeferredLightStencil");
  EXPECT_STREQ(Library().Technique(2120).entry->name, "RenderDeferredLightStencilStaticOnly");
  EXPECT_STREQ(Library().Technique(2121).entry->name, "RenderDeferredPointLight");
  EXPECT_STREQ(Library().Technique(2122).entry->name, "RenderDeferredPointLightNoSpecular");
  EXPECT_STREQ(Library().Technique(2123).entry->name, "RenderDeferredProjectedLight");
  EXPECT_STREQ(Library().Technique(2124).entry->name, "RenderDeferredProjectedLightNoSpecular");
  EXPECT_STREQ(Library().Technique(2125).entry->name, "RenderDeferredSoftShadow");
  EXPECT_STREQ(Library().Technique(2126).entry->name, "RenderMeshWireframe");
  EXPECT_STREQ(Library().Technique(2127).entry->name, "RenderLight");
  EXPECT_STREQ(Library().Technique(2128).entry->name, "RenderLightFalloff");
  EXPECT_EQ(Library().Technique(2126).entry->states[0], 2u) << "wireframe fill";
  // The soft shadow multiplies the shadow mask (source zero, destination
  // source colour) and writes no depth.
  const u32* soft = Library().Technique(2125).entry->states;
  EXPECT_EQ(soft[3], 1u);
  EXPECT_EQ(soft[6], 1u);
  EXPECT_EQ(soft[7], 3u);
  EXPECT_EQ(soft[11], 0u);
  // The light volumes write no depth and work on stencil bit 0x80 alone:
  // the marking ones write no colour and flip the bit wherever they pass,
  // the shading ones draw where it is set and clear it.
  for (u32 i = 2119; i <= 2124; ++i) {
    const u32* states = Library().Technique(i).entry->states;
    const bool marks = i <= 2120;
    EXPECT_EQ(states[11], 0u) << i;
    EXPECT_EQ(states[13], 1u) << i;
    EXPECT_EQ(states[14], 0x80u) << i;
    EXPECT_EQ(states[16], 0x80u) << i;
    EXPECT_EQ(states[9], marks ? 0u : 15u) << i;
    EXPECT_EQ(states[17], marks ? 8u : 3u) << i;
    EXPECT_EQ(states[18], marks ? 6u : 2u) << i;
  }
  const u32 skyFirst = Library().TechniqueCount();
  const std::vector<u8> sky = CompileFile("Sky.fx");
  ASSERT_TRUE(Library().LoadFile(sky.data(), sky.size()));
  // The sky box with its blending permutation, then the reload of the
  // half-size sky into the scene.
  ASSERT_EQ(Library().TechniqueCount(), skyFirst + 3u);
  EXPECT_STREQ(Library().Technique(skyFirst).entry->name, "RenderSkyBox");
  EXPECT_STREQ(Library().Technique(skyFirst + 1).entry->name, "RenderSkyBox_Lrp");
  EXPECT_STREQ(Library().Technique(skyFirst + 2).entry->name, "ImageReloadSky");
  u16 stage = 0;
  const std::string lerp =
      RecordText(sky, CodeStart(sky), Library().Technique(skyFirst + 1).entry->pixelShader, &stage);
  EXPECT_EQ(lerp.rfind("#define BRANCH_Lrp 1\n", 0), 0u);
  // The sky and decals are drawn without writing depth; the reload neither
  // tests nor writes it.
  EXPECT_EQ(Library().Technique(skyFirst).entry->states[11], 0u);
  EXPECT_EQ(Library().Technique(2116).entry->states[11], 0u);
  EXPECT_EQ(Library().Technique(skyFirst + 2).entry->states[10], 0u);
  EXPECT_EQ(Library().Technique(skyFirst + 2).entry->states[11], 0u);
}

TEST_F(KwfxTest, TheParticleEffectHoldsTheParticleFamily) {
  const std::vector<u8> particle = CompileFile("Particle.fx");
  ASSERT_TRUE(Library().LoadFile(particle.data(), particle.size()));
  const char* names[] = {"RenderParticleAdditive",    "RenderParticleAlpha",    "RenderParticleAdvanced",
                         "RenderParticleNormalAdvanced", "RenderParticleLightFading", "RenderParticlePointLit",
                         "RenderRibbonAdvanced"};
  ASSERT_EQ(Library().TechniqueCount(), 7u);
  for (u32 i = 0; i < 7; ++i) {
    EXPECT_STREQ(Library().Technique(i).entry->name, names[i]);
    // Drawn from both sides without writing depth; the draw sets the blend.
    EXPECT_EQ(Library().Technique(i).entry->states[1], 1u) << names[i];
    EXPECT_EQ(Library().Technique(i).entry->states[11], 0u) << names[i];
  }
  u16 stage = 0;
  const std::string ribbon =
      RecordText(particle, CodeStart(particle), Library().Technique(6).entry->vertexShader, &stage);
  EXPECT_NE(ribbon.find("#define g_fInvRibbonLength"), std::string::npos);
}

TEST_F(KwfxTest, MeshPermutationsTakeTheStateBlocksAndModifiersOfTheirBranches) {
  const std::vector<u8> mesh = CompileFile("Mesh.fx");
  ASSERT_TRUE(Library().LoadFile(mesh.data(), mesh.size()));
  const auto techniques = ByName(Library());
  RenderStates defaults;
  defaults.SetDefaults();
  // Each permutation's words that differ from the default states.
  struct Case {
    const char* name;
    std::map<u32, u32> changed;
  };
  const Case cases[] = {
      {"RenderMesh", {}},
      {"RenderMesh_Skn_Spc", {}},
      // Translucent: alpha blending by the source alpha, no depth write.
      {"RenderMesh_Spc_Trn", {{3, 1}, {6, 5}, {7, 6}, {11, 0}}},
      {"RenderMesh_Nm1_Pnt_Spc_Trn", {{3, 1}, {6, 5}, {7, 6}, {11, 0}}},
      // Bloom: added (one times one, the source blend's default), no depth
      // write.
      {"RenderMesh_Blm_Det_La1_La2_Lat_Nm1_Nm2_Spc", {{3, 1}, {7, 2}, {11, 0}}},
      // Depth only: no colour; depth as colour and shadow depth as colour
      // turn it back on; shadow casting keeps it off.
      {"RenderMesh_Dep_La1_La2_Lat_Nm1_Nm2_Spc", {{9, 0}}},
      {"RenderMesh_Dep_DpC_La1_La2_Lat_Nm1_Nm2_Spc", {}},
      {"RenderMesh_Dep_La1_La2_Lat_Nm1_Nm2_Shc_Spc", {{9, 0}}},
      {"RenderMesh_Dep_La1_La2_Lat_Nm1_Nm2_Shc_Shd_Spc", {}},
  };
  for (const Case& c : cases) {
    const auto found = techniques.find(c.name);
    ASSERT_NE(found, techniques.end()) << c.name;
    std::map<u32, u32> changed;
    for (u32 w = 0; w < kRenderStateWords; ++w)
      if (found->second->entry->states[w] != defaults.words[w]) changed[w] = found->second->entry->states[w];
    EXPECT_EQ(changed, c.changed) << c.name;
  }
  // Every permutation without an overriding branch has the base
  // technique's states and shaders.
  const TechniqueEntry* base = techniques.at("RenderMesh")->entry;
  u32 plain = 0;
  for (const auto& [name, technique] : techniques) {
    if (name.rfind("RenderMesh_", 0) != 0) continue;
    bool overridden = false;
    for (const char* branch : {"_Blm", "_Dep", "_Trn"})
      overridden = overridden || name.find(branch) != std::string::npos;
    if (overridden) continue;
    ++plain;
    EXPECT_EQ(std::memcmp(technique->entry->states, base->states, sizeof(base->states)), 0) << name;
  }
  EXPECT_GT(plain, 0u);
}

TEST_F(KwfxTest, ABranchShaderReplacesTheTechniquesWhereItsRequirementsHold) {
  const std::string folder = ::testing::TempDir();
  std::ofstream(folder + "/Plain.vert") << "// plain vertex\nvoid main() {}\n";
  std::ofstream(folder + "/Plain.frag") << "// plain pixel\nvoid main() {}\n";
  std::ofstream(folder + "/Depth.vert") << "// depth vertex\nvoid main() {}\n";
  std::ofstream(folder + "/Depth.frag") << "// depth pixel\nvoid main() {}\n";
  const std::string description =
      "stateblock DefaultStateBlock\nstateblock AlphaBlendStateBlock\nstateblock BloomStateBlock\n"
      "shader RenderMeshVSDepth Depth.vert\nshader RenderMeshPSDepth Depth.frag\n"
      "technique Unused\ntechnique RenderMesh\nvertex Plain.vert\npixel Plain.frag\nuber\n";
  std::vector<u8> file;
  std::string error;
  ASSERT_TRUE(CompileEffect(description, folder, file, error)) << error;
  ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
  const auto techniques = ByName(Library());
  // The binary-alpha branch takes the depth pixel shader only together
  // with the depth branch, whose own pixel shader it excludes.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"RenderMesh", "plain vertex", "plain pixel"},
      {"RenderMesh_Bin", "plain vertex", "plain pixel"},
      {"RenderMesh_Spc_Trn", "plain vertex", "plain pixel"},
      {"RenderMesh_Dep_La1_La2_Lat_Nm1_Nm2_Spc", "depth vertex", "depth pixel"},
      {"RenderMesh_Bin_Dep_La1_La2_Lat_Nm1_Nm2_Spc", "depth vertex", "depth pixel"},
  };
  const u32 codeStart = CodeStart(file);
  for (const auto& [name, vertex, pixel] : cases) {
    const auto found = techniques.find(name);
    ASSERT_NE(found, techniques.end()) << name;
    u16 stage = 0;
    EXPECT_NE(RecordText(file, codeStart, found->second->entry->vertexShader, &stage).find(vertex), std::string::npos)
        << name;
    EXPECT_NE(RecordText(file, codeStart, found->second->entry->pixelShader, &stage).find(pixel), std::string::npos)
        << name;
  }
}

TEST_F(KwfxTest, RenderMeshPermutationsCoverBothEnumerations) {
  const std::vector<u8> file = CompileUber("RenderMesh", kMeshBranchNames);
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
      {"technique T\ndefine KW_ONLY_A_NAME\n", "line 2: define needs a name and a value"},
      {"technique T\npconst g_vImageClearColor 0\n", "line 2: g_vImageClearColor is not a parameter of this file"},
      {"technique T\nvertex missing.vert\n", "cannot read missing.vert"},
      {"technique ImageClear\nuber\n", "line 2: ImageClear is not a built-in uber shader"},
      {"parameter g_samSourceA texture 1\ntechnique T\ntexture g_samSourceA 0 volume\n",
       "line 3: unknown sampler kind volume"},
      {"stateblock B\nvertex a.vert\n", "line 2: vertex outside a technique"},
      {"stateblock B\nstate 3 1\nstateblock B\n", "line 3: state block B is defined twice"},
      {"shader S a.frag\nshader S b.frag\n", "line 2: shader S is defined twice"},
      // What a branch names must be defined.
      {"technique RenderRibbonAdvanced\nuber\n", "line 2: no state block ParticleBloomStateBlock (branch _Blm)"},
      {"stateblock ParticleBloomStateBlock\ntechnique RenderRibbonAdvanced\nuber\n",
       "line 3: no shader RibbonAdvancedPSVPOS (branch _Uvd)"},
  };
  for (const auto& c : cases) {
    std::vector<u8> file;
    std::string error;
    EXPECT_FALSE(CompileEffect(c.first, KW_SHADER_SOURCES, file, error)) << c.first;
    EXPECT_EQ(error, c.second);
  }
}

}  // namespace
