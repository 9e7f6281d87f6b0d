#include "render/environment/co_debug_render.h"

#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"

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

Array<Attribute*>* CoDebugRender::GetAttributes() {
  // The names must be known before any "Type" value is read or written.
  RenderTypeEnum();
  return ClassAttributeList<CoDebugRender, Component>([](Array<Attribute*>& list) {
    using C = CoDebugRender;
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<RenderType, C>("Type", &C::GetRenderTypeName,
                                                                                &C::SetRenderTypeName));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<s32, C>("TypeI", &C::GetRenderType, &C::SetRenderType));
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<s32, C>("Group", &C::GetGroup, &C::SetGroup));
  });
}

CoDebugRender::CoDebugRender() { Type = GetStaticType(); }

s32 CoDebugRender::GetGroup() const {
  for (s32 bit = 0; bit < 32; ++bit)
    if ((groupMask >> bit) & 1u) return bit;
  return kNoGroup;
}

void CoDebugRender::SetGroup(const s32& group) { groupMask = 1u << (u32(group) & 31u); }

void RegisterDebugRenderTypes() {
  RenderTypeEnum();
  CoDebugRender::GetStaticType();
}
