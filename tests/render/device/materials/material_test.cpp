// Materials and terrain materials: the derived words of a new material and
// of the setters that update them, the specular power rule, mip constants,
// texture slots and stencil groups, and both attribute texts.
#include "render/device/materials/material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/enum_registry.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/attribute.h"
#include "object/reflection/enum_kinds.h"
#include "physics/collision_filter.h"
#include "render/device/materials/terrain_material.h"
#include "render/device/shaders/shader_names.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/support/log_capture.h"

namespace {

// Registers the shader names and then both material types, which the text readers need to resolve
// shader names and attributes. SetUp runs before each test in the same process, so these calls
// must bear repetition. No device or effect library is made: the tests look at the state the
// materials hold themselves.
class MaterialTest : public ::testing::Test {
protected:
  void SetUp() override {
    ShaderNames::AddPredefined();
    RegisterMaterialType();
    RegisterTerrainMaterialType();
  }
};

// Wraps the body in the type's braces and reads it over a default material, so attributes the body
// does not name keep their defaults. The reader takes the address of a pointer to the object,
// hence the extra variable. Read errors are dropped here; a test that cares about them has to keep
// its own stream.
Material ReadMaterial(const std::string& body) {
  Material material;
  void* target = &material;
  const std::string text = "Material{" + body + "}";
  TextInputDataStream in(text.c_str(), text.size());
  ReadMaterialText(&target, in);
  return material;
}

// Works as ReadMaterial does, but can also report whether the stream met an error. The material is
// returned in either case.
TerrainMaterial ReadTerrain(const std::string& body, bool* errors = nullptr) {
  TerrainMaterial material;
  void* target = &material;
  const std::string text = "TerrainMaterial{" + body + "}";
  TextInputDataStream in(text.c_str(), text.size());
  ReadTerrainMaterialText(&target, in);
  if (errors != nullptr) *errors = in.HasErrors();
  return material;
}

// Keeps the sign, the exponent and the top 7 mantissa bits of a float, cutting the rest off
// without rounding. For example 1.0f is 0x3F800000 and gives 0x3F80. This is the 16-bit form in
// which the mip constants are stored.
u16 Upper(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  return u16(bits >> 16);
}

}  // namespace

// Pins the derived words as a new material has them before any setter or Update is called. The
// slot mask 0xC09 has bits 0, 3, 10 and 11 set.
TEST_F(MaterialTest, ANewMaterialHasTheRenderMeshWords) {
  const Material material;
  EXPECT_EQ(material.flags, 0x2480);
  EXPECT_EQ(material.shaderClass, 0);
  EXPECT_EQ(material.passMask, 0x202u);
  EXPECT_EQ(material.passMaskAlpha, 0x202u);
  EXPECT_EQ(material.textureSlotMask, 0xC09u);
  EXPECT_NEAR(material.specularPower, 33.333f, 0.001f);
  EXPECT_EQ(material.specularLevel, 0.75f);
  EXPECT_EQ(material.specularLevelIndex, 6);
}

// The power is 1 / roughness, so 0.25 gives 4, and roughness 0 gives the cap of 100000 instead of
// a division by zero. The level is the index divided by 8: index 6 is 0.75 and index 7 is 0.875.
TEST_F(MaterialTest, RoughnessSetsPowerLevelAndIndex) {
  struct Case {
    f32 roughness, power, level;
    s32 index;
  } cases[] = {{0, 100000, 0.875f, 7}, {1, 1, 0, 0}, {0.03f, 33.333f, 0.75f, 6}, {0.25f, 4, 0.25f, 2}};
  for (const Case& c : cases) {
    Material material;
    material.SetRoughness(c.roughness);
    // The tolerance grows with the power: 10 at 100000 but 0.0001 at 1.
    EXPECT_NEAR(material.specularPower, c.power, c.power * 1e-4f) << c.roughness;
    EXPECT_EQ(material.specularLevel, c.level) << c.roughness;
    EXPECT_EQ(material.specularLevelIndex, c.index) << c.roughness;
    TerrainMaterial terrain;
    terrain.SetRoughness(c.roughness);
    EXPECT_EQ(terrain.specularLevelIndex, c.index) << c.roughness;
  }
}

TEST_F(MaterialTest, TransparencyAndShaderNamesChooseThePasses) {
  const Material half = ReadMaterial("Transparency=0.5;");
  // Both bits of 0x00A must be set at half transparency. At transparency 0 the material belongs to
  // no pass at all, in either mask.
  EXPECT_EQ(half.passMask & 0x00A, 0x00Au);
  const Material none = ReadMaterial("Transparency=0;");
  EXPECT_EQ(none.passMask, 0u);
  EXPECT_EQ(none.passMaskAlpha, 0u);
  const Material stream = ReadMaterial("ShaderName=RenderStream;");
  EXPECT_EQ(stream.shaderClass, 4);
  EXPECT_NE(stream.passMask & 0x020, 0u);
  // 0x2080 covers two of the three bits in a new material's flags, 0x2480, so the stream shader
  // has to clear them.
  EXPECT_EQ(stream.flags & 0x2080, 0);
  const Material distort = ReadMaterial("ShaderName=RenderDistort;");
  EXPECT_EQ(distort.shaderClass, 3);
  EXPECT_NE(distort.passMask & 0x010, 0u);
  // A blended mode: the alpha variant moves bit 0x001 to 0x008.
  Material blended = ReadMaterial("BlendMode=kBLEND_Additive;");
  blended.Update();
  // Masking with 0x009 leaves just the two bits that trade places: the plain mask has 0x001
  // without 0x008, the alpha mask the reverse.
  EXPECT_EQ(blended.passMask & 0x009, 0x001u);
  EXPECT_EQ(blended.passMaskAlpha & 0x009, 0x008u);
}

TEST_F(MaterialTest, AShaderNameNoTechniqueHasIsRefusedWithAWarningForRenderMesh) {
  // The capture has to exist before the read, because the warning is logged while the text is
  // read.
  LogCapture log;
  const Material unknown = ReadMaterial("ShaderName=RenderNothing;Transparency=0.5;");
  ASSERT_NE(unknown.shader, nullptr);
  EXPECT_EQ(unknown.shader->id, u32(kSHADER_RenderMesh));
  EXPECT_EQ(log.lines, std::vector<std::string>{"WARN Render: Material: the shader \"RenderNothing\" is not a "
                                                "known technique, using RenderMesh"});
  log.lines.clear();
  const Material known = ReadMaterial("ShaderName=RenderDistort;");
  // The technique id and the shader class are separate numbers: RenderDistort has id 12 here and
  // class 3 in the pass test.
  EXPECT_EQ(known.shader->id, 12u);
  EXPECT_TRUE(log.lines.empty());
}

// GetMipConstants gives computed floats and SetMipConstants stores their upper halves, so the copy
// is checked against Upper of the expected float. Slots 0, 2 and 3 share the value for a diffuse
// tiling of 2, while slots 9 to 11 hold 0.
TEST_F(MaterialTest, MipConstantsFollowTheTilings) {
  const Material two = ReadMaterial("DiffuseTiling=2;");
  Material copy;
  copy.SetMipConstants(two.GetMipConstants());
  for (u32 slot : {0u, 2u, 3u}) EXPECT_EQ(copy.mipConstants[slot], Upper(2.4328426e-7f)) << slot;
  for (u32 slot : {9u, 10u, 11u}) EXPECT_EQ(copy.mipConstants[slot], 0) << slot;
  const Material zero = ReadMaterial("DiffuseTiling=0;");
  // A tiling of 0 gives the largest finite float, not an infinity.
  EXPECT_EQ(zero.GetMipConstants()[0], 3.4028235e38f);
  // A short list keeps the entries it does not give.
  Array<f32> shortList;
  shortList.PushBack(1.0f);
  Material partial;
  partial.SetMipConstants(shortList);
  EXPECT_EQ(partial.mipConstants[0], Upper(1.0f));
  // 0xFFFF is what the entry held before the call, since the list of one value reaches entry 0
  // alone.
  EXPECT_EQ(partial.mipConstants[1], 0xFFFF);
}

TEST_F(MaterialTest, AliasesShareSlotsAndRampsAreGathered) {
  Material material;
  // The handles are arbitrary distinct numbers that are compared but never resolved, so no
  // resource table is needed.
  material.textures[kMTEX_Normal1] = RsRef<Texture>(0x51);
  material.textures[kMTEX_Ramp1] = RsRef<Texture>(0x61);
  material.textures[kMTEX_Ramp2] = RsRef<Texture>(0x71);
  material.textures[kMTEX_Gloss] = RsRef<Texture>(0x81);
  Array<RsRef<Texture>> in, out;
  material.GatherTexturesInMask(in);
  material.GatherTexturesOutsideMask(out);
  // Four slots are filled and four handles come back, two from each side of the mask, so empty
  // slots are left out. Gloss comes before the normal map although it was assigned later: the
  // order is not that of assignment.
  ASSERT_EQ(in.Count(), 2u);
  EXPECT_EQ(in[0].Handle(), 0x61);
  EXPECT_EQ(in[1].Handle(), 0x71);
  ASSERT_EQ(out.Count(), 2u);
  EXPECT_EQ(out[0].Handle(), 0x81);
  EXPECT_EQ(out[1].Handle(), 0x51);
  // Both names of normal map 1 reach one attribute slot: the last wins.
  u32 found = 0;
  for (Attribute* attribute : *Material::GetAttributes()) {
    const std::string name = attribute->Name.Text();
    if (name == "NormalTexture" || name == "Normal1Texture") {
      // The factor 4 is the size of one texture reference, so both names must give the byte offset
      // of the same array element.
      EXPECT_EQ(attribute->Offset, s32(offsetof(Material, textures) + 4 * kMTEX_Normal1)) << name;
      ++found;
    }
    // The odd spelling is the attribute's registered name. Texts are matched against it, so
    // correcting it here alone would make the count 2.
    if (name == "IncandescenceSeconduV") ++found;
  }
  EXPECT_EQ(found, 3u);
}

// For id 40 the argument true gives 40 + 2 = 42, and false gives 32 less, 10.
TEST_F(MaterialTest, StencilGroupsComeFromTheGroupId) {
  Material material;
  material.materialGroupId = 40;
  EXPECT_EQ(material.GetStencilGroup(false), 10u);
  EXPECT_EQ(material.GetStencilGroup(true), 42u);
  // Without an id the creation serial stands in: two materials differ.
  Material a, b;
  // A default material's group depends on how many materials were made before it, so a test that
  // expects a fixed number must set an id.
  EXPECT_NE(a.GetStencilGroup(false), b.GetStencilGroup(false));
}

// The source is checked first, because a reader that ignored the text would still carry equal
// defaults through the round trip.
TEST_F(MaterialTest, TextReadsBackAsWritten) {
  const Material source = ReadMaterial(
      "ShaderName=RenderLight;DiffuseColor=<0.5,0.25,1>;SpecularIntensity=2;Layer1Blend=kLBM_LinearLightDecal;"
      "BlendMode=kBLEND_Multiply;GlossSecondUV=true;MaterialGroupID=7;");
  EXPECT_EQ(source.shaderClass, 1);
  EXPECT_EQ(source.layer1Blend, kLBM_LinearLightDecal);
  EXPECT_EQ(source.blendMode, kBLEND_Multiply);
  // The boolean attribute is held as the float 1.0 as well as in secondUVBits, which is compared
  // after reading back.
  EXPECT_EQ(source.secondUVFloats[kSUV_Gloss], 1.0f);
  TextOutputDataStream out;
  WriteMaterialText(&source, out);
  const String& text = out.CopyText();
  Material read;
  void* target = &read;
  TextInputDataStream in(text.CStr(), text.Length());
  ReadMaterialText(&target, in);
  EXPECT_FALSE(in.HasErrors());
  // Comparing pointers is enough: one name must resolve to one and the same technique.
  EXPECT_EQ(read.shader, source.shader);
  EXPECT_EQ(read.diffuseColor.y, 0.25f);
  EXPECT_EQ(read.specularIntensity, 2.0f);
  EXPECT_EQ(read.blendMode, source.blendMode);
  EXPECT_EQ(read.materialGroupId, 7);
  EXPECT_EQ(read.secondUVBits, source.secondUVBits);
}

// An unknown enum value makes the stream report an error, whereas an unknown shader name is
// replaced by RenderMesh.
TEST_F(MaterialTest, UnknownBlendNamesFailTheRead) {
  Material material;
  void* target = &material;
  const std::string text = "Material{BlendMode=kBLEND_Nothing;}";
  TextInputDataStream in(text.c_str(), text.size());
  LogCapture quiet;
  ReadMaterialText(&target, in);
  EXPECT_TRUE(in.HasErrors());
}

TEST_F(MaterialTest, DescriptorsAndEnumsAreRegistered) {
  const RsTypeDescriptor* material = MaterialTypeDescriptor();
  EXPECT_STREQ(material->TypeName, "Material");
  EXPECT_STREQ(material->Extensions, "Mtrl");
  EXPECT_STREQ(material->Description, "Material");
  EXPECT_EQ(material->Flags, 0x21u);
  const RsTypeDescriptor* terrain = TerrainMaterialTypeDescriptor();
  EXPECT_STREQ(terrain->TypeName, "TerrainMaterial");
  EXPECT_STREQ(terrain->Extensions, "TMtrl");
  EXPECT_STREQ(terrain->Description, "TerrainMaterial");
  EXPECT_EQ(terrain->Flags, 0x1u);
  s32 value = 0;
  // The numbers are pinned along with the names, so inserting a value earlier in either enum shows
  // up here.
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<BlendModes>(), "kBLEND_Min", value));
  EXPECT_EQ(value, 8);
  EXPECT_TRUE(EnumRegistry::FindValueByName(EnumKeyOf<ShaderVars::MaterialDebugType>(), "kMDT_TexCoords2", value));
  EXPECT_EQ(value, 123);
}

// hasEnvironmentMap is derived from the intensity. It has to follow both ways of changing it,
// reading text and calling the setter, and go back to 0 with the intensity.
TEST_F(MaterialTest, ANewTerrainMaterialAndItsEnvironmentByte) {
  TerrainMaterial terrain;
  EXPECT_NEAR(terrain.specularPower, 33.333f, 0.001f);
  EXPECT_EQ(terrain.specularLevel, 0.75f);
  EXPECT_EQ(terrain.specularLevelIndex, 6);
  EXPECT_EQ(terrain.hasEnvironmentMap, 0);
  terrain = ReadTerrain("EnvironmentMapIntensity=0.5;");
  EXPECT_EQ(terrain.hasEnvironmentMap, 1);
  terrain.SetEnvironmentMapIntensity(0);
  EXPECT_EQ(terrain.hasEnvironmentMap, 0);
}

TEST_F(MaterialTest, TerrainPhysicsMaterialDefaultsToDirtAndReadsNames) {
  // The fixture does not register the physics names, and PhysicsMaterial values are read by name,
  // so this has to come before the reads.
  RegisterPhysicsEnums();
  // The body names some other attribute so that PhysicsMaterial is absent from the text and its
  // default shows.
  EXPECT_EQ(ReadTerrain("AOStrength=0.5;").physicsMaterial, kPMT_Dirt);
  EXPECT_EQ(ReadTerrain("PhysicsMaterial=kPMT_Wood;").physicsMaterial, kPMT_Wood);
  bool errors = false;
  LogCapture quiet;
  ReadTerrain("PhysicsMaterial=kPMT_Marzipan;", &errors);
  EXPECT_TRUE(errors);
}
