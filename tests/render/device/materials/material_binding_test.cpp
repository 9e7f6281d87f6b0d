// Binding materials on the recording device: what a material writes into
// the shader variables, which fallback textures fill its empty slots, the
// fog of the blended modes, and a diffuse texture still loading.
#include <gtest/gtest.h>

#include <memory>

#include "../shaders/effect_fixture.h"
#include "render/device/materials/material.h"
#include "render/device/render_context.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "resource/instances/rs_instance_mgr.h"

namespace {

// A context over a library that declares the variables the tests read,
// with the five default textures and a resource table whose rows hold a
// loaded texture and one still loading.
class MaterialBindingTest : public RenderContextTest {
protected:
  // Starts from EffectTest::SetUp directly, so a SetUp in RenderContextTest does not run; this
  // fixture makes its own context instead. The library must have loaded its file before the
  // context is built over it.
  void SetUp() override {
    EffectTest::SetUp();
    ShaderNames::AddPredefined();
    RegisterMaterialType();
    RegisterTextureType();
    EffectFileWriter writer;
    for (const char* name : {"g_vSpecularConstants", "g_vFogColor", "g_vTransparencyFloats", "g_vMapTilingVertex",
                             "g_vMapScaleFloats", "g_vLayerFloats", "g_vDiffuseColor", "g_vGlowColor"})
      writer.AddParameter(name, kSVT_Float, 1);
    for (const char* name : {"g_bBinaryAlpha", "g_bTextureAlpha"}) writer.AddParameter(name, kSVT_Bool, 1);
    for (const char* name : {"g_samAlbedo", "g_samGloss", "g_samGlow", "g_samNormal1", "g_samNormal2", "g_samDetail",
                             "g_samLayer1", "g_samLayer2"})
      writer.AddParameter(name, kSVT_Texture, 1);
    EffectFileWriter::Technique mesh;
    mesh.name = "RenderMesh";
    writer.AddTechnique(mesh);
    const std::vector<u8> file = writer.Write();
    ASSERT_TRUE(Library().LoadFile(file.data(), file.size()));
    context = std::make_unique<RenderContext>(device, &Library(), 0x10, nullptr);
    // The position in this array decides which fallback a slot gets. The tests compare texture
    // addresses, so these plain members need no pixels.
    Texture* defaults[kDEFTEX_Count] = {&white, &black, &grey, &flat, &noise};
    context->SetDefaultTextures(defaults);
    table = std::make_unique<Rs_InstanceMgr>();
    // This row points at the fixture's own diffuse texture, while the row added next is given no
    // instance. That missing instance is what makes a reference to it count as still loading.
    loaded = RsRef<Texture>::FromRow(table->AddExternalInstance(TextureTypeDescriptor(), &diffuse));
    loading = RsRef<Texture>::FromRow(table->AddRows(1, TextureTypeDescriptor(), 0));
  }
  void TearDown() override {
    // The table goes first, while the texture its external row points at still exists. The context
    // goes before the base takes down the device and library it was built on.
    table.reset();
    context.reset();
    EffectTest::TearDown();
  }
  Texture white, black, grey, flat, noise, diffuse;
  std::unique_ptr<Rs_InstanceMgr> table;
  RsRef<Texture> loaded, loading;
};

// No texture slot is filled and no modifier is passed, so what reaches the variables comes from
// the material's defaults and the context's fallback textures.
TEST_F(MaterialBindingTest, ADefaultMaterialBindsItsSpecularConstantsAndTheFallbackTextures) {
  const Material material;
  ASSERT_TRUE(material.BindParameters(nullptr, *context, 1.0f));
  const f32* constants = Floats(kSV_g_vSpecularConstants);
  // 33.3333 is 1 / 0.03, the reciprocal of the value expected in the fourth component, hence the
  // tolerance instead of an exact comparison.
  EXPECT_NEAR(constants[0], 33.3333f, 0.001f);
  EXPECT_FLOAT_EQ(constants[1], 0.75f);
  EXPECT_FLOAT_EQ(constants[2], 0.5f);
  EXPECT_FLOAT_EQ(constants[3], 0.03f);
  EXPECT_EQ(Sampler(kSV_g_samAlbedo), &white);
  EXPECT_EQ(Sampler(kSV_g_samGloss), &white);
  // Incandescence glows white where nothing is painted.
  EXPECT_EQ(Sampler(kSV_g_samGlow), &white);
  EXPECT_EQ(Sampler(kSV_g_samNormal1), &flat);
  EXPECT_EQ(Sampler(kSV_g_samNormal2), &flat);
  EXPECT_EQ(Sampler(kSV_g_samDetail), &grey);
  EXPECT_EQ(Sampler(kSV_g_samLayer1), &grey);
  EXPECT_EQ(Sampler(kSV_g_samLayer2), &grey);
  // The mesh shader without maps drops their strengths.
  const f32* scales = Floats(kSV_g_vMapScaleFloats);
  EXPECT_EQ(scales[0], 0.0f);
  EXPECT_EQ(scales[1], 0.0f);
  EXPECT_EQ(scales[2], 0.0f);
  // A successful bind leaves the material and its technique on the context; the refused bind in
  // the loading test leaves both null.
  EXPECT_EQ(context->lastMaterial, &material);
  EXPECT_EQ(context->currentTechnique, material.shader);
  // The draw state mirrors the normal maps the uber-shader choice reads.
  EXPECT_EQ(context->drawState.samNormal1, &flat);
}

// The glow slot is as empty as in the default material, which gets white there. Setting a
// translucence intensity is enough to switch the fallback to black.
TEST_F(MaterialBindingTest, TranslucenceGlowsBlackWhereNothingIsPainted) {
  Material material;
  material.SetTranslucenceIntensity(0.5f);
  ASSERT_TRUE(material.BindParameters(nullptr, *context, 1.0f));
  EXPECT_EQ(Sampler(kSV_g_samGlow), &black);
}

TEST_F(MaterialBindingTest, FogTakesTheNeutralColourOfAddingAndScalingBlends) {
  static const f32 kFog[3] = {0.2f, 0.3f, 0.4f};
  // The fog colour belongs to the context's lighting, and each bind derives the shader's fog from
  // it and the blend mode.
  for (u32 i = 0; i < 3; ++i) context->lighting.fogColor[i] = kFog[i];
  struct Case {
    BlendModes mode;
    f32 expected[3];
  };
  // An adding or subtracting blend with fog 0 leaves the target as it was, and so does a
  // multiplying blend with fog 1. The scene's own fog colour would tint the target a second time
  // in these modes.
  const Case cases[] = {
      {kBLEND_Default, {0.2f, 0.3f, 0.4f}}, {kBLEND_Alpha, {0.2f, 0.3f, 0.4f}},
      {kBLEND_Additive, {0, 0, 0}},         {kBLEND_Subtractive, {0, 0, 0}},
      {kBLEND_Multiply, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    Material material;
    material.SetBlendMode(c.mode);
    // The cases share one context, so each bind has to overwrite the fog the previous case left in
    // the variable.
    ASSERT_TRUE(material.BindParameters(nullptr, *context, 1.0f));
    const f32* fog = Floats(kSV_g_vFogColor);
    for (u32 i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(fog[i], c.expected[i]) << "blend mode " << c.mode << " component " << i;
  }
}

// Diffuse and transparency are multiplied by the modifier, incandescence is added to it. Green
// becomes 0.5 * 2 = 1, glow 0.25 + 0.5 = 0.75 and transparency 0.8 * 0.5 = 0.4. Red stays at 0.5,
// so a modifier that is not set must be neutral.
TEST_F(MaterialBindingTest, ModifiersScaleAndAddToTheMaterialsValues) {
  Material material;
  material.diffuseColor = {0.5f, 0.5f, 0.5f};
  material.incandescence = 0.25f;
  material.SetTransparency(0.8f);
  MaterialModifiers modifier;
  modifier.diffuse[1] = 2.0f;
  modifier.incandescence = 0.5f;
  modifier.transparency = 0.5f;
  ASSERT_TRUE(material.BindParameters(&modifier, *context, 1.0f));
  const f32* diffuseColor = Floats(kSV_g_vDiffuseColor);
  EXPECT_FLOAT_EQ(diffuseColor[0], 0.5f);
  EXPECT_FLOAT_EQ(diffuseColor[1], 1.0f);
  EXPECT_FLOAT_EQ(Floats(kSV_g_vGlowColor)[3], 0.75f);
  EXPECT_FLOAT_EQ(Floats(kSV_g_vTransparencyFloats)[0], 0.4f);
}

// The refusal has to come before the first write: a bind that stopped halfway would leave the
// variables a mixture of two materials. The sampler, the constants and the context's record are
// therefore checked for their untouched values.
TEST_F(MaterialBindingTest, ADiffuseTextureStillLoadingBindsNothing) {
  Material material;
  material.textures[kMTEX_Diffuse] = loading;
  EXPECT_FALSE(material.BindParameters(nullptr, *context, 1.0f));
  EXPECT_FALSE(material.BindDepthParameters(*context, true));
  EXPECT_EQ(Sampler(kSV_g_samAlbedo), nullptr);
  EXPECT_EQ(Floats(kSV_g_vSpecularConstants)[0], 0.0f);
  EXPECT_EQ(context->lastMaterial, nullptr);
  EXPECT_EQ(context->currentTechnique, nullptr);

  // The same material and context bind normally once the slot names a loaded row, so a caller can
  // simply try again on a later draw.
  material.textures[kMTEX_Diffuse] = loaded;
  ASSERT_TRUE(material.BindParameters(nullptr, *context, 1.0f));
  EXPECT_EQ(Sampler(kSV_g_samAlbedo), &diffuse);
}

// The second argument says whether the depth pass tests alpha. Without the test the texture, its
// tiling and the alpha flag stay unwritten, although the material has a texture and a tiling of 4.
TEST_F(MaterialBindingTest, DepthBindingTakesTheAlbedoOnlyWhenAlphaTesting) {
  Material material;
  material.textures[kMTEX_Diffuse] = loaded;
  material.SetFloat<&Material::diffuseTiling, false>(4.0f);
  ASSERT_TRUE(material.BindDepthParameters(*context, false));
  EXPECT_EQ(Sampler(kSV_g_samAlbedo), nullptr);
  EXPECT_EQ(Floats(kSV_g_vMapTilingVertex)[0], 0.0f);
  EXPECT_FALSE(Bool(kSV_g_bBinaryAlpha));

  ASSERT_TRUE(material.BindDepthParameters(*context, true));
  EXPECT_EQ(Sampler(kSV_g_samAlbedo), &diffuse);
  EXPECT_FLOAT_EQ(Floats(kSV_g_vMapTilingVertex)[0], 4.0f);
  EXPECT_TRUE(Bool(kSV_g_bBinaryAlpha));
  EXPECT_FALSE(Bool(kSV_g_bTextureAlpha));
  // An opaque material's depth pass keeps its texture alpha off.
  const f32* transparency = Floats(kSV_g_vTransparencyFloats);
  EXPECT_FLOAT_EQ(transparency[0], 1.0f);
  EXPECT_FLOAT_EQ(transparency[1], 0.0f);
  EXPECT_FLOAT_EQ(transparency[2], 0.5f);
  // Unlike BindParameters, the depth binding does not enter the material as the context's last
  // one.
  EXPECT_EQ(context->lastMaterial, nullptr);
}

}  // namespace
