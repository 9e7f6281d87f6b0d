/*
 * Describes a debug shape component to the reflection system: the names of its shape kinds, its
 * type record and its attributes with their defaults. The shape names must be registered before a
 * "Type" value is handled, so both GetAttributes and RegisterDebugRenderTypes ask for them first.
 * The group is exposed as a number but kept as a bit mask, and GetGroup and SetGroup convert
 * between the two.
 */
#include "render/environment/co_debug_render.h"

#include "object/reflection/enum_kinds.h"
#include "object/reflection/any.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"

// The names are registered inside the initializer of a local static, so this happens once, on the
// first call; later calls just return the key.
EnumTypeKey RenderTypeEnum() {
  static const EnumTypeKey key = [] {
    const EnumTypeKey type = EnumKeyOf<RenderType>();
    EnumRegistry::Register(type, "RT_Sphere", RT_Sphere);
    EnumRegistry::Register(type, "RT_Cylinder", RT_Cylinder);
    EnumRegistry::Register(type, "RT_Box", RT_Box);
    EnumRegistry::Register(type, "RT_Cone", RT_Cone);
    EnumRegistry::Register(type, "RT_DirectedCone", RT_DirectedCone);
    EnumRegistry::Register(type, "RT_Camera", RT_Camera);
    EnumRegistry::Register(type, "RT_Line", RT_Line);
    return type;
  }();
  return key;
}

RTTIType* CoDebugRender::GetStaticType() {
  return StaticTypeRecord<CoDebugRender>(&Component::GetStaticType, &ClassFactory<CoDebugRender>,
                                         &CoDebugRender::GetAttributes, kMEMTAG_Object);
}

namespace {

template <class T>
void GiveDefault(Attribute* attribute, const T& value) {
  // Records the value on the attribute and writes to no component. T becomes the type stored in
  // the Any, so it should be the attribute's own value type.
  if (attribute != nullptr) attribute->Default = Any::From<T>(value);
}

}  // namespace

Array<Attribute*>* CoDebugRender::GetAttributes() {
  // The names must be known before any "Type" value is read or written.
  RenderTypeEnum();
  return ClassAttributeList<CoDebugRender, Component>([](Array<Attribute*>& list) {
    using C = CoDebugRender;
    GiveDefault(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RenderType, C>(
                                       "Type", &C::GetRenderTypeName, &C::SetRenderTypeName)),
                RT_Sphere);
    // The default is cast to s32 because a bare RT_Sphere would be stored as a RenderType, while
    // this accessor deals in s32.
    GiveDefault(AddAttribute(list, new (kMEMTAG_Attribute)
                                       AccessorAttribute<s32, C>("TypeI", &C::GetRenderType, &C::SetRenderType)),
                s32(RT_Sphere));
    GiveDefault(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<s32, C>("Group", &C::GetGroup, &C::SetGroup)),
                s32(0));
    GiveDefault(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, NearZ), "NearZ"), 0.0f);
    GiveDefault(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FarZ), "FarZ"), 0.85f);
    GiveDefault(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Radius), "Radius"), 1.0f);
    GiveDefault(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<vec3, C>("Color", &C::GetColor, &C::SetColor)),
                vec3(1.0f, 1.0f, 1.0f));
    GiveDefault(AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("Alpha", &C::GetAlpha, &C::SetAlpha)),
                1.0f);
    GiveDefault(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, LineStart), "LineStart"),
                vec3(0.0f, 0.0f, 0.0f));
    GiveDefault(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, LineEnd), "LineEnd"), vec3(0.0f, 0.0f, 0.0f));
  });
}

CoDebugRender::CoDebugRender() { Type = GetStaticType(); }

// Answers the lowest set bit: a mask of 1100 gives 2, and an empty mask gives kNoGroup.
s32 CoDebugRender::GetGroup() const {
  for (s32 bit = 0; bit < 32; ++bit)
    if ((groupMask >> bit) & 1u) return bit;
  return kNoGroup;
}

// Replaces the whole mask, so exactly one bit is set afterwards. Only the low five bits of the
// number count, which keeps the shift in range: 35 selects group 3 and -1 selects group 31.
void CoDebugRender::SetGroup(const s32& group) { groupMask = 1u << (u32(group) & 31u); }

// Alpha is left as it is; it has an attribute of its own.
void CoDebugRender::SetColor(const vec3& rgb) {
  color.r = rgb.x;
  color.g = rgb.y;
  color.b = rgb.z;
}

void RegisterDebugRenderTypes() {
  RenderTypeEnum();
  CoDebugRender::GetStaticType();
}
