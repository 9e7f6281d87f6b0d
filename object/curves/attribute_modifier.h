// Attribute modifiers: small reflected objects, written in data, that set,
// add to, scale or cross-fade one named attribute of another reflected
// object, optionally animated by a sine, a flicker noise, a curve or a fade.
//
// A modifier read from data is a prototype that names its attribute by text.
// A holder that knows the target class calls Bind with that class's list and
// owns the bound copy it gets back (delete through the base); then, per
// frame: Update(dt), set `weight`, Apply(attribute base of the target).
// Modifiers never remember what they overwrite: each Apply reads the value
// the object holds now, so modifiers on one attribute combine in the order
// they are applied.
//
// Threads: no locks; a bound copy belongs to one holder's thread. The shared
// flicker noise is only read after start-up.
// Failures: Bind gives null for a missing name, another value type or a
// refused allocation (after the out-of-memory handler); Apply of an unbound
// modifier does nothing; modes outside the tables act as Constant/Replace.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/curves/attribute_curve.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/type_identity.h"

class Attribute;
template <class T>
class TypedAttribute;

enum AttributeModifierMode : s32 { kAMM_Replace = 0, kAMM_Add = 1, kAMM_Mul = 2, kAMM_Alpha = 3 };
enum AttributeAnimationMode : s32 {
  kAAM_Constant = 0,
  kAAM_Sin = 1,
  kAAM_Flicker = 2,
  kAAM_Curve = 3,
  kAAM_FadeIn = 4,
  kAAM_FadeOut = 5,
};
KW_TYPE_NAME(AttributeModifierMode, "AttributeModifierMode");
KW_TYPE_NAME(AttributeAnimationMode, "AttributeAnimationMode");

// Registers the names of both enums (idempotent).
void RegisterAttributeModifierEnums();
// The enums and the type records of every modifier class, so that data can
// name them; part of the object model's start-up registration (idempotent).
void RegisterAttributeModifiers();

class alignas(16) AttributeModifier : public RTTIObject {
public:
  static constexpr const char* kTypeName = "AttributeModifier";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  AttributeModifier();
  AttributeModifier(const AttributeModifier&) = default;
  AttributeModifier& operator=(const AttributeModifier&) = delete;

  // Advances the animation (animated classes only).
  virtual void Update(f32 dt);
  // Writes the bound attribute of the object at `base`.
  virtual void Apply(void* base) = 0;
  // A bound copy for a class with this attribute list, or null.
  virtual AttributeModifier* Bind(const Array<Attribute*>& list) const = 0;

  Name AttributeName;
  AttributeModifierMode ModifierMode = kAMM_Replace;
  AttributeAnimationMode AnimationMode = kAAM_Constant;
  AttributeCurve Curve;
  f32 phase = 0;  // accumulated time or degrees; not reflected
  f32 Rate = 1;
  f32 weight = 1;  // set by the holder before each Apply; not reflected

protected:
  // The animation step shared by the animated classes: the new factor.
  f32 Advance(f32 dt);
};

template <class T, class Self>
class TypedAttributeModifier : public AttributeModifier {
public:
  static constexpr bool kAnimated = std::is_same_v<T, f32> || std::is_same_v<T, vec2> ||
                                    std::is_same_v<T, vec3> || std::is_same_v<T, vec4>;

  void Update(f32 dt) override {
    if constexpr (kAnimated) factor = Advance(dt);
  }
  void Apply(void* base) override;
  AttributeModifier* Bind(const Array<Attribute*>& list) const override;

  T Value{};
  T Scale{};  // used by the animated classes only
  f32 factor = 0;
  const TypedAttribute<T>* bound = nullptr;  // belongs to the target's list
};

#define KW_DECLARE_ATTRIBUTE_MODIFIER(Class, T)                             \
  class Class final : public TypedAttributeModifier<T, Class> {             \
  public:                                                                   \
    static constexpr const char* kTypeName = #Class;                        \
    static RTTIType* GetStaticType();                                       \
    static Array<Attribute*>* GetAttributes();                              \
    Class() { Type = GetStaticType(); }                                     \
    Class(const Class&) = default;                                          \
  }

KW_DECLARE_ATTRIBUTE_MODIFIER(FloatAttributeModifier, f32);
KW_DECLARE_ATTRIBUTE_MODIFIER(Vec2AttributeModifier, vec2);
KW_DECLARE_ATTRIBUTE_MODIFIER(Vec3AttributeModifier, vec3);
KW_DECLARE_ATTRIBUTE_MODIFIER(Vec4AttributeModifier, vec4);
KW_DECLARE_ATTRIBUTE_MODIFIER(NameAttributeModifier, Name);
KW_DECLARE_ATTRIBUTE_MODIFIER(StringAttributeModifier, String);
KW_DECLARE_ATTRIBUTE_MODIFIER(BoolAttributeModifier, bool);

#undef KW_DECLARE_ATTRIBUTE_MODIFIER
