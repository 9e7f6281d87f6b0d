// CoDebugRender: the debug-shape component. It keeps which groups a shape
// belongs to (one bit per group) and which shape it draws (RenderType).
//
// The reflected attributes go through the accessors: "Type" reads and
// writes the render type by its RenderType name, "TypeI" the same word as
// a number, "Group" the group. SetGroup keeps one bit only, the value's low
// five bits (32 is group 0, -1 group 31); GetGroup reads the lowest set
// bit, and 24 when none is set. Neither setter rejects anything.
//
// The shape itself: a line runs from LineStart to LineEnd and a sphere has
// Radius, both in the entity's own frame, drawn in color with alpha.
//
// Ownership: the entity owns the component. Threads: the thread that
// steps the worlds. Failures: none.
#pragma once

#include "core/math/vector.h"
#include "core/text/enum_registry.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/reflection/type_identity.h"

enum RenderType : s32 {
  RT_Sphere = 0,
  RT_Cylinder = 1,
  RT_Box = 2,
  RT_Cone = 3,
  RT_DirectedCone = 4,
  RT_Camera = 5,
  RT_Line = 6,
};
KW_TYPE_NAME(RenderType, "RenderType");

// The enum registry's key of RenderType, its names "RT_Sphere" ...
// "RT_Line" registered on the first call.
EnumTypeKey RenderTypeEnum();

class CoDebugRender : public Component {
public:
  static constexpr const char* kTypeName = "CoDebugRender";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The group read when no bit of the mask is set.
  static constexpr s32 kNoGroup = 24;

  CoDebugRender();

  s32 GetRenderType() const { return renderType; }
  void SetRenderType(const s32& type) { renderType = type; }
  s32 GetGroup() const;
  void SetGroup(const s32& group);

  u32 groupMask = 1;
  s32 renderType = RT_Sphere;
  f32 Radius = 1.0f;
  vec3 LineStart{0.0f, 0.0f, 0.0f};
  vec3 LineEnd{0.0f, 0.0f, 0.0f};
  vec3 color{1.0f, 1.0f, 1.0f};
  f32 alpha = 1.0f;

private:
  // The enum view of the same word, for the "Type" attribute.
  RenderType GetRenderTypeName() const { return static_cast<RenderType>(renderType); }
  void SetRenderTypeName(const RenderType& type) { renderType = type; }
};

// Registers the RenderType names and CoDebugRender (at start-up, before
// prototype files are read).
void RegisterDebugRenderTypes();
