/*
 * Checks how modifiers change named fields of a small test record. A test fills in a prototype,
 * binds it to the record's attribute list to get a working modifier, advances time with Update,
 * and calls Apply to see what is written to a target. Binding matches an attribute by name and
 * value type, and an unbound modifier writes nothing. The last tests cover registered class and
 * enum names and a prototype read from text.
 */
#include "object/curves/attribute_modifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/random/perlin_noise.h"
#include "core/text/enum_registry.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace {

// The record the modifiers act on.
struct ModifierTestTarget {
  static constexpr const char* kTypeName = "ModifierTestTarget";
  static Array<Attribute*>* GetAttributes();
  f32 Brightness = 0;
  vec3 Tint;
  bool Enabled = false;
};

// A modifier's AttributeName is matched against the strings here, and the type argument decides
// which modifier class can bind. Changing either makes ModifierTestBind return null.
void ModifierTestTargetTable(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                         KW_ATTRIBUTE_OFFSET(ModifierTestTarget, Brightness), "Brightness"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<vec3>(KW_ATTRIBUTE_OFFSET(ModifierTestTarget, Tint), "Tint"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(ModifierTestTarget, Enabled), "Enabled"));
}

Array<Attribute*>* ModifierTestTarget::GetAttributes() {
  return ClassAttributeList<ModifierTestTarget>(&ModifierTestTargetTable);
}

// Takes ownership of the object Bind returns, so it is freed with the test. A failed bind comes
// back as an empty pointer. The static_cast is unchecked and relies on Bind returning the
// prototype's own class.
template <class M>
std::unique_ptr<M> ModifierTestBind(const M& prototype) {
  return std::unique_ptr<M>(static_cast<M*>(prototype.Bind(*ModifierTestTarget::GetAttributes())));
}

// Builds an unbound prototype aimed at Brightness. Its weight stays at the default, which tests
// that apply the bound result directly expect to be full strength.
FloatAttributeModifier ModifierTestFloat(AttributeModifierMode mode, AttributeAnimationMode animation, f32 rate,
                                         f32 value, f32 scale) {
  FloatAttributeModifier m;
  m.AttributeName = Name::Intern("Brightness");
  m.ModifierMode = mode;
  m.AnimationMode = animation;
  m.Rate = rate;
  m.Value = value;
  m.Scale = scale;
  return m;
}

}  // namespace

TEST(AttributeModifier, FloatModesAndAnimationsWriteTheExpectedValue) {
  AttributeCurve ramp;
  ramp.SetLinear(0, 1, 0, 0);
  struct Case {
    const char* what;
    AttributeModifierMode mode;
    AttributeAnimationMode animation;
    f32 rate, value, scale, weight;
    std::initializer_list<f32> steps;
    // The input is value + scale * factor, with the factor set by the animation. For "add sine"
    // the angle is 90 * 1 degrees, so the factor is 1 and 1 + (0 + 2 * 1) gives 3. For "mul" the
    // full result is 4 * 2 = 8, and half weight lands midway from 4, at 6. In the alpha rows the
    // factor is the blend amount: one of two time units gives 0.5, moving 0 halfway to 10.
    f32 start, expected;
  } cases[] = {
      {"replace", kAMM_Replace, kAAM_Constant, 1, 5, 0, 1, {}, 2, 5},
      {"replace half", kAMM_Replace, kAAM_Constant, 1, 5, 0, 0.5f, {}, 2, 3.5f},
      {"add sine", kAMM_Add, kAAM_Sin, 90, 0, 2, 1, {1}, 1, 3},
      {"mul", kAMM_Mul, kAAM_Constant, 1, 2, 0, 0.5f, {}, 4, 6},
      {"alpha, factor 0", kAMM_Alpha, kAAM_Constant, 1, 9, 0, 1, {1}, 7, 7},
      {"alpha fading in", kAMM_Alpha, kAAM_FadeIn, 2, 10, 0, 1, {1}, 0, 5},
      {"fade in a quarter", kAMM_Replace, kAAM_FadeIn, 2, 0, 1, 1, {0.25f, 0.25f}, 9, 0.25f},
      {"fade in ends at 1", kAMM_Replace, kAAM_FadeIn, 2, 0, 1, 1, {3, 1}, 9, 1},
      {"fade in before start", kAMM_Replace, kAAM_FadeIn, 2, 0, 1, 1, {0}, 9, 0},
      {"fade out at 0", kAMM_Replace, kAAM_FadeOut, 2, 0, 1, 1, {0}, 9, 1},
      {"fade out half", kAMM_Replace, kAAM_FadeOut, 2, 0, 1, 1, {1}, 9, 0.5f},
      {"curve past 1 holds", kAMM_Replace, kAAM_Curve, 2, 0, 1, 1, {1.5f}, 9, 1},
      {"curve period restarts", kAMM_Replace, kAAM_Curve, 2, 0, 1, 1, {1.5f, 1}, 9, 0.5f},
      {"unknown modes", AttributeModifierMode(7), AttributeAnimationMode(9), 1, 4, 3, 1, {1}, 2, 4},
  };
  // For fades and curves, rate is a duration. Curve steps of 1.5 and 1 total 2.5, which wraps at 2
  // and samples the ramp at 0.5, while a fade-in stepped by 3 and 1 stays at 1. Unknown modes act
  // as a replace with factor 0, so value 4 is written whatever the scale.
  for (const Case& c : cases) {
    FloatAttributeModifier prototype = ModifierTestFloat(c.mode, c.animation, c.rate, c.value, c.scale);
    prototype.Curve = ramp;
    auto bound = ModifierTestBind(prototype);
    ASSERT_NE(bound, nullptr) << c.what;
    for (f32 dt : c.steps) bound->Update(dt);
    bound->weight = c.weight;
    ModifierTestTarget target;
    target.Brightness = c.start;
    bound->Apply(&target);
    EXPECT_NEAR(target.Brightness, c.expected, 1e-6f) << c.what;
  }
}

TEST(AttributeModifier, FlickerReadsTheSharedNoise) {
  EXPECT_EQ(GlobalPerlinNoise(0).GetStartValue(), 12345);
  auto bound = ModifierTestBind(ModifierTestFloat(kAMM_Replace, kAAM_Flicker, 3, 0, 1));
  ASSERT_NE(bound, nullptr);
  bound->Update(0.25f);
  ModifierTestTarget target;
  bound->Apply(&target);
  // Flicker samples the noise at rate * time, here 3 * 0.25 = 0.75. With value 0 and scale 1 the
  // sample arrives unchanged, so the comparison can be exact.
  EXPECT_EQ(target.Brightness, GlobalPerlinNoise(0).Noise1(0.75f));
}

TEST(AttributeModifier, VectorsBlendEachComponent) {
  Vec3AttributeModifier prototype;
  prototype.AttributeName = Name::Intern("Tint");
  prototype.ModifierMode = kAMM_Add;
  prototype.Value = vec3(1, 2, 3);
  auto bound = ModifierTestBind(prototype);
  ASSERT_NE(bound, nullptr);
  bound->weight = 0.5f;
  ModifierTestTarget target;
  target.Tint = vec3(10, 20, 30);
  // Half weight halves the added amount per component: 10 + 1 * 0.5, 20 + 2 * 0.5 and 30 + 3 *
  // 0.5.
  bound->Apply(&target);
  EXPECT_EQ(target.Tint.x, 10.5f);
  EXPECT_EQ(target.Tint.y, 21.0f);
  EXPECT_EQ(target.Tint.z, 31.5f);
}

TEST(AttributeModifier, BindNeedsAnAttributeOfTheSameValueType) {
  // This control case does bind, so the null results below come from the changed attribute name
  // alone.
  EXPECT_EQ(ModifierTestBind(ModifierTestFloat(kAMM_Replace, kAAM_Constant, 1, 1, 0)) == nullptr, false);
  FloatAttributeModifier onVector = ModifierTestFloat(kAMM_Replace, kAAM_Constant, 1, 1, 0);
  onVector.AttributeName = Name::Intern("Tint");
  EXPECT_EQ(ModifierTestBind(onVector), nullptr);
  FloatAttributeModifier missing = ModifierTestFloat(kAMM_Replace, kAAM_Constant, 1, 1, 0);
  missing.AttributeName = Name::Intern("NoSuchAttribute");
  EXPECT_EQ(ModifierTestBind(missing), nullptr);

  // An unbound prototype writes nothing.
  ModifierTestTarget target;
  target.Brightness = 2;
  missing.Apply(&target);
  EXPECT_EQ(target.Brightness, 2.0f);
}

TEST(AttributeModifier, BoolModifierWritesItsValueWhateverItsMode) {
  BoolAttributeModifier prototype;
  prototype.AttributeName = Name::Intern("Enabled");
  prototype.ModifierMode = kAMM_Add;
  prototype.Value = true;
  auto bound = ModifierTestBind(prototype);
  ASSERT_NE(bound, nullptr);
  // Zero weight and the add mode would leave a float untouched, yet the bool is still written in
  // full.
  bound->weight = 0;
  ModifierTestTarget target;
  bound->Apply(&target);
  EXPECT_TRUE(target.Enabled);
}

TEST(AttributeModifier, ModifiersOnOneAttributeCombineInApplyOrder) {
  auto replace = ModifierTestBind(ModifierTestFloat(kAMM_Replace, kAAM_Constant, 1, 10, 0));
  auto add = ModifierTestBind(ModifierTestFloat(kAMM_Add, kAAM_Constant, 1, 1, 0));
  ASSERT_TRUE(replace && add);
  ModifierTestTarget target;
  replace->Apply(&target);
  add->Apply(&target);
  EXPECT_EQ(target.Brightness, 11.0f);
  // In this order the add yields 0 + 1 = 1 and the replace then discards it, leaving 10 instead of
  // 11.
  target.Brightness = 0;
  add->Apply(&target);
  replace->Apply(&target);
  EXPECT_EQ(target.Brightness, 10.0f);
}

TEST(AttributeModifier, ClassesAndModeNamesAreRegistered) {
  RegisterAttributeModifiers();
  for (const char* name : {"AttributeModifier", "FloatAttributeModifier", "Vec2AttributeModifier",
                           "Vec3AttributeModifier", "Vec4AttributeModifier", "NameAttributeModifier",
                           "StringAttributeModifier", "BoolAttributeModifier"})
    EXPECT_NE(RTTIType::FindByName(Name::Intern(name)), nullptr) << name;
  struct EnumCase {
    EnumTypeKey type;
    const char* name;
    s32 value;
  } enums[] = {
      {EnumKeyOf<AttributeModifierMode>(), "kAMM_Replace", 0},  {EnumKeyOf<AttributeModifierMode>(), "kAMM_Add", 1},
      {EnumKeyOf<AttributeModifierMode>(), "kAMM_Mul", 2},      {EnumKeyOf<AttributeModifierMode>(), "kAMM_Alpha", 3},
      {EnumKeyOf<AttributeAnimationMode>(), "kAAM_Constant", 0}, {EnumKeyOf<AttributeAnimationMode>(), "kAAM_Sin", 1},
      {EnumKeyOf<AttributeAnimationMode>(), "kAAM_Flicker", 2},  {EnumKeyOf<AttributeAnimationMode>(), "kAAM_Curve", 3},
      {EnumKeyOf<AttributeAnimationMode>(), "kAAM_FadeIn", 4},   {EnumKeyOf<AttributeAnimationMode>(), "kAAM_FadeOut", 5},
  };
  for (const EnumCase& e : enums) {
    // No listed enum value is -1, so a lookup that fails without writing cannot pass the second
    // check by chance.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(e.type, e.name, value)) << e.name;
    EXPECT_EQ(value, e.value) << e.name;
  }
}

TEST(AttributeModifier, IsReadFromDataAsAnObject) {
  RegisterAttributeModifiers();
  TextInputDataStream in(
      "FloatAttributeModifier{AttributeName=Brightness;ModifierMode=kAMM_Add;AnimationMode=kAAM_Sin;Rate=90;"
      "Value=0;Scale=2;}");
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObjectText(in, object));
  EXPECT_FALSE(in.HasErrors());
  // Ownership is taken before the remaining ASSERT checks, which return early on failure. The
  // prototype pointer below only borrows the object.
  std::unique_ptr<RTTIObject> owned(object);
  auto* prototype = dynamic_cast<FloatAttributeModifier*>(object);
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(prototype->ModifierMode, kAMM_Add);
  EXPECT_EQ(prototype->AnimationMode, kAAM_Sin);
  EXPECT_EQ(prototype->Rate, 90.0f);
  auto bound = ModifierTestBind(*prototype);
  ASSERT_NE(bound, nullptr);
  bound->Update(1);
  ModifierTestTarget target;
  target.Brightness = 1;
  bound->Apply(&target);
  // The same numbers as the "add sine" row: sin(90 degrees) * 2 is added to 1.
  EXPECT_NEAR(target.Brightness, 3.0f, 1e-6f);
}
