/*
 * Drives the cache that stands between shader variables and the device, and checks from a
 * recording device's log that unchanged state is not sent twice. Each test starts from one effect
 * file written in memory: it is loaded into the library, the cache is built over that library, and
 * the test then sets values, applies a technique by its index and compares the logged calls. The
 * cache's entries and its mask of bound stages are read as further evidence. The library must be
 * loaded before the cache is built, and the fixture drops the cache before its base tears down.
 */
#include "render/device/shaders/shader_parameter_cache.h"

#include <algorithm>

#include "effect_fixture.h"
#include "render/device/texture.h"
#include "tests/support/log_capture.h"

namespace {

// Techniques: 0 "Unused"; 1 "TechA" and 2 "TechB" share their vertex
// shader; A sends a camera position on register 12, B on 13.
class ParameterCacheTest : public EffectTest {
protected:
  void SetUp() override {
    EffectTest::SetUp();
    EffectFileWriter writer;
    writer.AddSamplerState(MakeSamplerState("g_samAlbedo", 16));
    writer.AddSamplerState(MakeSamplerState("g_samGloss", 2));
    const u16 model = u16(writer.AddParameter("g_mModelToCamWorld", kSVT_Float, 4));
    const u16 camera = u16(writer.AddParameter("g_vCameraPosition", kSVT_Float, 1));
    const u16 debug = u16(writer.AddParameter("g_bDebug", kSVT_Bool, 1));
    const u16 clear = u16(writer.AddParameter("g_vImageClearColor", kSVT_Float, 1));
    const u16 albedo = u16(writer.AddParameter("g_samAlbedo", kSVT_Texture, 1));
    const u16 gloss = u16(writer.AddParameter("g_samGloss", kSVT_Texture, 1));
    // A name the cache has no variable for. It sits third in TechA's vertex bindings, so it
    // becomes vertexBindings[2] of technique 1.
    const u16 unknown = u16(writer.AddParameter("g_vNotAVariable", kSVT_Float, 1));
    const u16 offset = u16(writer.AddParameter("g_iOffsetInVerts", kSVT_Int, 1));
    EffectFileWriter::Technique unused;
    unused.name = "Unused";
    writer.AddTechnique(unused);
    // One code index serves both techniques; this is what lets a switch from TechA to TechB keep
    // the vertex shader.
    const u32 vs = writer.AddCode(Code("vs"));
    EffectFileWriter::Technique a;
    a.name = "TechA";
    a.vertexShader = vs;
    a.pixelShader = writer.AddCode(Code("ps a"));
    a.vertex = {{model, 0}, {camera, 12}, {unknown, 20}, {offset, 2}};
    a.pixel = {{debug, 0}, {clear, 1}};
    a.samplers = {{albedo, 0}, {gloss, 1}};
    a.samplerMask = 0x3;
    writer.AddTechnique(a);
    EffectFileWriter::Technique b;
    b.name = "TechB";
    b.vertexShader = vs;
    b.pixelShader = writer.AddCode(Code("ps b"));
    b.vertex = {{model, 0}, {camera, 13}};
    b.samplers = {{albedo, 0}};
    b.samplerMask = 0x1;
    writer.AddTechnique(b);
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    {
      // The capture spans just the construction, so the count holds warnings raised while the
      // cache maps names and nothing from loading the file.
      LogCapture quiet;
      cache = std::make_unique<ShaderParameterCache>(&Library(), device);
      unknownWarnings = quiet.CountContaining("g_vNotAVariable");
    }
    albedoSurface.reset(new FakeSurface{{gfx::kFMT_A8R8G8B8, 64, 64}});
    glossSurface.reset(new FakeSurface{{gfx::kFMT_A8R8G8B8, 32, 32}});
    // The textures only borrow the surfaces; the unique pointers own them.
    albedoTexture.surface = albedoSurface.get();
    glossTexture.surface = glossSurface.get();
  }
  // The borrowed surfaces are detached before the members are destroyed, and the cache goes before
  // the base teardown because it was given the library and the device.
  void TearDown() override {
    albedoTexture.surface = nullptr;
    glossTexture.surface = nullptr;
    cache.reset();
    EffectTest::TearDown();
  }
  // Applies a technique and gives the lines it logged.
  std::vector<std::string> Apply(u32 technique) {
    // Clearing first makes the returned log hold this call's lines alone, so an empty result means
    // that nothing was sent.
    device->ClearLog();
    cache->SetTechnique(&Library().Technique(technique));
    cache->Apply();
    return device->Log();
  }
  // Matches at the start of a line only. A prefix ending in a space or '#' keeps "SetVertexShader"
  // from also counting the "SetVertexShaderConstant" calls.
  static u32 Count(const std::vector<std::string>& log, const std::string& prefix) {
    return u32(std::count_if(log.begin(), log.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }

  // Release does nothing, since the fixture owns the surface. The sizes differ (64x64 and 32x32)
  // so that a logged bind tells which texture it was.
  struct FakeSurface : gfx::Surface {
    explicit FakeSurface(gfx::SurfaceDesc d) : desc(d) {}
    void Release() override {}
    gfx::SurfaceDesc GetDesc() const override { return desc; }
    gfx::SurfaceDesc desc;
  };
  std::unique_ptr<ShaderParameterCache> cache;
  std::unique_ptr<FakeSurface> albedoSurface, glossSurface;
  Texture albedoTexture, glossTexture;
  int unknownWarnings = 0;
};

TEST_F(ParameterCacheTest, BuildSizesTheValueBlockAndMapsOnlyKnownNames) {
  // 4 + 1 + 1 + 1 (unknown name included) + 1 registers of float or integer.
  EXPECT_EQ(cache->ValueBlockSize(), 8u * 16u);
  EXPECT_EQ(cache->Entry(kSV_g_mModelToCamWorld).registerCount, 4);
  EXPECT_EQ(cache->Entry(kSV_g_samAlbedo).type, kSVT_Texture);
  // A variable the cache knows but no technique here uses: it keeps an entry, marked unused and
  // never sent.
  EXPECT_EQ(cache->Entry(kSV_g_vDebugColor).type, kSVT_Unused);
  EXPECT_EQ(cache->Entry(kSV_g_vDebugColor).vertexStamp, -1);
  // 0xFFFF marks a binding without a cache entry. Its register still counts in the value block
  // above, but it is not sent on apply.
  EXPECT_EQ(Library().Technique(1).vertexBindings[2].cacheIndex, 0xFFFF);
  EXPECT_EQ(unknownWarnings, 1);
}

TEST_F(ParameterCacheTest, FirstApplySendsEverythingAndASecondNothing) {
  const std::vector<std::string> first = Apply(1);
  EXPECT_EQ(Count(first, "SetVertexShader #"), 1u);
  EXPECT_EQ(Count(first, "SetPixelShader #"), 1u);
  EXPECT_EQ(Count(first, "SetVertexShaderConstantF 0 4"), 1u);
  EXPECT_EQ(Count(first, "SetVertexShaderConstantF 12 1"), 1u);
  EXPECT_EQ(Count(first, "SetVertexShaderConstantI 2 1"), 1u);
  EXPECT_EQ(Count(first, "SetVertexShaderConstantF 20"), 0u);  // the unknown name
  EXPECT_EQ(Count(first, "SetPixelShaderConstantB 0 0"), 1u);
  EXPECT_EQ(Count(first, "SetPixelShaderConstantF 1 1"), 1u);
  // Same technique and no value set in between, so neither shaders, constants nor textures go out
  // again.
  EXPECT_TRUE(Apply(1).empty());
  EXPECT_EQ(device->Errors(), 0u);
}

TEST_F(ParameterCacheTest, SharedVertexShaderResendsOnlyConstantsOnAnotherRegister) {
  Apply(1);
  const std::vector<std::string> log = Apply(2);
  // The trailing space catches any vertex shader call, with a shader or with null.
  EXPECT_EQ(Count(log, "SetVertexShader "), 0u);
  EXPECT_EQ(Count(log, "SetPixelShader #"), 1u);
  EXPECT_EQ(Count(log, "SetVertexShaderConstantF 0"), 0u);
  // The camera's value did not change, but TechB reads it from register 13 instead of 12, so it
  // must be sent there. The matrix stays on register 0 in both techniques and is left alone.
  EXPECT_EQ(Count(log, "SetVertexShaderConstantF 13 1"), 1u);
}

TEST_F(ParameterCacheTest, OnlyChangedValuesAreResent) {
  Apply(1);
  const f32 camera[4] = {1, 2, 3, 1};
  // The setter returns whether the stored value changed, which is why the same vector gives true
  // and then false.
  EXPECT_TRUE(cache->SetVec4(GetShaderVar(kSV_g_vCameraPosition), camera));
  EXPECT_FALSE(cache->SetVec4(GetShaderVar(kSV_g_vCameraPosition), camera));
  std::vector<std::string> log = Apply(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "SetVertexShaderConstantF 12 1");
  // A register is four floats: register 12 starts at float 48, so index 50 is the third component,
  // 3.
  EXPECT_EQ(device->VertexConstants()[12 * 4 + 2], 3.0f);
  // A boolean set to its value costs nothing; a change is sent.
  EXPECT_FALSE(cache->SetBool(GetShaderVar(kSV_g_bDebug), false));
  EXPECT_TRUE(Apply(1).empty());
  EXPECT_TRUE(cache->SetBool(GetShaderVar(kSV_g_bDebug), true));
  log = Apply(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "SetPixelShaderConstantB 0 1");
  // Variables no effect uses have no storage and change nothing.
  EXPECT_FALSE(cache->SetFloat(GetShaderVar(kSV_g_fWorldTime), 1.0f));
}

TEST_F(ParameterCacheTest, SettersCopyAtMostTheEntrysRegisters) {
  f32 words[32];
  for (int i = 0; i < 32; ++i) words[i] = f32(i);
  // The camera entry has one register, four words, while 32 are offered. Each word holds its own
  // index, so word 3 must read 3.0.
  EXPECT_TRUE(cache->SetWords(GetShaderVar(kSV_g_vCameraPosition), reinterpret_cast<const u32*>(words), 32));
  EXPECT_EQ(reinterpret_cast<const f32*>(cache->Entry(kSV_g_vCameraPosition).storage)[3], 3.0f);
  // The next entry's storage is untouched.
  EXPECT_EQ(reinterpret_cast<const f32*>(cache->Entry(kSV_g_bDebug).storage), nullptr);
}

TEST_F(ParameterCacheTest, TexturesBindWithElevenSamplerStatesAndAnisotropyUnderTheCap) {
  cache->SetTexture(GetShaderVar(kSV_g_samAlbedo), &albedoTexture);
  const std::vector<std::string> log = Apply(1);
  std::vector<std::string> stage0;
  for (const std::string& line : log)
    if (line.rfind("SetSamplerState 0 ", 0) == 0) stage0.push_back(line);
  // The numbers are stage, state and value. The sampler was made with 16, yet state 10 goes out as
  // 8, the cap. Comparing whole vectors also fixes the order and allows no twelfth call.
  EXPECT_EQ(stage0, (std::vector<std::string>{"SetSamplerState 0 1 1", "SetSamplerState 0 2 2", "SetSamplerState 0 3 3",
                                              "SetSamplerState 0 4 4", "SetSamplerState 0 5 5", "SetSamplerState 0 6 6",
                                              "SetSamplerState 0 7 7", "SetSamplerState 0 8 8", "SetSamplerState 0 9 9",
                                              "SetSamplerState 0 10 8", "SetSamplerState 0 11 1"}));
  EXPECT_EQ(Count(log, "SetTexture 0 64x64"), 1u);
  EXPECT_EQ(device->BoundTexture(0), albedoSurface.get());
  // g_samGloss holds no texture: stage 1 is unbound once, by its binding.
  EXPECT_EQ(Count(log, "SetTexture 1 null"), 1u);
  // The mask has one bit per stage; 0x2 is stage 1, which holds nothing after the null bind.
  EXPECT_EQ(cache->BoundStageMask() & 0x2, 0u);
}

TEST_F(ParameterCacheTest, AfterResetTheFirstApplyUnbindsEveryUnusedStage) {
  Apply(1);
  cache->Reset();
  // After a reset the cache treats all sixteen stages as bound, so that the next apply clears
  // whatever the device may still hold.
  EXPECT_EQ(cache->BoundStageMask(), 0xFFFFu);
  const std::vector<std::string> log = Apply(2);
  // Stage 0 is the technique's; 1 to 15 are unbound.
  EXPECT_EQ(Count(log, "SetTexture 0 null"), 1u);
  // The space after the stage number keeps stage 1 from matching stages 10 to 15.
  for (u32 stage = 1; stage < 16; ++stage)
    EXPECT_EQ(Count(log, "SetTexture " + std::to_string(stage) + " null"), 1u) << stage;
  EXPECT_EQ(cache->BoundStageMask(), 0u);
  // Everything was resent.
  EXPECT_EQ(Count(log, "SetVertexShader #"), 1u);
  EXPECT_EQ(Count(log, "SetVertexShaderConstantF 0 4"), 1u);
  EXPECT_TRUE(Apply(2).empty());
}

TEST_F(ParameterCacheTest, ForgettingATextureUnbindsItsStageAndClearsTheValue) {
  cache->SetTexture(GetShaderVar(kSV_g_samAlbedo), &albedoTexture);
  cache->SetTexture(GetShaderVar(kSV_g_samGloss), &glossTexture);
  Apply(1);
  device->ClearLog();
  // The unbind happens at once, without waiting for the next apply, so the device does not keep a
  // texture that is about to go.
  cache->ForgetTexture(&glossTexture);
  EXPECT_EQ(device->Log(), (std::vector<std::string>{"SetTexture 1 null"}));
  EXPECT_EQ(cache->Entry(kSV_g_samGloss).texture, nullptr);
  EXPECT_EQ(cache->Entry(kSV_g_samAlbedo).texture, &albedoTexture);
  device->ClearLog();
  cache->ReleaseTextures();
  // One unbind for each of the sixteen stages, whether it held a texture or not. The mask then
  // returns to the full value it has after a reset.
  EXPECT_EQ(device->Log().size(), 16u);
  EXPECT_EQ(cache->Entry(kSV_g_samAlbedo).texture, nullptr);
  EXPECT_EQ(cache->BoundStageMask(), 0xFFFFu);
}

}  // namespace
