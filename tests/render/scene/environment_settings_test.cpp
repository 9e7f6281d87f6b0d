// The post, fog and quality records as overrides see them: their attribute
// tables, the reciprocal depth control, which modifiers bind to them, and
// the alphas newer and older overrides apply with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "object/curves/attribute_modifier.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/resource_handle_name.h"
#include "render/device/texture_ref.h"
#include "render/environment/weather.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/scene_graph.h"

namespace {

// One expected attribute: its name, its value type and, for the numeric
// ones, its value on a fresh record (up to four components).
struct ExpectedField {
  const char* name;
  const TypeIdentity* type;
  // A range is given as its minimum and maximum. Components beyond the type's own count are not
  // compared, and texture entries leave the array empty.
  f32 value[4];
};

// Checks the attribute table of record type R against the expected fields. Each field is looked up
// by name, its type identity compared, and its value read from a fresh R through the attribute
// itself, so accessors are exercised as well as plain members.
template <class R>
void ExpectTable(const char* record, const std::vector<ExpectedField>& fields) {
  const Array<Attribute*>& table = *R::GetAttributes();
  // Lookups by name alone would not notice an attribute missing from the expected list; the equal
  // count does.
  EXPECT_EQ(table.Count(), fields.size()) << record;
  const R fresh;
  for (const ExpectedField& field : fields) {
    const Attribute* attribute = FindAttribute(Name::Intern(field.name), table);
    // A failed assertion leaves only this function: the record's remaining fields are skipped, but
    // the calling test goes on to the next record.
    ASSERT_NE(attribute, nullptr) << record << "." << field.name;
    EXPECT_EQ(attribute->GetTypeInfo(), field.type) << record << "." << field.name;
    Any held;
    attribute->ToAny(held, &fresh);
    const f32* components = nullptr;
    u32 count = 0;
    // The probe that returns a pointer decides which floats are compared and how many. Vectors and
    // ranges are read from their first member on, which relies on their floats lying next to each
    // other.
    if (const f32* f = held.GetExact<f32>()) components = f, count = 1;
    if (const vec2* v = held.GetExact<vec2>()) components = &v->x, count = 2;
    if (const vec3* v = held.GetExact<vec3>()) components = &v->x, count = 3;
    if (const vec4* v = held.GetExact<vec4>()) components = &v->x, count = 4;
    if (const Range<f32>* r = held.GetExact<Range<f32>>()) components = &r->min, count = 2;
    // A texture reference has no numbers to compare; a fresh record must simply hold none, and the
    // loop moves on before the check for components.
    if (const RsRef<Texture>* t = held.GetExact<RsRef<Texture>>()) {
      EXPECT_FALSE(t->IsValid()) << record << "." << field.name << " holds no texture";
      continue;
    }
    // Reached with null when the attribute's type has no probe above, so a field of a new type
    // fails here until one is added.
    ASSERT_NE(components, nullptr) << record << "." << field.name;
    // The component index ends the message: "PostSettings.BloomRangeDelta1" is the second
    // component.
    for (u32 i = 0; i < count; ++i) EXPECT_FLOAT_EQ(components[i], field.value[i]) << record << "." << field.name << i;
  }
}

TEST(EnvironmentRecords, EachRecordsTableHasItsFieldsWithTheirTypesAndFreshValues) {
  // Types are compared by the address of their identity, so each expected type is fetched once and
  // shared by the three tables.
  const TypeIdentity* f = TypeIdentityOf<f32>();
  const TypeIdentity* v2 = TypeIdentityOf<vec2>();
  const TypeIdentity* v3 = TypeIdentityOf<vec3>();
  const TypeIdentity* v4 = TypeIdentityOf<vec4>();
  const TypeIdentity* tex = TypeIdentityOf<RsRef<Texture>>();
  const TypeIdentity* range = TypeIdentityOf<Range<f32>>();
  // The order of the entries does not matter, but a field added to the record has to be added here
  // too, or the count differs.
  ExpectTable<PostSettings>("PostSettings", {
                                                {"Exposure", f, {1}},
                                                {"WhitePoint", f, {1}},
                                                {"BloomRangeDelta", v2, {0.95f, 10}},
                                                {"BloomStrengthDelta", f, {0.75f}},
                                                {"BloomColorMask", v4, {1, 1, 1, 1}},
                                                {"Saturation", f, {0}},
                                                {"Brightness", f, {0}},
                                                {"Contrast", f, {1}},
                                                {"PostColorBalance", v3, {0, 0, 0}},
                                                {"PostDepthControl", f, {1}},
                                                {"SkyStrengthMultiplier", f, {1}},
                                                {"SunStrengthMultiplier", f, {1}},
                                                {"SHStrengthMultiplier", f, {1}},
                                                {"PostColor", v3, {1, 1, 1}},
                                                {"PostIntensity", f, {1}},
                                                {"LensReflectionStrength", f, {0.055f}},
                                                {"DOFBlurMultiplier", f, {1}},
                                                {"DOFPlaneOffsets", v2, {0, 0}},
                                                {"PostVignetteTexture", tex, {}},
                                                {"PostNoiseTexture", tex, {}},
                                                {"PostNoiseTiling", v2, {7.623f, 4.123f}},
                                                {"PostNoiseIntensity", f, {0}},
                                                {"CelOutlineColor", v3, {0, 0, 0}},
                                                {"CelOutlineMaterialStrength", f, {0}},
                                                {"CelOutlineNormalStrength", f, {0}},
                                                {"CelOutlineCosineRange", v2, {0.2f, 0.6f}},
                                                {"CelOutlineDepthRange", v2, {1000, 2000}},
                                            });
  ExpectTable<FogSettings>("FogSettings", {
                                              {"FogColor", v3, {1, 1, 1}},
                                              {"FogDensity", f, {0}},
                                              {"FogHeightMinDensity", f, {0}},
                                              {"FogBrightness", f, {1}},
                                              {"FogRange", range, {500, 1000}},
                                              {"FogHeightFade", range, {500, 600}},
                                          });
  // FarZPlane's fresh 1e9 is also the value that the override tests below expect when nothing has
  // changed it.
  ExpectTable<PerfSettings>("PerfSettings", {
                                                {"DetailCullingScale", f, {1}},
                                                {"ShaderLODScale", f, {1}},
                                                {"ShadowRangeScale", f, {1}},
                                                {"AmbMeshDensityScale", f, {1}},
                                                {"FarZPlane", f, {1e9f}},
                                            });
}

// The record stores 1 / control. Zero is the edge case in both directions: a stored 0 reads as
// 1e9, and a control set to 0 is stored as 1e9, so neither side becomes infinite.
TEST(EnvironmentRecords, TheDepthControlReadsTheReciprocalOfWhatIsStored) {
  PostSettings fresh;
  EXPECT_EQ(fresh.GetPostDepthControl(), 1.0f);
  PostSettings cleared;
  cleared.ClearForBlend();
  EXPECT_EQ(cleared.postDepthControlInverse, 0.0f);
  EXPECT_EQ(cleared.GetPostDepthControl(), 1e9f) << "a stored 0 reads as no depth control";
  // Through the attribute table, as a modifier or a text would reach it.
  const auto* attribute = static_cast<const TypedAttribute<f32>*>(
      FindAttribute(Name::Intern("PostDepthControl"), *PostSettings::GetAttributes()));
  // The cast above is unchecked and relies on the field being an f32, which the table test
  // verifies. A failed lookup stays null through the cast and is caught here.
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(attribute->GetValue(&fresh), 1.0f);
  attribute->SetValue(&fresh, 0.0f);
  EXPECT_EQ(fresh.postDepthControlInverse, 1e9f);
  // Setting 0 does not read back as 0 but as 1 / 1e9; the tolerance leaves room for float
  // rounding.
  EXPECT_NEAR(attribute->GetValue(&fresh), 1e-9f, 1e-15f);
}

// Clears a record and walks its whole attribute table, so a numeric field added later is checked
// without being listed here.
TEST(EnvironmentRecords, TheBlendStartZeroesEveryNumberButTheBloomDeltas) {
  PostSettings post;
  // The handle is only a recognisable value that differs from an empty reference; the test reads
  // back the number and never uses a texture.
  post.PostVignetteTexture = RsRef<Texture>(0x61);
  post.ClearForBlend();
  EXPECT_EQ(post.BloomRangeDelta, vec2(0.95f, 10.0f));
  EXPECT_EQ(post.BloomStrengthDelta, 0.75f);
  EXPECT_EQ(post.PostVignetteTexture.Handle(), 0x61) << "the textures are left alone";
  // The bloom deltas keep their fresh values. The depth control is skipped because its attribute
  // reads the reciprocal, which is 1e9 and not 0 after the clear.
  const Name kept[] = {Name::Intern("BloomRangeDelta"), Name::Intern("BloomStrengthDelta"),
                       Name::Intern("PostDepthControl")};  // the stored 0 of the last is checked above
  for (const Attribute* attribute : *PostSettings::GetAttributes()) {
    if (attribute->Name == kept[0] || attribute->Name == kept[1] || attribute->Name == kept[2]) continue;
    Any held;
    attribute->ToAny(held, &post);
    const char* name = attribute->Name.Text();
    // Types without a branch, such as the texture references, fall through unchecked.
    if (const f32* v = held.GetExact<f32>()) {
      EXPECT_EQ(*v, 0.0f) << name;
    } else if (const vec2* v2 = held.GetExact<vec2>()) {
      EXPECT_EQ(*v2, vec2(0, 0)) << name;
    } else if (const vec3* v3 = held.GetExact<vec3>()) {
      EXPECT_EQ(*v3, vec3(0, 0, 0)) << name;
    } else if (const vec4* v4 = held.GetExact<vec4>()) {
      EXPECT_EQ(*v4, vec4(0, 0, 0, 0)) << name;
    }
  }
}

// Makes a modifier of type M that carries only a target name. Nothing is looked up until Bind is
// given a table, so a name or type that does not fit is still a valid modifier here.
template <class M>
std::unique_ptr<AttributeModifier> Named(const char* attribute) {
  auto modifier = std::make_unique<M>();
  modifier->AttributeName = Name::Intern(attribute);
  return modifier;
}

// Binding needs both a field of that name in the given table and an identical value type; nothing
// is converted, not even between types with the same number of floats.
TEST(EnvironmentRecords, AModifierBindsOnlyToAFieldOfExactlyItsType) {
  struct Case {
    const char* what;
    std::unique_ptr<AttributeModifier> modifier;
    const Array<Attribute*>* table;
    bool binds;
  };
  // The depth control binds as a float although it is reached through accessors. A vec2 is refused
  // on FogRange although both hold two floats, and FogDensity is refused because it belongs to the
  // fog record and not to the post table passed in.
  Case cases[] = {
      {"float on a float", Named<FloatAttributeModifier>("Exposure"), PostSettings::GetAttributes(), true},
      {"float on the depth accessor", Named<FloatAttributeModifier>("PostDepthControl"), PostSettings::GetAttributes(),
       true},
      {"vec2 on a vec2", Named<Vec2AttributeModifier>("BloomRangeDelta"), PostSettings::GetAttributes(), true},
      {"vec3 on a vec3", Named<Vec3AttributeModifier>("FogColor"), FogSettings::GetAttributes(), true},
      {"vec4 on a vec4", Named<Vec4AttributeModifier>("BloomColorMask"), PostSettings::GetAttributes(), true},
      {"texture on a texture", Named<TextureAttributeModifier>("PostNoiseTexture"), PostSettings::GetAttributes(),
       true},
      {"float on a vec3", Named<FloatAttributeModifier>("PostColor"), PostSettings::GetAttributes(), false},
      {"vec3 on a float", Named<Vec3AttributeModifier>("Exposure"), PostSettings::GetAttributes(), false},
      {"vec2 on a range", Named<Vec2AttributeModifier>("FogRange"), FogSettings::GetAttributes(), false},
      {"float on a range", Named<FloatAttributeModifier>("FogHeightFade"), FogSettings::GetAttributes(), false},
      {"texture on a float", Named<TextureAttributeModifier>("FarZPlane"), PerfSettings::GetAttributes(), false},
      {"a field of another record", Named<FloatAttributeModifier>("FogDensity"), PostSettings::GetAttributes(),
       false},
      {"no such field", Named<FloatAttributeModifier>("Gamma"), PerfSettings::GetAttributes(), false},
  };
  for (const Case& c : cases) {
    // Null means refused. Otherwise the result is an object separate from `c.modifier`, and the
    // test owns it.
    std::unique_ptr<AttributeModifier> bound(c.modifier->Bind(*c.table));
    EXPECT_EQ(bound != nullptr, c.binds) << c.what;
  }
}

// Gives each test a scene graph of its own and keeps alive the modifiers and lists whose raw
// pointers are handed to it.
class EnvironmentOverrideBlend : public ::testing::Test {
protected:
  void SetUp() override {
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
  }
  // The scene goes here, before the fixture's vectors are destroyed, so the lists and modifiers
  // outlive it.
  void TearDown() override { DestroySceneGraph(); }
  // A list of one modifier replacing a float with `value`.
  const Array<AttributeModifier*>* Replacing(const char* attribute, f32 value) {
    auto modifier = std::make_unique<FloatAttributeModifier>();
    modifier->AttributeName = Name::Intern(attribute);
    modifier->Value = value;
    // Each list is allocated on its own because its address is handed out: when `lists` grows,
    // only the owning pointers move.
    lists.push_back(std::make_unique<Array<AttributeModifier*>>());
    // The raw pointer is taken before the move below and stays valid, since the move passes on
    // ownership and not the object.
    lists.back()->PushBack(modifier.get());
    modifiers.push_back(std::move(modifier));
    return lists.back().get();
  }
  // Runs one environment pass and returns the frame it wrote. The scene's lighting is copied in
  // after Reset, so that the reset cannot wipe it, and before ApplyEnvironment, which blends the
  // overrides over it.
  SceneFrame& Apply() {
    scene->PrepareBuildFrame();
    SceneFrame& frame = *scene->GetBuildFrame();
    frame.Reset();
    frame.lighting = scene->GetLightingEnvironment();
    scene->ApplyEnvironment(0.0f, frame);
    return frame;
  }

  SceneGraph* scene = nullptr;
  std::vector<std::unique_ptr<AttributeModifier>> modifiers;
  std::vector<std::unique_ptr<Array<AttributeModifier*>>> lists;
};

// Exposure and fog density are blended in the same pass from different fresh values, 1 and 0, so
// the expected numbers depend on both the order and the shares of the two overrides.
TEST_F(EnvironmentOverrideBlend, AHalfWeightNewerOverrideLeavesHalfTheShareToTheOlderOne) {
  // Newest first: the newer override acts on the fresh values, the older
  // one on its result.
  PoolHandle older, newer;
  // The three lists are for the perf, post and fog records, in that order; null leaves a record
  // without modifiers. The override added first is the older one.
  scene->AddEnvironmentOverride(nullptr, Replacing("Exposure", 0.0f), Replacing("FogDensity", 8.0f), older, 1.0f,
                                false);
  scene->AddEnvironmentOverride(nullptr, Replacing("Exposure", 3.0f), Replacing("FogDensity", 4.0f), newer, 0.5f,
                                false);
  // With a whole share the older override, at weight 1, would replace the values outright and
  // leave 0 and 8.
  const SceneFrame& frame = Apply();
  // Newer: alpha 0.5 x 0.5 = 0.25 -> 3 x 0.25 + 1 x 0.75 = 1.5.
  // Older: share min(1, 1 - 0.5) = 0.5, alpha 0.5 -> 0 x 0.5 + 1.5 x 0.5.
  EXPECT_FLOAT_EQ(frame.lighting.Post.Exposure, 0.75f);
  // Fog from 0: 4 x 0.25 = 1, then 8 x 0.5 + 1 x 0.5.
  EXPECT_FLOAT_EQ(frame.lighting.Fog.FogDensity, 4.5f);
}

// The broken override is added last and so comes first in the pass. Its weight must neither use up
// any share nor reach a blend, where it would turn the values into NaN.
TEST_F(EnvironmentOverrideBlend, AWeightThatIsNotANumberTakesNoShareAndChangesNothing) {
  PoolHandle broken, older;
  scene->AddEnvironmentOverride(nullptr, Replacing("Exposure", 0.0f), nullptr, older, 1.0f, false);
  scene->AddEnvironmentOverride(Replacing("FarZPlane", 5.0f), Replacing("Exposure", 9.0f), nullptr, broken, NAN,
                                false);
  const SceneFrame& frame = Apply();
  // Exactly 0 is the older override's own value at alpha 1; any share lost to the broken one would
  // leave part of another value in it.
  EXPECT_EQ(frame.lighting.Post.Exposure, 0.0f) << "the older override still has the whole share";
  // Only the broken override names this field, so it must keep its fresh value. A NaN would fail
  // the comparison as well, since it equals nothing.
  EXPECT_EQ(frame.lighting.Perf.FarZPlane, 1e9f);
}

// At weight 1 the override's 4 replaces the fresh 1 completely and is stored as 1 / 4. Both
// numbers are exact in binary, so plain equality holds in both directions.
TEST_F(EnvironmentOverrideBlend, TheDepthControlIsModifiedThroughItsReciprocal) {
  PoolHandle handle;
  scene->AddEnvironmentOverride(nullptr, Replacing("PostDepthControl", 4.0f), nullptr, handle, 1.0f, false);
  const SceneFrame& frame = Apply();
  EXPECT_EQ(frame.lighting.Post.postDepthControlInverse, 0.25f);
  EXPECT_EQ(frame.lighting.Post.GetPostDepthControl(), 4.0f);
}

}  // namespace
