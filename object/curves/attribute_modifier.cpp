/*
 * Animates and blends one reflected attribute of a target object. Bind looks the attribute up by
 * name and makes a copy that holds a pointer to it. Update then runs Advance, which moves `phase`
 * on and returns a factor, and Apply mixes that factor with Value, Scale and `weight` and writes
 * the result through the bound attribute. Update has to come before Apply for the factor to belong
 * to the current frame. Name, String and bool modifiers have no animation and write Value as it
 * stands.
 */
#include "object/curves/attribute_modifier.h"

#include <cmath>
#include <new>

#include "core/random/perlin_noise.h"
#include "core/text/enum_registry.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

void RegisterAttributeModifierEnums() {
  // The function-local static runs the lambda on the first call only, so repeated calls do not
  // register the names again.
  static const bool registered = [] {
    const EnumTypeKey modes = EnumKeyOf<AttributeModifierMode>();
    EnumRegistry::Register(modes, "kAMM_Replace", kAMM_Replace);
    EnumRegistry::Register(modes, "kAMM_Add", kAMM_Add);
    EnumRegistry::Register(modes, "kAMM_Mul", kAMM_Mul);
    EnumRegistry::Register(modes, "kAMM_Alpha", kAMM_Alpha);
    const EnumTypeKey animations = EnumKeyOf<AttributeAnimationMode>();
    EnumRegistry::Register(animations, "kAAM_Constant", kAAM_Constant);
    EnumRegistry::Register(animations, "kAAM_Sin", kAAM_Sin);
    EnumRegistry::Register(animations, "kAAM_Flicker", kAAM_Flicker);
    EnumRegistry::Register(animations, "kAAM_Curve", kAAM_Curve);
    EnumRegistry::Register(animations, "kAAM_FadeIn", kAAM_FadeIn);
    EnumRegistry::Register(animations, "kAAM_FadeOut", kAAM_FadeOut);
    return true;
  }();
  (void)registered;
}

namespace {

// The fields listed here are the ones data can set. A new field that should be authored needs its
// own entry.
void AttributeModifierTable(Array<Attribute*>& list) {
  using M = AttributeModifier;
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(M, AttributeName), "AttributeName"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<AttributeModifierMode>(
                         KW_ATTRIBUTE_OFFSET(M, ModifierMode), "ModifierMode"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<AttributeAnimationMode>(
                         KW_ATTRIBUTE_OFFSET(M, AnimationMode), "AnimationMode"));
  AddAttribute(list, new (kMEMTAG_Attribute)
                         ReferenceAttribute<AttributeCurve>(KW_ATTRIBUTE_OFFSET(M, Curve), "Curve"));
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(M, Rate), "Rate"));
}

// Adds Scale only for the animated classes, since Apply never reads it for the others.
template <class Class>
void AttributeModifierValueTable(Array<Attribute*>& list) {
  using T = decltype(Class::Value);
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(KW_ATTRIBUTE_OFFSET(Class, Value), "Value"));
  if constexpr (Class::kAnimated)
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(KW_ATTRIBUTE_OFFSET(Class, Scale), "Scale"));
}

// The float lanes of an animated value.
template <class T>
constexpr u32 kModifierLanes = u32(sizeof(T) / sizeof(f32));
template <>
constexpr u32 kModifierLanes<vec4> = 4;

}  // namespace

// The nullptr stands where the concrete classes pass their ClassFactory: this class has pure
// virtual methods and cannot be created.
RTTIType* AttributeModifier::GetStaticType() {
  return StaticTypeRecord<AttributeModifier>(&RTTIObject::GetStaticType, nullptr, &AttributeModifier::GetAttributes,
                                             kMEMTAG_Object);
}

Array<Attribute*>* AttributeModifier::GetAttributes() {
  return ClassAttributeList<AttributeModifier, RTTIObject>(&AttributeModifierTable);
}

AttributeModifier::AttributeModifier() { Type = GetStaticType(); }

void AttributeModifier::Update(f32) {}

// Returns the new factor and stores only `phase`. Constant and unknown modes return 0 and leave
// `phase` alone, so Apply then works with Value by itself.
f32 AttributeModifier::Advance(f32 dt) {
  switch (AnimationMode) {
    case kAAM_Sin:
      phase = phase + Rate * dt;
      // `phase` counts degrees and is turned into radians here. Rate 90 with a total dt of 1 gives
      // phase 90 and factor 1.
      return f32(std::sin(double(phase) * 0.017453292));
    case kAAM_Flicker:
      phase = phase + Rate * dt;
      return GlobalPerlinNoise(0).Noise1(phase);
    case kAAM_Curve: {
      phase = phase + dt;
      // `phase` wraps at Rate and is then clamped, not rescaled. With Rate 2, phase 2.5 gives t =
      // 0.5, while phase 1.5 gives t = 1 and holds the curve's end.
      f32 t = std::fmod(phase, Rate);
      // A NaN, which fmod returns for Rate 0, fails the first comparison and becomes 0.
      t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
      // The last argument is 1, so the curve's full spread is added to its value instead of a
      // random share.
      return AttributeCurve::Evaluate(Curve, t, t * t, t * t * t, t * t * t * t, 1.0f);
    }
    case kAAM_FadeIn: {
      phase = phase + dt;
      const f32 f = phase / Rate;
      // The fade does not wrap: once `phase` reaches Rate the factor stays at 1. For Rate 0 and
      // phase 0 the quotient is NaN, which fails these tests and gives 0, the start of the fade.
      if (f > 0.0f && f < 1.0f) return f;
      return f >= 1.0f ? 1.0f : 0.0f;
    }
    case kAAM_FadeOut: {
      phase = phase + dt;
      const f32 f = phase / Rate;
      // Mirrors the fade-in: with Rate 4, phase 1 gives 0.75. A NaN quotient gives 1, again the
      // start of the fade.
      return f > 0.0f ? 1.0f - (f < 1.0f ? f : 1.0f) : 1.0f;
    }
    default:
      return 0.0f;
  }
}

// Reads the attribute's present value, changes it lane by lane and writes it back in one SetValue.
// In the modes below a `weight` of 0 leaves finite lanes at their present value.
template <class T, class Self>
void TypedAttributeModifier<T, Self>::Apply(void* base) {
  if (bound == nullptr) return;
  if constexpr (kAnimated) {
    T current = bound->GetValue(base);
    T result = current;
    const f32* value = reinterpret_cast<const f32*>(&Value);
    const f32* scale = reinterpret_cast<const f32*>(&Scale);
    const f32* c = reinterpret_cast<const f32*>(&current);
    f32* out = reinterpret_cast<f32*>(&result);
    const f32 w = weight;
    for (u32 i = 0; i < kModifierLanes<T>; ++i) {
      // Before the first Update `factor` is 0, so v equals Value.
      const f32 v = value[i] + scale[i] * factor;
      switch (ModifierMode) {
        case kAMM_Add:
          out[i] = c[i] + v * w;
          break;
        case kAMM_Mul:
          // The weight pulls the multiplier towards 1, not towards 0: v = 3 with w = 0.5
          // multiplies by 2.
          out[i] = c[i] * (v * w + (1.0f - w));
          break;
        case kAMM_Alpha: {
          // Here the factor is the blend amount and Scale has no effect. Current 10, Value 20,
          // factor 0.5 and w 0.5 give a = 0.25 and a result of 12.5. In Constant mode the factor
          // is 0, so the target keeps its value.
          const f32 a = factor * w;
          out[i] = c[i] * (1.0f - a) + value[i] * a;
          break;
        }
        default:
          out[i] = v * w + c[i] * (1.0f - w);
          break;
      }
    }
    bound->SetValue(base, result);
  } else {
    // Mode and weight play no part for these types; even a weight of 0 writes Value.
    bound->SetValue(base, Value);
  }
}

template <class T, class Self>
AttributeModifier* TypedAttributeModifier<T, Self>::Bind(const Array<Attribute*>& list) const {
  Attribute* found = FindAttribute(AttributeName, list);
  // The type must match exactly, because the static_cast below relies on it; there is no
  // conversion, so a float modifier does not bind to a vec2 attribute.
  if (found == nullptr || found->GetTypeInfo() != TypeIdentityOf<T>()) return nullptr;
  void* memory = MemNew(sizeof(Self), kMEMTAG_Attribute);
  if (memory == nullptr) return nullptr;
  // Copies the whole prototype, including its present `phase`, `factor` and `weight`; the
  // prototype itself stays unchanged and can be bound again.
  Self* copy = ::new (memory) Self(static_cast<const Self&>(*this));
  copy->bound = static_cast<const TypedAttribute<T>*>(found);
  return copy;
}

// Apply and Bind are defined only in this source file, so the explicit instantiation is what
// provides them to other files. A new modifier class needs a line below as well as its declaration
// in the header.
#define KW_DEFINE_ATTRIBUTE_MODIFIER(Class, T)                                                              \
  template class TypedAttributeModifier<T, Class>;                                                          \
  RTTIType* Class::GetStaticType() {                                                                        \
    return StaticTypeRecord<Class>(&AttributeModifier::GetStaticType, &ClassFactory<Class>,                 \
                                   &Class::GetAttributes, kMEMTAG_Object);                                  \
  }                                                                                                         \
  Array<Attribute*>* Class::GetAttributes() {                                                               \
    return ClassAttributeList<Class, AttributeModifier>(&AttributeModifierValueTable<Class>);               \
  }

KW_DEFINE_ATTRIBUTE_MODIFIER(FloatAttributeModifier, f32)
KW_DEFINE_ATTRIBUTE_MODIFIER(Vec2AttributeModifier, vec2)
KW_DEFINE_ATTRIBUTE_MODIFIER(Vec3AttributeModifier, vec3)
KW_DEFINE_ATTRIBUTE_MODIFIER(Vec4AttributeModifier, vec4)
KW_DEFINE_ATTRIBUTE_MODIFIER(NameAttributeModifier, Name)
KW_DEFINE_ATTRIBUTE_MODIFIER(StringAttributeModifier, String)
KW_DEFINE_ATTRIBUTE_MODIFIER(BoolAttributeModifier, bool)

void RegisterAttributeModifiers() {
  RegisterAttributeModifierEnums();
  // The returned records are not used; the calls are made for the registration. A new modifier
  // class has to be added here too.
  AttributeModifier::GetStaticType();
  FloatAttributeModifier::GetStaticType();
  Vec2AttributeModifier::GetStaticType();
  Vec3AttributeModifier::GetStaticType();
  Vec4AttributeModifier::GetStaticType();
  NameAttributeModifier::GetStaticType();
  StringAttributeModifier::GetStaticType();
  BoolAttributeModifier::GetStaticType();
}
