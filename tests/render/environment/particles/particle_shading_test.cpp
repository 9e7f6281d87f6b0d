// What a particle system hands the shader variables before its draw, read
// back from a render context on the recording null device.
#include <gtest/gtest.h>

#include <memory>

#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/device/shaders/effect_fixture.h"

namespace {

// Surroundings for one draw: an effect library that declares the variables, a context with
// lighting and default textures, and a table with loaded and absent textures. Sources that could
// be confused get different values or sizes, so a result shows which one was used.
class ParticleShadingTest : public RenderContextTest {
protected:
  void SetUp() override {
    // The base is called by name because this fixture builds its own context further down, once
    // its effect file is loaded.
    EffectTest::SetUp();
    ShaderNames::AddPredefined();
    RegisterTextureType();
    RegisterParticleSystemType();
    // Declares the shader variables that the tests read back, grouped by value type. A test that
    // checks another variable needs its name added to the matching group.
    EffectFileWriter writer;
    for (const char* name :
         {"g_vPivotCenter", "g_ParticleAnimFrames", "g_fParticleTimeScale", "g_fAnimAlphaRampWidth",
          "g_fParticleSoftness", "g_vUVDisplacementParams", "g_vUVDisplacementMag", "g_vUserVec",
          "g_vProportionalVelocity", "g_fParticle3DRotation", "g_fParticleFogAmt", "g_vTopDownMixLightColor",
          "g_vParticleSunLightDiffuseColor", "g_vParticleSkyLightDiffuseColor", "g_fParticleCamScaledOceanHeight",
          "g_fCameraOffset", "g_vEnvironmentMapColor", "g_vDiffuseColor", "g_vSpecularColor", "g_vBufferStrengths",
          "g_vFogColor"})
      writer.AddParameter(name, kSVT_Float, 1);
    for (const char* name : {"g_eRibbonOrientation", "g_eLightingNormal", "g_eUVDisplacementType",
                             "g_eBillboardOrientation", "g_eLightingModel", "g_eAnimationType"})
      writer.AddParameter(name, kSVT_Int, 1);
    for (const char* name : {"g_bEdgeAlpha", "g_bSoftParticle"}) writer.AddParameter(name, kSVT_Bool, 1);
    for (const char* name :
         {"g_samParticleAlbedo", "g_samRibbonAlbedo", "g_samNormal1", "g_samEnvironmentCubemap"})
      writer.AddParameter(name, kSVT_Texture, 1);
    EffectFileWriter::Technique technique;
    // The last test gives its system this same name and expects it as the context's current
    // technique.
    technique.name = "RenderParticleAdvanced";
    writer.AddTechnique(technique);
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    // Made after the file is loaded, since the context works with that library.
    context = std::make_unique<RenderContext>(device, &Library(), 0x10, nullptr);
    // The fallback's shape differs from the albedo's on purpose: 256 / 128 gives 2 frames and 512
    // / 64 gives 8, so the frame count tells which texture was measured.
    white.width = 256;
    white.height = 128;
    Texture* defaults[kDEFTEX_Count] = {&white, &black, &grey, &flat, &noise};
    context->SetDefaultTextures(defaults);
    context->defaultEnvironmentMap = &sceneCube;
    MaterialLighting& light = context->lighting;
    for (u32 i = 0; i < 3; ++i) {
      // Gives (0.25, 0.5, 0.75), so black fog and swapped channels are both visible.
      light.fogColor[i] = 0.25f * f32(i + 1);
      // This tint belongs to a system's own cube map and the 3 below to the scene's default map.
      light.environmentTint[i] = 2.0f;
      light.defaultEnvironmentTint[i] = 3.0f;
      light.sunDiffuse[i] = 1.0f;
      light.skyColor[i] = 0.5f;
      light.topDownColor[i] = 4.0f;
    }
    // With the colours above, the sun comes to 1 * 2 = 2 and the sky to 0.5 * 4 = 2.
    light.lightScales[0] = 2.0f;  // the sun's intensity
    light.lightScales[8] = 4.0f;  // the sky's
    albedo.width = 512;
    albedo.height = 64;
    table = std::make_unique<Rs_InstanceMgr>();
    // The loaded rows point at textures held by the fixture; the absent row is a valid reference
    // with no texture behind it.
    loadedAlbedo = RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), &albedo));
    loadedCube = RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), &cube));
    absent = RsRef<Texture>::FromRow(table->AddRows(1, TextureTypeDescriptor(), 0));
  }
  void TearDown() override {
    // The context was built on the device and library of the base fixture, so it is released
    // before the base tears those down.
    table.reset();
    context.reset();
    EffectTest::TearDown();
  }
  // Used by address: the tests compare the pointer bound to a sampler with these members, so their
  // contents hardly matter beyond width and height.
  Texture white, black, grey, flat, noise, sceneCube, albedo, cube;
  std::unique_ptr<Rs_InstanceMgr> table;
  RsRef<Texture> loadedAlbedo, loadedCube, absent;
};

TEST_F(ParticleShadingTest, TexturesFallBackWhenNotResidentAndTheFramesComeFromTheBoundAlbedo) {
  using namespace ShaderVars;
  const struct {
    const char* what;
    bool albedoResident;
    bool sparkleResident;
    f32 frames;
  } cases[] = {{"resident 512 x 64 albedo", true, true, 8.0f}, {"the 256 x 128 fallback", false, false, 2.0f}};
  for (const auto& c : cases) {
    ParticleSystemData data;
    // An absent albedo is still a non-null reference, so this takes the path of a texture that is
    // not resident. The sparkle below covers the other path with an empty reference.
    data.Albedo = c.albedoResident ? loadedAlbedo : absent;
    data.Normal = absent;
    data.Sparkle = c.sparkleResident ? loadedCube : RsRef<Texture>();
    data.TechniqueProperties.AnimationType = ANIMATION_Looping;
    data.TechniqueProperties.AnimTimeScale = 3.0f;
    data.TechniqueProperties.AnimAlphaRampWidth = 0.25f;
    EXPECT_TRUE(data.ApplyShaderParams(*context, 1.0f, vec3(0, 0, 0))) << c.what;
    // The same texture goes to the particle and the ribbon sampler, whether it is the system's own
    // or the white default.
    const Texture* colour = c.albedoResident ? &albedo : &white;
    EXPECT_EQ(Sampler(kSV_g_samParticleAlbedo), colour) << c.what;
    EXPECT_EQ(Sampler(kSV_g_samRibbonAlbedo), colour) << c.what;
    EXPECT_EQ(Sampler(kSV_g_samNormal1), &flat) << c.what;
    EXPECT_EQ(Sampler(kSV_g_samEnvironmentCubemap), c.sparkleResident ? &cube : &sceneCube) << c.what;
    // The tint follows the cube map that was bound: 2 with the system's own, 3 with the scene's.
    const f32 tint = c.sparkleResident ? 2.0f : 3.0f;
    ExpectFloats(kSV_g_vEnvironmentMapColor, {tint, tint, tint}, c.what);
    // Frames are width over height of the bound texture, passed with their reciprocal: 8 and
    // 0.125, or 2 and 0.5.
    ExpectFloats(kSV_g_ParticleAnimFrames, {c.frames, 1.0f / c.frames}, c.what);
    ExpectFloats(kSV_g_fParticleTimeScale, {3.0f}, c.what);
    // The ramp width reaches the shader as its reciprocal, 1 / 0.25 = 4.
    ExpectFloats(kSV_g_fAnimAlphaRampWidth, {4.0f}, c.what);
  }
}

TEST_F(ParticleShadingTest, AnAlbedoOfHeightZeroCountsAsOneFrame) {
  // Width over height would divide by zero here, so the count and its reciprocal are both expected
  // to be 1.
  albedo.height = 0;
  ParticleSystemData data;
  data.Albedo = loadedAlbedo;
  data.TechniqueProperties.AnimationType = ShaderVars::ANIMATION_AlphaRamp;
  data.ApplyShaderParams(*context, 0.0f, vec3(0, 0, 0));
  ExpectFloats(kSV_g_ParticleAnimFrames, {1.0f, 1.0f}, "height 0");
}

TEST_F(ParticleShadingTest, BlendFogSoftnessPivotAndOceanHeightFollowTheTechnique) {
  using namespace ShaderVars;
  // Blend modes 4 and 6 get black fog while 3 and 1 get the scene's. Softness needs the flag on a
  // system that is not opaque, and a bottom pivot moves y from -0.5 to 0.
  const struct {
    const char* what;
    s32 blend;
    bool opaque, soft, bottomPivot;
    f32 userW, viewerY;
    f32 fog[3];
    bool softSet;
    // Both scaled cases fit (viewerY - 10) * userW: (30 - 10) * 0.5 = 10 and (12 - 10) * 0.00001 =
    // 0.00002. For 0 and 0.000009, below that smallest factor, the result is the fixed 2000000.
    f32 pivotY, ocean;
  } cases[] = {
      {"additive", 4, false, true, false, 0.0f, 30.0f, {0, 0, 0}, true, -0.5f, 2000000.0f},
      {"subtractive", 6, false, false, true, 0.5f, 30.0f, {0, 0, 0}, false, 0.0f, 10.0f},
      {"alpha", 3, false, true, true, 0.00001f, 12.0f, {0.25f, 0.5f, 0.75f}, true, 0.0f, 0.00002f},
      {"opaque and soft", 1, true, true, false, 0.000009f, 12.0f, {0.25f, 0.5f, 0.75f}, false, -0.5f, 2000000.0f},
  };
  for (const auto& c : cases) {
    ParticleSystemData data;
    ParticleTechniqueProperties& t = data.TechniqueProperties;
    t.BlendMode = BlendModes(c.blend);
    t.Opaque = c.opaque;
    t.SoftParticle = c.soft;
    t.BottomPivot = c.bottomPivot;
    t.UserVec = vec4(1, 2, 3, c.userW);
    data.SoftParticleScale = 0.125f;
    // A marker that no case would set, so a softness left alone can be told from one written as
    // 0.125.
    context->SetShaderFloat(GetShaderVar(kSV_g_fParticleSoftness), 9.0f);
    EXPECT_TRUE(data.ApplyShaderParams(*context, 0.0f, vec3(5, c.viewerY, 7))) << c.what;
    ExpectFloats(kSV_g_vFogColor, {c.fog[0], c.fog[1], c.fog[2]}, c.what);
    EXPECT_EQ(Bool(kSV_g_bSoftParticle), c.softSet) << c.what;
    // Without softness the previous draw's value stays.
    ExpectFloats(kSV_g_fParticleSoftness, {c.softSet ? 0.125f : 9.0f}, c.what);
    ExpectFloats(kSV_g_vPivotCenter, {-0.5f, c.pivotY}, c.what);
    ExpectFloats(kSV_g_fParticleCamScaledOceanHeight, {c.ocean}, c.what);
    ExpectFloats(kSV_g_vUserVec, {1, 2, 3, c.userW}, c.what);
  }
}

TEST_F(ParticleShadingTest, LightingIsSetOnlyForALightingModel) {
  using namespace ShaderVars;
  // Standard passes sun and sky on at full strength and a black top-down light, even though the
  // mix factors are set. The mix gives 2 * 0.5 = 1 for sun and sky and 4 * 0.25 = 1 for the
  // top-down light.
  const struct {
    const char* what;
    ParticleLightingModel model;
    f32 sun, sky, topDown;
  } cases[] = {
      {"standard", LIGHTINGMODEL_Standard, 2.0f, 2.0f, 0.0f},
      // Sun and sky scaled by x = 0.5, the top-down light by y = 0.25.
      {"top-down mix", LIGHTINGMODEL_TopDownMix, 1.0f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    ParticleSystemData data;
    data.TechniqueProperties.LightingModel = c.model;
    data.TechniqueProperties.TopDownMixLighting = vec2(0.5f, 0.25f);
    data.ApplyShaderParams(*context, 0.0f, vec3(0, 0, 0));
    ExpectFloats(kSV_g_vParticleSunLightDiffuseColor, {c.sun, c.sun, c.sun}, c.what);
    ExpectFloats(kSV_g_vParticleSkyLightDiffuseColor, {c.sky, c.sky, c.sky}, c.what);
    ExpectFloats(kSV_g_vTopDownMixLightColor, {c.topDown, c.topDown, c.topDown}, c.what);
  }
  // With no model the three keep what the last draw set.
  const f32 marker[3] = {7, 7, 7};
  // Overwrites what the loop left behind, so the 7 can survive only if the next call does not
  // write the variable.
  context->SetShaderVec3(GetShaderVar(kSV_g_vParticleSunLightDiffuseColor), marker);
  ParticleSystemData unlit;
  unlit.ApplyShaderParams(*context, 0.0f, vec3(0, 0, 0));
  ExpectFloats(kSV_g_vParticleSunLightDiffuseColor, {7, 7, 7}, "no model");
}

TEST_F(ParticleShadingTest, OrientationDisplacementColoursAndTechniqueComeFromTheSystem) {
  using namespace ShaderVars;
  ParticleSystemData data;
  data.SetShaderName("RenderParticleAdvanced");
  // A reference into `data`, so the change of orientation near the end of the test reaches the
  // second call.
  ParticleTechniqueProperties& t = data.TechniqueProperties;
  t.EdgeAlpha = true;
  t.BillboardOrientation = BILLBOARDORIENTATION_ProportionalVelocity;
  t.RibbonOrientation = RIBBONORIENTATION_View;
  t.LightingNormal = LIGHTINGNORMAL_Velocity;
  t.UVDisplacementType = UVDISPLACEMENT_ParticleSpaceNormalMap;
  t.UVDisplacementTileRate = vec2(2, 3);
  t.UVDisplacementScrollRate = vec2(0.5f, 0.25f);
  t.UVDisplacementMag = vec2(4, 5);
  t.DiffuseColor = vec3(0.1f, 0.2f, 0.3f);
  t.SpecularColor = vec3(0.4f, 0.5f, 0.6f);
  t.SceneImageStrength = 0.5f;
  t.LightBloomStrength = 0.25f;
  t.InkBloomStrength = 0.125f;
  data.ProportionalVelocity = vec2(1.5f, 2.5f);
  data.ThreeDRotation = 33.0f;
  data.FogAmount = 0.75f;
  data.CameraOffset = 1.25f;
  // Marks the rotation, which the first call must not write because the billboard orientation is
  // not the free one.
  context->SetShaderFloat(GetShaderVar(kSV_g_fParticle3DRotation), 9.0f);
  // No albedo and no fallback: nothing to draw with.
  context->defaultTextures[kDEFTEX_White] = nullptr;
  // The false result does not mean an early exit: the checks below expect the remaining variables
  // and the technique to be set all the same.
  EXPECT_FALSE(data.ApplyShaderParams(*context, 2.0f, vec3(0, 0, 0)));
  EXPECT_TRUE(Bool(kSV_g_bEdgeAlpha));
  ExpectFloats(kSV_g_vProportionalVelocity, {1.5f, 2.5f}, "proportional velocity");
  ExpectFloats(kSV_g_fParticle3DRotation, {9.0f}, "rotation left alone");
  ExpectFloats(kSV_g_eRibbonOrientation, {1.0f}, "ribbon orientation");
  ExpectFloats(kSV_g_eLightingNormal, {3.0f}, "lighting normal");
  ExpectFloats(kSV_g_eBillboardOrientation, {3.0f}, "billboard orientation");
  ExpectFloats(kSV_g_eUVDisplacementType, {2.0f}, "displacement type");
  ExpectFloats(kSV_g_vUVDisplacementMag, {4, 5}, "displacement strength");
  // The scroll part is rate * time * tile rate for each axis, with time 2: 0.5 * 2 * 2 = 2 and
  // 0.25 * 2 * 3 = 1.5. The tile rate itself fills the first two floats.
  ExpectFloats(kSV_g_vUVDisplacementParams, {2, 3, 0.5f * 2.0f * 2.0f, 0.25f * 2.0f * 3.0f}, "displacement");
  ExpectFloats(kSV_g_vDiffuseColor, {0.1f, 0.2f, 0.3f}, "diffuse");
  ExpectFloats(kSV_g_vSpecularColor, {0.4f, 0.5f, 0.6f}, "specular");
  // The order in the vector is scene image, light bloom, ink bloom.
  ExpectFloats(kSV_g_vBufferStrengths, {0.5f, 0.25f, 0.125f}, "buffers");
  ExpectFloats(kSV_g_fParticleFogAmt, {0.75f}, "fog amount");
  ExpectFloats(kSV_g_fCameraOffset, {1.25f}, "camera offset");
  EXPECT_EQ(context->currentTechnique, data.GetShaderName());

  // With free rotation the system's 33 replaces the marker, which shows that the orientation alone
  // decides whether the angle is sent.
  t.BillboardOrientation = BILLBOARDORIENTATION_FreeRotate;
  data.ApplyShaderParams(*context, 0.0f, vec3(0, 0, 0));
  ExpectFloats(kSV_g_fParticle3DRotation, {33.0f}, "free rotation");
}

}  // namespace
